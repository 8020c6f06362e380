// Board control block and the chip registers the bus hands over.
#pragma once
#include <cstdint>
// DIP-switch word read by the game at 0x0D000002 (from QP7_DSW, default 0x00FF).
extern uint16_t board_dsw;
// Reads QP7_DSW again (run once before main; callable by tests).
void board_dsw_init();
// Last byte written to 0x0D000000 (lamp N = bit 7 - N).
extern uint8_t board_lamp_latch;
// Bus handlers, physical address; 1 when handled (a read stores its result).
int board_ctl_read(uint32_t address, int32_t size, uint32_t *result);
int board_ctl_write(uint32_t address, int32_t size, uint32_t value);
int board_chip_read(uint32_t address, int32_t size, uint32_t *result);
int board_chip_write(uint32_t address, int32_t size, uint32_t value);
// Memory C of the chip at 0x0C000000: 131,072 host-order words (stencil).
const uint16_t *board_chip0c_mem_c();
// The 512 PCZ words (fog thresholds), host order.
const uint16_t *board_pcz_table();
// 256 PCZ words: the upper half when bit 2 of the chip's latch is set.
const uint16_t *board_pcz_bank();
// Bit 0 of the chip's control register (fog enable).
int board_chip0c_ctl_bit();
// C417 state for the chip-state snapshot reader.
void board_c417_set_test(int32_t flag);
void board_c417_set_address(uint16_t address);
uint16_t *board_c417_ram();  // 65,536 words, host order
