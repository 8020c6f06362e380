// Board control block and the chip registers the bus hands over.
#pragma once
#include <cstdint>
extern uint16_t board_lamp_latch;
int board_ctl_read(uint32_t address, int32_t size, uint32_t *result);
int board_ctl_write(uint32_t address, int32_t size, uint32_t value);
int board_chip_read(uint32_t address, int32_t size, uint32_t *result);
int board_chip_write(uint32_t address, int32_t size, uint32_t value);
const uint32_t *board_chip0c_mem_c();
const uint32_t *board_pcz_table();
const uint32_t *board_pcz_bank();
int board_chip0c_ctl_bit();
// C417 state for the chip-state snapshot reader.
void board_c417_set_test(int32_t flag);
void board_c417_set_address(uint16_t address);
uint16_t *board_c417_ram();  // 65,536 words, host order
