// Triangle rasteriser: coverage against an edge rule worked out here,
// shared edges, perspective-correct shade and texture, colour modes, tile
// flags, stencil, fog, balance, fade, alpha and half-translucency, the
// seam-test colours, exact depth, and bad vertices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "rast_test_util.h"
#include "support/self_child.h"

namespace {

struct Pt {
    double x, y;
};

// The fill rule: a pixel centre inside the triangle, or on an edge that is a
// left edge (the inside lies to its right) or a top edge (horizontal, the
// inside below it).
bool edge_rule(const Pt v[3], double px, double py) {
    double area = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[2].x - v[0].x) * (v[1].y - v[0].y);
    if (area == 0) return false;
    for (int i = 0; i < 3; i++) {
        const Pt &a = v[i], &b = v[(i + 1) % 3], &q = v[(i + 2) % 3];
        double e = (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
        double eq = (b.x - a.x) * (q.y - a.y) - (b.y - a.y) * (q.x - a.x);
        if (e == 0) {
            bool include;
            if (a.y == b.y)
                include = q.y > a.y;
            else
                include = q.x > a.x + (b.x - a.x) * (q.y - a.y) / (b.y - a.y);
            if (!include) return false;
        } else if ((e > 0) != (eq > 0)) {
            return false;
        }
    }
    return true;
}

struct Window {
    int vx = 320, vy = 240, ox = 0, oy = 0;
};

// Expected coverage of the picture for a triangle in window coordinates.
std::vector<uint8_t> expected_cover(const Pt v[3], const Window &w) {
    std::vector<uint8_t> out(RAST_PIXELS, 0);
    for (int py = 0; py < 480; py++)
        for (int px = 0; px < 640; px++) {
            int x = px - 320 + w.vx - w.ox, y = py - 240 + w.vy + w.oy;
            if (x < 0 || y < 0 || x >= 2 * w.vx || y >= 2 * w.vy || x >= 640 || y >= 480) continue;
            out[py * 640 + px] = edge_rule(v, x + 0.5, y + 0.5);
        }
    return out;
}

std::string first_difference(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want) {
    int n = 0;
    char buf[512] = "";
    size_t len = 0;
    for (int i = 0; i < RAST_PIXELS; i++)
        if (got[i] != want[i] && n++ < 5 && len < sizeof buf - 64)
            len += (size_t)snprintf(buf + len, sizeof buf - len, "(%d,%d) got %d; ", i % 640, i / 640, got[i]);
    if (!n) return "";
    char head[32];
    snprintf(head, sizeof head, "%d differ: ", n);
    return std::string(head) + buf;
}

TEST(RastTriangle, CoverageMatchesTheEdgeRule) {
    struct Case {
        const char *name;
        Pt v[3];
        Window w;
    } cases[] = {
        {"integer corners", {{10, 10}, {50, 20}, {20, 60}}, {}},
        {"half-pixel corners", {{10.5, 10.5}, {50.5, 20.5}, {20.5, 60.5}}, {}},
        {"mixed corners, other winding", {{10.5, 10}, {20, 60.5}, {50, 20.5}}, {}},
        {"slope 2", {{100, 100}, {140, 180}, {60, 180}}, {}},
        {"slope 1/4", {{0, 0}, {400, 100}, {0, 100}}, {}},
        {"slope 1/2 through centres", {{0.5, 0.5}, {40.5, 20.5}, {0.5, 20.5}}, {}},
        {"slope 1/3", {{3, 7}, {93, 37}, {3, 97}}, {}},
        {"flat top", {{10, 10}, {50, 10}, {30, 40}}, {}},
        {"flat top on centres", {{10.5, 10.5}, {50.5, 10.5}, {30.5, 40.5}}, {}},
        {"flat bottom", {{30, 10}, {50, 40}, {10, 40}}, {}},
        {"flat bottom on centres", {{30.5, 10.5}, {50.5, 40.5}, {10.5, 40.5}}, {}},
        {"vertical edge at 10.5, span starts there", {{10.5, 0}, {10.5, 30}, {40, 15}}, {}},
        {"vertical edge at 10.5, span ends there", {{10.5, 0}, {10.5, 30}, {0, 15}}, {}},
        {"middle vertex on a centre", {{20, 5}, {35.5, 20.5}, {10, 50}}, {}},
        {"thin sliver", {{5, 5}, {300, 6}, {6, 7}}, {}},
        {"all on one row", {{5, 5}, {30, 5}, {60, 5}}, {}},
        {"collinear", {{5, 5}, {10, 10}, {20, 20}}, {}},
        {"one point", {{7, 7}, {7, 7}, {7, 7}}, {}},
        {"larger than the picture", {{-500, -300}, {1500, -200}, {200, 1400}}, {}},
        {"off the left", {{-100, 10}, {-10, 50}, {-50, 90}}, {}},
        {"off the bottom", {{10, 500}, {90, 520}, {40, 700}}, {}},
        {"partly off the right and top", {{600, -20}, {700, 40}, {620, 60}}, {}},
        {"small window", {{-10, -10}, {200, 20}, {50, 150}}, {100, 80, 0, 0}},
        {"window moved by off", {{-10, -10}, {200, 20}, {50, 150}}, {100, 80, 37, -21}},
        {"window offset out of the picture", {{0, 0}, {639, 0}, {0, 479}}, {320, 240, 200, 150}},
        {"wide window clipped by the picture", {{-50, 0}, {900, 30}, {10, 470}}, {500, 240, 0, 0}},
        {"negative offset", {{0, 0}, {639, 5}, {5, 479}}, {320, 240, -300, -200}},
        {"empty window", {{0, 0}, {639, 5}, {5, 479}}, {0, 240, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RastKit kit;
        PolygonRecord p = rast_poly({{(float)c.v[0].x, (float)c.v[0].y},
                                     {(float)c.v[1].x, (float)c.v[1].y},
                                     {(float)c.v[2].x, (float)c.v[2].y}});
        p.vp[0] = c.w.vx;
        p.vp[1] = c.w.vy;
        p.off[0] = c.w.ox;
        p.off[1] = c.w.oy;
        rast_draw_triangle(&p, 0, 1, 2);
        std::vector<uint8_t> got(RAST_PIXELS);
        for (int i = 0; i < RAST_PIXELS; i++) got[i] = kit.prio[i] != 0;
        EXPECT_EQ(first_difference(got, expected_cover(c.v, c.w)), "");
        // The vertex order does not matter.
        std::fill(kit.prio.begin(), kit.prio.end(), 0);
        rast_draw_triangle(&p, 2, 0, 1);
        for (int i = 0; i < RAST_PIXELS; i++) got[i] = kit.prio[i] != 0;
        EXPECT_EQ(first_difference(got, expected_cover(c.v, c.w)), "") << "rotated";
        EXPECT_TRUE(kit.guards_intact());
    }
}

// Polygons drawn in turn after one rast_prepare: each keeps to its own
// window, however little it differs from the one before.
TEST(RastTriangle, WindowsOfPolygonsDrawnInTurn) {
    RastKit kit;
    kit.f->palette[0] = 0xFFFFFF;
    const Pt tri[3] = {{20.5, 10.25}, {300, 40}, {60, 230.5}};
    const Window windows[] = {{320, 240, 0, 0},  {320, 240, 40, 0},   {320, 240, 40, -30},
                              {200, 240, 40, -30}, {200, 150, 40, -30}, {320, 240, 0, 0}};
    rast_prepare();
    for (const Window &w : windows) {
        SCOPED_TRACE(std::to_string(w.vx) + " " + std::to_string(w.vy) + " " + std::to_string(w.ox) + " " +
                     std::to_string(w.oy));
        for (int i = 0; i < RAST_PIXELS; i++) kit.pic[i] = 0;
        PolygonRecord p = rast_poly({{20.5f, 10.25f}, {300, 40}, {60, 230.5f}});
        p.vp[0] = w.vx, p.vp[1] = w.vy, p.off[0] = w.ox, p.off[1] = w.oy;
        rast_draw_prepared(&p);
        rast_finish();
        std::vector<uint8_t> got(RAST_PIXELS);
        for (int i = 0; i < RAST_PIXELS; i++) got[i] = kit.pic[i] != 0;
        EXPECT_EQ(first_difference(got, expected_cover(tri, w)), "");
    }
}

TEST(RastTriangle, SharedEdgesNoGapsNoDoubles) {
    struct Case {
        const char *name;
        std::vector<Pt> poly;   // a convex polygon drawn as a fan
    } cases[] = {
        {"axis quad", {{10, 10}, {110, 10}, {110, 60}, {10, 60}}},
        {"tilted quad", {{100.25, 20.5}, {180.75, 60}, {140, 150.5}, {60.5, 110.25}}},
        {"fan of six", {{300, 100}, {360, 130}, {370, 200}, {320, 260}, {250, 220}, {240, 140}}},
        {"fan on pixel centres", {{400.5, 300.5}, {450.5, 310.5}, {470.5, 400.5}, {420.5, 450.5}, {390.5, 380.5}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RastKit kit;
        for (int i = 0; i < RAST_PIXELS; i++) kit.pic[i] = 0x808080;
        kit.f->palette[0] = 0xFFFFFF;
        PolygonRecord p = rast_poly({});
        for (size_t i = 0; i < c.poly.size(); i++) {
            p.verts[i][0] = (float)c.poly[i].x;
            p.verts[i][1] = (float)c.poly[i].y;
            p.verts[i][2] = 1.0f;
            p.verts[i][5] = 64.0f;
        }
        p.vertex_count = (int)c.poly.size();
        p.blend = 1;
        rast_fan(p);
        // Expected: the union of the fan's triangles under the edge rule,
        // which never counts a pixel twice.
        std::vector<uint8_t> want(RAST_PIXELS, 0);
        for (size_t j = 2; j < c.poly.size(); j++) {
            Pt t[3] = {c.poly[0], c.poly[j - 1], c.poly[j]};
            std::vector<uint8_t> one = expected_cover(t, {});
            for (int i = 0; i < RAST_PIXELS; i++) want[i] += one[i];
        }
        // White x 63/64 = 0xFB, halved with 0x80: 0xBD; twice would be 0x9E... no: (0xFB + 0xBD) >> 1.
        std::vector<uint8_t> got(RAST_PIXELS);
        int odd = 0;
        for (int i = 0; i < RAST_PIXELS; i++) {
            uint32_t v = kit.pic[i];
            got[i] = v == 0xBDBDBD ? 1 : v == 0x808080 ? 0 : 9;
            if (got[i] == 9) odd++;
        }
        EXPECT_EQ(odd, 0);
        EXPECT_EQ(first_difference(got, want), "");
    }
}

// Perspective: w, u/z, v/z and shade/z are linear on the screen; the value
// at a pixel centre is (q/z) / w.
struct PerspVert {
    float x, y, z, u, v, shade;
};
PolygonRecord persp_poly(const std::vector<PerspVert> &vs) {
    PolygonRecord p = rast_poly({});
    for (size_t i = 0; i < vs.size(); i++) {
        const PerspVert &a = vs[i];
        float w = 1.0f / a.z;
        float row[6] = {a.x, a.y, w, a.u * w, a.v * w, a.shade * w};
        memcpy(p.verts[i], row, sizeof row);
    }
    p.vertex_count = (int)vs.size();
    return p;
}
// Exact value of attribute k (3 u, 4 v, 5 shade) at (px, py), in double.
double persp_value(const PolygonRecord &p, int k, double px, double py) {
    const float *a = p.verts[0], *b = p.verts[1], *c = p.verts[2];
    double det = ((double)b[0] - a[0]) * ((double)c[1] - a[1]) - ((double)c[0] - a[0]) * ((double)b[1] - a[1]);
    double l1 = ((px - a[0]) * ((double)c[1] - a[1]) - ((double)c[0] - a[0]) * (py - a[1])) / det;
    double l2 = (((double)b[0] - a[0]) * (py - a[1]) - (px - a[0]) * ((double)b[1] - a[1])) / det;
    double l0 = 1 - l1 - l2;
    double w = l0 * a[2] + l1 * b[2] + l2 * c[2];
    double q = l0 * a[k] + l1 * b[k] + l2 * c[k];
    return q / w;
}

TEST(RastTriangle, ShadeFollowsPerspectiveAndMatchesAtVertices) {
    RastKit kit;
    kit.f->palette[0] = 0x404040;   // channel = shade index k
    const std::vector<PerspVert> vs = {{100.5, 50.5, 1, 0, 0, 0}, {500.5, 80.5, 4, 0, 0, 63.5}, {150.5, 400.5, 2, 0, 0, 32.5}};
    PolygonRecord p = persp_poly(vs);
    rast_draw_triangle(&p, 0, 1, 2);
    int checked = 0;
    for (int y = 0; y < 480; y += 3)
        for (int x = 0; x < 640; x += 3) {
            if (!kit.prio[y * 640 + x]) continue;
            double s = persp_value(p, 5, x + 0.5, y + 0.5);
            int want = s < 0 ? 0 : s > 63 ? 63 : (int)s;
            int got = (int)(kit.at(x, y) & 0xFF);
            if (std::fabs(s - std::round(s)) > 1e-3) {
                ASSERT_EQ(got, want) << x << "," << y << " " << s;
            }
            checked++;
        }
    EXPECT_GT(checked, 5000);
    // At each vertex (pixel centres, so the nearest covered pixel is the vertex's own or a neighbour).
    const int at[3][2] = {{101, 51}, {498, 81}, {151, 398}};
    const int want[3] = {0, 63, 32};
    for (int i = 0; i < 3; i++) EXPECT_NEAR((int)(kit.at(at[i][0], at[i][1]) & 0xFF), want[i], 1) << i;
    EXPECT_EQ(kit.at(100, 50) & 0xFF, 0u);   // vertex 0's own pixel: on the top-left corner, covered
}

TEST(RastTriangle, TextureFollowsPerspective) {
    RastKit kit;
    // Tile i holds its own column number: texel (U, V) = U & 0xFF for U < 256.
    for (uint32_t i = 0; i < 4096; i++) geo_rom3d.tile_map[i] = i << 8;
    for (uint32_t tile = 0; tile < 16; tile++)
        for (int k = 0; k < 256; k++) geo_rom3d.texel_rom[tile * 256 + k] = (uint8_t)(tile * 16 + (k & 15));
    // Palette: red = (t & 15) x 16, green = (t >> 4) x 16, so t survives the shade of 63/64.
    std::map<uint32_t, int> decode;
    for (int t = 0; t < 256; t++) {
        uint32_t c = (uint32_t)((t & 15) * 16) << 16 | (uint32_t)((t >> 4) * 16) << 8;
        kit.f->palette[t] = c;
        uint32_t shaded = (((c >> 16) * 63) >> 6) << 16 | ((((c >> 8) & 0xFF) * 63) >> 6) << 8;
        decode[shaded] = t;
    }
    const std::vector<PerspVert> vs = {{20, 20, 1, 0, 0, 64}, {620, 40, 5, 255.9f, 0, 64}, {40, 460, 2, 0, 15.9f, 64}};
    PolygonRecord p = persp_poly(vs);
    rast_draw_triangle(&p, 0, 1, 2);
    int checked = 0;
    for (int y = 0; y < 480; y += 2)
        for (int x = 0; x < 640; x += 2) {
            if (!kit.prio[y * 640 + x]) continue;
            double u = persp_value(p, 3, x + 0.5, y + 0.5);
            if (std::fabs(u - std::round(u)) < 1e-3 || u < 0) continue;
            auto it = decode.find(kit.at(x, y));
            ASSERT_NE(it, decode.end());
            ASSERT_EQ(it->second, (int)u) << x << "," << y;
            checked++;
        }
    EXPECT_GT(checked, 10000);
}

// One 16 x 16 textured square with every effect settable; returns the
// colour of pixel (4, 4) drawn over the given picture colour.
struct PixelCase {
    int cmode = 0, color = 0, tbase = 0;
    uint8_t texel = 0;
    float shade = 64;
    int blend = 0, alpha = 0, fog_on = 0, stencil = 0;
};

uint32_t draw_square(RastKit &kit, const PixelCase &c, uint32_t under) {
    for (int i = 0; i < RAST_PIXELS; i++) kit.pic[i] = under;
    for (int k = 0; k < 256; k++) geo_rom3d.texel_rom[k] = c.texel;
    PolygonRecord p = rast_poly({{0, 0}, {16, 0}, {16, 16}, {0, 16}});
    float uv[4][2] = {{0, 0}, {16, 0}, {16, 16}, {0, 16}};
    for (int i = 0; i < 4; i++) {
        p.verts[i][3] = uv[i][0];
        p.verts[i][4] = uv[i][1];
        p.verts[i][5] = c.shade;
    }
    p.cmode = c.cmode;
    p.color = c.color;
    p.tbase = c.tbase;
    p.blend = c.blend;
    p.alpha = c.alpha;
    p.fog_on = c.fog_on;
    p.stencil = c.stencil;
    rast_fan(p);
    return kit.at(4, 4);
}

TEST(RastTriangle, ColourModes) {
    struct Case {
        int cmode;
        uint8_t texel;
        int index;   // palette index reached, from color 0x300
    } cases[] = {
        {0, 0xA7, 0x3A7}, {1, 0xA7, 0x3A7}, {2, 0xA7, 0x3EA}, {3, 0xA7, 0x3E7},
        {4, 0xA7, 0x3EE},   // bits 6-7 of 10100111: 2
        {5, 0xA7, 0x3EE},   // bits 4-5: 2
        {6, 0xA7, 0x3ED},   // bits 2-3: 1
        {7, 0xA7, 0x3EF},   // bits 0-1: 3
        {5, 0x30, 0x3EF},   // cmode 5 sees texel bits 4-5
    };
    for (const Case &c : cases) {
        RastKit kit;
        for (int i = 0; i < 0x800; i++) kit.f->palette[i] = (uint32_t)i << 6;   // distinct, survives 63/64
        PixelCase pc;
        pc.cmode = c.cmode;
        pc.color = 0x300;
        pc.texel = c.texel;
        uint32_t want = ((uint32_t)c.index << 6);
        want = (((want >> 16 & 0xFF) * 63 >> 6) << 16) | (((want >> 8 & 0xFF) * 63 >> 6) << 8) | ((want & 0xFF) * 63 >> 6);
        EXPECT_EQ(draw_square(kit, pc, 0), want) << "cmode " << c.cmode;
    }
    // The index wraps at 32,768.
    RastKit kit;
    kit.f->palette[0x0010] = 0x404040;
    PixelCase pc;
    pc.color = 0x7F20;
    pc.texel = 0xF0;   // 0x7F20 + 0xF0 = 0x8010 -> 0x0010
    EXPECT_EQ(draw_square(kit, pc, 0), 0x3F3F3Fu);
}

TEST(RastTriangle, ShadeFogBalanceFadeAlphaBlend) {
    struct Case {
        const char *name;
        PixelCase pc;
        uint32_t colour;     // palette entry 0
        uint32_t under;      // picture before
        int fog_step;        // fog table value everywhere (fog used when > 0)
        int bal[3];          // balance registers
        int fade;            // fade amount (-1 off)
        int alpha;           // C404 alpha
        int alpha_pen;
        uint32_t want;
    } cases[] = {
        {"full shade is 63/64", {}, 0xFF8040, 0, 0, {0, 0, 0}, -1, 0, 0, 0xFB7E3F},
        {"half shade", {.shade = 32}, 0xFF8040, 0, 0, {0, 0, 0}, -1, 0, 0, 0x7F4020},
        {"shade 0", {.shade = 0}, 0xFF8040, 0, 0, {0, 0, 0}, -1, 0, 0, 0},
        {"shade above 63 limited", {.shade = 1000}, 0xFF8040, 0, 0, {0, 0, 0}, -1, 0, 0, 0xFB7E3F},
        {"negative shade is 0", {.shade = -5}, 0xFF8040, 0, 0, {0, 0, 0}, -1, 0, 0, 0},
        // fog 0x10 toward (0x20, 0x40, 0x60): (c x 240 + f x 16) >> 8
        {"fog", {.fog_on = 1}, 0xFF8040, 0, 16, {0, 0, 0}, -1, 0, 0,
         (uint32_t)((0xFB * 240 + 0x20 * 16) >> 8) << 16 | (uint32_t)((0x7E * 240 + 0x40 * 16) >> 8) << 8 |
             (uint32_t)((0x3F * 240 + 0x60 * 16) >> 8)},
        {"fog off on the polygon", {.fog_on = 0}, 0xFF8040, 0, 16, {0, 0, 0}, -1, 0, 0, 0xFB7E3F},
        {"balance", {}, 0xFF8040, 0, 0, {0x80, 0x100 - 1, 0x40}, -1, 0, 0,
         (0xFBu * 0x80 >> 8) << 16 | (0x7Eu * 0xFF >> 8) << 8 | (0x3Fu * 0x40 >> 8)},
        {"balance with one channel 0", {}, 0xFF8040, 0, 0, {0, 0, 0x40}, -1, 0, 0, 0x3Fu * 0x40 >> 8},
        {"fade 0x3F toward (0x10, 0x20, 0x30)", {}, 0xFF8040, 0, 0, {0, 0, 0}, 0x3F, 0, 0,
         ((0xFBu * 192 + 0x10 * 64) >> 8) << 16 | ((0x7Eu * 192 + 0x20 * 64) >> 8) << 8 | ((0x3Fu * 192 + 0x30 * 64) >> 8)},
        {"half-translucent", {.blend = 1}, 0xFF8040, 0x204060, 0, {0, 0, 0}, -1, 0, 0,
         ((0xFBu + 0x20) >> 1) << 16 | ((0x7Eu + 0x40) >> 1) << 8 | ((0x3Fu + 0x60) >> 1)},
        {"alpha polygon with C404 alpha 0 is opaque", {.alpha = 1}, 0xFF8040, 0x204060, 0, {0, 0, 0}, -1, 0, 0, 0xFB7E3F},
        {"alpha polygon with alpha 0 and blend is halved", {.blend = 1, .alpha = 1}, 0xFF8040, 0x204060, 0, {0, 0, 0}, -1, 0, 0,
         ((0xFBu + 0x20) >> 1) << 16 | ((0x7Eu + 0x40) >> 1) << 8 | ((0x3Fu + 0x60) >> 1)},
        {"alpha 0x7F", {.alpha = 1}, 0xFF8040, 0x204060, 0, {0, 0, 0}, -1, 0x7F, 0,
         ((0xFBu * 128 + 0x20 * 128) >> 8) << 16 | ((0x7Eu * 128 + 0x40 * 128) >> 8) << 8 | ((0x3Fu * 128 + 0x60 * 128) >> 8)},
        {"alpha and blend: alpha only", {.blend = 1, .alpha = 1}, 0xFF8040, 0x204060, 0, {0, 0, 0}, -1, 0x7F, 0,
         ((0xFBu * 128 + 0x20 * 128) >> 8) << 16 | ((0x7Eu * 128 + 0x40 * 128) >> 8) << 8 | ((0x3Fu * 128 + 0x60 * 128) >> 8)},
        {"exempt palette stays opaque", {}, 0xFF8040, 0x204060, 0, {0, 0, 0}, -1, 0x7F, 5, 0xFB7E3F},
        {"exempt palette, blend set: halved", {.blend = 1}, 0xFF8040, 0x204060, 0, {0, 0, 0}, -1, 0x7F, 5,
         ((0xFBu + 0x20) >> 1) << 16 | ((0x7Eu + 0x40) >> 1) << 8 | ((0x3Fu + 0x60) >> 1)},
        {"alpha pen texel always blends", {.texel = 5}, 0xFF8040, 0x204060, 0, {0, 0, 0}, -1, 0xBF, 5,
         ((0xFBu * 64 + 0x20 * 192) >> 8) << 16 | ((0x7Eu * 64 + 0x40 * 192) >> 8) << 8 | ((0x3Fu * 64 + 0x60 * 192) >> 8)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RastKit kit;
        RasterState &s = rast_state;
        for (int i = 0; i < 256; i++) kit.f->palette[i] = c.colour;
        if (c.fog_step > 0) {
            memset(kit.f->fog_table, c.fog_step, sizeof kit.f->fog_table);
            s.rast_fog_used = 1;
            s.rast_fog_rgb[0] = 0x20, s.rast_fog_rgb[1] = 0x40, s.rast_fog_rgb[2] = 0x60;
        }
        s.rast_bal_on = (c.bal[0] | c.bal[1] | c.bal[2]) != 0;
        for (int i = 0; i < 3; i++) s.rast_bal_rgb[i] = c.bal[i];
        if (c.fade >= 0) {
            s.rast_fade_keep = 255 - c.fade;
            s.rast_fade_weight = c.fade + 1;
            s.rast_fade_rgb[0] = 0x10, s.rast_fade_rgb[1] = 0x20, s.rast_fade_rgb[2] = 0x30;
        }
        s.rast_alpha_keep = 255 - c.alpha;
        s.rast_alpha_weight = c.alpha + 1;
        s.rast_alpha_pen = c.alpha_pen;
        EXPECT_EQ(draw_square(kit, c.pc, c.under), c.want);
        // Every pixel of the square, not just the one checked.
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) ASSERT_EQ(kit.at(x, y), c.want) << x << "," << y;
    }
}

// The alpha pen is decided texel by texel: alternate columns of the square
// hold the pen; a span's pixels mix blended and unblended ones.
TEST(RastTriangle, AlphaPenPerTexel) {
    for (int blend = 0; blend < 2; blend++) {
        RastKit kit;
        for (int i = 0; i < 256; i++) kit.f->palette[i] = 0xFF8040;
        for (int k = 0; k < 256; k++) geo_rom3d.texel_rom[k] = (k & 1) ? 5 : 6;
        for (int i = 0; i < RAST_PIXELS; i++) kit.pic[i] = 0x204060;
        rast_state.rast_alpha_keep = 255 - 0x7F;
        rast_state.rast_alpha_weight = 0x80;
        rast_state.rast_alpha_pen = 5;
        PolygonRecord p = rast_poly({{0, 0}, {15, 0}, {15, 15}, {0, 15}});
        const float uv[4][2] = {{0, 0}, {15, 0}, {15, 15}, {0, 15}};
        for (int i = 0; i < 4; i++) p.verts[i][3] = uv[i][0], p.verts[i][4] = uv[i][1];
        p.blend = blend;
        rast_fan(p);
        const uint32_t mixed = ((0xFBu * 128 + 0x20 * 128) >> 8) << 16 | ((0x7Eu * 128 + 0x40 * 128) >> 8) << 8 |
                               ((0x3Fu * 128 + 0x60 * 128) >> 8);
        const uint32_t other = blend ? (((0xFBu + 0x20) >> 1) << 16 | ((0x7Eu + 0x40) >> 1) << 8 | ((0x3Fu + 0x60) >> 1))
                                     : 0xFB7E3Fu;
        for (int y = 0; y < 15; y++)
            for (int x = 0; x < 15; x++)
                ASSERT_EQ(kit.at(x, y), (x & 1) ? mixed : other) << x << "," << y << " blend " << blend;
        EXPECT_EQ(kit.at(15, 5), 0x204060u);
    }
}

TEST(RastTriangle, FogIndexFromDepth) {
    RastKit kit;
    for (int i = 0; i < 256; i++) kit.f->palette[i] = 0;
    rast_state.rast_fog_used = 1;
    rast_state.rast_fog_rgb[0] = 0xFF;
    // Fog step = index >> 5 (0 below index 32): with w = 1/z, index = trunc(64 z).
    for (int i = 0; i < 8192; i++) kit.f->fog_table[i] = (uint8_t)(i >> 5);
    struct Case {
        float z;
        uint32_t want_red;   // (0xFF x f) >> 8
    } cases[] = {{0.25f, 0}, {1.0f, (0xFFu * 2) >> 8}, {4.0f, (0xFFu * 8) >> 8}, {100.0f, (0xFFu * 200) >> 8},
                 {1e6f, (0xFFu * 255) >> 8}};
    for (const Case &c : cases) {
        PolygonRecord p = rast_poly({{0, 0}, {16, 0}, {16, 16}, {0, 16}});
        for (int i = 0; i < 4; i++) p.verts[i][2] = 1.0f / c.z, p.verts[i][5] = 64.0f / c.z;
        p.fog_on = 1;
        rast_fan(p);
        EXPECT_EQ(kit.at(4, 4) >> 16, c.want_red) << c.z;
    }
}

TEST(RastTriangle, TileFlagsAndStencil) {
    RastKit kit;
    for (int i = 0; i < 256; i++) kit.f->palette[i] = (uint32_t)i << 8;   // green = texel x 63/64
    // Tile 3 holds texel 16 v + u; positions 0..3 of the tile map take it with flags 0..7.
    for (int k = 0; k < 256; k++) geo_rom3d.texel_rom[3 * 256 + k] = (uint8_t)k;
    struct Case {
        uint8_t flags;
        int u, v;         // texel coordinates inside the tile
        int want_texel;
    } cases[] = {
        {0, 2, 5, 5 * 16 + 2},   {1, 2, 5, 10 * 16 + 2},  // flip v: 15 - 5
        {2, 2, 5, 5 * 16 + 13},                           // flip u
        {3, 2, 5, 10 * 16 + 13}, {4, 2, 5, 2 * 16 + 5},   // swap
        {5, 2, 5, 2 * 16 + 10},                           // flip v, then swap: u' = 15 - 5
        {6, 2, 5, 13 * 16 + 5},  {7, 2, 5, 13 * 16 + 10},
    };
    for (const Case &c : cases) {
        geo_rom3d.tile_map[0] = 3 << 8;
        geo_rom3d.tile_flags[0] = c.flags;
        PolygonRecord p = rast_poly({{0, 0}, {16, 0}, {16, 16}, {0, 16}});
        float uv[4][2] = {{0, 0}, {16, 0}, {16, 16}, {0, 16}};
        for (int i = 0; i < 4; i++) p.verts[i][3] = uv[i][0], p.verts[i][4] = uv[i][1];
        rast_fan(p);
        EXPECT_EQ(kit.at(c.u, c.v), (uint32_t)((c.want_texel * 63) >> 6) << 8) << "flags " << (int)c.flags;
    }
    // A tile-map entry whose low byte is not clear (no map built from the
    // ROMs has one): the flipped place is ORed into it, 0x0F | place.
    const Case low_byte[] = {{0, 2, 5, 0x5F}, {1, 2, 5, 0xAF}, {4, 2, 5, 0x2F}};
    for (const Case &c : low_byte) {
        geo_rom3d.tile_map[0] = 3 << 8 | 0x0F;
        geo_rom3d.tile_flags[0] = c.flags;
        PolygonRecord p = rast_poly({{0, 0}, {16, 0}, {16, 16}, {0, 16}});
        float uv[4][2] = {{0, 0}, {16, 0}, {16, 16}, {0, 16}};
        for (int i = 0; i < 4; i++) p.verts[i][3] = uv[i][0], p.verts[i][4] = uv[i][1];
        rast_fan(p);
        EXPECT_EQ(kit.at(c.u, c.v), (uint32_t)((c.want_texel * 63) >> 6) << 8) << "low byte, flags " << (int)c.flags;
    }
    // tbase moves v through the tile map: v + 0x1000 reaches row 0x1000 >> 4 of tiles.
    geo_rom3d.tile_flags[0] = 0;
    geo_rom3d.tile_map[0x1000 << 4 & 0x1FFF00] = 0;
    geo_rom3d.tile_map[(0x1000 << 4) & 0x1FFF00] = 3 << 8;
    geo_rom3d.tile_map[0] = 0;
    PixelCase pc;
    pc.tbase = 0x1000;
    for (int k = 0; k < 256; k++) geo_rom3d.texel_rom[k] = 0;
    PolygonRecord p = rast_poly({{0, 0}, {16, 0}, {16, 16}, {0, 16}});
    float uv[4][2] = {{0, 0}, {16, 0}, {16, 16}, {0, 16}};
    for (int i = 0; i < 4; i++) p.verts[i][3] = uv[i][0], p.verts[i][4] = uv[i][1];
    p.tbase = 0x1000;
    rast_fan(p);
    EXPECT_EQ(kit.at(2, 5), (uint32_t)(((5 * 16 + 2) * 63) >> 6) << 8);

    // Stencil: word ((V << 6) | (U >> 4)) & 0x1FFFF, bit 15 - (U & 15).
    RastKit k2;
    for (int i = 0; i < 256; i++) k2.f->palette[i] = 0xFFFFFF;
    k2.f->stencil[(5 << 6) | 0] = 0x8000 >> 2;   // U 2, V 5
    k2.f->stencil[(6 << 6) | 0] = 0xFFFF;        // all of row V 6
    PolygonRecord q = rast_poly({{0, 0}, {16, 0}, {16, 16}, {0, 16}});
    for (int i = 0; i < 4; i++) q.verts[i][3] = uv[i][0], q.verts[i][4] = uv[i][1];
    q.stencil = 1;
    rast_fan(q);
    int drawn = 0;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) drawn += k2.at(x, y) != 0;
    EXPECT_EQ(drawn, 17);
    EXPECT_NE(k2.at(2, 5), 0u);
    EXPECT_EQ(k2.at(3, 5), 0u);
    EXPECT_NE(k2.at(9, 6), 0u);
    EXPECT_EQ(k2.prio[640 * 5 + 3], 0);
}

TEST(RastTriangle, PriorityMarks) {
    RastKit kit;
    kit.prio[640 * 4 + 4] = 4;   // covered by the 2D layer
    kit.prio[640 * 4 + 5] = 5;   // bit 0 is the polygon's to replace
    PolygonRecord p = rast_poly({{0, 0}, {16, 0}, {16, 16}, {0, 16}});
    rast_fan(p);
    EXPECT_EQ(kit.prio[640 * 4 + 4], 6);
    EXPECT_EQ(kit.prio[640 * 4 + 5], 6);
    EXPECT_EQ(kit.prio[640 * 4 + 6], 2);
    EXPECT_EQ(kit.prio[640 * 20 + 6], 0);
    p.poc = 3;
    rast_fan(p);
    EXPECT_EQ(kit.prio[640 * 4 + 5], 7);
}

TEST(RastTriangle, BadVerticesStayInsideThePicture) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    struct Case {
        const char *name;
        float v[3][6];   // x, y, w, u/z, v/z, shade/z
        bool may_draw;
    } cases[] = {
        {"NaN x", {{nan, 0, 1, 0, 0, 64}, {100, 0, 1, 0, 0, 64}, {0, 100, 1, 0, 0, 64}}, false},
        {"NaN y", {{0, nan, 1, 0, 0, 64}, {100, 0, 1, 0, 0, 64}, {0, 100, 1, 0, 0, 64}}, true},
        {"all NaN", {{nan, nan, nan, nan, nan, nan}, {nan, nan, nan, nan, nan, nan}, {nan, nan, nan, nan, nan, nan}}, false},
        {"+inf x", {{inf, 0, 1, 0, 0, 64}, {100, 0, 1, 0, 0, 64}, {0, 100, 1, 0, 0, 64}}, true},
        {"-inf y", {{0, -inf, 1, 0, 0, 64}, {100, 0, 1, 0, 0, 64}, {0, 100, 1, 0, 0, 64}}, true},
        {"inf both ways", {{-inf, -inf, 1, 0, 0, 64}, {inf, 0, 1, 0, 0, 64}, {0, inf, 1, 0, 0, 64}}, true},
        {"1e30", {{-1e30f, -1e30f, 1, 0, 0, 64}, {1e30f, 0, 1, 0, 0, 64}, {0, 1e30f, 1, 0, 0, 64}}, true},
        {"1e30 texture and shade", {{0, 0, 1e-30f, 1e30f, -1e30f, 1e30f}, {600, 0, 1, 1e30f, 1e30f, -1e30f}, {0, 400, 1, 0, 0, nan}}, true},
        {"NaN w", {{0, 0, nan, 0, 0, 64}, {600, 0, 1, 0, 0, 64}, {0, 400, 1, 0, 0, 64}}, true},
        {"zero w", {{0, 0, 0, 5, 5, 64}, {600, 0, 0, 0, 0, 64}, {0, 400, 0, 0, 0, 64}}, true},
        {"near-zero determinant", {{0, 0, 1, 0, 0, 64}, {600, 1e-6f, 1, 0, 0, 64}, {300, 5e-7f, 1, 0, 0, 64}}, true},
        {"tiny determinant, huge slopes", {{0, 0, 1, 0, 0, 64}, {1e-20f, 400, 1, 1e30f, 0, 64}, {2e-20f, 100, 1, 0, 0, 64}}, true},
    };
    for (int effects = 0; effects < 2; effects++)
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            RastKit kit;
            for (int i = 0; i < 256; i++) kit.f->palette[i] = 0xFFFFFF;
            if (effects) {
                rast_state.rast_fog_used = 1;
                memset(kit.f->fog_table, 9, sizeof kit.f->fog_table);
                kit.f->stencil[0] = 0xFFFF;
            }
            PolygonRecord p = rast_poly({});
            memcpy(p.verts, c.v, sizeof c.v);
            p.vertex_count = 3;
            p.fog_on = effects;
            p.stencil = effects;
            rast_draw_triangle(&p, 0, 1, 2);
            EXPECT_TRUE(kit.guards_intact());
            if (!c.may_draw) {
                for (int i = 0; i < RAST_PIXELS; i++) ASSERT_EQ(kit.prio[i], 0) << i;
            }
        }
}

TEST(RastTriangle, CoordinateConversionRule) {
    EXPECT_EQ(rast_trunc_coord(3.9f), 3);
    EXPECT_EQ(rast_trunc_coord(-3.9f), -3);
    EXPECT_EQ(rast_trunc_coord(2147483520.0f), 2147483520);
    EXPECT_EQ(rast_trunc_coord(2147483648.0f), INT32_MIN);
    EXPECT_EQ(rast_trunc_coord(-2147483648.0f), INT32_MIN);
    EXPECT_EQ(rast_trunc_coord(-3e9f), INT32_MIN);
    EXPECT_EQ(rast_trunc_coord(std::nanf("")), INT32_MIN);
    EXPECT_EQ(rast_trunc_coord(std::numeric_limits<float>::infinity()), INT32_MIN);
}

TEST(RastTriangle, ExactDepthPassAndTest) {
    RastKit kit;
    rast_exact_depth_on.store(1);
    rast_state.rast_exact_depth = 1;
    for (int i = 0; i < 256; i++) kit.f->palette[i] = 0xFFFFFF;
    memset(rast_depth_nearest, 0, sizeof rast_depth_nearest);
    memset(rast_depth_id, 0, sizeof rast_depth_id);
    PolygonRecord near = rast_poly({{0, 0}, {16, 0}, {16, 16}, {0, 16}});
    for (auto &v : near.verts) v[2] = 0.5f;
    near.entry = 7;
    near.zkey = 2u << 21 | 100;
    // Depth pass: nothing coloured, nothing marked; the buffers take w, id, group.
    rast_depth_pass = 1;
    rast_fan(near);
    rast_depth_pass = 0;
    EXPECT_EQ(kit.at(4, 4), 0u);
    EXPECT_EQ(kit.prio[640 * 4 + 4], 0);
    EXPECT_EQ(rast_depth_nearest[640 * 4 + 4], 0.5f);
    EXPECT_EQ(rast_depth_id[640 * 4 + 4], 8);
    EXPECT_EQ(rast_depth_group[640 * 4 + 4], 2);
    EXPECT_EQ(rast_depth_id[640 * 20 + 4], 0);
    struct Case {
        const char *name;
        float w;
        int entry;
        uint32_t group;
        bool drawn;
    } cases[] = {
        {"farther, same group, other entry", 0.4f, 8, 2, false},
        {"within the tolerance", 0.495f, 8, 2, true},     // 0.5 x 0.98 = 0.49 is not > 0.495
        {"just outside the tolerance", 0.489f, 8, 2, false},
        {"same entry", 0.1f, 7, 2, true},
        {"same id after the 14-bit mask", 0.1f, 7 + 0x4000, 2, true},
        {"other group", 0.1f, 8, 3, true},
        {"nearer", 0.6f, 8, 2, true},
    };
    rast_depth_tol = 0.98f;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < RAST_PIXELS; i++) kit.pic[i] = 0;
        PolygonRecord p = near;
        for (auto &v : p.verts) v[2] = c.w;
        p.entry = c.entry;
        p.zkey = c.group << 21 | 5;
        rast_fan(p);
        EXPECT_EQ(kit.at(4, 4) != 0, c.drawn);
    }
    rast_exact_depth_on.store(0);
}

