// Device-read replay and device-access log, driven through their interfaces.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/board_bus.h"
#include "core/board_iolog.h"
#include "core/cpu_state.h"
#include "core/vid_timing.h"
#include "support/test_files.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Loads a replay file with the given text; returns what loading printed.
std::string load_replay(const std::string &dir, const std::string &text) {
    std::string path = dir + "/env.txt";
    write_file(path, text);
    // The path goes into the environment before the reset, and the read below makes the loader
    // open it. Each call therefore starts a new recording with nothing used and the cursor at its
    // first record.
    setenv("QP7_ENV", path.c_str(), 1);
    board_replay_reset();
    uint32_t v;
    CaptureStderr();
    board_replay_read(0xFFFFFFF0, &v);  // first use loads; no record there
    std::string err = GetCapturedStderr();
    // The loading read above asks for an address without a record and may count as a miss. Zeroing
    // both counters makes later checks cover just the reads the test makes itself.
    board_replay_hits = board_replay_misses = 0;
    return err;
}

// One replay line in the five-field form the loader accepts, with the size fixed at 4: rec(0x100,
// 1) gives "R 00000100 4 00000001 0". A test that needs another tag, size or field count writes
// its line by hand.
std::string rec(uint32_t address, uint32_t value) {
    char line[64];
    snprintf(line, sizeof line, "R %08X 4 %08X 0\n", address, value);
    return line;
}

struct Read {
    uint32_t address;
    bool found;
    // Compared only when found is true; rows that expect a miss put 0 here as filler.
    uint32_t value;
};

// Makes the reads in list order. The order matters because a hit uses up its record and can move
// the cursor, so swapping two rows can change what later rows find.
void expect_reads(const std::vector<Read> &reads) {
    for (const Read &r : reads) {
        // A marker value: a read that reports a hit without storing a value then fails the
        // comparison below.
        uint32_t v = 0xDEADBEEF;
        bool found = board_replay_read(r.address, &v);
        EXPECT_EQ(found, r.found) << std::hex << r.address;
        if (r.found) {
            EXPECT_EQ(v, r.value) << std::hex << r.address;
        }
    }
}

}  // namespace

TEST(Replay, LoadingDropsModelledAddressesAndStopsAtAnIncompleteRecord) {
    std::string dir = test_scratch_dir("replay_load");
    std::string text = rec(0x0C000004, 0x11) + rec(0x0D000002, 0x12) + rec(0x01000028, 0x13) +
                       rec(0x02000009, 0x14) + rec(0x0640000F, 0x15) + rec(0x0C400007, 0x16) +
                       rec(0x0E800000, 0x17) + rec(0x0682000D, 0x18) + rec(0x06A087FF, 0x19) +
                       // kept: the neighbours of the dropped ranges
                       rec(0x0C000003, 0x21) + rec(0x0D000008, 0x22) + rec(0x06820007, 0x23) +
                       rec(0x06A08800, 0x24) + "Rm 04400010 2 0000ABCD\n" + rec(0x0C000004, 0x31);
    std::string path = dir + "/env.txt";
    EXPECT_EQ(load_replay(dir, text), "[QP7] " + path +
                                          " line 14 is not a device read record (TAG ADDRESS X VALUE X): the rest "
                                          "of the file is not read\n[QP7] 4 device reads to replay from " +
                                          path + "\n");
    // The six reads split into four hits, one for each kept record, and two misses: 0C000004,
    // whose record was dropped, and 04400010, whose line was the incomplete one.
    expect_reads({{0x0C000004, false, 0}, {0x0C000003, true, 0x21}, {0x0D000008, true, 0x22},
                  {0x06820007, true, 0x23}, {0x06A08800, true, 0x24}, {0x04400010, false, 0}});
    EXPECT_EQ(board_replay_hits, 4u);
    EXPECT_EQ(board_replay_misses, 2u);
}

