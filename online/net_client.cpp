#include "online/net_client.h"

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

static NetClient cl;
static bool cl_ready = false;

// Switches read once: -1 (or null with a flag) until read.
static int sw_read_once = 0;   // DEBUG and AUTOSTART have been read
static int sw_room_read = 0, sw_rename_read = 0, sw_say_read = 0;
static char sw_room[64], sw_rename[64], sw_say[128];
static int sw_room_done = 0, sw_rename_done = 0;
static int say_lobby_done = 0, say_session_done = 0;
static uint32_t say_since = 0;
static int exit_handler_registered = 0;

static void cl_init() {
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
    if (cl_ready && cl.socket >= 0) close(cl.socket);
    cl_ready = false;
    cl_init();
    sw_read_once = sw_room_read = sw_rename_read = sw_say_read = 0;
    sw_room_done = sw_rename_done = 0;
    say_lobby_done = say_session_done = 0;
    say_since = 0;
}

static const char *const state_names[] = {"OFFLINE", "CONNECTING", "LOBBY", "SESSION"};
const char *net_state_name(int state) {
    return state >= 0 && state <= 3 ? state_names[state] : "?";
}

void net_copy_text(char *dst, size_t size, const char *src) {
    if (!size) return;
    if (!src) src = "";
    int n = (int)strnlen(src, size);
    n = net_utf8_cut(src, n, (int)size - 1);
    memcpy(dst, src, (size_t)n);
    dst[n] = 0;
}

// snprintf into a buffer, the result cut on a character boundary; returns
// the formatted length as snprintf does.
static int cl_vformat(char *buf, size_t size, const char *fmt, va_list ap) {
    int n = vsnprintf(buf, size, fmt, ap);
    if (size && n >= (int)size) buf[net_utf8_trim_tail(buf, (int)size - 1)] = 0;
    return n;
}

