// The MIPS engine running the kit's test programs: self-checking programs,
// the dispatcher's edge cases, delay-slot entry, costs, the shadow stack's
// fatal stops, interrupts and the instruction limit.
#include <gtest/gtest.h>

#include "core/cpu_dispatch.h"
#include "core/cpu_interp.h"
#include "core/cpu_state.h"
#include "support/mips_kit.h"

namespace {

int count_of(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

// Programs that check their own results: 0 in the mailbox is a pass, any
// other value the number of the failed check.
TEST(CpuKit, SelfCheckingProgramsPass) {
    for (const char *name : {"alu", "branches", "calls", "memory", "muldiv", "fpmove", "jumps", "runs", "hilo"}) {
        SCOPED_TRACE(name);
        KitRun r = kit_run(name);
        ASSERT_TRUE(r.have_state) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.st.returned, 1);
        EXPECT_EQ(r.st.mailbox[1], 1u) << "program did not reach its end";
        EXPECT_EQ(r.st.mailbox[0], 0u) << "failed check " << r.st.mailbox[0];
        EXPECT_EQ(r.st.shadow_depth, 0);
    }
}

TEST(CpuKit, BackwardBranchInsideRoutinePolls) {
    // The 3000-iteration loop in the branch program only reaches slice ends
    // through its backward branch.
    KitRun r = kit_run("branches");
    ASSERT_TRUE(r.have_state) << r.err;
    EXPECT_GE(r.st.instructions, 8000u);
    EXPECT_LE(r.st.instructions, r.st.cycles);
}

TEST(CpuKit, DispatcherEdgeCases) {
    KitOptions opt;
    opt.after = [] {
        uint64_t *u = kit_user();
        u[0] = cpu_routine_first(0);
        u[1] = cpu_insn_addr_table[cpu_insn_count - 1];
        // A second run from the start of routine 0.
        cpu_ram[0xF00004 + 3] = 0;
        cpu_dispatch(0x80000000, 0x80000000);
        u[2] = cpu_ram[0xF00004 + 3];
        // Nothing runs for a misaligned target, a gap, or past the last entry.
        uint64_t before = cpu_cycle_now();
        cpu_dispatch(0x80000002, 0x12345678);
        cpu_dispatch(0x800000E0, 0x12345678);
        cpu_dispatch(0xBFC076E0, 0x12345678);
        u[3] = cpu_cycle_now() - before;
        // The last entry runs: its one instruction adds 1 to s6.
        cpu_gpr_set(22, 40);
        before = cpu_cycle_now();
        cpu_dispatch(0xBFC076DC, 0x12345678);
        u[4] = cpu_gpr(22);
        u[5] = cpu_cycle_now() - before;
    };
    KitRun r = kit_run("alu", opt);
    ASSERT_TRUE(r.have_state) << r.err;
    EXPECT_EQ(r.st.user[0], 0x80000000u);
    EXPECT_EQ(r.st.user[1], 0xBFC076DCu);
    EXPECT_EQ(r.st.user[2], 1u) << "routine 0 did not run the program again";
    EXPECT_EQ(r.st.user[3], 0u);
    EXPECT_EQ(r.st.user[4], 41u);
    EXPECT_EQ(r.st.user[5], 1u);
}

TEST(CpuKit, DispatcherReportsTrapsWithTheCallersOrigin) {
    KitOptions opt;
    opt.after = [] {
        cpu_dispatch(0x80000002, 0x12345678);
        cpu_dispatch(0x800000E0, 0x12345678);
        cpu_dispatch(0xBFC076E0, 0x12345678);
    };
    KitRun r = kit_run("alu", opt);
    EXPECT_EQ(count_of(r.err, "at 0x12345678 -> 0x80000002: jump to an address that is no known instruction"), 1) << r.err;
    EXPECT_EQ(count_of(r.err, "at 0x12345678 -> 0x800000E0"), 1) << r.err;
    EXPECT_EQ(count_of(r.err, "at 0x12345678 -> 0xBFC076E0"), 1) << r.err;
}

TEST(CpuKit, TablesHoldTheGapAndTheRoutineSplit) {
    static uint32_t fnptr;
    fnptr = kit_symbol("calls", "square");  // reached only through JALR
    ASSERT_NE(fnptr, 0u);
    KitOptions opt;
    opt.after = [] {
        uint64_t *u = kit_user();
        auto has = [](uint32_t a) {
            for (uint32_t i = 0; i < cpu_insn_count; i++)
                if (cpu_insn_addr_table[i] == a) return 1;
            return 0;
        };
        u[0] = has(0x800000DC);
        u[1] = has(0x800000E0) + has(0x800000FC);
        u[2] = has(0x80000100);
        // Strictly ascending addresses, routine indexes never decreasing.
        int ok = 1;
        for (uint32_t i = 1; i < cpu_insn_count; i++) {
            if (cpu_insn_addr_table[i] <= cpu_insn_addr_table[i - 1]) ok = 0;
            if (cpu_insn_routine_index[i] < cpu_insn_routine_index[i - 1]) ok = 0;
        }
        u[3] = ok;
        u[4] = cpu_routine_count;
        // A function-pointer target found at run time starts a routine.
        u[5] = 0;
        for (uint32_t n = 0; n < cpu_routine_count; n++)
            if (cpu_routine_first(n) == fnptr) u[5] = 1;
    };
    KitRun r = kit_run("calls", opt);
    ASSERT_TRUE(r.have_state) << r.err;
    EXPECT_EQ(r.st.user[0], 1u);
    EXPECT_EQ(r.st.user[1], 0u);
    EXPECT_EQ(r.st.user[2], 1u);
    EXPECT_EQ(r.st.user[3], 1u);
    EXPECT_GE(r.st.user[4], 8u);
    EXPECT_EQ(r.st.user[5], 1u);
}

TEST(CpuKit, EnteringAtADelaySlot) {
    KitOptions opt;
    static uint32_t slot;
    slot = kit_symbol("memory", "ds_probe_slot");
    ASSERT_NE(slot, 0u);
    opt.after = [] {
        uint64_t *u = kit_user();
        // A slot followed by a gap runs its one instruction and returns.
        cpu_gpr_set(23, 100);
        uint64_t before = cpu_cycle_now();
        cpu_dispatch(0x800000DC, 0x800000DC);
        u[0] = cpu_gpr(23);
        u[1] = cpu_cycle_now() - before;
        // A slot followed by code runs on from the next address.
        cpu_gpr_set(13, 0);
        cpu_gpr_set(31, 0);
        cpu_dispatch(slot, slot);
        u[2] = cpu_gpr(13);
    };
    KitRun r = kit_run("memory", opt);
    ASSERT_TRUE(r.have_state) << r.err;
    EXPECT_EQ(r.st.user[0], 101u);
    EXPECT_EQ(r.st.user[1], 1u);
    EXPECT_EQ(r.st.user[2], 1u + 16u + 256u);
}

TEST(CpuKit, CostsChargeBranchAndSlotTogether) {
    static uint32_t probe;
    probe = kit_symbol("muldiv", "cost_probe");
    ASSERT_NE(probe, 0u);
    KitOptions opt;
    opt.after = [] {
        cpu_gpr_set(8, 5);
        cpu_gpr_set(9, 1);
        cpu_gpr_set(31, 0);
        cpu_cycles_left = cpu_slice_budget = 100000;
        uint64_t before = cpu_cycle_now();
        cpu_dispatch(probe, probe);
        kit_user()[0] = cpu_cycle_now() - before;
    };
    KitRun r = kit_run("muldiv", opt);
    ASSERT_TRUE(r.have_state) << r.err;
    EXPECT_EQ(r.st.user[0], 84u);
}

TEST(CpuKit, ShadowStackHolds4096Frames) {
    struct Case {
        uint32_t rec;
        int status;
    } cases[] = {{4094, 0}, {4095, 4}};  // deepest point: rec + 2 live frames
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rec);
        KitOptions opt;
        opt.params = {c.rec};
        KitRun r = kit_run("deep", opt);
        ASSERT_TRUE(r.have_state) << r.err;
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 0) {
            EXPECT_EQ(r.st.mailbox[0], 0u);
            EXPECT_GE(r.st.max_nesting, 4096);
        } else {
            EXPECT_NE(r.err.find("[QP7] shadow stack overflow -- stopping (pc "), std::string::npos) << r.err;
            EXPECT_EQ(r.st.no_save, 1);
        }
    }
}

