// The host with the real render worker and GPU renderer: in-between pictures
// in display-rate pacing, F12 screenshots of both renderers byte for byte,
// and window runs that end through the quit sequence or a fatal stop while
// the worker is busy.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/board_bus.h"
#include "core/cpu_dispatch.h"
#include "core/cpu_state.h"
#include "host/display.h"
#include "host/host.h"
#include "host/host_frame.h"
#include "host/pacing.h"
#include "host/picture.h"
#include "base/settings.h"
#include "host_test_util.h"
#include "support/gpu_test_util.h"
#include "support/mips_kit.h"
#include "support/self_child.h"
#include "support/test_files.h"
#include "support/wait_for.h"
#include "video/display_list.h"
#include "video/gpu.h"
#include "video/render.h"

namespace {

// Fake clock: sleeps and swaps advance it; a swap waits for the display's
// next refresh.
struct FakeClock {
    uint64_t now = 1000000000ull;
    uint64_t vsync_period = 0;
} clk;
uint64_t fake_now() { return clk.now += 1000; }
void fake_sleep(uint32_t ms) { clk.now += (uint64_t)ms * 1000000; }
void fake_swap() {
    if (clk.vsync_period) clk.now += clk.vsync_period - clk.now % clk.vsync_period;
}
int fake_interval(int) { return 0; }
const HostPacingPorts fake_ports = {fake_now, fake_sleep, fake_swap, fake_interval};

// The game's gamma tables as the identity and the background colour rgb.
void set_board_colour(uint32_t rgb) {
    uint8_t *w = board_vram_ptr(0x06A08000);
    for (int t = 0; t < 3; t++)
        for (int k = 0; k < 256; k++) w[0x201 + 0x200 * t + 2 * k] = (uint8_t)k;
    w[17] = (uint8_t)(rgb >> 16);
    w[19] = (uint8_t)(rgb >> 8);
    w[21] = (uint8_t)rgb;
}

// One finished list of n model entries for the next hand-off.
void capture_entries(int n) {
    DisplayList &l = c435_lists[c435_list_current & 1];
    l.count = n;
    for (int i = 0; i < n; i++) {
        memset(&l.entries[i], 0, sizeof l.entries[i]);
        l.entries[i].type = 1;
        l.entries[i].model = (uint16_t)(i + 1);
    }
}

size_t count_of(const std::string &s, const std::string &what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
    return n;
}

const std::vector<std::string> window_env = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "LP_NUM_THREADS=2",
                                             "QP7_SMOOTH", "QP7_GPU=1", "QP7_RES", "QP7_WIDE", "ENG_WIDESCREEN",
                                             "ENG_RESOLUTION", "ENG_SET", "QP7_VSYNC", "ENG_FPS"};

// Smoothing on, the GPU drawing, vsync at the display's rate: each game
// frame shows its in-between pictures at 1/3 and 2/3 of the frame at 150 Hz
// and more, at 0.5 below, then the frame itself.
TEST(HostWorker, InBetweenPicturesAtTheDisplayRate) {
    if (test_child_mode()) {
        child_check(chdir(getenv("HW_DIR")) == 0, "chdir");
        load_display_settings(getenv("HW_DIR"), "");
        child_check(open_test_window(320, 240) != nullptr, "window: %s", SDL_GetError());
        host_picture_texture_create();
        gpu_test_roms();
        child_check(gpu_init() == 1, "gpu_init");
        host_gpu_on = 1;
        render_set_soft_picture(0);
        render_set_smooth(1);
        const int hz = atoi(getenv("ENG_DISPLAY_HZ"));
        clk.vsync_period = 1000000000ull / hz;
        host_pacing_set_ports(&fake_ports);
        host_pacing_setup();
        host_pace_stats_reset();
        bool quit = false;
        int most = 0;
        for (int frame = 0; frame < 12; frame++) {
            capture_entries(3 + frame);
            render_submit_frame();
            render_wait_latest_frame();
            if (render_inbetween_count() > most) most = render_inbetween_count();
            host_pace_step(true, &quit);
        }
        child_check(host_picture_rate == hz, "picture rate %d", host_picture_rate);
        child_check(host_stages_on == 1, "no stages");
        fprintf(stderr, "MOST %d\n", most);
        exit(0);
    }
    struct Case {
        const char *hz;
        int inbetweens;
        std::vector<std::string> shown, never;
    } cases[] = {
        {"165", 2, {"at0.33", "at0.67", "at1.00"}, {"at0.50"}},
        {"150", 2, {"at0.33", "at0.67", "at1.00"}, {"at0.50"}},
        {"120", 1, {"at0.50", "at1.00"}, {"at0.33", "at0.67"}},
    };
    const std::string dir = test_scratch_dir("hostworker_pace");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.hz) + " Hz");
        const std::string log = dir + "/swaps" + c.hz + ".txt";
        std::vector<std::string> env = window_env;
        env.push_back("HW_DIR=" + dir);
        env.push_back(std::string("ENG_DISPLAY_HZ=") + c.hz);
        env.push_back("ENG_SWAPLOG=" + log);
        ChildRun r = run_self_child("pace", env);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("MOST " + std::to_string(c.inbetweens) + "\n"), std::string::npos) << r.err;
        std::vector<std::string> lines = read_lines(log);
        ASSERT_GT(lines.size(), 20u);
        std::string labels;
        for (const std::string &line : lines) {
            unsigned long long t;
            char label[32];
            ASSERT_EQ(sscanf(line.c_str(), "%llu %31s", &t, label), 2) << line;
            labels += std::string(label) + "\n";
        }
        for (const std::string &l : c.shown) EXPECT_GE(count_of(labels, l + "\n"), 5u) << l << "\n" << labels;
        for (const std::string &l : c.never) EXPECT_EQ(count_of(labels, l + "\n"), 0u) << l << "\n" << labels;
        // Once the worker has in-betweens, every picture is a stage: no
        // picture shown again, none drawn from the frame alone.
        const std::string staged = labels.substr(labels.find("at"));
        EXPECT_EQ(count_of(staged, "again\n") + count_of(staged, "frame\n"), 0u) << labels;
        // Each in-between comes before the frame it leads to.
        const std::string run = c.inbetweens == 2 ? "at0.33\nat0.67\nat1.00\n" : "at0.50\nat1.00\n";
        EXPECT_GE(count_of(labels, run), 5u) << labels;
    }
}

