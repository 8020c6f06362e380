// Helpers of the online tests: a clock the test moves by hand, UDP
// sockets on 127.0.0.1 that play the part of clients, and copies of the
// linked build started in windows.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "online/net_proto.h"

// The test clock: net_now_ms() answers test_clock_ms once installed.
extern uint32_t test_clock_ms;
void test_clock_install(uint32_t start);
void test_clock_remove();

// A free UDP port on 127.0.0.1, found by binding port 0.
int test_free_port();

// A nonblocking UDP socket bound to 127.0.0.1 on a free port.
struct TestPeer {
    int fd = -1;
    sockaddr_in addr{};  // own address
    mutable int last_from_port = 0;  // sender of the last datagram drained
    TestPeer();
    ~TestPeer();
    TestPeer(const TestPeer &) = delete;
    TestPeer &operator=(const TestPeer &) = delete;
    void send_to(int port, const uint8_t *data, int size) const;
    // Encodes and sends one message with the game.
    void send_msg(int port, const NetGame *game, const NetMsg &m) const;
    // Every datagram waiting (none waits after a short poll).
    std::vector<std::vector<uint8_t>> drain() const;
    // The waiting datagrams that decode for the game, in order.
    std::vector<NetMsg> drain_msgs(const NetGame *game, int to_clients = 1) const;
    int port() const { return ntohs(addr.sin_port); }
};

// Starts `qp7_linked --window` in folder dir with the variables given ("NAME=VALUE")
// and none of this program's own variables that the test's environment must
// not hand on; standard input and output are /dev/null, standard error goes
// to dir/<err> (copies it starts inherit it). The process id, or -1.
int start_linked_copy(const std::string &dir, const std::string &err, const std::vector<std::string> &env);
