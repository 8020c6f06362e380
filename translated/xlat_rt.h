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

// Registers of a routine: the ones it keeps in locals (mask CACHED) live
// in a local array in host order, g[n] (HI and LO as g[32] and g[33], mask
// bits 32 and 33); the others stay in cpu_state. The
// translator works out, for every point where the runtime can see state,
// which locals may be newer than cpu_state (they are stored there) and,
// after the runtime ran, which ones the code reads before writing them
// (they are loaded again).
#define XL_ALWAYS inline __attribute__((always_inline))
using XlMask = uint64_t;
constexpr int XL_HI = 32, XL_LO = 33, XL_LOCALS = 34;
template <int N> XL_ALWAYS uint64_t &xl_state(void) {
    if constexpr (N == XL_HI) return cpu_state.hi;
    else if constexpr (N == XL_LO) return cpu_state.lo;
    else return cpu_state.gpr[N];
}
template <XlMask M, int N = 1> XL_ALWAYS void xl_save(const uint64_t *g) {
    if constexpr (N < XL_LOCALS) {
        if constexpr ((M >> N) & 1) xl_state<N>() = be64(g[N]);
        xl_save<M, N + 1>(g);
    }
}
template <XlMask M, int N = 1> XL_ALWAYS void xl_load(uint64_t *g) {
    if constexpr (N < XL_LOCALS) {
        if constexpr ((M >> N) & 1) g[N] = be64(xl_state<N>());
        xl_load<M, N + 1>(g);
    }
}

// The runtime boundary of one instruction: its own address goes to cpu_pc,
// the locals in STORE to cpu_state; LOAD comes back after.
// RAM: the accesses of the instruction are known to fall in the RAM window
// (the routine checked the run they belong to).
template <XlMask CACHED, XlMask LOAD, XlMask STORE, bool RAM = false> struct XlEnv {
    static constexpr bool ram_known = RAM;
    int32_t &cyc;
    uint64_t *g;
    uint32_t pc;
    XL_ALWAYS void leave() {
        cpu_cycles_left = cyc;
        cpu_pc = pc;
        xl_save<STORE & CACHED>(g);
    }
    XL_ALWAYS void enter() {
        cyc = cpu_cycles_left;
        xl_load<LOAD & CACHED>(g);
    }
    XL_ALWAYS uint64_t r(int n) const {
        if ((CACHED >> n) & 1) return g[n];
        return n ? be64(cpu_state.gpr[n]) : 0;
    }
    XL_ALWAYS void w(int n, uint64_t v) {
        if ((CACHED >> n) & 1) g[n] = v;
        else cpu_state.gpr[n] = be64(v);
    }
    XL_ALWAYS uint64_t hi() const {
        if constexpr ((CACHED >> XL_HI) & 1) return g[XL_HI];
        else return cpu_hi();
    }
    XL_ALWAYS uint64_t lo() const {
        if constexpr ((CACHED >> XL_LO) & 1) return g[XL_LO];
        else return cpu_lo();
    }
    XL_ALWAYS void hi_set(uint64_t v) {
        if constexpr ((CACHED >> XL_HI) & 1) g[XL_HI] = v;
        else cpu_hi_set(v);
    }
    XL_ALWAYS void lo_set(uint64_t v) {
        if constexpr ((CACHED >> XL_LO) & 1) g[XL_LO] = v;
        else cpu_lo_set(v);
    }
};

// An access of a checked run: the run found the span of its base register,
// [ra, ra + span), inside the RAM window and at host address rp, so an
// address of the span is rp plus its distance from ra (no mask, no check).
template <XlMask CACHED> struct XlRamEnv : XlEnv<CACHED, 0, 0, true> {
    uint8_t *rp;
    uint32_t ra;
    XL_ALWAYS uint8_t *ram_at(uint32_t a) const { return rp + (uint32_t)(a - ra); }
};

// The pieces of a long routine and their router stay functions of their
// own: inlined into each other they would make the one large function the
// split avoids (and the router, once per piece, grow with their square).
#define XL_PIECE __attribute__((noinline))

// Transfers in tail position: guaranteed tail calls where the compiler
// offers them; elsewhere sibling-call optimisation, which the build turns
// on for generated code and the tests check (a loop across routines runs
// on a flat native stack).
#if defined(__clang__)
#define XL_TAIL(call) [[clang::musttail]] return call
#else
#define XL_TAIL(call) return call
#endif

// Poll point; cpu_pc holds the delay slot's address. For a slice end the
// locals in SM go to cpu_state, and LM come back after it.
#define XL_POLL(slot, SM, LM) \
    do { \
        if (cpu_poll_hook_on) cpu_poll_hook(); \
        if (cyc <= 0) { \
            cpu_cycles_left = cyc; \
            cpu_pc = (slot); \
            xl_save<(SM) & XC>(g); \
            cpu_slice_end(); \
            cyc = cpu_cycles_left; \
            xl_load<(LM) & XC>(g); \
        } \
    } while (0)
#define XL_SAVE(M) xl_save<(M) & XC>(g)
#define XL_LOAD(M) xl_load<(M) & XC>(g)
// The case of an address in a routine's switch: its word index from the
// routine's first address (dense, so that the switch is one indirect jump);
// an address that is no word of the routine matches no case (rotated
// right, a misaligned distance has a top bit set and so is out of range).
XL_ALWAYS uint32_t xl_case(uint32_t t, uint32_t first) {
    uint32_t d = t - first;
    return (d >> 2) | (d << 30);
}
#define XL_CASE(xt, first) xl_case((xt), (first))
// The MIPS stack pointer as the shadow stack records it.
#define XL_SP() ((XC >> 29) & 1 ? (uint32_t)g[29] : cpu_gpr32(29))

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
