// Per-frame driver: scripted inputs, PC log, text dump, input recording and
// replay. Its switches are read once per process, so each case runs in a
// fresh child process of this test program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/inp_words.h"
#include "core/board_bus.h"
#include "core/cpu_state.h"
#include "core/frame_driver.h"
#include "host/host.h"
#include "subcpu/io_board.h"
#include "support/self_child.h"
#include "support/test_files.h"

namespace {

// Standard error without the subtitles' lines (the driver scans for captions
// every frame and reports the missing subtitle file once).
std::string without_sub(const std::string &err) { return drop_lines(err, "[SUB] "); }

// Sets the shared counter as well as the argument, so driver code that reads either one sees the
// same frame number.
void frame(uint32_t f) {
    board_frame_counter = f;
    host_session_frame(f);
}

// One script with six spot checks of the button word. Short rows repeat a valid check instead of
// leaving entries out: an omitted entry would become {0, 0} and read seen[0], which the child
// never sets. Check frames must lie in 1 to 110.
struct PressRow {
    const char *press;
    struct { uint32_t frame; uint16_t buttons; } want[6];
};

// An item is a hexadecimal mask, a start frame and an optional length, one frame by default. In
// the first row 10@100+5 holds 0x10 for frames 100 to 104, and 1@102 is ORed in, giving 0x11 at
// 102 alone. In the second row the unreadable item also ends the script, so 102 stays 0x10. Blanks
// and a trailing comma are accepted, and the largest 32-bit length still holds at frame 110.
const PressRow press_rows[] = {
    {"10@100+5,1@102", {{99, 0}, {100, 0x10}, {101, 0x10}, {102, 0x11}, {104, 0x10}, {105, 0}}},
    {"10@100+5,zz,1@102", {{102, 0x10}, {103, 0x10}, {105, 0}, {1, 0}, {1, 0}, {1, 0}}},
    {"8@3", {{2, 0}, {3, 8}, {4, 0}, {1, 0}, {1, 0}, {1, 0}}},
    {"", {{1, 0}, {2, 0}, {50, 0}, {1, 0}, {1, 0}, {1, 0}}},
    {" 4@2+2 , 2@3,", {{1, 0}, {2, 4}, {3, 6}, {4, 0}, {1, 0}, {1, 0}}},
    {"FFFF@0+4294967295", {{1, 0xFFFF}, {110, 0xFFFF}, {1, 0xFFFF}, {1, 0xFFFF}, {1, 0xFFFF}, {1, 0xFFFF}}},
};

// The same body serves both processes: the parent gets no mode and starts one child per row, and
// the child gets its row index as the mode and leaves through exit before reaching the parent's
// part.
TEST(FrameDriver, ScriptedButtons) {
    if (const char *mode = test_child_mode()) {
        const PressRow &row = press_rows[atoi(mode)];
        uint16_t seen[111];
        // A non-zero start value proves that the driver writes the word even when no item is
        // active: the empty script must give 0 at frame 1.
        inp_buttons = 0xBEEF;
        for (uint32_t f = 1; f <= 110; f++) {
            frame(f);
            seen[f] = inp_buttons;
        }
        for (const auto &w : row.want)
            child_check(seen[w.frame] == w.buttons, "frame %u: %04X, want %04X", w.frame,
                        seen[w.frame], w.buttons);
        exit(0);
    }
    for (size_t i = 0; i < sizeof press_rows / sizeof press_rows[0]; i++) {
        ChildRun r = run_self_child(std::to_string(i).c_str(),
                                    {std::string("QP7_PRESS=") + press_rows[i].press});
        EXPECT_EQ(r.status, 0) << "QP7_PRESS=" << press_rows[i].press << "\n" << r.err;
    }
}

TEST(FrameDriver, ScriptedAimAndAnalog) {
    if (const char *mode = test_child_mode()) {
        // Both children get the same aim and analog scripts. Only the one that also has a button
        // script may see them act; in the other, the aim stays centred and the channels keep the
        // values they had before the frame.
        bool with_press = strcmp(mode, "press") == 0;
        for (uint32_t f = 1; f <= 60; f++) {
            uint16_t ch2 = io_adc_channels[2], ch5 = io_adc_channels[5];
            frame(f);
            if (!with_press) {
                child_check(inp_aim_x == 511 && inp_aim_y == 511, "frame %u: aim moved", f);
                child_check(io_adc_channels[2] == ch2 && io_adc_channels[5] == ch5,
                            "frame %u: analog moved", f);
                continue;
            }
            // Aim range 0..1023: a fraction times 1023, truncated.
            uint16_t wx = f < 10 ? 511 : f < 20 ? 255 : 511;
            // An aim holds until the next item. At frame 10, 0.25 gives 255.75, cut to 255, and
            // 0.75 gives 767.25, cut to 767. At frame 20, 0.5 gives 511 and 0.125 gives 127. The
            // item for frame 500 must not show within these 60 frames.
            uint16_t wy = f < 10 ? 511 : f < 20 ? 767 : 127;
            child_check(inp_aim_x == wx && inp_aim_y == wy, "frame %u: aim %u,%u want %u,%u", f,
                        inp_aim_x, inp_aim_y, wx, wy);
            // Channel 2 takes 0x4000 at frame 50; the 0x0100 stored by the test after that check
            // must then survive. Channel 5 keeps only the low 16 bits of AB1234.
            uint16_t w2 = f < 50 ? 0x8000 : f == 50 ? 0x4000 : 0x0100;
            uint16_t w5 = f < 51 ? 0x85FF : 0x1234;
            child_check(io_adc_channels[2] == w2 && io_adc_channels[5] == w5,
                        "frame %u: channels %04X %04X", f, io_adc_channels[2], io_adc_channels[5]);
            // An item acts on its own frame only: a later value stays.
            if (f == 50) io_adc_channels[2] = 0x0100;
        }
        exit(0);
    }
    std::vector<std::string> env = {
        "QP7_AIM=0.25:0.75@10,0.5:0.125@20,1:1@500",
        "QP7_ANALOG=2:4000@50,9:7777@50,5:AB1234@51",
    };
    std::vector<std::string> with_press = env;
    // Frame 1000 is past the child's last frame, so this script presses nothing and matters only
    // by being set.
    with_press.push_back("QP7_PRESS=1@1000");
    ChildRun r = run_self_child("press", with_press);
    EXPECT_EQ(r.status, 0) << r.err;
    ChildRun alone = run_self_child("alone", env);
    EXPECT_EQ(alone.status, 0) << alone.err;
}

TEST(FrameDriver, PcLogLine) {
    if (test_child_mode()) {
        // Set ahead of the frame call, because the log line shows the program counter as it stands
        // when the driver runs.
        cpu_pc = 0x80001234;
        frame(1);
        cpu_pc = 0xBFC00010;
        frame(2);
        exit(0);
    }
    ChildRun r = run_self_child("pc", {"QP7_PCLOG=1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(without_sub(r.err), "[PC] frame 1 pc 80001234\n[PC] frame 2 pc BFC00010\n");
}

TEST(FrameDriver, TextDump) {
    // Tested ahead of the child branch, so that the parent skips without starting a child and the
    // fill loop has memory to write to.
    if (!board_vram_ptr(0x06800000)) GTEST_SKIP() << "needs the board's text RAM";
    if (test_child_mode()) {
        uint8_t *text = board_vram_ptr(0x06800000);
        // The product alone repeats every 256 bytes; the shifted term adds one for each 2048
        // bytes, so a block copied from the wrong place shows. Offset 0 holds 0, offset 2048 holds
        // 1.
        for (uint32_t i = 0; i < 0x20000; i++) text[i] = (uint8_t)(i * 7 + (i >> 11));
        for (uint32_t f = 1; f <= 6; f++) {
            frame(f);
            // Changed after each frame: when frame 5 begins, the byte holds the value stored after
            // frame 4, 0xF4. A dump made a frame early or late, or made again, would hold another
            // value.
            text[0] = (uint8_t)(0xF0 + f);   // the dump is made at frame 5 only
        }
        exit(0);
    }
    std::string dir = test_scratch_dir("frame");
    std::string path = dir + "/text.bin";
    ChildRun r = run_self_child("dump", {"QP7_TEXTDUMP=5:" + path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(without_sub(r.err), "");
    std::string got = read_file(path);
    ASSERT_EQ(got.size(), 0x20000u);
    EXPECT_EQ((uint8_t)got[0], 0xF4);
    for (uint32_t i = 1; i < 0x20000; i++)
        ASSERT_EQ((uint8_t)got[i], (uint8_t)(i * 7 + (i >> 11))) << i;
    // An unwritable path costs one message and no dump; the run still goes on to its normal exit.
    ChildRun bad = run_self_child("dump", {"QP7_TEXTDUMP=5:" + dir + "/no/such/folder/t.bin"});
    EXPECT_EQ(bad.status, 0);
    EXPECT_EQ(without_sub(bad.err), "[QP7] cannot write " + dir + "/no/such/folder/t.bin: No such file or directory: no text "
                       "dump\n");
}

struct Inputs {
    uint16_t buttons, x, y;
    uint8_t off;
    bool operator==(const Inputs &) const = default;
};

TEST(FrameDriver, ReplayAppliesLinesWhenTheirFrameComes) {
    if (test_child_mode()) {
        // Start values that differ from the first recorded line, so frame 1 passes only if the
        // replay sets all the inputs.
        inp_buttons = 0xAAAA;
        inp_aim_x = 9;
        inp_aim_y = 9;
        inp_aim_offscreen = 0;
        for (uint32_t f = 1; f <= 502; f++) {
            frame(f);
            Inputs got = {inp_buttons, inp_aim_x, inp_aim_y, inp_aim_offscreen};
            // A line's values hold until the next accepted line: frame 6 still has those of frame
            // 5, and frame 499 those of frame 7. After the last line they stay too, which frames
            // 501 and 502 check.
            Inputs want = f < 5     ? Inputs{0xFFFF, 511, 511, 0}
                          : f < 7   ? Inputs{0x0010, 100, 200, 0}
                          : f < 500 ? Inputs{0x0001, 300, 400, 1}
                                    : Inputs{0x0002, 5, 6, 0};
            child_check(got == want, "frame %u: %04X %u %u %u", f, got.buttons, got.x, got.y,
                        got.off);
        }
        exit(0);
    }
    std::string dir = test_scratch_dir("frame");
    std::string path = dir + "/in.rec";
    write_file(path,
               "# QP7 session: F frame inputs gunx guny off\n"
               "F 1 FFFF 511 511 0\n"
               "F 5 0010 100 200 0\n"
               "F 7 GGGG 1 1 1\n"            // not hexadecimal: dropped
               "F 7 0001 300 400 7\n"        // any non-zero off-screen value is 1
               "x 8 0000 0 0 0\n"
               "F 9\n"
               "F 9 0001 300 400 1 " + std::string(300, 'y') + "\n"
               "F 500 0002 5 6 0\n");
    ChildRun r = run_self_child("replay", {"QP7_REPLAY=" + path});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string bad = " is no input line (F FRAME BUTTONS X Y OFF): skipped\n";
    EXPECT_EQ(without_sub(r.err), "[REC] replaying " + path + "\n[REC] " + path + " line 4" + bad + "[REC] " + path + " line 6" +
                         bad + "[REC] " + path + " line 7" + bad + "[REC] (further bad lines of " + path +
                         " are skipped without a word)\n[REC] replay ends at frame 500\n");

    // This child runs the same loop, whose expected values assume a readable recording, so its
    // status is not checked, just the message.
    ChildRun missing = run_self_child("missing", {"QP7_REPLAY=" + dir + "/none.rec"});
    EXPECT_NE(missing.err.find("[REC] cannot read " + dir + "/none.rec: No such file or directory\n"),
              std::string::npos)
        << missing.err;
    // A folder (or a FIFO) is refused at once.
    ChildRun folder = run_self_child("missing", {"QP7_REPLAY=" + dir});
    EXPECT_NE(folder.err.find("[REC] cannot read " + dir + ": not a regular file\n"), std::string::npos)
        << folder.err;
}

// A window run records the inputs in "qfish_last.rec" and keeps the previous
// recording as "qfish_prev.rec"; replaying the recording gives the same
// inputs frame by frame: the input words, the reel encoder and the analog
// channels.
TEST(FrameDriver, RecordingAndItsReplay) {
    if (const char *mode = test_child_mode()) {
        // The recordings and traces have relative names; working in the scratch folder lets
        // successive children find each other's files.
        child_check(chdir(getenv("QP7_TEST_DIR")) == 0, "chdir");
        if (strcmp(mode, "replay") != 0) {
            // Makes the recording children count as window runs without opening a window. The
            // replay child leaves the probe alone.
            frame_driver_set_window_probe([] { return 1; });
        }
        FILE *trace = fopen(strcmp(mode, "replay") == 0 ? "replay.txt" : "record.txt", "w");
        for (uint32_t f = 1; f <= 40; f++) {
            frame(f);
            fprintf(trace, "%u %04X %u %u %u reel %04X adc", f, inp_buttons, inp_aim_x, inp_aim_y,
                    inp_aim_offscreen, io_reel_word[0]);
            for (uint16_t ch : io_adc_channels) fprintf(trace, " %04X", ch);
            fputc('\n', trace);
        }
        fclose(trace);
        exit(0);
    }
    std::string dir = test_scratch_dir("frame");
    std::string in_dir = "QP7_TEST_DIR=" + dir;
    std::vector<std::string> script = {"QP7_PRESS=10@5+3,1@6,20@30", "QP7_AIM=0.25:0.5@12",
                                       "QP7_REEL=40@14+3,-7@20", "QP7_ANALOG=2:C040@16,5:1234@18", in_dir};
    ChildRun first = run_self_child("record", script);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("[REC] recording the inputs to qfish_last.rec\n"), std::string::npos);
    std::string fixture = read_file(std::string(QP7_SOURCE_DIR) + "/tests/core/data/scripted.rec");
    ASSERT_FALSE(fixture.empty());
    EXPECT_EQ(read_file(dir + "/qfish_last.rec"), fixture);

    // A different script, so that the file moved to the previous name can be told from the new
    // recording.
    ChildRun second = run_self_child("record", {"QP7_PRESS=2@3", in_dir});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(read_file(dir + "/qfish_prev.rec"), fixture);

    ChildRun replay = run_self_child("replay", {"QP7_REPLAY=" + dir + "/qfish_prev.rec", in_dir});
    ASSERT_EQ(replay.status, 0) << replay.err;
    // The second run overwrote record.txt with its own inputs. Running the first script again
    // restores the trace that the replay of qfish_prev.rec has to match.
    ChildRun again = run_self_child("record", script);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_file(dir + "/replay.txt"), read_file(dir + "/record.txt"));
}

}  // namespace
