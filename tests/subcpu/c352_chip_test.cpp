// The C352 on small wave images made here: registers, key pass, fetch
// order (loop, link, ping-pong, reverse, end), noise, mu-law, ramps,
// interpolation, inverts, and the group mix.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "subcpu/audio_out.h"
#include "subcpu/c352.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// The group settings every test starts from (the power-on values).
void default_groups() {
    // These are globals outside the chip, so a new chip does not reset them; SetUp and TearDown
    // both call this, and no test hands its mix settings to the next.
    snd_music_volume = snd_fx_volume = snd_voice_volume = 100;
    snd_music_voices = 0xFFFF;
    snd_speech_voices = 0;
    // A high end of 0 turns the speech bank range off, so bank 0 does not count as speech here.
    snd_voice_bank_lo = snd_voice_bank_hi = 0;
}

// Holds an image of three 64 KiB banks and a chip that reads it in place. Bytes changed after
// c352_init are heard at once, but a resize can move the storage and needs a new c352_init. Tests
// set registers through reg and key, advance with frame or fetches, and look straight into
// chip.voices.
struct Chip : ::testing::Test {
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x30000, 0);
    C352Chip chip;

    // Tests with several rows call this again to get a fresh chip. Only the first 128 bytes of the
    // image are rewritten; whatever a test stored above them stays.
    void SetUp() override {
        default_groups();
        // Linear bytes that name their address (low 7 bits) in the first 128.
        for (int a = 0; a < 0x80; a++) rom[a] = (uint8_t)a;
        c352_init(&chip, rom.data(), (uint32_t)rom.size());
    }
    void TearDown() override { default_groups(); }

    // Sets a register without starting anything, even when key-on is among the flags: that waits
    // for the strobe at 0x202.
    void reg(int v, int r, uint16_t value) { c352_write_reg(&chip, (uint32_t)(v * 8 + r), value, 0xFFFF); }
    // Fills the voice's registers first and strobes last, because the key pass takes bank and
    // start as they stand at that moment. The current volumes start at zero and ramp up, so tests
    // that want full output right away set cur_vol after this call.
    void key(int v, uint16_t flags, uint16_t bank, uint16_t start, uint16_t end, uint16_t loop, uint16_t freq,
             uint16_t vf = 0xFFFF, uint16_t vr = 0xFFFF) {
        reg(v, 0, vf);
        reg(v, 1, vr);
        reg(v, 2, freq);
        reg(v, 4, bank);
        reg(v, 5, start);
        reg(v, 6, end);
        reg(v, 7, loop);
        reg(v, 3, (uint16_t)(flags | C352_KEYON));
        c352_write_reg(&chip, 0x202, 0, 0xFFFF);
    }
    // Renders one frame; returns the four outputs.
    std::vector<int16_t> frame() {
        int16_t out[4];
        c352_render(&chip, out, 1);
        return {out[0], out[1], out[2], out[3]};
    }
    // The low 16 bits of the address fetched in each of n frames, read back
    // from the sample (the image's bytes name their address); -1 when the
    // frame fetched nothing.
    std::vector<int> fetches(int v, int n) {
        // A fetch is recognised by a changed position or sample, so one that leaves both as they
        // were counts as -1. A linear byte becomes the high half of the sample, and shifting down
        // gives it back; it names its address only below 0x80. A voice that ends shows 0 once, as
        // its sample is cleared, and -1 from then on.
        std::vector<int> seq;
        for (int i = 0; i < n; i++) {
            uint32_t before = chip.voices[v].position;
            int16_t s = chip.voices[v].sample;
            frame();
            bool moved = chip.voices[v].position != before || chip.voices[v].sample != s;
            seq.push_back(moved ? (uint16_t)chip.voices[v].sample >> 8 : -1);
        }
        return seq;
    }
};

TEST_F(Chip, MuLawTable) {
    // The step doubles from 32 to 64 at entry 16 (480, 512, 576). The negative half is not an
    // exact mirror: entries 128 and 255 lie 32 below the negated entries 0 and 127.
    const struct { int i; int16_t v; } rows[] = {{0, 0},        {1, 32},      {15, 480},    {16, 512},
                                                 {17, 576},     {24, 1024},   {48, 4096},   {100, 17408},
                                                 {127, 31232},  {128, -32},   {255, -31264}};
    for (auto r : rows) EXPECT_EQ(chip.mulaw[r.i], r.v) << "entry " << r.i;
    EXPECT_EQ(chip.noise, 0x1234);
    EXPECT_EQ(chip.rom_size, rom.size());
}

