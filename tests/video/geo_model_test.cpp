// The model decoder on point ROMs laid out by the test builder: known
// screen points, shading and lighting, blending, culling, mirroring, the
// switches, the point-ROM limit and the polygon cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gamedata/game_desc.h"
#include "geo_test_util.h"
#include "support/point_rom_builder.h"
#include "support/self_child.h"
#include "video/geo_model.h"
#include "video/geo_transform.h"

namespace {

// A vertex in camera units (1/16384 steps in the ROM).
PrVertex V(double x, double y, double z, uint32_t u = 0, uint32_t v = 0) {
    // Rounds to the nearest step instead of cutting off: 0.01 is 163.84 steps and becomes 164. The
    // texture coordinates go in as given, without scaling.
    return {(int32_t)lround(x * 16384), (int32_t)lround(y * 16384), (int32_t)lround(z * 16384), u, v};
}

// With the default headers the polygon has shading mode 2, which gives every vertex a shade of 64
// whatever the shade word holds, so geometry tests need no shade or normals. Mode 3 needs the
// caller to fill in one normal per vertex.
PrPolygon tri(std::vector<PrVertex> verts, uint32_t h0 = pr_h0(2), uint32_t h1 = 0) {
    PrPolygon p;
    p.h0 = h0;
    p.h1 = h1;
    p.verts = std::move(verts);
    return p;
}

// Front-facing (P < 0) and back-facing triangles at z = 2.
const std::vector<PrVertex> kFront = {V(0, 0, 2), V(1, 0, 2), V(0, 1, 2)};
// The same three points with the last two swapped, which turns the sign of P round.
const std::vector<PrVertex> kBack = {V(0, 0, 2), V(0, 1, 2), V(1, 0, 2)};

// Returns copies of just the records this call appended, so a test may start from any polygon
// count and may reset or reuse the frame afterwards. The entry has to belong to f, because the
// decoder is given the entry alone.
std::vector<PolygonRecord> decode(FrameRecord *f, const DisplayListEntry *e) {
    int before = f->polygon_count;
    geo_build_model(e);
    return std::vector<PolygonRecord>(f->polygons + before, f->polygons + f->polygon_count);
}

// Compares as many leading values as the list holds, in the record's order x, y, 1/z, u/z, v/z,
// shade/z; a list of three checks the position only.
void expect_vertex(const PolygonRecord &p, int i, std::initializer_list<float> want) {
    int k = 0;
    for (float w : want) {
        EXPECT_FLOAT_EQ(p.verts[i][k], w) << "vertex " << i << " value " << k;
        k++;
    }
}

TEST(GeoModel, IdentityTriangleToKnownPoints) {
    PointRomBuilder rom;
    PrPolygon p = tri({V(0, 0, 1, 0xABC, 0x123), V(1, 0, 1, 0, 0xFFF), V(0, 1, 1, 0x800, 0x080)},
                      pr_h0(2, 5, 0x1A), pr_h1(false, 1, false, false, 0x33));
    rom.model(1, {p});
    rom.install();
    FrameRecord *f = geo_test_frame();
    // A count of 4 beforehand shows that the decoder appends: the new record has creation number 4
    // and the count ends at 5.
    f->polygon_count = 4;
    DisplayListEntry *e = geo_test_entry(f, 2);
    e->model = 1;
    e->v[2] = 16384;   // one camera unit further away: z = 2
    e->tex_u = -3;
    e->tex_v = 7;
    std::vector<PolygonRecord> got = decode(f, e);
    ASSERT_EQ(got.size(), 1u);
    const PolygonRecord &r = got[0];
    ASSERT_EQ(r.vertex_count, 3);
    // Screen x, y, 1/z, (u + tex_u)/z, (v + tex_v)/z, 64/z; no half-texel step in this build.
    expect_vertex(r, 0, {320, 240, 0.5f, (0xABC - 3) * 0.5f, (0x123 + 7) * 0.5f, 32});
    // x is 320 + 1/2 x 320 = 480. The texture offsets do not wrap at 12 bits: u is 0 - 3 = -3,
    // halved to -1.5, and v is 4095 + 7 = 4102, halved to 2051.
    expect_vertex(r, 1, {480, 240, 0.5f, -1.5f, (0xFFF + 7) * 0.5f, 32});
    // Camera y points up and screen y down, so y = 1 at z = 2 lands at 240 - 160 = 80.
    expect_vertex(r, 2, {320, 80, 0.5f, (0x800 - 3) * 0.5f, (0x80 + 7) * 0.5f, 32});
    // The key is the depth in 1/16384 steps, 2 x 16384. All three vertices have the same depth, so
    // this case does not tell which of them the mode takes.
    EXPECT_EQ(r.zkey, 32768u);   // depth mode 1, z = 2
    EXPECT_EQ(r.creation, 4);
    EXPECT_EQ(r.entry, 2);
    EXPECT_EQ(r.model, 1);
    EXPECT_EQ(r.cmode, 5);
    EXPECT_EQ(r.tbase, 0x1A000);
    EXPECT_EQ(r.color, 0x3300);
    EXPECT_EQ(r.poc, 2);
    EXPECT_EQ(r.blend, 0);
    EXPECT_EQ(r.stencil, 0);
    EXPECT_EQ(r.fog_on, 1);
    EXPECT_EQ(f->polygon_count, 5);
}

TEST(GeoModel, FieldsFromTheHeaders) {
    struct Case {
        const char *name;
        bool alpha_bit, blend, stencil, no_fog;
        uint32_t palette;
        int32_t alpha_color;
        // Expected to be 0 only where the palette equals the frame's alpha colour and the alpha
        // bit is clear; a different palette or the bit by itself gives 1.
        int alpha;
    } cases[] = {
        {"exempt palette", false, false, false, false, 5, 5, 0},
        {"other palette", false, false, false, false, 5, 6, 1},
        {"alpha bit", true, false, false, false, 5, 5, 1},
        {"translucent stencil no fog", false, true, true, true, 0x7F, 0x7F, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PointRomBuilder rom;
        rom.model(1, {tri(kFront, pr_h0(2, 7, 0x1F, c.alpha_bit), pr_h1(false, 0, c.blend, c.stencil, c.palette, c.no_fog))});
        rom.install();
        FrameRecord *f = geo_test_frame();
        // Set directly because the decoder is called on its own here; in a whole frame build
        // geo_build_frame fills this field from register 31.
        f->colour.alpha_color = c.alpha_color;
        DisplayListEntry *e = geo_test_entry(f);
        e->model = 1;
        std::vector<PolygonRecord> got = decode(f, e);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].alpha, c.alpha);
        EXPECT_EQ(got[0].blend, c.blend ? 1 : 0);
        EXPECT_EQ(got[0].stencil, c.stencil ? 1 : 0);
        EXPECT_EQ(got[0].fog_on, c.no_fog ? 0 : 1);
        EXPECT_EQ(got[0].color, (int32_t)c.palette << 8);
        EXPECT_EQ(got[0].cmode, 7);
        EXPECT_EQ(got[0].tbase, 0x1F000);
    }
}

