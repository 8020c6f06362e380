// The LAN host on 127.0.0.1 at a free port, with the test's own UDP sockets
// as players and the test clock in place of SDL's.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "net_test_util.h"
#include "online/net_clock.h"
#include "online/net_host.h"
#include "support/self_child.h"

namespace {

// Four players, 6-byte frames, version 1 allowed.
const NetGame game4 = {{'t', 't', 0, 0}, 7, 4, 6, "TT_NET", "round", 1,
                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
// Two players, version 2 only.
const NetGame game2 = {{'q', 'p', 0, 0}, 3, 2, 6, "QP7_NET", "race", 0,
                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

class LanHostTest : public ::testing::Test {
protected:
    int port = 0;
    const NetGame *game = &game4;

    void start(const NetGame *g) {
        game = g;
        test_clock_install(100000);
        netd_set_bind_loopback(1);
        for (int tries = 0; tries < 20 && !netd_is_running(); tries++) {
            port = test_free_port();
            testing::internal::CaptureStderr();
            bool ok = netd_start(port, g);
            std::string err = testing::internal::GetCapturedStderr();
            if (ok) {
                char want[96];
                snprintf(want, sizeof want, "[NETD] hosting on UDP port %d (%s, %d players)\n", port,
                         g->game_id, g->max_players < 2 ? 2 : g->max_players);
                EXPECT_EQ(err, want);
            }
        }
        ASSERT_TRUE(netd_is_running());
    }
    void TearDown() override {
        testing::internal::CaptureStderr();
        netd_stop();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "[NETD] stopped\n");
        EXPECT_FALSE(netd_is_running());
        netd_set_bind_loopback(0);
        test_clock_remove();
    }

    NetMsg hello(const char *name, int version = 2, uint16_t seq = 1) const {
        NetMsg m;
        m.version = version;
        m.type = NET_MSG_HELLO;
        m.seq = seq;
        strcpy(m.name, name);
        m.frame_size = game->frame_size;
        m.max_players = game->max_players;
        return m;
    }
    static NetMsg msg(int type, int version = 2) {
        NetMsg m;
        m.version = version;
        m.type = (uint8_t)type;
        return m;
    }
    void send(const TestPeer &p, const NetMsg &m) const { p.send_msg(port, game, m); }
    // Sends, pumps the host once, and returns what the peer got.
    std::vector<NetMsg> exchange(const TestPeer &p, const NetMsg &m) const {
        send(p, m);
        netd_pump();
        return p.drain_msgs(game);
    }
    // Joins and checks the WELCOME; returns the slot.
    int join(const TestPeer &p, const char *name, int version = 2) {
        auto got = exchange(p, hello(name, version, 41));
        for (const NetMsg &m : got)
            if (m.type == NET_MSG_WELCOME) {
                EXPECT_EQ(m.seq, 41);
                EXPECT_NE(m.slot, NET_SLOT_REFUSED);
                return m.slot;
            }
        ADD_FAILURE() << "no WELCOME for " << name;
        return -1;
    }
    static const NetMsg *find(const std::vector<NetMsg> &v, int type) {
        for (const NetMsg &m : v)
            if (m.type == type) return &m;
        return nullptr;
    }
    static int count(const std::vector<NetMsg> &v, int type) {
        int n = 0;
        for (const NetMsg &m : v) n += m.type == type;
        return n;
    }
    // Pumps with the clock moved on; every peer in keep sends a PING first so
    // the host keeps its slot.
    void advance(uint32_t ms, std::initializer_list<const TestPeer *> keep = {}) {
        test_clock_ms += ms;
        for (const TestPeer *p : keep) {
            NetMsg ping = msg(NET_MSG_PING, 2);
            send(*p, ping);
        }
        netd_pump();
    }
    void ready(const TestPeer &p, int flag, int version = 2) {
        NetMsg r = msg(NET_MSG_READY, version);
        r.ready = (uint8_t)flag;
        send(p, r);
        netd_pump();
    }
    std::vector<uint8_t> frame_bytes(uint32_t sid, uint32_t no, int slot, int len_extra = 0,
                                     int version = 2) const {
        uint8_t payload[64];
        net_wr32(payload, sid);
        net_wr32(payload + 4, no);
        payload[8] = (uint8_t)slot;
        for (int i = 0; i < game->frame_size; i++) payload[9 + i] = (uint8_t)(no + i);
        uint8_t buf[128];
        int n = net_frame(buf, (int)sizeof buf, version, game, NET_MSG_FRAME, 0, 0, payload,
                          9 + game->frame_size + len_extra);
        return std::vector<uint8_t>(buf, buf + n);
    }
    // Two or three players joined, all ready, a session started and every GO
    // acknowledged; returns the session id.
    uint32_t start_session(std::initializer_list<const TestPeer *> players) {
        for (const TestPeer *p : players) ready(*p, 1);
        for (const TestPeer *p : players) p->drain();
        testing::internal::CaptureStderr();
        send(**players.begin(), msg(NET_MSG_START));
        netd_pump();
        std::string err = testing::internal::GetCapturedStderr();
        uint32_t sid = netd_state()->session_id;
        EXPECT_NE(sid, 0u);
        char want[80];
        snprintf(want, sizeof want, "[NETD] race start: session %08X, %d player(s)\n", sid,
                 (int)players.size());
        EXPECT_EQ(err, want);
        for (const TestPeer *p : players) {
            auto got = p->drain_msgs(game);
            const NetMsg *go = find(got, NET_MSG_GO);
            EXPECT_TRUE(go);
            if (!go) continue;
            EXPECT_EQ(go->session_id, sid);
            NetMsg ack = msg(NET_MSG_GO_ACK, go->version);
            ack.ack_seq = go->seq;
            send(*p, ack);
        }
        netd_pump();
        return sid;
    }
};

TEST_F(LanHostTest, JoinsRosterAndRefusals) {
    start(&game2);
    TestPeer a, b, c;
    // First join: WELCOME with slot 0, the seq echoed, room 1, the game's
    // limits; then the roster to all.
    auto got = exchange(a, hello("alice"));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, NET_MSG_WELCOME);
    EXPECT_EQ(got[0].slot, 0);
    EXPECT_EQ(got[0].seq, 1);
    EXPECT_EQ(got[0].room, 1);
    EXPECT_EQ(got[0].reason, 0);
    EXPECT_EQ(got[0].max_players, 2);
    EXPECT_EQ(got[0].frame_size, 6);
    EXPECT_EQ(got[0].roster_count, 1);
    EXPECT_EQ(got[1].type, NET_MSG_ROSTER);
    EXPECT_EQ(got[1].running, 0);
    // The second joins; both get the roster of two.
    got = exchange(b, hello("bob", 2, 9));
    ASSERT_TRUE(find(got, NET_MSG_WELCOME));
    EXPECT_EQ(find(got, NET_MSG_WELCOME)->slot, 1);
    auto ra = a.drain_msgs(game);
    ASSERT_EQ(ra.size(), 1u);
    ASSERT_EQ(ra[0].roster_count, 2);
    EXPECT_STREQ(ra[0].roster[0].name, "alice");
    EXPECT_EQ(ra[0].roster[1].slot, 1);
    EXPECT_STREQ(ra[0].roster[1].name, "bob");
    // A HELLO from a known sender: the same slot again, seq echoed.
    got = exchange(a, hello("alice", 2, 5));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].slot, 0);
    EXPECT_EQ(got[0].seq, 5);

    struct Refusal {
        const char *what;
        std::vector<uint8_t> datagram;
        int reason;
        uint16_t seq;
    };
    uint8_t buf[200];
    std::vector<Refusal> refusals;
    {
        NetMsg h = hello("carol", 2, 33);
        refusals.push_back({"room full", {}, NET_REFUSE_ROOM_FULL, 33});
        int n = net_encode(&h, game, buf, (int)sizeof buf);
        refusals.back().datagram.assign(buf, buf + n);
        h.frame_size = 7;
        n = net_encode(&h, game, buf, (int)sizeof buf);
        refusals.push_back({"frame size", std::vector<uint8_t>(buf, buf + n), NET_REFUSE_VERSION, 33});
        h.frame_size = 6;
        n = net_encode(&h, game, buf, (int)sizeof buf);
        net_wr16(buf + 12, 4);  // another game version
        refusals.push_back({"version", std::vector<uint8_t>(buf, buf + n), NET_REFUSE_VERSION, 33});
        const uint8_t shortp[] = {5, 'c', 'a', 'r'};  // name says 5, fields missing
        n = net_frame(buf, (int)sizeof buf, 2, game, NET_MSG_HELLO, 34, 0, shortp, 4);
        refusals.push_back({"short", std::vector<uint8_t>(buf, buf + n), NET_REFUSE_REQUEST, 34});
        const uint8_t tick[] = {1, 2, 3, 4};
        n = net_frame(buf, (int)sizeof buf, 2, game, NET_MSG_PING, 0, 0, tick, 4);
        refusals.push_back({"ping", std::vector<uint8_t>(buf, buf + n), NET_REFUSE_UNKNOWN_PING, 0});
    }
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        c.send_to(port, r.datagram.data(), (int)r.datagram.size());
        netd_pump();
        auto g = c.drain_msgs(game);
        ASSERT_EQ(g.size(), 1u);
        EXPECT_EQ(g[0].type, NET_MSG_WELCOME);
        EXPECT_EQ(g[0].slot, NET_SLOT_REFUSED);
        EXPECT_EQ(g[0].reason, r.reason);
        EXPECT_EQ(g[0].seq, r.seq);
        EXPECT_EQ(g[0].roster_count, 0);
    }
    EXPECT_TRUE(a.drain().empty());

    // Dropped without a word: an empty HELLO, a short PING, a datagram of
    // another game id, a version 1 HELLO to a game without version 1, a
    // HELLO whose length field is one short.
    std::vector<std::vector<uint8_t>> silent;
    int n = net_frame(buf, (int)sizeof buf, 2, game, NET_MSG_HELLO, 1, 0, nullptr, 0);
    silent.emplace_back(buf, buf + n);
    n = net_frame(buf, (int)sizeof buf, 2, game, NET_MSG_PING, 0, 0, buf + 100, 3);
    silent.emplace_back(buf, buf + n);
    NetMsg h = hello("dave");
    n = net_encode(&h, &game4, buf, (int)sizeof buf);
    silent.emplace_back(buf, buf + n);
    h.version = 1;
    n = net_encode(&h, &game4, buf, (int)sizeof buf);
    silent.emplace_back(buf, buf + n);
    h.version = 2;
    n = net_encode(&h, game, buf, (int)sizeof buf);
    net_wr16(buf + 8, (uint16_t)(n - 17));
    silent.emplace_back(buf, buf + n);
    for (auto &d : silent) c.send_to(port, d.data(), (int)d.size());
    netd_pump();
    EXPECT_TRUE(c.drain().empty());

    // A session under way: refusal 2.
    start_session({&a, &b});
    a.drain();
    b.drain();
    send(c, hello("carol", 2, 35));
    netd_pump();
    auto g = c.drain_msgs(game);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].reason, NET_REFUSE_IN_PROGRESS);
    EXPECT_EQ(g[0].running, 1);
    EXPECT_EQ(g[0].session_id, netd_state()->session_id);
}

