// Serial channels on bare peripherals: frame timing, the transmit phases,
// the receive queue, SSR rules, clocked transfers and the requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "subcpu/h8_context.h"
#include "subcpu/h8_periph.h"
#include "subcpu/h8_sci.h"

namespace {

struct Sent {
    int channel;
    uint8_t byte;
    int64_t time;
    bool operator==(const Sent &o) const { return channel == o.channel && byte == o.byte && time == o.time; }
};
std::vector<Sent> sent;
std::vector<std::string> events;
uint8_t next_rx = 0x30;

void on_tx(void *, int ch, uint8_t b, int64_t t) { sent.push_back({ch, b, t}); }
uint8_t on_rx(void *, int ch) {
    events.push_back("rx " + std::to_string(ch));
    return next_rx++;
}
void on_sync(void *, int ch, uint8_t b) { events.push_back("sync " + std::to_string(ch) + " " + std::to_string(b)); }

struct Chip {
    H8Context ctx{};
    H8Peripherals p;
    explicit Chip(int variant) {
        h8_init(&p, variant, &ctx, nullptr);
        p.serial_tx = on_tx;
        p.serial_rx = on_rx;
        p.sync_tx = on_sync;
        h8_reset(&p);
        sent.clear();
        events.clear();
        next_rx = 0x30;
    }
    // Register r (0 SMR ... 5 RDR) of a channel.
    uint32_t reg(int ch, int r) const {
        if (p.variant == 0) return 0xFFFF00u + (ch ? 0xB8 : 0xB0) + r;
        return 0xFF00u + (ch ? 0x88 : 0xD8) + r;
    }
    uint8_t rd(int ch, int r) { return h8_reg_read(&p, reg(ch, r)); }
    void wr(int ch, int r, uint8_t v) { h8_reg_write(&p, reg(ch, r), v); }
    void at(int64_t s) {
        ctx.states = s;
        h8_catch_up(&p);
    }
    // Writes TDR and hands it over (SSR read, TDRE written 0).
    void send(int ch, uint8_t b) {
        wr(ch, 3, b);
        uint8_t ssr = rd(ch, 4);
        wr(ch, 4, (uint8_t)(ssr & 0x7F));
    }
};

TEST(H8Sci, JvsLineByteTimingAndASecondByte) {
    Chip c(0);
    c.p.sci[0].bit_time = 147;
    c.wr(0, 2, 0x22);  // TE, external clock
    c.at(1000);
    c.send(0, 0x41);
    EXPECT_EQ(c.p.sci[0].tx_frame_end, 2478);  // started at 1008
    EXPECT_EQ(c.rd(0, 4) & 0x84, 0x80);  // the byte left TDR: TDRE again, TEND clear
    // The second byte is written while the first shifts.
    c.at(1500);
    c.send(0, 0x42);
    c.at(2330);
    EXPECT_TRUE(sent.empty());
    c.at(2331);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Sent{0, 0x41, 2404}));
    EXPECT_EQ(c.rd(0, 4) & 0x84, 0x80);  // TDR taken at the data point: TDRE again, not TEND
    c.at(2478);
    EXPECT_EQ(c.p.sci[0].tx_frame_end, 2478 + 1470);  // no alignment for the next byte
    c.at(10000);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], (Sent{0, 0x42, 2478 + 1470 - 147 + 73}));
    EXPECT_EQ(c.rd(0, 4) & 0x84, 0x84);  // TEND: idle
}

TEST(H8Sci, FrameLengths) {
    struct Case { uint8_t smr, brr, scr; uint32_t bit_time; int64_t frame; };
    const Case cases[] = {
        {0x00, 0, 0x00, 0, 320},           {0x00, 3, 0x00, 0, 1280},        {0x01, 3, 0x00, 0, 5120},
        {0x03, 0, 0x00, 0, 20480},         {0x40, 0, 0x00, 0, 288},         {0x20, 0, 0x00, 0, 352},
        {0x08, 0, 0x00, 0, 352},           {0x68, 1, 0x00, 0, 64 * 11},     {0x80, 0, 0x00, 0, 32},
        {0x81, 2, 0x00, 0, 16 * 3 * 8},    {0xC8, 0, 0x00, 0, 32},          {0x00, 0, 0x02, 147, 1470},
        {0x00, 9, 0x02, 0, 1470},          {0x80, 0, 0x02, 100, 800},       {0x08, 0, 0x02, 128, 1408},
    };
    for (const Case &k : cases) {
        H8SerialChannel ch{};
        ch.smr = k.smr, ch.brr = k.brr, ch.scr = k.scr, ch.bit_time = k.bit_time;
        EXPECT_EQ(h8_sci_frame_cycles(&ch), k.frame) << std::hex << (int)k.smr << " " << (int)k.brr << " "
                                                    << (int)k.scr;
    }
}

