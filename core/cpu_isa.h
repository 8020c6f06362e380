// The R4650 instruction set, written once: decoder, meaning of every
// instruction, cost, which instructions reach the runtime (and so store
// cpu_pc), and the disassembler. Every producer of the game's routines uses
// this definition: the interpreter runs the inline functions below on
// predecoded records, and generated code calls the very same functions with
// constant operands.
//
// Conventions of the semantic functions:
// - `isa_<OP>(Env &e, const CpuOperands &o)`; Env is the producer's view of
//   the runtime boundary: `e.leave()` before any call into the runtime
//   (it publishes cpu_cycles_left and stores the instruction's own address,
//   e.pc, in cpu_pc) and `e.enter()` after it (it picks up a cycle counter
//   the runtime may have changed). General registers are read and written
//   through Env too (`e.r(n)`, `e.w(n, v)`), so that a producer can keep
//   them in locals between its runtime boundaries.
// - 32-bit results are stored sign-extended; comparisons and branch
//   conditions use whole 64-bit registers; writes to register 0 are dropped.
// - Branches and jumps are sequenced by the producer (condition first, then
//   the delay slot, then the transfer); this file gives their conditions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/board_bus.h"
#include "core/cpu_fpu.h"
#include "core/cpu_hooks.h"
#include "core/cpu_reports.h"
#include "core/cpu_state.h"

// Every semantic function is forced inline: the interpreter's loop and
// generated code must not pay a call per instruction.
#define ISA_INLINE static inline __attribute__((always_inline))