static int cl_format(char *buf, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = cl_vformat(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

static bool cl_debug() { return cl.debug > 0; }

static const NetGame *cl_game() {
    if (!cl.game) cl.game = &net_default_game;
    return cl.game;
}

const char *net_switch(const char *suffix) {
    const NetGame *g = cl_game();
    char name[96];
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
    if (old == NET_SESSION && cl_game()->on_session_end) cl_game()->on_session_end();
}

static void cl_close() {
    if (cl.socket >= 0) close(cl.socket);
    cl.socket = -1;
}

// Forgets the seat in a room: no slot, roster or session, nothing pending.
static void cl_forget_seat() {
    cl.start_pending = cl.ready_pending = 0;
    cl.slot = -1;
    cl.roster_count = 0;
    cl.session_id = 0;
}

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
    cl.server_addr_len = 0;
    cl.resolve_pending = cl.server_text[0] != 0;
    return cl.server_text[0] != 0;
}

bool net_resolve_server(const char *text) {
    cl_init();
    cl_game();
    cl.resolve_pending = 0;
    if (cl.state != NET_OFFLINE) net_disconnect();
    if (!text) text = "";
    char host[100], port[32];
    snprintf(port, sizeof port, "%d", NET_DEFAULT_PORT);
    const char *colon = strchr(text, ':');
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
    if (text != cl.server_text) net_copy_text(cl.server_text, sizeof cl.server_text, text);
    cl.fail_reason[0] = 0;
    return true;
}

// ---- sending ----

void net_send(int protocol, uint8_t type, uint16_t seq, uint16_t room, const uint8_t *payload,
              int length) {
    if (cl.socket < 0 || length > NET_MAX_PAYLOAD || cl.server_addr_len <= 0) return;
    uint8_t buf[NET_MAX_DATAGRAM];
    int n = net_frame(buf, (int)sizeof buf, protocol == 1 ? 1 : 2, cl_game(), type, seq, room,
                      payload, length);
    if (n <= 0) return;
    sendto(cl.socket, buf, (size_t)n, MSG_DONTWAIT, (const sockaddr *)&cl.server_addr,
           (socklen_t)cl.server_addr_len);
}

static uint16_t cl_next_seq() {
    uint16_t s = cl.request_seq++;
    return s;
}

// Printable bytes of a name, at most max, "?" when none.
static int cl_wire_name(uint8_t *out, const char *name, int max) {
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
    cl.ping_ticks[cl.ping_next] = now;
    cl.ping_valid[cl.ping_next] = 1;
    cl.ping_next = (cl.ping_next + 1) % NET_PING_KEEP;
    cl.last_ping_ms = now;
}

void net_send_ready(int flag) {
    if (cl_debug()) fprintf(stderr, "[NET] ready -> %d\n", flag);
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
    net_send(cl.protocol, NET_MSG_LEAVE, 0, cl.room, nullptr, 0);
    net_send(cl.protocol, NET_MSG_LEAVE, 0, cl.room, nullptr, 0);
}

void net_leave_at_exit() { net_send_leave(); }

// ---- connecting ----

static void cl_read_hello_room() {
    const char *v = net_switch("HELLO_ROOM");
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
    if (cl.resolve_pending && !net_resolve_server(cl.server_text)) return false;
    if (cl.state != NET_OFFLINE) return true;
    if (cl.server_addr_len <= 0 && !net_resolve_server(cl.server_text)) return false;
    cl.room = 0;
    cl.fail_reason[0] = 0;
    cl.new_room_name[0] = 0;
    cl.ping_ms = -1;
    cl.protocol = 2;
    cl.wanted_room = 0;
    cl.switching = 0;
    cl.room_count = 0;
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
    net_send(cl.protocol, NET_MSG_LEAVE, 0, cl.room, nullptr, 0);
    cl.wanted_room = n;
    cl_forget_seat();
    cl.room = 0;
    memset(&cl.chat, 0, sizeof cl.chat);
    cl.switching = 1;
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
    cl_game();
    if (netd_is_running()) return true;
    if (cl.state != NET_OFFLINE) net_disconnect();
    if (!netd_start(NET_DEFAULT_PORT, cl.game)) {
        cl_format(cl.fail_reason, sizeof cl.fail_reason, "cannot host: port %d is busy",
                  NET_DEFAULT_PORT);
        return false;
    }
    netd_set_host_name(cl.player_name);
    if (!net_resolve_server("127.0.0.1")) {
        netd_stop();
        return false;
    }
    return net_connect();
}

void net_stop_hosting() {
    net_disconnect();
    netd_stop();
}

bool net_is_hosting() { return netd_is_running(); }

// ---- receiving ----

void net_check_packet(const uint8_t *data, int size, uint32_t now) {
    NetPacket pk;
    if (!net_receive_test(cl_game(), data, size, &pk)) return;
    cl.last_heard_ms = now;
    net_handle_message(pk.version, pk.type, pk.seq, pk.room, pk.payload, pk.length);
}

void net_update_roster(const uint8_t *data, int size) {
    RosterEntry tmp[NET_ROSTER_MAX];
    int count = 0;
    if (net_roster_parse(data, size, tmp, &count) < 0) return;
    int kept = 0;
    for (int i = 0; i < count; i++)
        if (tmp[i].slot <= 15) cl.roster[kept++] = tmp[i];
    cl.roster_count = kept;
    cl.roster_updates++;
    if (cl.ready_pending) {
        for (int i = 0; i < kept; i++)
            if (cl.roster[i].slot == cl.slot && (cl.roster[i].ready != 0) == (cl.ready_wanted != 0))
                cl.ready_pending = 0;
    }
    if (cl_debug()) {
        fprintf(stderr, "[NET] roster %d:", kept);
        for (int i = 0; i < kept; i++)
            fprintf(stderr, "  %d:%s%s", cl.roster[i].slot, cl.roster[i].name,
                    cl.roster[i].ready ? "*" : "");
        fprintf(stderr, "\n");
    }
}

static void cl_show(const char *text, int frames) {
    if (cl_game()->show_message) cl_game()->show_message(text, frames);
}

static void cl_welcome(int protocol, uint16_t seq, uint16_t room, const uint8_t *p, int n) {
    int slot = p[0];
    if (cl.state == NET_CONNECTING) {
        if (seq != cl.hello_seq || n < (protocol == 1 ? 6 : 10)) return;
        if (slot == NET_SLOT_REFUSED) {
            int reason = protocol == 1 ? 0 : p[6];
            if (!cl.switching) {
                net_fail(net_refusal_text(protocol, reason, p[1]));
                return;
            }
            const char *why = (protocol == 2 && reason == NET_REFUSE_IN_PROGRESS) ||
                                      (protocol == 1 && p[1] == 1)
                                  ? "is busy"
                              : protocol == 2 && reason == NET_REFUSE_VERSION ? "runs another version"
                                                                                : "is full or gone";
            cl.switching = 0;
            cl.wanted_room = 0;
            cl.hello_seq = cl_next_seq();
            net_chat_addf("* that room %s: you are in a free lobby instead", why);
            net_hello();
            return;
        }
        if (slot > 15) return;
        if (protocol == 2 && net_rd16(p + 8) != cl_game()->frame_size) return;
        cl.protocol = protocol;
        cl.room = protocol == 1 ? 0 : room;
        cl.slot = slot;
        cl.switching = 0;
        net_update_roster(p + (protocol == 1 ? 6 : 10), n - (protocol == 1 ? 6 : 10));
        fprintf(stderr, "[NET] joined %s as slot %d ('%s') in room %u%s\n", cl.server_text, slot,
                cl.player_name, (unsigned)cl.room, protocol == 1 ? " [QVZ1]" : "");
        net_set_state(NET_LOBBY);
        return;
    }
    if ((cl.state == NET_LOBBY || cl.state == NET_SESSION) && slot == NET_SLOT_REFUSED && n > 5) {
        bool mid = cl.state == NET_SESSION;
        fprintf(stderr, "[NET] the server dropped us (%s): rejoining\n",
                mid ? "mid race" : "in the lobby");
        cl_close();
        cl_forget_seat();
        cl.room = 0;
        net_set_state(NET_OFFLINE);
        char msg[160];
        if (mid)
            cl_format(msg, sizeof msg, "Online: connection to the server was lost mid %s - rejoining",
                      cl_game()->session_noun ? cl_game()->session_noun : "game");
        else
            cl_format(msg, sizeof msg, "Online: server restarted - rejoining");
        cl_show(msg, 240);
        net_connect();
    }
}

static const char *cl_noun() { return cl_game()->session_noun ? cl_game()->session_noun : "game"; }

static void cl_go(uint16_t seq, const uint8_t *p, int n) {
    uint8_t ack[2];
    net_wr16(ack, seq);
    net_send(cl.protocol, NET_MSG_GO_ACK, 0, cl.room, ack, 2);
    uint32_t sid = net_rd32(p);
    if (cl.state == NET_SESSION && sid == cl.session_id) return;
    RosterEntry tmp[NET_ROSTER_MAX];
    int count = 0;
    if (net_roster_parse(p + 4, n - 4, tmp, &count) < 0) return;
    int kept = 0;
    bool mine = false;
    for (int i = 0; i < count; i++) {
        if (tmp[i].slot > 15) continue;
        cl.roster[kept++] = tmp[i];
        mine = mine || tmp[i].slot == cl.slot;
    }
    cl.roster_count = kept;
    if (kept == 0 || !mine) {
        net_fail("not in the GO roster");
        return;
    }
    cl.session_id = sid;
    cl.frames_sent = 0;
    cl.have_last_frame = 0;
    cl.ready_pending = cl.start_pending = 0;
    for (uint32_t &f : cl.peer_frame) f = 0xFFFFFFFFu;
    cl.last_peer_ms = net_now_ms();
    net_set_state(NET_SESSION);
    if (cl_game()->on_session_start) cl_game()->on_session_start(cl.slot, kept);
    fprintf(stderr, "[NET] GO: session %08X, slot %d, %d players\n", sid, cl.slot, kept);
}

static void cl_chat(const uint8_t *p, int n) {
    int slot = p[0];
    char who[24];
    const char *name = nullptr;
    for (int i = 0; i < cl.roster_count; i++)
        if (cl.roster[i].slot == slot) name = cl.roster[i].name;
    if (name) net_copy_text(who, sizeof who, name);
    else snprintf(who, sizeof who, "P%d", slot);
    char text[NET_CHAT_MAX + 1];
    int t = net_printable(text, p + 1, n - 1 < NET_CHAT_MAX ? n - 1 : NET_CHAT_MAX, NET_CHAT_MAX);
    text[t] = 0;
    const char *sn = net_slot_name(slot);
    char line[200];
    if (sn[0]) cl_format(line, sizeof line, "%s [%s]: %s", who, sn, text);
    else cl_format(line, sizeof line, "%s: %s", who, text);
    net_chat_add(line, time(nullptr), 0);
    if (cl_debug()) fprintf(stderr, "[NET] chat: %s\n", line);
}

static void cl_rooms(int protocol, const uint8_t *p, int n) {
    int count = p[0] < NET_ROOMS_MAX ? p[0] : NET_ROOMS_MAX;
    int at = 1, parsed = 0;
    for (; parsed < count; parsed++) {
        RoomEntry r{};
        int fixed = protocol == 1 ? 4 : 8;
        if (at + fixed + 1 > n) break;
        net_room_fixed(p + at, protocol == 1, &r);
        int len = p[at + fixed];
        if (at + fixed + 1 + len > n) break;
        int keep = net_utf8_cut((const char *)p + at + fixed + 1, len, 31);
        memcpy(r.name, p + at + fixed + 1, (size_t)keep);
        r.name[keep] = 0;
        cl.rooms[parsed] = r;
        at += fixed + 1 + len;
    }
    cl.room_count = parsed;
    if (cl_debug()) {
        fprintf(stderr, "[NET] rooms:");
        for (int i = 0; i < parsed; i++) {
            const RoomEntry &r = cl.rooms[i];
            fprintf(stderr, "  #%d '%s' %d/%d %s%s", r.room, r.name, r.players, r.max_players,
                    r.playing ? "racing" : "", r.here ? " (mine)" : "");
        }
        fprintf(stderr, "\n");
    }
}

static void cl_history(const uint8_t *p, int n) {
    uint32_t age = net_rd32(p);
    int len = p[4];
    if (len + 5 >= n) return;
    char name[NET_NAME_MAX + 1], text[NET_CHAT_MAX + 1];
    int k = net_printable(name, p + 5, len, NET_NAME_MAX);
    k = net_utf8_cut(name, k, NET_NAME_MAX);
    if (k == 0) name[k++] = '?';
    name[k] = 0;
    int t = net_printable(text, p + 5 + len, n - 5 - len, NET_CHAT_MAX);
    text[t] = 0;
    char line[160];
    cl_format(line, sizeof line, "%s: %s", name, text);
    net_chat_add(line, time(nullptr) - (time_t)age, 1);
    if (cl_debug()) fprintf(stderr, "[NET] chat history (%u s ago): %s\n", age, line);
}

void net_handle_message(int protocol, uint8_t type, uint16_t seq, uint16_t room,
                        const uint8_t *p, int n) {
    cl_init();
    if (protocol != cl.protocol && !(type == NET_MSG_WELCOME && cl.state == NET_CONNECTING)) return;
    bool online = cl.state == NET_LOBBY || cl.state == NET_SESSION;
    switch (type) {
    case NET_MSG_WELCOME:
        if (n >= 1) cl_welcome(protocol, seq, room, p, n);
        break;
    case NET_MSG_ROSTER:
        if (n <= 4 || !online) break;
        if (cl.state == NET_SESSION && p[0] == 0) {
            cl.session_id = 0;
            net_set_state(NET_LOBBY);
            char msg[160];
            cl_format(msg, sizeof msg, "Online: the %s is over - back in the lobby", cl_noun());
            cl_show(msg, 300);
            net_chat_addf("* the %s session ended: back in the lobby", cl_noun());
        }
        net_update_roster(p + 5, n - 5);
        break;
    case NET_MSG_GO:
        if (n > 4 && online) cl_go(seq, p, n);
        break;
    case NET_MSG_FRAME: {
        const NetGame *g = cl_game();
        if (cl.state != NET_SESSION || n != g->frame_size + NET_FRAME_HEADER) break;
        if (net_rd32(p) != cl.session_id) break;
        int slot = p[8];
        if (slot > 15 || slot == cl.slot) break;
        cl.last_peer_ms = net_now_ms();
        uint32_t no = net_rd32(p + 4);
        if (cl.peer_frame[slot] != 0xFFFFFFFFu && no <= cl.peer_frame[slot]) break;
        cl.peer_frame[slot] = no;
        if (g->consume_frame) g->consume_frame(slot, p + NET_FRAME_HEADER, no);
        cl.frames_rx++;
        break;
    }
    case NET_MSG_PONG: {
        if (n <= 3) break;
        uint32_t tick = net_rd32(p);
        for (int i = 0; i < NET_PING_KEEP; i++) {
            if (!cl.ping_valid[i] || cl.ping_ticks[i] != tick) continue;
            cl.ping_valid[i] = 0;
            int64_t ms = (int64_t)(uint32_t)(net_now_ms() - tick);
            cl.ping_ms = ms > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)ms;
            break;
        }
        break;
    }
    case NET_MSG_CHAT:
        if (n > 1 && online) cl_chat(p, n);
        break;
    case NET_MSG_ROOMS:
        if (n > 0 && online) cl_rooms(protocol, p, n);
        break;
    case NET_MSG_CHAT_HISTORY:
        if (n > 5 && online) cl_history(p, n);
        break;
    default:
        break;
    }
}

