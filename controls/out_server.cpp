// Output server. The main thread turns each frame's output latches into
// protocol lines and queues them in a ring; the sender thread takes them out
// and owns every socket (listener and up to four clients; a fifth
// connection takes the place of the oldest). The lock guards
// the ring indexes and the flags the two threads share; the sender never
// holds it while it touches the network, and the main thread never waits on
// a socket. All state is plain data (pthread objects, fixed arrays), so no
// destructor runs at exit while the sender may still be alive.
#include "controls/out_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "controls/ffb.h"
#include "core/inp_words.h"
#include "core/board_chips.h"
#include "core/cpu_state.h"
#include "gamedata/game_desc.h"
#include "base/settings.h"
#include "subcpu/io_board.h"

namespace {

constexpr int kRingSlots = 256;
constexpr int kLineSize = 48;
constexpr int kMaxClients = 4;
constexpr int kDefaultPort = 8000;
constexpr long kWakeNs = 50 * 1000 * 1000;  // the sender wakes at least this often
constexpr int kAcceptsPerWake = 64;          // bounds one wake's accept loop

struct OutputServer {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t wake{};  // on the monotonic clock; made at the first frame
    pthread_t thread{};
    int32_t running = 0;          // the sender thread was started
    int32_t stop_requested = 0;   // the sender thread is to finish
    int32_t enabled = 0;          // out_net is on and the port is not 0
    int32_t failed = 0;           // the port was not available: no retry until out_set_net
    int32_t port = kDefaultPort;  // 0 = no server
    int32_t listen_fd = -1;
    int32_t clients[kMaxClients] = {-1, -1, -1, -1};
    uint64_t client_since[kMaxClients] = {};  // order of connection (sender thread)
    uint64_t connections = 0;                 // connections taken so far (sender thread)
    char set_name[32] = {};
    char bind_addr[64] = {};
    char out_ring[kRingSlots][kLineSize] = {};
    uint32_t ring_head = 0;  // next slot to fill (main thread)
    uint32_t ring_tail = 0;  // next slot to send (sender thread)
    uint32_t queued = 0;     // lines put in the ring (under the lock)
    uint32_t handled = 0;    // lines the sender has sent on (under the lock)
    int32_t debug = 0;
    int32_t net = 1, rumble = 1, lamps = 0;
    // Set-up and frame memory (main thread).
    int32_t set_up = 0;
    int32_t cond_made = 0;
    int32_t published = 0;
    uint8_t last_lamps = 0, last_latch = 0, last_latch2 = 0;
    int32_t last_recoil = 0;
    uint32_t recoil_frames = 0;
    // Test stand-ins.
    const GameDescriptor *desc = nullptr;
    void (*rumble_fn)(uint16_t, uint16_t, uint32_t) = nullptr;
};

constinit OutputServer out_server;

static_assert(std::is_trivially_destructible_v<OutputServer>,
              "the server's state must not need a destructor at exit");

const GameDescriptor *desc() { return out_server.desc ? out_server.desc : &game_desc; }

void pad_rumble(uint16_t low, uint16_t high, uint32_t ms) {
    if (out_server.rumble_fn) out_server.rumble_fn(low, high, ms);
    else inp_pad_rumble(low, high, ms);
}

// A port from QP7_OUT_PORT: decimal digits only, 0..65535. -1 when it is
// not a port.
int32_t parse_port(const char *text) {
    if (!*text) return -1;
    int32_t value = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9') return -1;
        value = value * 10 + (*p - '0');
        if (value > 65535) return -1;
    }
    return value;
}

// ---- sender thread (owns the sockets) ----

