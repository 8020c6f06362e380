// Decoder of the H8/300H instruction set (H8/300 code is a subset).
#include "subcpu/h8_isa.h"

#include <cstring>

// Bit n of the mask: the branch is taken when (ccr & 15) == n (N Z V C).
static constexpr uint16_t cond_mask_of(int c) {
    // The mask is built by trying all 16 flag settings. For c = 7 the test is z, true for f = 4 to
    // 7 and 12 to 15, which gives 0xF0F0.
    uint16_t m = 0;
    for (int f = 0; f < 16; f++) {
        bool n = f & 8, z = f & 4, v = f & 2, cy = f & 1, t = false;
        // Conditions come in pairs: an odd number is the exact complement of the even number
        // before it. So 14 gives 0x0C03 and 15 gives 0xF3FC.
        switch (c) {
        case 0: t = true; break;
        case 1: t = false; break;
        case 2: t = !(cy || z); break;
        case 3: t = cy || z; break;
        case 4: t = !cy; break;
        case 5: t = cy; break;
        case 6: t = !z; break;
        case 7: t = z; break;
        case 8: t = !v; break;
        case 9: t = v; break;
        case 10: t = !n; break;
        case 11: t = n; break;
        case 12: t = n == v; break;
        case 13: t = n != v; break;
        case 14: t = !z && n == v; break;
        default: t = z || n != v; break;
        }
        if (t) m |= 1u << f;
    }
    return m;
}

// Indexed by the condition number that decode() leaves in op->x for H8K_BCC. The entries must stay
// in numeric order, because that number comes straight from the opcode's condition field.
const uint16_t h8_cond_mask[16] = {
    cond_mask_of(0), cond_mask_of(1), cond_mask_of(2), cond_mask_of(3),
    cond_mask_of(4), cond_mask_of(5), cond_mask_of(6), cond_mask_of(7),
    cond_mask_of(8), cond_mask_of(9), cond_mask_of(10), cond_mask_of(11),
    cond_mask_of(12), cond_mask_of(13), cond_mask_of(14), cond_mask_of(15),
};

namespace {

// Decoding state for a single instruction. A handler checks the encoding, writes the operand
// fields through op and ends in done(), which fills in kind, length, cost and next address. A
// result of 0 means no instruction was decoded, and op may then be partly written, so the caller
// has to discard it.
struct Dec {
    // Stays at the first opcode byte; offsets given to b(), w() and l() count from there, prefix
    // bytes included.
    const uint8_t *p;
    // Number of bytes that may be read from p. The readers below do not check it, so a handler
    // must test it before touching offset 2 or beyond.
    uint32_t avail;
    // Address of the first opcode byte, the base for relative branches and for op->next.
    uint32_t pc;
    int adv;
    H8Op *op;
    H8Cost *cost;

    uint32_t b(uint32_t i) const { return p[i]; }
    // Code bytes are big-endian: 12 34 reads as 0x1234.
    uint32_t w(uint32_t i) const { return (uint32_t)p[i] << 8 | p[i + 1]; }
    uint32_t l(uint32_t i) const { return w(i) << 16 | w(i + 2); }
    uint32_t pcmask() const { return adv ? 0xFFFFFF : 0xFFFF; }

    // Absolute addresses as the chip extends them in each mode.
    uint32_t abs8(uint32_t a) const { return (adv ? 0xFFFF00 : 0xFF00) | (a & 0xFF); }
    // In advanced mode the 16-bit address is sign-extended and cut to 24 bits: 0x7FFF stays
    // 0x007FFF, while 0x8000 becomes 0xFF8000.
    uint32_t abs16(uint32_t a) const { return adv ? ((uint32_t)h8_sext16(a) & 0xFFFFFF) : (a & 0xFFFF); }
    uint32_t abs24(uint32_t a) const { return a & pcmask(); }

    // A byte register is a register number plus a bit shift. Bit 3 of the field clear means the
    // high byte (shift 8), set means the low byte (shift 0): field 0xA gives rd = 2, sd = 0, which
    // is R2L.
    void r8d(uint32_t n) { op->rd = n & 7; op->sd = (n & 8) ? 0 : 8; }
    void r8s(uint32_t n) { op->rs = n & 7; op->ss = (n & 8) ? 0 : 8; }
    // For words, bit 3 selects the upper half of the 32-bit register: field 0x9 gives rd = 1, sd =
    // 16, which is E1.
    void r16d(uint32_t n) { op->rd = n & 7; op->sd = (n & 8) ? 16 : 0; }
    void r16s(uint32_t n) { op->rs = n & 7; op->ss = (n & 8) ? 16 : 0; }
    // Bit 3 is dropped silently here, so a caller must reject fields of 8 and above itself where
    // they are undefined.
    void r32d(uint32_t n) { op->rd = n & 7; op->sd = 0; }
    void r32s(uint32_t n) { op->rs = n & 7; op->ss = 0; }

