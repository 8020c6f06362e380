// The online client against a scripted server: a UDP socket of the test on
// 127.0.0.1 that reads the client's requests and answers them, with the
// test clock in place of SDL's.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net_test_util.h"
#include "online/net_client.h"
#include "online/net_clock.h"
#include "online/net_discover.h"
#include "online/net_host.h"
#include "online/net_pace.h"

namespace {

struct Consumed {
    int slot;
    uint32_t frame;
};
std::vector<Consumed> consumed;
std::vector<std::string> shown;
int session_starts, session_ends, start_players;
uint8_t produce_byte;

void on_start(int32_t, int32_t players) {
    session_starts++;
    start_players = players;
}
void on_end() { session_ends++; }
int32_t produce(uint8_t *buf) {
    memset(buf, produce_byte, 4);
    return 1;
}
void consume(int32_t slot, const uint8_t *, uint32_t frame) { consumed.push_back({slot, frame}); }
void show(const char *text, int32_t frames) {
    shown.push_back(std::string(text) + "|" + std::to_string(frames));
}
const char *slot_name(int32_t slot) { return slot == 1 ? "right" : nullptr; }

const NetGame tgame = {{'t', 'c', 0, 0}, 5, 4, 4, "TC_NET", "round", 0,
                       on_start, on_end, produce, consume, show, slot_name};
const NetGame tgame_v1 = {{'t', 'c', 0, 0}, 5, 4, 4, "TC_NET", "round", 1,
                          on_start, on_end, produce, consume, show, slot_name};

class ClientTest : public ::testing::Test {
protected:
    TestPeer srv;
    const NetGame *game = &tgame;

