// Session pacing and the receive-side network simulator, on the test clock
// (the wait's 1 ms sleeps move the test clock).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net_test_util.h"
#include "online/net_client.h"
#include "online/net_clock.h"
#include "online/net_pace.h"

namespace {

// Frame numbers in the order the client handed them over; the simulator tests read order, delay
// and loss from this list.
std::vector<uint32_t> got_frames;
void consume(int32_t, const uint8_t *, uint32_t frame) { got_frames.push_back(frame); }

// The prefix PG_NET names the environment switches, PG_NET_SIM and PG_NET_DEBUG, and the frame
// size of 4 has to match data_len in send_frame.
const NetGame pgame = {{'p', 'g', 0, 0}, 1, 2, 4, "PG_NET", "race", 0,
                       nullptr, nullptr, nullptr, consume, nullptr, nullptr};

// Moves the test clock instead of sleeping, so a 1000 ms hold costs no real time and its length
// can be checked.
void test_sleep(uint32_t ms) { test_clock_ms += ms; }

class PaceTest : public ::testing::Test {
protected:
    TestPeer srv;
    void SetUp() override {
        test_clock_install(7000);
        net_set_sleep(test_sleep);
        net_client_reset();
        net_sim_reset();
        got_frames.clear();
        unsetenv("PG_NET_SIM");
        unsetenv("PG_NET_SIM_SEED");
        net_register_game(&pgame);
    }
    void TearDown() override {
        net_client_reset();
        net_sim_reset();
        net_register_game(nullptr);
        net_set_sleep(nullptr);
        test_clock_remove();
        unsetenv("PG_NET_SIM");
        unsetenv("PG_NET_SIM_SEED");
    }
    // A session of two, own slot 0, with or without a socket to srv.
    void session(bool with_socket) {
        NetClient *c = net_client();
        if (with_socket) {
            std::string text = "127.0.0.1:" + std::to_string(srv.port());
            net_set_server(text.c_str());
            ASSERT_TRUE(net_connect());
            srv.drain();
        }
        // The fields are set by hand in place of the handshake. Session id 99 and slot 1 for the
        // partner are what send_frame writes into its datagrams.
        c->state = NET_SESSION;
        c->slot = 0;
        c->session_id = 99;
        c->roster_count = 2;
        c->roster[0] = {0, 1, "me"};
        c->roster[1] = {1, 1, "you"};
        // Marks a peer as not heard from; 0 would not do, as frame 0 is a real frame.
        for (uint32_t &f : c->peer_frame) f = 0xFFFFFFFFu;
        c->last_heard_ms = test_clock_ms;
    }
    int client_port() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(net_client()->socket, (sockaddr *)&a, &len);
        return ntohs(a.sin_port);
    }
    void send_frame(uint32_t no) const {
        static const uint8_t data[4] = {9, 8, 7, 6};
        NetMsg f;
        f.type = NET_MSG_FRAME;
        f.session_id = 99;
        f.frame_no = no;
        f.slot = 1;
        f.data = data;
        f.data_len = 4;
        srv.send_msg(client_port(), &pgame, f);
    }
};

TEST_F(PaceTest, LeadLimitFollowsThePing) {
    // The limits fit 2 frames plus the ping in 60ths of a second, rounded up: 17 ms is 1.02
    // frames, so 2 + 2 = 4. They stop at 999, and the last ping would overflow 32 bits if simply
    // multiplied by 60.
    struct Case {
        int32_t ping, limit;
    } cases[] = {{-1, 2}, {0, 2}, {17, 4}, {100, 8}, {1000, 62}, {16650, 999},
                 {0x7FFFFFFF, 999}};
    for (const Case &c : cases) {
        net_client()->ping_ms = c.ping;
        EXPECT_EQ(net_lead_limit(), c.limit) << c.ping;
    }
}

TEST_F(PaceTest, Lead) {
    NetClient *c = net_client();
    EXPECT_EQ(net_lead(), 0);  // empty roster
    session(false);
    c->frames_sent = 5;
    EXPECT_EQ(net_lead(), 5);  // nothing from the partner yet
    c->peer_frame[1] = 2;      // frames 0..2 arrived
    // Frames sent less the next one due from the partner: 5 - (2 + 1) = 2. With frame 9 arrived it
    // is 5 - 10 = -5, so the result is signed.
    EXPECT_EQ(net_lead(), 2);
    c->peer_frame[1] = 9;
    EXPECT_EQ(net_lead(), -5);
    // The slowest partner counts; a lone player has no lead.
    c->roster_count = 3;
    c->roster[2] = {4, 1, "third"};
    EXPECT_EQ(net_lead(), 5);
    c->roster_count = 1;
    EXPECT_EQ(net_lead(), 0);
}

