// Window-run start-up in child processes (real offscreen windows and
// OpenGL), the failure outcomes of `qp7 --window`, placement of two copies,
// the fatal message and the quit sequence.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/board_bus.h"
#include "core/cpu_exceptions.h"
#include "core/nv_backup.h"
#include "host/display.h"
#include "host/host.h"
#include "host/picture.h"
#include "base/settings.h"
#include "host_test_util.h"
#include "support/romset_maker.h"
#include "support/self_child.h"
#include "support/test_files.h"

namespace {

// In a child: enter the scratch folder the parent named and start the window run.
void child_start(int scale = 0, int fullscreen = 0) {
    // The folder is entered before host_init because the settings and backup files are looked up
    // by relative name.
    child_check(chdir(getenv("HT_DIR")) == 0, "chdir");
    child_check(host_init(scale, fullscreen) == 1, "host_init failed");
}

// Returns where the text was found, so that the next search can start there and the order of the
// log lines is checked as well. A miss records a failure and returns npos; passed on as the next
// start, that makes the following search miss too.
size_t find_in(const std::string &text, const std::string &what, size_t from = 0) {
    size_t at = text.find(what, from);
    EXPECT_NE(at, std::string::npos) << "missing: " << what << "\nin:\n" << text;
    return at;
}

// The parent opens no window. Each start-up runs in a child, since it sets process-wide state and
// some of the tests end the process. HT_DIR tells the child which folder the parent prepared and
// will inspect.
class HostInit : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override { dir = test_scratch_dir("hostinit"); }
    ChildRun child(std::vector<std::string> env) {
        env.push_back("HT_DIR=" + dir);
        env.push_back("SDL_VIDEODRIVER=offscreen");
        env.push_back("SDL_AUDIODRIVER=dummy");
        env.push_back("LP_NUM_THREADS=1");
        return run_self_child("child", env);
    }
};