TEST_F(LanHostTest, StartWaitsForEveryoneAndGoIsResent) {
    start(&game4);
    TestPeer a, b, c;
    join(a, "a");
    join(b, "b");
    ready(a, 1);
    ready(b, 1);
    join(c, "c");
    a.drain();
    b.drain();
    c.drain();
    // A START while the third is not ready does nothing.
    exchange(a, msg(NET_MSG_START));
    EXPECT_EQ(netd_state()->session_running, 0);
    EXPECT_TRUE(b.drain().empty());
    // READY shows in the roster sent to all.
    ready(c, 1);
    auto rb = b.drain_msgs(game);
    ASSERT_EQ(rb.size(), 1u);
    EXPECT_EQ(rb[0].roster[2].ready, 1);
    a.drain();
    c.drain();

    testing::internal::CaptureStderr();
    send(b, msg(NET_MSG_START));
    netd_pump();
    std::string err = testing::internal::GetCapturedStderr();
    uint32_t sid = netd_state()->session_id;
    ASSERT_NE(sid, 0u);
    char want[80];
    snprintf(want, sizeof want, "[NETD] race start: session %08X, 3 player(s)\n", sid);
    EXPECT_EQ(err, want);
    uint16_t seqs[3];
    const TestPeer *ps[3] = {&a, &b, &c};
    for (int i = 0; i < 3; i++) {
        auto got = ps[i]->drain_msgs(game);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].type, NET_MSG_GO);
        EXPECT_EQ(got[0].session_id, sid);
        EXPECT_EQ(got[0].roster_count, 3);
        EXPECT_NE(got[0].seq, 0);
        seqs[i] = got[0].seq;
        EXPECT_EQ(got[1].type, NET_MSG_ROSTER);
        EXPECT_EQ(got[1].running, 1);
        EXPECT_EQ(got[1].session_id, sid);
    }
    EXPECT_NE(seqs[0], seqs[1]);
    EXPECT_NE(seqs[1], seqs[2]);
    // a and b acknowledge (b with a wrong seq first); c's GO_ACK is lost.
    NetMsg ack = msg(NET_MSG_GO_ACK);
    ack.ack_seq = seqs[0];
    send(a, ack);
    ack.ack_seq = (uint16_t)(seqs[1] + 100);
    send(b, ack);
    netd_pump();
    advance(499, {&a, &b, &c});
    for (const TestPeer *p : ps) EXPECT_EQ(count(p->drain_msgs(game), NET_MSG_GO), 0);
    ack.ack_seq = seqs[1];
    send(b, ack);
    for (int round = 0; round < 3; round++) {
        advance(500, {&a, &b, &c});
        EXPECT_EQ(count(a.drain_msgs(game), NET_MSG_GO), 0);
        EXPECT_EQ(count(b.drain_msgs(game), NET_MSG_GO), 0);
        auto got = c.drain_msgs(game);
        ASSERT_EQ(count(got, NET_MSG_GO), 1) << round;
        EXPECT_EQ(find(got, NET_MSG_GO)->seq, seqs[2]);
        EXPECT_EQ(find(got, NET_MSG_GO)->session_id, sid);
    }
    ack.ack_seq = seqs[2];
    send(c, ack);
    netd_pump();
    advance(600, {&a, &b, &c});
    EXPECT_EQ(count(c.drain_msgs(game), NET_MSG_GO), 0);
    // READY and START are ignored in a session.
    ready(a, 0);
    EXPECT_EQ(netd_state()->slots[0].ready, 1);
}