    void SetUp() override {
        test_clock_install(50000);
        net_client_reset();
        net_sim_reset();
        net_discover_reset();
        consumed.clear();
        shown.clear();
        session_starts = session_ends = start_players = 0;
        unsetenv("TC_NET_SIM");
        unsetenv("TC_NET_SIM_SEED");
        unsetenv("TC_NET_HELLO_ROOM");
        for (const char *v : {"TC_NET_ROOM", "TC_NET_RENAME", "TC_NET_SAY", "TC_NET_DEBUG",
                              "TC_NET_AUTOSTART"})
            unsetenv(v);
    }
    void TearDown() override {
        net_disconnect();
        net_client_reset();
        net_register_game(nullptr);
        test_clock_remove();
    }
    void connect(const NetGame *g = &tgame) {
        game = g;
        net_register_game(g);
        std::string text = "127.0.0.1:" + std::to_string(srv.port());
        net_set_server(text.c_str());
        ASSERT_TRUE(net_connect());
        EXPECT_EQ(net_client()->state, NET_CONNECTING);
    }
    int client_port() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(net_client()->socket, (sockaddr *)&a, &len);
        return ntohs(a.sin_port);
    }
    std::vector<NetMsg> requests() const { return srv.drain_msgs(game, 0); }
    void reply(const NetMsg &m) const { srv.send_msg(client_port(), game, m); }
    void pump(uint32_t ms = 0) {
        test_clock_ms += ms;
        net_pump();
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
    NetMsg welcome(uint16_t seq, int slot, int version = 2, int reason = 0, int running = 0) const {
        NetMsg w;
        w.version = version;
        w.type = NET_MSG_WELCOME;
        w.seq = seq;
        w.slot = (uint8_t)slot;
        w.reason = (uint8_t)reason;
        w.running = (uint8_t)running;
        w.room = 3;
        w.max_players = 4;
        w.frame_size = game->frame_size;
        if (slot != 255) {
            w.roster_count = 2;
            w.roster[0] = {0, 0, "host"};
            w.roster[1] = {(uint8_t)slot, 0, "PLAYER"};
        }
        return w;
    }
    NetMsg roster(int running, uint32_t sid, std::vector<RosterEntry> entries) const {
        NetMsg r;
        r.type = NET_MSG_ROSTER;
        r.running = (uint8_t)running;
        r.session_id = sid;
        r.roster_count = (int)entries.size();
        for (size_t i = 0; i < entries.size(); i++) r.roster[i] = entries[i];
        return r;
    }
    // Connects and joins as slot 1 in room 3.
    void join() {
        connect();
        auto got = requests();
        ASSERT_EQ(count(got, NET_MSG_HELLO), 1);
        reply(welcome(got[0].seq, 1));
        pump();
        ASSERT_EQ(net_client()->state, NET_LOBBY);
        requests();
    }
    // Joins and starts a session of two (slots 0 and 1) with id sid.
    void session(uint32_t sid) {
        join();
        NetMsg go;
        go.type = NET_MSG_GO;
        go.seq = 7;
        go.session_id = sid;
        go.roster_count = 2;
        go.roster[0] = {0, 1, "host"};
        go.roster[1] = {1, 1, "PLAYER"};
        reply(go);
        pump();
        ASSERT_EQ(net_client()->state, NET_SESSION);
        requests();
    }
    NetMsg frame(uint32_t sid, uint32_t no, int slot) const {
        static uint8_t data[4] = {1, 2, 3, 4};
        NetMsg f;
        f.type = NET_MSG_FRAME;
        f.session_id = sid;
        f.frame_no = no;
        f.slot = (uint8_t)slot;
        f.data = data;
        f.data_len = 4;
        return f;
    }
};

TEST_F(ClientTest, HelloEvery500msThenNoResponse) {
    testing::internal::CaptureStderr();
    connect();
    auto got = requests();
    ASSERT_EQ(got.size(), 1u);
    const NetMsg &h = got[0];
    EXPECT_EQ(h.type, NET_MSG_HELLO);
    EXPECT_EQ(h.version, 2);
    EXPECT_STREQ(h.name, "PLAYER");
    EXPECT_EQ(h.mode, 0);
    EXPECT_EQ(h.max_players, 4);
    EXPECT_EQ(h.frame_size, 4);
    uint16_t seq = h.seq;
    EXPECT_NE(seq, 0);
    pump(499);
    EXPECT_TRUE(requests().empty());
    for (int i = 0; i < 19; i++) {
        pump(500);
        got = requests();
        ASSERT_EQ(got.size(), 1u) << i;
        EXPECT_EQ(got[0].seq, seq);  // a resend keeps its value
        EXPECT_EQ(net_client()->state, NET_CONNECTING);
    }
    char status[96];
    net_status_text(status, sizeof status);
    EXPECT_EQ(std::string(status), "Connecting to 127.0.0.1:" + std::to_string(srv.port()) + " ...");
    pump(1);  // 10000 ms since the connect: not yet
    EXPECT_EQ(net_client()->state, NET_CONNECTING);
    pump(1);
    EXPECT_EQ(net_client()->state, NET_OFFLINE);
    net_status_text(status, sizeof status);
    EXPECT_STREQ(status, "Offline (no response from server)");
    testing::internal::GetCapturedStderr();
}

TEST_F(ClientTest, WelcomeJoinsOnlyForTheCurrentHello) {
    connect();
    auto got = requests();
    uint16_t seq = got[0].seq;
    reply(welcome((uint16_t)(seq + 1), 1));
    pump();
    EXPECT_EQ(net_client()->state, NET_CONNECTING);
    // The same seq from another address: dropped too.
    TestPeer other;
    other.send_msg(client_port(), game, welcome(seq, 1));
    pump();
    EXPECT_EQ(net_client()->state, NET_CONNECTING);
    // A WELCOME with another frame size is ignored.
    NetMsg w = welcome(seq, 1);
    w.frame_size = 5;
    reply(w);
    pump();
    EXPECT_EQ(net_client()->state, NET_CONNECTING);
    testing::internal::CaptureStderr();
    reply(welcome(seq, 1));
    pump();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[NET] joined 127.0.0.1:" + std::to_string(srv.port()) +
                       " as slot 1 ('PLAYER') in room 3\n");
    EXPECT_EQ(net_client()->state, NET_LOBBY);
    EXPECT_TRUE(net_is_online());
    EXPECT_EQ(net_slot(), 1);
    EXPECT_EQ(net_roster_count(), 2);
    char name[17];
    int ready = -1, me = -1;
    ASSERT_TRUE(net_roster_entry(1, name, sizeof name, &ready, &me));
    EXPECT_STREQ(name, "PLAYER");
    EXPECT_EQ(me, 1);
    EXPECT_FALSE(net_roster_entry(2, name, sizeof name, &ready, &me));
    EXPECT_EQ(net_roster_slot(0), 0);
    EXPECT_EQ(net_roster_slot(5), -1);
    EXPECT_STREQ(net_slot_name(1), "right");
    EXPECT_STREQ(net_slot_name(0), "");
    EXPECT_STREQ(net_slot_name(-1), "");
    char status[96];
    net_status_text(status, sizeof status);
    EXPECT_STREQ(status, "Lobby slot 1, 2 player(s), ping -1 ms");
    // Lobby clocks: PING and ROOMS_QUERY at once, then PING after a
    // second and ROOMS_QUERY after two.
    got = requests();
    EXPECT_EQ(count(got, NET_MSG_PING), 1);
    EXPECT_EQ(count(got, NET_MSG_ROOMS_QUERY), 1);
    pump(1000);
    got = requests();
    EXPECT_EQ(count(got, NET_MSG_PING), 1);
    EXPECT_EQ(count(got, NET_MSG_ROOMS_QUERY), 0);
    ASSERT_TRUE(find(got, NET_MSG_PING));
    EXPECT_EQ(find(got, NET_MSG_PING)->room, 3);
    pump(1000);
    EXPECT_EQ(count(requests(), NET_MSG_ROOMS_QUERY), 1);
    // Ten seconds of silence: "connection lost".
    for (int i = 0; i < 8; i++) pump(1000);
    EXPECT_EQ(net_client()->state, NET_LOBBY);
    pump(1);
    EXPECT_EQ(net_client()->state, NET_OFFLINE);
    EXPECT_STREQ(net_client()->fail_reason, "connection lost");
}

