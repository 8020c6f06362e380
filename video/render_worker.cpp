// Frame records and the render worker. At each vblank the emulation thread
// freezes the board's video state into the back one of two FrameRecords and
// hands it to one worker thread, which builds its polygons, its software
// picture and the in-between records of motion smoothing, then makes it the
// newest record. Readers on the main thread see only finished records,
// through the getters below. The worker is stopped and joined before the
// process exits (host_print_stats, the quit sequence, an atexit handler).
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/board_bus.h"
#include "core/board_chips.h"
#include "core/cpu_state.h"
#include "core/vid_timing.h"
#include "video/display_list.h"
#include "video/frame_record.h"
#include "video/geo_frame.h"
#include "video/gpu.h"
#include "video/rast_frame.h"
#include "video/render.h"
#include "video/render_pic.h"
#include "video/render_smooth.h"

namespace {

constexpr uint32_t C404_WINDOW = 0x06A08000;
constexpr uint32_t C404_WINDOW_BYTES = 2048;
constexpr uint32_t PALETTE_RAM = 0x06A10000;
constexpr uint32_t TEXT_RAM = 0x06800000;
constexpr size_t PICTURE_WORDS = 640 * 480;

struct RenderWorkerState {
    FrameRecord *inbetween_records[2][2];
    int32_t inbetweens[2];
    int32_t inbetweens_valid;
    int32_t frame_ready;
    int32_t thread_started;
    int32_t work_pending;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    pthread_t thread;
    uint32_t *render_pictures[2];
    int32_t newest;
    FrameRecord *records[2];
    // Beyond the hand-off itself: the worker runs (started and not yet
    // joined), a stop is asked for, and the board frame of each record.
    int32_t thread_running;
    int32_t stop_requested;
    uint32_t frame_numbers[2];
};

RenderWorkerState rw = {
    {}, {}, 0, 0, 0, 0, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, {}, {}, 0, {}, 0, 0, {},
};

// Switches of the hand-off, read at the first submission.
int32_t sw_read;
int32_t sw_rllog;
uint64_t sw_c404ram_frame;   // 0 = off
int32_t sw_gamma_identity;
uint64_t c404ram_count;      // submissions, counted from 1

// Builds record b and, when wanted, its picture and in-between records;
// returns the in-between count to publish. Worker thread (or the emulation
// thread when the worker does not run).
int build_record(int b) {
    FrameRecord *r = rw.records[b];
    render_build_frame = rw.frame_numbers[b];
    geo_build_frame(r);
    if (render_soft_picture_on.load(std::memory_order_relaxed)) rast_draw_frame(r, rw.render_pictures[b]);
    if (!render_smooth_enabled() || !rw.frame_ready) return -1;
    const int n = render_inbetweens_wanted.load(std::memory_order_relaxed) == 2 ? 2 : 1;
    const FrameRecord *older = rw.records[rw.newest];
    for (int i = 0; i < n; i++) {
        double t = n == 2 ? (i == 0 ? 1.0 / 3.0 : 2.0 / 3.0) : 0.5;
        if (!render_make_inbetween(&rw.inbetween_records[b][i], older, r, t)) return 0;
    }
    return n;
}

// Makes record b the newest. count is the in-between count, -1 when
// smoothing did not run (the old count of b stays but is hidden). Called
// with the mutex held.
void publish(int b, int count) {
    if (count >= 0) rw.inbetweens[b] = count;
    rw.inbetweens_valid = count > 0 ? count : 0;
    rw.frame_ready = 1;
    rw.work_pending = 0;
    rw.newest = b;
    pthread_cond_broadcast(&rw.cond);
}

void *render_worker_main(void *) {
    pthread_mutex_lock(&rw.mutex);
    for (;;) {
        while (!rw.work_pending && !rw.stop_requested) pthread_cond_wait(&rw.cond, &rw.mutex);
        if (!rw.work_pending) break;
        const int b = 1 - rw.newest;
        pthread_mutex_unlock(&rw.mutex);
        const int count = build_record(b);
        pthread_mutex_lock(&rw.mutex);
        publish(b, count);
    }
    pthread_mutex_unlock(&rw.mutex);
    return nullptr;
}

void render_atexit() { render_stop_worker(); }

// A fork (tests run the engine in forked children) takes the worker's state
// while it is idle; the child has no worker and builds on its own thread.
void fork_prepare() {
    pthread_mutex_lock(&rw.mutex);
    while (rw.thread_running && rw.work_pending) pthread_cond_wait(&rw.cond, &rw.mutex);
}
void fork_parent() { pthread_mutex_unlock(&rw.mutex); }
void fork_child() {
    rw.mutex = PTHREAD_MUTEX_INITIALIZER;
    rw.cond = PTHREAD_COND_INITIALIZER;
    rw.thread_running = 0;
    rw.stop_requested = 0;
}

void start_worker() {
    rw.thread_started = 1;
    rw.records[0] = render_alloc_record();
    rw.records[1] = render_alloc_record();
    rw.render_pictures[0] = static_cast<uint32_t *>(calloc(PICTURE_WORDS, 4));
    rw.render_pictures[1] = static_cast<uint32_t *>(calloc(PICTURE_WORDS, 4));
    if (!rw.records[0] || !rw.records[1] || !rw.render_pictures[0] || !rw.render_pictures[1]) {
        for (int i = 0; i < 2; i++) {
            if (rw.records[i]) munmap(rw.records[i], sizeof(FrameRecord));
            free(rw.render_pictures[i]);
            rw.records[i] = nullptr;
            rw.render_pictures[i] = nullptr;
        }
        fprintf(stderr, "[3D] no memory for the frame records: the run goes on without pictures\n");
        return;
    }
    pthread_atfork(fork_prepare, fork_parent, fork_child);
    const int err = pthread_create(&rw.thread, nullptr, render_worker_main, nullptr);
    if (err != 0) {
        fprintf(stderr, "[3D] the render worker cannot start (%s): frames are built on the emulation thread\n",
                strerror(err));
        return;
    }
    pthread_setname_np(rw.thread, "qp7-render");   // a name for profilers and thread listings
    rw.thread_running = 1;
    atexit(render_atexit);
}

void read_switches() {
    sw_read = 1;
    sw_rllog = getenv("QP7_RLLOG") != nullptr;
    const char *v = getenv("QP7_C404RAM");
    sw_c404ram_frame = v ? strtoull(v, nullptr, 10) : 0;
    v = getenv("QP7_GAMMA");
    sw_gamma_identity = v && v[0] == '0';
    render_pic_read_env();
}

void dump_c404ram(const uint8_t *window) {
    mkdir("work", 0777);   // best effort; the open below decides
    FILE *f = fopen("work/c404ram.bin", "wb");
    if (!f) return;
    const bool ok = fwrite(window, 1, C404_WINDOW_BYTES, f) == C404_WINDOW_BYTES;
    if (fclose(f) == 0 && ok)
        fprintf(stderr, "[C404] frame %lu -> work/c404ram.bin\n", (unsigned long)c404ram_count);
}

// Steps 3 to 10 of the hand-off: the snapshot part of the back record.
// Entry i of the palette: the low bytes of big-endian word i of the red,
// green and blue planes (64 KiB each, one after the other), as 0x00RRGGBB.
void fill_palette(uint32_t *out, const uint8_t *pal) {
    int i = 0;
#if defined(__SSE2__)
    // Eight entries at a time: in a 16-bit lane the word's low byte (the
    // one at the odd address) is the lane's high byte.
    const __m128i hi = _mm_set1_epi16((short)0xFF00);
    for (; i < 32768; i += 8) {
        const __m128i rw = _mm_loadu_si128((const __m128i *)&pal[2 * i]);
        const __m128i gw = _mm_loadu_si128((const __m128i *)&pal[0x10000 + 2 * i]);
        const __m128i bw = _mm_loadu_si128((const __m128i *)&pal[0x20000 + 2 * i]);
        const __m128i gb = _mm_or_si128(_mm_and_si128(gw, hi), _mm_srli_epi16(bw, 8));   // g << 8 | b
        const __m128i r16 = _mm_srli_epi16(rw, 8);
        _mm_storeu_si128((__m128i *)&out[i], _mm_unpacklo_epi16(gb, r16));
        _mm_storeu_si128((__m128i *)&out[i + 4], _mm_unpackhi_epi16(gb, r16));
    }
#endif
    for (; i < 32768; i++)
        out[i] = (uint32_t)pal[2 * i + 1] << 16 | (uint32_t)pal[0x10000 + 2 * i + 1] << 8 | pal[0x20000 + 2 * i + 1];
}

void fill_record(FrameRecord *r) {
    const uint8_t *c404 = board_vram_ptr(C404_WINDOW);
    memcpy(r->c404_regs, c404, sizeof r->c404_regs);
    for (int t = 0; t < 3; t++)
        for (int k = 0; k < 256; k++)
            r->gamma[t][k] = sw_gamma_identity ? (uint8_t)k : c404[0x201 + 0x200 * t + 2 * k];
    bool red_blank = true;
    for (int k = 1; k < 256 && red_blank; k++) red_blank = r->gamma[0][k] == 0;
    if (red_blank)
        for (int t = 0; t < 3; t++)
            for (int k = 0; k < 256; k++) r->gamma[t][k] = (uint8_t)k;
    render_pic_apply(r->gamma);

    fill_palette(r->palette, board_vram_ptr(PALETTE_RAM));
    memcpy(r->layer_ram, board_vram_ptr(TEXT_RAM), sizeof r->layer_ram);
    vid_scroll_table(r->line_scroll, &r->line_scroll_start);
    memcpy(r->stencil, board_chip0c_mem_c(), sizeof r->stencil);

    const DisplayList &done = c435_lists[(c435_list_current & 1) ^ 1];
    int32_t n = done.count;
    if (n < 0) n = 0;
    if (n > DISPLAY_LIST_MAX) n = DISPLAY_LIST_MAX;
    r->entry_count = n;
    memcpy(r->entries, done.entries, (size_t)n * sizeof(DisplayListEntry));
    memcpy(r->fog_thresholds, board_pcz_bank(), sizeof r->fog_thresholds);
    r->fog_enabled = board_chip0c_ctl_bit();
}

}  // namespace

