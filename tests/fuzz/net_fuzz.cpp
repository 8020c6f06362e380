// libFuzzer target for the online protocol: the receive test, the strict
// decoder, the roster parser, the LAN host's handling of datagrams from a
// few senders, the client's message handling in each of its states and the
// discovery answer parser, with the clock moved between datagrams. No socket
// is opened; the host runs detached and nothing is sent.
//
// Input: one byte choosing the game (bit 0: a record that also speaks
// version 1), the client's state (bits 2-3) and its protocol (bit 4), then
// records of {control byte, 2-byte length, datagram}. The control byte's
// bits 0-1 pick the sender, bits 2-4 how far the clock moves after the
// datagram, bits 5-6 where it goes (the host, the client, discovery, all).
//
// Built with -DNET_FUZZ_MAKE_SEEDS it is instead a program that writes the
// seed inputs (a HELLO, then one valid datagram of every type in both
// versions, made by the encoder) into the folder given as its argument.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "online/net_client.h"
#include "online/net_clock.h"
#include "online/net_discover.h"
#include "online/net_host.h"
#include "online/net_proto.h"

static void fz_start(int32_t slot, int32_t players) {
    if (slot < 0 || slot > 15 || players < 1 || players > 16) abort();
}
static int32_t fz_produce(uint8_t *buf) {
    buf[0] = 1;
    return 1;
}
static uint16_t fz_frame_size;
static void fz_consume(int32_t slot, const uint8_t *data, uint32_t) {
    if (slot < 0 || slot > 15) abort();
    volatile uint8_t sum = 0;
    for (int i = 0; i < fz_frame_size; i++) sum = (uint8_t)(sum + data[i]);
}
static void fz_show(const char *text, int32_t) {
    if (strlen(text) > 200) abort();
}
static const char *fz_slot_name(int32_t slot) { return slot & 1 ? "odd" : nullptr; }

static const NetGame fuzz_games[2] = {
    {{'q', 'p', 0, 0}, 3, 4, 8, "QP7_FZ", "race", 0,
     fz_start, nullptr, fz_produce, fz_consume, fz_show, fz_slot_name},
    {{'t', 't', 0, 0}, 7, 3, 6, "TT_FZ", "round", 1,
     fz_start, nullptr, fz_produce, fz_consume, fz_show, fz_slot_name},
};

#ifndef NET_FUZZ_MAKE_SEEDS

static uint32_t fuzz_clock;
static uint32_t fuzz_clock_read() { return fuzz_clock; }
static sockaddr_storage senders[4];
static int sender_len[4];

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    net_set_clock(fuzz_clock_read);
    for (int i = 0; i < 3; i++) {
        sockaddr_in *a = (sockaddr_in *)&senders[i];
        a->sin_family = AF_INET;
        a->sin_port = htons((uint16_t)(40000 + i));
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sender_len[i] = sizeof(sockaddr_in);
    }
    sockaddr_in6 *b = (sockaddr_in6 *)&senders[3];
    b->sin6_family = AF_INET6;
    b->sin6_port = htons(40000);
    b->sin6_addr = in6addr_loopback;
    sender_len[3] = sizeof(sockaddr_in6);
    return 0;
}

static void check_host() {
    const LanHost *h = netd_state();
    if (h->max_players < 2 || h->max_players > 16) abort();
    if (h->session_running && h->session_id == 0) abort();
    for (int i = 0; i < 16; i++) {
        const LanHostSlot &s = h->slots[i];
        if (!s.in_use) continue;
        if (i >= h->max_players) abort();
        size_t n = strnlen(s.name, sizeof s.name);
        if (n > NET_NAME_MAX) abort();
        for (size_t k = 0; k < n; k++)
            if ((uint8_t)s.name[k] < 32 || (uint8_t)s.name[k] == 127) abort();
        if (net_utf8_trim_tail(s.name, (int)n) != (int)n) abort();
    }
}