// Sends the whole text; a short send or an error (other than an interrupted
// call) is a failure. No SIGPIPE for a peer that is gone.
bool send_whole(int fd, const char *text, size_t len) {
    for (;;) {
        ssize_t n = send(fd, text, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        return n == (ssize_t)len;
    }
}

void out_send_all(const char *line) {
    size_t len = strlen(line);
    for (int32_t &fd : out_server.clients) {
        if (fd < 0) continue;
        if (!send_whole(fd, line, len)) {
            close(fd);
            fd = -1;
        }
    }
}

void out_close_all() {
    static const char stop_line[] = "mame_stop = 1\r";
    for (int32_t &fd : out_server.clients) {
        if (fd < 0) continue;
        send_whole(fd, stop_line, sizeof stop_line - 1);
        close(fd);
        fd = -1;
    }
    if (out_server.listen_fd >= 0) close(out_server.listen_fd);
    out_server.listen_fd = -1;
}

void open_listener() {
    int port = out_server.port;
    if (port == 0) return;
    const char *addr = out_server.bind_addr[0] ? out_server.bind_addr : "127.0.0.1";
    sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = fd >= 0 && inet_pton(AF_INET, addr, &sa.sin_addr) == 1;
    if (ok) {
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ok = bind(fd, (sockaddr *)&sa, sizeof sa) == 0 && listen(fd, 4) == 0;
    }
    if (ok) {
        int flags = fcntl(fd, F_GETFL, 0);
        ok = flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
    }
    if (!ok) {
        fprintf(stderr,
                "[OUT] output port %s:%d not available (in use by another program?): outputs are not published\n",
                addr, port);
        if (fd >= 0) close(fd);
        pthread_mutex_lock(&out_server.lock);
        out_server.failed = 1;
        pthread_mutex_unlock(&out_server.lock);
        return;
    }
    out_server.listen_fd = fd;
    fprintf(stderr, "[OUT] outputs on tcp %s:%d (network-output protocol, set '%s')\n", addr, port,
            out_server.set_name);
}

void accept_clients() {
    for (int i = 0; i < kAcceptsPerWake; i++) {
        int fd = accept4(out_server.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // nothing waiting (or a passing error): next wake
        }
        int slot = -1;
        for (int k = 0; k < kMaxClients && slot < 0; k++)
            if (out_server.clients[k] < 0) slot = k;
        if (slot < 0) {
            // Every place is taken: the oldest connection makes room, so a
            // restarted client always gets in past connections that hang.
            slot = 0;
            for (int k = 1; k < kMaxClients; k++)
                if (out_server.client_since[k] < out_server.client_since[slot]) slot = k;
            if (out_server.debug)
                fprintf(stderr, "[OUT] all %d client places taken: the oldest connection is closed for a new one\n",
                        kMaxClients);
            close(out_server.clients[slot]);
            out_server.clients[slot] = -1;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char greeting[kLineSize + 32];
        int len = snprintf(greeting, sizeof greeting, "mame_start = %s\r", out_server.set_name);
        if (send_whole(fd, greeting, (size_t)len)) {
            out_server.clients[slot] = fd;
            out_server.client_since[slot] = ++out_server.connections;
        } else {
            close(fd);
        }
    }
}

// Clients only listen: whatever they send is read and dropped, and a client
// that has closed its end frees its slot now rather than at the next change
// (which may never come while the outputs rest).
void drop_gone_clients() {
    char scratch[512];
    for (int32_t &fd : out_server.clients) {
        if (fd < 0) continue;
        for (int i = 0; i < 16; i++) {
            ssize_t n = recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
            if (n > 0) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
            close(fd);  // end of stream or a broken connection
            fd = -1;
            break;
        }
    }
}

void *out_thread_main(void *) {
    static char lines[kRingSlots][kLineSize];  // sender thread only
    for (;;) {
        pthread_mutex_lock(&out_server.lock);
        if (out_server.ring_head == out_server.ring_tail && !out_server.stop_requested) {
            timespec deadline;
            clock_gettime(CLOCK_MONOTONIC, &deadline);
            deadline.tv_nsec += kWakeNs;
            if (deadline.tv_nsec >= 1000000000L) {
                deadline.tv_sec += 1;
                deadline.tv_nsec -= 1000000000L;
            }
            pthread_cond_timedwait(&out_server.wake, &out_server.lock, &deadline);
        }
        int count = 0;
        while (out_server.ring_tail != out_server.ring_head) {
            memcpy(lines[count++], out_server.out_ring[out_server.ring_tail], kLineSize);
            out_server.ring_tail = (out_server.ring_tail + 1) % kRingSlots;
        }
        int32_t stop = out_server.stop_requested;
        int32_t serve = out_server.enabled && !out_server.failed;
        pthread_mutex_unlock(&out_server.lock);

        if (serve && !stop && out_server.listen_fd < 0) open_listener();
        if (out_server.listen_fd >= 0 && serve) accept_clients();
        drop_gone_clients();
        for (int i = 0; i < count; i++) out_send_all(lines[i]);
        pthread_mutex_lock(&out_server.lock);
        out_server.handled += (uint32_t)count;
        pthread_mutex_unlock(&out_server.lock);
        // Lines taken with the change that turned the server off still reach
        // the clients before the closing line.
        if (!serve && out_server.listen_fd >= 0) out_close_all();
        if (stop) {
            out_close_all();
            return nullptr;
        }
    }
}

// ---- main thread ----

void out_publish(const char *name, int value) {
    char line[kLineSize];
    snprintf(line, sizeof line, "%s = %d\r", name, value);
    if (out_server.debug) fprintf(stderr, "[OUT] f%u %s\n", board_frame_counter, line);
    if (!out_server.net) return;
    pthread_mutex_lock(&out_server.lock);
    uint32_t next = (out_server.ring_head + 1) % kRingSlots;
    if (next != out_server.ring_tail) {
        memcpy(out_server.out_ring[out_server.ring_head], line, kLineSize);
        out_server.ring_head = next;
        out_server.queued++;
    }
    if (out_server.running) pthread_cond_signal(&out_server.wake);
    pthread_mutex_unlock(&out_server.lock);
}

// A child made by fork has no sender thread and must not speak on the
// parent's sockets: it keeps its settings and frame memory, drops its copies
// of the sockets, and publishes into a ring nobody sends.
void after_fork_in_child() {
    pthread_mutex_init(&out_server.lock, nullptr);
    for (int32_t &fd : out_server.clients) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    if (out_server.listen_fd >= 0) close(out_server.listen_fd);
    out_server.listen_fd = -1;
    out_server.running = 0;
}

void stop_at_exit() { out_stop(); }

void set_up() {
    out_server.set_up = 1;
    const char *dbg = getenv("QP7_OUTDBG");
    out_server.debug = dbg && dbg[0] == '1';
    const char *rumble = getenv("QP7_RUMBLE");
    if (rumble && rumble[0] == '0') out_server.rumble = 0;
    for (int32_t &fd : out_server.clients) fd = -1;
    const char *name = desc()->output_set_name ? desc()->output_set_name : "";
    snprintf(out_server.set_name, sizeof out_server.set_name, "%s", name);
    if (const char *port = getenv("QP7_OUT_PORT")) {
        out_server.port = parse_port(port);
        if (out_server.port < 0) {
            fprintf(stderr,
                    "[OUT] QP7_OUT_PORT \"%s\" is not a port (1..65535, or 0 for no server): outputs are not "
                    "published\n",
                    port);
            out_server.port = 0;
        }
    }
    const char *bind_addr = getenv("QP7_OUT_BIND");
    snprintf(out_server.bind_addr, sizeof out_server.bind_addr, "%s", bind_addr ? bind_addr : "");
    if (const char *lamps = getenv("QP7_OUT_LAMPS")) out_server.lamps = lamps[0] == '1';
    out_server.enabled = out_server.net && out_server.port != 0;

    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    out_server.cond_made = pthread_cond_init(&out_server.wake, &attr) == 0;
    pthread_condattr_destroy(&attr);
    if (!out_server.cond_made) return;
    static int hooks_made = 0;
    if (!hooks_made) {
        hooks_made = 1;
        pthread_atfork(nullptr, nullptr, after_fork_in_child);
        atexit(stop_at_exit);
    }
    out_server.stop_requested = 0;
    // The sender takes no signals meant for the process (Ctrl+C, SIGTERM):
    // they stay with the main thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    out_server.running = pthread_create(&out_server.thread, nullptr, out_thread_main, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

void out_frame(uint8_t latch) {
    OutputServer &s = out_server;
    if (!s.set_up) set_up();
    const GameDescriptor *d = desc();
    uint8_t lamps = board_lamp_latch;
    uint8_t latch2 = io_output_latch2();
    bool first = !s.published;
    uint8_t lamps_changed = first ? 0xFF : (uint8_t)(lamps ^ s.last_lamps);
    uint8_t latch_changed = first ? 0x07 : (uint8_t)((latch ^ s.last_latch) & 0x07);
    char name[16];
    if (s.lamps) {
        for (int i = 0; i < 8; i++) {
            int bit = 7 - i;
            if (!(lamps_changed & (1u << bit))) continue;
            snprintf(name, sizeof name, "lamp%d", i);
            out_publish(name, (lamps >> bit) & 1);
        }
    }
    if (d->output_latch2 && (first || latch2 != s.last_latch2)) out_publish("analog0", latch2);
    for (int j = 0; j < 3; j++) {
        if (!(latch_changed & (1u << j))) continue;
        snprintf(name, sizeof name, "out%d", j);
        out_publish(name, (latch >> j) & 1);
    }
    int32_t recoil = 0;
    if (latch & 1) recoil = d->recoil_from_switch ? (inp_buttons >> 4) & 1 : 1;
    if (first || recoil != s.last_recoil) {
        out_publish("gun_recoil", recoil);
        if (!first && recoil == 1 && s.rumble) pad_rumble(0xC000, 0xFFFF, 90);
    }
    if (d->recoil_from_switch && recoil == 1 && s.rumble) {
        s.recoil_frames++;
        if (s.recoil_frames % 5 == 0) pad_rumble(0x9000, 0xD000, 110);
    }
    s.last_lamps = lamps;
    s.last_latch = latch;
    s.last_latch2 = latch2;
    s.last_recoil = recoil;
    s.published = 1;
}

void out_stop() {
    OutputServer &s = out_server;
    if (!s.running) return;
    pthread_mutex_lock(&s.lock);
    s.stop_requested = 1;
    pthread_cond_signal(&s.wake);
    pthread_mutex_unlock(&s.lock);
    pthread_join(s.thread, nullptr);
    s.running = 0;
}

void out_load_settings() {
    out_server.net = cfg_get_int("out_net", 1) != 0;
    out_server.rumble = cfg_get_int("out_rumble", 1) != 0;
    out_server.lamps = cfg_get_int("out_lamps", 0) != 0;
    const char *rumble = getenv("QP7_RUMBLE");
    if (rumble && rumble[0] == '0') out_server.rumble = 0;
}

void out_set_net(int32_t on) {
    OutputServer &s = out_server;
    s.net = on != 0;
    cfg_set_int("out_net", s.net);
    pthread_mutex_lock(&s.lock);
    s.enabled = s.net && s.port != 0;
    s.failed = 0;
    if (s.running) pthread_cond_signal(&s.wake);
    pthread_mutex_unlock(&s.lock);
}

void out_set_rumble(int32_t on) {
    out_server.rumble = on != 0;
    cfg_set_int("out_rumble", out_server.rumble);
}

void out_set_lamps(int32_t on) {
    out_server.lamps = on != 0;
    cfg_set_int("out_lamps", out_server.lamps);
    out_server.published = 0;
}

int32_t out_net_on() { return out_server.net; }
int32_t out_rumble_on() { return out_server.rumble; }
int32_t out_lamps_on() { return out_server.lamps; }

void out_use_for_test(const GameDescriptor *d, void (*rumble)(uint16_t, uint16_t, uint32_t)) {
    out_server.desc = d;
    out_server.rumble_fn = rumble;
}

int32_t out_settled_for_test() {
    pthread_mutex_lock(&out_server.lock);
    int32_t settled = out_server.queued == out_server.handled;
    pthread_mutex_unlock(&out_server.lock);
    return settled;
}
