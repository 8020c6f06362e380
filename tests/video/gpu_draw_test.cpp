// GPU renderer drawing on a real OpenGL context (Mesa llvmpipe through SDL's
// offscreen driver): analytic pixel checks of the layer priority rule, the
// side margins, read-back sampling and the seam-test colours, and scene by
// scene comparisons with the software picture by the gate's metric.
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "support/gpu_test_util.h"
#include "support/self_child.h"
#include "support/test_files.h"
#include "video/gpu.h"
#include "video/rast_frame.h"

namespace {

// Writes a picture of 0x00RRGGBB pixels as a P6 file for looking at, into
// the folder QP7_TEST_PICTURES names (nothing when it is unset).
void save_ppm(const std::string &name, const uint32_t *px, int w = 640, int h = 480) {
    const char *dir = getenv("QP7_TEST_PICTURES");
    if (!dir) return;
    const std::string path = std::string(dir) + "/" + name;
    std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    // Each pixel becomes three bytes, red first: 0x336699 is written as 33 66 99. The casts keep
    // the low eight bits of each shift, so the top byte of a pixel never reaches the file.
    for (int i = 0; i < w * h; i++) {
        s += (char)(px[i] >> 16);
        s += (char)(px[i] >> 8);
        s += (char)px[i];
    }
    write_file(path, s);
}

// Starts the renderer once per process and reuses it in later tests. Scale and margin live in the
// renderer, not in the fixture, so SetUp puts them back to 1 and 0 before each test; without that,
// one test's size would carry over into the next.
class GpuDraw : public ::testing::Test {
protected:
    // Owned by the fixture and released with free(). It starts as null because TearDown also runs
    // when an assertion in SetUp has returned early, and free() accepts null.
    FrameRecord *f = nullptr;
    std::vector<uint32_t> pic = std::vector<uint32_t>(640 * 480);