// The client in a given state, without a socket or a server (so a rejoin
// after a drop stops at "no server set").
static void client_begin(const NetGame *game, int state, int protocol) {
    net_client_reset();
    net_register_game(game);
    fz_frame_size = game->frame_size;
    NetClient *c = net_client();
    c->protocol = protocol;
    c->state = state;
    c->hello_seq = 1;
    if (state >= NET_LOBBY) {
        c->slot = 1;
        c->roster_count = 2;
        c->roster[0] = {0, 1, "zero"};
        c->roster[1] = {1, 1, "one"};
    }
    if (state == NET_SESSION) {
        c->session_id = 0x11223344;
        for (uint32_t &f : c->peer_frame) f = 0xFFFFFFFFu;
    }
}

static void check_client() {
    const NetClient *c = net_client();
    if (c->roster_count < 0 || c->roster_count > NET_ROSTER_MAX) abort();
    if (c->room_count < 0 || c->room_count > NET_ROOMS_MAX) abort();
    if (c->slot < -1 || c->slot > 15) abort();
    if (c->chat.count < 0 || c->chat.count > NET_CHAT_LINES) abort();
    for (int i = 0; i < c->roster_count; i++)
        if (c->roster[i].slot > 15 || strnlen(c->roster[i].name, 17) > 16) abort();
    for (int i = 0; i < c->room_count; i++)
        if (strnlen(c->rooms[i].name, 32) > 31) abort();
    for (int i = 0; i < c->chat.count; i++)
        if (strnlen(c->chat.lines[i], NET_CHAT_LINE_SIZE) >= NET_CHAT_LINE_SIZE) abort();
    if (net_found_count() < 0 || net_found_count() > NET_FOUND_MAX) abort();
    char buf[200];
    for (int i = 0; i < net_found_count(); i++)
        if (!net_found_entry(i, buf, sizeof buf, buf, sizeof buf)) abort();
    net_status_text(buf, sizeof buf);
}

