// The runtime routines that every H8 program calls: the untranslated-code
// trap and the return from an exception.
#include <cstdio>

#include "subcpu/h8_context.h"

static uint64_t h8_trap_calls;  // both processors together

uint64_t h8_trap_count() { return h8_trap_calls; }

void h8_untranslated_trap(H8Context *ctx) {
    h8_trap_calls++;
    if (h8_trap_calls <= 20)
        std::fprintf(stderr, "[H8] %s: UNTRANSLATED code at %06X -- the CPU stops here\n",
                     ctx->advanced ? "sub-CPU" : "I/O board", (unsigned)ctx->pc);
    ctx->ccr |= 0xC0;
    ctx->budget = 0;
    ctx->sleeping = 1;
}

// Advanced mode pops one long word CCR:PC(24); normal mode a word holding
// CCR, then the PC word, with 16-bit stack arithmetic.
static void h8_rte(H8Context *ctx) {
    if (ctx->advanced) {
        uint32_t a = ctx->er[7] & ctx->address_mask & 0xFFFFFE;
        uint32_t hi = ctx->read16(ctx->user, a);
        uint32_t lo = ctx->read16(ctx->user, (a + 2) & ctx->address_mask);
        uint32_t v = hi << 16 | lo;
        ctx->er[7] += 4;
        ctx->pc = v & 0xFFFFFF;
        ctx->ccr = (uint8_t)(v >> 24);
        return;
    }
    uint32_t sp = ctx->er[7];
    uint32_t w = ctx->read16(ctx->user, sp & ctx->address_mask & 0xFFFE);
    ctx->ccr = (uint8_t)w;
    sp = (sp & 0xFFFF0000u) | ((sp + 2) & 0xFFFF);
    ctx->er[7] = sp;
    ctx->pc = ctx->read16(ctx->user, sp & 0xFFFF & ctx->address_mask & ~1u);
    ctx->er[7] = (sp & 0xFFFF0000u) | ((sp + 2) & 0xFFFF);
}

void h8_rte_sub(H8Context *ctx) { h8_rte(ctx); }
void h8_rte_io(H8Context *ctx) { h8_rte(ctx); }
