// The H8/300H instruction set, written once: the decoder that turns the bytes
// of one instruction into a compact record (operation, operands, length and
// state count) and the inline operations that give each instruction its
// result and flags. H8/300 code is a subset. The interpreter executes these
// records; a translator would emit calls to the same inline functions.
#pragma once
#include <cstdint>

#include "subcpu/h8_context.h"

// Operations of a decoded instruction.
enum H8Kind : int {
    H8K_NONE = 0,  // no instruction here
    H8K_NOP,       // NOP, SLEEP, BRN
    H8K_BRA,       // BRA, JMP @aa:24: imm = target
    H8K_BCC,       // x = condition, imm = target
    H8K_JMP_REG,   // rs = register
    H8K_JMP_IND,   // imm = address of the target (@@aa:8)
    H8K_JSR,       // BSR, JSR @aa:24: imm = target
    H8K_JSR_REG,
    H8K_JSR_IND,
    H8K_RTS,
    H8K_RTE,
    H8K_LDC_IMM, H8K_LDC_REG, H8K_STC_REG, H8K_ANDC, H8K_ORC, H8K_XORC,
    H8K_LDC_MEM,   // x = addressing mode
    H8K_STC_MEM,
    // Loads and stores: B, W, L, each in five addressing modes.
    H8K_LD_B, H8K_LD_W = H8K_LD_B + 5, H8K_LD_L = H8K_LD_W + 5,
    H8K_ST_B = H8K_LD_L + 5, H8K_ST_W = H8K_ST_B + 5, H8K_ST_L = H8K_ST_W + 5,
    // Two-operand operations: source register (R) or immediate (I).
    H8K_ALU2 = H8K_ST_L + 5,
    H8K_ALU2_END = H8K_ALU2 + 9 * 3 * 2,
    // One-operand operations, per size.
    H8K_INC_B = H8K_ALU2_END, H8K_INC_W, H8K_INC_L,
    H8K_DEC_B, H8K_DEC_W, H8K_DEC_L,
    H8K_ADDS, H8K_SUBS,
    H8K_NEG_B, H8K_NEG_W, H8K_NEG_L,
    H8K_NOT_B, H8K_NOT_W, H8K_NOT_L,
    H8K_EXTU_W, H8K_EXTU_L, H8K_EXTS_W, H8K_EXTS_L,
    H8K_SHIFT,     // x = shift (H8Shift) * 3 + size
    H8K_DAA, H8K_DAS,
    H8K_MULXU_B, H8K_MULXU_W, H8K_MULXS_B, H8K_MULXS_W,
    H8K_DIVXU_B, H8K_DIVXU_W, H8K_DIVXS_B, H8K_DIVXS_W,
    // Bit operations, x = H8BitOp. The bit number is an immediate (BIT) or
    // the low 3 bits of register rs (BITR). The byte is register rd (_R), the
    // byte at register rd (_M) or at the absolute address imm (_A). The
    // immediate bit number is in imm, or in sd for the _A form.
    H8K_BIT_R, H8K_BITR_R, H8K_BIT_M, H8K_BITR_M, H8K_BIT_A, H8K_BITR_A,
    // Block moves of R4L (B) or R4 (W) bytes from @ER5+ to @ER6+; the
    // decoded state count is that of a count of 0, each byte adds 4.
    H8K_EEPMOV_B, H8K_EEPMOV_W,
    H8K_TRAPA,     // imm = address of the vector
    H8K_COUNT
};

// Addressing modes of memory operands (added to H8K_LD_B etc.).
enum H8Mode : int { H8M_IND = 0, H8M_DISP = 1, H8M_POSTINC = 2, H8M_PREDEC = 3, H8M_ABS = 4 };

// Two-operand operations (H8K_ALU2 + (op * 3 + size) * 2 + (immediate ? 1 : 0)).
enum H8Alu : int { H8A_MOV, H8A_ADD, H8A_SUB, H8A_CMP, H8A_AND, H8A_OR, H8A_XOR, H8A_ADDX, H8A_SUBX };
// Operand size codes.
enum H8Size : int { H8S_B = 0, H8S_W = 1, H8S_L = 2 };
enum H8Shift : int { H8SH_SHLL, H8SH_SHAL, H8SH_SHLR, H8SH_SHAR, H8SH_ROTXL, H8SH_ROTL, H8SH_ROTXR, H8SH_ROTR };
enum H8BitOp : int {
    H8B_BSET, H8B_BNOT, H8B_BCLR, H8B_BTST, H8B_BST, H8B_BIST,
    H8B_BOR, H8B_BIOR, H8B_BXOR, H8B_BIXOR, H8B_BAND, H8B_BIAND, H8B_BLD, H8B_BILD,
};

