// The sound chip as the sub-CPU sees it: reads through the C352 window pump
// the sound first; and a whole `qp7 reset N` run whose sub-CPU program keys a
// voice through the window, measured in the run's WAV dump.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "board_testutil.h"
#include "subcpu/audio_out.h"
#include "subcpu/c352.h"
#include "support/mips_kit.h"
#include "support/romset_maker.h"

namespace {

// Voice v's register r in the sub-CPU's window.
uint32_t window(int v, int r) { return 0x280000u + 2u * (uint32_t)(v * 8 + r); }

TEST(SoundRun, WindowReadsPumpTheSoundBeforeEachByte) {
    fresh_board();
    static std::vector<uint8_t> wave(0x10000, 0);
    wave[0x300] = 0x40;
    c352_init(&c352_chip, wave.data(), (uint32_t)wave.size());
    snd_frames_rendered = 0;

    // Voice 0's first register: a word read gives its high byte then its low
    // byte, each read on its own and each after a pump to board time.
    c352_write_reg(&c352_chip, 0, 0xA55A, 0xFFFF);
    h8_board_time = 5 * 1920 + 7;
    EXPECT_EQ(subcpu_read16(nullptr, 0x280000), 0xA55A);
    EXPECT_EQ(snd_frames_rendered, 5u);
    h8_board_time = 9 * 1920;
    EXPECT_EQ(subcpu_read8(nullptr, 0x280001), 0x5A);  // the low byte alone pumps too
    EXPECT_EQ(snd_frames_rendered, 9u);
    h8_board_time = 12 * 1920 + 1919;
    EXPECT_EQ(subcpu_read8(nullptr, 0x280000), 0xA5);
    EXPECT_EQ(snd_frames_rendered, 12u);
    EXPECT_EQ(subcpu_read16(nullptr, 0x280000), 0xA55A);  // no time passed: nothing more
    EXPECT_EQ(snd_frames_rendered, 12u);

    // A read sees the chip as rendered up to now: a one-sample voice without
    // loop is busy until a frame is rendered, then has ended.
    const uint16_t regs[8] = {0xFFFF, 0xFFFF, 0x8000, C352_KEYON, 0, 0x300, 0x300, 0x300};
    for (int r = 0; r < 8; r++) subcpu_write16(nullptr, window(1, r), regs[r]);
    subcpu_write16(nullptr, 0x280404, 0);  // key strobe
    EXPECT_EQ(subcpu_read16(nullptr, window(1, 3)), C352_BUSY);
    h8_board_time = 14 * 1920;
    uint16_t flags = subcpu_read16(nullptr, window(1, 3));
    EXPECT_EQ(snd_frames_rendered, 14u);
    EXPECT_EQ(flags & C352_BUSY, 0) << std::hex << flags;
    EXPECT_EQ(flags & C352_KEYOFF, C352_KEYOFF) << std::hex << flags;
    h8_board_time = 0;
    snd_frames_rendered = 0;
}

double sox_stat(const std::string &text, const char *name) {
    size_t at = text.find(name);
    if (at == std::string::npos) return -1;
    at = text.find(':', at);
    return std::atof(text.c_str() + at + 1);
}

uint16_t be16(const std::string &s, size_t at) {
    return s.size() < at + 2 ? 0xFFFF : (uint16_t)((uint8_t)s[at] << 8 | (uint8_t)s[at + 1]);
}

uint32_t le32(const std::string &s, size_t at) {
    const uint8_t *p = (const uint8_t *)s.data() + at;
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

// The main program releases the sub-CPU; the sub-CPU program (sub_sound)
// keys voice 20 on through the window: a 64-sample sine loop at 0x12340 of
// the low wave ROM, half a sample a frame (88,200 / 128 = 689 Hz), front-right
// only.
TEST(SoundRun, SubCpuKeysAToneThatReachesTheDump) {
    std::string dir = test_scratch_dir("soundrun");
    RomsetOptions opt;
    opt.boot = read_bytes(kit_path("sub_release", ".bin"));
    opt.sub = board_fixture("sub_sound");
    std::string error;
    ASSERT_TRUE(romset_write(dir + "/extracted", opt, &error)) << error;
    uint8_t sine[64];
    for (int i = 0; i < 64; i++) sine[i] = (uint8_t)(int8_t)std::lround(100.0 * std::sin(i * 2 * M_PI / 64));
    FILE *f = std::fopen((dir + "/extracted/qf1wavel.2c").c_str(), "r+b");
    ASSERT_TRUE(f != nullptr);
    ASSERT_EQ(std::fseek(f, 0x12340, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(sine, 1, sizeof sine, f), sizeof sine);
    std::fclose(f);

    ProcessResult r = run_process(QP7_BIN, {"reset", "40000000"}, dir,
                                  {"QP7_WAV=s.wav", "QP7_BACKUP=b.nv", "C352_KEYLOG=1", "SDL_AUDIODRIVER=dummy"});
    ASSERT_EQ(r.status, 0) << r.err;

    // The sub-CPU's report in shared RAM (copied to the backup RAM).
    std::string nv = read_file(dir + "/b.nv");
    EXPECT_EQ(be16(nv, 8 + 0x104), 0x600D) << r.err;
    EXPECT_EQ(be16(nv, 8 + 0x100), 0xA55A);  // voice 0 register 0 read back
    EXPECT_EQ(be16(nv, 8 + 0x102), C352_BUSY | C352_LOOP);

    // One key-on line, in frame 0 (the release and the key-on both come
    // long before the first frame ends).
    const std::string keyon = "[KEYON] f0 v20 01:2340-237F loop 2340 fl 8002 vol 00FF 0000 freq 8000\n";
    size_t at = r.err.find(keyon);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[KEYON]"), at) << r.err;
    EXPECT_EQ(r.err.rfind("[KEYON]"), at) << r.err;

    // The dump covers the run's board time and its header matches the file.
    std::string wav = read_file(dir + "/s.wav");
    ASSERT_GE(wav.size(), 44u) << r.err;
    EXPECT_EQ(le32(wav, 40), wav.size() - 44);
    EXPECT_EQ(le32(wav, 4), wav.size() - 8);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex("\\[QP7\\] (\\d+) instructions"))) << r.err;
    uint64_t frames = (wav.size() - 44) / 4;
    EXPECT_GT(frames, 15000u);
    EXPECT_NEAR((double)frames, (double)std::stoull(m[1]) / 1920.0, 2.0);

    // The tone on the right channel only.
    for (int ch = 1; ch <= 2; ch++) {
        ProcessResult s = run_process("/usr/bin/sox", {"s.wav", "-n", "remix", std::to_string(ch), "lowpass", "2000", "stat"}, dir);
        ASSERT_EQ(s.status, 0) << s.err;
        double rms = sox_stat(s.err, "RMS     amplitude");
        if (ch == 2) {
            EXPECT_NEAR(sox_stat(s.err, "Rough   frequency"), 689.06, 6.89) << s.err;
            // Peak 100 << 8, volume 255/256, the mix's >> 3: 3,187 of 32,768.
            EXPECT_NEAR(rms, 3187.5 / 32768.0 / std::sqrt(2.0), 0.004) << s.err;
        } else {
            EXPECT_EQ(rms, 0) << s.err;
        }
    }
    std::string rm = "rm -rf " + dir;
    EXPECT_EQ(system(rm.c_str()), 0);
}

}  // namespace
