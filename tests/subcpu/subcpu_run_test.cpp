// Whole `qp7 reset N` runs of the board with both H8 processors: a main
// program and the sub-CPU talking through shared RAM, control registers and
// interrupt pin 2; and a set whose H8 programs are all zero.
#include <gtest/gtest.h>

#include <cstdlib>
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

}  // namespace