TEST_F(Chip, RegistersMergeThroughLanesAndStrobeReadsZero) {
    c352_write_reg(&chip, 3 * 8 + 2, 0x1234, 0xFFFF);
    // The mask selects the bits to replace: 0xAB00 under 0xFF00 turns 0x1234 into 0xAB34, and
    // 0x00CD under 0x00FF then makes 0xABCD.
    c352_write_reg(&chip, 3 * 8 + 2, 0xAB00, 0xFF00);
    EXPECT_EQ(c352_read_reg(&chip, 3 * 8 + 2), 0xAB34);
    c352_write_reg(&chip, 3 * 8 + 2, 0x00CD, 0x00FF);
    EXPECT_EQ(chip.voices[3].freq, 0xABCD);
    // Every voice register lands in its field.
    for (int r = 0; r < 8; r++) c352_write_reg(&chip, 31 * 8 + r, (uint16_t)(0x100 + r), 0xFFFF);
    const C352Voice &v = chip.voices[31];
    EXPECT_EQ(v.vol_front, 0x100);
    EXPECT_EQ(v.vol_rear, 0x101);
    EXPECT_EQ(v.freq, 0x102);
    EXPECT_EQ(v.flags, 0x103);
    EXPECT_EQ(v.bank, 0x104);
    EXPECT_EQ(v.start, 0x105);
    EXPECT_EQ(v.end, 0x106);
    EXPECT_EQ(v.loop, 0x107);
    c352_write_reg(&chip, 0x200, 0x5A5A, 0xFFFF);
    c352_write_reg(&chip, 0x200, 0x0011, 0x00FF);
    EXPECT_EQ(c352_read_reg(&chip, 0x200), 0x5A11);
    EXPECT_EQ(c352_read_reg(&chip, 0x202), 0);
    c352_write_reg(&chip, 0x150, 0xFFFF, 0xFFFF);  // no register: ignored
    EXPECT_EQ(c352_read_reg(&chip, 0x150), 0);
    EXPECT_EQ(c352_read_reg(&chip, 0x3FFF), 0);
}

TEST_F(Chip, OnlyAWholeWordStrobeKeys) {
    reg(0, 3, C352_KEYON);
    // The key-on flag is still pending after each byte write; the word write further down then
    // acts on it.
    for (uint16_t mask : {0xFF00, 0x00FF}) {
        c352_write_reg(&chip, 0x202, 0xFFFF, mask);
        EXPECT_EQ(chip.voices[0].flags, C352_KEYON) << std::hex << mask;
    }
    // Bank and start are set after the flag, which shows that they are read at the strobe. They
    // join to 0x10020.
    reg(0, 4, 0x0001);
    reg(0, 5, 0x0020);
    c352_write_reg(&chip, 0x202, 0, 0xFFFF);
    const C352Voice &v = chip.voices[0];
    EXPECT_EQ(v.flags, C352_BUSY);
    EXPECT_EQ(v.position, 0x10020u);
    // The counter starts one short of a carry, so any frequency but zero fetches in the very first
    // frame.
    EXPECT_EQ(v.counter, 0xFFFFu);
}

TEST_F(Chip, KeyOnClearsLoopReachedAndKeyOffStops) {
    key(2, C352_LOOP | C352_NOINTERP, 0, 0x10, 0x11, 0x10, 0xFFFF);
    fetches(2, 3);
    EXPECT_TRUE(chip.voices[2].flags & C352_LOOPHIT);
    // Leaves a trace of the old run, so the zero expected below can only come from the key pass.
    chip.voices[2].cur_vol[0] = 9;
    reg(2, 3, (uint16_t)(chip.voices[2].flags | C352_KEYON));
    c352_write_reg(&chip, 0x202, 0, 0xFFFF);
    EXPECT_EQ(chip.voices[2].flags, C352_BUSY | C352_LOOP | C352_NOINTERP);
    EXPECT_EQ(chip.voices[2].cur_vol[0], 0);
    EXPECT_EQ(chip.voices[2].sample, 0);
    // Moves the counter off its start value to show that key-off sets it back to 0xFFFF. The loop
    // and interpolation flags outlive the key-off; busy and the request itself do not.
    chip.voices[2].counter = 5;
    reg(2, 3, (uint16_t)(chip.voices[2].flags | C352_KEYOFF));
    c352_write_reg(&chip, 0x202, 0, 0xFFFF);
    EXPECT_EQ(chip.voices[2].flags, C352_LOOP | C352_NOINTERP);
    EXPECT_EQ(chip.voices[2].counter, 0xFFFFu);
    EXPECT_EQ(frame(), (std::vector<int16_t>{0, 0, 0, 0}));
}