// ---- requests ----

void net_start() {
    cl_init();
    if (cl.state != NET_LOBBY) return;
    if (net_all_ready()) {
        cl.fail_reason[0] = 0;
        cl.start_pending = 1;
        cl.start_seq = cl_next_seq();
        net_send(cl.protocol, NET_MSG_START, cl.start_seq, cl.room, nullptr, 0);
        cl.start_sent_ms = net_now_ms();
    } else {
        net_copy_text(cl.fail_reason, sizeof cl.fail_reason, "waiting: everyone must be Ready");
        if (cl_debug())
            fprintf(stderr, "[NET] start refused: not everyone is Ready (%d in roster)\n",
                    cl.roster_count);
    }
}

void net_delete_room(int n) {
    cl_init();
    if ((cl.state != NET_LOBBY && cl.state != NET_SESSION) || cl.socket < 0) return;
    if (n < 1 || n > 65534) return;
    if (cl.protocol == 1) {
        if (n > 254) return;
        uint8_t b = (uint8_t)n;
        net_send(1, NET_MSG_DELETE_ROOM, 0, 0, &b, 1);
    } else {
        net_send(2, NET_MSG_DELETE_ROOM, 0, (uint16_t)n, nullptr, 0);
    }
    cl.rooms_query_ms = 0;
}

