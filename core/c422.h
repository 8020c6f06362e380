// The C422 serial link chip: eight 16-bit registers on the bus, a transmit
// queue the link glue drains into network payloads and a receive queue it
// delivers into the upper half of link RAM (interrupt pin 4). It moves data
// only while armed (an online session gave this copy a cabinet slot); unarmed
// it is a plain register file with the two mask commands on pin 4.
#pragma once
#include <cstdint>

constexpr int LINK_QUEUE_WORDS = 8192;
constexpr int LINK_FRAME_WORDS = 1024;
// The most words one payload entry carries; longer frames cannot be linked.
constexpr int LINK_FRAME_MAX_SENT = 1011;
constexpr uint16_t LINK_END = 0x100;  // bit 8: the last word of a frame

// Whole frames back to back, oldest first.
struct LinkWordQueue {
    int32_t count;
    uint16_t words[LINK_QUEUE_WORDS];
};

struct C422State {
    uint16_t regs[8];  // st mask reg2 ctl reg4 cnt rx tx
    int32_t armed;
    int32_t irq_forced;
    int32_t tx_busy;
    uint64_t tx_done_cycle;
    uint64_t cycles_per_word;  // 0 until first computed
    // The frame being assembled from link RAM: count is every word taken
    // since the last end mark; only the first 1024 are kept.
    int32_t tx_frame_count;
    uint16_t tx_frame[LINK_FRAME_WORDS];
    LinkWordQueue tx_queue;
    LinkWordQueue rx_queue;
};

enum { C422_ST = 0, C422_MASK = 1, C422_REG2 = 2, C422_CTL = 3, C422_REG4 = 4, C422_CNT = 5,
       C422_RX = 6, C422_TX = 7 };

int c422_read(int index, uint32_t *out);
void c422_write(int index, uint16_t value);
// After every CPU batch: completes transmissions, delivers received frames.
void c422_tick();
int c422_arm(int flag);
int c422_is_armed();
// Snapshot loading: the register and nothing else.
void c422_set_register(int index, uint16_t value);
void c422_update_irq();
void c422_start_transmit();
// Whole frames from the front of the transmit queue within budget words;
// returns the words moved to dst.
int link_tx_queue_pop(uint16_t *dst, int budget);
// One received frame (its last word carries bit 8); old frames make room.
// A frame of 0 or more than 8192 words is refused.
void link_rx_queue_push(const uint16_t *words, int len);
void link_rx_push(const uint16_t *words, int len);

// The chip's whole state (tests, the statistics line).
C422State *c422_state();
// Power-on state, the word timing forgotten (tests).
void c422_reset();
