// Command line, start-up switches and the register file.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/inp_words.h"
#include "core/cpu_state.h"
#include "app/startup.h"
#include "base/instance.h"
#include "core/board_chips.h"
#include "gamedata/game_desc.h"

namespace {

const char *const kVars[] = {"ENG_SET", "QP7_NET_HOST", "QP7_NET_DISCOVER", "QP7_NET_SERVER",
                             "QP7_NET_NAME", "QP7_INSTANCE", "QP7_WINDOW"};

struct ArgCase {
    std::vector<std::string> args;  // without the program name
    const char *eng_set_before;     // null = unset
    std::vector<std::string> expect_words;  // after the program name
    const char *expect_eng_set;     // null = unset
    uint64_t expect_limit;
    std::vector<std::pair<std::string, std::string>> expect_env;
};

struct RewriteResult {
    std::vector<std::string> words;
    std::string err;
};

RewriteResult rewrite(const std::vector<std::string> &args) {
    static std::vector<std::string> storage;
    static std::vector<char *> argv;
    storage.assign(1, "qp7");
    storage.insert(storage.end(), args.begin(), args.end());
    argv.clear();
    for (auto &s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    int argc = (int)storage.size();
    char **av = argv.data();
    testing::internal::CaptureStderr();
    startup_rewrite_args(&argc, &av);
    RewriteResult r;
    r.err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(av[0], "qp7");
    for (int i = 1; i < argc; i++) r.words.push_back(av[i]);
    return r;
}

void check_case(const ArgCase &c) {
    std::string label;
    for (auto &a : c.args) label += a + " ";
    if (c.eng_set_before) label += "(ENG_SET set)";
    SCOPED_TRACE(label);
    for (const char *v : kVars) unsetenv(v);
    if (c.eng_set_before) setenv("ENG_SET", c.eng_set_before, 1);
    cpu_instruction_limit = 3000000;
    RewriteResult r = rewrite(c.args);
    EXPECT_EQ(r.words, c.expect_words);
    const char *eng = getenv("ENG_SET");
    if (c.expect_eng_set) {
        ASSERT_NE(eng, nullptr);
        EXPECT_STREQ(eng, c.expect_eng_set);
    } else {
        EXPECT_EQ(eng, nullptr);
    }
    EXPECT_EQ(cpu_instruction_limit, c.expect_limit);
    for (auto &[k, v] : c.expect_env) {
        ASSERT_NE(getenv(k.c_str()), nullptr) << k;
        EXPECT_EQ(getenv(k.c_str()), v) << k;
    }
    for (const char *v : kVars) unsetenv(v);
}

const uint64_t kDefault = 3000000;

TEST(CommandLine, RewritesIntoSettingsEnvironmentModeAndLimit) {
    const ArgCase cases[] = {
        ArgCase{{}, nullptr, {"--window"}, nullptr, kDefault, {}},
        ArgCase{{"--fullscreen"}, nullptr, {"--window", "--fullscreen"}, nullptr, kDefault, {}},
        ArgCase{{"--set", "a=1", "--set=b=2"}, nullptr, {"--window"}, "a=1\nb=2", kDefault, {}},
        ArgCase{{"--set", "a=1", "--set=b=2"}, "x=0", {"--window"}, "x=0\na=1\nb=2", kDefault, {}},
        ArgCase{{"--set", "novalue"}, nullptr, {"--window"}, nullptr, kDefault, {}},
        ArgCase{{"--set"}, nullptr, {"--set"}, nullptr, kDefault, {}},
        ArgCase{{"--name", "--window"}, nullptr, {"--window"}, nullptr, kDefault,
                {{"QP7_NET_NAME", "--window"}}},
        ArgCase{{"reset", "0x100"}, nullptr, {"reset", "0x100"}, nullptr, 256, {}},
        ArgCase{{"reset", "0100"}, nullptr, {"reset", "0100"}, nullptr, 64, {}},
        ArgCase{{"reset", "1000", "extra"}, nullptr, {"reset", "1000", "extra"}, nullptr, 1000, {}},
        ArgCase{{"reset"}, nullptr, {"reset"}, nullptr, kDefault, {}},
        ArgCase{{"--window", "2", "--fullscreen"}, nullptr, {"--window", "2", "--fullscreen"}, nullptr,
                kDefault, {}},
        ArgCase{{"--host", "--join", "--server", "lobby:1", "--instance", "2", "--pos", "10,20", "snap"},
                nullptr, {"snap"}, nullptr, kDefault,
                {{"QP7_NET_HOST", "1"}, {"QP7_NET_DISCOVER", "1"}, {"QP7_NET_SERVER", "lobby:1"},
                 {"QP7_INSTANCE", "2"}, {"QP7_WINDOW", "10,20"}}},
        // A valued option as the last word keeps itself as a positional word.
        ArgCase{{"reset", "5", "--pos"}, nullptr, {"reset", "5", "--pos"}, nullptr, 5, {}}};
    for (const ArgCase &c : cases) check_case(c);
}

// Words that cannot be what they stand for end the run before anything
// starts: the usage and status 2 (0 for --help and -h, on standard output).
TEST(CommandLine, BadCountsAndUnknownOptionsPrintTheUsage) {
    const std::string count_line =
        "\" is not an instruction count: give a whole number from 0 to 18446744073709551615 in decimal, as 0x "
        "hexadecimal or with a leading 0 in octal\n";
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string err_first;  // the line before the usage ("" = no usage on stderr)
        uint64_t limit;
    };
    const Row rows[] = {
        {{"--help"}, 0, "", kDefault},
        {{"-h"}, 0, "", kDefault},
        {{"reset", "-5"}, 2, "[QP7] \"-5" + count_line, kDefault},
        {{"reset", "99999999999999999999"}, 2, "[QP7] \"99999999999999999999" + count_line, kDefault},
        {{"reset", "18446744073709551616"}, 2, "[QP7] \"18446744073709551616" + count_line, kDefault},
        {{"reset", "0x10000000000000000"}, 2, "[QP7] \"0x10000000000000000" + count_line, kDefault},
        {{"reset", "abc"}, 2, "[QP7] \"abc" + count_line, kDefault},
        {{"reset", "30,000,000"}, 2, "[QP7] \"30,000,000" + count_line, kDefault},
        {{"reset", "1e9"}, 2, "[QP7] \"1e9" + count_line, kDefault},
        {{"reset", "0x"}, 2, "[QP7] \"0x" + count_line, kDefault},
        {{"reset", "09"}, 2, "[QP7] \"09" + count_line, kDefault},
        {{"reset", " 5"}, 2, "[QP7] \" 5" + count_line, kDefault},
        {{"snap", ""}, 2, "[QP7] \"" + count_line, kDefault},
        {{"reset", "18446744073709551615"}, -1, "", UINT64_MAX},
        {{"reset", "0xFFFFFFFFFFFFFFFF"}, -1, "", UINT64_MAX},
        {{"reset", "0"}, -1, "", 0},
        {{"snap", "017"}, -1, "", 15},
        {{"-x"}, 2, "[QP7] unknown option \"-x\"\n", kDefault},
        {{"--bogus", "5"}, 2, "[QP7] unknown option \"--bogus\"\n", kDefault},
        {{"--fullscreen", "2"}, 2, "[QP7] unknown option \"--fullscreen\"\n", kDefault},
        {{"--set"}, 2, "[QP7] unknown option \"--set\"\n", kDefault},
        {{"--window", "big"}, 2, "[QP7] \"big\" is no window scale and no option of a window run\n", kDefault},
        {{"--window", "-2"}, 2, "[QP7] \"-2\" is no window scale and no option of a window run\n", kDefault},
        {{"--window", "2", "--fullscreen"}, -1, "", kDefault},
    };
    for (const Row &row : rows) {
        std::string label;
        for (auto &a : row.args) label += a + " ";
        SCOPED_TRACE(label);
        for (const char *v : kVars) unsetenv(v);
        cpu_instruction_limit = kDefault;
        std::vector<std::string> storage = {"qp7"};
        storage.insert(storage.end(), row.args.begin(), row.args.end());
        std::vector<char *> argv;
        for (auto &w : storage) argv.push_back(w.data());
        argv.push_back(nullptr);
        int argc = (int)storage.size();
        char **av = argv.data();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = startup_rewrite_args(&argc, &av);
        std::string err = testing::internal::GetCapturedStderr();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(cpu_instruction_limit, row.limit);
        if (row.status == 0) {
            EXPECT_EQ(out, startup_usage_text);
            EXPECT_EQ(err, "");
        } else if (row.status == 2) {
            EXPECT_EQ(err, row.err_first + startup_usage_text);
            EXPECT_EQ(out, "");
        } else {
            EXPECT_EQ(err + out, "");
        }
    }
    cpu_instruction_limit = kDefault;
}

TEST(CommandLineMessages, ItemWithoutEqualsIsReportedAndDropped) {
    for (const char *v : kVars) unsetenv(v);
    RewriteResult r = rewrite({"--set", "novalue", "--set=ok=1"});
    EXPECT_EQ(r.err, "[SET] ignored \"novalue\": use --set KEY=VALUE\n");
    EXPECT_STREQ(getenv("ENG_SET"), "ok=1");
    unsetenv("ENG_SET");
}

TEST(CommandLineMessages, OverlongItemIsDroppedSilentlyButCountsAsAccepted) {
    for (const char *v : kVars) unsetenv(v);
    std::string big = "k=" + std::string(8189, 'v');  // 8,191 characters: too long with the separator
    RewriteResult r = rewrite({"--set", big});
    EXPECT_EQ(r.err, "");
    ASSERT_NE(getenv("ENG_SET"), nullptr);
    EXPECT_STREQ(getenv("ENG_SET"), "");
    std::string fits = "k=" + std::string(8187, 'v');  // 8,189 + 2 = 8,191
    rewrite({"--set", fits});
    EXPECT_EQ(std::string(getenv("ENG_SET")), fits);
    unsetenv("ENG_SET");
}

TEST(CommandLineMessages, LinkedPlayOptionsSayThisGameHasNone) {
    // This build's game has no linked play: --host and --join say so in one
    // line, whichever of them is given.
    ASSERT_EQ(game_desc.linked_game, 0);
    const std::vector<std::string> cases[] = {{"--host"}, {"--join"}, {"--host", "--join", "--window"}};
    for (auto &args : cases) {
        for (const char *v : kVars) unsetenv(v);
        RewriteResult r = rewrite(args);
        EXPECT_EQ(r.err, "[QP7] this game has no linked play: --host and --join do nothing\n") << args[0];
    }
    EXPECT_EQ(rewrite({"--window"}).err, "");
    for (const char *v : kVars) unsetenv(v);
}

TEST(Switches, DipSwitchWord) {
    struct { const char *value; uint16_t expect; } cases[] = {
        {nullptr, 0x00FF}, {"1234", 0x1234}, {"12345", 0x2345}, {"0x00F0", 0x00F0},
        {"7fz1", 0x007F}, {"", 0x0000},
    };
    for (auto &c : cases) {
        board_dsw = 0x00FF;
        if (c.value) setenv("QP7_DSW", c.value, 1); else unsetenv("QP7_DSW");
        board_dsw_init();
        EXPECT_EQ(board_dsw, c.expect) << (c.value ? c.value : "(unset)");
    }
    unsetenv("QP7_DSW");
}

TEST(Switches, InstanceSuffix) {
    struct { const char *value; const char *expect; } cases[] = {
        {nullptr, ""}, {"1", ""}, {"100", ""}, {"abc", ""}, {"7", "_7"}, {"99", "_99"},
        {"  +2x", "_2"}, {"-5", ""},
    };
    for (auto &c : cases) {
        if (c.value) setenv("QP7_INSTANCE", c.value, 1); else unsetenv("QP7_INSTANCE");
        host_instance_suffix_init();
        EXPECT_STREQ(host_instance_suffix(), c.expect) << (c.value ? c.value : "(unset)");
    }
    unsetenv("QP7_INSTANCE");
    host_instance_suffix_init();
}

TEST(Switches, AimIsCentredBeforeMain) {
    EXPECT_EQ(inp_aim_x, 511);
    EXPECT_EQ(inp_aim_y, 511);
}

TEST(RegisterFile, ThirtyTwoBitResultsAreSignExtendedInBoardOrder) {
    cpu_gpr_set32(31, 0x80001234);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(&cpu_state.gpr[31]);
    const uint8_t expect[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0x12, 0x34};
    for (int i = 0; i < 8; i++) EXPECT_EQ(bytes[i], expect[i]) << i;
    EXPECT_EQ(cpu_gpr(31), 0xFFFFFFFF80001234ull);
    cpu_gpr_set32(0, 5);
    EXPECT_EQ(cpu_gpr(0), 0u);
}

TEST(RegisterFile, NameTable) {
    const CpuRegName *sp = cpu_reg_lookup("sp");
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp->reg, &cpu_state.gpr[29]);
    EXPECT_EQ(sp->size, 8);
    const CpuRegName *ccr = cpu_reg_lookup("CCR31");
    ASSERT_NE(ccr, nullptr);
    EXPECT_EQ(ccr->reg, &cpu_state.fcsr);
    EXPECT_EQ(ccr->size, 4);
    EXPECT_EQ(cpu_reg_lookup("pc"), nullptr);
    EXPECT_EQ(cpu_reg_lookup("PC"), nullptr);
    EXPECT_EQ(cpu_reg_lookup("Sp"), nullptr);
    EXPECT_STREQ(cpu_reg_table[0].name, "zero");
    EXPECT_STREQ(cpu_reg_table[33].name, "LO");
    EXPECT_STREQ(cpu_reg_table[65].name, "FPR31");
    EXPECT_EQ(cpu_reg_lookup("Compare")->reg, &cpu_state.cop0[COP0_COMPARE]);
    // Names are unique, so every row is found as itself.
    for (const CpuRegName &row : cpu_reg_table) EXPECT_EQ(cpu_reg_lookup(row.name), &row);

    cpu_reg_set(ccr, 0x01800000);
    EXPECT_EQ(cpu_fcsr(), 0x01800000u);
    EXPECT_EQ(cpu_reg_get(ccr), 0x01800000u);
    cpu_fcsr_set(0);
}

TEST(BoardTime, CountsTheRunningSliceIncludingOvershoot) {
    cpu_cycles_total = 5000;
    cpu_slice_budget = 1000;
    cpu_cycles_left = 1000;
    EXPECT_EQ(cpu_cycle_now(), 5000u);
    cpu_cycles_left = 400;
    EXPECT_EQ(cpu_cycle_now(), 5600u);
    cpu_cycles_left = -35;
    EXPECT_GT(cpu_cycle_now(), 5000u + 1000u);
    EXPECT_EQ(cpu_cycle_now(), 6035u);
    cpu_cycles_total = 0;
    cpu_cycles_left = cpu_slice_budget = 1000;
}

}  // namespace
