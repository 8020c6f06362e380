// The online datagram protocol shared by the client and the LAN host: the two
// header versions, the message types, every payload, the roster, the limits
// and the receive test. All multi-byte fields are little-endian.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int NET_DEFAULT_PORT = 27750;
constexpr int NET_HEADER_V1 = 10;      // "QVZ1" type 0 seq length
constexpr int NET_HEADER_V2 = 16;      // ... game_id game_version room
constexpr int NET_MAX_PAYLOAD = 1097;  // senders refuse anything longer
constexpr int NET_MAX_DATAGRAM = NET_HEADER_V2 + NET_MAX_PAYLOAD;  // 1113
constexpr int NET_DISCOVER_MAX = 512;  // discovery answers are read up to this
constexpr int NET_MAX_FRAME_SIZE = 1024;
constexpr int NET_ROSTER_MAX = 16;
constexpr int NET_NAME_MAX = 16;       // player and host names on the wire
constexpr int NET_ROOM_NAME_MAX = 24;  // a new room's name in HELLO
constexpr int NET_CHAT_MAX = 96;
constexpr int NET_HELLO_V2_SIZE = 128;
constexpr int NET_ROOMS_MAX = 32;
constexpr int NET_FRAME_HEADER = 9;    // session id, frame number, slot

enum NetMsgType : uint8_t {
    NET_MSG_HELLO = 1,
    NET_MSG_WELCOME = 2,
    NET_MSG_ROSTER = 3,
    NET_MSG_READY = 4,
    NET_MSG_START = 5,
    NET_MSG_GO = 6,
    NET_MSG_LEAVE = 7,
    NET_MSG_FRAME = 8,
    NET_MSG_PING = 9,
    NET_MSG_PONG = 10,
    NET_MSG_GO_ACK = 11,
    NET_MSG_INFO_QUERY = 12,
    NET_MSG_INFO = 13,
    NET_MSG_CHAT = 14,
    NET_MSG_ROOMS_QUERY = 15,
    NET_MSG_ROOMS = 16,
    NET_MSG_RENAME = 17,
    NET_MSG_DELETE_ROOM = 18,
    NET_MSG_CHAT_HISTORY = 19,
};
constexpr int NET_MSG_FIRST = 1;
constexpr int NET_MSG_LAST = 19;
// "HELLO", "WELCOME", ... for a type, "?" outside 1..19.
const char *net_msg_name(int type);

// WELCOME refusal reasons (slot 255).
enum NetRefusal : uint8_t {
    NET_REFUSE_ROOM_FULL = 1,
    NET_REFUSE_IN_PROGRESS = 2,
    NET_REFUSE_NO_ROOM = 3,
    NET_REFUSE_VERSION = 4,
    NET_REFUSE_ADDRESS = 5,
    NET_REFUSE_SERVER_FULL = 6,
    NET_REFUSE_REQUEST = 7,
    NET_REFUSE_UNKNOWN_PING = 8,
};
constexpr uint8_t NET_SLOT_REFUSED = 255;
// The text a client shows for a refusal. Version 2: by reason ("refused" for
// any unknown one). Version 1 has no reason: "race in progress, try later"
// when the running flag is set, else "lobby full".
const char *net_refusal_text(int version, int reason, int running);

// The record through which a game side uses online play.
struct NetGame {
    char game_id[4];  // two characters and two zero bytes
    uint16_t version;
    uint8_t max_players;
    uint16_t frame_size;        // 1..1024, else online play is off
    const char *env_prefix;     // null: "ENG_NET"
    const char *session_noun;
    int32_t allow_v1;
    void (*on_session_start)(int32_t slot, int32_t players);
    void (*on_session_end)();
    int32_t (*produce_frame)(uint8_t *buf);
    void (*consume_frame)(int32_t slot, const uint8_t *data, uint32_t frame);
    void (*show_message)(const char *text, int32_t frames);
    const char *(*slot_name)(int32_t slot);
};
// "zz", version 1, 2 players, frame size 1, "ENG_NET", "game", no version 1.
extern const NetGame net_default_game;
// The game id as the 16-bit header field.
uint16_t net_game_id16(const NetGame *game);

struct RosterEntry {
    uint8_t slot;
    uint8_t ready;
    char name[NET_NAME_MAX + 1];
};

struct RoomEntry {
    uint16_t room;
    uint16_t version;
    uint8_t playing;
    uint8_t players;
    uint8_t max_players;
    uint8_t here;
    char name[32];
};

// Little-endian field access.
inline uint16_t net_rd16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