void net_set_name(const char *name) {
    cl_init();
    char old[sizeof cl.player_name];
    memcpy(old, cl.player_name, sizeof old);
    net_copy_text(cl.player_name, sizeof cl.player_name, name && name[0] ? name : "PLAYER");
    if (strcmp(old, cl.player_name) == 0) return;
    if ((cl.state != NET_LOBBY && cl.state != NET_SESSION) || cl.socket < 0) return;
    uint8_t p[1 + NET_NAME_MAX];
    int n = cl_wire_name(p + 1, cl.player_name, NET_NAME_MAX);
    p[0] = (uint8_t)n;
    net_send(cl.protocol, NET_MSG_RENAME, 0, cl.room, p, n + 1);
}

bool net_say(const char *text) {
    cl_init();
    if (cl.state != NET_LOBBY && cl.state != NET_SESSION) return false;
    if (!text) return false;
    char t[NET_CHAT_MAX];
    int k = net_printable(t, (const uint8_t *)text, (int)strnlen(text, 4096), NET_CHAT_MAX);
    k = net_utf8_trim_tail(t, k);
    while (k > 0 && t[k - 1] == ' ') k--;
    if (k == 0) return false;
    net_send(cl.protocol, NET_MSG_CHAT, 0, cl.room, (const uint8_t *)t, k);
    return true;
}

