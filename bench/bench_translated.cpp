// Speed of the translated routines on the kit's CPU-bound kernels (integer
// loop, memory copy, call-heavy recursion, jump-table switch), in one run
// against the interpreter, the same C built for Linux under qemu-mips, and
// the same C built for the host. Each is printed as board cycles per second
// (the kernel's board cycles over that producer's host seconds), with the
// ratios translated/interpreter, translated/qemu and native/translated.
// Goals: translated at least 10x real time (169,344,000 cycles a second),
// at least twice qemu's speed, within 3 times native.
//
//   bench_translated [scale [kernel]]   scale multiplies the kernels' sizes
//                                      (default 1); kernel 0-3 runs that one only
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "translated/xlat.h"

extern "C" unsigned int bench_kernel(unsigned int id, unsigned int n);
extern char **environ;

namespace {

constexpr double BOARD_HZ = 169344000.0;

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
        fprintf(stderr, "bench_translated: cannot open %s (build the fixtures first)\n", path.c_str());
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

// One run of a kernel from power-on on the selected producer.
void run_board(const Kernel &k, uint32_t size, double *secs, uint64_t *cycles, uint32_t *result) {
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

double best_board(const Kernel &k, uint32_t size, uint64_t *cycles, uint32_t *result) {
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

volatile unsigned int native_sink;

double best_native(uint32_t id, uint32_t size, uint32_t *result) {
    double best = 1e9;
    for (int rep = 0; rep < 3; rep++) {
        double t0 = now_s();
        unsigned int r = bench_kernel(id, size);
        double t = now_s() - t0;
        native_sink = r;
        *result = r;
        best = std::min(best, t);
    }
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    double scale = argc > 1 ? atof(argv[1]) : 1.0;
    if (scale <= 0) scale = 1.0;
    int only = argc > 2 ? atoi(argv[2]) : -1;
    if (!load_image()) return 1;
    cpu_instruction_limit = ~0ull;
    std::string qemu_prog = std::string(QP7_FIXTURE_DIR) + "/mips/linux_bench";
    bool have_qemu = access(qemu_prog.c_str(), R_OK) == 0 && run_qemu(qemu_prog, 0, 0) >= 0;
    double qemu_base = 1e9;
    if (have_qemu)
        for (int i = 0; i < 3; i++) qemu_base = std::min(qemu_base, run_qemu(qemu_prog, 0, 0));

    printf("board cycles per host second (x real time), and ratios of speed\n");
    printf("%-18s %13s %17s %17s %17s %17s %8s %8s %8s\n", "kernel", "board cycles", "interpreter", "translated",
           "qemu-mips", "native", "xl/int", "xl/qemu", "nat/xl");
    double worst_rt = 1e9, worst_q = 1e9, worst_n = 0;
    bool results_ok = true;
    for (const Kernel &k : kernels) {
        if (only >= 0 && (int)k.id != only) continue;
        uint32_t size = (uint32_t)(k.size * (k.id == 2 ? 1.0 : scale));
        uint64_t cycles = 0, cycles_x = 0;
        uint32_t r_int = 0, r_xl = 0, r_nat = 0;
        xlat_select(nullptr);
        double t_int = best_board(k, size, &cycles, &r_int);
        if (!xlat_select("kit_bench")) {
            fprintf(stderr, "bench_translated: the translated kit program is not linked in\n");
            return 1;
        }
        double t_xl = best_board(k, size, &cycles_x, &r_xl);
        xlat_select(nullptr);
        double t_nat = best_native(k.id, size, &r_nat);
        double t_q = -1;
        if (have_qemu) {
            t_q = 1e9;
            for (int rep = 0; rep < 3; rep++) t_q = std::min(t_q, run_qemu(qemu_prog, k.id, size));
            t_q -= qemu_base;
        }
        if (r_int != r_xl || r_int != r_nat || cycles != cycles_x) results_ok = false;
        auto col = [&](double t) {
            char b[32];
            if (t <= 0) snprintf(b, sizeof b, "-");
            else snprintf(b, sizeof b, "%.3g (%.1fx)", cycles / t, cycles / t / BOARD_HZ);
            return std::string(b);
        };
        printf("%-18s %13llu %17s %17s %17s %17s %7.2fx", k.name, (unsigned long long)cycles, col(t_int).c_str(),
               col(t_xl).c_str(), col(t_q).c_str(), col(t_nat).c_str(), t_int / t_xl);
        if (t_q > 0) printf(" %7.2fx", t_q / t_xl);
        else printf(" %8s", "-");
        printf(" %7.2fx\n", t_xl / t_nat);
        worst_rt = std::min(worst_rt, cycles / t_xl / BOARD_HZ);
        if (t_q > 0) worst_q = std::min(worst_q, t_q / t_xl);
        worst_n = std::max(worst_n, t_xl / t_nat);
    }
    printf("translated: slowest kernel %.2fx real time (goal 10x)", worst_rt);
    if (have_qemu) printf(", %.2fx qemu-mips at worst (goal 2x)", worst_q);
    else printf(", qemu-mips not found");
    printf(", native at most %.2fx faster (goal within 3x)\n", worst_n);
    if (!results_ok) {
        printf("the producers disagree on a kernel's result or board cycles\n");
        return 1;
    }
    return 0;
}
