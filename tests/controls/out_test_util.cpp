/*
 * Opens loopback TCP clients for tests and reads from them against a monotonic deadline.
 * Connecting repeats a single attempt, each time on a new socket. The reads share one loop, which
 * tells a closed stream from a timeout.
 */
#include "out_test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "support/self_child.h"

const std::string kGreeting = "mame_start = qfish\r";

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (fd < 0 || bind(fd, (sockaddr *)&sa, sizeof sa) != 0 || getsockname(fd, (sockaddr *)&sa, &len) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    close(fd);
    return ntohs(sa.sin_port);
}

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int connect_once(int port, int rcvbuf) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    // Set before connect, because the handshake already advertises a receive window that depends
    // on the buffer.
    if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr *)&sa, sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int connect_client(int port, int rcvbuf) {
    int fd = -1;
    wait_until([&] { return (fd = connect_once(port, rcvbuf)) >= 0; });
    return fd;
}

bool read_some(int fd, std::string *out, size_t want, int timeout_ms) {
    int64_t end = now_ms() + timeout_ms;
    // May overshoot want, as up to 4096 bytes are appended at a time; bytes already in out count
    // towards it.
    while (out->size() < want) {
        int left = (int)(end - now_ms());
        // Timing out also returns true, so a caller that needs all the bytes must check the size
        // of out.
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

std::string read_to_end(int fd, int timeout_ms, bool *ended) {
    std::string s;
    bool open = read_some(fd, &s, (size_t)-1, timeout_ms);
    if (ended) *ended = !open;
    return s;
}

int client_with_greeting(int port) {
    int fd = connect_client(port);
    child_check(fd >= 0, "cannot connect to %d", port);
    std::string g;
    // The result can be ignored: a timeout or an early close leaves g short and the comparison
    // fails, as it does on extra bytes.
    read_some(fd, &g, kGreeting.size(), kOutWaitMs);
    child_check(g == kGreeting, "greeting \"%s\"", g.c_str());
    return fd;
}
