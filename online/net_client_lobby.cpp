// The online client's requests (start, rooms, name, chat), its chat log and
// the accessors of the Online page.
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

// Carries out what the player asks for in the lobby, keeps the chat log, and answers the Online
// page's questions from the shared client state. Requests check the connection state first, then
// send one message; the roster and room list are only read here, so a request does not show in
// them at once. Room changes go through net_switch_room, which takes the client back to
// connecting. The chat log is a ring read by position from the oldest line.
static NetClient &cl = net_client_state;

// ---- requests ----

void net_start() {
    cl_init();
    if (cl.state != NET_LOBBY) return;
    // A refusal sends nothing; its reason goes into fail_reason, which the lobby status line
    // appends. The next accepted start clears it.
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
    // Version 1 carries the room in a one-byte payload and so stops at 254; version 2 puts it in
    // the 16-bit header field.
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
    // Compared after the copy, so a name that differs only beyond the cut counts as unchanged and
    // sends nothing.
    if (strcmp(old, cl.player_name) == 0) return;
    // Outside a room the name is only stored; net_send_hello reads it when the next HELLO is
    // built.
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
    // A character cut at the limit is removed before the trailing spaces, so spaces that stood in
    // front of it go too. Text with nothing left is refused. The bytes are sent by length, without
    // a terminator.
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
        // 72000 seconds is 20 hours: older history is stamped with its day, as in "[Mar 05] hi",
        // and the rest with the time, as in "[14:07] hi".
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
    // History equal to a stored line, stamp included, is dropped and not counted in total. Live
    // lines skip this test, so saying the same thing twice shows twice.
    if (is_history)
        for (int i = 0; i < c.count; i++)
            if (strcmp(c.lines[(c.start + i) % NET_CHAT_LINES], line) == 0) return;
    // When full, the oldest line is overwritten and start moves on: with start 0 the new line goes
    // into place 0 and start becomes 1, so position 63 is (1 + 63) % 64 = 0, the newest.
    if (c.count == NET_CHAT_LINES) {
        memcpy(c.lines[c.start], line, sizeof line);
        c.start = (c.start + 1) % NET_CHAT_LINES;
    } else {
        memcpy(c.lines[(c.start + c.count) % NET_CHAT_LINES], line, sizeof line);
        c.count++;
    }
    // Keeps rising after count has stopped at 64, so a reader can still tell that lines were
    // added.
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
    // Position 0 is the oldest line. A null buffer or zero size turns the call into a test of
    // whether the line exists.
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
        // Capitalises an ASCII first letter, whose capital is 32 lower: 'g' is 103 and 'G' is 71.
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
    // The player's own entry is found by slot, not by name, since two players may share a name.
    if (is_me) *is_me = e.slot == cl.slot;
    return true;
}

int net_roster_slot(int i) {
    cl_init();
    return i >= 0 && i < cl.roster_count ? cl.roster[i].slot : -1;
}

const char *net_slot_name(int slot) {
    const NetGame *g = net_game();
    // A negative slot, a game without the callback and a null answer all give an empty string, so
    // callers need no null test.
    if (slot < 0 || !g->slot_name) return "";
    const char *s = g->slot_name(slot);
    return s ? s : "";
}

bool net_is_ready() {
    cl_init();
    // Reads the roster and not ready_wanted, so a change just requested does not show until the
    // roster is updated.
    for (int i = 0; i < cl.roster_count; i++)
        if (cl.roster[i].slot == cl.slot) return cl.roster[i].ready != 0;
    return false;
}

bool net_all_ready() {
    cl_init();
    // A player alone is not "all ready", which keeps net_start from starting a session for one.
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
    // Under protocol 1 the room is compared with 1 and not with the game's own version.
    return cl.rooms[i].version == (cl.protocol == 1 ? 1 : cl_game()->version);
}

void net_join_room(int n) {
    cl_init();
    if (cl.state == NET_LOBBY && cl.socket >= 0) net_switch_room(n);
}

void net_new_room(const char *name) {
    cl_init();
    // The name is stored first because net_switch_room sends the HELLO at once, and that reads it.
    // Outside the lobby it is only kept, and net_connect clears it.
    net_copy_text(cl.new_room_name, sizeof cl.new_room_name, name ? name : "");
    if (cl.state == NET_LOBBY && cl.socket >= 0) net_switch_room(-1);
}

bool net_is_joining() {
    cl_init();
    // Both tests are needed: a first connection is also in the connecting state, but net_connect
    // sets switching to 0.
    return cl.switching && cl.state == NET_CONNECTING;
}
