// Headless runs of the shipped program and of the linked test build on a
// ROM set around a kit program: the link driver is silent in the first and
// starts up (offline: no session) in the second.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "link_test_util.h"
#include "support/mips_kit.h"
#include "support/romset_maker.h"
#include "support/test_files.h"

namespace {

ProcessResult run_in(const char *program, const std::string &dir, const std::vector<std::string> &env) {
    return run_process(program, {"reset", "28300000"}, dir, env);
}

}  // namespace

TEST(LinkRun, ShippedIsSilentLinkedStartsUp) {
    std::string dir = test_scratch_dir("linkrun");
    RomsetOptions opt;
    opt.boot = read_bytes(kit_path("vblank", ".bin"));
    std::string error;
    ASSERT_TRUE(romset_write(dir + "/extracted", opt, &error)) << error;
    const std::vector<std::string> env = {"QP7_LINKLOG=2", "QP7_LINKB=0-3", "QP7_BACKUP=b.nv",
                                          "QP7_NET_LEAD", "QP7_JOIN_WAIT"};

    ProcessResult shipped = run_in(QP7_BIN, dir, env);
    EXPECT_EQ(shipped.status, 0) << shipped.err;
    EXPECT_NE(shipped.err.find(" 10 frames, "), std::string::npos) << shipped.err;
    EXPECT_EQ(shipped.err.find("[LINK"), std::string::npos) << shipped.err;

    ProcessResult linked = run_in(QP7_LINKED_BIN, dir, env);
    EXPECT_EQ(linked.status, 0) << linked.err;
    EXPECT_NE(linked.err.find(" 10 frames, "), std::string::npos) << linked.err;
    EXPECT_NE(linked.err.find("[LINKST] f1 state 256 -> 0 at "), std::string::npos) << linked.err;
    EXPECT_EQ(count_of(linked.err, "[LINKST]"), 1) << linked.err;
    // Dumps for frames 1 to 3 (frame 0 has no vblank yet).
    EXPECT_EQ(count_of(linked.err, "[LINKB] f"), 3) << linked.err;
    EXPECT_NE(linked.err.find("[LINKB] f1 00000000 00000000 00000000 00000000 00000000 00000000 "
                              "00000000 00000000 | 00000000 00000000 00000000 00000000\n"),
              std::string::npos)
        << linked.err;
    std::string rm = "rm -rf " + dir;
    EXPECT_EQ(system(rm.c_str()), 0);
}
