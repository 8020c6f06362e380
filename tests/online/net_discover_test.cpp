// LAN discovery on the loopback address only: the queries go to a test
// socket's port, and the test's own sockets answer as hosts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net_test_util.h"
#include "online/net_client.h"
#include "online/net_clock.h"
#include "online/net_discover.h"

namespace {

// The "race" string is the word that shows up in list entries as "[race running]", and the
// "DG_NET" prefix matches the DG_NET_DEBUG variable used below.
const NetGame dgame = {{'d', 'g', 0, 0}, 2, 4, 4, "DG_NET", "race", 1,
                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

class DiscoverTest : public ::testing::Test {
protected:
    // Built with the fixture, before SetUp runs, so its port is already known when discovery is
    // pointed at it.
    TestPeer listener;  // where the queries go
    void SetUp() override {
        test_clock_install(3000);
        net_client_reset();
        net_discover_reset();
        net_register_game(&dgame);
        net_discover_set_loopback_only(1);
        net_discover_set_port(listener.port());
    }
    void TearDown() override {
        // The autojoin test ends in NET_CONNECTING, so the connection is dropped before the state
        // and the fake clock go away.
        net_disconnect();
        net_discover_reset();
        // Loopback mode and port are process-wide settings; they are put back so that later tests
        // in the same binary don't inherit them.
        net_discover_set_loopback_only(0);
        net_discover_set_port(NET_DEFAULT_PORT);
        net_client_reset();
        net_register_game(nullptr);
        test_clock_remove();
        // Done here rather than in the test that sets it, because a failed ASSERT leaves the test
        // body early while TearDown still runs.
        unsetenv("DG_NET_DEBUG");
    }
    // An INFO answer from a host socket to the search socket.
    void answer(const TestPeer &host, int version, const char *name, int players, int rooms,
                int open, int running = 0) const {
        NetMsg m;
        m.version = version;
        m.type = NET_MSG_INFO;
        strcpy(m.name, name);
        m.players = (uint16_t)players;
        m.rooms = (uint16_t)rooms;
        m.open_rooms = (uint16_t)open;
        m.running = (uint8_t)running;
        // Sent from the host's own socket, so its source port is the one that later appears in the
        // found entry.
        host.send_msg(net_discover_local_port(), &dgame, m);
    }
    static std::string entry(int i) {
        char text[128];
        // An index past the end gives an empty string, which the limit check on entry(8) relies
        // on.
        if (!net_found_entry(i, text, sizeof text, nullptr, 0)) return "";
        return text;
    }
};

TEST_F(DiscoverTest, QueriesInBothVersionsAndWavesForFourSeconds) {
    net_discover_start();
    ASSERT_TRUE(net_discover_running());
    // No pump has run yet, so this pair was sent by the start call itself, version 2 before
    // version 1.
    auto got = listener.drain_msgs(&dgame, 0);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].type, NET_MSG_INFO_QUERY);
    EXPECT_EQ(got[0].version, 2);
    EXPECT_EQ(got[0].room, 0);
    EXPECT_EQ(got[1].version, 1);
    // Starts at 1 for the pair drained above; the loop adds the later waves.
    int waves = 1;
    for (int t = 0; t < 50; t++) {
        test_clock_ms += 100;
        net_pump();
        auto q = listener.drain_msgs(&dgame, 0);
        if (!q.empty()) {
            waves++;
            EXPECT_EQ(q.size(), 2u);
        }
        // At t = 38 the elapsed time is 3900 ms and the search must still run; at t = 39 it is
        // 4000 ms and nothing is asserted. The loop goes on to 5000 ms, where it must have
        // stopped.
        if (test_clock_ms - 3000 <= 3999) {
            EXPECT_TRUE(net_discover_running()) << t;
        }
    }
    EXPECT_EQ(waves, 4);
    EXPECT_FALSE(net_discover_running());
}

