/*
 * Gives the online tests a hand-set clock, loopback UDP sockets and child processes of the linked
 * program. A peer binds in its constructor, so its port is known before the first send. Messages
 * go out through net_encode and send_to, and come back through drain, which drain_msgs decodes.
 * Socket setup failures abort the test process instead of returning an error.
 */
#include "net_test_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "online/net_clock.h"

uint32_t test_clock_ms = 0;
static uint32_t test_clock_read() { return test_clock_ms; }
void test_clock_install(uint32_t start) {
    // Set before the clock is installed, so the first reading through it is already the start
    // value.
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
    // Replaces the zero port in the address with the one the kernel picked at bind.
    getsockname(s, (sockaddr *)&a, &len);
    // Releases the port so that the caller can bind it.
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
    // drain reads until recvfrom fails; on a blocking socket it would hang once the queue was
    // empty.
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
    // The cap ends the loop even if a sender keeps the queue filled.
    for (int i = 0; i < 1000; i++) {
        uint8_t buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, (sockaddr *)&from, &len);
        // Only a negative result stops the loop: an empty datagram gives 0 and is kept as an empty
        // vector.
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
        // Set before decoding: 1 when this peer plays a client, 0 when it plays the server and
        // reads requests.
        m.to_clients = to_clients;
        if (!net_decode(game, d.data(), (int)d.size(), &m)) continue;
        m.data = nullptr;  // points into a buffer that is gone
        out.push_back(m);
    }
    return out;
}

// The variables of this program that the test's own environment must not
// hand to a copy.
static const char *const kCleared[] = {"QP7_INSTANCE",    "QP7_2P",         "QP7_NET_DISCOVER", "QP7_NET_AUTOSTART",
                                       "QP7_NET_NAME",    "QP7_GUN_DEVICE", "QP7_NET_SERVER",   "QP7_NET_HOST",
                                       "QP7_BACKUP",      "QP7_NET_LEAD",   "QP7_JOIN_WAIT",    "QP7_NET_SIM",
                                       "QP7_LINKID",      "QP7_LINKID_FLIP", "QP7_LOCAL2P",     "APPIMAGE"};

int start_linked_copy(const std::string &dir, const std::string &err, const std::vector<std::string> &env) {
    fflush(stderr);
    int pid = fork();
    if (pid == 0) {
        // Comes before the open, so a relative err path lands in dir. Setup failures reach the
        // parent only as exit status 97, 98 or 99.
        if (chdir(dir.c_str()) != 0) _exit(97);
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) _exit(98);
        dup2(fd, 2);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        // Clearing comes first, so env may set one of these names again for the copy.
        for (const char *n : kCleared) unsetenv(n);
        // putenv keeps the pointer it is given, hence the strdup; execv then passes this
        // environment on.
        for (const std::string &e : env) putenv(strdup(e.c_str()));
        char *argv[] = {(char *)QP7_LINKED_BIN, (char *)"--window", nullptr};
        execv(QP7_LINKED_BIN, argv);
        // Reached only when execv fails; _exit skips the exit handlers inherited from the test
        // process.
        _exit(99);
    }
    return pid;
}