TEST_F(LanHostTest, FrameRelayAndDrops) {
    start(&game4);
    TestPeer a, b, c;
    join(a, "a");
    join(b, "b");
    join(c, "c");
    uint32_t sid = start_session({&a, &b, &c});
    a.drain();
    b.drain();
    c.drain();
    // A good FRAME from b reaches a and c byte for byte, not b.
    auto f = frame_bytes(sid, 0, 1);
    b.send_to(port, f.data(), (int)f.size());
    netd_pump();
    for (const TestPeer *p : {&a, &c}) {
        auto got = p->drain();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], f);
    }
    EXPECT_TRUE(b.drain().empty());
    // Another slot byte, another session id, one byte more or less: dropped.
    std::vector<std::vector<uint8_t>> bad = {frame_bytes(sid, 1, 0), frame_bytes(sid ^ 1, 1, 1),
                                             frame_bytes(sid, 1, 1, 1), frame_bytes(sid, 1, 1, -1)};
    for (auto &d : bad) b.send_to(port, d.data(), (int)d.size());
    netd_pump();
    EXPECT_TRUE(a.drain().empty());
    EXPECT_TRUE(c.drain().empty());
    // PING in a session: PONG with the tick, seq 0.
    NetMsg ping = msg(NET_MSG_PING);
    ping.tick = 0x89ABCDEF;
    auto got = exchange(a, ping);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, NET_MSG_PONG);
    EXPECT_EQ(got[0].tick, 0x89ABCDEFu);
    EXPECT_EQ(got[0].seq, 0);
}