static inline constexpr int h8_alu_kind(int op, int size, int imm) { return H8K_ALU2 + (op * 3 + size) * 2 + imm; }

// One decoded instruction. Register operands are given as the index of the
// 32-bit register and the shift of the part used: RnH is (n, 8), RnL (n, 0),
// Rn (n, 0), En (n, 16), ERn (n, 0).
struct H8Op {
    uint8_t kind;
    uint8_t states;
    uint8_t len;     // bytes
    uint8_t x;       // condition, mode, shift, bit operation
    uint8_t rd, sd;  // destination register and shift (or the address register)
    uint8_t rs, ss;  // source register and shift
    uint32_t imm;    // immediate, displacement, absolute address or target
    uint32_t next;   // address of the next instruction
};

// The parts of an instruction's time: instruction words fetched (i), branch
// address reads (j), stack operations (k), byte (l) and word (m) data
// accesses and internal operations (n). With on-chip memory every access
// takes 2 states and every internal operation 1.
struct H8Cost {
    uint8_t i, j, k, l, m, n;
};
static inline constexpr int h8_cost_states(const H8Cost &c) { return 2 * (c.i + c.j + c.k + c.l + c.m) + c.n; }

// Decodes the instruction at pc from the code bytes p (avail bytes readable).
// Returns its length in bytes, or 0 for bytes that are no instruction of the
// set. MOVFPE and MOVTPE decode as byte loads and stores at @aa:16 with the
// time of a transfer synchronised with the E clock at its slowest.
int h8_decode(const uint8_t *p, uint32_t avail, uint32_t pc, int advanced, H8Op *op, H8Cost *cost);

// Condition codes of Bcc: bit (ccr & 15) of h8_cond_mask[cond] says whether
// the branch is taken.
extern const uint16_t h8_cond_mask[16];

// ---- Results and flags ----------------------------------------------------
// Each operation takes the operands as unsigned values of its size and the
// CCR, and returns the result with the CCR updated.

template <int S> struct H8Sz;
template <> struct H8Sz<0> { static constexpr uint32_t mask = 0xFF, msb = 0x80, hmask = 0xF; };
template <> struct H8Sz<1> { static constexpr uint32_t mask = 0xFFFF, msb = 0x8000, hmask = 0xFFF; };
template <> struct H8Sz<2> { static constexpr uint32_t mask = 0xFFFFFFFF, msb = 0x80000000, hmask = 0xFFFFFFF; };

template <int S> static inline uint32_t h8_nz(uint32_t r) {
    return ((r & H8Sz<S>::msb) ? H8_CCR_N : 0) | ((r & H8Sz<S>::mask) == 0 ? H8_CCR_Z : 0);
}

// MOV, AND, OR, XOR, NOT, EXTS, EXTU: N and Z from the result, V cleared.
template <int S> static inline uint32_t h8_logic(uint32_t r, uint32_t &ccr) {
    ccr = (ccr & 0xF1) | h8_nz<S>(r);
    return r & H8Sz<S>::mask;
}

template <int S> static inline uint32_t h8_add(uint32_t d, uint32_t s, uint32_t &ccr) {
    using Z = H8Sz<S>;
    uint64_t wide = (uint64_t)(d & Z::mask) + (s & Z::mask);
    uint32_t r = (uint32_t)wide & Z::mask;
    uint32_t f = h8_nz<S>(r);
    if ((d & Z::hmask) + (s & Z::hmask) > Z::hmask) f |= H8_CCR_H;
    if ((d ^ r) & (s ^ r) & Z::msb) f |= H8_CCR_V;
    if (wide > Z::mask) f |= H8_CCR_C;
    ccr = (ccr & 0xD0) | f;
    return r;
}

template <int S> static inline uint32_t h8_sub(uint32_t d, uint32_t s, uint32_t &ccr) {
    using Z = H8Sz<S>;
    d &= Z::mask;
    s &= Z::mask;
    uint32_t r = (d - s) & Z::mask;
    uint32_t f = h8_nz<S>(r);
    if ((d & Z::hmask) < (s & Z::hmask)) f |= H8_CCR_H;
    if ((d ^ s) & (d ^ r) & Z::msb) f |= H8_CCR_V;
    if (d < s) f |= H8_CCR_C;
    ccr = (ccr & 0xD0) | f;
    return r;
}