TEST(H8Sci, SsrWrites) {
    struct Case {
        uint8_t scr, ssr, read_first, write, after;
    };
    // read_first: 1 = the program read SSR before writing it.
    const Case cases[] = {
        {0x20, 0x84, 1, 0x04, 0x00},  // TE: TDRE read as 1 and written 0 clears TDRE and TEND
        {0x00, 0x84, 1, 0x04, 0x84},  // without TE nothing
        {0x20, 0x84, 0, 0x04, 0x84},  // not read first
        {0x10, 0xC4, 1, 0x84, 0x84},  // RDRF cleared where read as 1 and written 0
        {0x10, 0xC4, 0, 0x84, 0xC4},
        {0x10, 0xE4, 1, 0xDE, 0xC4},  // ORER only
        {0x00, 0x86, 1, 0xFC, 0x86},  // MPB is never written
        {0x00, 0x84, 0, 0xFF, 0x85},  // MPBT takes the written bit
        {0x00, 0x85, 0, 0xFE, 0x84},
    };
    for (const Case &k : cases) {
        Chip c(1);
        c.wr(0, 2, k.scr);
        c.p.sci[0].ssr = k.ssr;
        c.p.sci[0].tx_busy = 1;  // keep the transmitter from starting
        if (k.read_first) c.rd(0, 4);
        c.wr(0, 4, k.write);
        EXPECT_EQ(c.p.sci[0].ssr, k.after) << std::hex << (int)k.scr << " " << (int)k.ssr << " " << (int)k.write;
    }
}

TEST(H8Sci, ReceiveQueue) {
    Chip c(1);
    c.wr(0, 2, 0x50);  // RE, RIE
    h8_sci_queue_byte(&c.p, 0, 0x11, 5000);
    h8_sci_queue_byte(&c.p, 0, 0x22, 5000);
    c.at(4999);
    EXPECT_EQ(c.rd(0, 4) & 0x40, 0);  // not yet arrived
    int ui;
    EXPECT_EQ(h8_pending_vector(&c.p, &ui), -1);
    EXPECT_EQ(h8_cycles_to_next_event(&c.p), 1);
    c.at(5000);
    // Both due: the first in RDR, the second an overrun.
    EXPECT_EQ(c.rd(0, 5), 0x11);
    EXPECT_EQ(c.rd(0, 4) & 0x60, 0x60);
    EXPECT_EQ(h8_pending_vector(&c.p, &ui), 27);  // receive error first
    // The program clears both flags; the next byte goes in.
    c.wr(0, 4, 0x84);
    EXPECT_EQ(c.p.sci[0].ssr & 0x60, 0);
    h8_sci_queue_byte(&c.p, 0, 0x33, 6000);
    c.at(6000);
    EXPECT_EQ(c.rd(0, 5), 0x33);
    EXPECT_EQ(h8_pending_vector(&c.p, &ui), 28);

    // With RE clear bytes are dropped as they arrive, setting no flag.
    Chip d(0);
    for (int i = 0; i < 257; i++) h8_sci_queue_byte(&d.p, 1, (uint8_t)i, 100 + i);
    EXPECT_EQ(d.p.sci[1].queue_count, 256);  // the 257th was dropped
    d.at(1000);
    EXPECT_EQ(d.p.sci[1].queue_count, 0);
    EXPECT_EQ(d.p.sci[1].ssr, 0x84);
    // A clocked-mode receiver drops them too.
    Chip e(0);
    e.wr(1, 0, 0x80);
    e.wr(1, 2, 0x10);
    e.p.sci[1].rx_busy = 0;
    h8_sci_queue_byte(&e.p, 1, 0x55, 10);
    e.at(11);
    EXPECT_NE(e.p.sci[1].rdr, 0x55);
}