// The triangles follow the exact-depth switch as the frame read it, not as
// it stands when each is drawn: a switch turned on during a frame drawn
// without a depth pass must not test against buffers an older frame left,
// and one turned off after the depth pass keeps the frame's test.
TEST(RastTriangle, ExactDepthFollowsTheFramesSwitch) {
    struct Case {
        int frame, now;
        bool drawn;
    } cases[] = {{0, 1, true}, {1, 0, false}, {1, 1, false}, {0, 0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "frame " << c.frame << " now " << c.now);
        RastKit kit;
        for (int i = 0; i < 256; i++) kit.f->palette[i] = 0xFFFFFF;
        // Buffers holding a nearer polygon of another entry in the same group.
        for (int i = 0; i < RAST_PIXELS; i++) {
            rast_depth_nearest[i] = 0.9f;
            rast_depth_id[i] = 99;
            rast_depth_group[i] = 2;
        }
        rast_depth_tol = 0.98f;
        rast_state.rast_exact_depth = c.frame;
        rast_exact_depth_on.store(c.now);
        PolygonRecord p = rast_poly({{0, 0}, {16, 0}, {16, 16}, {0, 16}});
        for (auto &v : p.verts) v[2] = 0.5f;
        p.entry = 7;
        p.zkey = 2u << 21 | 5;
        rast_fan(p);
        EXPECT_EQ(kit.at(4, 4) != 0, c.drawn);
    }
    rast_exact_depth_on.store(0);
}

