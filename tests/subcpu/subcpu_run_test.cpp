// Whole `qp7 reset N` runs of the board with both H8 processors: a main
// program and the sub-CPU talking through shared RAM, control registers and
// interrupt pin 2; and a set whose H8 programs are all zero.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "board_testutil.h"
#include "support/mips_kit.h"
#include "support/romset_maker.h"

namespace {

struct StatusLine {
    bool found = false;
    uint32_t pc = 0, ccr = 0;
    bool sleeping = false;
    long long states = 0;
    std::string irqs;
};

StatusLine status_line(const std::string &err, const char *who) {
    StatusLine s;
    std::regex re(std::string("\\[H8\\] ") + who +
                  ": PC ([0-9A-F]{6}) CCR ([0-9A-F]{2})( \\(sleeping\\))?, (\\d+) states; interrupts:([^\\n]*)\\n");
    std::smatch m;
    if (!std::regex_search(err, m, re)) return s;
    s.found = true;
    s.pc = (uint32_t)std::stoul(m[1], nullptr, 16);
    s.ccr = (uint32_t)std::stoul(m[2], nullptr, 16);
    s.sleeping = m[3].matched;
    s.states = std::stoll(m[4]);
    s.irqs = m[5];
    return s;
}

uint64_t irq_count(const std::string &irqs, int v) {
    std::smatch m;
    std::regex re(" " + std::to_string(v) + ":(\\d+)");
    return std::regex_search(irqs, m, re) ? std::stoull(m[1]) : 0;
}

uint64_t board_cycles(const std::string &err) {
    std::smatch m;
    std::regex re("\\[QP7\\] (\\d+) instructions");
    return std::regex_search(err, m, re) ? std::stoull(m[1]) : 0;
}

uint32_t backup_word(const std::string &file, int i) {
    size_t at = 8 + 4 * (size_t)i;  // after the 8-byte magic
    if (file.size() < at + 4) return 0xFFFFFFFF;
    const uint8_t *b = (const uint8_t *)file.data() + at;
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

int count_of(const std::string &s, const std::string &what) {
    int n = 0;
    for (size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += what.size()) n++;
    return n;
}

TEST(SubcpuRun, MainCpuAndSubCpuTalkThroughSharedRamAndPin2) {
    std::string dir = test_scratch_dir("subrun");
    RomsetOptions opt;
    opt.boot = read_bytes(kit_path("subcpu_link", ".bin"));
    opt.sub = board_fixture("sub_board");
    opt.io = board_fixture("io_board");
    std::string error;
    ASSERT_TRUE(romset_write(dir + "/extracted", opt, &error)) << error;
    ProcessResult r = run_process(QP7_BIN, {"reset", "30000000"}, dir, {"QP7_BACKUP=b.nv"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string nv = read_file(dir + "/b.nv");

    // The main program's steps, as it wrote them to the backup RAM.
    EXPECT_EQ(backup_word(nv, 0), 0x600Du) << r.err;
    EXPECT_EQ(backup_word(nv, 1), 0x800u);         // IP3 with the sub-CPU's request
    EXPECT_EQ(backup_word(nv, 2), 0u);             // cleared by the acknowledge
    EXPECT_EQ(backup_word(nv, 3), 0x12350001u);    // answer, first start
    EXPECT_EQ(backup_word(nv, 4), 0x20010002u);    // answer, second start: ER6 kept
    EXPECT_EQ(backup_word(nv, 5), 0xFDu);          // the I/O board's sense line on port 6
    EXPECT_EQ(count_of(r.err, "[H8] sub-CPU started (main frame 0)\n"), 2) << r.err;
    EXPECT_EQ(count_of(r.err, "[H8] sub-CPU stopped\n"), 1) << r.err;

    // Both clocks on board time, within one instruction.
    uint64_t t = board_cycles(r.err);
    ASSERT_GT(t, 29000000u) << r.err;
    StatusLine sub = status_line(r.err, "sub-CPU"), io = status_line(r.err, "I/O board");
    ASSERT_TRUE(sub.found && io.found) << r.err;
    EXPECT_GE(sub.states, (long long)(t / 10));
    EXPECT_LT(sub.states, (long long)(t / 10) + 24);
    EXPECT_GE(io.states, (long long)(t * 64 / 735));
    EXPECT_LT(io.states, (long long)(t * 64 / 735) + 24);
    EXPECT_FALSE(sub.sleeping);
    EXPECT_FALSE(io.sleeping);

    // Interrupt counts at their rates: the line signal's rises (all of them
    // after the releases, which come long before beam line 0), the sub-CPU's
    // timer overflow every 524,288 states, the I/O board's match every
    // 131,072 states.
    uint64_t rises = line_rises_between(0, t);
    EXPECT_EQ(irq_count(sub.irqs, 13), rises) << sub.irqs;
    uint64_t line_seen = backup_word(nv, 7);
    EXPECT_LE(line_seen, rises);
    EXPECT_GE(line_seen + 1, rises);
    EXPECT_NEAR((double)irq_count(sub.irqs, 26), (double)sub.states / 524288.0, 1.0) << sub.irqs;
    EXPECT_NEAR((double)irq_count(io.irqs, 19), (double)io.states / 131072.0, 1.0) << io.irqs;
    std::string rm = "rm -rf " + dir;
    EXPECT_EQ(system(rm.c_str()), 0);
}

TEST(SubcpuRun, ZeroFilledProgramsStopTheIoBoardAndHoldTheSubCpu) {
    std::string dir = test_scratch_dir("subzero");
    RomsetOptions opt;
    opt.boot = read_bytes(kit_path("vblank", ".bin"));
    std::string error;
    ASSERT_TRUE(romset_write(dir + "/extracted", opt, &error)) << error;
    ProcessResult r = run_process(QP7_BIN, {"reset", "3000000"}, dir, {"QP7_H8TRACE=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.err, "UNTRANSLATED"), 1) << r.err;
    EXPECT_NE(r.err.find("[H8] I/O board: UNTRANSLATED code at 000000 -- the CPU stops here\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("[H8T] frame 0 sub PC 000000 ccr 00 (held) io PC 0000 sense 1"), std::string::npos) << r.err;
    uint64_t t = board_cycles(r.err);
    char want[256];
    std::snprintf(want, sizeof want,
                  "[H8] sub-CPU: PC 000000 CCR 00, %llu states; interrupts:\n"
                  "[H8] I/O board: PC 000000 CCR C0 (sleeping), %llu states; interrupts:\n",
                  (unsigned long long)(t / 10), (unsigned long long)(t * 64 / 735));
    EXPECT_NE(r.err.find(want), std::string::npos) << want << r.err;
    std::string rm = "rm -rf " + dir;
    EXPECT_EQ(system(rm.c_str()), 0);
}

// A run whose main program releases the sub-CPU and copies the first 1 KiB
// of shared RAM to the backup RAM; gives that copy.
std::string shared_ram_after(const char *tag, const char *sub, const char *io, const char *limit,
                             const std::vector<std::string> &env, ProcessResult *out) {
    std::string dir = test_scratch_dir(tag);
    RomsetOptions opt;
    opt.boot = read_bytes(kit_path("sub_release", ".bin"));
    opt.sub = board_fixture(sub);
    if (io) opt.io = board_fixture(io);
    std::string error;
    EXPECT_TRUE(romset_write(dir + "/extracted", opt, &error)) << error;
    std::vector<std::string> e = env;
    e.push_back("QP7_BACKUP=b.nv");
    *out = run_process(QP7_BIN, {"reset", limit}, dir, e);
    std::string nv = read_file(dir + "/b.nv");
    std::string rm = "rm -rf " + dir;
    EXPECT_EQ(system(rm.c_str()), 0);
    return nv.size() > 8 + 1024 ? nv.substr(8, 1024) : std::string();
}

int bcd(int b) { return (b >> 4) * 10 + (b & 15); }

TEST(SubcpuRun, SubCpuReadsTheHostsLocalTimeFromTheClock) {
    time_t before = time(nullptr);
    ProcessResult r;
    std::string ram = shared_ram_after("rtcrun", "sub_rtc", nullptr, "3000000", {"TZ=JST-9"}, &r);
    time_t after = time(nullptr);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(ram.size(), 1024u);
    const uint8_t *b = (const uint8_t *)ram.data();
    ASSERT_EQ(b[7], 0x5A) << r.err;
    struct tm tm {};
    tm.tm_sec = bcd(b[0]);
    tm.tm_min = bcd(b[1]);
    tm.tm_hour = bcd(b[2]);
    int weekday = b[3] & 15;
    tm.tm_mday = bcd((b[3] >> 4) | (b[4] & 15) << 4);
    tm.tm_mon = bcd((b[4] >> 4) | (b[5] & 15) << 4) - 1;
    tm.tm_year = 100 + bcd((b[5] >> 4) | (b[6] & 15) << 4);
    // Japan's time: UTC + 9 hours, no daylight saving.
    time_t seen = timegm(&tm) - 9 * 3600;
    EXPECT_GE(seen, before - 1);
    EXPECT_LE(seen, after + 1);
    struct tm utc9 {};
    time_t shifted = seen + 9 * 3600;
    gmtime_r(&shifted, &utc9);
    EXPECT_EQ(weekday, utc9.tm_wday == 0 ? 7 : utc9.tm_wday);
    EXPECT_EQ(b[6] >> 4, 0);  // bits past 51 repeat bit 51 (0 before the year 80)
}

TEST(SubcpuRun, IoBoardAnswersWithTheScriptedInputsOverJvs) {
    ProcessResult r;
    std::string ram = shared_ram_after("iorun", "sub_report", "io_report", "50000000",
                                       {"QP7_PRESS=0018@5+2,0001@8", "QP7_ANALOG=0:4000@10", "QP7_REEL=30@12+2"}, &r);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(ram.size(), 1024u);
    auto slot = [&](int frame, int i) { return (int)(uint8_t)ram[0x100 + 16 * frame + i]; };
    for (int f = 1; f <= 16; f++) {
        SCOPED_TRACE("frame " + std::to_string(f));
        EXPECT_EQ(slot(f, 0), f == 5 || f == 6 ? 0xF6 : 0xFF);     // test and cast
        EXPECT_EQ(slot(f, 1), f == 8 ? 0xF7 : 0xFF);               // coin
        EXPECT_EQ(slot(f, 2), f < 12 ? 0 : f == 12 ? 30 : 60);    // the reel
        EXPECT_EQ(slot(f, 3), f < 10 ? 0x80 : 0x40);               // analog channel 0
        for (int ch = 4; ch < 8; ch++) EXPECT_EQ(slot(f, ch), 0x80 + ch);  // power-on values
        EXPECT_EQ(slot(f, 8), 0xFD);  // the sense line on the sub-CPU's port 6
    }
}

}  // namespace
