// A freestanding C program built by h8300-hms-gcc in both modes at -O0, -O2
// and -Os runs under h8run to its end loop and leaves the checksum that the
// same C gives on the host.
#include <cstdio>
#include <string>
#include <vector>

#include "h8_testutil.h"
#include "support/test_files.h"

namespace hostprog {
#include "../fixtures/h8/cprog.c"
}

namespace {

TEST(H8CProgram, CompiledCodeGivesTheHostsChecksum) {
    const uint32_t want = hostprog::cprog_run();
    for (const char *mode : {"adv", "norm"}) {
        for (const char *opt : {"O0", "O2", "Os"}) {
            std::string name = std::string("cprog_") + mode + "_" + opt;
            SCOPED_TRACE(name);
            int advanced = std::string(mode) == "adv";
            H8Fixture fx = h8_load_fixture(name, advanced);
            ASSERT_TRUE(fx.ok);
            std::vector<std::string> args;
            if (!advanced) args.push_back("--normal");
            args.push_back(std::string(QP7_FIXTURE_DIR) + "/h8/" + name + ".bin");
            args.push_back("4000000");
            ProcessResult p = run_process(std::string(QP7_BINARY_DIR) + "/tools/h8run/h8run", args, ".");
            EXPECT_EQ(p.status, 0);
            EXPECT_EQ(p.err, "");
            char line[64];
            std::snprintf(line, sizeof line, "PC %0*X CCR ", advanced ? 6 : 4, (unsigned)fx.sym("_cprog_done"));
            EXPECT_EQ(p.out.rfind(line, 0), 0u) << p.out;
            EXPECT_EQ(p.out.find("(stopped)"), std::string::npos) << p.out;
            std::snprintf(line, sizeof line, "ER0 %08X ", (unsigned)want);
            EXPECT_NE(p.out.find(line), std::string::npos) << p.out;
        }
    }
}

}  // namespace
