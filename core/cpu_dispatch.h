// Dispatcher: runs the game's code at a MIPS address.
#pragma once
#include <cstdint>
void cpu_dispatch(uint32_t target, uint32_t origin);
void cpu_dispatch_call(uint32_t target, uint32_t origin);
