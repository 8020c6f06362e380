// The H8 interpreter: runs the decoded cases of a program under the program
// contract. Per instruction: the sleep and hook checks, the case of pc, the
// state charge and the next pc, then the effects; data goes only through the
// context's callbacks.
#include "subcpu/h8_code.h"

namespace {

// s is the bit offset of the part inside the 32-bit register: with er[r] = 0x12345678, offset 8
// gives 0x56.
inline uint32_t get8(const uint32_t *er, uint32_t r, uint32_t s) { return (er[r] >> s) & 0xFF; }
inline uint32_t get16(const uint32_t *er, uint32_t r, uint32_t s) { return (er[r] >> s) & 0xFFFF; }
// Replaces eight bits and keeps the other 24. v is cut to a byte, so callers may pass wider
// results: 0x1AB at offset 16 turns 0x12345678 into 0x12AB5678.
inline void set8(uint32_t *er, uint32_t r, uint32_t s, uint32_t v) {
    er[r] = (er[r] & ~(0xFFu << s)) | ((v & 0xFF) << s);
}
// The 16-bit counterpart of set8; offset 16 reaches the upper half of the register.
inline void set16(uint32_t *er, uint32_t r, uint32_t s, uint32_t v) {
    er[r] = (er[r] & ~(0xFFFFu << s)) | ((v & 0xFFFF) << s);
}

}  // namespace

// Branch hints for the compiler; they change no result.
#define LIKELY(x) __builtin_expect(!!(x), 1)
#define UNLIKELY(x) __builtin_expect(!!(x), 0)

