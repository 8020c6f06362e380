// The C352 sample player. Integer-only and allocation-free: one pass over
// the 32 voices per output frame.
#include "subcpu/c352.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/cpu_state.h"
#include "subcpu/audio_out.h"

C352Chip c352_chip;

static int c352_keylog = -1;  // C352_KEYLOG, read at the first key-on

void c352_init(C352Chip *chip, const uint8_t *rom, uint32_t size) {
    std::memset(chip, 0, sizeof *chip);
    chip->rom = rom;
    chip->rom_size = rom ? size : 0;
    int32_t a = 0;
    for (int i = 0; i < 128; i++) {
        chip->mulaw[i] = (int16_t)(a * 32);
        chip->mulaw[128 + i] = (int16_t)(~(a * 32) & 0xFFE0);
        a += i < 16 ? 1 : i < 24 ? 2 : i < 48 ? 4 : i < 100 ? 8 : 16;
    }
    chip->control = 0;
    chip->noise = 0x1234;
}

void c352_reset(C352Chip *chip) {
    std::memset(chip->voices, 0, sizeof chip->voices);
    chip->noise = 0x1234;
}

static uint16_t *c352_voice_reg(C352Voice *v, uint32_t r) {
    switch (r) {
    case 0: return &v->vol_front;
    case 1: return &v->vol_rear;
    case 2: return &v->freq;
    case 3: return &v->flags;
    case 4: return &v->bank;
    case 5: return &v->start;
    case 6: return &v->end;
    default: return &v->loop;
    }
}

uint16_t c352_read_reg(C352Chip *chip, uint32_t reg) {
    if (reg < 0x100) return *c352_voice_reg(&chip->voices[reg >> 3], reg & 7);
    if (reg == 0x200) return chip->control;
    return 0;
}

static void c352_key_pass(C352Chip *chip) {
    for (int i = 0; i < 32; i++) {
        C352Voice *v = &chip->voices[i];
        if (v->flags & C352_KEYON) {
            v->counter = 0xFFFF;
            std::memset(v->cur_vol, 0, sizeof v->cur_vol);
            v->flags = (uint16_t)((v->flags & ~(C352_KEYON | C352_LOOPHIT)) | C352_BUSY);
            v->position = (uint32_t)v->bank << 16 | v->start;
            v->sample = 0;
            v->prev_sample = 0;
            uint32_t b = v->bank & 0xFF;
            v->voice_group = (snd_voice_bank_hi != 0 && b >= snd_voice_bank_lo && b <= snd_voice_bank_hi) ? 1 : 0;
            if (c352_keylog < 0) c352_keylog = std::getenv("C352_KEYLOG") ? 1 : 0;
            if (c352_keylog)
                std::fprintf(stderr, "[KEYON] f%u v%02d %02X:%04X-%04X loop %04X fl %04X vol %04X %04X freq %04X\n",
                             board_frame_counter, i, b, v->start, v->end, v->loop, v->flags, v->vol_front,
                             v->vol_rear, v->freq);
        }
        if (v->flags & C352_KEYOFF) {
            v->counter = 0xFFFF;
            v->flags = (uint16_t)(v->flags & ~(C352_BUSY | C352_KEYOFF));
        }
    }
}

void c352_write_reg(C352Chip *chip, uint32_t reg, uint16_t value, uint16_t lane_mask) {
    if (reg < 0x100) {
        uint16_t *r = c352_voice_reg(&chip->voices[reg >> 3], reg & 7);
        *r = (uint16_t)((value & lane_mask) | (*r & ~lane_mask));
    } else if (reg == 0x200) {
        chip->control = (uint16_t)((value & lane_mask) | (chip->control & ~lane_mask));
    } else if (reg == 0x202) {
        if (lane_mask == 0xFFFF) c352_key_pass(chip);
    }
}

