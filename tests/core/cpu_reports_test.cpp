// Fault reports with their limits, the statistics lines and the stop on a trap.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "core/board_iolog.h"
#include "core/cpu_exceptions.h"
#include "core/cpu_fpu.h"
#include "core/cpu_reports.h"
#include "core/cpu_state.h"
#include "video/c435_stats.h"
#include "video/geo_stats.h"
#include "video/render.h"

namespace {

// Checks the text, line limits and counters of the CPU fault reports by calling the report
// functions directly and comparing what they write to standard error. The reports read and raise
// process-wide globals such as the PC, the frame counter and the fault counts, so the fixture
// gives them known values before a test body runs. Reports that return go through capture in the
// test process. With the stop switch set a report ends its process, so those cases run in a forked
// child, which inherits the fixture's values and hands back its exit status and output.
const char *const NOT_RAISED = "a reference run does not raise it (its result is used)";
// Expected only in the table rows where divide-by-zero is both among the causes and enabled in the
// FCSR; a Z cause without its enable gets the other note.
const char *const RAISED = "a reference run raises it too";

// Works only for calls that return: if fn ended the process, the captured text would never be
// collected and the test program would end with it.
std::string capture(const std::function<void()> &fn) {
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

struct ChildRun {
    int status;   // exit status, or -1 when the child did not exit normally
    std::string err;
};

// Runs fn in a forked child whose standard error goes to a pipe; a child
// that returns from fn exits with 0.
ChildRun run_child(const std::function<void()> &fn) {
    int fds[2];
    if (pipe(fds) != 0) return {-1, ""};
    // Anything still buffered here would be copied into the child and could be written twice.
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 2);
        // Descriptor 2 now refers to the pipe, so the extra copy is not needed.
        close(fds[1]);
        fn();
        // Skips the exit handlers and stdio flushing inherited from the test program, which belong
        // to the parent.
        _exit(0);
    }
    // The read loop sees end of file only once no write end is open, so the parent has to drop its
    // own copy first.
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
    close(fds[0]);
    int st = 0;
    // Waiting comes after the pipe is drained: a child with more output than the pipe holds would
    // block in its write and never exit.
    waitpid(pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// The last n lines of a log.
std::string tail_lines(const std::string &s, int n) {
    // Steps back over one newline per line wanted. For "a\nb\nc\n" and n = 2, pos goes 5, 3, 1 and
    // the result is "b\nc\n". The final newline is kept, and a log with n lines or fewer comes
    // back whole.
    size_t pos = s.size();
    if (pos && s[pos - 1] == '\n') pos--;
    for (int i = 0; i < n; i++) {
        size_t p = s.rfind('\n', pos ? pos - 1 : 0);
        if (p == std::string::npos || pos == 0) return s;
        pos = p;
    }
    return s.substr(pos + 1);
}

class ReportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A switch left in the caller's environment would end the whole test program at the first
        // trap report.
        unsetenv("QP7_STOP_ON_TRAP");
        cpu_divzero_count = cpu_trap_count = cpu_fpe_count = 0;
        // These two values are the "f12" and the 80000100 in the expected lines below.
        board_frame_counter = 12;
        cpu_pc = 0x80000100;
        cpu_fcsr_set(0);
        render_frames_submitted = geo_model_entries_total = geo_immediate_total = 0;
        geo_polygons_total = c435_unknown_commands = 0;
        cpu_instructions = cpu_interrupt_count = 0;
        board_replay_hits = board_replay_misses = 0;
    }
};

TEST_F(ReportsTest, DivisionByZeroPrintsThreeAndCountsAll) {
    std::string err = capture([] {
        // Only the second call is unsigned, so the three printed lines also show that both kinds
        // share one limit.
        for (int i = 0; i < 5; i++) cpu_report_div_zero(i == 1 ? "unsigned divide by zero" : "signed divide by zero");
    });
    const std::string tail = " at 80000100 (MIPS: the result is undefined, no exception); continuing with 0\n";
    EXPECT_EQ(err, "[QP7] signed divide by zero" + tail + "[QP7] unsigned divide by zero" + tail +
                       "[QP7] signed divide by zero" + tail);
    EXPECT_EQ(cpu_divzero_count, 5u);
}