TEST(Replay, ValuesComeInRecordingOrderWithinAWindowOfSixteen) {
    std::string dir = test_scratch_dir("replay_order");
    std::string text = rec(0x100, 1) + rec(0x100, 2) + rec(0x200, 3);
    // Counting from 0, the records are 0 and 1 for 100, 2 for 200, 3 to 17 for 300 and 18 for 400.
    // Fifteen fillers are just enough: with the cursor at 2 the window covers 2 to 17, so one
    // filler fewer would bring 400 within reach.
    for (int i = 0; i < 15; i++) text += rec(0x300, 0x40 + i);
    text += rec(0x400, 5);  // record 18: 16 records after record 2
    load_replay(dir, text);
    expect_reads({
        {0x100, true, 1}, {0x100, true, 2},
        {0x400, false, 0},      // 16 records past the cursor: out of reach
        {0x300, true, 0x40},    // found ahead of the cursor, which stays at 0x200
        {0x200, true, 3},       // cursor moves past both used records
        {0x400, true, 5},       // now within the window
        {0x100, false, 0},
    });
    // Hits are 1, 2, 40, 3 and 5; misses are the early read of 400 and the third read of 100.
    // Using record 2 moves the cursor past record 3 as well, to 4, and the window then runs to 19
    // and includes 18.
    EXPECT_EQ(board_replay_hits, 5u);
    EXPECT_EQ(board_replay_misses, 2u);
    // Fourteen 300 records remain, and they come out oldest first as 41 to 4E.
    for (int i = 1; i < 15; i++) expect_reads({{0x300, true, (uint32_t)(0x40 + i)}});
    // Every record used: the cursor is at the end and each read is a miss.
    expect_reads({{0x300, false, 0}});
    // With a recording loaded, a miss still counts after its last record is used. This differs
    // from a recording of no records, which leaves both counters alone.
    EXPECT_EQ(board_replay_misses, 3u);
}

TEST(Replay, NoFileOrAnEmptyOneAnswersNothingAndCountsNothing) {
    std::string dir = test_scratch_dir("replay_none");
    // With the switch unset, replay is simply off: the read finds nothing and prints nothing, so
    // an ordinary run stays quiet.
    unsetenv("QP7_ENV");
    board_replay_reset();
    CaptureStderr();
    expect_reads({{0x100, false, 0}});
    EXPECT_EQ(GetCapturedStderr(), "");

    setenv("QP7_ENV", (dir + "/missing.txt").c_str(), 1);
    board_replay_reset();
    CaptureStderr();
    // Two reads give one message, so a failed open is remembered and not tried again until the
    // next reset.
    expect_reads({{0x100, false, 0}, {0x100, false, 0}});
    EXPECT_EQ(GetCapturedStderr(), "[QP7] cannot open " + dir + "/missing.txt: No such file or directory\n");

    // A FIFO is refused at once, never waited on.
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    setenv("QP7_ENV", (dir + "/fifo").c_str(), 1);
    board_replay_reset();
    CaptureStderr();
    expect_reads({{0x100, false, 0}});
    EXPECT_EQ(GetCapturedStderr(), "[QP7] cannot open " + dir + "/fifo: not a regular file\n");

    EXPECT_EQ(load_replay(dir, "R 100 4\n"), "[QP7] " + dir +
                                                 "/env.txt line 1 is not a device read record (TAG ADDRESS X VALUE "
                                                 "X): the rest of the file is not read\n[QP7] 0 device reads to "
                                                 "replay from " + dir + "/env.txt\n");
    expect_reads({{0x100, false, 0}});
    // load_replay zeroed the counters and one read followed, so a sum of 0 shows that a read
    // against an empty recording is neither a hit nor a miss.
    EXPECT_EQ(board_replay_hits + board_replay_misses, 0u);
    // Blank lines pass; a bad line names its number; an over-long line too.
    EXPECT_EQ(load_replay(dir, "\n" + rec(0x100, 1) + "  \n" + rec(0x104, 2) + "R 108 4 junk 0\n" + rec(0x10C, 3)),
              "[QP7] " + dir + "/env.txt line 5 is not a device read record (TAG ADDRESS X VALUE X): the rest of "
              "the file is not read\n[QP7] 2 device reads to replay from " + dir + "/env.txt\n");
    // The over-long line ends loading just as a malformed one does: the record before it is kept,
    // the valid one after it is not, hence a count of 1.
    EXPECT_EQ(load_replay(dir, rec(0x100, 1) + "R " + std::string(300, '1') + "\n" + rec(0x104, 2)),
              "[QP7] " + dir + "/env.txt line 2 is too long for a device read record: the rest of the file is not "
              "read\n[QP7] 1 device reads to replay from " + dir + "/env.txt\n");
    // Leaves replay off for the tests that follow, which would otherwise have their device reads
    // answered from this recording.
    unsetenv("QP7_ENV");
    board_replay_reset();
}

