// The WAV dump (QP7_WAV): header, the stereo fold, a measured tone, the
// header at a stop, failed writes and the format's 4 GiB limit.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

#include "core/cpu_reports.h"
#include "sound_testutil.h"

using namespace sound_test;

namespace {

// Checks the dump by its bytes and by what sox reads from it: the header sizes, the fold from four
// outputs to stereo, a tone's pitch and channel, and what is left after a stop, a failed write or
// the size limit. Each test has a child write the file with QP7_WAV set, and the parent opens it
// once the child has ended, so the header is judged in its final state. Frames come from the chip
// through pump_frames, or straight from audio_submit where exact output values matter.
std::string sox_info(const std::string &path, const char *what) {
    ProcessResult r = run_process("/usr/bin/sox", {"--i", what, path}, ".");
    return r.status == 0 ? r.out : "sox failed: " + r.err;
}

// Takes the number after the first colon that follows the name; atof stops at the end of the
// number. A missing name gives -1, which fails both the check for zero and the check for a loud
// channel.
double sox_stat(const std::string &text, const char *name) {
    size_t at = text.find(name);
    if (at == std::string::npos) return -1;
    at = text.find(':', at);
    return atof(text.c_str() + at + 1);
}

TEST(AudioWav, HundredFramesMakeTheirHeader) {
    if (test_child_mode()) {
        board_chip();
        pump_frames(100);
        exit(0);
    }
    std::string dir = test_scratch_dir("wav_100");
    ChildRun c = run_self_child("run", {"QP7_WAV=" + dir + "/a.wav"});
    ASSERT_EQ(c.status, 0) << c.err;
    Wav w = read_wav(dir + "/a.wav");
    expect_consistent(w, 100);
    // 100 stereo frames of 16 bits are 400 bytes. The RIFF size adds the 36 header bytes that
    // follow its own field: 436.
    EXPECT_EQ(w.data_size, 400u);
    EXPECT_EQ(w.riff_size, 436u);
    EXPECT_EQ(sox_info(dir + "/a.wav", "-r"), "88200\n");
    EXPECT_EQ(sox_info(dir + "/a.wav", "-c"), "2\n");
    EXPECT_EQ(sox_info(dir + "/a.wav", "-b"), "16\n");
}

// Four outputs and a master volume, and the stereo frame they fold to.
struct FoldRow {
    // Left is fl + rl and right is fr + rr, times the master volume, divided by 100 and then held
    // to 16 bits. With four times 32767 at volume 1, 65534 / 100 gives 655. The 1 and -1 at 99
    // both give 0, where rounding down would turn the second into -1.
    int16_t fl, fr, rl, rr;
    int32_t master;
    int16_t left, right;
};
const FoldRow fold_rows[] = {
    {20000, 20000, 20000, 20000, 100, 32767, 32767},
    {16383, 16384, 16384, 16384, 100, 32767, 32767},       // 3,276,700 and 3,276,800
    {-16384, -16384, -16384, -16385, 100, -32768, -32768},  // -3,276,800 and -3,276,900
    {-20000, 100, -20000, -100, 100, -32768, 0},
    {1001, -1001, 0, 0, 50, 500, -500},                     // toward zero
    {1, -1, 0, 0, 99, 0, 0},
    {32767, 32767, 32767, 32767, 1, 655, 655},
    {12345, -12345, 0, 0, 0, 0, 0},
    {-32768, 32767, -32768, 32767, 200, -32768, 32767},     // master held at 100
};

TEST(AudioWav, FoldLimits) {
    if (test_child_mode()) {
        // One frame is submitted for each row, so frame i of the dump belongs to row i. The volume
        // is set before the submit because it is applied while folding.
        for (const FoldRow &r : fold_rows) {
            int16_t frame[4] = {r.fl, r.fr, r.rl, r.rr};
            audio_set_master_volume(r.master);
            audio_submit(frame, 1);
        }
        exit(0);
    }
    std::string dir = test_scratch_dir("wav_fold");
    ChildRun c = run_self_child("run", {"QP7_WAV=" + dir + "/f.wav"});
    ASSERT_EQ(c.status, 0) << c.err;
    Wav w = read_wav(dir + "/f.wav");
    expect_consistent(w, std::size(fold_rows));
    ASSERT_EQ(w.samples.size(), 2 * std::size(fold_rows));
    for (size_t i = 0; i < std::size(fold_rows); i++) {
        EXPECT_EQ(w.samples[2 * i], fold_rows[i].left) << "row " << i;
        EXPECT_EQ(w.samples[2 * i + 1], fold_rows[i].right) << "row " << i;
    }
}

TEST(AudioWav, SineToneOnTheNamedChannels) {
    // The high byte of a volume register drives the left output and the low byte the right, in
    // front and in rear alike. One lit byte therefore leaves the other stereo channel without any
    // sound.
    const struct { uint16_t vol_front, vol_rear; int loud; } rows[] = {
        {0xFF00, 0x0000, 1},  // front-left: left only
        {0x0000, 0x00FF, 2},  // rear-right: right only
    };
    if (const char *m = test_child_mode()) {
        auto r = rows[atoi(m)];
        board_chip();
        // 64 samples, one every two frames: 88,200 / 128 = 689 Hz.
        key_on(9, C352_LOOP, 0, 0x100, 0x13F, 0x100, 0x8000, r.vol_front, r.vol_rear);
        pump_frames(88200);
        exit(0);
    }
    for (int i = 0; i < 2; i++) {
        std::string dir = test_scratch_dir("wav_sine");
        std::string path = dir + "/s.wav";
        ChildRun c = run_self_child(std::to_string(i).c_str(), {"QP7_WAV=" + path});
        ASSERT_EQ(c.status, 0) << c.err;
        expect_consistent(read_wav(path, false), 88200);
        for (int ch = 1; ch <= 2; ch++) {
            // remix picks out one channel. The lowpass comes before stat because its rough
            // frequency is estimated from the steps between samples, which overtones would push
            // up. sox prints these figures on stderr.
            ProcessResult s = run_process("/usr/bin/sox", {path, "-n", "remix", std::to_string(ch), "lowpass", "2000", "stat"}, dir);
            ASSERT_EQ(s.status, 0) << s.err;
            double rms = sox_stat(s.err, "RMS     amplitude");
            if (ch == rows[i].loud) {
                // The tolerance is one percent of 689.06 Hz.
                EXPECT_NEAR(sox_stat(s.err, "Rough   frequency"), 689.06, 6.89) << s.err;
                EXPECT_GT(rms, 0.01) << s.err;
            } else {
                // The other channel has to be exactly zero, so even a leak of one step would fail
                // here.
                EXPECT_EQ(rms, 0) << "channel " << ch << "\n" << s.err;
            }
        }
    }
}

TEST(AudioWav, StopOnTrapLeavesAValidHeader) {
    if (test_child_mode()) {
        board_chip();
        key_constant(1);
        pump_frames(100);
        // The exit(0) below is reached only if the break did not stop the run, and the parent
        // would then see 0 in place of 3.
        cpu_report_break(0x80001000, 7);  // stops the run with 3
        exit(0);
    }
    std::string dir = test_scratch_dir("wav_trap");
    ChildRun c = run_self_child("run", {"QP7_WAV=" + dir + "/t.wav", "QP7_STOP_ON_TRAP=1"});
    ASSERT_EQ(c.status, 3) << c.err;
    Wav w = read_wav(dir + "/t.wav");
    expect_consistent(w, 100);
    EXPECT_EQ(w.riff_size, 436u);
    EXPECT_EQ(sox_info(dir + "/t.wav", "-r"), "88200\n");
}

TEST(AudioWav, UnopenableDumpIsSkipped) {
    if (test_child_mode()) {
        board_chip();
        key_constant(1);
        pump_frames(1000);
        child_check(snd_frames_rendered == 1000, "rendered %llu", (unsigned long long)snd_frames_rendered);
        exit(0);
    }
    std::string dir = test_scratch_dir("wav_unopenable");
    ChildRun c = run_self_child("run", {"QP7_WAV=" + dir + "/no/such/folder/x.wav"});
    EXPECT_EQ(c.status, 0) << c.err;
    // A dump that cannot be opened is passed over without a message, and the child's own check
    // shows that all 1000 frames were still rendered.
    EXPECT_EQ(c.err, "");
    EXPECT_FALSE(read_wav(dir + "/no/such/folder/x.wav").ok);
}

TEST(AudioWav, FailedWriteEndsTheDumpWithAMatchingHeader) {
    if (test_child_mode()) {
        if (std::string(test_child_mode()) == "fsize") {
            // Room for the header and 1,000 bytes: the first chunk fails part way.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit rl = {44 + 1000, 44 + 1000};
            child_check(setrlimit(RLIMIT_FSIZE, &rl) == 0, "setrlimit");
        }
        board_chip();
        key_constant(1);
        // 2000 frames span several chunks. The parent compares the whole of stderr, so the failure
        // has to be reported once and not again for each later chunk.
        pump_frames(2000);
        child_check(snd_frames_rendered == 2000, "the run goes on");
        exit(0);
    }
    std::string dir = test_scratch_dir("wav_fail");
    // /dev/full opens normally and refuses every write, so this is the case where not even the
    // header gets stored.
    ChildRun full = run_self_child("full", {"QP7_WAV=/dev/full"});
    EXPECT_EQ(full.status, 0) << full.err;
    EXPECT_EQ(full.err, "[QP7] WAV dump /dev/full: write failed (No space left on device)\n");

    std::string path = dir + "/small.wav";
    ChildRun small = run_self_child("fsize", {"QP7_WAV=" + path});
    EXPECT_EQ(small.status, 0) << small.err;
    EXPECT_EQ(small.err, "[QP7] WAV dump " + path + ": write failed (File too large)\n");
    Wav w = read_wav(path);
    // A chunk of 256 frames needs 1,024 bytes and only 1,000 fit, which is 250 whole frames. The
    // header has to give that number and not the 256 that were tried.
    expect_consistent(w, 250);
    EXPECT_EQ(sox_info(path, "-r"), "88200\n");
}

TEST(AudioWav, StopsBeforeTheFormatsLimit) {
    // Both sizes in the header are 32 bits wide, and the RIFF size is the data plus 36. This gives
    // 1,073,741,814 frames, the most whose RIFF size still fits.
    const uint32_t max_frames = (0xFFFFFFFFu - 36) / 4;
    if (test_child_mode()) {
        board_chip();
        key_constant(1);
        // One frame goes out first so that the dump is under way. The preset then replaces the
        // count, so this frame does not appear in the expected total.
        pump_frames(1);
        audio_test_preset_wav_frames(max_frames - 300);
        pump_frames(1000);  // chunks of 256: the first fits, the second would not
        exit(0);
    }
    std::string dir = test_scratch_dir("wav_limit");
    std::string path = dir + "/big.wav";
    ChildRun c = run_self_child("run", {"QP7_WAV=" + path});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.err,
              "[QP7] WAV dump " + path + " reached the 4 GiB limit of the format: later sound is not written\n");
    Wav w = read_wav(path, false);
    // After the first chunk 44 frames of room are left. The second is not cut to fit but dropped
    // whole, so the count stays at the limit less 44.
    expect_consistent(w, max_frames - 300 + 256);
    // The file is sparse: little is on the disk.
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // st_blocks counts units of 512 bytes, so this compares the space really used, under 1 MiB,
    // and not the length of nearly 4 GiB.
    EXPECT_LT((long long)st.st_blocks * 512, 1 << 20);
    // The file is removed at once, since a copy that does not keep holes would take up its full
    // length.
    unlink(path.c_str());
}

}  // namespace
