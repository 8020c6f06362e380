// An H8 program as the engine runs it: the code image, the range of
// instruction addresses and the set of instruction cases found in it.
//
// The cases come from recursive descent from the vectors below the range
// (4-byte entries in advanced mode, 2-byte in normal mode), following every
// branch, call and fall-through; a computed jump, call or return to an
// address inside the range that is not yet a case adds the code found there.
// Any other address is the untranslated-code trap.
#pragma once
#include <cstdint>

#include "subcpu/h8_context.h"
#include "subcpu/h8_isa.h"

// Whether the processor's interrupt controller uses UI as a second mask bit
// at this moment (the H8/300H's UE bit clear); TRAPA then sets UI with I.
typedef int (*H8UiMask)(const H8Context *ctx);

struct H8Code {
    uint8_t *image;         // owned copy of the code image
    uint32_t image_size;
    uint32_t lo, hi;        // instruction addresses lo..hi (lo even, hi inclusive)
    int advanced;           // mode the code is decoded for
    H8Op *ops;              // one slot per even address of the range
    uint32_t nslots;        // 0 when the code has no image
    uint32_t cases;         // slots that hold an instruction
    void (*rte)(H8Context *);
    H8UiMask ui_mask;       // null: UI is a user bit, TRAPA sets only I
};

// Sets up code for an image (copied); code must be zero-initialised or set
// up before.  Returns 1, or 0 when the image is
// missing or the range is empty or lies beyond the image; the code then has
// no cases.
int h8_code_init(H8Code *code, const uint8_t *image, uint32_t size, uint32_t lo, uint32_t hi, int advanced);
void h8_code_free(H8Code *code);

// Adds the code reachable from pc when pc is inside the range, even and
// starts an instruction. Returns 1 when pc is a case afterwards.
int h8_code_extend(H8Code *code, uint32_t pc);

// The UI-mask question of the board's two programs (see H8UiMask); kept
// across program loads.
void h8_sub_program_set_ui_mask(H8UiMask query);
void h8_io_program_set_ui_mask(H8UiMask query);

// The case at pc, or null.
static inline const H8Op *h8_code_case(const H8Code *code, uint32_t pc) {
    uint32_t off = pc - code->lo;
    uint32_t idx = (off >> 1) | (off << 31);  // odd addresses fall outside
    if (idx >= code->nslots || !code->ops[idx].kind) return nullptr;
    return &code->ops[idx];
}

// Runs the code on the context under the program contract: from ctx->pc
// until ctx->budget is spent, the processor sleeps or the trap stops it.
// The context's mode must be the one the code was decoded for (the sub-CPU
// advanced, the I/O board normal): addresses follow the context, state
// counts and absolute operands the decoding.
void h8_code_run(H8Code *code, H8Context *ctx);
