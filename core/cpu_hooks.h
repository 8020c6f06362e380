// The hook table of the main processor's routines and the COP0 write
// effects. Every hook is empty in this system and the three enabling flags
// are never set; the trace hook also receives the device-access log's
// "IO" and "CY" events.
#pragma once
#include <cstdint>

extern int cpu_entry_hook_on, cpu_jump_hook_on, cpu_poll_hook_on;
int cpu_entry_hook(uint32_t address);
int cpu_jump_hook(uint32_t target, uint32_t origin);
void cpu_poll_hook();
// Called at every register jump and ERET; empty and inline, so that the
// producers' hot paths pay nothing for it.
inline void cpu_jump_mode_hook(uint32_t, int) {}
void cpu_cache_hook(uint32_t pc, int op, uint32_t address);
void cpu_sysop_hook(uint32_t pc, int value);
void cpu_trace(const char *tag, uint32_t value);

// Side effects of a COP0 write: Compare lowers the timer pin; Cause keeps
// what was written except bits 10-15, which follow the pins.
void cpu_mtc0_effect(uint32_t pc, int reg);
