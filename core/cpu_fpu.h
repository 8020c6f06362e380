// Single-precision FPU operations with the R4650's cause bits, FCSR update
// and floating-point exception reports. Operands and results are bit
// patterns; the FCSR is read and written in cpu_state.
#pragma once
#include <cstdint>

// Cause bits (FCSR bits 12-17).
enum : uint32_t {
    FP_CAUSE_I = 0x01000, FP_CAUSE_U = 0x02000, FP_CAUSE_O = 0x04000,
    FP_CAUSE_Z = 0x08000, FP_CAUSE_V = 0x10000, FP_CAUSE_E = 0x20000,
};

// Cause bits of one operation whose host result is r: '+', '-', '*', '/'
// (a op b), 'q' (square root of a), 'w' (word a to single r), 't' (single a
// to word r; its invalid case gives V or E by the FCSR's V enable).
uint32_t cpu_fp_cause_single(uint32_t a, uint32_t b, char op, uint32_t r);

// One operation with its FCSR update (and report where the chip would trap);
// returns the result bits. op: '+', '-', '*', '/', 'q' (square root of a),
// 'w' (word a to single), 't' (single a to word, truncating). size is 4.
uint32_t cpu_fp_arith(int size, uint32_t a, uint32_t b, char op);

// C.cond.S: cond is the low four bits of the function field (0 F ... 15 NGT).
// Sets or clears FCSR bit 23 and nothing else. A NaN operand makes EQ, LT,
// LE and every signalling form (8-15) invalid, the other quiet forms only
// when it is a signalling NaN; an invalid compare is reported when the V
// enable is set.
void cpu_fp_compare(uint32_t a, uint32_t b, int cond);
