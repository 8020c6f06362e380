// Snapshot files read into the machine, and the snapshot start of qp7.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/board_bus.h"
#include "core/board_chips.h"
#include "core/cpu_state.h"
#include "core/snapshot.h"
#include "core/c422.h"
#include "support/romset_maker.h"
#include "support/test_files.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// A file of `size` zero bytes with `head` at its start (sparse where it can be).
void write_sized(const std::string &path, size_t size, const std::string &head = "") {
    write_file(path, head);
    ASSERT_EQ(truncate(path.c_str(), (off_t)size), 0);
}

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

uint64_t reg(const char *name) { return cpu_reg_get(cpu_reg_lookup(name)); }

uint16_t c422(int index) {
    uint32_t v = 0;
    c422_read(index, &v);
    return (uint16_t)v;
}

}  // namespace

TEST(SnapshotRam, ReadsExactlyTheMainRam) {
    std::string dir = test_scratch_dir("snap_ram");
    // A longer file: only the first 16 MiB are taken.
    write_sized(dir + "/long.ram", CPU_RAM_SIZE + 100, "\x12\x34\x56");
    memset(cpu_ram, 0xAA, CPU_RAM_SIZE);
    CaptureStderr();
    EXPECT_EQ(snap_read_ram((dir + "/long.ram").c_str()), 1);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(cpu_ram[0], 0x12);
    EXPECT_EQ(cpu_ram[2], 0x56);
    EXPECT_EQ(cpu_ram[CPU_RAM_SIZE - 1], 0);

    write_sized(dir + "/short.ram", 1000);
    CaptureStderr();
    EXPECT_EQ(snap_read_ram((dir + "/short.ram").c_str()), 0);
    EXPECT_EQ(GetCapturedStderr(), "[QP7] " + dir + "/short.ram: 1000 of 16777216 bytes\n");

    CaptureStderr();
    EXPECT_EQ(snap_read_ram((dir + "/none.ram").c_str()), 0);
    EXPECT_EQ(GetCapturedStderr(), "[QP7] cannot open " + dir + "/none.ram: No such file or directory\n");
}