// Checks both ends of the ranges: 01000027 is out, 01000028 and 0100002B are in, 0100002C is out.
// The loader drops more than these two functions name: 0D000002 is false for both here, yet its
// record was dropped in the loading test above.
TEST(Replay, ExclusionTests) {
    const struct {
        uint32_t address;
        bool model, raster;
    } cases[] = {
        {0x01000027, false, false}, {0x01000028, true, false}, {0x0100002B, true, false},
        {0x0100002C, false, false}, {0x02000000, true, false}, {0x02000009, true, false},
        {0x0200000A, false, false}, {0x06400000, true, false}, {0x0640000F, true, false},
        {0x06400010, false, false}, {0x0C000003, false, false}, {0x0C000004, true, false},
        {0x0C000019, true, false},  {0x0C00001A, false, false}, {0x0C400007, true, false},
        {0x0C400008, false, false}, {0x0E800000, true, false},  {0x0E800001, false, false},
        {0x06820007, false, false}, {0x06820008, false, true},  {0x0682000D, false, true},
        {0x0682000E, false, false}, {0x0D000002, false, false}, {0x06A08000, false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(board_replay_excluded(c.address), c.model) << std::hex << c.address;
        EXPECT_EQ(board_replay_excluded_raster(c.address), c.raster) << std::hex << c.address;
    }
}

// ---- device-access log ----

namespace {

// Holds one log configuration for the length of a scope: the constructor sets the switches and
// restarts the log, and the destructor removes them again. Only one should be alive at a time,
// since the environment and the log are shared by the whole process.
struct LogRun {
    std::string path;
    explicit LogRun(const char *name, std::vector<std::pair<const char *, const char *>> env) {
        std::string dir = test_scratch_dir(name);
        path = dir + "/io.log";
        // The filters are cleared before env is applied, so a filter the caller doesn't name is
        // off even if the shell that started the tests had set it.
        for (const char *v : {"QP7_IOLOG_FROM", "QP7_IOLOG_MAX", "QP7_IOLOG_SKIP"}) unsetenv(v);
        setenv("QP7_IOLOG", path.c_str(), 1);
        for (auto &e : env) setenv(e.first, e.second, 1);
        board_iolog_reset();
        // Log lines begin with this counter, so tests that don't set a frame can expect 0 there.
        board_frame_counter = 0;
    }
    std::vector<std::string> lines() {
        // The log may still hold lines in memory; without the flush the file could be read too
        // short.
        board_iolog_flush();
        return read_lines(path);
    }
    // Later tests (and the children they start) must not inherit the switches.
    ~LogRun() {
        for (const char *v : {"QP7_IOLOG", "QP7_IOLOG_FROM", "QP7_IOLOG_MAX", "QP7_IOLOG_SKIP"}) unsetenv(v);
        board_iolog_reset();
    }
};

}  // namespace

TEST(IoLog, LineFormat) {
    LogRun run("iolog_format", {});
    // Board time within the first frame after power-on: no raster event is
    // due when the log samples the line.
    cpu_cycles_total = 0;
    cpu_cycles_left = cpu_slice_budget = 1000;
    vid_timing_reset();
    board_frame_counter = 42;
    cpu_pc = 0x80012344;
    // The cyc field is the total plus the used part of the current slice: 200000 + (1000 - 900) =
    // 200100.
    cpu_cycles_total = 200000;
    cpu_slice_budget = 1000;
    cpu_cycles_left = 900;
    board_iolog("R?", 0xAD000004, 2, 0xBEEF);
    board_iolog("W", 0x0FC00000, 4, 0x12345678);
    std::vector<std::string> lines = run.lines();
    ASSERT_EQ(lines.size(), 2u);
    char want[160];
    // The raster line is asked for again here instead of being written as a number. It matches the
    // logged one because no cycle count changes between the log calls and this point. The address
    // keeps its top bits and a 2-byte value is still padded to eight digits.
    snprintf(want, sizeof want, "42 R? AD000004 2 0000BEEF pc 80012344 line %u cyc 200100",
             vid_raster_line());
    EXPECT_EQ(lines[0], want);
    snprintf(want, sizeof want, "42 W 0FC00000 4 12345678 pc 80012344 line %u cyc 200100",
             vid_raster_line());
    EXPECT_EQ(lines[1], want);
}

// Frames 100 to 103 offer three unskipped accesses each, twelve in all, and the limit, given in
// hex, is ten. Frames 100 to 102 write nine lines and the first of frame 103 is the tenth. Skipped
// accesses and early frames use up none of the limit.
TEST(IoLog, MaxFromAndSkipLimitTheLines) {
    LogRun run("iolog_filters", {{"QP7_IOLOG_FROM", "100"},
                                 {"QP7_IOLOG_MAX", "0xA"},
                                 {"QP7_IOLOG_SKIP", "0D000000,0x6820004"}});
    for (uint32_t frame = 98; frame < 104; frame++) {
        board_frame_counter = frame;
        board_iolog("Rc", 0x0D000002, 2, 0x00FF);   // skipped granule
        board_iolog("W", 0xAD000000, 2, 1);         // same granule after the mask
        board_iolog("Re", 0x0682000C, 2, 3);        // second skipped granule
        // Skipping works on 16-byte granules: 0D000010 is the next one after 0D000000 and is
        // logged, while 0682000C shares its granule with the listed 06820004.
        board_iolog("Ru", 0x0D000010, 4, frame);
        board_iolog("R", 0x04400010, 4, frame);
        board_iolog("Rm", 0x04400020, 4, frame);
    }
    std::vector<std::string> lines = run.lines();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0].substr(0, 18), "100 Ru 0D000010 4 ");
    EXPECT_EQ(lines[9].substr(0, 18), "103 Ru 0D000010 4 ");
    for (const std::string &l : lines) EXPECT_EQ(l.find("0D000002"), std::string::npos) << l;
}