TEST_F(ReportsTest, BreakLine) {
    // The address in the line has to come from the argument, since the PC is zero here.
    cpu_pc = 0;
    EXPECT_EQ(capture([] { cpu_report_break(0x80005E20, 0x1C00); }),
              "[TRAP] f12 at 0x80005E20 -> 0x00001C00: trap instruction\n");
    EXPECT_EQ(capture([] { cpu_report_trap(0x80001000, 0x12345678, "jump to an address that is no known instruction"); }),
              "[TRAP] f12 at 0x80001000 -> 0x12345678: jump to an address that is no known instruction\n");
    EXPECT_EQ(cpu_trap_count, 2u);
}

// Traps and BREAKs share one counter and one limit of 40 lines.
TEST_F(ReportsTest, TrapLimitAndClosingLine) {
    // 20 breaks and 19 traps make 39 lines, one short of the limit, so the next report is the
    // fortieth and brings the closing line with it.
    std::string first = capture([] {
        for (int i = 0; i < 20; i++) cpu_report_break(0x80000000 + 4 * i, i);
        for (int i = 20; i < 39; i++) cpu_report_trap(0x80000000 + 4 * i, 0x90000000, "x");
    });
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 39);
    EXPECT_EQ(capture([] { cpu_report_break(0x80000200, 7); }),
              "[TRAP] f12 at 0x80000200 -> 0x00000007: trap instruction\n"
              "[TRAP] (further traps counted, not printed)\n");
    EXPECT_EQ(capture([] {
                  cpu_report_break(0x80000204, 7);
                  cpu_report_trap(0x80000208, 0, "x");
              }),
              "");
    EXPECT_EQ(cpu_trap_count, 42u);
    std::string stats = capture(host_print_stats);
    EXPECT_NE(stats.find(", 42 traps, "), std::string::npos) << stats;
}

TEST_F(ReportsTest, FpeCauseTextAndNote) {
    struct Case {
        uint32_t cause, fcsr;
        char op;
        const char *text, *note;
    };
    const Case cases[] = {
        {FP_CAUSE_V, 0x10800, '+', "invalid", NOT_RAISED},
        {FP_CAUSE_E, 0x20000, '+', "unimplemented (E: denormal operand / conversion)", NOT_RAISED},
        // E is named whatever the enables; raised causes without their enable are not
        {FP_CAUSE_E | FP_CAUSE_V | FP_CAUSE_I, 0x31F80 & ~0x800, '*', "inexact, unimplemented (E: denormal operand / conversion)", NOT_RAISED},
        {FP_CAUSE_Z, 0x8400, '/', "divide-by-zero", RAISED},
        {FP_CAUSE_O | FP_CAUSE_I, 0x5200, '*', "overflow", NOT_RAISED},
        {FP_CAUSE_O | FP_CAUSE_I, 0x5280, '/', "inexact, overflow", NOT_RAISED},
        {FP_CAUSE_E | FP_CAUSE_Z, 0x28000, '/', "unimplemented (E: denormal operand / conversion)", NOT_RAISED},
        {0x3F000, 0x3FF80, '/',
         "inexact, underflow, overflow, divide-by-zero, invalid, unimplemented (E: denormal operand / conversion)",
         RAISED},
        {FP_CAUSE_V, 0x10800, 'c', "invalid", NOT_RAISED},
    };
    for (const Case &c : cases) {
        cpu_fpe_count = 0;
        std::string err = capture([&] { cpu_report_fpe(c.cause, c.fcsr, c.op); });
        EXPECT_EQ(err, std::string("[FPE] f12 at 0x80000100 (") + c.op + "): " + c.text +
                           " -- the R4650 traps here and the game stops in the boot monitor; " + c.note + "\n");
    }
}

TEST_F(ReportsTest, FpeLimitAndClosingLine) {
    std::string first = capture([] {
        for (int i = 0; i < 39; i++) cpu_report_fpe(FP_CAUSE_E, FP_CAUSE_E, '+');
    });
    EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 39);
    std::string fortieth = capture([] { cpu_report_fpe(FP_CAUSE_E, FP_CAUSE_E, '-'); });
    EXPECT_EQ(tail_lines(fortieth, 1), "[FPE] (further FP exceptions counted, not printed)\n");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the fortieth report still prints before the closing line.
    EXPECT_EQ(fortieth.rfind("[FPE] f12 at 0x80000100 (-): ", 0), 0u) << fortieth;
    EXPECT_EQ(capture([] { cpu_report_fpe(FP_CAUSE_E, FP_CAUSE_E, '+'); }), "");
    EXPECT_EQ(cpu_fpe_count, 41u);
}

