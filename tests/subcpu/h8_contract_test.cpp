// The program contract: budget, sleeping, hook, the untranslated-code trap,
// the instruction-address set and the addresses the callbacks see.
#include <cstring>

#include "h8_testutil.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Builds the exact report expected from a trap. The address has six digits for both processors, so
// the I/O board's 0x1080 appears as 001080.
std::string trap_line(const char *who, uint32_t pc) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "[H8] %s: UNTRANSLATED code at %06X -- the CPU stops here\n", who, pc);
    return buf;
}

// A context on flat memory whose fields are all set to something.
struct Rig {
    // The fixture is loaded first, in the initialiser list, because the flat context is built from
    // it. The values set afterwards are distinct and nonzero (er0 is 01010101, er6 is 07070707,
    // states is 777), so a field that is cleared or overwritten by mistake shows up. Recording is
    // switched on last.
    H8Fixture fx;
    H8Context ctx;
    H8Flat mem;
    explicit Rig(const char *name, int advanced) : fx(h8_load_fixture(name, advanced)) {
        h8_flat_context(fx, &ctx, &mem);
        for (int i = 0; i < 7; i++) ctx.er[i] = 0x01010101u * (i + 1);
        ctx.ccr = 0x05;
        ctx.states = 777;
        mem.record = true;
    }
};

TEST(H8Contract, BudgetZeroOrBelowDoesNothing) {
    Rig r("snip_adv", 1);
    ASSERT_TRUE(r.fx.ok);
    H8TestCode code(r.fx);
    // Makes the first address below a real case. The second, 0x7FFFFF, has none, and it must not
    // trap either, which shows that the budget is tested before the address is looked up.
    ASSERT_TRUE(h8_code_extend(&code.code, r.fx.sym("t_mov_l_ind")));
    uint64_t traps = h8_trap_count();
    for (int32_t budget : {0, -1, -100}) {
        for (uint32_t pc : {r.fx.sym("t_mov_l_ind"), 0x7FFFFFu}) {  // a case, and no case at all
            r.ctx.pc = pc;
            r.ctx.budget = budget;
            // The whole structure is compared byte for byte with this copy, so a change to any
            // field is caught, not only to the registers.
            H8Context before = r.ctx;
            h8_code_run(&code.code, &r.ctx);
            EXPECT_EQ(std::memcmp(&before, &r.ctx, sizeof before), 0) << budget << " " << pc;
        }
    }
    EXPECT_TRUE(r.mem.log.empty());
    EXPECT_EQ(h8_trap_count(), traps);
}

TEST(H8Contract, SleepingExecutesNothing) {
    Rig r("snip_adv", 1);
    H8TestCode code(r.fx);
    ASSERT_TRUE(h8_code_extend(&code.code, r.fx.sym("t_mov_l_ind")));
    r.ctx.pc = r.fx.sym("t_mov_l_ind");
    // The budget is positive and the pc has a case, so the sleeping flag is the only thing that
    // can stop the run. Neither budget nor states may be used up.
    r.ctx.budget = 50;
    r.ctx.sleeping = 1;
    H8Context before = r.ctx;
    h8_code_run(&code.code, &r.ctx);
    EXPECT_EQ(std::memcmp(&before, &r.ctx, sizeof before), 0);
    EXPECT_TRUE(r.mem.log.empty());
}

TEST(H8Contract, CostAboveTheBudgetStillCompletes) {
    Rig r("snip_adv", 1);
    H8TestCode code(r.fx);
    uint32_t pc = r.fx.sym("t_mov_l_d24");  // 14 states, two word reads
    ASSERT_TRUE(h8_code_extend(&code.code, pc));
    r.ctx.pc = pc;
    // One state is enough to start an instruction, and an instruction is never cut short: 1 - 14
    // leaves -13. The debt stays in the budget for the caller to see. The long read appears as two
    // word reads, at 2100 and 2102.
    r.ctx.budget = 1;
    r.ctx.er[2] = 0x2000;
    h8_code_run(&code.code, &r.ctx);
    EXPECT_EQ(r.ctx.budget, -13);
    EXPECT_EQ(r.ctx.states, 777 + 14);
    EXPECT_EQ(r.ctx.pc, r.fx.sym("t_mov_l_d24_end"));
    EXPECT_EQ(h8_flat_trace(&r.mem), "R16 2100=0 R16 2102=0");
}

