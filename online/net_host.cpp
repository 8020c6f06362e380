/*
 * Runs a one-room game server for up to 16 players over one non-blocking UDP socket, with its
 * state in the file-wide netd. Each pump run reads the waiting datagrams, matches the sender's
 * address to a slot, and passes the message either to that slot's switch or to the short list of
 * requests a stranger may make. The clocks run afterwards, so a message still waiting in the
 * socket counts before its sender can time out. Two wire versions coexist: a slot keeps the one it
 * joined with, and messages to it are framed in that version. The game must be set, by starting or
 * by beginning detached, before datagrams are handled.
 */
#include "online/net_host.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "online/net_clock.h"

// Socket -1 means not hosting. id_state and the GO counter start at 1 because zero is unusable for
// both: the id generator cannot leave it, and a slot's go_seq of 0 means no GO has been numbered
// yet.
static LanHost netd = {-1, nullptr, 2, 0, 0, 1, 0, 0, "HOST", 1, {}};
static int netd_loopback_only = 0;

const LanHost *netd_state() { return &netd; }
void netd_set_bind_loopback(int loopback_only) { netd_loopback_only = loopback_only; }
bool netd_is_running() { return netd.socket >= 0; }

// Stores a name: the printable bytes of src[0..n), cut to 16 bytes on a
// character boundary so a stored name never ends inside a UTF-8 character.
static void netd_store_name(char *dst, const uint8_t *src, int n) {
    // The whole source is filtered before the cut, so bytes that net_printable drops do not use up
    // the 16 allowed. dst needs room for NET_NAME_MAX bytes and the terminator.
    char tmp[NET_MAX_PAYLOAD];
    int k = net_printable(tmp, src, n, (int)sizeof tmp);
    k = net_utf8_cut(tmp, k, NET_NAME_MAX);
    // Trimming can expose another tail to trim, so it repeats until the length stops changing.
    for (int t = net_utf8_trim_tail(tmp, k); t != k; t = net_utf8_trim_tail(tmp, k)) k = t;
    memcpy(dst, tmp, (size_t)k);
    dst[k] = 0;
}

void netd_set_host_name(const char *name) {
    if (!name || !name[0]) {
        strcpy(netd.host_name, "HOST");
        return;
    }
    // Looks at no more than 64 bytes, so a long or unterminated name is not scanned further; the
    // cut then leaves room for the terminator.
    int n = (int)strnlen(name, 64);
    n = net_utf8_cut(name, n, NET_NAME_MAX);
    memcpy(netd.host_name, name, (size_t)n);
    netd.host_name[n] = 0;
}

// An all-zero slot is a free slot. The game, player limit, host name and id generator are left as
// they are.
static void netd_clear_state() {
    netd.session_running = 0;
    netd.session_id = 0;
    memset(netd.slots, 0, sizeof netd.slots);
}

static void netd_seed_ids() {
    uint32_t seed = (uint32_t)time(nullptr) ^ (net_now_ms() * 0x9E3779B1u);
    // The exclusive-or gives zero only when seed equals the constant, and that case becomes 1.
    // From a zero state the loop in netd_start_session would never end.
    netd.id_state = seed == 0x9E3779B9u ? 1u : seed ^ 0x9E3779B9u;
}

// Keeps the pointer, not a copy, so the game must outlive the hosting. The player limit is held to
// 2..16 (1 becomes 2, 40 becomes 16), which keeps every loop over max_players inside the slots
// array.
static void netd_take_game(const NetGame *game) {
    netd.game = game;
    int mp = game->max_players;
    netd.max_players = mp < 2 ? 2 : mp > 16 ? 16 : mp;
}

// Datagrams longer than the largest valid one are dropped by the system as
// they arrive, before they take room in the receive buffer (a filter on the
// length of the UDP header and payload). Without it the pump still drops
// them by their length.
static void netd_drop_long_datagrams(int s) {
    constexpr uint32_t kUdpHeader = 8;
    // Loads the length; if it is greater than the limit, the next instruction returns 0 and the
    // datagram is dropped, otherwise one instruction is skipped and the datagram is kept whole.
    static sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_LEN, 0),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, kUdpHeader + NET_MAX_DATAGRAM, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),
    };
    sock_fprog prog = {(unsigned short)(sizeof code / sizeof code[0]), code};
    setsockopt(s, SOL_SOCKET, SO_ATTACH_FILTER, &prog, sizeof prog);
}