// ---- instruction list ----
// X(name, mnemonic, operand format, cost, kind)
// Kinds: P plain, B branch, BL branch-likely, BA branch and link,
// BAL branch-likely and link, J jump, JAL call, JR register jump,
// JALR register call, ERET.
// Operand formats (disassembler): d s t = registers rd rs rt; a = shift;
// i = signed immediate; u = unsigned immediate; h = LUI immediate;
// o(b) = offset(base); B = branch target; T = jump target; c = code;
// C = COP0 register rd; f/g/H = FPU fd/fs/ft; F = FPU ft (loads/stores);
// x = FPU control register rd; k = cache op.
// Costs follow the cost table: multiplies 4, divides 36, the rest 1.
// Decisions where the chip's documents leave a choice:
// - MADU costs 1 like every instruction the cost table does not name.
// - Trap instructions (TEQ ... TNEI) report a hit through cpu_report_break
//   with their code field (0 for the immediate forms) and go on.
// - SYSCALL has no system to call: it is reported like BREAK, with its code.
// - SYNC is the system operation: cpu_sysop_hook(pc, 0), then nothing.
// - TLB instructions and WAIT do nothing (the R4650 has no TLB).
// - Encodings MIPS III reserves do nothing and cost 1 (RESERVED).
// - A branch or jump is charged together with its delay slot when it is
//   reached (the producer adds the slot's cost to the cost below); an
//   annulled branch-likely is charged the same, branch plus slot.
// - A branch or jump placed in another one's delay slot does nothing there.
// - Branch-and-link (BLTZAL, BGEZAL and their likely forms) write ra but
//   are branches, not calls: only JAL and JALR push shadow frames, so the
//   "BAL to get the PC" idiom cannot leave a frame behind.
#define CPU_ISA_OPS(X) \
    X(RESERVED, "reserved", "", 1, P) \
    X(NOP, "nop", "", 1, P) \
    X(SLL, "sll", "d,t,a", 1, P) \
    X(SRL, "srl", "d,t,a", 1, P) \
    X(SRA, "sra", "d,t,a", 1, P) \
    X(SLLV, "sllv", "d,t,s", 1, P) \
    X(SRLV, "srlv", "d,t,s", 1, P) \
    X(SRAV, "srav", "d,t,s", 1, P) \
    X(JR, "jr", "s", 1, JR) \
    X(JALR, "jalr", "d,s", 1, JALR) \
    X(SYSCALL, "syscall", "c", 1, P) \
    X(BREAK, "break", "c", 1, P) \
    X(SYNC, "sync", "", 1, P) \
    X(MFHI, "mfhi", "d", 1, P) \
    X(MTHI, "mthi", "s", 1, P) \
    X(MFLO, "mflo", "d", 1, P) \
    X(MTLO, "mtlo", "s", 1, P) \
    X(DSLLV, "dsllv", "d,t,s", 1, P) \
    X(DSRLV, "dsrlv", "d,t,s", 1, P) \
    X(DSRAV, "dsrav", "d,t,s", 1, P) \
    X(MULT, "mult", "s,t", 4, P) \
    X(MULTU, "multu", "s,t", 4, P) \
    X(DIV, "div", "s,t", 36, P) \
    X(DIVU, "divu", "s,t", 36, P) \
    X(DMULT, "dmult", "s,t", 1, P) \
    X(DMULTU, "dmultu", "s,t", 1, P) \
    X(DDIV, "ddiv", "s,t", 1, P) \
    X(DDIVU, "ddivu", "s,t", 1, P) \
    X(ADD, "add", "d,s,t", 1, P) \
    X(ADDU, "addu", "d,s,t", 1, P) \
    X(SUB, "sub", "d,s,t", 1, P) \
    X(SUBU, "subu", "d,s,t", 1, P) \
    X(AND, "and", "d,s,t", 1, P) \
    X(OR, "or", "d,s,t", 1, P) \
    X(XOR, "xor", "d,s,t", 1, P) \
    X(NOR, "nor", "d,s,t", 1, P) \
    X(SLT, "slt", "d,s,t", 1, P) \
    X(SLTU, "sltu", "d,s,t", 1, P) \
    X(DADD, "dadd", "d,s,t", 1, P) \
    X(DADDU, "daddu", "d,s,t", 1, P) \
    X(DSUB, "dsub", "d,s,t", 1, P) \
    X(DSUBU, "dsubu", "d,s,t", 1, P) \
    X(TGE, "tge", "s,t", 1, P) \
    X(TGEU, "tgeu", "s,t", 1, P) \
    X(TLT, "tlt", "s,t", 1, P) \
    X(TLTU, "tltu", "s,t", 1, P) \
    X(TEQ, "teq", "s,t", 1, P) \
    X(TNE, "tne", "s,t", 1, P) \
    X(DSLL, "dsll", "d,t,a", 1, P) \
    X(DSRL, "dsrl", "d,t,a", 1, P) \
    X(DSRA, "dsra", "d,t,a", 1, P) \
    X(DSLL32, "dsll32", "d,t,a", 1, P) \
    X(DSRL32, "dsrl32", "d,t,a", 1, P) \
    X(DSRA32, "dsra32", "d,t,a", 1, P) \
    X(BLTZ, "bltz", "s,B", 1, B) \
    X(BGEZ, "bgez", "s,B", 1, B) \
    X(BLTZL, "bltzl", "s,B", 1, BL) \
    X(BGEZL, "bgezl", "s,B", 1, BL) \
    X(TGEI, "tgei", "s,i", 1, P) \
    X(TGEIU, "tgeiu", "s,i", 1, P) \
    X(TLTI, "tlti", "s,i", 1, P) \
    X(TLTIU, "tltiu", "s,i", 1, P) \
    X(TEQI, "teqi", "s,i", 1, P) \
    X(TNEI, "tnei", "s,i", 1, P) \
    X(BLTZAL, "bltzal", "s,B", 1, BA) \
    X(BGEZAL, "bgezal", "s,B", 1, BA) \
    X(BLTZALL, "bltzall", "s,B", 1, BAL) \
    X(BGEZALL, "bgezall", "s,B", 1, BAL) \
    X(J, "j", "T", 1, J) \
    X(JAL, "jal", "T", 1, JAL) \
    X(BEQ, "beq", "s,t,B", 1, B) \
    X(BNE, "bne", "s,t,B", 1, B) \
    X(BLEZ, "blez", "s,B", 1, B) \
    X(BGTZ, "bgtz", "s,B", 1, B) \
    X(BEQL, "beql", "s,t,B", 1, BL) \
    X(BNEL, "bnel", "s,t,B", 1, BL) \
    X(BLEZL, "blezl", "s,B", 1, BL) \
    X(BGTZL, "bgtzl", "s,B", 1, BL) \
    X(ADDI, "addi", "t,s,i", 1, P) \
    X(ADDIU, "addiu", "t,s,i", 1, P) \
    X(SLTI, "slti", "t,s,i", 1, P) \
    X(SLTIU, "sltiu", "t,s,i", 1, P) \
    X(ANDI, "andi", "t,s,u", 1, P) \
    X(ORI, "ori", "t,s,u", 1, P) \
    X(XORI, "xori", "t,s,u", 1, P) \
    X(LUI, "lui", "t,h", 1, P) \
    X(DADDI, "daddi", "t,s,i", 1, P) \
    X(DADDIU, "daddiu", "t,s,i", 1, P) \
    X(MAD, "mad", "s,t", 4, P) \
    X(MADU, "madu", "s,t", 1, P) \
    X(MUL, "mul", "d,s,t", 4, P) \
    X(MFC0, "mfc0", "t,C", 1, P) \
    X(DMFC0, "dmfc0", "t,C", 1, P) \
    X(MTC0, "mtc0", "t,C", 1, P) \
    X(DMTC0, "dmtc0", "t,C", 1, P) \
    X(ERET, "eret", "", 1, ERET) \
    X(TLB, "tlbop", "", 1, P) \
    X(LB, "lb", "t,o(b)", 1, P) \
    X(LH, "lh", "t,o(b)", 1, P) \
    X(LWL, "lwl", "t,o(b)", 1, P) \
    X(LW, "lw", "t,o(b)", 1, P) \
    X(LBU, "lbu", "t,o(b)", 1, P) \
    X(LHU, "lhu", "t,o(b)", 1, P) \
    X(LWR, "lwr", "t,o(b)", 1, P) \
    X(LWU, "lwu", "t,o(b)", 1, P) \
    X(LDL, "ldl", "t,o(b)", 1, P) \
    X(LDR, "ldr", "t,o(b)", 1, P) \
    X(LD, "ld", "t,o(b)", 1, P) \
    X(LL, "ll", "t,o(b)", 1, P) \
    X(LLD, "lld", "t,o(b)", 1, P) \
    X(SB, "sb", "t,o(b)", 1, P) \
    X(SH, "sh", "t,o(b)", 1, P) \
    X(SWL, "swl", "t,o(b)", 1, P) \
    X(SW, "sw", "t,o(b)", 1, P) \
    X(SDL, "sdl", "t,o(b)", 1, P) \
    X(SDR, "sdr", "t,o(b)", 1, P) \
    X(SWR, "swr", "t,o(b)", 1, P) \
    X(SD, "sd", "t,o(b)", 1, P) \
    X(SC, "sc", "t,o(b)", 1, P) \
    X(SCD, "scd", "t,o(b)", 1, P) \
    X(CACHE, "cache", "k,o(b)", 1, P) \
    X(LWC1, "lwc1", "F,o(b)", 1, P) \
    X(SWC1, "swc1", "F,o(b)", 1, P) \
    X(LDC1, "ldc1", "F,o(b)", 1, P) \
    X(SDC1, "sdc1", "F,o(b)", 1, P) \
    X(MFC1, "mfc1", "t,g", 1, P) \
    X(DMFC1, "dmfc1", "t,g", 1, P) \
    X(CFC1, "cfc1", "t,x", 1, P) \
    X(MTC1, "mtc1", "t,g", 1, P) \
    X(DMTC1, "dmtc1", "t,g", 1, P) \
    X(CTC1, "ctc1", "t,x", 1, P) \
    X(BC1F, "bc1f", "B", 1, B) \
    X(BC1T, "bc1t", "B", 1, B) \
    X(BC1FL, "bc1fl", "B", 1, BL) \
    X(BC1TL, "bc1tl", "B", 1, BL) \
    X(ADD_S, "add.s", "f,g,H", 1, P) \
    X(SUB_S, "sub.s", "f,g,H", 1, P) \
    X(MUL_S, "mul.s", "f,g,H", 1, P) \
    X(DIV_S, "div.s", "f,g,H", 1, P) \
    X(SQRT_S, "sqrt.s", "f,g", 1, P) \
    X(ABS_S, "abs.s", "f,g", 1, P) \
    X(MOV_S, "mov.s", "f,g", 1, P) \
    X(NEG_S, "neg.s", "f,g", 1, P) \
    X(CVTW_S, "cvt.w.s", "f,g", 1, P) \
    X(CVTS_W, "cvt.s.w", "f,g", 1, P) \
    X(C_S, "c.cond.s", "g,H", 1, P) \
    X(FPU_UNIMP, "cop1", "", 1, P)

