// 2D text layer, its mix, and whole-picture composition: background, the
// layer behind and in front, drawing order, exact depth, gamma and the
// seam-test and depth switches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "rast_test_util.h"
#include "support/self_child.h"
#include "video/geo_frame.h"
#include "video/geo_transform.h"
#include "video/rast_frame.h"
#include "video/rast_layer.h"
#include "video/render.h"

namespace {

// Layer helpers: tile t row r as 16 pens; the map entry at (tile row, column).
void set_tile_row(FrameRecord *f, int tile, int row, const uint8_t pens[16]) {
    for (int i = 0; i < 8; i++) f->layer_ram[128 * tile + 8 * row + i] = (uint8_t)(pens[2 * i] << 4 | pens[2 * i + 1]);
}
void set_map(FrameRecord *f, int row, int col, uint16_t entry) {
    f->layer_ram[0x1E000 + 2 * (64 * row + col)] = (uint8_t)(entry >> 8);
    f->layer_ram[0x1E000 + 2 * (64 * row + col) + 1] = (uint8_t)entry;
}
// Every tile transparent except tile 1, whose rows hold pens 0..14 then 15.
void layer_base(FrameRecord *f) {
    memset(f->layer_ram, 0xFF, 0x1E000);
    memset(f->layer_ram + 0x1E000, 0, 0x2000);   // map: tile 0 everywhere
    uint8_t pens[16];
    for (int i = 0; i < 16; i++) pens[i] = (uint8_t)i;
    for (int r = 0; r < 16; r++) set_tile_row(f, 1, r, pens);
    memset(f->line_scroll, 0, sizeof f->line_scroll);
    f->line_scroll_start = 0;
    f->c404_regs[55] = 0;
}

// The layer picture split into palette indexes (0 where uncovered) and a
// coverage map (4 where covered).
struct Layer {
    std::vector<uint16_t> px = std::vector<uint16_t>(RAST_PIXELS, 0);
    std::vector<uint8_t> map = std::vector<uint8_t>(RAST_PIXELS, 0);
    std::vector<uint8_t> full_rows = std::vector<uint8_t>(RAST_HEIGHT, 0);
    void render(const FrameRecord *f) {
        rast_text_layer_picture(f, px.data(), full_rows.data());
        for (int i = 0; i < RAST_PIXELS; i++) {
            map[i] = (px[i] & 0x8000) ? 4 : 0;
            px[i] &= 0x7FFF;
        }
    }
    int pen(int x, int y) const { return map[y * 640 + x] ? px[y * 640 + x] & 15 : -1; }
};

TEST(RastLayer, ScrollFlipsAndTransparency) {
    RastKit kit;
    FrameRecord *f = kit.f;
    struct Case {
        const char *name;
        uint16_t entry;        // at tile row 0, column 0
        int16_t scroll;        // of line 0
        uint16_t start;
        int x, y;              // picture pixel
        int want_pen;          // -1 uncovered
    } cases[] = {
        {"plain", 0x0001, 0, 0, 3, 0, 3},
        {"pen 15 is transparent", 0x0001, 0, 0, 15, 0, -1},
        {"flip x shows pixel 15 first", 0x0401, 0, 0, 0, 0, -1},
        {"flip x", 0x0401, 0, 0, 1, 0, 14},
        {"scroll 1020 wraps: column 4 shows layer column 0", 0x0001, 1020, 0, 4, 0, 0},
        {"scroll 1020: column 7 shows layer column 3", 0x0001, 1020, 0, 7, 0, 3},
        {"negative scroll taken unsigned", 0x0001, -4, 0, 6, 0, 2},
        {"start 1000: row 30 shows line 6", 0x0001, 0, 1000, 5, 30, 5},
        {"start 1000: row 23 shows line 1023 (tile row 63)", 0x0001, 0, 1000, 5, 23, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        layer_base(f);
        set_map(f, 0, 0, c.entry);
        // Scroll of the line that the picture row shows.
        f->line_scroll_start = c.start;
        f->line_scroll[(c.start + c.y) & 0x3FF] = c.scroll;
        Layer l;
        l.render(f);
        EXPECT_EQ(l.pen(c.x, c.y), c.want_pen);
    }
    // Flip y: row 15 - (line & 15). Tile 2 has pen = row number in every row.
    layer_base(f);
    for (int r = 0; r < 16; r++) {
        uint8_t pens[16];
        memset(pens, r == 15 ? 14 : r, 16);
        set_tile_row(f, 2, r, pens);
    }
    set_map(f, 0, 0, 0x0802);
    set_map(f, 0, 1, 0x0002);
    Layer l;
    l.render(f);
    EXPECT_EQ(l.pen(0, 3), 12);
    EXPECT_EQ(l.pen(16, 3), 3);
    // Pixel value: bank | colour << 4 | pen.
    layer_base(f);
    f->c404_regs[55] = 0xA3;   // bank 0x23
    set_map(f, 0, 0, 0x7001);
    Layer m;
    m.render(f);
    EXPECT_EQ(m.px[2], 0x2300 | 0x70 | 2);
    EXPECT_EQ(m.map[2], 4);
    EXPECT_EQ(m.map[15], 0);
    EXPECT_EQ(m.px[15], 0);
    EXPECT_EQ(m.map[16], 0);   // tile 0: all pens 15
}

// Random tile RAM, map and line scrolls (whole tiles and part tiles, both
// flips): every pixel and every row's full flag against the rule worked out
// per pixel, made row by row and (where the processor has AVX2) two or four
// rows at a time. Tiles are transparent, solid (no pen 15), random, or
// transparent in some rows only, and some tile rows show solid tiles all
// along, so rows are full and not. Scrolls change every line, or in runs of
// lines (where rows go together), from an even and an odd first line.
TEST(RastLayer, EveryPixelOfARandomLayer) {
    RastKit kit;
    FrameRecord *f = kit.f;
    std::mt19937 rng(21);
    std::vector<uint32_t> kinds[4];   // transparent, solid, random, solid in even rows only
    for (uint32_t t = 0; t < 1024; t++) {
        const uint32_t kind = rng() % 4;
        if (t < 0x1E000 / 128) kinds[kind].push_back(t);   // tiles not under the map
        for (int b = 0; b < 128; b++) {
            const uint8_t any = (uint8_t)rng(), no15 = (uint8_t)((rng() % 15) << 4 | rng() % 15);
            const uint8_t bytes[] = {0xFF, no15, (uint8_t)((rng() % 4 == 0) ? 0xFF : any), (uint8_t)((b & 8) ? 0xFF : no15)};
            f->layer_ram[128 * t + b] = bytes[kind];
        }
    }
    // Tile rows: random tiles, or solid ones all along, or solid ones with
    // every third a transparent one or one solid in even rows only.
    for (uint32_t row = 0; row < 64; row++)
        for (uint32_t col = 0; col < 64; col++) {
            const uint32_t third[3] = {1, 0, 3};   // by tile row: solid, transparent, even rows
            const uint32_t kind = row % 8 >= 3 ? 2 : col % 3 == 0 ? third[row % 8] : 1;
            const std::vector<uint32_t> &from = kinds[kind];
            const uint32_t flips = row % 8 == 2 ? 0xF400 : 0xFC00;   // not flipped in y, so even lines are full
            set_map(f, (int)row, (int)col, (uint16_t)((rng() & flips) | from[rng() % from.size()]));
        }
    struct Case {
        const char *name;
        uint16_t start;
        uint32_t run;   // lines of one scroll (1: a new scroll every line)
    } cases[] = {
        {"a scroll per line", 700, 1},
        {"runs of scrolls from an even line", 700, 37},
        {"runs of scrolls from an odd line, wrapping", 1001, 23},
    };
    const int wide_ways = rast_use_wide(1) ? 2 : 1;
    for (int wide = 0; wide < wide_ways; wide++)
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (wide ? ", rows together" : ", row by row"));
            rast_use_wide(wide);
            int16_t scroll = 0;
            for (uint32_t i = 0; i < 1024; i++) {
                if (i % c.run == 0) scroll = (int16_t)(rng() % 3 == 0 ? rng() : 16 * (rng() % 64));
                f->line_scroll[(c.start + i) & 0x3FF] = scroll;
            }
            f->line_scroll_start = c.start;
            f->c404_regs[55] = 0x5A;
            std::vector<uint16_t> px(RAST_PIXELS, 0x1234);
            std::vector<uint8_t> full_rows(RAST_HEIGHT, 7);
            rast_text_layer_picture(f, px.data(), full_rows.data());
            const uint8_t *ram = f->layer_ram;
            int wrong = 0, full_count = 0;
            for (int y = 0; y < 480; y++) {
                const uint32_t line = (c.start + (uint32_t)y) & 0x3FF;
                bool full = true;
                for (int x = 0; x < 640; x++) {
                    const uint32_t sx = ((uint32_t)x + (uint16_t)f->line_scroll[line]) & 1023, n = sx & 15;
                    const uint8_t *me = ram + 0x1E000 + 2 * (64 * (line >> 4) + (sx >> 4));
                    const uint32_t entry = (uint32_t)me[0] << 8 | me[1];
                    const uint32_t row = (entry & 0x800) ? 15 - (line & 15) : line & 15;
                    const uint8_t *bytes = ram + 128 * (entry & 0x3FF) + 8 * row;
                    const uint32_t pen = (entry & 0x400) ? (bytes[7 - n / 2] >> (n % 2 ? 4 : 0)) & 15
                                                         : (bytes[n / 2] >> (n % 2 ? 0 : 4)) & 15;
                    const uint16_t want = pen == 15 ? 0 : (uint16_t)(0x8000 | 0x5A00 | (entry >> 12) << 4 | pen);
                    full = full && pen != 15;
                    if (px[640 * y + x] != want && wrong++ < 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << ": " << px[640 * y + x] << " want " << want;
                }
                full_count += full;
                if (full_rows[y] != (full ? 1 : 0) && wrong++ < 5)
                    ADD_FAILURE() << "row " << y << ": full " << (int)full_rows[y] << " want " << full;
            }
            EXPECT_EQ(wrong, 0);
            EXPECT_GT(full_count, 16);   // full rows are met
            EXPECT_LT(full_count, 240);
        }
    rast_use_wide(1);
}

TEST(RastLayer, MixFadeAndBlend) {
    RastKit kit;
    FrameRecord *f = kit.f;
    f->palette[0x25] = 0x804020;
    f->palette[0x13] = 0x804020;
    f->palette[0x35] = 0x804020;
    struct Case {
        const char *name;
        uint16_t pixel;
        int r37, r39, r41, r43;
        int fade_flags, fade;
        uint32_t want;
    } cases[] = {
        {"opaque", 0x25, 0, 0, 0, 0, 0, 0, 0x804020},
        {"register 43 = 0 never blends", 0x25, 0, 0xFF, 5, 0, 0, 0, 0x804020},
        {"blend range 0x20-0x2F", 0x25, 0x20, 0x2F, 0xF, 0x7F, 0, 0, (0x80u + 0x10) / 2 << 16 | (0x40u + 0x20) / 2 << 8 | (0x20u + 0x30) / 2},
        {"outside the range", 0x35, 0x20, 0x2F, 0xF, 0x7F, 0, 0, 0x804020},
        {"blend pen", 0x35, 0x20, 0x2F, 5, 0x7F, 0, 0, (0x80u + 0x10) / 2 << 16 | (0x40u + 0x20) / 2 << 8 | (0x20u + 0x30) / 2},
        {"fade of the layer", 0x13, 0, 0, 0, 0, 2, 0x3F,
         ((0x80u * 192 + 0xFF * 64) >> 8) << 16 | ((0x40u * 192) >> 8) << 8 | ((0x20u * 192 + 0x80 * 64) >> 8)},
        {"fade bit 0 alone leaves the layer", 0x13, 0, 0, 0, 0, 1, 0x3F, 0x804020},
        {"bit 15 and the high bits of the index", 0x8000 | 0x25, 0, 0, 0, 0, 0, 0, 0x804020},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t *r = f->c404_regs;
        memset(r, 0, 64);
        r[37] = (uint8_t)c.r37, r[39] = (uint8_t)c.r39, r[41] = (uint8_t)c.r41, r[43] = (uint8_t)c.r43;
        r[53] = (uint8_t)c.fade_flags, r[51] = (uint8_t)c.fade;
        r[45] = 0xFF, r[47] = 0, r[49] = 0x80;
        std::vector<uint16_t> px(RAST_PIXELS, c.pixel);
        std::vector<uint8_t> map(RAST_PIXELS, 0);
        map[10] = 4;
        map[11] = 6;
        // A crowd of the class (mixed four at a time) with one pixel of
        // another class inside.
        for (int i = 32; i < 48; i++) map[i] = 4;
        map[38] = 6;
        std::vector<uint32_t> pic(RAST_PIXELS, 0x102030);
        rast_mix_layer(f, pic.data(), px.data(), map.data(), 4);
        EXPECT_EQ(pic[10], c.want);
        EXPECT_EQ(pic[11], 0x102030u);   // another class
        EXPECT_EQ(pic[12], 0x102030u);
        for (int i = 32; i < 48; i++) EXPECT_EQ(pic[i], i == 38 ? 0x102030u : c.want) << "pixel " << i;
        EXPECT_EQ(pic[48], 0x102030u);
    }
    // Blended and plain pens side by side in one group of four.
    uint8_t *r = f->c404_regs;
    memset(r, 0, 64);
    r[37] = 0x20, r[39] = 0x2F, r[41] = 0xF, r[43] = 0x7F;
    std::vector<uint16_t> px(RAST_PIXELS, 0x25);
    px[1] = px[3] = 0x35;
    std::vector<uint8_t> map(RAST_PIXELS, 0);
    map[0] = map[1] = map[2] = map[3] = 4;
    std::vector<uint32_t> pic(RAST_PIXELS, 0x102030);
    rast_mix_layer(f, pic.data(), px.data(), map.data(), 4);
    const uint32_t blended = (0x80u + 0x10) / 2 << 16 | (0x40u + 0x20) / 2 << 8 | (0x20u + 0x30) / 2;
    EXPECT_EQ(pic[0], blended);
    EXPECT_EQ(pic[1], 0x804020u);
    EXPECT_EQ(pic[2], blended);
    EXPECT_EQ(pic[3], 0x804020u);
}

// A frame record ready for rast_draw_frame: identity gamma, the given
// colour state flags, no polygons.
FrameRecord *frame_for_drawing(RastKit &kit) {
    FrameRecord *f = kit.f;
    for (int t = 0; t < 3; t++)
        for (int k = 0; k < 256; k++) f->gamma[t][k] = (uint8_t)k;
    f->colour = C404ColourState{};
    f->polygon_count = 0;
    memset(f->layer_pixels, 0, sizeof f->layer_pixels);
    memset(f->c404_regs, 0, sizeof f->c404_regs);
    rast_seamtest = 0;
    rast_exact_depth_on.store(0);
    return f;
}

void add_polygon(FrameRecord *f, PolygonRecord p) {
    p.creation = f->polygon_count;
    f->polygons[f->polygon_count] = p;
    f->draw_order[f->polygon_count] = f->polygon_count;
    f->polygon_count++;
}

PolygonRecord square(float x, float y, float size, int palette) {
    PolygonRecord p = rast_poly({{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}});
    p.color = palette << 8;
    return p;
}

TEST(RastFrame, BackgroundLayerBehindAndInFrontAndGamma) {
    RastKit kit;
    FrameRecord *f = frame_for_drawing(kit);
    f->colour.background = 0x112233;
    f->colour.c404_flags = 5;
    f->palette[0x100] = 0x808080;   // polygon
    f->palette[0x45] = 0x00FF00;    // layer
    // Layer covers columns 0..9 of rows 0..19.
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 10; x++) f->layer_pixels[y * 640 + x] = 0x8000 | 0x45;
    f->layer_pixels[30] = 0x45;   // bit 15 clear: not covered
    add_polygon(f, square(5, 5, 10, 1));
    for (int k = 0; k < 256; k++) f->gamma[0][k] = (uint8_t)(255 - k);   // red inverted
    std::vector<uint32_t> pic(RAST_PIXELS);
    rast_draw_frame(f, pic.data());
    auto g = [](uint32_t c) { return (255 - (c >> 16)) << 16 | (c & 0xFFFF); };
    EXPECT_EQ(pic[100 * 640 + 100], g(0x112233));          // background
    EXPECT_EQ(pic[1 * 640 + 1], g(0x00FF00));              // layer over background
    EXPECT_EQ(pic[7 * 640 + 7], g(0x00FF00));              // layer in front of the polygon
    EXPECT_EQ(pic[7 * 640 + 12], g(0x7E7E7E));             // polygon, no layer there
    EXPECT_EQ(pic[30], g(0x112233));
    // Layer bit clear: no layer at all, whatever layer_pixels hold.
    f->colour.c404_flags = 1;
    rast_draw_frame(f, pic.data());
    EXPECT_EQ(pic[1 * 640 + 1], g(0x112233));
    EXPECT_EQ(pic[7 * 640 + 7], g(0x7E7E7E));
}