// ---- chat log ----

void net_chat_add(const char *text, time_t date, int is_history) {
    cl_init();
    char line[NET_CHAT_LINE_SIZE];
    tm local;
    if (localtime_r(&date, &local)) {
        time_t now = time(nullptr);
        if (is_history && now - date > 72000) {
            char day[16];
            strftime(day, sizeof day, "%b %d", &local);
            cl_format(line, sizeof line, "[%s] %s", day, text);
        } else {
            cl_format(line, sizeof line, "[%02d:%02d] %s", local.tm_hour, local.tm_min, text);
        }
    } else {
        net_copy_text(line, sizeof line, text);
    }
    ChatLog &c = cl.chat;
    if (is_history)
        for (int i = 0; i < c.count; i++)
            if (strcmp(c.lines[(c.start + i) % NET_CHAT_LINES], line) == 0) return;
    if (c.count == NET_CHAT_LINES) {
        memcpy(c.lines[c.start], line, sizeof line);
        c.start = (c.start + 1) % NET_CHAT_LINES;
    } else {
        memcpy(c.lines[(c.start + c.count) % NET_CHAT_LINES], line, sizeof line);
        c.count++;
    }
    c.total++;
}

void net_chat_addf(const char *fmt, ...) {
    char buf[160];
    va_list ap;
    va_start(ap, fmt);
    cl_vformat(buf, sizeof buf, fmt, ap);
    va_end(ap);
    net_chat_add(buf, time(nullptr), 0);
}

