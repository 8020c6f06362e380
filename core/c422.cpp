// The C422 link chip.
#include "core/c422.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/board_bus.h"
#include "core/cpu_irq.h"
#include "core/cpu_state.h"
#include "gamedata/game_desc.h"
#include "core/board_hooks.h"

// Register writes and the tick work on one static chip state. While armed, a write of 2 to the
// control register copies words from link RAM into a frame being assembled, and each end mark
// moves that frame to the transmit queue, where link_tx_queue_pop takes it. Received frames wait
// in the other queue until c422_tick copies one into link RAM. Both directions report through
// status bits 2 and 4, which the mask register gates onto interrupt pin 4.
static C422State c422;

C422State *c422_state() { return &c422; }

void c422_reset() { memset(&c422, 0, sizeof c422); }

int c422_read(int index, uint32_t *out) {
    *out = c422.regs[index & 7];
    return 1;
}

void c422_set_register(int index, uint16_t value) { c422.regs[index & 7] = value; }

int c422_is_armed() { return c422.armed; }

// Recomputes the pin as a level from the whole state, so it must follow each change of status,
// mask or armed. A mask bit of 1 blocks its status bit: mask 0xFFFD inverts to 0x0002 and lets
// only the receive bit through.
void c422_update_irq() {
    int on = c422.irq_forced ||
             (c422.armed && ((uint16_t)~c422.regs[C422_MASK] & c422.regs[C422_ST] & 6) != 0);
    cpu_irq_set_pin(4, on);
}

void c422_write(int index, uint16_t value) {
    index &= 7;
    c422.regs[index] = value;
    if (index == C422_MASK) {
        // Forces the pin up even while unarmed, and it stays up until 0x000F is written; other
        // mask values do not release it.
        if (value == 0xFFFB) {
            c422.irq_forced = 1;
            cpu_irq_set_pin(4, 1);
        } else if (value == 0x000F) {
            c422.irq_forced = 0;
            c422_update_irq();
        } else if (c422.armed) {
            c422_update_irq();
        }
        return;
    }
    if (!c422.armed) return;
    if (index == C422_CTL) {
        // A control write acknowledges the finished transmission. A 2 written while one is still
        // running does only this and starts nothing.
        c422.regs[C422_ST] &= (uint16_t)~4;
        if (value == 2 && !c422.tx_busy) c422_start_transmit();
    }
    c422_update_irq();
}

// Cycles for one word of 11 bit times: a 100000000 Hz clock at 2000000 baud gives 550. The result
// is at least 1 because 0 marks it as not yet computed.
static uint64_t c422_word_cycles() {
    if (c422.cycles_per_word == 0) {
        double baud = 2000000.0;
        const char *s = getenv("QP7_LINK_BAUD");
        if (s) {
            double v = strtod(s, nullptr);
            if (v > 1000) baud = v;
        }
        uint64_t c = (uint64_t)((double)game_desc.cpu_clock_hz * 11.0 / baud);
        c422.cycles_per_word = c ? c : 1;
    }
    return c422.cycles_per_word;
}

// A finished frame from the assembly goes to the transmit queue.
static void c422_frame_done() {
    int n = c422.tx_frame_count;
    c422.tx_frame_count = 0;
    if (n > LINK_FRAME_MAX_SENT) {
        // No payload entry holds it: the partner could never receive it.
        if (board_link_log_level() >= 1)
            fprintf(stderr, "[LINK] f%u a frame of %d words is too long for the link: dropped\n",
                    board_frame_counter, n);
        return;
    }
    LinkWordQueue *q = &c422.tx_queue;
    if (q->count + n > LINK_QUEUE_WORDS) {
        if (board_link_log_level() >= 1)
            fprintf(stderr, "[LINK] f%u transmit queue full: a frame of %d words dropped\n",
                    board_frame_counter, n);
        return;
    }
    // n is at most 1011 here, so all its words are among the 1024 kept.
    memcpy(q->words + q->count, c422.tx_frame, (size_t)n * 2);
    q->count += n;
}

// Takes all the words at once; only the completion is delayed. A frame without an end mark stays
// in assembly and continues with the next transmission.
void c422_start_transmit() {
    int n = c422.regs[C422_CNT] & 0xFF;
    uint16_t tx = c422.regs[C422_TX];
    if (n) {
        const uint8_t *ram = board_vram_ptr(0x06200000);
        for (int i = 0; i < n; i++) {
            uint32_t w = (uint32_t)((tx + i) & 0x1FFF);
            uint16_t word = ram ? (uint16_t)((ram[2 * w] << 8 | ram[2 * w + 1]) & 0x1FF) : 0;
            if (c422.tx_frame_count < LINK_FRAME_WORDS) c422.tx_frame[c422.tx_frame_count] = word;
            if (c422.tx_frame_count < 0x7FFFFFFF) c422.tx_frame_count++;
            if (word & LINK_END) c422_frame_done();
        }
        // The register is stored unwrapped and masked only when used: from 0x1FFF, two words come
        // from 0x1FFF and 0, and it becomes 0x2001, which reads as 1.
        c422.regs[C422_TX] = (uint16_t)(tx + n);
    }
    c422.tx_busy = 1;
    // A count of 0 still takes one word's time, so completion always comes from the tick.
    c422.tx_done_cycle = cpu_cycle_now() + (uint64_t)(n ? n : 1) * c422_word_cycles();
}

