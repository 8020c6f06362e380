// `qp7 --window` as a subprocess on an X server (Xvfb): the window really
// appears, where and as large as the display settings say, as the X server
// reports it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/mips_kit.h"
#include "support/self_child.h"
#include "support/romset_maker.h"
#include "support/test_files.h"
#include "support/wait_for.h"

namespace {

struct XRun {
    ProcessResult r;
    int x = -1, y = -1, w = -1, h = -1;
};

// Shell functions for the scripts run under xvfb-run: until_ok CMD polls
// the command until it succeeds (1 when qp7, $pid, ended first or two
// minutes passed, with the reason on standard output); geom prints the
// window's "X Y W H" as the X server reports it.
const char *kScriptKit =
    "end=$(( $(date +%s) + 120 ))\n"
    "alive() { grep -q '^State:[[:space:]]*[^Z]' /proc/$pid/status 2>/dev/null; }\n"
    "until_ok() {\n"
    "  while ! eval \"$1\"; do\n"
    "    if ! alive; then echo \"qp7 ended while waiting for: $1\"; return 1; fi\n"
    "    if [ $(date +%s) -ge $end ]; then echo \"timed out waiting for: $1\"; return 1; fi\n"
    "    sleep 0.1\n"
    "  done\n"
    "}\n"
    "geom() { xwininfo -name Quillfin 2>/dev/null | sed -n 's/^  Absolute upper-left [XY]: *//p; "
    "s/^  Width: *//p; s/^  Height: *//p' | tr '\\n' ' '; }\n";

// Starts qp7 with args on a w x h screen, waits for the game's second frame
// and the `ready` log text, then for the window to stand at `want`
// ("X Y W H"; it may move and grow while the window manager-less server
// settles it), reads place and size from the X server, then ends the
// process.
XRun run_on_xvfb(const std::string &dir, const std::string &args, const char *screen, const char *want,
                 const std::string &ready = "[PC] frame 2 ", const std::vector<std::string> &env = {}) {
    std::string script = std::string(kScriptKit) +
                         "\"$QP7\" " + args + " 2>qp7.err & pid=$!\n"
                         "until_ok 'grep -q \"^\\[PC\\] frame 2 \" qp7.err' && until_ok 'grep -qF \"$READY\" qp7.err' && "
                         "until_ok '[ \"$(geom)\" = \"$WANT \" ]'\n"
                         "xwininfo -name Quillfin >info.txt 2>/dev/null\n"
                         "kill -KILL $pid; wait $pid 2>/dev/null; cat qp7.err >&2; cat info.txt\n";
    std::vector<std::string> vars = {std::string("QP7=") + QP7_BIN, std::string("WANT=") + want, "READY=" + ready,
                                     "QP7_PCLOG=1", "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                                     "LP_NUM_THREADS=1"};
    vars.insert(vars.end(), env.begin(), env.end());
    XRun x;
    x.r = run_process("/usr/bin/xvfb-run", {"-a", "-s", std::string("-screen 0 ") + screen, "sh", "-c", script}, dir,
                      vars);
    x.r.err = drop_lines(x.r.err, "[PC] ");
    for (const std::string &line : read_lines(dir + "/info.txt")) {
        int v;
        if (sscanf(line.c_str(), "  Absolute upper-left X: %d", &v) == 1) x.x = v;
        if (sscanf(line.c_str(), "  Absolute upper-left Y: %d", &v) == 1) x.y = v;
        if (sscanf(line.c_str(), "  Width: %d", &v) == 1) x.w = v;
        if (sscanf(line.c_str(), "  Height: %d", &v) == 1) x.h = v;
    }
    return x;
}

// Scale 4 does not fit a 1920 x 1040 screen: a scale-2 window, centred,
// with the setting kept in the file.
TEST(XvfbWindow, ScaleThatDoesNotFitTheScreen) {
    std::string dir = running_rom_set("xvfb_fit");
    write_file(dir + "/qfish.cfg", "window_scale = 4\n");
    XRun x = run_on_xvfb(dir, "--window", "1920x1040x24", "320 40 1280 960");
    EXPECT_NE(x.r.err.find("[DISPLAY] 4x does not fit this display; using 2x\n"), std::string::npos) << x.r.err;
    EXPECT_NE(x.r.err.find("[QP7] power-on"), std::string::npos) << x.r.err;
    EXPECT_EQ(x.w, 1280) << x.r.out;
    EXPECT_EQ(x.h, 960);
    EXPECT_EQ(x.x, 320);
    EXPECT_EQ(x.y, 40);
    EXPECT_EQ(read_file(dir + "/qfish.cfg"), "window_scale = 4\n");
}

// Fullscreen on a bare X server (no window manager, as many cabinets run):
// the window itself takes the screen, and the picture is laid out in the
// size the window really has (the window shot is of the drawable the layout
// used). Desktop and exclusive fullscreen alike.
TEST(XvfbWindow, FullscreenWithoutAWindowManager) {
    struct Case {
        const char *args, *settings;
    } cases[] = {{"--window --fullscreen", ""}, {"--window", "window_mode = 2\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args + std::string(" ") + c.settings);
        std::string dir = running_rom_set("xvfb_fullscreen");
        write_file(dir + "/qfish.cfg", c.settings);
        XRun x = run_on_xvfb(dir, c.args, "1920x1080x24", "0 0 1920 1080", "[HOST] window -> shot.ppm",
                             {"QP7_WINSHOT=shot.ppm:20", "QP7_GPU=0"});
        EXPECT_EQ(x.x, 0) << x.r.out << x.r.err;
        EXPECT_EQ(x.y, 0);
        EXPECT_EQ(x.w, 1920);
        EXPECT_EQ(x.h, 1080);
        std::string shot = read_file(dir + "/shot.ppm");
        EXPECT_EQ(shot.substr(0, 17), "P6\n1920 1080\n255\n") << x.r.err;
    }
}

// --pos places the window; a scale on the command line sizes it.
TEST(XvfbWindow, PositionFromTheCommandLine) {
    std::string dir = running_rom_set("xvfb_pos");
    XRun x = run_on_xvfb(dir, "--pos 100,60 --window 1", "1280x1024x24", "100 60 640 480");
    EXPECT_EQ(x.x, 100) << x.r.out << x.r.err;
    EXPECT_EQ(x.y, 60);
    EXPECT_EQ(x.w, 640);
    EXPECT_EQ(x.h, 480);
}

// Key presses through the X server's test extension, from a child of this
// test program. Xlib and XTest are reached with dlopen: a few entry points
// declared here, no headers needed. After each key the child waits for the
// line the game writes for it in `log`; at the end, for two frames of the
// running game.
void send_x_keys(const char *window_text, const char *log) {
    void *x11 = dlopen("libX11.so.6", RTLD_NOW), *xtst = dlopen("libXtst.so.6", RTLD_NOW);
    child_check(x11 && xtst, "libX11 / libXtst: %s", dlerror());
    using Display = void;
    auto open_display = (Display * (*)(const char *)) dlsym(x11, "XOpenDisplay");
    auto keysym_to_keycode = (unsigned char (*)(Display *, unsigned long))dlsym(x11, "XKeysymToKeycode");
    auto set_focus = (int (*)(Display *, unsigned long, int, unsigned long))dlsym(x11, "XSetInputFocus");
    auto sync = (int (*)(Display *, int))dlsym(x11, "XSync");
    auto fake_key = (int (*)(Display *, unsigned, int, unsigned long))dlsym(xtst, "XTestFakeKeyEvent");
    child_check(open_display && keysym_to_keycode && set_focus && sync && fake_key, "entry points");
    Display *dpy = open_display(nullptr);
    child_check(dpy != nullptr, "no display");
    set_focus(dpy, strtoul(window_text, nullptr, 0), 2 /* RevertToParent */, 0 /* CurrentTime */);
    sync(dpy, 0);
    // Pause, a screenshot while paused, run again.
    const struct {
        unsigned long sym;
        const char *line;
    } steps[] = {{0x70 /* p */, "[HOST] paused\n"},
                 {0xFFC9 /* F12 */, "[HOST] screenshot screenshots/qp7_0000.ppm\n"},
                 {0x70, "[HOST] running\n"}};
    size_t at = 0;
    for (const auto &step : steps) {
        unsigned code = keysym_to_keycode(dpy, step.sym);
        fake_key(dpy, code, 1, 0);
        fake_key(dpy, code, 0, 0);
        sync(dpy, 0);
        at = wait_for_text(log, step.line, at);
        child_check(at != std::string::npos, "no \"%.*s\" after the key", (int)strlen(step.line) - 1, step.line);
    }
    // Two frames of the running game (the backup RAM changes every frame).
    at = wait_for_text(log, "[PC] frame ", at);
    child_check(at != std::string::npos, "no frame after running again");
    child_check(wait_for_text(log, "[PC] frame ", at + 1) != std::string::npos, "no second frame after running again");
}

// Real key presses reach the game (pause, a screenshot while paused, run
// again); SIGTERM, SDL's quit event, ends the run through the quit
// sequence with the backup RAM saved.
TEST(XvfbWindow, KeysAndSigterm) {
    if (test_child_mode()) {
        send_x_keys(getenv("XKEYS_WINDOW"), getenv("XKEYS_LOG"));
        exit(0);
    }
    std::string dir = running_rom_set("xvfb_keys");
    char self[1024] = {0};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::string script =
        std::string(kScriptKit) +
        "\"$QP7\" --window 1 2>qp7.err & pid=$!\n"
        "until_ok 'grep -q \"^\\[PC\\] frame 2 \" qp7.err' &&\n"
        "  until_ok 'xwininfo -name Quillfin 2>/dev/null | grep -q \"Map State: IsViewable\"' &&\n"
        "  xwininfo -name Quillfin >info.txt 2>/dev/null\n"
        "win=$(sed -n 's/.*Window id: \\(0x[0-9a-f]*\\).*/\\1/p' info.txt)\n"
        "QP7_TEST_CHILD=xkeys XKEYS_WINDOW=$win XKEYS_LOG=\"$PWD/qp7.err\" \"$SELF\" "
        "--gtest_filter=XvfbWindow.KeysAndSigterm >/dev/null 2>keys.err\n"
        "echo \"keys $?\"; cat keys.err\n"
        "kill -TERM $pid; wait $pid; echo \"status $?\"\n"
        "cat qp7.err >&2\n";
    ProcessResult r = run_process("/usr/bin/xvfb-run", {"-a", "-s", "-screen 0 1280x1024x24", "sh", "-c", script}, dir,
                                  {std::string("QP7=") + QP7_BIN, std::string("SELF=") + self, "QP7_PCLOG=1",
                                   "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "LP_NUM_THREADS=1"});
    r.err = drop_lines(r.err, "[PC] ");
    EXPECT_NE(r.out.find("keys 0\n"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("status 0\n"), std::string::npos) << r.out << r.err;
    size_t paused = r.err.find("[HOST] paused\n");
    ASSERT_NE(paused, std::string::npos) << r.err;
    size_t shot = r.err.find("[HOST] screenshot screenshots/qp7_0000.ppm\n", paused);
    EXPECT_NE(shot, std::string::npos) << r.err;
    size_t running = r.err.find("[HOST] running\n", paused);
    EXPECT_NE(running, std::string::npos) << r.err;
    size_t quit = r.err.find("[HOST] quit\n", running);
    EXPECT_NE(quit, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[NV] backup RAM saved to qfish_backup.nv\n", quit), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir + "/screenshots/qp7_0000.ppm").size(), 15u + 640 * 480 * 3);
}

}  // namespace
