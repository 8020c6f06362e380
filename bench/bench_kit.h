// The kit's CPU-bound benchmark kernels (integer loop, memory copy,
// call-heavy recursion, jump-table switch) run from power-on on the board,
// and the same kernels under qemu-mips. Shared by the benchmark programs.
#pragma once
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/board_bus.h"
#include "core/cpu_dispatch.h"
#include "core/cpu_state.h"
#include "core/vid_timing.h"

extern char **environ;

namespace bench_kit {

constexpr double BOARD_HZ = 169344000.0;

struct Kernel {
    const char *name;
    uint32_t id;
    uint32_t size;
};

inline const Kernel kernels[] = {
    {"integer loop", 0, 40000000},
    {"memory copy", 1, 16000},
    {"recursion", 2, 32},
    {"jump-table switch", 3, 24000000},
};

inline std::vector<char> boot_image;

// Loads the kit's benchmark image into the boot ROM; prog names the caller
// in the message when the fixtures are missing.
inline bool load_image(const char *prog) {
    std::string path = std::string(QP7_FIXTURE_DIR) + "/mips/kit_bench.bin";
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        fprintf(stderr, "%s: cannot open %s (build the fixtures first)\n", prog, path.c_str());
        return false;
    }
    boot_image.resize(0x400000);
    size_t n = fread(boot_image.data(), 1, boot_image.size(), f);
    fclose(f);
    boot_image.resize(n);
    memcpy(board_boot_rom, boot_image.data(), n);
    return n > 0x8000;
}

inline double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One run of a kernel from power-on on the producer the dispatcher uses;
// host seconds, board cycles and the kernel's result.
inline void run_board(const Kernel &k, uint32_t size, double *secs, uint64_t *cycles, uint32_t *result) {
    memset(cpu_ram, 0, CPU_RAM_SIZE);
    memcpy(cpu_ram, boot_image.data() + 0x8000, boot_image.size() - 0x8000);
    uint32_t params[2] = {be32(k.id), be32(size)};
    memcpy(cpu_ram + 0xE00000, params, sizeof params);
    cpu_state_power_on();
    cpu_cycles_left = cpu_slice_budget = 1000;
    cpu_pc = 0xBFC00000;
    vid_timing_reset();
    uint64_t c0 = cpu_cycle_now();
    double t0 = now_s();
    cpu_dispatch(0xBFC00000, 0xBFC00000);
    *secs = now_s() - t0;
    *cycles = cpu_cycle_now() - c0;
    uint32_t r;
    memcpy(&r, cpu_ram + 0xF00008, 4);
    *result = be32(r);
}

// Best of three runs: host seconds, with the cycles of that run.
inline double best_board(const Kernel &k, uint32_t size, uint64_t *cycles, uint32_t *result) {
    double best = 1e9;
    for (int rep = 0; rep < 3; rep++) {
        double s;
        uint64_t c;
        run_board(k, size, &s, &c, result);
        if (s < best) best = s, *cycles = c;
    }
    return best;
}

// Host seconds of one qemu-mips run, or a negative value.
inline double run_qemu(const std::string &prog, uint32_t id, uint32_t size) {
    std::string a1 = std::to_string(id), a2 = std::to_string(size);
    char *argv[] = {(char *)"qemu-mips", (char *)prog.c_str(), (char *)a1.c_str(), (char *)a2.c_str(), nullptr};
    double t0 = now_s();
    pid_t pid;
    if (posix_spawnp(&pid, "qemu-mips", nullptr, nullptr, argv, environ) != 0) return -1;
    int st = 0;
    waitpid(pid, &st, 0);
    double t = now_s() - t0;
    return WIFEXITED(st) ? t : -1;
}

}  // namespace bench_kit
