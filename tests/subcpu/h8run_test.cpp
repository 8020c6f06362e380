// The h8run tool: runs an image from its reset vector as the engine does and
// prints the machine state; bad arguments are refused.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "h8_testutil.h"

namespace {

struct Proc {
    int status;
    std::string out, err;
};

Proc run_tool(const std::string &args) {
    // One file per process and call: ctest runs the tests side by side.
    static int calls;
    std::string errfile = std::string(QP7_BINARY_DIR) + "/h8run_test." + std::to_string(getpid()) + "." +
                          std::to_string(calls++) + ".err";
    std::string cmd = std::string(QP7_BINARY_DIR) + "/tools/h8run/h8run " + args + " 2>" + errfile;
    Proc p{-1, "", ""};
    FILE *f = popen(cmd.c_str(), "r");
    if (!f) return p;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) p.out.append(buf, n);
    int st = pclose(f);
    p.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream e(errfile);
    p.err.assign(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
    std::remove(errfile.c_str());
    return p;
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

    Proc p = run_tool(dir + "loop_adv.bin 10000");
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
    Proc p = run_tool("--code 100-110 " + dir + "loop_adv.bin 1000");
    EXPECT_EQ(p.status, 0);
    EXPECT_NE(p.err.find("UNTRANSLATED code at 000116"), std::string::npos) << p.err;
    EXPECT_EQ(p.out.rfind("PC 000116 CCR C0 (stopped) states ", 0), 0u) << p.out;
}

TEST(H8Run, RefusesBadArguments) {
    std::string img = std::string(QP7_FIXTURE_DIR) + "/h8/loop_adv.bin";
    for (const char *args : {"", "--bogus x 10", "only-image", "--code 200-100 x 10"}) {
        Proc p = run_tool(args);
        EXPECT_EQ(p.status, 2) << args;
        EXPECT_NE(p.err.find("usage: h8run"), std::string::npos) << args;
        EXPECT_EQ(p.out, "");
    }
    Proc p = run_tool(img + " 12x");
    EXPECT_EQ(p.status, 2);
    p = run_tool("/nonexistent/image.bin 100");
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.err, "h8run: cannot open /nonexistent/image.bin\n");
}

}  // namespace