// The expected PPM file of a picture: rgb bytes, rows from the top.
std::string ppm(int w, int h, const std::vector<uint8_t> &rgb) {
    return "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + std::string(rgb.begin(), rgb.end());
}

// F12 with the software renderer (QP7_GPU=0) and with the GPU: the same
// frame gives the software picture as 640 x 480 and the GPU target read
// back as W x H, each byte for byte as the renderer's own getters give it.
TEST(HostWorker, ScreenshotsOfBothRenderers) {
    if (test_child_mode()) {
        child_check(chdir(getenv("HW_DIR")) == 0, "chdir");
        gpu_test_roms();
        child_check(host_init(1, 0) == 1, "host_init");
        const bool gpu = strcmp(getenv("QP7_GPU"), "1") == 0;
        child_check(host_gpu_on == (gpu ? 1 : 0), "host_gpu_on %d", host_gpu_on);
        set_board_colour(0x3366CC);
        for (int i = 0; i < 3; i++) {
            render_submit_frame();
            render_wait_latest_frame();
        }
        host_prepare_picture();
        host_screenshot();
        std::vector<uint8_t> rgb;
        int w = 640, h = 480;
        if (gpu) {
            w = gpu_scale() * (640 + 2 * gpu_margin());
            h = gpu_scale() * 480;
            rgb.resize((size_t)w * h * 3);
            child_check(gpu_read_rgb(rgb.data(), rgb.size()) == w, "gpu_read_rgb");
        } else {
            std::vector<uint32_t> pic(640 * 480);
            render_wait_copy_picture(pic.data());
            for (uint32_t p : pic) {
                rgb.push_back((uint8_t)(p >> 16));
                rgb.push_back((uint8_t)(p >> 8));
                rgb.push_back((uint8_t)p);
            }
        }
        write_file("expected.ppm", ppm(w, h, rgb));
        exit(0);
    }
    struct Case {
        const char *name;
        std::vector<std::string> env;
        int w, h;
    } cases[] = {
        {"software", {"QP7_GPU=0"}, 640, 480},
        {"gpu", {"QP7_GPU=1"}, 1280, 960},
        {"gpu wide", {"QP7_GPU=1", "ENG_WIDESCREEN=1"}, 1708, 960},
    };
    std::string shots[3];
    int k = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = test_scratch_dir((std::string("hostworker_shot") + std::to_string(k)).c_str());
        std::vector<std::string> env = window_env;
        env.push_back("HW_DIR=" + dir);
        env.push_back("ENG_RESOLUTION=1280x960");
        for (const std::string &e : c.env) env.push_back(e);
        ChildRun r = run_self_child("shot", env);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("[HOST] screenshot screenshots/qp7_0000.ppm\n"), std::string::npos) << r.err;
        const std::string shot = read_file(dir + "/screenshots/qp7_0000.ppm");
        const std::string want = read_file(dir + "/expected.ppm");
        ASSERT_GT(want.size(), 640u * 480 * 3);
        const std::string head = "P6\n" + std::to_string(c.w) + " " + std::to_string(c.h) + "\n255\n";
        EXPECT_EQ(shot.substr(0, head.size()), head);
        EXPECT_TRUE(shot == want) << "shot " << shot.size() << " bytes, expected " << want.size();
        shots[k++] = shot;
    }
    // The plain background drawn both ways: the same colour.
    const std::string soft = shots[0], gpu = shots[1];
    ASSERT_GT(soft.size(), 100u);
    ASSERT_GT(gpu.size(), 100u);
    EXPECT_EQ(soft.substr(soft.size() - 3), gpu.substr(gpu.size() - 3));
    EXPECT_EQ(soft.substr(soft.size() - 3), std::string("\x33\x66\xCC", 3));
}