int net_chat_count() { return net_client()->chat.count; }
uint32_t net_chat_total() { return net_client()->chat.total; }

bool net_chat_line(int i, char *buf, size_t size) {
    cl_init();
    if (i < 0 || i >= cl.chat.count) return false;
    if (buf && size) net_copy_text(buf, size, cl.chat.lines[(cl.chat.start + i) % NET_CHAT_LINES]);
    return true;
}

// ---- accessors ----

int net_status_text(char *buf, size_t size) {
    cl_init();
    switch (cl.state) {
    case NET_CONNECTING:
        return cl_format(buf, size, "Connecting to %s ...", cl.server_text);
    case NET_LOBBY:
        return cl_format(buf, size, "%sLobby slot %d, %d player(s), ping %d ms%s%s",
                         net_is_hosting() ? "Hosting: " : "", cl.slot, cl.roster_count, cl.ping_ms,
                         cl.fail_reason[0] ? " - " : "", cl.fail_reason);
    case NET_SESSION: {
        const char *noun = cl_noun();
        char first = noun[0] >= 'a' && noun[0] <= 'z' ? (char)(noun[0] - 32) : noun[0];
        return cl_format(buf, size, "%c%s armed (session %08X), slot %d", first,
                         noun[0] ? noun + 1 : "", cl.session_id, cl.slot);
    }
    default:
        if (cl.fail_reason[0]) return cl_format(buf, size, "Offline (%s)", cl.fail_reason);
        return cl_format(buf, size, "Offline");
    }
}

bool net_is_online() {
    cl_init();
    return cl.state == NET_LOBBY || cl.state == NET_SESSION;
}
bool net_in_session() { return net_client()->state == NET_SESSION; }
int net_slot() { return net_client()->slot; }
int net_ping_ms() { return net_client()->ping_ms; }
const char *net_server_name() { return net_client()->server_text; }
const char *net_player_name() { return net_client()->player_name; }
int net_roster_count() { return net_client()->roster_count; }

bool net_roster_entry(int i, char *name, size_t size, int *ready, int *is_me) {
    cl_init();
    if (i < 0 || i >= cl.roster_count) return false;
    const RosterEntry &e = cl.roster[i];
    if (name && size) net_copy_text(name, size, e.name);
    if (ready) *ready = e.ready;
    if (is_me) *is_me = e.slot == cl.slot;
    return true;
}

int net_roster_slot(int i) {
    cl_init();
    return i >= 0 && i < cl.roster_count ? cl.roster[i].slot : -1;
}

const char *net_slot_name(int slot) {
    const NetGame *g = net_game();
    if (slot < 0 || !g->slot_name) return "";
    const char *s = g->slot_name(slot);
    return s ? s : "";
}

bool net_is_ready() {
    cl_init();
    for (int i = 0; i < cl.roster_count; i++)
        if (cl.roster[i].slot == cl.slot) return cl.roster[i].ready != 0;
    return false;
}

bool net_all_ready() {
    cl_init();
    if (cl.roster_count < 2) return false;
    for (int i = 0; i < cl.roster_count; i++)
        if (!cl.roster[i].ready) return false;
    return true;
}

void net_set_ready(int flag) {
    cl_init();
    if (cl.state == NET_LOBBY) net_send_ready(flag);
}

int net_room_count() { return net_client()->room_count; }

bool net_room_entry(int i, int *room, int *playing, int *players, int *here, char *name,
                    size_t size) {
    cl_init();
    if (i < 0 || i >= cl.room_count) return false;
    const RoomEntry &r = cl.rooms[i];
    if (room) *room = r.room;
    if (playing) *playing = r.playing;
    if (players) *players = r.players;
    if (here) *here = r.here;
    if (name && size) net_copy_text(name, size, r.name);
    return true;
}

int net_room_max_players(int i) {
    cl_init();
    return i >= 0 && i < cl.room_count ? cl.rooms[i].max_players : 0;
}

bool net_room_same_version(int i) {
    cl_init();
    if (i < 0 || i >= cl.room_count) return false;
    return cl.rooms[i].version == (cl.protocol == 1 ? 1 : cl_game()->version);
}