#define CPU_ISA_ENUM(name, mn, fmt, cost, kind) CPU_OP_##name,
enum CpuOp : uint8_t { CPU_ISA_OPS(CPU_ISA_ENUM) CPU_OP_COUNT };
#undef CPU_ISA_ENUM

enum CpuKind : uint8_t { CPU_KIND_P, CPU_KIND_B, CPU_KIND_BL, CPU_KIND_BA, CPU_KIND_BAL,
                         CPU_KIND_J, CPU_KIND_JAL, CPU_KIND_JR, CPU_KIND_JALR, CPU_KIND_ERET };

struct CpuOpInfo {
    const char *mnemonic;
    const char *format;
    uint8_t cost;
    CpuKind kind;
};
extern const CpuOpInfo cpu_op_info[CPU_OP_COUNT];

// Operands of one decoded instruction. imm holds, by instruction: the
// sign-extended or zero-extended immediate, the LUI value already shifted,
// the 20-bit BREAK/SYSCALL code, the 10-bit trap code, the branch or jump
// target address, the compare condition (C.cond.S) or the cache operation.
struct CpuOperands {
    uint8_t rs, rt, rd, sa;
    int32_t imm;
};

struct CpuDecoded {
    CpuOp op;
    CpuOperands o;
};

// Table-driven decode of one instruction word at address pc.
CpuDecoded cpu_decode(uint32_t pc, uint32_t word);
// True for instructions whose delay slot follows (every branch and jump but ERET).
static inline bool cpu_op_has_delay_slot(CpuOp op) {
    CpuKind k = cpu_op_info[op].kind;
    return k != CPU_KIND_P && k != CPU_KIND_ERET;
}
// One line of disassembly ("addiu sp,sp,-32"); returns buf.
char *cpu_disasm(uint32_t pc, uint32_t word, char *buf, size_t size);

// ---- helpers ----
ISA_INLINE uint64_t isa_sx32(uint32_t v) { return (uint64_t)(int64_t)(int32_t)v; }
// General registers go through the producer's Env: `e.r(n)` reads register
// n as a host-order value, `e.w(n, v)` writes it (register 0 excluded by
// the caller). IsaDirectRegs is the register file itself (cpu_state); a
// producer may instead keep registers in locals, provided cpu_state holds
// them whenever the runtime can see it (its leave()) and it picks them up
// again after (its enter()).
struct IsaDirectRegs {
    static inline __attribute__((always_inline)) uint64_t r(int n) { return be64(cpu_state.gpr[n]); }
    static inline __attribute__((always_inline)) void w(int n, uint64_t v) { cpu_state.gpr[n] = be64(v); }
};
template <class E> ISA_INLINE uint64_t isa_r(E &e, int r) { return e.r(r); }
template <class E> ISA_INLINE uint32_t isa_r32(E &e, int r) { return (uint32_t)e.r(r); }
template <class E> ISA_INLINE void isa_w(E &e, int r, uint64_t v) { if (r) e.w(r, v); }
template <class E> ISA_INLINE void isa_w32(E &e, int r, uint32_t v) { if (r) e.w(r, isa_sx32(v)); }
template <class E> ISA_INLINE uint32_t isa_ea(E &e, const CpuOperands &o) { return isa_r32(e, o.rs) + (uint32_t)o.imm; }
// The same on the register file itself.
ISA_INLINE uint64_t isa_r(int r) { return be64(cpu_state.gpr[r]); }
ISA_INLINE uint32_t isa_r32(int r) { return (uint32_t)be64(cpu_state.gpr[r]); }
ISA_INLINE void isa_w(int r, uint64_t v) { if (r) cpu_state.gpr[r] = be64(v); }
ISA_INLINE void isa_w32(int r, uint32_t v) { if (r) cpu_state.gpr[r] = be64(isa_sx32(v)); }

// ---- memory: the RAM window, else the bus ----
// RAM window: (address AND 0x0FFFFFFF) + size <= 16 MiB reaches main RAM at
// that offset, in every mirror. Anything else is a bus access with the full
// address. No alignment checks: an odd address reads the bytes at it.
ISA_INLINE bool isa_in_window(uint32_t a, uint32_t size) {
    return (a & 0x0FFFFFFF) <= CPU_RAM_SIZE - size;
}
// A producer that has already checked a whole run of accesses against the
// window says so with `static constexpr bool ram_known = true` in its
// interface: the accesses then go straight to RAM.
template <class E> constexpr bool isa_ram_known() {
    if constexpr (requires { E::ram_known; }) return E::ram_known;
    else return false;
}
// The host byte of a RAM-window address. A producer whose run check also
// worked out where the run's span lies in cpu_ram gives `ram_at(a)`, so
// that each access is that host pointer plus a constant.
template <class E> ISA_INLINE uint8_t *isa_ram_at(E &e, uint32_t a) {
    if constexpr (requires { e.ram_at(a); }) return e.ram_at(a);
    else return cpu_ram + (a & 0x0FFFFFFF);
}