TEST_F(ClientTest, RefusalTexts) {
    struct Case {
        int version, reason, running;
        const char *text;
    } cases[] = {
        {2, 1, 0, "room full"},
        {2, 2, 1, "in progress, try later"},
        {2, 3, 0, "no such room"},
        {2, 4, 0, "another version of the game"},
        {2, 5, 0, "too many players from your address"},
        {2, 6, 0, "server full"},
        {2, 7, 0, "the server refused the request"},
        {2, 8, 0, "refused"},
        {2, 200, 0, "refused"},
        {1, 0, 1, "race in progress, try later"},
        {1, 0, 0, "lobby full"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        net_client_reset();
        connect(c.version == 1 ? &tgame_v1 : &tgame);
        auto got = requests();
        reply(welcome(got[0].seq, 255, c.version, c.reason, c.running));
        pump();
        EXPECT_EQ(net_client()->state, NET_OFFLINE);
        EXPECT_STREQ(net_client()->fail_reason, c.text);
        char status[96];
        net_status_text(status, sizeof status);
        EXPECT_EQ(std::string(status), std::string("Offline (") + c.text + ")");
    }
}

TEST_F(ClientTest, RefusedRoomSwitchLandsInAFreeLobby) {
    join();
    net_join_room(5);
    EXPECT_TRUE(net_is_joining());
    auto got = requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, NET_MSG_LEAVE);
    EXPECT_EQ(got[1].type, NET_MSG_HELLO);
    EXPECT_EQ(got[1].mode, 1);
    EXPECT_EQ(got[1].room, 5);
    uint16_t seq = got[1].seq;
    reply(welcome(seq, 255, 2, NET_REFUSE_IN_PROGRESS, 1));
    pump();
    EXPECT_FALSE(net_is_joining());
    EXPECT_EQ(net_client()->state, NET_CONNECTING);
    ASSERT_EQ(net_chat_count(), 1);
    char line[160];
    ASSERT_TRUE(net_chat_line(0, line, sizeof line));
    EXPECT_NE(std::string(line).find("* that room is busy: you are in a free lobby instead"),
              std::string::npos)
        << line;
    got = requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, NET_MSG_HELLO);
    EXPECT_EQ(got[0].mode, 0);
    EXPECT_EQ(got[0].room, 0);
    EXPECT_NE(got[0].seq, seq);
    reply(welcome(got[0].seq, 2));
    pump();
    EXPECT_EQ(net_client()->state, NET_LOBBY);
    // A new room by name.
    requests();
    net_new_room("Den");
    got = requests();
    ASSERT_TRUE(find(got, NET_MSG_HELLO));
    EXPECT_EQ(find(got, NET_MSG_HELLO)->mode, 2);
    EXPECT_STREQ(find(got, NET_MSG_HELLO)->room_name, "Den");
    reply(welcome(find(got, NET_MSG_HELLO)->seq, 255, 2, NET_REFUSE_VERSION));
    pump();
    ASSERT_TRUE(net_chat_line(0, line, sizeof line));
    EXPECT_NE(std::string(line).find("runs another version"), std::string::npos) << line;
}

TEST_F(ClientTest, DropAndRejoin) {
    join();
    int old_port = client_port();
    testing::internal::CaptureStderr();
    reply(welcome(0, 255, 2, NET_REFUSE_UNKNOWN_PING));
    pump();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[NET] the server dropped us (in the lobby): rejoining\n"), std::string::npos);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Online: server restarted - rejoining|240");
    EXPECT_EQ(net_client()->state, NET_CONNECTING);
    auto got = requests();
    ASSERT_EQ(count(got, NET_MSG_HELLO), 1);
    EXPECT_NE(client_port(), old_port);  // a new socket
    reply(welcome(find(got, NET_MSG_HELLO)->seq, 1));
    pump();
    EXPECT_EQ(net_client()->state, NET_LOBBY);

    // Dropped mid-session: the game's session ends.
    net_client_reset();
    shown.clear();
    session(0x1234);
    testing::internal::CaptureStderr();
    reply(welcome(0, 255, 2, NET_REFUSE_UNKNOWN_PING));
    pump();
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[NET] the server dropped us (mid race): rejoining\n"), std::string::npos);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Online: connection to the server was lost mid round - rejoining|240");
    EXPECT_EQ(session_ends, 1);
    EXPECT_EQ(net_client()->state, NET_CONNECTING);
}