// A game that allows both versions: a version 1 player and a version 2
// player in one session; FRAMEs cross with a new header and seq 0.
TEST_F(LanHostTest, RelayBetweenVersions) {
    start(&game4);
    TestPeer a, b, c;
    EXPECT_EQ(join(a, "old", 1), 0);
    EXPECT_EQ(join(b, "new", 2), 1);
    EXPECT_EQ(join(c, "new2", 2), 2);
    EXPECT_EQ(netd_state()->slots[0].proto_v1, 1);
    // The roster goes to the version 1 player in version 1.
    ready(a, 1, 1);
    ready(b, 1);
    ready(c, 1);
    auto ra = a.drain();
    ASSERT_FALSE(ra.empty());
    EXPECT_EQ(0, memcmp(ra.back().data(), "QVZ1", 4));
    // The version 1 player's READY, START and GO_ACK in version 1.
    for (const TestPeer *p : {&a, &b, &c}) p->drain();
    NetMsg start1 = msg(NET_MSG_START, 1);
    send(a, start1);
    netd_pump();
    uint32_t sid = netd_state()->session_id;
    ASSERT_NE(sid, 0u);
    auto ga = a.drain_msgs(game);
    ASSERT_TRUE(find(ga, NET_MSG_GO));
    EXPECT_EQ(find(ga, NET_MSG_GO)->version, 1);
    b.drain();
    c.drain();
    // A version 2 datagram from the version 1 player's address is dropped.
    NetMsg ping2 = msg(NET_MSG_PING, 2);
    EXPECT_TRUE(exchange(a, ping2).empty());

    auto f1 = frame_bytes(sid, 4, 0, 0, 1);
    a.send_to(port, f1.data(), (int)f1.size());
    netd_pump();
    for (const TestPeer *p : {&b, &c}) {
        auto got = p->drain();
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].size(), f1.size() + 6);
        EXPECT_EQ(0, memcmp(got[0].data(), "QVZ2", 4));
        EXPECT_EQ(net_rd16(got[0].data() + 6), 0);
        EXPECT_EQ(net_rd16(got[0].data() + 14), 1);
        EXPECT_EQ(0, memcmp(got[0].data() + 16, f1.data() + 10, f1.size() - 10));
    }
    auto f2 = frame_bytes(sid, 4, 1, 0, 2);
    b.send_to(port, f2.data(), (int)f2.size());
    netd_pump();
    auto got = a.drain();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].size(), f2.size() - 6);
    EXPECT_EQ(0, memcmp(got[0].data(), "QVZ1", 4));
    EXPECT_EQ(0, memcmp(got[0].data() + 10, f2.data() + 16, f2.size() - 16));
    got = c.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], f2);
}

