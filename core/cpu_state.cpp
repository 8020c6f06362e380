// Register file, main RAM, register-name table and board-time counters.
#include "core/cpu_state.h"

#include <cstring>

// Defines the storage the processor core runs on and lets registers be read and written by name.
// cpu_reg_lookup turns a name into a table row whose pointer leads into cpu_state, and cpu_reg_get
// and cpu_reg_set use the row's size to swap between the big-endian field and a host-order value.
// The counters and cpu_pc are host-order variables outside the table.
CpuState cpu_state;
alignas(64) uint8_t cpu_ram[CPU_RAM_SIZE];

// Starts equal to the budget below, so that cpu_cycle_now begins at 0.
int32_t cpu_cycles_left = 1000;
int32_t cpu_slice_budget = 1000;
uint64_t cpu_cycles_total = 0;
uint64_t cpu_instructions = 0;
uint64_t cpu_instruction_limit = 3000000;
uint32_t cpu_pc = 0;
uint32_t board_frame_counter = 0;

#define GPR(n, i) {n, &cpu_state.gpr[i], 8}
#define FPR(i) {"FPR" #i, &cpu_state.fpr[i], 8}
#define COP0(n, i) {n, &cpu_state.cop0[i], 8}

// The rows must fill the array: a missing one would be zeroed, and its null name would reach
// strcmp in the lookup.
const CpuRegName cpu_reg_table[CPU_REG_COUNT] = {
    GPR("zero", 0), GPR("at", 1), GPR("v0", 2), GPR("v1", 3),
    GPR("a0", 4), GPR("a1", 5), GPR("a2", 6), GPR("a3", 7),
    GPR("t0", 8), GPR("t1", 9), GPR("t2", 10), GPR("t3", 11),
    GPR("t4", 12), GPR("t5", 13), GPR("t6", 14), GPR("t7", 15),
    GPR("s0", 16), GPR("s1", 17), GPR("s2", 18), GPR("s3", 19),
    GPR("s4", 20), GPR("s5", 21), GPR("s6", 22), GPR("s7", 23),
    GPR("t8", 24), GPR("t9", 25), GPR("k0", 26), GPR("k1", 27),
    GPR("gp", 28), GPR("sp", 29), GPR("fp", 30), GPR("ra", 31),
    {"HI", &cpu_state.hi, 8}, {"LO", &cpu_state.lo, 8},
    FPR(0), FPR(1), FPR(2), FPR(3), FPR(4), FPR(5), FPR(6), FPR(7),
    FPR(8), FPR(9), FPR(10), FPR(11), FPR(12), FPR(13), FPR(14), FPR(15),
    FPR(16), FPR(17), FPR(18), FPR(19), FPR(20), FPR(21), FPR(22), FPR(23),
    FPR(24), FPR(25), FPR(26), FPR(27), FPR(28), FPR(29), FPR(30), FPR(31),
    COP0("SR", COP0_SR), COP0("Cause", COP0_CAUSE), COP0("EPC", COP0_EPC),
    COP0("Count", COP0_COUNT), COP0("Compare", COP0_COMPARE),
    COP0("BadVAddr", COP0_BADVADDR), COP0("Index", COP0_INDEX),
    COP0("Random", COP0_RANDOM), COP0("EntryHi", COP0_ENTRYHI),
    COP0("LLAddr", COP0_LLADDR),
    {"CCR31", &cpu_state.fcsr, 4},
};

const CpuRegName *cpu_reg_lookup(const char *name) {
    if (!name) return nullptr;
    for (const CpuRegName &row : cpu_reg_table)
        if (strcmp(row.name, name) == 0) return &row;
    return nullptr;
}

// The row must not be null, so a failed lookup has to be caught first.
uint64_t cpu_reg_get(const CpuRegName *row) {
    if (row->size == 4) {
        uint32_t v;
        memcpy(&v, row->reg, 4);
        return be32(v);
    }
    uint64_t v;
    memcpy(&v, row->reg, 8);
    return be64(v);
}

void cpu_reg_set(const CpuRegName *row, uint64_t value) {
    if (row->reg == &cpu_state.gpr[0]) return;  // r0 stays zero
    if (row->size == 4) {
        uint32_t v = be32((uint32_t)value);
        memcpy(row->reg, &v, 4);
    } else {
        // Stored as given, without sign extension: 0x80000000 has to arrive as 0xFFFFFFFF80000000
        // to match what cpu_gpr_set32 stores.
        uint64_t v = be64(value);
        memcpy(row->reg, &v, 8);
    }
}

// Writes five registers and clears nothing; the zeros elsewhere come from static storage.
void cpu_state_power_on() {
    cpu_cop0_set(COP0_COUNT, 0);
    cpu_cop0_set32(COP0_SR, 0x00400004);
    cpu_fcr0_set(0x00002200);
    cpu_cop0_set32(COP0_COMPARE, 0xFFFFFFFF);
    cpu_cop0_set32(COP0_PRID, 0x00002200);
}
