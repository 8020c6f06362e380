// Frame-build diagnostics: each switch prints exactly its lines, on vblank
// builds only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/self_child.h"
#include "video/frame_record.h"
#include "video/geo_diag.h"
#include "video/render.h"
#include "video/render_smooth.h"

namespace {

// Counts overlapping matches too, since each search resumes one character after the last hit.
size_t count_of(const std::string &s, const std::string &what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
    return n;
}

// One record per process, allocated on the first call and kept until exit. Its contents carry over
// from build to build, so a test sets polygon_count back to 0 before it fills a new frame.
FrameRecord *record() {
    static FrameRecord *r = render_alloc_record();
    return r;
}

// A rectangle polygon of entry e (model m) at depth d, priority p.
void add_box(FrameRecord *r, int e, int m, float x0, float y0, float x1, float y1, uint32_t d, uint32_t p = 1) {
    PolygonRecord &q = r->polygons[r->polygon_count];
    // Slots are reused between frames; clearing them makes every field a test does not set read as
    // 0, which the exact text of the polygon dump relies on.
    memset(&q, 0, sizeof q);
    const float xy[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (int i = 0; i < 4; i++) {
        q.verts[i][0] = xy[i][0];
        q.verts[i][1] = xy[i][1];
    }
    q.vertex_count = 4;
    // Priority sits above a 21-bit depth, so d must stay below 0x200000. With p = 2 and d = 0x1234
    // the key is 0x401234, printed as "0401234".
    q.zkey = p << 21 | d;
    q.entry = e;
    q.model = m;
    q.vp[0] = 320;
    q.vp[1] = 240;
    // Drawing order starts as the order of adding; a test that wants another order rewrites
    // draw_order afterwards.
    r->draw_order[r->polygon_count] = r->polygon_count;
    r->polygon_count++;
}

void vblank_build(FrameRecord *r) {
    geo_diag_registers(r);
    geo_diag_sorted(r);
}

// The child runs ten builds and exits; the parent then checks its stderr. entry_count equals the
// build number, so the "list" field of a line shows which build printed it.
TEST(FrameDiag, C404Registers) {
    if (test_child_mode()) {
        FrameRecord *r = record();
        for (int i = 0; i < 64; i++) r->c404_regs[i] = (uint8_t)(i * 4);
        r->entry_count = 0;
        for (int b = 1; b <= 10; b++) {
            r->entry_count = b;
            vblank_build(r);
            // In-between builds print nothing and count nothing.
            FrameRecord *slot = nullptr;
            // Needs a record of its own because r is passed as both source frames. Static, so the
            // ten rounds share one allocation.
            static FrameRecord *in = render_alloc_record();
            slot = in;
            // If these builds were counted, vblank build 3 would be number 5 and its line would
            // end in "list 3", failing the check on line5.
            render_make_inbetween(&slot, r, r, 0.5);
        }
        exit(0);
    }
    ChildRun r = run_self_child("regs", {"QP7_C404FRAMES=5:7", "QP7_C404DUMP=2"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The range 5:7 includes both ends, hence three lines.
    EXPECT_EQ(count_of(r.err, "[C404] "), 3u) << r.err;
    std::string line5 = "[C404] 5:";
    // Only odd registers appear in this line: register 1 gives 04, register 3 gives 0C.
    for (int reg = 1; reg < 64; reg += 2) {
        char b[8];
        snprintf(b, sizeof b, " %02X", reg * 4 & 0xFF);
        line5 += b;
    }
    line5 += " | list 5\n";
    EXPECT_NE(r.err.find(line5), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[C404] 6:"), std::string::npos);
    EXPECT_NE(r.err.find("[C404] 7:"), std::string::npos);
    std::string dump = "C404:";
    for (int w = 0; w < 32; w++) {
        char b[8];
        // Each word is an even register in the high byte and the next odd one in the low byte. For
        // w = 1, registers 2 and 3 hold 08 and 0C, giving 080C.
        snprintf(b, sizeof b, " %04X", (8 * w) << 8 | (8 * w + 4));
        dump += b;
    }
    // The per-build lines have "]" after C404, so this search finds the dump alone.
    EXPECT_EQ(count_of(r.err, "C404:"), 1u);
    EXPECT_NE(r.err.find(dump + "\n"), std::string::npos) << r.err;
    // The dump is of the second build: its line comes before "[C404] 5:".
    EXPECT_LT(r.err.find(dump), r.err.find("[C404] 5:"));
}

TEST(FrameDiag, PolygonDump) {
    if (const char *mode = test_child_mode()) {
        FrameRecord *r = record();
        r->colour.alpha_color = 0x12;
        r->colour.alpha_pen = 0x3;
        r->colour.alpha = 0xFE;
        r->entry_count = 1;
        DisplayListEntry &e = r->entries[0];
        memset(&e, 0, sizeof e);
        e.type = 1;
        e.model = 321;
        e.model2 = 4;
        e.ap = 5;
        e.v[0] = -1;
        e.v[1] = 2;
        e.v[2] = 3000;
        e.m[0] = 16384;
        e.m[8] = -16384;
        e.scale = 1.5f;
        e.blend = 7;
        r->polygon_count = 0;
        add_box(r, 0, 321, 10, 20, 30.5f, 40, 0x1234, 2);
        PolygonRecord &q = r->polygons[0];
        q.tbase = 0x1A000;
        q.cmode = 3;
        q.color = 0x4500;
        q.poc = 2;
        q.blend = 1;
        q.alpha = 1;
        q.stencil = 1;
        q.off[0] = -4;
        q.off[1] = 6;
        add_box(r, 0, 321, 0, 0, 0, 0, 0x10);
        // With no vertices the x and y bounds are never narrowed, so the dump shows their starting
        // values, 1000000000.0..-1000000000.0.
        r->polygons[1].vertex_count = 0;
        // Drawing order: the second polygon first.
        r->draw_order[0] = 1;
        // The number after [POLY] is the position in drawing order, not the index in polygons: the
        // empty polygon, index 1, is printed as 0.
        r->draw_order[1] = 0;
        for (uint32_t frame = 100; frame <= 125; frame++) {
            render_build_frame = frame;
            vblank_build(r);
        }
        (void)mode;
        exit(0);
    }
    // Frames start at 100, so frame 120 is the 21st build and both forms select the same one.
    // Comparing the whole of stderr also proves that the other 25 builds print nothing.
    for (const char *sel : {"QP7_POLYDUMP=f120", "QP7_POLYDUMP=21"}) {
        ChildRun r = run_self_child("poly", {sel});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err,
                  "[C404] alpha_color 12 alpha_pen 03 alpha FE\n"
                  "[ENTRY]    0 type 1 model   321 model2     4 ap 5 v -1 2 3000  m 16384 0 0 / 0 0 0 / 0 0 -16384  "
                  "scale 1.500  blend 7\n"
                  "[POLY]    0 entry    0 type 1 model   321  x 1000000000.0..-1000000000.0 y 1000000000.0..-1000000000.0"
                  "  zkey 0200010  tbase 00000 cmode 0 color 0000 poc 0 vp 320,240 off 0,0 blend 0 alpha 0 stencil 0\n"
                  "[POLY]    1 entry    0 type 1 model   321  x   10.0..  30.5 y   20.0..  40.0  zkey 0401234  "
                  "tbase 1A000 cmode 3 color 4500 poc 2 vp 320,240 off -4,6 blend 1 alpha 1 stencil 1\n")
            << sel;
    }
    // The third build of a run, not the first.
    ChildRun r = run_self_child("poly", {"QP7_POLYDUMP=3"});
    // Two polygons per build, so a count of 2 means exactly one build was dumped.
    EXPECT_EQ(count_of(r.err, "[POLY]"), 2u) << r.err;
    // Frame 99 lies before the first build, so nothing matches.
    ChildRun none = run_self_child("poly", {"QP7_POLYDUMP=f99"});
    EXPECT_EQ(none.err, "");
}

// Depth fights: overlapping polygons of different entries within the range,
// marked when the pair was drawn the other way round the frame before.
TEST(FrameDiag, DepthFights) {
    if (const char *mode = test_child_mode()) {
        FrameRecord *r = record();
        r->entry_count = 4;
        // Both orders give the nearer-drawn pair the same depths, 5000 then 4998, so dz stays 2
        // and only the order of the entries changes. The boxes share 50 x 50 of 100 x 100 pixels,
        // exactly 25%, which is still reported.
        auto frame = [&](bool swap) {
            r->polygon_count = 0;
            if (!swap) {
                add_box(r, 1, 10, 100, 100, 200, 200, 5000);
                add_box(r, 2, 20, 150, 150, 250, 250, 4998);
            } else {
                add_box(r, 2, 20, 150, 150, 250, 250, 5000);
                add_box(r, 1, 10, 100, 100, 200, 200, 4998);
            }
            // Same entry as the one before: never reported.
            add_box(r, 2, 21, 150, 150, 250, 250, 4997);
            // Under 2 pixels wide: never compared.
            add_box(r, 3, 30, 150, 150, 151.5f, 250, 4997);
            vblank_build(r);
        };
        frame(false);
        // Entries 1 and 2 trade places, so models 20/10 get FLIP; model 21 still follows model 10,
        // so that pair does not. The repeat below keeps the order and prints no FLIP.
        frame(true);
        frame(true);
        // A frame without polygons forgets the pairs: no flip after it.
        r->polygon_count = 0;
        // The empty build still counts as frame 4, which is why the next lines say frame 5.
        vblank_build(r);
        frame(false);
        // Beyond the range, and another priority group: nothing.
        r->polygon_count = 0;
        add_box(r, 1, 10, 100, 100, 200, 200, 5000);
        // The boxes coincide, so only the depth difference of 10, against a range of 4, keeps this
        // pair out.
        add_box(r, 2, 20, 100, 100, 200, 200, 4990);
        vblank_build(r);
        r->polygon_count = 0;
        add_box(r, 1, 10, 100, 100, 200, 200, 5000, 2);
        // The depths are equal, but the priorities put the keys 0x200000 apart.
        add_box(r, 2, 20, 100, 100, 200, 200, 5000, 1);
        vblank_build(r);
        // Small overlap (under a quarter of the smaller box): nothing.
        r->polygon_count = 0;
        add_box(r, 1, 10, 100, 100, 200, 200, 5000);
        // The shared strip is 10 x 100 pixels, 10% of either box.
        add_box(r, 2, 20, 190, 100, 290, 200, 5000);
        vblank_build(r);
        (void)mode;
        exit(0);
    }
    ChildRun r = run_self_child("z", {"QP7_ZFIGHT=4"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Frames 6 to 8 have no lines here, so the exact match also checks that those three builds
    // stay silent.
    EXPECT_EQ(r.err,
              "[ZFIGHT] frame 1: entries 1/2 models 10/20 dz 2 overlap 25% box 150,150-200,200\n"
              "[ZFIGHT] frame 1: entries 1/2 models 10/21 dz 3 overlap 25% box 150,150-200,200\n"
              "[ZFIGHT] frame 2: entries 2/1 models 20/10 dz 2 overlap 25% box 150,150-200,200 FLIP\n"
              "[ZFIGHT] frame 2: entries 1/2 models 10/21 dz 1 overlap 25% box 150,150-200,200\n"
              "[ZFIGHT] frame 3: entries 2/1 models 20/10 dz 2 overlap 25% box 150,150-200,200\n"
              "[ZFIGHT] frame 3: entries 1/2 models 10/21 dz 1 overlap 25% box 150,150-200,200\n"
              "[ZFIGHT] frame 5: entries 1/2 models 10/20 dz 2 overlap 25% box 150,150-200,200\n"
              "[ZFIGHT] frame 5: entries 1/2 models 10/21 dz 3 overlap 25% box 150,150-200,200\n");
    // A value that is not a number leaves the switch off, even though the child goes through the
    // same builds.
    ChildRun off = run_self_child("z", {"QP7_ZFIGHT=x"});
    EXPECT_EQ(off.err, "");
}

}  // namespace