    void SetUp() override {
        ASSERT_NE(gpu_test_window(), nullptr) << SDL_GetError();
        if (!gpu_active()) {
            // The ROM data has to be in place before gpu_init, which otherwise fails.
            gpu_test_roms();
            setenv("QP7_GPU", "1", 1);  // Mesa's llvmpipe here: draw on it all the same
            ASSERT_EQ(gpu_init(), 1);
        }
        gpu_set_scale(1);
        gpu_set_margin(0);
        f = gpu_test_record();
    }
    void TearDown() override { free(f); }
    uint32_t at(int x, int y) const { return pic[y * 640 + x]; }
    // Draws the record and reads it back into pic. The read-back is 640 x 480 at any scale and
    // margin, so at() can go on using board coordinates.
    void draw() {
        gpu_draw_frame(f);
        gpu_read_picture(pic.data());
    }
};

TEST_F(GpuDraw, FrameWithoutPolygonsShowsBackgroundLayerAndGamma) {
    f->colour.background = 0x336699;
    // Each channel gets a curve of its own, so a swapped channel or a skipped table shows up in
    // the result.
    for (int i = 0; i < 256; i++) {
        f->gamma[0][i] = (uint8_t)(255 - i);
        f->gamma[1][i] = (uint8_t)(i / 2);
        f->gamma[2][i] = (uint8_t)i;
    }
    f->colour.c404_flags = 5;
    // Bit 15 is set on top of the palette index x + y * 3. The index runs from 600 to 936 in this
    // block, so it never touches that bit.
    for (int y = 100; y < 200; y++)
        for (int x = 300; x < 340; x++) f->layer_pixels[y * 640 + x] = (uint16_t)(0x8000 | (x + y * 3));
    draw();
    // The background goes through gamma as well: 0x336699 becomes 0xCC3399, from 255 - 0x33, 0x66
    // / 2 and an unchanged 0x99.
    EXPECT_EQ(at(0, 0), (uint32_t)((255 - 0x33) << 16 | (0x66 / 2) << 8 | 0x99));
    EXPECT_EQ(at(639, 479), at(0, 0));
    int bad = 0;
    for (int y = 100; y < 200; y++)
        for (int x = 300; x < 340; x++) {
            // The expected value is worked out in the order palette, then gamma. Mismatches are
            // counted so that a broken layer gives one failure instead of up to 4000.
            const uint32_t c = f->palette[x + y * 3];
            const uint32_t want = (uint32_t)(255 - (c >> 16 & 255)) << 16 | ((c >> 8 & 255) / 2) << 8 | (c & 255);
            bad += at(x, y) != want;
        }
    EXPECT_EQ(bad, 0);
}

// A layer pixel is hidden by a polygon with priority 0, comes in front of a
// polygon with priority 2, and stays behind when a polygon with priority 7 is
// drawn last there.
TEST_F(GpuDraw, LayerInFrontFollowsThePriorityRule) {
    f->colour.c404_flags = 5;
    f->palette[0x7000] = 0x10E0F0;
    // The layer covers the whole picture in a single colour, so wherever that colour is missing a
    // polygon has won.
    for (int i = 0; i < 640 * 480; i++) f->layer_pixels[i] = 0x8000 | 0x7000;
    gpu_test_flat(f, 0, 0, 100, 100, 0)->poc = 0;        // layer hidden
    gpu_test_flat(f, 100, 0, 200, 100, 0x100)->poc = 2;  // layer in front
    // Both records cover the same rectangle, and the later one decides: here the result is the
    // colour made from 0x300. The next pair swaps the priorities and the layer wins.
    gpu_test_flat(f, 200, 0, 300, 100, 0x200)->poc = 2;  // then priority 7 on top: polygon
    gpu_test_flat(f, 200, 0, 300, 100, 0x300)->poc = 7;
    gpu_test_flat(f, 300, 0, 400, 100, 0x400)->poc = 7;  // priority 7 then 2 last: layer
    gpu_test_flat(f, 300, 0, 400, 100, 0x500)->poc = 2;
    draw();
    EXPECT_EQ(at(50, 50), gpu_test_flat_colour(f, 0));
    EXPECT_EQ(at(150, 50), 0x10E0F0u);
    EXPECT_EQ(at(250, 50), gpu_test_flat_colour(f, 0x300));
    EXPECT_EQ(at(350, 50), 0x10E0F0u);
    EXPECT_EQ(at(450, 50), 0x10E0F0u);   // layer alone
}

// With a margin of 107, a polygon in a full-width window reaches into both
// margins; one in a narrower window stays inside its rectangle.
TEST_F(GpuDraw, MarginsTakeFullWidthWindowsOnly) {
    gpu_set_margin(107);
    f->colour.background = 0x000000;
    // The polygon runs from -200 to 900, past the target's own limits of -107 and 747, so both
    // margins can be filled right to their outer columns.
    gpu_test_flat(f, -200, 0, 900, 100, 0);
    PolygonRecord *n = gpu_test_flat(f, -200, 200, 900, 300, 0x100);   // window x 120..520
    // The polygon stays 1100 wide against a window of 400, so the edges checked below are the
    // window's and not the polygon's.
    n->vp[0] = 200;
    for (int j = 0; j < 4; j++) n->verts[j][0] = n->verts[j][0] - 120;
    gpu_draw_frame(f);
    const int W = 854;
    std::vector<uint8_t> rgb((size_t)W * 480 * 3);
    // Unlike the picture read-back, this one returns the whole target: 640 + 2 * 107 = 854 columns
    // of three bytes each.
    ASSERT_EQ(gpu_read_rgb(rgb.data(), rgb.size()), W);
    // Here x counts from the left edge of the target, so board column x is found at 107 + x.
    auto px = [&](int x, int y) {
        const uint8_t *p = &rgb[((size_t)y * W + x) * 3];
        return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
    };
    const uint32_t wide = gpu_test_flat_colour(f, 0), narrow = gpu_test_flat_colour(f, 0x100);
    EXPECT_EQ(px(0, 50), wide);
    EXPECT_EQ(px(W - 1, 50), wide);
    // Checks both sides of each window edge. Board columns 119 and 520 are outside, 120 and 519
    // are inside: the left limit belongs to the window and the right one does not.
    EXPECT_EQ(px(107 + 119, 250), 0u);
    EXPECT_EQ(px(107 + 120, 250), narrow);
    EXPECT_EQ(px(107 + 519, 250), narrow);
    EXPECT_EQ(px(107 + 520, 250), 0u);
    EXPECT_EQ(px(5, 250), 0u);
    // The picture read-back leaves the margins out.
    gpu_read_picture(pic.data());
    EXPECT_EQ(at(0, 250), 0u);
    EXPECT_EQ(at(120, 250), narrow);
    EXPECT_EQ(at(0, 50), wide);
}

// At scale 3 the read-back takes the centre pixel of each 3 x 3 block: edges
// at .6 and .4 of a board pixel leave different target pixels covered than
// the block's first or last one.
TEST_F(GpuDraw, ScaleThreeReadsBlockCentres) {
    gpu_set_scale(3);
    f->colour.background = 0;
    // Traced for x: 10.6 * 3 = 31.8 and a pixel is covered when its centre is, so target column 32
    // (centre 32.5) is the first one lit. Board pixel 10 owns columns 30 to 32 and its middle one,
    // 31, stays dark. On the right 100.4 * 3 = 301.2 lights column 300 but not 301, the middle of
    // board pixel 100. Reading the last column would light pixel 10, reading the first would light
    // pixel 100.
    gpu_test_flat(f, 10.6f, 20.6f, 100.4f, 80.4f, 0);
    draw();
    const uint32_t c = gpu_test_flat_colour(f, 0);
    EXPECT_EQ(at(10, 50), 0u);
    EXPECT_EQ(at(11, 50), c);
    EXPECT_EQ(at(99, 50), c);
    EXPECT_EQ(at(100, 50), 0u);
    EXPECT_EQ(at(50, 20), 0u);
    EXPECT_EQ(at(50, 21), c);
    EXPECT_EQ(at(50, 79), c);
    EXPECT_EQ(at(50, 80), 0u);
    std::vector<uint8_t> rgb(1920 * 1440 * 3);
    ASSERT_EQ(gpu_read_rgb(rgb.data(), rgb.size()), 1920);
    // Row 150 of the target belongs to board row 50, well inside the polygon, so only the column
    // decides the result.
    EXPECT_EQ(rgb[(150 * 1920 + 31) * 3], 0);       // first column of board pixel 10 is not covered...
    EXPECT_NE(rgb[(150 * 1920 + 32) * 3 + 1], 0);   // ...but its last one is
    gpu_set_scale(1);
}

TEST_F(GpuDraw, FullReadNeedsRoomForTheWholeTarget) {
    draw();
    // One byte less than the 921600 needed. The call must return 0 and leave the buffer alone,
    // which the 0xA5 filling makes visible.
    std::vector<uint8_t> rgb(640 * 480 * 3 - 1, 0xA5);
    EXPECT_EQ(gpu_read_rgb(rgb.data(), rgb.size()), 0);
    // ASSERT stops at the first changed byte instead of reporting every one of them.
    for (uint8_t b : rgb) ASSERT_EQ(b, 0xA5);
    // Now the size is exactly right: the limit is inclusive, and the return value is the width.
    rgb.push_back(0xA5);
    EXPECT_EQ(gpu_read_rgb(rgb.data(), rgb.size()), 640);
}

TEST_F(GpuDraw, DrawingKeepsTheHostsState) {
    // Unusual numbers, so that a viewport reset to some default cannot pass for a restored one.
    glViewport(1, 2, 30, 40);
    draw();
    // The values start at -1 because 0 is the expected answer for two of them; a query that wrote
    // nothing would otherwise look like a pass.
    GLint vp[4], fbo = -1, prog = -1, active = 0;
    glGetIntegerv(GL_VIEWPORT, vp);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fbo);
    glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(vp[0], 1);
    EXPECT_EQ(vp[3], 40);
    EXPECT_EQ(fbo, 0);
    EXPECT_EQ(prog, 0);
    EXPECT_EQ(active, GL_TEXTURE0);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    // A null record has to give the same return value as a real one. The two calls may run in
    // either order.
    EXPECT_EQ(gpu_draw_frame(nullptr), gpu_draw_frame(f));
}

