/*
 * Turns messages into QVZ1 or QVZ2 datagrams and back again. net_encode lays the fields of a
 * NetMsg into a local payload buffer and passes it to net_frame, which puts the header in front;
 * net_decode runs net_receive_test first and then walks the payload by the same offsets. A layout
 * therefore exists twice, and writer and reader have to change together. No state is kept between
 * calls. Failure comes back in the return value: 0 for a datagram, -1 for an offset inside a
 * payload.
 */
#include "online/net_proto.h"

#include <cstring>

// All six callbacks are null, so code that runs with this record has to test a pointer before
// calling through it.
const NetGame net_default_game = {
    {'z', 'z', 0, 0}, 1, 2, 1, "ENG_NET", "game", 0,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Indexed directly by message number, so the order must follow NetMsgType. Entry 0 only fills the
// gap below NET_MSG_FIRST. A new type needs a name here before NET_MSG_LAST is raised, or
// net_msg_name reads past the table.
static const char *const net_msg_names[] = {
    "?",      "HELLO", "WELCOME", "ROSTER",     "READY", "START",       "GO",
    "LEAVE",  "FRAME", "PING",    "PONG",       "GO_ACK", "INFO_QUERY", "INFO",
    "CHAT",   "ROOMS_QUERY", "ROOMS", "RENAME", "DELETE_ROOM", "CHAT_HISTORY",
};

const char *net_msg_name(int type) {
    if (type < NET_MSG_FIRST || type > NET_MSG_LAST) return "?";
    return net_msg_names[type];
}

// Reason texts 1..8 (8 is the LAN host's "who are you" answer to a ping from
// an address it does not know; clients never show it, they rejoin).
static const char *const net_refusal_texts[] = {
    "refused",
    "room full",
    "in progress, try later",
    "no such room",
    "another version of the game",
    "too many players from your address",
    "server full",
    "the server refused the request",
};

const char *net_refusal_text(int version, int reason, int running) {
    if (version == 1) return running == 1 ? "race in progress, try later" : "lobby full";
    // Entry 0 doubles as the fallback and the table ends at index 7, so reason 8 must not be used
    // as an index; it gets "refused".
    if (reason >= 1 && reason <= 7) return net_refusal_texts[reason];
    return net_refusal_texts[0];
}

uint16_t net_game_id16(const NetGame *game) {
    // The first character is the low byte: 'A','B' gives 0x4241, and net_wr16 then sends the
    // letters in reading order. The casts stop a character above 127 from sign-extending into the
    // high byte.
    return (uint16_t)((uint8_t)game->game_id[0] | (uint8_t)game->game_id[1] << 8);
}

int net_frame(uint8_t *out, int cap, int version, const NetGame *game, uint8_t type, uint16_t seq,
              uint16_t room, const uint8_t *payload, int length) {
    // A null payload is accepted only together with length 0.
    if (length < 0 || length > NET_MAX_PAYLOAD || (length && !payload)) return 0;
    int head = version == 1 ? NET_HEADER_V1 : NET_HEADER_V2;
    if (head + length > cap) return 0;
    // Any version other than 1 is framed as version 2. Only the four letters are copied, not the
    // terminating zero.
    memcpy(out, version == 1 ? "QVZ1" : "QVZ2", 4);
    out[4] = type;
    out[5] = 0;
    net_wr16(out + 6, seq);
    net_wr16(out + 8, (uint16_t)length);
    if (version != 1) {
        net_wr16(out + 10, net_game_id16(game));
        net_wr16(out + 12, game->version);
        net_wr16(out + 14, room);
    }
    // memmove lets the payload already lie inside out, for example at out + head. It must not
    // overlap the first head bytes, because the header has been written over them by now.
    if (length) memmove(out + head, payload, (size_t)length);
    return head + length;
}

// On success out->payload points into data, so the datagram buffer must outlive the packet. On 0
// out is left as it was. The type is not checked here; net_decode rejects unknown ones in its
// switch.
int net_receive_test(const NetGame *game, const uint8_t *data, int size, NetPacket *out) {
    if (!data || !game) return 0;
    if (size >= NET_HEADER_V2 && memcmp(data, "QVZ2", 4) == 0) {
        // Only the game id has to match. The game version is passed on in the packet without being
        // compared.
        if (net_rd16(data + 10) != net_game_id16(game)) return 0;
        // The stated length must equal what follows the header, so both truncated datagrams and
        // ones with extra bytes fail. A bare 16-byte header must state 0.
        if (net_rd16(data + 8) != size - NET_HEADER_V2) return 0;
        out->version = 2;
        out->type = data[4];
        out->seq = net_rd16(data + 6);
        out->game_version = net_rd16(data + 12);
        out->room = net_rd16(data + 14);
        out->payload = data + NET_HEADER_V2;
        out->length = size - NET_HEADER_V2;
        return 1;
    }
    if (game->allow_v1 && size >= NET_HEADER_V1 && memcmp(data, "QVZ1", 4) == 0) {
        if (net_rd16(data + 8) != size - NET_HEADER_V1) return 0;
        out->version = 1;
        out->type = data[4];
        out->seq = net_rd16(data + 6);
        out->game_version = 0;
        out->room = 0;
        out->payload = data + NET_HEADER_V1;
        out->length = size - NET_HEADER_V1;
        return 1;
    }
    return 0;
}

// entries needs room for NET_ROSTER_MAX records. On -1 some of them may already be overwritten,
// but *count is not. Bytes after the last entry are left for the caller to judge through the
// returned offset: one player called "Ann" takes 1 + 3 + 3 = 7 bytes.
int net_roster_parse(const uint8_t *data, int size, RosterEntry *entries, int *count) {
    if (size < 1) return -1;
    int n = data[0];
    if (n > NET_ROSTER_MAX) return -1;
    int at = 1;
    for (int i = 0; i < n; i++) {
        // The three fixed bytes are checked before the name length is read from them, and the name
        // itself only after that.
        if (at + 3 > size) return -1;
        int len = data[at + 2];
        if (at + 3 + len > size) return -1;
        RosterEntry &e = entries[i];
        e.slot = data[at];
        e.ready = data[at + 1];
        int keep = net_utf8_cut((const char *)data + at + 3, len, NET_NAME_MAX);
        memcpy(e.name, data + at + 3, (size_t)keep);
        e.name[keep] = 0;
        // Advances by the length on the wire, not by the shortened keep, otherwise the next entry
        // would be read from the middle of a long name.
        at += 3 + len;
    }
    *count = n;
    return at;
}

int net_roster_write(uint8_t *out, int cap, const RosterEntry *entries, int count) {
    if (count < 0 || count > NET_ROSTER_MAX || cap < 1) return -1;
    out[0] = (uint8_t)count;
    int at = 1;
    for (int i = 0; i < count; i++) {
        int len = (int)strnlen(entries[i].name, NET_NAME_MAX);
        // Checked before each entry is written, so out is never overrun; after -1 it may hold the
        // count and some entries and must not be sent.
        if (at + 3 + len > cap) return -1;
        out[at] = entries[i].slot;
        out[at + 1] = entries[i].ready;
        out[at + 2] = (uint8_t)len;
        memcpy(out + at + 3, entries[i].name, (size_t)len);
        at += 3 + len;
    }
    return at;
}

// Dropped bytes do not count towards max. Bytes from 128 up pass, which keeps UTF-8 text, but the
// limit can split the last character; net_utf8_trim_tail can remove such a remainder.
int net_printable(char *dst, const uint8_t *src, int n, int max) {
    int k = 0;
    for (int i = 0; i < n && k < max; i++) {
        uint8_t c = src[i];
        if (c >= 32 && c != 127) dst[k++] = (char)c;
    }
    return k;
}

int net_utf8_cut(const char *s, int n, int max) {
    if (n <= max) return n;
    // s[k] is the first byte left out. For 61 C3 A9 with max 2, s[2] is the continuation A9, so k
    // drops to 1; s[1] is a lead byte and the result is the single byte 61.
    int k = max;
    // Step back over continuation bytes so the cut lands before a lead byte.
    while (k > 0 && ((uint8_t)s[k] & 0xC0) == 0x80) k--;
    return k;
}

int net_utf8_trim_tail(const char *s, int n) {
    // Look back at most three bytes for the lead byte of the last sequence.
    for (int back = 1; back <= 4 && back <= n; back++) {
        uint8_t c = (uint8_t)s[n - back];
        if ((c & 0xC0) == 0x80) continue;  // continuation: keep looking
        int need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // For 61 E2 82 the lead E2 is found at back 2 but needs 3 bytes, so the length becomes 1.
        // A complete last character leaves n unchanged.
        return need > back ? n - back : n;
    }
    return n;
}

// ---- strict encoder and decoder of every payload ----

static int put_name(uint8_t *p, int at, int cap, const char *name, int max) {
    // Looking one byte past max is enough to tell a name that is too long, which is refused here,
    // whereas net_roster_write cuts it.
    int n = (int)strnlen(name, (size_t)max + 1);
    if (n > max || at + 1 + n > cap) return -1;
    p[at] = (uint8_t)n;
    memcpy(p + at + 1, name, (size_t)n);
    return at + 1 + n;
}

static int put_rooms(uint8_t *p, int cap, const NetMsg *m) {
    // The count must fit both its single byte and room_list. Passing this test does not mean that
    // the list fits: a version 2 entry with a 31-byte name takes 8 + 1 + 31 = 40 bytes, so 27 of
    // them fit in 1097 bytes and 28 do not.
    if (m->room_count < 0 || m->room_count > 255 || m->room_count > NET_ROOMS_MAX) return -1;
    p[0] = (uint8_t)m->room_count;
    int at = 1;
    for (int i = 0; i < m->room_count; i++) {
        const RoomEntry &r = m->room_list[i];
        int fixed = m->version == 1 ? 4 : 8;
        if (at + fixed > cap) return -1;
        if (m->version == 1) {
            // Version 1 has one byte for the room number; a larger number fails the whole message
            // instead of being sent as a different room.
            if (r.room > 255) return -1;
            p[at] = (uint8_t)r.room;
            p[at + 1] = r.playing;
            p[at + 2] = r.players;
            p[at + 3] = r.here;
        } else {
            net_wr16(p + at, r.room);
            net_wr16(p + at + 2, r.version);
            p[at + 4] = r.playing;
            p[at + 5] = r.players;
            p[at + 6] = r.max_players;
            p[at + 7] = r.here;
        }
        at = put_name(p, at + fixed, cap, r.name, 31);
        if (at < 0) return -1;
    }
    return at;
}

int net_encode(const NetMsg *m, const NetGame *game, uint8_t *out, int cap) {
    uint8_t p[NET_MAX_PAYLOAD + 64];
    const int pcap = NET_MAX_PAYLOAD;
    int len = 0;
    bool v1 = m->version == 1;
    switch (m->type) {
    case NET_MSG_HELLO: {
        int n = (int)strnlen(m->name, NET_NAME_MAX + 1);
        if (n < 1) return 0;
        if ((len = put_name(p, 0, pcap, m->name, NET_NAME_MAX)) < 0) return 0;
        if (v1) {
            // A value of 0 or 255 is left out, and the message then ends after the name, which
            // net_decode reads as no room.
            if (m->room_byte >= 1 && m->room_byte <= 254) p[len++] = m->room_byte;
            break;
        }
        // Version 2 HELLO has a fixed size of 128, yet its fields follow the name directly: with
        // "Ann" the mode is at offset 4 and the room name's length at 8. Clearing the rest keeps
        // stale stack bytes out of the datagram.
        memset(p + len, 0, (size_t)(NET_HELLO_V2_SIZE - len));
        p[len] = m->mode;
        p[len + 1] = m->max_players;
        net_wr16(p + len + 2, m->frame_size);
        if (put_name(p, len + 4, pcap, m->room_name, NET_ROOM_NAME_MAX) < 0) return 0;
        len = NET_HELLO_V2_SIZE;
        break;
    }
    case NET_MSG_WELCOME:
    case NET_MSG_ROSTER:
    case NET_MSG_GO: {
        if (m->type == NET_MSG_WELCOME) {
            p[len++] = m->slot;
            p[len++] = m->running;
            net_wr32(p + len, m->session_id);
            len += 4;
            if (!v1) {
                p[len++] = m->reason;
                p[len++] = m->max_players;
                net_wr16(p + len, m->frame_size);
                len += 2;
            }
        } else if (m->type == NET_MSG_ROSTER) {
            p[len++] = m->running;
            net_wr32(p + len, m->session_id);
            len += 4;
        } else {
            net_wr32(p, m->session_id);
            len = 4;
        }
        // The roster starts where the fixed fields end: at 6 or 10 in WELCOME for version 1 or 2,
        // at 5 in ROSTER and at 4 in GO. net_decode uses the same offsets.
        int r = net_roster_write(p + len, pcap - len, m->roster, m->roster_count);
        if (r < 0) return 0;
        len += r;
        break;
    }
    case NET_MSG_READY:
        p[len++] = m->ready;
        break;
    case NET_MSG_FRAME:
        // The receiver accepts a frame only at exactly the game's frame size, so any other length
        // is refused here.
        if (m->data_len != game->frame_size || !m->data) return 0;
        if (m->data_len + NET_FRAME_HEADER > pcap) return 0;
        net_wr32(p, m->session_id);
        net_wr32(p + 4, m->frame_no);
        p[8] = m->slot;
        memcpy(p + NET_FRAME_HEADER, m->data, (size_t)m->data_len);
        len = NET_FRAME_HEADER + m->data_len;
        break;
    case NET_MSG_PING:
    case NET_MSG_PONG:
        net_wr32(p, m->tick);
        len = 4;
        break;
    case NET_MSG_GO_ACK:
        net_wr16(p, m->ack_seq);
        len = 2;
        break;
    case NET_MSG_INFO:
        // Version 1 puts its two single bytes before the name, while version 2 puts three 16-bit
        // counts after it.
        if (v1) {
            p[0] = m->running;
            p[1] = (uint8_t)m->players;
            if ((len = put_name(p, 2, pcap, m->name, NET_NAME_MAX)) < 0) return 0;
        } else {
            if ((len = put_name(p, 0, pcap, m->name, NET_NAME_MAX)) < 0) return 0;
            net_wr16(p + len, m->players);
            net_wr16(p + len + 2, m->rooms);
            net_wr16(p + len + 4, m->open_rooms);
            len += 6;
        }
        break;
    case NET_MSG_CHAT: {
        int n = (int)strnlen(m->text, NET_CHAT_MAX + 1);
        // Text that is too long is refused, not cut. It carries no length of its own: it runs to
        // the end of the payload, so nothing can follow it.
        if (n > NET_CHAT_MAX) return 0;
        if (m->to_clients) p[len++] = m->slot;
        memcpy(p + len, m->text, (size_t)n);
        len += n;
        break;
    }
    case NET_MSG_ROOMS:
        if ((len = put_rooms(p, pcap, m)) < 0) return 0;
        break;
    case NET_MSG_RENAME:
        if (!m->name[0]) return 0;
        if ((len = put_name(p, 0, pcap, m->name, NET_NAME_MAX)) < 0) return 0;
        break;
    case NET_MSG_DELETE_ROOM:
        // Version 2 names the room in the header and sends an empty payload.
        if (v1) {
            if (m->room_byte < 1 || m->room_byte > 254) return 0;
            p[len++] = m->room_byte;
        }
        break;
    case NET_MSG_CHAT_HISTORY: {
        net_wr32(p, m->age);
        if ((len = put_name(p, 4, pcap, m->name, NET_NAME_MAX)) < 0) return 0;
        int n = (int)strnlen(m->text, NET_CHAT_MAX + 1);
        if (n > NET_CHAT_MAX) return 0;
        memcpy(p + len, m->text, (size_t)n);
        len += n;
        break;
    }
    // These types carry no payload, so only a header is sent.
    case NET_MSG_START:
    case NET_MSG_LEAVE:
    case NET_MSG_INFO_QUERY:
    case NET_MSG_ROOMS_QUERY:
        break;
    default:
        return 0;
    }
    return net_frame(out, cap, m->version, game, m->type, m->seq, v1 ? 0 : m->room, p, len);
}

// Reads a length-prefixed name of at most max bytes at p[at]; the new offset
// or -1.
static int get_name(const uint8_t *p, int at, int size, char *dst, int max) {
    if (at + 1 > size) return -1;
    int n = p[at];
    // A name longer than max makes the message invalid, while net_roster_parse would shorten it.
    // dst needs max + 1 bytes for the terminator.
    if (n > max || at + 1 + n > size) return -1;
    memcpy(dst, p + at + 1, (size_t)n);
    dst[n] = 0;
    return at + 1 + n;
}

static int get_roster(const uint8_t *p, int at, int size, NetMsg *m) {
    // The parser counts from the start of the roster, so its result is added to at to get an
    // offset in the payload.
    int r = net_roster_parse(p + at, size - at, m->roster, &m->roster_count);
    return r < 0 ? -1 : at + r;
}

int net_decode(const NetGame *game, const uint8_t *data, int size, NetMsg *m) {
    NetPacket pk;
    if (!net_receive_test(game, data, size, &pk)) return 0;
    // An input that must survive the reset below: the payload does not show whether a CHAT begins
    // with a slot, so the caller sets to_clients before decoding.
    int to_clients = m->to_clients;
    *m = NetMsg();
    m->to_clients = to_clients;
    m->version = pk.version;
    m->type = pk.type;
    m->seq = pk.seq;
    m->room = pk.room;
    m->game_version = pk.game_version;
    const uint8_t *p = pk.payload;
    const int n = pk.length;
    bool v1 = pk.version == 1;
    int at = 0;
    switch (pk.type) {
    case NET_MSG_HELLO:
        if ((at = get_name(p, 0, n, m->name, NET_NAME_MAX)) < 0 || !m->name[0]) return 0;
        if (v1) {
            // The room byte is optional. A second extra byte is caught by the final length test.
            if (at < n) {
                m->room_byte = p[at++];
                if (m->room_byte < 1 || m->room_byte > 254) return 0;
            }
            break;
        }
        // With the size fixed at 128 and the name at most 16 bytes, the reads after the name stay
        // inside the payload.
        if (n != NET_HELLO_V2_SIZE) return 0;
        m->mode = p[at];
        m->max_players = p[at + 1];
        m->frame_size = net_rd16(p + at + 2);
        if (get_name(p, at + 4, n, m->room_name, NET_ROOM_NAME_MAX) < 0) return 0;
        // The padding is skipped without being looked at.
        at = n;
        break;
    case NET_MSG_WELCOME:
        if (n < (v1 ? 6 : 10)) return 0;
        m->slot = p[0];
        m->running = p[1];
        m->session_id = net_rd32(p + 2);
        at = 6;
        if (!v1) {
            m->reason = p[6];
            m->max_players = p[7];
            m->frame_size = net_rd16(p + 8);
            at = 10;
        }
        if ((at = get_roster(p, at, n, m)) < 0) return 0;
        break;
    case NET_MSG_ROSTER:
        if (n < 5) return 0;
        m->running = p[0];
        m->session_id = net_rd32(p + 1);
        if ((at = get_roster(p, 5, n, m)) < 0) return 0;
        break;
    case NET_MSG_GO:
        if (n < 4) return 0;
        m->session_id = net_rd32(p);
        if ((at = get_roster(p, 4, n, m)) < 0) return 0;
        break;
    case NET_MSG_READY:
        if (n < 1) return 0;
        m->ready = p[0];
        at = 1;
        break;
    case NET_MSG_FRAME:
        if (n != game->frame_size + NET_FRAME_HEADER) return 0;
        m->session_id = net_rd32(p);
        m->frame_no = net_rd32(p + 4);
        m->slot = p[8];
        // Points into the datagram, so the caller must keep that buffer for as long as it uses the
        // frame data.
        m->data = p + NET_FRAME_HEADER;
        m->data_len = game->frame_size;
        at = n;
        break;
    case NET_MSG_PING:
    case NET_MSG_PONG:
        if (n < 4) return 0;
        m->tick = net_rd32(p);
        at = 4;
        break;
    case NET_MSG_GO_ACK:
        if (n < 2) return 0;
        m->ack_seq = net_rd16(p);
        at = 2;
        break;
    case NET_MSG_INFO:
        if (v1) {
            if (n < 3) return 0;
            m->running = p[0];
            m->players = p[1];
            if ((at = get_name(p, 2, n, m->name, NET_NAME_MAX)) < 0) return 0;
        } else {
            if ((at = get_name(p, 0, n, m->name, NET_NAME_MAX)) < 0 || at + 6 > n) return 0;
            m->players = net_rd16(p + at);
            m->rooms = net_rd16(p + at + 2);
            m->open_rooms = net_rd16(p + at + 4);
            at += 6;
        }
        break;
    case NET_MSG_CHAT: {
        if (to_clients) {
            if (n < 1) return 0;
            m->slot = p[0];
            at = 1;
        }
        int t = n - at;
        if (t > NET_CHAT_MAX) return 0;
        memcpy(m->text, p + at, (size_t)t);
        m->text[t] = 0;
        at = n;
        break;
    }
    case NET_MSG_ROOMS: {
        if (n < 1) return 0;
        int count = p[0];
        // Tested before the loop because room_list has only NET_ROOMS_MAX entries.
        if (count > NET_ROOMS_MAX) return 0;
        at = 1;
        for (int i = 0; i < count; i++) {
            RoomEntry &r = m->room_list[i];
            int fixed = v1 ? 4 : 8;
            if (at + fixed > n) return 0;
            net_room_fixed(p + at, v1, &r);
            if ((at = get_name(p, at + fixed, n, r.name, 31)) < 0) return 0;
        }
        m->room_count = count;
        break;
    }
    case NET_MSG_RENAME:
        if ((at = get_name(p, 0, n, m->name, NET_NAME_MAX)) < 0 || !m->name[0]) return 0;
        break;
    case NET_MSG_DELETE_ROOM:
        // In version 2 at stays 0, so a payload of any size fails the final test.
        if (v1) {
            if (n < 1 || p[0] < 1 || p[0] > 254) return 0;
            m->room_byte = p[0];
            at = 1;
        }
        break;
    case NET_MSG_CHAT_HISTORY: {
        // Four bytes of age and at least the length byte of the name.
        if (n < 5) return 0;
        m->age = net_rd32(p);
        if ((at = get_name(p, 4, n, m->name, NET_NAME_MAX)) < 0) return 0;
        int t = n - at;
        if (t > NET_CHAT_MAX) return 0;
        memcpy(m->text, p + at, (size_t)t);
        m->text[t] = 0;
        at = n;
        break;
    }
    case NET_MSG_START:
    case NET_MSG_LEAVE:
    case NET_MSG_INFO_QUERY:
    case NET_MSG_ROOMS_QUERY:
        break;
    default:
        return 0;
    }
    // Every payload byte must have been used: a READY with two bytes leaves at 1 against n 2 and
    // fails. After a failure past the receive test, m may be partly filled.
    return at == n;
}
