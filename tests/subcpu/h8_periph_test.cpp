// The H8 on-chip peripherals on a bare context: register maps of both chips,
// the timers' clock tables, ports, interrupts, the A/D converter, and a
// property test that lazy catch-up in jumps equals catch-up state by state.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "subcpu/h8_context.h"
#include "subcpu/h8_periph.h"

namespace {

struct Chip {
    H8Context ctx{};
    H8Peripherals p;
    explicit Chip(int variant) {
        h8_init(&p, variant, &ctx, nullptr);
        h8_reset(&p);
    }
    uint32_t reg(uint8_t low) const { return p.variant == 0 ? 0xFFFF00u | low : 0xFF00u | low; }
    uint8_t rd(uint8_t low) { return h8_reg_read(&p, reg(low)); }
    void wr(uint8_t low, uint8_t v) { h8_reg_write(&p, reg(low), v); }
    void at(int64_t states) {
        ctx.states = states;
        h8_catch_up(&p);
    }
};

// ---- Register maps ---------------------------------------------------------

struct RegCase {
    int variant;
    uint8_t addr;
    int write;  // -1: read the reset value
    uint8_t read;
};

TEST(H8PeriphRegs, ReadAndWriteMasksOfBothChips) {
    const RegCase cases[] = {
        // variant 0: timer unit
        {0, 0x60, 0x00, 0xE0}, {0, 0x60, 0xFF, 0xFF}, {0, 0x61, 0x00, 0xE0}, {0, 0x62, 0x00, 0x80},
        {0, 0x62, 0xFF, 0xFF}, {0, 0x63, 0x00, 0xC0}, {0, 0x64, 0x00, 0x80}, {0, 0x64, 0xFF, 0xFF},
        {0, 0x65, 0x00, 0x88}, {0, 0x65, 0xFF, 0xFF}, {0, 0x66, 0x00, 0xF8}, {0, 0x70, 0x05, 0xFD},
        {0, 0x67, -1, 0xF8}, {0, 0x6A, -1, 0xFF}, {0, 0x6D, -1, 0xFF}, {0, 0x68, -1, 0x00},
        {0, 0x82, 0x00, 0x80}, {0, 0x92, 0x00, 0x80}, {0, 0x9A, 0x12, 0x12},
        {0, 0x8C, 0x5A, 0x5A},  // channel 3 past GRB: plain memory
        {0, 0x90, 0x00, 0xC0}, {0, 0x91, 0x00, 0xEC}, {0, 0x91, 0xFF, 0xFF},
        // watchdog: byte writes are not taken
        {0, 0xA8, 0x55, 0x18}, {0, 0xA9, 0x55, 0x00},
        // ports, A/D, interrupt controller
        {0, 0xC5, 0x00, 0xFF}, {0, 0xD4, 0x12, 0xFF}, {0, 0xE8, -1, 0x00}, {0, 0xE9, 0xFF, 0x80},
        {0, 0xF2, -1, 0x0B}, {0, 0xF4, 0x00, 0xC0}, {0, 0xF5, 0x3F, 0xFF}, {0, 0xF6, -1, 0xC0},
        {0, 0xF8, 0xA5, 0xA5}, {0, 0xF9, 0xFF, 0xFE}, {0, 0xF9, 0x00, 0x10},
        {0, 0x20, 0x77, 0x77},  // no model: plain memory
        // variant 1
        {1, 0x90, 0x00, 0x01}, {1, 0x91, 0xFF, 0x01}, {1, 0x96, 0x03, 0x03}, {1, 0x92, 0x12, 0x12},
        {1, 0xA8, 0x00, 0x10}, {1, 0xB0, 0x00, 0xFF}, {1, 0xC3, 0x03, 0x03}, {1, 0xC4, -1, 0x09},
        {1, 0xC6, 0xFF, 0xFF}, {1, 0xC7, 0x81, 0x81}, {1, 0xC8, 0xFF, 0xFF}, {1, 0xC9, -1, 0x10},
        {1, 0xC9, 0xFF, 0x1F}, {1, 0xD1, 0x0A, 0x1A}, {1, 0xCA, -1, 0xFF}, {1, 0xD3, -1, 0xFF},
        {1, 0xCC, 0x42, 0x42}, {1, 0xE9, 0x7F, 0x00}, {1, 0x40, 0x33, 0x33},
    };
    for (const RegCase &c : cases) {
        Chip chip(c.variant);
        if (c.write >= 0) chip.wr(c.addr, (uint8_t)c.write);
        EXPECT_EQ(chip.rd(c.addr), c.read) << "variant " << c.variant << " reg " << std::hex << (int)c.addr
                                           << " write " << c.write;
        if (c.write >= 0) {
            EXPECT_EQ(chip.p.shadow_regs[c.addr], (uint8_t)c.write);
        }
    }
}

TEST(H8PeriphRegs, FlagRegistersOnlyClearWhereZeroIsWritten) {
    Chip a(0);
    a.p.tmr[1].tsr = 0x07;
    a.wr(0x71, 0xFD);  // TSR of channel 1: clear bit 1 only
    EXPECT_EQ(a.p.tmr[1].tsr, 0x05);
    a.wr(0x71, 0xFF);  // writing 1 sets nothing
    EXPECT_EQ(a.p.tmr[1].tsr, 0x05);
    a.p.isr = 0x13;
    a.wr(0xF6, 0xFE);
    EXPECT_EQ(a.p.isr, 0x12);

    Chip b(1);
    b.p.tmr8[0].tcsr = 0xE0;
    b.wr(0xC9, 0xBF);  // clears match A only; the low bits take the value
    EXPECT_EQ(b.p.tmr8[0].tcsr, 0xBF);
    b.p.frt_tcsr = 0x02;
    b.wr(0x91, 0x00);
    EXPECT_EQ(b.p.frt_tcsr, 0x00);
}

TEST(H8PeriphRegs, WatchdogTakesOnlyItsKeyedWord) {
    for (int variant = 0; variant < 2; variant++) {
        Chip c(variant);
        h8_reg_write_word(&c.p, c.reg(0xA8), 0x1234);
        EXPECT_EQ(c.p.wdt_tcsr, 0);
        h8_reg_write_word(&c.p, c.reg(0xA8), 0xA567);
        EXPECT_EQ(c.p.wdt_tcsr, 0x67);
        EXPECT_EQ(c.p.wdt_tcnt, 0x5A);
        // Any other word is two byte writes, high byte first.
        h8_reg_write_word(&c.p, c.reg(variant == 0 ? 0x6A : 0xCA), 0xBEEF);
        if (variant == 0) {
            EXPECT_EQ(c.p.tmr[0].gra, 0xBEEF);
        } else {
            EXPECT_EQ(c.p.tmr8[0].tcora, 0xBE);
            EXPECT_EQ(c.p.tmr8[0].tcorb, 0xEF);
        }
    }
}

TEST(H8PeriphRegs, OnChipRanges) {
    Chip a(0), b(1);
    EXPECT_FALSE(h8_is_onchip_address(&a.p, 0xFFFF1B));
    EXPECT_TRUE(h8_is_onchip_address(&a.p, 0xFFFF1C));
    EXPECT_TRUE(h8_is_onchip_address(&a.p, 0xFFFFFF));
    EXPECT_FALSE(h8_is_onchip_address(&a.p, 0xFFFF));
    EXPECT_FALSE(h8_is_onchip_address(&b.p, 0xFF7F));
    EXPECT_TRUE(h8_is_onchip_address(&b.p, 0xFF80));
    EXPECT_TRUE(h8_is_onchip_address(&b.p, 0xFFFF));
}

// ---- Ports -----------------------------------------------------------------

struct PortLog {
    std::vector<std::array<int, 3>> writes;
    uint8_t input = 0;
};
PortLog port_log;

uint8_t log_port_read(void *, int) { return port_log.input; }
void log_port_write(void *, int port, uint8_t value, uint8_t ddr) { port_log.writes.push_back({port, value, ddr}); }

TEST(H8PeriphPorts, ResetReportsEveryPortAndTheModelMasksMissingBits) {
    port_log = {};
    H8Context ctx{};
    H8Peripherals p;
    h8_init(&p, 0, &ctx, nullptr);
    p.port_read = log_port_read;
    p.port_write = log_port_write;
    h8_reset(&p);
    std::vector<std::array<int, 3>> want = {{4, 0xFF, 0x00}, {6, 0x7F, 0x00}, {7, 0xFF, 0x00}, {8, 0x0F, 0x10},
                                            {9, 0x3F, 0x00}, {10, 0xFF, 0x00}, {11, 0xFF, 0x00}};
    EXPECT_EQ(port_log.writes, want);

    port_log.writes.clear();
    h8_reg_write(&p, 0xFFFFC5, 0x0F);  // port 4 DDR
    h8_reg_write(&p, 0xFFFFC7, 0x05);  // port 4 DR
    want = {{4, 0xF0, 0x0F}, {4, 0xF5, 0x0F}};
    EXPECT_EQ(port_log.writes, want);
    port_log.input = 0xA0;
    EXPECT_EQ(h8_reg_read(&p, 0xFFFFC7), 0xA5);
    // Port 8 has five bits: the missing three read 1 and are never reported.
    port_log.input = 0x00;
    EXPECT_EQ(h8_reg_read(&p, 0xFFFFCF), 0xE0);
    port_log.writes.clear();
    h8_reg_write(&p, 0xFFFFCD, 0x00);
    EXPECT_EQ(p.ddr[8], 0xE0);
    want = {{8, 0x1F, 0x00}};
    EXPECT_EQ(port_log.writes, want);
    // A port whose bits are all outputs does not ask the board.
    h8_reg_write(&p, 0xFFFFC5, 0xFF);
    port_log.input = 0xFF;
    EXPECT_EQ(h8_reg_read(&p, 0xFFFFC7), 0x05);

    port_log.writes.clear();
    H8Peripherals q;
    h8_init(&q, 1, &ctx, nullptr);
    q.port_write = log_port_write;
    h8_reset(&q);
    ASSERT_EQ(port_log.writes.size(), 9u);
    EXPECT_EQ(port_log.writes[4], (std::array<int, 3>{5, 0x07, 0x00}));
    EXPECT_EQ(port_log.writes[7], (std::array<int, 3>{8, 0x7F, 0x00}));
}

// ---- Timers ----------------------------------------------------------------

TEST(H8PeriphTimers, SixteenBitChannelClockTable) {
    const int states_per_count[8] = {1, 2, 4, 8, 0, 0, 0, 0};
    for (int c = 0; c < 5; c++)
        for (int sel = 0; sel < 8; sel++) {
            Chip chip(0);
            const int base[5] = {0x64, 0x6E, 0x78, 0x82, 0x92};
            chip.wr((uint8_t)base[c], (uint8_t)sel);
            chip.wr(0x60, (uint8_t)(1 << c));
            chip.at(803);
            int d = states_per_count[sel];
            EXPECT_EQ(chip.p.tmr[c].tcnt, d ? 803 / d : 0) << "channel " << c << " sel " << sel;
            // A stopped channel does not count.
            chip.wr(0x60, 0);
            chip.at(2000);
            EXPECT_EQ(chip.p.tmr[c].tcnt, d ? 803 / d : 0);
        }
}

TEST(H8PeriphTimers, FreeRunningAndEightBitClockTables) {
    const int frc_d[4] = {2, 8, 32, 0};
    for (int sel = 0; sel < 4; sel++) {
        Chip chip(1);
        chip.wr(0x96, (uint8_t)sel);
        chip.at(6401);
        EXPECT_EQ(chip.p.frc, frc_d[sel] ? 6401 / frc_d[sel] : 0) << sel;
    }
    // Overflow of the free-running counter.
    Chip o(1);
    o.wr(0x92, 0xFF), o.wr(0x93, 0xF0);
    o.at(40);
    EXPECT_EQ(o.p.frc, 0x0004);
    EXPECT_EQ(o.p.frt_tcsr & 0x02, 0x02);

    struct Case { int ch, tcr, stcr, d; };
    const Case cases[] = {
        {0, 1, 0, 8}, {0, 2, 0, 64}, {0, 3, 0, 1024}, {0, 1, 1, 2}, {0, 2, 1, 32}, {0, 3, 1, 256},
        {1, 1, 0, 8}, {1, 2, 0, 64}, {1, 3, 0, 1024}, {1, 1, 2, 2}, {1, 2, 2, 128}, {1, 3, 2, 2048},
        {0, 0, 0, 0}, {0, 5, 0, 0}, {1, 7, 2, 0}, {1, 1, 1, 8},  // stopped; the other channel's STCR bit
    };
    for (const Case &c : cases) {
        Chip chip(1);
        chip.wr(0xC3, (uint8_t)c.stcr);
        chip.wr(c.ch ? 0xD0 : 0xC8, (uint8_t)c.tcr);
        H8Timer8 &t = chip.p.tmr8[c.ch];
        if (!c.d) {
            chip.at(100000);
            EXPECT_EQ(t.tcnt, 0) << c.ch << " " << c.tcr;
            continue;
        }
        // Counts fall half a period late: d/2, d + d/2, ...
        chip.at(100 * c.d - c.d / 2 - 1);
        EXPECT_EQ(t.tcnt, 99) << c.ch << " tcr " << c.tcr << " stcr " << c.stcr;
        chip.at(100 * c.d);
        EXPECT_EQ(t.tcnt, 100) << c.ch << " tcr " << c.tcr << " stcr " << c.stcr;
    }
}

TEST(H8PeriphTimers, CompareMatchClearsTheCounter) {
    Chip chip(0);
    chip.wr(0x64, 0x20);  // 1 state a count, cleared on A
    h8_reg_write_word(&chip.p, 0xFFFF6A, 9);
    chip.wr(0x60, 1);
    chip.at(25);
    EXPECT_EQ(chip.p.tmr[0].tcnt, 5);
    EXPECT_EQ(chip.p.tmr[0].tsr, 0x01);

    // Clear on B, overflow and match flags of an 8-bit channel.
    Chip b(1);
    b.wr(0xC8, 0x11);  // 8 states a count, cleared on B
    b.wr(0xCB, 0x0F);  // TCORB
    b.wr(0xCA, 0x03);  // TCORA
    b.at(8 * 20);
    EXPECT_EQ(b.p.tmr8[0].tcnt, 4);  // 20 counts: cleared after 16
    EXPECT_EQ(b.p.tmr8[0].tcsr & 0xE0, 0xC0);
    Chip w(1);
    w.wr(0xC8, 0x01);
    w.wr(0xCA, 0x80), w.wr(0xCB, 0x80);
    w.at(8 * 300);
    EXPECT_EQ(w.p.tmr8[0].tcnt, 300 - 256);
    EXPECT_EQ(w.p.tmr8[0].tcsr & 0xE0, 0xE0);
}

// ---- A/D converter ---------------------------------------------------------

uint16_t adc_value(void *, int channel) { return (uint16_t)(0x1000 | channel * 0x41); }

TEST(H8PeriphAdc, SingleAndScanConversions) {
    Chip c(0);
    c.p.adc_read = adc_value;
    c.at(100);
    c.wr(0xE8, 0x25);  // single, channel 5, slow clock
    EXPECT_EQ(c.p.adc_end, 366);
    c.at(365);
    EXPECT_EQ(c.rd(0xE8) & 0x80, 0);
    c.at(366);
    EXPECT_EQ(c.rd(0xE8), 0x85);  // ADF set, ADST clear
    EXPECT_EQ(c.p.addr[1], (5 * 0x41) & 0x3FF);
    EXPECT_EQ(c.rd(0xE2), (uint8_t)(c.p.addr[1] >> 2));
    EXPECT_EQ(c.rd(0xE3), (uint8_t)(c.p.addr[1] << 6));
    // ADF is cleared by writing 0 to it; writing 1 keeps it (the rest follows the value).
    c.wr(0xE8, 0x80);
    EXPECT_EQ(c.rd(0xE8), 0x80);
    c.wr(0xE8, 0x00);
    EXPECT_EQ(c.rd(0xE8), 0x00);

    // Scan of group 1, channels 4-6, fast clock: stays busy, 134 states a pass.
    c.wr(0xE8, 0x3E);
    c.at(366 + 134);
    EXPECT_EQ(c.rd(0xE8) & 0xA0, 0xA0);
    for (int j = 0; j < 3; j++) EXPECT_EQ(c.p.addr[j], ((4 + j) * 0x41) & 0x3FF);
    EXPECT_EQ(c.p.adc_end, 366 + 268);

    // Without a board callback the results are 0.
    Chip z(1);
    z.p.addr[2] = 0x155;
    z.wr(0xE8, 0x28);
    z.at(134);
    EXPECT_EQ(z.p.addr[2], 0);
    EXPECT_EQ(z.rd(0xE8) & 0x80, 0x80);
}

TEST(H8PeriphAdc, FallingTriggerStartsAConversionOnlyWithTrge) {
    Chip c(0);
    h8_adc_trigger_line(&c.p, 0);
    EXPECT_EQ(c.p.adcsr & 0x20, 0);
    h8_adc_trigger_line(&c.p, 1);
    c.wr(0xE9, 0x80);
    c.at(50);
    h8_adc_trigger_line(&c.p, 1);  // unchanged: nothing
    EXPECT_EQ(c.p.adcsr & 0x20, 0);
    h8_adc_trigger_line(&c.p, 0);
    EXPECT_EQ(c.p.adcsr & 0x20, 0x20);
    EXPECT_EQ(c.p.adc_end, 50 + 266);
    // ADF with ADIE requests vector 60 (35 on the I/O chip).
    c.wr(0xE8, 0x60);
    c.at(400);
    EXPECT_TRUE(h8_irq_source_pending(&c.p, 60));
    int ui;
    EXPECT_EQ(h8_pending_vector(&c.p, &ui), 60);
}

// ---- Interrupts ------------------------------------------------------------

TEST(H8PeriphIrq, LevelAndEdgeSensedPins) {
    Chip c(0);
    c.wr(0xF5, 0x3F);
    // Level: the flag follows the pin.
    h8_set_irq_line(&c.p, 2, 1);
    EXPECT_TRUE(h8_irq_source_pending(&c.p, 14));
    h8_irq_clear_flag(&c.p, 14);  // taking a level-sensed request leaves it
    EXPECT_TRUE(h8_irq_source_pending(&c.p, 14));
    h8_set_irq_line(&c.p, 2, 0);
    EXPECT_FALSE(h8_irq_source_pending(&c.p, 14));
    // Edge: one request per rise; the flag stays after the pin drops and
    // is cleared when taken.
    c.wr(0xF4, 0x02);
    h8_set_irq_line(&c.p, 1, 1);
    EXPECT_TRUE(h8_irq_source_pending(&c.p, 13));
    h8_irq_clear_flag(&c.p, 13);
    h8_set_irq_line(&c.p, 1, 1);  // already up: no new request
    EXPECT_FALSE(h8_irq_source_pending(&c.p, 13));
    h8_set_irq_line(&c.p, 1, 0);
    h8_set_irq_line(&c.p, 1, 1);
    h8_set_irq_line(&c.p, 1, 0);
    EXPECT_TRUE(h8_irq_source_pending(&c.p, 13));
    // Without its enable a flag is not pending.
    c.wr(0xF5, 0x00);
    EXPECT_FALSE(h8_irq_source_pending(&c.p, 13));
    int ui;
    EXPECT_EQ(h8_pending_vector(&c.p, &ui), -1);

    Chip d(1);
    d.wr(0xC7, 0x80);
    d.wr(0xC6, 0x80);
    h8_set_irq_line(&d.p, 7, 1);
    EXPECT_EQ(h8_pending_vector(&d.p, &ui), 11);
    h8_irq_clear_flag(&d.p, 11);
    EXPECT_EQ(h8_pending_vector(&d.p, &ui), -1);
}

struct PrioCase {
    uint8_t syscr, ipra, iprb, ccr;
    int want, want_ui;
};

TEST(H8PeriphIrq, PriorityLevelsAndMasks) {
    // Pending: external interrupts 1 and 4, timer channel 2 overflow (34),
    // channel 4 match A (40).
    const PrioCase cases[] = {
        {0x0B, 0x00, 0x00, 0x00, 13, 0},  // UE set, I clear: lowest
        {0x0B, 0xFF, 0xFF, 0x80, -1, 0},  // UE set, I set: nothing
        {0x03, 0x00, 0x00, 0x00, 13, 0},  // UE clear, no priority: lowest
        {0x03, 0x40, 0x00, 0x80, 13, 1},  // IPRA bit 6 taken while I set, UI clear
        {0x03, 0x40, 0x00, 0xC0, -1, 0},  // ... but not with UI set
        {0x03, 0x01, 0x00, 0x00, 34, 1},  // priority first: channel 2 before ext 1
        {0x03, 0x00, 0x40, 0x80, 40, 1},  // IPRB bit 6: channel 4
        {0x03, 0x10, 0x00, 0x40, 16, 1},  // I clear, UI set: priority sources too
        {0x03, 0x00, 0x00, 0x40, 13, 0},
        {0x03, 0x00, 0x00, 0x80, -1, 0},
    };
    for (const PrioCase &c : cases) {
        Chip chip(0);
        chip.wr(0xF2, c.syscr);
        chip.wr(0xF8, c.ipra);
        chip.wr(0xF9, c.iprb);
        chip.wr(0xF5, 0x12);
        h8_set_irq_line(&chip.p, 1, 1);
        h8_set_irq_line(&chip.p, 4, 1);
        chip.p.tmr[2].tier = 4, chip.p.tmr[2].tsr = 4;
        chip.p.tmr[4].tier = 1, chip.p.tmr[4].tsr = 1;
        chip.ctx.ccr = c.ccr;
        int ui = -1;
        EXPECT_EQ(h8_pending_vector(&chip.p, &ui), c.want) << std::hex << (int)c.syscr << " " << (int)c.ipra << " "
                                                          << (int)c.iprb << " " << (int)c.ccr;
        EXPECT_EQ(ui, c.want_ui);
    }
}

TEST(H8PeriphIrq, SourcesOfTheIoChip) {
    Chip c(1);
    c.p.tmr8[1].tcr = 0xE0;
    c.p.tmr8[1].tcsr = 0x20;
    EXPECT_TRUE(h8_irq_source_pending(&c.p, 24));
    c.p.tmr8[1].tcsr = 0x80;
    EXPECT_TRUE(h8_irq_source_pending(&c.p, 23));
    c.p.tmr8[1].tcsr = 0x40;
    EXPECT_TRUE(h8_irq_source_pending(&c.p, 22));
    c.p.tmr8[1].tcr = 0x80;  // match A not enabled
    EXPECT_FALSE(h8_irq_source_pending(&c.p, 22));
    int ui;
    EXPECT_EQ(h8_pending_vector(&c.p, &ui), -1);
    c.p.tmr8[0].tcr = 0x40, c.p.tmr8[0].tcsr = 0x40;
    EXPECT_EQ(h8_pending_vector(&c.p, &ui), 19);
    c.ctx.ccr = 0x80;
    EXPECT_EQ(h8_pending_vector(&c.p, &ui), -1);
}

// ---- Lazy catch-up against state-by-state ------------------------------------

struct Snapshot {
    H8Timer16 tmr[5];
    uint16_t frc;
    uint8_t frt_tcsr;
    H8Timer8 tmr8[2];
    uint8_t adcsr;
    uint16_t addr[4];
    uint64_t pending;
};

uint64_t pending_sources(H8Peripherals *p) {
    uint64_t m = 0;
    for (int v = 0; v < 64; v++)
        if (h8_irq_source_pending(p, v)) m |= 1ull << v;
    return m;
}

Snapshot snap(H8Peripherals *p) {
    Snapshot s;
    std::memset(&s, 0, sizeof s);
    for (int c = 0; c < 5; c++) s.tmr[c] = p->tmr[c];
    s.frc = p->frc;
    s.frt_tcsr = p->frt_tcsr;
    for (int c = 0; c < 2; c++) s.tmr8[c] = p->tmr8[c];
    s.adcsr = p->adcsr;
    std::memcpy(s.addr, p->addr, sizeof s.addr);
    s.pending = pending_sources(p);
    return s;
}

bool same(const Snapshot &a, const Snapshot &b) {
    for (int c = 0; c < 5; c++)
        if (a.tmr[c].tcnt != b.tmr[c].tcnt || a.tmr[c].tsr != b.tmr[c].tsr) return false;
    for (int c = 0; c < 2; c++)
        if (a.tmr8[c].tcnt != b.tmr8[c].tcnt || a.tmr8[c].tcsr != b.tmr8[c].tcsr) return false;
    return a.frc == b.frc && a.frt_tcsr == b.frt_tcsr && a.adcsr == b.adcsr &&
           std::memcmp(a.addr, b.addr, sizeof a.addr) == 0 && a.pending == b.pending;
}

struct Write {
    int64_t at;
    uint8_t reg;
    uint8_t value;
};

// A random register program for a chip: its timers configured with small
// compare values, and a few writes later on (flag clears, new compare
// values, the A/D converter).
std::vector<Write> random_program(std::mt19937 &rng, int variant, int64_t span) {
    std::vector<Write> w;
    auto r = [&](int n) { return (int)(rng() % (unsigned)n); };
    if (variant == 0) {
        const int base[5] = {0x64, 0x6E, 0x78, 0x82, 0x92};
        for (int c = 0; c < 5; c++) {
            w.push_back({0, (uint8_t)base[c], (uint8_t)(r(5) | r(3) << 5)});
            w.push_back({0, (uint8_t)(base[c] + 2), (uint8_t)r(8)});
            w.push_back({0, (uint8_t)(base[c] + 4), (uint8_t)(r(2) ? 0xFF : 0)});
            w.push_back({0, (uint8_t)(base[c] + 5), (uint8_t)r(256)});
            w.push_back({0, (uint8_t)(base[c] + 6), (uint8_t)(r(2) ? 0 : 0xFF)});
            w.push_back({0, (uint8_t)(base[c] + 7), (uint8_t)r(256)});
            w.push_back({0, (uint8_t)(base[c] + 8), (uint8_t)(r(3) ? 0 : r(256))});
            w.push_back({0, (uint8_t)(base[c] + 9), (uint8_t)r(256)});
        }
        w.push_back({0, 0x60, (uint8_t)r(32)});
    } else {
        w.push_back({0, 0x96, (uint8_t)r(4)});
        w.push_back({0, 0x92, (uint8_t)(r(2) ? 0xFF : r(256))});
        w.push_back({0, 0xC3, (uint8_t)r(4)});
        for (int c = 0; c < 2; c++) {
            uint8_t b = c ? 0xD0 : 0xC8;
            w.push_back({0, b, (uint8_t)(r(8) | r(3) << 3 | r(8) << 5)});
            w.push_back({0, (uint8_t)(b + 2), (uint8_t)r(256)});
            w.push_back({0, (uint8_t)(b + 3), (uint8_t)r(256)});
            w.push_back({0, (uint8_t)(b + 4), (uint8_t)r(256)});
        }
    }
    w.push_back({0, 0xE8, (uint8_t)(0x20 | r(0x20) | (r(2) << 6))});
    for (int i = 0; i < 6; i++) {
        int64_t at = 1 + r((int)span);
        int k = r(4);
        if (variant == 0) {
            const int base[5] = {0x64, 0x6E, 0x78, 0x82, 0x92};
            int c = r(5);
            if (k == 0) w.push_back({at, (uint8_t)(base[c] + 3), (uint8_t)r(8)});
            else if (k == 1) w.push_back({at, (uint8_t)(base[c] + 7), (uint8_t)r(256)});
            else if (k == 2) w.push_back({at, 0x60, (uint8_t)r(32)});
            else w.push_back({at, 0xE8, (uint8_t)(0x20 | r(0x20) | (r(2) << 6))});
        } else {
            int c = r(2);
            uint8_t b = c ? 0xD0 : 0xC8;
            if (k == 0) w.push_back({at, (uint8_t)(b + 1), (uint8_t)(r(8) << 5)});
            else if (k == 1) w.push_back({at, (uint8_t)(b + 2), (uint8_t)r(256)});
            else if (k == 2) w.push_back({at, 0x91, 0});
            else w.push_back({at, 0xE8, (uint8_t)(0x20 | r(0x20) | (r(2) << 6))});
        }
    }
    std::stable_sort(w.begin(), w.end(), [](const Write &a, const Write &b) { return a.at < b.at; });
    return w;
}

TEST(H8PeriphProperty, JumpsEqualStepsAndTheNextEventIsNeverPassed) {
    std::mt19937 rng(12345);
    const int64_t span = 6000;
    for (int round = 0; round < 60; round++) {
        int variant = round & 1;
        std::vector<Write> prog = random_program(rng, variant, span);
        Chip step(variant), jump(variant);
        step.p.adc_read = jump.p.adc_read = adc_value;
        // Interrupts enabled wherever the program enables them; the bound
        // is checked against the sources that become pending.
        size_t wi = 0, wj = 0;
        int64_t next_jump = 0;
        int64_t bound_end = 0;  // state up to which no new source may appear
        uint64_t bound_mask = 0;
        for (int64_t s = 0; s <= span; s++) {
            step.at(s);
            uint64_t now = pending_sources(&step.p);
            if (s < bound_end) {
                ASSERT_EQ(now & ~bound_mask, 0u)
                    << "round " << round << ": a source became pending at " << s << " before " << bound_end;
            }
            if (s == next_jump) {
                jump.at(s);
                ASSERT_TRUE(same(snap(&step.p), snap(&jump.p))) << "round " << round << " state " << s;
            }
            bool wrote = false;
            while (wi < prog.size() && prog[wi].at == s) {
                step.wr(prog[wi].reg, prog[wi].value);
                wi++;
                wrote = true;
            }
            if (s >= bound_end || wrote) {
                bound_end = s + h8_cycles_to_next_event(&step.p);
                bound_mask = pending_sources(&step.p);
            }
            if (s == next_jump) {
                while (wj < prog.size() && prog[wj].at == s) {
                    jump.wr(prog[wj].reg, prog[wj].value);
                    wj++;
                }
                int64_t next_write = wj < prog.size() ? prog[wj].at : span;
                next_jump = s + 1 + (int64_t)(rng() % 900);
                if (next_jump > next_write) next_jump = next_write;
                if (next_jump > span) next_jump = span;
            }
        }
        jump.at(span);
        EXPECT_TRUE(same(snap(&step.p), snap(&jump.p))) << "round " << round;
    }
}

TEST(H8PeriphProperty, NextEventBound) {
    Chip c(0);
    EXPECT_EQ(h8_cycles_to_next_event(&c.p), 4096);
    c.wr(0x64, 0x03);           // 8 states a count
    c.wr(0x66, 0x01);           // match A enabled
    h8_reg_write_word(&c.p, 0xFFFF6A, 10);
    c.wr(0x60, 0x01);
    c.at(5);
    EXPECT_EQ(h8_cycles_to_next_event(&c.p), 88 - 5);  // the 11th count, at state 88
    c.wr(0x66, 0x04);           // overflow only: far away
    EXPECT_EQ(h8_cycles_to_next_event(&c.p), 4096);
    c.wr(0xE8, 0x28);           // A/D running, 134 states
    EXPECT_EQ(h8_cycles_to_next_event(&c.p), 134);
    c.at(139);
    EXPECT_EQ(h8_cycles_to_next_event(&c.p), 4096);

    Chip d(1);
    d.wr(0xC8, 0x41);  // 8 states a count, match A enabled
    d.wr(0xCA, 0x00);
    EXPECT_EQ(h8_cycles_to_next_event(&d.p), 4);  // first count at state 4
}

}  // namespace