TEST(GeoModel, ShadeBytes) {
    // Five vertices at z = 1: vertex 4 takes byte 3 again.
    std::vector<PrVertex> pent = {V(0, 0, 1), V(1, 0, 1), V(1, 1, 1), V(0, 1, 1), V(-1, 0.5, 1)};
    // Modes 0 and 1 both take the shade from the bytes of the shade word, and mode 2 ignores them.
    for (uint32_t mode : {0u, 1u, 2u}) {
        SCOPED_TRACE(mode);
        PointRomBuilder rom;
        PrPolygon p = tri(pent, pr_h0(mode));
        // The highest byte belongs to vertex 0, so the shades run 64, 32, 16, 0, and vertex 4
        // comes round to the highest byte again with 64.
        p.shade = 0x40201000;
        rom.model(1, {p});
        rom.install();
        FrameRecord *f = geo_test_frame();
        DisplayListEntry *e = geo_test_entry(f);
        e->model = 1;
        std::vector<PolygonRecord> got = decode(f, e);
        ASSERT_EQ(got.size(), 1u);
        ASSERT_EQ(got[0].vertex_count, 5);
        // Records hold shade/z, which at z = 1 is the shade itself, so exact comparison works. The
        // second row is for mode 2.
        const float want[2][5] = {{64, 32, 16, 0, 64}, {64, 64, 64, 64, 64}};
        for (int i = 0; i < 5; i++) EXPECT_EQ(got[0].verts[i][5], want[mode == 2][i]) << i;
    }
}

// The shade of vertex 0 of a lit triangle at z = 1 with the given normal
// word, light vector and light registers.
float lit_shade(uint32_t normal, int32_t lx, int32_t ly, int32_t lz, uint16_t mult, uint16_t ambient) {
    PointRomBuilder rom;
    PrPolygon p = tri({V(0, 0, 1), V(1, 0, 1), V(0, 1, 1)}, pr_h0(3));
    // All three vertices share the normal, so it makes no difference to the result that only
    // vertex 0 is read back.
    p.normals = {normal, normal, normal};
    rom.model(1, {p});
    rom.install();
    FrameRecord *f = geo_test_frame();
    DisplayListEntry *e = geo_test_entry(f);
    e->model = 1;
    e->light[0] = lx;
    e->light[1] = ly;
    e->light[2] = lz;
    e->light_mult = mult;
    e->light_ambient = ambient;
    std::vector<PolygonRecord> got = decode(f, e);
    // At z = 1 the stored shade/z is the shade itself. The -1, which no caller expects, marks a
    // triangle that did not give exactly one record.
    return got.size() == 1 ? got[0].verts[0][5] : -1.0f;
}

// A light along one axis picks out one component of the normal, and with a multiplier of 64 and no
// ambient the shade is 64 times the cosine. For (511, -512, 0) and light along x that is 64 x 511
// / 723.37, about 45.21.
TEST(GeoModel, NormalComponents) {
    // 0x1FF is 511, 0x3FF is -512, 0x200 is -1 (sign set, magnitude 0).
    EXPECT_NEAR(lit_shade(0x1FFu << 20 | 0x3FFu << 10, 1 << 20, 0, 0, 64, 0), 64 * 511 / std::hypot(511.0, 512.0),
                1e-4);
    EXPECT_NEAR(lit_shade(0x3FFu << 20 | 0x1FFu << 10, 0, 1 << 20, 0, 64, 0), 64 * 511 / std::hypot(511.0, 512.0),
                1e-4);
    // The expected shade is about 63.99988, so the tolerance of 1e-4 just tells it from the 64
    // that an x of 0 would give. Reading 0x200 as -512 would give about 45.2.
    EXPECT_NEAR(lit_shade(0x200u << 20 | 0x1FFu << 10, 0, 1 << 20, 0, 64, 0), 64 * 511 / std::hypot(1.0, 511.0),
                1e-4);
    // The normal (-1, 0, 0) is a single unit long but still gives the full 64, since only its
    // direction counts. Read as zero it would leave just the ambient, 0.
    EXPECT_FLOAT_EQ(lit_shade(0x200u << 20, -(1 << 20), 0, 0, 64, 0), 64);
    // Ties the builder's packing to the words written out above, x from bit 20, y from bit 10 and
    // z lowest, because the later lighting tests rely on pr_normal.
    EXPECT_EQ(pr_normal(-1, 511, -512), 0x200u << 20 | 0x1FFu << 10 | 0x3FFu);
}

