/*
 * Keeps this copy from running too far ahead of its partners, and can make the incoming traffic
 * worse for testing. Pacing compares the frames sent with the newest frame from each partner and
 * waits in short sleeps, pumping the network meanwhile; the start of a wait lives in the client's
 * stall_since and outlasts a single call. The simulator sits between the socket and
 * net_check_packet: a datagram is dropped, passed straight on or queued with a due time, and
 * net_sim_deliver later releases the queue in order.
 */
#include "online/net_pace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "online/net_client.h"
#include "online/net_clock.h"
#include "online/net_proto.h"

int32_t net_lead() {
    NetClient *c = net_client();
    if (c->roster_count == 0) return 0;
    bool any = false;
    uint64_t least = 0;
    for (int i = 0; i < c->roster_count; i++) {
        int slot = c->roster[i].slot;
        if (slot == c->slot || slot > 15) continue;
        // Turns the newest frame number into a count, with 0xFFFFFFFF meaning none yet. With 10
        // frames sent and partners at frames 6 and 8 the counts are 7 and 9, so the lead is 3.
        uint64_t progress = c->peer_frame[slot] == 0xFFFFFFFFu ? 0 : (uint64_t)c->peer_frame[slot] + 1;
        if (!any || progress < least) least = progress;
        any = true;
    }
    if (!any) return 0;
    int64_t lead = (int64_t)c->frames_sent - (int64_t)least;
    if (lead > 0x7FFFFFFF) lead = 0x7FFFFFFF;
    if (lead < -0x7FFFFFFF) lead = -0x7FFFFFFF;
    return (int32_t)lead;
}

int32_t net_lead_limit() {
    int64_t ping = net_client()->ping_ms;
    if (ping < 0) ping = 0;
    // Adding 999 rounds the division up: a ping of 50 ms gives 3999 / 1000 = 3 frames, plus 2
    // makes 5. An unknown, negative ping counts as 0 and gives 2.
    int64_t limit = (ping * 60 + 999) / 1000 + 2;
    return limit > 999 ? 999 : (int32_t)limit;
}

bool net_stall_expired(uint32_t limit_ms) {
    NetClient *c = net_client();
    uint32_t now = net_now_ms();
    // Zero means no wait is under way, so a clock reading of 0 is stored as 1. Expiry leaves the
    // value set: later calls expire at once, and the game runs on until net_wait_for_peers sees
    // the lead back within the limit.
    if (c->stall_since == 0) c->stall_since = now ? now : 1;
    uint32_t waited = now - c->stall_since;
    if (waited < limit_ms) {
        c->stall_count++;
        return false;
    }
    // Logs only in the first 20 ms past the limit, so a long stall does not print on every frame.
    if (c->debug > 0 && waited - limit_ms < 20) {
        fprintf(stderr, "[NET] stall timeout (lead %d, sent %u, from peers:",
                c->state == NET_SESSION ? net_lead() : 0, c->frames_sent);
        for (int i = 0; i < c->roster_count; i++) {
            int slot = c->roster[i].slot;
            if (slot == c->slot || slot > 15) continue;
            fprintf(stderr, " %d:%d", slot, (int)c->peer_frame[slot]);
        }
        fprintf(stderr, "): running on\n");
    }
    return true;
}

uint32_t net_wait_for_peers(int32_t lead_limit, uint32_t limit_ms) {
    NetClient *c = net_client();
    uint32_t start = net_now_ms(), last_resend = start;
    for (;;) {
        // Read again on each pass because the pump may end the session; the lead then counts as 0
        // and the wait is over.
        int32_t lead = c->state == NET_SESSION ? net_lead() : 0;
        if (lead <= lead_limit) {
            c->stall_since = 0;
            break;
        }
        if (net_stall_expired(limit_ms)) break;
        net_pump_no_send();
        uint32_t now = net_now_ms();
        if (now - last_resend >= 20) {
            // A partner may be held up by the loss of this very frame, and then both sides would
            // wait for each other until the limit.
            if (c->state == NET_SESSION && c->have_last_frame)
                net_send(c->protocol, NET_MSG_FRAME, 0, c->room, c->last_frame,
                         NET_FRAME_HEADER + net_game()->frame_size);
            last_resend = now;
        }
        net_sleep_ms(1);
    }
    return net_now_ms() - start;
}

// ---- simulator ----

struct SimItem {
    uint32_t due;
    int32_t length;
    uint8_t data[NET_MAX_DATAGRAM];
};

constexpr int SIM_QUEUE = 256;
// A loss of -1 marks the switches as not read yet.
static int32_t sim_loss = -1, sim_stall, sim_burst = 1, sim_delay, sim_jitter;
static int32_t sim_burst_left;
static uint32_t sim_rng = 12345;
static uint32_t sim_stall_until, sim_last_ms, sim_last_due;
static SimItem *sim_queue;  // allocated at configuration, kept for the run
static int sim_head, sim_count;

static uint32_t sim_draw() {
    sim_rng = sim_rng * 1103515245u + 12345u;
    // The low bits of this kind of generator repeat quickly, so they are shifted out.
    return sim_rng >> 8;
}

