// The interpreter that produces the game's routines at run time: it decodes
// the boot ROM and main RAM into records, keeps the dispatcher's tables, and
// runs routines with the same contract generated code keeps.
#pragma once
#include <cstdint>

// Code ranges: the main program in RAM and the boot ROM (inclusive ends).
constexpr uint32_t CPU_MAIN_FIRST = 0x80000000u, CPU_MAIN_LAST = 0x80085E14u;
constexpr uint32_t CPU_BOOT_FIRST = 0xBFC00000u, CPU_BOOT_LAST = 0xBFC076DCu;

// The routine of the tables that runs code at a MIPS address.
void cpu_interp_routine(uint32_t address);
// Opens the code range of an address at its first use (decoding from its
// entry points and that address); 1 when an instruction is there. The
// program's own computed jumps also decode new code inside an open range;
// this does not.
int cpu_interp_prepare(uint32_t address);
// First address of routine n of the tables (for logs and tests).
uint32_t cpu_routine_first(uint32_t n);
// Deepest native nesting of routine frames so far (calls and interrupt
// entries; tail positions add none).
int cpu_interp_max_nesting();
// Entry points the program's computed jumps found at run time, in order,
// with whether each started a routine; the translator replays them.
uint32_t cpu_interp_entry_count();
uint32_t cpu_interp_entry(uint32_t i, int *start);
// Decodes from an address as a found entry point would (opening its code
// range first), starting a routine there when start is 1 (0: joining the
// routine below; -1, -2: as the program's own register jumps and register
// calls decide, recorded in the list above); 1 when an instruction is there.
int cpu_interp_discover(uint32_t address, int start);
// The same for many addresses in order, the dispatcher's tables rebuilt
// once at the end (a translator's list of recorded entries).
void cpu_interp_discover_all(const uint32_t *address, const int *start, uint32_t n);
// The code of the range holding an address as it was when the range
// opened (the image every routine is decoded from), or null before that.
const uint8_t *cpu_interp_code_image(uint32_t address, uint32_t *size);
