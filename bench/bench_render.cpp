// The frame hand-off and motion smoothing: the emulation thread's cost of
// one render_submit_frame (fill of the back record, including any wait for
// the worker's previous frame) with lists of 0 to 10,000 entries, and one
// in-between record paired from two lists of models.
#include <benchmark/benchmark.h>

#include <cstring>

#include "video/display_list.h"
#include "video/frame_record.h"
#include "video/render.h"
#include "video/render_smooth.h"

namespace {

void fill_lists(int n) {
    for (DisplayList &l : c435_lists) {
        l.count = n;
        for (int i = 0; i < n; i++) {
            memset(&l.entries[i], 0, sizeof l.entries[i]);
            l.entries[i].type = 3;
            l.entries[i].quad_words[0] = (uint16_t)i;
        }
    }
}

void bench_submit(benchmark::State &state) {
    const int n = (int)state.range(0);
    render_set_soft_picture((int)state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        fill_lists(n);
        state.ResumeTiming();
        render_submit_frame();
    }
    render_wait_latest_frame();
}

DisplayListEntry model(int i, int x) {
    DisplayListEntry e;
    memset(&e, 0, sizeof e);
    e.type = 1;
    e.model = (uint16_t)(i % 300);
    e.vp[0] = 320;
    e.vp[1] = 240;
    e.m[0] = e.m[4] = e.m[8] = 16384;
    e.m[1] = (int16_t)(i * 7);
    e.v[0] = x;
    e.v[2] = 5000 + i;
    e.scale = 1.0f;
    return e;
}

void bench_inbetween(benchmark::State &state) {
    const int n = (int)state.range(0);
    FrameRecord *older = render_alloc_record(), *newer = render_alloc_record(), *slot = nullptr;
    older->entry_count = newer->entry_count = n;
    for (int i = 0; i < n; i++) {
        older->entries[i] = model(i, 0);
        newer->entries[i] = model(i, 20);
    }
    for (auto _ : state) render_make_inbetween(&slot, older, newer, 0.5);
    state.counters["per_entry"] =
        benchmark::Counter((double)n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(bench_submit)->Args({0, 0})->Args({1000, 0})->Args({10000, 0})->Args({1000, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK(bench_inbetween)->Arg(100)->Arg(2000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
