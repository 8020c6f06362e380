// `qp7 --window` as a subprocess on an X server (Xvfb): the window really
// appears, where and as large as the display settings say, as the X server
// reports it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/mips_kit.h"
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

// Starts qp7 with args on a w x h screen, waits (bounded) for its window,
// reads place and size from the X server, then ends the process.
XRun run_on_xvfb(const std::string &dir, const std::string &args, const char *screen) {
    std::string script =
        "\"$QP7\" " + args + " 2>qp7.err & pid=$!\n"
        "i=0; while [ $i -lt 100 ]; do\n"
        "  if xwininfo -name Quillfin >info.txt 2>/dev/null; then break; fi\n"
        "  sleep 0.1; i=$((i+1))\n"
        "done\n"
        "sleep 0.5; xwininfo -name Quillfin >info.txt 2>/dev/null\n"
        "kill -KILL $pid; wait $pid 2>/dev/null; cat qp7.err >&2; cat info.txt\n";
    XRun x;
    x.r = run_process("/usr/bin/xvfb-run", {"-a", "-s", std::string("-screen 0 ") + screen, "sh", "-c", script}, dir,
                      {std::string("QP7=") + QP7_BIN, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                       "LP_NUM_THREADS=1"});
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

// --pos places the window; a scale on the command line sizes it.
TEST(XvfbWindow, PositionFromTheCommandLine) {
    std::string dir = running_rom_set("xvfb_pos");
    XRun x = run_on_xvfb(dir, "--pos 100,60 --window 1", "1280x1024x24");
    EXPECT_EQ(x.x, 100) << x.r.out << x.r.err;
    EXPECT_EQ(x.y, 60);
    EXPECT_EQ(x.w, 640);
    EXPECT_EQ(x.h, 480);
}

}  // namespace