template <class E> ISA_INLINE uint32_t isa_read8(E &e, uint32_t a) {
    if (isa_ram_known<E>() || __builtin_expect(isa_in_window(a, 1), 1)) return *isa_ram_at(e, a);
    e.leave();
    uint32_t v = board_read(a, 1) & 0xFF;
    e.enter();
    return v;
}
template <class E> ISA_INLINE uint32_t isa_read16(E &e, uint32_t a) {
    if (isa_ram_known<E>() || __builtin_expect(isa_in_window(a, 2), 1)) {
        uint16_t v;
        memcpy(&v, isa_ram_at(e, a), 2);
        return be16(v);
    }
    e.leave();
    uint32_t v = board_read(a, 2) & 0xFFFF;
    e.enter();
    return v;
}
template <class E> ISA_INLINE uint32_t isa_read32(E &e, uint32_t a) {
    if (isa_ram_known<E>() || __builtin_expect(isa_in_window(a, 4), 1)) {
        uint32_t v;
        memcpy(&v, isa_ram_at(e, a), 4);
        return be32(v);
    }
    e.leave();
    uint32_t v = board_read(a, 4);
    e.enter();
    return v;
}
// 64-bit accesses: inside the window one 8-byte access; outside it two
// 4-byte bus accesses, the high word at the address, the low word at +4
// (the bus takes 1, 2 and 4 bytes only).
template <class E> ISA_INLINE uint64_t isa_read64(E &e, uint32_t a) {
    if (isa_ram_known<E>() || __builtin_expect(isa_in_window(a, 8), 1)) {
        uint64_t v;
        memcpy(&v, isa_ram_at(e, a), 8);
        return be64(v);
    }
    uint64_t hi = isa_read32(e, a);
    return (hi << 32) | isa_read32(e, a + 4);
}
template <class E> ISA_INLINE void isa_write8(E &e, uint32_t a, uint32_t v) {
    if (isa_ram_known<E>() || __builtin_expect(isa_in_window(a, 1), 1)) {
        *isa_ram_at(e, a) = (uint8_t)v;
        return;
    }
    e.leave();
    board_write(a, 1, v & 0xFF);
    e.enter();
}
template <class E> ISA_INLINE void isa_write16(E &e, uint32_t a, uint32_t v) {
    if (isa_ram_known<E>() || __builtin_expect(isa_in_window(a, 2), 1)) {
        uint16_t w = be16((uint16_t)v);
        memcpy(isa_ram_at(e, a), &w, 2);
        return;
    }
    e.leave();
    board_write(a, 2, v & 0xFFFF);
    e.enter();
}
template <class E> ISA_INLINE void isa_write32(E &e, uint32_t a, uint32_t v) {
    if (isa_ram_known<E>() || __builtin_expect(isa_in_window(a, 4), 1)) {
        uint32_t w = be32(v);
        memcpy(isa_ram_at(e, a), &w, 4);
        return;
    }
    e.leave();
    board_write(a, 4, v);
    e.enter();
}
template <class E> ISA_INLINE void isa_write64(E &e, uint32_t a, uint64_t v) {
    if (isa_ram_known<E>() || __builtin_expect(isa_in_window(a, 8), 1)) {
        uint64_t w = be64(v);
        memcpy(isa_ram_at(e, a), &w, 8);
        return;
    }
    isa_write32(e, a, (uint32_t)(v >> 32));
    isa_write32(e, a + 4, (uint32_t)v);
}

#define ISA(name) template <class E> ISA_INLINE void isa_##name([[maybe_unused]] E &e, [[maybe_unused]] const CpuOperands &o)

ISA(RESERVED) {}
ISA(NOP) {}
ISA(TLB) {}
ISA(FPU_UNIMP) {
    // Double precision and 64-bit integer formats: the R4650 implements none
    // of them. The unimplemented-operation cause, reported as the chip
    // would trap; the destination is left alone.
    uint32_t fcsr = (cpu_fcsr() & ~0x3F000u) | FP_CAUSE_E;
    cpu_fcsr_set(fcsr);
    e.leave();
    cpu_report_fpe(FP_CAUSE_E, fcsr, 'd');
    e.enter();
}

// ---- shifts ----
ISA(SLL) { isa_w32(e, o.rd, isa_r32(e, o.rt) << o.sa); }
ISA(SRL) { isa_w32(e, o.rd, isa_r32(e, o.rt) >> o.sa); }
ISA(SRA) { isa_w32(e, o.rd, (uint32_t)((int32_t)isa_r32(e, o.rt) >> o.sa)); }
ISA(SLLV) { isa_w32(e, o.rd, isa_r32(e, o.rt) << (isa_r32(e, o.rs) & 31)); }
ISA(SRLV) { isa_w32(e, o.rd, isa_r32(e, o.rt) >> (isa_r32(e, o.rs) & 31)); }
ISA(SRAV) { isa_w32(e, o.rd, (uint32_t)((int32_t)isa_r32(e, o.rt) >> (isa_r32(e, o.rs) & 31))); }
ISA(DSLLV) { isa_w(e, o.rd, isa_r(e, o.rt) << (isa_r32(e, o.rs) & 63)); }
ISA(DSRLV) { isa_w(e, o.rd, isa_r(e, o.rt) >> (isa_r32(e, o.rs) & 63)); }
ISA(DSRAV) { isa_w(e, o.rd, (uint64_t)((int64_t)isa_r(e, o.rt) >> (isa_r32(e, o.rs) & 63))); }
ISA(DSLL) { isa_w(e, o.rd, isa_r(e, o.rt) << o.sa); }
ISA(DSRL) { isa_w(e, o.rd, isa_r(e, o.rt) >> o.sa); }
ISA(DSRA) { isa_w(e, o.rd, (uint64_t)((int64_t)isa_r(e, o.rt) >> o.sa)); }
ISA(DSLL32) { isa_w(e, o.rd, isa_r(e, o.rt) << (o.sa + 32)); }
ISA(DSRL32) { isa_w(e, o.rd, isa_r(e, o.rt) >> (o.sa + 32)); }
ISA(DSRA32) { isa_w(e, o.rd, (uint64_t)((int64_t)isa_r(e, o.rt) >> (o.sa + 32))); }

