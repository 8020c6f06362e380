// The per-frame link driver: debug lines, the right cabinet's start hold and
// its coin pulses, the lead limit and the switches.
#include <gtest/gtest.h>

#include "core/inp_words.h"
#include "link_test_util.h"
#include "menu/menu_state.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Calls the link driver one board frame at a time and checks its log lines, the start hold, the
// coin pulses and the hint texts. started() sets up a running link on a fake millisecond clock,
// then a test opens a session, sets the partner's state and writes its own state byte into
// cpu_ram. run_frame sets the frame number before it calls link_frame, so frames may be skipped at
// will. Link state, cpu_ram, buttons and switches are shared by all tests, which is why they are
// put back at the end.
uint32_t fake_ms;
uint32_t fake_clock() { return fake_ms; }

// A started link (as link_startup leaves it in a linked game).
void started(const char *linklog = nullptr) {
    link_fresh(linklog);
    link_state()->link_started = 1;
    fake_ms = 1000;
    link_set_clock(fake_clock);
    inp_buttons = 0;
    memset(cpu_ram + 0x2F3500, 0, 0x20);
    memset(cpu_ram + 0x2F3910, 0, 0x10);
}

void run_frame(uint32_t f) {
    board_frame_counter = f;
    link_frame();
}

// Entry i of both lists belongs to frame first + i. With first = 1, index 1500 is frame 1501.
struct Hold {
    std::vector<int> held;   // start_held per frame
    std::vector<int> pulse;  // link_start_pulse per frame
    std::string err;
};

// Frames first..last on the given cabinet; the partner's state, own state,
// and coin presses at the given frames (pressed for 2 frames).
Hold run_cabinet(int slot, int partner, int own, uint32_t first, uint32_t last,
                 const std::vector<uint32_t> &coins, const char *linklog = "1") {
    started(linklog);
    // Capture begins before the session starts, so lines printed by the start itself end up in err
    // too.
    CaptureStderr();
    link_on_session_start(slot, 2);
    link_state()->partner_state = partner;
    cpu_ram[LINK_STATE_BYTE] = (uint8_t)own;
    Hold h;
    for (uint32_t f = first; f <= last; f++) {
        inp_buttons = 0;
        for (uint32_t c : coins)
            if (f == c || f == c + 1) inp_buttons = 1;
        run_frame(f);
        h.held.push_back(link_start_held());
        h.pulse.push_back(link_start_pulse());
    }
    h.err = GetCapturedStderr();
    inp_buttons = 0;
    cpu_ram[LINK_STATE_BYTE] = 0;
    return h;
}

// Gives the indices at which a pulse begins: on now and off in the entry before. A pulse already
// on at index 0 counts as a start.
std::vector<int> pulse_starts(const Hold &h) {
    std::vector<int> s;
    for (size_t i = 0; i < h.pulse.size(); i++)
        if (h.pulse[i] && (i == 0 || !h.pulse[i - 1])) s.push_back((int)i);
    return s;
}

}  // namespace

// link_started stays 0 here, so 700 frames with state byte 3 leave no trace: the log level is
// still unread at -1, and last_state keeps 256, a value that no state byte can have.
TEST(LinkDriver, ShippedProgramDoesNothing) {
    link_fresh("2");
    cpu_ram[LINK_STATE_BYTE] = 3;
    CaptureStderr();
    for (uint32_t f = 0; f < 700; f++) run_frame(f);
    link_pump_while_paused();
    link_startup();  // the shipped descriptor is not linked
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(link_state()->log_level, -1);
    EXPECT_EQ(link_state()->last_state, 256);
    EXPECT_EQ(link_state()->link_started, 0);
    EXPECT_EQ(link_in_session(), 0);
    EXPECT_EQ(link_start_held(), 0);
    EXPECT_EQ(link_start_pulse(), 0);
    cpu_ram[LINK_STATE_BYTE] = 0;
}

