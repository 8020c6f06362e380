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

namespace {

// A folder with a ROM set whose program runs for ever, taking vblanks.
std::string running_rom_set(const char *name) {
    std::string dir = test_scratch_dir(name);
    RomsetOptions opt;
    opt.boot = read_bytes(kit_path("vblank", ".bin"));
    std::string error;
    EXPECT_TRUE(romset_write(dir + "/extracted", opt, &error)) << error;
    return dir;
}

struct XRun {
    ProcessResult r;
    int x = -1, y = -1, w = -1, h = -1;
};

// Starts qp7 with args on a w x h screen (no window manager), waits
// (bounded) until its log holds `ready`, reads place and size of its window
// from the X server, then ends the process.
XRun run_on_xvfb(const std::string &dir, const std::string &args, const char *screen,
                 const std::string &ready = "[QP7] power-on", const std::vector<std::string> &env = {}) {
    std::string script =
        "\"$QP7\" " + args + " 2>qp7.err & pid=$!\n"
        "i=0; while [ $i -lt 900 ] && ! grep -qF \"$READY\" qp7.err; do\n"
        "  sleep 0.1; i=$((i+1))\n"
        "done\n"
        "xwininfo -name Quillfin >info.txt 2>/dev/null\n"
        "kill -KILL $pid; wait $pid 2>/dev/null; cat qp7.err >&2; cat info.txt\n";
    std::vector<std::string> vars = {std::string("QP7=") + QP7_BIN, "READY=" + ready, "SDL_VIDEODRIVER=x11",
                                     "SDL_AUDIODRIVER=dummy", "LP_NUM_THREADS=1"};
    vars.insert(vars.end(), env.begin(), env.end());
    XRun x;
    x.r = run_process("/usr/bin/xvfb-run", {"-a", "-s", std::string("-screen 0 ") + screen, "sh", "-c", script}, dir,
                      vars);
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
    XRun x = run_on_xvfb(dir, "--window", "1920x1040x24");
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
        XRun x = run_on_xvfb(dir, c.args, "1920x1080x24", "[HOST] window -> shot.ppm",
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
    XRun x = run_on_xvfb(dir, "--pos 100,60 --window 1", "1280x1024x24");
    EXPECT_EQ(x.x, 100) << x.r.out << x.r.err;
    EXPECT_EQ(x.y, 60);
    EXPECT_EQ(x.w, 640);
    EXPECT_EQ(x.h, 480);
}

// Key presses through the X server's test extension, from a child of this
// test program. Xlib and XTest are reached with dlopen: a few entry points
// declared here, no headers needed.
void send_x_keys(const char *window_text, const char *keys) {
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
    usleep(300000);
    for (const char *k = keys; *k; k++) {
        unsigned long sym = *k == 'p' ? 0x70 /* p */ : 0xFFC9 /* F12 */;
        unsigned code = keysym_to_keycode(dpy, sym);
        fake_key(dpy, code, 1, 0);
        fake_key(dpy, code, 0, 0);
        sync(dpy, 0);
        usleep(300000);
    }
}

// Real key presses reach the game (pause, a screenshot while paused, run
// again); SIGTERM, SDL's quit event, ends the run through the quit
// sequence with the backup RAM saved.
TEST(XvfbWindow, KeysAndSigterm) {
    if (test_child_mode()) {
        send_x_keys(getenv("XKEYS_WINDOW"), "pkp");
        exit(0);
    }
    std::string dir = running_rom_set("xvfb_keys");
    char self[1024] = {0};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::string script =
        "\"$QP7\" --window 1 2>qp7.err & pid=$!\n"
        "i=0; while [ $i -lt 100 ]; do\n"
        "  if xwininfo -name Quillfin >info.txt 2>/dev/null; then break; fi\n"
        "  sleep 0.1; i=$((i+1))\n"
        "done\n"
        "win=$(sed -n 's/.*Window id: \\(0x[0-9a-f]*\\).*/\\1/p' info.txt)\n"
        "QP7_TEST_CHILD=xkeys XKEYS_WINDOW=$win \"$SELF\" --gtest_filter=XvfbWindow.KeysAndSigterm >/dev/null\n"
        "echo \"keys $?\"\n"
        "kill -TERM $pid; wait $pid; echo \"status $?\"\n"
        "cat qp7.err >&2\n";
    ProcessResult r = run_process("/usr/bin/xvfb-run", {"-a", "-s", "-screen 0 1280x1024x24", "sh", "-c", script}, dir,
                                  {std::string("QP7=") + QP7_BIN, std::string("SELF=") + self,
                                   "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy", "LP_NUM_THREADS=1"});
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
