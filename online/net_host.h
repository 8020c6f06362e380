// The LAN host: a one-room server inside every copy. It answers discovery,
// keeps the roster, starts a session when everyone is ready, relays FRAMEs
// and ends the session when it empties, runs too long or falls silent.
// Main thread only; pumped from the client's pump.
#pragma once
#include <sys/socket.h>

#include <cstdint>

#include "online/net_proto.h"

struct LanHostSlot {
    int32_t in_use;
    int32_t ready;
    int32_t go_acked;
    int32_t proto_v1;
    sockaddr_storage peer;
    int32_t peer_len;
    char name[NET_NAME_MAX + 1];
    uint32_t last_heard_ms;
    uint32_t go_sent_ms;
    uint16_t go_seq;
    uint32_t chat_window_ms;
    int32_t chat_count;
};

struct LanHost {
    int32_t socket;
    const NetGame *game;
    int32_t max_players;
    int32_t session_running;
    uint32_t session_id;
    uint32_t id_state;
    uint32_t session_start_ms;
    uint32_t last_frame_ms;
    char host_name[NET_NAME_MAX + 1];
    uint16_t go_seq_counter;
    LanHostSlot slots[16];
};

constexpr uint32_t NETD_SLOT_TIMEOUT_MS = 5000;
constexpr uint32_t NETD_SESSION_LIMIT_MS = 900000;
constexpr uint32_t NETD_NO_TRAFFIC_MS = 90000;
constexpr uint32_t NETD_GO_RESEND_MS = 500;
// Datagrams served in one run of the host at most: the socket is emptied
// unless a flood keeps it full, when the rest waits for the next run so the
// frame goes on.
constexpr int NETD_PUMP_MAX = 2048;
// Receive buffer asked for the host's socket (bytes).
constexpr int NETD_RECEIVE_BUFFER = 4 << 20;

// Binds the port on all interfaces and starts hosting the game. True at once
// when already hosting; false for a null game, a frame size outside 1..1024,
// or a socket that cannot be opened or bound (a busy port).
bool netd_start(int port, const NetGame *game);
void netd_stop();
bool netd_is_running();
// At most 16 bytes (cut on a character boundary); null or empty: "HOST".
void netd_set_host_name(const char *name);
// Serves the waiting datagrams (at most NETD_PUMP_MAX), then the slot
// timeouts and the session clocks.
void netd_pump();
// Frames (version 2 with room 1, or version 1) and sends one message.
void netd_send(const sockaddr *addr, int addr_len, int v1, uint8_t type, uint16_t seq,
               const uint8_t *payload, int length);
// To every used slot in its own version, seq 0.
void netd_broadcast(uint8_t type, const uint8_t *payload, int length);
// The roster of the used slots in slot order; returns its bytes.
int netd_build_roster(uint8_t *out);
void netd_send_roster();
// slot -1 sends a refusal (slot 255, empty roster) with the reason.
void netd_send_welcome(const sockaddr *addr, int addr_len, int v1, int slot, int reason,
                       uint16_t seq);
void netd_send_go(int slot);
void netd_end_session(const char *reason);

// The pump's two halves, also driven directly by tests and the fuzz target:
// one received datagram from a sender, and the timeouts and session clocks.
void netd_handle_datagram(const sockaddr *from, int from_len, const uint8_t *data, int size);
void netd_check_clocks();

// For tests: the host's state (read only), hosting without a socket (the
// fuzz target: nothing is sent), and the address that netd_start binds
// (INADDR_ANY unless a test asks for the loopback address only).
const LanHost *netd_state();
void netd_begin_detached(const NetGame *game);
void netd_set_bind_loopback(int loopback_only);