// netd.socket is set only once bind has succeeded, so after a failure netd_is_running stays false,
// although the game and player limit have already been replaced.
bool netd_start(int port, const NetGame *game) {
    if (netd.socket >= 0) return true;
    if (!game || game->frame_size < 1 || game->frame_size > NET_MAX_FRAME_SIZE) return false;
    netd_take_game(game);
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(netd_loopback_only ? INADDR_LOOPBACK : INADDR_ANY);
    if (bind(s, (const sockaddr *)&a, sizeof a) != 0) {
        close(s);
        return false;
    }
    // The pump reads until the socket reports an error, so a blocking socket would freeze the main
    // thread as soon as the queue was empty.
    fcntl(s, F_SETFL, fcntl(s, F_GETFL, 0) | O_NONBLOCK);
    // Room for a few frames of traffic between two runs of the host, also
    // while datagrams from elsewhere pour in (the system may grant less).
    int rcvbuf = NETD_RECEIVE_BUFFER;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    netd_drop_long_datagrams(s);
    netd.socket = s;
    netd_clear_state();
    netd.go_seq_counter = 1;
    netd_seed_ids();
    fprintf(stderr, "[NETD] hosting on UDP port %d (%s, %d players)\n", port, game->game_id,
            netd.max_players);
    return true;
}

// Stops any real hosting first. The fixed id_state makes session ids repeatable: from 1 the first
// session gets 0x42021.
void netd_begin_detached(const NetGame *game) {
    netd_stop();
    netd_take_game(game ? game : &net_default_game);
    netd_clear_state();
    netd.go_seq_counter = 1;
    netd.id_state = 1;
}

// Players get no farewell message. The game pointer stays set, so datagrams handed in directly are
// still processed, but replies go nowhere without a socket.
void netd_stop() {
    bool was = netd.socket >= 0;
    if (was) close(netd.socket);
    netd.socket = -1;
    netd_clear_state();
    if (was) fprintf(stderr, "[NETD] stopped\n");
}

void netd_send(const sockaddr *addr, int addr_len, int v1, uint8_t type, uint16_t seq,
               const uint8_t *payload, int length) {
    if (!netd.game) return;
    uint8_t buf[NET_MAX_DATAGRAM];
    int n = net_frame(buf, (int)sizeof buf, v1 ? 1 : 2, netd.game, type, seq, 1, payload, length);
    // Framing comes before the socket check, so a detached host still runs it. A message that
    // cannot be framed is dropped silently.
    if (n <= 0 || netd.socket < 0) return;
    sendto(netd.socket, buf, (size_t)n, MSG_DONTWAIT, addr, (socklen_t)addr_len);
}

static void netd_send_slot(const LanHostSlot &s, uint8_t type, uint16_t seq, const uint8_t *payload,
                           int length) {
    netd_send((const sockaddr *)&s.peer, s.peer_len, s.proto_v1, type, seq, payload, length);
}

void netd_broadcast(uint8_t type, const uint8_t *payload, int length) {
    if (length > NET_MAX_PAYLOAD) return;
    for (int i = 0; i < netd.max_players; i++)
        if (netd.slots[i].in_use) netd_send_slot(netd.slots[i], type, 0, payload, length);
}

static int netd_used_count() {
    int n = 0;
    for (int i = 0; i < netd.max_players; i++) n += netd.slots[i].in_use != 0;
    return n;
}

// Writes the entries first and the count into byte 0 last. Each entry is slot, ready flag, name
// length and name, without a terminator. With ANN ready in slot 0 and BO not ready in slot 2 the
// bytes are 2, 0 1 3 ANN, 2 0 2 BO, and 12 is returned. The caller provides NETD_ROSTER_BYTES of
// room.
int netd_build_roster(uint8_t *out) {
    int at = 1, count = 0;
    for (int i = 0; i < netd.max_players; i++) {
        const LanHostSlot &s = netd.slots[i];
        if (!s.in_use) continue;
        int n = (int)strnlen(s.name, NET_NAME_MAX);
        out[at] = (uint8_t)i;
        out[at + 1] = s.ready ? 1 : 0;
        out[at + 2] = (uint8_t)n;
        memcpy(out + at + 3, s.name, (size_t)n);
        at += 3 + n;
        count++;
    }
    out[0] = (uint8_t)count;
    return at;
}