TEST_F(Chip, FreqZeroStaysBusyAndSilent) {
    // With frequency 0 the counter stays at 0xFFFF and does not carry, so the voice neither
    // fetches nor reaches its end.
    key(0, C352_NOINTERP, 0, 0x40, 0x50, 0, 0);
    for (int i = 0; i < 100; i++) EXPECT_EQ(frame(), (std::vector<int16_t>{0, 0, 0, 0}));
    EXPECT_TRUE(chip.voices[0].flags & C352_BUSY);
    EXPECT_EQ(chip.voices[0].position, 0x40u);
}

TEST_F(Chip, Freq1000FetchesFirstFrameThenEvery16) {
    // 0xFFFF + 0x1000 carries at once and leaves 0x0FFF. Fifteen more frames bring it back to
    // 0xFFFF, and frame 16 carries again.
    key(0, C352_NOINTERP, 0, 0x20, 0x7F, 0, 0x1000);
    std::vector<int> seq = fetches(0, 50);
    for (int i = 0; i < 50; i++) {
        if (i % 16 == 0)
            EXPECT_EQ(seq[i], 0x20 + i / 16) << "frame " << i;
        else
            EXPECT_EQ(seq[i], -1) << "frame " << i;
    }
}

TEST_F(Chip, StartEqualsEndEndsAtFirstFetch) {
    // Without a loop the sample at the end address is not heard: the fetch that meets it clears
    // the sample, drops busy and sets the key-off flag.
    key(0, C352_NOINTERP, 0, 0x30, 0x30, 0, 0x4000);
    EXPECT_EQ(frame(), (std::vector<int16_t>{0, 0, 0, 0}));
    const C352Voice &v = chip.voices[0];
    EXPECT_FALSE(v.flags & C352_BUSY);
    EXPECT_TRUE(v.flags & C352_KEYOFF);
    EXPECT_EQ(v.sample, 0);
    for (int i = 0; i < 20; i++) EXPECT_EQ(frame(), (std::vector<int16_t>{0, 0, 0, 0}));
}

TEST_F(Chip, FetchOrders) {
    // At frequency 0xFFFF the counter carries in each of these frames, so one entry is one fetch.
    // A loop plays its end address before jumping, and ping-pong turns at both ends without
    // repeating the end sample. The two rows without a loop read their end address as silence.
    const struct {
        const char *name;
        uint16_t flags, start, end, loop;
        std::vector<int> seq;
    } rows[] = {
        {"ping-pong", C352_LOOP | C352_REVERSE, 0x10, 0x13, 0x10, {0x10, 0x11, 0x12, 0x13, 0x12, 0x11, 0x10, 0x11, 0x12}},
        {"loop", C352_LOOP, 0x20, 0x22, 0x21, {0x20, 0x21, 0x22, 0x21, 0x22, 0x21}},
        {"reverse", C352_REVERSE, 0x25, 0x22, 0, {0x25, 0x24, 0x23, 0, -1}},  // the end's fetch reads as silence
        {"one shot", 0, 0x40, 0x42, 0, {0x40, 0x41, 0, -1, -1}},
    };
    for (const auto &r : rows) {
        // A new chip for each row, so that no voice runs on from the row before.
        SetUp();
        key(0, (uint16_t)(r.flags | C352_NOINTERP), 0, r.start, r.end, r.loop, 0xFFFF);
        EXPECT_EQ(fetches(0, (int)r.seq.size()), r.seq) << r.name;
    }
}

