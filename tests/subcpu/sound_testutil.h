// Helpers of the sound tests: a small wave image in the board's chip, voice
// key-on through the registers, pumping by frames, and reading WAV dumps.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "subcpu/audio_out.h"
#include "subcpu/c352.h"
#include "subcpu/h8_sched.h"
#include "support/self_child.h"
#include "support/test_files.h"

namespace sound_test {

// The wave image of c352_chip: 64 KiB, byte a = a & 0x7F at 0..0x7F; a
// 64-sample sine at 0x100; a constant 0x40 at 0x200.
inline std::vector<uint8_t> &wave() {
    static std::vector<uint8_t> w;
    return w;
}

inline void board_chip() {
    std::vector<uint8_t> &w = wave();
    w.assign(0x10000, 0);
    for (int a = 0; a < 0x80; a++) w[a] = (uint8_t)a;
    for (int i = 0; i < 64; i++) w[0x100 + i] = (uint8_t)(int8_t)std::lround(100.0 * std::sin(i * 2 * M_PI / 64));
    w[0x200] = 0x40;
    c352_init(&c352_chip, w.data(), (uint32_t)w.size());
}

inline void write_voice(int v, int r, uint16_t value) {
    c352_write_reg(&c352_chip, (uint32_t)(v * 8 + r), value, 0xFFFF);
}

// Keys voice v on with the given registers (flags without the key-on bit).
inline void key_on(int v, uint16_t flags, uint16_t bank, uint16_t start, uint16_t end, uint16_t loop,
                   uint16_t freq, uint16_t vol_front, uint16_t vol_rear) {
    const uint16_t regs[8] = {vol_front, vol_rear, freq, (uint16_t)(flags | C352_KEYON), bank, start, end, loop};
    for (int r = 0; r < 8; r++) write_voice(v, r, regs[r]);
    c352_write_reg(&c352_chip, 0x202, 0, 0xFFFF);
}

inline void key_off(int v) {
    write_voice(v, 3, (uint16_t)(c352_chip.voices[v].flags | C352_KEYOFF));
    c352_write_reg(&c352_chip, 0x202, 0, 0xFFFF);
}

// A voice looping the constant sample at 0x200 at full volume.
inline void key_constant(int v) { key_on(v, C352_LOOP | C352_NOINTERP, 0, 0x200, 0x200, 0x200, 0x8000, 0xFFFF, 0xFFFF); }

// Brings board time forward by n output frames and pumps.
inline void pump_frames(uint64_t n) {
    h8_board_time = (h8_board_time / 1920 + n) * 1920;
    snd_pump_to_time();
}

inline uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
inline uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

struct Wav {
    bool ok = false;
    uint32_t riff_size = 0, data_size = 0;
    long long file_size = 0;
    std::vector<int16_t> samples;  // left, right, ...
};

// Reads the header (and the samples when the file is small).
inline Wav read_wav(const std::string &path, bool samples = true) {
    Wav w;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return w;
    w.file_size = st.st_size;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return w;
    uint8_t h[44];
    bool got = fread(h, 1, 44, f) == 44;
    if (got && memcmp(h, "RIFF", 4) == 0 && memcmp(h + 8, "WAVEfmt ", 8) == 0 && le32(h + 16) == 16 &&
        le16(h + 20) == 1 && le16(h + 22) == 2 && le32(h + 24) == 88200 && le32(h + 28) == 352800 &&
        le16(h + 32) == 4 && le16(h + 34) == 16 && memcmp(h + 36, "data", 4) == 0) {
        w.ok = true;
        w.riff_size = le32(h + 4);
        w.data_size = le32(h + 40);
        if (samples && w.data_size < (64u << 20)) {
            std::vector<uint8_t> d(w.data_size);
            d.resize(fread(d.data(), 1, d.size(), f));
            for (size_t i = 0; i + 1 < d.size(); i += 2) w.samples.push_back((int16_t)le16(&d[i]));
        }
    }
    fclose(f);
    return w;
}

// A header that matches its file: sizes agree with each other and the file.
inline void expect_consistent(const Wav &w, uint32_t frames) {
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.data_size, frames * 4);
    EXPECT_EQ(w.riff_size, w.data_size + 36);
    EXPECT_EQ(w.file_size, 44 + (long long)w.data_size);
}

}  // namespace sound_test
