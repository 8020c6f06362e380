// The online client's connection: its state and failure, the game, the
// server address, sending, connecting and hosting.
#include "online/net_client.h"
#include "online/net_client_internal.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "online/net_clock.h"
#include "online/net_discover.h"
#include "online/net_host.h"
#include "online/net_pace.h"

// Keeps the client's single state record and moves it between offline, connecting, lobby and
// session. A connection begins with a server text, which is resolved to an address; net_connect
// then opens a non-blocking UDP socket and sends a HELLO. State changes go through net_set_state,
// which tells the game when a session ends. Hosting starts a local server and then connects to it
// by the same path. Public entry points call cl_init first where they may be the first to touch
// the record.
NetClient net_client_state;
static NetClient &cl = net_client_state;
static bool cl_ready = false;

static int exit_handler_registered = 0;

void cl_init() {
    // Later calls return here, so entry points can call this freely without wiping a live
    // connection.
    if (cl_ready) return;
    memset(&cl, 0, sizeof cl);
    cl.socket = -1;
    cl.protocol = 2;
    cl.debug = -1;
    strcpy(cl.player_name, "PLAYER");
    cl.slot = -1;
    cl.request_seq = 1;
    cl.ping_ms = -1;
    cl.autostart = -1;
    cl_ready = true;
}

NetClient *net_client() {
    cl_init();
    return &cl;
}

void net_client_reset() {
    // Before the first cl_init the socket field is 0, which is a valid descriptor that does not
    // belong to the client, hence the test of cl_ready.
    if (cl_ready && cl.socket >= 0) close(cl.socket);
    cl_ready = false;
    cl_init();
    cl_pump_reset();
}

static const char *const state_names[] = {"OFFLINE", "CONNECTING", "LOBBY", "SESSION"};
const char *net_state_name(int state) {
    return state >= 0 && state <= 3 ? state_names[state] : "?";
}

void net_copy_text(char *dst, size_t size, const char *src) {
    if (!size) return;
    if (!src) src = "";
    // A null source is copied as an empty string. The length is measured over at most size bytes,
    // so a long source is not scanned to its end, and the cut leaves one byte for the terminator.
    int n = (int)strnlen(src, size);
    n = net_utf8_cut(src, n, (int)size - 1);
    memcpy(dst, src, (size_t)n);
    dst[n] = 0;
}

// snprintf into a buffer, the result cut on a character boundary; returns
// the formatted length as snprintf does.
int cl_vformat(char *buf, size_t size, const char *fmt, va_list ap) {
    int n = vsnprintf(buf, size, fmt, ap);
    if (size && n >= (int)size) buf[net_utf8_trim_tail(buf, (int)size - 1)] = 0;
    return n;
}

