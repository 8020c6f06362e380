// I/O board: memory map, switches, analog channels, reel encoder and output
// latches.
#pragma once
#include <cstdint>

constexpr uint32_t IO_RAM_BASE = 0xC000, IO_RAM_SIZE = 0xFF80 - 0xC000;
extern uint8_t io_ram[IO_RAM_SIZE];
// Analog channels as 10-bit value << 6; the rod and scripted inputs write them.
extern uint16_t io_adc_channels[8];
// Reel encoder: position (-120..120), direction (+1/-1) and the two encoder
// counters (0: the position's low 16 bits; 1: never driven).
extern int32_t io_reel_position;
extern int32_t io_reel_direction;
extern uint16_t io_reel_word[2];
// Output latches.
extern uint8_t io_out_latch, io_out_latch2;
// The I/O board's port 4 bit 2, read by the sub-CPU on its port 6.
extern int32_t io_sense;

// One step of the reel encoder.
void io_reel_advance(int32_t speed);
// The output latches, read once a frame for the output server.
uint8_t io_output_latch();
uint8_t io_output_latch2();
// The I/O board's memory and port callbacks.
uint8_t io_read8(void *user, uint32_t address);
uint16_t io_read16(void *user, uint32_t address);
void io_write8(void *user, uint32_t address, uint8_t value);
void io_write16(void *user, uint32_t address, uint16_t value);
// Addresses outside the ROM window and RAM: switches, encoder, analog
// channels, on-chip registers.
uint8_t io_read_ext(uint32_t address);
uint8_t io_port_read(void *user, int port);
void io_port_write(void *user, int port, uint8_t value, uint8_t ddr);
uint16_t io_adc_read(void *user, int channel);
// Answers as the other board kind (0 light-gun, 1 this game's); -1 returns
// to the descriptor's kind.
void io_board_select_kind(int32_t kind);