TEST(RastTriangle, SeamTestColours) {
    RastKit kit;
    for (int i = 0; i < RAST_PIXELS; i++) kit.pic[i] = 0xFF00FF;
    PolygonRecord p = rast_poly({{0, 0}, {16, 0}, {16, 16}, {0, 16}});
    p.entry = 0x1ABC;
    p.zkey = 0x3F12345;
    struct Case {
        int mode;
        int blend, alpha;
        uint32_t under;
        uint32_t want;
    } cases[] = {
        {1, 0, 0, 0xFF00FF, 0xF12345},
        {7, 0, 0, 0xFF00FF, 0xF12345},
        {2, 0, 0, 0xFF00FF, 0xABC000 | ((0x3F12345u >> 9) & 0xFFF)},
        {3, 1, 0, 0xFF00FF, 0x202020},
        {3, 0, 1, 0x123456, 0x565656 + 0x202020},
        {3, 0, 1, 0x0000F0, 0xFFFFFF},   // 0xF0F0F0 + 0x202020 passes 0xFFFFFF
        {3, 0, 0, 0xFF00FF, 0xFF00FF},   // neither blend nor alpha: not drawn
    };
    for (const Case &c : cases) {
        rast_seamtest = c.mode;
        for (int i = 0; i < RAST_PIXELS; i++) kit.pic[i] = c.under;
        std::fill(kit.prio.begin(), kit.prio.end(), 0);
        p.blend = c.blend;
        p.alpha = c.alpha;
        rast_fan(p);
        EXPECT_EQ(kit.at(4, 4), c.want) << c.mode;
        EXPECT_EQ(kit.prio[640 * 4 + 4], 0) << "no priority mark in seam-test mode";
    }
    rast_seamtest = -1;
}

