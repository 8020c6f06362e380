// The JVS line under the scheduler: the sub-CPU sends 64 bytes at full speed
// (external clock, 147 states a bit), the I/O board echoes each one (128
// states a bit from its bit-rate register); in process and in a whole run.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "board_testutil.h"
#include "subcpu/subcpu_ctrl.h"
#include "support/mips_kit.h"
#include "support/romset_maker.h"

namespace {

TEST(JvsEcho, EveryByteComesBackInOrderUnderTheScheduler) {
    fresh_board();
    attach_board(board_fixture("sub_echo"), board_fixture("io_echo"));
    subcpu_ctrl_write(0x04C3FF0A, 2, 1);
    uint64_t t = 0;
    while (t < 20000000 && shared32(0) >> 16 < 64) h8_advance_to(t += 1000);
    ASSERT_EQ(shared32(0) >> 16, 64u);
    for (int i = 0; i < 64; i++) EXPECT_EQ(board_shared_ram()[0x100 + i], i) << i;
    EXPECT_EQ(io_ram_word(0xC000), 64);
    // Nothing overran on either side.
    EXPECT_EQ(h8_sub_periph.sci[0].ssr & 0x20, 0);
    EXPECT_EQ(h8_io_periph.sci[0].ssr & 0x20, 0);
    // Full speed: 64 frames each way, the echo one frame behind: about 65
    // frames of 1470 sub-CPU states.
    EXPECT_LT(t / 10, 67u * 1470 + 10000) << t;
}

TEST(JvsEcho, WholeRunWithTheLinkLog) {
    std::string dir = test_scratch_dir("jvsrun");
    RomsetOptions opt;
    opt.boot = read_bytes(kit_path("jvs_echo", ".bin"));
    opt.sub = board_fixture("sub_echo");
    opt.io = board_fixture("io_echo");
    std::string error;
    ASSERT_TRUE(romset_write(dir + "/extracted", opt, &error)) << error;
    ProcessResult r = run_process(QP7_BIN, {"reset", "4000000"}, dir, {"QP7_BACKUP=b.nv", "QP7_JVSLOG=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string nv = read_file(dir + "/b.nv");
    ASSERT_GE(nv.size(), 20u);
    auto word = [&](int i) {
        const uint8_t *b = (const uint8_t *)nv.data() + 8 + 4 * i;
        return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
    };
    EXPECT_EQ(word(2), 0x600Du);
    EXPECT_EQ(word(0), 64u);
    EXPECT_EQ(word(1), 64u);

    // Each answer is logged about a serial frame (2.7 lines) after its
    // request, never in the same line.
    std::map<int, long> request, answer;
    std::regex re("\\[JVS\\] (sub->io|io->sub) ([0-9A-F]{2}) frame \\d+ line (\\d+)\\n");
    int requests = 0, answers = 0;
    for (std::sregex_iterator it(r.err.begin(), r.err.end(), re), end; it != end; ++it) {
        int b = std::stoi((*it)[2], nullptr, 16);
        long line = std::stol((*it)[3]);
        if ((*it)[1] == "sub->io") {
            EXPECT_EQ(b, requests) << "requests in order";
            request[b] = line;
            requests++;
        } else {
            EXPECT_EQ(b, answers) << "answers in order";
            ASSERT_TRUE(request.count(b)) << "answer before its request: " << b;
            answer[b] = line;
            answers++;
        }
    }
    EXPECT_EQ(requests, 64);
    EXPECT_EQ(answers, 64);
    for (auto &[b, line] : answer) {
        EXPECT_GE(line - request[b], 2) << b;
        EXPECT_LE(line - request[b], 4) << b;
    }
    std::string rm = "rm -rf " + dir;
    EXPECT_EQ(system(rm.c_str()), 0);
}

}  // namespace
