// The LAN host under a flood, on loopback only.
//
//   bench_net_flood [SECONDS] [RATE] [MAX_SIZE]
//
// A host process (the LAN host run 60 times a second, as the game runs it)
// serves one real player who sends a PING every frame and counts the PONGs;
// meanwhile two flood threads send RATE datagrams a second (default 20,000)
// of random bytes and random sizes from 1 to MAX_SIZE (default 65,507, the
// largest UDP datagram) to the host's port on 127.0.0.1. Every loop is
// bounded by SECONDS (default 10) and the count; the program stops by
// itself. Prints one line: the flood sent, the player's loss, the host's
// memory (resident size after the start, at the end, the largest) and the
// time one run of the host took. bench/net_flood.sh builds it against two
// versions of the host and runs both.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "online/net_clock.h"
#include "online/net_host.h"
#include "online/net_proto.h"

namespace {

constexpr long kFrameNs = 16683333;  // about 59.94 Hz

int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

uint32_t clock_ms() { return (uint32_t)(now_ns() / 1000000); }

void sleep_until(int64_t t) {
    timespec ts{(time_t)(t / 1000000000), (long)(t % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

long rss_kb() {
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (fgets(line, sizeof line, f))
        if (sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
    fclose(f);
    return kb;
}

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int free_udp_port() {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    int port = -1;
    if (s >= 0 && bind(s, (sockaddr *)&a, sizeof a) == 0 && getsockname(s, (sockaddr *)&a, &len) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0) close(s);
    return port;
}

// The host: runs once a frame for `seconds` plus the start and the end,
// then writes its figures to `out`.
void host_process(int port, double seconds, int ready_fd, int out_fd) {
    // The host's own lines ("hosting on", "stopped") are not the figures.
    if (FILE *quiet = freopen("/dev/null", "w", stderr)) (void)quiet;
    netd_set_bind_loopback(1);
    if (!netd_start(port, &net_default_game)) {
        dprintf(out_fd, "host: cannot bind port %d\n", port);
        _exit(1);
    }
    if (write(ready_fd, "r", 1) != 1) _exit(1);
    int64_t start = now_ns(), end = start + (int64_t)((seconds + 2.0) * 1e9);
    int64_t next = start;
    long rss_first = -1, rss_max = 0, rss_last = 0;
    int64_t pump_total = 0, pump_max = 0;
    long runs = 0;
    int64_t next_rss = start + 1000000000;
    while (now_ns() < end) {
        int64_t t0 = now_ns();
        netd_pump();
        int64_t took = now_ns() - t0;
        pump_total += took;
        if (took > pump_max) pump_max = took;
        runs++;
        if (t0 >= next_rss) {
            long kb = rss_kb();
            if (rss_first < 0) rss_first = kb;
            if (kb > rss_max) rss_max = kb;
            rss_last = kb;
            next_rss += 1000000000;
        }
        next += kFrameNs;
        sleep_until(next);
    }
    dprintf(out_fd, "%ld %ld %ld %.1f %.1f\n", rss_first, rss_last, rss_max,
            runs ? pump_total / 1e3 / runs : 0.0, pump_max / 1e3);
    netd_stop();
    _exit(0);
}

// Sends `count` datagrams at `rate` a second (paced each millisecond) of
// random sizes 1..max_size; stops at `deadline` whatever is left.
void flood(int port, long rate, long count, int max_size, int64_t deadline, unsigned seed,
           std::atomic<long> *sent, std::atomic<long> *bytes) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return;
    int sndbuf = 4 << 20;
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    sockaddr_in to = loopback(port);
    std::mt19937 rng(seed);
    std::vector<uint8_t> junk(65536 + 4096);
    for (uint8_t &b : junk) b = (uint8_t)rng();
    // Some of it looks like this game's datagrams at first sight.
    std::uniform_int_distribution<int> size_of(1, max_size);
    std::uniform_int_distribution<int> offset_of(0, 4095);
    int64_t start = now_ns();
    long done = 0;
    while (done < count) {
        int64_t t = now_ns();
        if (t >= deadline) break;
        long due = (long)((t - start) * (double)rate / 1e9) + 1;
        if (due > count) due = count;
        while (done < due) {
            int size = size_of(rng);
            uint8_t *p = junk.data() + offset_of(rng);
            if (done % 4 == 0 && size >= 4) memcpy(p, "QVZ2", 4);
            ssize_t n = sendto(s, p, (size_t)size, 0, (sockaddr *)&to, sizeof to);
            if (n > 0) {
                sent->fetch_add(1, std::memory_order_relaxed);
                bytes->fetch_add(n, std::memory_order_relaxed);
            }
            done++;
        }
        sleep_until(t + 1000000);
    }
    close(s);
}

}  // namespace

int main(int argc, char **argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    long rate = argc > 2 ? atol(argv[2]) : 20000;
    int max_size = argc > 3 ? atoi(argv[3]) : 65507;
    if (seconds <= 0 || seconds > 120 || rate < 0 || rate > 200000 || max_size < 1 || max_size > 65507) {
        fprintf(stderr, "usage: bench_net_flood [SECONDS 0..120] [RATE 0..200000] [MAX_SIZE 1..65507]\n");
        return 2;
    }
    net_set_clock(clock_ms);
    int port = free_udp_port();
    int ready[2], out[2];
    if (port <= 0 || pipe(ready) != 0 || pipe(out) != 0) return 1;
    pid_t host = fork();
    if (host == 0) {
        close(ready[0]);
        close(out[0]);
        host_process(port, seconds, ready[1], out[1]);
    }
    close(ready[1]);
    close(out[1]);
    char c;
    if (read(ready[0], &c, 1) != 1) {
        fprintf(stderr, "the host did not start\n");
        return 1;
    }

    // The real player joins.
    int me = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in mine = loopback(0);
    bind(me, (sockaddr *)&mine, sizeof mine);
    sockaddr_in to = loopback(port);
    // HELLO: the name's length and bytes, two bytes, the frame size.
    uint8_t hello[10] = {5, 'B', 'E', 'N', 'C', 'H', 0, 0, 0, 0};
    net_wr16(hello + 8, net_default_game.frame_size);
    uint8_t dgram[NET_MAX_DATAGRAM + 1], in[2048];
    int joined = 0;
    for (int attempt = 0; attempt < 100 && !joined; attempt++) {
        int n = net_frame(dgram, (int)sizeof dgram, 2, &net_default_game, NET_MSG_HELLO, 1, 1, hello, 10);
        sendto(me, dgram, (size_t)n, 0, (sockaddr *)&to, sizeof to);
        pollfd p{me, POLLIN, 0};
        for (int64_t until = now_ns() + 100000000; !joined && poll(&p, 1, 100) > 0 && now_ns() < until;) {
            ssize_t got = recv(me, in, sizeof in, 0);
            NetPacket pk;
            if (got > 0 && net_receive_test(&net_default_game, in, (int)got, &pk) && pk.type == NET_MSG_WELCOME &&
                pk.length > 0 && pk.payload[0] != NET_SLOT_REFUSED)
                joined = 1;
        }
    }
    if (!joined) {
        fprintf(stderr, "the player could not join\n");
        kill(host, SIGKILL);
        waitpid(host, nullptr, 0);
        return 1;
    }

    // The flood, in two threads, and the player's PING every frame.
    std::atomic<long> sent{0}, bytes{0};
    int64_t start = now_ns(), deadline = start + (int64_t)(seconds * 1e9);
    std::vector<std::thread> floods;
    for (int i = 0; i < 2; i++)
        floods.emplace_back(flood, port, rate / 2, (long)(rate / 2 * seconds), max_size, deadline, 1234u + i, &sent,
                            &bytes);
    long frames = (long)(seconds * 1e9 / kFrameNs);
    std::vector<uint8_t> answered((size_t)frames, 0);
    long pongs = 0;
    auto take_pongs = [&]() {
        for (;;) {
            ssize_t got = recv(me, in, sizeof in, MSG_DONTWAIT);
            if (got <= 0) return;
            NetPacket pk;
            if (!net_receive_test(&net_default_game, in, (int)got, &pk) || pk.type != NET_MSG_PONG || pk.length < 4)
                continue;
            uint32_t k = net_rd32(pk.payload);
            if (k < (uint32_t)frames && !answered[k]) answered[k] = 1, pongs++;
        }
    };
    for (long k = 0; k < frames; k++) {
        uint8_t ping[4];
        net_wr32(ping, (uint32_t)k);
        int n = net_frame(dgram, (int)sizeof dgram, 2, &net_default_game, NET_MSG_PING, 0, 1, ping, 4);
        sendto(me, dgram, (size_t)n, 0, (sockaddr *)&to, sizeof to);
        take_pongs();
        sleep_until(start + (k + 1) * kFrameNs);
    }
    for (std::thread &t : floods) t.join();
    int64_t flood_end = now_ns();
    sleep_until(flood_end + 500000000);  // the last answers
    take_pongs();

    char figures[256] = {};
    ssize_t got = read(out[0], figures, sizeof figures - 1);
    int status = 0;
    waitpid(host, &status, 0);
    long rss0 = 0, rss1 = 0, rssmax = 0;
    double pump_mean = 0, pump_max = 0;
    if (got <= 0 || sscanf(figures, "%ld %ld %ld %lf %lf", &rss0, &rss1, &rssmax, &pump_mean, &pump_max) != 5) {
        fprintf(stderr, "no figures from the host: %s\n", figures);
        return 1;
    }
    double secs = (flood_end - start) / 1e9;
    printf("flood %.0f datagrams/s (%.0f MB/s), player %ld pings, %ld answered, loss %.2f%%, host RSS %ld -> %ld kB "
           "(max %ld), host run %.0f us mean, %.0f us max\n",
           sent.load() / secs, bytes.load() / secs / 1e6, frames, pongs, 100.0 * (frames - pongs) / frames, rss0, rss1,
           rssmax, pump_mean, pump_max);
    return 0;
}
