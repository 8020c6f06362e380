// The shadow call stack's matching rules and ERET's choice of return
// register, on the stack itself (the fatal paths run in kit programs).
#include <gtest/gtest.h>

#include "core/cpu_exceptions.h"
#include "core/cpu_shadow.h"
#include "core/cpu_state.h"

namespace {

void reset_stack() {
    cpu_shadow_depth = 0;
    cpu_unwind_to = -1;
}

void push_at_sp(uint32_t ret, uint32_t sp) {
    cpu_gpr_set32(29, sp);
    cpu_shadow_push(ret);
}

TEST(CpuShadow, ReturnMatching) {
    struct Case {
        const char *what;
        uint32_t target, sp;
        int match, depth_after;
    } cases[] = {
        // Stack: [0] 0x80001000 sp 0x1000, [1] 0x80002000 sp 0x0F00,
        //        [2] 0x80002000 sp 0x0E00, [3] 0x80003000 sp 0x0D00
        {"newest entry", 0x80003000, 0x0D00, 1, 3},
        {"recursive call told apart by sp", 0x80002000, 0x0F00, 1, 1},
        {"same address, newest when no sp matches", 0x80002000, 0x0123, 1, 2},
        {"skips a frame", 0x80001000, 0x1000, 1, 0},
        {"no entry: a computed jump", 0x80004000, 0x0D00, 0, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset_stack();
        push_at_sp(0x80001000, 0x1000);
        push_at_sp(0x80002000, 0x0F00);
        push_at_sp(0x80002000, 0x0E00);
        push_at_sp(0x80003000, 0x0D00);
        cpu_gpr_set32(29, c.sp);
        EXPECT_EQ(cpu_return_match(c.target), c.match);
        EXPECT_EQ(cpu_shadow_depth, c.depth_after);
        if (c.match) {
            EXPECT_EQ(cpu_unwind_to, c.depth_after);
            EXPECT_EQ(cpu_return_target, c.target);
        } else {
            EXPECT_EQ(cpu_unwind_to, -1);
        }
    }
    reset_stack();
}

TEST(CpuShadow, CallReturnedDuringAnUnwind) {
    reset_stack();
    int a = cpu_shadow_push(0x80001000);
    int b = cpu_shadow_push(0x80002000);
    cpu_gpr_set32(29, 0);
    ASSERT_EQ(cpu_return_match(0x80001000), 1);  // unwinds to entry a
    EXPECT_EQ(cpu_call_returned(b), 1);          // b's caller returns too
    EXPECT_EQ(cpu_call_returned(a), 0);          // a's caller resumes
    EXPECT_EQ(cpu_unwind_to, -1);
    reset_stack();
}

TEST(CpuShadow, EretChoosesErrorEpcWhenErlIsSet) {
    struct Case {
        uint32_t sr, sr_after, target;
    } cases[] = {
        {0x00000006, 0x00000002, 0x80002222},  // EXL and ERL: ErrorEPC, only ERL cleared
        {0x00000002, 0x00000000, 0x80001111},  // EXL: EPC
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sr);
        reset_stack();
        cpu_cop0_set32(COP0_EPC, 0x80001111);
        cpu_cop0_set32(COP0_ERROREPC, 0x80002222);
        cpu_cop0_set32(COP0_SR, c.sr);
        // With an exception entry under a call entry, ERET unwinds to it.
        cpu_shadow_depth = 0;
        cpu_shadow_ret[0] = -1;
        cpu_shadow_sp[0] = 0;
        cpu_shadow_depth = 1;
        cpu_shadow_push(0x80003000);
        uint32_t target = 0;
        EXPECT_EQ(cpu_eret_unwind(&target), 1);
        EXPECT_EQ(target, c.target);
        EXPECT_EQ(cpu_cop0_32(COP0_SR), c.sr_after);
        EXPECT_EQ(cpu_shadow_depth, 0);
        EXPECT_EQ(cpu_unwind_to, 0);
        EXPECT_EQ(cpu_return_target, 0xFFFFFFFFu);
        // Outside any interrupt there is nothing to unwind to.
        reset_stack();
        cpu_cop0_set32(COP0_SR, c.sr);
        EXPECT_EQ(cpu_eret_unwind(&target), 0);
        EXPECT_EQ(target, c.target);
    }
    cpu_cop0_set32(COP0_SR, 0);
    reset_stack();
}

}  // namespace
