// Pacing on a fake clock: sleeps and swaps advance it, so the deadlines,
// modes and statistics are checked exactly and fast; drawing is real
// (offscreen window).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/cpu_irq.h"
#include "host/display.h"
#include "host/host.h"
#include "host/pacing.h"
#include "host/picture.h"
#include "base/settings.h"
#include "host_test_util.h"
#include "support/self_child.h"
#include "support/test_files.h"

namespace {

struct FakeClock {
    uint64_t now = 1000000000ull;
    uint64_t sleeps = 0, slept_ms = 0, swaps = 0;
    uint64_t swap_cost = 0;      // time a swap takes
    uint64_t vsync_period = 0;   // swaps wait for the next multiple of this
    int refuse_interval = 0;
    int last_interval = -1;
} clk;

uint64_t fake_now() { return clk.now += 1000; }
void fake_sleep(uint32_t ms) {
    clk.sleeps++;
    clk.slept_ms += ms;
    clk.now += (uint64_t)ms * 1000000;
}
void fake_swap() {
    clk.swaps++;
    clk.now += clk.swap_cost;
    if (clk.vsync_period) clk.now += clk.vsync_period - clk.now % clk.vsync_period;
}
int fake_interval(int i) {
    if (clk.refuse_interval && i != 0) return -1;
    clk.last_interval = i;
    return 0;
}
const HostPacingPorts fake_ports = {fake_now, fake_sleep, fake_swap, fake_interval};

const char *const pacing_env[] = {"QP7_VSYNC", "ENG_DISPLAY_HZ", "ENG_FPS", "ENG_FPSLOG", "ENG_VSYNC_CHECK",
                                  "ENG_SWAPLOG"};

class Pacing : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        dir = test_scratch_dir("pacing");
        unsetenv("ENG_SET");
        for (const char *v : pacing_env) unsetenv(v);
        load_display_settings(dir, "");
        ASSERT_TRUE(open_test_window(320, 240)) << SDL_GetError();
        host_picture_texture_create();
        clk = FakeClock{};
        host_pacing_set_ports(&fake_ports);
    }
    void TearDown() override {
        host_tick_hook = nullptr;
        host_pacing_set_ports(nullptr);
        for (const char *v : pacing_env) unsetenv(v);
        close_test_window();
        cfg_load(nullptr);
    }
    // Set-up with the given switches; returns what it logged.
    std::string setup(std::vector<std::pair<const char *, const char *>> env) {
        for (auto &e : env) setenv(e.first, e.second, 1);
        testing::internal::CaptureStderr();
        host_pacing_setup();
        host_pace_stats_reset();
        std::string err = testing::internal::GetCapturedStderr();
        for (auto &e : env) unsetenv(e.first);
        return err;
    }
    // n first steps of game frames; returns what they logged.
    std::string frames(int n) {
        testing::internal::CaptureStderr();
        bool quit = false;
        for (int i = 0; i < n; i++) host_pace_step(true, &quit);
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(Pacing, WaitOnAPastDeadlineReturnsAtOnce) {
    uint64_t start = clk.now;
    host_wait_until(start - 5000000000ull);
    EXPECT_EQ(clk.sleeps, 0u);
    EXPECT_LT(clk.now - start, 10000u);
    host_wait_until(clk.now + 10000000);  // 10 ms: sleep to 1.5 ms before, then spin
    EXPECT_EQ(clk.sleeps, 1u);
    EXPECT_EQ(clk.slept_ms, 8u);
    host_wait_until(clk.now + 1500000);  // too close to sleep
    EXPECT_EQ(clk.sleeps, 1u);
}

TEST_F(Pacing, TimerDeadlinesAndRebase) {
    std::string err = setup({{"ENG_DISPLAY_HZ", "0"}});
    EXPECT_STREQ(host_pacing_text(), "timer-paced at 59.906 Hz");
    EXPECT_EQ(clk.last_interval, 0);
    err = frames(1);
    EXPECT_EQ(err, "[HOST] pictures: timer-paced at 59.906 Hz\n");
    uint64_t d0 = host_frame_deadline;
    frames(100);
    EXPECT_EQ(host_frame_deadline, d0 + 100 * HOST_FRAME_NS);
    EXPECT_GE(clk.now, host_frame_deadline);
    EXPECT_LT(clk.now - host_frame_deadline, 2000000u);
    EXPECT_EQ(clk.swaps, 101u);
    EXPECT_EQ(host_tick_hook, nullptr);

    // A stall of more than 100 ms re-bases instead of rushing.
    clk.now += 500000000;
    frames(1);
    EXPECT_GT(host_frame_deadline, clk.now - 1000000);
    uint64_t after = host_frame_deadline;
    frames(3);
    EXPECT_EQ(host_frame_deadline, after + 3 * HOST_FRAME_NS);
    // A short stall is caught up.
    clk.now += 50000000;
    uint64_t before = host_frame_deadline;
    frames(1);
    EXPECT_EQ(host_frame_deadline, before + HOST_FRAME_NS);
}

TEST_F(Pacing, VsyncThatDoesNotBlockFallsBack) {
    setup({{"ENG_DISPLAY_HZ", "60"}});
    EXPECT_TRUE(host_vsync_on);
    EXPECT_EQ(clk.last_interval, 1);
    std::string err = frames(1);
    EXPECT_EQ(err, "[HOST] pictures: vsync\n");
    err = frames(70);
    EXPECT_NE(err.find("[HOST] vsync does not block here ("), std::string::npos) << err;
    EXPECT_NE(err.find(" ms a frame): timer-paced at 59.906 Hz\n"), std::string::npos) << err;
    EXPECT_FALSE(host_vsync_on);
    EXPECT_EQ(clk.last_interval, 0);
    EXPECT_STREQ(host_pacing_text(), "timer-paced at 59.906 Hz");

    // A swap that waits for a 60 Hz display keeps vsync.
    clk = FakeClock{};
    clk.vsync_period = 16666667;
    setup({{"ENG_DISPLAY_HZ", "60"}});
    err = frames(200);
    EXPECT_EQ(err.find("does not block"), std::string::npos) << err;
    EXPECT_TRUE(host_vsync_on);

    // A refused swap interval: timer pacing from the start.
    clk = FakeClock{};
    clk.refuse_interval = 1;
    setup({{"ENG_DISPLAY_HZ", "60"}});
    EXPECT_FALSE(host_vsync_on);
    EXPECT_FALSE(host_vsync_wanted);
    EXPECT_STREQ(host_pacing_text(), "timer-paced at 59.906 Hz");
    // QP7_VSYNC=0 turns it off on a 60 Hz display.
    clk = FakeClock{};
    setup({{"ENG_DISPLAY_HZ", "60"}, {"QP7_VSYNC", "0"}});
    EXPECT_FALSE(host_vsync_on);
}

// 144 Hz automatic: about 2.4 pictures a game frame, through the presenter
// when the swap does not wait, and through the frame loop with vsync.
TEST_F(Pacing, DisplayRatePictures) {
    for (int vsync = 0; vsync < 2; vsync++) {
        SCOPED_TRACE(vsync ? "vsync" : "presenter");
        clk = FakeClock{};
        clk.refuse_interval = !vsync;
        if (vsync) clk.vsync_period = 1000000000ull / 144;
        setup({{"ENG_DISPLAY_HZ", "144"}});
        std::string err = frames(1);
        EXPECT_EQ(err, vsync ? "[HOST] pictures: Auto: the display's 144 pictures/s, vsync (game 59.906 Hz)\n"
                             : "[HOST] pictures: Auto: the display's 144 pictures/s (game 59.906 Hz)\n");
        EXPECT_EQ(host_picture_interval, 1000000000ull / 144);
        uint64_t swaps0 = clk.swaps, t0 = clk.now;
        frames(300);
        double per_frame = (double)(clk.swaps - swaps0) / 300;
        EXPECT_NEAR(per_frame, 144 / 59.906, 0.1);
        EXPECT_NEAR((double)(clk.now - t0) / 300, (double)HOST_FRAME_NS, 200000);
        if (vsync) {
            EXPECT_EQ(host_tick_hook, nullptr);
            EXPECT_EQ(host_presenter_active, 0);
        } else {
            EXPECT_EQ(host_tick_hook, host_tick_present);
            EXPECT_EQ(host_presenter_active, 1);
        }
    }
}

// The presenter also swaps from inside the emulation, through the tick hook.
TEST_F(Pacing, TickHookSwapsDuePictures) {
    clk.refuse_interval = 1;
    setup({{"ENG_DISPLAY_HZ", "144"}});
    frames(2);
    ASSERT_EQ(host_tick_hook, host_tick_present);
    uint64_t swaps0 = clk.swaps;
    clk.now = host_picture_deadline + 1;
    for (int i = 0; i < 8; i++) host_tick_present();
    EXPECT_EQ(clk.swaps, swaps0 + 1);
    EXPECT_GT(host_picture_deadline, clk.now - 1000000);
    for (int i = 0; i < 8; i++) host_tick_present();
    EXPECT_EQ(clk.swaps, swaps0 + 1) << "nothing due yet";
}

TEST_F(Pacing, FrameRateChoices) {
    struct Case {
        const char *display_hz, *fps;
        int setting;
        const char *text;
        int rate;
    };
    const Case cases[] = {
        {"144", "100", 0, "Auto: the display's 144 pictures/s, vsync (game 59.906 Hz)", 144},
        {"144", "60", 0, "timer-paced at 59.906 Hz", 0},
        {"144", nullptr, 60, "timer-paced at 59.906 Hz", 0},
        {"60", nullptr, 60, "vsync", 0},
        {"0", "60", 0, "timer-paced at 59.906 Hz", 0},
        {"60", nullptr, 120, "locked at 120 pictures/s (game 59.906 Hz)", 120},
        {"75", "abc", 0, "Auto: the display's 75 pictures/s, vsync (game 59.906 Hz)", 75},
        {"0", nullptr, 33, "timer-paced at 59.906 Hz", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.display_hz) + " Hz, ENG_FPS " + (c.fps ? c.fps : "-") + ", setting " +
                     std::to_string(c.setting));
        clk = FakeClock{};
        std::vector<std::pair<const char *, const char *>> env = {{"ENG_DISPLAY_HZ", c.display_hz}};
        if (c.fps) env.push_back({"ENG_FPS", c.fps});
        setup(env);
        disp_frame_rate = c.setting;
        frames(1);
        EXPECT_STREQ(host_pacing_text(), c.text);
        EXPECT_EQ(host_picture_rate, c.rate);
        disp_frame_rate = 0;
    }
    // ENG_FPS is never overridden by the setting; without it the setting
    // applies at the next step.
    clk = FakeClock{};
    setup({{"ENG_DISPLAY_HZ", "144"}, {"ENG_FPS", "60"}});
    disp_frame_rate = 30;
    frames(1);
    EXPECT_EQ(host_picture_rate, 0);
    disp_frame_rate = 0;
    clk = FakeClock{};
    setup({{"ENG_DISPLAY_HZ", "144"}});
    frames(1);
    EXPECT_EQ(host_picture_rate, 144);
    disp_frame_rate = 30;
    std::string err = frames(1);
    EXPECT_EQ(err, "[HOST] pictures: locked at 30 pictures/s (game 59.906 Hz)\n");
    EXPECT_EQ(host_picture_interval, 33333333u);
    EXPECT_EQ(clk.last_interval, 0);
    disp_frame_rate = 0;
}