TEST(SnapshotRegs, StoresNamedRegistersInBoardOrder) {
    std::string dir = test_scratch_dir("snap_regs");
    std::string path = dir + "/a.regs";
    memset(&cpu_state, 0, sizeof cpu_state);
    cpu_fpr_set(3, 0x1111111122222222ull);
    write_file(path,
               "sp 801FFF00\n"
               "a0 0x12345678  t0 123456789ABCDEF0\n"
               "HI FFFFFFFF LO 7fffffff\n"
               "SR 80000000 Cause 0x8000 Count 1ffffffff\n"
               "FPR3 BF800000\n"
               "CCR31 01800003\n"
               "a1 xyz\n"
               "zero 5\n"
               "pc 12345678 Sp 1 bogus 77\n"
               "PC 1BFC00180\n"
               "v0\n");
    uint32_t pc = 1;
    bool has_pc = false;
    CaptureStderr();
    ASSERT_EQ(snap_read_regs(path.c_str(), &pc, &has_pc), 1);
    EXPECT_EQ(GetCapturedStderr(), "[QP7] " + path + " line 11 is not NAME VALUE pairs: skipped\n[QP7] 12 registers from " + path + ", PC BFC00180\n");
    EXPECT_TRUE(has_pc);
    EXPECT_EQ(pc, 0xBFC00180u);

    // 32-bit values are sign-extended into general registers, HI, LO and COP0.
    EXPECT_EQ(reg("sp"), 0xFFFFFFFF801FFF00ull);
    EXPECT_EQ(cpu_state.gpr[29], be64(0xFFFFFFFF801FFF00ull));
    EXPECT_EQ(reg("a0"), 0x12345678ull);
    EXPECT_EQ(reg("t0"), 0x123456789ABCDEF0ull);
    EXPECT_EQ(reg("HI"), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(reg("LO"), 0x7FFFFFFFull);
    EXPECT_EQ(cpu_cop0(COP0_SR), 0xFFFFFFFF80000000ull);
    EXPECT_EQ(cpu_cop0(COP0_CAUSE), 0x8000ull);
    EXPECT_EQ(cpu_cop0(COP0_COUNT), 0x1FFFFFFFFull);
    // FPU slots and the FCSR take the value as read.
    EXPECT_EQ(cpu_fpr(3), 0xBF800000ull);
    EXPECT_EQ(cpu_fcsr(), 0x01800003u);
    EXPECT_EQ(cpu_state.fcsr, be32(0x01800003u));
    EXPECT_EQ(reg("a1"), 0u);
    EXPECT_EQ(cpu_gpr(0), 0u);
    EXPECT_EQ(reg("v0"), 0u);  // a name without a value is skipped
}

// Lines are read whole: a line that is not pairs is skipped with its number
// and never shifts the pairs after it; a very long line is skipped, not cut;
// values longer than 16 hex digits keep their low 64 bits.
TEST(SnapshotRegs, LinesThatAreNotPairsAreSkippedWithTheirNumber) {
    std::string dir = test_scratch_dir("snap_regs_lines");
    std::string path = dir + "/c.regs";
    memset(&cpu_state, 0, sizeof cpu_state);
    write_file(path,
               "# taken at frame 100\n"
               "a note of four words here\n"
               "a stray line\n"
               "PC 80000000\n"
               "t1 " + std::string(5000, '1') + "\n"
               "\n"
               "t2 10000000000000002\n"
               "t3 0x123456789ABCDEF0123\n"
               "PC 10000000080001000");  // no line end at the end of the file
    uint32_t pc = 0;
    bool has_pc = false;
    CaptureStderr();
    ASSERT_EQ(snap_read_regs(path.c_str(), &pc, &has_pc), 1);
    EXPECT_EQ(GetCapturedStderr(), "[QP7] " + path + " line 3 is not NAME VALUE pairs: skipped\n"
                                   "[QP7] " + path + " line 5 is longer than 4096 characters: skipped\n"
                                   "[QP7] 2 registers from " + path + ", PC 80001000\n");
    EXPECT_TRUE(has_pc);
    EXPECT_EQ(pc, 0x80001000u);
    EXPECT_EQ(reg("t1"), 0u);
    EXPECT_EQ(reg("t2"), 0x0000000000000002ull);
    EXPECT_EQ(reg("t3"), 0x456789ABCDEF0123ull);
}

TEST(SnapshotRegs, LowerCasePcIsNoPcAndMissingFileIsReported) {
    std::string dir = test_scratch_dir("snap_regs_pc");
    std::string path = dir + "/b.regs";
    write_file(path, "pc 80001000\nra 80001234\n");
    uint32_t pc = 7;
    bool has_pc = true;
    CaptureStderr();
    ASSERT_EQ(snap_read_regs(path.c_str(), &pc, &has_pc), 1);
    EXPECT_EQ(GetCapturedStderr(), "[QP7] 1 registers from " + path + ", PC 00000000\n");
    EXPECT_FALSE(has_pc);
    EXPECT_EQ(pc, 0u);

    CaptureStderr();
    EXPECT_EQ(snap_read_regs((dir + "/none.regs").c_str(), &pc, &has_pc), 0);
    EXPECT_EQ(GetCapturedStderr(), "[QP7] cannot open " + dir + "/none.regs: No such file or directory\n");
}

TEST(SnapshotChips, AppliesKnownKeysAndCountsEveryWord) {
    std::string dir = test_scratch_dir("snap_chips");
    std::string path = dir + "/a.chips";
    uint16_t *ram = board_c417_ram();
    for (int i = 0; i < 65536; i++) ram[i] = 0x5555;
    for (int i = 0; i < 8; i++) c422_set_register(i, 0);
    // Index 9 changes nothing; an unknown word counts; a group stops at its
    // first non-hex character; groups past the end of the word read 0.
    write_file(path, "c422 3 1ABCD c422 9 77 c422 7 0x12 extra c417_ram 00FFabcd12g4789\n"
                     "c417_adr 10002 c417_test 1\n");
    CaptureStderr();
    ASSERT_TRUE(snap_read_chips(path.c_str()));
    EXPECT_EQ(GetCapturedStderr(), "[QP7] chip state from " + path + " (7 entries)\n");
    // The C417 as the program sees it: test flag in the status, the address
    // register, and the RAM word it selects.
    EXPECT_EQ(board_read(0x02000000, 2), 0x808Eu);
    EXPECT_EQ(board_read(0x02000002, 2), 0x0002u);
    EXPECT_EQ(board_read(0x02000008, 2), 0x0012u);
    EXPECT_EQ(c422(3), 0xABCD);
    EXPECT_EQ(c422(7), 0x0012);
    for (int i : {0, 1, 2, 4, 5, 6}) EXPECT_EQ(c422(i), 0) << i;
    EXPECT_EQ(ram[0], 0x00FF);
    EXPECT_EQ(ram[1], 0xABCD);
    EXPECT_EQ(ram[2], 0x0012);
    EXPECT_EQ(ram[3], 0x0789);
    EXPECT_EQ(ram[4], 0);
    EXPECT_EQ(ram[65535], 0);
}

TEST(SnapshotVram, FillsTheSlotsInOrderAsFarAsTheFileGoes) {
    std::string dir = test_scratch_dir("snap_vram");
    const uint32_t bases[5] = {0x06000000, 0x06200000, 0x06800000, 0x06A10000, 0x06A08000};
    const uint32_t sizes[5] = {0x10000, 0x4000, 0x20000, 0x30000, 0x800};
    for (int i = 0; i < 5; i++) memset(board_vram_ptr(bases[i]), 0xEE, sizes[i]);
    std::string bytes(100000, 0);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (char)(i * 7 + 1);
    write_file(dir + "/a.vram", bytes);
    CaptureStderr();
    ASSERT_TRUE(snap_read_vram((dir + "/a.vram").c_str()));
    EXPECT_EQ(GetCapturedStderr(), "[QP7] 100000 bytes of video RAM from " + dir + "/a.vram\n");
    auto at = [](uint32_t address) { return *board_vram_ptr(address); };
    EXPECT_EQ(at(0x06000000), (uint8_t)1);
    EXPECT_EQ(at(0x0600FFFF), (uint8_t)(0xFFFF * 7 + 1));
    EXPECT_EQ(at(0x06200000), (uint8_t)(65536 * 7 + 1));
    EXPECT_EQ(at(0x06203FFF), (uint8_t)(81919 * 7 + 1));
    EXPECT_EQ(at(0x06800000), (uint8_t)(81920 * 7 + 1));
    EXPECT_EQ(at(0x06800000 + 18079), (uint8_t)(99999 * 7 + 1));
    EXPECT_EQ(at(0x06800000 + 18080), 0xEE);
    EXPECT_EQ(at(0x0681FFFF), 0xEE);
    EXPECT_EQ(at(0x06A10000), 0xEE);
    EXPECT_EQ(at(0x06A087FF), 0xEE);

    CaptureStderr();
    EXPECT_FALSE(snap_read_vram((dir + "/none.vram").c_str()));
    EXPECT_EQ(GetCapturedStderr(), "[QP7] no " + dir +
                                       "/none.vram: the video RAMs start empty (an older "
                                       "snapshot: re-take it with tools/snapshot/snapshot.lua)\n");
}

TEST(SnapshotChips, TestFlagWithoutNumberEndsTheFile) {
    std::string dir = test_scratch_dir("snap_chips_stop");
    std::string path = dir + "/a.chips";
    c422_set_register(1, 0x1234);
    write_file(path, "c417_test yes c422 1 beef\n");
    CaptureStderr();
    ASSERT_TRUE(snap_read_chips(path.c_str()));
    EXPECT_EQ(GetCapturedStderr(), "[QP7] chip state from " + path + " (0 entries)\n");
    EXPECT_EQ(c422(1), 0x1234);

    CaptureStderr();
    EXPECT_FALSE(snap_read_chips((dir + "/none.chips").c_str()));
    EXPECT_EQ(GetCapturedStderr(), "[QP7] no " + dir +
                                       "/none.chips: the modelled chips start at reset (an older "
                                       "snapshot: re-take it)\n");
}

// ---- the snapshot start, through the program ----

namespace {

const char *kRegsText = "PC BFC00000\nsp 801FFF00\nSR 00000001\n";

struct StartCase {
    const char *what;
    size_t ram_size;           // 0: no .ram file
    const char *regs;          // null: no .regs file
    int status;
    const char *line;          // expected on standard error (after "[QP7] ")
};

}  // namespace

TEST(SnapshotStart, FailuresEndWithStatusOneAndSayWhy) {
    const StartCase cases[] = {
        {"no ram", 0, kRegsText, 1, "cannot open snap.ram: No such file or directory\n"},
        {"short ram", 4096, kRegsText, 1, "snap.ram: 4096 of 16777216 bytes\n"},
        {"no regs", CPU_RAM_SIZE, nullptr, 1, "cannot open snap.regs: No such file or directory\n"},
        {"no pc", CPU_RAM_SIZE, "sp 801FFF00\n", 1,
         "snap.regs has no PC line: the snapshot cannot start\n"},
        {"pc outside the code", CPU_RAM_SIZE, "PC 00001000\n", 1,
         "snap.regs: PC 00001000 is no known instruction: the snapshot cannot start\n"},
        {"pc inside an instruction", CPU_RAM_SIZE, "PC 80000002\n", 1,
         "snap.regs: PC 80000002 is no known instruction: the snapshot cannot start\n"},
    };
    for (const StartCase &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = test_scratch_dir("snap_start_fail");
        make_blank_rom_set(dir);
        if (c.ram_size) write_sized(dir + "/snap.ram", c.ram_size);
        if (c.regs) write_file(dir + "/snap.regs", c.regs);
        ProcessResult r = run_process(QP7_BIN, {"snap", "1000"}, dir);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(has(r.err, std::string("[QP7] ") + c.line)) << r.err;
        EXPECT_FALSE(has(r.err, "video RAM")) << r.err;
    }
}

TEST(SnapshotStart, MissingVideoRamAndChipsAreReportedAndTheRunGoesOn) {
    std::string dir = test_scratch_dir("snap_start_optional");
    make_blank_rom_set(dir);
    write_sized(dir + "/snap.ram", CPU_RAM_SIZE);
    write_file(dir + "/snap.regs", kRegsText);
    ProcessResult r = run_process(QP7_BIN, {"snap", "1000"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "[QP7] 2 registers from snap.regs, PC BFC00000\n"
                                 "[QP7] no snap.vram: the video RAMs start empty (an older "
                                 "snapshot: re-take it with tools/snapshot/snapshot.lua)\n"
                                 "[QP7] no snap.chips: the modelled chips start at reset (an "
                                 "older snapshot: re-take it)\n")) << r.err;
    EXPECT_FALSE(has(r.err, "power-on")) << r.err;
}
