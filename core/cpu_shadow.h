// The shadow call stack's state and its per-call fast paths. The runtime's
// entry points (cpu_shadow_push, cpu_return_match, cpu_call_returned in
// cpu_exceptions.h) are these same functions; the interpreter inlines them.
#pragma once
#include <cstdint>

#include "core/cpu_exceptions.h"
#include "core/cpu_state.h"

constexpr int CPU_SHADOW_SIZE = 4096;
extern int32_t cpu_shadow_ret[CPU_SHADOW_SIZE];   // -1 marks an exception entry
extern uint32_t cpu_shadow_sp[CPU_SHADOW_SIZE];
extern int32_t cpu_shadow_depth;
extern int32_t cpu_unwind_to;
extern uint32_t cpu_return_target;
extern int32_t cpu_exc_depth;

static inline int cpu_shadow_push_inline(uint32_t return_address) {
    if (__builtin_expect(cpu_shadow_depth >= CPU_SHADOW_SIZE, 0))
        cpu_fatal(4, "shadow stack overflow");
    int i = cpu_shadow_depth++;
    cpu_shadow_ret[i] = (int32_t)return_address;
    cpu_shadow_sp[i] = cpu_gpr32(29);
    return i;
}

// Newest entry with both the address and the saved sp; failing that, the
// newest with the address alone (one pass finds both). The newest entry
// matching both, the common return, is checked inline; the search is not.
int cpu_return_match_search(uint32_t target, uint32_t sp);

static inline int cpu_return_match_sp_inline(uint32_t target, uint32_t sp) {
    int i = cpu_shadow_depth - 1;
    if (__builtin_expect(i >= 0 && cpu_shadow_ret[i] == (int32_t)target && cpu_shadow_sp[i] == sp, 1)) {
        cpu_shadow_depth = i;
        cpu_unwind_to = i;
        cpu_return_target = target;
        return 1;
    }
    return cpu_return_match_search(target, sp);
}
static inline int cpu_return_match_inline(uint32_t target) {
    return cpu_return_match_sp_inline(target, cpu_gpr32(29));
}

[[noreturn]] void cpu_call_returned_fatal(int entry);

static inline int cpu_call_returned_inline(int entry) {
    if (__builtin_expect(cpu_unwind_to < 0, 0)) cpu_call_returned_fatal(entry);
    if (cpu_unwind_to < entry) return 1;
    cpu_unwind_to = -1;
    return 0;
}

// ERET without the nested dispatch: 1 when an exception entry was found and
// the unwind to it began; 0 when there was none (an ERET outside any
// interrupt), with the jump target in *target.
int cpu_eret_unwind(uint32_t *target);