TEST_F(HostInit, StartsTheWindowRun) {
    if (test_child_mode()) {
        child_start();
        SDL_Window *win = host_window;
        child_check(host_has_window() == 1, "host_has_window");
        child_check(strcmp(SDL_GetWindowTitle(win), "Quillfin") == 0, "title %s", SDL_GetWindowTitle(win));
        int w, h;
        SDL_GetWindowSize(win, &w, &h);
        // The offscreen display is 1024 x 768: the default scale 2 does not fit.
        child_check(w == 640 && h == 480, "size %dx%d", w, h);
        child_check(SDL_GL_GetCurrentContext() != nullptr && SDL_GL_GetCurrentWindow() == win, "context");
        child_check(glIsTexture(host_picture_texture), "picture texture");
        child_check(host_gpu_on == 0, "no GPU renderer");
        child_check(disp_interactive == 1, "interactive");
        // SDL_GetHint gives null for a hint that was not set, so that is tested before strcmp.
        child_check(SDL_GetHint("SDL_MOUSE_FOCUS_CLICKTHROUGH") &&
                        strcmp(SDL_GetHint("SDL_MOUSE_FOCUS_CLICKTHROUGH"), "1") == 0,
                    "hint");
        child_check(host_picture_box.w == 640 && host_picture_box.h == 480, "layout");
        child_check(access("qfish.cfg", F_OK) != 0, "start-up writes no settings file");
        host_fatal_box("the offscreen driver has no message boxes");
        exit(0);
    }
    ChildRun r = child({});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t fit = find_in(r.err, "[DISPLAY] 2x does not fit this display; using 1x\n");
    size_t gl = find_in(r.err, "[HOST] OpenGL: ", fit);
    // The text is cut at the end of the line, so the pacing words must stand in the OpenGL line
    // itself. The offscreen display reports 0 Hz, and the run is then paced by the timer.
    size_t gl_end = r.err.find('\n', gl);
    EXPECT_NE(r.err.substr(gl, gl_end - gl).find("; display 0 Hz, timer-paced at 59.906 Hz"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("[HOST] no menu\n"), std::string::npos) << r.err;
    size_t banner = find_in(r.err, "[HOST] Quillfin 0.1, built ", gl);
    size_t banner_end = r.err.find('\n', banner);
    std::string line = r.err.substr(banner, banner_end - banner);
    // Compared with the end of the line, so a further page after Controls would fail, while the
    // build text in the middle may vary.
    const std::string tail = "; menu pages: File Display Audio Controls";
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << line;
    EXPECT_EQ(line.find("Cabinet"), std::string::npos);
}

TEST_F(HostInit, PerCopySettingsFile) {
    if (test_child_mode()) {
        child_start();
        child_check(disp_window_scale == 1 && disp_window_mode == 0, "settings of the copy");
        exit(0);
    }
    write_file(dir + "/qfish.cfg", "window_scale = 1\ngun_device = /dev/input/event3\n");
    ChildRun r = child({"QP7_INSTANCE=3"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The copy's settings file has to be made before the OpenGL line appears, as the window is
    // created from those settings.
    size_t made = find_in(r.err, "[HOST] qfish_3.cfg made from qfish.cfg\n");
    find_in(r.err, "[HOST] OpenGL: ", made);
    // The window scale is carried over but the gun device is left out, so the new file holds one
    // line.
    EXPECT_EQ(read_file(dir + "/qfish_3.cfg"), "window_scale = 1\n");
}

// QP7_WINDOW: two numbers move the window after it is made and leave
// fullscreen for this run; a third number 1-4 is the scale it is made with.
TEST_F(HostInit, WindowPositionSwitch) {
    if (test_child_mode()) {
        child_start();
        int x, y, w, h;
        SDL_GetWindowPosition(host_window, &x, &y);
        SDL_GetWindowSize(host_window, &w, &h);
        printf("%d %d %d %d %d %u\n", x, y, w, h, disp_window_mode,
               SDL_GetWindowFlags(host_window) & SDL_WINDOW_FULLSCREEN_DESKTOP);
        // The parent looks for this line in the child's stderr. It gives position, size, the mode
        // in memory and the real fullscreen flag, so a mode that changed without the window would
        // be noticed.
        fprintf(stderr, "RESULT %d,%d %dx%d mode %d fs %u\n", x, y, w, h, disp_window_mode,
                SDL_GetWindowFlags(host_window) & SDL_WINDOW_FULLSCREEN_DESKTOP);
        exit(0);
    }
    struct Case {
        const char *value, *file, *want;
    };
    // A scale of 5 is out of range and leaves the default 2, 1280 x 960, while the position still
    // counts. A scale of 1 beats the saved 4. With "oops" the switch is ignored and the window is
    // centred on the 1024 x 768 display: (1024 - 640) / 2 = 192 and (768 - 480) / 2 = 144.
    const Case cases[] = {
        {"100,50", "window_mode = 1\n", "RESULT 100,50 1280x960 mode 0 fs 0"},
        {"100,50,3", "", "RESULT 100,50 1920x1440 mode 0 fs 0"},
        {"100,50,5", "", "RESULT 100,50 1280x960 mode 0 fs 0"},
        {"7,8,1", "window_scale = 4\n", "RESULT 7,8 640x480 mode 0 fs 0"},
        {"oops", "window_scale = 1\n", "RESULT 192,144 640x480 mode 0 fs 0"},
    };
    for (const Case &c : cases) {
        write_file(dir + "/qfish.cfg", c.file);
        // Scales 2 and 3 are larger than the offscreen display. ENG_DISP_NOFIT keeps them from
        // being reduced, so the requested size can be checked.
        ChildRun r = child({std::string("QP7_WINDOW=") + c.value, "ENG_DISP_NOFIT=1"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.want), std::string::npos) << c.value << "\n" << r.err;
        // The first case leaves fullscreen for this run, yet the file must still say window_mode =
        // 1.
        EXPECT_EQ(read_file(dir + "/qfish.cfg"), c.file) << "nothing saved";
    }
}

TEST_F(HostInit, QuitSequenceSavesAndEnds) {
    if (test_child_mode()) {
        child_start();
        nv_load(true);
        board_vram_ptr(0x06000000)[0] = 0x5A;
        // Must not return: nothing after it ends the child, which would go on into the parent's
        // part of the test.
        host_quit();
    }
    for (int i = 0; i < 4; i++) {
        // Removed before each round, so that the file checked below comes from this run and the
        // child does not start from an older backup. Four rounds give a shutdown that goes wrong
        // now and then more chances to show it.
        unlink((dir + "/qfish_backup.nv").c_str());
        ChildRun r = child({});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("[HOST] quit\n"), std::string::npos) << r.err;
        std::vector<uint8_t> nv = read_bytes(dir + "/qfish_backup.nv");
        // 65,548 bytes in all. The data starts after the first 8, so the marker from the start of
        // video memory is at nv[8].
        ASSERT_EQ(nv.size(), 8u + 65536 + 4);
        EXPECT_EQ(nv[8], 0x5A);
    }
}

TEST_F(HostInit, FatalStopWithAWindow) {
    if (test_child_mode()) {
        child_start();
        nv_load(true);
        board_vram_ptr(0x06000000)[0] = 0x5A;
        // The first argument becomes the exit status, which the parent expects to be 5. Like
        // host_quit, the call has to end the child here.
        cpu_fatal(5, "a call frame came back without a return");
    }
    for (int i = 0; i < 4; i++) {
        ChildRun r = child({});
        ASSERT_EQ(r.status, 5) << r.err;
        size_t stop = find_in(r.err, "[QP7] a call frame came back without a return -- stopping");
        // Searched from the stop message on, so the report must follow it. The count is 0 because
        // the child never ran the processor.
        find_in(r.err, "[QP7] 0 instructions", stop);
        // The child changed video memory just as the quit test does, so a missing file shows that
        // the fatal path skips the save.
        EXPECT_NE(access((dir + "/qfish_backup.nv").c_str(), F_OK), 0) << "a fatal stop saves nothing";
    }
}

TEST(HostFatal, MessageText) {
    char out[512];
    // The line break inside the reason has to come through unchanged between the fixed opening and
    // closing text.
    host_fatal_text("shadow stack overflow\n(pc 80001234, frame 7)", out, sizeof out);
    EXPECT_STREQ(out,
                 "Quillfin had to stop:\n\nshadow stack overflow\n(pc 80001234, frame 7)\n\nYour settings and "
                 "scores were not touched. Please report this, with qfish.log if there is one.");
    // 700 characters do not fit into 512 bytes. The text is cut to 511 plus the ending zero, and
    // the closing advice is lost while the opening stays.
    std::string long_text(700, 'x');
    host_fatal_text(long_text.c_str(), out, sizeof out);
    EXPECT_EQ(strlen(out), 511u);
    // rfind with position 0 can match at the very start only, so this is a prefix test.
    EXPECT_EQ(std::string(out).rfind("Quillfin had to stop:\n\nxxx", 0), 0u);
    host_fatal_box("no window: nothing happens");
}

// Failures of `qp7 --window` end with status 1 and their line.
TEST(HostWindowRun, StartFailures) {
    std::string dir = test_scratch_dir("hostfail");
    // With a complete set of blank ROMs in place, the display is what makes the start fail.
    make_blank_rom_set(dir);
    struct Case {
        const char *driver, *line;
    };
    // The unknown driver already fails when SDL starts. The dummy driver starts but cannot provide
    // the OpenGL window, so the failure comes one stage later with another line.
    const Case cases[] = {
        {"SDL_VIDEODRIVER=no_such_driver", "[HOST] SDL: "},
        {"SDL_VIDEODRIVER=dummy", "[HOST] window: "},
    };
    for (const Case &c : cases) {
        ProcessResult r = run_process(QP7_BIN, {"--window"}, dir, {c.driver, "SDL_AUDIODRIVER=dummy"});
        EXPECT_EQ(r.status, 1) << c.driver << "\n" << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << c.driver << "\n" << r.err;
        // The power-on line must be missing: the run has to end before the board is started.
        EXPECT_EQ(r.err.find("[QP7] power-on"), std::string::npos) << r.err;
    }

    // No display at all: SDL would fall back to a driver that shows nothing.
    // Unless the user chose that driver, the run ends instead of playing
    // unseen (bounded by timeout: the old fault ran until killed).
    ProcessResult r = run_process("/usr/bin/timeout", {"-s", "KILL", "120", QP7_BIN, "--window"}, dir,
                                  {"SDL_VIDEODRIVER", "DISPLAY", "WAYLAND_DISPLAY", "SDL_AUDIODRIVER=dummy"});
    // A run that had to be killed by timeout would give 137, so status 1 also shows that the
    // program ended by itself.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("[HOST] window: no display to show the window on (SDL's \"offscreen\" driver shows "
                         "nothing; set SDL_VIDEODRIVER to use it anyway)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("[QP7] power-on"), std::string::npos) << r.err;
}

// Placement is tested in this process on a real offscreen window, while the displays come from a
// table the test supplies. A table holds the full bounds, the usable bounds and the index of the
// display the window is on.
class TwoCopies : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        dir = test_scratch_dir("twocopies");
        unsetenv("ENG_SET");
        load_display_settings(dir, "");
        ASSERT_TRUE(open_test_window(640, 480)) << SDL_GetError();
    }
    void TearDown() override {
        // The tables are local to the test bodies and are gone by now, so the pointer is dropped
        // before anything else can ask for display bounds.
        use_screen_table(nullptr);
        close_test_window();
        cfg_load(nullptr);
    }
    // Places the window and returns what was logged, so an empty string means that nothing was
    // reported.
    std::string place(int side, int first) {
        testing::internal::CaptureStderr();
        host_place_two_copies(side, first);
        return testing::internal::GetCapturedStderr();
    }
    // Position and size as one string, such as "0,280 640x480", read back from SDL rather than
    // from the settings.
    std::string where() {
        int x, y, w, h;
        SDL_GetWindowPosition(host_window_for_test(), &x, &y);
        SDL_GetWindowSize(host_window_for_test(), &w, &h);
        return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" + std::to_string(h);
    }
};