TEST(GeoModel, LightTowardAcrossAndAway) {
    // A light vector of full 32-bit components.
    const int32_t L = 0x7FFFFFFF;
    // The shade is ambient + multiplier x cosine, with a negative cosine taken as 0 and the sum
    // held to 64. Toward the light gives 10 + 48 = 58, away gives 10 and not -38, and 10 + 60 = 70
    // becomes 64. A zero normal gets the ambient alone.
    struct Case {
        const char *name;
        uint32_t normal;
        uint16_t mult, ambient;
        float shade;
    } cases[] = {
        {"toward", pr_normal(511, 511, 0), 48, 10, 58},
        {"across", pr_normal(511, -511, 0), 48, 10, 10},
        {"away", pr_normal(-512, -512, 0), 48, 10, 10},
        {"clamped", pr_normal(300, 300, 0), 60, 10, 64},
        {"no normal", 0, 48, 10, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(lit_shade(c.normal, L, L, 0, c.mult, c.ambient), c.shade, 1e-3);
    }
}

TEST(GeoModel, PolygonsOfFewerThanThreeVertices) {
    PointRomBuilder rom;
    PrPolygon two = tri({V(5, 5, 5), V(6, 6, 6)});
    PrPolygon none = tri({});
    // The two short polygons make no record, but the decoder must still step over exactly their
    // words, or it would read this triangle's headers from the wrong place.
    rom.model(1, {two, none, tri(kFront)});
    rom.install();
    FrameRecord *f = geo_test_frame();
    DisplayListEntry *e = geo_test_entry(f);
    e->model = 1;
    std::vector<PolygonRecord> got = decode(f, e);
    ASSERT_EQ(got.size(), 1u);
    expect_vertex(got[0], 1, {480, 240, 0.5f});
}

TEST(GeoModel, SecondModelBlend) {
    PointRomBuilder rom;
    PrPolygon a = tri({V(0, 0, 2, 100, 40), V(1, 0, 2, 100, 40), V(0, 1, 2, 100, 40)}, pr_h0(0, 1),
                      pr_h1(false, 0, false, false, 0x11));
    a.shade = 0x40404040;
    // Texture coordinates, shade word and headers differ from those of the first model, so a value
    // taken from the wrong one shows: u/z would be 900 x 0.25 = 225 instead of 25.
    PrPolygon b = tri({V(4, 0, 6, 900, 900), V(5, 0, 6, 900, 900), V(4, 1, 6, 900, 900)}, pr_h0(0, 6),
                      pr_h1(false, 0, false, false, 0x22));
    b.shade = 0x10101010;
    PrPolygon la = tri(kFront, pr_h0(3));
    la.normals.assign(3, pr_normal(300, 0, 0));
    PrPolygon lb = tri(kFront, pr_h0(3));
    lb.normals.assign(3, pr_normal(0, 300, 0));
    rom.model(1, {a, la});
    rom.model(2, {b, lb});
    rom.install();
    FrameRecord *f = geo_test_frame();
    DisplayListEntry *e = geo_test_entry(f);
    e->model = 1;
    e->model2 = 2;
    // The weight is 0x2000 / 16384 = 0.5, halfway between the two models.
    e->blend = 0x2000;
    e->light[0] = 1 << 20;
    e->light_mult = 64;
    std::vector<PolygonRecord> got = decode(f, e);
    ASSERT_EQ(got.size(), 2u);
    // Midpoints (2, 0, 4), (3, 0, 4), (2, 1, 4); texture, shade and header of the first model.
    expect_vertex(got[0], 0, {480, 240, 0.25f, 25, 10, 16});
    expect_vertex(got[0], 1, {560, 240, 0.25f, 25, 10, 16});
    expect_vertex(got[0], 2, {480, 160, 0.25f, 25, 10, 16});
    EXPECT_EQ(got[0].color, 0x1100);
    EXPECT_EQ(got[0].cmode, 1);
    // Normals (300, 0, 0) and (0, 300, 0) blend to (150, 150, 0): 45 degrees from the light.
    EXPECT_NEAR(got[1].verts[0][5] / got[1].verts[0][2], 64 / std::sqrt(2.0), 1e-3);

    // Without a second model the weight is not used.
    e->model2 = 0;
    // The blend field still holds 0x2000, so this shows that model2 = 0 switches blending off:
    // positions return to the first model's, and its normal, straight along the light, gives the
    // full 64.
    got = decode(f, e);
    ASSERT_EQ(got.size(), 2u);
    expect_vertex(got[0], 0, {320, 240, 0.5f});
    EXPECT_FLOAT_EQ(got[1].verts[0][5] / got[1].verts[0][2], 64);
}

// At the ends of the coordinate and matrix ranges, plain, transposed,
// mirrored and blended, the decoder's records are exactly those of
// geo_transform_vertex (blended by weight) and geo_project_polygon.
TEST(GeoModel, SameAsTheVertexTransformAtTheRangeEnds) {
    // The ends of the signed 24-bit range.
    const int32_t kMax = 0x7FFFFF, kMin = -0x800000;
    const std::vector<std::vector<PrVertex>> tris = {
        {{kMax, kMax, kMax, 0, 0}, {kMin, kMin, kMin, 0, 0}, {-1, 0xFFF, -0x1000, 0, 0}},
        {{0x1000, -0xFFF, 0x7FF000, 0, 0}, {kMin, kMax, 0, 0, 0}, {0xFFF, -1, kMax, 0, 0}},
    };
    struct Case {
        const char *name;
        int16_t m[9];
        int32_t transposed, mirror;
        uint16_t model2, blend;
        float scale;
    } cases[] = {
        {"full positive elements", {32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767}, 0, 0, 0, 0, 1.0f},
        {"most negative elements", {-32768, -32768, -32768, -32768, -32768, -32768, -32768, -32768, -32768}, 0, 0, 0, 0,
         0.75f},
        {"mixed, transposed and mirrored", {-32768, 32767, 1, -1, 0, 16384, 12345, -23456, 32767}, 1, 1, 0, 0, 3.0f},
        {"blended with a weight above one", {16384, -32768, 0, 32767, 16384, -1, 0, 2, -16384}, 0, 0, 2, 0xC000,
         1.0f},
    };
    PointRomBuilder rom;
    std::vector<PrPolygon> model, model2;
    for (const auto &t : tris) {
        // The cull bit stays clear so that no triangle is lost to its winding, which the matrices,
        // the mirror and the reversed second model would otherwise bring into play.
        model.push_back(tri(t, pr_h0(2), pr_h1(false, 2)));
        // The second model has the same triangles in reverse vertex order, so under blending
        // vertex i is paired with vertex 2 - i. That is why the expected value below reads
        // tris[t][2 - i].
        std::vector<PrVertex> r(t.rbegin(), t.rend());
        model2.push_back(tri(r, pr_h0(2), pr_h1(false, 2)));
    }
    rom.model(1, model);
    rom.model(2, model2);
    rom.install();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FrameRecord *f = geo_test_frame();
        DisplayListEntry *e = geo_test_entry(f);
        e->model = 1;
        e->model2 = c.model2;
        e->blend = c.blend;
        std::copy(c.m, c.m + 9, e->m);
        e->transposed = c.transposed;
        e->mirror = c.mirror;
        e->scale = c.scale;
        e->v[2] = 0x7FFFFFFF;   // far enough in front for every vertex
        std::vector<PolygonRecord> got = decode(f, e);
        ASSERT_EQ(got.size(), tris.size());
        // A blend of 0xC000 gives w = 3 and w1 = -2, so the result lies beyond the second model
        // instead of between the two.
        const float w = (float)c.blend / 16384.0f, w1 = 1.0f - w;
        for (size_t t = 0; t < tris.size(); t++) {
            PolygonRecord want{};
            want.vertex_count = 3;
            for (int i = 0; i < 3; i++) {
                const PrVertex &a = tris[t][i], &b = tris[t][2 - i];
                float *v = want.verts[i];
                geo_transform_vertex(e, a.x, a.y, a.z, v);
                if (c.model2) {
                    float v2[3];
                    geo_transform_vertex(e, b.x, b.y, b.z, v2);
                    for (int k = 0; k < 3; k++) v[k] = v[k] * w1 + v2[k] * w;
                }
                // The mirror comes after the blend and negates x alone, in the order the decoder
                // has to follow for the bits to agree.
                if (c.mirror) v[0] = -v[0];
                // The vertices have u = v = 0 and the entry adds no offset, so all that is left is
                // the half-texel step, which the game description can turn off.
                v[3] = v[4] = game_desc.texel_no_half ? 0.0f : 0.5f;
                v[5] = 64.0f;
            }
            // Gives the frame the count it had when the decoder reached polygon t. The records
            // under test are already copied into got.
            f->polygon_count = (int32_t)t;
            // The mode 2 and depth word 0 repeat what the model's headers say, and 18 is the three
            // vertices of six values.
            ASSERT_EQ(geo_project_polygon(&want, e, 2, 0, 18), 1);
            // Compares bits, not values within a tolerance, so the decoder must do its arithmetic
            // in a way that rounds exactly as the reference functions do.
            EXPECT_EQ(memcmp(got[t].verts, want.verts, sizeof(float) * 18), 0) << "polygon " << t;
            EXPECT_EQ(got[t].zkey, want.zkey) << "polygon " << t;
        }
    }
}