TEST(CpuKit, FatalStops) {
    struct Case {
        const char *program;
        int status;
        const char *line;
    } cases[] = {
        {"gapcall", 5, "[QP7] call frame 1 came back without a return -- stopping (pc "},
        {"noeret", 6, "[QP7] the exception handler did not end in eret -- stopping (pc "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        KitRun r = kit_run(c.program);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
        EXPECT_EQ(r.st.no_save, 1);
    }
}

TEST(CpuKit, GapCallReportsTheTrapBeforeTheStop) {
    KitRun r = kit_run("gapcall");
    size_t trap = r.err.find("-> 0x80100000: jump to an address that is no known instruction");
    size_t stop = r.err.find("call frame 1 came back without a return");
    ASSERT_NE(trap, std::string::npos) << r.err;
    EXPECT_LT(trap, stop);
}

TEST(CpuKit, TimerInterruptsFollowCountAndCompare) {
    KitOptions opt;
    opt.params = {20};
    opt.env = {{"QP7_IRQSTAT", "1"}};
    KitRun r = kit_run("timer", opt);
    ASSERT_TRUE(r.have_state) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.st.mailbox[0], 0u);
    EXPECT_EQ(r.st.mailbox[3], 20u);
    EXPECT_EQ(r.st.interrupts, 20u);
    uint32_t start = r.st.mailbox[2], end = r.st.mailbox[4];
    // Interrupt k is raised when Count passes start + 5000 k; it is taken at
    // the next slice end (at most 1000 cycles, 500 steps, later).
    EXPECT_GE(end - start, 20u * 5000u);
    EXPECT_LT(end - start, 20u * 5000u + 500u + 200u);
    EXPECT_EQ((uint32_t)r.st.cop0[11], start + 21u * 5000u);
    // Count runs at half the cycle rate.
    EXPECT_NEAR((double)(uint32_t)r.st.cop0[9], (double)(r.st.cycles / 2), 1000.0);
    EXPECT_NE(r.err.find("[IRQSTAT]"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" timer 20;"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" IP7 20\n"), std::string::npos) << r.err;
}