// ---- ALU (no overflow traps) ----
ISA(ADD) { isa_w32(e, o.rd, isa_r32(e, o.rs) + isa_r32(e, o.rt)); }
ISA(ADDU) { isa_w32(e, o.rd, isa_r32(e, o.rs) + isa_r32(e, o.rt)); }
ISA(SUB) { isa_w32(e, o.rd, isa_r32(e, o.rs) - isa_r32(e, o.rt)); }
ISA(SUBU) { isa_w32(e, o.rd, isa_r32(e, o.rs) - isa_r32(e, o.rt)); }
ISA(AND) { isa_w(e, o.rd, isa_r(e, o.rs) & isa_r(e, o.rt)); }
ISA(OR) { isa_w(e, o.rd, isa_r(e, o.rs) | isa_r(e, o.rt)); }
ISA(XOR) { isa_w(e, o.rd, isa_r(e, o.rs) ^ isa_r(e, o.rt)); }
ISA(NOR) { isa_w(e, o.rd, ~(isa_r(e, o.rs) | isa_r(e, o.rt))); }
ISA(SLT) { isa_w(e, o.rd, (int64_t)isa_r(e, o.rs) < (int64_t)isa_r(e, o.rt)); }
ISA(SLTU) { isa_w(e, o.rd, isa_r(e, o.rs) < isa_r(e, o.rt)); }
ISA(DADD) { isa_w(e, o.rd, isa_r(e, o.rs) + isa_r(e, o.rt)); }
ISA(DADDU) { isa_w(e, o.rd, isa_r(e, o.rs) + isa_r(e, o.rt)); }
ISA(DSUB) { isa_w(e, o.rd, isa_r(e, o.rs) - isa_r(e, o.rt)); }
ISA(DSUBU) { isa_w(e, o.rd, isa_r(e, o.rs) - isa_r(e, o.rt)); }
ISA(ADDI) { isa_w32(e, o.rt, isa_r32(e, o.rs) + (uint32_t)o.imm); }
ISA(ADDIU) { isa_w32(e, o.rt, isa_r32(e, o.rs) + (uint32_t)o.imm); }
ISA(DADDI) { isa_w(e, o.rt, isa_r(e, o.rs) + (uint64_t)(int64_t)o.imm); }
ISA(DADDIU) { isa_w(e, o.rt, isa_r(e, o.rs) + (uint64_t)(int64_t)o.imm); }
ISA(SLTI) { isa_w(e, o.rt, (int64_t)isa_r(e, o.rs) < (int64_t)o.imm); }
ISA(SLTIU) { isa_w(e, o.rt, isa_r(e, o.rs) < (uint64_t)(int64_t)o.imm); }
ISA(ANDI) { isa_w(e, o.rt, isa_r(e, o.rs) & (uint32_t)o.imm); }
ISA(ORI) { isa_w(e, o.rt, isa_r(e, o.rs) | (uint32_t)o.imm); }
ISA(XORI) { isa_w(e, o.rt, isa_r(e, o.rs) ^ (uint32_t)o.imm); }
ISA(LUI) { isa_w32(e, o.rt, (uint32_t)o.imm); }

