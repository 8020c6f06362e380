// A translated program runs only against the code image it was made from,
// and the entry points a run finds are recorded for the next translation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/board_bus.h"
#include "core/cpu_dispatch.h"
#include "core/cpu_state.h"
#include "app/startup.h"
#include "support/mips_kit.h"
#include "support/romset_maker.h"
#include "support/self_child.h"
#include "support/test_files.h"
#include "translated/xlat.h"

namespace {

std::string make_set(const char *program, const char *name) {
    std::string dir = test_scratch_dir(name);
    RomsetOptions opt;
    opt.boot = read_bytes(kit_path(program, ".bin"));
    std::string error;
    EXPECT_TRUE(romset_write(dir + "/extracted", opt, &error)) << error;
    return dir;
}

// The program ROM a set of this kit program loads: its image, then zeros.
uint32_t rom_checksum(const char *program) {
    std::vector<uint8_t> rom = read_bytes(kit_path(program, ".bin"));
    rom.resize(0x400000);
    return xlat_checksum(rom.data(), rom.size());
}

std::string hex(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "%08X", v);
    return b;
}

std::string without_line(const std::string &text, const std::string &start) {
    std::string out;
    for (const std::string &l : [&] {
             std::vector<std::string> v;
             for (size_t p = 0; p < text.size();) {
                 size_t e = text.find('\n', p);
                 if (e == std::string::npos) e = text.size();
                 v.push_back(text.substr(p, e - p));
                 p = e + 1;
             }
             return v;
         }())
        if (l.rfind(start, 0) != 0) out += l + "\n";
    return out;
}

// In the child: `qp7 reset` in XL_DIR with the translated kit program
// XL_PROG selected (none: the interpreter alone); at the end one line says
// how much code the interpreter decoded.
void at_exit_decoded() { fprintf(stderr, "[TEST] the interpreter decoded %u instructions\n", cpu_insn_count); }

[[noreturn]] void reset_child() {
    child_check(chdir(getenv("XL_DIR")) == 0, "chdir");
    const char *prog = getenv("XL_PROG");
    if (prog && *prog) child_check(xlat_select(prog) == 1, "no program %s", prog);
    atexit(at_exit_decoded);
    char a0[] = "qp7", a1[] = "reset", a2[] = "3000000";
    char *args[] = {a0, a1, a2, nullptr};
    exit(qp7_main(3, args));
}

TEST(XlatImage, RunsOnlyBesideTheRomSetItWasMadeFrom) {
    if (test_child_mode()) reset_child();
    std::string own = make_set("calls", "own"), other = make_set("branches", "other");
    // Beside its own set: translated, no line, the interpreter idle.
    ChildRun t = run_self_child("reset", {"XL_DIR=" + own, "XL_PROG=kit_calls"});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.err.find("[XLAT]"), std::string::npos) << t.err;
    EXPECT_NE(t.err.find("[TEST] the interpreter decoded 0 instructions"), std::string::npos) << t.err;
    // Beside another program's set: one line naming both checksums, then
    // exactly what the interpreter gives there.
    ChildRun x = run_self_child("reset", {"XL_DIR=" + other, "XL_PROG=kit_calls"});
    ChildRun i = run_self_child("reset", {"XL_DIR=" + other, "XL_PROG="});
    std::string line = "[XLAT] the translated code was made from a program ROM with checksum " + hex(rom_checksum("calls")) +
                       "; this ROM set's is " + hex(rom_checksum("branches")) + ": interpreting the whole run\n";
    EXPECT_EQ(x.err.find("[XLAT]"), x.err.find(line)) << x.err;
    EXPECT_NE(x.err.find(line), std::string::npos) << x.err;
    EXPECT_EQ(x.status, i.status);
    // (The sanitizers' own notes carry the pid.)
    EXPECT_EQ(without_line(without_line(x.err, "[XLAT]"), "=="), without_line(i.err, "=="));
    EXPECT_EQ(i.err.find("[TEST] the interpreter decoded 0 instructions"), std::string::npos) << i.err;
}