// The model switches are read once: each case runs in a child process.
TEST(RastTriangle, ModelSwitches) {
    if (test_child_mode()) {
        RastKit kit;
        for (int i = 0; i < 256; i++) kit.f->palette[i] = 0xFFFFFF;
        const int models[3] = {-1, 5, 6};
        for (int i = 0; i < 3; i++) {
            PolygonRecord p = rast_poly({{20.0f * i, 0}, {20.0f * i + 16, 0}, {20.0f * i + 16, 16}, {20.0f * i, 16}});
            p.model = models[i];
            p.blend = 1;
            rast_fan(p);
        }
        const char *mode = test_child_mode();
        if (std::string(mode) == "seam") {
            rast_seamtest = 3;
            for (int i = 0; i < RAST_PIXELS; i++) kit.pic[i] = 0xFF00FF;
            for (int i = 0; i < 3; i++) {
                PolygonRecord p = rast_poly({{20.0f * i, 0}, {20.0f * i + 16, 0}, {20.0f * i + 16, 16}, {20.0f * i, 16}});
                p.model = models[i];
                rast_fan(p);
            }
        }
        for (int i = 0; i < 3; i++) fprintf(stderr, "%c", kit.at(20 * i + 4, 4) == (std::string(mode) == "seam" ? 0x202020u : 0x7D7D7Du) ? 'x' : '.');
        fprintf(stderr, "\n");
        exit(0);
    }
    struct Case {
        const char *mode;
        const char *env;
        const char *want;   // drawn: the -1 polygon, model 5, model 6
    } cases[] = {
        {"plain", "X=1", "xxx\n"},
        {"plain", "QP7_HIDEMODEL=5", "x.x\n"},
        {"plain", "QP7_HIDEMODEL=bad", "xxx\n"},
        {"plain", "QP7_ONLYMODEL=6", "..x\n"},
        {"seam", "QP7_SEAMMODEL=5", ".x.\n"},
        {"seam", "X=1", "...\n"},   // unset: only blend or alpha polygons
    };
    for (const Case &c : cases) {
        ChildRun r = run_self_child(c.mode, {c.env});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.want) << c.env;
    }
}

}  // namespace

