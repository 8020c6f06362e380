// Helpers for the output server's tests: TCP clients on 127.0.0.1 and
// reads that wait for the server with a limit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/wait_for.h"

// The server's first line to every client.
extern const std::string kGreeting;

// The limit of a wait for the server (a greeting, the end of a stream), in ms.
constexpr int kOutWaitMs = (int)(kTestWaitSeconds * 1000);

// A TCP port on 127.0.0.1 free right now, or -1.
int free_port();
// Monotonic time in milliseconds.
int64_t now_ms();
// One connection attempt; rcvbuf > 0 sets a small receive buffer first.
int connect_once(int port, int rcvbuf = 0);
// Connects, retrying while the server is not listening yet (for a long while:
// a loaded machine may take many seconds to start it).
int connect_client(int port, int rcvbuf = 0);
// Reads into out until it holds `want` bytes, the peer closes, or the time
// runs out. Returns false only at the end of the stream.
bool read_some(int fd, std::string *out, size_t want, int timeout_ms);
// Everything up to the end of the stream (at most timeout_ms).
std::string read_to_end(int fd, int timeout_ms, bool *ended = nullptr);
// A client once the server has taken it (its greeting has arrived); in a
// child process, a failure to connect or another greeting ends the child
// with the reason.
int client_with_greeting(int port);