TEST(XlatImage, MainProgramUnlikeTheTranslationRunsInTheInterpreter) {
    if (test_child_mode()) {
        // The same program ROM, but one byte of the main program's range in
        // RAM differs when the main program is first entered.
        child_check(kit_load("calls", {}), "load");
        child_check(xlat_select("kit_calls") == 1, "select");
        cpu_ram[0x80000] ^= 1;
        cpu_instruction_limit = 3000000;
        cpu_dispatch(0x80000000u, 0x80000000u);
        uint32_t result;
        memcpy(&result, cpu_ram + 0xF00000, 4);
        child_check(be32(result) == 0, "result %u", be32(result));
        child_check(cpu_insn_count > 0 && !xlat_current(), "still translated");
        exit(0);
    }
    ChildRun r = run_self_child("main", {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[XLAT] the translated code was made from a main program with checksum "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("interpreting the rest of the run"), std::string::npos) << r.err;
}

// QP7_XLAT_RECORD in the default build, every way a run ends: the entry
// points the interpreter found, appended.
TEST(XlatRecord, EveryEndOfARunAppendsTheEntriesFound) {
    std::string calls = make_set("calls", "rec_calls"), gap = make_set("gapcall", "rec_gap");
    std::string file = calls + "/entries.txt";
    struct Case {
        std::string dir;
        std::vector<std::string> env;
        int status;
    } cases[] = {
        {calls, {}, 0},                          // the program returns to the host
        {calls, {"QP7_STOP_ON_TRAP=1"}, 3},      // stop on its trap
        {gap, {}, 5},                            // fatal stop
    };
    std::vector<std::string> lines;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dir);
        std::vector<std::string> env = c.env;
        env.push_back("QP7_XLAT_RECORD=" + file);
        size_t before = read_lines(file).size();
        ProcessResult r = run_process(QP7_BIN, {"reset", "3000000"}, c.dir, env);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::vector<std::string> now = read_lines(file);
        ASSERT_GE(now.size(), before);
        if (c.dir == calls) {
            std::vector<std::string> added(now.begin() + (long)before, now.end());
            if (lines.empty()) lines = added;
            EXPECT_EQ(added, lines);
            EXPECT_GE(added.size(), 10u);   // the main program and the jump-table cases
        }
    }
    // A snapshot run: the same program resumed from RAM.
    std::string snap = test_scratch_dir("rec_snap");
    make_blank_rom_set(snap);
    std::vector<uint8_t> image = read_bytes(kit_path("calls", ".bin"));
    ASSERT_GT(image.size(), 0x8000u);
    std::vector<uint8_t> ram(image.begin() + 0x8000, image.end());
    ram.resize(0x1000000);
    write_file(snap + "/snap.ram", ram);
    write_file(snap + "/snap.regs", "PC 80000000\nsp 80EFFF00\nSR 0\nCause 0\n");
    ProcessResult sr = run_process(QP7_BIN, {"snap", "3000000"}, snap, {"QP7_XLAT_RECORD=" + snap + "/e.txt"});
    EXPECT_EQ(sr.status, 0) << sr.err;
    EXPECT_EQ(read_lines(snap + "/e.txt"), lines);
    // An instruction limit ends the run too.
    ProcessResult r = run_process(QP7_BIN, {"reset", "2000"}, calls, {"QP7_XLAT_RECORD=" + calls + "/short.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(access((calls + "/short.txt").c_str(), F_OK), 0);
    // A file that cannot be written is named with the reason.
    r = run_process(QP7_BIN, {"reset", "3000000"}, calls, {"QP7_XLAT_RECORD=" + calls + "/none/e.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("[XLAT] cannot write " + calls + "/none/e.txt: No such file or directory"), std::string::npos)
        << r.err;
}

// What a default-build run records is what the translator needs: a
// translation with it is the one made with the interpreter run of the
// translator itself (kit_calls, which the lockstep tests run with nothing
// left to the interpreter).
TEST(XlatRecord, ATranslationWithTheRecordedEntriesCoversWhatTheRunFound) {
    std::string dir = make_set("calls", "rec_xlat");
    ProcessResult r = run_process(QP7_BIN, {"reset", "3000000"}, dir, {"QP7_XLAT_RECORD=" + dir + "/e.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string xlat = QP7_BINARY_DIR "/tools/mipsxlat/mipsxlat";
    const std::string image = kit_path("calls", ".bin");
    ProcessResult a = run_process(xlat,
                                  {"--name", "p", "--boot", image, "--main-offset", "0x8000", "--entries", dir + "/e.txt",
                                   "--out", dir + "/a.cpp"},
                                  dir);
    ProcessResult b = run_process(xlat,
                                  {"--name", "p", "--boot", image, "--main-offset", "0x8000", "--run", "0", "--out",
                                   dir + "/b.cpp"},
                                  dir);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(read_file(dir + "/a.cpp"), read_file(dir + "/b.cpp"));
    ProcessResult bare = run_process(
        xlat, {"--name", "p", "--boot", image, "--main-offset", "0x8000", "--out", dir + "/c.cpp"}, dir);
    EXPECT_NE(read_file(dir + "/c.cpp"), read_file(dir + "/b.cpp"));
}

}  // namespace