// Depth words (absolute, offsets either way, with a priority) under every
// depth mode give the keys geo_project_polygon gives the same vertices.
TEST(GeoModel, DepthWordsAsTheProjection) {
    // Bit 21 marks an absolute depth and bits 18 to 20 hold the priority. The values 0x1FFFF and
    // 0x20000 stand either side of bit 17, and 0x3FFFFF has all 22 bits set.
    const uint32_t words[] = {0,        1u << 21 | 0x1ABCDE, 1u << 21, 0x00123, 0x1FFFF, 0x20000, 0x3FFFF,
                              0x5C000u, 0x1C0000 | 0x2F000, 0x3FFFFF};
    // The depths within each triangle are unequal, so that the depth modes have something to
    // choose between. The last triangle is very near, at 164 to 492 steps, which puts the big
    // offsets far out of proportion to its own depth.
    const std::vector<std::vector<PrVertex>> tris = {
        {V(0, 0, 2), V(1, 0, 3), V(0, 1, 7)}, {V(0, 0, 200), V(1, 0, 0.5), V(0, 1, 90)}, {V(0, 0, 0.01), V(1, 0, 0.02), V(0, 1, 0.03)}};
    PointRomBuilder rom;
    std::vector<PrPolygon> model;
    for (uint32_t w : words)
        for (int mode = 0; mode < 4; mode++)
            for (const auto &t : tris) {
                PrPolygon p = tri(t, pr_h0(2), pr_h1(false, (uint32_t)mode));
                // Set for the word 0 too, so a depth word that is present but zero is tried as
                // well. In all there are 10 words x 4 modes x 3 triangles = 120 polygons.
                p.has_depth = true;
                p.depth = w;
                model.push_back(p);
            }
    rom.model(1, model);
    rom.install();
    FrameRecord *f = geo_test_frame();
    DisplayListEntry *e = geo_test_entry(f);
    e->model = 1;
    e->ap = 5;
    std::vector<PolygonRecord> got = decode(f, e);
    ASSERT_EQ(got.size(), model.size());
    for (size_t j = 0; j < model.size(); j++) {
        PolygonRecord want{};
        want.vertex_count = 3;
        for (int i = 0; i < 3; i++) {
            const PrVertex &a = model[j].verts[(size_t)i];
            // Only positions are filled in; texture and shade stay zero because nothing but the
            // key is compared.
            geo_transform_vertex(e, a.x, a.y, a.z, want.verts[i]);
        }
        f->polygon_count = (int32_t)j;
        // Takes the depth mode back out of bits 8 and 9 of the second header, where pr_h1 put it.
        ASSERT_EQ(geo_project_polygon(&want, e, (int)((model[j].h1 >> 8) & 3), model[j].depth, 18), 1);
        EXPECT_EQ(got[j].zkey, want.zkey) << "polygon " << j;
    }
}