TEST_F(ClientTest, ReadyResentUntilTheRosterShowsIt) {
    join();
    net_set_ready(1);
    auto got = requests();
    ASSERT_EQ(count(got, NET_MSG_READY), 1);
    uint16_t seq = find(got, NET_MSG_READY)->seq;
    EXPECT_EQ(find(got, NET_MSG_READY)->ready, 1);
    for (int i = 0; i < 4; i++) {
        pump(500);
        got = requests();
        ASSERT_EQ(count(got, NET_MSG_READY), 1);
        EXPECT_EQ(find(got, NET_MSG_READY)->seq, seq);
        // A roster without the flag does not stop it.
        reply(roster(0, 0, {{0, 1, "host"}, {1, 0, "PLAYER"}}));
        pump();
    }
    reply(roster(0, 0, {{0, 1, "host"}, {1, 1, "PLAYER"}}));
    pump();
    EXPECT_TRUE(net_is_ready());
    EXPECT_TRUE(net_all_ready());
    pump(600);
    EXPECT_EQ(count(requests(), NET_MSG_READY), 0);
    // START, resent every 500 ms until the GO.
    net_start();
    got = requests();
    ASSERT_EQ(count(got, NET_MSG_START), 1);
    uint16_t sseq = find(got, NET_MSG_START)->seq;
    EXPECT_NE(sseq, seq);
    pump(500);
    got = requests();
    ASSERT_EQ(count(got, NET_MSG_START), 1);
    EXPECT_EQ(find(got, NET_MSG_START)->seq, sseq);
    // Not everyone ready: refused with a reason.
    reply(roster(0, 0, {{0, 0, "host"}, {1, 1, "PLAYER"}}));
    pump();
    net_client()->start_pending = 0;
    net_start();
    EXPECT_STREQ(net_client()->fail_reason, "waiting: everyone must be Ready");
    char status[96];
    net_status_text(status, sizeof status);
    EXPECT_STREQ(status, "Lobby slot 1, 2 player(s), ping -1 ms - waiting: everyone must be Ready");
}

TEST_F(ClientTest, GoRepeatedGivesOneSessionAndAnAckEach) {
    join();
    NetMsg go;
    go.type = NET_MSG_GO;
    go.session_id = 0xABCDEF01;
    go.roster_count = 2;
    go.roster[0] = {0, 1, "host"};
    go.roster[1] = {1, 1, "PLAYER"};
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; i++) {
        go.seq = (uint16_t)(40 + (i == 2));
        reply(go);
        pump();
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[NET] GO: session ABCDEF01, slot 1, 2 players\n");
    EXPECT_EQ(session_starts, 1);
    EXPECT_EQ(start_players, 2);
    auto got = requests();
    ASSERT_EQ(count(got, NET_MSG_GO_ACK), 3);
    std::vector<uint16_t> acks;
    for (const NetMsg &m : got)
        if (m.type == NET_MSG_GO_ACK) acks.push_back(m.ack_seq);
    EXPECT_EQ(acks, (std::vector<uint16_t>{40, 40, 41}));
    EXPECT_TRUE(net_in_session());
    char status[96];
    net_status_text(status, sizeof status);
    EXPECT_STREQ(status, "Round armed (session ABCDEF01), slot 1");
    // One FRAME a pump from the game, numbered from 0 (three went out
    // with the pumps above).
    pump(16);
    pump(16);
    got = requests();
    std::vector<uint32_t> numbers;
    for (const NetMsg &m : got)
        if (m.type == NET_MSG_FRAME) {
            numbers.push_back(m.frame_no);
            EXPECT_EQ(m.session_id, 0xABCDEF01u);
            EXPECT_EQ(m.slot, 1);
        }
    EXPECT_EQ(numbers, (std::vector<uint32_t>{3, 4}));
    EXPECT_EQ(net_client()->frames_tx, 5u);
    // The no-send pump produces nothing.
    net_pump_no_send();
    EXPECT_EQ(count(requests(), NET_MSG_FRAME), 0);
}

