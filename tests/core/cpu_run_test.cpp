// Kit programs through the real start-up: `qp7 reset N` in a folder whose
// extracted/ holds a ROM set made around the program's boot image.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/mips_kit.h"
#include "support/romset_maker.h"
#include "support/test_files.h"
#include "support/wait_for.h"

namespace {

ProcessResult run_qp7(const std::string &dir, const char *limit) {
    return run_process(QP7_BIN, {"reset", limit}, dir);
}

std::string make_set(const char *program) {
    std::string dir = test_scratch_dir("run");
    RomsetOptions opt;
    opt.boot = read_bytes(kit_path(program, ".bin"));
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
        ProcessResult p = run_qp7(dir, c.limit);
        EXPECT_EQ(p.status, c.status) << p.err;
        EXPECT_NE(p.err.find(c.line), std::string::npos) << p.err;
        std::string rm = "rm -rf " + dir;
        EXPECT_EQ(system(rm.c_str()), 0);
    }
}

TEST(CpuRun, ResetLimitEndsWithTheStatistics) {
    std::string dir = make_set("loop2");
    ProcessResult p = run_qp7(dir, "0x100");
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
    ProcessResult p = run_qp7(dir, "3000000");
    EXPECT_EQ(p.status, 0);
    EXPECT_NE(p.err.find(" frames, 20 interrupts, "), std::string::npos) << p.err;
    std::string rm = "rm -rf " + dir;
    EXPECT_EQ(system(rm.c_str()), 0);
}

}  // namespace

namespace {

// Ctrl-C or SIGTERM in a run without a window ends it through the normal end
// of a run: a line naming the signal, the statistics, the backup RAM saved,
// status 0. The vblank program writes its frame count into the backup RAM.
TEST(CpuRun, SignalsEndAHeadlessRunThroughTheNormalEnd) {
    std::string dir = make_set("vblank");
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        std::string err_path = dir + "/err.txt";
        unlink((dir + "/b.nv").c_str());
        unlink(err_path.c_str());
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(300);
            int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int null_fd = open("/dev/null", O_RDWR);
            if (fd < 0 || null_fd < 0 || chdir(dir.c_str()) != 0) _exit(125);
            dup2(fd, 2);
            dup2(null_fd, 1);
            dup2(null_fd, 0);
            setenv("QP7_BACKUP", "b.nv", 1);
            setenv("QP7_PCLOG", "1", 1);
            execl(QP7_BIN, "qp7", "reset", "0xFFFFFFFFFFFF", (char *)nullptr);
            _exit(127);
        }
        // Wait until the run has made a few frames, then signal.
        EXPECT_NE(wait_for_text(err_path, "[PC] frame 3 "), std::string::npos) << "no frame 3 in time";
        kill(pid, sig);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        std::string err = read_file(err_path);
        ASSERT_TRUE(WIFEXITED(st)) << "signal " << WTERMSIG(st) << "\n" << err.substr(0, 2000);
        EXPECT_EQ(WEXITSTATUS(st), 0);
        const char *name = sig == SIGINT ? "[QP7] SIGINT: ending the run\n" : "[QP7] SIGTERM: ending the run\n";
        size_t at = err.find(name);
        ASSERT_NE(at, std::string::npos) << err.substr(err.size() > 2000 ? err.size() - 2000 : 0);
        EXPECT_NE(err.find("[NV] backup RAM saved to b.nv\n", at), std::string::npos);
        EXPECT_NE(err.find(" instructions, ", at), std::string::npos);
        std::string nv = read_file(dir + "/b.nv");
        ASSERT_EQ(nv.size(), 65548u);
        EXPECT_EQ(nv.substr(0, 8), "QP7BKUP1");
        EXPECT_NE(nv.substr(8, 4), std::string(4, '\0')) << "the frame count in the backup RAM";
    }
    std::string rm = "rm -rf " + dir;
    EXPECT_EQ(system(rm.c_str()), 0);
}

// A program that returns inside a slice still counts what it ran there: alu
// returns in its second slice (the first ones are 1,000 cycles long), so a
// count of whole slices only would be a multiple of 1,000.
TEST(CpuRun, StatisticsCountTheLastPartialSlice) {
    std::string dir = make_set("alu");
    ProcessResult p = run_qp7(dir, "3000000");
    size_t at = p.err.find("[QP7] the lifted program returned to the host at ");
    ASSERT_NE(at, std::string::npos) << p.err;
    unsigned long long n = 0;
    size_t line = p.err.find("[QP7] ", at + 10);
    ASSERT_NE(line, std::string::npos);
    ASSERT_EQ(sscanf(p.err.c_str() + line, "[QP7] %llu instructions,", &n), 1) << p.err.substr(line);
    EXPECT_GT(n, 1000u);
    EXPECT_NE(n % 1000, 0u) << "only whole slices counted: " << n;
    std::string rm = "rm -rf " + dir;
    EXPECT_EQ(system(rm.c_str()), 0);
}

// Usage and refused words come before anything starts: no ROM set needed.
TEST(CpuRun, UsageWithoutAnyRomSet) {
    std::string dir = test_scratch_dir("run");
    struct Row { std::vector<std::string> args; int status; const char *out_has, *err_has; };
    const Row rows[] = {
        {{"--help"}, 0, "usage:\n  qp7 [--window [SCALE] [--fullscreen]]", ""},
        {{"-h"}, 0, "usage:", ""},
        {{"reset", "30,000,000"}, 2, "", "[QP7] \"30,000,000\" is not an instruction count"},
        {{"-q"}, 2, "", "[QP7] unknown option \"-q\"\nusage:"},
    };
    for (const Row &row : rows) {
        ProcessResult p = run_process(QP7_BIN, row.args, dir);
        EXPECT_EQ(p.status, row.status) << p.err;
        EXPECT_NE(p.out.find(row.out_has), std::string::npos) << p.out;
        EXPECT_NE(p.err.find(row.err_has), std::string::npos) << p.err;
        EXPECT_EQ(p.err.find("[ROM]"), std::string::npos) << p.err;
    }
}

}  // namespace
