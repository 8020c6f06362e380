// The audio pump, the environment overrides, the SDL queue (dummy driver)
// and the voice statistics switches. Switches are read once a process, so
// most cases run in a child of this test program.
#include <SDL.h>

#include <cstdlib>

#include "core/cpu_state.h"
#include "sound_testutil.h"

using namespace sound_test;

namespace {

// Checks how board time becomes rendered frames and where those frames go: the master volume, the
// SDL queue, the WAV dump and the log lines on stderr. Where a switch has to be set, the parent
// half of a test runs this program again through run_self_child with the environment it wants. The
// child half, chosen by test_child_mode, drives the chip and leaves through exit(0), so it does
// not go on into the parent half and start children of its own. The parent then judges the exit
// status, the captured stderr and the dump.
int count_of(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// One frame is due for every 1920 units of board time, counted from zero and rounded down: 1919
// gives none, 3839 still gives one.
TEST(AudioPump, RendersWhatBoardTimeReached) {
    board_chip();
    key_on(0, C352_LOOP | C352_NOINTERP, 0, 0x10, 0x7F, 0x10, 0x1000, 0xFFFF, 0);
    snd_frames_rendered = 0;
    // The last step takes the time back by 5 units. The total stays at 700, so a repeated or
    // slightly earlier time renders nothing twice.
    const struct { uint64_t time, frames; } steps[] = {
        {0, 0}, {1919, 0}, {1920, 1}, {3839, 1}, {1920 * 700, 700}, {1920 * 700 + 5, 700}, {1920 * 700, 700},
    };
    for (auto s : steps) {
        h8_board_time = s.time;
        snd_pump_to_time();
        EXPECT_EQ(snd_frames_rendered, s.frames) << "board time " << s.time;
    }
    // The chip moved exactly once per rendered frame: 700 x 0x1000 from 0xFFFF.
    EXPECT_EQ(c352_chip.voices[0].counter, (0xFFFFu + 700u * 0x1000u) & 0xFFFF);
    // The clock and the frame count are globals shared by the tests in this process, so both go
    // back to zero.
    h8_board_time = 0;
    snd_frames_rendered = 0;
}

TEST(AudioPump, MasterVolumeIsClamped) {
    // 150 and -5 lie outside 0 to 100 and land on the nearer end, while the ends themselves pass
    // unchanged.
    const struct { int32_t in, out; } rows[] = {{50, 50}, {0, 0}, {100, 100}, {150, 100}, {-5, 0}};
    for (auto r : rows) {
        audio_set_master_volume(r.in);
        EXPECT_EQ(audio_master_volume, r.out) << r.in;
    }
    audio_set_master_volume(100);
}

TEST(AudioEnv, OverridesAtTheFirstOutput) {
    struct Row {
        std::vector<std::string> env;
        int32_t music, fx, voice;
        uint32_t mask;
    };
    // Volumes are held to 0 to 100 (400 gives 100, -50 gives 0), and a value that is no number
    // leaves the setting at 100. The voice mask is read as hex with or without the 0x.
    const Row rows[] = {
        {{"QP7_MUSIC_VOL=0"}, 0, 100, 100, 0xFFFF},
        {{"QP7_MUSIC_VOL=400", "QP7_FX_VOL=-50", "QP7_VOICE_VOL=37"}, 100, 0, 37, 0xFFFF},
        {{"QP7_MUSIC_VOL=loud", "QP7_MUSIC_VOICES=ff00"}, 100, 100, 100, 0xFF00},
        {{"QP7_MUSIC_VOICES=0x3"}, 100, 100, 100, 0x3},
    };
    if (const char *m = test_child_mode()) {
        // The parent passes the row index as the mode string, so both halves read the same table.
        const Row &r = rows[atoi(m)];
        child_check(snd_music_volume == 100, "before the first output the settings stand");
        board_chip();
        // One frame is enough to make the overrides take effect; the check above shows they had
        // not been applied before it.
        pump_frames(1);
        child_check(snd_music_volume == r.music, "music %d", snd_music_volume);
        child_check(snd_fx_volume == r.fx, "fx %d", snd_fx_volume);
        child_check(snd_voice_volume == r.voice, "voice %d", snd_voice_volume);
        child_check(snd_music_voices == r.mask, "mask %X", snd_music_voices);
        exit(0);
    }
    for (size_t i = 0; i < std::size(rows); i++) {
        ChildRun c = run_self_child(std::to_string(i).c_str(), rows[i].env);
        EXPECT_EQ(c.status, 0) << "row " << i << ": " << c.err;
    }
}

TEST(AudioEnv, MusicVolumeZeroSilencesOnlyTheMusicVoices) {
    if (test_child_mode()) {
        board_chip();
        // Each voice sounds alone for 400 frames and gets one more after its key-off, so voice v
        // fills frames v * 401 to v * 401 + 400 of the dump.
        for (int v = 0; v < 32; v++) {
            key_constant(v);
            pump_frames(400);
            key_off(v);
            pump_frames(1);
        }
        exit(0);
    }
    std::string dir = test_scratch_dir("music_vol_zero");
    ChildRun c = run_self_child("run", {"QP7_MUSIC_VOL=0", "QP7_WAV=" + dir + "/m.wav"});
    ASSERT_EQ(c.status, 0) << c.err;
    Wav w = read_wav(dir + "/m.wav");
    expect_consistent(w, 32 * 401);
    ASSERT_EQ(w.samples.size(), 32u * 401 * 2);
    for (int v = 0; v < 32; v++) {
        size_t at = (size_t)v * 401 * 2 + 2 * 350;  // the ramp is done by then
        // Voices 0 to 15 are the music group under the default mask. For the others 255 * 16384 >>
        // 8 is 16320, then >> 3 gives 2040 an output, and front plus rear make 4080 on each side.
        int32_t want = v < 16 ? 0 : 2 * (((255 * 16384) >> 8) >> 3);
        EXPECT_EQ(w.samples[at], want) << "voice " << v;
        EXPECT_EQ(w.samples[at + 1], want) << "voice " << v;
    }
}

TEST(AudioDevice, QueueHoldsAtMostAQuarterSecond) {
    if (test_child_mode()) {
        audio_open();
        SDL_AudioDeviceID dev = audio_test_device();
        child_check(dev != 0, "no device: %s", SDL_GetError());
        // A paused device takes nothing from the queue, so the sizes read below depend on the
        // submit alone.
        SDL_PauseAudioDevice(dev, 1);
        // Ten frames of four outputs go in, and they are queued as stereo: 10 * 2 * 2 = 40 bytes.
        static int16_t frames[10 * 4];
        static uint8_t zeros[88201];
        // A second is 88,200 frames of 4 bytes, so a quarter second is 88,200 bytes. Exactly that
        // much still accepts the new frames (88,240 after), and one byte more makes the submit
        // drop them.
        const struct { uint32_t queued, after; } rows[] = {{88201, 88201}, {88200, 88240}, {0, 40}};
        for (auto r : rows) {
            SDL_ClearQueuedAudio(dev);
            if (r.queued) child_check(SDL_QueueAudio(dev, zeros, r.queued) == 0, "queue: %s", SDL_GetError());
            audio_submit(frames, 10);
            uint32_t q = SDL_GetQueuedAudioSize(dev);
            child_check(q == r.after, "%u queued before: %u after, want %u", r.queued, q, r.after);
        }
        exit(0);
    }
    ChildRun c = run_self_child("run", {"SDL_AUDIODRIVER=dummy"});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.err.find("[QP7] no audio"), std::string::npos) << c.err;
}

TEST(AudioDevice, NoDeviceLeavesRenderingAndTheDump) {
    // The first driver name fails when SDL audio starts. The disk driver starts, but its output
    // file lies in a folder that does not exist, so opening the device fails. Neither message
    // contains the other, so the count also tells which step failed.
    const struct { const char *driver, *line; } rows[] = {
        {"SDL_AUDIODRIVER=no_such_driver", "[QP7] no audio: "},
        {"SDL_AUDIODRIVER=disk", "[QP7] no audio device: "},
    };
    if (test_child_mode()) {
        board_chip();
        audio_open();
        child_check(audio_test_device() == 0, "a device opened");
        key_constant(20);
        pump_frames(100);
        exit(0);
    }
    for (auto r : rows) {
        std::string dir = test_scratch_dir("no_device");
        ChildRun c = run_self_child(
            "run", {r.driver, "SDL_DISKAUDIOFILE=" + dir + "/no/such/folder/out", "QP7_WAV=" + dir + "/d.wav"});
        ASSERT_EQ(c.status, 0) << c.err;
        EXPECT_EQ(count_of(c.err, r.line), 1) << c.err;
        Wav w = read_wav(dir + "/d.wav");
        expect_consistent(w, 100);
        ASSERT_EQ(w.samples.size(), 200u);
        EXPECT_NE(w.samples[198], 0);  // the voice reached the dump
    }
}

TEST(AudioStats, VoxStatEvery20000Chunks) {
    if (test_child_mode()) {
        board_chip();
        // The loop stops one chunk short of 40,000, which leaves exactly one report in stderr.
        for (int chunk = 0; chunk < 39999; chunk++) {
            if (chunk == 0 || chunk == 15000) key_constant(5);
            if (chunk == 10000) key_off(5);
            pump_frames(1);  // one frame, one chunk
        }
        exit(0);
    }
    ChildRun c = run_self_child("run", {"QP7_VOXSTAT=1"});
    ASSERT_EQ(c.status, 0) << c.err;
    // At chunk 20,000: 15,000 frames busy, one run of 10,000 ended; the
    // next line would come at chunk 40,000.
    EXPECT_EQ(c.err, "[VOXSTAT] after 0 s: v5 busy 0.2s runs 1 max 0.11s;\n");
}

TEST(AudioStats, VoxLogAtOnceThenEverySecond) {
    if (test_child_mode()) {
        board_chip();
        key_on(2, C352_LOOP, 0x0001, 0x0010, 0x0020, 0x0011, 0x8000, 0x1234, 0x5678);
        pump_frames(1);
        // Voice 3 starts after the first report, so t0 has one line while t1 and t2 have one for
        // each of the two voices: five in all.
        key_on(3, C352_LOOP, 0, 0x10, 0x20, 0x10, 0x100, 0, 0);
        pump_frames(2 * 88200 + 10);
        exit(0);
    }
    ChildRun c = run_self_child("run", {"QP7_VOXLOG=1"});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(count_of(c.err, "[VOX] t0 "), 1) << c.err;
    EXPECT_EQ(count_of(c.err, "[VOX] t1 "), 2) << c.err;
    EXPECT_EQ(count_of(c.err, "[VOX] t2 "), 2) << c.err;
    EXPECT_EQ(count_of(c.err, "[VOX]"), 5) << c.err;
    // Flags 8002 are busy plus loop. The closing 1 1 shows volumes one ramp step up from zero, as
    // frequency 0x8000 steps them once a frame.
    EXPECT_EQ(c.err.substr(0, c.err.find('\n') + 1),
              "[VOX] t0 v02 bank 0001 start 0010 end 0020 loop 0011 flg 8002 frq 8000 vol 1234 5678 cur 1 1\n");
}

TEST(AudioStats, KeyLogLine) {
    if (test_child_mode()) {
        board_chip();
        board_frame_counter = 321;
        // The bank is logged by its low byte, 0x0112 as 12. The flags are those after the key
        // pass: key-on is gone and busy is set beside loop and mu-law, giving 800A.
        key_on(7, C352_LOOP | C352_MULAW, 0x0112, 0x0100, 0x013F, 0x0120, 0x0800, 0xFF80, 0x4020);
        write_voice(7, 3, C352_KEYON);
        c352_write_reg(&c352_chip, 0x202, 0, 0xFF00);  // a byte write keys nothing
        exit(0);
    }
    ChildRun c = run_self_child("run", {"C352_KEYLOG=1"});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.err, "[KEYON] f321 v07 12:0100-013F loop 0120 fl 800A vol FF80 4020 freq 0800\n");
}

}  // namespace