TEST(GeoModel, BackFaceCullAndMirror) {
    // With the cull bit set a triangle is drawn only where P < 0, so an edge-on one with P = 0 is
    // dropped too. A quad with P >= 0 is still drawn if Q, which takes in the fourth vertex, is
    // negative; P < 0 settles it without Q.
    struct Case {
        const char *name;
        std::vector<PrVertex> verts;
        bool cull, mirror;
        size_t drawn;
    } cases[] = {
        {"front", kFront, true, false, 1},
        {"back", kBack, true, false, 0},
        {"back without the cull bit", kBack, false, false, 1},
        {"collinear (P = 0)", {V(0, 0, 2), V(1, 0, 2), V(2, 0, 2)}, true, false, 0},
        {"quad P >= 0, Q < 0", {V(0, 0, 2), V(0, 1, 2), V(1, 0, 2), V(1, 1, 2)}, true, false, 1},
        {"quad P >= 0, Q >= 0", {V(0, 0, 2), V(0, 1, 2), V(1, 0, 2), V(1, -1, 2)}, true, false, 0},
        {"quad P < 0", {V(0, 0, 2), V(1, 0, 2), V(0, 1, 2), V(1, -1, 2)}, true, false, 1},
        // The test looks at the positions before the mirror.
        {"mirrored front", kFront, true, true, 1},
        {"mirrored back", kBack, true, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PointRomBuilder rom;
        rom.model(1, {tri(c.verts, pr_h0(2), pr_h1(c.cull))});
        rom.install();
        FrameRecord *f = geo_test_frame();
        DisplayListEntry *e = geo_test_entry(f);
        e->model = 1;
        e->mirror = c.mirror;
        std::vector<PolygonRecord> got = decode(f, e);
        ASSERT_EQ(got.size(), c.drawn);
        // The second vertex of kFront would be at x = 480; mirrored about the centre it is at 320
        // - 160 = 160.
        if (c.drawn && c.mirror) expect_vertex(got[0], 1, {160, 240});
    }
}

TEST(GeoModel, NearRejectOfTranslucentPolygons) {
    // The setting comes from the environment, so each case runs this same test again in a child
    // process. The child decodes, prints its result to stderr and exits before it reaches the
    // cases below.
    if (test_child_mode()) {
        PointRomBuilder rom;
        std::vector<PrVertex> near = {V(0, 0, 1), V(1, 0, 0.25), V(0, 1, 1)};
        std::vector<PrVertex> at = {V(0, 0, 1), V(1, 0, 0.5), V(0, 1, 1)};
        // In order: translucent reaching in to z = 0.25, opaque with the same points, and
        // translucent whose nearest vertex is exactly at 0.5. Their blend fields print as 1, 0, 1.
        rom.model(1, {tri(near, pr_h0(2), pr_h1(false, 0, true)), tri(near), tri(at, pr_h0(2), pr_h1(false, 0, true))});
        rom.install();
        FrameRecord *f = geo_test_frame();
        DisplayListEntry *e = geo_test_entry(f);
        e->model = 1;
        std::vector<PolygonRecord> got = decode(f, e);
        for (const PolygonRecord &p : got) fprintf(stderr, "%d", p.blend);
        fprintf(stderr, "\n");
        exit(0);
    }
    // With a limit of 0.5 only the first polygon goes, giving "01": the opaque one is exempt
    // however near it is, and a vertex exactly at the limit is kept. Unset, zero and negative
    // values reject nothing.
    struct Case {
        std::vector<std::string> env;
        const char *want;   // the blend field of each drawn polygon
    } cases[] = {
        {{}, "101\n"},
        {{"QP7_ZREJECT=-1"}, "101\n"},
        {{"QP7_ZREJECT=0.5"}, "01\n"},
        {{"QP7_ZREJECT=0"}, "101\n"},
    };
    for (const Case &c : cases) {
        ChildRun r = run_self_child("zreject", c.env);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.want) << (c.env.empty() ? "unset" : c.env[0]);
    }
}

