// Geometry steps against hand-computed values: transforms, the near-plane
// clip, projection, the x/y cull, depth keys and the depth-sort order.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "geo_test_util.h"
#include "support/self_child.h"
#include "video/geo_transform.h"

namespace {

// Checks the geometry steps in the order a polygon meets them: fixed-point vertices and normals
// become floats, clip() cuts polygons at the near plane, project() turns them into screen vertices
// with a depth key, and geo_depth_compare orders the finished records. The transform and clip
// tests work on local data. The projection and sort tests call geo_test_frame() first, because it
// installs the one static frame they share as both current and sort frame. Tests of environment
// switches run again in a child process and compare what it prints to stderr.
const float kNaN = std::nanf("");

// Inputs, translations and matrix elements all count 0x4000 as 1.0. The rotated vertex is scaled
// first and moved afterwards: "scaled and moved" gives x = 1 x 2 + 1 = 3 and z = 1 x 2 - 1 = 1,
// where moving first would give 4 and 0.
TEST(GeoTransform, VertexTransforms) {
    struct Case {
        const char *name;
        int16_t m[9];
        int32_t transposed;
        float scale;
        int32_t v[3];
        int32_t in[3];
        float want[3];
    } cases[] = {
        {"identity", {0x4000, 0, 0, 0, 0x4000, 0, 0, 0, 0x4000}, 0, 1.0f, {0, 0, 0},
         {16384, -32768, 49152}, {1.0f, -2.0f, 3.0f}},
        // Rows pick y, z, x; transposed the rows pick z, x, y.
        {"rows", {0, 0x4000, 0, 0, 0, 0x4000, 0x4000, 0, 0}, 0, 1.0f, {0, 0, 0},
         {16384, 32768, 49152}, {2.0f, 3.0f, 1.0f}},
        {"transposed", {0, 0x4000, 0, 0, 0, 0x4000, 0x4000, 0, 0}, 1, 1.0f, {0, 0, 0},
         {16384, 32768, 49152}, {3.0f, 1.0f, 2.0f}},
        {"scaled and moved", {0x4000, 0, 0, 0, 0x4000, 0, 0, 0, 0x4000}, 0, 2.0f, {16384, 0, -16384},
         {16384, 8192, 16384}, {3.0f, 1.0f, 1.0f}},
        // 0.5 x -1 is -8192 before the shift: an arithmetic shift gives -1, not 0.
        {"arithmetic shift", {0x2000, 0, 0, 0, 0x2000, 0, 0, 0, 0x2000}, 0, 1.0f, {0, 0, 0},
         {-1, 1, 0}, {-1.0f / 16384.0f, 0.0f, 0.0f}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DisplayListEntry e{};
        e.type = 1;
        std::copy(c.m, c.m + 9, e.m);
        e.transposed = c.transposed;
        e.scale = c.scale;
        std::copy(c.v, c.v + 3, e.v);
        float out[3];
        geo_transform_vertex(&e, c.in[0], c.in[1], c.in[2], out);
        for (int i = 0; i < 3; i++) EXPECT_EQ(out[i], c.want[i]) << i;
    }
    // The largest 24-bit coordinates with full matrix elements need 64-bit sums.
    DisplayListEntry e{};
    for (int16_t &m : e.m) m = 0x7FFF;
    e.scale = 1.0f;
    float out[3];
    geo_transform_vertex(&e, 0x7FFFFF, 0x7FFFFF, 0x7FFFFF, out);
    // One product alone is about 2.7e11, already past 32 bits. The shift comes before the
    // conversion to float, as in the arithmetic-shift case, so the low 14 bits are dropped rather
    // than rounded in.
    int64_t p = (3 * (int64_t)0x7FFF * 0x7FFFFF) >> 14;
    EXPECT_EQ(out[0], (float)p / 16384.0f);
}

// Normals get no 14-bit shift: the whole row sum is divided by 4194304 (2^22), so 0x40000000 x
// 0x4000 comes out as 0x40000000 / 256. The entry's scale stays 0 here, so a normal that was
// multiplied by it would be zero and fail.
TEST(GeoTransform, NormalOfALightVectorNear2To31) {
    DisplayListEntry e{};
    e.m[0] = e.m[4] = e.m[8] = 0x4000;
    float out[3];
    geo_transform_normal(&e, 0x7FFFFFFF, INT32_MIN, 0x40000000, out);
    EXPECT_EQ(out[0], (float)((int64_t)0x7FFFFFFF * 0x4000) / 4194304.0f);
    EXPECT_EQ(out[1], -2147483648.0f * 0x4000 / 4194304.0f);
    EXPECT_EQ(out[2], 0x40000000 / 256.0f);
    // A row that sums three large products.
    e.m[1] = e.m[2] = 0x4000;
    geo_transform_normal(&e, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, out);
    EXPECT_EQ(out[0], (float)(3 * (int64_t)0x7FFFFFFF * 0x4000) / 4194304.0f);
    EXPECT_GT(out[0], 0.0f);
}

using Verts = std::vector<std::array<float, 6>>;

// Runs geo_clip_near on a copy of the vertices and returns just the rows it reports as written.
// The input may have at most 8 vertices, the size of src.
Verts clip(const Verts &in, float znear) {
    float src[8][6];
    for (size_t i = 0; i < in.size(); i++) std::copy(in[i].begin(), in[i].end(), src[i]);
    auto *dst = new float[8][6];   // exactly 8 rows, so a ninth write is caught by the sanitizer
    int n = geo_clip_near((int)in.size(), src, dst, znear);
    Verts out;
    for (int i = 0; i < n; i++) {
        std::array<float, 6> v;
        std::copy(dst[i], dst[i] + 6, v.begin());
        out.push_back(v);
    }
    delete[] dst;
    return out;
}

// The depths are chosen so that cut edges cross halfway, which keeps the results exact in floats.
// From B (z = 2) to C (z = 0) the cut is (2, 2, 1) with u, v and shade halved between them as 4,
// 4, 16. Output keeps the input's winding, with each cut point in the place of the edge it came
// from, and a vertex exactly at z = 1 counts as in front.
TEST(GeoClip, TrianglesAndQuadsAgainstTheNearPlane) {
    // x, y, z, u, v, shade; near plane at z = 1.
    const std::array<float, 6> A{0, 0, 2, 0, 0, 64}, B{4, 0, 2, 8, 0, 32}, C{0, 4, 0, 0, 8, 0};
    struct Case {
        const char *name;
        Verts in, want;
    } cases[] = {
        {"none behind", {A, B, {0, 4, 2, 0, 8, 0}}, {A, B, {0, 4, 2, 0, 8, 0}}},
        {"one behind", {A, B, C}, {A, B, {2, 2, 1, 4, 4, 16}, {0, 2, 1, 0, 4, 32}}},
        {"two behind", {A, {4, 0, 0, 8, 0, 32}, C}, {A, {2, 0, 1, 4, 0, 48}, {0, 2, 1, 0, 4, 32}}},
        {"all behind", {{0, 0, 0, 0, 0, 0}, {1, 0, 0.5f, 0, 0, 0}, {0, 1, -3, 0, 0, 0}}, {}},
        {"edge on the plane", {{0, 0, 1, 0, 0, 0}, {4, 0, 1, 0, 0, 0}, A},
         {{0, 0, 1, 0, 0, 0}, {4, 0, 1, 0, 0, 0}, A}},
        {"quad to five", {{0, 0, 2, 0, 0, 0}, {4, 0, 2, 0, 0, 0}, {4, 4, 0, 0, 0, 0}, {0, 4, 2, 0, 0, 0}},
         {{0, 0, 2, 0, 0, 0}, {4, 0, 2, 0, 0, 0}, {4, 2, 1, 0, 0, 0}, {2, 4, 1, 0, 0, 0}, {0, 4, 2, 0, 0, 0}}},
        {"empty", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Verts got = clip(c.in, 1.0f);
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); i++)
            for (int k = 0; k < 6; k++) EXPECT_EQ(got[i][k], c.want[i][k]) << "vertex " << i << " value " << k;
    }
}

// A NaN depth fails the in-front test, so both edges at N count as crossings and the output is
// cut, B, C, cut. The two cut points are interpolated from NaN, so only their number is checked.
TEST(GeoClip, NaNDepthIsOutsideAndOutputStopsAtEight) {
    const std::array<float, 6> N{0, 0, kNaN, 0, 0, 0}, B{4, 0, 2, 0, 0, 0}, C{0, 4, 2, 0, 0, 0};
    Verts got = clip({N, B, C}, 1.0f);
    ASSERT_EQ(got.size(), 4u);   // two edge points with the NaN vertex, B and C
    EXPECT_EQ(got[1], B);
    EXPECT_EQ(got[2], C);
    // A zigzag of four points in front and four behind crosses the plane
    // eight times: the output stops at 8 vertices.
    Verts zig;
    // Even vertices lie in front and odd ones behind, so without a limit the output would be 4
    // kept vertices plus 8 cut points, 12 in all.
    for (int i = 0; i < 8; i++) zig.push_back({(float)i, 0, i % 2 ? 0.0f : 2.0f, 0, 0, 0});
    EXPECT_EQ(clip(zig, 1.0f).size(), 8u);
}

// One projected polygon of the given camera-space vertices.
struct Projected {
    int kept;
    PolygonRecord p;
};
// Projects into a local record instead of the frame's polygon array. The entry must belong to the
// frame set up by geo_test_frame(), because the record's entry index and creation number are
// checked against that frame.
Projected project(DisplayListEntry *e, const Verts &v, int mode = 0, uint32_t word = 0, int width = 18,
                  int blend = 0) {
    Projected r{};
    for (size_t i = 0; i < v.size(); i++) std::copy(v[i].begin(), v[i].end(), r.p.verts[i]);
    r.p.vertex_count = (int)v.size();
    r.p.blend = blend;
    r.kept = geo_project_polygon(&r.p, e, mode, word, width);
    return r;
}

TEST(GeoProject, KnownPointsAndStampedFields) {
    FrameRecord *f = geo_test_frame();
    f->polygon_count = 17;
    DisplayListEntry *e = geo_test_entry(f, 3);
    e->model = 0x1234;
    e->off[0] = -5;
    e->off[1] = 7;
    Projected r = project(e, {{1, 1, 2, 10, 20, 64}, {-2, 0, 4, 8, 0, 32}, {0, -3, 1, 3, 5, 16}});
    ASSERT_EQ(r.kept, 1);
    // First vertex (1, 1, 2): x = 320 + 320 x 1 / 2 = 480 and y = 240 - 320 x 1 / 2 = 80, as
    // screen y runs downwards. The third value is 1 / z, and u, v and shade are divided by z as
    // well: 10, 20, 64 become 5, 10, 32.
    const float want[3][6] = {{480, 80, 0.5f, 5, 10, 32}, {160, 240, 0.25f, 2, 0, 8}, {320, 1200, 1, 3, 5, 16}};
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 6; k++) EXPECT_EQ(r.p.verts[i][k], want[i][k]) << i << "," << k;
    EXPECT_EQ(r.p.creation, 17);
    EXPECT_EQ(r.p.entry, 3);
    EXPECT_EQ(r.p.model, 0x1234);
    EXPECT_EQ(r.p.vp[0], 320);
    EXPECT_EQ(r.p.vp[1], 240);
    EXPECT_EQ(r.p.off[0], -5);
    EXPECT_EQ(r.p.off[1], 7);
    EXPECT_EQ(r.p.zkey, 16384u);   // nearest: z = 1
    // Only the type changes, yet the model number is no longer stamped: the record gets -1
    // although the entry still holds 0x1234.
    e->type = 2;
    EXPECT_EQ(project(e, {{0, 0, 1, 0, 0, 0}, {1, 0, 1, 0, 0, 0}, {0, 1, 1, 0, 0, 0}}).p.model, -1);

