// Speed of the MIPS interpreter on the kit's CPU-bound kernels (integer
// loop, memory copy, call-heavy recursion, jump-table switch): board cycles
// per host second and the real-time factor (that figure / 169,344,000).
// The same kernels, built as a Linux program, are timed under qemu-mips
// when it is installed, and the ratio of the two times is printed.
//
//   bench_cpu [scale [kernel]]   scale multiplies the kernels' sizes (default
//                                1); kernel 0-3 runs that one only
#include <algorithm>
#include <cstdlib>

#include "bench/bench_kit.h"

using namespace bench_kit;

int main(int argc, char **argv) {
    double scale = argc > 1 ? atof(argv[1]) : 1.0;
    int only = argc > 2 ? atoi(argv[2]) : -1;
    if (scale <= 0) scale = 1.0;
    if (!load_image("bench_cpu")) return 1;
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
        uint64_t cycles = 0;
        uint32_t result = 0;
        double secs = best_board(k, size, &cycles, &result);
        double rate = (double)cycles / secs;
        double rt = rate / BOARD_HZ;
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
