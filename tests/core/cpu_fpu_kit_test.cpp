// The float kit program on the engine against the same C on the host.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/cpu_state.h"
#include "support/mips_kit.h"

#include "fixtures/mips/float_kit.c"

namespace {

uint32_t fk_out_addr;

TEST(FloatKit, ResultsMatchTheHost) {
    fk_out_addr = kit_symbol("float", "fk_out");
    ASSERT_NE(fk_out_addr, 0u);
    KitOptions opt;
    // In the child: the program's words from RAM against the host's.
    opt.after = [] {
        unsigned host[64] = {};
        int n = float_kit(host);
        uint64_t *u = kit_user();
        u[0] = (uint64_t)n;
        u[1] = 0;
        for (int i = 0; i < n; i++) {
            uint32_t off = (fk_out_addr & 0x00FFFFFF) + 4 * (uint32_t)i;
            uint32_t mips = (uint32_t)cpu_ram[off] << 24 | (uint32_t)cpu_ram[off + 1] << 16 |
                            (uint32_t)cpu_ram[off + 2] << 8 | cpu_ram[off + 3];
            if (mips != host[i]) {
                u[1]++;
                fprintf(stderr, "[KIT] result %d: MIPS %08X host %08X\n", i, mips, host[i]);
            }
        }
    };
    KitRun r = kit_run("float", opt);
    ASSERT_TRUE(r.have_state) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.st.mailbox[1], 1u) << "program did not reach its end";
    EXPECT_EQ(r.st.mailbox[2], (uint32_t)FLOAT_KIT_RESULTS);
    EXPECT_EQ(r.st.user[0], (uint64_t)FLOAT_KIT_RESULTS);
    EXPECT_EQ(r.st.user[1], 0u) << r.err;
    // Overflow, underflow, inexact and division by zero went to the flags;
    // the denormal operand was reported.
    EXPECT_EQ(r.st.fcsr & 0x3C, 0x3Cu) << std::hex << r.st.fcsr;
    EXPECT_NE(r.err.find("[FPE]"), std::string::npos) << r.err;
}

}  // namespace
