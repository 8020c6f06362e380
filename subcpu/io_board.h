// I/O board: switches, analog channels, reel encoder and output latches.
#pragma once
#include <cstdint>
// Analog channels as 10-bit value << 6; the rod and scripted inputs write them.
extern uint16_t io_adc_channels[8];
// One step of the reel encoder.
void io_reel_advance(int32_t speed);
// The output latches, read once a frame for the output server.
uint8_t io_output_latch();
uint8_t io_output_latch2();
