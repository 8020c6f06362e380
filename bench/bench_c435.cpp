// Cost of the C435 per command word: a frame-like mix of slot operations,
// register writes and model entries fed at the command port through the bus,
// the same words fetched by DMA, and immediate polygons through the FIFO.
// The "per_word" counter is the figure (seconds, with an SI prefix).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/board_bus.h"
#include "core/cpu_state.h"
#include "video/c435.h"

namespace {

// One object: matrix product, vector transform, attribute, model entry.
std::vector<uint16_t> object_words() {
    return {0x0004, 10, 1, 0, 2,                                      // matrix 10 = m1 x m2^T
            0x0014, 11, 10, 0xFFFF, 3,                                // vector 11 = m10 x v3
            0x4101, 0x0003,                                           // attribute
            0x8003, 0x0042, 10, 11};                                  // model entry
}

void make_room() {
    if (c435_lists[c435_list_current].count >= DISPLAY_LIST_MAX - 64) c435_lists[c435_list_current].count = 0;
}

void per_word(benchmark::State &state, size_t words) {
    state.counters["per_word"] = benchmark::Counter(
        (double)words, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void bench_port(benchmark::State &state) {
    std::vector<uint16_t> w = object_words();
    for (auto _ : state) {
        for (uint16_t x : w) board_write(0xA2000000, 2, x);
        make_room();
    }
    per_word(state, w.size());
}

void bench_dma(benchmark::State &state) {
    std::vector<uint16_t> one = object_words(), w;
    for (int i = 0; i < 64; i++) w.insert(w.end(), one.begin(), one.end());
    for (size_t i = 0; i < w.size(); i++) {
        cpu_ram[0x200000 + 2 * i] = (uint8_t)(w[i] >> 8);
        cpu_ram[0x200001 + 2 * i] = (uint8_t)w[i];
    }
    board_write(0xA100001C, 4, 0x80200000);
    board_write(0xA1000020, 4, (uint32_t)(w.size() * 2));
    for (auto _ : state) {
        board_write(0xA1000024, 4, 1);
        make_room();
    }
    per_word(state, w.size());
}

void bench_fifo_polygon(benchmark::State &state) {
    std::vector<uint16_t> w(44, 0x0101);
    w[0] = 0;
    for (auto _ : state) {
        for (uint16_t x : w) board_write(0xAC800016, 2, x);
        make_room();
    }
    per_word(state, w.size());
}

}  // namespace

BENCHMARK(bench_port);
BENCHMARK(bench_dma);
BENCHMARK(bench_fifo_polygon);

BENCHMARK_MAIN();
