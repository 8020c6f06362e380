// Interrupt pins, the interrupt condition, the COP0 timer and slice ends.
#include <gtest/gtest.h>

#include "core/cpu_exceptions.h"
#include "core/cpu_irq.h"
#include "core/cpu_hooks.h"
#include "core/cpu_shadow.h"
#include "core/cpu_state.h"

namespace {

// Sets interrupt pins, COP0 registers and cycle counters directly, calls one core function and
// checks the globals it changed. Those globals outlive a test, so tests that touch pins start from
// this reset, and several repeat it at the end to leave no pin raised. The raised mask is cleared
// before cpu_irq_update_cause runs, since Cause bits 10 to 15 are derived from the pins. Count and
// Compare are not reset here; a test that depends on them loads them itself.
void reset_pins() {
    cpu_irq_raised = 0;
    cpu_exc_depth = 0;
    cpu_count_carry = 0;
    cpu_cop0_set(COP0_CAUSE, 0);
    cpu_cop0_set(COP0_SR, 0);
    cpu_irq_update_cause();
}

TEST(CpuIrq, SharedCauseBitAndPinsThatNeverInterrupt) {
    reset_pins();
    cpu_irq_set_pin(1, 1);
    cpu_irq_set_pin(2, 1);
    // Pins 1 and 2 both drive Cause bit 11 (0x0800). Lowering pin 1 must not clear it while pin 2
    // is still up.
    cpu_irq_set_pin(1, 0);
    EXPECT_EQ(cpu_cop0_32(COP0_CAUSE) & 0xFC00, 0x0800u);
    cpu_irq_set_pin(2, 0);
    EXPECT_EQ(cpu_cop0_32(COP0_CAUSE) & 0xFC00, 0u);
    // Opens IE and the six mask bits 10 to 15, so that a quiet result for pins 5 to 7 cannot be
    // due to masking.
    cpu_cop0_set32(COP0_SR, 0xFC01);
    for (int pin : {5, 6, 7}) {
        cpu_irq_set_pin(pin, 1);
        // The level is remembered even though the pin has no Cause bit.
        EXPECT_EQ(cpu_irq_pin_state(pin), 1);
    }
    EXPECT_EQ(cpu_cop0_32(COP0_CAUSE), 0u);
    EXPECT_EQ(cpu_irq_pending(), 0);
}

// An interrupt is pending when IE is set, EXL and ERL are clear, no handler is running, and a
// Cause bit is also enabled in SR. The row with SR 0x201 and Cause 0x100 fails the last part: bit
// 9 is enabled but bit 8 is raised.
TEST(CpuIrq, InterruptCondition) {
    struct Case {
        uint32_t sr, sw_bits;
        // A pin of -1 raises none, leaving the software bits alone to decide. Pin 0 appears as IP2
        // and pin 8 as IP7.
        int pin, depth, pending;
    } cases[] = {
        {0x0000FC01, 0, 0, 0, 1},
        {0x0000FC03, 0, 0, 0, 0},  // EXL
        {0x0000FC05, 0, 0, 0, 0},  // ERL
        {0x0000FC00, 0, 0, 0, 0},  // IE clear
        {0x0000F801, 0, 0, 0, 0},  // IP2 not enabled
        {0x00000101, 0x100, -1, 0, 1},  // software interrupt 0, enabled
        {0x00000201, 0x100, -1, 0, 0},
        {0x0000FC01, 0, 0, 1, 0},  // a handler is running
        {0x00008001, 0, 8, 0, 1},  // timer on IP7
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sr);
        reset_pins();
        // Must come before the pin is raised: this plain store replaces the whole of Cause and
        // would wipe the pin's bit.
        cpu_cop0_set32(COP0_CAUSE, c.sw_bits);
        if (c.pin >= 0) cpu_irq_set_pin(c.pin, 1);
        cpu_cop0_set32(COP0_SR, c.sr);
        cpu_exc_depth = c.depth;
        EXPECT_EQ(cpu_irq_pending(), c.pending);
    }
    reset_pins();
}

// Count moves once per two elapsed cycles, and the odd cycle is kept in the carry: 3 cycles from
// carry 0 give Count 1 and carry 1, and 3 more from carry 1 give 2 steps and carry 0. The timer
// pin rises when Count reaches or passes Compare on the way, as from 0xFFFFFFFE across 0 to 1.
TEST(CpuIrq, CountAdvanceAndCarry) {
    struct Case {
        uint32_t count, compare;
        uint64_t carry;
        uint32_t elapsed, count_after;
        uint64_t carry_after;
        int timer;
    } cases[] = {
        {0xFFFFFFFE, 0, 0, 6, 1, 0, 1},
        {0, 100, 0, 3, 1, 1, 0},
        {0, 100, 1, 3, 2, 0, 0},
        {99, 100, 0, 2, 100, 0, 1},
        {98, 100, 0, 2, 99, 0, 0},
        {5, 5, 0, 20, 15, 0, 0},  // equal before the advance: nothing until Count wraps
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        reset_pins();
        cpu_cop0_set32(COP0_COUNT, c.count);
        cpu_cop0_set32(COP0_COMPARE, c.compare);
        cpu_count_carry = c.carry;
        cpu_count_advance(c.elapsed);
        // The casts sign-extend the 32-bit expectation to the 64-bit register, so a carry out of
        // bit 31 in the wrapping row must not show up in bit 32.
        EXPECT_EQ(cpu_cop0(COP0_COUNT), (uint64_t)(int64_t)(int32_t)c.count_after);
        EXPECT_EQ(cpu_count_carry, c.carry_after);
        EXPECT_EQ(cpu_irq_pin_state(8), c.timer);
    }
    reset_pins();
}

