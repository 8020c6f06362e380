// Motion smoothing: pairs of display lists and the in-between record made
// from them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/self_child.h"
#include "support/test_files.h"
#include "video/frame_record.h"
#include "video/render.h"
#include "video/render_smooth.h"

namespace {

// Hand-made display lists for an older and a newer frame are turned into an in-between record by
// render_make_inbetween, and the tests check the entries it holds. The entry builders here fill
// single models and polygons, and Frames copies two lists into its records, has the blend made at
// time t and hands back the result. The tests in one process share one Frames, so whatever make
// does not overwrite carries over from test to test. MidShots instead runs child processes, each
// with its own environment and records, and looks at the files and error output they leave.
DisplayListEntry model(uint16_t number, int32_t x, int32_t y, int32_t z) {
    DisplayListEntry e;
    memset(&e, 0, sizeof e);
    e.type = 1;
    e.model = number;
    e.vp[0] = 320;
    e.vp[1] = 240;
    e.m[0] = e.m[4] = e.m[8] = 16384;
    e.v[0] = x;
    e.v[1] = y;
    e.v[2] = z;
    e.scale = 1.0f;
    return e;
}

// xyz holds x, y, z per vertex in one flat list, so its length must be a multiple of 3: a started
// triple is read in full. Vertices that are not given stay zero from the memset.
DisplayListEntry immediate(uint16_t word0, std::vector<int32_t> xyz) {
    DisplayListEntry e;
    memset(&e, 0, sizeof e);
    e.type = 2;
    e.imm_word0 = word0;
    e.imm_colour = 0x1200;
    for (size_t k = 0; k * 3 < xyz.size(); k++) {
        e.imm_x[k] = xyz[3 * k];
        e.imm_y[k] = xyz[3 * k + 1];
        e.imm_z[k] = xyz[3 * k + 2];
    }
    return e;
}

// Both source records are allocated with the object and stay for the life of the process. The slot
// starts out null and is passed by address, so render_make_inbetween can put a record there; it is
// kept from call to call.
struct Frames {
    FrameRecord *older = render_alloc_record();
    FrameRecord *newer = render_alloc_record();
    FrameRecord *slot = nullptr;
    // Only the count and that many entries are written. Later entries and the other fields keep
    // what an earlier call or test put there.
    void set(FrameRecord *r, const std::vector<DisplayListEntry> &list) {
        r->entry_count = (int32_t)list.size();
        for (size_t i = 0; i < list.size(); i++) r->entries[i] = list[i];
    }
    // The result is the slot itself, so look at it before the next call: that one may write over
    // the same record.
    const FrameRecord *make(const std::vector<DisplayListEntry> &a, const std::vector<DisplayListEntry> &b,
                            double t) {
        set(older, a);
        set(newer, b);
        EXPECT_EQ(render_make_inbetween(&slot, older, newer, t), 1);
        return slot;
    }
};

// Built on first use and then shared by the tests of this process.
Frames &frames() {
    static Frames f;
    return f;
}

// Four models standing still, so that one cut does not make a scene cut.
std::vector<DisplayListEntry> still() {
    // With one tested entry added there are five pairs, and a single cut is one in five.
    // PairingAndSceneCuts shows that one in four is still let through.
    return {model(90, 0, 0, 500), model(91, 0, 0, 600), model(92, 0, 0, 700), model(93, 0, 0, 800)};
}

// The still models go behind the given ones, so the tested entries keep their indices from 0.
std::vector<DisplayListEntry> with_still(std::vector<DisplayListEntry> l) {
    for (const DisplayListEntry &e : still()) l.push_back(e);
    return l;
}

// The blended position is rounded with halves going away from zero: from 0 to -3 at t 0.5 is -1.5,
// which becomes -2. How far a model may step depends on its distance: 100 units is a jump at z 100
// but is blended at z 10000.
TEST(Smooth, ModelTranslationsScaleAndBlend) {
    struct Case {
        const char *name;
        int32_t x0, z0, x1, z1;
        double t;
        int32_t want_x;
    } cases[] = {
        {"half way", 0, 1000, 30, 1000, 0.5, 15},
        {"a third", 0, 1000, 30, 1000, 1.0 / 3, 10},
        {"two thirds", 0, 1000, 30, 1000, 2.0 / 3, 20},
        {"half away from zero", 0, 1000, -3, 1000, 0.5, -2},
        {"half away from zero up", 0, 1000, 3, 1000, 0.5, 2},
        {"far out, big step", 0, 10000, 100, 10000, 0.5, 50},
        {"jump: shown at its new place", 0, 100, 100, 100, 0.5, 100},
        {"64 units is no jump", 0, 100, 64, 100, 0.5, 32},
    };
    for (const Case &c : cases) {
        DisplayListEntry a = model(7, c.x0, 0, c.z0), b = model(7, c.x1, 0, c.z1);
        a.scale = 1.0f;
        b.scale = 2.0f;
        a.blend = 0;
        b.blend = 101;
        const FrameRecord *r = frames().make(with_still({a}), with_still({b}), c.t);
        const DisplayListEntry &e = r->entries[0];
        EXPECT_EQ(e.v[0], c.want_x) << c.name;
        // The table has no column for a cut. It shows when the model moved and yet the wanted x is
        // the new one, as for 0 to 100 at z 100; scale and blend must then be the newer ones as
        // well.
        const bool cut = c.want_x == c.x1 && c.x1 != c.x0;
        EXPECT_FLOAT_EQ(e.scale, cut ? 2.0f : (float)(1.0 + c.t)) << c.name;
        // For t 0.5 the blend is 50.5, rounded to 51; for a third it is 33.67, rounded to 34.
        EXPECT_EQ(e.blend, cut ? 101 : (int)std::round(101 * c.t)) << c.name;
        EXPECT_EQ(e.v[2], c.z1) << c.name;
    }
}

// Row 0 turned about z by an angle: within about 40 degrees the row turns
// part way at its interpolated length, beyond it the whole entry keeps the
// newer values.
TEST(Smooth, ModelRowsTurnOrCut) {
    struct Case {
        double degrees;
        double old_len, new_len;
        bool cut;
    } cases[] = {{30, 16384, 16384, false}, {39, 16384, 8192, false}, {45, 16384, 16384, true}, {0, 8192, 16384, false}};
    for (const Case &c : cases) {
        const double a = c.degrees * M_PI / 180;
        // x moves from 0 to 20 along with the row. A result of 10 or 20 therefore tells whether
        // the translation was blended or was cut together with the row.
        DisplayListEntry o = model(8, 0, 0, 1000), n = model(8, 20, 0, 1000);
        o.m[0] = (int16_t)c.old_len;
        n.m[0] = (int16_t)std::lround(c.new_len * std::cos(a));
        n.m[1] = (int16_t)std::lround(c.new_len * std::sin(a));
        const FrameRecord *r = frames().make(with_still({o}), with_still({n}), 0.5);
        const DisplayListEntry &e = r->entries[0];
        if (c.cut) {
            EXPECT_EQ(e.m[0], n.m[0]) << c.degrees;
            EXPECT_EQ(e.m[1], n.m[1]) << c.degrees;
            EXPECT_EQ(e.v[0], 20) << c.degrees;
            continue;
        }
        // The expected row is the midpoint of the two rows, stretched to the mean of their
        // lengths, since the plain midpoint is too short. For 30 degrees the new row is (14189,
        // 8192) and the midpoint (15286.5, 4096), about 15826 long; stretched to 16384 it is about
        // (15826, 4240), the row turned by 15 degrees.
        const double len = (o.m[0] + std::hypot((double)n.m[0], (double)n.m[1])) / 2;
        const double lx = (o.m[0] + n.m[0]) / 2.0, ly = n.m[1] / 2.0;
        const double ll = std::sqrt(lx * lx + ly * ly);
        EXPECT_EQ(e.m[0], (int16_t)std::round(lx * len / ll)) << c.degrees;
        EXPECT_EQ(e.m[1], (int16_t)std::round(ly * len / ll)) << c.degrees;
        EXPECT_EQ(e.m[4], 16384);
        EXPECT_EQ(e.v[0], 10) << c.degrees;
    }
    // A zero row takes the new row; the rest is interpolated.
    DisplayListEntry o = model(8, 0, 0, 1000), n = model(8, 20, 0, 1000);
    o.m[6] = o.m[7] = o.m[8] = 0;
    // 12000 differs from the 16384 that model() sets and from 6000, the mean with the zero row, so
    // only the new row passes.
    n.m[8] = 12000;
    const FrameRecord *r = frames().make(with_still({o}), with_still({n}), 0.5);
    EXPECT_EQ(r->entries[0].m[8], 12000);
    EXPECT_EQ(r->entries[0].v[0], 10);
}

TEST(Smooth, PairingAndSceneCuts) {
    // Equal keys pair in list order.
    {
        // Pairs in list order give 5 and 45. Crossed pairs, 0 with 50 and 40 with 10, would give
        // 25 for both.
        const FrameRecord *r = frames().make(with_still({model(5, 0, 0, 1000), model(5, 40, 0, 1000)}),
                                             with_still({model(5, 10, 0, 1000), model(5, 50, 0, 1000)}), 0.5);
        EXPECT_EQ(r->entries[0].v[0], 5);
        EXPECT_EQ(r->entries[1].v[0], 45);
    }
    // A model without a partner keeps its values; one of two new copies of
    // a model that had one pairs, the other does not.
    {
        // Five of the seven new models have a partner, so the missing ones do not make a scene cut
        // and entry 0 is still blended.
        const FrameRecord *r = frames().make(with_still({model(5, 0, 0, 1000)}),
                                             with_still({model(5, 10, 0, 1000), model(5, 50, 0, 1000), model(6, 8, 0, 900)}),
                                             0.5);
        EXPECT_EQ(r->entries[0].v[0], 5);
        EXPECT_EQ(r->entries[1].v[0], 50);
        EXPECT_EQ(r->entries[2].v[0], 8);
    }
    // Fewer than half of the models find a partner: the newer frame as it is.
    {
        // One in three has a partner. Blending would give 5, so 10 shows the newer value was kept.
        const FrameRecord *r = frames().make({model(5, 0, 0, 1000)},
                                             {model(5, 10, 0, 1000), model(6, 2, 0, 900), model(7, 2, 0, 900)}, 0.5);
        EXPECT_EQ(r->entries[0].v[0], 10);
        EXPECT_EQ(r->entry_count, 3);
    }
    // Half find one: interpolated.
    {
        const FrameRecord *r = frames().make({model(5, 0, 0, 1000)}, {model(5, 10, 0, 1000), model(6, 2, 0, 900)}, 0.5);
        EXPECT_EQ(r->entries[0].v[0], 5);
    }
    // One cut among four matches is the limit; two make a scene cut.
    {
        // Model 5 jumps 100 units at z 100, while the others move 10 at z 1000 and should come out
        // at 5.
        std::vector<DisplayListEntry> a = {model(5, 0, 0, 100), model(6, 0, 0, 1000), model(7, 0, 0, 1000),
                                           model(8, 0, 0, 1000)};
        std::vector<DisplayListEntry> b = {model(5, 100, 0, 100), model(6, 10, 0, 1000), model(7, 10, 0, 1000),
                                           model(8, 10, 0, 1000)};
        const FrameRecord *r = frames().make(a, b, 0.5);
        EXPECT_EQ(r->entries[0].v[0], 100);
        EXPECT_EQ(r->entries[1].v[0], 5);
        // Model 9 is added to both lists, so all five models still pair. The second jump, two cuts
        // in five pairs, is what stops the blending, and model 6 shows 10 instead of 5.
        a.push_back(model(9, 0, 0, 100));
        b.push_back(model(9, 100, 0, 100));
        r = frames().make(a, b, 0.5);
        EXPECT_EQ(r->entries[1].v[0], 10);
    }
}

// A polygon's word 0 carries its vertex count from bit 8 up: 0x0300 is three and 0x0400 four. With
// a count of 0 the newer vertices are kept.
TEST(Smooth, ImmediatePolygonsAndOtherEntries) {
    struct Case {
        const char *name;
        uint16_t word0;
        std::vector<int32_t> a, b, want;
    } cases[] = {
        {"three vertices", 0x0300, {0, 0, 4000, 10, 0, 4000, 0, 20, 4000}, {20, 0, 4000, 30, 0, 4000, 0, 40, 4000},
         {10, 0, 4000, 20, 0, 4000, 0, 30, 4000}},
        {"bit 10: four", 0x0400, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"count 0: not interpolated", 0x0000, {0, 0, 0}, {2, 2, 2}, {2, 2, 2}},
        {"a vertex jumped", 0x0300, {0, 0, 100, 0, 0, 100, 0, 0, 100}, {0, 0, 100, 0, 0, 100, 100, 0, 100},
         {0, 0, 100, 0, 0, 100, 100, 0, 100}},
    };
    for (const Case &c : cases) {
        const FrameRecord *r = frames().make({immediate(c.word0, c.a)}, {immediate(c.word0, c.b)}, 0.5);
        const DisplayListEntry &e = r->entries[0];
        for (size_t k = 0; k * 3 < c.want.size(); k++) {
            EXPECT_EQ(e.imm_x[k], c.want[3 * k]) << c.name << " vertex " << k;
            EXPECT_EQ(e.imm_y[k], c.want[3 * k + 1]) << c.name << " vertex " << k;
            EXPECT_EQ(e.imm_z[k], c.want[3 * k + 2]) << c.name << " vertex " << k;
        }
    }
    // Immediate polygons are no models: an unmatched one makes no scene cut.
    const FrameRecord *r = frames().make({model(5, 0, 0, 1000)},
                                         {model(5, 10, 0, 1000), immediate(0x0300, {0, 0, 9}),
                                          immediate(0x0301, {0, 0, 9})},
                                         0.5);
    // Were the two polygons counted, one match in three would fall short of half and x would be
    // 10.
    EXPECT_EQ(r->entries[0].v[0], 5);
    // Key 0 (a quad) keeps the newer values.
    DisplayListEntry qa, qb;
    memset(&qa, 0, sizeof qa);
    qa.type = 3;
    // Half way between 10 and 30 would be 20, so 30 can only be the newer value.
    qa.quad_words[4] = 10;
    qb = qa;
    qb.quad_words[4] = 30;
    r = frames().make({qa}, {qb}, 0.5);
    EXPECT_EQ(r->entries[0].quad_words[4], 30);
}

// Everything but the display list is the newer frame's.
TEST(Smooth, SnapshotIsTheNewerFrames) {
    Frames &f = frames();
    f.older->c404_regs[17] = 1;
    f.newer->c404_regs[17] = 2;
    f.older->gamma[2][9] = 3;
    f.newer->gamma[2][9] = 4;
    // The last index of the palette, and of the fog thresholds below, is used so that a copy that
    // ends early shows up.
    f.newer->palette[32767] = 0x123456;
    f.newer->stencil[5] = 77;
    f.newer->fog_thresholds[255] = 999;
    f.newer->fog_enabled = 1;
    f.newer->line_scroll_start = 12;
    // One of the two newer models has a partner, which is just enough for blending, so this record
    // comes from the blending path and not from a scene cut.
    const FrameRecord *r = f.make({model(5, 0, 0, 1000)}, {model(5, 10, 0, 1000), model(6, 0, 0, 1)}, 0.5);
    EXPECT_EQ(r->c404_regs[17], 2);
    EXPECT_EQ(r->gamma[2][9], 4);
    EXPECT_EQ(r->palette[32767], 0x123456u);
    EXPECT_EQ(r->stencil[5], 77);
    EXPECT_EQ(r->fog_thresholds[255], 999);
    EXPECT_EQ(r->fog_enabled, 1);
    EXPECT_EQ(r->line_scroll_start, 12);
    EXPECT_EQ(r->entry_count, 2);
    // The records are shared with the other tests, so the register goes back to 0 in both.
    f.older->c404_regs[17] = f.newer->c404_regs[17] = 0;
    // The flag must be down again once the in-between is made.
    EXPECT_EQ(render_building_inbetween, 0);
}

// QP7_MIDSHOTS folder:N: the first in-between of every N-th frame is drawn
// and written; a folder too long for its buffer turns the dumps off.
TEST(Smooth, MidShots) {
    if (const char *mode = test_child_mode()) {
        Frames f;
        // This register is the red of the background, and the identity gamma tables below let 0x40
        // reach the picture unchanged.
        f.newer->c404_regs[17] = 0x40;
        for (int t = 0; t < 3; t++)
            for (int k = 0; k < 256; k++) f.newer->gamma[t][k] = (uint8_t)k;
        // With a period of 2, frames 4, 6 and 0 are due and 5 is not. Frame 6 comes twice, at a
        // third and at two thirds, and only the first counts. Frame 8 comes only at two thirds,
        // which is not a first in-between, so it gives no file.
        const struct {
            uint32_t frame;
            double t;
        } calls[] = {{4, 0.5}, {5, 0.5}, {6, 1.0 / 3}, {6, 2.0 / 3}, {8, 2.0 / 3}, {0, 0.5}};
        for (const auto &c : calls) {
            // The dump takes its frame number from this global, so it has to be set before make.
            render_build_frame = c.frame;
            f.make({}, {model(1, 0, 0, 100)}, c.t);
        }
        (void)mode;
        // The child ends here; what follows is for the parent alone.
        exit(0);
    }
    std::string dir = test_scratch_dir("smooth_mid");
    ChildRun r = run_self_child("mid", {"QP7_MIDSHOTS=" + dir + ":2"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *name : {"m00000.ppm", "m00004.ppm", "m00006.ppm"}) {
        std::string ppm = read_file(dir + "/" + name);
        const std::string head = "P6\n640 480\n255\n";
        ASSERT_EQ(ppm.size(), head.size() + 640 * 480 * 3) << name;
        EXPECT_EQ(ppm.substr(0, head.size()), head);
        EXPECT_EQ((uint8_t)ppm[head.size()], 0x40) << name;   // the background, red
    }
    struct stat st;
    EXPECT_NE(stat((dir + "/m00005.ppm").c_str(), &st), 0);
    EXPECT_NE(stat((dir + "/m00008.ppm").c_str(), &st), 0);

    // No colon, a period of 0, a folder that does not exist: nothing, silently.
    for (std::string v : {dir + "/x", dir + ":0", dir + "/none/at/all:1"}) {
        ChildRun q = run_self_child("mid", {"QP7_MIDSHOTS=" + v});
        EXPECT_EQ(q.status, 0) << q.err;
        EXPECT_EQ(q.err, "") << v;
    }
    // A folder of 511 characters, the longest there is room for.
    std::string longest = dir + "/" + std::string(200, 'a') + "/" + std::string(200, 'b') + "/";
    // The text so far is 403 characters more than dir, so dir may have at most 108. The length is
    // spread over several names because file systems commonly limit one name to 255 bytes.
    longest += std::string(511 - longest.size(), 'c');
    ASSERT_EQ(longest.size(), 511u);
    std::filesystem::create_directories(longest);
    ChildRun l = run_self_child("mid", {"QP7_MIDSHOTS=" + longest + ":3"});
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(l.err, "");
    // Frame 6 is a multiple of the period 3 as well. The 15 bytes are the PPM header.
    EXPECT_EQ(read_file(longest + "/m00006.ppm").size(), 15u + 640 * 480 * 3);
    // A folder longer than the buffer: one line, no file under a cut name.
    std::string deep = dir + "/" + std::string(600, 'd');
    ChildRun q = run_self_child("mid", {"QP7_MIDSHOTS=" + deep + ":1"});
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_NE(q.err.find("[QP7] QP7_MIDSHOTS folder is longer than"), std::string::npos) << q.err;
    // The first line break is also the last character, so six calls gave one message and not six.
    EXPECT_EQ(q.err.find('\n'), q.err.size() - 1) << q.err;
}

}  // namespace
