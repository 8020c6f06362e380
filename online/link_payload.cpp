// The link's online-play glue: its record, the session callbacks that arm
// and disarm the C422, and the 1024-byte payload that carries the frames the
// game transmitted (each payload repeats the newest ones, so a lost datagram
// costs nothing while a later one arrives).
#include <cstdio>
#include <cstring>

#include "core/cpu_state.h"
#include "menu/menu.h"
#include "core/c422.h"
#include "online/link.h"
#include "online/net_proto.h"

// Packs the frames the game transmits into payloads for the partner and feeds the partner's frames
// to the receive queue. A session start clears the counters and arms the C422. From then on
// link_build_payload drains the transmit queue into a history ring and sends its newest frames,
// while link_on_peer_payload checks the sender's slot and link_read_peer_payload queues the frames
// not seen before. One static record holds the state of both directions.
static LinkState link;

const NetGame link_net_game = {
    {'z', '3', 0, 0}, 1, 2, LINK_PAYLOAD_SIZE, "QP7_NET", "game", 0,
    link_on_session_start, link_on_session_end, link_build_payload, link_on_peer_payload,
    link_show_message, link_slot_name,
};

LinkState *link_state() { return &link; }

void link_reset() {
    memset(&link, 0, sizeof link);
    link.log_level = -1;
    link.session_slot = -1;
    link.partner_state = -1;
    link.lead_limit = -2;
    link.join_wait = -1;
    link.local2p_frame = -2;
    link.linkb_from = -1;
    link.last_state = 256;
    link.join_state = -1;
}

// Module state starts as link_reset leaves it.
[[maybe_unused]] static const bool link_initialised = (link_reset(), true);

int link_in_session() { return link.in_session; }
int32_t link_start_held() { return link.start_held; }
int32_t link_start_pulse() { return link.start_pulse > 0; }

void link_show_message(const char *text, int32_t frames) { menu_hint(text, frames); }

const char *link_slot_name(int32_t slot) {
    if (slot == 0) return "Left / Red (Oskarin)";
    if (slot == 1) return "Right / Blue (Velmo)";
    return "";
}

void link_on_session_start(int32_t slot, int32_t players) {
    // A slot outside 0 and 1 returns before anything is changed, so the C422 is not armed and
    // session_slot keeps its value.
    if (slot < 0 || slot > 1) {
        fprintf(stderr, "[QP7] online: slot %d -- Vortrel 2 links two cabinets; staying alone\n",
                slot);
        return;
    }
    link.session_slot = slot;
    link.have_peer_seq = 0;
    // The number, the history and frames_out start over together, because link_build_payload takes
    // frames_out as the count of history places it may read.
    link.next_seq = 0;
    link.in_session = 1;
    link.join_state = -1;
    link.partner_state = -1;
    link.start_held = link.start_pulse = link.start_presses = 0;
    memset(link.history, 0, sizeof link.history);
    link.repeats = link.frames_in = link.resends = link.frames_out = 0;
    c422_arm(1);
    fprintf(stderr, "[QP7] online: cabinet %s (slot %d of %d) -- the link is up\n",
            slot == 0 ? "Left/Red" : "Right/Blue", slot, players);
    menu_set_open(false);
    menu_hint(slot == 1 ? "Linked: you are the RIGHT / BLUE cabinet -- wait for the left player to start"
                        : "Linked: you are the LEFT / RED cabinet -- coin in and start first",
              400);
}

void link_on_session_end() {
    link.in_session = 0;
    c422_arm(0);
    link.session_slot = -1;
    link.partner_state = -1;
    fprintf(stderr, "[QP7] online: session over (link frames out %lu, in %lu, repeats %lu)\n",
            (unsigned long)link.frames_out, (unsigned long)link.frames_in,
            (unsigned long)link.repeats);
    menu_hint("The link is down: playing alone", 300);
}

// One frame the game transmitted goes into the history (or counts as a
// resend of the newest one).
static void link_store_frame(const uint16_t *words, int len) {
    // Before the first stored frame there is no newest one to compare with.
    if (link.frames_out > 0) {
        const LinkFrame *last = &link.history[(uint16_t)(link.next_seq - 1) & 63];
        if (last->word_count == len && memcmp(last->words, words, (size_t)len * 2) == 0) {
            link.resends++;
            return;
        }
    }
    if (len > LINK_FRAME_WORDS) return;
    // The low six bits of the number pick the place, so frame 70 lands in place 6, over frame 6.
    LinkFrame *f = &link.history[link.next_seq & 63];
    f->seq = link.next_seq;
    f->word_count = len;
    memcpy(f->words, words, (size_t)len * 2);
    link.next_seq++;
    link.frames_out++;
}

