/*
 * Searches for games by sending INFO queries over UDP and collecting the answers in a fixed table.
 * A start opens the socket and sends the first round; each step then reads answers, repeats the
 * round about once a second and closes the socket after four seconds. The table outlives the
 * socket and is emptied by the next successful start or a reset. With autojoin set, a step also
 * connects the client to the first game found. The socket doubles as the running flag, so steps do
 * nothing without a start.
 */
#include "online/net_discover.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "online/net_client.h"
#include "online/net_clock.h"
#include "online/net_proto.h"

static int discover_socket = -1;
static FoundGame found[NET_FOUND_MAX];
static int found_count = 0;
static int autojoin = 0;
static uint32_t discover_start_ms, last_broadcast_ms;
static int discover_loopback_only = 0;
static int discover_port = NET_DEFAULT_PORT;

void net_discover_set_loopback_only(int flag) { discover_loopback_only = flag; }
void net_discover_set_port(int port) { discover_port = port; }
// The pointer leads into the table itself, so its contents can change with a later answer or a new
// search.
const FoundGame *net_found(int i) { return i >= 0 && i < found_count ? &found[i] : nullptr; }
bool net_discover_running() { return discover_socket >= 0; }
void net_set_autojoin(int flag) { autojoin = flag; }
int net_found_count() { return found_count; }

// Gives the port the system chose, in host byte order, or 0 when no search is running.
int net_discover_local_port() {
    if (discover_socket < 0) return 0;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(discover_socket, (sockaddr *)&a, &len) != 0) return 0;
    return ntohs(a.sin_port);
}

// Ends the search and drops its results, but keeps the port and the loopback-only setting.
void net_discover_reset() {
    if (discover_socket >= 0) close(discover_socket);
    discover_socket = -1;
    found_count = 0;
    autojoin = 0;
}

void net_discover_send(in_addr addr) {
    if (discover_socket < 0) return;
    const NetGame *g = net_game();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)discover_port);
    to.sin_addr = addr;
    uint8_t buf[NET_HEADER_V2];
    // The query has no payload, so a buffer of header size is enough. Protocol 1 servers get their
    // own query when the game allows them.
    int n = net_frame(buf, (int)sizeof buf, 2, g, NET_MSG_INFO_QUERY, 0, 0, nullptr, 0);
    sendto(discover_socket, buf, (size_t)n, MSG_DONTWAIT, (const sockaddr *)&to, sizeof to);
    if (g->allow_v1) {
        n = net_frame(buf, (int)sizeof buf, 1, g, NET_MSG_INFO_QUERY, 0, 0, nullptr, 0);
        sendto(discover_socket, buf, (size_t)n, MSG_DONTWAIT, (const sockaddr *)&to, sizeof to);
    }
}

// Asks the general broadcast address, this machine, and each interface's own broadcast address,
// since the general one may leave by a single interface. Loopback-only keeps just the second.
void net_discover_broadcast() {
    in_addr a;
    if (!discover_loopback_only) {
        a.s_addr = htonl(INADDR_BROADCAST);
        net_discover_send(a);
    }
    a.s_addr = htonl(INADDR_LOOPBACK);
    net_discover_send(a);
    ifaddrs *list = nullptr;
    if (!discover_loopback_only && getifaddrs(&list) == 0) {
        for (ifaddrs *i = list; i; i = i->ifa_next) {
            // An interface may have no address at all, so the pointer is tested before its family.
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_broadaddr) continue;
            // On a point-to-point link the same field holds the peer's address, so it is used only
            // when the interface is up and flagged for broadcast.
            if ((i->ifa_flags & (IFF_UP | IFF_BROADCAST)) != (IFF_UP | IFF_BROADCAST)) continue;
            net_discover_send(((const sockaddr_in *)i->ifa_broadaddr)->sin_addr);
        }
        freeifaddrs(list);
    }
    last_broadcast_ms = net_now_ms();
}

void net_discover_start() {
    net_game();  // the default record becomes current when none is
    if (discover_socket >= 0) close(discover_socket);
    discover_socket = -1;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    // On failure the reason goes into the client's record and no search is running; earlier
    // results stay.
    if (s < 0 || setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        if (s >= 0) close(s);
        net_copy_text(net_client()->fail_reason, sizeof net_client()->fail_reason, "socket failed");
        return;
    }
    fcntl(s, F_SETFL, fcntl(s, F_GETFL, 0) | O_NONBLOCK);
    discover_socket = s;
    found_count = 0;
    discover_start_ms = net_now_ms();
    net_discover_broadcast();
}

static bool same_addr(const sockaddr_storage &a, const sockaddr *b, int b_len) {
    if (a.ss_family != b->sa_family) return false;
    if (b->sa_family == AF_INET && b_len >= (int)sizeof(sockaddr_in)) {
        const sockaddr_in *x = (const sockaddr_in *)&a, *y = (const sockaddr_in *)b;
        return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
    }
    if (b->sa_family == AF_INET6 && b_len >= (int)sizeof(sockaddr_in6)) {
        const sockaddr_in6 *x = (const sockaddr_in6 *)&a, *y = (const sockaddr_in6 *)b;
        return x->sin6_port == y->sin6_port && memcmp(&x->sin6_addr, &y->sin6_addr, 16) == 0;
    }
    return false;
}