    // z = 0 projects as z = 1 (only reachable with the near plane at 0).
    e->type = 1;
    r = project(e, {{1, 0, 0, 6, 4, 64}, {0, 1, 1, 0, 0, 0}, {0, 0, 1, 0, 0, 0}});
    ASSERT_EQ(r.kept, 1);
    const float at_zero[6] = {640, 240, 1, 6, 4, 64};
    for (int k = 0; k < 6; k++) EXPECT_EQ(r.p.verts[0][k], at_zero[k]) << k;
    EXPECT_EQ(r.p.zkey, 16384u);
    // Everything behind the viewer is dropped.
    EXPECT_EQ(project(e, {{0, 0, -1, 0, 0, 0}, {1, 0, -2, 0, 0, 0}, {0, 1, -1, 0, 0, 0}}).kept, 0);
    // One vertex in front of the viewer is enough to keep the polygon.
    EXPECT_EQ(project(e, {{0, 0, -1, 0, 0, 0}, {1, 0, 0.5f, 0, 0, 0}, {0, 1, -1, 0, 0, 0}}).kept, 1);
}

// The limits are inclusive: 4096 stays and 4096.5 goes. A single vertex outside drops a
// translucent polygon, even with the other two on screen. A NaN position does not count as
// outside.
TEST(GeoProject, XYCullAtEachScreenLimit) {
    FrameRecord *f = geo_test_frame();
    DisplayListEntry *e = geo_test_entry(f);
    e->vp[0] = e->vp[1] = 0;
    e->focal = 1.0f;   // screen x = x / z, screen y = -y / z
    struct Case {
        float x, y;
        int kept_translucent;
    } cases[] = {
        {4096, 0, 1}, {4096.5f, 0, 0}, {-4096, 0, 1}, {-4096.5f, 0, 0},
        {0, -4096, 1}, {0, -4096.5f, 0}, {0, 4096, 1}, {0, 4096.5f, 0},
        {kNaN, kNaN, 1}, {5000, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        Verts v{{0, 0, 1, 0, 0, 0}, {c.x, c.y, 1, 0, 0, 0}, {1, 1, 1, 0, 0, 0}};
        EXPECT_EQ(project(e, v, 0, 0, 18, 1).kept, c.kept_translucent);
        EXPECT_EQ(project(e, v, 0, 0, 18, 0).kept, 1);   // opaque polygons are not culled
    }
}

TEST(GeoProject, XYCullSwitches) {
    if (const char *mode = test_child_mode()) {
        FrameRecord *f = geo_test_frame();
        DisplayListEntry *e = geo_test_entry(f);
        e->vp[0] = e->vp[1] = 0;
        e->focal = 1.0f;
        // The far vertex at 5000 lies beyond the default limit of 4096. The one at 150 below lies
        // within it but beyond a limit of 100, so it shows whether QP7_XYCULL was taken as the
        // limit.
        Verts far{{0, 0, 1, 0, 0, 0}, {5000, 0, 1, 0, 0, 0}, {1, 1, 1, 0, 0, 0}};
        Verts mid{{0, 0, 1, 0, 0, 0}, {150, 0, 1, 0, 0, 0}, {1, 1, 1, 0, 0, 0}};
        int translucent = project(e, far, 0, 0, 18, 1).kept, opaque = project(e, far, 0, 0, 18, 0).kept;
        int mid_kept = project(e, mid, 0, 0, 18, 1).kept;
        // The leading word is just the child's mode name, so it reads "off" even in cases where
        // the cull is active.
        fprintf(stderr, "%s %d %d %d\n", mode, translucent, opaque, mid_kept);
        // The child must stop here, or it would go on to the parent's part and start children of
        // its own.
        exit(0);
    }
    // Zero or a negative QP7_XYCULL turns the cull off, and a positive value replaces the limit.
    // QP7_XYCULL_ALL=1 drops the opaque polygon too and leaves the limit at its default, so the
    // vertex at 150 is kept.
    struct Case {
        std::vector<std::string> env;
        const char *want;
    } cases[] = {
        {{"QP7_XYCULL=0"}, "off 1 1 1\n"},
        {{"QP7_XYCULL=-3"}, "off 1 1 1\n"},
        {{"QP7_XYCULL=100"}, "off 0 1 0\n"},
        {{"QP7_XYCULL_ALL=1"}, "off 0 0 1\n"},
        {{"QP7_XYCULL_ALL=", "QP7_XYCULL=100"}, "off 0 0 0\n"},
    };
    for (const Case &c : cases) {
        ChildRun r = run_self_child("off", c.env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.want) << c.env[0];
    }
}

// The key is a 21-bit depth, z x 16384 rounded, below a priority from bit 21 up. Depth is clamped
// to 0x1FFFFF before the signed offset is added, so huge z with offset -1 gives 0x1FFFFE, and the
// sum is kept from going below 0. Priority is ap plus bits 18 to 20 of the word: 2 + 3 = 5. With
// bit 21 of the word set, its low 21 bits replace the depth and ap alone gives the priority.
TEST(GeoProject, DepthModesWordsAndExtremes) {
    FrameRecord *f = geo_test_frame();
    DisplayListEntry *e = geo_test_entry(f);
    const float inf = INFINITY;
    struct Case {
        const char *name;
        float z0, z1;
        int mode;
        uint32_t word;
        int width;
        uint16_t ap;
        uint32_t zkey;
    } cases[] = {
        {"nearest", 1, 2, 0, 0, 18, 0, 16384},
        {"farthest", 1, 2, 1, 0, 18, 0, 32768},
        {"middle", 1, 2, 2, 0, 18, 0, 24576},
        {"middle (3)", 1, 2, 3, 0, 18, 0, 24576},
        {"rounded", 1.0f + 1.0f / 32768, 2, 0, 0, 18, 0, 16385},
        {"absolute depth", 1, 2, 0, 0x200000 | 0x1C0005, 18, 5, (5u << 21) | 0x1C0005},
        {"offset and priority", 1, 2, 0, (3u << 18) | 100, 18, 2, (5u << 21) | 16484},
        {"offset -1 at depth 0", 0.00001f, 2, 0, 0x3FFFF, 18, 0, 0},
        {"18-bit offset", 1, 2, 0, 0x20000, 18, 0, 0},
        {"17-bit offset ignores bit 17", 1, 2, 0, 0x20000, 17, 0, 16384},
        {"17-bit offset -1", 1, 2, 0, 0x1FFFF, 17, 0, 16383},
        {"priority 14", 1, 2, 0, 7u << 18, 18, 7, (14u << 21) | 16384},
        {"huge z", 1e30f, 1e30f, 0, 0, 18, 0, 0x1FFFFF},
        {"huge z with offset", 1e30f, 1e30f, 0, 0x3FFFF, 18, 0, 0x1FFFFE},
        {"middle of huge and 1", 1, 3e38f, 2, 0, 18, 0, 0x1FFFFF},
        {"infinite z", inf, inf, 1, 0, 18, 0, 0x1FFFFF},
        {"NaN z", kNaN, kNaN, 0, 0x3FFFB, 18, 1, (1u << 21) | 0x1FFFFA},
        {"above the range", 200, 200, 0, 0, 18, 0, 0x1FFFFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        e->ap = c.ap;
        // Two vertices share z0, which tells the middle modes from an average: (1 + 2) / 2 gives
        // 24576, while the mean of 1, 2, 1 would give about 21845.
        Projected r = project(e, {{0, 0, c.z0, 0, 0, 0}, {0.5f, 0, c.z1, 0, 0, 0}, {0, 0.5f, c.z0, 0, 0, 0}},
                              c.mode, c.word, c.width);
        ASSERT_EQ(r.kept, 1);
        EXPECT_EQ(r.p.zkey, c.zkey) << std::hex << r.p.zkey;
    }
}

TEST(GeoSort, OrderIsTotalWhateverTheSort) {
    FrameRecord *f = geo_test_frame();
    std::mt19937 rng(7);
    const int n = 2000;
    for (int i = 0; i < n; i++) {
        // At most 80 different keys over 2000 polygons force many ties. The top bit, set on about
        // a third of them, makes a signed comparison put those keys at the wrong end.
        f->polygons[i].zkey = (uint32_t)(rng() % 40) << 19 | (rng() % 3 ? 0u : 0x80000000u);
        f->polygons[i].creation = i;
    }
    std::vector<int32_t> a(n), b;
    for (int i = 0; i < n; i++) a[i] = i;
    std::shuffle(a.begin(), a.end(), rng);
    b = a;
    // Neither qsort nor std::sort promises to keep equal elements in order, so the two results can
    // be relied on to match only if the comparison never ties two different polygons.
    qsort(a.data(), n, sizeof(int32_t), geo_depth_compare);
    std::sort(b.begin(), b.end(), [](int32_t x, int32_t y) { return geo_depth_compare(&x, &y) < 0; });
    EXPECT_EQ(a, b);
    for (int i = 1; i < n; i++) {
        const PolygonRecord &p = f->polygons[a[i - 1]], &q = f->polygons[a[i]];
        // Larger keys come first, so at equal priority the farther polygon precedes the nearer
        // one; equal keys follow creation order.
        ASSERT_TRUE(p.zkey > q.zkey || (p.zkey == q.zkey && p.creation < q.creation)) << i;
    }
    int32_t x = 5, y = 5;
    EXPECT_EQ(geo_depth_compare(&x, &y), 0);
}

// With -2 the second call reads the environment again and finds 0.5. That value is not negative,
// so it sticks and the later 3 is ignored. An unreadable or unset value yields the default 0.0001,
// which sticks in the same way.
TEST(GeoSwitches, NearPlaneIsReadAgainWhileNegative) {
    if (test_child_mode()) {
        float first = geo_get_znear();
        setenv("QP7_ZNEAR", "0.5", 1);
        float second = geo_get_znear();
        setenv("QP7_ZNEAR", "3", 1);
        float third = geo_get_znear();
        fprintf(stderr, "%g %g %g\n", first, second, third);
        exit(0);
    }
    ChildRun r = run_self_child("znear", {"QP7_ZNEAR=-2"});
    EXPECT_EQ(r.err, "-2 0.5 0.5\n");
    r = run_self_child("znear", {"QP7_ZNEAR=x"});
    EXPECT_EQ(r.err, "0.0001 0.0001 0.0001\n");
    r = run_self_child("znear", {});
    EXPECT_EQ(r.err, "0.0001 0.0001 0.0001\n");
}

}  // namespace