static void check_parsers(const NetGame *game, const uint8_t *d, int n) {
    NetPacket pk;
    if (net_receive_test(game, d, n, &pk)) {
        if (pk.length < 0 || pk.payload + pk.length != d + n) abort();
        RosterEntry r[NET_ROSTER_MAX];
        int count = -1;
        int used = net_roster_parse(pk.payload, pk.length, r, &count);
        if (used > pk.length || (used >= 0 && (count < 0 || count > NET_ROSTER_MAX))) abort();
    }
    for (int dir = 0; dir < 2; dir++) {
        NetMsg m;
        m.to_clients = dir;
        if (!net_decode(game, d, n, &m)) continue;
        // What decodes strictly encodes again, and that decodes too.
        uint8_t again[NET_MAX_DATAGRAM];
        int k = net_encode(&m, game, again, (int)sizeof again);
        if (k <= 0) abort();
        NetMsg m2;
        m2.to_clients = dir;
        if (!net_decode(game, again, k, &m2) || m2.type != m.type) abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const NetGame *game = &fuzz_games[data[0] & 1];
    static const uint32_t steps[8] = {0, 1, 499, 500, 2000, 5001, 90001, 900001};
    fuzz_clock = 1000;
    netd_begin_detached(game);
    client_begin(game, (data[0] >> 2) & 3, (data[0] & 0x10) && game->allow_v1 ? 1 : 2);
    net_discover_reset();
    size_t at = 1;
    while (at + 3 <= size) {
        uint8_t ctl = data[at];
        size_t len = (size_t)data[at + 1] | (size_t)data[at + 2] << 8;
        at += 3;
        if (len > size - at) len = size - at;
        // A copy of exactly the datagram's bytes, so reads past it are found.
        std::vector<uint8_t> d(data + at, data + at + len);
        at += len;
        check_parsers(game, d.data(), (int)d.size());
        int who = ctl & 3, where = (ctl >> 5) & 3;
        const sockaddr *from = (const sockaddr *)&senders[who];
        if (where == 0 || where == 3)
            netd_handle_datagram(from, sender_len[who], d.data(), (int)d.size());
        if (where == 1 || where == 3) net_check_packet(d.data(), (int)d.size(), fuzz_clock);
        if (where == 2 || where == 3)
            net_discover_answer(from, sender_len[who], d.data(), (int)d.size());
        fuzz_clock += steps[(ctl >> 2) & 7];
        netd_check_clocks();
        check_host();
        check_client();
    }
    netd_stop();
    net_client_reset();
    return 0;
}

#else  // seed maker

static std::vector<uint8_t> record(int ctl, const uint8_t *d, int n) {
    std::vector<uint8_t> r = {(uint8_t)ctl, (uint8_t)n, (uint8_t)(n >> 8)};
    r.insert(r.end(), d, d + n);
    return r;
}

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    static uint8_t frame_data[1024];
    int files = 0;
    for (int g = 0; g < 2; g++) {
        const NetGame *game = &fuzz_games[g];
        for (int version = 1; version <= 2; version++) {
            if (version == 1 && !game->allow_v1) continue;
            uint8_t hello_buf[NET_MAX_DATAGRAM];
            NetMsg hello;
            hello.version = version;
            hello.type = NET_MSG_HELLO;
            hello.seq = 1;
            strcpy(hello.name, "seed");
            hello.frame_size = game->frame_size;
            int hn = net_encode(&hello, game, hello_buf, (int)sizeof hello_buf);
            for (int type = NET_MSG_FIRST; type <= NET_MSG_LAST; type++) {
                NetMsg m;
                m.version = version;
                m.type = (uint8_t)type;
                m.seq = type == NET_MSG_GO ? 1 : 0;
                m.room = version == 2 ? 1 : 0;
                strcpy(m.name, "name");
                strcpy(m.text, "a line of chat");
                m.frame_size = game->frame_size;
                m.roster_count = 2;
                m.roster[0] = {0, 1, "seed"};
                m.roster[1] = {1, 0, "other"};
                m.data = frame_data;
                m.data_len = game->frame_size;
                m.tick = 1234;
                m.ack_seq = 1;
                m.ready = 1;
                m.room_count = 1;
                m.room_list[0] = {1, game->version, 0, 1, 4, 1, "room"};
                m.room_byte = 1;
                m.players = 1;
                m.rooms = 1;
                m.open_rooms = 1;
                m.to_clients = type == NET_MSG_CHAT && version == 1;
                uint8_t buf[NET_MAX_DATAGRAM];
                int n = net_encode(&m, game, buf, (int)sizeof buf);
                if (n <= 0) {
                    fprintf(stderr, "cannot encode type %d version %d\n", type, version);
                    return 1;
                }
                std::vector<uint8_t> in = {(uint8_t)g};
                auto h = record(0, hello_buf, hn);
                in.insert(in.end(), h.begin(), h.end());
                auto r = record(0, buf, n);
                in.insert(in.end(), r.begin(), r.end());
                char path[512];
                snprintf(path, sizeof path, "%s/%s-v%d-%s", argv[1], game->game_id, version,
                         net_msg_name(type));
                FILE *f = fopen(path, "wb");
                if (!f || fwrite(in.data(), 1, in.size(), f) != in.size()) return 1;
                fclose(f);
                files++;
                // The same datagram to the client in each state, and to discovery.
                for (int state = 0; state < 4; state++) {
                    std::vector<uint8_t> c = {(uint8_t)(g | state << 2 | (version == 1) << 4)};
                    auto rc = record(1 << 5 | (state == 3 ? 2 : 0), buf, n);
                    c.insert(c.end(), rc.begin(), rc.end());
                    snprintf(path, sizeof path, "%s/%s-v%d-%s-client%d", argv[1], game->game_id,
                             version, net_msg_name(type), state);
                    f = fopen(path, "wb");
                    if (!f || fwrite(c.data(), 1, c.size(), f) != c.size()) return 1;
                    fclose(f);
                    files++;
                }
            }
        }
    }
    printf("%d seeds\n", files);
    return 0;
}

#endif