TEST_F(LanHostTest, InfoInBothVersions) {
    start(&game4);
    netd_set_host_name("Den");
    TestPeer q, a, b;
    auto info = [&](int version) {
        NetMsg m = msg(NET_MSG_INFO_QUERY, version);
        auto got = exchange(q, m);
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? NetMsg() : got[0];
    };
    NetMsg i2 = info(2);
    EXPECT_EQ(i2.type, NET_MSG_INFO);
    EXPECT_STREQ(i2.name, "Den");
    EXPECT_EQ(i2.players, 0);
    EXPECT_EQ(i2.rooms, 1);
    EXPECT_EQ(i2.open_rooms, 1);
    // A searcher of another game version is still answered.
    uint8_t buf[32];
    int n = net_frame(buf, (int)sizeof buf, 2, game, NET_MSG_INFO_QUERY, 0, 0, nullptr, 0);
    net_wr16(buf + 12, 99);
    q.send_to(port, buf, n);
    netd_pump();
    EXPECT_EQ(q.drain_msgs(game).size(), 1u);
    join(a, "a");
    join(b, "b");
    start_session({&a, &b});
    i2 = info(2);
    EXPECT_EQ(i2.players, 2);
    EXPECT_EQ(i2.open_rooms, 0);
    NetMsg i1 = info(1);
    EXPECT_EQ(i1.version, 1);
    EXPECT_EQ(i1.running, 1);
    EXPECT_EQ(i1.players, 2);
    EXPECT_STREQ(i1.name, "Den");
    // A player asking gets INFO too.
    auto got = exchange(a, msg(NET_MSG_INFO_QUERY));
    ASSERT_TRUE(find(got, NET_MSG_INFO));
    // Host names: null or empty is "HOST", long ones are cut to 16 bytes on
    // a character boundary.
    netd_set_host_name(nullptr);
    EXPECT_STREQ(netd_state()->host_name, "HOST");
    netd_set_host_name("");
    EXPECT_STREQ(netd_state()->host_name, "HOST");
    netd_set_host_name("aaaaaaaaaaaaaaa\xC3\xA9");
    EXPECT_STREQ(netd_state()->host_name, "aaaaaaaaaaaaaaa");
}

