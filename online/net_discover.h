// LAN discovery: for four seconds a wave of INFO_QUERY a second to the
// limited broadcast address, the loopback address and every interface's
// broadcast address on port 27750; up to 8 answers listed for the Online
// page, and with autojoin the client connects to the first one found.
#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

struct FoundGame {
    sockaddr_storage addr;
    char addr_text[72];
    char name[17];
    uint8_t not_joinable;
    uint16_t players;
    uint16_t room_total;
};

constexpr int NET_FOUND_MAX = 8;

void net_discover_start();
bool net_discover_running();
void net_set_autojoin(int flag);
int net_found_count();
bool net_found_entry(int i, char *text, size_t text_size, char *addr, size_t addr_size);
void net_discover_broadcast();
// One query (version 2, and version 1 when the game allows it) to the
// address (network byte order) on port 27750.
void net_discover_send(in_addr addr);
// The search step at the start of every client pump while a search runs.
void net_discover_step();
// One answer from a sender (the step's parser; also for the fuzz target).
void net_discover_answer(const sockaddr *from, int from_len, const uint8_t *data, int size);

// For tests: waves go to 127.0.0.1 only; the port queries go to; the search
// socket's own port; closing the search and emptying the list.
void net_discover_set_loopback_only(int flag);
void net_discover_set_port(int port);
int net_discover_local_port();
void net_discover_reset();
const FoundGame *net_found(int i);