// Checks an answer, brings both protocols to the same set of values, then updates the sender's
// entry or adds one. Invalid answers, and new senders once the table is full, are ignored.
void net_discover_answer(const sockaddr *from, int from_len, const uint8_t *d, int size) {
    const NetGame *g = net_game();
    if (!from || from_len < (int)sizeof(sockaddr) || from_len > (int)sizeof(sockaddr_storage))
        return;
    int version, players, rooms = 1, not_joinable, name_len;
    const uint8_t *name;
    if (size >= NET_HEADER_V2 && memcmp(d, "QVZ2", 4) == 0) {
        int length = net_rd16(d + 8);
        if (d[4] != NET_MSG_INFO || length != size - NET_HEADER_V2 || length == 0) return;
        if (net_rd16(d + 10) != net_game_id16(g)) return;
        const uint8_t *p = d + NET_HEADER_V2;
        name_len = p[0];
        // The 7 bytes are the name's length byte and three 16-bit numbers after the name, so a
        // 5-byte name needs a payload of at least 12.
        if (name_len + 7 > length) return;
        version = 2;
        name = p + 1;
        players = net_rd16(p + name_len + 1);
        rooms = net_rd16(p + name_len + 3);
        int open = net_rd16(p + name_len + 5);
        // No open room means the game cannot be joined, unless the server has no rooms at all.
        not_joinable = open == 0 && rooms != 0;
    } else if (size > 9 && memcmp(d, "QVZ1", 4) == 0 && g->allow_v1) {
        int length = net_rd16(d + 8);
        if (d[4] != NET_MSG_INFO || length != size - NET_HEADER_V1 || length <= 2) return;
        const uint8_t *p = d + NET_HEADER_V1;
        name_len = p[2];
        // The header and three fixed bytes take 13, so a 20-byte answer has room for a name of at
        // most 7.
        if (name_len > size - 13) return;
        version = 1;
        not_joinable = p[0];
        players = p[1];
        name = p + 3;
        rooms = 1;
    } else {
        return;
    }
    int at = -1;
    for (int i = 0; i < found_count; i++)
        if (same_addr(found[i].addr, from, from_len)) at = i;
    // A server that answers in both protocols is listed once. Protocol 2 replaces a protocol 1
    // entry, but a protocol 1 answer leaves a known entry as it is.
    if (at >= 0 && version == 1) return;
    if (at < 0) {
        if (found_count >= NET_FOUND_MAX) return;
        at = found_count++;
    }
    FoundGame &f = found[at];
    // The entry is refilled in place, so the server keeps its index in the list.
    memset(&f, 0, sizeof f);
    memcpy(&f.addr, from, (size_t)from_len);
    char host[NI_MAXHOST] = "?";
    getnameinfo(from, (socklen_t)from_len, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
    unsigned port = from->sa_family == AF_INET ? ntohs(((const sockaddr_in *)from)->sin_port)
                                               : (unsigned)NET_DEFAULT_PORT;
    snprintf(f.addr_text, sizeof f.addr_text, "%.60s:%u", host, port);
    f.not_joinable = (uint8_t)(not_joinable ? 1 : 0);
    f.players = (uint16_t)players;
    f.room_total = (uint16_t)rooms;
    char tmp[NET_NAME_MAX];
    int k = net_printable(tmp, name, name_len, NET_NAME_MAX);
    // The name is shortened at a character boundary, and the terminator is added only in the
    // entry, not in tmp.
    k = net_utf8_cut(tmp, k, NET_NAME_MAX);
    memcpy(f.name, tmp, (size_t)k);
    f.name[k] = 0;
    if (net_client()->debug > 0)
        fprintf(stderr, "[NET] found %s '%s' %d player(s)\n", f.addr_text, f.name, players);
}

void net_discover_step() {
    if (discover_socket < 0) return;
    uint8_t buf[NET_DISCOVER_MAX];
    // At most 16 datagrams a step; the rest wait for the next one.
    for (int i = 0; i < 16; i++) {
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(discover_socket, buf, sizeof buf, MSG_TRUNC, (sockaddr *)&from, &len);
        if (n < 0) break;
        if (n > (ssize_t)sizeof buf) continue;
        net_discover_answer((const sockaddr *)&from, (int)len, buf, (int)n);
    }
    uint32_t now = net_now_ms();
    // Start sends the first round, so with regular steps the rounds fall at about 0, 1, 2 and 3
    // seconds.
    if (now - last_broadcast_ms > 999 && now - discover_start_ms <= 3999) net_discover_broadcast();
    if (now - discover_start_ms > 3999) {
        close(discover_socket);
        discover_socket = -1;
    }
    if (autojoin && net_client()->state == NET_OFFLINE && found_count > 0) {
        // Only the first entry is considered. While it cannot be joined, autojoin stays set and
        // later steps of this search look again.
        if (found[0].not_joinable) return;
        // Cleared before connecting, so one search leads to one attempt even if that fails.
        autojoin = 0;
        if (net_resolve_server(found[0].addr_text)) net_connect();
    }
}

// Either output may be left out by passing null or a size of 0. Text that does not fit is cut and
// still terminated.
bool net_found_entry(int i, char *text, size_t text_size, char *addr, size_t addr_size) {
    if (i < 0 || i >= found_count) return false;
    const FoundGame &f = found[i];
    if (text && text_size)
        snprintf(text, text_size, "%s  %s  %d player(s)%s", f.name, f.addr_text, f.players,
                 f.not_joinable ? "  [race running]" : "");
    if (addr && addr_size) snprintf(addr, addr_size, "%s", f.addr_text);
    return true;
}