// Keeps pc, ccr, budget and states in locals while it runs and stores them in the context before
// each callback and at the end. They are read back after the hook, and pc and ccr after an RTE,
// but not after a memory callback: a change such a callback makes to these four fields is
// overwritten. Registers and the sleeping flag are used in the context itself, so changes to those
// count at once.
void h8_code_run(H8Code *code, H8Context *ctx) {
    // The loop tests the budget after an instruction, so without this check a spent slice would
    // still run one.
    if (ctx->budget <= 0) return;

    uint32_t *const er = ctx->er;
    // Cached for the whole run. h8_code_extend may fill slots meanwhile, but loading a new image
    // from a callback would free this table under the loop.
    const H8Op *const ops = code->ops;
    const uint32_t lo = code->lo, nslots = code->nslots;
    const int adv = ctx->advanced != 0;
    // Registers hold 32 bits and addresses fewer: 0xFF001234 in a register addresses 0x001234 in
    // advanced mode and 0x1234 in normal mode.
    const uint32_t am = adv ? 0xFFFFFF : 0xFFFF;  // address bits of a register
    const uint32_t mask = ctx->address_mask;

    uint32_t pc = ctx->pc;
    uint32_t ccr = ctx->ccr;
    int32_t budget = ctx->budget;
    int64_t states = ctx->states;

// A callback that looks at the context thus finds the states of the current instruction already
// charged and pc at the one after it.
#define SYNC() (ctx->pc = pc, ctx->ccr = (uint8_t)ccr, ctx->budget = budget, ctx->states = states)

    auto rd8 = [&](uint32_t a) -> uint32_t {
        SYNC();
        return ctx->read8(ctx->user, a & mask);
    };
    auto rd16 = [&](uint32_t a) -> uint32_t {
        SYNC();
        // Word accesses drop bit 0, so address 0x1235 reads the word at 0x1234.
        return ctx->read16(ctx->user, a & mask & ~1u);
    };
    auto wr8 = [&](uint32_t a, uint32_t v) {
        SYNC();
        ctx->write8(ctx->user, a & mask, (uint8_t)v);
    };
    auto wr16 = [&](uint32_t a, uint32_t v) {
        SYNC();
        ctx->write16(ctx->user, a & mask & ~1u, (uint16_t)v);
    };
    auto rd32 = [&](uint32_t a) -> uint32_t {
        // A long is two word accesses, high word first, and wr32 keeps the same order. Registers
        // behind the callbacks see both accesses, so the order matters.
        uint32_t h = rd16(a);
        return h << 16 | rd16(a + 2);
    };
    auto wr32 = [&](uint32_t a, uint32_t v) {
        wr16(a, v >> 16);
        wr16(a + 2, v & 0xFFFF);
    };
    // Post-increment and pre-decrement; the stack pointer keeps to 16 bits
    // in normal mode.
    auto areg_add = [&](uint32_t r, uint32_t n) {
        // In normal mode a push with R7 at 0x0000 wraps to 0xFFFE and leaves the upper half of ER7
        // alone. Other registers count in all 32 bits and are masked when used as an address.
        if (!adv && r == 7)
            er[7] = (er[7] & 0xFFFF0000u) | ((er[7] + n) & 0xFFFF);
        else
            er[r] += n;
    };
    auto push_pc = [&](uint32_t v) {
        // The frame is 4 bytes in advanced mode, with a zero top byte, and 2 in normal mode. The
        // return instructions must remove the same size.
        if (adv) {
            areg_add(7, (uint32_t)-4);
            wr32(er[7] & am, v & 0xFFFFFF);
        } else {
            areg_add(7, (uint32_t)-2);
            wr16(er[7] & am, v);
        }
    };
    // A computed transfer may reach code the descent did not see.
    auto reach = [&](uint32_t target) {
        // The result is not checked: if the target starts no instruction, the lookup at the top of
        // the loop traps with pc on that target.
        if (UNLIKELY(!h8_code_case(code, target))) h8_code_extend(code, target);
    };
    // Effective address of a memory operand; pre-decrement happens here,
    // post-increment after the access.
    auto ea = [&](const H8Op *op, uint32_t mode, uint32_t size) -> uint32_t {
        // Called once per operand, since H8M_PREDEC changes the register: with size 2, 0x1000
        // becomes 0xFFE and is the address. H8M_ABS takes the default and has its address in imm.
        switch (mode) {
        case H8M_IND: return er[op->rs] & am;
        case H8M_DISP: return (er[op->rs] + op->imm) & am;
        case H8M_POSTINC: return er[op->rs] & am;
        case H8M_PREDEC: areg_add(op->rs, 0u - size); return er[op->rs] & am;
        default: return op->imm;
        }
    };

    for (;;) {
        // Tested before each instruction, so a callback that puts the processor to sleep stops it
        // after the current one.
        if (UNLIKELY(ctx->sleeping)) break;
        if (UNLIKELY(ctx->hook != nullptr)) {
            // The hook gets the full state and may change it, so the locals are loaded again. A pc
            // it sets is the instruction that runs next.
            SYNC();
            ctx->hook(ctx->user, pc);
            pc = ctx->pc;
            ccr = ctx->ccr;
            budget = ctx->budget;
            states = ctx->states;
        }
        uint32_t off = pc - lo;
        uint32_t idx = (off >> 1) | (off << 31);
        if (UNLIKELY(idx >= nslots || !ops[idx].kind)) {
            // pc still names the address that failed and nothing has been charged for it. The
            // return skips the final SYNC, which would write the locals over what the trap did to
            // the context.
            SYNC();
            h8_untranslated_trap(ctx);
            return;
        }
        const H8Op *op = &ops[idx];
        // Charged in full before the effects, whatever is left: with 3 states left, an instruction
        // of 6 still completes and leaves -3.
        budget -= op->states;
        states += op->states;
        // Set before the effects, so calls and TRAPA can push pc as the return address and a
        // branch not taken needs no code.
        pc = op->next;

        switch (op->kind) {
        case H8K_NOP:
            break;
        case H8K_BRA:
            // Fixed targets, here and in H8K_BCC and H8K_JSR, need no reach: the descent followed
            // them when it decoded the instruction.
            pc = op->imm;
            break;
        case H8K_BCC:
            // The low four flags N Z V C form a number from 0 to 15 that selects one bit of the
            // condition's mask. With Z alone set it is 4, so bit 4 decides.
            if ((h8_cond_mask[op->x] >> (ccr & 15)) & 1) pc = op->imm;
            break;
        case H8K_JMP_REG:
            pc = er[op->rs] & am;
            reach(pc);
            break;
        case H8K_JMP_IND: {
            // Read through the callbacks, so it is the entry as memory holds it now, which may
            // differ from the one the descent took from the image.
            uint32_t t = adv ? rd32(op->imm) & 0xFFFFFF : rd16(op->imm);
            pc = t;
            reach(pc);
            break;
        }
        case H8K_JSR:
            push_pc(pc);
            pc = op->imm;
            break;
        case H8K_JSR_REG: {
            // Taken before the push, which would change the target if the register were ER7.
            uint32_t t = er[op->rs] & am;
            push_pc(pc);
            pc = t;
            reach(pc);
            break;
        }
        case H8K_JSR_IND: {
            // The table entry is read before the return address is written, so the push cannot
            // alter it.
            uint32_t t = adv ? rd32(op->imm) & 0xFFFFFF : rd16(op->imm);
            push_pc(pc);
            pc = t;
            reach(pc);
            break;
        }
        case H8K_RTS:
            if (adv) {
                uint32_t v = rd32(er[7] & am);
                areg_add(7, 4);
                // Drops the top byte of the stacked long, which may hold more than the address.
                pc = v & 0xFFFFFF;
            } else {
                uint32_t v = rd16(er[7] & am);
                areg_add(7, 2);
                pc = v;
            }
            reach(pc);
            break;
        case H8K_RTE:
            // The handler works on the context alone, so the locals go out first, and pc and ccr
            // come back. budget and states are not reloaded: a charge made by the handler would be
            // lost.
            SYNC();
            (code->rte ? code->rte : h8_rte_sub)(ctx);
            pc = ctx->pc;
            ccr = ctx->ccr;
            reach(pc);
            break;

        case H8K_LDC_IMM: ccr = op->imm; break;
        case H8K_LDC_REG: ccr = get8(er, op->rs, op->ss); break;
        case H8K_STC_REG: set8(er, op->rd, op->sd, ccr); break;
        case H8K_ANDC: ccr &= op->imm; break;
        case H8K_ORC: ccr |= op->imm; break;
        case H8K_XORC: ccr ^= op->imm; break;
        case H8K_LDC_MEM: {
            // The CCR travels as a word with the flags in the high byte: 0x8400 loads 0x84 and the
            // low byte is ignored.
            uint32_t a = ea(op, op->x, 2);
            uint32_t v = rd16(a);
            if (op->x == H8M_POSTINC) areg_add(op->rs, 2);
            ccr = v >> 8;
            break;
        }
        case H8K_STC_MEM: {
            uint32_t v = ccr;
            uint32_t a = ea(op, op->x, 2);
            // Writes the CCR into both bytes, so 0x84 is stored as 0x8484.
            wr16(a, v << 8 | v);
            break;
        }

// One mode's loads and stores in three sizes; the kinds must be numbered as base plus mode. A load
// increments the address register before it writes the result, so the loaded value wins when both
// are the same register. A store takes its value before ea runs, so pre-decrementing that register
// stores the old value: with ER1 = 0x1000, a long store to @-ER1 writes 0x1000 at 0xFFC.
#define LDST_CASES(MODE)                                                        \
    case (int)H8K_LD_B + (int)MODE: {                                                     \
        uint32_t a = ea(op, MODE, 1);                                           \
        uint32_t v = rd8(a);                                                    \
        if (MODE == H8M_POSTINC) areg_add(op->rs, 1);                           \
        h8_logic<0>(v, ccr);                                                    \
        set8(er, op->rd, op->sd, v);                                            \
        break;                                                                  \
    }                                                                           \
    case (int)H8K_LD_W + (int)MODE: {                                                     \
        uint32_t a = ea(op, MODE, 2);                                           \
        uint32_t v = rd16(a);                                                   \
        if (MODE == H8M_POSTINC) areg_add(op->rs, 2);                           \
        h8_logic<1>(v, ccr);                                                    \
        set16(er, op->rd, op->sd, v);                                           \
        break;                                                                  \
    }                                                                           \
    case (int)H8K_LD_L + (int)MODE: {                                                     \
        uint32_t a = ea(op, MODE, 4);                                           \
        uint32_t v = rd32(a);                                                   \
        if (MODE == H8M_POSTINC) areg_add(op->rs, 4);                           \
        h8_logic<2>(v, ccr);                                                    \
        er[op->rd] = v;                                                         \
        break;                                                                  \
    }                                                                           \
    case (int)H8K_ST_B + (int)MODE: {                                                     \
        uint32_t v = get8(er, op->rd, op->sd);                                  \
        uint32_t a = ea(op, MODE, 1);                                           \
        h8_logic<0>(v, ccr);                                                    \
        wr8(a, v);                                                              \
        if (MODE == H8M_POSTINC) areg_add(op->rs, 1);                           \
        break;                                                                  \
    }                                                                           \
    case (int)H8K_ST_W + (int)MODE: {                                                     \
        uint32_t v = get16(er, op->rd, op->sd);                                 \
        uint32_t a = ea(op, MODE, 2);                                           \
        h8_logic<1>(v, ccr);                                                    \
        wr16(a, v);                                                             \
        if (MODE == H8M_POSTINC) areg_add(op->rs, 2);                           \
        break;                                                                  \
    }                                                                           \
    case (int)H8K_ST_L + (int)MODE: {                                                     \
        uint32_t v = er[op->rd];                                                \
        uint32_t a = ea(op, MODE, 4);                                           \
        h8_logic<2>(v, ccr);                                                    \
        wr32(a, v);                                                             \
        if (MODE == H8M_POSTINC) areg_add(op->rs, 4);                           \
        break;                                                                  \
    }
        // A new addressing mode needs its own expansion here as well as a case in ea.
        LDST_CASES(H8M_IND)
        LDST_CASES(H8M_DISP)
        LDST_CASES(H8M_POSTINC)
        LDST_CASES(H8M_PREDEC)
        LDST_CASES(H8M_ABS)
#undef LDST_CASES

#define SRC_B(IMM) ((IMM) ? op->imm : get8(er, op->rs, op->ss))
#define SRC_W(IMM) ((IMM) ? op->imm : get16(er, op->rs, op->ss))
#define SRC_L(IMM) ((IMM) ? op->imm : er[op->rs])
#define ALU_CASES(IMM)                                                                              \
    case h8_alu_kind(H8A_MOV, H8S_B, IMM): set8(er, op->rd, op->sd, h8_logic<0>(SRC_B(IMM), ccr)); break;  \
    case h8_alu_kind(H8A_MOV, H8S_W, IMM): set16(er, op->rd, op->sd, h8_logic<1>(SRC_W(IMM), ccr)); break; \
    case h8_alu_kind(H8A_MOV, H8S_L, IMM): er[op->rd] = h8_logic<2>(SRC_L(IMM), ccr); break;               \
    case h8_alu_kind(H8A_ADD, H8S_B, IMM):                                                          \
        set8(er, op->rd, op->sd, h8_add<0>(get8(er, op->rd, op->sd), SRC_B(IMM), ccr)); break;        \
    case h8_alu_kind(H8A_ADD, H8S_W, IMM):                                                          \
        set16(er, op->rd, op->sd, h8_add<1>(get16(er, op->rd, op->sd), SRC_W(IMM), ccr)); break;      \
    case h8_alu_kind(H8A_ADD, H8S_L, IMM): er[op->rd] = h8_add<2>(er[op->rd], SRC_L(IMM), ccr); break;    \
    case h8_alu_kind(H8A_SUB, H8S_B, IMM):                                                          \
        set8(er, op->rd, op->sd, h8_sub<0>(get8(er, op->rd, op->sd), SRC_B(IMM), ccr)); break;        \
    case h8_alu_kind(H8A_SUB, H8S_W, IMM):                                                          \
        set16(er, op->rd, op->sd, h8_sub<1>(get16(er, op->rd, op->sd), SRC_W(IMM), ccr)); break;      \
    case h8_alu_kind(H8A_SUB, H8S_L, IMM): er[op->rd] = h8_sub<2>(er[op->rd], SRC_L(IMM), ccr); break;    \
    case h8_alu_kind(H8A_CMP, H8S_B, IMM): h8_sub<0>(get8(er, op->rd, op->sd), SRC_B(IMM), ccr); break;   \
    case h8_alu_kind(H8A_CMP, H8S_W, IMM): h8_sub<1>(get16(er, op->rd, op->sd), SRC_W(IMM), ccr); break;  \
    case h8_alu_kind(H8A_CMP, H8S_L, IMM): h8_sub<2>(er[op->rd], SRC_L(IMM), ccr); break;                 \
    case h8_alu_kind(H8A_AND, H8S_B, IMM):                                                          \
        set8(er, op->rd, op->sd, h8_logic<0>(get8(er, op->rd, op->sd) & SRC_B(IMM), ccr)); break;     \
    case h8_alu_kind(H8A_AND, H8S_W, IMM):                                                          \
        set16(er, op->rd, op->sd, h8_logic<1>(get16(er, op->rd, op->sd) & SRC_W(IMM), ccr)); break;   \
    case h8_alu_kind(H8A_AND, H8S_L, IMM): er[op->rd] = h8_logic<2>(er[op->rd] & SRC_L(IMM), ccr); break; \
    case h8_alu_kind(H8A_OR, H8S_B, IMM):                                                           \
        set8(er, op->rd, op->sd, h8_logic<0>(get8(er, op->rd, op->sd) | SRC_B(IMM), ccr)); break;     \
    case h8_alu_kind(H8A_OR, H8S_W, IMM):                                                           \
        set16(er, op->rd, op->sd, h8_logic<1>(get16(er, op->rd, op->sd) | SRC_W(IMM), ccr)); break;   \
    case h8_alu_kind(H8A_OR, H8S_L, IMM): er[op->rd] = h8_logic<2>(er[op->rd] | SRC_L(IMM), ccr); break;  \
    case h8_alu_kind(H8A_XOR, H8S_B, IMM):                                                          \
        set8(er, op->rd, op->sd, h8_logic<0>(get8(er, op->rd, op->sd) ^ SRC_B(IMM), ccr)); break;     \
    case h8_alu_kind(H8A_XOR, H8S_W, IMM):                                                          \
        set16(er, op->rd, op->sd, h8_logic<1>(get16(er, op->rd, op->sd) ^ SRC_W(IMM), ccr)); break;   \
    case h8_alu_kind(H8A_XOR, H8S_L, IMM): er[op->rd] = h8_logic<2>(er[op->rd] ^ SRC_L(IMM), ccr); break; \
    case h8_alu_kind(H8A_ADDX, H8S_B, IMM):                                                         \
        set8(er, op->rd, op->sd, h8_addx(get8(er, op->rd, op->sd), SRC_B(IMM), ccr)); break;          \
    case h8_alu_kind(H8A_SUBX, H8S_B, IMM):                                                         \
        set8(er, op->rd, op->sd, h8_subx(get8(er, op->rd, op->sd), SRC_B(IMM), ccr)); break;
        ALU_CASES(0)
        ALU_CASES(1)
#undef ALU_CASES

        case H8K_INC_B: set8(er, op->rd, op->sd, h8_inc<0>(get8(er, op->rd, op->sd), op->imm, ccr)); break;
        // The H8 leaves H and C unchanged on INC and DEC, so these have helpers apart from h8_add
        // and h8_sub. imm is the step.
        case H8K_INC_W: set16(er, op->rd, op->sd, h8_inc<1>(get16(er, op->rd, op->sd), op->imm, ccr)); break;
        case H8K_INC_L: er[op->rd] = h8_inc<2>(er[op->rd], op->imm, ccr); break;
        case H8K_DEC_B: set8(er, op->rd, op->sd, h8_dec<0>(get8(er, op->rd, op->sd), op->imm, ccr)); break;
        case H8K_DEC_W: set16(er, op->rd, op->sd, h8_dec<1>(get16(er, op->rd, op->sd), op->imm, ccr)); break;
        case H8K_DEC_L: er[op->rd] = h8_dec<2>(er[op->rd], op->imm, ccr); break;
        // ADDS and SUBS are address arithmetic on all 32 bits and touch no flag, so they can sit
        // between a compare and its branch.
        case H8K_ADDS: er[op->rd] += op->imm; break;
        case H8K_SUBS: er[op->rd] -= op->imm; break;
        // Negation is 0 minus the operand, so the flags come out as for a subtraction. 0x80 has no
        // positive counterpart in a byte and stays 0x80.
        case H8K_NEG_B: set8(er, op->rd, op->sd, h8_sub<0>(0, get8(er, op->rd, op->sd), ccr)); break;
        case H8K_NEG_W: set16(er, op->rd, op->sd, h8_sub<1>(0, get16(er, op->rd, op->sd), ccr)); break;
        case H8K_NEG_L: er[op->rd] = h8_sub<2>(0, er[op->rd], ccr); break;
        // The complement also sets the bits above the operand; set8 and set16 cut them off before
        // they reach the rest of the register.
        case H8K_NOT_B: set8(er, op->rd, op->sd, h8_logic<0>(~get8(er, op->rd, op->sd), ccr)); break;
        case H8K_NOT_W: set16(er, op->rd, op->sd, h8_logic<1>(~get16(er, op->rd, op->sd), ccr)); break;
        case H8K_NOT_L: er[op->rd] = h8_logic<2>(~er[op->rd], ccr); break;
        // Clears the upper byte of the word, so 0x12F0 becomes 0x00F0; the long form clears the
        // upper word.
        case H8K_EXTU_W: set16(er, op->rd, op->sd, h8_logic<1>(get16(er, op->rd, op->sd) & 0xFF, ccr)); break;
        case H8K_EXTU_L: er[op->rd] = h8_logic<2>(er[op->rd] & 0xFFFF, ccr); break;
        case H8K_EXTS_W:
            // Copies bit 7 through the upper byte, so 0x0080 becomes 0xFF80. The cast and mask
            // bring the signed result back to 16 bits before the flags are set.
            set16(er, op->rd, op->sd, h8_logic<1>((uint32_t)h8_sext8(get16(er, op->rd, op->sd)) & 0xFFFF, ccr));
            break;
        case H8K_EXTS_L: er[op->rd] = h8_logic<2>((uint32_t)h8_sext16(er[op->rd]), ccr); break;

        case H8K_SHIFT:
            // x packs operation and size as operation * 3 + size, with size 0 for byte, 1 for word
            // and 2 for long: 7 is operation 2 on a word. The decoder must number them the same
            // way.
            switch (op->x) {
#define SHIFT_CASES(K)                                                                                  \
    case K * 3 + 0: set8(er, op->rd, op->sd, h8_shift<0>(K, get8(er, op->rd, op->sd), ccr)); break;   \
    case K * 3 + 1: set16(er, op->rd, op->sd, h8_shift<1>(K, get16(er, op->rd, op->sd), ccr)); break; \
    case K * 3 + 2: er[op->rd] = h8_shift<2>(K, er[op->rd], ccr); break;
                SHIFT_CASES(H8SH_SHLL)
                SHIFT_CASES(H8SH_SHAL)
                SHIFT_CASES(H8SH_SHLR)
                SHIFT_CASES(H8SH_SHAR)
                SHIFT_CASES(H8SH_ROTXL)
                SHIFT_CASES(H8SH_ROTL)
                SHIFT_CASES(H8SH_ROTXR)
                SHIFT_CASES(H8SH_ROTR)
#undef SHIFT_CASES
            }
            break;
        // Corrects a byte after a packed decimal addition, using the H and C it left: 0x19 + 0x28
        // gives 0x41 with H set, and DAA makes it 0x47. DAS does so after a subtraction.
        case H8K_DAA: set8(er, op->rd, op->sd, h8_daa(get8(er, op->rd, op->sd), ccr)); break;
        case H8K_DAS: set8(er, op->rd, op->sd, h8_das(get8(er, op->rd, op->sd), ccr)); break;
        case H8K_MULXU_B:
            // The low byte of the destination times the source byte fills the whole word; 255 *
            // 255 = 65025 still fits. The unsigned multiplies leave the flags alone.
            set16(er, op->rd, op->sd, (get16(er, op->rd, op->sd) & 0xFF) * get8(er, op->rs, op->ss));
            break;
        case H8K_MULXU_W: er[op->rd] = (er[op->rd] & 0xFFFF) * get16(er, op->rs, op->ss); break;
        case H8K_MULXS_B:
            // The signed multiplies set N and Z, so unlike the unsigned ones they take ccr.
            set16(er, op->rd, op->sd, h8_mulxs_b(get16(er, op->rd, op->sd), get8(er, op->rs, op->ss), ccr));
            break;
        case H8K_MULXS_W: er[op->rd] = h8_mulxs_w(er[op->rd], get16(er, op->rs, op->ss), ccr); break;
        case H8K_DIVXU_B:
            // The H8 puts the quotient in the low half of the destination and the remainder in the
            // high half: 0x0107 divided by 0x10 gives 0x0710.
            set16(er, op->rd, op->sd, h8_divxu_b(get16(er, op->rd, op->sd), get8(er, op->rs, op->ss), ccr));
            break;
        // The same layout one size up: a 32-bit dividend, with a 16-bit quotient in the low word
        // and the remainder in the high word.
        case H8K_DIVXU_W: er[op->rd] = h8_divxu_w(er[op->rd], get16(er, op->rs, op->ss), ccr); break;
        case H8K_DIVXS_B:
            set16(er, op->rd, op->sd, h8_divxs_b(get16(er, op->rd, op->sd), get8(er, op->rs, op->ss), ccr));
            break;
        case H8K_DIVXS_W: er[op->rd] = h8_divxs_w(er[op->rd], get16(er, op->rs, op->ss), ccr); break;

        case H8K_BIT_R:
        case H8K_BITR_R: {
            uint32_t bit = op->kind == H8K_BIT_R ? op->imm : get8(er, op->rs, op->ss);
            // The result is stored without asking h8_bitop_writes, so for an operation that just
            // tests a bit h8_bitop must return the byte unchanged.
            set8(er, op->rd, op->sd, h8_bitop(op->x, get8(er, op->rd, op->sd), bit, ccr));
            break;
        }
        case H8K_BIT_M:
        case H8K_BITR_M:
        case H8K_BIT_A:
        case H8K_BITR_A: {
            uint32_t a, bit;
            // Selects the address and the bit number. In H8K_BIT_A imm already holds the absolute
            // address, so the bit number sits in sd.
            switch (op->kind) {
            case H8K_BIT_M: a = er[op->rd] & am; bit = op->imm; break;
            case H8K_BITR_M: a = er[op->rd] & am; bit = get8(er, op->rs, op->ss); break;
            case H8K_BIT_A: a = op->imm; bit = op->sd; break;
            default: a = op->imm; bit = get8(er, op->rs, op->ss); break;
            }
            uint32_t v = rd8(a);
            uint32_t nv = h8_bitop(op->x, v, bit, ccr);
            // Testing operations must not write: a peripheral register behind the callback could
            // react to a write the program did not make. The others read and rewrite the whole
            // byte.
            if (h8_bitop_writes(op->x)) wr8(a, nv);
            break;
        }
        case H8K_EEPMOV_B:
        case H8K_EEPMOV_W: {
            // The whole block in one step: no interrupt splits it (the
            // scheduler takes them between slices).
            uint32_t n = op->kind == H8K_EEPMOV_B ? er[4] & 0xFF : er[4] & 0xFFFF;
            // Each byte adds 4 states to the base charge, so 16 bytes cost 64 more. They are
            // charged before the copy, so the callbacks see the time at the end of the block, and
            // a long block can push the budget far below 0.
            budget -= (int32_t)(4 * n);
            states += 4 * n;
            // Copies upward one byte at a time, so a destination one above the source repeats the
            // first byte through the block. A count of 0 copies nothing.
            for (uint32_t i = 0; i < n; i++) {
                uint32_t v = rd8(er[5] & am);
                wr8(er[6] & am, v);
                er[5]++;
                er[6]++;
            }
            // The count ends at 0 as if it had been counted down; the rest of ER4 is kept.
            er[4] &= op->kind == H8K_EEPMOV_B ? ~0xFFu : ~0xFFFFu;
            break;
        }
        case H8K_TRAPA: {
            // Exception entry through vector 8 + n, with the frame an
            // interrupt writes.
            if (adv) {
                areg_add(7, (uint32_t)-4);
                // One long holds the CCR in the top byte and the return address below: CCR 0x80
                // and pc 0x001234 are stacked as 0x80001234.
                wr32(er[7] & am, (ccr & 0xFF) << 24 | (pc & 0xFFFFFF));
            } else {
                push_pc(pc);
                areg_add(7, (uint32_t)-2);
                // Normal mode stacks the CCR as a word of its own below the address, the same byte
                // in both halves.
                wr16(er[7] & am, (ccr & 0xFF) * 0x0101u);
            }
            SYNC();
            // The masks are set after the old CCR went onto the stack, so the return can restore
            // it. SYNC comes first because the query is handed the context.
            ccr |= H8_CCR_I | (code->ui_mask && code->ui_mask(ctx) ? H8_CCR_UI : 0);
            // The vector is read through the callbacks, so a handler address that differs from the
            // image's is honoured; reach adds its code if needed.
            pc = adv ? rd32(op->imm) & 0xFFFFFF : rd16(op->imm);
            reach(pc);
            break;
        }
        default:
            break;
        }
        // Leaves the loop, not the switch. Coming after the effects, it lets the last instruction
        // of a slice finish.
        if (budget <= 0) break;
    }
    // Stores the state when the slice ended through the budget or sleep, so the next call resumes
    // at pc.
    SYNC();
#undef SYNC
}
