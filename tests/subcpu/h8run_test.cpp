// The h8run tool: runs an image from its reset vector as the engine does and
// prints the machine state; bad arguments are refused.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "h8_testutil.h"
#include "support/test_files.h"

namespace {

// Runs h8run with the words of `args` in the current folder.
ProcessResult run_tool(const std::string &args) {
    std::vector<std::string> words;
    std::istringstream in(args);
    for (std::string w; in >> w;) words.push_back(w);
    return run_process(std::string(QP7_BINARY_DIR) + "/tools/h8run/h8run", words, ".");
}

// The same run in this process: reset vector, slices of 4096 states.
std::string expected(const H8Fixture &fx, int64_t limit, bool writes) {
    H8TestCode code(fx);
    H8Context ctx;
    H8Flat mem;
    h8_flat_context(fx, &ctx, &mem);
    ctx.er[7] = 0;
    ctx.ccr = 0x80;
    mem.record = true;
    const uint8_t *im = fx.image.data();
    ctx.pc = fx.advanced ? ((uint32_t)im[1] << 16 | im[2] << 8 | im[3]) : ((uint32_t)im[0] << 8 | im[1]);
    while (ctx.states < limit && !ctx.sleeping) {
        ctx.budget = (int32_t)std::min<int64_t>(4096, limit - ctx.states);
        h8_code_run(&code.code, &ctx);
    }
    std::string s;
    char line[128];
    int w = fx.advanced ? 6 : 4;
    if (writes) {
        for (const H8FlatAccess &a : mem.log) {
            if (a.kind != 'W') continue;
            std::snprintf(line, sizeof line, "W%u %0*X=%0*X\n", a.bits, w, a.address, a.bits / 4, a.value);
            s += line;
        }
    }
    std::snprintf(line, sizeof line, "PC %0*X CCR %02X states %lld\n", w, ctx.pc, ctx.ccr, (long long)ctx.states);
    s += line;
    for (int i = 0; i < 8; i++) {
        std::snprintf(line, sizeof line, "ER%d %08X%s", i, ctx.er[i], i == 3 || i == 7 ? "\n" : " ");
        s += line;
    }
    return s;
}

TEST(H8Run, PrintsTheStateAfterTheRun) {
    std::string dir = std::string(QP7_FIXTURE_DIR) + "/h8/";
    H8Fixture adv = h8_load_fixture("loop_adv", 1), norm = h8_load_fixture("loop_norm", 0);
    ASSERT_TRUE(adv.ok && norm.ok);

    ProcessResult p = run_tool(dir + "loop_adv.bin 10000");
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.out, expected(adv, 10000, false));

    p = run_tool("--normal --trace " + dir + "loop_norm.bin 3000");
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(p.out, expected(norm, 3000, true));
    EXPECT_NE(p.out.find("W16 FEFE="), std::string::npos);  // a return address on the stack
}

TEST(H8Run, StopsAtUntranslatedCode) {
    std::string dir = std::string(QP7_FIXTURE_DIR) + "/h8/";
    ProcessResult p = run_tool("--code 100-110 " + dir + "loop_adv.bin 1000");
    EXPECT_EQ(p.status, 0);
    EXPECT_NE(p.err.find("UNTRANSLATED code at 000116"), std::string::npos) << p.err;
    EXPECT_EQ(p.out.rfind("PC 000116 CCR C0 (stopped) states ", 0), 0u) << p.out;
}

TEST(H8Run, RefusesBadArguments) {
    std::string img = std::string(QP7_FIXTURE_DIR) + "/h8/loop_adv.bin";
    for (const char *args : {"", "--bogus x 10", "only-image", "--code 200-100 x 10"}) {
        ProcessResult p = run_tool(args);
        EXPECT_EQ(p.status, 2) << args;
        EXPECT_NE(p.err.find("usage: h8run"), std::string::npos) << args;
        EXPECT_EQ(p.out, "");
    }
    // STATES and --code bounds that are not whole numbers in range: refused
    // before anything runs, never wrapped or read as 0.
    const std::vector<std::vector<std::string>> bad = {
        {img, "12x"}, {img, "9223372036854775808"}, {img, "18446744073709551616"}, {img, " 100"},
        {img, "+100"}, {img, "1e9"}, {img, "0x"}, {img, "0x8000000000000000"}, {img, "-1"},
        {"--code", "100-100000000", img, "10"}, {"--code", "100000100-100000200", img, "10"},
        {"--code", " 100-200", img, "10"}, {"--code", "100-", img, "10"}, {img, "10", "--code"},
    };
    for (const auto &words : bad) {
        ProcessResult p = run_process(std::string(QP7_BINARY_DIR) + "/tools/h8run/h8run", words, ".");
        EXPECT_EQ(p.status, 2) << words[0] << " " << words[1];
        EXPECT_NE(p.err.find("usage: h8run"), std::string::npos) << words[0] << " " << words[1];
        EXPECT_EQ(p.out, "");
    }
    // The largest values are taken: the run stops at the trap, and a range
    // beyond the image is refused as such.
    ProcessResult p = run_tool(img + " 0x7FFFFFFFFFFFFFFF --code 100-110");
    EXPECT_EQ(p.status, 0);
    EXPECT_NE(p.out.find("(stopped)"), std::string::npos) << p.out << p.err;
    p = run_tool("--code 0xFFFFFFFF-0xFFFFFFFF " + img + " 9223372036854775807");
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.err, "h8run: the code range FFFFFFFF-FFFFFFFF lies outside the image\n");
}

TEST(H8Run, RefusesInputItCannotHold) {
    ProcessResult p = run_tool("/nonexistent/image.bin 100");
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.err, "h8run: cannot open /nonexistent/image.bin: No such file or directory\n");
    // An endless or oversize input is refused after at most the address
    // space, never read whole.
    p = run_tool("/dev/zero 100");
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.err, "h8run: /dev/zero: more than the 16777216 bytes of the address space\n");
    p = run_tool("--normal /dev/zero 100");
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.err, "h8run: /dev/zero: more than the 65536 bytes of the address space\n");
    std::string dir = test_scratch_dir("h8run_input");
    std::string big = dir + "/big.bin";
    {
        std::ofstream f(big, std::ios::binary);
        f.seekp(0x10000);
        f.put(0);
    }
    p = run_tool("--normal " + big + " 100");
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.err, "h8run: " + big + ": 65537 bytes, more than the 65536 of the address space\n");
    p = run_tool(dir + " 100");
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.err, "h8run: cannot read " + dir + ": Is a directory\n");
    EXPECT_EQ(p.out, "");
}

}  // namespace
