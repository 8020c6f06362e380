// The board's hook table: the frame driver hands each game frame to the
// front end through it, in a fixed order; with the table empty the board
// runs alone; the program's wiring fills every hook.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/wiring.h"
#include "core/board_bus.h"
#include "core/board_hooks.h"
#include "core/cpu_state.h"
#include "core/frame_driver.h"
#include "subcpu/io_board.h"
#include "support/self_child.h"

namespace {

std::string calls;

void add(const char *text) {
    if (!calls.empty()) calls += ",";
    calls += text;
}

void run_frames(uint32_t first, uint32_t last) {
    for (uint32_t f = first; f <= last; f++) {
        board_frame_counter = f;
        host_session_frame(f);
    }
}

// The driver's switches are read once a process: each case runs in a child.
TEST(BoardHooks, FrameDriverHandsEachFrameToTheFrontEndInOrder) {
    if (test_child_mode()) {
        board_hooks = {};
        board_hooks.subtitles_frame = [](uint32_t f) { add(("sub " + std::to_string(f)).c_str()); };
        board_hooks.outputs_frame = [](uint8_t latch) {
            char t[16];
            snprintf(t, sizeof t, "out %02X", (unsigned)latch);
            add(t);
        };
        board_hooks.host_frame = [] { add("host"); };
        board_hooks.link_frame = [] { add("link"); };
        run_frames(7, 8);
        char latch[8];
        snprintf(latch, sizeof latch, "%02X", (unsigned)(io_output_latch() & 0xFF));
        std::string want = std::string("sub 7,out ") + latch + ",host,link,sub 8,out " + latch + ",host,link";
        child_check(calls == want, "calls \"%s\", want \"%s\"", calls.c_str(), want.c_str());
        exit(0);
    }
    ChildRun r = run_self_child("order", {});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(BoardHooks, AnEmptyTableRunsTheBoardAlone) {
    if (test_child_mode()) {
        board_hooks = {};
        run_frames(1, 5);
        exit(0);
    }
    ChildRun r = run_self_child("empty", {});
    EXPECT_EQ(r.status, 0) << r.err;
    // No subtitle scan without the front end.
    EXPECT_EQ(r.err.find("[SUB]"), std::string::npos) << r.err;
}

TEST(BoardHooks, TheWiringFillsEveryHook) {
    BoardHooks saved = board_hooks;
    board_hooks = {};
    app_wire_board_hooks();
    const BoardHooks &h = board_hooks;
    EXPECT_TRUE(h.subtitles_frame && h.outputs_frame && h.host_frame && h.link_frame);
    EXPECT_TRUE(h.has_window && h.fatal_box && h.stop);
    EXPECT_TRUE(h.link_start_held && h.link_start_pulse && h.link_cabinet_id && h.link_log_level);
    board_hooks = saved;
}

}  // namespace