TEST_F(ClientTest, GoWithoutUsFails) {
    join();
    NetMsg go;
    go.type = NET_MSG_GO;
    go.seq = 2;
    go.session_id = 5;
    go.roster_count = 1;
    go.roster[0] = {0, 1, "host"};
    reply(go);
    pump();
    EXPECT_EQ(net_client()->state, NET_OFFLINE);
    EXPECT_STREQ(net_client()->fail_reason, "not in the GO roster");
    EXPECT_EQ(session_starts, 0);
}

TEST_F(ClientTest, RosterEndsTheSessionAndFramesStayInOrder) {
    session(77);
    // FRAMEs from slot 0: 0, 1, 1 (again), 0 (older), 3; then a FRAME of
    // another session, one with our own slot and one a byte short.
    for (uint32_t no : {0u, 1u, 1u, 0u, 3u}) reply(frame(77, no, 0));
    reply(frame(78, 9, 0));
    reply(frame(77, 9, 1));
    pump();
    ASSERT_EQ(consumed.size(), 3u);
    EXPECT_EQ(consumed[0].frame, 0u);
    EXPECT_EQ(consumed[1].frame, 1u);
    EXPECT_EQ(consumed[2].frame, 3u);
    EXPECT_EQ(consumed[2].slot, 0);
    EXPECT_EQ(net_client()->frames_rx, 3u);
    // A ROSTER with running 0 ends the session.
    reply(roster(0, 0, {{0, 0, "host"}, {1, 0, "PLAYER"}}));
    pump();
    EXPECT_EQ(net_client()->state, NET_LOBBY);
    EXPECT_EQ(session_ends, 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Online: the round is over - back in the lobby|300");
    char line[160];
    ASSERT_TRUE(net_chat_line(net_chat_count() - 1, line, sizeof line));
    EXPECT_NE(std::string(line).find("* the round session ended: back in the lobby"),
              std::string::npos);
}

// The partner quits or its network goes: after 10 s with no FRAME from it the
// session ends as leaving it does (LEAVE, the game's session over, one line,
// the player told) and the client joins the server's lobby again. Only the
// partner's FRAMEs of this session count; the server's messages do not.
TEST_F(ClientTest, PartnerSilenceEndsTheSession) {
    for (bool frames_first : {true, false}) {
        SCOPED_TRACE(frames_first);
        net_disconnect();
        net_client_reset();
        requests();
        shown.clear();
        session_ends = 0;
        session(0x55);
        if (frames_first) {
            for (uint32_t no = 0; no < 4; no++) {
                pump(NET_PARTNER_TIMEOUT_MS - 1);
                reply(frame(0x55, no, 0));
                pump();
                ASSERT_EQ(net_client()->state, NET_SESSION) << no;
            }
        }
        testing::internal::CaptureStderr();
        pump(NET_PARTNER_TIMEOUT_MS / 2);
        reply(frame(0x56, 100, 0));  // another session's
        reply(frame(0x55, 100, 1));  // our own slot
        reply(roster(1, 0x55, {{0, 1, "host"}, {1, 1, "PLAYER"}}));
        pump();
        pump(NET_PARTNER_TIMEOUT_MS / 2);
        EXPECT_EQ(net_client()->state, NET_SESSION);
        requests();
        pump(1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "[NET] nothing from the other player for 10 s: leaving the round\n");
        EXPECT_EQ(session_ends, 1);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], "Online: the other player is gone - the round is over|300");
        std::vector<NetMsg> got = requests();
        EXPECT_EQ(count(got, NET_MSG_LEAVE), 2);
        ASSERT_EQ(count(got, NET_MSG_HELLO), 1);
        EXPECT_EQ(net_client()->state, NET_CONNECTING);
        EXPECT_EQ(net_slot(), -1);
        // The server is still there: back in its lobby.
        reply(welcome(find(got, NET_MSG_HELLO)->seq, 1));
        pump();
        EXPECT_EQ(net_client()->state, NET_LOBBY);
    }
}