TEST_F(Chip, LinkContinuesInTheStartBank) {
    rom[0x10005] = 0x55;
    rom[0x20007] = 0x66;
    rom[0x20008] = 0x67;
    // Bank 1 from 0x0005 to its end 0x0005, then bank 2 (start) at 0x0007 (loop).
    key(0, C352_LINK | C352_LOOP | C352_NOINTERP, 1, 0x0002, 0x0005, 0x0007, 0xFFFF);
    // With link set, the start register holds the bank to continue in and is no address. A key-on
    // would begin at 0x10002, so the position is put on the end address by hand.
    chip.voices[0].position = 0x10005;
    frame();
    EXPECT_EQ(chip.voices[0].sample, 0x5500);
    EXPECT_EQ(chip.voices[0].position, 0x00020007u);
    EXPECT_TRUE(chip.voices[0].flags & C352_LOOPHIT);
    frame();
    EXPECT_EQ(chip.voices[0].sample, 0x6600);
    frame();
    EXPECT_EQ(chip.voices[0].sample, 0x6700);
}

TEST_F(Chip, StepsCarryIntoTheBankAndReadsBeyondTheRomAreZero) {
    rom[0x0FFFF] = 0x11;
    rom[0x10000] = 0x22;
    // The end lies at 0x0100 of the next bank, so the voice runs on past 0xFFFF and the step
    // carries into the bank half of the position.
    key(0, C352_NOINTERP, 0, 0xFFFF, 0x0100, 0, 0xFFFF);
    frame();
    EXPECT_EQ(chip.voices[0].sample, 0x1100);
    frame();
    EXPECT_EQ(chip.voices[0].sample, 0x2200);
    EXPECT_EQ(chip.voices[0].position, 0x10001u);
    // Backward across the bank boundary.
    key(1, C352_REVERSE | C352_NOINTERP, 1, 0x0000, 0x8000, 0, 0xFFFF);
    frame();
    EXPECT_EQ(chip.voices[1].sample, 0x2200);
    frame();
    EXPECT_EQ(chip.voices[1].sample, 0x1100);
    // Bank 0x50 lies beyond this image.
    key(2, C352_NOINTERP | C352_LOOP, 0x50, 0x0000, 0x0000, 0, 0xFFFF);
    // A value left in the sample shows that the fetch beyond the image really writes zero.
    chip.voices[2].sample = 0x1234;
    frame();
    EXPECT_EQ(chip.voices[2].sample, 0);
}

TEST_F(Chip, NoiseSequenceFromSeed) {
    key(0, C352_NOISE | C352_NOINTERP, 0, 0x10, 0x10, 0, 0xFFFF);
    // Each value is the last one shifted right by one, and if the bit shifted out was 1 it is also
    // XORed with 0xFFF6. The seed 0x1234 gives 0x091A and then 0x048D, which is odd: 0x0246 ^
    // 0xFFF6 = 0xFDB0.
    const uint16_t want[] = {0x091A, 0x048D, 0xFDB0, 0x7ED8, 0x3F6C, 0x1FB6, 0x0FDB, 0xF81B};
    for (uint16_t w : want) {
        frame();
        EXPECT_EQ((uint16_t)chip.voices[0].sample, w);
        EXPECT_EQ(chip.voices[0].position, 0x10u);  // noise does not move
    }
    // Start equals end here, which would stop a wave voice at its first fetch; a noise voice does
    // not look at its end.
    EXPECT_TRUE(chip.voices[0].flags & C352_BUSY);
}

TEST_F(Chip, NoiseVoicesShareTheGeneratorFrameByFrame) {
    // Voice 7 is keyed first to show that the order of drawing follows the voice number and not
    // the order of key-ons.
    key(7, C352_NOISE | C352_NOINTERP, 0, 0, 0, 0, 0xFFFF);
    key(3, C352_NOISE | C352_NOINTERP, 0, 0, 0, 0, 0xFFFF);
    int16_t out[2 * 4];
    c352_render(&chip, out, 1);
    EXPECT_EQ((uint16_t)chip.voices[3].sample, 0x091A);  // the lower voice first
    EXPECT_EQ((uint16_t)chip.voices[7].sample, 0x048D);
    // Two frames in one call have to alternate between the voices. Running voice 3 through both
    // frames first would hand it 0xFDB0 and 0x7ED8 in a row, and the checks below would fail.
    c352_render(&chip, out, 2);
    EXPECT_EQ((uint16_t)chip.voices[3].prev_sample, 0xFDB0);
    EXPECT_EQ((uint16_t)chip.voices[7].prev_sample, 0x7ED8);
    EXPECT_EQ((uint16_t)chip.voices[3].sample, 0x3F6C);
    EXPECT_EQ((uint16_t)chip.voices[7].sample, 0x1FB6);
}

