// Output server: connections that take a client place and then hang (never
// read, never close) cannot keep a real client out. With every place taken
// a new connection takes the place of the oldest, which is closed; the
// clients served get the same greeting and lines as ever. Real TCP clients
// on 127.0.0.1 in a child process of this test program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "controls/out_server.h"
#include "core/board_chips.h"
#include "core/cpu_state.h"
#include "support/self_child.h"
#include "out_test_util.h"

namespace {

const std::string kStop = "mame_stop = 1\r";

uint32_t frame_no;
void frame(uint8_t latch) {
    board_frame_counter = ++frame_no;
    out_frame(latch);
}

TEST(OutServerPlaces, NewConnectionsTakeTheOldestPlaceFromHangingOnes) {
    if (test_child_mode()) {
        int port = atoi(getenv("QP7_OUT_PORT"));
        frame(0x00);
        // Four connections that read nothing more and never close.
        int hanging[4];
        for (int &fd : hanging) fd = client_with_greeting(port);
        // A restarted cabinet program gets in; the oldest connection goes.
        int real = client_with_greeting(port);
        // (What the first frame sent before the connection was served may
        // be there; the end of the stream is what counts.)
        bool ended = false;
        read_to_end(hanging[0], kOutWaitMs, &ended);
        child_check(ended, "the oldest connection is still open");
        // And again: the next oldest makes room.
        int again = client_with_greeting(port);
        read_to_end(hanging[1], kOutWaitMs, &ended);
        child_check(ended, "the second oldest connection is still open");

        std::string want;
        for (int i = 1; i <= 16; i++) {
            uint8_t latch = (uint8_t)(i % 8), prev = (uint8_t)((i - 1) % 8);
            for (int j = 0; j < 3; j++)
                if ((latch ^ prev) & (1 << j))
                    want += "out" + std::to_string(j) + " = " + std::to_string((latch >> j) & 1) + "\r";
            if ((latch ^ prev) & 1) want += "gun_recoil = " + std::to_string(latch & 1) + "\r";
            frame(latch);
        }
        out_stop();
        for (int fd : {hanging[2], hanging[3], real, again}) {
            std::string got = read_to_end(fd, kOutWaitMs, &ended);
            std::string tail = want + kStop;
            bool ends_so = got.size() >= tail.size() && got.compare(got.size() - tail.size(), tail.size(), tail) == 0;
            child_check(ended && ends_so, "client stream:\n%s", got.c_str());
            close(fd);
        }
        close(hanging[0]);
        close(hanging[1]);
        exit(0);
    }
    int port = free_port();
    ASSERT_GT(port, 0);
    ChildRun r = run_self_child("places", {"QP7_OUT_PORT=" + std::to_string(port), "QP7_OUTDBG=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string line = "[OUT] all 4 client places taken: the oldest connection is closed for a new one\n";
    size_t count = 0;
    for (size_t at = r.err.find(line); at != std::string::npos; at = r.err.find(line, at + 1)) count++;
    EXPECT_EQ(count, 2u) << r.err;

    // Without the debug switch the change of place is silent.
    r = run_self_child("places", {"QP7_OUT_PORT=" + std::to_string(free_port())});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("client places"), std::string::npos) << r.err;
}

}  // namespace