TEST(GeoModel, UVLogLinesOverTheRun) {
    if (test_child_mode()) {
        PointRomBuilder rom;
        std::vector<PrPolygon> polys;
        for (int i = 0; i < 10; i++)
            polys.push_back(tri({V(0, 0, 2, 0xABC, 0x123), V(1, 0, 2, 1, 2), V(0, 1, 2)}, pr_h0(2),
                                pr_h1(false, 0, false, i == 0)));
        rom.model(1, polys);
        rom.model(2, polys);
        rom.install();
        FrameRecord *f = geo_test_frame();
        DisplayListEntry *e = geo_test_entry(f);
        e->tex_u = -3;
        e->tex_v = 7;
        // Model 1 gives 10 polygons x 3 vertices = 30 lines a frame, 90 over three frames. The cap
        // of 64 is therefore reached only in the third frame, which shows that the count runs on
        // from frame to frame.
        for (int frame = 0; frame < 3; frame++) {
            f->polygon_count = 0;
            e->model = 2;
            geo_build_model(e);
            e->model = 1;
            geo_build_model(e);
        }
        exit(0);
    }
    ChildRun r = run_self_child("uv", {"QP7_UVLOG=1"});
    EXPECT_EQ(r.status, 0);
    // The coordinates are logged as they stand in the ROM, 0xABC = 2748 and 0x123 = 291, with the
    // entry's offsets beside them and not added in.
    EXPECT_EQ(r.err.rfind("[UV] v0 u 2748 v 291 tx -3 ty 7 stencil 1\n[UV] v1 u 1 v 2 tx -3 ty 7 stencil 1\n", 0), 0u)
        << r.err.substr(0, 200);
    int lines = 0;
    for (char ch : r.err) lines += ch == '\n';
    EXPECT_EQ(lines, 64);
    // The setting picks a model by number, and no entry here draws model 3.
    r = run_self_child("uv", {"QP7_UVLOG=3"});
    EXPECT_EQ(r.err, "");
}