// Bits 32-63 of SR and Cause keep what the program wrote while the runtime
// changes the pending bits, enters interrupts and returns with ERET.
TEST(CpuKit, WideStatusAndCauseKeepTheirHighBits) {
    KitRun r = kit_run("cop0wide");
    ASSERT_TRUE(r.have_state) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.st.mailbox[2], 5u);
    EXPECT_EQ(r.st.mailbox[3], 1u) << "SR bit 32";
    EXPECT_EQ(r.st.mailbox[4], 1u) << "Cause bit 32";
    EXPECT_EQ(r.st.mailbox[5] & 0xFFFFu, 0x8001u);
}

TEST(CpuKit, LoopAcrossTwoRoutinesRunsToTheLimitOnAFlatStack) {
    struct Case {
        uint64_t limit;
    } cases[] = {{0x100}, {3000000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        KitOptions opt;
        opt.limit = c.limit;
        KitRun r = kit_run("loop2", opt);
        ASSERT_TRUE(r.have_state) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.st.returned, 0);
        // Ends at the first slice end at which the count reaches the limit.
        EXPECT_GE(r.st.instructions, c.limit);
        EXPECT_LT(r.st.instructions, c.limit + 1000);
        EXPECT_LE(r.st.max_nesting, 2);
        EXPECT_GT(r.st.gpr[16], 0u);
        EXPECT_GT(r.st.gpr[17], 0u);
    }
}

TEST(CpuKit, FirstDispatchWithoutCodeIsAFailedStart) {
    KitOptions opt;
    opt.entry = 0x00400000;
    KitRun r = kit_run("alu", opt);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("no translated instruction at the start address 00400000"), std::string::npos) << r.err;
}

TEST(CpuKit, DivisionByZeroAndBreakReports) {
    KitRun r = kit_run("faults");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.err, "divide by zero at "), 3) << r.err;
    EXPECT_EQ(count_of(r.err, ": trap instruction"), 1) << r.err;
    EXPECT_NE(r.err.find("[TRAP] f0 at 0x"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" -> 0x00001C00: trap instruction"), std::string::npos) << r.err;

    KitOptions stop;
    stop.env = {{"QP7_STOP_ON_TRAP", "1"}};
    KitRun s = kit_run("faults", stop);
    EXPECT_EQ(s.status, 3) << s.err;
    EXPECT_NE(s.err.find("[3D] "), std::string::npos) << s.err;
    EXPECT_NE(s.err.find(" traps, "), std::string::npos) << s.err;
}

TEST(CpuKit, InstructionLimitPrintsTheStatistics) {
    KitOptions opt;
    opt.limit = 0x100;
    KitRun r = kit_run("loop2", opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("[QP7] "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" instructions, "), std::string::npos) << r.err;
}

}  // namespace
