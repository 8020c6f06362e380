// The whole board headless, as times real time: `qp7 reset N` on a main
// program that takes vblank interrupts and reads shared RAM, once with both
// H8 programs (the sub-CPU with line-signal and timer interrupts and
// shared-RAM traffic, the I/O board with timer interrupts) and once with the
// same main program and zero-filled H8 programs (the I/O board stops at once,
// the sub-CPU stays held).
//
//   bench_board [SECONDS]   emulated seconds per run (default 10)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

static int sh(const std::string &cmd) { return std::system(cmd.c_str()); }

static double run(const std::string &dir, unsigned long long cycles) {
    std::string cmd = "cd " + dir + " && " + QP7_BIN + " reset " + std::to_string(cycles) + " 2>err.txt";
    auto t0 = std::chrono::steady_clock::now();
    int rc = sh(cmd);
    auto t1 = std::chrono::steady_clock::now();
    if (rc != 0) {
        std::fprintf(stderr, "run in %s failed (%d)\n", dir.c_str(), rc);
        return 0;
    }
    return std::chrono::duration<double>(t1 - t0).count();
}

int main(int argc, char **argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    unsigned long long cycles = (unsigned long long)(seconds * 169344000.0);
    char tmpl[] = "/tmp/qp7-bench-board-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string base = tmpl;
    std::string fx = QP7_FIXTURE_DIR;
    std::string mk = std::string(QP7_BINARY_DIR) + "/tools/mkromset/mkromset";
    std::string with = base + "/with", without = base + "/without";
    sh("mkdir -p " + with + "/extracted " + without + "/extracted");
    if (sh(mk + " --boot " + fx + "/mips/kit_board_bench.bin --sub " + fx + "/h8/sub_board.bin --io " + fx +
           "/h8/io_board.bin " + with + "/extracted") ||
        sh(mk + " --boot " + fx + "/mips/kit_board_bench.bin " + without + "/extracted")) {
        std::fprintf(stderr, "cannot make the ROM sets\n");
        return 1;
    }
    double a = run(with, cycles), b = run(without, cycles);
    if (a > 0) std::printf("board with both H8 programs: %.2f s for %.1f s emulated: %.2f x real time\n", a, seconds,
                       seconds / a);
    if (b > 0) std::printf("main program, no H8 programs: %.2f s for %.1f s emulated: %.2f x real time\n", b, seconds,
                       seconds / b);
    std::fflush(stdout);
    sh("grep '^\\[H8\\]' " + with + "/err.txt");
    sh("rm -rf " + base);
    return 0;
}