// ---- HI and LO ----
// A producer may keep HI and LO itself (hi(), lo(), hi_set(), lo_set() in
// its interface); otherwise they live in cpu_state.
template <class E> ISA_INLINE uint64_t isa_hi(E &e) {
    if constexpr (requires { e.hi(); }) return e.hi();
    else return cpu_hi();
}
template <class E> ISA_INLINE uint64_t isa_lo(E &e) {
    if constexpr (requires { e.lo(); }) return e.lo();
    else return cpu_lo();
}
template <class E> ISA_INLINE void isa_hi_set(E &e, uint64_t v) {
    if constexpr (requires { e.hi_set(v); }) e.hi_set(v);
    else cpu_hi_set(v);
}
template <class E> ISA_INLINE void isa_lo_set(E &e, uint64_t v) {
    if constexpr (requires { e.lo_set(v); }) e.lo_set(v);
    else cpu_lo_set(v);
}
template <class E> ISA_INLINE void isa_hi_set32(E &e, uint32_t v) { isa_hi_set(e, isa_sx32(v)); }
template <class E> ISA_INLINE void isa_lo_set32(E &e, uint32_t v) { isa_lo_set(e, isa_sx32(v)); }
ISA(MFHI) { isa_w(e, o.rd, isa_hi(e)); }
ISA(MFLO) { isa_w(e, o.rd, isa_lo(e)); }
ISA(MTHI) { isa_hi_set(e, isa_r(e, o.rs)); }
ISA(MTLO) { isa_lo_set(e, isa_r(e, o.rs)); }
ISA(MULT) {
    int64_t p = (int64_t)(int32_t)isa_r32(e, o.rs) * (int32_t)isa_r32(e, o.rt);
    isa_lo_set32(e, (uint32_t)p);
    isa_hi_set32(e, (uint32_t)((uint64_t)p >> 32));
}
ISA(MULTU) {
    uint64_t p = (uint64_t)isa_r32(e, o.rs) * isa_r32(e, o.rt);
    isa_lo_set32(e, (uint32_t)p);
    isa_hi_set32(e, (uint32_t)(p >> 32));
}
ISA(MUL) { isa_w32(e, o.rd, (uint32_t)((int64_t)(int32_t)isa_r32(e, o.rs) * (int32_t)isa_r32(e, o.rt))); }
ISA(MAD) {
    uint64_t acc = ((uint64_t)(uint32_t)isa_hi(e) << 32) | (uint32_t)isa_lo(e);
    acc += (uint64_t)((int64_t)(int32_t)isa_r32(e, o.rs) * (int32_t)isa_r32(e, o.rt));
    isa_lo_set32(e, (uint32_t)acc);
    isa_hi_set32(e, (uint32_t)(acc >> 32));
}
ISA(MADU) {
    uint64_t acc = ((uint64_t)(uint32_t)isa_hi(e) << 32) | (uint32_t)isa_lo(e);
    acc += (uint64_t)isa_r32(e, o.rs) * isa_r32(e, o.rt);
    isa_lo_set32(e, (uint32_t)acc);
    isa_hi_set32(e, (uint32_t)(acc >> 32));
}
// A zero divisor gives one report and then LO = HI = 0; INT_MIN / -1 gives
// LO = INT_MIN, HI = 0 (the quotient wraps), without a report.
ISA(DIV) {
    int32_t n = (int32_t)isa_r32(e, o.rs), d = (int32_t)isa_r32(e, o.rt);
    if (d == 0) {
        e.leave();
        cpu_report_div_zero("signed divide by zero");
        e.enter();
        isa_lo_set(e, 0);
        isa_hi_set(e, 0);
    } else if (d == -1) {
        isa_lo_set32(e, 0u - (uint32_t)n);
        isa_hi_set(e, 0);
    } else {
        isa_lo_set32(e, (uint32_t)(n / d));
        isa_hi_set32(e, (uint32_t)(n % d));
    }
}
ISA(DIVU) {
    uint32_t n = isa_r32(e, o.rs), d = isa_r32(e, o.rt);
    if (d == 0) {
        e.leave();
        cpu_report_div_zero("unsigned divide by zero");
        e.enter();
        isa_lo_set(e, 0);
        isa_hi_set(e, 0);
    } else {
        isa_lo_set32(e, n / d);
        isa_hi_set32(e, n % d);
    }
}
ISA(DMULT) {
    __int128 p = (__int128)(int64_t)isa_r(e, o.rs) * (int64_t)isa_r(e, o.rt);
    isa_lo_set(e, (uint64_t)p);
    isa_hi_set(e, (uint64_t)((unsigned __int128)p >> 64));
}
ISA(DMULTU) {
    unsigned __int128 p = (unsigned __int128)isa_r(e, o.rs) * isa_r(e, o.rt);
    isa_lo_set(e, (uint64_t)p);
    isa_hi_set(e, (uint64_t)(p >> 64));
}
// 64-bit divides follow the 32-bit rules for a zero divisor and for the
// one quotient that overflows.
ISA(DDIV) {
    int64_t n = (int64_t)isa_r(e, o.rs), d = (int64_t)isa_r(e, o.rt);
    if (d == 0) {
        e.leave();
        cpu_report_div_zero("signed divide by zero");
        e.enter();
        isa_lo_set(e, 0);
        isa_hi_set(e, 0);
    } else if (d == -1) {
        isa_lo_set(e, 0 - (uint64_t)n);
        isa_hi_set(e, 0);
    } else {
        isa_lo_set(e, (uint64_t)(n / d));
        isa_hi_set(e, (uint64_t)(n % d));
    }
}
ISA(DDIVU) {
    uint64_t n = isa_r(e, o.rs), d = isa_r(e, o.rt);
    if (d == 0) {
        e.leave();
        cpu_report_div_zero("unsigned divide by zero");
        e.enter();
        isa_lo_set(e, 0);
        isa_hi_set(e, 0);
    } else {
        isa_lo_set(e, n / d);
        isa_hi_set(e, n % d);
    }
}

// ---- faults and system operations ----
ISA(BREAK) {
    e.leave();
    cpu_report_break(e.pc, (uint32_t)o.imm);
    e.enter();
}
ISA(SYSCALL) {
    e.leave();
    cpu_report_break(e.pc, (uint32_t)o.imm);
    e.enter();
}
ISA(SYNC) {
    e.leave();
    cpu_sysop_hook(e.pc, 0);
    e.enter();
}
template <class E> ISA_INLINE void isa_trap_if(E &e, bool hit, const CpuOperands &o) {
    if (__builtin_expect(!hit, 1)) return;
    e.leave();
    cpu_report_break(e.pc, (uint32_t)o.imm);
    e.enter();
}
ISA(TGE) { isa_trap_if(e, (int64_t)isa_r(e, o.rs) >= (int64_t)isa_r(e, o.rt), o); }
ISA(TGEU) { isa_trap_if(e, isa_r(e, o.rs) >= isa_r(e, o.rt), o); }
ISA(TLT) { isa_trap_if(e, (int64_t)isa_r(e, o.rs) < (int64_t)isa_r(e, o.rt), o); }
ISA(TLTU) { isa_trap_if(e, isa_r(e, o.rs) < isa_r(e, o.rt), o); }
ISA(TEQ) { isa_trap_if(e, isa_r(e, o.rs) == isa_r(e, o.rt), o); }
ISA(TNE) { isa_trap_if(e, isa_r(e, o.rs) != isa_r(e, o.rt), o); }
// The immediate forms carry no code; the trap is reported with code 0.
#define ISA_TRAPI(name, cond) \
    ISA(name) { \
        CpuOperands z = o; \
        z.imm = 0; \
        isa_trap_if(e, cond, z); \
    }
ISA_TRAPI(TGEI, (int64_t)isa_r(e, o.rs) >= (int64_t)o.imm)
ISA_TRAPI(TGEIU, isa_r(e, o.rs) >= (uint64_t)(int64_t)o.imm)
ISA_TRAPI(TLTI, (int64_t)isa_r(e, o.rs) < (int64_t)o.imm)
ISA_TRAPI(TLTIU, isa_r(e, o.rs) < (uint64_t)(int64_t)o.imm)
ISA_TRAPI(TEQI, (int64_t)isa_r(e, o.rs) == (int64_t)o.imm)
ISA_TRAPI(TNEI, (int64_t)isa_r(e, o.rs) != (int64_t)o.imm)
#undef ISA_TRAPI

