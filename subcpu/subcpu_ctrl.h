// The main CPU's control block of the sub-CPU (16 bytes from 0x04C3FF00).
#pragma once
#include <cstdint>
// Called by the bus for every store before the other chip blocks; 1 when
// the address lies in the block (the store is then consumed).
int32_t subcpu_ctrl_write(uint32_t address, int32_t size, uint32_t value);