// Rendering many frames in one call gives what rendering them one at a
// time gives: outputs and every voice's state.
TEST_F(Chip, LongCallsMatchSingleFrames) {
    for (int a = 0x80; a < 0x400; a++) rom[a] = (uint8_t)(a * 37 >> 2);
    // Voices 4 to 7 are music at 70 and voice 8 is speech at 40, while the rest are effects at
    // 100, so the comparison covers all three groups.
    snd_music_voices = 0x00F0;
    snd_speech_voices = 0x0100;
    snd_music_volume = 70;
    snd_voice_volume = 40;
    key(0, C352_LOOP, 0, 0x80, 0x200, 0x100, 0x3456);
    key(1, C352_LOOP | C352_REVERSE | C352_MULAW, 0, 0x90, 0x120, 0x90, 0x7FFF, 0x8040, 0x20FF);
    // 64 addresses at 0x9000 / 0x10000 of a sample per frame last about 114 frames, well inside
    // the first call of 300.
    key(2, 0, 0, 0x100, 0x140, 0, 0x9000);  // ends in the first block
    key(4, C352_NOISE, 0, 0, 0, 0, 0x2345, 0x4000, 0x4000);
    key(5, C352_INV_FL | C352_INV_R | C352_NOINTERP, 0, 0x180, 0x3FF, 0, 0x1800, 0xFF10, 0x10FF);
    key(8, C352_NOISE | C352_INV_RL, 0, 0, 0, 0, 0xFFFF, 0x7070, 0x7070);
    key(9, C352_LINK | C352_LOOP, 0, 0x0001, 0x300, 0x200, 0xC000);
    // The copy is taken after the last key-on, so both chips start from the same state, noise
    // value included.
    C352Chip one = chip;
    std::vector<int16_t> block(700 * 4), single(700 * 4);
    c352_render(&chip, block.data(), 300);
    // The second call picks up in the middle of running voices, so state carried from one call to
    // the next is tested too.
    c352_render(&chip, block.data() + 300 * 4, 400);
    for (int f = 0; f < 700; f++) c352_render(&one, single.data() + f * 4, 1);
    EXPECT_EQ(block, single);
    EXPECT_EQ(std::memcmp(one.voices, chip.voices, sizeof chip.voices), 0);
    EXPECT_EQ(one.noise, chip.noise);
    EXPECT_FALSE(chip.voices[2].flags & C352_BUSY);
}

TEST_F(Chip, MuLawSamples) {
    rom[0x50] = 100;
    // 255 has its top bit set and still has to index the upper half of the table, so the byte must
    // be read as unsigned.
    rom[0x51] = 255;
    key(0, C352_MULAW | C352_NOINTERP, 0, 0x50, 0x60, 0, 0xFFFF);
    frame();
    EXPECT_EQ(chip.voices[0].sample, 17408);
    frame();
    EXPECT_EQ(chip.voices[0].sample, -31264);
}

TEST_F(Chip, VolumesRampOneStepPerHalfSample) {
    // 0x8000 flips bit 15 or 16 every frame: one ramp step per frame.
    key(0, C352_NOINTERP | C352_LOOP, 0, 0x7F, 0x7F, 0x7F, 0x8000, 0x0302, 0x0100);
    // Output 3 starts above its target of 0 to show that ramps also run downward. The targets are
    // 3, 2, 1 and 0: high and low byte of the front register, then of the rear one.
    chip.voices[0].cur_vol[3] = 3;
    const uint8_t want[][4] = {{1, 1, 1, 2}, {2, 2, 1, 1}, {3, 2, 1, 0}, {3, 2, 1, 0}};
    for (const auto &w : want) {
        frame();
        for (int k = 0; k < 4; k++) EXPECT_EQ(chip.voices[0].cur_vol[k], w[k]) << k;
    }
    // 0x1000 crosses bit 15 or 16 once every 8 frames.
    key(1, C352_NOINTERP, 0, 0x10, 0x7F, 0, 0x1000, 0xFF00, 0);
    int steps = 0;
    // Eight frames of 0x1000 make half a sample, so 64 frames give 8 steps on the way to the
    // target of 255.
    for (int i = 0; i < 64; i++) {
        uint8_t before = chip.voices[1].cur_vol[0];
        frame();
        steps += chip.voices[1].cur_vol[0] != before;
    }
    EXPECT_EQ(steps, 8);
}

