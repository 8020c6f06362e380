// Translated programs: the routines and tables that the translator
// generated from a code image, registered at start-up, and the switch that
// puts one of them in front of the interpreter in the dispatcher.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/cpu_dispatch.h"

struct XlatProgram {
    const char *name;
    uint32_t insn_count;
    const uint32_t *addr;         // instruction addresses, strictly ascending
    const uint16_t *routine;      // routine index of each address
    uint32_t routine_count;
    const CpuRoutine *routines;   // in the order of their first address
    int autostart;                // selected at start-up (the game's own build)
    // The code image the routines were made from: the checksum of the
    // program ROM as loaded (the boot ROM, GameDescriptor.boot_rom_size
    // bytes) and of the main program's code range as it was in RAM at the
    // first dispatch there (has_main 0: the program has no main routines).
    uint32_t rom_crc;
    uint32_t main_crc;
    int has_main;
};

// The checksum of a code image (CRC-32).
uint32_t xlat_checksum(const uint8_t *data, size_t size);

// Called by the generated code's static initialiser.
void xlat_register(const XlatProgram *program);
// Makes the named program the dispatcher's first choice; null (or a name
// no program has) returns to the interpreter alone. 1 when selected. The
// program runs only against the image it was made from: at the first
// dispatch the program ROM is compared with it, at the first dispatch into
// the main program's range that code in RAM; on a difference one "[XLAT]"
// line names both checksums and the interpreter runs from there on.
int xlat_select(const char *name);
// The selected program, or null.
const XlatProgram *xlat_current();
// Binary search of the selected program's tables: the routine owning an
// address, or null.
CpuRoutine xlat_lookup(uint32_t target);
