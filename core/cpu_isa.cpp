// Decoder tables and disassembler of the R4650 instruction set.
#include "core/cpu_isa.h"

#include <cstdarg>
#include <cstdio>

// Turns a raw instruction word into an operation with its operands, and turns that into one line
// of text. cpu_decode picks the operation from a table chosen by the primary opcode, then rewrites
// the immediate into the form that operation's semantic function expects. cpu_disasm runs the same
// decoder and walks the operand format string kept in cpu_op_info, so the text follows what is
// executed. The tables are constant and nothing is remembered between calls.
#define CPU_ISA_INFO(name, mn, fmt, cost, kind) {mn, fmt, cost, CPU_KIND_##kind},
// Expanded from the same list as the CpuOp enum, so an operation's number is its index here and
// the two cannot drift apart.
const CpuOpInfo cpu_op_info[CPU_OP_COUNT] = {CPU_ISA_OPS(CPU_ISA_INFO)};
#undef CPU_ISA_INFO

#define R CPU_OP_RESERVED
// Primary opcode (bits 26-31). Groups decoded by their own tables are
// marked with RESERVED here and handled in cpu_decode.
static const CpuOp primary[64] = {
    R, R, CPU_OP_J, CPU_OP_JAL, CPU_OP_BEQ, CPU_OP_BNE, CPU_OP_BLEZ, CPU_OP_BGTZ,
    CPU_OP_ADDI, CPU_OP_ADDIU, CPU_OP_SLTI, CPU_OP_SLTIU, CPU_OP_ANDI, CPU_OP_ORI, CPU_OP_XORI, CPU_OP_LUI,
    R, R, R, R, CPU_OP_BEQL, CPU_OP_BNEL, CPU_OP_BLEZL, CPU_OP_BGTZL,
    CPU_OP_DADDI, CPU_OP_DADDIU, CPU_OP_LDL, CPU_OP_LDR, R, R, R, R,
    CPU_OP_LB, CPU_OP_LH, CPU_OP_LWL, CPU_OP_LW, CPU_OP_LBU, CPU_OP_LHU, CPU_OP_LWR, CPU_OP_LWU,
    CPU_OP_SB, CPU_OP_SH, CPU_OP_SWL, CPU_OP_SW, CPU_OP_SDL, CPU_OP_SDR, CPU_OP_SWR, CPU_OP_CACHE,
    CPU_OP_LL, CPU_OP_LWC1, R, R, CPU_OP_LLD, CPU_OP_LDC1, R, CPU_OP_LD,
    CPU_OP_SC, CPU_OP_SWC1, R, R, CPU_OP_SCD, CPU_OP_SDC1, R, CPU_OP_SD,
};
// SPECIAL (opcode 0), by function field.
static const CpuOp special[64] = {
    CPU_OP_SLL, R, CPU_OP_SRL, CPU_OP_SRA, CPU_OP_SLLV, R, CPU_OP_SRLV, CPU_OP_SRAV,
    CPU_OP_JR, CPU_OP_JALR, R, R, CPU_OP_SYSCALL, CPU_OP_BREAK, R, CPU_OP_SYNC,
    CPU_OP_MFHI, CPU_OP_MTHI, CPU_OP_MFLO, CPU_OP_MTLO, CPU_OP_DSLLV, R, CPU_OP_DSRLV, CPU_OP_DSRAV,
    CPU_OP_MULT, CPU_OP_MULTU, CPU_OP_DIV, CPU_OP_DIVU, CPU_OP_DMULT, CPU_OP_DMULTU, CPU_OP_DDIV, CPU_OP_DDIVU,
    CPU_OP_ADD, CPU_OP_ADDU, CPU_OP_SUB, CPU_OP_SUBU, CPU_OP_AND, CPU_OP_OR, CPU_OP_XOR, CPU_OP_NOR,
    R, R, CPU_OP_SLT, CPU_OP_SLTU, CPU_OP_DADD, CPU_OP_DADDU, CPU_OP_DSUB, CPU_OP_DSUBU,
    CPU_OP_TGE, CPU_OP_TGEU, CPU_OP_TLT, CPU_OP_TLTU, CPU_OP_TEQ, R, CPU_OP_TNE, R,
    CPU_OP_DSLL, R, CPU_OP_DSRL, CPU_OP_DSRA, CPU_OP_DSLL32, R, CPU_OP_DSRL32, CPU_OP_DSRA32,
};
// REGIMM (opcode 1), by rt field.
static const CpuOp regimm[32] = {
    CPU_OP_BLTZ, CPU_OP_BGEZ, CPU_OP_BLTZL, CPU_OP_BGEZL, R, R, R, R,
    CPU_OP_TGEI, CPU_OP_TGEIU, CPU_OP_TLTI, CPU_OP_TLTIU, CPU_OP_TEQI, R, CPU_OP_TNEI, R,
    CPU_OP_BLTZAL, CPU_OP_BGEZAL, CPU_OP_BLTZALL, CPU_OP_BGEZALL, R, R, R, R,
    R, R, R, R, R, R, R, R,
};
// R4650 multiply-add group (opcode 0x1C), by function field.
static const CpuOp special2[64] = {CPU_OP_MAD, CPU_OP_MADU, CPU_OP_MUL};
// Single-precision operations (COP1, fmt S), by function field.
static const CpuOp fmt_s[64] = {
    CPU_OP_ADD_S, CPU_OP_SUB_S, CPU_OP_MUL_S, CPU_OP_DIV_S, CPU_OP_SQRT_S, CPU_OP_ABS_S, CPU_OP_MOV_S, CPU_OP_NEG_S,
    CPU_OP_FPU_UNIMP, CPU_OP_FPU_UNIMP, CPU_OP_FPU_UNIMP, CPU_OP_FPU_UNIMP,
    CPU_OP_CVTW_S, CPU_OP_CVTW_S, CPU_OP_CVTW_S, CPU_OP_CVTW_S,
    R, R, R, R, R, R, R, R, R, R, R, R, R, R, R, R,
    R, CPU_OP_FPU_UNIMP, R, R, CPU_OP_CVTW_S, CPU_OP_FPU_UNIMP, R, R,
    R, R, R, R, R, R, R, R,
    CPU_OP_C_S, CPU_OP_C_S, CPU_OP_C_S, CPU_OP_C_S, CPU_OP_C_S, CPU_OP_C_S, CPU_OP_C_S, CPU_OP_C_S,
    CPU_OP_C_S, CPU_OP_C_S, CPU_OP_C_S, CPU_OP_C_S, CPU_OP_C_S, CPU_OP_C_S, CPU_OP_C_S, CPU_OP_C_S,
};
#undef R