TEST(H8Sci, ClockedReceiveAndTransmit) {
    Chip c(0);
    c.wr(1, 0, 0x80);  // clocked, internal clock, BRR 0xFF from reset
    c.wr(1, 1, 0x00);  // bit = 4 states, frame 32
    c.at(101);
    c.wr(1, 2, 0x10);  // RE: a clocked receive starts at 102, ends at 134
    EXPECT_EQ(c.p.sci[1].rx_end, 134);
    c.at(133);
    EXPECT_TRUE(events.empty());
    c.at(134);
    ASSERT_EQ(events, std::vector<std::string>{"rx 1"});
    EXPECT_EQ(c.rd(1, 5), 0x30);
    EXPECT_EQ(c.rd(1, 4) & 0x40, 0x40);
    // Any write starts the next one (no error flag, none running).
    c.wr(1, 4, 0x84);
    c.at(200);
    EXPECT_EQ(c.rd(1, 5), 0x31);
    // Clearing RE stops a running receive: no byte is asked for.
    c.wr(1, 4, 0x84);
    EXPECT_EQ(c.p.sci[1].rx_busy, 1);
    c.wr(1, 2, 0x00);
    c.at(400);
    EXPECT_EQ(events.size(), 2u);
    // A clocked transmit with RE set receives along: sync_tx at the frame end.
    events.clear();
    c.wr(1, 2, 0x30);  // TE and RE
    c.at(401);
    c.send(1, 0x5A);
    int64_t end = c.p.sci[1].tx_frame_end;
    EXPECT_EQ(end, 402 + 32);
    EXPECT_EQ(c.p.sci[1].rx_end, end);
    c.at(end);
    EXPECT_EQ(events, (std::vector<std::string>{"sync 1 90", "rx 1"}));
    EXPECT_TRUE(sent.empty());  // clocked bytes do not go to serial_tx
}

TEST(H8Sci, RequestVectors) {
    struct Case { int variant, ch; uint8_t scr, ssr; int vector; };
    const Case cases[] = {
        {0, 0, 0x40, 0x20, 52}, {0, 0, 0x40, 0x10, 52}, {0, 0, 0x40, 0x40, 53}, {0, 0, 0x80, 0x80, 54},
        {0, 0, 0x04, 0x04, 55}, {0, 1, 0x40, 0x08, 56}, {0, 1, 0x40, 0x40, 57}, {0, 1, 0x80, 0x80, 58},
        {0, 1, 0x04, 0x04, 59}, {1, 0, 0x40, 0x20, 27}, {1, 0, 0x40, 0x40, 28}, {1, 0, 0x80, 0x80, 29},
        {1, 0, 0x04, 0x04, 30}, {1, 1, 0x40, 0x20, 31}, {1, 1, 0x40, 0x40, 32}, {1, 1, 0x80, 0x80, 33},
        {1, 1, 0x04, 0x04, 34}, {1, 1, 0x00, 0xFC, -1}, {0, 0, 0x3B, 0xFC, -1},
    };
    for (const Case &k : cases) {
        Chip c(k.variant);
        c.p.sci[k.ch].scr = k.scr;
        c.p.sci[k.ch].ssr = k.ssr;
        c.p.syscr |= 0x08;
        int ui;
        EXPECT_EQ(h8_pending_vector(&c.p, &ui), k.vector) << k.variant << " " << k.ch << " " << std::hex
                                                          << (int)k.scr << " " << (int)k.ssr;
    }
}

TEST(H8Sci, NextEventBoundsTheSlice) {
    Chip c(1);
    c.wr(0, 1, 0x00);  // BRR 0: bit 32, frame 320
    c.wr(0, 2, 0x20);
    c.at(7);
    c.send(0, 1);  // starts at 8 (a sixteenth of a bit is 2 states), ends at 328
    EXPECT_EQ(h8_cycles_to_next_event(&c.p), 328 - 32 - 7);
    c.at(296);
    EXPECT_EQ(h8_cycles_to_next_event(&c.p), 32);
    c.at(328);
    EXPECT_EQ(h8_cycles_to_next_event(&c.p), 4096);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].time, 296 + 16);
}

}  // namespace
