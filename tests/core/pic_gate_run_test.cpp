// The picture switches in whole headless runs: `qp7 reset` of the paint kit
// program (background, 2D layer, palette and gamma) with the gate and the
// screenshot switches.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/mips_kit.h"
#include "support/romset_maker.h"
#include "support/test_files.h"

namespace {

// stat follows links and answers for folders as well as files, so the same check serves the
// pictures and the folders that must not appear.
bool exists(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// A folder whose extracted/ holds a ROM set around the paint program.
std::string paint_folder(const char *name) {
    std::string dir = test_scratch_dir(name);
    RomsetOptions opt;
    opt.boot = read_bytes(kit_path("paint", ".bin"));
    std::string error;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // be used in a function that returns a string.
    EXPECT_TRUE(romset_write(dir + "/extracted", opt, &error)) << error;
    // The shots folder is made for all three tests. The gate folder is left to the tests that want
    // it, since one test checks that it stays absent.
    mkdir((dir + "/shots").c_str(), 0755);
    return dir;
}

// About seven frames.
ProcessResult run_paint(const std::string &dir, std::vector<std::string> env) {
    // The other picture switches are removed first.
    std::vector<std::string> all;
    // A bare name without "=" asks for that variable to be removed, so switches set in the
    // developer's own shell cannot change the result.
    for (const char *v : {"QP7_GPU_GATE", "QP7_SHOTS", "QP7_SHOTLIST", "QP7_SHOT", "QP7_GATE_WIDEPOLYS",
                          "QP7_GATE_FOG", "QP7_GATE_TEXTMASK", "QP7_RES", "QP7_WIDE", "QP7_GPU", "QP7_GAMMA"})
        all.push_back(v);
    // The removals go in front of the test's own settings. Behind them, the bare QP7_GPU_GATE
    // would take away the "QP7_GPU_GATE=gate:3" that the test has just asked for.
    env.insert(env.begin(), all.begin(), all.end());
    // The offscreen driver lets SDL start on a machine without a display.
    env.push_back("SDL_VIDEODRIVER=offscreen");
    env.push_back("LP_NUM_THREADS=2");
    // The program runs inside dir, which is why relative values such as "gate:3" or "one.ppm:6"
    // end up below it.
    return run_process(QP7_BIN, {"reset", "20000000"}, dir, env);
}

// A P6 picture of 640 x 480 whose pixels are not all black.
bool painted(const std::string &path) {
    const std::string ppm = read_file(path);
    // The header is 3 + 8 + 4 = 15 bytes, so the whole file must be 15 + 921600 = 921615 bytes
    // long.
    if (ppm.size() != 15 + 640 * 480 * 3 || ppm.substr(0, 15) != "P6\n640 480\n255\n") return false;
    return ppm.find_first_not_of('\0', 15) != std::string::npos;
}

TEST(PicGateRun, GateAndScreenshotsOfAPaintedPicture) {
    const std::string dir = paint_folder("gate_run");
    mkdir((dir + "/gate").c_str(), 0755);
    ProcessResult r = run_paint(dir, {"QP7_GPU_GATE=gate:3", "QP7_SHOTLIST=shots:2,4-5", "QP7_SHOT=one.ppm:6"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Going on to frame 8 also covers frames after the end of the list. With one digit per frame,
    // "f0000" plus the digit gives the five-digit file name.
    for (int f = 0; f <= 8; f++) {
        const std::string p = dir + "/shots/f0000" + std::to_string(f) + ".ppm";
        EXPECT_EQ(exists(p), f == 2 || f == 4 || f == 5) << p;
    }
    EXPECT_TRUE(exists(dir + "/one.ppm"));
    EXPECT_NE(r.err.find("[QP7] frame 6 -> one.ppm\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[GATE] no GPU renderer"), std::string::npos) << r.err;
    EXPECT_TRUE(painted(dir + "/shots/f00004.ppm"));
    // The paint program draws no polygons, so the count is 0 and the comparison rests on
    // background, layer, palette and gamma.
    EXPECT_NE(r.err.find("[GATE] frame 3: 0 polygons; mean 0.000/255, 0 px differ, 0 px > 16 (0.000%), max 0\n"),
              std::string::npos)
        << r.err;
    // Two black pictures would also be equal, so both files must show something before their bytes
    // are compared.
    EXPECT_TRUE(painted(dir + "/gate/soft_00003.ppm"));
    EXPECT_TRUE(painted(dir + "/gate/gpu_00003.ppm"));
    EXPECT_EQ(read_file(dir + "/gate/soft_00003.ppm"), read_file(dir + "/gate/gpu_00003.ppm"));
}

TEST(PicGateRun, WholeTargetAtScaleTwo) {
    const std::string dir = paint_folder("gate_run_full");
    mkdir((dir + "/gate").c_str(), 0755);
    ProcessResult r = run_paint(dir, {"QP7_GPU_GATE=gate:3", "QP7_RES=2"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.err.find("[GATE] frame 3"), std::string::npos) << r.err;
    const std::string full = read_file(dir + "/gate/gpufull_00003.ppm");
    const std::string head = "P6\n1280 960\n255\n";
    // Scale 2 turns 640 x 480 into 1280 x 960. The header is one byte longer than usual, 16
    // instead of 15, because the width has four digits.
    ASSERT_EQ(full.size(), head.size() + 1280u * 960 * 3);
    EXPECT_EQ(full.substr(0, head.size()), head);
}

TEST(PicGateRun, IntervalFolderWinsAndBadValuesStaySilent) {
    const std::string dir = paint_folder("gate_run_silent");
    // The gate value has no colon and so leaves the gate off. QP7_SHOTS asks for each second
    // frame, and frame 3 of the list must join them in shots instead of going to list.
    ProcessResult r = run_paint(dir, {"QP7_GPU_GATE=gate", "QP7_SHOTS=shots:2", "QP7_SHOTLIST=list:3",
                                      "QP7_SHOT=no/such/folder/one.ppm:4"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("[GATE]"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[QP7] frame 4 ->"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir + "/gate"));
    // Frames 2, 4 and 6 come from the interval and frame 3 from the list. Frame 1 is in neither,
    // so it must be missing.
    for (const char *n : {"f00002.ppm", "f00003.ppm", "f00004.ppm", "f00006.ppm"})
        EXPECT_TRUE(exists(dir + "/shots/" + n)) << n;
    EXPECT_FALSE(exists(dir + "/shots/f00001.ppm"));
    EXPECT_FALSE(exists(dir + "/list"));
}

}  // namespace