// The fixed fields of one ROOMS entry (4 bytes in version 1, 8 in version 2)
// into r; the name that follows is the caller's. Returns the fixed size.
inline int net_room_fixed(const uint8_t *p, bool v1, RoomEntry *r) {
    if (v1) {
        r->room = p[0];
        r->version = 1;
        r->playing = p[1];
        r->players = p[2];
        r->max_players = 8;
        r->here = p[3];
        return 4;
    }
    r->room = net_rd16(p);
    r->version = net_rd16(p + 2);
    r->playing = p[4];
    r->players = p[5];
    r->max_players = p[6];
    r->here = p[7];
    return 8;
}
inline uint32_t net_rd32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline void net_wr16(uint8_t *p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
inline void net_wr32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// Frames a datagram: a version 1 header (version 1) or a version 2 header
// from the game and room, then the payload. Returns the datagram length, 0
// when the payload is above 1097 bytes or does not fit in cap.
int net_frame(uint8_t *out, int cap, int version, const NetGame *game, uint8_t type, uint16_t seq,
              uint16_t room, const uint8_t *payload, int length);

// A datagram that passed the receive test.
struct NetPacket {
    int version;  // 1 or 2
    uint8_t type;
    uint16_t seq;
    uint16_t game_version;  // 0 in version 1
    uint16_t room;          // 0 in version 1
    const uint8_t *payload;
    int length;
};
// The receive test: version 2 with the game's id and a length that matches
// the datagram, or version 1 (only when the game allows it) with a matching
// length. 1 and the packet filled, else 0 (the datagram is dropped).
int net_receive_test(const NetGame *game, const uint8_t *data, int size, NetPacket *out);

// Roster: count 0..16, then slot, ready, name length and name per player.
// Parses into entries (names cut to 16 bytes). Returns the bytes read, -1
// for an invalid roster (count above 16, an entry past the end).
int net_roster_parse(const uint8_t *data, int size, RosterEntry *entries, int *count);
// Writes a roster; names are written up to 16 bytes. Returns bytes written,
// -1 when it does not fit in cap or count is outside 0..16.
int net_roster_write(uint8_t *out, int cap, const RosterEntry *entries, int count);

// Text helpers. Keeps bytes 32..255 other than 127 from src[0..n), at most
// max of them; returns the count written to dst (not terminated).
int net_printable(char *dst, const uint8_t *src, int n, int max);
// Longest prefix of s[0..n) of at most max bytes that does not end inside a
// UTF-8 character (a cut before a continuation byte moves back).
int net_utf8_cut(const char *s, int n, int max);
// Drops an incomplete UTF-8 sequence at the end of s[0..n) (a lead byte
// 0xC0..0xDF needs 2 bytes, 0xE0..0xEF 3, 0xF0 and above 4); new length.
int net_utf8_trim_tail(const char *s, int n);

// Every message as one record, for encoding a message and decoding one
// strictly (used by tests and the fuzz target; the two ends read the
// payloads in their handlers with their own minimum lengths).
struct NetMsg {
    int version = 2;
    uint8_t type = 0;
    uint16_t seq = 0;
    uint16_t room = 0;          // header room (version 2)
    uint16_t game_version = 0;  // decoded header field
    // HELLO, RENAME, INFO, CHAT_HISTORY: a name.
    char name[NET_NAME_MAX + 1] = {};
    // HELLO version 2.
    uint8_t mode = 0;
    uint8_t max_players = 0;
    uint16_t frame_size = 0;
    char room_name[NET_ROOM_NAME_MAX + 1] = {};
    // HELLO version 1: the room byte (0 = none); DELETE_ROOM version 1.
    uint8_t room_byte = 0;
    // WELCOME, ROSTER, GO.
    uint8_t slot = 0;
    uint8_t running = 0;
    uint32_t session_id = 0;
    uint8_t reason = 0;
    int roster_count = 0;
    RosterEntry roster[NET_ROSTER_MAX] = {};
    // READY.
    uint8_t ready = 0;
    // FRAME.
    uint32_t frame_no = 0;
    const uint8_t *data = nullptr;
    int data_len = 0;
    // PING, PONG.
    uint32_t tick = 0;
    // GO_ACK.
    uint16_t ack_seq = 0;
    // INFO.
    uint16_t players = 0;
    uint16_t rooms = 0;
    uint16_t open_rooms = 0;
    // CHAT (to_clients: the speaker's slot leads), CHAT_HISTORY.
    int to_clients = 0;
    char text[NET_CHAT_MAX + 1] = {};
    uint32_t age = 0;
    // ROOMS.
    int room_count = 0;
    RoomEntry room_list[NET_ROOMS_MAX] = {};
};
// Encodes a message into a datagram for the game. Returns its length, 0
// when it cannot be encoded (payload above 1097 bytes, bad fields).
int net_encode(const NetMsg *msg, const NetGame *game, uint8_t *out, int cap);
// The receive test and a strict decode of the payload for its type (the
// length exactly what the fields make). 1 and msg filled, else 0.
int net_decode(const NetGame *game, const uint8_t *data, int size, NetMsg *msg);