TEST(RastFrame, LayerInFrontBlendsWithThePolygon) {
    RastKit kit;
    FrameRecord *f = frame_for_drawing(kit);
    f->colour.c404_flags = 5;
    f->c404_regs[43] = 0x7F;   // layer blend on pen 3
    f->c404_regs[41] = 3;
    f->palette[0x100] = 0x808080;
    f->palette[0x43] = 0xFF0000;
    for (int x = 0; x < 40; x++) f->layer_pixels[5 * 640 + x] = 0x8000 | 0x43;
    add_polygon(f, square(20, 0, 30, 1));
    std::vector<uint32_t> pic(RAST_PIXELS);
    rast_draw_frame(f, pic.data());
    // Over the background (0): (0xFF x 128) >> 8; over the polygon: mixed with 0x7E.
    EXPECT_EQ(pic[5 * 640 + 5], 0x7F0000u);
    EXPECT_EQ(pic[5 * 640 + 25], ((0xFFu * 128 + 0x7E * 128) >> 8) << 16 | (0x7Eu * 128 >> 8) << 8 | (0x7Eu * 128 >> 8));
}

// Opaque overlapping squares through the frame build: drawing order by key
// and priority, whatever the list order; creation order on equal keys.
TEST(RastFrame, DepthOrderFromTheBuild) {
    struct Quad {
        uint32_t priority, depth;
        int palette;
    };
    struct Case {
        const char *name;
        std::vector<Quad> quads;
        int top;   // palette seen where all overlap
    } cases[] = {
        {"smaller depth on top", {{0, 500, 1}, {0, 100, 2}, {0, 300, 3}}, 2},
        {"priority beats depth", {{1, 10, 1}, {0, 900, 2}, {2, 50000, 3}}, 2},
        {"equal keys: the later entry on top", {{0, 100, 1}, {0, 100, 2}, {0, 100, 3}}, 3},
    };
    for (const Case &c : cases) {
        std::vector<int> perm(c.quads.size());
        std::iota(perm.begin(), perm.end(), 0);
        do {
            SCOPED_TRACE(c.name);
            RastKit kit;
            FrameRecord *f = frame_for_drawing(kit);
            memset(f->c404_regs, 0, 64);
            f->c404_regs[63] = 1;
            f->entry_count = 0;
            render_building_inbetween = 0;
            for (int i = 0; i < 4; i++) f->palette[i << 8] = (uint32_t)i * 0x101010;
            for (int k : perm) {
                const Quad &q = c.quads[k];
                DisplayListEntry *e = &f->entries[f->entry_count++];
                memset(e, 0, sizeof *e);
                e->type = 3;
                e->vp[0] = 320, e->vp[1] = 240;
                const uint32_t d = q.priority << 18 | q.depth;
                e->quad_words[0] = d & 0xFFF;
                e->quad_words[1] = (uint16_t)(d >> 12);
                e->quad_words[2] = (uint16_t)(q.palette << 8);
                const int xy[4][2] = {{-20, -20}, {20, -20}, {20, 20}, {-20, 20}};
                for (int v = 0; v < 4; v++) {
                    uint16_t *w = e->quad_words + 4 + 6 * v;
                    w[2] = (uint16_t)xy[v][0];
                    w[3] = (uint16_t)xy[v][1];
                    w[4] = 64 << 8;
                }
            }
            geo_build_frame(f);
            ASSERT_EQ(f->polygon_count, 2 * (int)c.quads.size());
            std::vector<uint32_t> pic(RAST_PIXELS);
            rast_draw_frame(f, pic.data());
            int want = c.top;
            if (std::string(c.name).rfind("equal", 0) == 0) want = c.quads[perm.back()].palette;
            uint32_t col = (uint32_t)want * 0x10;
            EXPECT_EQ(pic[240 * 640 + 320], ((col * 63) >> 6) * 0x010101u);
        } while (std::next_permutation(perm.begin(), perm.end()));
    }
}