// ADDX and SUBX (bytes): the carry joins in; Z is only ever cleared.
static inline uint32_t h8_addx(uint32_t d, uint32_t s, uint32_t &ccr) {
    d &= 0xFF;
    s &= 0xFF;
    uint32_t c = ccr & H8_CCR_C;
    uint32_t wide = d + s + c;
    uint32_t r = wide & 0xFF;
    uint32_t f = (r & 0x80) ? H8_CCR_N : 0;
    if ((d & 0xF) + (s & 0xF) + c > 0xF) f |= H8_CCR_H;
    if ((d ^ r) & (s ^ r) & 0x80) f |= H8_CCR_V;
    if (wide > 0xFF) f |= H8_CCR_C;
    if (r == 0) f |= ccr & H8_CCR_Z;
    ccr = (ccr & 0xD0) | f;
    return r;
}

static inline uint32_t h8_subx(uint32_t d, uint32_t s, uint32_t &ccr) {
    d &= 0xFF;
    s &= 0xFF;
    uint32_t c = ccr & H8_CCR_C;
    uint32_t r = (d - s - c) & 0xFF;
    uint32_t f = (r & 0x80) ? H8_CCR_N : 0;
    if ((d & 0xF) < (s & 0xF) + c) f |= H8_CCR_H;
    if ((d ^ s) & (d ^ r) & 0x80) f |= H8_CCR_V;
    if (d < s + c) f |= H8_CCR_C;
    if (r == 0) f |= ccr & H8_CCR_Z;
    ccr = (ccr & 0xD0) | f;
    return r;
}

// INC and DEC: N, Z and V; H and C kept.
template <int S> static inline uint32_t h8_inc(uint32_t d, uint32_t n, uint32_t &ccr) {
    using Z = H8Sz<S>;
    uint32_t r = (d + n) & Z::mask;
    uint32_t f = h8_nz<S>(r);
    if (~d & r & Z::msb) f |= H8_CCR_V;
    ccr = (ccr & 0xF1) | f;
    return r;
}

template <int S> static inline uint32_t h8_dec(uint32_t d, uint32_t n, uint32_t &ccr) {
    using Z = H8Sz<S>;
    uint32_t r = (d - n) & Z::mask;
    uint32_t f = h8_nz<S>(r);
    if (d & ~r & Z::msb) f |= H8_CCR_V;
    ccr = (ccr & 0xF1) | f;
    return r;
}

// Shifts and rotates by one bit: N, Z, C from the bit shifted out; V is the
// overflow of SHAL and cleared otherwise; H kept.
template <int S> static inline uint32_t h8_shift(int kind, uint32_t d, uint32_t &ccr) {
    using Z = H8Sz<S>;
    d &= Z::mask;
    uint32_t r = 0, c = 0, v = 0;
    uint32_t oldc = ccr & H8_CCR_C;
    switch (kind) {
    case H8SH_SHLL: c = d & Z::msb; r = d << 1; break;
    case H8SH_SHAL: c = d & Z::msb; r = d << 1; v = (d ^ r) & Z::msb; break;
    case H8SH_SHLR: c = d & 1; r = d >> 1; break;
    case H8SH_SHAR: c = d & 1; r = (d >> 1) | (d & Z::msb); break;
    case H8SH_ROTXL: c = d & Z::msb; r = (d << 1) | oldc; break;
    case H8SH_ROTL: c = d & Z::msb; r = (d << 1) | (c ? 1 : 0); break;
    case H8SH_ROTXR: c = d & 1; r = (d >> 1) | (oldc ? Z::msb : 0); break;
    default: c = d & 1; r = (d >> 1) | (c ? Z::msb : 0); break;
    }
    r &= Z::mask;
    ccr = (ccr & 0xF0) | h8_nz<S>(r) | (v ? H8_CCR_V : 0) | (c ? H8_CCR_C : 0);
    return r;
}

// DAA and DAS: the decimal correction of a byte after ADD and SUB. N, Z and
// (for DAA) C follow the result; H and V are kept.
static inline uint32_t h8_daa(uint32_t d, uint32_t &ccr) {
    d &= 0xFF;
    uint32_t corr = 0;
    if ((ccr & H8_CCR_H) || (d & 0xF) > 9) corr |= 0x06;
    if ((ccr & H8_CCR_C) || d > 0x99) corr |= 0x60;
    uint32_t r = (d + corr) & 0xFF;
    ccr = (ccr & 0xF2) | h8_nz<0>(r) | ((corr & 0x60) ? H8_CCR_C : 0);
    return r;
}

static inline uint32_t h8_das(uint32_t d, uint32_t &ccr) {
    d &= 0xFF;
    uint32_t corr = ((ccr & H8_CCR_H) ? 0x06 : 0) | ((ccr & H8_CCR_C) ? 0x60 : 0);
    uint32_t r = (d - corr) & 0xFF;
    ccr = (ccr & 0xF3) | h8_nz<0>(r);
    return r;
}

// Sign extension of a byte, word.
static inline int32_t h8_sext8(uint32_t v) { return (int32_t)(int8_t)(uint8_t)v; }
static inline int32_t h8_sext16(uint32_t v) { return (int32_t)(int16_t)(uint16_t)v; }

