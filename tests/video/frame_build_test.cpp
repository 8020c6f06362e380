// Frame build: colour state, gun flash, fog table, background fade, quads
// and immediate polygons, the 30,000-polygon cap, depth jitter, the sort,
// the 2D layer with its band colours, and the entry match keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "geo_test_util.h"
#include "support/point_rom_builder.h"
#include "support/self_child.h"
#include "video/geo_frame.h"
#include "video/geo_roms.h"
#include "video/geo_stats.h"
#include "video/geo_transform.h"
#include "video/rast_layer.h"
#include "video/render.h"

namespace {

// A record with the 3D layer on, the 3D ROMs marked loaded and no entries.
struct BuildFixture {
    FrameRecord *f;
    Rom3DData saved = geo_rom3d;
    BuildFixture() {
        f = geo_test_frame();
        memset(f->c404_regs, 0, sizeof f->c404_regs);
        f->c404_regs[63] = 1;
        f->entry_count = 0;
        f->fog_enabled = 0;
        geo_rom3d.loaded = 1;
        render_building_inbetween = 0;
    }
    ~BuildFixture() { geo_rom3d = saved; }
    DisplayListEntry *add(int type) {
        DisplayListEntry *e = &f->entries[f->entry_count++];
        memset(e, 0, sizeof *e);
        e->type = type;
        e->vp[0] = 320;
        e->vp[1] = 240;
        e->focal = 320.0f;
        return e;
    }
};

// One quad vertex: u, v (texels), screen x, y from the centre, shade,
// exponent and mantissa.
void quad_vertex(DisplayListEntry *e, int k, int u, int v, int x, int y, int shade, int ex, int m) {
    uint16_t *w = e->quad_words + 4 + 6 * k;
    w[0] = (uint16_t)(u * 16);
    w[1] = (uint16_t)(v * 16);
    w[2] = (uint16_t)(int16_t)x;
    w[3] = (uint16_t)(int16_t)y;
    w[4] = (uint16_t)(shade << 8 | ex);
    w[5] = (uint16_t)m;
}

DisplayListEntry *add_quad(BuildFixture &b, uint32_t depth21, uint16_t word2 = 0) {
    DisplayListEntry *e = b.add(3);
    e->quad_words[0] = depth21 & 0xFFF;
    e->quad_words[1] = (depth21 >> 12) & 0x1FF;
    e->quad_words[2] = word2;
    quad_vertex(e, 0, 0, 0, -10, -10, 64, 0, 0);
    quad_vertex(e, 1, 8, 0, 10, -10, 64, 0, 0);
    quad_vertex(e, 2, 8, 8, 10, 10, 64, 0, 0);
    quad_vertex(e, 3, 0, 8, -10, 10, 64, 0, 0);
    return e;
}

TEST(FrameBuild, ColourStateFromRegisters) {
    BuildFixture b;
    uint8_t *r = b.f->c404_regs;
    for (int i = 0; i < 64; i++) r[i] = (uint8_t)(0x40 + i);
    r[53] = 0;   // no fade, so the background is the raw colour
    geo_build_frame(b.f);
    const C404ColourState &c = b.f->colour;
    EXPECT_EQ(c.bal_r, 0x41);
    EXPECT_EQ(c.bal_g, 0x43);
    EXPECT_EQ(c.bal_b, 0x45);
    EXPECT_EQ(c.alpha_color, 0x5F);
    EXPECT_EQ(c.alpha_pen, 0x61);
    EXPECT_EQ(c.alpha, 0x63);
    EXPECT_EQ(c.fade_r, 0x6D);
    EXPECT_EQ(c.fade_g, 0x6F);
    EXPECT_EQ(c.fade_b, 0x71);
    EXPECT_EQ(c.fade_amount, 0x73);
    EXPECT_EQ(c.fade_flags, 0);
    EXPECT_EQ(c.c404_flags, 0x7F);
    EXPECT_EQ(c.background, 0x515355);
    EXPECT_EQ(c.fog_r, 0x4B);
    EXPECT_EQ(c.fog_g, 0x4D);
    EXPECT_EQ(c.fog_b, 0x4F);
    EXPECT_EQ(c.fog_table_used, 0);

    // Faded background: (c x (255 - f) + fade x (f + 1)) >> 8 per channel.
    memset(r, 0, 64);
    r[17] = 200, r[19] = 100, r[21] = 0;
    r[45] = 0, r[47] = 255, r[49] = 50;
    r[51] = 63, r[53] = 1;
    geo_build_frame(b.f);
    EXPECT_EQ(b.f->colour.background, ((200 * 192) >> 8) << 16 | ((100 * 192 + 255 * 64) >> 8) << 8 | (50 * 64) >> 8);
    r[53] = 2;   // fading only the 2D layer leaves the background alone
    geo_build_frame(b.f);
    EXPECT_EQ(b.f->colour.background, 200 << 16 | 100 << 8);
}

TEST(FrameBuild, FogTable) {
    struct Case {
        const char *name;
        std::vector<uint16_t> thresholds;   // the rest are `rest`
        uint16_t rest;
        std::vector<std::pair<int, int>> ranges_value;   // (first byte, value) up to the next range
        int used;
    } cases[] = {
        {"all 0", {}, 0, {{0, 255}}, 1},
        {"all 8192", {}, 8192, {{0, 0}}, 0},
        {"all above 8192", {}, 60000, {{0, 0}}, 0},
        {"three steps", {100, 200, 300}, 0, {{0, 0}, {100, 1}, {200, 2}, {300, 2}}, 1},
        {"repeated step skipped", {50, 50, 4000}, 8192, {{0, 0}, {50, 2}, {4000, 3}}, 1},
        {"first threshold 0", {0, 10, 20}, 8192, {{0, 1}, {10, 2}, {20, 3}}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BuildFixture b;
        for (int i = 0; i < 256; i++) b.f->fog_thresholds[i] = i < (int)c.thresholds.size() ? c.thresholds[i] : c.rest;
        b.f->fog_enabled = 1;
        geo_build_frame(b.f);
        for (size_t k = 0; k < c.ranges_value.size(); k++) {
            int lo = c.ranges_value[k].first;
            int hi = k + 1 < c.ranges_value.size() ? c.ranges_value[k + 1].first : 8192;
            for (int i = lo; i < hi; i++) ASSERT_EQ(b.f->fog_table[i], c.ranges_value[k].second) << i;
        }
        EXPECT_EQ(b.f->colour.fog_table_used, c.used);
    }
    // With the record's fog off the table is not rebuilt and not used.
    BuildFixture b;
    memset(b.f->fog_table, 0x77, sizeof b.f->fog_table);
    for (uint16_t &t : b.f->fog_thresholds) t = 0;
    b.f->fog_enabled = 0;
    geo_build_frame(b.f);
    EXPECT_EQ(b.f->fog_table[100], 0x77);
    EXPECT_EQ(b.f->colour.fog_table_used, 0);
}

// Register 51 after the build of each frame in a sequence of frames given as
// (fade flags, fade amount, fade colour) with the given flash percentage.
std::vector<int> flash_run(int pct, const std::vector<std::array<int, 3>> &frames, int inbetween_at = -1) {
    BuildFixture b;
    geo_set_gun_flash_pct(pct);
    std::vector<int> out;
    // A plain frame first resets the tracker.
    geo_build_frame(b.f);
    for (size_t i = 0; i < frames.size(); i++) {
        uint8_t *r = b.f->c404_regs;
        r[53] = (uint8_t)frames[i][0];
        r[51] = (uint8_t)frames[i][1];
        r[45] = r[47] = r[49] = (uint8_t)frames[i][2];
        render_building_inbetween = (int)i == inbetween_at;
        geo_build_frame(b.f);
        render_building_inbetween = 0;
        out.push_back(r[51]);
        EXPECT_EQ(b.f->colour.fade_amount, r[51]);
    }
    geo_set_gun_flash_pct(100);
    return out;
}

TEST(FrameBuild, GunFlashSequence) {
    const std::array<int, 3> white = {1, 240, 255}, none = {0, 0, 0}, grey = {1, 200, 128};
    // 50 %: the first two white frames get a quarter of their fade amount.
    EXPECT_EQ(flash_run(50, {white, white, white, none, white}), (std::vector<int>{60, 60, 240, 0, 60}));
    EXPECT_EQ(flash_run(100, {white, white}), (std::vector<int>{240, 240}));
    EXPECT_EQ(flash_run(0, {white, white, white}), (std::vector<int>{0, 0, 240}));
    // Straight after a non-white fading frame the flash is not dimmed.
    EXPECT_EQ(flash_run(50, {grey, white, white}), (std::vector<int>{200, 240, 240}));
    // Fade flags bit 1 alone makes a candidate too; register 51 = 0 does not.
    EXPECT_EQ(flash_run(10, {{2, 250, 250}}), (std::vector<int>{2}));
    EXPECT_EQ(flash_run(10, {{1, 0, 255}, {1, 255, 255}}), (std::vector<int>{0, 2}));
    // One white channel below 240 is not white.
    EXPECT_EQ(flash_run(50, {{1, 239, 255}}), (std::vector<int>{239}));
    // An in-between build neither dims nor advances the tracker.
    EXPECT_EQ(flash_run(50, {white, white, white}, 0), (std::vector<int>{240, 60, 60}));
    geo_set_gun_flash_pct(-5);
    EXPECT_EQ(geo_gun_flash_pct.load(), 0);
    geo_set_gun_flash_pct(500);
    EXPECT_EQ(geo_gun_flash_pct.load(), 100);
}

TEST(FrameBuild, GunFlashSwitch) {
    if (test_child_mode()) {
        BuildFixture b;
        geo_set_gun_flash_pct(77);   // the switch, when set, replaces this on the first build
        geo_build_frame(b.f);
        uint8_t *r = b.f->c404_regs;
        r[53] = 1;
        r[51] = 240;
        r[45] = r[47] = r[49] = 255;
        geo_build_frame(b.f);
        fprintf(stderr, "%d %d\n", geo_gun_flash_pct.load(), r[51]);
        exit(0);
    }
    struct Case {
        const char *env;
        const char *want;   // percentage after the build, register 51 of a white frame
    } cases[] = {
        {"ENG_GUN_FLASH=1", "100 240\n"},     // the older on/off form
        {"ENG_GUN_FLASH=50", "50 60\n"},
        {"ENG_GUN_FLASH=2", "2 0\n"},         // 2 x 2 x 240 / 10000
        {"ENG_GUN_FLASH=0", "0 0\n"},
        {"ENG_GUN_FLASH=-3", "0 0\n"},
        {"ENG_GUN_FLASH=250", "100 240\n"},
        {"ENG_GUN_FLASH=abc", "0 0\n"},       // no number reads as off
        {"X=1", "77 142\n"},                  // unset: the setting (77) stays
    };
    for (const Case &c : cases) {
        ChildRun r = run_self_child("flash", {c.env});
        EXPECT_EQ(r.status, 0) << c.env;
        EXPECT_EQ(r.err, c.want) << c.env;
    }
}

TEST(FrameBuild, RegisterBitAndMissingRomsGiveNoPolygons) {
    struct Case {
        const char *name;
        int reg63;
        int loaded;
        int want;
    } cases[] = {{"shown", 1, 1, 4}, {"3D layer bit clear", 4, 1, 0}, {"3D ROMs missing", 1, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BuildFixture b;
        add_quad(b, 100);
        add_quad(b, 200);
        b.f->c404_regs[63] = (uint8_t)c.reg63;
        geo_rom3d.loaded = c.loaded;
        b.f->polygon_count = 99;
        geo_build_frame(b.f);
        EXPECT_EQ(b.f->polygon_count, c.want);
    }
}

TEST(FrameBuild, QuadFields) {
    BuildFixture b;
    b.f->c404_regs[31] = 0x25;   // alpha colour
    // Depth 0x12345 with priority 3 in the depth word, ap 2, palette 0x25,
    // cmode 5, tbase bits 0xA and bit 16, no fog.
    uint16_t word2 = 0x8000 | 0x25 << 8 | 0x80 | 5 << 4 | 0xA;
    DisplayListEntry *e = add_quad(b, 3u << 18 | 0x12345, word2);
    e->ap = 2;
    e->off[0] = 7;
    e->off[1] = -3;
    quad_vertex(e, 0, 100, 200, -300, 200, 32, 46, 1);
    quad_vertex(e, 1, 4095, 0, 319, -240, 64, 45, 1);
    quad_vertex(e, 2, 0, 4095, 0, 0, 0, 47, 3);
    quad_vertex(e, 3, 1, 1, 1, 1, 255, 40, 128);
    add_quad(b, 1u << 17 | 5);        // depth sign set: depth 0
    add_quad(b, 7u << 18 | 0x1FFFF);  // priority 7 + ap 0
    geo_build_frame(b.f);
    ASSERT_EQ(b.f->polygon_count, 6);
    const PolygonRecord &p = b.f->polygons[0], &q = b.f->polygons[1];
    EXPECT_EQ(p.vertex_count, 3);
    EXPECT_EQ(p.zkey, 5u << 21 | 0x12345);
    EXPECT_EQ(p.creation, 0);
    EXPECT_EQ(q.creation, 1);
    EXPECT_EQ(p.color, 0x2500);
    EXPECT_EQ(p.cmode, 5);
    EXPECT_EQ(p.tbase, 0x1A000);
    EXPECT_EQ(p.fog_on, 0);
    EXPECT_EQ(p.alpha, 0);
    EXPECT_EQ(p.stencil, 0);
    EXPECT_EQ(p.blend, 0);
    EXPECT_EQ(p.poc, 2);
    EXPECT_EQ(p.model, -1);
    EXPECT_EQ(p.entry, 0);
    EXPECT_EQ(p.vp[0], 320);
    EXPECT_EQ(p.vp[1], 240);
    EXPECT_EQ(p.off[0], 7);
    EXPECT_EQ(p.off[1], -3);
    // Vertex 0: weight 1 (mantissa 1, exponent 46).
    const float w0[6] = {20.0f, 440.0f, 1.0f, 100.5f, 200.5f, 32.0f};
    for (int i = 0; i < 6; i++) EXPECT_EQ(p.verts[0][i], w0[i]) << i;
    // Vertex 1: weight 0.5 (exponent 45).
    const float w1[6] = {639.0f, 0.0f, 0.5f, 4095.5f * 0.5f, 0.25f, 32.0f};
    for (int i = 0; i < 6; i++) EXPECT_EQ(p.verts[1][i], w1[i]) << i;
    // Vertex 2: exponent above 45 gives the mantissa itself.
    EXPECT_EQ(p.verts[2][2], 3.0f);
    EXPECT_EQ(p.verts[2][4], 4095.5f * 3.0f);
    // Second triangle is vertices 0, 2, 3; vertex 3 has weight 128 x 2^-6.
    EXPECT_EQ(q.verts[0][0], 20.0f);
    EXPECT_EQ(q.verts[1][2], 3.0f);
    EXPECT_EQ(q.verts[2][2], 2.0f);
    EXPECT_EQ(q.verts[2][5], 510.0f);
    EXPECT_EQ(b.f->polygons[2].zkey, 0u);
    EXPECT_EQ(b.f->polygons[2].alpha, 1);
    EXPECT_EQ(b.f->polygons[2].fog_on, 1);
    EXPECT_EQ(b.f->polygons[4].zkey, 7u << 21 | 0x1FFFF);
    // A zero mantissa weighs 1.
    EXPECT_EQ(b.f->polygons[2].verts[0][2], 1.0f);
}

TEST(FrameBuild, ImmediatePolygonFields) {
    BuildFixture b;
    b.f->c404_regs[31] = 0x11;
    uint64_t before = geo_immediate_total;
    struct Case {
        int count;
        uint32_t flags, colour;
        int drawn;
        int vertex_count, blend, stencil, fog_on, alpha;
    } cases[] = {
        {4, 0, 0x1100, 1, 4, 0, 0, 1, 0},
        {3, 1u << 10, 0x9200, 1, 3, 1, 0, 0, 1},
        {4, 1u << 11, 0x1100, 1, 4, 0, 1, 1, 0},
        {2, 0, 0, 0, 0, 0, 0, 0, 0},   // fewer than 3 vertices
        {7, 0, 0, 1, 4, 0, 0, 1, 1},   // only the first 4 are read
    };
    for (const Case &c : cases) {
        DisplayListEntry *e = b.add(2);
        e->imm_word0 = (uint16_t)(c.count << 8);
        e->imm_flags = c.flags;
        e->imm_colour = c.colour;
        e->imm_depth = 1u << 21 | 0x4321;   // absolute depth
        const int xs[4] = {-1, 1, 1, -1}, ys[4] = {-1, -1, 1, 1};
        for (int i = 0; i < 4; i++) {
            e->imm_x[i] = xs[i] * 16384;
            e->imm_y[i] = ys[i] * 16384;
            e->imm_z[i] = 4 * 16384;
            e->imm_u[i] = 10 * i;
            e->imm_v[i] = 20 * i;
            e->imm_shade[i] = 64;
        }
    }
    geo_build_frame(b.f);
    EXPECT_EQ(geo_immediate_total - before, 5u);
    int k = 0;
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE(i);
        if (!c.drawn) continue;
        const PolygonRecord &p = b.f->polygons[k++];
        EXPECT_EQ(p.entry, (int)i);
        EXPECT_EQ(p.vertex_count, c.vertex_count);
        EXPECT_EQ(p.blend, c.blend);
        EXPECT_EQ(p.stencil, c.stencil);
        EXPECT_EQ(p.fog_on, c.fog_on);
        EXPECT_EQ(p.alpha, c.alpha);
        EXPECT_EQ(p.color, (int)(c.colour & 0x7F00));
        EXPECT_EQ(p.cmode, 0);
        EXPECT_EQ(p.tbase, 0);
        EXPECT_EQ(p.poc, 2);
        EXPECT_EQ(p.model, -1);
        EXPECT_EQ(p.zkey & 0x1FFFFF, 0x4321u);
        // Projected: x = 320 + (-1 / 4) x 320, 1/z = 0.25, u/z = 0.
        EXPECT_FLOAT_EQ(p.verts[0][0], 240.0f);
        EXPECT_FLOAT_EQ(p.verts[0][1], 320.0f);
        EXPECT_FLOAT_EQ(p.verts[0][2], 0.25f);
        EXPECT_FLOAT_EQ(p.verts[1][3], 2.5f);
        EXPECT_FLOAT_EQ(p.verts[2][5], 16.0f);
    }
    EXPECT_EQ(k, b.f->polygon_count);
}

TEST(FrameBuild, PolygonCapKeepsThe30000th) {
    // A model of four triangles; 7,499 entries of it give 29,996 polygons.
    PointRomBuilder rom;
    PrPolygon p;
    p.verts = {{0, 0, 2 * 16384, 0, 0}, {16384, 0, 2 * 16384, 0, 0}, {0, 16384, 2 * 16384, 0, 0}};
    rom.model(1, {p, p, p, p});
    rom.install();
    struct Case {
        const char *name;
        std::vector<int> tail;   // entry types after the models
        int last_entry;          // entry of the 30,000th polygon, relative to the first after the models
    } cases[] = {
        {"quad, quad, then nothing", {3, 3, 2, 3}, 1},
        {"immediate polygon is the 30,000th", {3, 2, 2, 3}, 2},
        {"a quad split by the cap", {3, 2, 3, 3}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BuildFixture b;
        for (int i = 0; i < 7499; i++) {
            DisplayListEntry *e = geo_test_entry(b.f, i);
            e->model = 1;
        }
        b.f->entry_count = 7499;
        for (int t : c.tail) {
            if (t == 3) {
                add_quad(b, 1);
            } else {
                DisplayListEntry *e = b.add(2);
                e->imm_word0 = 3 << 8;
                for (int i = 0; i < 3; i++) e->imm_z[i] = 16384, e->imm_x[i] = i * 1000, e->imm_y[i] = (i == 2) * 1000;
            }
        }
        geo_build_frame(b.f);
        ASSERT_EQ(b.f->polygon_count, 30000);
        const PolygonRecord &last = b.f->polygons[29999];
        EXPECT_EQ(last.entry, 7499 + c.last_entry);
        EXPECT_EQ(last.model, -1);
        EXPECT_EQ(last.creation, 29999);
    }
}

TEST(FrameBuild, SortMatchesTheComparator) {
    // Key spreads that sort in one or two passes over the bits that differ,
    // or need no pass at all.
    struct Case {
        const char *name;
        int quads;
        uint32_t (*depth)(std::mt19937 &rng, int i);   // the 21-bit depth word
        uint16_t (*ap)(std::mt19937 &rng);
        bool moved;   // the first polygon drawn is surely not the first made
    } cases[] = {
        {"many equal keys, some far",  3000,
         [](std::mt19937 &rng, int i) -> uint32_t { return (rng() % 8) << 18 | (i % 7 == 0 ? rng() & 0x1FFFF : rng() % 50); },
         [](std::mt19937 &rng) { return (uint16_t)(rng() % 8); }, true},
        {"whole depth and priority range", 3000,
         [](std::mt19937 &rng, int) -> uint32_t { return (uint32_t)(rng() & 0x1FFFFF) & ~0x20000u; },
         [](std::mt19937 &rng) { return (uint16_t)(rng() % 8); }, true},
        {"a full display list over the whole range", 10000,
         [](std::mt19937 &rng, int) -> uint32_t { return (uint32_t)(rng() & 0x1FFFFF) & ~0x20000u; },
         [](std::mt19937 &rng) { return (uint16_t)(rng() % 8); }, true},
        {"only the priority differs", 500,
         [](std::mt19937 &rng, int) -> uint32_t { return (rng() % 8) << 18 | 777; },
         [](std::mt19937 &) { return (uint16_t)0; }, false},
        {"one key", 300, [](std::mt19937 &, int) -> uint32_t { return 5u << 18 | 4096; },
         [](std::mt19937 &) { return (uint16_t)2; }, false},
        {"one quad", 1, [](std::mt19937 &, int) -> uint32_t { return 9u; }, [](std::mt19937 &) { return (uint16_t)0; },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BuildFixture b;
        std::mt19937 rng(7);
        for (int i = 0; i < c.quads; i++) {
            const uint32_t depth = c.depth(rng, i);
            add_quad(b, depth)->ap = c.ap(rng);
        }
        geo_build_frame(b.f);
        ASSERT_EQ(b.f->polygon_count, 2 * c.quads);
        std::vector<int32_t> want(b.f->polygon_count);
        for (int k = 0; k < b.f->polygon_count; k++) want[k] = k;
        geo_sort_frame = b.f;
        std::stable_sort(want.begin(), want.end(),
                         [](int32_t x, int32_t y) { return geo_depth_compare(&x, &y) < 0; });
        EXPECT_EQ(std::vector<int32_t>(b.f->draw_order, b.f->draw_order + b.f->polygon_count), want);
        if (c.moved) {
            EXPECT_NE(b.f->draw_order[0], 0);
        }
    }
}

// A frame without polygons never reads the order it had before.
TEST(FrameBuild, EmptyFrameAfterAFullOne) {
    BuildFixture b;
    for (int i = 0; i < 50; i++) add_quad(b, (uint32_t)i);
    geo_build_frame(b.f);
    EXPECT_EQ(b.f->polygon_count, 100);
    b.f->entry_count = 0;
    b.f->draw_order[0] = 123456;
    geo_build_frame(b.f);
    EXPECT_EQ(b.f->polygon_count, 0);
}

TEST(FrameBuild, ZJitter) {
    if (test_child_mode()) {
        BuildFixture b;
        add_quad(b, 1000);
        add_quad(b, 5000);
        add_quad(b, 3u << 18 | 2);        // near 0: clamped
        add_quad(b, 0x1FFFF);
        geo_build_frame(b.f);
        for (int k = 0; k < b.f->polygon_count; k++) fprintf(stderr, "%X ", b.f->polygons[k].zkey);
        fprintf(stderr, "\n");
        exit(0);
    }
    // The expected keys, computed here in 64 bits.
    auto jitter = [](uint32_t zkey, int entry, int64_t j) {
        uint32_t h = (uint32_t)entry * 0x9E3779B1u;
        uint64_t r = (uint64_t)(h ^ (h >> 15)) % (uint64_t)(2 * j + 1);
        int64_t d = (int64_t)(zkey & 0x1FFFFF) - j + (int64_t)r;
        d = d < 0 ? 0 : d > 0x1FFFFF ? 0x1FFFFF : d;
        return (zkey & ~0x1FFFFFu) | (uint32_t)d;
    };
    const uint32_t keys[4] = {1000, 5000, 3u << 21 | 2, 0x1FFFF};
    struct Case {
        const char *env;
        int64_t j;
    } cases[] = {{"QP7_ZJITTER=40", 40}, {"QP7_ZJITTER=3000000000", 3000000000LL}, {"QP7_ZJITTER=0", 0},
                 {"QP7_ZJITTER=-5", 0}, {"QP7_ZJITTER=x", 0}};
    for (const Case &c : cases) {
        std::string want;
        char buf[16];
        for (int k = 0; k < 8; k++) {
            snprintf(buf, sizeof buf, "%X ", c.j ? jitter(keys[k / 2], k / 2, c.j) : keys[k / 2]);
            want += buf;
        }
        ChildRun r = run_self_child("zjitter", {c.env});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, want + "\n") << c.env;
    }
}

TEST(FrameBuild, ModelEntriesAndTotals) {
    PointRomBuilder rom;
    PrPolygon p;
    p.verts = {{0, 0, 2 * 16384, 0, 0}, {16384, 0, 2 * 16384, 0, 0}, {0, 16384, 2 * 16384, 0, 0}};
    rom.model(1, {p, p});
    rom.install();
    BuildFixture b;
    DisplayListEntry *e = geo_test_entry(b.f, 0);
    e->model = 1;
    b.f->entry_count = 1;
    b.add(9);   // unknown type: skipped
    add_quad(b, 0);
    uint64_t m = geo_model_entries_total, n = geo_polygons_total;
    geo_build_frame(b.f);
    EXPECT_EQ(b.f->polygon_count, 4);
    EXPECT_EQ(b.f->polygons[0].model, 1);
    EXPECT_EQ(geo_model_entries_total - m, 1u);
    EXPECT_EQ(geo_polygons_total - n, 4u);
}

// The layer: tile 1 solid pen 3, tile 2 transparent; colour 5 in the map.
void layer_fill(FrameRecord *f, uint16_t entry) {
    memset(f->layer_ram, 0, sizeof f->layer_ram);
    memset(f->layer_ram + 128, 0x33, 128);
    memset(f->layer_ram + 256, 0xFF, 128);
    for (int i = 0; i < 64 * 64; i++) {
        f->layer_ram[0x1E000 + 2 * i] = (uint8_t)(entry >> 8);
        f->layer_ram[0x1E000 + 2 * i + 1] = (uint8_t)entry;
    }
    memset(f->line_scroll, 0, sizeof f->line_scroll);
    f->line_scroll_start = 0;
}

TEST(FrameBuild, LayerAndBandColours) {
    BuildFixture b;
    b.f->c404_regs[63] = 4;
    b.f->c404_regs[55] = 0x81;   // bank 1 (bit 7 ignored)
    layer_fill(b.f, 0x5001);
    // Row 16 (tile row 1): one transparent tile in column 3.
    b.f->layer_ram[0x1E000 + 2 * (64 + 3) + 1] = 2;
    // Row 32: tiles of colour 5, 6, 6, 5 ... : 6 wins on the samples (x = 0, 8, ...)?
    for (int c = 0; c < 64; c++) b.f->layer_ram[0x1E000 + 2 * (128 + c)] = (c % 4 == 1 || c % 4 == 2) ? 0x60 : 0x50;
    // Row 48: an even split between colours 7 and 5: the earliest sample wins.
    for (int c = 0; c < 64; c++) b.f->layer_ram[0x1E000 + 2 * (192 + c)] = c < 32 ? 0x50 : 0x70;
    // Row 64: an even split starting with colour 7.
    for (int c = 0; c < 64; c++) b.f->layer_ram[0x1E000 + 2 * (256 + c)] = c < 32 ? 0x70 : 0x50;
    geo_build_frame(b.f);
    EXPECT_EQ(b.f->layer_pixels[0], 0x8000 | 0x100 | 0x53);
    EXPECT_EQ(b.f->layer_pixels[640 * 16 + 48], 0);
    EXPECT_EQ(b.f->band[0], 0x8153);
    EXPECT_EQ(b.f->band[16], 0);
    EXPECT_EQ(b.f->band[32], 0x8153);   // even split between 5 and 6: 5 came first
    EXPECT_EQ(b.f->band[48], 0x8153);
    EXPECT_EQ(b.f->band[64], 0x8173);
    // 6 outnumbers 5 when three of four tiles are colour 6.
    for (int c = 0; c < 64; c++) b.f->layer_ram[0x1E000 + 2 * (128 + c)] = (c % 4 == 0) ? 0x50 : 0x60;
    geo_build_frame(b.f);
    EXPECT_EQ(b.f->band[32], 0x8163);
    // Bit 2 clear: bands zero, layer pixels left as they were.
    b.f->c404_regs[63] = 0;
    b.f->layer_pixels[5] = 0x1234;
    geo_build_frame(b.f);
    EXPECT_EQ(b.f->band[0], 0);
    EXPECT_EQ(b.f->layer_pixels[5], 0x1234);
}

// The frame's layer picture is the layer render (bit 15 set where covered
// and 0 elsewhere) under per-line scroll (part tiles at both ends of a row)
// and flipped tiles; the rows covered all along (opaque tiles only,
// scrolled or not) and only those get a band colour.
TEST(FrameBuild, LayerPictureUnderLineScroll) {
    BuildFixture b;
    FrameRecord *f = b.f;
    f->c404_regs[63] = 4;
    f->c404_regs[55] = 0x23;
    std::mt19937 rng(7);
    memset(f->layer_ram, 0, sizeof f->layer_ram);
    for (int t = 1; t < 64; t++)
        for (int i = 0; i < 128; i++)
            f->layer_ram[128 * t + i] = t < 8 ? (uint8_t)(rng() % 15 << 4 | rng() % 15) : t < 16 ? 0xFF : (uint8_t)rng();
    // Tile rows 0-3 opaque tiles only; the rest any tile, flipped either way.
    for (int row = 0; row < 64; row++)
        for (int c = 0; c < 64; c++) {
            const uint16_t e = (uint16_t)((rng() & 0xFC00) | (row < 4 ? 1 + rng() % 7 : 1 + rng() % 63));
            f->layer_ram[0x1E000 + 2 * (64 * row + c)] = (uint8_t)(e >> 8);
            f->layer_ram[0x1E000 + 2 * (64 * row + c) + 1] = (uint8_t)e;
        }
    for (int i = 0; i < 1024; i++) f->line_scroll[i] = (int16_t)(i % 3 == 0 ? 0 : rng() & 0xFFFF);
    f->line_scroll_start = 1000;   // wraps past line 1023 to the opaque tile rows
    geo_build_frame(f);

    std::vector<uint16_t> px(640 * 480, 0);
    std::vector<uint8_t> rows(480, 0);
    rast_text_layer_picture(f, px.data(), rows.data());
    int full_rows = 0;
    for (int y = 0; y < 480; y++) {
        bool full = true;
        for (int x = 0; x < 640; x++) {
            const int i = 640 * y + x;
            ASSERT_EQ(f->layer_pixels[i], px[i]) << "x " << x << " y " << y;
            full = full && (px[i] & 0x8000) != 0;
        }
        EXPECT_EQ(f->band[y] != 0, full) << "row " << y;
        full_rows += full;
    }
    EXPECT_GT(full_rows, 40);
    EXPECT_LT(full_rows, 100);
}

TEST(FrameBuild, MatchKeys) {
    DisplayListEntry e{};
    e.type = 1;
    e.model = 0x1234;
    e.model2 = 0xABCD;
    e.vp[0] = -1;   // 0xFFFF unsigned
    e.vp[1] = 240;
    e.ap = 0xF5;
    e.mirror = 3;
    e.transposed = 1;
    EXPECT_EQ(render_entry_match_key(&e), 0x1234ull << 40 | 0xABCDull << 24 | (((240u << 5) ^ 0xFFFFu) & 0x7FFFF) |
                                              5ull << 21 | 1ull << 20 | 1ull << 19 | 1ull << 62);
    e = DisplayListEntry{};
    e.type = 2;
    e.imm_word0 = 0x0345;
    e.imm_flags = 0xFF123456;
    e.imm_colour = 0xABCD8F00;
    EXPECT_EQ(render_entry_match_key(&e), 0x345ull << 40 | 0x123456 | 0x8F00ull << 24 | 1ull << 63);
    e.type = 3;
    EXPECT_EQ(render_entry_match_key(&e), 0u);
    e.type = 0;
    EXPECT_EQ(render_entry_match_key(&e), 0u);
}

}  // namespace