TEST_F(PaceTest, SilentPartnerHoldsOnceThenWaitingResumes) {
    session(true);
    NetClient *c = net_client();
    c->frames_sent = 10;
    // A stored FRAME payload built by hand: session id at byte 0, frame number at 4, own slot at
    // 8. Ten frames sent makes the last one number 9.
    c->have_last_frame = 1;
    net_wr32(c->last_frame, 99);
    net_wr32(c->last_frame + 4, 9);
    c->last_frame[8] = 0;
    uint32_t waited = net_wait_for_peers(2, 1000);
    EXPECT_GE(waited, 1000u);
    EXPECT_LE(waited, 1002u);
    EXPECT_GT(c->stall_count, 900u);
    // The last FRAME went out again every 20 ms.
    int frames = 0;
    for (int round = 0; round < 10; round++)
        for (auto &d : srv.drain()) frames += d.size() > 4 && d[4] == NET_MSG_FRAME;
    EXPECT_GE(frames, 45);
    EXPECT_LE(frames, 51);
    // Expired: later frames run on without waiting.
    c->frames_sent = 11;
    EXPECT_EQ(net_wait_for_peers(2, 1000), 0u);
    EXPECT_EQ(net_wait_for_peers(2, 1000), 0u);
    // The partner catches up: the lead falls back and the next wait holds again.
    c->peer_frame[1] = 10;
    // The lead is 11 - (10 + 1) = 0, inside the limit, and that clears the stall mark; otherwise
    // the next wait would still count as expired.
    EXPECT_EQ(net_wait_for_peers(2, 1000), 0u);
    EXPECT_EQ(c->stall_since, 0u);
    c->frames_sent = 20;
    EXPECT_GE(net_wait_for_peers(2, 1000), 1000u);
    // A FRAME arriving during the wait ends it early.
    c->stall_since = 0;
    c->frames_sent = 30;
    send_frame(27);
    // Frame 27 brings the lead to 30 - 28 = 2, and a lead equal to the limit does not hold.
    EXPECT_LT(net_wait_for_peers(2, 1000), 5u);
    EXPECT_EQ(c->peer_frame[1], 27u);
}

TEST_F(PaceTest, StallTimeoutLine) {
    setenv("PG_NET_DEBUG", "1", 1);
    session(false);
    net_pump();  // reads the switches
    NetClient *c = net_client();
    c->frames_sent = 8;
    c->peer_frame[1] = 3;
    testing::internal::CaptureStderr();
    net_wait_for_peers(2, 100);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[NET] stall timeout (lead 4, sent 8, from peers: 1:3): running on\n"),
              std::string::npos)
        << err;
    // SetUp and TearDown leave this switch alone, so it is removed here before another test can
    // read it.
    unsetenv("PG_NET_DEBUG");
}

TEST_F(PaceTest, SimulatorDropsEverythingAt100) {
    setenv("PG_NET_SIM", "100", 1);
    session(true);
    testing::internal::CaptureStderr();
    for (uint32_t i = 0; i < 50; i++) send_frame(i);
    net_pump();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[NET] PG_NET_SIM: loss 100%, stalls of 0 ms (~1 per 2 s), burst 1, "
                       "delay 0+0..0 ms\n"),
              std::string::npos)
        << err;
    EXPECT_TRUE(got_frames.empty());
}

TEST_F(PaceTest, SimulatorDelaysInOrder) {
    // The fields are loss, stall length, burst, delay and jitter.
    setenv("PG_NET_SIM", "0,0,1,50,0", 1);
    session(true);
    testing::internal::CaptureStderr();
    for (uint32_t i = 0; i < 5; i++) send_frame(i);
    net_pump();
    test_clock_ms += 10;
    for (uint32_t i = 5; i < 10; i++) send_frame(i);
    net_pump();
    testing::internal::GetCapturedStderr();
    // Both batches are still held: the first is due 50 ms after its arrival, the second, which
    // came 10 ms later, at 60.
    EXPECT_EQ(net_sim_queued(), 10);
    test_clock_ms += 39;  // 49 ms after the first
    net_pump();
    EXPECT_TRUE(got_frames.empty());
    test_clock_ms += 1;
    net_pump();
    EXPECT_EQ(got_frames, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    test_clock_ms += 10;
    net_pump();
    EXPECT_EQ(got_frames, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // A connect empties the queue.
    send_frame(10);
    net_pump();
    EXPECT_EQ(net_sim_queued(), 1);
    net_disconnect();
    ASSERT_TRUE(net_connect());
    EXPECT_EQ(net_sim_queued(), 0);
}

TEST_F(PaceTest, SimulatorLossComesInBursts) {
    setenv("PG_NET_SIM", "10,0,3", 1);
    // A fixed seed repeats the same losses on each run, so the bounds below do not depend on
    // chance.
    setenv("PG_NET_SIM_SEED", "0x2A", 1);
    session(true);
    testing::internal::CaptureStderr();
    const uint32_t total = 1200;
    // Pumping after each send keeps datagrams from piling up in the socket, where a real loss
    // would spoil the multiples of three.
    for (uint32_t i = 0; i < total; i++) {
        send_frame(i);
        net_pump();
        test_clock_ms += 1;
    }
    testing::internal::GetCapturedStderr();
    // Every gap in what arrived is a run of three lost (or several runs).
    int events = 0;
    uint32_t expect = 0;
    // Stands for the frame after the last, so that a loss at the very end also shows as a gap.
    got_frames.push_back(total);
    for (uint32_t f : got_frames) {
        uint32_t gap = f - expect;
        EXPECT_EQ(gap % 3, 0u) << "before frame " << f;
        events += (int)(gap / 3);
        expect = f + 1;
    }
    // About one datagram in ten starts a loss event.
    EXPECT_GT(events, 60);
    // A burst also takes the two datagrams after the one that started it, so the count to expect
    // is nearer 0.1 x (1200 - 2 x 100) = 100 than 120.
    EXPECT_LT(events, 140);
}

}  // namespace
