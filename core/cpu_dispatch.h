// Dispatcher: runs the game's code at a MIPS address.
#pragma once
#include <cstdint>
void cpu_dispatch(uint32_t target, uint32_t origin);
void cpu_dispatch_call(uint32_t target, uint32_t origin);
// True when the dispatcher would find a translated instruction at address.
bool cpu_insn_known(uint32_t address);
// Trace hook (tag, value); has no effect in this system.
void cpu_trace(const char *tag, uint32_t value);
