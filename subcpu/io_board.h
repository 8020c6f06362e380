// I/O board: memory map, switches, analog channels, reel encoder and output
// latches.
#pragma once
#include <cstdint>
// Analog channels as 10-bit value << 6; the rod and scripted inputs write them.
extern uint16_t io_adc_channels[8];
// The I/O board's port 4 bit 2, read by the sub-CPU on its port 6.
extern int32_t io_sense;
// One step of the reel encoder.
void io_reel_advance(int32_t speed);
// The output latch, read once a frame for the output server.
uint8_t io_output_latch();
// The I/O board's memory and port callbacks.
uint8_t io_read8(void *user, uint32_t address);
uint16_t io_read16(void *user, uint32_t address);
void io_write8(void *user, uint32_t address, uint8_t value);
void io_write16(void *user, uint32_t address, uint16_t value);
uint8_t io_port_read(void *user, int port);
void io_port_write(void *user, int port, uint8_t value, uint8_t ddr);
uint16_t io_adc_read(void *user, int channel);
