// Bus diagnostics: the access-log tags, the device-read replay and the
// debug switches. Each runs in a fresh child so its switches are read anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include "core/board_bus.h"
#include "core/board_iolog.h"
#include "core/cpu_state.h"
#include "tests/core/bus_util.h"

namespace {

using ::testing::ExitedWithCode;

// One bus access and the tag its log line should carry. The table is used twice: the child
// performs every row, then the parent walks the same rows against the log, so the order must stay
// the same for both.
struct Logged {
    char op;
    uint32_t address;
    int32_t size;
    // The value to store; it is not used for loads, whose results this test doesn't check.
    uint32_t value;
    const char *tag;  // null: the access is not logged
};

// Every access outside main RAM, the slots, the ROMs and the C435 registers
// is logged with what answered it.
const Logged kTagged[] = {
    {'R', 0x0600FFFF, 2, 0, "R?"},   // straddles the end of slot 0
    {'R', 0x01000028, 4, 0, "Rc"},
    {'R', 0x01000028, 2, 0, "R?"},
    {'R', 0x0C000002, 2, 0, "Ru"},
    {'W', 0x0FC00000, 2, 0x1234, "W"},
    {'R', 0xBFFFFFFE, 4, 0, nullptr},
    {'R', 0x08000123, 1, 0, nullptr},
    {'W', 0x06800000, 4, 0x55, nullptr},
    {'R', 0x06800000, 4, 0, nullptr},
    {'W', 0x00000100, 4, 0x66, nullptr},
    {'R', 0xA4400010, 2, 0, "Rm"},
    {'W', 0x04400010, 2, 0x77, "W"},
    {'W', 0x02000000, 2, 0x4000, nullptr},  // the C435 command port
    {'W', 0x02000000, 4, 0x4000, "W"},      // refused by both
    {'W', 0x04C3FF04, 2, 0, "W"},           // sub-CPU control block
    {'W', 0x0100001C, 4, 0x88, nullptr},    // C435 register
    {'R', 0xA5000000, 4, 0, "R?"},          // logged as the processor gave it
    {'R', 0x0D000002, 2, 0, "Rc"},
};

TEST(BusLog, TagsOfLoggedAccesses) {
    bus_fresh_process_style();
    std::string dir = bus_temp_dir("iolog");
    ASSERT_FALSE(dir.empty());
    std::string log = dir + "/io.log";
    // Removes a log left at this path, so the lines read later can come only from this run.
    unlink(log.c_str());
    EXPECT_EXIT(
        {
            setenv("QP7_IOLOG", log.c_str(), 1);
            for (const Logged &l : kTagged) {
                if (l.op == 'W') board_write(l.address, l.size, l.value);
                else board_read(l.address, l.size);
            }
            board_iolog_flush();
            exit(0);
        },
        ExitedWithCode(0), "");
    // The child writes the log and exits before the parent reads it, so nothing is appended while
    // it is being read.
    std::vector<std::string> lines = bus_read_lines(log);
    bus_remove_dir(dir);
    if (lines.empty()) GTEST_SKIP() << "device-access log not available";
    // Index of the next unread log line. It advances only for rows with a tag, so an unexpected
    // line for an untagged row shifts the rest and shows up as a mismatch or as an extra line at
    // the end.
    size_t k = 0;
    for (const Logged &l : kTagged) {
        if (!l.tag) continue;
        ASSERT_LT(k, lines.size()) << "missing line for " << std::hex << l.address;
        unsigned frame, address;
        int size;
        char tag[8];
        // Takes just the first four fields: frame, tag, address and size. The width of 7 leaves
        // room for the terminator in tag[8].
        ASSERT_EQ(sscanf(lines[k].c_str(), "%u %7s %x %d", &frame, tag, &address, &size), 4) << lines[k];
        EXPECT_STREQ(tag, l.tag) << lines[k];
        // Compared with the unmasked address, so the row for A4400010 must be logged as A4400010
        // and not as 04400010.
        EXPECT_EQ(address, l.address) << lines[k];
        EXPECT_EQ(size, l.size) << lines[k];
        k++;
    }
    // Lines left over mean that an access with a null tag was logged after all. The bound check
    // keeps the message from reading past the end when the counts agree.
    EXPECT_EQ(k, lines.size()) << "extra line: " << (k < lines.size() ? lines[k] : "");
}

TEST(BusLog, ReplayAnswersSharedRamAndUnhandledLoads) {
    bus_fresh_process_style();
    std::string dir = bus_temp_dir("replay");
    ASSERT_FALSE(dir.empty());
    std::string rec = dir + "/replay.txt";
    FILE *f = fopen(rec.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Used up by the probe in the child, which only finds out whether replay works at all.
    fprintf(f, "R 05000000 4 0000ABCD 0\n");
    // A replayed shared-RAM read is also stored in the RAM. The first load takes CAFE from this
    // record, and the second finds the record used but still gets CAFE from the bytes themselves.
    fprintf(f, "R 04400010 2 CAFE 0\n");
    // Nothing stands behind this address, so the replayed value isn't kept: the first load gives
    // 12345678 and the next one 0.
    fprintf(f, "R 05000004 4 12345678 0\n");
    // Lies in a range the board models, so this record is dropped and the load gives 0 instead of
    // 7777.
    fprintf(f, "R 0C000004 2 7777 0\n");
    fclose(f);
    int status = -1;
    EXPECT_EXIT(
        {
            setenv("QP7_ENV", rec.c_str(), 1);
            uint32_t probe = 0;
            if (!board_replay_read(0x05000000, &probe)) exit(2);
            int bad = 0;
            bad |= board_read(0x04400010, 2) != 0xCAFE;
            bad |= board_shared_ram()[0x10] != 0xCA || board_shared_ram()[0x11] != 0xFE;
            bad |= board_read(0x04400010, 2) != 0xCAFE;  // now from the RAM itself
            bad |= board_read(0x05000004, 4) != 0x12345678;
            bad |= board_read(0x05000004, 4) != 0;
            bad |= board_read(0x0C000004, 2) != 0;  // excluded: the model answers
            exit(bad ? 1 : 0);
        },
        [&status](int s) {
            // The predicate accepts any ending and just passes the wait status out. That lets the
            // parent tell exit code 2, replay not available, from 1, a wrong value; ExitedWithCode
            // could accept only one code.
            status = s;
            return true;
        },
        "");
    bus_remove_dir(dir);
    // A child killed by a signal has no exit code, so this must hold before WEXITSTATUS is used.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "device-read replay not available";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Reads are gathered per frame into a count with the lowest and highest address: frame 7 reads
// 08000010, 0A000000 and 08000004 and reports 3 reads, 08000004-0A000000. Frame 10 gets no line,
// as no read in a later frame follows it. The pattern is anchored at both ends, so any further
// output fails.
TEST(BusLog, RomStatLines) {
    bus_fresh_process_style();
    EXPECT_EXIT(
        {
            setenv("QP7_ROMSTAT", "1", 1);
            board_frame_counter = 7;
            board_read(0x08000010, 4);
            board_read(0x0A000000, 2);
            board_read(0x08000004, 1);
            board_frame_counter = 9;
            board_read(0x09000100, 1);
            board_frame_counter = 10;
            board_read(0x0BFFFFFE, 4);  // passes the end: not a data-ROM read
            board_read(0x0B000000, 2);
            exit(0);
        },
        ExitedWithCode(0),
        "^\\[ROM\\] frame 7: 3 reads 08000004-0A000000\n"
        "\\[ROM\\] frame 9: 1 reads 09000100-09000100\n$");
}

// Stores to the first 64 bytes are logged and loads are not: 06A0803E is the last halfword inside,
// 06A08040 the first outside. Unlike the device-access log, this one prints the masked address, so
// A6A0803E appears as 06A0803E.
TEST(BusLog, C404WindowLog) {
    bus_fresh_process_style();
    EXPECT_EXIT(
        {
            setenv("QP7_C404LOG", "1", 1);
            board_frame_counter = 3;
            cpu_pc = 0x80012340;
            board_write(0x06A08000, 2, 0x1234);
            board_write(0xA6A0803E, 2, 0xBEEF);
            board_write(0x06A08040, 2, 0x5678);  // beyond the first 64 bytes
            if (board_read(0x06A08000, 2) != 0x1234) exit(1);
            exit(0);
        },
        ExitedWithCode(0),
        "^C404 W 06A08000 2 00001234 pc 80012340 frame 3\n"
        "C404 W 06A0803E 2 0000BEEF pc 80012340 frame 3\n$");
}

// A store to 0C000014 writes the selected entry and steps to the next, so the second one lands on
// 011. That entry already holds 0 and gives no line. Setting 0C000010 back to 0010 returns to
// entry 010, whose line then shows the old value 0123 and the new 0456.
TEST(BusLog, PczLog) {
    bus_fresh_process_style();
    EXPECT_EXIT(
        {
            setenv("QP7_PCZLOG", "1", 1);
            board_frame_counter = 5;
            cpu_pc = 0x80001000;
            board_write(0x0C000010, 2, 0x0010);
            board_write(0x0C000012, 2, 0x0022);
            board_write(0x0C000014, 2, 0x0123);  // PCZ[0x010]
            board_write(0x0C000014, 2, 0);       // PCZ[0x011], unchanged
            board_write(0x0C000010, 2, 0x0010);
            board_write(0x0C000014, 2, 0x0456);
            board_write(0x0C000010, 2, 0x0000);
            board_write(0x0C000012, 2, 0x0000);
            board_write(0x0C000014, 2, 0x0789);  // memory A: no line
            exit(0);
        },
        ExitedWithCode(0),
        "^\\[PCZ\\] frame 5 pc 80001000: \\[010\\] 0000 -> 0123\n"
        "\\[PCZ\\] frame 5 pc 80001000: \\[010\\] 0123 -> 0456\n$");
}

}  // namespace