// The hook sees every instruction's pc before it runs, with the context up
// to date; state and pc are charged before the instruction's effects, so a
// callback sees them already.
TEST(H8Contract, HookAndCallbacksSeeTheContract) {
    Rig r("snip_adv", 1);
    H8TestCode code(r.fx);
    uint32_t pc = r.fx.sym("t_push_pop_l");
    ASSERT_TRUE(h8_code_extend(&code.code, pc));
    struct Seen {
        H8Context *ctx;
        std::vector<std::string> events;
    } seen{&r.ctx, {}};
    // The lambdas below capture nothing, so they cannot reach the local seen directly. They go
    // through this static pointer, which has to be set before the run.
    static Seen *cur;
    cur = &seen;
    r.ctx.hook = [](void *, uint32_t at) {
        cur->events.push_back("hook " + std::to_string(at) + " states " + std::to_string(cur->ctx->states));
    };
    // Wraps the flat memory's own write callback: it notes what the context holds at that moment
    // and then passes the write on, so the following pop reads back what was pushed.
    r.ctx.write16 = [](void *u, uint32_t a, uint16_t v) {
        cur->events.push_back("write pc " + std::to_string(cur->ctx->pc) + " states " +
                              std::to_string(cur->ctx->states) + " budget " + std::to_string(cur->ctx->budget));
        h8_flat_write16(u, a, v);
    };
    r.ctx.pc = pc;
    // Exactly enough for the push and the pop at 10 states each: states goes from 777 to 787 to
    // 797. During the push's two word writes the pc is already at the pop and the budget is down
    // to 10.
    r.ctx.budget = 20;
    h8_code_run(&code.code, &r.ctx);
    std::string p = std::to_string(pc), p4 = std::to_string(pc + 4);
    std::vector<std::string> want = {
        "hook " + p + " states 777",
        "write pc " + p4 + " states 787 budget 10",
        "write pc " + p4 + " states 787 budget 10",
        "hook " + p4 + " states 787",
    };
    EXPECT_EQ(seen.events, want);
    EXPECT_EQ(r.ctx.states, 797);
}

TEST(H8Contract, AddressesAreMaskedForTheCallbacks) {
    Rig r("snip_adv", 1);
    H8TestCode code(r.fx);
    uint32_t pc = r.fx.sym("t_mov_l_ind");  // mov.l @er3,er4
    ASSERT_TRUE(h8_code_extend(&code.code, pc));
    r.ctx.address_mask = 0x0FFFFF;
    // Masking 0xFFF2001 with 0x0FFFFF gives F2001, and the word access drops bit 0, so the reads
    // arrive at F2000 and F2002.
    r.ctx.er[3] = 0xFFF2001;
    r.ctx.pc = pc;
    r.ctx.budget = 8;
    h8_code_run(&code.code, &r.ctx);
    EXPECT_EQ(h8_flat_trace(&r.mem), "R16 F2000=0 R16 F2002=0");
}

// A pc outside the range, odd, inside an instruction or on data traps.
TEST(H8Contract, AddressesWithoutACaseTrap) {
    Rig r("snip_adv", 1);
    ASSERT_TRUE(r.fx.ok);
    // Uses the board's own sub-CPU program instead of an H8TestCode, so the report carries the
    // name sub-CPU.
    ASSERT_TRUE(h8_sub_program_load(r.fx.image.data(), (uint32_t)r.fx.image.size()));
    uint32_t imm = r.fx.sym("t_mov_l_imm");  // 6 bytes, reachable only by a computed jump
    // Address imm starts a valid instruction, but nothing found from the reset vector leads to it
    // and no computed jump has added it. Entering there from outside therefore traps, as imm + 2
    // in its middle does.
    const uint32_t pcs[] = {0x0000, 0x00FE, 0x7380, 0xFFFFFF, r.fx.sym("t_nop") + 1, imm, imm + 2, 0x0080};
    for (uint32_t pc : pcs) {
        // The trap changes budget, CCR and sleeping, so these are set again for each address.
        r.ctx.pc = pc;
        r.ctx.budget = 100;
        r.ctx.ccr = 0x05;
        r.ctx.sleeping = 0;
        uint64_t before = h8_trap_count();
        CaptureStderr();
        h8_sub_program(&r.ctx);
        std::string err = GetCapturedStderr();
        EXPECT_EQ(h8_trap_count(), before + 1) << pc;
        // The trap count runs over the whole process, so whether this trap is still printed
        // depends on the traps of earlier tests as well.
        EXPECT_EQ(err, before < 20 ? trap_line("sub-CPU", pc) : "");
        // The trap sets the top two CCR bits, turning 05 into C5, and clears the budget, but it
        // charges no states and leaves the pc on the offending address.
        EXPECT_EQ(r.ctx.ccr, 0xC5);
        EXPECT_EQ(r.ctx.budget, 0);
        EXPECT_EQ(r.ctx.sleeping, 1);
        EXPECT_EQ(r.ctx.pc, pc);
        EXPECT_EQ(r.ctx.states, 777);
    }
    EXPECT_TRUE(r.mem.log.empty());
}

