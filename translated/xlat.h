// Translated programs: the routines and tables that the translator
// generated from a code image, registered at start-up, and the switch that
// puts one of them in front of the interpreter in the dispatcher.
#pragma once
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
};

// Called by the generated code's static initialiser.
void xlat_register(const XlatProgram *program);
// Makes the named program the dispatcher's first choice; null (or a name
// no program has) returns to the interpreter alone. 1 when selected.
int xlat_select(const char *name);
// The selected program, or null.
const XlatProgram *xlat_current();
// Binary search of the selected program's tables: the routine owning an
// address, or null.
CpuRoutine xlat_lookup(uint32_t target);