void net_join_room(int n) {
    cl_init();
    if (cl.state == NET_LOBBY && cl.socket >= 0) net_switch_room(n);
}

void net_new_room(const char *name) {
    cl_init();
    net_copy_text(cl.new_room_name, sizeof cl.new_room_name, name ? name : "");
    if (cl.state == NET_LOBBY && cl.socket >= 0) net_switch_room(-1);
}

bool net_is_joining() {
    cl_init();
    return cl.switching && cl.state == NET_CONNECTING;
}

// ---- the pump ----

static void cl_read_switches() {
    if (sw_read_once) return;
    sw_read_once = 1;
    const char *d = net_switch("DEBUG");
    cl.debug = d && strcmp(d, "1") == 0 ? 1 : 0;
    if (cl.autostart < 0) {
        const char *a = net_switch("AUTOSTART");
        cl.autostart = a ? atoi(a) : 0;
        if (cl.autostart < 0) cl.autostart = 0;
        cl.autostart_since = 0;
    }
}

static void cl_read_text_switch(int *read, char *dst, size_t size, const char *suffix) {
    if (*read) return;
    *read = 1;
    const char *v = net_switch(suffix);
    net_copy_text(dst, size, v ? v : "");
}

static void cl_say_step(uint32_t now) {
    cl_read_text_switch(&sw_say_read, sw_say, sizeof sw_say, "SAY");
    if (!sw_say[0]) return;
    if (!net_is_online()) {
        say_since = 0;
        return;
    }
    if (say_since == 0) {
        say_since = now ? now : 1;
        return;
    }
    if (now - say_since < 1500) return;
    if (cl.state == NET_LOBBY && !say_lobby_done) {
        say_lobby_done = 1;
        net_say(sw_say);
    } else if (cl.state == NET_SESSION && !say_session_done) {
        say_session_done = 1;
        net_say(sw_say);
    }
}

static void cl_room_rename_step(uint32_t now) {
    cl_read_text_switch(&sw_room_read, sw_room, sizeof sw_room, "ROOM");
    cl_read_text_switch(&sw_rename_read, sw_rename, sizeof sw_rename, "RENAME");
    if (cl.state != NET_LOBBY || now - cl.state_since_ms < 1500) return;
    if (sw_room[0] && !sw_room_done) {
        sw_room_done = 1;
        if (strncmp(sw_room, "new", 3) == 0) {
            net_new_room(sw_room[3] == ':' ? sw_room + 4 : "");
        } else {
            char *end = nullptr;
            long n = strtol(sw_room, &end, 10);
            if (end != sw_room && n > 0 && n <= 65534) net_switch_room((int)n);
        }
        return;
    }
    if (sw_rename[0] && !sw_rename_done) {
        sw_rename_done = 1;
        net_set_name(sw_rename);
    }
}

static bool cl_same_server(const sockaddr_storage &from) {
    const sockaddr_storage &s = cl.server_addr;
    if (from.ss_family != s.ss_family) return false;
    if (s.ss_family == AF_INET) {
        const sockaddr_in *a = (const sockaddr_in *)&s, *b = (const sockaddr_in *)&from;
        return a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
    }
    if (s.ss_family == AF_INET6) {
        const sockaddr_in6 *a = (const sockaddr_in6 *)&s, *b = (const sockaddr_in6 *)&from;
        return a->sin6_port == b->sin6_port && memcmp(&a->sin6_addr, &b->sin6_addr, 16) == 0;
    }
    return false;
}

static void cl_receive() {
    uint8_t buf[NET_MAX_DATAGRAM];
    for (int i = 0; i < 32 && cl.socket >= 0; i++) {
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(cl.socket, buf, sizeof buf, MSG_TRUNC, (sockaddr *)&from, &len);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED) break;
            if (cl.state != NET_SESSION) net_fail("socket error");
            break;
        }
        if (n > (ssize_t)sizeof buf) continue;  // longer than any valid datagram
        if (!cl_same_server(from)) continue;
        net_sim_receive(buf, (int)n);
    }
}