TEST_F(Chip, Interpolation) {
    // The counter is the fraction of the way from prev to sample in 1/65536, and the product is
    // rounded down. From 32767 to -32768 at 0xFFFF, -65535 * 65535 >> 16 is -65535, which lands on
    // -32768; the opposite way stops at 32766, one short of the sample.
    const struct { int16_t prev, sample; uint32_t counter; int16_t want; } rows[] = {
        {-32768, 32767, 0xFFFF, 32766}, {32767, -32768, 0xFFFF, -32768}, {0, 1000, 0x8000, 500},
        {-1000, 0, 0x4000, -750},       {100, 200, 0, 100},              {-32768, 32767, 0x8000, -1},
    };
    for (auto r : rows) {
        C352Voice &v = chip.voices[4];
        // The voice is filled in by hand because a key pass would clear the samples and reset the
        // counter.
        v = C352Voice{};
        v.flags = C352_BUSY;
        v.prev_sample = r.prev;
        v.sample = r.sample;
        v.counter = r.counter;  // freq 0: no fetch and the counter stays
        v.vol_front = v.vol_rear = 0xFFFF;
        // The current volumes already equal their targets, so no ramp can disturb the single frame
        // that is compared.
        std::memset(v.cur_vol, 0xFF, 4);
        snd_music_voices = 0;
        std::vector<int16_t> out = frame();
        int32_t want = ((255 * r.want) >> 8) >> 3;
        for (int k = 0; k < 4; k++) EXPECT_EQ(out[k], want) << r.prev << "->" << r.sample << " at " << r.counter;
    }
}

TEST_F(Chip, InvertsFlipTheirOutputs) {
    rom[0x60] = 0x40;  // 16384
    // The signs are in output order: front left, front right, rear left, rear right. One flag
    // covers both right outputs, while each left output has its own.
    const struct { uint16_t flags; int sign[4]; } rows[] = {
        {0, {1, 1, 1, 1}},
        {C352_INV_FL, {-1, 1, 1, 1}},
        {C352_INV_RL, {1, 1, -1, 1}},
        {C352_INV_R, {1, -1, 1, -1}},
        {C352_INV_FL | C352_INV_RL | C352_INV_R, {-1, -1, -1, -1}},
    };
    for (auto r : rows) {
        SetUp();
        // SetUp has just put the address value 0x60 back into this byte.
        rom[0x60] = 0x40;
        key(0, (uint16_t)(r.flags | C352_NOINTERP | C352_LOOP), 0, 0x60, 0x60, 0x60, 0xFFFF);
        std::memset(chip.voices[0].cur_vol, 0xFF, 4);
        std::vector<int16_t> out = frame();
        // 255 * 16384 >> 8 is 16320, and >> 3 gives 2040. No bits are lost in the last shift, so
        // the inverted output is exactly -2040.
        int32_t mag = ((255 * 16384) >> 8) >> 3;
        for (int k = 0; k < 4; k++) EXPECT_EQ(out[k], r.sign[k] * mag) << std::hex << r.flags << " output " << k;
    }
}

// One voice at full volume playing 0x40 (16384): its frame output by group.
struct GroupCase {
    // The speech mask or a bank inside bank_lo to bank_hi, both ends included, makes a voice
    // speech. Otherwise the music mask decides, and what remains is effects.
    int voice;
    uint16_t bank;
    int32_t music, fx, speech;  // group volumes
    uint32_t music_mask, speech_mask, bank_lo, bank_hi;
    int32_t percent;            // the share of full output expected
};