TEST(H8Contract, TrapReportsTheFirstTwentyInTheRun) {
    // The contexts differ only in their advanced flag and pc. The one with the flag set is
    // reported as the sub-CPU, the other as the I/O board.
    H8Context sub{}, io{};
    sub.advanced = 1;
    sub.pc = 0x123456;
    io.pc = 0x1080;
    for (int i = 0; i < 25; i++) {
        H8Context *c = (i & 1) ? &io : &sub;
        uint64_t before = h8_trap_count();
        CaptureStderr();
        h8_untranslated_trap(c);
        std::string err = GetCapturedStderr();
        EXPECT_EQ(h8_trap_count(), before + 1);
        // The limit of twenty is shared by both processors and counted from the start of the
        // process, hence the test on before and not on i.
        std::string want = before < 20 ? trap_line((i & 1) ? "I/O board" : "sub-CPU", c->pc) : "";
        EXPECT_EQ(err, want);
        EXPECT_EQ(c->ccr & 0xC0, 0xC0);
        EXPECT_EQ(c->sleeping, 1);
        EXPECT_EQ(c->budget, 0);
    }
    EXPECT_GE(h8_trap_count(), 25u);
}

TEST(H8Contract, IoProgramTrapsOutsideItsRange) {
    Rig r("snip_h8300", 0);
    ASSERT_TRUE(h8_io_program_load(r.fx.image.data(), (uint32_t)r.fx.image.size()));
    for (uint32_t pc : {0x004Au, 0x107Au, 0x8000u}) {
        r.ctx.pc = pc;
        r.ctx.budget = 10;
        r.ctx.sleeping = 0;
        uint64_t before = h8_trap_count();
        CaptureStderr();
        h8_io_program(&r.ctx);
        std::string err = GetCapturedStderr();
        EXPECT_EQ(h8_trap_count(), before + 1);
        EXPECT_EQ(err, before < 20 ? trap_line("I/O board", pc) : "");
        EXPECT_EQ(r.ctx.sleeping, 1);
    }
}

// The reset vector's code runs; code that only a computed call reaches is
// added when the call happens.
TEST(H8Contract, ComputedTransfersExtendTheCases) {
    for (int advanced : {1, 0}) {
        Rig r(advanced ? "loop_adv" : "loop_norm", advanced);
        ASSERT_TRUE(r.fx.ok);
        H8TestCode code(r.fx);
        uint32_t sub2 = r.fx.sym("mix_sub2");
        // Following the code from the reset vector finds mix and mix_sub. It cannot find mix_sub2,
        // whose address is only known once the code runs, nor alu_loop, which nothing here calls.
        EXPECT_NE(h8_code_case(&code.code, r.fx.sym("mix")), nullptr);
        EXPECT_NE(h8_code_case(&code.code, r.fx.sym("mix_sub")), nullptr);  // through the @@aa:8 table
        EXPECT_EQ(h8_code_case(&code.code, sub2), nullptr);
        EXPECT_EQ(h8_code_case(&code.code, r.fx.sym("alu_loop")), nullptr);
        uint32_t cases = code.code.cases;

        r.ctx.pc = r.fx.sym("mix");
        r.ctx.budget = 2000;
        uint64_t traps = h8_trap_count();
        h8_code_run(&code.code, &r.ctx);
        EXPECT_EQ(h8_trap_count(), traps);
        EXPECT_EQ(r.ctx.sleeping, 0);
        EXPECT_NE(h8_code_case(&code.code, sub2), nullptr);
        EXPECT_GT(code.code.cases, cases);
        // Only the target that was really reached is added. Code that this run never enters stays
        // without a case.
        EXPECT_EQ(h8_code_case(&code.code, r.fx.sym("alu_loop")), nullptr);
    }
}

