// C435 command processor: the register stores the bus hands over.
#pragma once
#include <cstdint>
// 1 when the store was taken, 0 when the bus must offer it elsewhere.
int c435_reg_write(uint32_t address, int32_t size, uint32_t value);
// The second DMA register pair of the 29-bit map; 1 when handled.
int c435_dma2_write(uint32_t address, uint32_t value);