// Words of the first frame of a queue (up to and including its first end
// mark); the whole queue when no word carries one.
static int queue_first_frame(const LinkWordQueue *q) {
    for (int i = 0; i < q->count; i++)
        if (q->words[i] & LINK_END) return i + 1;
    return q->count;
}

static void queue_drop_front(LinkWordQueue *q, int n) {
    memmove(q->words, q->words + n, (size_t)(q->count - n) * 2);
    q->count -= n;
}

void c422_tick() {
    if (!c422.armed) return;
    if (c422.tx_busy && cpu_cycle_now() >= c422.tx_done_cycle) {
        c422.regs[C422_CNT] &= 0xFF00;
        c422.regs[C422_ST] |= 4;
        c422.tx_busy = 0;
        c422_update_irq();
    }
    LinkWordQueue *q = &c422.rx_queue;
    // One frame at a time: the next waits until the program clears bit 2 by writing the status
    // register.
    if (q->count == 0 || (c422.regs[C422_ST] & 2)) return;
    int i = 0;
    while (i < q->count && !(q->words[i] & LINK_END)) i++;
    if (i == q->count) {
        q->count = 0;
        return;
    }
    int n = i + 1;
    uint8_t *ram = board_vram_ptr(0x06200000);
    uint16_t rx = c422.regs[C422_RX];
    for (int k = 0; k < n; k++) {
        // Advanced before the store, so the register ends on the last word written; 0x0FFF wraps
        // to 0.
        rx = (uint16_t)((rx + 1) & 0x0FFF);
        if (ram) {
            ram[2 * (0x1000 + rx)] = (uint8_t)(q->words[k] >> 8);
            ram[2 * (0x1000 + rx) + 1] = (uint8_t)q->words[k];
        }
    }
    c422.regs[C422_RX] = rx;
    queue_drop_front(q, n);
    c422.regs[C422_ST] |= 2;
    c422_update_irq();
}

int c422_arm(int flag) {
    int want = flag != 0;
    int level = board_link_log_level();
    // Repeating the current state must not empty the queues.
    if (c422.armed == want) return want;
    c422.armed = want;
    c422.tx_busy = 0;
    c422.tx_frame_count = 0;
    c422.tx_queue.count = 0;
    c422.rx_queue.count = 0;
    if (!want) c422.regs[C422_ST] &= (uint16_t)~6;
    if (level >= 1)
        fprintf(stderr, "[LINK] f%u C422 %s\n", board_frame_counter,
                want ? "ARMED (the link is up)" : "unarmed (plain registers)");
    // The program may have started a transmission while the chip was a plain register file; it
    // runs now.
    if (want && c422.regs[C422_CTL] == 2 && (c422.regs[C422_CNT] & 0xFF)) c422_start_transmit();
    c422_update_irq();
    return want;
}

// With frames of 5, 7 and 6 words and a budget of 15, this moves 12. A front frame longer than the
// budget stays queued and gives 0.
int link_tx_queue_pop(uint16_t *dst, int budget) {
    LinkWordQueue *q = &c422.tx_queue;
    int moved = 0;
    int pos = 0;
    while (pos < q->count) {
        int end = pos;
        while (end < q->count && !(q->words[end] & LINK_END)) end++;
        if (end == q->count) break;  // incomplete
        int len = end + 1 - pos;
        if (moved + len > budget) break;
        moved += len;
        pos = end + 1;
    }
    if (moved) {
        memcpy(dst, q->words, (size_t)moved * 2);
        queue_drop_front(q, moved);
    }
    return moved;
}

void link_rx_queue_push(const uint16_t *words, int len) {
    if (len <= 0 || len > LINK_QUEUE_WORDS) return;
    LinkWordQueue *q = &c422.rx_queue;
    int dropped = 0;
    // The backlog is held to 4096 words, but an empty queue accepts a single frame of up to 8192.
    while (q->count + len > LINK_QUEUE_WORDS || (q->count > 0 && q->count + len > 4096)) {
        queue_drop_front(q, queue_first_frame(q));
        dropped++;
    }
    if (dropped && board_link_log_level() >= 1)
        fprintf(stderr, "[LINK] f%u receive queue behind: %d old frame(s) dropped\n",
                board_frame_counter, dropped);
    memcpy(q->words + q->count, words, (size_t)len * 2);
    q->count += len;
}

void link_rx_push(const uint16_t *words, int len) {
    if (len <= LINK_QUEUE_WORDS) link_rx_queue_push(words, len);
}
