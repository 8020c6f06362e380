// End to end: a kit program drives the C435 through the bus in a
// `qp7 reset` run (command port, FIFO, DMA) and reports pin 3 from Cause by
// BREAK; the switch lines and the "[3D]" count come from the real process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/mips_kit.h"
#include "support/romset_maker.h"
#include "support/test_files.h"

namespace {

std::string trap_codes(const std::string &err) {
    std::string codes;
    for (size_t at = err.find("[TRAP] "); at != std::string::npos; at = err.find("[TRAP] ", at + 1)) {
        size_t arrow = err.find(" -> 0x", at);
        if (arrow == std::string::npos) break;
        codes += err.substr(arrow + 4, 10) + " ";
    }
    return codes;
}

TEST(C435Kit, ResetRunDrivesTheChip) {
    std::string dir = test_scratch_dir("c435kit");
    RomsetOptions opt;
    opt.boot = read_bytes(kit_path("c435", ".bin"));
    ASSERT_FALSE(opt.boot.empty());
    std::string error;
    ASSERT_TRUE(romset_write(dir + "/extracted", opt, &error)) << error;

    ProcessResult r = run_process(QP7_BIN, {"reset", "2000000"}, dir, {"QP7_FLUSHLOG=1", "QP7_STOP_ON_TRAP"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Pin 3: raised by model 0 at the port, lowered by FIFO code 1, raised by
    // model 0 in the DMA list, lowered by the C417 acknowledge.
    EXPECT_EQ(trap_codes(r.err), "0x00000400 0x00000800 0x00000400 0x00000800 ") << r.err;
    EXPECT_NE(r.err.find("[FLUSH] frame 0 h C000 list 1\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[FLUSH] frame 0 h E000 list 3\n"), std::string::npos) << r.err;
    EXPECT_LT(r.err.find("h C000"), r.err.find("h E000"));
    EXPECT_NE(r.err.find("; 2 unknown C435 commands\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" 4 traps, "), std::string::npos) << r.err;

    // Without the switch: no [FLUSH] lines, the same count.
    ProcessResult quiet = run_process(QP7_BIN, {"reset", "2000000"}, dir, {"QP7_FLUSHLOG", "QP7_STOP_ON_TRAP"});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find("[FLUSH]"), std::string::npos) << quiet.err;
    EXPECT_NE(quiet.err.find("; 2 unknown C435 commands\n"), std::string::npos) << quiet.err;
    std::string rm = "rm -rf " + dir;
    EXPECT_EQ(system(rm.c_str()), 0);
}

}  // namespace