TEST_F(ClientTest, RoomsChatAndHistory) {
    join();
    NetMsg rooms;
    rooms.type = NET_MSG_ROOMS;
    rooms.room_count = 2;
    rooms.room_list[0] = {3, 5, 0, 2, 4, 1, "mine"};
    rooms.room_list[1] = {9, 4, 1, 3, 8, 0, "theirs"};
    reply(rooms);
    pump();
    ASSERT_EQ(net_room_count(), 2);
    int room, playing, players, here;
    char name[32];
    ASSERT_TRUE(net_room_entry(1, &room, &playing, &players, &here, name, sizeof name));
    EXPECT_EQ(room, 9);
    EXPECT_EQ(playing, 1);
    EXPECT_EQ(players, 3);
    EXPECT_EQ(here, 0);
    EXPECT_STREQ(name, "theirs");
    EXPECT_EQ(net_room_max_players(1), 8);
    EXPECT_EQ(net_room_max_players(2), 0);
    EXPECT_TRUE(net_room_same_version(0));
    EXPECT_FALSE(net_room_same_version(1));
    EXPECT_FALSE(net_room_entry(2, &room, &playing, &players, &here, name, sizeof name));
    // A list that runs past the end keeps the entries before it.
    uint8_t buf[64];
    int n = net_encode(&rooms, game, buf, (int)sizeof buf);
    buf[16] = 5;  // five rooms claimed
    net_check_packet(buf, n, test_clock_ms);
    EXPECT_EQ(net_room_count(), 2);

    // CHAT: the roster name with the slot name, "P%d" for an unknown slot.
    NetMsg chat;
    chat.type = NET_MSG_CHAT;
    chat.to_clients = 1;
    chat.slot = 1;
    strcpy(chat.text, "hi\x01 all");
    reply(chat);
    chat.slot = 7;
    strcpy(chat.text, "who");
    reply(chat);
    pump();
    ASSERT_EQ(net_chat_count(), 2);
    char line[160];
    net_chat_line(0, line, sizeof line);
    EXPECT_EQ(std::string(line).substr(8), "PLAYER [right]: hi all");
    EXPECT_EQ(line[0], '[');
    EXPECT_EQ(line[3], ':');
    net_chat_line(1, line, sizeof line);
    EXPECT_EQ(std::string(line).substr(8), "P7: who");

    // The same history line twice is kept once; an old one carries a date.
    NetMsg hist;
    hist.type = NET_MSG_CHAT_HISTORY;
    hist.age = 100000;
    strcpy(hist.name, "old");
    strcpy(hist.text, "earlier words");
    reply(hist);
    reply(hist);
    hist.age = 5;
    strcpy(hist.name, "\x01\x02");
    strcpy(hist.text, "recent");
    reply(hist);
    pump();
    ASSERT_EQ(net_chat_count(), 4);
    net_chat_line(2, line, sizeof line);
    EXPECT_NE(std::string(line).find("] old: earlier words"), std::string::npos) << line;
    EXPECT_EQ(line[4], ' ');  // "[Mon DD]"
    net_chat_line(3, line, sizeof line);
    EXPECT_NE(std::string(line).find("] ?: recent"), std::string::npos) << line;

    // 65 lines: the first is gone, 64 held, 65 ever added.
    net_client_reset();
    for (int i = 0; i < 65; i++) net_chat_addf("line %d", i);
    EXPECT_EQ(net_chat_count(), 64);
    EXPECT_EQ(net_chat_total(), 65u);
    net_chat_line(0, line, sizeof line);
    EXPECT_EQ(std::string(line).substr(8), "line 1");
    net_chat_line(63, line, sizeof line);
    EXPECT_EQ(std::string(line).substr(8), "line 64");
    EXPECT_FALSE(net_chat_line(64, line, sizeof line));
}

TEST_F(ClientTest, SayRenameAndNames) {
    join();
    EXPECT_FALSE(net_say("   "));
    EXPECT_FALSE(net_say("\x01\x02"));
    EXPECT_TRUE(net_say("hello  \xE2\x82"));
    auto got = requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_STREQ(got[0].text, "hello");
    // An empty name is "PLAYER"; control characters only go out as "?".
    net_set_name("");
    EXPECT_STREQ(net_player_name(), "PLAYER");
    EXPECT_TRUE(requests().empty());  // unchanged: nothing sent
    net_set_name("\x01\x02");
    got = requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, NET_MSG_RENAME);
    EXPECT_STREQ(got[0].name, "?");
    net_set_name("Zoë");
    got = requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_STREQ(got[0].name, "Zoë");
    // Cuts that fall inside a character: the player name (23 bytes) and
    // its 16 bytes on the wire.
    net_set_name("aaaaaaaaaaaaaaaaaaaaaa\xC3\xA9");
    EXPECT_STREQ(net_player_name(), "aaaaaaaaaaaaaaaaaaaaaa");
    requests();
    net_set_name("aaaaaaaaaaaaaaa\xE2\x82\xAC");
    got = requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_STREQ(got[0].name, "aaaaaaaaaaaaaaa");
    char small[8];
    net_status_text(small, sizeof small);
    EXPECT_STREQ(small, "Lobby s");
    net_set_server("\xC3\xA9\xC3\xA9\xC3\xA9");
    net_client()->state = NET_CONNECTING;
    char cut[19];  // "Connecting to " and 4 bytes: the second é is cut whole
    net_status_text(cut, sizeof cut);
    EXPECT_STREQ(cut, "Connecting to \xC3\xA9\xC3\xA9");
    char cut2[18];
    net_status_text(cut2, sizeof cut2);
    EXPECT_STREQ(cut2, "Connecting to \xC3\xA9");
    net_client()->state = NET_LOBBY;
    char line[8];
    net_chat_addf("%s", "x");
    ASSERT_TRUE(net_chat_line(0, line, sizeof line));
    EXPECT_EQ(strlen(line), 7u);
}