TEST_F(TwoCopies, OneDisplaySideBySide) {
    // Each copy gets half of the usable 1920, which is 960. Scale 2 needs 1280, so scale 1 is
    // used. The left copy starts at 0, the right one at 1920 - 640 = 1280, both at y = (1040 -
    // 480) / 2 = 280.
    ScreenTable one{{{0, 0, 1920, 1080}}, {{0, 0, 1920, 1040}}, 0};
    use_screen_table(&one);
    EXPECT_EQ(place(1, 0), "[HOST] two players on this computer: one monitor, left half, 640x480\n");
    EXPECT_EQ(where(), "0,280 640x480");
    EXPECT_EQ(place(2, 0), "[HOST] two players on this computer: one monitor, right half, 640x480\n");
    EXPECT_EQ(where(), "1280,280 640x480");
    // The widescreen picture is 854 wide and still fits into 960. The right copy stays against the
    // right edge: 1920 - 854 = 1066.
    disp_widescreen = 1;
    EXPECT_EQ(place(2, 0), "[HOST] two players on this computer: one monitor, right half, 854x480\n");
    EXPECT_EQ(where(), "1066,280 854x480");

    // A wide display takes a larger scale; fullscreen is left for the run.
    disp_widescreen = 0;
    // Half of 3840 is 1920, exactly scale 3, and its height of 1440 fits into 2100. The window is
    // centred at (2100 - 1440) / 2 = 330.
    ScreenTable wide{{{0, 0, 3840, 2160}}, {{0, 0, 3840, 2100}}, 0};
    use_screen_table(&wide);
    disp_window_mode = 1;
    // Setting the variable alone would not change the window. Both are made fullscreen, so that
    // the checks below prove both are undone.
    SDL_SetWindowFullscreen(host_window_for_test(), SDL_WINDOW_FULLSCREEN_DESKTOP);
    place(1, 0);
    EXPECT_EQ(disp_window_mode, 0);
    EXPECT_EQ(SDL_GetWindowFlags(host_window_for_test()) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    EXPECT_EQ(where(), "0,330 1920x1440");

    ScreenTable unknown{{}, {}, -1};
    use_screen_table(&unknown);
    place(2, 0);
    // The right half of the assumed 1280 x 960 starts at 640, and (960 - 480) / 2 is 240.
    EXPECT_EQ(where(), "640,240 640x480") << "1280 x 960 at 0,0 when the bounds cannot be read";
}

TEST_F(TwoCopies, TwoDisplays) {
    ScreenTable two{{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}, {{0, 0, 1920, 1040}, {1920, 0, 1280, 1024}}, 0};
    use_screen_table(&two);
    // An unusual position, so that any move of the first copy would be seen.
    SDL_SetWindowPosition(host_window_for_test(), 10, 20);
    EXPECT_EQ(place(1, 0), "") << "the first copy stays where it is";
    EXPECT_EQ(where(), "10,20 640x480");
    EXPECT_EQ(place(2, 0), "[HOST] two players on this computer: this is the second copy, on monitor 2\n");
    // Centred on the second monitor: 1920 + (1280 - 640) / 2 = 2240 and (1024 - 480) / 2 = 272.
    EXPECT_EQ(where(), "2240,272 640x480");
    // The second argument is the first copy's monitor, counted from 0, while the message counts
    // from 1. With the first copy on index 1, the second one goes to monitor 1.
    EXPECT_EQ(place(2, 1), "[HOST] two players on this computer: this is the second copy, on monitor 1\n");
    // (1080 - 480) / 2 = 300, so centring uses the full bounds here; the usable height of 1040
    // would give 280.
    EXPECT_EQ(where(), "640,300 640x480");
    disp_window_mode = 1;
    SDL_SetWindowFullscreen(host_window_for_test(), SDL_WINDOW_FULLSCREEN_DESKTOP);
    EXPECT_EQ(place(2, 0),
              "[HOST] two players on this computer: this is the second copy, on monitor 2 (fullscreen)\n");
    // Unlike the side-by-side case, fullscreen is kept, as each copy has a monitor to itself.
    EXPECT_NE(SDL_GetWindowFlags(host_window_for_test()) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    SDL_SetWindowFullscreen(host_window_for_test(), 0);
    disp_window_mode = 0;

    // The table is used through its pointer, so changing the field is enough. The result is the
    // index of the window's display, and an unknown one, -1, counts as the first.
    two.window_display = 1;
    EXPECT_EQ(host_place_first_copy(), 1);
    two.window_display = -1;
    EXPECT_EQ(host_place_first_copy(), 0);
}

}  // namespace