TEST_F(LanHostTest, ChatFilterAndRate) {
    start(&game4);
    TestPeer a, b;
    join(a, "a");
    int sb = join(b, "b");
    a.drain();
    auto say = [&](const char *text) {
        uint8_t buf[200];
        int n = net_frame(buf, (int)sizeof buf, 2, game, NET_MSG_CHAT, 0, 0, (const uint8_t *)text,
                          (int)strlen(text));
        b.send_to(port, buf, n);
        netd_pump();
        test_clock_ms += 10;
    };
    struct Case {
        const char *in;
        const char *out;  // null: dropped
    } cases[] = {
        {"   ", nullptr},
        {"\x01\x02\x7f", nullptr},
        {"  hi\tthere\x7f  ", "hithere"},
        {"caf\xC3", "caf"},
        {" \xE2\x82", nullptr},
        {"caf\xC3\xA9 \xE2\x82", "caf\xC3\xA9"},
    };
    for (const Case &c : cases) {
        say(c.in);
        auto got = a.drain_msgs(game);
        auto mine = b.drain_msgs(game);
        if (!c.out) {
            EXPECT_TRUE(got.empty()) << c.in;
            EXPECT_TRUE(mine.empty()) << c.in;
            continue;
        }
        ASSERT_EQ(got.size(), 1u) << c.in;
        EXPECT_EQ(got[0].slot, sb);
        EXPECT_STREQ(got[0].text, c.out);
        ASSERT_EQ(mine.size(), 1u);  // the speaker hears it too
    }
    // A new window: six lines within two seconds give five.
    test_clock_ms += 2000;
    for (int i = 0; i < 6; i++) say("line");
    EXPECT_EQ(count(a.drain_msgs(game), NET_MSG_CHAT), 5);
    test_clock_ms += 2000;
    say("again");
    EXPECT_EQ(count(a.drain_msgs(game), NET_MSG_CHAT), 1);
    // 96 bytes at most.
    std::string longtext(120, 'x');
    say(longtext.c_str());
    auto got = a.drain_msgs(game);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(strlen(got[0].text), 96u);
}

TEST_F(LanHostTest, NamesKeepPrintableBytesOnCharacterBoundaries) {
    start(&game4);
    TestPeer a, b, c;
    // The 16th byte falls inside "é": the stored name is 15 bytes.
    uint8_t p[128] = {};
    const char *name17 = "aaaaaaaaaaaaaaa\xC3\xA9";
    p[0] = 17;
    memcpy(p + 1, name17, 17);
    net_wr16(p + 17 + 3, game->frame_size);
    uint8_t buf[200];
    int n = net_frame(buf, (int)sizeof buf, 2, game, NET_MSG_HELLO, 1, 0, p, 128);
    a.send_to(port, buf, n);
    netd_pump();
    EXPECT_STREQ(netd_state()->slots[0].name, "aaaaaaaaaaaaaaa");
    // Control bytes are dropped from a name.
    join(b, "\x01" "bo\x7f" "b");
    EXPECT_STREQ(netd_state()->slots[1].name, "bob");
    // A version 1 name.
    join(c, "old-\xE2\x82\xAC", 1);
    EXPECT_STREQ(netd_state()->slots[2].name, "old-\xE2\x82\xAC");
    a.drain();
    b.drain();
    // RENAME: printable bytes, cut on a boundary, roster to all.
    NetMsg r = msg(NET_MSG_RENAME);
    strcpy(r.name, "ren\x05" "amed");
    auto got = exchange(b, r);
    EXPECT_STREQ(netd_state()->slots[1].name, "renamed");
    ASSERT_TRUE(find(got, NET_MSG_ROSTER));
    EXPECT_STREQ(find(got, NET_MSG_ROSTER)->roster[1].name, "renamed");
    EXPECT_EQ(a.drain_msgs(game).size(), 1u);
    const uint8_t euro[] = {16, 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x',
                            'x', 0xE2, 0x82, 0xAC};
    n = net_frame(buf, (int)sizeof buf, 2, game, NET_MSG_RENAME, 0, 0, euro, (int)sizeof euro);
    b.send_to(port, buf, n);
    netd_pump();
    EXPECT_STREQ(netd_state()->slots[1].name, "xxxxxxxxxxxxxx");
    // A name byte that says more than there is: only what came.
    const uint8_t shortname[] = {9, 'z', 'e', 'd'};
    n = net_frame(buf, (int)sizeof buf, 2, game, NET_MSG_RENAME, 0, 0, shortname, 4);
    b.send_to(port, buf, n);
    netd_pump();
    EXPECT_STREQ(netd_state()->slots[1].name, "zed");
    // Stray lead bytes at the end are not kept either.
    const uint8_t stray[] = {4, 's', 0xFF, 0xFF, 0x04};
    n = net_frame(buf, (int)sizeof buf, 2, game, NET_MSG_RENAME, 0, 0, stray, 5);
    b.send_to(port, buf, n);
    netd_pump();
    EXPECT_STREQ(netd_state()->slots[1].name, "s");
}