TEST_F(ClientTest, PongOnlyForAPingSent) {
    join();
    pump(1000);
    auto got = requests();
    ASSERT_TRUE(find(got, NET_MSG_PING));
    uint32_t tick = find(got, NET_MSG_PING)->tick;
    EXPECT_EQ(tick, test_clock_ms);
    NetMsg pong;
    pong.type = NET_MSG_PONG;
    pong.tick = tick - 5000;  // never sent
    reply(pong);
    pump(40);
    EXPECT_EQ(net_ping_ms(), -1);
    pong.tick = tick + 100;  // from the future
    reply(pong);
    pump();
    EXPECT_EQ(net_ping_ms(), -1);
    pong.tick = tick;
    reply(pong);
    pump();
    EXPECT_EQ(net_ping_ms(), 40);
    reply(pong);  // the same answer again changes nothing
    pump(10);
    EXPECT_EQ(net_ping_ms(), 40);
}

TEST_F(ClientTest, ServerAddresses) {
    net_register_game(&tgame);
    EXPECT_TRUE(net_resolve_server("127.0.0.1:28000"));
    const sockaddr_in *a = (const sockaddr_in *)&net_client()->server_addr;
    EXPECT_EQ(ntohs(a->sin_port), 28000);
    EXPECT_STREQ(net_server_name(), "127.0.0.1:28000");
    EXPECT_TRUE(net_resolve_server("127.0.0.1"));
    EXPECT_EQ(ntohs(a->sin_port), 27750);
    EXPECT_TRUE(net_resolve_server("localhost"));
    EXPECT_EQ(ntohs(a->sin_port), 27750);
    EXPECT_EQ(a->sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_FALSE(net_resolve_server("::1"));
    EXPECT_STREQ(net_client()->fail_reason, "bad server address '::1'");
    EXPECT_FALSE(net_resolve_server(":28000"));
    EXPECT_FALSE(net_resolve_server(""));
    // Connect without a server, and with a record that cannot play online.
    net_client_reset();
    net_set_server(nullptr);
    EXPECT_FALSE(net_connect());
    EXPECT_STREQ(net_client()->fail_reason, "no server set");
    NetGame big = tgame;
    big.frame_size = 2000;
    testing::internal::CaptureStderr();
    net_register_game(&big);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[NET] frame_size 2000 > 1024: online play disabled\n");
    net_set_server("127.0.0.1");
    EXPECT_FALSE(net_connect());
    EXPECT_STREQ(net_client()->fail_reason, "online play not available");
    net_register_game(nullptr);
    EXPECT_STREQ(net_game()->game_id, "zz");
    char status[64];
    net_status_text(status, sizeof status);
    EXPECT_STREQ(status, "Offline (online play not available)");
}

TEST_F(ClientTest, VersionOneForAGameThatAllowsIt) {
    connect(&tgame_v1);
    auto got = requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].version, 2);
    uint16_t seq = got[0].seq;
    pump(1000);
    got = requests();
    ASSERT_EQ(got.size(), 1u);
    pump(500);  // 1500 ms: both versions
    got = requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].version, 2);
    EXPECT_EQ(got[1].version, 1);
    EXPECT_EQ(got[1].seq, seq);
    testing::internal::CaptureStderr();
    reply(welcome(seq, 2, 1));
    pump();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("as slot 2 ('PLAYER') in room 0 [QVZ1]\n"), std::string::npos) << err;
    EXPECT_EQ(net_client()->protocol, 1);
    // From now on, version 2 messages are ignored and requests go as version 1.
    reply(roster(0, 0, {{0, 1, "a"}, {2, 1, "b"}, {3, 1, "c"}}));
    pump();
    EXPECT_EQ(net_roster_count(), 2);
    pump(1000);
    got = requests();
    ASSERT_TRUE(find(got, NET_MSG_PING));
    EXPECT_EQ(find(got, NET_MSG_PING)->version, 1);
    // A game without version 1 never sends one.
    net_client_reset();
    connect(&tgame);
    pump(1600);
    for (const NetMsg &m : requests()) EXPECT_EQ(m.version, 2);
}

