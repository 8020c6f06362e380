// Dispatcher: runs the game's code at a MIPS address, and the three tables
// through which it finds the routine that owns an instruction address.
#pragma once
#include <cstdint>
void cpu_dispatch(uint32_t target, uint32_t origin);
void cpu_dispatch_call(uint32_t target, uint32_t origin);

// Every instruction address that has a routine, strictly ascending; the
// index of the routine that owns each; the routines in address order. A
// routine takes the MIPS address to start at (any address it owns).
typedef void (*CpuRoutine)(uint32_t address);
extern const uint32_t *cpu_insn_addr_table;
extern const uint16_t *cpu_insn_routine_index;
extern const CpuRoutine *cpu_routine_table;
extern uint32_t cpu_insn_count;
extern uint32_t cpu_routine_count;
// Set by a build with translated routines: the routine owning a target, or
// null when its tables lack it (then the interpreter runs it).
extern CpuRoutine (*cpu_translated_lookup)(uint32_t target);
