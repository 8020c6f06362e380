// Output server: real TCP clients on 127.0.0.1 against the sender thread.
// The server's switches are read at its first frame, so every scenario runs
// in a fresh child process of this test program, with a port chosen free
// at run time.
#include <SDL2/SDL.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "controls/ffb.h"
#include "core/inp_words.h"
#include "controls/input.h"
#include "controls/out_server.h"
#include "core/board_chips.h"
#include "core/cpu_state.h"
#include "gamedata/game_desc.h"
#include "base/settings.h"
#include "support/mips_kit.h"
#include "support/romset_maker.h"
#include "support/self_child.h"
#include "support/test_files.h"
#include "support/wait_for.h"
#include "out_test_util.h"

namespace {

// ---- sockets ----

// What arrives within a short while (no end of stream expected).
std::string read_for(int fd, int ms) {
    std::string s;
    read_some(fd, &s, (size_t)-1, ms);
    return s;
}

// Bytes waiting right now, without waiting.
void drain(int fd, std::string *out, bool *ended) {
    char buf[4096];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            out->append(buf, (size_t)n);
            continue;
        }
        if (n == 0) *ended = true;
        return;
    }
}

int open_fds() {
    int count = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) count++;
        closedir(d);
    }
    return count;
}

const std::string kStop = "mame_stop = 1\r";

// ---- pad rumble stand-in ----

struct Rumble {
    uint16_t low, high;
    uint32_t ms;
};
Rumble rumbles[64];
int rumble_count;
void record_rumble(uint16_t low, uint16_t high, uint32_t ms) {
    if (rumble_count < 64) rumbles[rumble_count] = {low, high, ms};
    rumble_count++;
}

uint32_t frame_no;
void frame(uint8_t latch) {
    board_frame_counter = ++frame_no;
    out_frame(latch);
}

// Waits until the sender has sent on every line published so far: a
// client that connects after this sees only later changes. (A client that
// connects while the sender still takes them gets the rest of them.)
void settle() { child_check(wait_until([] { return out_settled_for_test() != 0; }), "the sender did not take its lines"); }

// The first frame, its lines sent on to nobody.
void first_frame(uint8_t latch) {
    frame(latch);
    settle();
}

// How often the text occurs in this process's standard error (a file).
size_t own_err_count(const std::string &text);

