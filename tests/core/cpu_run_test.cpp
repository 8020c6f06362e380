// Kit programs through the real start-up: `qp7 reset N` in a folder whose
// extracted/ holds a ROM set made around the program's boot image.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "support/mips_kit.h"
#include "support/romset_maker.h"

namespace {

struct Proc {
    int status = -1;
    std::string err;
};

Proc run_qp7(const std::string &dir, const char *limit) {
    Proc p;
    std::string errpath = dir + "/stderr.txt";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(98);
        FILE *f = freopen(errpath.c_str(), "w", stderr);
        if (!f) _exit(97);
        execl(QP7_BIN, QP7_BIN, "reset", limit, (char *)nullptr);
        _exit(96);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    p.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    std::ifstream in(errpath);
    p.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return p;
}

std::string make_set(const char *program) {
    char tmpl[] = "/tmp/qp7_run_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    RomsetOptions opt;
    std::ifstream in(kit_path(program, ".bin"), std::ios::binary);
    opt.boot.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::string error;
    EXPECT_TRUE(romset_write(dir + "/extracted", opt, &error)) << error;
    return dir;
}

TEST(CpuRun, ResetRunsThroughTheRealStartUp) {
    struct Case {
        const char *program, *limit;
        int status;
        const char *line;
    } cases[] = {
        {"loop2", "0x100", 0, "[QP7] power-on: PC BFC00000, Status 00400004"},
        {"gapcall", "3000000", 5, "[QP7] call frame 1 came back without a return -- stopping"},
        {"noeret", "3000000", 6, "[QP7] the exception handler did not end in eret -- stopping"},
        {"deep", "3000000", 0, "[QP7] the lifted program returned to the host at "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        std::string dir = make_set(c.program);
        Proc p = run_qp7(dir, c.limit);
        EXPECT_EQ(p.status, c.status) << p.err;
        EXPECT_NE(p.err.find(c.line), std::string::npos) << p.err;
        std::string rm = "rm -rf " + dir;
        EXPECT_EQ(system(rm.c_str()), 0);
    }
}

TEST(CpuRun, ResetLimitEndsWithTheStatistics) {
    std::string dir = make_set("loop2");
    Proc p = run_qp7(dir, "0x100");
    EXPECT_EQ(p.status, 0);
    unsigned long long n = 0;
    size_t at = p.err.find("[QP7] ");
    bool found = false;
    while (at != std::string::npos) {
        if (sscanf(p.err.c_str() + at, "[QP7] %llu instructions,", &n) == 1) {
            found = true;
            break;
        }
        at = p.err.find("[QP7] ", at + 1);
    }
    EXPECT_TRUE(found) << p.err;
    EXPECT_GE(n, 256u);
    EXPECT_LT(n, 256u + 1000u);
    std::string rm = "rm -rf " + dir;
    EXPECT_EQ(system(rm.c_str()), 0);
}

}  // namespace

namespace {

// The interrupts figure of a run that took 20 timer interrupts.
TEST(CpuRun, TimerInterruptsAppearInTheStatistics) {
    std::string dir = make_set("timer");
    Proc p = run_qp7(dir, "3000000");
    EXPECT_EQ(p.status, 0);
    EXPECT_NE(p.err.find(" frames, 20 interrupts, "), std::string::npos) << p.err;
    std::string rm = "rm -rf " + dir;
    EXPECT_EQ(system(rm.c_str()), 0);
}

}  // namespace