TEST(LinkDriver, DebugLines) {
    started("1");
    cpu_ram[LINK_STATE_BYTE] = 3;
    // The bytes 01 02 are read high byte first and give len 258. FF FE further down is a signed
    // 16-bit value and gives resend -2.
    cpu_ram[0x2F3910] = 0x01;
    cpu_ram[0x2F3911] = 0x02;
    cpu_ram[0x2F3505] = 9;
    cpu_ram[0x2CEDE6] = 0xFF;
    cpu_ram[0x2CEDE7] = 0xFE;
    cpu_ram[0x2CEDD9] = 44;
    c422_set_register(C422_MASK, 0xFFF9);
    c422_set_register(C422_TX, 0x0123);
    CaptureStderr();
    // Frame 1 reports the state change, frame 2 sees the same state and says nothing, and frame 60
    // brings the periodic status line.
    run_frame(1);
    run_frame(2);
    run_frame(60);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(err.find("[LINKST] f1 state 256 -> 3 at "), 0u) << err;
    EXPECT_EQ(count_of(err, "[LINKST]"), 1) << err;
    EXPECT_NE(err.find("[LINK] f60 len 258 state 3 silent 9 resend -2 seq 44 | C422 st 0000 mask FFF9 "
                       "ctl 0000 cnt 0000 rx 0000 tx 0123\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(count_of(err, "[LINKB]"), 0);
    EXPECT_EQ(count_of(err, "frames out"), 0);  // outside a session

    // Level 2: dumps inside the QP7_LINKB range, statistics every 60 frames.
    started("2");
    // Both ends of the range count: of the frames 9 to 12 only 10 and 11 are dumped.
    setenv("QP7_LINKB", "10-11", 1);
    for (int i = 0; i < 32; i++) cpu_ram[0x2F3500 + i] = (uint8_t)i;
    for (int i = 0; i < 16; i++) cpu_ram[0x2F3910 + i] = (uint8_t)(0xA0 + i);
    CaptureStderr();
    link_on_session_start(0, 2);
    c422_arm(1);
    // The report at frame 60 prints the average 7 / 2 = 3.5 and then clears the sums, so frame 120
    // shows 0.0 and max 0.
    link_state()->age_sum = 7;
    link_state()->age_count = 2;
    link_state()->age_max = 5;
    for (uint32_t f = 9; f <= 12; f++) run_frame(f);
    run_frame(60);
    run_frame(120);
    err = GetCapturedStderr();
    EXPECT_EQ(count_of(err, "[LINKB]"), 2) << err;
    EXPECT_NE(err.find("[LINKB] f10 00010203 04050607 08090A0B 0C0D0E0F 10111213 14151617 18191A1B "
                       "1C1D1E1F | A0A1A2A3 A4A5A6A7 A8A9AAAB ACADAEAF\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(" ARMED\n"), std::string::npos);
    // No ping has been measured: the client reports -1.
    EXPECT_NE(err.find("[LINK] f60 link frames out 0 (+0 resends), in 0 (repeats 0), ping -1 ms, "
                       "peer payload age 3.5 frames (max 5), 0 words waiting for the ring\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[LINK] f120 link frames out 0 (+0 resends), in 0 (repeats 0), ping -1 ms, "
                       "peer payload age 0.0 frames (max 0), 0 words waiting for the ring\n"),
              std::string::npos)
        << err;
    unsetenv("QP7_LINKB");
    memset(cpu_ram + 0x2F3500, 0, 0x20);
    memset(cpu_ram + 0x2F3910, 0, 0x10);
    memset(cpu_ram + 0x2CEDD8, 0, 0x10);
}

TEST(LinkDriver, RightCabinetHeldUntilTheJoinWaitThenCoinPulses) {
    // Partner in state 2, own state 4 from frame 1: held for 1500 frames.
    Hold h = run_cabinet(1, 2, 4, 1, 1700, {100, 300, 700});
    for (int i = 0; i < 1499; i++) ASSERT_EQ(h.held[i], 1) << "frame " << i + 1;
    EXPECT_EQ(h.held[1500], 0);  // frame 1501: 1500 frames since the state
    for (int i = 0; i < 1500; i++) ASSERT_EQ(h.pulse[i], 0);
    // Three coins inserted while held come out 40 frames apart, 4 frames each.
    std::vector<int> starts = pulse_starts(h);
    // The coins went in at frames 100, 300 and 700, but only their number is kept. They come out
    // at indices 1500, 1540 and 1580, beginning in the very frame that ends the hold.
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[0], 1500);
    EXPECT_EQ(starts[1] - starts[0], 40);
    EXPECT_EQ(starts[2] - starts[1], 40);
    // The entries are 0 or 1, so the sum is the number of frames with a pulse: 3 coins * 4 frames
    // = 12.
    int on = 0;
    for (int p : h.pulse) on += p;
    EXPECT_EQ(on, 12);
    EXPECT_EQ(count_of(h.err, "[LINKST] f1 start HELD (us 4, partner 2)\n"), 1) << h.err;
    EXPECT_EQ(count_of(h.err, "[LINKST] f1501 start free (us 4, partner 2)\n"), 1) << h.err;
    EXPECT_STREQ(menu_hint_text, "Linked: press the trigger to join your partner");
}

TEST(LinkDriver, HoldFollowsThePartnerAndTheCabinet) {
    // The partner reaching 4 frees at once, with no hint.
    started("1");
    CaptureStderr();
    link_on_session_start(1, 2);
    link_state()->partner_state = 1;
    cpu_ram[LINK_STATE_BYTE] = 2;
    run_frame(10);
    EXPECT_EQ(link_start_held(), 1);
    EXPECT_STREQ(menu_hint_text, "Linked: the LEFT player starts first, then you join");
    EXPECT_EQ(menu_hint_frames, 600);
    // A coin pressed during the hold is remembered and must come out in frame 13, when the partner
    // reaches state 4.
    inp_buttons = 1;
    run_frame(11);
    inp_buttons = 0;
    run_frame(12);
    // Empty the hint first; if it is still empty afterwards, the release has set no new one.
    menu_hint("", 0);
    link_state()->partner_state = 4;
    run_frame(13);
    EXPECT_EQ(link_start_held(), 0);
    EXPECT_EQ(link_start_pulse(), 1);
    EXPECT_STREQ(menu_hint_text, "");
    GetCapturedStderr();

    // Own state 4: the count-down on multiples of 60.
    started("1");
    CaptureStderr();
    link_on_session_start(1, 2);
    link_state()->partner_state = 2;
    cpu_ram[LINK_STATE_BYTE] = 4;
    // Frame 50 is no multiple of 60, so the hint has no seconds in it yet. This frame also starts
    // the wait at fake_ms 1000.
    run_frame(50);
    EXPECT_STREQ(menu_hint_text, "The left player's game is starting -- you can join in a moment");
    // 3 of the 25 seconds have gone, which leaves the 22 s shown at frame 60.
    fake_ms += 3000;
    run_frame(60);
    EXPECT_STREQ(menu_hint_text, "The left player's game is starting -- you can join in 22 s");
    EXPECT_EQ(menu_hint_frames, 90);
    // The wall clock also ends the wait (25 s for 1500 frames).
    fake_ms += 22000;
    run_frame(61);
    EXPECT_EQ(link_start_held(), 0);
    GetCapturedStderr();

    // The left cabinet is never held; unknown partner state never holds.
    Hold left = run_cabinet(0, 2, 1, 1, 200, {50});
    for (int v : left.held) EXPECT_EQ(v, 0);
    for (int v : left.pulse) EXPECT_EQ(v, 0);
    Hold unknown = run_cabinet(1, -1, 1, 1, 200, {50});
    for (int v : unknown.held) EXPECT_EQ(v, 0);
    cpu_ram[LINK_STATE_BYTE] = 0;
}

TEST(LinkDriver, JoinWaitSwitch) {
    struct Case {
        const char *value;
        int held_frames;  // frames held from frame 1 (own state 4)
    } cases[] = {{"10", 10}, {"x", 0}, {"-3", 0}, {"99999999999999999999999", 300}};
    // The wait counts from frame 1, so a value of 10 holds frames 1 to 10 and frees frame 11. Text
    // and negative values mean no wait, and a number too large to store holds through all 300
    // frames tried.
    for (const Case &c : cases) {
        setenv("QP7_JOIN_WAIT", c.value, 1);
        started();
        // Set again after started(), so the switch is certain to be in place when the session
        // begins.
        setenv("QP7_JOIN_WAIT", c.value, 1);
        link_on_session_start(1, 2);
        link_state()->partner_state = 0;
        cpu_ram[LINK_STATE_BYTE] = 4;
        int held = 0;
        for (uint32_t f = 1; f <= 300; f++) {
            run_frame(f);
            held += link_start_held();
        }
        EXPECT_EQ(held, c.held_frames) << c.value;
    }
    unsetenv("QP7_JOIN_WAIT");
    cpu_ram[LINK_STATE_BYTE] = 0;
}

TEST(LinkDriver, LeadLimitSwitch) {
    struct Case {
        const char *value;
        int32_t limit;
    } cases[] = {{nullptr, 2}, {"1000", -1}, {"3", 3}, {"999", 999}, {"x", 0}, {"-1", 2},
                 {"99999999999999999999999", -1}, {"-99999999999999999999999", 2}};
    // 999 is the last value taken as it is; from 1000 on, overflow included, the result is -1.
    // Negative values fall back to the default 2, while text gives 0.
    for (const Case &c : cases) {
        link_fresh();
        if (c.value) setenv("QP7_NET_LEAD", c.value, 1);
        EXPECT_EQ(link_lead_limit_now(), c.limit) << (c.value ? c.value : "unset");
        unsetenv("QP7_NET_LEAD");
        // The switch is gone from the environment by now, so the same answer must come from the
        // stored value.
        EXPECT_EQ(link_lead_limit_now(), c.limit);  // read once
    }
}

TEST(LinkDriver, SecondCopyNeedsAWindow) {
    started("1");
    setenv("QP7_LOCAL2P", "1", 1);
    cpu_ram[LINK_STATE_BYTE] = 0;
    CaptureStderr();
    // The frames run across 60 with the switch set and the own state at 0. Nothing may be started:
    // local2p_frame keeps its -1 and no [QP7] line appears.
    for (uint32_t f = 55; f <= 65; f++) run_frame(f);
    std::string err = GetCapturedStderr();
    EXPECT_EQ(err.find("[QP7]"), std::string::npos) << err;
    EXPECT_EQ(link_state()->local2p_frame, -1);
    unsetenv("QP7_LOCAL2P");
}
