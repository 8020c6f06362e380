// The C352, the board's 32-voice sample player: registers, key-on/off and
// rendering of four outputs (front-left, front-right, rear-left, rear-right)
// per frame, each voice mixed into the effects, music or voice group whose
// volumes and masks the audio output holds.
#pragma once
#include <cstdint>

struct C352Voice {
    uint32_t position;     // bank << 16 | address; the low 24 bits address the wave ROM
    uint32_t counter;      // phase; bits 0-15 the fraction between samples
    int16_t sample;
    int16_t prev_sample;
    uint16_t vol_front;    // register 0: high byte front-left, low byte front-right
    uint16_t vol_rear;     // register 1: high byte rear-left, low byte rear-right
    uint8_t cur_vol[4];    // FL, FR, RL, RR in use, ramping toward the registers
    uint16_t freq;         // register 2
    uint16_t flags;        // register 3 (C352_* bits)
    uint16_t bank;         // register 4
    uint16_t start;        // register 5 (with link: the bank to continue in)
    uint16_t end;          // register 6
    uint16_t loop;         // register 7
    int32_t voice_group;   // 1: keyed on in the speech-bank range
};

enum : uint16_t {
    C352_BUSY = 0x8000,
    C352_KEYON = 0x4000,
    C352_KEYOFF = 0x2000,
    C352_LOOPHIT = 0x0800,
    C352_INV_RL = 0x0200,
    C352_INV_FL = 0x0100,
    C352_INV_R = 0x0080,   // front-right and rear-right
    C352_BACKWARD = 0x0040,
    C352_LINK = 0x0020,
    C352_NOISE = 0x0010,
    C352_MULAW = 0x0008,
    C352_NOINTERP = 0x0004,
    C352_LOOP = 0x0002,
    C352_REVERSE = 0x0001,
};

struct C352Chip {
    C352Voice voices[32];
    int16_t mulaw[256];
    uint16_t noise;        // noise generator, seeded 0x1234
    uint16_t control;      // register 0x200
    const uint8_t *rom;    // the 16 MiB sample space
    uint32_t rom_size;
};

// The board's one chip (rendered by the audio pump, written by the sub-CPU).
extern C352Chip c352_chip;

// Clears the record, attaches the sample space, builds the mu-law table and
// seeds the noise generator.
void c352_init(C352Chip *chip, const uint8_t *rom, uint32_t size);
// Clears all voices and reseeds the noise generator.
void c352_reset(C352Chip *chip);
// A voice register (0-0xFF), control (0x200), else 0.
uint16_t c352_read_reg(C352Chip *chip, uint32_t reg);
// Merges value into the register through lane_mask; a whole-word write of
// 0x202 runs the key pass (C352_KEYLOG logs each key-on).
void c352_write_reg(C352Chip *chip, uint32_t reg, uint16_t value, uint16_t lane_mask);
// Renders n frames of four signed 16-bit outputs into out.
void c352_render(C352Chip *chip, int16_t *out, int n);