// DIVXU.B: Rd (16 bits) / RsL; quotient in the low byte, remainder in the
// high byte. N from the divisor's sign bit, Z when it is zero. A zero
// divisor leaves the dividend unchanged.
static inline uint32_t h8_divxu_b(uint32_t d, uint32_t s, uint32_t &ccr) {
    d &= 0xFFFF;
    s &= 0xFF;
    ccr = (ccr & 0xF3) | ((s & 0x80) ? H8_CCR_N : 0) | (s == 0 ? H8_CCR_Z : 0);
    if (s == 0) return d;
    return ((d % s) & 0xFF) << 8 | ((d / s) & 0xFF);
}

static inline uint32_t h8_divxu_w(uint32_t d, uint32_t s, uint32_t &ccr) {
    s &= 0xFFFF;
    ccr = (ccr & 0xF3) | ((s & 0x8000) ? H8_CCR_N : 0) | (s == 0 ? H8_CCR_Z : 0);
    if (s == 0) return d;
    return ((d % s) & 0xFFFF) << 16 | ((d / s) & 0xFFFF);
}

// DIVXS: signed; the remainder takes the dividend's sign. N when the
// quotient is negative, Z when the divisor is zero.
static inline uint32_t h8_divxs_b(uint32_t d, uint32_t s, uint32_t &ccr) {
    int32_t dv = h8_sext16(d), sv = h8_sext8(s);
    if (sv == 0) {
        ccr = (ccr & 0xF3) | H8_CCR_Z;
        return d & 0xFFFF;
    }
    int32_t q = dv / sv, r = dv % sv;
    ccr = (ccr & 0xF3) | ((q & 0x80) ? H8_CCR_N : 0);
    return ((uint32_t)r & 0xFF) << 8 | ((uint32_t)q & 0xFF);
}

static inline uint32_t h8_divxs_w(uint32_t d, uint32_t s, uint32_t &ccr) {
    int64_t dv = (int32_t)d, sv = h8_sext16(s);
    if (sv == 0) {
        ccr = (ccr & 0xF3) | H8_CCR_Z;
        return d;
    }
    int64_t q = dv / sv, r = dv % sv;
    ccr = (ccr & 0xF3) | ((q & 0x8000) ? H8_CCR_N : 0);
    return ((uint32_t)r & 0xFFFF) << 16 | ((uint32_t)q & 0xFFFF);
}

// MULXS: N and Z from the whole product.
static inline uint32_t h8_mulxs_b(uint32_t d, uint32_t s, uint32_t &ccr) {
    uint32_t r = (uint32_t)(h8_sext8(d) * h8_sext8(s)) & 0xFFFF;
    ccr = (ccr & 0xF3) | h8_nz<1>(r);
    return r;
}

static inline uint32_t h8_mulxs_w(uint32_t d, uint32_t s, uint32_t &ccr) {
    uint32_t r = (uint32_t)(h8_sext16(d) * h8_sext16(s));
    ccr = (ccr & 0xF3) | h8_nz<2>(r);
    return r;
}

// Bit operations on a byte: returns the new byte (BSET, BNOT, BCLR, BST,
// BIST) and updates C or Z for the tests.
static inline uint32_t h8_bitop(int op, uint32_t v, uint32_t bit, uint32_t &ccr) {
    uint32_t m = 1u << (bit & 7);
    uint32_t b = (v & m) ? 1 : 0;
    uint32_t c = ccr & H8_CCR_C;
    switch (op) {
    case H8B_BSET: return v | m;
    case H8B_BNOT: return v ^ m;
    case H8B_BCLR: return v & ~m;
    case H8B_BTST: ccr = (ccr & ~H8_CCR_Z) | (b ? 0 : H8_CCR_Z); return v;
    case H8B_BST: return c ? (v | m) : (v & ~m);
    case H8B_BIST: return c ? (v & ~m) : (v | m);
    case H8B_BOR: c |= b; break;
    case H8B_BIOR: c |= b ^ 1; break;
    case H8B_BXOR: c ^= b; break;
    case H8B_BIXOR: c ^= b ^ 1; break;
    case H8B_BAND: c &= b; break;
    case H8B_BIAND: c &= b ^ 1; break;
    case H8B_BLD: c = b; break;
    default: c = b ^ 1; break;
    }
    ccr = (ccr & ~H8_CCR_C) | c;
    return v;
}

// Whether a bit operation writes its byte back.
static inline constexpr int h8_bitop_writes(int op) {
    return op == H8B_BSET || op == H8B_BNOT || op == H8B_BCLR || op == H8B_BST || op == H8B_BIST;
}