// All register fields are filled for every word, meaningful or not; imm starts as the
// sign-extended low half and is replaced where an operation needs another form.
CpuDecoded cpu_decode(uint32_t pc, uint32_t w) {
    CpuDecoded d;
    uint32_t opc = w >> 26, fn = w & 63;
    d.o.rs = (w >> 21) & 31;
    d.o.rt = (w >> 16) & 31;
    d.o.rd = (w >> 11) & 31;
    d.o.sa = (w >> 6) & 31;
    d.o.imm = (int32_t)(int16_t)(w & 0xFFFF);
    // Offsets count words from the delay slot. At pc 0x1000 an offset of -1 gives 0x1004 +
    // 0xFFFFFFFC = 0x1000, a branch to itself; unsigned arithmetic makes the wrap well defined.
    uint32_t branch_target = pc + 4 + ((uint32_t)d.o.imm << 2);
    switch (opc) {
    case 0:
        d.op = special[fn];
        // Only the all-zero word becomes NOP. Other shifts into register 0 stay SLL, whose write
        // is dropped anyway.
        if (d.op == CPU_OP_SLL && w == 0) d.op = CPU_OP_NOP;
        if (d.op == CPU_OP_BREAK || d.op == CPU_OP_SYSCALL) d.o.imm = (int32_t)((w >> 6) & 0xFFFFF);
        // The trap code occupies bits 6-15, the bits already split into rd and sa.
        if (fn >= 0x30 && fn <= 0x36) d.o.imm = (int32_t)((w >> 6) & 0x3FF);
        break;
    case 1:
        d.op = regimm[d.o.rt];
        // Kind P here means the immediate traps and reserved encodings, which keep the signed
        // immediate; the rest are branches and need an address.
        if (cpu_op_info[d.op].kind != CPU_KIND_P) d.o.imm = (int32_t)branch_target;
        break;
    case 0x10:  // COP0
        if (d.o.rs == 0) d.op = CPU_OP_MFC0;
        else if (d.o.rs == 1) d.op = CPU_OP_DMFC0;
        else if (d.o.rs == 4) d.op = CPU_OP_MTC0;
        else if (d.o.rs == 5) d.op = CPU_OP_DMTC0;
        else if (d.o.rs & 0x10) {
            // The function field selects an operation only when the top bit of rs is set;
            // otherwise rs itself names the move.
            if (fn == 0x18) d.op = CPU_OP_ERET;
            else if (fn == 1 || fn == 2 || fn == 6 || fn == 8 || fn == 0x20) d.op = CPU_OP_TLB;
            else d.op = CPU_OP_RESERVED;
        } else d.op = CPU_OP_RESERVED;
        break;
    case 0x11:  // COP1
        switch (d.o.rs) {
        case 0: d.op = CPU_OP_MFC1; break;
        case 1: d.op = CPU_OP_DMFC1; break;
        case 2: d.op = CPU_OP_CFC1; break;
        case 4: d.op = CPU_OP_MTC1; break;
        case 5: d.op = CPU_OP_DMTC1; break;
        case 6: d.op = CPU_OP_CTC1; break;
        case 8: {
            static const CpuOp bc[4] = {CPU_OP_BC1F, CPU_OP_BC1T, CPU_OP_BC1FL, CPU_OP_BC1TL};
            // Bit 0 of rt selects branch on true, bit 1 the likely form, so 3 gives BC1TL; the
            // higher bits are ignored.
            d.op = bc[d.o.rt & 3];
            d.o.imm = (int32_t)branch_target;
            break;
        }
        case 16:
            d.op = fmt_s[fn];
            // Function 0x3C leaves 12, which cond_names prints as "lt".
            if (d.op == CPU_OP_C_S) d.o.imm = (int32_t)(fn & 15);
            break;
        case 20:
            d.op = fn == 32 ? CPU_OP_CVTS_W : CPU_OP_FPU_UNIMP;
            break;
        case 17: case 21: d.op = CPU_OP_FPU_UNIMP; break;
        default: d.op = CPU_OP_RESERVED; break;
        }
        break;
    case 0x1C:
        d.op = special2[fn];
        // Entries absent from the initialiser are zero, which equals CPU_OP_RESERVED only while
        // that operation heads the list.
        if (!d.op) d.op = CPU_OP_RESERVED;
        break;
    default:
        d.op = primary[opc];
        break;
    }
    // A second pass keyed by the final operation; anything not listed keeps the immediate set
    // above.
    switch (d.op) {
    case CPU_OP_ANDI: case CPU_OP_ORI: case CPU_OP_XORI:
        // Logical immediates are zero-extended: 0x8000 must become 32768, not -32768.
        d.o.imm = (int32_t)(w & 0xFFFF);
        break;
    case CPU_OP_LUI:
        d.o.imm = (int32_t)(w << 16);
        break;
    case CPU_OP_J: case CPU_OP_JAL:
        // The top four bits come from the delay slot's address, not the jump's: a jump at
        // 0x8FFFFFFC lands in the 0x90000000 region.
        d.o.imm = (int32_t)(((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFF) << 2));
        break;
    case CPU_OP_BEQ: case CPU_OP_BNE: case CPU_OP_BLEZ: case CPU_OP_BGTZ:
    case CPU_OP_BEQL: case CPU_OP_BNEL: case CPU_OP_BLEZL: case CPU_OP_BGTZL:
        d.o.imm = (int32_t)branch_target;
        break;
    default:
        break;
    }
    return d;
}