    // Finishes a decoded instruction of len bytes with the given cost.
    int done(int kind, int len, int j = 0, int k = 0, int lb = 0, int m = 0, int n = 0) {
        // The last length check, made before kind, length and cost are written. It does not
        // protect operand reads, which have happened by the time a handler gets here.
        if ((uint32_t)len > avail) return 0;
        op->kind = (uint8_t)kind;
        op->len = (uint8_t)len;
        *cost = H8Cost{(uint8_t)(len / 2), (uint8_t)j, (uint8_t)k, (uint8_t)lb, (uint8_t)m, (uint8_t)n};
        // Depends on the cost stored just above; whoever changes the cost later must compute the
        // states again, as done_i() does.
        op->states = (uint8_t)h8_cost_states(*cost);
        // The address wraps within the mode's range: in normal mode a 2-byte instruction at 0xFFFE
        // is followed by 0x0000.
        op->next = (pc + len) & pcmask();
        return len;
    }
    // Instructions whose fetch count differs from their length.
    int done_i(int kind, int len, int i, int j, int k, int lb, int m, int n) {
        int r = done(kind, len, j, k, lb, m, n);
        if (r) {
            // done() assumed one fetch per instruction word. Taken branches, for example, fetch 2
            // words even when only 2 bytes long, so the count is replaced and the states are
            // recomputed.
            cost->i = (uint8_t)i;
            op->states = (uint8_t)h8_cost_states(*cost);
        }
        return r;
    }

    int alu(int aop, int size, int imm, int len) { return done(h8_alu_kind(aop, size, imm), len); }

    // A data transfer: size 0 B, 1 W, 2 L; the data register was set already.
    int mem(int load, int size, int mode, int len, int extra_n = 0) {
        // Relies on the order of the H8K_LD_ and H8K_ST_ kinds: five addressing modes per size,
        // sizes in the order B, W, L. A word load in mode m is H8K_LD_B + 5 + m. Reordering the
        // enumeration or adding a mode breaks this sum.
        int kind = (load ? H8K_LD_B : H8K_ST_B) + size * 5 + mode;
        // A long transfer is charged as two word accesses, a byte transfer as one byte access.
        int lb = size == 0 ? 1 : 0, m = size == 0 ? 0 : size == 1 ? 1 : 2;
        return done(kind, len, 0, 0, lb, m, extra_n);
    }
    void datareg(int size, uint32_t n) {
        if (size == 0) r8d(n);
        else if (size == 1) r16d(n);
        else r32d(n);
    }