TEST(RastFrame, ExactDepthTolerance) {
    struct Case {
        const char *name;
        float near_w, far_w;
        int far_entry_same;
        int near_blend;
        float tol;
        bool far_shows;
    } cases[] = {
        {"hidden", 0.5f, 0.25f, 0, 0, 0.98f, false},
        {"within the tolerance", 0.5f, 0.495f, 0, 0, 0.98f, true},
        {"tolerance 0.95 hides less", 0.5f, 0.48f, 0, 0, 0.95f, true},
        {"tolerance 0.95 still hides", 0.5f, 0.47f, 0, 0, 0.95f, false},
        {"same entry not hidden", 0.5f, 0.25f, 1, 0, 0.98f, true},
        {"half-translucent writes no depth", 0.5f, 0.25f, 0, 1, 0.98f, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RastKit kit;
        FrameRecord *f = frame_for_drawing(kit);
        f->palette[0x100] = 0x404040;
        f->palette[0x200] = 0x808080;
        // The near polygon is drawn first (it is earlier in drawing order);
        // the far one would paint over it without exact depth.
        PolygonRecord a = square(10, 10, 20, 1), b = square(10, 10, 20, 2);
        for (auto &v : a.verts) v[2] = c.near_w, v[5] = 64 * c.near_w;
        for (auto &v : b.verts) v[2] = c.far_w, v[5] = 64 * c.far_w;
        a.entry = 1;
        b.entry = c.far_entry_same ? 1 : 2;
        a.blend = c.near_blend;
        add_polygon(f, a);
        add_polygon(f, b);
        rast_exact_depth_on.store(1);
        rast_depth_tol = c.tol;
        // rast_draw_frame takes the tolerance through rast_depth_tolerance,
        // which keeps a value already set.
        std::vector<uint32_t> pic(RAST_PIXELS);
        rast_draw_frame(f, pic.data());
        EXPECT_EQ((pic[20 * 640 + 20] & 0xFF) > 0x50, c.far_shows) << std::hex << pic[20 * 640 + 20];
        rast_exact_depth_on.store(0);
        rast_depth_tol = 0.98f;
    }
}

// Switches read once: each case in a child process.
TEST(RastFrame, DepthSwitches) {
    if (test_child_mode()) {
        int before = rast_exact_depth();
        rast_set_exact_depth(1);
        int after_on = rast_exact_depth();
        rast_set_exact_depth(0);
        fprintf(stderr, "%d %d %d %.3f\n", before, after_on, rast_exact_depth(), rast_depth_tolerance());
        exit(0);
    }
    struct Case {
        const char *env;
        const char *want;
    } cases[] = {
        {"X=1", "0 1 0 0.980\n"},
        {"QP7_DEPTH=1", "1 1 1 0.980\n"},
        {"QP7_DEPTH=0", "0 0 0 0.980\n"},
        {"QP7_DEPTH=yes", "0 0 0 0.980\n"},
        {"QP7_DEPTH=10", "1 1 1 0.980\n"},
        {"QP7_DEPTH_TOL=5", "0 1 0 0.950\n"},
        {"QP7_DEPTH_TOL=junk", "0 1 0 0.980\n"},
    };
    for (const Case &c : cases) {
        ChildRun r = run_self_child("depth", {c.env});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.want) << c.env;
    }
}