TEST_F(DiscoverTest, OneEntryPerHostAndEightAtMost) {
    setenv("DG_NET_DEBUG", "1", 1);
    net_discover_start();
    std::vector<std::unique_ptr<TestPeer>> hosts;
    // Nine sockets give nine distinct ports, one more than the list holds.
    for (int i = 0; i < 9; i++) hosts.push_back(std::make_unique<TestPeer>());
    // The first answers in both versions (version 1 first, then 2, then 1).
    answer(*hosts[0], 1, "old-name", 1, 1, 1);
    // Capture begins before the pump that reads the first answer, so output from both pumps is
    // collected.
    testing::internal::CaptureStderr();
    net_pump();
    // The version 2 answer must replace the name and player count from version 1, and the version
    // 1 answer after it must not bring "old-name" back.
    answer(*hosts[0], 2, "Den", 2, 1, 1);
    answer(*hosts[0], 1, "old-name", 1, 1, 1);
    net_pump();
    std::string err = testing::internal::GetCapturedStderr();
    char want[96];
    snprintf(want, sizeof want, "[NET] found 127.0.0.1:%d 'Den' 2 player(s)\n", hosts[0]->port());
    EXPECT_NE(err.find(want), std::string::npos) << err;
    ASSERT_EQ(net_found_count(), 1);
    EXPECT_EQ(entry(0), "Den  127.0.0.1:" + std::to_string(hosts[0]->port()) + "  2 player(s)");
    char addr[72];
    // Either output may be left out with a null buffer and size 0: here the text, in entry() the
    // address.
    ASSERT_TRUE(net_found_entry(0, nullptr, 0, addr, sizeof addr));
    EXPECT_EQ(std::string(addr), "127.0.0.1:" + std::to_string(hosts[0]->port()));
    // Eight more hosts: only seven more fit.
    for (int i = 1; i < 9; i++) {
        char name[8];
        snprintf(name, sizeof name, "h%d", i);
        answer(*hosts[i], 2, name, i, 1, 1);
    }
    net_pump();
    EXPECT_EQ(net_found_count(), 8);
    // Slot 0 is "Den", so h1 to h7 take slots 1 to 7 and h8 is dropped.
    EXPECT_EQ(entry(7).substr(0, 2), "h7");
    EXPECT_EQ(entry(8), "");
    // Answers of another game, another type or a broken length are ignored.
    NetGame other = dgame;
    other.game_id[0] = 'x';
    // Empties the full list, so the final count of 0 can only hold if all three messages below are
    // rejected.
    net_discover_reset();
    net_discover_start();
    NetMsg m;
    m.type = NET_MSG_INFO;
    strcpy(m.name, "x");
    hosts[0]->send_msg(net_discover_local_port(), &other, m);
    m.type = NET_MSG_CHAT;
    hosts[0]->send_msg(net_discover_local_port(), &dgame, m);
    uint8_t buf[64];
    const uint8_t bad[] = {10, 'a', 'b'};  // name runs past the end
    // The frame itself is built normally around a 3-byte body; only the name length inside is
    // wrong, claiming 10 bytes where 2 follow.
    int n = net_frame(buf, (int)sizeof buf, 2, &dgame, NET_MSG_INFO, 0, 0, bad, 3);
    hosts[0]->send_to(net_discover_local_port(), buf, n);
    net_pump();
    EXPECT_EQ(net_found_count(), 0);
}

TEST_F(DiscoverTest, RunningHostIsMarkedAndNotAutojoined) {
    TestPeer running, free_host;
    net_set_autojoin(1);
    net_discover_start();
    // The running flag stays 0 here: with version 2, one room and none open is enough for the
    // "[race running]" mark.
    answer(running, 2, "busy", 2, 1, 0);
    // Pumping between the two answers fixes the order, so the busy host is surely entry 0.
    net_pump();
    answer(free_host, 2, "free", 1, 1, 1);
    net_pump();
    ASSERT_EQ(net_found_count(), 2);
    EXPECT_EQ(entry(0), "busy  127.0.0.1:" + std::to_string(running.port()) +
                            "  2 player(s)  [race running]");
    EXPECT_EQ(entry(1), "free  127.0.0.1:" + std::to_string(free_host.port()) + "  1 player(s)");
    // Only the first entry counts: no join at all.
    for (int i = 0; i < 5; i++) {
        test_clock_ms += 100;
        net_pump();
    }
    EXPECT_EQ(net_client()->state, NET_OFFLINE);
    EXPECT_TRUE(free_host.drain().empty());
    // A version 1 answer with its running flag.
    net_discover_reset();
    net_discover_start();
    // Here the room counts are both 0 and the mark comes from the last argument, the running flag.
    answer(running, 1, "v1", 3, 0, 0, 1);
    net_pump();
    EXPECT_EQ(entry(0), "v1  127.0.0.1:" + std::to_string(running.port()) +
                            "  3 player(s)  [race running]");
}

TEST_F(DiscoverTest, AutojoinConnectsToTheFirstFreeHost) {
    TestPeer host;
    net_set_autojoin(1);
    net_discover_start();
    answer(host, 2, "open", 1, 1, 1);
    // One pump both takes in the answer and starts the connection, with the HELLO already sent to
    // the host.
    net_pump();
    EXPECT_EQ(net_client()->state, NET_CONNECTING);
    // The server name is the address and port, not the "open" name from the answer.
    EXPECT_EQ(std::string(net_server_name()), "127.0.0.1:" + std::to_string(host.port()));
    auto got = host.drain_msgs(&dgame, 0);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].type, NET_MSG_HELLO);
}

}  // namespace