static void cl_autostart(uint32_t now) {
    if (cl.autostart <= 0) return;
    int need = cl.autostart > 2 ? cl.autostart : 2;
    if (cl.roster_count < need) {
        cl.autostart_since = 0;
        return;
    }
    if (cl.autostart_since == 0) {
        cl.autostart_since = now ? now : 1;
        return;
    }
    if (now - cl.autostart_since <= 1999 || cl.start_pending) return;
    if (!net_is_ready() && !cl.ready_pending) net_send_ready(1);
    if (net_all_ready()) net_start();
}

// Nothing from the other players for NET_PARTNER_TIMEOUT_MS: they quit or
// their network went. The session ends as leaving it does (the server hears
// LEAVE and frees the room), then the client joins the server's lobby again;
// when the server went with the partner, that gives up in its own time.
static void cl_partner_gone() {
    fprintf(stderr, "[NET] nothing from the other player for %u s: leaving the %s\n",
            (unsigned)(NET_PARTNER_TIMEOUT_MS / 1000), cl_noun());
    net_send_leave();
    cl_close();
    cl_forget_seat();
    cl.room = 0;
    net_set_state(NET_OFFLINE);
    char msg[160];
    cl_format(msg, sizeof msg, "Online: the other player is gone - the %s is over", cl_noun());
    cl_show(msg, 300);
    net_connect();
}

static void cl_session_frame() {
    const NetGame *g = cl_game();
    if (cl.no_send || !g->produce_frame) return;
    uint8_t *f = cl.last_frame;
    uint8_t buf[NET_FRAME_HEADER + NET_MAX_FRAME_SIZE];
    if (!g->produce_frame(buf + NET_FRAME_HEADER)) return;
    net_wr32(buf, cl.session_id);
    net_wr32(buf + 4, cl.frames_sent++);
    buf[8] = (uint8_t)cl.slot;
    int len = NET_FRAME_HEADER + g->frame_size;
    net_send(cl.protocol, NET_MSG_FRAME, 0, cl.room, buf, len);
    memcpy(f, buf, (size_t)len);
    cl.frames_tx++;
    cl.have_last_frame = 1;
}

void net_pump() {
    cl_init();
    cl_game();
    cl_read_switches();
    netd_pump();
    if (net_discover_running()) net_discover_step();
    if (cl.state == NET_OFFLINE) return;
    uint32_t now = net_now_ms();
    cl_say_step(now);
    cl_room_rename_step(now);
    cl_receive();
    net_sim_deliver();
    now = net_now_ms();
    switch (cl.state) {
    case NET_LOBBY:
        if (cl.ready_pending && now - cl.ready_sent_ms > 499) {
            uint8_t p = (uint8_t)cl.ready_wanted;
            net_send(cl.protocol, NET_MSG_READY, cl.ready_seq, cl.room, &p, 1);
            cl.ready_sent_ms = now;
        }
        if (cl.start_pending && now - cl.start_sent_ms > 499) {
            net_send(cl.protocol, NET_MSG_START, cl.start_seq, cl.room, nullptr, 0);
            cl.start_sent_ms = now;
        }
        if (now - cl.last_ping_ms > 999) net_send_ping();
        if (now - cl.rooms_query_ms > 1999) {
            net_send(cl.protocol, NET_MSG_ROOMS_QUERY, 0, cl.room, nullptr, 0);
            cl.rooms_query_ms = now;
        }
        if (now - cl.last_heard_ms > 10000) net_fail("connection lost");
        else cl_autostart(now);
        break;
    case NET_SESSION:
        cl_session_frame();
        if (now - cl.last_ping_ms > 999) net_send_ping();
        if (now - cl.last_peer_ms > NET_PARTNER_TIMEOUT_MS) cl_partner_gone();
        break;
    case NET_CONNECTING:
        if (now - cl.last_hello_ms > 499) net_hello();
        if (now - cl.last_heard_ms > 10000) net_fail("no response from server");
        break;
    default:
        break;
    }
    if (cl_debug() && ++cl.pumps % 60 == 0) {
        char stalled[32] = "";
        if (cl.stall_count) snprintf(stalled, sizeof stalled, "  stalled %u", cl.stall_count);
        fprintf(stderr, "[NET] %s slot %d  frames tx %u rx %u  roster %u  ping %d ms%s\n",
                net_state_name(cl.state), cl.slot, cl.frames_tx, cl.frames_rx, cl.roster_updates,
                cl.ping_ms, stalled);
    }
}

void net_pump_no_send() {
    cl_init();
    cl.no_send = 1;
    net_pump();
    cl.no_send = 0;
}