TEST_F(Pacing, BlockingSwapsEndThePresenter) {
    clk.refuse_interval = 1;
    clk.swap_cost = 5000000;  // more than half of a 144 Hz interval
    setup({{"ENG_DISPLAY_HZ", "144"}});
    std::string err = frames(10);
    EXPECT_NE(err.find("[HOST] the swap blocks (vsync forced by the driver?): pictures paced by the frame loop\n"),
              std::string::npos)
        << err;
    EXPECT_TRUE(host_swap_blocks);
    err = frames(30);
    EXPECT_EQ(err.find("the swap blocks"), std::string::npos) << "logged once";
    EXPECT_EQ(host_presenter_active, 0);
    EXPECT_EQ(host_tick_hook, nullptr);
    // Seven in a row are not enough.
    clk = FakeClock{};
    clk.refuse_interval = 1;
    setup({{"ENG_DISPLAY_HZ", "144"}});
    EXPECT_FALSE(host_swap_blocks) << "set-up starts afresh";
}

TEST_F(Pacing, FpsAndPaceLinesAt600) {
    setup({{"ENG_DISPLAY_HZ", "0"}, {"ENG_FPSLOG", "1"}});
    std::string err = frames(600);
    EXPECT_EQ(err.find("[FPS]"), std::string::npos) << "the first call only takes the start";
    EXPECT_EQ(err.find("[PACE]"), std::string::npos) << "60 frames skipped";
    err = frames(61);
    size_t fps = err.find("[FPS] timer-paced at 59.906 Hz: ");
    ASSERT_NE(fps, std::string::npos) << err;
    EXPECT_NE(err.find(" pictures/s (600 game frames, 59.9", fps), std::string::npos) << err;
    size_t pace = err.find("[PACE] qfish 600 frames: interval mean 16.69 ms, max ");
    EXPECT_NE(pace, std::string::npos) << err;
    EXPECT_NE(err.find(", 0 over 20 ms (a missed vsync); work mean ", pace), std::string::npos) << err;

    // With a picture rate the line says "locked" and, with the presenter,
    // counts late pictures.
    clk = FakeClock{};
    clk.refuse_interval = 1;
    setup({{"ENG_DISPLAY_HZ", "144"}});
    err = frames(602);
    size_t at = err.find("[FPS] locked: 144.");
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_NE(err.find(" pictures over half a tick late\n", at), std::string::npos) << err;
}

