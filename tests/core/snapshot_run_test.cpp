// Whole runs of qp7 from a snapshot of a small program: the restored state
// reaches the program, the device-read replay steers it, and the access log
// records what it does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "support/snap_files.h"

namespace {

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// A snapshot set "snap" in a fresh folder with a blank ROM set: the fixture
// program at the start of main RAM, resumed at 0x80000000 with interrupts off.
std::string make_snapshot(const char *name, const char *program, const std::string &regs_extra) {
    std::string dir = test_scratch_dir(name);
    make_blank_rom_set(dir);
    std::string code = read_file(std::string(QP7_FIXTURE_DIR) + "/mips/" + program + ".bin");
    EXPECT_FALSE(code.empty()) << program;
    write_file(dir + "/snap.ram", code);
    EXPECT_EQ(truncate((dir + "/snap.ram").c_str(), CPU_RAM_SIZE), 0);
    write_file(dir + "/snap.regs", "PC 80000000\nsp 801FFF00\nSR 0\nCause 0\n" + regs_extra);
    return dir;
}

// The log lines with the given tag.
std::vector<std::string> tagged(const std::vector<std::string> &lines, const std::string &tag) {
    std::vector<std::string> out;
    for (const std::string &l : lines) {
        size_t sp = l.find(' ');
        if (sp != std::string::npos && l.compare(sp + 1, tag.size() + 1, tag + " ") == 0)
            out.push_back(l);
    }
    return out;
}

// "W AE000004 4 11223344" from a log line (frame, pc, line and cycle cut off).
std::string access(const std::string &line) {
    size_t sp = line.find(' ');
    size_t pc = line.find(" pc ");
    return line.substr(sp + 1, pc - sp - 1);
}

}  // namespace

TEST(SnapshotRun, RestoredStateReachesTheProgram) {
    std::string dir = make_snapshot("snaprun_state", "snap_state", "s0 CAFEF00D\n");
    std::string vram(81920, 0);  // backup and link RAM, then 4 bytes of text RAM
    vram += "\x11\x22\x33\x44";
    write_file(dir + "/snap.vram", vram);
    write_file(dir + "/snap.chips",
               "c417_adr 3 c417_ram 0000000000009abc c422 3 BEEF c417_test 0\n");
    ProcessResult r = run_process(QP7_BIN, {"snap", "20000"}, dir, {"QP7_IOLOG=io.log"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "[QP7] 4 registers from snap.regs, PC 80000000\n"
                           "[QP7] 81924 bytes of video RAM from snap.vram\n"
                           "[QP7] chip state from snap.chips (4 entries)\n"))
        << r.err;
    std::vector<std::string> stores = tagged(read_lines(dir + "/io.log"), "W");
    ASSERT_EQ(stores.size(), 4u) << r.err;
    EXPECT_EQ(access(stores[0]), "W AE000000 4 CAFEF00D");
    EXPECT_EQ(access(stores[1]), "W AE000004 4 11223344");
    EXPECT_EQ(access(stores[2]), "W AE000008 4 00009ABC");
    EXPECT_EQ(access(stores[3]), "W AE00000C 4 0000BEEF");
}