std::vector<std::string> env_with_port(int port, std::vector<std::string> more = {}) {
    more.push_back("QP7_OUT_PORT=" + std::to_string(port));
    return more;
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The "[OUT] f" lines of a log, in order (the sender's own lines may come
// between them).
std::string frame_lines(const std::string &err) {
    std::string out;
    for (size_t at = 0; at < err.size();) {
        size_t nl = err.find('\n', at);
        if (nl == std::string::npos) nl = err.size() - 1;
        if (err.compare(at, 7, "[OUT] f") == 0) out += err.substr(at, nl + 1 - at);
        at = nl + 1;
    }
    return out;
}

size_t count_of(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

size_t own_err_count(const std::string &text) {
    fflush(stderr);
    return count_of(read_file("/proc/self/fd/2"), text);
}

// ---- scenarios ----

// The first frame publishes every output, also at 0; the recoil's rise
// rumbles once; a client connecting late sees the greeting and then only
// the later changes, up to the closing line and the end of the stream.
TEST(OutServer, ChangesRecoilAndTheByteExactStream) {
    if (test_child_mode()) {
        out_use_for_test(nullptr, record_rumble);
        board_lamp_latch = 0x80;
        first_frame(0x00);  // f1: the whole state, to nobody
        int c = client_with_greeting(atoi(getenv("QP7_OUT_PORT")));
        frame(0x01);  // f2: out0 and the recoil rise
        frame(0x01);  // f3: nothing
        board_lamp_latch = 0x81;
        frame(0x00);  // f4: lamp7, out0 and the recoil fall
        frame(0x06);  // f5: out1, out2
        board_lamp_latch = 0x01;
        out_set_lamps(1);  // f6 republishes all, without a rumble
        frame(0x07);
        frame(0x03);  // f7: out2 falls only
        child_check(rumble_count == 1, "%d rumbles", rumble_count);
        child_check(rumbles[0].low == 0xC000 && rumbles[0].high == 0xFFFF && rumbles[0].ms == 90,
                    "rumble %04X %04X %u", rumbles[0].low, rumbles[0].high, rumbles[0].ms);
        out_stop();
        bool ended = false;
        std::string got = read_to_end(c, kOutWaitMs, &ended);
        std::string want = kGreeting +
                           "out0 = 1\rgun_recoil = 1\r"
                           "lamp7 = 1\rout0 = 0\rgun_recoil = 0\r"
                           "out1 = 1\rout2 = 1\r"
                           "lamp0 = 0\rlamp1 = 0\rlamp2 = 0\rlamp3 = 0\rlamp4 = 0\rlamp5 = 0\rlamp6 = 0\r"
                           "lamp7 = 1\rout0 = 1\rout1 = 1\rout2 = 1\rgun_recoil = 1\r"
                           "out2 = 0\r" +
                           kStop;
        child_check(ended, "no end of stream after out_stop");
        child_check(got == want.substr(kGreeting.size()), "stream:\n%s", got.c_str());
        out_stop();  // a second stop does nothing
        close(c);
        exit(0);
    }
    int port = free_port();
    ASSERT_GT(port, 0);
    ChildRun r = run_self_child("stream", env_with_port(port, {"QP7_OUTDBG=1", "QP7_OUT_LAMPS=1"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "[OUT] outputs on tcp 127.0.0.1:" + std::to_string(port) +
                               " (network-output protocol, set 'qfish')\n"))
        << r.err;
    // The first frame: lamp N is bit 7 - N of the lamp latch.
    EXPECT_TRUE(has(frame_lines(r.err),
                    "[OUT] f1 lamp0 = 1\r\n[OUT] f1 lamp1 = 0\r\n[OUT] f1 lamp2 = 0\r\n[OUT] f1 lamp3 = 0\r\n"
                    "[OUT] f1 lamp4 = 0\r\n[OUT] f1 lamp5 = 0\r\n[OUT] f1 lamp6 = 0\r\n[OUT] f1 lamp7 = 0\r\n"
                    "[OUT] f1 out0 = 0\r\n[OUT] f1 out1 = 0\r\n[OUT] f1 out2 = 0\r\n[OUT] f1 gun_recoil = 0\r\n"
                    "[OUT] f2 out0 = 1\r\n[OUT] f2 gun_recoil = 1\r\n[OUT] f4 lamp7 = 1\r\n"))
        << r.err;
    EXPECT_FALSE(has(r.err, "[OUT] f3 ")) << r.err;
    EXPECT_FALSE(has(r.err, "analog0")) << r.err;
}

// The same stream byte for byte with the greeting: a client connected
// before the changes, lamps off (the default).
TEST(OutServer, LampsOffByDefaultAndTheGreetingStartsTheStream) {
    if (test_child_mode()) {
        out_use_for_test(nullptr, record_rumble);
        first_frame(0x00);
        int c = connect_client(atoi(getenv("QP7_OUT_PORT")));
        child_check(c >= 0, "connect");
        // Lines published from now on reach it: the sender takes a waiting
        // client before it sends what it took.
        board_lamp_latch = 0xFF;
        frame(0x05);
        frame(0x04);
        out_stop();
        bool ended = false;
        std::string got = read_to_end(c, kOutWaitMs, &ended);
        std::string want = kGreeting + "out0 = 1\rout2 = 1\rgun_recoil = 1\rout0 = 0\rgun_recoil = 0\r" + kStop;
        child_check(ended && got == want, "stream:\n%s", got.c_str());
        child_check(got.find('\n') == std::string::npos, "a line feed on the wire");
        exit(0);
    }
    int port = free_port();
    ChildRun r = run_self_child("nolamps", env_with_port(port));
    EXPECT_EQ(r.status, 0) << r.err;
}

// A client that never reads (small receive buffer) while the latch and the
// lamps toggle for tens of thousands of frames: out_frame keeps returning,
// the silent client is closed, the full ring drops lines, and the readers
// keep one order.
TEST(OutServer, SilentClientIsClosedAndReadersKeepTheirOrder) {
    if (test_child_mode()) {
        int port = atoi(getenv("QP7_OUT_PORT"));
        first_frame(0x00);
        int silent = connect_client(port, 1024);
        child_check(silent >= 0, "silent connect");
        int readers[2] = {client_with_greeting(port), client_with_greeting(port)};
        std::string got[2];
        bool ended[2] = {false, false};
        size_t published = 0;
        auto toggle = [&](int i) {
            board_lamp_latch = (i & 1) ? 0xFF : 0x00;
            frame((uint8_t)(i & 1));
            published += 10;  // eight lamps, out0 and the recoil
        };
        // At a pace the sender keeps up with until the silent client's
        // buffers are full and the server has closed its end (however large
        // the system makes them): one descriptor of this process less...
        const int fds = open_fds();
        bool silent_closed = false;
        int i = 1;
        for (; i <= 400000 && !silent_closed; i++) {
            toggle(i);
            if (i % 40 == 0) {
                for (int k = 0; k < 2; k++) drain(readers[k], &got[k], &ended[k]);
                usleep(200);
                silent_closed = open_fds() < fds;
            }
        }
        child_check(silent_closed, "the silent client was not closed in %d frames", i);
        // ...then as fast as the main thread goes: the ring fills and drops.
        for (int end = i + 20000; i < end; i++) {
            toggle(i);
            if (i % 64 == 0)
                for (int k = 0; k < 2; k++) drain(readers[k], &got[k], &ended[k]);
        }
        out_stop();
        for (int k = 0; k < 2; k++) {
            got[k] += read_to_end(readers[k], kOutWaitMs, &ended[k]);
            child_check(ended[k], "reader %d not ended", k);
        }
        child_check(got[0] == got[1], "the readers' streams differ (%zu, %zu bytes)", got[0].size(),
                    got[1].size());
        // Every line is a whole known line; the stream ends with the stop line.
        std::vector<std::string> known = {"out0 = 0", "out0 = 1", "gun_recoil = 0", "gun_recoil = 1",
                                          "mame_stop = 1"};
        for (int n = 0; n < 8; n++)
            for (int v = 0; v < 2; v++) known.push_back("lamp" + std::to_string(n) + " = " + std::to_string(v));
        size_t lines = 0;
        for (size_t at = 0; at < got[0].size(); lines++) {
            size_t cr = got[0].find('\r', at);
            child_check(cr != std::string::npos, "a line without its return");
            std::string line = got[0].substr(at, cr - at);
            bool ok = false;
            for (const std::string &k : known) ok = ok || line == k;
            child_check(ok, "line \"%s\"", line.c_str());
            at = cr + 1;
        }
        child_check(got[0].size() >= kStop.size() && got[0].substr(got[0].size() - kStop.size()) == kStop,
                    "no stop line at the end");
        child_check(lines - 1 < published, "no line was dropped (%zu of %zu)", lines - 1, published);
        // The silent client's stream: the greeting, lines, no stop line.
        bool silent_ended = false;
        std::string s = read_to_end(silent, kOutWaitMs, &silent_ended);
        child_check(silent_ended, "the silent client's stream did not end");
        child_check(s.compare(0, kGreeting.size(), kGreeting) == 0, "silent client: no greeting");
        child_check(s.find(kStop) == std::string::npos, "the silent client got the stop line");
        exit(0);
    }
    ChildRun r = run_self_child("silent", env_with_port(free_port(), {"QP7_OUT_LAMPS=1"}));
    EXPECT_EQ(r.status, 0) << r.err;
}

// Hundreds of clients that connect and close: the server keeps serving and
// its descriptors return to their earlier count.
TEST(OutServer, ConnectAndCloseStormLeavesNoDescriptors) {
    if (test_child_mode()) {
        int port = atoi(getenv("QP7_OUT_PORT"));
        first_frame(0x00);
        const int before = open_fds();
        int first = client_with_greeting(port);
        close(first);
        child_check(wait_until([&] { return open_fds() == before; }), "the first client was not dropped: %d, before %d",
                    open_fds(), before);
        // The backlog holds 4: after every 4 connections a change wakes the
        // sender, which takes them.
        uint8_t latch = 0;
        for (int i = 0; i < 300; i++) {
            int fd = connect_client(port);
            child_check(fd >= 0, "connect %d", i);
            close(fd);
            if (i % 4 == 3) {
                latch ^= 1;
                frame(latch);
                settle();
            }
        }
        int now = -1;
        wait_until([&] { return (now = open_fds()) == before; });
        child_check(now == before, "descriptors %d, before %d", now, before);
        // Still serving: a new client gets the greeting and the next change.
        int c = client_with_greeting(port);
        frame(0x04);  // the storm's 75 changes left the latch at 0x01
        std::string want = "out0 = 0\rout2 = 1\rgun_recoil = 0\r", got;
        read_some(c, &got, want.size(), kOutWaitMs);
        child_check(got == want, "after the storm: \"%s\"", got.c_str());
        out_stop();
        exit(0);
    }
    ChildRun r = run_self_child("storm", env_with_port(free_port()));
    EXPECT_EQ(r.status, 0) << r.err;
}

// out_set_net off closes the server (the stop line and the end of the
// stream) and publishes nothing; on opens it again. The three settings are
// read from and stored in the settings file.
TEST(OutServer, NetToggleAndTheSettings) {
    if (test_child_mode()) {
        int port = atoi(getenv("QP7_OUT_PORT"));
        std::string cfg = std::string(getenv("QP7_TEST_DIR")) + "/qfish.cfg";
        cfg_load(cfg.c_str());
        out_use_for_test(nullptr, record_rumble);
        out_load_settings();
        child_check(out_net_on() == 1 && out_rumble_on() == 0 && out_lamps_on() == 1, "settings %d %d %d",
                    out_net_on(), out_rumble_on(), out_lamps_on());
        first_frame(0x00);
        int c = client_with_greeting(port);
        out_set_net(0);
        bool ended = false;
        std::string got = read_to_end(c, kOutWaitMs, &ended);
        child_check(ended && got == kStop, "after off: \"%s\" (ended %d)", got.c_str(), ended);
        close(c);
        frame(0x01);  // not queued: nothing to send when the server reopens
        child_check(rumble_count == 0, "rumble with out_rumble off");
        // The listener closes right after the closing line.
        child_check(wait_until([&] {
                        int fd = connect_once(port);
                        if (fd >= 0) close(fd);
                        return fd < 0;
                    }),
                    "the server still listens after off");
        out_set_net(1);
        c = client_with_greeting(port);
        child_check(read_for(c, 150).empty(), "lines from the time the server was off");
        out_set_rumble(1);
        frame(0x00);
        frame(0x01);
        child_check(rumble_count == 1, "%d rumbles after on", rumble_count);
        out_stop();
        got = read_to_end(c, kOutWaitMs, &ended);
        child_check(ended && got == "out0 = 0\rgun_recoil = 0\rout0 = 1\rgun_recoil = 1\r" + kStop, "stream \"%s\"",
                    got.c_str());
        exit(0);
    }
    int port = free_port();
    std::string dir = test_scratch_dir("outnet");
    ASSERT_TRUE(write_file(dir + "/qfish.cfg", "# outputs\nout_lamps = 1\nout_rumble = 0\n"));
    ChildRun r = run_self_child("net", env_with_port(port, {"QP7_TEST_DIR=" + dir}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count_of(r.err, "[OUT] outputs on tcp 127.0.0.1:" + std::to_string(port)), 2u) << r.err;
    EXPECT_EQ(read_file(dir + "/qfish.cfg"), "# outputs\nout_lamps = 1\nout_rumble = 1\nout_net = 1\n");
}

// A port held by another socket, or a bind address that is no address:
// one line, no retry until out_set_net.
TEST(OutServer, PortNotAvailableIsReportedOnceUntilTheNextToggle) {
    if (const char *mode = test_child_mode()) {
        // The line of the first try, then frames the sender takes without
        // trying again.
        frame(0);
        child_check(wait_until([] { return own_err_count("[OUT] ") >= 1; }), "no line about the port");
        for (int i = 1; i < 8; i++) {
            frame((uint8_t)(i & 1));
            settle();
        }
        if (strcmp(mode, "busy") == 0) {
            out_set_net(1);
            frame(0);
            child_check(wait_until([] { return own_err_count("[OUT] ") >= 2; }), "no second try after the toggle");
            for (int i = 1; i < 5; i++) {
                frame((uint8_t)(i & 1));
                settle();
            }
        }
        out_stop();
        exit(0);
    }
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(bind(holder, (sockaddr *)&sa, sizeof sa), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    ASSERT_EQ(getsockname(holder, (sockaddr *)&sa, &len), 0);
    int port = ntohs(sa.sin_port);
    std::string line = "[OUT] output port 127.0.0.1:" + std::to_string(port) +
                       " not available (in use by another program?): outputs are not published\n";
    ChildRun busy = run_self_child("busy", env_with_port(port));
    EXPECT_EQ(busy.status, 0) << busy.err;
    EXPECT_EQ(busy.err, line + line);  // the first frame, then once after the toggle
    close(holder);

    int free = free_port();
    ChildRun bad = run_self_child("bad", env_with_port(free, {"QP7_OUT_BIND=127.0.0.300"}));
    EXPECT_EQ(bad.status, 0) << bad.err;
    EXPECT_EQ(bad.err, "[OUT] output port 127.0.0.300:" + std::to_string(free) +
                           " not available (in use by another program?): outputs are not published\n");
    ChildRun empty = run_self_child("empty", env_with_port(free, {"QP7_OUT_BIND="}));
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.err, "[OUT] outputs on tcp 127.0.0.1:" + std::to_string(free) +
                             " (network-output protocol, set 'qfish')\n");
}

// QP7_OUT_PORT: 0 starts the sender but never listens; values that are not
// a port are refused with a line and open nothing.
TEST(OutServer, PortsThatAreNoPort) {
    if (test_child_mode()) {
        for (int i = 0; i < 4; i++) {
            frame((uint8_t)(i & 1));
            settle();
        }
        out_stop();
        exit(0);
    }
    const char *refused[] = {"70000", "65536", "-1", "80x", "", " 8000", "+8000", "99999999999999999999"};
    for (const char *value : refused) {
        ChildRun r = run_self_child("port", {std::string("QP7_OUT_PORT=") + value});
        EXPECT_EQ(r.status, 0) << value << "\n" << r.err;
        EXPECT_EQ(r.err, std::string("[OUT] QP7_OUT_PORT \"") + value +
                             "\" is not a port (1..65535, or 0 for no server): outputs are not published\n")
            << value;
    }
    ChildRun zero = run_self_child("port", {"QP7_OUT_PORT=0", "QP7_OUTDBG=1"});
    EXPECT_EQ(zero.status, 0) << zero.err;
    EXPECT_FALSE(has(zero.err, "outputs on tcp")) << zero.err;
    EXPECT_TRUE(has(zero.err, "[OUT] f4 out0 = 1\r\n")) << zero.err;
}

// QP7_OUTDBG logs every line also with out_net off, and nothing listens.
TEST(OutServer, DebugLinesWithNetOff) {
    if (test_child_mode()) {
        out_set_net(0);
        frame(0x00);
        frame(0x02);
        usleep(100000);
        child_check(connect_once(atoi(getenv("QP7_OUT_PORT"))) < 0, "listening with out_net off");
        out_stop();
        exit(0);
    }
    ChildRun r = run_self_child("dbg", env_with_port(free_port(), {"QP7_OUTDBG=1"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "[OUT] f1 out0 = 0\r\n[OUT] f1 out1 = 0\r\n[OUT] f1 out2 = 0\r\n[OUT] f1 gun_recoil = 0\r\n"
              "[OUT] f2 out1 = 1\r\n");
}

// The descriptor's dormant paths: the second latch as "analog0", the recoil
// from the trigger switch with its rumble every 5th held frame, and the set
// name in the greeting.
TEST(OutServer, SecondLatchAndRecoilFromTheSwitch) {
    if (const char *mode = test_child_mode()) {
        static GameDescriptor desc = game_desc;
        desc.output_latch2 = 1;
        desc.recoil_from_switch = 1;
        desc.output_set_name = "othergame_with_a_very_long_set_name";
        out_use_for_test(&desc, record_rumble);
        bool rumble_on = strcmp(mode, "rumble") == 0;
        if (strcmp(mode, "norumble") == 0) out_set_rumble(0);
        inp_buttons = 0;
        first_frame(0x01);  // f1: latch bit 0 but no trigger: recoil 0
        int c = connect_client(atoi(getenv("QP7_OUT_PORT")));
        // The set name is cut to 31 characters (a longer name would show
        // where the return stands here).
        const std::string want = "mame_start = othergame_with_a_very_long_set_\r";
        std::string g;
        read_some(c, &g, want.size(), kOutWaitMs);
        child_check(g == want, "greeting \"%s\"", g.c_str());
        inp_buttons = 0x10;
        for (int i = 0; i < 10; i++) frame(0x01);  // f2..f11: held 10 frames
        inp_buttons = 0;
        frame(0x01);  // f12: released
        inp_buttons = 0x10;
        frame(0x00);  // f13: trigger without latch bit 0: no recoil
        out_stop();
        if (!rumble_on) {
            child_check(rumble_count == 0, "%d rumbles with the rumble off", rumble_count);
        } else {
            child_check(rumble_count == 3, "%d rumbles", rumble_count);
            child_check(rumbles[0].low == 0xC000 && rumbles[0].high == 0xFFFF && rumbles[0].ms == 90, "rise");
            for (int k = 1; k < 3; k++)
                child_check(rumbles[k].low == 0x9000 && rumbles[k].high == 0xD000 && rumbles[k].ms == 110,
                            "held rumble %d", k);
        }
        std::string got = read_to_end(c, kOutWaitMs);
        child_check(got == "gun_recoil = 1\rgun_recoil = 0\rout0 = 0\r" + kStop, "stream \"%s\"", got.c_str());
        exit(0);
    }
    std::vector<std::string> env = {"QP7_OUTDBG=1"};
    ChildRun r = run_self_child("rumble", env_with_port(free_port(), env));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(frame_lines(r.err), "[OUT] f1 analog0 = 0\r\n[OUT] f1 out0 = 1\r\n[OUT] f1 out1 = 0\r\n[OUT] f1 out2 = 0\r\n"
                           "[OUT] f1 gun_recoil = 0\r\n[OUT] f2 gun_recoil = 1\r\n"))
        << r.err;
    EXPECT_EQ(count_of(r.err, "analog0"), 1u) << r.err;
    ChildRun off = run_self_child("norumble", env_with_port(free_port(), env));
    EXPECT_EQ(off.status, 0) << off.err;
    ChildRun quiet = run_self_child("envquiet", env_with_port(free_port(), {"QP7_RUMBLE=0"}));
    EXPECT_EQ(quiet.status, 0) << quiet.err;
}

// A whole headless run with a connected client: status 0, and the client
// sees the greeting, then the stop line and the end of the stream. The run
// has a limit it never reaches here; SIGTERM, sent once the client is in,
// ends it through the same end of run as the limit.
TEST(OutServer, HeadlessRunClosesTheServerAtItsEnd) {
    std::string dir = test_scratch_dir("outrun");
    RomsetOptions opt;
    opt.boot = read_bytes(kit_path("vblank", ".bin"));
    ASSERT_FALSE(opt.boot.empty());
    std::string error;
    ASSERT_TRUE(romset_write(dir + "/extracted", opt, &error)) << error;
    int port = free_port();
    const std::string err_path = dir + "/err";
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR), err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (null_fd < 0 || err_fd < 0 || chdir(dir.c_str()) != 0) _exit(125);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(err_fd, 2);
        setenv("QP7_OUT_PORT", std::to_string(port).c_str(), 1);
        execl(QP7_BIN, QP7_BIN, "reset", "1000000000000", (char *)nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    int c = -1, status = -1;
    wait_until([&] {
        if ((c = connect_once(port)) >= 0) return true;
        int st;
        if (waitpid(pid, &st, WNOHANG) != pid) return false;
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return true;
    });
    std::string got;
    bool ended = false;
    if (c >= 0) read_some(c, &got, kGreeting.size(), kOutWaitMs);
    if (status < 0) {
        kill(pid, SIGTERM);
        if (c >= 0) got += read_to_end(c, kOutWaitMs, &ended);
        status = wait_for_exit(pid);
        if (status < 0) {
            kill(pid, SIGKILL);
            wait_for_exit(pid);
        }
    }
    const std::string err = read_file(err_path);
    ASSERT_GE(c, 0) << "no connection; status " << status << "\n" << err;
    close(c);
    EXPECT_EQ(status, 0) << err;
    EXPECT_TRUE(ended);
    EXPECT_TRUE(has(err, "[QP7] SIGTERM: ending the run\n")) << err;
    // Between them at most the end of the first frame's lines, when the
    // client came in while the sender was still taking them.
    ASSERT_GE(got.size(), kGreeting.size() + kStop.size()) << got;
    EXPECT_EQ(got.substr(0, kGreeting.size()), kGreeting);
    EXPECT_EQ(got.substr(got.size() - kStop.size()), kStop);
    std::string middle = got.substr(kGreeting.size(), got.size() - kGreeting.size() - kStop.size());
    std::string first = "out0 = 0\rout1 = 0\rout2 = 0\rgun_recoil = 0\r";
    ASSERT_LE(middle.size(), first.size()) << got;
    EXPECT_EQ(first.substr(first.size() - middle.size()), middle);
    EXPECT_TRUE(has(err, "[OUT] outputs on tcp 127.0.0.1:" + std::to_string(port))) << err;
}

}  // namespace

namespace {

// Any exit from inside the emulation, also one that never passes the
// statistics (an exit(1) deep in the core), stops the sender first: the
// client gets the closing line. A child made by fork publishes nothing and
// its stop returns at once; the parent's clients stay served.
TEST(OutServer, ExitAndForkStopOrLeaveTheSender) {
    if (const char *mode = test_child_mode()) {
        first_frame(0x00);
        // The parent's client is taken.
        child_check(wait_until([] { return access(getenv("QP7_TEST_FLAG"), F_OK) == 0; }), "no client came");
        frame(0x02);
        usleep(100000);
        if (strcmp(mode, "fork") == 0) {
            pid_t pid = fork();
            if (pid == 0) {
                frame(0x00);
                out_stop();
                out_stop();
                _exit(0);
            }
            int st = 0;
            waitpid(pid, &st, 0);
            child_check(WIFEXITED(st) && WEXITSTATUS(st) == 0, "forked child status %d", st);
            frame(0x06);
            usleep(100000);
        }
        exit(1);  // no out_stop on the way
    }
    for (const char *mode : {"exit", "fork"}) {
        SCOPED_TRACE(mode);
        int port = free_port();
        std::string dir = test_scratch_dir("outexit");
        std::string flag = dir + "/taken";
        std::string err = dir + "/err";
        int pid = spawn_self_child(mode, env_with_port(port, {"QP7_TEST_FLAG=" + flag}), err.c_str());
        int c = connect_client(port);
        std::string got;
        if (c >= 0) read_some(c, &got, kGreeting.size(), kOutWaitMs);
        write_file(flag, "1");
        bool ended = false;
        if (c >= 0) got += read_to_end(c, kOutWaitMs, &ended);
        EXPECT_EQ(wait_self_child(pid), 1) << read_file(err);
        ASSERT_GE(c, 0);
        close(c);
        EXPECT_TRUE(ended);
        // A client taken in the instant between the listener opening and the
        // first frame's lines going out also gets (the rest of) those lines.
        std::string first = "out0 = 0\rout1 = 0\rout2 = 0\rgun_recoil = 0\r";
        std::string rest = "out1 = 1\r" + std::string(strcmp(mode, "fork") == 0 ? "out2 = 1\r" : "") + kStop;
        ASSERT_GE(got.size(), kGreeting.size() + rest.size()) << got;
        EXPECT_EQ(got.substr(0, kGreeting.size()), kGreeting);
        EXPECT_EQ(got.substr(got.size() - rest.size()), rest) << read_file(err);
        std::string middle = got.substr(kGreeting.size(), got.size() - kGreeting.size() - rest.size());
        ASSERT_LE(middle.size(), first.size()) << got;
        EXPECT_EQ(first.substr(first.size() - middle.size()), middle);
    }
}

}  // namespace

namespace {

struct PadLog {
    int calls;
    Uint16 low, high;
};
PadLog pad_log;
int SDLCALL pad_rumble_cb(void *, Uint16 low, Uint16 high) {
    pad_log.calls++;
    pad_log.low = low;
    pad_log.high = high;
    return 0;
}

// The recoil's rise reaches a real game controller (an SDL virtual pad):
// 0xC000 / 0xFFFF once. Skipped while the pad rumble is a stand-in.
TEST(OutServer, RecoilRumblesAVirtualPad) {
    if (test_child_mode()) {
        SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
        child_check(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0, "SDL: %s", SDL_GetError());
        SDL_VirtualJoystickDesc d;
        SDL_zero(d);
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = 6;
        d.nbuttons = 15;
        d.button_mask = (1u << 15) - 1;
        d.axis_mask = 0x3F;
        d.vendor_id = 0x1234;
        d.product_id = 0x0777;
        d.name = "Recoil Pad";
        d.Rumble = pad_rumble_cb;
        child_check(SDL_JoystickAttachVirtualEx(&d) >= 0, "virtual pad: %s", SDL_GetError());
        SDL_Event e;
        SDL_PumpEvents();
        while (SDL_PollEvent(&e)) inp_on_device_event(&e);
        inp_pad_rumble(0x1111, 0x2222, 10);
        if (pad_log.calls == 0) exit(77);  // no pad is opened yet: nothing to test
        pad_log = {};
        frame(0x00);
        frame(0x01);
        frame(0x01);
        frame(0x00);
        out_stop();
        child_check(pad_log.calls == 1 && pad_log.low == 0xC000 && pad_log.high == 0xFFFF,
                    "%d rumbles, last %04X %04X", pad_log.calls, pad_log.low, pad_log.high);
        exit(0);
    }
    ChildRun r = run_self_child("pad", {"QP7_OUT_PORT=0"});
    if (r.status == 77) GTEST_SKIP() << "pad rumble is not built in yet";
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
