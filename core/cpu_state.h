// Main-processor register file, main RAM and board time.
//
// CpuState keeps every multi-byte field in MIPS (big-endian) byte order, as
// the routines that run the game's code expect; host code goes through the
// accessors below, which swap. Board time is one 64-bit count of processor
// cycles (169,344,000 a second) from which every other clock derives.
#pragma once
#include <cstddef>
#include <cstdint>

struct CpuState {
    uint64_t gpr[32];
    uint64_t jump_target;
    uint64_t fpr[32];
    uint32_t fcr0;
    uint32_t fcsr;
    uint64_t cop0[32];
    uint64_t hi;
    uint64_t lo;
    uint8_t jump_mode;
};

extern CpuState cpu_state;

// 16 MiB main RAM in board byte order.
constexpr uint32_t CPU_RAM_SIZE = 0x01000000;
extern uint8_t cpu_ram[CPU_RAM_SIZE];

// COP0 register numbers the system acts on.
enum : int {
    COP0_INDEX = 0, COP0_RANDOM = 1, COP0_BADVADDR = 8, COP0_COUNT = 9,
    COP0_ENTRYHI = 10, COP0_COMPARE = 11, COP0_SR = 12, COP0_CAUSE = 13,
    COP0_EPC = 14, COP0_PRID = 15, COP0_CONFIG = 16, COP0_LLADDR = 17,
    COP0_TAGLO = 28, COP0_ERROREPC = 30,
};

// Byte order helpers. The board and the register file are big-endian.
static inline uint16_t be16(uint16_t v) { return __builtin_bswap16(v); }
static inline uint32_t be32(uint32_t v) { return __builtin_bswap32(v); }
static inline uint64_t be64(uint64_t v) { return __builtin_bswap64(v); }

// Host-order accessors of the register file. A 32-bit value written with
// the *_set32 form is sign-extended to 64 bits first, as every 32-bit result
// of the processor is. General register 0 always reads 0 and ignores writes.
static inline uint64_t cpu_gpr(int r) { return be64(cpu_state.gpr[r]); }
static inline uint32_t cpu_gpr32(int r) { return (uint32_t)be64(cpu_state.gpr[r]); }
static inline void cpu_gpr_set(int r, uint64_t v) { if (r) cpu_state.gpr[r] = be64(v); }
static inline void cpu_gpr_set32(int r, uint32_t v) {
    if (r) cpu_state.gpr[r] = be64((uint64_t)(int64_t)(int32_t)v);
}
static inline uint64_t cpu_cop0(int r) { return be64(cpu_state.cop0[r]); }
static inline uint32_t cpu_cop0_32(int r) { return (uint32_t)be64(cpu_state.cop0[r]); }
static inline void cpu_cop0_set(int r, uint64_t v) { cpu_state.cop0[r] = be64(v); }
static inline void cpu_cop0_set32(int r, uint32_t v) {
    cpu_state.cop0[r] = be64((uint64_t)(int64_t)(int32_t)v);
}
static inline uint64_t cpu_hi() { return be64(cpu_state.hi); }
static inline uint64_t cpu_lo() { return be64(cpu_state.lo); }
static inline void cpu_hi_set(uint64_t v) { cpu_state.hi = be64(v); }
static inline void cpu_lo_set(uint64_t v) { cpu_state.lo = be64(v); }
static inline void cpu_hi_set32(uint32_t v) { cpu_state.hi = be64((uint64_t)(int64_t)(int32_t)v); }
static inline void cpu_lo_set32(uint32_t v) { cpu_state.lo = be64((uint64_t)(int64_t)(int32_t)v); }
static inline uint64_t cpu_fpr(int r) { return be64(cpu_state.fpr[r]); }
static inline void cpu_fpr_set(int r, uint64_t v) { cpu_state.fpr[r] = be64(v); }
// A single or a word lives in the low-order half of the 64-bit slot.
static inline uint32_t cpu_fpr32(int r) { return (uint32_t)be64(cpu_state.fpr[r]); }
static inline void cpu_fpr_set32(int r, uint32_t v) {
    uint64_t old = be64(cpu_state.fpr[r]);
    cpu_state.fpr[r] = be64((old & 0xFFFFFFFF00000000ull) | v);
}
static inline uint32_t cpu_fcsr() { return be32(cpu_state.fcsr); }
static inline void cpu_fcsr_set(uint32_t v) { cpu_state.fcsr = be32(v); }
static inline uint32_t cpu_fcr0() { return be32(cpu_state.fcr0); }
static inline void cpu_fcr0_set(uint32_t v) { cpu_state.fcr0 = be32(v); }
static inline uint64_t cpu_jump_target() { return be64(cpu_state.jump_target); }
static inline void cpu_jump_target_set(uint64_t v) { cpu_state.jump_target = be64(v); }

// Register-name table: the keys of the register snapshot file.
struct CpuRegName {
    const char *name;
    void *reg;   // the field inside cpu_state
    int size;    // 8 or 4 bytes
};
constexpr int CPU_REG_COUNT = 77;
extern const CpuRegName cpu_reg_table[CPU_REG_COUNT];
// Exact, case-sensitive lookup; null when no row has that name.
const CpuRegName *cpu_reg_lookup(const char *name);
// Host-order value of a table row (4-byte rows zero-extended) and its setter.
uint64_t cpu_reg_get(const CpuRegName *row);
void cpu_reg_set(const CpuRegName *row, uint64_t value);

// Board time and the run-length counters (main thread only).
extern int32_t cpu_cycles_left;
extern int32_t cpu_slice_budget;
extern uint64_t cpu_cycles_total;
extern uint64_t cpu_instructions;
extern uint64_t cpu_instruction_limit;
extern uint32_t cpu_pc;
extern uint32_t board_frame_counter;

// Board time now: cycles accounted at slice ends plus those spent in the
// current slice (an overshoot past the slice end included).
static inline uint64_t cpu_cycle_now() {
    return cpu_cycles_total + (uint64_t)(int64_t)(int32_t)((uint32_t)cpu_slice_budget - (uint32_t)cpu_cycles_left);
}

// Power-on values of COP0 and the FPU; every other register is zero.
void cpu_state_power_on();