// Messages from addresses without a slot change nothing and get no answer.
TEST_F(LanHostTest, StrangersChangeNothing) {
    start(&game4);
    TestPeer a, b, x;
    join(a, "a");
    join(b, "b");
    uint32_t sid = start_session({&a, &b});
    a.drain();
    b.drain();
    LanHost before;
    memcpy(&before, netd_state(), sizeof before);
    test_clock_ms += 50;  // a slot's last_heard would move if touched
    std::vector<NetMsg> msgs;
    msgs.push_back(msg(NET_MSG_LEAVE));
    NetMsg r = msg(NET_MSG_READY);
    r.ready = 1;
    msgs.push_back(r);
    NetMsg rn = msg(NET_MSG_RENAME);
    strcpy(rn.name, "evil");
    msgs.push_back(rn);
    NetMsg ack = msg(NET_MSG_GO_ACK);
    ack.ack_seq = netd_state()->slots[0].go_seq;
    msgs.push_back(ack);
    msgs.push_back(msg(NET_MSG_START));
    NetMsg chat = msg(NET_MSG_CHAT);
    strcpy(chat.text, "spam");
    msgs.push_back(chat);
    for (const NetMsg &m : msgs) send(x, m);
    for (int slot = 0; slot < 2; slot++) {
        auto f = frame_bytes(sid, 0, slot);
        x.send_to(port, f.data(), (int)f.size());
    }
    netd_pump();
    EXPECT_EQ(0, memcmp(&before, netd_state(), sizeof before));
    EXPECT_TRUE(x.drain().empty());
    EXPECT_TRUE(a.drain().empty());
    EXPECT_TRUE(b.drain().empty());
}

TEST_F(LanHostTest, TimeoutAndLeave) {
    start(&game4);
    TestPeer a, b, c;
    join(a, "alice");
    join(b, "bob");
    join(c, "carl");
    // LEAVE frees the slot at once; the roster shows the rest.
    send(c, msg(NET_MSG_LEAVE));
    netd_pump();
    EXPECT_EQ(netd_state()->slots[2].in_use, 0);
    auto got = a.drain_msgs(game);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().roster_count, 2);
    // bob stays silent: 5000 ms is still fine, 5001 ms is a timeout.
    advance(4000, {&a});
    testing::internal::CaptureStderr();
    advance(1000, {&a});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    advance(1, {&a});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[NETD] timeout slot 1 'bob'\n");
    EXPECT_EQ(netd_state()->slots[1].in_use, 0);
    got = a.drain_msgs(game);
    ASSERT_TRUE(find(got, NET_MSG_ROSTER));
    EXPECT_EQ(got.back().roster_count, 1);
    // The freed slot is taken again by the next join.
    EXPECT_EQ(join(c, "carl"), 1);
}