// Seam test: magenta behind, each polygon in a colour made from its entry.
TEST(GpuSeamTest, PolygonsShowTheirEntryColours) {
    // The same test body runs twice: the parent starts a child process, and the child takes this
    // branch and leaves through exit(0) before it can reach the parent's half. A new process is
    // needed because earlier tests may already have started the renderer here without the
    // seam-test switch.
    if (test_child_mode()) {
        child_check(gpu_test_window() != nullptr, "window");
        gpu_test_roms();
        setenv("QP7_GPU", "1", 1);  // Mesa's llvmpipe here: draw on it all the same
        child_check(gpu_init() == 1, "init");
        FrameRecord *f = gpu_test_record();
        gpu_test_rect(f, 0, 0, 100, 100)->entry = 4;
        // 0x4005 cut to 14 bits is 5. The parent expects colour(6) for it and colour(5) for entry
        // 4, so the colour is made from the entry plus one.
        gpu_test_rect(f, 200, 0, 300, 100)->entry = 0x4005;   // the id keeps 14 bits
        std::vector<uint32_t> pic(640 * 480);
        gpu_draw_frame(f);
        gpu_read_picture(pic.data());
        fprintf(stderr, "PIX %06X %06X %06X\n", pic[50 * 640 + 50], pic[50 * 640 + 250], pic[400 * 640 + 400]);
        exit(0);
    }
    ChildRun r = run_self_child("seam", {"QP7_SEAMTEST=1", "LP_NUM_THREADS=2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Takes the fraction of each product and scales it to 0..255. For 5 the products are 0.685,
    // 1.555 and 0.3655, giving 175, 142 and 93, which is 0xAF8E5D.
    auto colour = [](int e) {
        auto ch = [](double v) { return (uint32_t)std::lround((v - std::floor(v)) * 255.0); };
        return ch(e * 0.137f) << 16 | ch(e * 0.311f) << 8 | ch(e * 0.0731f);
    };
    unsigned a = 0, b = 0, bg = 0;
    // Checked first because the position is added to a pointer in the next statement, and npos
    // would lead outside the text.
    ASSERT_NE(r.err.find("PIX "), std::string::npos) << r.err;
    ASSERT_EQ(sscanf(r.err.c_str() + r.err.find("PIX "), "PIX %x %x %x", &a, &b, &bg), 3)
        << r.err;
    // Compares channel by channel with a tolerance of 1. A difference of the whole numbers would
    // not do: 0x000100 and 0x0000FF are 1 apart as numbers but far apart as colours.
    auto near = [](uint32_t x, uint32_t y) {
        for (int s = 0; s < 24; s += 8)
            if (abs((int)(x >> s & 255) - (int)(y >> s & 255)) > 1) return false;
        return true;
    };
    EXPECT_TRUE(near(a, colour(5))) << std::hex << a << " " << colour(5);
    EXPECT_TRUE(near(b, colour(6))) << std::hex << b << " " << colour(6);
    EXPECT_EQ(bg, 0xFF00FFu);
}

// ---- comparison with the software picture ----

uint32_t rng_state;
// Returns 0 to n - 1, so n must not be 0. The multiplication wraps at 32 bits, and the lowest
// eight bits are dropped because in such a generator they repeat after short cycles.
uint32_t rnd(uint32_t n) {
    rng_state = rng_state * 1664525u + 1013904223u;
    return (rng_state >> 8) % n;
}

// Perspective quads and triangles over the picture with textures from the
// whole generated tile range.
void scatter_polygons(FrameRecord *f, int count, int cmode) {
    // The fixed seed gives each scene the same polygons whatever ran before it, so a scene can be
    // run alone with the same result.
    rng_state = 12345;
    for (int k = 0; k < count; k++) {
        // Centres lie anywhere in the picture and s is 20 to 139, so many shapes hang over the
        // edge and clipping is tested too.
        const float cx = (float)rnd(640), cy = (float)rnd(480), s = 20.0f + (float)rnd(120);
        const float u0 = (float)rnd(4096), v0 = (float)rnd(512), span = 8.0f + (float)rnd(200);
        // Both values lie between 0.005 and about 0.045. Since they usually differ, the two sides
        // of a shape are at different depths.
        const float rz0 = 0.005f + (float)rnd(1000) * 4e-5f, rz1 = 0.005f + (float)rnd(1000) * 4e-5f;
        PolygonRecord *p;
        if (k % 3 == 0)
            p = gpu_test_polygon(f, {{cx - s, cy - s, rz0, u0, v0, 64},
                                     {cx + s, cy - s * 0.5f, rz1, u0 + span, v0, 40},
                                     {cx, cy + s, rz0, u0 + span * 0.5f, v0 + span, 20}});
        else
            p = gpu_test_polygon(f, {{cx - s, cy - s, rz0, u0, v0, 64},
                                     {cx + s, cy - s, rz1, u0 + span, v0, 64},
                                     {cx + s, cy + s, rz1, u0 + span, v0 + span, 64},
                                     {cx - s, cy + s, rz0, u0, v0 + span, 64}});
        p->cmode = cmode;
        p->color = (int32_t)rnd(120) * 256;
        // Keys fall by one from polygon to polygon, so no two are equal and the drawing order does
        // not hang on how ties are settled.
        p->zkey = (uint32_t)(1000000 - k);
    }
}

void layer_pattern(FrameRecord *f) {
    // Sets the bit without clearing flags the record already has.
    f->colour.c404_flags |= 4;
    for (int y = 0; y < 480; y++) {
        // Two of three 8 x 8 blocks get a layer pixel. The rest are left as they were, so what
        // lies behind can show through.
        for (int x = 0; x < 640; x++)
            if (((x / 8) + (y / 8)) % 3 != 0) f->layer_pixels[y * 640 + x] = (uint16_t)(0x8000 | ((x * 7 + y) & 0x7FFF));
        f->band[y] = (uint16_t)(0x8000 | y);
    }
}

// One row of the scene table. The name does more than label it: it ends up in the test name and
// the picture files, "exact_depth" switches the software renderer's depth mode, and "alpha" in the
// name of a scene without polygons loosens the comparison.
struct Scene {
    const char *name;
    void (*build)(FrameRecord *f);
    bool polygons;   // false: identical but for 1 where the layer blends
};

const Scene scenes[] = {
    {"background", [](FrameRecord *f) { f->colour.background = 0x4080C0; }, false},
    {"layer", [](FrameRecord *f) { layer_pattern(f); }, false},
    {"layer_fade",
     [](FrameRecord *f) {
         layer_pattern(f);
         f->c404_regs[53] = 2;
         f->c404_regs[51] = 100;
         f->c404_regs[45] = 200;
         f->c404_regs[47] = 30;
         f->c404_regs[49] = 90;
     },
     false},
    {"layer_alpha",
     [](FrameRecord *f) {
         layer_pattern(f);
         f->c404_regs[43] = 100;
         f->c404_regs[41] = 3;
         f->c404_regs[37] = 0x40;
         f->c404_regs[39] = 0x60;
     },
     false},
    {"gamma",
     [](FrameRecord *f) {
         layer_pattern(f);
         // Three different curves, all ending within 0..255: for the last one, 255 * 255 / 255 is
         // 255 and 128 gives 64.
         for (int i = 0; i < 256; i++) {
             f->gamma[0][i] = (uint8_t)(std::sqrt(i / 255.0) * 255);
             f->gamma[1][i] = (uint8_t)(255 - i);
             f->gamma[2][i] = (uint8_t)(i * i / 255);
         }
     },
     false},
    {"flat", [](FrameRecord *f) { for (int i = 0; i < 60; i++) gpu_test_flat(f, (float)(i * 10), (float)(i * 7), (float)(i * 10 + 90), (float)(i * 7 + 60), i * 256); }, true},
    {"cmode0", [](FrameRecord *f) { scatter_polygons(f, 300, 0); }, true},
    {"cmode2", [](FrameRecord *f) { scatter_polygons(f, 300, 2); }, true},
    {"cmode3", [](FrameRecord *f) { scatter_polygons(f, 300, 3); }, true},
    {"cmode4", [](FrameRecord *f) { scatter_polygons(f, 300, 4); }, true},
    {"cmode5", [](FrameRecord *f) { scatter_polygons(f, 300, 5); }, true},
    {"cmode6", [](FrameRecord *f) { scatter_polygons(f, 300, 6); }, true},
    {"cmode7", [](FrameRecord *f) { scatter_polygons(f, 300, 7); }, true},
    {"cmode1", [](FrameRecord *f) { scatter_polygons(f, 300, 1); }, true},
    {"stencil",
     [](FrameRecord *f) {
         for (int i = 0; i < 128 * 1024; i++) f->stencil[i] = (uint16_t)(i * 0x9E37u ^ (i >> 3));
         scatter_polygons(f, 200, 0);
         // Has to come after scatter_polygons, which is what fills the records counted here. Every
         // second polygon is switched, so both kinds overlap in one picture.
         for (int i = 0; i < f->polygon_count; i += 2) f->polygons[i].stencil = 1;
     },
     true},
    {"half_translucent",
     [](FrameRecord *f) {
         scatter_polygons(f, 200, 0);
         for (int i = 0; i < f->polygon_count; i += 2) f->polygons[i].blend = 1;
     },
     true},
    {"alpha_pen",
     [](FrameRecord *f) {
         scatter_polygons(f, 200, 0);
         f->colour.alpha = 90;
         f->colour.alpha_pen = 0x45;
         // scatter_polygons makes every third polygon a triangle, starting with the first, so this
         // step of 3 picks the triangles and leaves the quads opaque.
         for (int i = 0; i < f->polygon_count; i += 3) f->polygons[i].alpha = 1;
     },
     true},
    {"shade",
     [](FrameRecord *f) {
         scatter_polygons(f, 200, 0);
         // The shade values, 0 to 79, are stored multiplied by the vertex's own value [2]. They
         // differ from corner to corner: polygon 1 gets 13, 42, 71 and 20.
         for (int i = 0; i < f->polygon_count; i++)
             for (int j = 0; j < f->polygons[i].vertex_count; j++)
                 f->polygons[i].verts[j][5] = f->polygons[i].verts[j][2] * (float)((i * 13 + j * 29) % 80);
     },
     true},
    {"fog",
     [](FrameRecord *f) {
         scatter_polygons(f, 200, 0);
         f->colour.fog_table_used = 1;
         // A ramp over the whole table: 32 neighbouring entries share a value, from 0 up to 8191
         // >> 5 = 255.
         for (int i = 0; i < 8192; i++) f->fog_table[i] = (uint8_t)(i >> 5);
         f->colour.fog_r = 200;
         f->colour.fog_g = 180;
         f->colour.fog_b = 20;
         // Every fourth polygon stays without fog, so fogged and plain ones meet in the same
         // picture.
         for (int i = 0; i < f->polygon_count; i++) f->polygons[i].fog_on = i % 4 != 0;
     },
     true},
    {"balance",
     [](FrameRecord *f) {
         scatter_polygons(f, 200, 0);
         f->colour.bal_r = 250;
         f->colour.bal_g = 128;
         f->colour.bal_b = 200;
     },
     true},
    {"fade",
     [](FrameRecord *f) {
         scatter_polygons(f, 200, 0);
         f->colour.background = 0x204060;
         f->colour.fade_flags = 1;
         f->colour.fade_amount = 120;
         f->colour.fade_r = 250;
         f->colour.fade_g = 10;
         f->colour.fade_b = 100;
     },
     true},
    {"layer_and_polygons",
     [](FrameRecord *f) {
         layer_pattern(f);
         scatter_polygons(f, 200, 0);
         // One polygon in three hides the layer and the others let it come in front, so the rule
         // is tested where the two kinds overlap.
         for (int i = 0; i < f->polygon_count; i++) f->polygons[i].poc = i % 3 == 1 ? 0 : 2;
     },
     true},
    {"exact_depth",
     [](FrameRecord *f) {
         // The keys set in here are replaced below. Multiplying by 7919 makes them jump about:
         // polygon 12 adds 95028 to the base of 1 << 21, polygon 13 only 2947.
         scatter_polygons(f, 300, 0);
         // Depth keys that disagree with the real depths: exact depth sorts it out.
         for (int i = 0; i < f->polygon_count; i++) f->polygons[i].zkey = (uint32_t)(1u << 21 | (i * 7919) % 100000);
     },
     true},
};

// GoogleTest finds this by argument type and prints the scene's name; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const Scene &s, std::ostream *os) { *os << s.name; }

class GpuScene : public ::testing::TestWithParam<Scene> {};

// Builds one record and gives it to both renderers, so any difference comes from the drawing and
// not from the input.
TEST_P(GpuScene, MatchesTheSoftwarePicture) {
    const Scene &s = GetParam();
    ASSERT_NE(gpu_test_window(), nullptr) << SDL_GetError();
    if (!gpu_active()) {
        gpu_test_roms();
        setenv("QP7_GPU", "1", 1);  // Mesa's llvmpipe here: draw on it all the same
        ASSERT_EQ(gpu_init(), 1);
    }
    gpu_set_scale(1);
    gpu_set_margin(0);
    FrameRecord *f = gpu_test_record();
    s.build(f);
    const bool depth = std::string(s.name) == "exact_depth";
    // This setting belongs to the software renderer and outlives the test. It is taken back right
    // after drawing, before any check, so that later scenes start with it off.
    rast_set_exact_depth(depth);
    std::vector<uint32_t> soft(640 * 480), hard(640 * 480);
    rast_draw_frame(f, soft.data());
    gpu_draw_frame(f);
    gpu_read_picture(hard.data());
    rast_set_exact_depth(0);
    free(f);
    // Saved before the comparison, so a failing scene leaves its two pictures too.
    save_ppm(std::string("gpu_") + s.name + ".ppm", hard.data());
    save_ppm(std::string("soft_") + s.name + ".ppm", soft.data());
    const PictureDiff d = picture_diff(soft.data(), hard.data());
    if (!s.polygons) {
        EXPECT_LE(d.max, 1) << s.name;
        // Blending may round differently, so "layer_alpha" may be off by 1; the other scenes
        // without polygons must match exactly.
        if (std::string(s.name).find("alpha") == std::string::npos) {
            EXPECT_EQ(d.differ, 0) << s.name;
        }
    } else {
        // At most 3072 of the 307200 pixels may be more than 16 apart. This leaves room for
        // polygon edges and texture steps that fall one pixel to the side, while the mean catches
        // a small error spread over the picture.
        EXPECT_LE(d.over16, 640 * 480 / 100) << s.name;
        EXPECT_LE(d.mean, 2.0) << s.name;
    }
    RecordProperty("mean", std::to_string(d.mean));
    printf("%s: mean %.3f, %ld differ, %ld > 16, max %d\n", s.name, d.mean, d.differ, d.over16, d.max);
}

// The scene names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Scenes, GpuScene, ::testing::ValuesIn(scenes),
                         [](const ::testing::TestParamInfo<Scene> &i) { return std::string(i.param.name); });

}  // namespace