TEST(GeoModel, PointRomLimit) {
    // Model 1: three triangles (12 words each) at word 16 without an end
    // flag; model 2: the same at word 52.
    PointRomBuilder rom;
    rom.begin_model(1);
    // The false leaves out the end flag, so nothing but the ROM limit stops the decoder.
    for (int i = 0; i < 3; i++) rom.polygon(tri(kFront), false);
    rom.begin_model(2);
    for (int i = 0; i < 3; i++) rom.polygon(tri(kFront), false);
    // The limits in the table are worked out from this layout: 16 + 3 x 12 = 52, and 52 + 36 = 88
    // is the end of the data. A change in the builder's layout must fail here first.
    ASSERT_EQ(rom.words()[1], 16u);
    ASSERT_EQ(rom.words()[2], 52u);
    FrameRecord *f = geo_test_frame();
    DisplayListEntry *e = geo_test_entry(f);
    // Limit 40 leaves room for (40 - 16) / 12 = 2 triangles, and 76 for two of the second model,
    // 52 + 24. Limit 60 falls inside the second model's first triangle, words 52 to 63, which is
    // still drawn while the next is not. A second table word past the limit draws nothing, though
    // the first model begins below it.
    struct Case {
        const char *name;
        uint32_t limit, table1;
        uint16_t model2;
        size_t drawn;
    } cases[] = {
        {"no end flag: on into model 2", 88, 16, 0, 6},
        {"model ends at the limit", 40, 16, 0, 2},
        {"second model ends at the limit", 76, 16, 2, 2},
        {"table word at the limit", 88, 88, 0, 0},
        {"table word past the limit", 88, 0xFFFFFFFF, 0, 0},
        {"table word just below the limit", 88, 87, 0, 0},
        {"second model reaches the limit first", 60, 16, 2, 1},
        {"second table word past the limit", 50, 16, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Overwrites the model's start in the table, and has to come before install for the
        // decoder to see the new value.
        rom.words()[1] = c.table1;
        rom.install(c.limit);
        f->polygon_count = 0;
        e->model = 1;
        e->model2 = c.model2;
        EXPECT_EQ(decode(f, e).size(), c.drawn);
    }
}

TEST(GeoModel, PolygonCapPerFrame) {
    PointRomBuilder rom;
    // The middle triangle is at z = 4 so that it can be told from its neighbours: it is the one
    // that must take the last slot, with its second vertex at 320 + 320 / 4 = 400, while the third
    // finds no room.
    rom.model(1, {tri(kFront), tri({V(0, 0, 4), V(1, 0, 4), V(0, 1, 4)}), tri(kFront)});
    rom.install();
    FrameRecord *f = geo_test_frame();
    DisplayListEntry *e = geo_test_entry(f);
    e->model = 1;
    f->polygon_count = GEO_MAX_POLYGONS - 2;
    geo_build_model(e);
    EXPECT_EQ(f->polygon_count, GEO_MAX_POLYGONS);
    expect_vertex(f->polygons[GEO_MAX_POLYGONS - 1], 1, {400, 240, 0.25f});
    // Called again on a full frame, the decoder must leave the count as it is.
    geo_build_model(e);
    EXPECT_EQ(f->polygon_count, GEO_MAX_POLYGONS);
}

TEST(GeoModel, PolygonsOfManyVertices) {
    PointRomBuilder rom;
    // 15 vertices with 15 normal words: read and dropped.
    PrPolygon big;
    big.h0 = pr_h0(3);
    for (int i = 0; i < 15; i++) big.verts.push_back(V(i, i % 2, 2));
    big.normals.assign(15, pr_normal(0, 0, -511));
    // Eight vertices: dropped as well.
    PrPolygon eight = tri({V(0, 0, 2), V(1, 0, 2), V(2, 1, 2), V(2, 2, 2), V(1, 3, 2), V(0, 3, 2), V(-1, 2, 2),
                           V(-1, 1, 2)});
    // Seven vertices with one behind the near plane: clipped to eight.
    PrPolygon seven = tri({V(0, 0, 2), V(1, 0, 2), V(2, 1, 2), V(2, 2, 0), V(1, 3, 2), V(0, 3, 2), V(-1, 1, 2)});
    // Cutting off one vertex puts two in its place, so seven become 7 - 1 + 2 = 8, which is still
    // drawn, while eight could become nine. The plain triangle at the end shows that the words of
    // the dropped polygons were stepped over correctly.
    rom.model(1, {big, eight, seven, tri(kFront)});
    rom.install();
    FrameRecord *f = geo_test_frame();
    DisplayListEntry *e = geo_test_entry(f);
    e->model = 1;
    std::vector<PolygonRecord> got = decode(f, e);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].vertex_count, 8);
    EXPECT_EQ(got[1].vertex_count, 3);
    expect_vertex(got[1], 1, {480, 240, 0.5f});
}

// Ninety triangles, lit and shaded by turns, every fourth with its second
// vertex behind the near plane: those (and only those) are clipped to four
// vertices, wherever they fall in the model.
TEST(GeoModel, NearClipAlongALongModel) {
    PointRomBuilder rom;
    std::vector<PrPolygon> polys;
    for (int j = 0; j < 90; j++) {
        // The clipped triangles have j % 4 == 1 and are therefore odd, so every one of them is
        // also a lit one.
        const double x = j % 9 - 4.0, z1 = j % 4 == 1 ? 0.0 : 2.0;
        PrPolygon p = tri({V(x, 0, 2), V(x + 1, 0, z1), V(x, 1, 2)}, j % 2 ? pr_h0(3) : pr_h0(2));
        if (j % 2) p.normals.assign(3, pr_normal(0, 0, -511));
        polys.push_back(p);
    }
    rom.model(1, polys);
    rom.install();
    FrameRecord *f = geo_test_frame();
    DisplayListEntry *e = geo_test_entry(f);
    e->model = 1;
    std::vector<PolygonRecord> got = decode(f, e);
    ASSERT_EQ(got.size(), 90u);
    for (int j = 0; j < 90; j++) {
        // One corner of three is cut off and replaced by two points on the near plane, 3 - 1 + 2 =
        // 4.
        EXPECT_EQ(got[j].vertex_count, j % 4 == 1 ? 4 : 3) << "triangle " << j;
        EXPECT_EQ(got[j].creation, j);
    }
    // For j = 88, x is 88 % 9 - 4 = 3, so the second vertex is at 320 + 4 / 2 x 320 = 960. It lies
    // well outside the picture and is kept, since the decoder does not clip at the sides.
    expect_vertex(got[88], 1, {960, 240, 0.5f});
}