TEST_F(Pacing, SwapLogAndReshowCheck) {
    if (test_child_mode()) {
        clk.vsync_period = 1000000000ull / 144;
        setenv("ENG_SWAPLOG", getenv("SWAPLOG_PATH"), 1);
        setup({{"ENG_DISPLAY_HZ", "144"}, {"ENG_VSYNC_CHECK", "1"}});
        std::string err = frames(602);
        fputs(err.c_str(), stderr);
        exit(0);
    }
    std::string path = dir + "/swaps.txt";
    ChildRun r = run_self_child("child", {"SWAPLOG_PATH=" + path, "LP_NUM_THREADS=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t at = r.err.find("[FPS] locked: 144.");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" pictures/s (600 game frames, 59.9", at), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; re-shown pictures checked ", at), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(", differing 0\n", at), std::string::npos) << r.err;
    std::vector<std::string> lines = read_lines(path);
    ASSERT_GT(lines.size(), 1400u);
    int frame = 0, again = 0;
    unsigned long long last = 0;
    for (const std::string &line : lines) {
        unsigned long long t;
        char label[32];
        ASSERT_EQ(sscanf(line.c_str(), "%llu %31s", &t, label), 2) << line;
        EXPECT_GE(t, last);
        last = t;
        frame += std::string(label) == "frame";
        again += std::string(label) == "again";
    }
    EXPECT_EQ(frame + again, (int)lines.size());
    EXPECT_NEAR((double)again / frame, 144 / 59.906 - 1, 0.1);
}

// The real clock: timer pacing waits for each frame's time, so the game
// runs no faster than about 59.9 frames a second. (How close to it a loaded
// machine keeps is a measurement for bench/, not a test.)
TEST_F(Pacing, RealClockTimerPacing) {
    host_pacing_set_ports(nullptr);
    setup({{"ENG_DISPLAY_HZ", "0"}});
    frames(1);
    uint64_t t0 = host_now_ns();
    frames(120);
    double mean_ms = (double)(host_now_ns() - t0) / 120 / 1e6;
    EXPECT_GT(mean_ms, 15.0);
}

}  // namespace