TEST(SnapshotRun, PendingInterruptIsTakenBeforeTheFirstInstruction) {
    // Interrupts on for IP2 only; the saved Cause has IP4 (pin 3) set.
    std::string dir = make_snapshot("snaprun_irq", "snap_irq", "");
    write_file(dir + "/snap.regs", "PC 80000000\nsp 801FFF00\nSR 00000401\nCause 00001000\n");
    ProcessResult r = run_process(QP7_BIN, {"snap", "20000"}, dir, {"QP7_IOLOG=io.log"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> stores;
    for (const std::string &l : tagged(read_lines(dir + "/io.log"), "W"))
        if (access(l).compare(0, 8, "W AE0002") == 0 || access(l).compare(0, 8, "W AE0003") == 0)
            stores.push_back(access(l));
    // The vblank pin raised at the start and the restored pin 3 both show in
    // the handler's Cause; the handler runs once, before the program.
    ASSERT_EQ(stores.size(), 2u) << r.err;
    EXPECT_EQ(stores[0], "W AE000300 4 00001400");
    EXPECT_EQ(stores[1], "W AE000200 4 0000600D");
}

TEST(SnapshotRun, PollingProgramFinishesOnlyWithAReplayedValue) {
    std::string dir = make_snapshot("snaprun_poll", "snap_poll", "");
    write_file(dir + "/env.txt", "R 0E000100 4 00000001 0\nR 0E000100 4 12345678 0\n");
    for (bool replay : {false, true}) {
        SCOPED_TRACE(replay ? "with replay" : "without replay");
        std::vector<std::string> env = {"QP7_IOLOG=io.log", "QP7_ENV"};
        if (replay) env.push_back("QP7_ENV=env.txt");
        ProcessResult r = run_process(QP7_BIN, {"snap", "20000"}, dir, env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(has(r.err, "[QP7] 2 device reads to replay from env.txt\n"), replay) << r.err;
        // Once the value came, the program reads nothing more.
        EXPECT_TRUE(has(r.err, replay ? "; replay: 2 device reads replayed, 0 not in the recording\n"
                                      : "; replay: 0 device reads replayed, 0 not in the recording\n"))
            << r.err;
        std::vector<std::string> lines = read_lines(dir + "/io.log");
        std::vector<std::string> stores = tagged(lines, "W");
        if (replay) {
            ASSERT_EQ(stores.size(), 1u);
            EXPECT_EQ(access(stores[0]), "W AE000200 4 0000600D");
            std::vector<std::string> replayed = tagged(lines, "R");
            ASSERT_EQ(replayed.size(), 2u);
            EXPECT_EQ(access(replayed[0]), "R AE000100 4 00000001");
            EXPECT_EQ(access(replayed[1]), "R AE000100 4 12345678");
        } else {
            EXPECT_TRUE(stores.empty());
            EXPECT_GT(tagged(lines, "R?").size(), 100u);
        }
    }
}

TEST(SnapshotRun, LogSwitchesLimitWhatTheRunWrites) {
    std::string dir = make_snapshot("snaprun_log", "snap_poll", "");
    write_file(dir + "/env.txt", "R 0E000100 4 12345678 0\n");
    ProcessResult r = run_process(QP7_BIN, {"snap", "20000"}, dir,
                                  {"QP7_IOLOG=io.log", "QP7_IOLOG_MAX=10"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = read_lines(dir + "/io.log");
    ASSERT_EQ(lines.size(), 10u);
    for (const std::string &l : lines) EXPECT_EQ(l.substr(0, 17), "0 R? AE000100 4 0") << l;

    // Skipping the polled granule leaves the replayed read out of the log.
    r = run_process(QP7_BIN, {"snap", "20000"}, dir,
                    {"QP7_IOLOG=io.log", "QP7_ENV=env.txt", "QP7_IOLOG_SKIP=0E000104"});
    EXPECT_EQ(r.status, 0) << r.err;
    lines = read_lines(dir + "/io.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(access(lines[0]), "W AE000200 4 0000600D");
}

TEST(SnapshotRun, LogStartsAtTheFirstFrameGiven) {
    std::string dir = make_snapshot("snaprun_from", "snap_poll", "");
    // The first vblank start comes 2,826,921 cycles after the start.
    ProcessResult r = run_process(QP7_BIN, {"snap", "3500000"}, dir,
                                  {"QP7_IOLOG=io.log", "QP7_IOLOG_MAX=10", "QP7_IOLOG_FROM=1"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines = read_lines(dir + "/io.log");
    ASSERT_EQ(lines.size(), 10u);
    for (const std::string &l : lines) EXPECT_EQ(l.substr(0, 17), "1 R? AE000100 4 0") << l;
}