// Largest roster: 1 + 16 x (3 + 16) bytes.
constexpr int NETD_ROSTER_BYTES = 1 + NET_ROSTER_MAX * (3 + NET_NAME_MAX);

void netd_send_roster() {
    uint8_t p[5 + NETD_ROSTER_BYTES];
    p[0] = (uint8_t)(netd.session_running ? 1 : 0);
    net_wr32(p + 1, netd.session_id);
    int n = 5 + netd_build_roster(p + 5);
    netd_broadcast(NET_MSG_ROSTER, p, n);
}

void netd_send_welcome(const sockaddr *addr, int addr_len, int v1, int slot, int reason,
                       uint16_t seq) {
    // Version 2 puts 10 bytes before the roster: slot, running flag, session id (4), reason,
    // player limit and frame size (2). Version 1 has just the first 6, so its clients are refused
    // without a reason.
    uint8_t p[10 + NETD_ROSTER_BYTES];
    int at = 0;
    p[at++] = slot < 0 ? NET_SLOT_REFUSED : (uint8_t)slot;
    p[at++] = (uint8_t)(netd.session_running ? 1 : 0);
    net_wr32(p + at, netd.session_id);
    at += 4;
    if (!v1) {
        p[at++] = (uint8_t)reason;
        p[at++] = (uint8_t)netd.max_players;
        net_wr16(p + at, netd.game->frame_size);
        at += 2;
    }
    if (slot < 0) p[at++] = 0;
    else at += netd_build_roster(p + at);
    netd_send(addr, addr_len, v1, NET_MSG_WELCOME, seq, p, at);
}

void netd_send_go(int slot) {
    LanHostSlot &s = netd.slots[slot];
    // The first GO of a session takes a new number and resends reuse it, so an acknowledgement of
    // any copy counts. When the counter wraps from 65535 to 0 it moves on to 1, as 0 means
    // unnumbered.
    if (s.go_seq == 0) {
        s.go_seq = netd.go_seq_counter++;
        if (netd.go_seq_counter == 0) netd.go_seq_counter = 1;
    }
    uint8_t p[4 + NETD_ROSTER_BYTES];
    net_wr32(p, netd.session_id);
    int n = 4 + netd_build_roster(p + 4);
    netd_send_slot(s, NET_MSG_GO, s.go_seq, p, n);
    s.go_sent_ms = net_now_ms();
}

// Players keep their slots but must ready up again before another start. Clearing go_seq makes the
// next session's GO take a fresh number. The reason goes to the log, not to the players.
void netd_end_session(const char *reason) {
    fprintf(stderr, "[NETD] session over (%s); back to lobby\n", reason);
    netd.session_running = 0;
    netd.session_id = 0;
    for (int i = 0; i < netd.max_players; i++) {
        LanHostSlot &s = netd.slots[i];
        if (!s.in_use) continue;
        s.ready = 0;
        s.go_seq = 0;
        s.go_acked = 0;
    }
    netd_send_roster();
}

static void netd_start_session() {
    uint32_t now = net_now_ms();
    netd.session_running = 1;
    // The traffic clock starts with the session, so the silence limit also covers a session in
    // which no FRAME ever arrives.
    netd.session_start_ms = netd.last_frame_ms = now;
    uint32_t x = netd.id_state;
    // These shifts turn a nonzero state into another nonzero one, so one pass is enough. The id 0
    // stays reserved for no session.
    do {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
    } while (x == 0);
    netd.session_id = netd.id_state = x;
    fprintf(stderr, "[NETD] race start: session %08X, %d player(s)\n", netd.session_id,
            netd_used_count());
    for (int i = 0; i < netd.max_players; i++) {
        LanHostSlot &s = netd.slots[i];
        if (!s.in_use) continue;
        s.go_acked = 0;
        // Zeroed before the send so that netd_send_go assigns a new number instead of repeating
        // the last session's.
        s.go_seq = 0;
        netd_send_go(i);
    }
    netd_send_roster();
}

