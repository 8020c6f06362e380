// The online client: one connection to a lobby server or a LAN host, the
// room's roster, the room list and chat, ready and start, and in a session
// one FRAME per game frame out and the other players' FRAMEs back to the
// registered game. Main thread only; pumped once per game frame.
#pragma once
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "online/net_proto.h"

enum NetClientState { NET_OFFLINE = 0, NET_CONNECTING = 1, NET_LOBBY = 2, NET_SESSION = 3 };

constexpr int NET_CHAT_LINES = 64;
constexpr int NET_CHAT_LINE_SIZE = 155;

struct ChatLog {
    char lines[NET_CHAT_LINES][NET_CHAT_LINE_SIZE];
    int32_t start;
    int32_t count;
    uint32_t total;
};

constexpr int NET_PING_KEEP = 8;  // PING tick counts remembered for their PONG
// A session whose other players have sent nothing for this long is over.
constexpr uint32_t NET_PARTNER_TIMEOUT_MS = 10000;

struct NetClient {
    // Connection.
    int32_t state;
    uint32_t state_since_ms;
    int32_t socket;
    int32_t protocol;
    char server_text[128];
    sockaddr_storage server_addr;
    int32_t server_addr_len;
    int32_t resolve_pending;
    const NetGame *game;
    char fail_reason[64];
    int32_t debug;
    // Identity.
    char player_name[24];
    int32_t slot;
    uint16_t room;
    uint32_t session_id;
    // Room choice.
    int32_t wanted_room;
    char new_room_name[32];
    int32_t switching;
    // Requests.
    uint16_t request_seq;
    uint16_t hello_seq;
    int32_t ready_pending;
    int32_t ready_wanted;
    uint16_t ready_seq;
    uint32_t ready_sent_ms;
    int32_t start_pending;
    uint16_t start_seq;
    uint32_t start_sent_ms;
    // Clocks.
    uint32_t connect_ms;
    uint32_t last_hello_ms;
    uint32_t last_ping_ms;
    uint32_t last_heard_ms;
    uint32_t rooms_query_ms;
    int32_t ping_ms;
    uint32_t ping_ticks[NET_PING_KEEP];  // PINGs sent and not yet answered
    int32_t ping_valid[NET_PING_KEEP];
    int32_t ping_next;
    // Lobby.
    RosterEntry roster[NET_ROSTER_MAX];
    int32_t roster_count;
    RoomEntry rooms[NET_ROOMS_MAX];
    int32_t room_count;
    uint32_t roster_updates;
    int32_t autostart;
    uint32_t autostart_since;
    // Session.
    uint32_t frames_sent;
    uint32_t peer_frame[16];
    uint8_t last_frame[NET_FRAME_HEADER + NET_MAX_FRAME_SIZE];
    int32_t have_last_frame;
    uint32_t frames_tx;
    uint32_t frames_rx;
    uint32_t last_peer_ms;  // the session's start or its last FRAME from another player
    // Pacing.
    int32_t no_send;
    uint32_t stall_since;
    uint32_t stall_count;
    uint32_t pumps;
    ChatLog chat;
};

// The client's state, read by the pacing and discovery modules and tests.
NetClient *net_client();
const char *net_state_name(int state);

// Setup and connection.
void net_register_game(const NetGame *game);
const NetGame *net_game();
int net_set_server(const char *text);
bool net_resolve_server(const char *text);
bool net_connect();
void net_disconnect();
void net_switch_room(int n);
void net_leave_at_exit();
void net_set_autostart(int players);
bool net_host_lan();
void net_stop_hosting();
bool net_is_hosting();
void net_pump();
void net_pump_no_send();

// The machinery, also driven by tests and the fuzz target.
void net_set_state(int state);
void net_fail(const char *reason);
void net_send(int protocol, uint8_t type, uint16_t seq, uint16_t room, const uint8_t *payload,
              int length);
void net_check_packet(const uint8_t *data, int size, uint32_t now);
void net_handle_message(int protocol, uint8_t type, uint16_t seq, uint16_t room,
                        const uint8_t *payload, int length);
void net_send_hello(int protocol);
void net_hello();
void net_update_roster(const uint8_t *data, int size);
void net_send_ready(int flag);
void net_send_leave();
void net_send_ping();
// The `%s_%s` switch of the current game's prefix; null when unset.
const char *net_switch(const char *suffix);
// Forgets every cached switch and the whole client (tests, between runs).
void net_client_reset();

// Accessors and actions of the Online page.
int net_status_text(char *buf, size_t size);
bool net_is_online();
bool net_in_session();
int net_slot();
int net_ping_ms();
const char *net_server_name();
const char *net_player_name();
void net_set_name(const char *name);
int net_roster_count();
bool net_roster_entry(int i, char *name, size_t size, int *ready, int *is_me);
int net_roster_slot(int i);
const char *net_slot_name(int slot);
bool net_is_ready();
bool net_all_ready();
void net_set_ready(int flag);
void net_start();
int net_room_count();
bool net_room_entry(int i, int *room, int *playing, int *players, int *here, char *name,
                    size_t size);
int net_room_max_players(int i);
bool net_room_same_version(int i);
void net_join_room(int n);
void net_new_room(const char *name);
void net_delete_room(int n);
bool net_is_joining();
bool net_say(const char *text);

// Chat log.
void net_chat_add(const char *text, time_t date, int is_history);
void net_chat_addf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int net_chat_count();
uint32_t net_chat_total();
bool net_chat_line(int i, char *buf, size_t size);

// Copies src into dst[size] cut on a UTF-8 character boundary.
void net_copy_text(char *dst, size_t size, const char *src);
