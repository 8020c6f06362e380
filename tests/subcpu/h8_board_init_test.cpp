// Start-up of the sub-CPU side and its diagnostics: h8_board_init with each
// program or wave ROM missing or short, the status lines, the trace line and
// the port log. Each case runs in a child process (start-up runs once and the
// switches are read once).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "board_testutil.h"
#include "gamedata/game_desc.h"
#include "support/romset_maker.h"
#include "support/self_child.h"
#include "subcpu/subcpu_ctrl.h"

namespace {

// A ROM folder with the files this start-up reads (the sub-CPU and I/O-board
// programs around the board's fixtures, the two wave ROMs), made once per
// process.
const std::string &rom_dir() {
    // The path is kept in a static, so the first call builds the folder and later calls in the
    // same process return at once.
    static std::string dir;
    if (dir.empty()) {
        dir = test_scratch_dir("h8init");
        RomsetOptions opt;
        opt.sub = board_fixture("sub_board");
        opt.io = board_fixture("io_board");
        // The rows are indexes into game_desc.rom_table, which also supplies each file's name, so
        // the files on disk carry the names that start-up looks for.
        for (int row : {2, 3, 22, 23}) {
            std::vector<uint8_t> bytes;
            std::string error;
            if (!romset_file_bytes(row, opt, &bytes, &error)) ADD_FAILURE() << error;
            // The files go into a base subfolder, so that each variant becomes a sibling of it and
            // copying base never drags another variant along.
            write_file(dir + "/base/" + game_desc.rom_table[row].name, bytes);
        }
    }
    return dir;
}

// A copy of the ROM folder with one file changed: removed (size -1) or cut
// to `size` bytes of a pattern.
std::string variant_dir(const char *tag, const char *file, long size) {
    std::string d = rom_dir() + "/" + tag;
    // The old copy has to go first: cp -r into a folder that already exists would put base inside
    // it instead of replacing its files.
    std::string cmd = "rm -rf " + d + " && cp -r " + rom_dir() + "/base " + d;
    EXPECT_EQ(system(cmd.c_str()), 0);
    // A null file name leaves the copy complete.
    if (file) {
        std::string path = d + "/" + file;
        if (size < 0) {
            std::remove(path.c_str());
        } else {
            std::string bytes;
            // Byte i is 0x11 + i, so a size of 3 gives 11 12 13, which the sample checks can tell
            // from zero fill. A size of 0 makes an empty file, which is a different case from a
            // removed one.
            for (long i = 0; i < size; i++) bytes.push_back((char)(0x11 + i));
            EXPECT_TRUE(write_file(path, bytes));
        }
    }
    return d;
}

// Runs in the child only. The report goes to stderr, which the parent captures as r.err and
// searches for the wanted strings.
void child_init_report() {
    const char *dir = std::getenv("H8_TEST_DIR");
    h8_board_init(dir);
    std::fprintf(stderr, "present sub=%d io=%d io_pc=%04X sub_pc=%06X bit_time=%u\n", h8_sub_present,
                 h8_io_present, (unsigned)h8_io_ctx.pc, (unsigned)h8_sub_ctx.pc,
                 (unsigned)h8_sub_periph.sci[0].bit_time);
    // Looks at the start of the sample space and at 8 MiB into it. The short-file cases show that
    // qf1wavel.2c lands at offset 0 and qf1waveh.2a at 8 << 20.
    if (h8_sample_space)
        std::fprintf(stderr, "samples %02X %02X %02X %02X | %02X %02X\n", h8_sample_space[0], h8_sample_space[1],
                     h8_sample_space[2], h8_sample_space[3], h8_sample_space[8 << 20],
                     h8_sample_space[(8 << 20) + 1]);
    h8_dump_status();
}

TEST(H8BoardInit, EachProgramOrWaveRomMissingOrShort) {
    // The same test body serves parent and child. The child must leave here, through exit or
    // return, because going on would start children of its own.
    if (const char *m = test_child_mode()) {
        if (std::string(m) == "init") {
            child_init_report();
            std::exit(0);
        }
        return;
    }
    struct Case {
        const char *tag, *file;
        long size;
        std::vector<std::string> want;
    };
    const std::string d = rom_dir();
    // A program ROM that is too short is reported just like a missing one: 0x3FFF bytes, one under
    // 16 KiB, already means no I/O board. A short wave ROM is accepted and the bytes after its end
    // read 0, so 3 bytes give 11 12 13 00. An empty wave ROM counts as unreadable.
    const std::vector<Case> cases = {
        {"all", nullptr, 0, {"present sub=1 io=1 io_pc=004C sub_pc=000000 bit_time=147\n", "samples 00 00 00 00 | 00 00\n"}},
        {"nosub", "qf1vera.ic3", -1, {"[H8] no qf1vera.ic3: no sub-CPU\n", "present sub=0 io=1"}},
        {"shortsub", "qf1vera.ic3", 1000, {"[H8] no qf1vera.ic3: no sub-CPU\n", "present sub=0 io=1"}},
        {"noio", "asc3_io-c1.ic14", -1, {"[H8] no asc3_io-c1.ic14: no I/O board\n", "present sub=1 io=0"}},
        {"shortio", "asc3_io-c1.ic14", 0x3FFF, {"[H8] no asc3_io-c1.ic14: no I/O board\n", "present sub=1 io=0"}},
        {"nowavel", "qf1wavel.2c", -1, {"[H8] cannot read " + d + "/nowavel/qf1wavel.2c: the C352 is silent\n"}},
        {"nowaveh", "qf1waveh.2a", -1, {"[H8] cannot read " + d + "/nowaveh/qf1waveh.2a\n"}},
        {"shortwavel", "qf1wavel.2c", 3, {"samples 11 12 13 00 | 00 00\n"}},
        {"shortwaveh", "qf1waveh.2a", 2, {"samples 00 00 00 00 | 11 12\n"}},
        {"emptywavel", "qf1wavel.2c", 0, {"[H8] cannot read " + d + "/emptywavel/qf1wavel.2c: the C352 is silent\n"}},
    };
    for (const Case &c : cases) {
        // The tag is also the folder name, which is why the wanted messages above can spell out
        // the full path.
        std::string dir = variant_dir(c.tag, c.file, c.size);
        ChildRun r = run_self_child("init", {"H8_TEST_DIR=" + dir});
        EXPECT_EQ(r.status, 0) << c.tag << "\n" << r.err;
        for (const std::string &w : c.want)
            EXPECT_NE(r.err.find(w), std::string::npos) << c.tag << ": " << w << "\n" << r.err;
        // The wanted strings only prove that something was printed, so the complete set is also
        // checked for the absence of any missing-program message.
        if (std::string(c.tag) == "all") {
            EXPECT_EQ(r.err.find("[H8] no "), std::string::npos) << r.err;
        }
    }
}

TEST(H8BoardInit, StatusLinesWithoutAnIoBoard) {
    if (const char *m = test_child_mode()) {
        if (std::string(m) != "status") return;
        h8_board_init(std::getenv("H8_TEST_DIR"));
        // Both programs missing: the scheduler does nothing at all.
        h8_advance_to(3000000);
        child_check(h8_board_time == 0 && h8_line_count == 0, "scheduler ran");
        h8_dump_status();
        std::exit(0);
    }
    std::string dir = variant_dir("noprograms", "asc3_io-c1.ic14", -1);
    // variant_dir changes one file only, so the second program is removed by hand.
    std::remove((dir + "/qf1vera.ic3").c_str());
    ChildRun r = run_self_child("status", {"H8_TEST_DIR=" + dir});
    EXPECT_EQ(r.status, 0) << r.err;
    // Both lines are searched as one string, which also fixes their order and that no interrupt is
    // listed after either colon.
    EXPECT_NE(r.err.find("[H8] sub-CPU: PC 000000 CCR 00, 0 states; interrupts:\n"
                         "[H8] I/O board: PC 000000 CCR 00, 0 states; interrupts:\n"),
              std::string::npos)
        << r.err;
}

TEST(H8BoardInit, TraceLineEveryNFramesHeldBeforeRelease) {
    if (const char *m = test_child_mode()) {
        if (std::string(m) != "trace") return;
        h8_board_init(std::getenv("H8_TEST_DIR"));
        // Frames 0 to 130 with a line every 60 give lines at 0, 60 and 120, the three that the
        // first case expects.
        for (uint32_t f = 0; f <= 130; f++) {
            board_frame_counter = f;
            // The sub-CPU is held until this write at frame 30. The line for frame 0 therefore
            // says (held) with PC 000000, and the one for frame 60 shows it at 000100.
            if (f == 30) subcpu_ctrl_write(0x04C3FF0A, 2, 1);
            subcpu_set_vblank(1);
            subcpu_set_vblank(0);
        }
        std::exit(0);
    }
    std::string dir = variant_dir("trace", nullptr, 0);
    struct Case {
        const char *value;
        int lines;
    };
    const Case cases[] = {{"60", 3}, {"0", 0}, {"x", 0}, {"", 0}};
    for (const Case &c : cases) {
        ChildRun r = run_self_child("trace", {"H8_TEST_DIR=" + dir, std::string("QP7_H8TRACE=") + c.value});
        EXPECT_EQ(r.status, 0) << r.err;
        int n = 0;
        // The assignment in the condition moves to the match and at++ steps past its first
        // character, so each line is counted once.
        for (size_t at = 0; (at = r.err.find("[H8T] ", at)) != std::string::npos; at++) n++;
        EXPECT_EQ(n, c.lines) << c.value << "\n" << r.err;
        if (c.lines) {
            EXPECT_NE(r.err.find("[H8T] frame 0 sub PC 000000 ccr 00 (held) io PC 004C sense 1 irq 13:0 26:0 53:0 "
                                 "io28:0\n"),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find("[H8T] frame 60 sub PC 000100 ccr 80 io PC 004C"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("[H8T] frame 120 sub PC 000100 ccr 80 io PC 004C"), std::string::npos) << r.err;
        }
    }
}

TEST(H8BoardInit, PortLogPrintsChangesOnly) {
    if (const char *m = test_child_mode()) {
        if (std::string(m) != "outlog") return;
        h8_board_init(std::getenv("H8_TEST_DIR"));
        board_frame_counter = 9;
        h8_port_log("sub", 4, 0xFF, 0x00);  // as reported at reset: nothing new
        // The value is new, so this prints. The next call changes only the last argument and
        // prints nothing, since a change is judged by the port value. The io call repeats the same
        // value and still prints, because each side has its own record.
        h8_port_log("sub", 4, 0x12, 0xF0);
        h8_port_log("sub", 4, 0x12, 0xFF);
        h8_port_log("io", 4, 0x12, 0xF0);
        h8_port_log("io", 16, 0x12, 0xF0);  // outside 0-15
        std::exit(0);
    }
    std::string dir = variant_dir("outlog", nullptr, 0);
    ChildRun r = run_self_child("outlog", {"H8_TEST_DIR=" + dir, "QP7_OUTLOG=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    // These two lines come from start-up itself, before the child sets the frame counter to 9.
    EXPECT_NE(r.err.find("[OUT] frame 0: sub port 8 0F (ddr 10)\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[OUT] frame 0: io port 5 07 (ddr 00)\n"), std::string::npos) << r.err;
    // The tail runs from the first line of frame 9 to the end of the output, so an extra line from
    // any of the silent calls would make the comparison fail.
    std::string tail = r.err.substr(r.err.find("[OUT] frame 9"));
    EXPECT_EQ(tail, "[OUT] frame 9: sub port 4 12 (ddr F0)\n[OUT] frame 9: io port 4 12 (ddr F0)\n");

    ChildRun quiet = run_self_child("outlog", {"H8_TEST_DIR=" + dir});
    EXPECT_EQ(quiet.err.find("[OUT]"), std::string::npos) << quiet.err;
}

}  // namespace
