// Speed of the translated routines on the kit's CPU-bound kernels (integer
// loop, memory copy, call-heavy recursion, jump-table switch), in one run
// against the interpreter, the same C built for Linux under qemu-mips, and
// the same C built for the host. Each is printed as board cycles per second
// (the kernel's board cycles over that producer's host seconds), with the
// ratios translated/interpreter, translated/qemu and native/translated.
// Goals, on every kernel: translated at least 10x real time (169,344,000
// cycles a second), at least as fast as qemu, native at most 2x faster.
//
//   bench_translated [scale [kernel]]   scale multiplies the kernels' sizes
//                                      (default 1); kernel 0-3 runs that one only
#include <algorithm>
#include <cstdlib>

#include "bench/bench_kit.h"
#include "translated/xlat.h"

extern "C" unsigned int bench_kernel(unsigned int id, unsigned int n);

using namespace bench_kit;

namespace {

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
    if (!load_image("bench_translated")) return 1;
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
        // The producers take turns, three rounds, each keeping its best:
        // a slow spell of a shared machine then costs every one of them
        // rather than the one that happened to run in it.
        double t_int = 1e9, t_xl = 1e9, t_nat = 1e9, t_q = have_qemu ? 1e9 : -1;
        for (int round = 0; round < 3; round++) {
            double s;
            uint64_t c;
            xlat_select(nullptr);
            run_board(k, size, &s, &c, &r_int);
            if (s < t_int) t_int = s, cycles = c;
            if (!xlat_select("kit_bench")) {
                fprintf(stderr, "bench_translated: the translated kit program is not linked in\n");
                return 1;
            }
            run_board(k, size, &s, &c, &r_xl);
            if (s < t_xl) t_xl = s, cycles_x = c;
            xlat_select(nullptr);
            t_nat = std::min(t_nat, best_native(k.id, size, &r_nat));
            if (have_qemu) t_q = std::min(t_q, run_qemu(qemu_prog, k.id, size));
        }
        if (have_qemu) t_q -= qemu_base;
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
    if (have_qemu) printf(", %.2fx qemu-mips at worst (goal 1x)", worst_q);
    else printf(", qemu-mips not found");
    printf(", native at most %.2fx faster (goal within 2x)\n", worst_n);
    if (!results_ok) {
        printf("the producers disagree on a kernel's result or board cycles\n");
        return 1;
    }
    return 0;
}
