// What generated routines include: the instruction definitions, the
// runtime's entry points, and the few pieces of sequencing every routine
// shares (the cycle counter's hand-over, poll points, tail transfers).
//
// A routine keeps the cycle counter in a local, `cyc`, and hands it to the
// runtime (cpu_cycles_left) around every call into it, exactly as the
// interpreter does.
#pragma once
#include <cstdint>

#include "core/cpu_dispatch.h"
#include "core/cpu_exceptions.h"
#include "core/cpu_irq.h"
#include "core/cpu_isa.h"
#include "core/cpu_reports.h"
#include "core/cpu_shadow.h"
#include "core/cpu_state.h"
#include "translated/xlat.h"

// The runtime boundary of one instruction: its own address goes to cpu_pc.
struct XlEnv {
    int32_t &cyc;
    uint32_t pc;
    __attribute__((always_inline)) void leave() {
        cpu_cycles_left = cyc;
        cpu_pc = pc;
    }
    __attribute__((always_inline)) void enter() { cyc = cpu_cycles_left; }
};

// Transfers in tail position: guaranteed tail calls where the compiler
// offers them; elsewhere sibling-call optimisation, which the build turns
// on for generated code and the tests check (a loop across routines runs
// on a flat native stack).
#if defined(__clang__)
#define XL_TAIL(call) [[clang::musttail]] return call
#else
#define XL_TAIL(call) return call
#endif

// Poll point; cpu_pc holds the delay slot's address.
#define XL_POLL(slot) \
    do { \
        if (cpu_poll_hook_on) cpu_poll_hook(); \
        if (cyc <= 0) { \
            cpu_cycles_left = cyc; \
            cpu_pc = (slot); \
            cpu_slice_end(); \
            cyc = cpu_cycles_left; \
        } \
    } while (0)

// A dispatch in tail position (one argument, so that it can be a
// guaranteed tail call): the origin travels in xlat_origin.
extern uint32_t xlat_origin;
// Whether a target that no routine owns is decoded first (computed jumps)
// or only searched for (entries), handed on with the origin.
extern int xlat_discover;
void xlat_dispatch_tail(uint32_t target);
// A transfer whose target has no instruction: the trap report.
void xlat_no_insn(uint32_t origin, uint32_t target);
// Computed transfers of generated code (register jumps, returns to a place
// the routine does not own, the ERET that starts the game, register calls):
// an address of a code range that no table holds yet is decoded first, as
// the interpreter's own computed jumps do.
void xlat_jump(uint32_t target);   // tail position; origin in xlat_origin
void xlat_call(uint32_t target, uint32_t origin);
// ERET after the jump state is latched: 1 when it unwound to an interrupt
// entry (the routine returns); 0 for an ERET outside any interrupt, with
// its target in xlat_eret_target.
int xlat_eret();
extern uint32_t xlat_eret_target;
