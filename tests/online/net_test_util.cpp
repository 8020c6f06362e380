#include "net_test_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "online/net_clock.h"

uint32_t test_clock_ms = 0;
static uint32_t test_clock_read() { return test_clock_ms; }
void test_clock_install(uint32_t start) {
    test_clock_ms = start;
    net_set_clock(test_clock_read);
}
void test_clock_remove() { net_set_clock(nullptr); }

int test_free_port() {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || bind(s, (sockaddr *)&a, sizeof a) != 0) abort();
    socklen_t len = sizeof a;
    getsockname(s, (sockaddr *)&a, &len);
    close(s);
    return ntohs(a.sin_port);
}

TestPeer::TestPeer() {
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, (sockaddr *)&addr, sizeof addr) != 0) abort();
    socklen_t len = sizeof addr;
    getsockname(fd, (sockaddr *)&addr, &len);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
}

TestPeer::~TestPeer() {
    if (fd >= 0) close(fd);
}

void TestPeer::send_to(int port, const uint8_t *data, int size) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, data, (size_t)size, 0, (sockaddr *)&to, sizeof to);
}

void TestPeer::send_msg(int port, const NetGame *game, const NetMsg &m) const {
    uint8_t buf[NET_MAX_DATAGRAM];
    int n = net_encode(&m, game, buf, (int)sizeof buf);
    if (n <= 0) abort();
    send_to(port, buf, n);
}

std::vector<std::vector<uint8_t>> TestPeer::drain() const {
    std::vector<std::vector<uint8_t>> out;
    // Loopback datagrams are queued by the time sendto returns; a short
    // poll only guards against scheduling hiccups.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5) <= 0) return out;
    for (int i = 0; i < 1000; i++) {
        uint8_t buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, (sockaddr *)&from, &len);
        if (n < 0) break;
        last_from_port = ntohs(from.sin_port);
        out.emplace_back(buf, buf + n);
    }
    return out;
}

std::vector<NetMsg> TestPeer::drain_msgs(const NetGame *game, int to_clients) const {
    std::vector<NetMsg> out;
    for (auto &d : drain()) {
        NetMsg m;
        m.to_clients = to_clients;
        if (!net_decode(game, d.data(), (int)d.size(), &m)) continue;
        m.data = nullptr;  // points into a buffer that is gone
        out.push_back(m);
    }
    return out;
}
