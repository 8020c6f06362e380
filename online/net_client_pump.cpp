// The online client's pump: the switches read once, receiving, the clocks
// of each state, autostart and the session's FRAMEs.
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

static NetClient &cl = net_client_state;

// Switches read once: -1 (or null with a flag) until read.
static int sw_read_once = 0;   // DEBUG and AUTOSTART have been read
// A text switch has two flags: "read" once its value is fetched, "done" once it has been acted on.
// Both hold until cl_pump_reset.
static int sw_room_read = 0, sw_rename_read = 0, sw_say_read = 0;
static char sw_room[64], sw_rename[64], sw_say[128];
static int sw_room_done = 0, sw_rename_done = 0;
static int say_lobby_done = 0, say_session_done = 0;
static uint32_t say_since = 0;

// ---- the pump ----

static void cl_read_switches() {
    if (sw_read_once) return;
    sw_read_once = 1;
    const char *d = net_switch("DEBUG");
    cl.debug = d && strcmp(d, "1") == 0 ? 1 : 0;
    // A negative autostart means nobody has set it, so a value set earlier wins over the switch.
    // Text that is not a number, or a negative one, turns it off.
    if (cl.autostart < 0) {
        const char *a = net_switch("AUTOSTART");
        cl.autostart = a ? atoi(a) : 0;
        if (cl.autostart < 0) cl.autostart = 0;
        cl.autostart_since = 0;
    }
}

// A missing switch is stored as an empty string, so callers need only test the first character.
static void cl_read_text_switch(int *read, char *dst, size_t size, const char *suffix) {
    if (*read) return;
    *read = 1;
    const char *v = net_switch(suffix);
    net_copy_text(dst, size, v ? v : "");
}

// Says the SAY text at most once in the lobby and once in a session, after 1.5 seconds online.
// Going offline restarts the wait but does not clear the two done flags.
static void cl_say_step(uint32_t now) {
    cl_read_text_switch(&sw_say_read, sw_say, sizeof sw_say, "SAY");
    if (!sw_say[0]) return;
    if (!net_is_online()) {
        say_since = 0;
        return;
    }
    if (say_since == 0) {
        // Zero means the wait has not begun, so a clock reading of 0 is stored as 1.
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

// Acts only after 1.5 seconds in the lobby. ROOM comes first and ends the pass, which leaves
// RENAME for a later one.
static void cl_room_rename_step(uint32_t now) {
    cl_read_text_switch(&sw_room_read, sw_room, sizeof sw_room, "ROOM");
    cl_read_text_switch(&sw_rename_read, sw_rename, sizeof sw_rename, "RENAME");
    if (cl.state != NET_LOBBY || now - cl.state_since_ms < 1500) return;
    if (sw_room[0] && !sw_room_done) {
        sw_room_done = 1;
        // "new" opens a room with an empty name, and "new:Cup" passes "Cup".
        if (strncmp(sw_room, "new", 3) == 0) {
            net_new_room(sw_room[3] == ':' ? sw_room + 4 : "");
        } else {
            char *end = nullptr;
            long n = strtol(sw_room, &end, 10);
            // Only leading digits are needed, so "12abc" means room 12. Text without a number, 0
            // and anything above 65534 are ignored.
            if (end != sw_room && n > 0 && n <= 65534) net_switch_room((int)n);
        }
        return;
    }
    if (sw_rename[0] && !sw_rename_done) {
        sw_rename_done = 1;
        net_set_name(sw_rename);
    }
}

// Compares only family, port and address, because the remaining bytes of the structures may differ
// for the same server.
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
    // At most 32 datagrams a pass, so a flood cannot hold up the game loop. The socket is tested
    // each time because handling a packet can end the connection.
    for (int i = 0; i < 32 && cl.socket >= 0; i++) {
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        // With MSG_TRUNC the result is the datagram's real length, which is how one too long for
        // the buffer is noticed.
        ssize_t n = recvfrom(cl.socket, buf, sizeof buf, MSG_TRUNC, (sockaddr *)&from, &len);
        if (n < 0) {
            // An empty queue or a refused port just ends this pass; the timeouts in net_pump
            // decide when to give up.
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
    // A game needs two players, so a value of 1 waits for 2 and a value of 4 for 4. If the roster
    // falls below that, the 2-second wait starts again.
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
    // Our ready flag goes out first. START follows once everyone is ready, usually on a later
    // pass, after the roster has confirmed it.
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
    // LEAVE needs the socket and the seat, so it must go before both are given up.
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
    // When the game has no frame to give, nothing is sent and no frame number is used up. The
    // payload is written straight behind the space for the header.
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

// The local server and the search are served even while the client is offline. Otherwise packets
// are taken in before any timeout is judged, so an answer already waiting counts.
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
    // Read again because receiving may have stamped later times. With the old value, a stamp 1 ms
    // ahead would give an unsigned difference of 4294967295 and set off the timeouts.
    now = net_now_ms();
    switch (cl.state) {
    case NET_LOBBY:
        // READY and START are repeated about every half second under their first sequence number,
        // until a roster confirms the one and a GO clears both.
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
        // During a session the other players' frames are what counts; packets from the server
        // alone do not hold this off.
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

// Holds back only the session's FRAMEs for one pass; receiving, pings, resends and timeouts go on.
void net_pump_no_send() {
    cl_init();
    cl.no_send = 1;
    net_pump();
    cl.no_send = 0;
}

// The switches are read and acted on afresh after this. AUTOSTART is taken again only if
// cl.autostart is negative by then.
void cl_pump_reset() {
    sw_read_once = sw_room_read = sw_rename_read = sw_say_read = 0;
    sw_room_done = sw_rename_done = 0;
    say_lobby_done = say_session_done = 0;
    say_since = 0;
}
