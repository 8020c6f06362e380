// The menu in a whole window run: `qp7 --window 1` with the menu opened at
// start-up, and opened then closed by script, read back from window shots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mips_kit.h"
#include "support/romset_maker.h"
#include "support/test_files.h"

namespace {

// Runs qp7 until its window shot "shot.ppm" is written, then ends it as the
// window's close would (SIGTERM is SDL's quit).
ProcessResult run_until_shot(const std::string &dir, std::vector<std::string> env) {
    std::string script =
        "rm -f shot.ppm qp7.err; : >qp7.err; \"$QP7\" --window 1 2>qp7.err & pid=$!\n"
        "end=$(( $(date +%s) + 120 ))\n"
        "while [ $(date +%s) -lt $end ] && ! grep -q 'window ->' qp7.err; do sleep 0.05; done\n"
        "kill -TERM $pid; wait $pid; echo \"status $?\"; cat qp7.err >&2\n";
    env.push_back(std::string("QP7=") + QP7_BIN);
    env.push_back("SDL_VIDEODRIVER=offscreen");
    env.push_back("SDL_AUDIODRIVER=dummy");
    env.push_back("LP_NUM_THREADS=1");
    env.push_back("QP7_WINSHOT=" + dir + "/shot.ppm:5");
    return run_process("/bin/sh", {"-c", script}, dir, env);
}

struct Ppm {
    int w = 0, h = 0;
    std::string rgb;
    unsigned px(int x, int y, int c) const { return (unsigned char)rgb[((size_t)y * w + x) * 3 + c]; }
    bool black(int x, int y) const { return px(x, y, 0) == 0 && px(x, y, 1) == 0 && px(x, y, 2) == 0; }
};
Ppm read_ppm(const std::string &path) {
    Ppm p;
    std::string s = read_file(path);
    int n = 0;
    if (sscanf(s.c_str(), "P6\n%d %d\n255\n%n", &p.w, &p.h, &n) >= 2 && n > 0) p.rgb = s.substr(n);
    return p;
}

TEST(MenuRun, OpenAtStartShowsTheBarAndTheDisplayDropDown) {
    std::string dir = running_rom_set("menu_run_open");
    ProcessResult r = run_until_shot(dir, {"ENG_UI_OPEN=1:0"});
    EXPECT_NE(r.out.find("status 0"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.err.find("[HOST] no menu"), std::string::npos) << r.err;
    Ppm p = read_ppm(dir + "/shot.ppm");
    ASSERT_EQ(p.w, 640) << r.err;
    ASSERT_EQ(p.h, 480);
    ASSERT_EQ(p.rgb.size(), 640u * 480 * 3);
    // The bar across the top, two lines high (no room for the help text
    // beside five titles at 640), the gap under it, then the drop-down: its
    // texts need more than the page's 440, so it takes the window's width
    // less 4 on each side.
    for (int x : {2, 320, 637}) EXPECT_FALSE(p.black(x, 14)) << x;
    EXPECT_FALSE(p.black(320, 49));
    EXPECT_TRUE(p.black(320, 51));
    EXPECT_FALSE(p.black(4, 100));
    EXPECT_TRUE(p.black(3, 100));
    EXPECT_FALSE(p.black(200, 52));
    EXPECT_FALSE(p.black(200, 100));
    EXPECT_FALSE(p.black(635, 100));
    EXPECT_TRUE(p.black(636, 100));
    EXPECT_FALSE(p.black(200, 475));  // 19 rows: as high as fits, to H - 4
    EXPECT_TRUE(p.black(200, 477));
    // "Display" is the current title: a lighter cell than "File".
    EXPECT_NE(p.px(80, 6, 2), p.px(10, 6, 2));
}

TEST(MenuRun, OpenedAndClosedByScriptLeavesThePicture) {
    std::string dir = running_rom_set("menu_run_script");
    ProcessResult plain = run_until_shot(dir, {});
    std::string without = read_file(dir + "/shot.ppm");
    ProcessResult r = run_until_shot(dir, {"QP7_MENU_AT=2:2:0", "QP7_MENU_KEYS=rb"});
    std::string with = read_file(dir + "/shot.ppm");
    EXPECT_NE(plain.out.find("status 0"), std::string::npos) << plain.err;
    EXPECT_NE(r.out.find("status 0"), std::string::npos) << r.err;
    ASSERT_EQ(without.size(), 15u + 640 * 480 * 3) << plain.err;
    EXPECT_TRUE(with == without);
}

}  // namespace

namespace {

// Rows changed on the Display and Audio pages by script, then File > Exit;
// a second run steps on from the saved values, and the file keeps its
// comment and the lines the program does not know.
TEST(MenuRun, ScriptedChangesAreSavedAndExitEndsTheRun) {
    std::string dir = running_rom_set("menu_run_exit");
    write_file(dir + "/qfish.cfg", "# my settings\nunknown_key = kept\n");
    // Display row 10 (arcade gamma) Left, Audio volume Left, File > Exit.
    std::vector<std::string> env = {"QP7_MENU_AT=2:1:0", "QP7_MENU_KEYS=ddddddddddlnlppddo",
                                    "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "LP_NUM_THREADS=1"};
    for (int run = 1; run <= 2; run++) {
        ProcessResult r = run_process("/usr/bin/timeout", {"30", QP7_BIN, "--window", "1"}, dir, env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("[HOST] quit\n"), std::string::npos) << r.err;
        std::vector<std::string> lines = read_lines(dir + "/qfish.cfg");
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[0], "# my settings");
        EXPECT_EQ(lines[1], "unknown_key = kept");
        std::string all = read_file(dir + "/qfish.cfg");
        // (The picture settings are read back at start-up by the input
        // start-up; the volume by the display settings.)
        EXPECT_NE(all.find("pic_c404 = "), std::string::npos) << all;
        if (run == 1) {
            EXPECT_NE(all.find("pic_c404 = 90\n"), std::string::npos) << all;
        }
        EXPECT_NE(all.find(run == 1 ? "volume = 95\n" : "volume = 90\n"), std::string::npos) << all;
    }
}

}  // namespace