TEST(CpuIrq, Cop0WritesAndPinsFromCause) {
    reset_pins();
    cpu_irq_set_pin(8, 1);
    cpu_irq_set_pin(0, 1);
    cpu_cop0_set32(COP0_COMPARE, 1234);
    // The value is stored first and the side effect applied afterwards. Writing Compare
    // acknowledges the timer, so pin 8 drops while pin 0 stays up.
    cpu_mtc0_effect(0x80000000, COP0_COMPARE);
    EXPECT_EQ(cpu_irq_pin_state(8), 0);
    // A Cause write keeps the software bits; bits 10-15 follow the pins.
    cpu_cop0_set32(COP0_CAUSE, 0x0000F300);
    // Of 0xF300 the software bits 0x0300 stay and 0xF000 is discarded; pin 0, still raised, adds
    // 0x0400, which makes 0x0700.
    cpu_mtc0_effect(0x80000000, COP0_CAUSE);
    EXPECT_EQ(cpu_cop0_32(COP0_CAUSE), 0x0700u);
    // Restoring from a saved Cause: IP3 goes to the lower of its two pins.
    cpu_cop0_set32(COP0_CAUSE, 0x8800);
    cpu_irq_pins_from_cause();
    // The mask is indexed by pin number. Pin 0 was up before and must be gone, because the
    // restored Cause lacks 0x0400.
    EXPECT_EQ(cpu_irq_raised, (1u << 1) | (1u << 8));
    reset_pins();
}

// Pin changes, interrupt entry and ERET update only their bits of the 64-bit
// SR and Cause: bits 32-63 keep what the game wrote.
TEST(CpuIrq, PinChangesAndEretKeepTheHighBitsOfSrAndCause) {
    reset_pins();
    cpu_cop0_set(COP0_CAUSE, 0x0000000100000100ull);
    cpu_irq_set_pin(8, 1);
    EXPECT_EQ(cpu_cop0(COP0_CAUSE), 0x0000000100008100ull);
    cpu_cop0_set32(COP0_COMPARE, 1234);
    cpu_mtc0_effect(0x80000000, COP0_COMPARE);  // clears the timer pin
    EXPECT_EQ(cpu_cop0(COP0_CAUSE), 0x0000000100000100ull);
    cpu_irq_pins_from_cause();
    EXPECT_EQ(cpu_cop0(COP0_CAUSE) >> 32, 1u);
    for (uint64_t sr : {0xFFFFFFFF00000006ull, 0x8000000000000002ull}) {
        cpu_cop0_set(COP0_SR, sr);
        // An empty shadow stack gives ERET nothing to unwind to, which leaves its change to SR as
        // the effect under test.
        cpu_shadow_depth = 0;
        uint32_t target = 0;
        cpu_eret_unwind(&target);
        // With ERL (4) set only that bit goes, so ...06 becomes ...02; otherwise EXL (2) is
        // cleared.
        EXPECT_EQ(cpu_cop0(COP0_SR), sr & ~(uint64_t)((sr & 4) ? 4 : 2));
    }
    cpu_cop0_set(COP0_SR, 0);
    reset_pins();
}

// Distances from 1 to 1000 pass unchanged and the other values give a full slice of 1000. Zero is
// among those, so a slice is never empty, and values with bit 31 set do not turn into negative
// lengths.
TEST(CpuIrq, SliceLengths) {
    struct Case {
        uint32_t next;
        int32_t slice;
    } cases[] = {{1500, 1000}, {1000, 1000}, {999, 999}, {1, 1}, {0, 1000}, {0x80000000u, 1000}, {0xFFFFFFFFu, 1000}};
    for (const Case &c : cases) EXPECT_EQ(cpu_slice_clamp(c.next), c.slice) << c.next;
}

int hook_calls;
void count_hook() { hook_calls++; }

TEST(CpuIrq, SliceEndWithoutElapsedCyclesStillCallsTheHook) {
    reset_pins();
    uint64_t before = cpu_instructions, total = cpu_cycles_total;
    // Elapsed cycles are the budget minus what is left, here 0 - 0.
    cpu_cycles_left = cpu_slice_budget = 0;
    hook_calls = 0;
    host_tick_hook = count_hook;
    cpu_slice_end();
    // Removed at once, so that slice ends in later tests do not call it.
    host_tick_hook = nullptr;
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(cpu_instructions, before);
    EXPECT_EQ(cpu_cycles_total, total);
    EXPECT_GE(cpu_cycles_left, 1);
    EXPECT_LE(cpu_cycles_left, 1000);
    // A new slice starts with its whole budget unspent; the next slice end relies on this to work
    // out the elapsed cycles.
    EXPECT_EQ(cpu_cycles_left, cpu_slice_budget);
}

TEST(CpuIrq, SliceEndAccountsTheOvershoot) {
    reset_pins();
    uint64_t before = cpu_instructions, total = cpu_cycles_total;
    cpu_slice_budget = 1000;
    // The slice ran past its end, so the elapsed count is 1000 - (-36) = 1036, and the excess must
    // be counted too.
    cpu_cycles_left = -36;  // a divide at the end of the slice
    cpu_slice_end();
    EXPECT_EQ(cpu_instructions - before, 1036u);
    EXPECT_EQ(cpu_cycles_total - total, 1036u);
    // Nothing of the new slice has been used yet, so the current cycle equals the total.
    EXPECT_EQ(cpu_cycle_now(), cpu_cycles_total);
}

}  // namespace