int cl_format(char *buf, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = cl_vformat(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

bool cl_debug() { return cl.debug > 0; }

const NetGame *cl_game() {
    if (!cl.game) cl.game = &net_default_game;
    return cl.game;
}

const char *net_switch(const char *suffix) {
    const NetGame *g = cl_game();
    char name[96];
    // The variable name is the game's prefix, an underscore and the suffix: with the prefix
    // QP7_NET, HELLO_ROOM reads QP7_NET_HELLO_ROOM.
    snprintf(name, sizeof name, "%s_%s", g->env_prefix ? g->env_prefix : "ENG_NET", suffix);
    return getenv(name);
}

// ---- state, failure, game ----

void net_set_state(int state) {
    cl_init();
    if (state == cl.state) return;
    if (cl_debug())
        fprintf(stderr, "[NET] %s -> %s\n", net_state_name(cl.state), net_state_name(state));
    int old = cl.state;
    cl.state = state;
    cl.state_since_ms = net_now_ms();
    // The new state is stored before the callback runs, so the game already sees the session as
    // over, and a nested call with the same state returns at once.
    if (old == NET_SESSION && cl_game()->on_session_end) cl_game()->on_session_end();
}

void cl_close() {
    if (cl.socket >= 0) close(cl.socket);
    cl.socket = -1;
}

// Forgets the seat in a room: no slot, roster or session, nothing pending.
void cl_forget_seat() {
    cl.start_pending = cl.ready_pending = 0;
    cl.slot = -1;
    cl.roster_count = 0;
    cl.session_id = 0;
}

// Drops the connection without sending LEAVE, unlike net_disconnect, and keeps the reason, which
// the status text shows while offline. The seat is cleared before the state changes, so
// on_session_end runs with slot -1 and session id 0.
void net_fail(const char *reason) {
    cl_init();
    if (cl_debug()) fprintf(stderr, "[NET] fail: %s\n", reason);
    net_copy_text(cl.fail_reason, sizeof cl.fail_reason, reason);
    cl_close();
    cl_forget_seat();
    cl.room = 0;
    net_set_state(NET_OFFLINE);
}

void net_register_game(const NetGame *game) {
    cl_init();
    // The pointer is kept, not a copy, so the record must outlive the client's use of it. A record
    // with too large a frame is still registered; net_connect is what refuses it.
    cl.game = game ? game : &net_default_game;
    if (cl.game->frame_size > NET_MAX_FRAME_SIZE)
        fprintf(stderr, "[NET] frame_size %u > %d: online play disabled\n",
                (unsigned)cl.game->frame_size, NET_MAX_FRAME_SIZE);
}

const NetGame *net_game() {
    cl_init();
    return cl_game();
}

// ---- server address ----

int net_set_server(const char *text) {
    cl_init();
    net_copy_text(cl.server_text, sizeof cl.server_text, text ? text : "");
    // No lookup is done here. A length of 0 makes net_send drop everything until net_connect has
    // resolved the new text.
    cl.server_addr_len = 0;
    cl.resolve_pending = cl.server_text[0] != 0;
    return cl.server_text[0] != 0;
}

bool net_resolve_server(const char *text) {
    cl_init();
    cl_game();
    cl.resolve_pending = 0;
    // Disconnecting comes before the lookup because it clears fail_reason, which a failed lookup
    // then fills in.
    if (cl.state != NET_OFFLINE) net_disconnect();
    if (!text) text = "";
    char host[100], port[32];
    snprintf(port, sizeof port, "%d", NET_DEFAULT_PORT);
    const char *colon = strchr(text, ':');
    // A port is split off only at a single colon with text before it: "host:7000" gives "host" and
    // "7000". Text with two colons is taken whole as the host, with the default port.
    if (colon && colon != text && !strchr(colon + 1, ':')) {
        size_t n = (size_t)(colon - text);
        if (n > 99) n = 99;
        memcpy(host, text, n);
        host[n] = 0;
        snprintf(port, sizeof port, "%.31s", colon + 1);
    } else {
        snprintf(host, sizeof host, "%s", text);
    }
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    int rc = host[0] ? getaddrinfo(host, port, &hints, &res) : EAI_NONAME;
    if (rc != 0 || !res || res->ai_addrlen > sizeof cl.server_addr) {
        if (res) freeaddrinfo(res);
        cl_format(cl.fail_reason, sizeof cl.fail_reason, "bad server address '%s'", text);
        if (cl_debug()) fprintf(stderr, "[NET] %s\n", cl.fail_reason);
        return false;
    }
    memset(&cl.server_addr, 0, sizeof cl.server_addr);
    memcpy(&cl.server_addr, res->ai_addr, res->ai_addrlen);
    cl.server_addr_len = (int32_t)res->ai_addrlen;
    freeaddrinfo(res);
    // net_connect passes server_text itself, and copying a buffer onto itself with memcpy is
    // undefined.
    if (text != cl.server_text) net_copy_text(cl.server_text, sizeof cl.server_text, text);
    cl.fail_reason[0] = 0;
    return true;
}

// ---- sending ----

void net_send(int protocol, uint8_t type, uint16_t seq, uint16_t room, const uint8_t *payload,
              int length) {
    // The message is dropped without a sign to the caller when there is no socket, no resolved
    // address or too long a payload. Callers such as net_switch_room rely on this and do not test
    // the socket themselves.
    if (cl.socket < 0 || length > NET_MAX_PAYLOAD || cl.server_addr_len <= 0) return;
    uint8_t buf[NET_MAX_DATAGRAM];
    int n = net_frame(buf, (int)sizeof buf, protocol == 1 ? 1 : 2, cl_game(), type, seq, room,
                      payload, length);
    if (n <= 0) return;
    // MSG_DONTWAIT keeps a full send buffer from stalling the caller. The result is ignored, so a
    // datagram that cannot go out is simply lost.
    sendto(cl.socket, buf, (size_t)n, MSG_DONTWAIT, (const sockaddr *)&cl.server_addr,
           (socklen_t)cl.server_addr_len);
}

uint16_t cl_next_seq() {
    uint16_t s = cl.request_seq++;
    return s;
}

// Printable bytes of a name, at most max, "?" when none.
int cl_wire_name(uint8_t *out, const char *name, int max) {
    char tmp[64];
    int k = net_printable(tmp, (const uint8_t *)name, (int)strnlen(name, sizeof tmp), (int)sizeof tmp);
    k = net_utf8_cut(tmp, k, max);
    if (k == 0) {
        out[0] = '?';
        return 1;
    }
    memcpy(out, tmp, (size_t)k);
    return k;
}

// Version 2 has a fixed size with zeros after the last field, but the fields follow the name, so
// their places shift with its length. For "ANNA" byte 0 is 4, the room choice is byte 5, the
// player limit byte 6, the frame size bytes 7 and 8, and the new room's name length byte 9. The
// choice is 2 for a new room, 1 for a numbered one, whose number goes in the header, and 0 for
// neither.
void net_send_hello(int protocol) {
    uint8_t p[NET_HELLO_V2_SIZE] = {};
    int n = cl_wire_name(p + 1, cl.player_name, NET_NAME_MAX);
    p[0] = (uint8_t)n;
    const NetGame *g = cl_game();
    if (protocol == 1) {
        int len = n + 1;
        if (cl.wanted_room >= 1 && cl.wanted_room <= 254) p[len++] = (uint8_t)cl.wanted_room;
        net_send(1, NET_MSG_HELLO, cl.hello_seq, 0, p, len);
        return;
    }
    uint16_t room = 0;
    if (cl.wanted_room < 0) {
        p[n + 1] = 2;
        char tmp[32];
        int m = net_printable(tmp, (const uint8_t *)cl.new_room_name,
                              (int)strnlen(cl.new_room_name, sizeof cl.new_room_name), 31);
        m = net_utf8_cut(tmp, m, NET_ROOM_NAME_MAX);
        p[n + 5] = (uint8_t)m;
        memcpy(p + n + 6, tmp, (size_t)m);
    } else {
        p[n + 1] = cl.wanted_room != 0 ? 1 : 0;
        if (cl.wanted_room > 0) room = (uint16_t)cl.wanted_room;
    }
    p[n + 2] = g->max_players;
    net_wr16(p + n + 3, g->frame_size);
    net_send(2, NET_MSG_HELLO, cl.hello_seq, room, p, NET_HELLO_V2_SIZE);
}

void net_hello() {
    uint32_t now = net_now_ms();
    net_send_hello(cl.protocol);
    // After 1500 ms without leaving the connecting state, a version 1 HELLO goes out beside the
    // version 2 one if the game allows it. A room switch is excluded because it does not restart
    // connect_ms and would pass the time test at once.
    if (cl.state == NET_CONNECTING && !cl.switching && cl_game()->allow_v1 && cl.protocol == 2 &&
        now - cl.connect_ms >= 1500)
        net_send_hello(1);
    cl.last_hello_ms = now;
}

void net_send_ping() {
    uint32_t now = net_now_ms();
    uint8_t p[4];
    net_wr32(p, now);
    net_send(cl.protocol, NET_MSG_PING, 0, cl.room, p, 4);
    // The tick sent is also kept in a ring of eight, so the ninth PING overwrites the entry of the
    // first.
    cl.ping_ticks[cl.ping_next] = now;
    cl.ping_valid[cl.ping_next] = 1;
    cl.ping_next = (cl.ping_next + 1) % NET_PING_KEEP;
    cl.last_ping_ms = now;
}

void net_send_ready(int flag) {
    if (cl_debug()) fprintf(stderr, "[NET] ready -> %d\n", flag);
    // The wanted flag and its number are stored before sending, so the request stays on record as
    // pending if the datagram is lost. The roster is not touched here.
    cl.ready_pending = 1;
    cl.ready_wanted = flag != 0;
    cl.ready_seq = cl_next_seq();
    uint8_t p = (uint8_t)cl.ready_wanted;
    net_send(cl.protocol, NET_MSG_READY, cl.ready_seq, cl.room, &p, 1);
    cl.ready_sent_ms = net_now_ms();
}

void net_send_leave() {
    cl_init();
    if ((cl.state != NET_LOBBY && cl.state != NET_SESSION) || cl.socket < 0) return;
    // Sent twice because UDP may lose one and nothing here waits for an answer.
    net_send(cl.protocol, NET_MSG_LEAVE, 0, cl.room, nullptr, 0);
    net_send(cl.protocol, NET_MSG_LEAVE, 0, cl.room, nullptr, 0);
}

void net_leave_at_exit() { net_send_leave(); }

// ---- connecting ----

static void cl_read_hello_room() {
    const char *v = net_switch("HELLO_ROOM");
    // "new" asks for a new room and "new:Name" also names it; otherwise a number from 1 to 65534
    // picks a room. Any other text leaves wanted_room as net_connect set it, at 0.
    if (!v || !v[0]) return;
    if (strncmp(v, "new", 3) == 0) {
        cl.wanted_room = -1;
        if (v[3] == ':') net_copy_text(cl.new_room_name, sizeof cl.new_room_name, v + 4);
        return;
    }
    char *end = nullptr;
    long n = strtol(v, &end, 10);
    if (end != v && n > 0 && n <= 65534) cl.wanted_room = (int)n;
}

bool net_connect() {
    cl_init();
    const NetGame *g = cl_game();
    if (g->frame_size < 1 || g->frame_size > NET_MAX_FRAME_SIZE) {
        net_copy_text(cl.fail_reason, sizeof cl.fail_reason, "online play not available");
        return false;
    }
    if (!cl.server_text[0]) {
        net_copy_text(cl.fail_reason, sizeof cl.fail_reason, "no server set");
        return false;
    }
    // A server text changed since the last lookup is resolved even while connected. That lookup
    // disconnects first, so the code below then opens a fresh connection instead of returning
    // early.
    if (cl.resolve_pending && !net_resolve_server(cl.server_text)) return false;
    if (cl.state != NET_OFFLINE) return true;
    // Reached with no address when an earlier lookup failed: that attempt cleared resolve_pending,
    // so this test is what makes a new one.
    if (cl.server_addr_len <= 0 && !net_resolve_server(cl.server_text)) return false;
    cl.room = 0;
    cl.fail_reason[0] = 0;
    cl.new_room_name[0] = 0;
    cl.ping_ms = -1;
    cl.protocol = 2;
    cl.wanted_room = 0;
    cl.switching = 0;
    cl.room_count = 0;
    // Must follow the resets above, which would otherwise wipe the room choice and name it reads.
    cl_read_hello_room();
    net_sim_clear();
    int s = ::socket(cl.server_addr.ss_family, SOCK_DGRAM, 0);
    if (s < 0) {
        net_copy_text(cl.fail_reason, sizeof cl.fail_reason, "socket failed");
        return false;
    }
    fcntl(s, F_SETFL, fcntl(s, F_GETFL, 0) | O_NONBLOCK);
    cl.socket = s;
    net_set_state(NET_CONNECTING);
    // The handler is registered once per process, however often the client reconnects.
    if (!exit_handler_registered) {
        exit_handler_registered = 1;
        atexit(net_leave_at_exit);
    }
    cl.connect_ms = cl.last_heard_ms = net_now_ms();
    cl.hello_seq = cl_next_seq();
    net_hello();
    return true;
}

void net_disconnect() {
    cl_init();
    if (cl.socket >= 0) {
        // LEAVE needs the socket, the state and the room number, so it goes out before any of them
        // is cleared.
        net_send_leave();
        cl_close();
    }
    cl_forget_seat();
    cl.room_count = 0;
    cl.switching = 0;
    cl.room = 0;
    cl.fail_reason[0] = 0;
    cl.ping_ms = -1;
    net_set_state(NET_OFFLINE);
}

void net_switch_room(int n) {
    cl_init();
    if (n != -1 && (n < 1 || n > 65534)) return;
    if (cl.protocol == 1) {
        if (n > 255) return;
        if (n == 255) n = -1;
    }
    // The header carries the room being left, so this precedes the reset of cl.room. The socket
    // stays open and is used again for the HELLO.
    net_send(cl.protocol, NET_MSG_LEAVE, 0, cl.room, nullptr, 0);
    cl.wanted_room = n;
    cl_forget_seat();
    cl.room = 0;
    memset(&cl.chat, 0, sizeof cl.chat);
    cl.switching = 1;
    // One number covers the whole request: net_hello reuses it each time it repeats the HELLO.
    cl.hello_seq = cl_next_seq();
    cl.last_heard_ms = net_now_ms();
    net_set_state(NET_CONNECTING);
    net_hello();
}

void net_set_autostart(int players) {
    cl_init();
    cl.autostart = players;
    cl.autostart_since = 0;
}

// ---- hosting ----

bool net_host_lan() {
    cl_init();
    // Called for its side effect: it fills in the default game, so that cl.game is not null when
    // it is passed to netd_start.
    cl_game();
    if (netd_is_running()) return true;
    if (cl.state != NET_OFFLINE) net_disconnect();
    if (!netd_start(NET_DEFAULT_PORT, cl.game)) {
        cl_format(cl.fail_reason, sizeof cl.fail_reason, "cannot host: port %d is busy",
                  NET_DEFAULT_PORT);
        return false;
    }
    netd_set_host_name(cl.player_name);
    // This also replaces server_text with the loopback address. If it fails, the host just started
    // is stopped again.
    if (!net_resolve_server("127.0.0.1")) {
        netd_stop();
        return false;
    }
    return net_connect();
}

void net_stop_hosting() {
    // Disconnecting first lets the LEAVE go out while the host is still running.
    net_disconnect();
    netd_stop();
}

bool net_is_hosting() { return netd_is_running(); }