// ---- COP0 ----
ISA(MFC0) { isa_w32(e, o.rt, cpu_cop0_32(o.rd)); }
ISA(DMFC0) { isa_w(e, o.rt, cpu_cop0(o.rd)); }
ISA(MTC0) {
    cpu_cop0_set(o.rd, isa_r(e, o.rt));
    e.leave();
    cpu_mtc0_effect(e.pc, o.rd);
    e.enter();
}
ISA(DMTC0) {
    cpu_cop0_set(o.rd, isa_r(e, o.rt));
    e.leave();
    cpu_mtc0_effect(e.pc, o.rd);
    e.enter();
}
ISA(CACHE) {
    e.leave();
    cpu_cache_hook(e.pc, o.rt, isa_ea(e, o));
    e.enter();
}

// ---- loads and stores ----
ISA(LB) { uint32_t v = isa_read8(e, isa_ea(e, o)); isa_w(e, o.rt, (uint64_t)(int64_t)(int8_t)v); }
ISA(LBU) { uint32_t v = isa_read8(e, isa_ea(e, o)); isa_w(e, o.rt, v); }
ISA(LH) { uint32_t v = isa_read16(e, isa_ea(e, o)); isa_w(e, o.rt, (uint64_t)(int64_t)(int16_t)v); }
ISA(LHU) { uint32_t v = isa_read16(e, isa_ea(e, o)); isa_w(e, o.rt, v); }
ISA(LW) { uint32_t v = isa_read32(e, isa_ea(e, o)); isa_w32(e, o.rt, v); }
ISA(LL) { uint32_t v = isa_read32(e, isa_ea(e, o)); isa_w32(e, o.rt, v); }
ISA(LWU) { uint32_t v = isa_read32(e, isa_ea(e, o)); isa_w(e, o.rt, v); }
ISA(LD) { uint64_t v = isa_read64(e, isa_ea(e, o)); isa_w(e, o.rt, v); }
ISA(LLD) { uint64_t v = isa_read64(e, isa_ea(e, o)); isa_w(e, o.rt, v); }
// A word that a checked run loads and then stores unchanged: the load also
// hands back the word as memory holds it, and the store writes that word,
// so the value is not byte-swapped there and back (the bytes written are
// the same). RAM-window producers only.
template <class E> ISA_INLINE void isa_lw_keep(E &e, const CpuOperands &o, uint32_t &word) {
    static_assert(isa_ram_known<E>());
    memcpy(&word, isa_ram_at(e, isa_ea(e, o)), 4);
    isa_w32(e, o.rt, be32(word));
}
template <class E> ISA_INLINE void isa_sw_kept(E &e, const CpuOperands &o, uint32_t word) {
    static_assert(isa_ram_known<E>());
    memcpy(isa_ram_at(e, isa_ea(e, o)), &word, 4);
}
ISA(SB) { isa_write8(e, isa_ea(e, o), isa_r32(e, o.rt)); }
ISA(SH) { isa_write16(e, isa_ea(e, o), isa_r32(e, o.rt)); }
ISA(SW) { isa_write32(e, isa_ea(e, o), isa_r32(e, o.rt)); }
ISA(SD) { isa_write64(e, isa_ea(e, o), isa_r(e, o.rt)); }
// Store-conditional always succeeds: there is one processor and no
// exception between LL and SC can break the link.
ISA(SC) { isa_write32(e, isa_ea(e, o), isa_r32(e, o.rt)); isa_w(e, o.rt, 1); }
ISA(SCD) { isa_write64(e, isa_ea(e, o), isa_r(e, o.rt)); isa_w(e, o.rt, 1); }
// Partial-word accesses (big-endian), byte by byte so that each byte goes
// to RAM or to the bus exactly like a single-byte access at its address.
ISA(LWL) {
    uint32_t a = isa_ea(e, o), k = a & 3, v = isa_r32(e, o.rt);
    for (uint32_t i = 0; i + k < 4; i++) {
        uint32_t sh = 24 - 8 * i;
        v = (v & ~(0xFFu << sh)) | (isa_read8(e, a + i) << sh);
    }
    isa_w32(e, o.rt, v);
}
ISA(LWR) {
    uint32_t a = isa_ea(e, o), k = a & 3, base = a & ~3u, v = isa_r32(e, o.rt);
    for (uint32_t i = 0; i <= k; i++) {
        uint32_t sh = 8 * (k - i);
        v = (v & ~(0xFFu << sh)) | (isa_read8(e, base + i) << sh);
    }
    isa_w32(e, o.rt, v);
}
ISA(SWL) {
    uint32_t a = isa_ea(e, o), k = a & 3, v = isa_r32(e, o.rt);
    for (uint32_t i = 0; i + k < 4; i++) isa_write8(e, a + i, v >> (24 - 8 * i));
}
ISA(SWR) {
    uint32_t a = isa_ea(e, o), k = a & 3, base = a & ~3u, v = isa_r32(e, o.rt);
    for (uint32_t i = 0; i <= k; i++) isa_write8(e, base + i, v >> (8 * (k - i)));
}
ISA(LDL) {
    uint32_t a = isa_ea(e, o), k = a & 7;
    uint64_t v = isa_r(e, o.rt);
    for (uint32_t i = 0; i + k < 8; i++) {
        uint32_t sh = 56 - 8 * i;
        v = (v & ~(0xFFull << sh)) | ((uint64_t)isa_read8(e, a + i) << sh);
    }
    isa_w(e, o.rt, v);
}
ISA(LDR) {
    uint32_t a = isa_ea(e, o), k = a & 7, base = a & ~7u;
    uint64_t v = isa_r(e, o.rt);
    for (uint32_t i = 0; i <= k; i++) {
        uint32_t sh = 8 * (k - i);
        v = (v & ~(0xFFull << sh)) | ((uint64_t)isa_read8(e, base + i) << sh);
    }
    isa_w(e, o.rt, v);
}
ISA(SDL) {
    uint32_t a = isa_ea(e, o), k = a & 7;
    uint64_t v = isa_r(e, o.rt);
    for (uint32_t i = 0; i + k < 8; i++) isa_write8(e, a + i, (uint32_t)(v >> (56 - 8 * i)));
}
ISA(SDR) {
    uint32_t a = isa_ea(e, o), k = a & 7, base = a & ~7u;
    uint64_t v = isa_r(e, o.rt);
    for (uint32_t i = 0; i <= k; i++) isa_write8(e, base + i, (uint32_t)(v >> (8 * (k - i))));
}