static void netd_send_info(const sockaddr *addr, int addr_len, int v1) {
    uint8_t p[3 + NET_NAME_MAX + 6];
    int n = (int)strnlen(netd.host_name, NET_NAME_MAX);
    int used = netd_used_count();
    int at = 0;
    if (v1) {
        p[at++] = (uint8_t)(netd.session_running ? 1 : 0);
        p[at++] = (uint8_t)used;
        p[at++] = (uint8_t)n;
        memcpy(p + at, netd.host_name, (size_t)n);
        at += n;
    } else {
        p[at++] = (uint8_t)n;
        memcpy(p + at, netd.host_name, (size_t)n);
        at += n;
        net_wr16(p + at, (uint16_t)used);
        net_wr16(p + at + 2, 1);
        // The last field is 1 when a HELLO could get a slot now: no session is running and a slot
        // is free.
        net_wr16(p + at + 4, (uint16_t)(!netd.session_running && used < netd.max_players ? 1 : 0));
        at += 6;
    }
    netd_send(addr, addr_len, v1, NET_MSG_INFO, 0, p, at);
}

// Compares family, port and address rather than the raw bytes, since the other fields of a socket
// address may differ for the same peer. The length is checked before the larger structure is read.
static bool netd_same_peer(const LanHostSlot &s, const sockaddr *from, int from_len) {
    if (s.peer.ss_family != from->sa_family) return false;
    if (from->sa_family == AF_INET) {
        if (from_len < (int)sizeof(sockaddr_in)) return false;
        const sockaddr_in *a = (const sockaddr_in *)&s.peer, *b = (const sockaddr_in *)from;
        return a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
    }
    if (from->sa_family == AF_INET6) {
        if (from_len < (int)sizeof(sockaddr_in6)) return false;
        const sockaddr_in6 *a = (const sockaddr_in6 *)&s.peer, *b = (const sockaddr_in6 *)from;
        return a->sin6_port == b->sin6_port && memcmp(&a->sin6_addr, &b->sin6_addr, 16) == 0;
    }
    return false;
}

static void netd_join(const sockaddr *from, int from_len, const NetPacket &pk) {
    const uint8_t *p = pk.payload;
    int v1 = pk.version == 1;
    if (pk.length < 1) return;
    // The claimed name length is cut to the bytes present. In version 2 an overlong claim then
    // fails the next test and is refused; in version 1 the shortened name is accepted.
    int m = p[0] < pk.length - 1 ? p[0] : pk.length - 1;
    if (!v1) {
        if (pk.length < m + 5) {
            netd_send_welcome(from, from_len, v1, -1, NET_REFUSE_REQUEST, pk.seq);
            return;
        }
        // The frame size follows the name and two more bytes: with a 3-byte name it sits at offset
        // 6 and the payload needs at least 8 bytes. A different size is refused because FRAMEs are
        // relayed only at this game's exact size.
        if (net_rd16(p + m + 3) != netd.game->frame_size) {
            netd_send_welcome(from, from_len, v1, -1, NET_REFUSE_VERSION, pk.seq);
            return;
        }
    }
    if (netd.session_running) {
        netd_send_welcome(from, from_len, v1, -1, NET_REFUSE_IN_PROGRESS, pk.seq);
        return;
    }
    // Takes the lowest free slot, so the number of a player who left is given out again.
    int slot = -1;
    for (int i = 0; i < netd.max_players && slot < 0; i++)
        if (!netd.slots[i].in_use) slot = i;
    if (slot < 0) {
        netd_send_welcome(from, from_len, v1, -1, NET_REFUSE_ROOM_FULL, pk.seq);
        return;
    }
    LanHostSlot &s = netd.slots[slot];
    memset(&s, 0, sizeof s);
    s.in_use = 1;
    int copy = from_len < (int)sizeof s.peer ? from_len : (int)sizeof s.peer;
    memcpy(&s.peer, from, (size_t)copy);
    s.peer_len = copy;
    s.proto_v1 = v1;
    s.last_heard_ms = net_now_ms();
    netd_store_name(s.name, p + 1, m);
    // The welcome, which carries the slot number, goes out before the roster that reaches all
    // players, the new one included.
    netd_send_welcome(from, from_len, v1, slot, 0, pk.seq);
    netd_send_roster();
}