static void sim_configure() {
    sim_loss = 0;
    sim_stall = sim_delay = sim_jitter = 0;
    sim_burst = 1;
    const char *v = net_switch("SIM");
    if (!v || !v[0]) return;
    int loss = 0, stall = 0, burst = 1, delay = 0, jitter = 0;
    // Fields left out keep their defaults: "5,200" means 5% loss and 200 ms stalls, with burst 1
    // and no delay.
    int got = sscanf(v, "%d,%d,%d,%d,%d", &loss, &stall, &burst, &delay, &jitter);
    if (got < 1) return;
    sim_loss = loss;
    sim_stall = stall;
    sim_burst = burst < 1 ? 1 : burst;
    sim_delay = delay < 0 ? 0 : delay;
    sim_jitter = jitter < 0 ? 0 : jitter;
    if (const char *seed = net_switch("SIM_SEED")) sim_rng = (uint32_t)strtoul(seed, nullptr, 0);
    if (!sim_queue) sim_queue = (SimItem *)calloc(SIM_QUEUE, sizeof(SimItem));
    if (!sim_queue) sim_stall = sim_loss = 0;
    const NetGame *g = net_game();
    fprintf(stderr,
            "[NET] %s_SIM: loss %d%%, stalls of %d ms (~1 per 2 s), burst %d, delay %d+0..%d ms\n",
            g->env_prefix ? g->env_prefix : "ENG_NET", sim_loss, sim_stall, sim_burst, sim_delay,
            sim_jitter);
}

static void sim_hand_on(const uint8_t *data, int size) {
    if (size > 9) net_check_packet(data, size, net_now_ms());
}

void net_sim_receive(const uint8_t *data, int size) {
    if (sim_loss == -1) sim_configure();
    uint32_t now = net_now_ms();
    uint32_t draw = 0;
    if (sim_loss > 0) {
        if (sim_burst_left > 0) {
            sim_burst_left--;
            return;
        }
        draw = sim_draw();
        if ((int32_t)(draw % 100) < sim_loss) {
            // One hit costs a whole burst: with burst 3 this datagram and the next two are lost.
            sim_burst_left = sim_burst - 1;
            return;
        }
    } else {
        if (sim_stall == 0 && sim_delay == 0 && sim_jitter == 0) {
            sim_hand_on(data, size);
            return;
        }
        if (sim_burst_left > 0) {
            sim_burst_left--;
            return;
        }
        draw = sim_draw();
    }
    (void)draw;
    if (!sim_queue) {  // no queue: nothing can be held
        sim_hand_on(data, size);
        return;
    }
    if (sim_stall > 0 && (int32_t)(now - sim_stall_until) >= 0 && now != sim_last_ms) {
        uint32_t d = sim_draw();
        uint32_t gap = now - sim_last_ms;
        // The chance grows with the time since the last draw, up to 100 ms: a 20 ms gap gives 20
        // in 2000, about one stall every 2 seconds. A setting of 200 stalls for 100 to 200 ms.
        if (d % 2000 < (gap < 100 ? gap : 100)) {
            uint32_t half = (uint32_t)sim_stall / 2;
            sim_stall_until = now + half + sim_draw() % (half + 1);
        }
        sim_last_ms = now;
    }
    if (size > NET_MAX_DATAGRAM || sim_count >= SIM_QUEUE) return;
    uint32_t due = (int32_t)(sim_stall_until - now) > 0 ? sim_stall_until : now;
    if (sim_delay > 0 || sim_jitter > 0) {
        uint32_t at = now + (uint32_t)sim_delay + (sim_jitter > 0 ? sim_draw() % (uint32_t)(sim_jitter + 1) : 0);
        if ((int32_t)(at - due) > 0) due = at;
    }
    // Jitter must not reorder datagrams: one due at 1060 behind one due at 1070 is moved to 1070.
    // This lets net_sim_deliver look at the head alone.
    if (sim_count > 0 && (int32_t)(sim_last_due - due) > 0) due = sim_last_due;
    sim_last_due = due;
    SimItem &it = sim_queue[(sim_head + sim_count) % SIM_QUEUE];
    it.due = due;
    it.length = size;
    memcpy(it.data, data, (size_t)size);
    sim_count++;
}

void net_sim_deliver() {
    while (sim_count > 0 && net_client()->socket >= 0) {
        SimItem &it = sim_queue[sim_head];
        if ((int32_t)(net_now_ms() - it.due) < 0) break;
        // The item leaves the queue before it is handled, so a net_sim_clear during handling is
        // not followed by a decrement below zero.
        sim_head = (sim_head + 1) % SIM_QUEUE;
        sim_count--;
        sim_hand_on(it.data, it.length);
    }
}

void net_sim_clear() {
    sim_head = sim_count = 0;
}

// The queue's memory is kept and used again by the next configuration.
void net_sim_reset() {
    net_sim_clear();
    sim_loss = -1;
    sim_stall = sim_delay = sim_jitter = 0;
    sim_burst = 1;
    sim_burst_left = 0;
    sim_rng = 12345;
    sim_stall_until = sim_last_ms = sim_last_due = 0;
}

int net_sim_queued() { return sim_count; }