TEST_F(ReportsTest, StatisticsLines) {
    // The values differ from field to field so that two swapped counters would show, and the
    // instruction count is too large for 32 bits.
    render_frames_submitted = 1;
    geo_model_entries_total = 2;
    geo_immediate_total = 3;
    geo_polygons_total = 4;
    c435_unknown_commands = 5;
    cpu_instructions = 123456789012ull;
    board_frame_counter = 6;
    cpu_interrupt_count = 7;
    cpu_trap_count = 8;
    cpu_fpe_count = 9;
    cpu_fcsr_set(0x01800F83);
    board_replay_hits = 10;
    board_replay_misses = 11;
    std::string err = capture(host_print_stats);
    EXPECT_EQ(tail_lines(err, 2),
              "[3D] 1 frames: 2 model entries, 3 immediate polygons, 4 polygons drawn; 5 unknown C435 commands\n"
              "[QP7] 123456789012 instructions, 6 frames, 7 interrupts, 8 traps, 9 FP exceptions (FCSR 01800F83); "
              "replay: 10 device reads replayed, 11 not in the recording\n");
}

// With the switch set (any value, even empty), every trap, BREAK and FP
// exception report ends the run after the statistics lines with status 3,
// printed or past its limit; division by zero never stops.
TEST_F(ReportsTest, StopOnTrap) {
    ChildRun brk = run_child([] {
        setenv("QP7_STOP_ON_TRAP", "", 1);
        cpu_report_break(0x80005E20, 0x1C00);
    });
    EXPECT_EQ(brk.status, 3);
    EXPECT_EQ(brk.err.rfind("[TRAP] f12 at 0x80005E20 -> 0x00001C00: trap instruction\n", 0), 0u) << brk.err;
    std::string last = tail_lines(brk.err, 2);
    EXPECT_EQ(last.rfind("[3D] 0 frames:", 0), 0u) << brk.err;
    EXPECT_NE(last.find("\n[QP7] 0 instructions, 12 frames, 0 interrupts, 1 traps, 0 FP exceptions (FCSR 00000000); "),
              std::string::npos)
        << brk.err;

    ChildRun silent = run_child([] {
        setenv("QP7_STOP_ON_TRAP", "1", 1);
        // Already past the limit of 40, so the report prints no line of its own but still counts
        // to 46 and stops the run.
        cpu_trap_count = 45;
        cpu_report_trap(0x80000000, 0x1000, "jump to an address that is no known instruction");
    });
    EXPECT_EQ(silent.status, 3);
    EXPECT_EQ(silent.err.find("[TRAP]"), std::string::npos) << silent.err;
    EXPECT_NE(silent.err.find(", 46 traps, "), std::string::npos) << silent.err;

    ChildRun fpe = run_child([] {
        setenv("QP7_STOP_ON_TRAP", "1", 1);
        // Enables the invalid exception. Adding +infinity and -infinity then sets cause V
        // (0x10000), which gives the FCSR 00010800 expected in the statistics.
        cpu_fcsr_set(0x800);
        cpu_fp_arith(4, 0x7F800000, 0xFF800000, '+');
    });
    EXPECT_EQ(fpe.status, 3);
    EXPECT_EQ(fpe.err.rfind("[FPE] f12 at 0x80000100 (+): invalid -- ", 0), 0u) << fpe.err;
    EXPECT_NE(fpe.err.find("1 FP exceptions (FCSR 00010800)"), std::string::npos) << fpe.err;

    ChildRun div = run_child([] {
        setenv("QP7_STOP_ON_TRAP", "1", 1);
        cpu_report_div_zero("signed divide by zero");
        cpu_report_div_zero("signed divide by zero");
    });
    // Status 0 comes from run_child's own exit, so both reports returned, and the two lines show
    // that no statistics were printed.
    EXPECT_EQ(div.status, 0);
    EXPECT_EQ(std::count(div.err.begin(), div.err.end(), '\n'), 2) << div.err;
}

}  // namespace
