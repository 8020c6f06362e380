// The sound side as the sub-CPU board calls it: the audio pump and the C352's
// registers. (The sound chip's own headers declare these too; this header
// holds only what the board needs.)
#pragma once
#include <cstdint>

struct C352Chip;
// Renders the sound up to h8_board_time.
void snd_pump_to_time();
void c352_init(C352Chip *chip, uint8_t *rom, uint32_t size);
uint16_t c352_read_reg(C352Chip *chip, uint32_t reg);
void c352_write_reg(C352Chip *chip, uint32_t reg, uint16_t value, uint16_t lane_mask);