// Window runs of the render kit program (thousands of entries a frame,
// smoothing on, so the worker is busy whenever the run ends), each in a
// fresh process like a `qp7 --window` run: SIGTERM (SDL's quit) ends them
// through the quit sequence with status 0, the shadow-stack overflow through
// the fatal stop with status 4 and the whole statistics. Each ends
// promptly, many times.
TEST(HostWorker, WindowRunsEndWhileTheWorkerIsBusy) {
    if (test_child_mode()) {
        alarm(300);  // a run that hangs fails instead of stalling the suite
        const bool quit = strcmp(test_child_mode(), "quit") == 0;
        child_check(chdir(getenv("HW_DIR")) == 0, "chdir");
        child_check(kit_load("render", {quit ? 0u : 6u, 2000, 300, quit ? 0u : 2u, 0}), "kit_load");
        cpu_instruction_limit = 4000000000ull;
        child_check(host_init(1, 0) == 1, "host_init");
        fprintf(stderr, "WINDOW UP\n");
        cpu_dispatch(0xBFC00000, 0xBFC00000);
        fprintf(stderr, "the program returned\n");
        exit(9);
    }
    const std::string dir = test_scratch_dir("hostworker_exit");
    const std::vector<std::string> env = {"HW_DIR=" + dir,     "QP7_SMOOTH=1",       "QP7_RLLOG=1",
                                          "QP7_OUT_PORT=0",    "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy",
                                          "LP_NUM_THREADS=2",  "QP7_GPU=1",          "ENG_SET"};
    const std::string err_path = dir + "/err.txt";
    for (const char *mode : {"quit", "fatal"}) {
        SCOPED_TRACE(mode);
        const bool quit = strcmp(mode, "quit") == 0;
        const int runs = 5;
        for (int i = 0; i < runs; i++) {
            unlink(err_path.c_str());   // the wait below reads this run's lines only
            int pid = spawn_self_child(mode, env, err_path.c_str());
            ASSERT_GT(pid, 0);
            if (quit) {
                // SIGTERM once a few frames (a different number each time)
                // have been handed to the worker.
                const std::string wait_for = "[RL] frame " + std::to_string(3 + 2 * i) + " ";
                const bool built = wait_for_text(err_path, wait_for) != std::string::npos;
                kill(pid, SIGTERM);
                EXPECT_TRUE(built) << "no \"" << wait_for << "\" in time:\n" << read_file(err_path);
            }
            const int status = wait_self_child(pid);
            const std::string err = read_file(err_path);
            ASSERT_EQ(status, quit ? 0 : 4) << err;
            ASSERT_NE(err.find("WINDOW UP\n"), std::string::npos) << err;
            EXPECT_GE(count_of(err, "[RL] frame"), 3u) << "frames were being built";
            if (quit) {
                const size_t at = err.find("[HOST] quit\n");
                ASSERT_NE(at, std::string::npos) << err;
                EXPECT_EQ(at + 12, err.size()) << "the quit line is the last: " << err.substr(at);
            } else {
                EXPECT_NE(err.find("[QP7] shadow stack overflow -- stopping"), std::string::npos) << err;
                const size_t three_d = err.find("[3D] ");
                ASSERT_NE(three_d, std::string::npos) << err;
                EXPECT_NE(err.find(" frames: ", three_d), std::string::npos);
                EXPECT_NE(err.find(" unknown C435 commands\n", three_d), std::string::npos) << err;
                const size_t qp7 = err.find(" instructions, ", three_d);
                ASSERT_NE(qp7, std::string::npos) << err;
                EXPECT_NE(err.find(" not in the recording\n", qp7), std::string::npos) << err;
            }
        }
    }
}

}  // namespace
