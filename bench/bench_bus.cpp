// Cost of one board_read / board_write for main RAM reached through the bus
// (a miss of the inline window), the board RAM slots, the data ROM and
// addresses no handler takes. The "per_access" counter is the figure
// (seconds, printed with an SI prefix: "3.4n" is 3.4 ns).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/board_bus.h"

namespace {

constexpr int kBatch = 256;

void per_access(benchmark::State &state) {
    state.counters["per_access"] = benchmark::Counter(
        kBatch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// base: first address; span: bytes the walk covers (a power of two).
void bench_read(benchmark::State &state, uint32_t base, uint32_t span, int size) {
    uint32_t off = 0, sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) {
            sum += board_read(base + off, size);
            off = (off + 4) & (span - 1);
        }
        benchmark::DoNotOptimize(sum);
    }
    per_access(state);
}

void bench_write(benchmark::State &state, uint32_t base, uint32_t span, int size) {
    uint32_t off = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) {
            board_write(base + off, size, off);
            off = (off + 4) & (span - 1);
        }
        benchmark::ClobberMemory();
    }
    per_access(state);
}

}  // namespace

BENCHMARK_CAPTURE(bench_read, ram_kseg1_word, 0xA0100000u, 0x10000u, 4);
BENCHMARK_CAPTURE(bench_write, ram_kseg1_word, 0xA0100000u, 0x10000u, 4);
BENCHMARK_CAPTURE(bench_read, slot0_backup_half, 0x06000000u, 0x10000u, 2);
BENCHMARK_CAPTURE(bench_read, slot2_text_word, 0x06800000u, 0x10000u, 4);
BENCHMARK_CAPTURE(bench_write, slot2_text_word, 0x06800000u, 0x10000u, 4);
BENCHMARK_CAPTURE(bench_read, slot4_c404_half, 0x06A08000u, 0x800u, 2);
BENCHMARK_CAPTURE(bench_write, slot4_c404_half, 0x06A08000u, 0x800u, 2);
BENCHMARK_CAPTURE(bench_read, data_rom_word, 0x0A000000u, 0x100000u, 4);
BENCHMARK_CAPTURE(bench_read, boot_rom_word, 0xBFC00000u, 0x10000u, 4);
BENCHMARK_CAPTURE(bench_read, unhandled_word, 0x05000000u, 0x1000u, 4);
BENCHMARK_CAPTURE(bench_write, unhandled_word, 0x05000000u, 0x1000u, 4);

BENCHMARK_MAIN();