namespace {

// A xorshift sequence for the random scenes below.
struct RastRandom {
    uint32_t seed;
    uint32_t operator()() {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    }
};

// Random texels in the first MiB of the texel ROM, tile-map entries over
// its first 4,096 tiles (one in four flipped or swapped when flips is set)
// and a random palette.
void rast_random_textures(RastKit &kit, RastRandom &rnd, bool flips) {
    uint8_t *texel = const_cast<uint8_t *>(geo_rom3d.texel_rom);
    uint32_t *map = const_cast<uint32_t *>(geo_rom3d.tile_map);
    uint8_t *flags = const_cast<uint8_t *>(geo_rom3d.tile_flags);
    for (int i = 0; i < (1 << 20); i++) texel[i] = (uint8_t)rnd();
    for (int i = 0; i < 0x10000; i++) {
        map[i] = (rnd() % 4096) << 8;
        if (flips) flags[i] = (rnd() % 4 == 0) ? (uint8_t)(rnd() & 7) : 0;
    }
    for (uint32_t &c : kit.f->palette) c = rnd() & 0xFFFFFF;
}

// Frame effects for the random scenes: fog, balance, fade and the alpha
// blend (alpha 0: off).
struct RastEffects {
    const char *name;
    bool fog, bal, fade;
    int alpha;
};
void rast_set_effects(RastKit &kit, RastRandom &rnd, const RastEffects &fx) {
    for (uint8_t &b : kit.f->fog_table) b = (uint8_t)(rnd() % 256);
    RasterState &s = rast_state;
    s.rast_fog_used = fx.fog;
    s.rast_fog_rgb[0] = 0x30, s.rast_fog_rgb[1] = 0x90, s.rast_fog_rgb[2] = 0xF0;
    s.rast_bal_on = fx.bal;
    s.rast_bal_rgb[0] = 0xE0, s.rast_bal_rgb[1] = 0x80, s.rast_bal_rgb[2] = 0xFF;
    if (fx.fade) {
        s.rast_fade_keep = 255 - 0x50;
        s.rast_fade_weight = 0x51;
        s.rast_fade_rgb[0] = 0x40, s.rast_fade_rgb[1] = 0x00, s.rast_fade_rgb[2] = 0xC0;
    }
    s.rast_alpha_keep = 255 - fx.alpha;
    s.rast_alpha_weight = fx.alpha + 1;
    s.rast_alpha_pen = 7;
}

// count random triangles of every size (slivers, spans of one to twenty
// pixels, large and off-picture ones, a few with a NaN), with perspective,
// every colour mode and random blend, alpha, fog and priority flags.
std::vector<PolygonRecord> rast_random_scene(RastRandom &rnd, int count) {
    auto frand = [&rnd](float lo, float hi) { return lo + (hi - lo) * (float)(rnd() % 1000001) / 1000000.0f; };
    std::vector<PolygonRecord> polys;
    for (int t = 0; t < count; t++) {
        PolygonRecord p = rast_poly({});
        p.vertex_count = 3;
        const int kind = (int)(rnd() % 10);
        const float size = kind < 6 ? frand(0.5f, 12.0f) : kind < 9 ? frand(12.0f, 90.0f) : frand(90.0f, 900.0f);
        const float cx = frand(-60.0f, 700.0f), cy = frand(-60.0f, 540.0f);
        for (int v = 0; v < 3; v++) {
            const float w = frand(0.05f, 2.0f);   // 1 / z
            p.verts[v][0] = cx + frand(-size, size);
            p.verts[v][1] = cy + frand(-size, size);
            p.verts[v][2] = w;
            p.verts[v][3] = frand(0.0f, 4095.0f) * w;
            p.verts[v][4] = frand(0.0f, 4095.0f) * w;
            p.verts[v][5] = frand(-8.0f, 80.0f) * w;
        }
        if (rnd() % 40 == 0) p.verts[rnd() % 3][rnd() % 6] = std::nanf("");
        p.cmode = (int32_t)(rnd() % 8);
        p.color = (int32_t)(rnd() % 128) << 8;
        p.blend = rnd() % 4 == 0;
        p.alpha = rnd() % 2;
        p.fog_on = rnd() % 4 != 0;
        p.poc = (int32_t)(rnd() % 2) * 2;
        p.vp[0] = 320 + (int)(rnd() % 3) * 8 - 8;
        p.vp[1] = 240;
        polys.push_back(p);
    }
    return polys;
}

// The pictures and priority maps draw() makes on the four-pixel path (0)
// and the eight-pixel path (1), each from the same start, and whether the
// guard words outside the picture stayed intact.
struct RastBothPaths {
    std::vector<uint32_t> pictures[2];
    std::vector<uint8_t> marks[2];
    bool guards[2];
};
// Where picture a and its marks differ from picture b and its marks: the
// number of pixels, the first of them (-1 when none) and the pixels of a
// drawn over the fill.
struct RastDiff {
    int differ, first, drawn;
};
RastDiff rast_diff(const std::vector<uint32_t> &pa, const std::vector<uint8_t> &ma, const std::vector<uint32_t> &pb,
                   const std::vector<uint8_t> &mb) {
    RastDiff d{0, -1, 0};
    for (int i = 0; i < RAST_PIXELS; i++) {
        d.drawn += pa[i] != 0x123456;
        if (pa[i] != pb[i] || ma[i] != mb[i]) {
            if (d.first < 0) d.first = i;
            d.differ++;
        }
    }
    return d;
}
template <class Draw>
RastBothPaths rast_draw_both_paths(RastKit &kit, Draw draw) {
    RastBothPaths r;
    for (int wide = 0; wide < 2; wide++) {
        rast_use_wide(wide);
        for (int i = 0; i < RAST_PIXELS; i++) kit.pic[i] = 0x123456;
        std::fill(kit.prio.begin(), kit.prio.end(), (uint8_t)4);
        draw();
        r.pictures[wide].assign(kit.pic, kit.pic + RAST_PIXELS);
        r.marks[wide] = kit.prio;
        r.guards[wide] = kit.guards_intact();
    }
    return r;
}

// Triangles polys[0 .. n - 1] drawn on both paths one at a time, and as the
// polygons of one pass.
RastBothPaths rast_draw_one_by_one(RastKit &kit, const PolygonRecord *polys, size_t n) {
    return rast_draw_both_paths(kit, [&] {
        for (size_t i = 0; i < n; i++) rast_draw_triangle(&polys[i], 0, 1, 2);
    });
}
RastBothPaths rast_draw_as_a_pass(RastKit &kit, const PolygonRecord *polys, size_t n) {
    return rast_draw_both_paths(kit, [&] {
        rast_prepare();
        for (size_t i = 0; i < n; i++) rast_draw_prepared(&polys[i]);
        rast_finish();
    });
}

// Common triangles go eight pixels at a time on processors with AVX2 and
// four at a time elsewhere: both must give the same picture and priority
// marks, pixel for pixel. A few thousand random triangles of every size
// (slivers, spans of one to twenty pixels, large and off-picture ones,
// perspective, flipped and swapped tiles, every colour mode) under each set
// of frame effects.
TEST(RastTriangle, WideAndNarrowPathsDrawTheSame) {
    if (!rast_use_wide(1)) {
        rast_use_wide(0);
        GTEST_SKIP() << "no AVX2 here: only the four-pixel path runs";
    }
    RastRandom rnd{99};
    const RastEffects effects[] = {
        {"none", false, false, false, 0},
        {"fog and balance", true, true, false, 0},
        {"fade", false, false, true, 0},
        {"alpha and pen, all effects", true, true, true, 0x60},
    };
    for (const RastEffects &fx : effects) {
        SCOPED_TRACE(fx.name);
        RastKit kit;
        rast_random_textures(kit, rnd, true);
        rast_set_effects(kit, rnd, fx);
        const std::vector<PolygonRecord> polys = rast_random_scene(rnd, 2500);
        const RastBothPaths r = rast_draw_both_paths(kit, [&] {
            for (const PolygonRecord &p : polys) rast_draw_triangle(&p, 0, 1, 2);
        });
        EXPECT_TRUE(r.guards[0]);
        EXPECT_TRUE(r.guards[1]);
        const RastDiff d = rast_diff(r.pictures[0], r.marks[0], r.pictures[1], r.marks[1]);
        EXPECT_EQ(d.differ, 0) << "first at " << d.first % RAST_WIDTH << "," << d.first / RAST_WIDTH;
        EXPECT_GT(d.drawn, RAST_PIXELS / 2);   // the scene really covers the picture
    }
    rast_use_wide(1);
}

// The polygons of a pass (rast_prepare, rast_draw_prepared, rast_finish)
// give the picture and marks of the same polygons drawn one at a time, on
// both paths, however the pixels of the common loops wait between
// polygons: random triangles mixing opaque, halved and alpha-blended ones,
// fog on and off, runs of two priority values, stencilled ones and colours
// that wrap round the palette's end (both drawn by the general loop).
TEST(RastTriangle, APassDrawsAsPolygonsDrawnOneByOne) {
    RastRandom rnd{31};
    const RastEffects effects[] = {
        {"fog and balance", true, true, false, 0},
        {"alpha and pen, all effects", true, true, true, 0x60},
    };
    for (const RastEffects &fx : effects) {
        SCOPED_TRACE(fx.name);
        RastKit kit;
        rast_random_textures(kit, rnd, true);
        rast_set_effects(kit, rnd, fx);
        for (uint16_t &w : kit.f->stencil) w = (uint16_t)rnd();
        std::vector<PolygonRecord> polys = rast_random_scene(rnd, 3000);
        for (size_t t = 0; t < polys.size(); t++) {
            // Moved to put the first vertex in a 48-pixel square, so that
            // the polygons overlap those just before them; long runs of
            // one priority value (a change of value makes the marks, and
            // stores the waiting pixels first).
            PolygonRecord &p = polys[t];
            const float dx = (float)(200 + rnd() % 48) - p.verts[0][0], dy = (float)(150 + rnd() % 48) - p.verts[0][1];
            if (dx == dx && dy == dy)
                for (int v = 0; v < 3; v++) p.verts[v][0] += dx, p.verts[v][1] += dy;
            p.poc = (int32_t)(t / 500 % 2) * 2;
            if (t % 7 == 0) p.stencil = 1;
            if (t % 11 == 0) p.cmode = 0, p.color = 0x7F80;
        }
        const RastBothPaths one = rast_draw_one_by_one(kit, polys.data(), polys.size());
        const RastBothPaths pass = rast_draw_as_a_pass(kit, polys.data(), polys.size());
        for (int path = 0; path < 2; path++) {
            SCOPED_TRACE(path ? "eight pixels" : "four pixels");
            const RastDiff d = rast_diff(one.pictures[path], one.marks[path], pass.pictures[path], pass.marks[path]);
            EXPECT_EQ(d.differ, 0) << "first at " << d.first % RAST_WIDTH << "," << d.first / RAST_WIDTH;
            EXPECT_GT(d.drawn, RAST_PIXELS / 8);
            EXPECT_TRUE(pass.guards[path]);
        }
    }
    rast_use_wide(1);
}

// Pixels wait in one list across polygons; blended ones are stored four at
// a time where four of them are neighbours. Here the list holds a polygon's only
// pixel (10, 20), then the next polygon's tip (12, 19) and its row
// (12, 20) .. (14, 20): the first and fourth of a group lie three apart
// although the middle ones do not lie between them, so the group must be
// stored pixel by pixel. Opaque and halved polygons.
TEST(RastTriangle, APassStoresFourPixelsTogetherOnlyWhereTheyAreNeighbours) {
    RastKit kit;
    kit.f->palette[1] = 0x0000FF;
    kit.f->palette[2] = 0x00FF00;
    for (int blend = 0; blend < 2; blend++) {
        SCOPED_TRACE(blend ? "halved" : "opaque");
        PolygonRecord polys[2] = {rast_poly({{10.0f, 20.0f}, {11.4f, 20.0f}, {10.0f, 21.4f}}),
                                  rast_poly({{12.5f, 19.2f}, {11.9f, 20.9f}, {16.0f, 20.9f}})};
        polys[0].color = 1;
        polys[1].color = 2;
        polys[0].blend = polys[1].blend = blend;
        const RastBothPaths one = rast_draw_one_by_one(kit, polys, 2);
        const RastBothPaths pass = rast_draw_as_a_pass(kit, polys, 2);
        for (int path = 0; path < 2; path++) {
            SCOPED_TRACE(path ? "eight pixels" : "four pixels");
            // The scene is what the comment above says.
            const std::vector<uint32_t> &pic = one.pictures[path];
            EXPECT_NE(pic[20 * RAST_WIDTH + 10], 0x123456u);
            EXPECT_EQ(pic[20 * RAST_WIDTH + 11], 0x123456u);
            EXPECT_NE(pic[19 * RAST_WIDTH + 12], 0x123456u);
            EXPECT_NE(pic[20 * RAST_WIDTH + 14], 0x123456u);
            EXPECT_EQ(pic[20 * RAST_WIDTH + 15], 0x123456u);
            const RastDiff d = rast_diff(one.pictures[path], one.marks[path], pass.pictures[path], pass.marks[path]);
            EXPECT_EQ(d.drawn, 5);
            EXPECT_EQ(d.differ, 0) << "first at " << d.first % RAST_WIDTH << "," << d.first / RAST_WIDTH;
        }
    }
    rast_use_wide(1);
}

// Tiny fans whose triangles overlap: a polygon's triangles share one batch,
// so the same pixel can come twice among four pixels stored together. The
// later one must win on both paths.
TEST(RastTriangle, WideAndNarrowPathsAgreeWhereAPolygonCoversAPixelTwice) {
    if (!rast_use_wide(1)) {
        rast_use_wide(0);
        GTEST_SKIP() << "no AVX2 here: only the four-pixel path runs";
    }
    RastRandom rnd{7};
    RastKit kit;
    rast_random_textures(kit, rnd, false);
    std::vector<PolygonRecord> polys;
    for (int t = 0; t < 4000; t++) {
        PolygonRecord p = rast_poly({});
        p.vertex_count = GEO_MAX_VERTS;
        const float cx = (float)(rnd() % 600) + 20.0f, cy = (float)(rnd() % 440) + 20.0f;
        for (int v = 0; v < GEO_MAX_VERTS; v++) {
            p.verts[v][0] = cx + (float)(rnd() % 500) / 100.0f;
            p.verts[v][1] = cy + (float)(rnd() % 300) / 100.0f;
            p.verts[v][2] = 1.0f;
            p.verts[v][3] = (float)(rnd() % 4096);
            p.verts[v][4] = (float)(rnd() % 4096);
            p.verts[v][5] = (float)(rnd() % 64);
        }
        p.color = (int32_t)(rnd() % 128) << 8;
        p.blend = rnd() % 4 == 0;
        p.poc = (int32_t)(rnd() % 2) * 2;
        polys.push_back(p);
    }
    const RastBothPaths r = rast_draw_both_paths(kit, [&] {
        for (const PolygonRecord &p : polys) rast_draw_polygon(&p);
    });
    const RastDiff d = rast_diff(r.pictures[0], r.marks[0], r.pictures[1], r.marks[1]);
    EXPECT_EQ(d.differ, 0);
    EXPECT_GT(d.drawn, 10000);
    rast_use_wide(1);
}

}  // namespace