TEST_F(LanHostTest, SessionEnds) {
    start(&game4);
    TestPeer a, b;
    join(a, "a");
    join(b, "b");
    // Everyone left: both LEAVE during a session.
    start_session({&a, &b});
    send(a, msg(NET_MSG_LEAVE));
    netd_pump();
    EXPECT_EQ(netd_state()->session_running, 1);  // a one-player session runs on
    testing::internal::CaptureStderr();
    send(b, msg(NET_MSG_LEAVE));
    netd_pump();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[NETD] session over (everyone left); back to lobby\n");
    EXPECT_EQ(netd_state()->session_running, 0);
    EXPECT_EQ(netd_state()->session_id, 0u);

    // No traffic: FRAMEs stop; 90000 ms is fine, more ends it.
    join(a, "a");
    join(b, "b");
    uint32_t sid = start_session({&a, &b});
    for (int i = 0; i < 22; i++) advance(4000, {&a, &b});  // 88000 ms
    auto f = frame_bytes(sid, 0, 0);
    a.send_to(port, f.data(), (int)f.size());
    netd_pump();  // the clock of the last frame restarts here
    testing::internal::CaptureStderr();
    for (int i = 0; i < 22; i++) advance(4000, {&a, &b});
    advance(2000, {&a, &b});  // exactly 90000 ms
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    a.drain();
    advance(1, {&a, &b});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[NETD] session over (no traffic); back to lobby\n");
    // The ROSTER with running 0 sends the players back to the lobby, every
    // ready flag cleared.
    auto got = a.drain_msgs(game);
    const NetMsg *roster = find(got, NET_MSG_ROSTER);
    ASSERT_TRUE(roster);
    EXPECT_EQ(roster->running, 0);
    EXPECT_EQ(roster->session_id, 0u);
    EXPECT_EQ(roster->roster[0].ready, 0);
    EXPECT_EQ(roster->roster[1].ready, 0);

    // Time limit: frames keep coming, the session passes 900000 ms.
    sid = start_session({&a, &b});
    testing::internal::CaptureStderr();
    uint32_t no = 0;
    for (int i = 0; i < 225; i++) {
        f = frame_bytes(sid, no++, 0);
        a.send_to(port, f.data(), (int)f.size());
        advance(4000, {&a, &b});
        a.drain();
        b.drain();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    advance(1, {&a, &b});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[NETD] session over (time limit); back to lobby\n");
    // The next session gets another id.
    uint32_t next = start_session({&a, &b});
    EXPECT_NE(next, sid);
    EXPECT_NE(next, 0u);
}

// The port is taken: by another socket, or by the host of another process.
TEST_F(LanHostTest, BusyPort) {
    if (const char *mode = test_child_mode()) {
        int p = atoi(mode);
        netd_set_bind_loopback(1);
        bool ok = netd_start(p, &game4);
        child_check(!ok, "second netd_start succeeded");
        child_check(!netd_is_running(), "running after a failed start");
        _exit(0);
    }
    start(&game4);
    ChildRun r = run_self_child(std::to_string(port).c_str(), {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("[NETD] hosting"), std::string::npos);
    // netd_start while hosting is true at once.
    EXPECT_TRUE(netd_start(port + 1, &game4));
}

TEST(LanHost, StartChecksAndStopIsQuiet) {
    netd_set_bind_loopback(1);
    EXPECT_FALSE(netd_start(test_free_port(), nullptr));
    NetGame bad = game4;
    bad.frame_size = 0;
    EXPECT_FALSE(netd_start(test_free_port(), &bad));
    bad.frame_size = 1025;
    EXPECT_FALSE(netd_start(test_free_port(), &bad));
    // A port in use by a plain socket.
    TestPeer holder;
    EXPECT_FALSE(netd_start(ntohs(holder.addr.sin_port), &game4));
    EXPECT_FALSE(netd_is_running());
    testing::internal::CaptureStderr();
    netd_stop();
    netd_pump();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // One player at most is hosted as two, more than 16 as 16.
    NetGame one = game4;
    one.max_players = 1;
    testing::internal::CaptureStderr();
    int port = test_free_port();
    ASSERT_TRUE(netd_start(port, &one));
    EXPECT_EQ(netd_state()->max_players, 2);
    netd_stop();
    one.max_players = 40;
    ASSERT_TRUE(netd_start(test_free_port(), &one));
    EXPECT_EQ(netd_state()->max_players, 16);
    netd_stop();
    testing::internal::GetCapturedStderr();
    netd_set_bind_loopback(0);
}

}  // namespace