TEST(RastFrame, SeamTestPicture) {
    if (test_child_mode()) {
        RastKit kit;
        FrameRecord *f = frame_for_drawing(kit);
        rast_seamtest = -1;   // read from the environment
        f->colour.background = 0x123456;
        f->colour.c404_flags = 5;
        f->layer_pixels[0] = 0x8001;
        f->palette[1] = 0x00FF00;
        f->palette[0] = 0xFFFFFF;
        for (int k = 0; k < 256; k++) f->gamma[1][k] = 0;   // would turn green off
        PolygonRecord p = square(100, 100, 10, 0);
        p.zkey = 0x0ABCDEF;
        add_polygon(f, p);
        std::vector<uint32_t> pic(RAST_PIXELS);
        rast_draw_frame(f, pic.data());
        fprintf(stderr, "%06X %06X %06X\n", pic[0], pic[50 * 640 + 50], pic[105 * 640 + 105]);
        exit(0);
    }
    struct Case {
        const char *env;
        const char *want;
    } cases[] = {
        {"QP7_SEAMTEST=1", "FF00FF FF00FF ABCDEF\n"},
        {"QP7_SEAMTEST=0", "000000 120056 FB00FB\n"},
        {"QP7_SEAMTEST=x", "000000 120056 FB00FB\n"},
    };
    for (const Case &c : cases) {
        ChildRun r = run_self_child("seam", {c.env});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.want) << c.env;
    }
}

}  // namespace
