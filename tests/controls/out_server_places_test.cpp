// Output server: connections that take a client place and then hang (never
// read, never close) cannot keep a real client out. With every place taken
// a new connection takes the place of the oldest, which is closed; the
// clients served get the same greeting and lines as ever. Real TCP clients
// on 127.0.0.1 in a child process of this test program.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "controls/out_server.h"
#include "core/board_chips.h"
#include "core/cpu_state.h"
#include "support/self_child.h"

namespace {

const std::string kGreeting = "mame_start = qfish\r";
const std::string kStop = "mame_stop = 1\r";
constexpr int kWaitMs = 60000;

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    int port = -1;
    if (fd >= 0 && bind(fd, (sockaddr *)&sa, sizeof sa) == 0 && getsockname(fd, (sockaddr *)&sa, &len) == 0)
        port = ntohs(sa.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Connects, retrying while the server is not listening yet.
int connect_client(int port) {
    for (int64_t end = now_ms() + kWaitMs; now_ms() < end; usleep(2000)) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return -1;
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons((uint16_t)port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, (sockaddr *)&sa, sizeof sa) == 0) return fd;
        close(fd);
    }
    return -1;
}

// Reads until `want` bytes are there, the stream ends or the wait runs out.
// Returns false at the end of the stream.
bool read_some(int fd, std::string *out, size_t want) {
    int64_t end = now_ms() + kWaitMs;
    while (out->size() < want) {
        int left = (int)(end - now_ms());
        if (left <= 0) return true;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) continue;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        out->append(buf, (size_t)n);
    }
    return true;
}

// A connection once the server has served it its greeting.
int served_client(int port) {
    int fd = connect_client(port);
    child_check(fd >= 0, "cannot connect to %d", port);
    std::string g;
    read_some(fd, &g, kGreeting.size());
    child_check(g == kGreeting, "greeting \"%s\"", g.c_str());
    return fd;
}

// Everything that arrives up to the end of the stream.
std::string read_to_end(int fd, bool *ended) {
    std::string s;
    *ended = !read_some(fd, &s, (size_t)-1);
    return s;
}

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
        for (int &fd : hanging) fd = served_client(port);
        // A restarted cabinet program gets in; the oldest connection goes.
        int real = served_client(port);
        // (What the first frame sent before the connection was served may
        // be there; the end of the stream is what counts.)
        bool ended = false;
        read_to_end(hanging[0], &ended);
        child_check(ended, "the oldest connection is still open");
        // And again: the next oldest makes room.
        int again = served_client(port);
        read_to_end(hanging[1], &ended);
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
            std::string got = read_to_end(fd, &ended);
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