static void netd_chat(int slot, const NetPacket &pk) {
    LanHostSlot &s = netd.slots[slot];
    // Byte 0 is kept free for the sender's slot, which is later written just before the first kept
    // character, so nothing has to be moved. From slot 1, "  hi " leaves b = 3 and e = 5, and the
    // 3 bytes sent are 1, h, i.
    char text[1 + NET_CHAT_MAX];
    int n = net_printable(text + 1, pk.payload, pk.length, NET_CHAT_MAX);
    if (n == 0) return;
    n = net_utf8_trim_tail(text + 1, n);
    int b = 1, e = 1 + n;
    while (b < e && text[b] == ' ') b++;
    while (e > b && text[e - 1] == ' ') e--;
    if (b == e) return;
    uint32_t now = net_now_ms();
    // At most 5 messages pass in a 2-second window that opens with its first message; the sixth is
    // dropped and does not extend it. Blank messages returned earlier and are not counted.
    if (now - s.chat_window_ms < 2000) {
        if (++s.chat_count > 5) return;
    } else {
        s.chat_window_ms = now;
        s.chat_count = 1;
    }
    text[b - 1] = (char)slot;
    netd_broadcast(NET_MSG_CHAT, (const uint8_t *)text + b - 1, e - b + 1);
}

static void netd_from_slot(int slot, const uint8_t *data, int size, const NetPacket &pk) {
    LanHostSlot &s = netd.slots[slot];
    // A message in the other wire version is ignored before the clock is refreshed, so it does not
    // keep the slot alive. Any other message from the slot does, whatever its type.
    if ((pk.version == 1) != (s.proto_v1 != 0)) return;
    s.last_heard_ms = net_now_ms();
    const uint8_t *p = pk.payload;
    const int n = pk.length;
    switch (pk.type) {
    case NET_MSG_HELLO:
        // A client whose welcome was lost sends HELLO again and gets the same slot back instead of
        // a second one.
        netd_send_welcome((const sockaddr *)&s.peer, s.peer_len, s.proto_v1, slot, 0, pk.seq);
        break;
    case NET_MSG_READY:
        if (netd.session_running || n < 1) break;
        s.ready = p[0] != 0;
        netd_send_roster();
        break;
    case NET_MSG_START: {
        if (netd.session_running) break;
        int used = 0;
        bool all = true;
        for (int i = 0; i < netd.max_players; i++) {
            if (!netd.slots[i].in_use) continue;
            used++;
            all = all && netd.slots[i].ready;
        }
        // Any player may ask for the start, but it takes at least two players, all of them ready.
        if (used >= 2 && all) netd_start_session();
        break;
    }
    case NET_MSG_LEAVE:
        memset(&s, 0, sizeof s);
        netd_send_roster();
        break;
    case NET_MSG_FRAME:
        if (!netd.session_running || n != netd.game->frame_size + NET_FRAME_HEADER) break;
        // FRAMEs left over from an earlier session, or carrying another player's slot number, are
        // not relayed and do not reset the silence clock.
        if (net_rd32(p) != netd.session_id || p[8] != slot) break;
        netd.last_frame_ms = net_now_ms();
        for (int i = 0; i < netd.max_players; i++) {
            const LanHostSlot &o = netd.slots[i];
            if (i == slot || !o.in_use) continue;
            // Peers of the sender's version get the datagram byte for byte, sequence number
            // included. The others get the payload framed anew in their version with sequence 0.
            if ((o.proto_v1 != 0) == (s.proto_v1 != 0)) {
                if (netd.socket >= 0)
                    sendto(netd.socket, data, (size_t)size, MSG_DONTWAIT, (const sockaddr *)&o.peer,
                           (socklen_t)o.peer_len);
            } else {
                netd_send_slot(o, NET_MSG_FRAME, 0, p, n);
            }
        }
        break;
    case NET_MSG_PING:
        if (n >= 4) netd_send_slot(s, NET_MSG_PONG, 0, p, 4);
        break;
    case NET_MSG_GO_ACK:
        // An acknowledgement with another number, such as one from an earlier session, does not
        // stop the resending.
        if (n >= 2 && net_rd16(p) == s.go_seq) s.go_acked = 1;
        break;
    case NET_MSG_INFO_QUERY:
        netd_send_info((const sockaddr *)&s.peer, s.peer_len, s.proto_v1);
        break;
    case NET_MSG_CHAT:
        if (n > 0) netd_chat(slot, pk);
        break;
    case NET_MSG_RENAME: {
        if (n < 1) break;
        int m = p[0] < n - 1 ? p[0] : n - 1;
        netd_store_name(s.name, p + 1, m);
        netd_send_roster();
        break;
    }
    default:
        break;
    }
}

