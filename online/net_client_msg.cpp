// The online client's side of the protocol: what the server's messages do
// (welcome and drop, roster, GO, FRAMEs, pongs, chat, rooms, history).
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

// The handlers below and the pump share this one state record: a message changes cl.state, the
// roster or the pending flags here, and the pump's next pass reads them to decide what to send or
// when to give up.
static NetClient &cl = net_client_state;

// ---- receiving ----

void net_check_packet(const uint8_t *data, int size, uint32_t now) {
    NetPacket pk;
    if (!net_receive_test(cl_game(), data, size, &pk)) return;
    // A packet that fails the test does not count as hearing from the server, so stray datagrams
    // cannot hold off the pump's 10-second timeouts.
    cl.last_heard_ms = now;
    net_handle_message(pk.version, pk.type, pk.seq, pk.room, pk.payload, pk.length);
}

// Parses into a temporary array first, so a malformed roster leaves the current one untouched.
// Entries with a slot above 15 are dropped and the rest close up, which keeps the first
// roster_count entries valid.
void net_update_roster(const uint8_t *data, int size) {
    RosterEntry tmp[NET_ROSTER_MAX];
    int count = 0;
    if (net_roster_parse(data, size, tmp, &count) < 0) return;
    int kept = 0;
    for (int i = 0; i < count; i++)
        if (tmp[i].slot <= 15) cl.roster[kept++] = tmp[i];
    cl.roster_count = kept;
    cl.roster_updates++;
    // The roster is the acknowledgement of READY: once our own slot shows the wanted flag, the
    // pump stops resending it. The flags are compared as true or false, not by value.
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

void cl_show(const char *text, int frames) {
    if (cl_game()->show_message) cl_game()->show_message(text, frames);
}

// A WELCOME means one of three things: a seat or a refusal while connecting, or, once seated, that
// the server has dropped us. The caller guarantees only one byte, so each branch checks the length
// before reading further.
static void cl_welcome(int protocol, uint16_t seq, uint16_t room, const uint8_t *p, int n) {
    int slot = p[0];
    if (cl.state == NET_CONNECTING) {
        // An answer to an earlier hello is ignored. The minimum length, 6 bytes for protocol 1 and
        // 10 for protocol 2, covers every fixed field read below.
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
            // A refused room switch falls back to room 0 with a new hello instead of failing. The
            // new sequence number makes a repeated copy of this refusal stale, and with switching
            // cleared a second refusal ends in net_fail.
            cl.switching = 0;
            cl.wanted_room = 0;
            cl.hello_seq = cl_next_seq();
            net_chat_addf("* that room %s: you are in a free lobby instead", why);
            net_hello();
            return;
        }
        if (slot > 15) return;
        // FRAMEs of any size but our own are discarded later, so a server with another frame size
        // is not joined.
        if (protocol == 2 && net_rd16(p + 8) != cl_game()->frame_size) return;
        cl.protocol = protocol;
        cl.room = protocol == 1 ? 0 : room;
        cl.slot = slot;
        cl.switching = 0;
        // The roster follows the fixed fields, and slot and room are already set, because the
        // update looks for our own slot. The lobby state comes last, when the data is complete.
        net_update_roster(p + (protocol == 1 ? 6 : 10), n - (protocol == 1 ? 6 : 10));
        fprintf(stderr, "[NET] joined %s as slot %d ('%s') in room %u%s\n", cl.server_text, slot,
                cl.player_name, (unsigned)cl.room, protocol == 1 ? " [QVZ1]" : "");
        net_set_state(NET_LOBBY);
        return;
    }
    if ((cl.state == NET_LOBBY || cl.state == NET_SESSION) && slot == NET_SLOT_REFUSED && n > 5) {
        // Noted before the state changes, since the message below depends on where we were.
        bool mid = cl.state == NET_SESSION;
        fprintf(stderr, "[NET] the server dropped us (%s): rejoining\n",
                mid ? "mid race" : "in the lobby");
        // The old socket and seat are given up and the state is offline before net_connect starts
        // over, so nothing of the lost seat carries into the new attempt.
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

const char *cl_noun() { return cl_game()->session_noun ? cl_game()->session_noun : "game"; }

// Starts a session from the server's GO: a 4-byte session id, then the roster. A roster that
// cannot be parsed changes nothing, while one without our own slot fails the client.
static void cl_go(uint16_t seq, const uint8_t *p, int n) {
    uint8_t ack[2];
    // The acknowledgement goes out before any check, so a GO repeated for the running session is
    // answered again but does not restart it.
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
    // 0xFFFFFFFF marks a peer with no frame yet, so that its first frame is accepted whatever its
    // number, 0 included.
    for (uint32_t &f : cl.peer_frame) f = 0xFFFFFFFFu;
    // The partner timeout counts from here, which gives the others the full time to send their
    // first frame.
    cl.last_peer_ms = net_now_ms();
    // The session state and its counters are in place before the game's callback runs.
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
    // A sender who is not in the roster is shown by slot, so slot 3 becomes "P3".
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

// Reads as many whole entries as the packet holds; a truncated list keeps those before the cut.
// Each entry is 4 fixed bytes (protocol 1) or 8, a length byte and the name.
static void cl_rooms(int protocol, const uint8_t *p, int n) {
    int count = p[0] < NET_ROOMS_MAX ? p[0] : NET_ROOMS_MAX;
    int at = 1, parsed = 0;
    for (; parsed < count; parsed++) {
        RoomEntry r{};
        int fixed = protocol == 1 ? 4 : 8;
        // The length byte must lie inside the packet before it is read, and the name is checked
        // the same way afterwards.
        if (at + fixed + 1 > n) break;
        net_room_fixed(p + at, protocol == 1, &r);
        int len = p[at + fixed];
        if (at + fixed + 1 + len > n) break;
        int keep = net_utf8_cut((const char *)p + at + fixed + 1, len, 31);
        memcpy(r.name, p + at + fixed + 1, (size_t)keep);
        r.name[keep] = 0;
        cl.rooms[parsed] = r;
        // Moves on by the name's full length, not the shortened copy. In protocol 2 an entry at 1
        // with a 5-byte name puts the next at 1 + 8 + 1 + 5 = 15.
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
    // At least one byte of text must follow the name: with n = 10, a name of 4 bytes passes and
    // one of 5 is dropped.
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
    // The message carries its age in seconds, not a time of day, so the server's clock and ours
    // need not agree.
    net_chat_add(line, time(nullptr) - (time_t)age, 1);
    if (cl_debug()) fprintf(stderr, "[NET] chat history (%u s ago): %s\n", age, line);
}

void net_handle_message(int protocol, uint8_t type, uint16_t seq, uint16_t room,
                        const uint8_t *p, int n) {
    cl_init();
    // The protocol is settled by the WELCOME that seats us, so only that message may arrive in
    // another protocol, and only while connecting.
    if (protocol != cl.protocol && !(type == NET_MSG_WELCOME && cl.state == NET_CONNECTING)) return;
    bool online = cl.state == NET_LOBBY || cl.state == NET_SESSION;
    switch (type) {
    case NET_MSG_WELCOME:
        if (n >= 1) cl_welcome(protocol, seq, room, p, n);
        break;
    case NET_MSG_ROSTER:
        if (n <= 4 || !online) break;
        // A zero first byte during a session means it has ended. The client returns to the lobby
        // before taking over the new roster.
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
        // Frames still arriving from an earlier session carry another id and are ignored.
        if (net_rd32(p) != cl.session_id) break;
        int slot = p[8];
        if (slot > 15 || slot == cl.slot) break;
        // Set before the number check: even a late or repeated frame shows that the partner is
        // still there.
        cl.last_peer_ms = net_now_ms();
        uint32_t no = net_rd32(p + 4);
        // Frame numbers must rise. After 7, frame 9 is taken and a late 8 is dropped, so the game
        // may see gaps but no step backwards.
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
            // Each ping is measured once; a repeated pong finds no valid entry.
            cl.ping_valid[i] = 0;
            // The 32-bit subtraction survives the wrap of the clock: sent at 0xFFFFFFF0 and
            // answered at 0x10 gives 32 ms.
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
