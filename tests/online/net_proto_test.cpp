// The online protocol: every message in both header versions through the
// encoder and the decoder, the receive test, the roster and the text cuts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "online/net_proto.h"

namespace {

// A link-like record: 1024-byte frames, version 2 only.
const NetGame link_game = {{'q', 'p', 0, 0}, 3, 2, 1024, "QP7_NET", "race", 0,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
// A record that also speaks version 1.
const NetGame both_game = {{'t', 't', 0, 0}, 7, 4, 6, "TT_NET", "round", 1,
                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Backing store for the FRAME sample. NetMsg holds a pointer to its data, so the bytes have to
// outlive the return from sample.
uint8_t frame_data[1024];

// Builds a message of the given type with values only in the fields that the given version
// carries. The others keep the defaults of NetMsg, because expect_same compares them too and a
// decoded message comes back with defaults there.
NetMsg sample(int type, int version, const NetGame *game) {
    NetMsg m;
    m.version = version;
    m.type = (uint8_t)type;
    m.room = version == 2 ? 9 : 0;
    m.seq = 0;
    // The slots have holes (0, 2, 5) so that an index taken for a slot shows up, and the names
    // cover a short one, one of exactly 16 bytes and an empty one.
    auto roster3 = [&] {
        m.roster_count = 3;
        m.roster[0] = {0, 1, "alpha"};
        m.roster[1] = {2, 0, "sixteen-bytes-xx"};
        m.roster[2] = {5, 1, ""};
    };
    switch (type) {
    case NET_MSG_HELLO:
        strcpy(m.name, "Zoë");
        m.seq = 17;
        if (version == 2) {
            m.mode = 2;
            m.max_players = 4;
            m.frame_size = game->frame_size;
            strcpy(m.room_name, "the-room-name-of-24-byte");
        } else {
            // In version 1 the HELLO names its room in a payload byte; version 2 has the room in
            // the header, set above.
            m.room_byte = 12;
        }
        break;
    case NET_MSG_WELCOME:
        m.seq = 17;
        m.slot = 2;
        m.running = 1;
        // The top bit is set and the four bytes differ, so a sign extension or a swapped byte
        // order would change the value.
        m.session_id = 0xDEADBEEF;
        if (version == 2) {
            m.reason = 0;
            m.max_players = 4;
            m.frame_size = game->frame_size;
        }
        roster3();
        break;
    case NET_MSG_ROSTER:
        m.running = 1;
        m.session_id = 0x01020304;
        roster3();
        break;
    case NET_MSG_READY:
        m.seq = 3;
        m.ready = 1;
        break;
    case NET_MSG_START:
        m.seq = 4;
        break;
    case NET_MSG_GO:
        m.seq = 77;
        m.session_id = 0xCAFEF00D;
        roster3();
        break;
    case NET_MSG_FRAME:
        // The factor 7 is odd, so the pattern runs through all 256 byte values before it repeats,
        // and data shifted by a few bytes does not compare equal.
        for (int i = 0; i < 1024; i++) frame_data[i] = (uint8_t)(i * 7);
        m.session_id = 0xCAFEF00D;
        m.frame_no = 123456;
        m.slot = 5;
        m.data = frame_data;
        // The length follows the game record: 6 bytes for both_game, 1024 for link_game.
        m.data_len = game->frame_size;
        break;
    case NET_MSG_PING:
    case NET_MSG_PONG:
        // Close to the 32-bit wrap, so the tick has to survive as an unsigned value.
        m.tick = 0xFFFFFFF0u;
        break;
    case NET_MSG_GO_ACK:
        m.ack_seq = 65535;
        break;
    case NET_MSG_INFO:
        strcpy(m.name, "Host-é");
        m.players = 3;
        // Version 1 brings back the running flag, version 2 the two room counts instead; each
        // sample sets only what its version returns.
        m.running = version == 1 ? 1 : 0;
        if (version == 2) {
            m.rooms = 1;
            m.open_rooms = 1;
        }
        break;
    case NET_MSG_CHAT:
        m.to_clients = 1;
        m.slot = 3;
        strcpy(m.text, "hello there, ünïcode");
        break;
    case NET_MSG_ROOMS:
        m.room_count = 2;
        // For version 1 the entries use version 1 and 8 players, since these two values are not
        // free to vary there as they are in version 2.
        m.room_list[0] = {1, (uint16_t)(version == 1 ? 1 : 3), 0, 2, (uint8_t)(version == 1 ? 8 : 4),
                          1, "first"};
        // Room 200 needs the full unsigned byte, and the name is 31 bytes long without its
        // terminator.
        m.room_list[1] = {200, (uint16_t)(version == 1 ? 1 : 2), 1, 8, 8, 0,
                          "a-room-name-of-thirty-one-bytes"};
        break;
    case NET_MSG_RENAME:
        strcpy(m.name, "new name");
        break;
    case NET_MSG_DELETE_ROOM:
        // Version 1 puts the room to delete in the payload; version 2 uses the header's room and
        // so replaces the 9 set at the top.
        if (version == 1) m.room_byte = 33;
        else m.room = 33;
        break;
    case NET_MSG_CHAT_HISTORY:
        // More than 65535, so an age cut to 16 bits would not compare equal.
        m.age = 86400;
        strcpy(m.name, "bob");
        strcpy(m.text, "said this earlier");
        break;
    default:
        break;
    }
    return m;
}

// Compares field by field, including fields the type does not use, so a decoder that writes into
// the wrong field is caught. The counts and the data length are asserted before the loops and
// memcmp that rely on them; a failed assert leaves this helper only, not the calling test.
void expect_same(const NetMsg &a, const NetMsg &b) {
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.seq, b.seq);
    EXPECT_EQ(a.room, b.room);
    EXPECT_STREQ(a.name, b.name);
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_EQ(a.max_players, b.max_players);
    EXPECT_EQ(a.frame_size, b.frame_size);
    EXPECT_STREQ(a.room_name, b.room_name);
    EXPECT_EQ(a.room_byte, b.room_byte);
    EXPECT_EQ(a.slot, b.slot);
    EXPECT_EQ(a.running, b.running);
    EXPECT_EQ(a.session_id, b.session_id);
    EXPECT_EQ(a.reason, b.reason);
    ASSERT_EQ(a.roster_count, b.roster_count);
    for (int i = 0; i < a.roster_count; i++) {
        EXPECT_EQ(a.roster[i].slot, b.roster[i].slot);
        EXPECT_EQ(a.roster[i].ready, b.roster[i].ready);
        EXPECT_STREQ(a.roster[i].name, b.roster[i].name);
    }
    EXPECT_EQ(a.ready, b.ready);
    EXPECT_EQ(a.frame_no, b.frame_no);
    ASSERT_EQ(a.data_len, b.data_len);
    // With no data the pointers may be null, and memcmp must not be given those.
    if (a.data_len) {
        EXPECT_EQ(0, memcmp(a.data, b.data, (size_t)a.data_len));
    }
    EXPECT_EQ(a.tick, b.tick);
    EXPECT_EQ(a.ack_seq, b.ack_seq);
    EXPECT_EQ(a.players, b.players);
    EXPECT_EQ(a.rooms, b.rooms);
    EXPECT_EQ(a.open_rooms, b.open_rooms);
    EXPECT_STREQ(a.text, b.text);
    EXPECT_EQ(a.age, b.age);
    ASSERT_EQ(a.room_count, b.room_count);
    for (int i = 0; i < a.room_count; i++) {
        const RoomEntry &x = a.room_list[i], &y = b.room_list[i];
        EXPECT_EQ(x.room, y.room);
        EXPECT_EQ(x.version, y.version);
        EXPECT_EQ(x.playing, y.playing);
        EXPECT_EQ(x.players, y.players);
        EXPECT_EQ(x.max_players, y.max_players);
        EXPECT_EQ(x.here, y.here);
        EXPECT_STREQ(x.name, y.name);
    }
}

}  // namespace

// Every type in both versions: encode, then decode to the same message; the
// header is the version's own, and a length one short or one long, a
// truncated datagram and another game id are all dropped.
TEST(NetProto, EveryTypeRoundTripsInBothVersions) {
    for (int version = 1; version <= 2; version++) {
        // Running from the first type to the last takes in a type added between them, even if
        // sample has no case for it yet: it then goes out with default fields.
        for (int type = NET_MSG_FIRST; type <= NET_MSG_LAST; type++) {
            SCOPED_TRACE(std::string(net_msg_name(type)) + " v" + std::to_string(version));
            NetMsg m = sample(type, version, &both_game);
            uint8_t buf[NET_MAX_DATAGRAM];
            int n = net_encode(&m, &both_game, buf, (int)sizeof buf);
            ASSERT_GT(n, 0);
            // Both headers have the magic at byte 0, the type at 4, a zero at 5 and the payload
            // length at 8. Version 2 goes on with the game id at 10 and the game version at 12,
            // which makes it 16 bytes instead of 10.
            int head = version == 1 ? 10 : 16;
            EXPECT_EQ(0, memcmp(buf, version == 1 ? "QVZ1" : "QVZ2", 4));
            EXPECT_EQ(buf[4], type);
            EXPECT_EQ(buf[5], 0);
            EXPECT_EQ(net_rd16(buf + 8), n - head);
            if (version == 2) {
                EXPECT_EQ(buf[10], 't');
                EXPECT_EQ(buf[11], 't');
                EXPECT_EQ(net_rd16(buf + 12), 7);
            }
            NetMsg d;
            // The direction has to be known before decoding, so it is handed to the target message
            // first.
            d.to_clients = m.to_clients;
            ASSERT_TRUE(net_decode(&both_game, buf, n, &d));
            if (version == 2) {
                EXPECT_EQ(d.game_version, 7);
            }
            d.game_version = 0;
            expect_same(m, d);

            // The length field one less than the bytes that came.
            NetMsg x;
            net_wr16(buf + 8, (uint16_t)(n - head - 1));
            EXPECT_FALSE(net_decode(&both_game, buf, n, &x));
            net_wr16(buf + 8, (uint16_t)(n - head + 1));
            EXPECT_FALSE(net_decode(&both_game, buf, n, &x));
            net_wr16(buf + 8, (uint16_t)(n - head));
            // The length field is right again here, so the only reason to refuse is that the bytes
            // end inside the header.
            EXPECT_FALSE(net_decode(&both_game, buf, head - 1, &x));
            if (version == 2) {
                // Done last, as it spoils the buffer. Version 1 has no game id in its header, so
                // there is nothing to change there.
                buf[10] = 'x';
                EXPECT_FALSE(net_decode(&both_game, buf, n, &x));
            }
        }
    }
}

// The link's record: HELLO 128 bytes in 144, FRAME 1033 in 1049, and no
// version 1 at all.
TEST(NetProto, LinkSizesAndNoVersionOne) {
    uint8_t buf[NET_MAX_DATAGRAM];
    NetMsg hello = sample(NET_MSG_HELLO, 2, &link_game);
    int n = net_encode(&hello, &link_game, buf, (int)sizeof buf);
    EXPECT_EQ(n, 144);
    EXPECT_EQ(net_rd16(buf + 8), 128);
    NetMsg frame = sample(NET_MSG_FRAME, 2, &link_game);
    n = net_encode(&frame, &link_game, buf, (int)sizeof buf);
    // The payload is session id 4, frame number 4, slot 1 and data 1024, together 1033; the
    // 16-byte header makes it 1049.
    EXPECT_EQ(n, 1049);
    EXPECT_EQ(net_rd16(buf + 8), 1033);
    NetPacket pk;
    EXPECT_TRUE(net_receive_test(&link_game, buf, n, &pk));
    EXPECT_EQ(pk.length, 1033);

    NetMsg v1 = sample(NET_MSG_PING, 1, &link_game);
    n = net_encode(&v1, &link_game, buf, (int)sizeof buf);
    // A 10-byte header and the 4-byte tick.
    ASSERT_EQ(n, 14);
    EXPECT_FALSE(net_receive_test(&link_game, buf, n, &pk));
    // The same bytes pass for the other record: version 1 carries no game id, so allow_v1 alone
    // decides.
    EXPECT_TRUE(net_receive_test(&both_game, buf, n, &pk));
    EXPECT_EQ(pk.version, 1);

    // Wrong magic, and a bare header of either version.
    n = net_encode(&frame, &link_game, buf, (int)sizeof buf);
    buf[3] = '3';
    EXPECT_FALSE(net_receive_test(&link_game, buf, n, &pk));
    uint8_t bare[16];
    // An empty payload may be given as null with length 0, and a buffer of exactly the header's
    // size is enough.
    ASSERT_EQ(net_frame(bare, 16, 2, &link_game, NET_MSG_START, 5, 0, nullptr, 0), 16);
    EXPECT_TRUE(net_receive_test(&link_game, bare, 16, &pk));
    EXPECT_EQ(pk.length, 0);
    EXPECT_EQ(pk.seq, 5);
}

// Payloads above 1097 bytes are never framed.
TEST(NetProto, PayloadLimit) {
    static uint8_t big[1200];
    uint8_t buf[1300];
    // The limit is on the payload, not on the datagram: 1097 bytes are framed with either header,
    // giving 1097 + 16 = 1113 here and 1097 + 10 = 1107 for version 1.
    EXPECT_EQ(net_frame(buf, (int)sizeof buf, 2, &link_game, NET_MSG_CHAT, 0, 0, big, 1097), 1113);
    EXPECT_EQ(net_frame(buf, (int)sizeof buf, 2, &link_game, NET_MSG_CHAT, 0, 0, big, 1098), 0);
    EXPECT_EQ(net_frame(buf, (int)sizeof buf, 1, &both_game, NET_MSG_CHAT, 0, 0, big, 1097), 1107);
    // The payload is within the limit, but 90 + 16 = 106 bytes do not fit the 100 offered, so the
    // result is 0.
    EXPECT_EQ(net_frame(buf, 100, 2, &link_game, NET_MSG_CHAT, 0, 0, big, 90), 0);
}

TEST(NetProto, RosterLimits) {
    uint8_t buf[512];
    // One entry more than a roster may hold, to show that the writer refuses 17 instead of writing
    // the first 16.
    RosterEntry in[17], out[16];
    for (int i = 0; i < 17; i++) {
        in[i] = {(uint8_t)i, (uint8_t)(i & 1), {}};
        snprintf(in[i].name, sizeof in[i].name, "player%d", i);
    }
    int count = -1;
    EXPECT_EQ(net_roster_write(buf, (int)sizeof buf, in, 17), -1);
    int n = net_roster_write(buf, (int)sizeof buf, in, 16);
    ASSERT_GT(n, 0);
    // The parser returns the bytes it used, so a caller can go on reading behind the roster; here
    // that equals what the writer produced.
    EXPECT_EQ(net_roster_parse(buf, n, out, &count), n);
    EXPECT_EQ(count, 16);
    EXPECT_STREQ(out[15].name, "player15");
    // A count of 17 is invalid whatever follows.
    buf[0] = 17;
    EXPECT_EQ(net_roster_parse(buf, n, out, &count), -1);
    // An entry running past the end: cut inside a name, inside the fixed part.
    buf[0] = 16;
    EXPECT_EQ(net_roster_parse(buf, n - 1, out, &count), -1);
    // Two bytes hold the count and the first slot, so the entry ends before its ready flag and
    // name length.
    EXPECT_EQ(net_roster_parse(buf, 2, out, &count), -1);
    EXPECT_EQ(net_roster_parse(buf, 0, out, &count), -1);
    // A name longer than 16 bytes is kept as its first 16.
    const uint8_t longname[] = {1, 4, 1, 20, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j',
                                'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't'};
    // All 24 bytes are used, 1 for the count, 3 for slot, ready and length, and 20 for the name,
    // although only 16 of the name are kept. An entry behind it would still be found at the right
    // place.
    EXPECT_EQ(net_roster_parse(longname, (int)sizeof longname, out, &count), 24);
    EXPECT_STREQ(out[0].name, "abcdefghijklmnop");
    // An empty roster.
    const uint8_t empty[] = {0};
    EXPECT_EQ(net_roster_parse(empty, 1, out, &count), 1);
    EXPECT_EQ(count, 0);
}

TEST(NetProto, RefusalTexts) {
    // Indexed by the reason code; codes 0, 8 and 9 share the general text.
    const char *v2[] = {"refused",
                        "room full",
                        "in progress, try later",
                        "no such room",
                        "another version of the game",
                        "too many players from your address",
                        "server full",
                        "the server refused the request",
                        "refused",
                        "refused"};
    for (int r = 0; r <= 9; r++) EXPECT_STREQ(net_refusal_text(2, r, 0), v2[r]) << r;
    // For version 1 the reason is 0 in both calls and the third argument picks the text.
    EXPECT_STREQ(net_refusal_text(1, 0, 1), "race in progress, try later");
    EXPECT_STREQ(net_refusal_text(1, 0, 0), "lobby full");
}

TEST(NetProto, DefaultGameAndNames) {
    EXPECT_STREQ(net_default_game.game_id, "zz");
    EXPECT_EQ(net_default_game.version, 1);
    EXPECT_EQ(net_default_game.max_players, 2);
    EXPECT_EQ(net_default_game.frame_size, 1);
    EXPECT_STREQ(net_default_game.env_prefix, "ENG_NET");
    EXPECT_STREQ(net_default_game.session_noun, "game");
    EXPECT_EQ(net_default_game.allow_v1, 0);
    EXPECT_STREQ(net_msg_name(NET_MSG_CHAT_HISTORY), "CHAT_HISTORY");
    // A number that is no message type still gives a printable string, so the result can go
    // straight into a trace or a log line.
    EXPECT_STREQ(net_msg_name(0), "?");
    EXPECT_STREQ(net_msg_name(20), "?");
}

// Cuts on character boundaries and the incomplete-tail rule.
TEST(NetProto, Utf8Cuts) {
    // A cut keeps at most max bytes and never splits a character. In the fourth case the second
    // character would need bytes 5 to 8 of the 6 allowed, so 4 are kept; in the last there is no
    // lead byte to stop at, so the cut backs up to 0.
    struct Case {
        const char *s;
        int max;
        int cut;
    } cuts[] = {
        {"abc", 16, 3},
        {"aaaaaaaaaaaaaaa\xC3\xA9", 16, 15},          // é straddles byte 16
        {"aaaaaaaaaaaaaa\xE2\x82\xAC" "b", 16, 14},   // € ends at 17
        {"aaaaaaaaaaaaa\xE2\x82\xAC" "b", 16, 16},    // € ends at 16
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 6, 4},
        {"\x80\x80\x80", 2, 0},
    };
    for (const Case &c : cuts) EXPECT_EQ(net_utf8_cut(c.s, (int)strlen(c.s), c.max), c.cut) << c.s;
    // Only a character begun but not finished at the end is dropped. Stray continuation bytes
    // without a lead byte stay, unlike in the cut above.
    struct Tail {
        const char *s;
        int keep;
    } tails[] = {
        {"ab", 2}, {"a\xC3", 1}, {"a\xC3\xA9", 3}, {"a\xE2\x82", 1}, {"a\xE2\x82\xAC", 4},
        {"a\xF0\x9F\x98", 1}, {"a\xF0\x9F\x98\x80", 5}, {"", 0}, {"\x80\x80", 2},
    };
    for (const Tail &t : tails)
        EXPECT_EQ(net_utf8_trim_tail(t.s, (int)strlen(t.s)), t.keep) << t.s;
    char out[8];
    const uint8_t mixed[] = {'a', 1, 127, 0x1F, ' ', 0xC3, 0xA9, 'z'};
    // The control bytes 1, 127 and 0x1F are dropped and the two-byte character passes whole, which
    // leaves 5 of the 8 bytes.
    int k = net_printable(out, mixed, (int)sizeof mixed, 8);
    EXPECT_EQ(std::string(out, (size_t)k), "a \xC3\xA9z");
    EXPECT_EQ(net_printable(out, mixed, (int)sizeof mixed, 2), 2);
}