// Fetches the next sample of a busy voice and moves its position. A noise
// voice takes the next of the values drawn for it from the generator.
template <bool kNoise>
static inline void c352_fetch(C352Chip *chip, C352Voice *v, const uint16_t **drawn) {
    v->prev_sample = v->sample;
    if constexpr (kNoise) {
        v->sample = (int16_t)*(*drawn)++;
        return;  // the position does not move
    }
    uint16_t fl = v->flags;
    uint32_t addr = v->position & 0xFFFFFF;
    uint8_t byte = addr < chip->rom_size ? chip->rom[addr] : 0;
    v->sample = (fl & C352_MULAW) ? chip->mulaw[byte] : (int16_t)((int8_t)byte * 256);
    uint32_t low = v->position & 0xFFFF;
    if ((fl & (C352_LOOP | C352_REVERSE)) == (C352_LOOP | C352_REVERSE)) {
        if (!(fl & C352_BACKWARD)) {
            if (low == v->end) {
                v->flags = (uint16_t)(fl | C352_BACKWARD);
                v->position--;
            } else {
                v->position++;
            }
        } else {
            if (low == v->loop) {
                v->flags = (uint16_t)(fl & ~C352_BACKWARD);
                v->position++;
            } else {
                v->position--;
            }
        }
    } else if (low == v->end) {
        if ((fl & (C352_LINK | C352_LOOP)) == (C352_LINK | C352_LOOP)) {
            v->flags = (uint16_t)(fl | C352_LOOPHIT);
            v->position = (uint32_t)v->start << 16 | v->loop;
        } else if (!(fl & C352_LOOP)) {
            v->flags = (uint16_t)((fl & ~C352_BUSY) | C352_KEYOFF);
            v->sample = 0;
        } else {
            v->flags = (uint16_t)(fl | C352_LOOPHIT);
            v->position = (v->position & 0xFF0000) | v->loop;
        }
    } else if (fl & C352_REVERSE) {
        v->position--;
    } else {
        v->position++;
    }
}

static inline uint8_t c352_ramp(uint8_t cur, uint8_t target) {
    return (uint8_t)(cur < target ? cur + 1 : cur > target ? cur - 1 : cur);
}

static inline int16_t c352_saturate(int32_t x) {
    return (int16_t)(x > 32767 ? 32767 : x < -32768 ? -32768 : x);
}

static inline int32_t c352_percent(int32_t v) { return v < 0 ? 0 : v > 100 ? 100 : v; }

// Advances a busy voice by one output frame and adds its output to the
// four accumulators of its group.
template <bool kNoise>
static inline void c352_step(C352Chip *chip, C352Voice *v, int32_t *a, const uint16_t **drawn) {
    uint32_t c = v->counter + v->freq;
    if (c & 0x10000) c352_fetch<kNoise>(chip, v, drawn);
    if ((c ^ v->counter) & 0x18000) {
        v->cur_vol[0] = c352_ramp(v->cur_vol[0], (uint8_t)(v->vol_front >> 8));
        v->cur_vol[1] = c352_ramp(v->cur_vol[1], (uint8_t)v->vol_front);
        v->cur_vol[2] = c352_ramp(v->cur_vol[2], (uint8_t)(v->vol_rear >> 8));
        v->cur_vol[3] = c352_ramp(v->cur_vol[3], (uint8_t)v->vol_rear);
    }
    c &= 0xFFFF;
    v->counter = c;
    int32_t s;
    if (v->flags & C352_NOINTERP) {
        s = v->sample;
    } else {
        // The difference times the fraction needs more than 32 bits.
        int64_t d = (int64_t)v->sample - v->prev_sample;
        s = (int16_t)(v->prev_sample + (int32_t)((d * (int64_t)c) >> 16));
    }
    uint16_t fl = v->flags;
    int32_t s_fl = (fl & C352_INV_FL) ? -s : s;
    int32_t s_rl = (fl & C352_INV_RL) ? -s : s;
    int32_t s_r = (fl & C352_INV_R) ? -s : s;
    a[0] += (v->cur_vol[0] * s_fl) >> 8;
    a[1] += (v->cur_vol[1] * s_r) >> 8;
    a[2] += (v->cur_vol[2] * s_rl) >> 8;
    a[3] += (v->cur_vol[3] * s_r) >> 8;
}

enum { C352_BLOCK = 256 };
static int32_t c352_acc[C352_BLOCK][3][4];  // frame, group (effects, music, voice), output
static uint16_t c352_drawn[32][C352_BLOCK];   // noise values drawn for each noise voice