int32_t link_build_payload(uint8_t *buf) {
    static uint16_t scratch[LINK_QUEUE_WORDS];
    int got;
    while ((got = link_tx_queue_pop(scratch, LINK_QUEUE_WORDS)) > 0) {
        int start = 0;
        for (int i = 0; i < got; i++) {
            // LINK_END marks the last word of a frame, so one pop can yield several frames. The
            // marked word belongs to the frame it ends.
            if (!(scratch[i] & LINK_END)) continue;
            link_store_frame(scratch + start, i + 1 - start);
            start = i + 1;
        }
    }
    memset(buf, 0, LINK_PAYLOAD_SIZE);
    int n = 0;
    int total = 1;
    uint64_t stored = link.frames_out;
    // Counts back from the newest frame how many fit. Each costs four header bytes plus one byte
    // per word, on top of the leading count byte. It stops at the first that does not fit, which
    // keeps the numbers sent consecutive.
    while ((uint64_t)n < stored && n < LINK_HISTORY) {
        const LinkFrame *f = &link.history[(uint16_t)(link.next_seq - 1 - n) & 63];
        if (total + 4 + f->word_count > LINK_PAYLOAD_ENTRIES_END) break;
        total += 4 + f->word_count;
        n++;
    }
    buf[0] = (uint8_t)n;
    int pos = 1;
    // Written oldest first: the reader accepts only numbers later than the last it took, so with
    // the newest in front it would drop the others as repeats. With next_seq 10 and n 3 the order
    // is 7, 8, 9.
    for (int k = n; k >= 1; k--) {
        uint16_t seq = (uint16_t)(link.next_seq - k);
        const LinkFrame *f = &link.history[seq & 63];
        buf[pos] = (uint8_t)(seq >> 8);
        buf[pos + 1] = (uint8_t)seq;
        buf[pos + 2] = (uint8_t)(f->word_count >> 8);
        buf[pos + 3] = (uint8_t)f->word_count;
        // Only the low byte of a word travels; the reader puts LINK_END back on the last word.
        for (int i = 0; i < f->word_count; i++) buf[pos + 4 + i] = (uint8_t)f->words[i];
        pos += 4 + f->word_count;
    }
    buf[1016] = 'Z';
    buf[1017] = '3';
    buf[1018] = cpu_ram[LINK_STATE_BYTE];
    uint32_t c = board_frame_counter;
    buf[1020] = (uint8_t)(c >> 24);
    buf[1021] = (uint8_t)(c >> 16);
    buf[1022] = (uint8_t)(c >> 8);
    buf[1023] = (uint8_t)c;
    return 1;
}

void link_on_peer_payload(int32_t slot, const uint8_t *data, uint32_t frame) {
    (void)frame;
    // Only the partner's cabinet feeds this one's receive queue.
    if (!link.in_session || link.session_slot < 0 || slot != 1 - link.session_slot) return;
    link_read_peer_payload(data);
}

void link_read_peer_payload(const uint8_t *data) {
    uint32_t c = (uint32_t)data[1020] << 24 | (uint32_t)data[1021] << 16 |
                 (uint32_t)data[1022] << 8 | data[1023];
    if (c != 0) {
        // The difference is signed, so a sender whose counter is ahead gives a negative age: 1000
        // here against 1003 there is -3. That still enters the sum.
        int32_t age = (int32_t)(board_frame_counter - c);
        link.age_count++;
        link.age_sum += age;
        if (age > link.age_max) link.age_max = age;
    }
    if (data[1016] == 'Z' && data[1017] == '3') link.partner_state = data[1018];
    int n = data[0];
    int pos = 1;
    uint16_t words[LINK_FRAME_WORDS];
    for (int e = 0; e < n && pos + 4 <= LINK_PAYLOAD_ENTRIES_END; e++) {
        uint16_t seq = (uint16_t)(data[pos] << 8 | data[pos + 1]);
        int len = data[pos + 2] << 8 | data[pos + 3];
        // A bad length ends the reading, since the position of the next entry depends on it.
        // Frames already queued from this payload stay queued.
        if (len < 1 || len > LINK_FRAME_WORDS || pos + 4 + len > LINK_PAYLOAD_ENTRIES_END) break;
        // The signed 16-bit difference keeps the order across the wrap: after 65535, number 0
        // differs by 1 and is new, while 65534 differs by -1 and is a repeat. The first frame of a
        // session is taken whatever its number.
        if (link.have_peer_seq && (int16_t)(uint16_t)(seq - (uint16_t)link.last_peer_seq) <= 0) {
            link.repeats++;
        } else {
            for (int i = 0; i < len; i++) words[i] = data[pos + 4 + i];
            words[len - 1] |= LINK_END;
            link_rx_queue_push(words, len);
            link.frames_in++;
            link.last_peer_seq = (int16_t)seq;
            link.have_peer_seq = 1;
        }
        pos += 4 + len;
    }
}