TEST_F(Chip, GroupsByMasksAndSpeechBanks) {
    const GroupCase rows[] = {
        {3, 0, 0, 100, 100, 0xFFFF, 0, 0, 0, 0},           // music by the default mask
        {20, 0, 0, 100, 100, 0xFFFF, 0, 0, 0, 100},        // effects
        {20, 0, 100, 40, 100, 0xFFFF, 0, 0, 0, 40},
        {3, 0, 100, 100, 0, 0xFFFF, 1u << 3, 0, 0, 0},     // the speech mask wins over music
        {3, 2, 100, 100, 30, 0xFFFF, 0, 1, 2, 30},         // a key-on in the speech banks
        {20, 3, 100, 100, 30, 0xFFFF, 0, 1, 2, 100},       // outside the range
        {20, 0, 100, 100, 30, 0xFFFF, 0, 0, 0, 100},       // range off while its high end is 0
        {20, 0x0102, 100, 100, 0, 0, 0, 1, 2, 0},          // the low byte of the bank counts
        {20, 0, 55, 100, 100, 1u << 20, 0, 0, 0, 55},
    };
    for (const GroupCase &c : rows) {
        SetUp();
        snd_music_volume = c.music;
        snd_fx_volume = c.fx;
        snd_voice_volume = c.speech;
        snd_music_voices = c.music_mask;
        snd_speech_voices = c.speech_mask;
        snd_voice_bank_lo = c.bank_lo;
        snd_voice_bank_hi = c.bank_hi;
        uint32_t at = (uint32_t)(c.bank & 0xFF) << 16 | 0x60;
        // Bank 3 begins right behind the three banks of the fixture, so the image grows for that
        // row; the c352_init below then gives the chip the new address and size.
        if (at >= rom.size()) rom.resize(at + 1);
        rom[at] = 0x40;
        c352_init(&chip, rom.data(), (uint32_t)rom.size());
        key(c.voice, C352_NOINTERP | C352_LOOP, c.bank, 0x60, 0x60, 0x60, 0xFFFF);
        // Skips the ramp, so the first frame already has the full volume behind it.
        std::memset(chip.voices[c.voice].cur_vol, 0xFF, 4);
        std::vector<int16_t> out = frame();
        // The group volume is applied before the final shift: for 40 percent 16320 * 40 / 100 is
        // 6528, and >> 3 gives 816.
        int32_t want = ((255 * 16384 >> 8) * c.percent / 100) >> 3;
        EXPECT_EQ(out[0], want) << "voice " << c.voice << " bank " << c.bank;
        EXPECT_EQ(out[3], want);
    }
}

TEST_F(Chip, FullScaleMixSaturates) {
    rom[0x70] = 0x7F;
    rom[0x71] = 0x80;
    for (uint16_t at : {0x70, 0x71}) {
        // Starting the chip afresh stops the 32 voices of the first pass before the negative one.
        c352_init(&chip, rom.data(), (uint32_t)rom.size());
        for (int v = 0; v < 32; v++) {
            key(v, C352_NOINTERP | C352_LOOP, 0, at, at, at, 0xFFFF);
            std::memset(chip.voices[v].cur_vol, 0xFF, 4);
        }
        // 32 voices of 0x7F00 at volume 255 add up to 1,036,320, and >> 3 leaves 129,540. The mix
        // therefore needs more than 16 bits and is held at the limit only at the end, where a
        // wrapped sum would come out as some other value.
        int16_t want = at == 0x70 ? 32767 : -32768;
        for (int i = 0; i < 3; i++) EXPECT_EQ(frame(), (std::vector<int16_t>{want, want, want, want}));
    }
}

TEST_F(Chip, ResetStopsEveryVoice) {
    key(0, C352_NOISE, 0, 0, 0, 0, 0xFFFF);
    // One noise frame moves the generator off its seed, so the check for 0x1234 shows that the
    // reset put it back.
    frame();
    c352_write_reg(&chip, 0x200, 0x77, 0xFFFF);
    c352_reset(&chip);
    EXPECT_EQ(chip.voices[0].flags, 0);
    EXPECT_EQ(chip.noise, 0x1234);
    // The control register and the mu-law table outlast a reset; only the voices and the noise
    // value go back.
    EXPECT_EQ(chip.control, 0x77);
    EXPECT_EQ(chip.mulaw[127], 31232);
}

}  // namespace