TEST_F(ClientTest, LeaveTwiceAndDisconnect) {
    join();
    net_disconnect();
    auto got = requests();
    EXPECT_EQ(count(got, NET_MSG_LEAVE), 2);
    EXPECT_EQ(net_client()->state, NET_OFFLINE);
    EXPECT_EQ(net_slot(), -1);
    EXPECT_EQ(net_roster_count(), 0);
    char status[32];
    net_status_text(status, sizeof status);
    EXPECT_STREQ(status, "Offline");
}

TEST_F(ClientTest, HelloRoomSwitch) {
    setenv("TC_NET_HELLO_ROOM", "new:Cave", 1);
    connect();
    auto got = requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].mode, 2);
    EXPECT_STREQ(got[0].room_name, "Cave");
    net_disconnect();
    setenv("TC_NET_HELLO_ROOM", "12", 1);
    ASSERT_TRUE(net_connect());
    got = requests();
    EXPECT_EQ(got.back().mode, 1);
    EXPECT_EQ(got.back().room, 12);
    net_disconnect();
    setenv("TC_NET_HELLO_ROOM", "junk", 1);
    ASSERT_TRUE(net_connect());
    got = requests();
    EXPECT_EQ(got.back().mode, 0);
    unsetenv("TC_NET_HELLO_ROOM");
}

// ROOM, RENAME and SAY: applied once, 1500 ms after entering the lobby
// (SAY: after going online), ROOM first, RENAME on a later pump.
TEST_F(ClientTest, RoomRenameAndSaySwitches) {
    setenv("TC_NET_ROOM", "7", 1);
    setenv("TC_NET_RENAME", "Newbie", 1);
    setenv("TC_NET_SAY", "hello all", 1);
    join();
    uint32_t lobby_at = test_clock_ms;
    pump(1499);
    auto got = requests();
    EXPECT_FALSE(find(got, NET_MSG_HELLO));
    EXPECT_FALSE(find(got, NET_MSG_CHAT));
    pump(1);  // 1500 ms in the lobby: the room switch
    got = requests();
    ASSERT_TRUE(find(got, NET_MSG_HELLO));
    EXPECT_EQ(find(got, NET_MSG_HELLO)->room, 7);
    EXPECT_FALSE(find(got, NET_MSG_RENAME));
    reply(welcome(find(got, NET_MSG_HELLO)->seq, 1));
    pump();
    EXPECT_EQ(net_client()->state, NET_LOBBY);
    // Then the rename and the chat line, each once.
    int renames = 0, chats = 0, hellos = 0;
    uint32_t rename_at = 0, chat_at = 0;
    for (int i = 0; i < 60; i++) {
        pump(100);
        for (const NetMsg &m : requests()) {
            if (m.type == NET_MSG_RENAME) {
                renames++;
                rename_at = test_clock_ms;
                EXPECT_STREQ(m.name, "Newbie");
            }
            if (m.type == NET_MSG_CHAT) {
                chats++;
                chat_at = test_clock_ms;
                EXPECT_STREQ(m.text, "hello all");
            }
            hellos += m.type == NET_MSG_HELLO;
        }
    }
    EXPECT_EQ(renames, 1);
    EXPECT_EQ(chats, 1);
    EXPECT_EQ(hellos, 0);
    EXPECT_GE(rename_at - lobby_at, 3000u);
    EXPECT_GE(chat_at - lobby_at, 3000u);
}

// DEBUG: state changes, the roster and the statistics line every 60 pumps;
// AUTOSTART: ready and start once the roster is full for 2000 ms.
TEST_F(ClientTest, DebugLinesAndAutostart) {
    setenv("TC_NET_DEBUG", "1", 1);
    setenv("TC_NET_AUTOSTART", "2", 1);
    testing::internal::CaptureStderr();
    connect();
    pump();  // reads the switches
    auto got = requests();
    reply(welcome(got[0].seq, 1));
    pump();
    for (int i = 0; i < 58; i++) pump(10);  // the 60th pump since the connect
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[NET] CONNECTING -> LOBBY\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[NET] roster 2:  0:host  1:PLAYER\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[NET] LOBBY slot 1  frames tx 0 rx 0  roster 1  ping -1 ms\n"),
              std::string::npos)
        << err;
    requests();
    // 2000 ms with two in the roster: READY; with everyone ready: START.
    testing::internal::CaptureStderr();
    pump(1000);
    EXPECT_FALSE(find(requests(), NET_MSG_READY));
    pump(1000);
    got = requests();
    ASSERT_TRUE(find(got, NET_MSG_READY));
    reply(roster(0, 0, {{0, 1, "host"}, {1, 1, "PLAYER"}}));
    pump();
    got = requests();
    EXPECT_TRUE(find(got, NET_MSG_START));
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[NET] ready -> 1\n"), std::string::npos) << err;
}

}  // namespace