TEST(IoLog, SkippingTheControlBlockDropsDipReadsAndLampStores) {
    for (const char *skip : {"", "0D000000"}) {
        // Built anew on each pass, so the destructor has closed down one configuration before the
        // next begins.
        LogRun run("iolog_skip_bus", {{"QP7_IOLOG_SKIP", skip}});
        board_read(0xAD000002, 2);      // DIP word
        board_write(0xAD000000, 2, 5);  // lamp latch
        board_read(0xAE000000, 4);      // nobody
        std::vector<std::string> lines = run.lines();
        // Both the DIP word and the lamp latch lie in the skipped granule once the top address
        // bits are masked off, which leaves just the access that nobody answers.
        if (skip[0]) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].substr(0, 20), "0 R? AE000000 4 0000");
        } else {
            EXPECT_EQ(lines.size(), 3u);
        }
    }
}

TEST(IoLog, NothingWithoutAFileToWrite) {
    unsetenv("QP7_IOLOG");
    board_iolog_reset();
    CaptureStderr();
    board_iolog("R?", 0x100, 4, 0);
    board_iolog_flush();
    EXPECT_EQ(GetCapturedStderr(), "");

    std::string dir = test_scratch_dir("iolog_nofile");
    setenv("QP7_IOLOG", (dir + "/no/such/dir/io.log").c_str(), 1);
    board_iolog_reset();
    CaptureStderr();
    board_iolog("R?", 0x100, 4, 0);
    // A second access after the failed open must not repeat the message: the log stays off until
    // the next reset.
    board_iolog("R?", 0x104, 4, 0);
    board_iolog_flush();
    EXPECT_EQ(GetCapturedStderr(), "[QP7] cannot write " + dir +
                                       "/no/such/dir/io.log: No such file or directory: no device-access log in "
                                       "this run\n");
    // No LogRun is used in this test, so the switch has to be removed by hand.
    unsetenv("QP7_IOLOG");
    board_iolog_reset();
}
