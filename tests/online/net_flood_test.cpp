// The LAN host with datagrams from elsewhere pouring in: one run of the host
// serves everything waiting, and datagrams longer than any valid one take no
// room from a real player's. The host on 127.0.0.1 at a free port; the
// test's own UDP sockets send.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "net_test_util.h"
#include "online/net_clock.h"
#include "online/net_host.h"

namespace {

const NetGame game = {{'q', 'p', 0, 0}, 3, 2, 6, "QP7_NET", "race", 0,
                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

class LanHostFlood : public ::testing::Test {
protected:
    int port = 0;
    void SetUp() override {
        test_clock_install(100000);
        netd_set_bind_loopback(1);
        testing::internal::CaptureStderr();
        for (int tries = 0; tries < 20 && !netd_is_running(); tries++) {
            port = test_free_port();
            netd_start(port, &game);
        }
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(netd_is_running());
    }
    void TearDown() override {
        testing::internal::CaptureStderr();
        netd_stop();
        testing::internal::GetCapturedStderr();
        netd_set_bind_loopback(0);
        test_clock_remove();
    }
    // A HELLO of `size` bytes in all (the name, the frame size, then
    // padding), with a length field that fits the size.
    std::vector<uint8_t> hello_of_size(int size) const {
        std::vector<uint8_t> payload((size_t)(size - NET_HEADER_V2), 0);
        const char name[] = "REAL";
        payload[0] = 4;
        memcpy(payload.data() + 1, name, 4);
        net_wr16(payload.data() + 4 + 3, game.frame_size);
        std::vector<uint8_t> d(NET_MAX_DATAGRAM);
        int n = net_frame(d.data(), (int)d.size(), 2, &game, NET_MSG_HELLO, 9, 1, payload.data(), 12);
        EXPECT_GT(n, 0);
        d.resize((size_t)n);
        // The rest of the payload after the fields, and the length to match.
        d.insert(d.end(), payload.begin() + 12, payload.end());
        net_wr16(d.data() + 8, (uint16_t)(d.size() - NET_HEADER_V2));
        return d;
    }
    static bool welcomed(const TestPeer &p) {
        for (const NetMsg &m : p.drain_msgs(&game))
            if (m.type == NET_MSG_WELCOME && m.slot != NET_SLOT_REFUSED) return true;
        return false;
    }
};

// Far more waiting datagrams than one run used to read: the HELLO behind
// them is answered in the same run.
TEST_F(LanHostFlood, OneRunServesEverythingWaiting) {
    TestPeer flood, player;
    std::mt19937 rng(7);
    uint8_t junk[200];
    for (int i = 0; i < 600; i++) {
        for (uint8_t &b : junk) b = (uint8_t)rng();
        if (i % 2) memcpy(junk, "QVZ2", 4);
        flood.send_to(port, junk, 1 + i % (int)sizeof junk);
    }
    std::vector<uint8_t> hello = hello_of_size(NET_HEADER_V2 + 12);
    player.send_to(port, hello.data(), (int)hello.size());
    netd_pump();
    EXPECT_TRUE(welcomed(player));
    EXPECT_EQ(netd_state()->slots[0].in_use, 1);
    EXPECT_STREQ(netd_state()->slots[0].name, "REAL");
}

// Datagrams of 64 KB, many megabytes of them, and then a hundred short ones
// arrive before a HELLO: the long ones take no room, so the buffer still
// holds the short ones and the HELLO, which is answered.
TEST_F(LanHostFlood, LongDatagramsTakeNoRoomFromValidOnes) {
    TestPeer flood, player;
    std::vector<uint8_t> big(65507, 0x5A);
    memcpy(big.data(), "QVZ2", 4);
    for (int i = 0; i < 400; i++) flood.send_to(port, big.data(), (int)big.size());
    for (int i = 0; i < 100; i++) flood.send_to(port, big.data(), 1000);
    std::vector<uint8_t> hello = hello_of_size(NET_HEADER_V2 + 12);
    player.send_to(port, hello.data(), (int)hello.size());
    bool answered = false;
    for (int run = 0; run < 10 && !answered; run++) {
        netd_pump();
        answered = welcomed(player);
    }
    EXPECT_TRUE(answered);
}

// The largest valid datagram is served; one byte more, also with a length
// field that fits, is dropped.
TEST_F(LanHostFlood, LongestValidDatagramServedOneByteMoreDropped) {
    TestPeer longer, longest;
    std::vector<uint8_t> too_long = hello_of_size(NET_MAX_DATAGRAM + 1);
    std::vector<uint8_t> max = hello_of_size(NET_MAX_DATAGRAM);
    ASSERT_EQ(max.size(), (size_t)NET_MAX_DATAGRAM);
    longer.send_to(port, too_long.data(), (int)too_long.size());
    netd_pump();
    EXPECT_FALSE(welcomed(longer));
    EXPECT_EQ(netd_state()->slots[0].in_use, 0);
    longest.send_to(port, max.data(), (int)max.size());
    netd_pump();
    EXPECT_TRUE(welcomed(longest));
}

}  // namespace
