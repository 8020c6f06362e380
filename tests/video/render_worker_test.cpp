// The render worker's hand-off and getters in fresh processes: before the
// first build, with the software picture off, a reader polling between
// submissions, the in-between counts, and the stop at the end of a run.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/board_bus.h"
#include "support/self_child.h"
#include "video/display_list.h"
#include "video/frame_record.h"
#include "video/render.h"

namespace {

constexpr size_t PICTURE_WORDS = 640 * 480;

uint8_t *c404_window() { return board_vram_ptr(0x06A08000); }

// The game's gamma tables as the identity, the background registers as rgb.
void set_board_colour(uint32_t rgb) {
    uint8_t *w = c404_window();
    for (int t = 0; t < 3; t++)
        for (int k = 0; k < 256; k++) w[0x201 + 0x200 * t + 2 * k] = (uint8_t)k;
    w[17] = (uint8_t)(rgb >> 16);
    w[19] = (uint8_t)(rgb >> 8);
    w[21] = (uint8_t)rgb;
}

// One finished list of n quads for the next hand-off (entries ask for the
// list the C435 is not filling).
void capture_entries(int n, int type) {
    DisplayList &l = c435_lists[c435_list_current & 1];
    l.count = n;
    for (int i = 0; i < n; i++) {
        memset(&l.entries[i], 0, sizeof l.entries[i]);
        l.entries[i].type = type;
        l.entries[i].model = (uint16_t)(i + 1);
    }
}

bool uniform(const std::vector<uint32_t> &p, uint32_t *colour) {
    for (uint32_t v : p)
        if (v != p[0]) return false;
    *colour = p[0];
    return true;
}

TEST(RenderWorker, GettersBeforeTheFirstBuild) {
    if (test_child_mode()) {
        child_check(render_latest_frame() == nullptr, "latest");
        child_check(render_wait_latest_frame() == nullptr, "wait latest");
        child_check(render_inbetween_count() == 0, "count");
        child_check(render_inbetween_frame(0) == nullptr, "in-between");
        std::vector<uint32_t> pic(PICTURE_WORDS, 0xABABABAB);
        render_copy_picture(pic.data());
        uint32_t c = 1;
        child_check(uniform(pic, &c) && c == 0, "picture not zeros");
        pic.assign(PICTURE_WORDS, 0xABABABAB);
        render_wait_copy_picture(pic.data());
        child_check(uniform(pic, &c) && c == 0, "waited picture not zeros");
        render_stop_worker();   // nothing runs yet: nothing to do
        exit(0);
    }
    ChildRun r = run_self_child("before", {});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(RenderWorker, SoftPictureOffGivesTheGpuPicture) {
    if (test_child_mode()) {
        set_board_colour(0x102030);
        render_set_soft_picture(0);
        render_submit_frame();
        std::vector<uint32_t> pic(PICTURE_WORDS, 0xABABABAB);
        render_wait_copy_picture(pic.data());
        uint32_t c = 1;
        // No GPU renderer: its picture is zeros.
        child_check(uniform(pic, &c) && c == 0, "soft picture off: %08X", c);
        child_check(render_latest_frame() != nullptr, "the record is built all the same");
        render_set_soft_picture(1);
        render_submit_frame();
        render_wait_copy_picture(pic.data());
        child_check(uniform(pic, &c) && c == 0x102030, "soft picture on: %08X", c);
        exit(0);
    }
    ChildRun r = run_self_child("soft", {});
    EXPECT_EQ(r.status, 0) << r.err;
}

// Every frame paints the picture a colour of its own; a reader polling at
// random points between submissions (the worker building or idle) always
// sees one whole picture, of the newest finished frame or the one before.
TEST(RenderWorker, APollingReaderNeverSeesATornPicture) {
    if (test_child_mode()) {
        std::mt19937 rng(7);
        std::vector<uint32_t> pic(PICTURE_WORDS);
        auto colour_of = [](int f) { return (uint32_t)(f * 0x0A0B0C + 0x010203) & 0xFFFFFF; };
        int seen_new = 0;
        for (int f = 1; f <= 120; f++) {
            set_board_colour(colour_of(f));
            capture_entries(f % 7 * 300, 3);
            render_submit_frame();
            const int polls = (int)(rng() % 4);
            for (int p = 0; p < polls; p++) {
                for (uint32_t spin = rng() % 200000; spin; spin--) __asm__ volatile("");
                uint32_t c = 0;
                render_copy_picture(pic.data());
                child_check(uniform(pic, &c), "frame %d: torn picture", f);
                // Zeros until the first build is done.
                child_check(c == colour_of(f) || (f > 1 ? c == colour_of(f - 1) : c == 0), "frame %d: colour %06X",
                            f, c);
                seen_new += c == colour_of(f);
            }
        }
        render_wait_copy_picture(pic.data());
        uint32_t c = 0;
        child_check(uniform(pic, &c) && c == colour_of(120), "last picture %06X", c);
        fprintf(stderr, "new pictures seen %d\n", seen_new);
        exit(0);
    }
    ChildRun r = run_self_child("torn", {});
    EXPECT_EQ(r.status, 0) << r.err;
}

// The one-frame delay seen through render_latest_frame.
TEST(RenderWorker, AListIsDrawnFromTheRecordOfTheNextVblank) {
    if (test_child_mode()) {
        capture_entries(3, 1);   // captured between vblank 0 and 1
        render_submit_frame();   // vblank 1
        FrameRecord *r = render_wait_latest_frame();
        child_check(r && r->entry_count == 0, "vblank 1 shows %d entries", r ? r->entry_count : -1);
        capture_entries(5, 2);
        render_submit_frame();   // vblank 2
        r = render_wait_latest_frame();
        child_check(r && r->entry_count == 3 && r->entries[2].model == 3 && r->entries[0].type == 1,
                    "vblank 2 shows %d entries", r ? r->entry_count : -1);
        render_submit_frame();   // vblank 3
        FrameRecord *r3 = render_wait_latest_frame();
        child_check(r3 && r3 != r && r3->entry_count == 5 && r3->entries[0].type == 2, "vblank 3");
        render_submit_frame();
        child_check(render_wait_latest_frame()->entry_count == 0, "vblank 4");
        child_check(render_frames_submitted == 4, "submitted %lu", (unsigned long)render_frames_submitted);
        exit(0);
    }
    ChildRun r = run_self_child("delay", {"QP7_RLLOG=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[RL] frame 0 entries 0\n[RL] frame 1 entries 3\n[RL] frame 2 entries 5\n"
                         "[RL] frame 3 entries 0\n"),
              std::string::npos)
        << r.err;
}

// The record's palette: entry i takes the low byte of word i of the red,
// green and blue planes of the palette RAM (random bytes, so that any
// entry or channel out of place shows).
TEST(RenderWorker, TheRecordPaletteComesFromTheThreePlanes) {
    if (test_child_mode()) {
        uint8_t *pal = board_vram_ptr(0x06A10000);
        std::mt19937 rng(7);
        for (int i = 0; i < 3 * 0x10000; i++) pal[i] = (uint8_t)rng();
        render_submit_frame();
        const FrameRecord *r = render_wait_latest_frame();
        child_check(r != nullptr, "no record");
        int wrong = 0, first = -1;
        for (int i = 0; i < 32768; i++) {
            const uint32_t want = (uint32_t)pal[2 * i + 1] << 16 | (uint32_t)pal[0x10000 + 2 * i + 1] << 8 |
                                  pal[0x20000 + 2 * i + 1];
            if (r->palette[i] != want && wrong++ == 0) first = i;
        }
        child_check(wrong == 0, "%d entries wrong, the first %d", wrong, first);
        exit(0);
    }
    ChildRun r = run_self_child("palette", {});
    EXPECT_EQ(r.status, 0) << r.err;
}

// Smoothing on: none on the first frame; one in-between, two at 150 Hz and
// more; an index out of range gives none; switching smoothing off hides them.
TEST(RenderWorker, InBetweenCounts) {
    if (test_child_mode()) {
        render_set_smooth(1);
        capture_entries(4, 1);
        render_submit_frame();
        render_wait_latest_frame();
        child_check(render_inbetween_count() == 0, "first frame: %d", render_inbetween_count());
        render_submit_frame();
        render_wait_latest_frame();
        child_check(render_inbetween_count() == 1, "one wanted: %d", render_inbetween_count());
        FrameRecord *a = render_inbetween_frame(0);
        child_check(a && a != render_latest_frame() && !render_inbetween_frame(1) && !render_inbetween_frame(-1),
                    "records of one");
        render_set_refresh(150);
        render_submit_frame();
        render_wait_latest_frame();
        child_check(render_inbetween_count() == 2, "two wanted: %d", render_inbetween_count());
        child_check(render_inbetween_frame(0) && render_inbetween_frame(1) && !render_inbetween_frame(2),
                    "records of two");
        child_check(render_inbetween_frame(0) != render_inbetween_frame(1), "two distinct records");
        render_set_refresh(149);
        render_submit_frame();
        render_wait_latest_frame();
        child_check(render_inbetween_count() == 1, "149 Hz: %d", render_inbetween_count());
        render_set_smooth(0);
        render_submit_frame();
        render_wait_latest_frame();
        child_check(render_inbetween_count() == 0 && !render_inbetween_frame(0), "smoothing off");
        exit(0);
    }
    ChildRun r = run_self_child("counts", {});
    EXPECT_EQ(r.status, 0) << r.err;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QP7_NO_AS_LIMIT 1
#endif

#ifndef QP7_NO_AS_LIMIT
// Address space of this process plus extra bytes, as its limit.
bool limit_address_space(unsigned long extra) {
    FILE *f = fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    const bool ok = f && fscanf(f, "%lu", &pages) == 1;
    if (f) fclose(f);
    struct rlimit lim;
    lim.rlim_cur = lim.rlim_max = pages * (unsigned long)sysconf(_SC_PAGESIZE) + extra;
    return ok && setrlimit(RLIMIT_AS, &lim) == 0;
}
#endif

// The second of two in-between records cannot be allocated: the frame
// publishes none (not one); the main record is still published.
TEST(RenderWorker, AFailedSecondInBetweenPublishesNone) {
#ifdef QP7_NO_AS_LIMIT
    GTEST_SKIP() << "the sanitizers reserve more address space than a limit allows";
#else
    if (test_child_mode()) {
        render_set_smooth(1);
        capture_entries(2, 1);
        for (int i = 0; i < 3; i++) render_submit_frame();   // in-betweens [0][0] and [1][0] made
        render_wait_latest_frame();
        child_check(render_inbetween_count() == 1, "one in-between: %d", render_inbetween_count());
        // No room for another record.
        child_check(limit_address_space(4ul << 20), "setrlimit");
        render_set_refresh(200);
        set_board_colour(0x445566);
        render_submit_frame();
        FrameRecord *r = render_wait_latest_frame();
        child_check(render_inbetween_count() == 0 && !render_inbetween_frame(0), "count %d",
                    render_inbetween_count());
        child_check(r && r->c404_regs[17] == 0x44, "the main record is published");
        exit(0);
    }
    ChildRun r = run_self_child("fail", {});
    EXPECT_EQ(r.status, 0) << r.err;
#endif
}

// Without room for the records the run goes on without pictures; without
// room for the worker's stack the frames are built on the emulation thread.
// One "[3D]" line each.
TEST(RenderWorker, NoRecordsOrNoThread) {
#ifdef QP7_NO_AS_LIMIT
    GTEST_SKIP() << "the sanitizers reserve more address space than a limit allows";
#else
    if (const char *mode = test_child_mode()) {
        const bool no_records = strcmp(mode, "records") == 0;
        // Records and pictures take 24.7 MiB, a little more with what else
        // the first hand-off allocates; 26.5 leave no room for a thread stack.
        child_check(limit_address_space(no_records ? (4ul << 20) : (53ul << 19)), "setrlimit");
        std::vector<uint32_t> pic(PICTURE_WORDS, 1);
        for (int f = 1; f <= 3; f++) {
            set_board_colour(0x010101u * (uint32_t)f);
            capture_entries(f, 3);
            render_submit_frame();
            render_wait_copy_picture(pic.data());
            uint32_t c = 1;
            child_check(uniform(pic, &c) && c == (no_records ? 0 : 0x010101u * (uint32_t)f), "frame %d: %06X", f, c);
        }
        child_check(render_frames_submitted == 3, "submitted");
        child_check(c435_list_current == 1 && c435_lists[1].count == 0 && c435_lists[0].count == 3,
                    "the lists still take turns");
        FrameRecord *r = render_latest_frame();
        child_check(no_records ? r == nullptr : (r && r->entry_count == 2), "latest");
        exit(0);
    }
    ChildRun r = run_self_child("records", {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "[3D] no memory for the frame records: the run goes on without pictures\n");
    r = run_self_child("thread", {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("[3D] the render worker cannot start ("), 0u) << r.err;
    const std::string tail = "): frames are built on the emulation thread\n";
    EXPECT_EQ(r.err.find(tail), r.err.size() - tail.size()) << r.err;
#endif
}

// QP7_SMOOTH decides for good when set: on when it begins with "1".
TEST(RenderWorker, SmoothSwitch) {
    if (const char *mode = test_child_mode()) {
        const int env_on = mode[0] == '1', env_set = mode[0] != 'u';
        child_check(render_smooth_enabled() == env_on, "first read");
        render_set_smooth(1);
        child_check(render_smooth_enabled() == (env_set ? env_on : 1), "after on");
        render_set_smooth(0);
        child_check(render_smooth_enabled() == (env_set ? env_on : 0), "after off");
        exit(0);
    }
    const struct {
        const char *mode;
        const char *env;
    } cases[] = {{"unset", "QP7_SMOOTH"}, {"1", "QP7_SMOOTH=1"}, {"1x", "QP7_SMOOTH=10"},
                 {"0", "QP7_SMOOTH=0"}, {"yes", "QP7_SMOOTH=yes"}, {"empty", "QP7_SMOOTH="}};
    for (const auto &c : cases) {
        ChildRun r = run_self_child(c.mode, {c.env});
        EXPECT_EQ(r.status, 0) << c.mode << ": " << r.err;
    }
}

// The worker finishes the frame handed to it before it stops; a second stop
// does nothing; later frames are built on the calling thread.
TEST(RenderWorker, StopFinishesTheFrameAndJoins) {
    if (test_child_mode()) {
        set_board_colour(0x112233);
        capture_entries(5000, 3);
        render_submit_frame();
        set_board_colour(0x223344);
        render_submit_frame();
        render_stop_worker();
        std::vector<uint32_t> pic(PICTURE_WORDS);
        uint32_t c = 0;
        render_copy_picture(pic.data());
        child_check(uniform(pic, &c) && c == 0x223344, "after the stop: %06X", c);
        child_check(render_latest_frame()->entry_count == 5000, "entries");
        render_stop_worker();
        set_board_colour(0x334455);
        render_submit_frame();
        render_copy_picture(pic.data());
        child_check(uniform(pic, &c) && c == 0x334455, "built here: %06X", c);
        child_check(render_wait_latest_frame()->entry_count == 0, "entries after");
        exit(0);
    }
    ChildRun r = run_self_child("stop", {});
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