static const char *const gpr_names[32] = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra",
};
static const char *const cond_names[16] = {
    "f", "un", "eq", "ueq", "olt", "ult", "ole", "ule", "sf", "ngle", "seq", "ngl", "lt", "nge", "le", "ngt",
};

namespace {
// n is the length the full text would need so far, so it may exceed size after a truncated piece.
struct DisasmOut {
    char *buf;
    size_t size, n;
};
__attribute__((format(printf, 2, 3))) void out_put(DisasmOut *o, const char *fmt, ...) {
    // Without this check size - n would wrap to a huge length once the text has been cut off.
    if (o->n >= o->size) return;
    va_list ap;
    va_start(ap, fmt);
    int k = vsnprintf(o->buf + o->n, o->size - o->n, fmt, ap);
    va_end(ap);
    // vsnprintf returns the untruncated length, or a negative value on error, which adds nothing.
    if (k > 0) o->n += (size_t)k;
}
}  // namespace

// Text that does not fit is cut short, still terminated, with no sign to the caller.
char *cpu_disasm(uint32_t pc, uint32_t word, char *buf, size_t size) {
    CpuDecoded d = cpu_decode(pc, word);
    const CpuOpInfo &info = cpu_op_info[d.op];
    DisasmOut out{buf, size, 0};
#define put(...) out_put(&out, __VA_ARGS__)
    // The table's mnemonic for compares is only a pattern; the condition has to be filled in from
    // the immediate.
    if (d.op == CPU_OP_C_S) put("c.%s.s", cond_names[d.o.imm & 15]);
    else if (d.op == CPU_OP_RESERVED) put(".word 0x%08x", word);
    else put("%s", info.mnemonic);
    const char *f = info.format;
    if (*f) put(" ");
    // Letters expand to operands and other characters are copied, so "t,o(b)" with rt 4, offset 16
    // and rs 29 prints "a0,16(sp)".
    for (; *f; f++) {
        switch (*f) {
        case 'd': put("%s", gpr_names[d.o.rd]); break;
        case 's': put("%s", gpr_names[d.o.rs]); break;
        case 't': put("%s", gpr_names[d.o.rt]); break;
        case 'b': put("%s", gpr_names[d.o.rs]); break;
        case 'a': put("%u", d.o.sa); break;
        case 'i': put("%d", d.o.imm); break;
        case 'o': put("%d", d.o.imm); break;
        case 'u': put("0x%x", (uint32_t)d.o.imm); break;
        // Decoding already shifted the LUI value, so this undoes it; the unsigned cast keeps
        // 0x80010000 printing as 0x8001.
        case 'h': put("0x%x", (uint32_t)d.o.imm >> 16); break;
        case 'B': case 'T': put("0x%08x", (uint32_t)d.o.imm); break;
        case 'c': put("0x%x", (uint32_t)d.o.imm); break;
        case 'C': put("$%u", d.o.rd); break;
        // FPU fields sit differently from integer ones: the destination is in sa, the first source
        // in rd, the second in rt.
        case 'f': put("$f%u", d.o.sa); break;
        case 'g': put("$f%u", d.o.rd); break;
        case 'H': put("$f%u", d.o.rt); break;
        case 'F': put("$f%u", d.o.rt); break;
        case 'x': put("$%u", d.o.rd); break;
        case 'k': put("0x%x", d.o.rt); break;
        default: put("%c", *f); break;
        }
    }
#undef put
    // With size 8 and a needed length of 20 the terminator goes to index 7; with size 0 the buffer
    // is never touched.
    if (size) buf[out.n < size ? out.n : size - 1] = 0;
    return buf;
}