// A refresh rate that no display has is refused with one line, before the
// picture interval is worked out from it: the display's own rate stays and
// the pictures keep their pace.
namespace {

TEST_F(Pacing, RefreshRateNoDisplayHasIsRefused) {
    clk.refuse_interval = 1;
    setup({});
    const int32_t own = host_display_hz;
    for (const char *hz : {"2000000000", "1000000001", "1001", "-1"}) {
        SCOPED_TRACE(hz);
        clk = FakeClock{};
        clk.refuse_interval = 1;
        std::string err = setup({{"ENG_DISPLAY_HZ", hz}});
        const std::string line =
            std::string("[HOST] ENG_DISPLAY_HZ \"") + hz + "\" is no refresh rate (0 to 1000 Hz): ignored\n";
        EXPECT_EQ(err.find(line), 0u) << err;
        EXPECT_EQ(err.find("ENG_DISPLAY_HZ", line.size()), std::string::npos) << err;
        EXPECT_EQ(host_display_hz, own);
        frames(30);
        EXPECT_GE(host_picture_interval, 1000000u);
    }
    // The highest rate taken.
    clk = FakeClock{};
    clk.refuse_interval = 1;
    setup({{"ENG_DISPLAY_HZ", "1000"}});
    EXPECT_EQ(host_display_hz, 1000);
    frames(30);
    EXPECT_EQ(host_picture_interval, 1000000u);
}

}  // namespace