// The fields rendering moves, from the local copy back into the voice, one
// by one: a copy of the whole record would go through memory in pieces of
// other sizes than they were written in, which stalls (rendering is called
// for a frame or two at a time).
static inline void c352_store_moving(C352Voice *v, const C352Voice &lv) {
    v->position = lv.position;
    v->counter = lv.counter;
    v->sample = lv.sample;
    v->prev_sample = lv.prev_sample;
    for (int k = 0; k < 4; k++) v->cur_vol[k] = lv.cur_vol[k];
    v->flags = lv.flags;
}

static void c352_render_block(C352Chip *chip, int16_t *out, int n) {
    std::memset(c352_acc, 0, sizeof c352_acc[0] * (size_t)n);
    // The masks and the key-on groups change only between calls.
    const uint32_t speech = snd_speech_voices, music = snd_music_voices;
    auto group_of = [&](int i) {
        const uint32_t bit = 1u << i;
        return (chip->voices[i].voice_group == 1 || (speech & bit)) ? 2 : (music & bit) ? 1 : 0;
    };
    // Each voice runs through the whole block at once on a local copy.
    // Noise voices share the chip's generator, which hands its values out
    // frame by frame in voice order: they are drawn first, on the counters
    // alone (a noise voice never ends).
    int noise_list[32], noise_count = 0;
    for (int i = 0; i < 32; i++) {
        C352Voice *v = &chip->voices[i];
        if (!(v->flags & C352_BUSY)) continue;  // adds 0
        if (v->flags & C352_NOISE) {
            noise_list[noise_count++] = i;
            continue;
        }
        C352Voice lv = *v;
        const int g = group_of(i);
        for (int f = 0; f < n && (lv.flags & C352_BUSY); f++) c352_step<false>(chip, &lv, c352_acc[f][g], nullptr);
        c352_store_moving(v, lv);  // a voice that ended stays silent for the rest of the block
    }
    if (noise_count) {
        uint32_t counter[32], freq[32];
        int drawn_count[32];
        for (int j = 0; j < noise_count; j++) {
            counter[j] = chip->voices[noise_list[j]].counter;
            freq[j] = chip->voices[noise_list[j]].freq;
            drawn_count[j] = 0;
        }
        uint16_t noise = chip->noise;
        for (int f = 0; f < n; f++)
            for (int j = 0; j < noise_count; j++) {
                // Without branches: the value is stored always, kept when drawn.
                uint32_t c = counter[j] + freq[j];
                uint32_t take = c >> 16 & 1;
                uint16_t next = (uint16_t)((noise >> 1) ^ (0xFFF6 & -(uint32_t)(noise & 1)));
                noise = take ? next : noise;
                c352_drawn[j][drawn_count[j]] = noise;
                drawn_count[j] += (int)take;
                counter[j] = c & 0xFFFF;
            }
        chip->noise = noise;
        for (int j = 0; j < noise_count; j++) {
            C352Voice lv = chip->voices[noise_list[j]];
            const int g = group_of(noise_list[j]);
            const uint16_t *drawn = c352_drawn[j];
            for (int f = 0; f < n; f++) c352_step<true>(chip, &lv, c352_acc[f][g], &drawn);
            c352_store_moving(&chip->voices[noise_list[j]], lv);
        }
    }
    // Every writer keeps the volumes in 0..100; held there so the mix can
    // never overflow.
    const int32_t vol_e = c352_percent(snd_fx_volume), vol_m = c352_percent(snd_music_volume),
                  vol_v = c352_percent(snd_voice_volume);
    for (int f = 0; f < n; f++) {
        const int32_t(*acc)[4] = c352_acc[f];
        for (int k = 0; k < 4; k++) {
            int32_t mix = (acc[1][k] * vol_m + acc[0][k] * vol_e + acc[2][k] * vol_v) / 100;
            out[f * 4 + k] = c352_saturate(mix >> 3);
        }
    }
}

void c352_render(C352Chip *chip, int16_t *out, int n) {
    while (n > 0) {
        int m = n < C352_BLOCK ? n : C352_BLOCK;
        c352_render_block(chip, out, m);
        out += m * 4;
        n -= m;
    }
}