FrameRecord *render_alloc_record() {
    // Fresh pages of their own: zero-filled, never freed.
    void *p = mmap(nullptr, sizeof(FrameRecord), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<FrameRecord *>(p);
}

uint64_t render_frames_submitted;
int32_t render_building_inbetween;
uint32_t render_build_frame;
std::atomic<int32_t> render_soft_picture_on{1};
std::atomic<int32_t> render_smooth_on{-1};
std::atomic<int32_t> render_inbetweens_wanted{1};

void render_submit_frame() {
    if (!rw.thread_started) start_worker();
    if (!sw_read) read_switches();

    pthread_mutex_lock(&rw.mutex);
    while (rw.work_pending) pthread_cond_wait(&rw.cond, &rw.mutex);
    const int b = 1 - rw.newest;
    pthread_mutex_unlock(&rw.mutex);

    const bool have_records = rw.records[0] != nullptr;
    c404ram_count++;
    if (sw_c404ram_frame > 0 && sw_c404ram_frame == c404ram_count) dump_c404ram(board_vram_ptr(C404_WINDOW));
    if (have_records) {
        fill_record(rw.records[b]);
        rw.frame_numbers[b] = board_frame_counter;
    }

    const int finished = (c435_list_current & 1) ^ 1;
    if (sw_rllog) {
        int32_t n = c435_lists[finished].count;
        n = n < 0 ? 0 : n > DISPLAY_LIST_MAX ? DISPLAY_LIST_MAX : n;
        fprintf(stderr, "[RL] frame %lu entries %d\n", (unsigned long)render_frames_submitted, n);
    }
    render_frames_submitted++;
    c435_list_current = finished;
    c435_lists[finished].count = 0;
    if (!have_records) return;

    if (rw.thread_running) {
        pthread_mutex_lock(&rw.mutex);
        rw.work_pending = 1;
        pthread_cond_broadcast(&rw.cond);
        pthread_mutex_unlock(&rw.mutex);
        return;
    }
    // No worker: the build runs here.
    const int count = build_record(b);
    pthread_mutex_lock(&rw.mutex);
    publish(b, count);
    pthread_mutex_unlock(&rw.mutex);
}

void render_stop_worker() {
    // An exit on the worker itself (nothing there calls it) must not wait
    // for its own frame.
    if (!rw.thread_running || pthread_equal(pthread_self(), rw.thread)) return;
    pthread_mutex_lock(&rw.mutex);
    while (rw.work_pending) pthread_cond_wait(&rw.cond, &rw.mutex);
    rw.stop_requested = 1;
    pthread_cond_broadcast(&rw.cond);
    pthread_mutex_unlock(&rw.mutex);
    pthread_join(rw.thread, nullptr);
    rw.thread_running = 0;
    rw.stop_requested = 0;
}

void render_set_soft_picture(int on) { render_soft_picture_on.store(on != 0, std::memory_order_relaxed); }

void render_set_refresh(int hz) { render_inbetweens_wanted.store(hz >= 150 ? 2 : 1, std::memory_order_relaxed); }

static void wait_idle_locked() {
    while (rw.thread_running && rw.work_pending) pthread_cond_wait(&rw.cond, &rw.mutex);
}

static FrameRecord *latest_locked() { return rw.frame_ready ? rw.records[rw.newest] : nullptr; }

FrameRecord *render_latest_frame() {
    pthread_mutex_lock(&rw.mutex);
    FrameRecord *p = latest_locked();
    pthread_mutex_unlock(&rw.mutex);
    return p;
}

FrameRecord *render_wait_latest_frame() {
    pthread_mutex_lock(&rw.mutex);
    wait_idle_locked();
    FrameRecord *p = latest_locked();
    pthread_mutex_unlock(&rw.mutex);
    return p;
}

FrameRecord *render_inbetween_frame(int i) {
    pthread_mutex_lock(&rw.mutex);
    FrameRecord *p = nullptr;
    if (rw.frame_ready && rw.inbetweens_valid && i >= 0 && i < rw.inbetweens[rw.newest])
        p = rw.inbetween_records[rw.newest][i];
    pthread_mutex_unlock(&rw.mutex);
    return p;
}

int32_t render_inbetween_count() {
    pthread_mutex_lock(&rw.mutex);
    const int32_t n = rw.frame_ready && rw.inbetweens_valid ? rw.inbetweens[rw.newest] : 0;
    pthread_mutex_unlock(&rw.mutex);
    return n;
}

static void copy_picture_locked(uint32_t *dest) {
    if (!rw.frame_ready) {
        memset(dest, 0, PICTURE_WORDS * 4);
    } else if (render_soft_picture_on.load(std::memory_order_relaxed)) {
        memcpy(dest, rw.render_pictures[rw.newest], PICTURE_WORDS * 4);
    } else {
        pthread_mutex_unlock(&rw.mutex);
        gpu_read_picture(dest);
        return;
    }
    pthread_mutex_unlock(&rw.mutex);
}

void render_copy_picture(uint32_t *dest) {
    pthread_mutex_lock(&rw.mutex);
    copy_picture_locked(dest);
}

void render_wait_copy_picture(uint32_t *dest) {
    pthread_mutex_lock(&rw.mutex);
    wait_idle_locked();
    copy_picture_locked(dest);
}
