// Picture comparison gate and screenshot switches. They are read once per
// process, so each case runs in a fresh child process of this test program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "video/pic_gate.h"
#include "support/gpu_test_util.h"
#include "support/self_child.h"
#include "support/test_files.h"
#include "video/gpu.h"
#include "video/rast_frame.h"

namespace {

bool exists(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
int count(const std::string &hay, const std::string &needle) {
    int n = 0;
    for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) n++;
    return n;
}

// The child enters the same test again and takes its test_child_mode() branch. The tests here
// check just that a mode is set, not which one.
ChildRun child(const char *mode, std::vector<std::string> env) {
    env.push_back("LP_NUM_THREADS=2");
    return run_self_child(mode, env);
}

// ---- screenshots ----

void shots_child() {
    // Calls the screenshot hook for frames 0 to 40 in order without drawing anything; the tests'
    // expected file lists depend on this range.
    for (uint32_t f = 0; f <= 40; f++) pic_shots_frame(f);
    // Leaving here keeps the child out of the parent's half of the test, which would start another
    // child.
    exit(0);
}

TEST(PicShots, ListFramesGoToTheListFolder) {
    if (test_child_mode()) shots_child();
    const std::string dir = test_scratch_dir("shotlist");
    // Ranges include both ends, so "5,8-9" means frames 5, 8 and 9. The two bare names remove the
    // other screenshot switches, as an interval folder would take over the list frames.
    ChildRun r = child("list", {"QP7_SHOTLIST=" + dir + ":5,8-9", "QP7_SHOTS", "QP7_SHOT"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (int f = 0; f <= 40; f++) {
        char name[32];
        snprintf(name, sizeof name, "/f%05d.ppm", f);
        EXPECT_EQ(exists(dir + name), f == 5 || f == 8 || f == 9) << f;
    }
    const std::string ppm = read_file(dir + "/f00008.ppm");
    ASSERT_EQ(ppm.size(), 15u + 640 * 480 * 3);
    EXPECT_EQ(ppm.substr(0, 15), "P6\n640 480\n255\n");
    // List pictures are written without a message; the "[QP7] frame" line belongs to the single
    // shot.
    EXPECT_EQ(r.err.find("[QP7]"), std::string::npos) << r.err;
}

TEST(PicShots, IntervalFolderTakesListFramesOnce) {
    if (test_child_mode()) shots_child();
    const std::string dir = test_scratch_dir("shots"), list = test_scratch_dir("shots_list");
    // Interval 10 gives frames 0, 10, 20, 30 and 40. Frame 20 is in both switches and 33 just in
    // the list, which covers the shared and the added case.
    ChildRun r = child("interval", {"QP7_SHOTS=" + dir + ":10", "QP7_SHOTLIST=" + list + ":20,33", "QP7_SHOT"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> want = {"f00000.ppm", "f00010.ppm", "f00020.ppm", "f00030.ppm", "f00033.ppm",
                                     "f00040.ppm"};
    for (const std::string &n : want) EXPECT_TRUE(exists(dir + "/" + n)) << n;
    EXPECT_FALSE(exists(dir + "/f00005.ppm"));
    // The list folder exists and could be written to, so its emptiness shows that the interval
    // folder was chosen and not that writing failed.
    EXPECT_FALSE(exists(list + "/f00020.ppm"));
    EXPECT_FALSE(exists(list + "/f00033.ppm"));
}

TEST(PicShots, SingleShotAtItsFrameWithItsLine) {
    if (test_child_mode()) shots_child();
    const std::string dir = test_scratch_dir("shot");
    // The frame number may be hexadecimal: 0x10 is frame 16, and the message prints it in decimal.
    ChildRun r = child("single", {"QP7_SHOT=" + dir + "/one.ppm:0x10", "QP7_SHOTS", "QP7_SHOTLIST"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists(dir + "/one.ppm"));
    // The child goes on to frame 40, so a count of exactly 1 also shows that later frames do not
    // repeat the shot.
    EXPECT_EQ(count(r.err, "[QP7] frame 16 -> " + dir + "/one.ppm\n"), 1) << r.err;
}

TEST(PicShots, UnwritableFoldersAndValuesWithoutColonAreSkippedSilently) {
    if (test_child_mode()) shots_child();
    const std::string dir = test_scratch_dir("shot_missing") + "/no/such/folder";
    // None of the folders in these values exists. The switches must neither create them nor print
    // an error, and the child must still end with status 0.
    ChildRun r = child("missing", {"QP7_SHOT=" + dir + "/one.ppm:3", "QP7_SHOTS=" + dir + ":1",
                                   "QP7_SHOTLIST=" + dir + ":1-4", "QP7_GPU_GATE=" + dir});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(exists(dir));
}

// ---- the gate ----

// A record that both renderers draw alike: black, no layer, identity gamma.
FrameRecord *black_record() {
    // The caller owns the record and releases it with free().
    FrameRecord *f = gpu_test_record();
    f->colour.background = 0;
    return f;
}

TEST(PicGate, IdenticalPicturesGiveAZeroLineAndTheFiles) {
    if (test_child_mode()) {
        // The ROM data must be in place before the first pic_gate_frame call, because the gate's
        // start-up fails without it.
        gpu_test_roms();
        pic_gate_frame(0);   // sets the gate up; no record yet
        FrameRecord *f = black_record();
        // The rectangle lies wholly at negative coordinates. It raises the polygon count to 1 but
        // touches no pixel, so both pictures stay black.
        gpu_test_rect(f, -50, -50, -10, -10);   // one polygon, off the picture
        // Frame 6 is a multiple of the interval 3, so it is compared.
        pic_gate_record(6, f);
        free(f);
        exit(0);
    }
    const std::string dir = test_scratch_dir("gate");
    ChildRun r = child("gate", {"QP7_GPU_GATE=" + dir + ":3", "QP7_GATE_WIDEPOLYS", "QP7_GATE_FOG",
                                "QP7_GATE_TEXTMASK", "QP7_RES", "QP7_WIDE"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(r.err, "[GATE] frame 6: 1 polygons; mean 0.000/255, 0 px differ, 0 px > 16 (0.000%), max 0\n"),
              1)
        << r.err;
    for (const char *n : {"/soft_00006.ppm", "/gpu_00006.ppm"}) {
        const std::string ppm = read_file(dir + n);
        ASSERT_EQ(ppm.size(), 15u + 640 * 480 * 3) << n;
        EXPECT_EQ(ppm.substr(0, 15), "P6\n640 480\n255\n");
    }
    EXPECT_FALSE(exists(dir + "/gpufull_00006.ppm"));   // scale 1, no margin
}

// The views, and the whole target at scale 2 with a margin.
TEST(PicGate, ViewsAndTheWholeTarget) {
    if (test_child_mode()) {
        // The fog view writes work/pcz.txt relative to the current folder, so the child moves to a
        // scratch folder where the parent has already made work.
        child_check(chdir(getenv("GV_DIR")) == 0, "chdir");
        gpu_test_roms();
        pic_gate_frame(1);
        // Scale and margin are set by call here, as QP7_RES and QP7_WIDE are removed from the
        // child's environment.
        gpu_set_scale(2);
        gpu_set_margin(20);
        FrameRecord *f = black_record();
        f->colour.c404_flags = 5;
        // Just the first layer pixel gets a value, so its neighbour (1, 0) can stand for an
        // uncovered pixel in the text mask.
        f->layer_pixels[0] = 0x8000 | 7;
        PolygonRecord *p = gpu_test_rect(f, 10, 10, 700, 100);   // 690 wide
        p->color = 0x1200;
        // This one is 40 wide, well below the default width threshold, and is listed because of
        // its stencil flag.
        gpu_test_rect(f, 10, 10, 50, 50)->stencil = 1;
        gpu_test_rect(f, 10, 10, 50, 50);                        // neither wide nor stencil
        // The count shows up as "3 entries" in the summary line, just as register 11 shows up as
        // "AB" in the fog line.
        f->entry_count = 3;
        f->c404_regs[11] = 0xAB;
        pic_gate_record(4, f);
        // Frame 4 uses the default threshold. With 20, the plain 40 wide rectangle is listed at
        // frame 5 as well.
        setenv("QP7_GATE_WIDEMIN", "20", 1);   // read again at every gate frame
        pic_gate_record(5, f);
        free(f);
        exit(0);
    }
    const std::string dir = test_scratch_dir("gate_views");
    const std::string cwd = test_scratch_dir("gate_views_cwd");
    ASSERT_EQ(mkdir((cwd + "/work").c_str(), 0755), 0);
    // QP7_GATE_WIDEMIN is removed so that frame 4 really runs with the default threshold.
    ChildRun r = child("views", {"GV_DIR=" + cwd, "QP7_GPU_GATE=" + dir + ":1", "QP7_GATE_WIDEPOLYS=1", "QP7_GATE_FOG=1",
                                 "QP7_GATE_TEXTMASK=1", "QP7_GATE_WIDEMIN", "QP7_RES", "QP7_WIDE"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Two gate frames are recorded, so lines that do not depend on the threshold are expected
    // twice.
    EXPECT_EQ(count(r.err, "[GATE]  1 stencil, 0 blend, prioverchar 0:0 2:3 7:0, 3 entries\n"), 2) << r.err;
    EXPECT_EQ(count(r.err, "[GATE]  poly 0: n 4 x 10.0..700.0 y 10.0..100.0 pal 1200 cmode 0 tbase 00000 "
                           "zkey 200000 vp 320,240 0,0 st 0 uv0 0.0,0.0 uv2 64.0,64.0\n"),
              2)
        << r.err;
    EXPECT_EQ(count(r.err, "[GATE]  poly 1: n 4"), 2) << r.err;
    EXPECT_EQ(count(r.err, "[GATE]  poly 2: n 4"), 1) << r.err;   // only with the lower threshold
    EXPECT_EQ(count(r.err, "[GATE]  fog RGB AB 00 00; PCZ 0/512 non-zero: 0000"), 2) << r.err;
    const std::vector<std::string> pcz = read_lines(cwd + "/work/pcz.txt");
    ASSERT_EQ(pcz.size(), 512u);
    EXPECT_EQ(pcz[0], "0 0");
    EXPECT_EQ(pcz[511], "511 0");
    const std::string full = read_file(dir + "/gpufull_00004.ppm");
    // The margin is added on both sides before scaling: (640 + 2 * 20) * 2 = 1360 wide, and 480 *
    // 2 = 960 high.
    const std::string head = "P6\n1360 960\n255\n";
    ASSERT_EQ(full.size(), head.size() + 1360u * 960 * 3);
    EXPECT_EQ(full.substr(0, head.size()), head);
    const std::string mask = read_file(dir + "/text_00005.ppm");
    ASSERT_EQ(mask.size(), 15u + 640 * 480 * 3);
    // Offset 15 skips the header, 3 skips pixel (0, 0), and 2 selects the blue byte. The cast
    // keeps a byte above 0x7F from comparing as a negative number.
    EXPECT_EQ((uint8_t)mask[15 + 3 + 2], 0x40);   // pixel (1, 0): uncovered
}

TEST(PicGate, WithoutAGpuRendererTheGateIsOff) {
    if (test_child_mode()) {
        pic_gate_frame(0);   // no ROM data: start-up fails
        FrameRecord *f = black_record();
        // Frame 2 would be due at interval 2. After the failed start-up it must give neither a
        // comparison line nor a second message.
        pic_gate_record(2, f);
        free(f);
        exit(0);
    }
    const std::string dir = test_scratch_dir("gate_off");
    ChildRun r = child("off", {"QP7_GPU_GATE=" + dir + ":2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(r.err, "[GATE] no GPU renderer: "), 1) << r.err;
    EXPECT_EQ(count(r.err, "[GATE] frame"), 0) << r.err;
}

// In a window run whose picture is on the GPU the gate draws with the
// window's renderer and leaves the window's context current.
TEST(PicGate, WindowRunKeepsItsRendererAndContext) {
    if (test_child_mode()) {
        SDL_Window *win = gpu_test_window();
        child_check(win != nullptr, "window");
        gpu_test_roms();
        setenv("QP7_GPU", "1", 1);  // Mesa's llvmpipe here: the window run draws on it all the same
        // The window's renderer has to be running before the gate is set up, so that the gate
        // finds it and has no need to make its own.
        child_check(gpu_init() == 1, "init");
        // Taken before the gate runs, to be compared with the context that is current afterwards.
        SDL_GLContext ctx = SDL_GL_GetCurrentContext();
        pic_gate_frame(0);
        FrameRecord *f = black_record();
        pic_gate_record(2, f);
        child_check(SDL_GL_GetCurrentContext() == ctx, "the window's context is not current");
        // SDL numbers its windows from 1 upwards and returns null for unused numbers, so this
        // short scan covers the few windows a child could have made.
        for (Uint32 id = 1; id < 16; id++) {
            SDL_Window *w = SDL_GetWindowFromID(id);
            child_check(!w || strcmp(SDL_GetWindowTitle(w), "qp7 gate") != 0, "a gate window was made");
        }
        free(f);
        exit(0);
    }
    const std::string dir = test_scratch_dir("gate_window");
    ChildRun r = child("window", {"QP7_GPU_GATE=" + dir + ":2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The text ends after the mean, so this case leaves the pixel counts and the maximum
    // unchecked.
    EXPECT_EQ(count(r.err, "[GATE] frame 2: 0 polygons; mean 0.000/255"), 1) << r.err;
}

// Background, layer and gamma: identical pictures from both renderers.
TEST(PicGate, LayerAndGammaFrameIsIdentical) {
    if (test_child_mode()) {
        gpu_test_roms();
        pic_gate_frame(1);
        FrameRecord *f = gpu_test_record();
        // A background that is not black shows between the layer pixels, so both sources take part
        // in the comparison.
        f->colour.background = 0x405060;
        f->colour.c404_flags = 5;
        // Each third pixel is set with bit 15 on, and the low 15 bits run through the values and
        // wrap: pixel 32769 gets 0x8001. As 640 is no multiple of 3, the pattern shifts from row
        // to row.
        for (int i = 0; i < 640 * 480; i += 3) f->layer_pixels[i] = (uint16_t)(0x8000 | (i & 0x7FFF));
        // Table 0 is turned upside down, 0 to 255 and 255 to 0, so a renderer that left gamma out
        // would give a different picture.
        for (int i = 0; i < 256; i++) f->gamma[0][i] = (uint8_t)(255 - i);
        pic_gate_record(7, f);
        free(f);
        exit(0);
    }
    const std::string dir = test_scratch_dir("gate_layer");
    ChildRun r = child("layer", {"QP7_GPU_GATE=" + dir + ":1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(r.err, "[GATE] frame 7: 0 polygons; mean 0.000/255, 0 px differ, 0 px > 16 (0.000%), max 0\n"),
              1)
        << r.err;
}

}  // namespace
