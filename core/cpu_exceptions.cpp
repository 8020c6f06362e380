// Exceptions, ERET and the shadow call stack.
#include <cstdio>
#include <cstdlib>

#include "core/board_hooks.h"
#include "core/cpu_dispatch.h"
#include "core/cpu_exceptions.h"
#include "core/cpu_irq.h"
#include "core/cpu_hooks.h"
#include "core/cpu_reports.h"
#include "core/cpu_shadow.h"
#include "core/cpu_state.h"

// Ties the game's calls and interrupts to host calls. Each shadow entry holds a return address and
// stack pointer, with -1 as the address for an interrupt. A return or eret searches from the top,
// cuts the depth to the entry found and leaves its index in cpu_unwind_to for the host frame that
// owns it.
int32_t cpu_shadow_ret[CPU_SHADOW_SIZE];
uint32_t cpu_shadow_sp[CPU_SHADOW_SIZE];
int32_t cpu_shadow_depth;
int32_t cpu_unwind_to = -1;
uint32_t cpu_return_target;
int32_t cpu_exc_depth;
uint64_t cpu_interrupt_count;
int cpu_no_save;

int cpu_shadow_push(uint32_t return_address) { return cpu_shadow_push_inline(return_address); }

// Prefers an entry matching both address and stack pointer, since recursion repeats the address;
// otherwise the innermost address match serves. With no match it returns 0 and changes nothing.
int cpu_return_match_search(uint32_t target, uint32_t sp) {
    int i = cpu_shadow_depth - 1, by_address = -1;
    for (; i >= 0; i--) {
        if (cpu_shadow_ret[i] != (int32_t)target) continue;
        if (cpu_shadow_sp[i] == sp) break;
        if (by_address < 0) by_address = i;
    }
    if (i < 0) {
        if (by_address < 0) return 0;
        i = by_address;
    }
    cpu_shadow_depth = i;
    cpu_unwind_to = i;
    cpu_return_target = target;
    return 1;
}
int cpu_return_match(uint32_t target) { return cpu_return_match_inline(target); }
int cpu_call_returned(int entry) { return cpu_call_returned_inline(entry); }

void cpu_call_returned_fatal(int entry) {
    char text[64];
    snprintf(text, sizeof text, "call frame %d came back without a return", entry);
    cpu_fatal(5, text);
}

void cpu_take_interrupt() {
    cpu_irqstat_count();
    // SR and Cause: only the named bits change; bits 32-63 keep their value.
    uint32_t sr = cpu_cop0_32(COP0_SR);
    // Sets EXL; the copy in sr, taken before, picks the vector below by its BEV bit.
    cpu_cop0_set(COP0_SR, cpu_cop0(COP0_SR) | 2);
    cpu_cop0_set32(COP0_EPC, cpu_pc);
    cpu_cop0_set(COP0_CAUSE, cpu_cop0(COP0_CAUSE) & ~(uint64_t)0x7C);
    cpu_interrupt_count++;
    cpu_exc_depth++;
    cpu_trace("IRQ", cpu_cop0_32(COP0_CAUSE));
    if (cpu_shadow_depth >= CPU_SHADOW_SIZE) cpu_fatal(4, "shadow stack overflow");
    int m = cpu_shadow_depth++;
    cpu_shadow_ret[m] = -1;
    cpu_shadow_sp[m] = cpu_gpr32(29);
    cpu_dispatch((sr & 0x00400000u) ? 0xBFC00380u : 0x80000180u, cpu_pc);
    // The handler's eret must have unwound to this very marker; a nested interrupt has its own.
    if (cpu_unwind_to != m) cpu_fatal(6, "the exception handler did not end in eret");
    cpu_exc_depth--;
    cpu_unwind_to = -1;
    cpu_trace("ERET", 0);
}

// ERL takes precedence over EXL. Call entries above the innermost marker are discarded with it;
// without a marker the result is 0 and the caller must jump to the target.
int cpu_eret_unwind(uint32_t *target) {
    uint64_t sr = cpu_cop0(COP0_SR);
    if (sr & 4) {
        *target = cpu_cop0_32(COP0_ERROREPC);
        cpu_cop0_set(COP0_SR, sr & ~(uint64_t)4);
    } else {
        *target = cpu_cop0_32(COP0_EPC);
        cpu_cop0_set(COP0_SR, sr & ~(uint64_t)2);
    }
    for (int i = cpu_shadow_depth - 1; i >= 0; i--) {
        if (cpu_shadow_ret[i] == -1) {
            cpu_shadow_depth = i;
            cpu_unwind_to = i;
            cpu_return_target = 0xFFFFFFFFu;
            return 1;
        }
    }
    return 0;
}

void cpu_eret() {
    uint32_t target;
    if (cpu_eret_unwind(&target)) return;
    cpu_trace("ERET-JUMP", target);
    cpu_dispatch(target, cpu_pc);
}

void cpu_fatal(int exit_code, const char *text) {
    fprintf(stderr, "[QP7] %s -- stopping (pc %08X, frame %u)\n", text, cpu_pc, board_frame_counter);
    // Set before anything that runs during the exit can look at it.
    cpu_no_save = 1;
    host_print_stats();
    char box[256];
    snprintf(box, sizeof box, "%s\n(pc %08X, frame %u)", text, cpu_pc, board_frame_counter);
    if (board_hooks.fatal_box) board_hooks.fatal_box(box);
    exit(exit_code);
}