void netd_handle_datagram(const sockaddr *from, int from_len, const uint8_t *data, int size) {
    if (!netd.game || !from || from_len < (int)sizeof(sockaddr)) return;
    NetPacket pk;
    if (!net_receive_test(netd.game, data, size, &pk)) return;
    // A copy with another game version is told so when it tries to join, and its INFO_QUERY is
    // still answered; its game messages are dropped before any slot is looked up.
    if (pk.version == 2 && pk.game_version != netd.game->version) {
        if (pk.type == NET_MSG_HELLO) {
            netd_send_welcome(from, from_len, 0, -1, NET_REFUSE_VERSION, pk.seq);
            return;
        }
        if (pk.type != NET_MSG_INFO_QUERY && pk.type != NET_MSG_ROOMS_QUERY) return;
    }
    int slot = -1;
    for (int i = 0; i < netd.max_players && slot < 0; i++)
        if (netd.slots[i].in_use && netd_same_peer(netd.slots[i], from, from_len)) slot = i;
    if (slot >= 0) {
        netd_from_slot(slot, data, size, pk);
        return;
    }
    int v1 = pk.version == 1;
    switch (pk.type) {
    case NET_MSG_INFO_QUERY:
        netd_send_info(from, from_len, v1);
        break;
    case NET_MSG_HELLO:
        netd_join(from, from_len, pk);
        break;
    case NET_MSG_PING:
        // A sender without a slot, for instance one that has timed out, gets a refusal instead of
        // a PONG.
        if (pk.length >= 4) netd_send_welcome(from, from_len, v1, -1, NET_REFUSE_UNKNOWN_PING, 0);
        break;
    default:
        break;
    }
}

void netd_check_clocks() {
    if (!netd.game) return;
    uint32_t now = net_now_ms();
    for (int i = 0; i < netd.max_players; i++) {
        LanHostSlot &s = netd.slots[i];
        // Unsigned subtraction stays right when the millisecond counter wraps: heard at 0xFFFFFF00
        // and checked at 0x100 gives 512 ms.
        if (!s.in_use || now - s.last_heard_ms <= NETD_SLOT_TIMEOUT_MS) continue;
        fprintf(stderr, "[NETD] timeout slot %d '%s'\n", i, s.name);
        memset(&s, 0, sizeof s);
        netd_send_roster();
    }
    if (!netd.session_running) return;
    // Timeouts are handled first, so a session whose last player has just gone silent ends in this
    // same run.
    if (netd_used_count() == 0) {
        netd_end_session("everyone left");
    } else if (now - netd.session_start_ms > NETD_SESSION_LIMIT_MS) {
        netd_end_session("time limit");
    } else if (now - netd.last_frame_ms > NETD_NO_TRAFFIC_MS) {
        netd_end_session("no traffic");
    } else {
        for (int i = 0; i < netd.max_players; i++) {
            LanHostSlot &s = netd.slots[i];
            // GO travels over UDP and may be lost, so it is repeated to each player until that
            // player acknowledges it.
            if (s.in_use && !s.go_acked && now - s.go_sent_ms >= NETD_GO_RESEND_MS) netd_send_go(i);
        }
    }
}

void netd_pump() {
    if (netd.socket < 0) return;
    // One byte more than the largest valid datagram: with MSG_TRUNC a longer
    // one shows its real length and is dropped, never taken for a shorter one.
    uint8_t buf[NET_MAX_DATAGRAM + 1];
    for (int i = 0; i < NETD_PUMP_MAX; i++) {
        sockaddr_storage from{};
        socklen_t from_len = sizeof from;
        ssize_t n = recvfrom(netd.socket, buf, sizeof buf, MSG_TRUNC, (sockaddr *)&from, &from_len);
        if (n < 0) {
            // An interrupted read is tried again, but it uses up one of the run's turns.
            if (errno == EINTR) continue;
            break;  // the socket is empty
        }
        if (n > NET_MAX_DATAGRAM) continue;
        netd_handle_datagram((const sockaddr *)&from, (int)from_len, buf, (int)n);
    }
    netd_check_clocks();
}