    int decode();
    int dec_01();
    int dec_long_mov(uint32_t at);
    int dec_ccr_mem(uint32_t at);
    int dec_bitmem(int addr_kind);
};

// Dispatch goes from the 8-bit immediate group, through a switch on the whole first byte, to the
// groups known by their high nibble alone. The cases of the outer switch all return, so only first
// bytes not listed there reach the code after it.
int Dec::decode() {
    if (avail < 2) return 0;
    uint32_t b0 = b(0), b1 = b(1);
    uint32_t hi = b0 >> 4, lo = b0 & 15, bh = b1 >> 4, bl = b1 & 15;
    // Start from zero so that a form only sets the operands it has; the rest read as 0.
    op->x = 0;
    op->imm = 0;
    op->rd = op->sd = op->rs = op->ss = 0;

    if (hi >= 8) {  // two-operand operations with an 8-bit immediate
        static const int ops[8] = {H8A_ADD, H8A_ADDX, H8A_CMP, H8A_SUBX, H8A_OR, H8A_XOR, H8A_AND, H8A_MOV};
        // The destination register sits in the first byte, which leaves the whole second byte for
        // the immediate: 8A 05 is ADD.B #5,R2L.
        r8d(lo);
        op->imm = b1;
        return alu(ops[hi - 8], H8S_B, 1, 2);
    }
    switch (b0) {
    case 0x00:
        return b1 == 0 ? done(H8K_NOP, 2) : 0;
    case 0x01:
        return dec_01();
    case 0x02:
        if (bh) return 0;
        r8d(bl);
        return done(H8K_STC_REG, 2);
    case 0x03:
        if (bh) return 0;
        r8s(bl);
        return done(H8K_LDC_REG, 2);
    case 0x04: op->imm = b1; return done(H8K_ORC, 2);
    case 0x05: op->imm = b1; return done(H8K_XORC, 2);
    case 0x06: op->imm = b1; return done(H8K_ANDC, 2);
    case 0x07: op->imm = b1; return done(H8K_LDC_IMM, 2);
    case 0x08: case 0x09: case 0x0C: case 0x0D: case 0x0E: case 0x14: case 0x15: case 0x16:
    case 0x18: case 0x19: case 0x1C: case 0x1D: case 0x1E: case 0x64: case 0x65: case 0x66: {
        int aop = 0, size = H8S_B;
        // Byte size is the default; only the word opcodes override it. The last label, 0x66, is
        // handled by default.
        switch (b0) {
        case 0x08: aop = H8A_ADD; break;
        case 0x09: aop = H8A_ADD; size = H8S_W; break;
        case 0x0C: aop = H8A_MOV; break;
        case 0x0D: aop = H8A_MOV; size = H8S_W; break;
        case 0x0E: aop = H8A_ADDX; break;
        case 0x14: aop = H8A_OR; break;
        case 0x15: aop = H8A_XOR; break;
        case 0x16: aop = H8A_AND; break;
        case 0x18: aop = H8A_SUB; break;
        case 0x19: aop = H8A_SUB; size = H8S_W; break;
        case 0x1C: aop = H8A_CMP; break;
        case 0x1D: aop = H8A_CMP; size = H8S_W; break;
        case 0x1E: aop = H8A_SUBX; break;
        case 0x64: aop = H8A_OR; size = H8S_W; break;
        case 0x65: aop = H8A_XOR; size = H8S_W; break;
        default: aop = H8A_AND; size = H8S_W; break;
        }
        if (size == H8S_B) {
            r8s(bh);
            r8d(bl);
        } else {
            r16s(bh);
            r16d(bl);
        }
        return alu(aop, size, 0, 2);
    }
    case 0x0A: case 0x1A: case 0x0F: case 0x1F:
        // With a zero upper nibble these opcodes are the one-operand byte forms. The immediate of
        // 1 is the step for INC and DEC.
        if (bh == 0) {
            r8d(bl);
            op->imm = 1;
            if (b0 == 0x0A) return done(H8K_INC_B, 2);
            if (b0 == 0x1A) return done(H8K_DEC_B, 2);
            return done(b0 == 0x0F ? H8K_DAA : H8K_DAS, 2);
        }
        // The long register forms set bit 3 of the source field and clear it in the destination
        // field: 0A 81 is ADD.L ER0,ER1. Other patterns are undefined.
        if ((bh & 8) && bl < 8) {
            r32s(bh & 7);
            r32d(bl);
            int aop = b0 == 0x0A ? H8A_ADD : b0 == 0x1A ? H8A_SUB : b0 == 0x0F ? H8A_MOV : H8A_CMP;
            return alu(aop, H8S_L, 0, 2);
        }
        return 0;
    case 0x0B: case 0x1B: {
        int inc = b0 == 0x0B;
        switch (bh) {
        case 0x0: case 0x8: case 0x9:
            if (bl >= 8) return 0;
            r32d(bl);
            // The upper nibble encodes the step: 0, 8 and 9 stand for 1, 2 and 4.
            op->imm = bh == 0 ? 1 : bh == 8 ? 2 : 4;
            return done(inc ? H8K_ADDS : H8K_SUBS, 2);
        case 0x5: case 0xD:
            // No range check for the word forms: all 16 field values name a register, R0 to R7 or
            // E0 to E7.
            r16d(bl);
            op->imm = bh == 5 ? 1 : 2;
            return done(inc ? H8K_INC_W : H8K_DEC_W, 2);
        case 0x7: case 0xF:
            if (bl >= 8) return 0;
            r32d(bl);
            op->imm = bh == 7 ? 1 : 2;
            return done(inc ? H8K_INC_L : H8K_DEC_L, 2);
        }
        return 0;
    }
    case 0x10: case 0x11: case 0x12: case 0x13: {
        static const int first[4] = {H8SH_SHLL, H8SH_SHLR, H8SH_ROTXL, H8SH_ROTXR};
        static const int second[4] = {H8SH_SHAL, H8SH_SHAR, H8SH_ROTL, H8SH_ROTR};
        // Bit 3 of the second byte picks the table, the low three bits pick the size. Size code 2
        // is undefined; long is 3.
        int kind = (bh & 8) ? second[b0 - 0x10] : first[b0 - 0x10];
        int size;
        switch (bh & 7) {
        case 0: size = H8S_B; r8d(bl); break;
        case 1: size = H8S_W; r16d(bl); break;
        case 3:
            if (bl >= 8) return 0;
            size = H8S_L;
            r32d(bl);
            break;
        default: return 0;
        }
        // Operation and size are packed into one number, three sizes per operation, so whoever
        // unpacks it must divide by 3 and take the remainder.
        op->x = (uint8_t)(kind * 3 + size);
        return done(H8K_SHIFT, 2);
    }
    case 0x17: {
        int kind;
        switch (bh) {
        case 0x0: kind = H8K_NOT_B; r8d(bl); break;
        case 0x1: kind = H8K_NOT_W; r16d(bl); break;
        case 0x5: kind = H8K_EXTU_W; r16d(bl); break;
        case 0x8: kind = H8K_NEG_B; r8d(bl); break;
        case 0x9: kind = H8K_NEG_W; r16d(bl); break;
        case 0xD: kind = H8K_EXTS_W; r16d(bl); break;
        case 0x3: case 0x7: case 0xB: case 0xF:
            if (bl >= 8) return 0;
            r32d(bl);
            kind = bh == 3 ? H8K_NOT_L : bh == 7 ? H8K_EXTU_L : bh == 0xB ? H8K_NEG_L : H8K_EXTS_L;
            break;
        default: return 0;
        }
        return done(kind, 2);
    }
    case 0x50: case 0x51:
        r8s(bh);
        r16d(bl);
        // The source is a byte and the destination a 16-bit register; the word forms below pair a
        // word with a 32-bit register. The last argument is the internal states, 12 for byte and
        // 20 for word operands.
        return done(b0 == 0x50 ? H8K_MULXU_B : H8K_DIVXU_B, 2, 0, 0, 0, 0, 12);
    case 0x52: case 0x53:
        if (bl >= 8) return 0;
        r16s(bh);
        r32d(bl);
        return done(b0 == 0x52 ? H8K_MULXU_W : H8K_DIVXU_W, 2, 0, 0, 0, 0, 20);
    case 0x54:
        if (b1 != 0x70) return 0;
        // The return address takes two stack words in advanced mode and one in normal mode. RTE
        // below takes two in both.
        return done_i(H8K_RTS, 2, 2, 0, adv ? 2 : 1, 0, 0, 2);
    case 0x56:
        if (b1 != 0x70) return 0;
        return done_i(H8K_RTE, 2, 2, 0, 2, 0, 0, 2);
    case 0x55:
        // BSR is decoded as JSR with its target already worked out. The displacement counts from
        // the next instruction: at pc 0x100, a byte of 0xFE (-2) gives 0x102 - 2 = 0x100.
        op->imm = (pc + 2 + (uint32_t)h8_sext8(b1)) & pcmask();
        return done_i(H8K_JSR, 2, 2, 0, adv ? 2 : 1, 0, 0, 0);
    case 0x58:
        if (avail < 4 || bl) return 0;
        op->imm = (pc + 4 + (uint32_t)h8_sext16(w(2))) & pcmask();
        op->x = (uint8_t)bh;
        // Condition 0 always branches and becomes BRA; condition 1 never does and becomes a NOP
        // that keeps the length and cost of the branch.
        return done(bh == 0 ? H8K_BRA : bh == 1 ? H8K_NOP : H8K_BCC, 4, 0, 0, 0, 0, 2);
    case 0x5C:
        if (avail < 4 || b1) return 0;
        op->imm = (pc + 4 + (uint32_t)h8_sext16(w(2))) & pcmask();
        return done_i(H8K_JSR, 4, 2, 0, adv ? 2 : 1, 0, 0, 2);
    case 0x59: case 0x5D:
        if (bl || (bh & 8)) return 0;
        r32s(bh);
        if (b0 == 0x59) return done_i(H8K_JMP_REG, 2, 2, 0, 0, 0, 0, 0);
        return done_i(H8K_JSR_REG, 2, 2, 0, adv ? 2 : 1, 0, 0, 0);
    case 0x5A: case 0x5E:
        if (avail < 4) return 0;
        op->imm = abs24(b(1) << 16 | w(2));
        if (b0 == 0x5A) return done(H8K_BRA, 4, 0, 0, 0, 0, 2);
        return done(H8K_JSR, 4, 0, adv ? 2 : 1, 0, 0, 2);
    case 0x5B:
        // For the memory-indirect jumps the immediate is the address of the table entry, not the
        // target, which has to be read when the instruction runs. The address is zero-extended,
        // unlike abs8().
        op->imm = b1;
        return done_i(H8K_JMP_IND, 2, 2, adv ? 2 : 1, 0, 0, 0, 2);
    case 0x5F:
        op->imm = b1;
        return done_i(H8K_JSR_IND, 2, 2, adv ? 2 : 1, adv ? 2 : 1, 0, 0, 0);
    case 0x60: case 0x61: case 0x62: case 0x63:
        // The upper field names the register holding the bit number, the lower one the register
        // being operated on.
        r8s(bh);
        r8d(bl);
        op->x = (uint8_t)(b0 - 0x60);  // BSET, BNOT, BCLR, BTST
        return done(H8K_BITR_R, 2);
    case 0x67: case 0x70: case 0x71: case 0x72: case 0x73:
    case 0x74: case 0x75: case 0x76: case 0x77: {
        int inv = (bh & 8) != 0;
        // BSET, BNOT, BCLR and BTST have no inverted form. This test keeps the -1 entries of the
        // table from being used.
        if (b0 >= 0x70 && b0 <= 0x73 && inv) return 0;
        static const int ops[8][2] = {
            {H8B_BSET, -1}, {H8B_BNOT, -1}, {H8B_BCLR, -1}, {H8B_BTST, -1},
            {H8B_BOR, H8B_BIOR}, {H8B_BXOR, H8B_BIXOR}, {H8B_BAND, H8B_BIAND}, {H8B_BLD, H8B_BILD},
        };
        op->x = (uint8_t)(b0 == 0x67 ? (inv ? H8B_BIST : H8B_BST) : ops[b0 - 0x70][inv]);
        op->imm = bh & 7;
        r8d(bl);
        return done(H8K_BIT_R, 2);
    }
    case 0x68: case 0x69: case 0x6C: case 0x6D: {
        int size = (b0 & 1) ? H8S_W : H8S_B;
        int store = (bh & 8) != 0;
        // The address register goes into rs for loads and stores alike, and the data register into
        // rd and sd, so a store's source is found in the destination fields.
        op->rs = bh & 7;
        datareg(size, bl);
        if (b0 <= 0x69) return mem(!store, size, H8M_IND, 2);
        // The direction fixes the mode: stores pre-decrement, loads post-increment. 6D F0 stores
        // R0 at @-ER7, a push; 6D 70 is the matching pop. The final 2 is the extra internal
        // states.
        return mem(!store, size, store ? H8M_PREDEC : H8M_POSTINC, 2, 2);
    }
    case 0x6A: case 0x6B: {
        int size = b0 == 0x6A ? H8S_B : H8S_W;
        datareg(size, bl);
        if (b0 == 0x6A && (bh == 0x4 || bh == 0xC)) {
            // MOVFPE @aa:16,Rd and MOVTPE Rs,@aa:16: the byte transfer
            // waits for the E clock (a period of 8 states), 9 to 16 states
            // in place of the access's 2; charged at 16.
            if (avail < 4) return 0;
            op->imm = abs16(w(2));
            return mem(bh == 0x4, H8S_B, H8M_ABS, 4, 14);
        }
        switch (bh) {
        case 0x0: case 0x8:
            if (avail < 4) return 0;
            op->imm = abs16(w(2));
            return mem(bh == 0, size, H8M_ABS, 4);
        case 0x2: case 0xA:
            // The 24-bit address fills a 32-bit field whose top byte must be zero.
            if (avail < 6 || b(2)) return 0;
            op->imm = abs24(l(2));
            return mem(bh == 2, size, H8M_ABS, 6);
        }
        return 0;
    }
    case 0x6E: case 0x6F: {
        if (avail < 4) return 0;
        int size = b0 == 0x6E ? H8S_B : H8S_W;
        op->rs = bh & 7;
        datareg(size, bl);
        // Kept as a signed 32-bit offset, not masked to the address range, since the register has
        // still to be added.
        op->imm = (uint32_t)h8_sext16(w(2));
        return mem(!(bh & 8), size, H8M_DISP, 4);
    }
    case 0x78: {
        // The 24-bit displacement form: 78, the address register in bits 4 to 6, then 6A or 6B
        // with direction and data register, a zero byte and three displacement bytes.
        if (avail < 8 || (b1 & 0x8F)) return 0;
        uint32_t b2 = b(2), b3 = b(3);
        if ((b2 != 0x6A && b2 != 0x6B) || ((b3 >> 4) != 2 && (b3 >> 4) != 0xA) || b(4)) return 0;
        int size = b2 == 0x6A ? H8S_B : H8S_W;
        op->rs = bh & 7;
        datareg(size, b3 & 15);
        op->imm = l(4);
        return mem((b3 >> 4) == 2, size, H8M_DISP, 8);
    }
    case 0x79: case 0x7A: {
        // The order differs from the 8-bit immediate table above, so the two cannot be shared.
        static const int ops[7] = {H8A_MOV, H8A_ADD, H8A_CMP, H8A_SUB, H8A_OR, H8A_XOR, H8A_AND};
        if (bh > 6) return 0;
        if (b0 == 0x79) {
            if (avail < 4) return 0;
            r16d(bl);
            op->imm = w(2);
            return alu(ops[bh], H8S_W, 1, 4);
        }
        if (avail < 6 || bl >= 8) return 0;
        r32d(bl);
        op->imm = l(2);
        return alu(ops[bh], H8S_L, 1, 6);
    }
    case 0x7C: case 0x7D: case 0x7E: case 0x7F:
        return dec_bitmem(b0);
    case 0x7B:
        // EEPMOV: the manual counts 2n + 2 byte accesses for n bytes; the
        // run adds the 4n states of the bytes.
        if (avail < 4 || b(2) != 0x59 || b(3) != 0x8F) return 0;
        if (b1 == 0x5C) return done(H8K_EEPMOV_B, 4, 0, 0, 2);
        if (b1 == 0xD4) return done(H8K_EEPMOV_W, 4, 0, 0, 2);
        return 0;
    case 0x57:
        // TRAPA #n: vectors 8 to 11.
        if (b1 & 0xCF) return 0;
        // Address of the vector table entry, with 4 bytes per vector in advanced mode and 2 in
        // normal mode: TRAPA #2 is vector 10, at 40 or 20.
        op->imm = (8 + (b1 >> 4)) * (adv ? 4 : 2);
        op->x = (uint8_t)(b1 >> 4);
        return done_i(H8K_TRAPA, 2, 2, 2, 2, 0, 0, 2);
    }
    // 0x2x, 0x3x: MOV.B with @aa:8; 0x4x: Bcc d:8.
    if (hi == 2 || hi == 3) {
        r8d(lo);
        op->imm = abs8(b1);
        return mem(hi == 2, H8S_B, H8M_ABS, 2);
    }
    if (hi == 4) {
        op->imm = (pc + 2 + (uint32_t)h8_sext8(b1)) & pcmask();
        op->x = (uint8_t)lo;
        // The same mapping as for opcode 0x58, but with 2 fetches for a single instruction word
        // and no internal states.
        return done_i(lo == 0 ? H8K_BRA : lo == 1 ? H8K_NOP : H8K_BCC, 2, 2, 0, 0, 0, 0, 0);
    }
    return 0;  // every undefined code
}

// 0x01 prefixes: MOV.L, LDC/STC with memory, SLEEP, MULXS, DIVXS and the
// long logical operations.
int Dec::dec_01() {
    uint32_t b1 = b(1);
    // Tested before the length check because this form is only 2 bytes long; the other prefixed
    // forms handled here need at least 4.
    if (b1 == 0x80) return done(H8K_NOP, 2);
    if (avail < 4) return 0;
    uint32_t b2 = b(2), b3 = b(3);
    switch (b1) {
    case 0x00: return dec_long_mov(2);
    case 0x40: return dec_ccr_mem(2);
    case 0xC0:
        if (b2 == 0x50) {
            r8s(b3 >> 4);
            r16d(b3 & 15);
            return done(H8K_MULXS_B, 4, 0, 0, 0, 0, 12);
        }
        if (b2 == 0x52 && (b3 & 15) < 8) {
            r16s(b3 >> 4);
            r32d(b3 & 15);
            return done(H8K_MULXS_W, 4, 0, 0, 0, 0, 20);
        }
        return 0;
    case 0xD0:
        if (b2 == 0x51) {
            r8s(b3 >> 4);
            r16d(b3 & 15);
            return done(H8K_DIVXS_B, 4, 0, 0, 0, 0, 12);
        }
        if (b2 == 0x53 && (b3 & 15) < 8) {
            r16s(b3 >> 4);
            r32d(b3 & 15);
            return done(H8K_DIVXS_W, 4, 0, 0, 0, 0, 20);
        }
        return 0;
    case 0xF0:
        // The 0x88 mask rejects either register field when its bit 3 is set, so r32s() and r32d()
        // lose nothing.
        if (b2 < 0x64 || b2 > 0x66 || (b3 & 0x88)) return 0;
        r32s(b3 >> 4);
        r32d(b3 & 15);
        return alu(b2 == 0x64 ? H8A_OR : b2 == 0x65 ? H8A_XOR : H8A_AND, H8S_L, 0, 4);
    }
    return 0;
}

// MOV.L with memory: 01 00 followed by the word form of the instruction.
int Dec::dec_long_mov(uint32_t at) {
    // The caller has checked 4 bytes, enough for these two. Lengths given to mem() below include
    // the 2 prefix bytes.
    uint32_t c0 = b(at), c1 = b(at + 1), ch = c1 >> 4, cl = c1 & 15;
    switch (c0) {
    case 0x69: case 0x6D:
        if (cl >= 8) return 0;
        op->rs = ch & 7;
        r32d(cl);
        if (c0 == 0x69) return mem(!(ch & 8), H8S_L, H8M_IND, 4);
        return mem(!(ch & 8), H8S_L, (ch & 8) ? H8M_PREDEC : H8M_POSTINC, 4, 2);
    case 0x6F:
        if (cl >= 8 || avail < 6) return 0;
        op->rs = ch & 7;
        r32d(cl);
        op->imm = (uint32_t)h8_sext16(w(at + 2));
        return mem(!(ch & 8), H8S_L, H8M_DISP, 6);
    case 0x6B:
        if (cl >= 8) return 0;
        r32d(cl);
        if (ch == 0 || ch == 8) {
            if (avail < 6) return 0;
            op->imm = abs16(w(at + 2));
            return mem(ch == 0, H8S_L, H8M_ABS, 6);
        }
        if (ch == 2 || ch == 0xA) {
            if (avail < 8 || b(at + 2)) return 0;
            op->imm = abs24(l(at + 2));
            return mem(ch == 2, H8S_L, H8M_ABS, 8);
        }
        return 0;
    case 0x78: {
        // The address register's field has its top bit set in the store
        // form (78 [1 erd 0] 6B [A ers]) and clear in the load form.
        if (avail < 10 || cl || b(at + 2) != 0x6B || b(at + 4)) return 0;
        uint32_t d = b(at + 3);
        int store = (ch & 8) != 0;
        // The direction is encoded twice, in the address field's top bit and in this nibble, and
        // the two must agree.
        if ((d >> 4) != (store ? 0xAu : 0x2u) || (d & 15) >= 8) return 0;
        op->rs = ch & 7;
        r32d(d & 15);
        op->imm = l(at + 4);
        return mem(!store, H8S_L, H8M_DISP, 10);
    }
    }
    return 0;
}

// LDC.W and STC.W with memory: 01 40 followed by the MOV.W form with
// register field 0.
int Dec::dec_ccr_mem(uint32_t at) {
    uint32_t c0 = b(at), c1 = b(at + 1), ch = c1 >> 4, cl = c1 & 15;
    if (cl) return 0;
    int store = (ch & 8) != 0;
    int kind = store ? H8K_STC_MEM : H8K_LDC_MEM;
    switch (c0) {
    case 0x69:
        op->rs = ch & 7;
        // LDC and STC have one memory kind each, so the addressing mode travels in x instead of
        // being folded into the kind as mem() does.
        op->x = H8M_IND;
        // CCR transfers are charged as one word access, although the register is a byte.
        return done(kind, 4, 0, 0, 0, 1);
    case 0x6D:
        op->rs = ch & 7;
        op->x = store ? H8M_PREDEC : H8M_POSTINC;
        return done(kind, 4, 0, 0, 0, 1, 2);
    case 0x6F:
        if (avail < 6) return 0;
        op->rs = ch & 7;
        op->x = H8M_DISP;
        op->imm = (uint32_t)h8_sext16(w(at + 2));
        return done(kind, 6, 0, 0, 0, 1);
    case 0x6B:
        op->x = H8M_ABS;
        if (ch == 0 || ch == 8) {
            if (avail < 6) return 0;
            op->imm = abs16(w(at + 2));
            return done(kind, 6, 0, 0, 0, 1);
        }
        if (ch == 2 || ch == 0xA) {
            if (avail < 8 || b(at + 2)) return 0;
            op->imm = abs24(l(at + 2));
            return done(kind, 8, 0, 0, 0, 1);
        }
        return 0;
    case 0x78: {
        // Here the top bit of the address field must be clear for both directions, unlike in
        // dec_long_mov(). The kind worked out above from that bit is therefore not used; byte d
        // decides between 0x20 for LDC and 0xA0 for STC.
        if (avail < 10 || (c1 & 0x8F) || b(at + 2) != 0x6B || b(at + 4)) return 0;
        uint32_t d = b(at + 3);
        if (d != 0x20 && d != 0xA0) return 0;
        op->rs = ch & 7;
        op->x = H8M_DISP;
        op->imm = l(at + 4);
        return done(d == 0x20 ? H8K_LDC_MEM : H8K_STC_MEM, 10, 0, 0, 0, 1);
    }
    }
    return 0;
}

// Bit operations on a byte in memory: 7C/7D with @ERd, 7E/7F with @aa:8.
int Dec::dec_bitmem(int b0) {
    if (avail < 4) return 0;
    uint32_t b1 = b(1), c0 = b(2), c1 = b(3);
    // Bit 1 of the opcode selects the absolute form, bit 0 the group that writes the byte back.
    int abs = b0 >= 0x7E;
    int writes = b0 & 1;
    if (!abs && (b1 & 0x8F)) return 0;
    if (c1 & 15) return 0;
    int reg_bit = 0, bop;
    uint32_t ch = c1 >> 4;
    if (!writes) {
        switch (c0) {
        case 0x63: reg_bit = 1; bop = H8B_BTST; break;
        case 0x73: if (ch & 8) return 0; bop = H8B_BTST; break;
        case 0x74: bop = (ch & 8) ? H8B_BIOR : H8B_BOR; break;
        case 0x75: bop = (ch & 8) ? H8B_BIXOR : H8B_BXOR; break;
        case 0x76: bop = (ch & 8) ? H8B_BIAND : H8B_BAND; break;
        case 0x77: bop = (ch & 8) ? H8B_BILD : H8B_BLD; break;
        default: return 0;
        }
    } else {
        switch (c0) {
        // The subtraction relies on H8B_BSET, H8B_BNOT and H8B_BCLR being 0, 1 and 2 in that
        // order. The bit number comes from a register in these forms.
        case 0x60: case 0x61: case 0x62: reg_bit = 1; bop = c0 - 0x60; break;
        case 0x67: bop = (ch & 8) ? H8B_BIST : H8B_BST; break;
        case 0x70: case 0x71: case 0x72:
            if (ch & 8) return 0;
            bop = c0 - 0x70;
            break;
        default: return 0;
        }
    }
    op->x = (uint8_t)bop;
    if (reg_bit) r8s(ch);
    int kind;
    if (abs) {
        op->imm = abs8(b1);
        // The immediate already holds the address, so a fixed bit number goes into sd. In the @ERd
        // form the immediate is free and carries it instead. Code that runs these kinds must look
        // in the matching field.
        if (!reg_bit) op->sd = (uint8_t)(ch & 7);
        kind = reg_bit ? H8K_BITR_A : H8K_BIT_A;
    } else {
        op->rd = (b1 >> 4) & 7;
        if (!reg_bit) op->imm = ch & 7;
        kind = reg_bit ? H8K_BITR_M : H8K_BIT_M;
    }
    // Modifying a bit costs a read and a write of the byte; testing one costs the read only.
    return done(kind, 4, 0, 0, writes ? 2 : 1);
}

}  // namespace

// Decodes into local copies, so the caller gets either a complete result or all zeros, never a
// half-filled one. Returns the length in bytes, or 0 for undefined codes and for instructions cut
// short by avail. The cost pointer may be null; op may not.
int h8_decode(const uint8_t *p, uint32_t avail, uint32_t pc, int advanced, H8Op *op, H8Cost *cost) {
    H8Op o;
    H8Cost c;
    std::memset(&o, 0, sizeof o);
    std::memset(&c, 0, sizeof c);
    // Any nonzero mode flag is reduced to 1.
    Dec d{p, avail, pc, advanced ? 1 : 0, &o, &c};
    int len = d.decode();
    if (len <= 0) {
        std::memset(op, 0, sizeof *op);
        if (cost) std::memset(cost, 0, sizeof *cost);
        return 0;
    }
    *op = o;
    if (cost) *cost = c;
    return len;
}
