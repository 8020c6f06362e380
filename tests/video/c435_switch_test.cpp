// The C435's diagnostic switches, each read once per process: checked in
// child processes, every switch alone, all together and none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/board_bus.h"
#include "core/cpu_state.h"
#include "gamedata/game_desc.h"
#include "support/c435_builder.h"
#include "support/self_child.h"
#include "video/c435.h"

namespace {

// Eight clip elements k*8+1 .. k*8+8, with element `at` replaced.
C435Words clip_group(int k, int at = -1, uint16_t e = 0, uint16_t m = 0) {
    uint16_t pairs[16];
    for (int i = 0; i < 8; i++) {
        pairs[2 * i] = 46;
        pairs[2 * i + 1] = (uint16_t)(k * 8 + i + 1);
    }
    if (at >= 0) pairs[2 * at] = e, pairs[2 * at + 1] = m;
    return c435_sub_clip(pairs);
}

// The same stores in every child.
void drive_the_chip() {
    board_bus_select_map(0);
    c435_test_reset();
    board_frame_counter = 7;
    C435List().model(1, 0, 0).model(2, 0, 0).flush(0xC000).flush(0xE001).to_port();
    C435List().reg(0, 0, 0).packet(0x4601, {0x1234}).reg(1, 5).packet(0x4002, {0xBEEF, 0}).to_port();
    // A complete table is printed, the same one again is not, nor a partial one.
    for (int k = 0; k < 3; k++) c435_fifo_send(clip_group(k));
    for (int k = 0; k < 3; k++) C435List().forward(clip_group(k)).to_chip();
    c435_fifo_send(clip_group(0, 2, 32, 0x6000));  // element 2 = 1.5
    c435_fifo_send(clip_group(1));
    c435_fifo_send(clip_group(2, 7, 44, 0xFFFF));  // element 23 = -0.25
    c435_fifo_send(clip_group(0));
    c435_fifo_send(clip_group(1));
    // Quad ports: the data port's line comes before the store, closed or open.
    board_write(0xACC00000, 2, 0x1234);
    board_write(0xACC00002, 2, 1);
    board_write(0xACC00000, 4, 0x000100AB);
    board_write(0xAD00000C, 2, 0);
    c435_select_board(game_desc.raster_ack_register, 1);
    board_write(0xACC00000, 2, 0x5555);  // no quad buffer: ignored, no line
    c435_select_board(game_desc.raster_ack_register, game_desc.no_quad_buffer);
}

const char *const kLines[] = {
    "[FLUSH] frame 7 h C000 list 2\n",
    "[FLUSH] frame 7 h E001 list 2\n",
    "[UNK4] f7 4000 0000\n",
    "[UNK4] f7 4601 1234\n",
    "[UNK4] f7 4002 BEEF\n",
    "[CLIP] f7 | 1 2 3 4 5 6 7 8 | 9 10 11 12 13 14 15 16 | 17 18 19 20 21 22 23 24\n",
    "[CLIP] f7 | 1 2 1.5 4 5 6 7 8 | 9 10 11 12 13 14 15 16 | 17 18 19 20 21 22 23 -0.25\n",
    "[DIRECT] frame 7 BUF 1234 open 0\n",
    "[DIRECT] frame 7 BUF 00AB open 1\n",
    "[DIRECT] frame 7 CTL 0000\n",
};

TEST(C435Switches, LinesOfEachSwitch) {
    if (test_child_mode()) {
        drive_the_chip();
        exit(0);
    }
    const struct { const char *mode; std::vector<std::string> env; std::vector<const char *> tags; } runs[] = {
        {"none", {}, {}},
        {"flush", {"QP7_FLUSHLOG=1"}, {"[FLUSH]"}},
        {"unk", {"QP7_UNKLOG="}, {"[UNK4]"}},
        {"clip", {"QP7_CLIPLOG=1"}, {"[CLIP]"}},
        {"direct", {"QP7_DIRECTLOG=yes"}, {"[DIRECT]"}},
        {"all",
         {"QP7_FLUSHLOG=1", "QP7_UNKLOG=1", "QP7_CLIPLOG=1", "QP7_DIRECTLOG=1"},
         {"[FLUSH]", "[UNK4]", "[CLIP]", "[DIRECT]"}},
    };
    for (const auto &run : runs) {
        std::vector<std::string> env = {"QP7_FLUSHLOG", "QP7_UNKLOG", "QP7_CLIPLOG", "QP7_DIRECTLOG"};
        env.insert(env.end(), run.env.begin(), run.env.end());
        ChildRun r = run_self_child(run.mode, env);
        EXPECT_EQ(r.status, 0) << run.mode << "\n" << r.err;
        std::string want;
        for (const char *line : kLines)
            for (const char *tag : run.tags)
                if (std::string(line).rfind(tag, 0) == 0) want += line;
        EXPECT_EQ(r.err, want) << run.mode;
    }
}

}  // namespace