// ---- COP1: moves copy bits and leave the FCSR alone ----
ISA(LWC1) { uint32_t v = isa_read32(e, isa_ea(e, o)); cpu_fpr_set32(o.rt, v); }
ISA(SWC1) { isa_write32(e, isa_ea(e, o), cpu_fpr32(o.rt)); }
ISA(LDC1) { uint64_t v = isa_read64(e, isa_ea(e, o)); cpu_fpr_set(o.rt, v); }
ISA(SDC1) { isa_write64(e, isa_ea(e, o), cpu_fpr(o.rt)); }
ISA(MFC1) { isa_w32(e, o.rt, cpu_fpr32(o.rd)); }
ISA(DMFC1) { isa_w(e, o.rt, cpu_fpr(o.rd)); }
ISA(MTC1) { cpu_fpr_set32(o.rd, isa_r32(e, o.rt)); }
ISA(DMTC1) { cpu_fpr_set(o.rd, isa_r(e, o.rt)); }
// FCR31 is the status word, FCR0 the implementation register; the other
// control registers do not exist and read 0.
ISA(CFC1) { isa_w32(e, o.rt, o.rd == 31 ? cpu_fcsr() : o.rd == 0 ? cpu_fcr0() : 0); }
ISA(CTC1) { if (o.rd == 31) cpu_fcsr_set(isa_r32(e, o.rt)); }
ISA(MOV_S) { cpu_fpr_set32(o.sa, cpu_fpr32(o.rd)); }
// Arithmetic, square root and conversions: fd = sa, fs = rd, ft = rt.
template <class E> ISA_INLINE void isa_fp(E &e, const CpuOperands &o, char op) {
    e.leave();
    uint32_t r = cpu_fp_arith(4, cpu_fpr32(o.rd), cpu_fpr32(o.rt), op);
    e.enter();
    cpu_fpr_set32(o.sa, r);
}
ISA(ADD_S) { isa_fp(e, o, '+'); }
ISA(SUB_S) { isa_fp(e, o, '-'); }
ISA(MUL_S) { isa_fp(e, o, '*'); }
ISA(DIV_S) { isa_fp(e, o, '/'); }
ISA(SQRT_S) { isa_fp(e, o, 'q'); }
// Every conversion to a word truncates (the rounding-mode bits are stored
// but not acted on), so ROUND/TRUNC/CEIL/FLOOR.W.S and CVT.W.S are one op.
ISA(CVTW_S) { isa_fp(e, o, 't'); }
ISA(CVTS_W) { isa_fp(e, o, 'w'); }
ISA(C_S) {
    e.leave();
    cpu_fp_compare(cpu_fpr32(o.rd), cpu_fpr32(o.rt), o.imm);
    e.enter();
}
// ABS.S and NEG.S are arithmetic in MIPS III: they clear the cause field
// and raise invalid operation for a signalling NaN (on the R4650 the quiet
// bit set marks it signalling); any other operand only has its sign bit
// changed. The FCSR update is the one every arithmetic operation makes.
template <class E> ISA_INLINE void isa_fp_sign(E &e, const CpuOperands &o, bool neg, char op) {
    uint32_t a = cpu_fpr32(o.rd);
    bool snan = (a & 0x7F800000u) == 0x7F800000u && (a & 0x007FFFFFu) && (a & 0x00400000u);
    uint32_t c = snan ? (uint32_t)FP_CAUSE_V : 0u;
    uint32_t fcsr = cpu_fcsr();
    uint32_t nw = (fcsr & ~0x3F000u) | c;
    if (c && ((c >> 5) & fcsr & 0xF80)) {
        cpu_fcsr_set(nw);
        e.leave();
        cpu_report_fpe(c, nw, op);
        e.enter();
    } else {
        cpu_fcsr_set(nw | ((c >> 10) & 0x7C));
    }
    cpu_fpr_set32(o.sa, neg ? a ^ 0x80000000u : a & 0x7FFFFFFFu);
}
ISA(ABS_S) { isa_fp_sign(e, o, false, 'a'); }
ISA(NEG_S) { isa_fp_sign(e, o, true, 'n'); }

// ---- control-transfer conditions (read before the delay slot runs) ----
template <class E> ISA_INLINE bool isa_cond(E &e, CpuOp op, const CpuOperands &o) {
    switch (op) {
    case CPU_OP_BEQ: case CPU_OP_BEQL: return isa_r(e, o.rs) == isa_r(e, o.rt);
    case CPU_OP_BNE: case CPU_OP_BNEL: return isa_r(e, o.rs) != isa_r(e, o.rt);
    case CPU_OP_BLEZ: case CPU_OP_BLEZL: return (int64_t)isa_r(e, o.rs) <= 0;
    case CPU_OP_BGTZ: case CPU_OP_BGTZL: return (int64_t)isa_r(e, o.rs) > 0;
    case CPU_OP_BLTZ: case CPU_OP_BLTZL: case CPU_OP_BLTZAL: case CPU_OP_BLTZALL:
        return (int64_t)isa_r(e, o.rs) < 0;
    case CPU_OP_BGEZ: case CPU_OP_BGEZL: case CPU_OP_BGEZAL: case CPU_OP_BGEZALL:
        return (int64_t)isa_r(e, o.rs) >= 0;
    case CPU_OP_BC1F: case CPU_OP_BC1FL: return !(cpu_fcsr() & 0x00800000u);
    case CPU_OP_BC1T: case CPU_OP_BC1TL: return (cpu_fcsr() & 0x00800000u) != 0;
    default: return true;
    }
}

ISA_INLINE bool isa_cond(CpuOp op, const CpuOperands &o) {
    IsaDirectRegs d;
    return isa_cond(d, op, o);
}

#undef ISA