TEST(H8Contract, ComputedJumpOutsideTheRangeTraps) {
    Rig r("snip_adv", 1);
    H8Code code{};
    uint32_t pc = r.fx.sym("t_jmpr");  // jmp @er1
    // The range is narrowed to end 8 bytes past the jump, so pc + 0x100 is outside it although it
    // may lie in the image. The second target, pc + 3, is refused for being odd.
    ASSERT_TRUE(h8_code_init(&code, r.fx.image.data(), (uint32_t)r.fx.image.size(), 0x100, pc + 8, 1));
    ASSERT_TRUE(h8_code_extend(&code, pc));
    for (uint32_t target : {pc + 0x100, pc + 3}) {
        r.ctx.pc = pc;
        r.ctx.er[1] = target;
        r.ctx.states = 777;
        r.ctx.budget = 100;
        r.ctx.sleeping = 0;
        uint64_t before = h8_trap_count();
        CaptureStderr();
        h8_code_run(&code, &r.ctx);
        GetCapturedStderr();
        EXPECT_EQ(h8_trap_count(), before + 1);
        EXPECT_EQ(r.ctx.pc, target);
        // The jump itself completes and costs its 4 states. The trap comes afterwards, at the
        // target, and adds none.
        EXPECT_EQ(r.ctx.states, 777 + 4);
    }
    // This H8Code was set up by hand, so it has to be released by hand too.
    h8_code_free(&code);
}

TEST(H8Contract, SleepInstructionDoesNotStopTheProcessor) {
    Rig r("snip_adv", 1);
    H8TestCode code(r.fx);
    r.ctx.pc = r.fx.sym("t_nop");  // nop; sleep; bra t_nop (the reset vector's code)
    // The budget must be spent to the last state with the loop back at its start. A SLEEP that
    // stopped the processor would leave states short of 80 and the flag set.
    r.ctx.budget = 80;
    h8_code_run(&code.code, &r.ctx);
    EXPECT_EQ(r.ctx.sleeping, 0);
    EXPECT_EQ(r.ctx.states, 777 + 80);
    EXPECT_EQ(r.ctx.pc, r.fx.sym("t_nop"));
}

TEST(H8Contract, RteRoutinesHandleBothModes) {
    H8Flat mem;
    H8Context c{};
    uint8_t none = 0;
    for (auto rte : {h8_rte_sub, h8_rte_io}) {
        h8_flat_attach(&mem, &c, 1, &none, 1);
        // The advanced frame is one long word, CCR in the top byte and a 24-bit pc below it. It
        // sits at the very top of memory, and er7 goes on to 01000000 because the register keeps
        // all 32 bits.
        c.er[7] = 0x00FFFFFC;
        mem.mem[0xFFFFFC] = 0x84;
        mem.mem[0xFFFFFD] = 0x12;
        mem.mem[0xFFFFFE] = 0x34;
        mem.mem[0xFFFFFF] = 0x56;
        rte(&c);
        EXPECT_EQ(c.pc, 0x123456u);
        EXPECT_EQ(c.ccr, 0x84);
        EXPECT_EQ(c.er[7], 0x01000000u);

        h8_flat_attach(&mem, &c, 0, &none, 1);
        mem.record = true;
        // In normal mode the CCR and the pc take a word each, and only the low half of er7 counts:
        // FFFE + 4 wraps to 0002 while the upper 5555 stays. The second word is accordingly read
        // from address 0.
        c.er[7] = 0x5555FFFE;
        mem.mem[0xFFFE] = 0x00;
        mem.mem[0xFFFF] = 0x81;
        mem.mem[0x0000] = 0x12;
        mem.mem[0x0001] = 0x34;
        rte(&c);
        EXPECT_EQ(c.pc, 0x1234u);
        EXPECT_EQ(c.ccr, 0x81);
        EXPECT_EQ(c.er[7], 0x55550002u);
        EXPECT_EQ(h8_flat_trace(&mem), "R16 FFFE=81 R16 0=1234");
    }
}

}  // namespace
