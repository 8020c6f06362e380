// The sub-CPU board: the sub-CPU's memory map (program ROM, shared RAM, the
// C352 window, on-chip RAM and registers, the main-CPU interrupt request) and
// its port wiring.
#pragma once
#include <cstdint>

extern uint8_t subcpu_port8;   // bit 1: inverted line signal
extern uint8_t subcpu_port10;  // bit 0: clock strobe
extern uint8_t subcpu_port11;  // bit 7: vblank level, bit 5: clock enable
extern uint8_t subcpu_onchip_ram[512];

uint8_t subcpu_read8(void *user, uint32_t address);
uint16_t subcpu_read16(void *user, uint32_t address);
void subcpu_write8(void *user, uint32_t address, uint8_t value);
void subcpu_write16(void *user, uint32_t address, uint16_t value);
uint8_t subcpu_port_read(void *user, int port);
void subcpu_port_write(void *user, int port, uint8_t value, uint8_t ddr);
