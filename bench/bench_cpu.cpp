// Speed of the MIPS interpreter on the kit's CPU-bound kernels (integer
// loop, memory copy, call-heavy recursion, jump-table switch): board cycles
// per host second and the real-time factor (that figure / 169,344,000).
// The same kernels, built as a Linux program, are timed under qemu-mips
// when it is installed, and the ratio of the two times is printed.
//
//   bench_cpu [scale [kernel]]   scale multiplies the kernels' sizes (default
//                                1); kernel 0-3 runs that one only
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/board_bus.h"
#include "core/cpu_dispatch.h"
#include "core/cpu_state.h"
#include "core/vid_timing.h"

extern char **environ;

namespace {

struct Kernel {
    const char *name;
    uint32_t id;
    uint32_t size;
};

const Kernel kernels[] = {
    {"integer loop", 0, 40000000},
    {"memory copy", 1, 16000},
    {"recursion", 2, 32},
    {"jump-table switch", 3, 24000000},
};

std::vector<char> boot_image;

bool load_image() {
    std::string path = std::string(QP7_FIXTURE_DIR) + "/mips/kit_bench.bin";
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        fprintf(stderr, "bench_cpu: cannot open %s (build the fixtures first)\n", path.c_str());
        return false;
    }
    boot_image.resize(0x400000);
    size_t n = fread(boot_image.data(), 1, boot_image.size(), f);
    fclose(f);
    boot_image.resize(n);
    memcpy(board_boot_rom, boot_image.data(), n);
    return n > 0x8000;
}

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One run of a kernel from power-on; returns host seconds and board cycles.
void run_interp(const Kernel &k, uint32_t size, double *secs, uint64_t *cycles, uint32_t *result) {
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

// Host seconds of one qemu-mips run, or a negative value.
double run_qemu(const std::string &prog, uint32_t id, uint32_t size) {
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

}  // namespace

int main(int argc, char **argv) {
    double scale = argc > 1 ? atof(argv[1]) : 1.0;
    int only = argc > 2 ? atoi(argv[2]) : -1;
    if (scale <= 0) scale = 1.0;
    if (!load_image()) return 1;
    cpu_instruction_limit = ~0ull;
    std::string qemu_prog = std::string(QP7_FIXTURE_DIR) + "/mips/linux_bench";
    bool have_qemu = access(qemu_prog.c_str(), R_OK) == 0 && run_qemu(qemu_prog, 0, 0) >= 0;
    double qemu_base = 1e9;
    if (have_qemu)
        for (int i = 0; i < 3; i++) qemu_base = std::min(qemu_base, run_qemu(qemu_prog, 0, 0));

    printf("%-18s %14s %9s %12s %10s %9s %12s\n", "kernel", "board cycles", "host s", "cycles/s", "real time", "qemu s", "vs qemu");
    double worst = 1e9;
    for (const Kernel &k : kernels) {
        if (only >= 0 && (uint32_t)only != k.id) continue;
        uint32_t size = (uint32_t)(k.size * (k.id == 2 ? 1.0 : scale));
        double secs = 1e9;
        uint64_t cycles = 0;
        uint32_t result = 0;
        for (int rep = 0; rep < 3; rep++) {  // best of three
            double s;
            uint64_t c;
            run_interp(k, size, &s, &c, &result);
            if (s < secs) secs = s, cycles = c;
        }
        double rate = (double)cycles / secs;
        double rt = rate / 169344000.0;
        worst = std::min(worst, rt);
        printf("%-18s %14llu %9.3f %12.0f %9.2fx", k.name, (unsigned long long)cycles, secs, rate, rt);
        if (have_qemu) {
            double q = 1e9;
            for (int rep = 0; rep < 3; rep++) q = std::min(q, run_qemu(qemu_prog, k.id, size));
            q -= qemu_base;
            printf(" %9.3f %11.2fx\n", q, q / secs);
        } else {
            printf(" %9s %12s\n", "-", "-");
        }
        (void)result;
    }
    printf("slowest kernel: %.2fx real time (goal 2.00x)%s\n", worst,
           have_qemu ? "; vs qemu = qemu-mips time / interpreter time" : "; qemu-mips not found");
    return 0;
}