// The eight-lane vertex path (AVX2) and the four-lane one make the same
// records, byte for byte, from models of every shading, 1 to 9 vertices a
// polygon, coordinates over the whole range and near the near plane, lit
// by normals of every size, plain, transposed, mirrored, scaled and blended.
TEST(GeoModel, WideAndNarrowVertexPathsMakeTheSameRecords) {
    // The call returns false where the wide path cannot be switched on; the narrow one is then
    // chosen explicitly before the test is skipped.
    if (!geo_use_wide(1)) {
        geo_use_wide(0);
        GTEST_SKIP() << "no AVX2 here: only the four-lane path runs";
    }
    // A fixed seed and a plain xorshift generator give the same models on every run, so a failing
    // polygon number can be found again.
    uint32_t seed = 0x2545F491;
    auto rnd = [&seed]() {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    auto coord = [&rnd]() {
        switch (rnd() % 4) {
        // Moving the low 24 bits to the top and back extends their sign, giving -0x800000 to
        // 0x7FFFFF.
        case 0: return (int32_t)(rnd() << 8) >> 8;                           // anywhere in 24 bits
        case 1: return (int32_t)(rnd() % 4) - 2;                             // at zero
        default: return (int32_t)(rnd() % (6 * 16384)) - 3 * 16384;          // a few units
        }
    };
    // Two models of the same layout: the second gives the blended positions and normals.
    PointRomBuilder rom;
    std::vector<PrPolygon> model, model2;
    for (int j = 0; j < 300; j++) {
        const uint32_t shading = rnd() % 4;
        // Polygons of 9 or 2 vertices make no record but must be stepped over by both paths; the
        // rest have 3 to 7.
        const int n = j % 23 == 0 ? 9 : j % 19 == 0 ? 2 : 3 + (int)(rnd() % 5);
        PrPolygon p;
        p.h0 = pr_h0(shading, rnd() % 8, rnd() % 32, rnd() % 5 == 0);
        p.h1 = pr_h1(rnd() % 3 == 0, rnd() % 4, rnd() % 4 == 0, rnd() % 3 == 0, rnd() % 128, rnd() % 6 == 0);
        p.has_depth = rnd() % 4 == 0;
        p.depth = rnd() & 0x3FFFFF;
        p.shade = rnd();
        // Copying before the vertices are added gives both models the same headers, depth flag and
        // shading, and so the same layout word for word. Only positions, texture and normals
        // differ.
        PrPolygon q = p;
        for (int i = 0; i < n; i++) {
            p.verts.push_back({coord(), coord(), coord(), rnd() & 0xFFF, rnd() & 0xFFF});
            q.verts.push_back({coord(), coord(), coord(), rnd() & 0xFFF, rnd() & 0xFFF});
            if (shading == 3) {
                // One normal in five is zero, which takes the branch that leaves just the ambient
                // light.
                p.normals.push_back(rnd() % 5 == 0 ? 0 : rnd() & 0x3FFFFFFF);
                q.normals.push_back(rnd() & 0x3FFFFFFF);
            }
        }
        model.push_back(p);
        model2.push_back(q);
    }
    rom.model(1, model);
    rom.model(2, model2);
    rom.install();

    struct Case {
        const char *name;
        int16_t m[9];
        int32_t transposed, mirror;
        // The weights are blend / 16384: 0x1800 is 0.375, between the models, and 0x6000 is 1.5,
        // beyond the second.
        uint16_t model2, blend;
        float scale;
        int32_t z;
    } cases[] = {
        {"identity", {16384, 0, 0, 0, 16384, 0, 0, 0, 16384}, 0, 0, 0, 0, 1.0f, 4 * 16384},
        {"turned, transposed, mirrored, at the near plane", {12000, -9000, 4000, 9100, 11000, -7000, -3000, 6000, 15000},
         1, 1, 0, 0, 1.0f, 2 * 16384},
        {"full elements, scaled", {32767, -32768, 1, -1, 32767, -32768, 20000, 0, 32767}, 0, 0, 0, 0, 2.5f,
         0x7FFFFFFF},
        {"blended", {16384, -200, 300, 200, 16384, -100, -300, 100, 16384}, 0, 0, 2, 0x1800, 1.0f, 3 * 16384},
        {"blended beyond the second model, mirrored", {-16384, 0, 5, 0, 16384, 0, 5, 0, -16384}, 1, 1, 2, 0x6000, 0.5f,
         -3 * 16384},
    };
    const size_t kMax = 2000;
    std::vector<PolygonRecord> wide(kMax);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FrameRecord *f = geo_test_frame();
        DisplayListEntry *e = geo_test_entry(f);
        e->model = 1;
        e->model2 = c.model2;
        e->blend = c.blend;
        std::copy(c.m, c.m + 9, e->m);
        e->transposed = c.transposed;
        e->mirror = c.mirror;
        e->scale = c.scale;
        e->v[0] = 5000;
        e->v[1] = -7000;
        e->v[2] = c.z;
        e->light[0] = 0x10000000;
        e->light[1] = -0x20000000;
        e->light[2] = -0x70000000;
        e->light_mult = 48;
        e->light_ambient = 16;
        int32_t counts[2];
        // The wide path runs first and its records are copied away; those of the narrow path then
        // stay in the frame for the comparison.
        for (int w = 1; w >= 0; w--) {
            geo_use_wide(w);
            // The same filler before each run makes bytes that neither path writes, padding
            // included, compare equal, and shows up any byte that only one of them writes.
            memset(f->polygons, 0x5A, sizeof(PolygonRecord) * kMax);
            f->polygon_count = 0;
            geo_build_model(e);
            counts[w] = f->polygon_count;
            ASSERT_LE((size_t)counts[w], kMax);
            if (w) std::copy(f->polygons, f->polygons + counts[w], wide.begin());
        }
        ASSERT_EQ(counts[0], counts[1]);
        // Guards against a comparison that passes because nearly everything was culled or dropped.
        EXPECT_GT(counts[0], 30);
        for (int32_t k = 0; k < counts[0]; k++)
            ASSERT_EQ(memcmp(&wide[(size_t)k], &f->polygons[k], sizeof(PolygonRecord)), 0) << "polygon " << k;
    }
    // The choice of path outlasts the test, so the wide one is switched back on for those that
    // follow.
    geo_use_wide(1);
}

}  // namespace
