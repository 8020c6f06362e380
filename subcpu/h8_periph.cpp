// On-chip peripherals of the two H8 chips: registers, timers, A/D converter,
// interrupt controller and ports. Counters advance by arithmetic over the
// elapsed states, never state by state.
#include "subcpu/h8_periph.h"

#include <cstring>

#include "subcpu/h8_sci.h"

// Brings a chip's peripherals up to the CPU's state count on demand and answers register accesses
// from the result. Every register read or write first runs h8_catch_up, which moves the counters,
// serial channels and A/D converter from clock to the CPU's states, so elapsed time is worked out
// with the settings that held during it. Flags raised there or by h8_set_irq_line are joined with
// their enable bits in pending_mask, from which h8_pending_vector picks a vector.
// h8_cycles_to_next_event tells how far the CPU may run before the peripherals need another look.
// h8_init has to come first, then h8_reset.
static inline int lowest(uint64_t m) { return __builtin_ctzll(m); }

void h8_init(H8Peripherals *p, int32_t variant, H8Context *cpu, void *user) {
    // This also clears the callbacks and the serial bit times, so those have to be set after
    // h8_init. Register reset values are not set here; they come from h8_reset.
    std::memset(p, 0, sizeof *p);
    p->variant = variant;
    p->cpu = cpu;
    p->user = user;
}

// Ports each chip has (bit n: port n).
static uint32_t ports_of(const H8Peripherals *p) {
    // Variant 0 has ports 4 and 6 to 11; 0x3FE has bits 1 to 9 set, so variant 1 has ports 1 to 9.
    // The lists must agree with the tables in port_reg.
    return p->variant == 0 ? (1u << 4 | 1u << 6 | 1u << 7 | 1u << 8 | 1u << 9 | 1u << 10 | 1u << 11) : 0x3FEu;
}

void h8_reset(H8Peripherals *p) {
    // Starting at the CPU's present count keeps the first catch-up from replaying states that ran
    // before the reset. A null cpu is accepted here, but h8_catch_up needs it set.
    p->clock = p->cpu ? p->cpu->states : 0;
    p->ier = p->isr = p->iscr = p->ipra = p->iprb = 0;
    p->irq_level = 0;
    p->syscr = p->variant == 0 ? 0x0B : 0x09;
    for (int c = 0; c < 5; c++) {
        p->tmr[c] = H8Timer16{};
        p->tmr[c].gra = p->tmr[c].grb = 0xFFFF;
    }
    p->tstr = p->tsnc = p->tmdr = p->tfcr = p->toer = p->tocr = 0;
    p->frc = 0;
    p->frt_tcr = p->frt_tier = p->frt_tcsr = 0;
    for (int c = 0; c < 2; c++) {
        p->tmr8[c] = H8Timer8{};
        p->tmr8[c].tcora = p->tmr8[c].tcorb = 0xFF;
    }
    p->stcr = 0;
    for (int c = 0; c < 2; c++) {
        // bit_time is a setting from outside the register set, so it is carried over the memset
        // that returns the channel to its reset state.
        uint32_t bit_time = p->sci[c].bit_time;
        std::memset(&p->sci[c], 0, sizeof p->sci[c]);
        p->sci[c].bit_time = bit_time;
        p->sci[c].brr = 0xFF;
        p->sci[c].ssr = 0x84;
    }
    p->adcsr = p->adcr = 0;
    std::memset(p->addr, 0, sizeof p->addr);
    p->adc_end = 0;
    // The trigger line is taken as high after reset, so a first call of h8_adc_trigger_line with
    // level 0 counts as a falling edge.
    p->adc_trigger = 1;
    p->wdt_tcsr = p->wdt_tcnt = 0;
    std::memset(p->dr, 0, sizeof p->dr);
    std::memset(p->ddr, 0, sizeof p->ddr);
    std::memset(p->fixed, 0, sizeof p->fixed);
    if (p->variant == 0) {
        // Bits in fixed belong to no usable pin: they read as 1, are left out of what
        // h8_port_output reports, and stay set in ddr. On port 8 ddr also has bit 4 set, which is
        // not fixed, so that pin starts as an output.
        p->fixed[6] = 0x80, p->ddr[6] = 0x80;
        p->fixed[8] = 0xE0, p->ddr[8] = 0xF0;
        p->fixed[9] = 0xC0, p->ddr[9] = 0xC0;
    } else {
        p->fixed[5] = 0xF8, p->ddr[5] = 0xF8;
        p->fixed[8] = 0x80, p->ddr[8] = 0x80;
    }
    // The ports are reported last, once dr, ddr and fixed all hold their reset values, so that
    // port_write sees the final pin state.
    uint32_t ports = ports_of(p);
    for (int port = 0; port < 12; port++)
        if (ports >> port & 1) h8_port_output(p, port);
}

void h8_port_output(H8Peripherals *p, int port) {
    if (port < 0 || port > 11 || !p->port_write) return;
    uint8_t f = p->fixed[port], ddr = p->ddr[port];
    // The callback gets the pin levels and a mask of the driven pins. Pins set as inputs are given
    // as 1. With fixed 0x80, ddr 0x8F and dr 0x05 the level is (0x70 | 0x05) & 0x7F = 0x75 and the
    // mask 0x0F.
    p->port_write(p->user, port, (uint8_t)((~ddr | p->dr[port]) & ~f), (uint8_t)(ddr & ~f));
}

static uint8_t port_read_dr(H8Peripherals *p, int port) {
    uint8_t f = p->fixed[port], ddr = p->ddr[port];
    uint8_t v = (uint8_t)((p->dr[port] & ddr) | f);
    // Output bits read back the latch, input bits the outside level, or 0 without a callback. With
    // nothing fixed, ddr 0x0F, dr 0xA5 and pins at 0x3C, the result is 0x05 | 0x30 = 0x35. The
    // callback is not called when no usable pin is an input.
    if ((uint8_t)(~ddr & ~f) && p->port_read) v |= (uint8_t)(p->port_read(p->user, port) & ~ddr);
    return v;
}

// ---- Timers --------------------------------------------------------------

// Advances a counter of `width` counts by k counts, stepping from event to
// event: overflow, match A and match B set their flags; a match clears the
// counter when clear_mode selects it (1 on A, 2 on B).
static void count_up(uint32_t *cnt, uint32_t width, uint32_t gra, uint32_t grb, uint8_t *flags, uint8_t f_ovf,
                     uint8_t f_a, uint8_t f_b, int clear_mode, uint64_t k) {
    uint32_t c = *cnt;
    while (k) {
        // A match takes effect on the count that leaves the matching value, hence the + 1: from c
        // = 0 with gra = 9 the step is 10, so a counter cleared by A has a period of gra + 1. The
        // mask handles a compare value below c, which is reached only after the wrap, and needs
        // width to be a power of two.
        uint32_t sa = ((gra - c) & (width - 1)) + 1;
        uint32_t sb = ((grb - c) & (width - 1)) + 1;
        uint32_t step = width - c;
        if (sa < step) step = sa;
        if (sb < step) step = sb;
        // No event falls within the counts left, so the counter just moves on. When k equals step
        // the event is due and is handled below.
        if (k < step) {
            c += (uint32_t)k;
            break;
        }
        c += step;
        k -= step;
        // v is the value the counter has just left. It is taken before the wrap to 0, so a compare
        // value of width - 1 still matches and sets its flag together with the overflow flag.
        uint32_t v = c - 1;
        if (c == width) {
            *flags |= f_ovf;
            c = 0;
        }
        bool cleared = false;
        if (v == gra) {
            *flags |= f_a;
            if (clear_mode == 1) c = 0, cleared = true;
        }
        if (v == grb) {
            *flags |= f_b;
            if (clear_mode == 2) c = 0, cleared = true;
        }
        // From a clear the counter runs the same cycle again and again; once
        // one whole cycle is left to run its flags are already set.
        if (cleared) {
            uint64_t period = (uint64_t)v + 1;
            // Whole cycles are dropped but one is kept, so that the flags of a full cycle are
            // still set and the final position stays right. With a period of 10 and k = 1234, k
            // becomes 10 + 4 = 14. This bounds the loop however long the gap was.
            if (k >= 2 * period) k = period + k % period;
        }
    }
    *cnt = c;
}

static const int t16_base[5] = {0x64, 0x6E, 0x78, 0x82, 0x92};

// States per count of a 16-bit channel, 0 when it does not count.
static inline uint32_t t16_div(const H8Timer16 &t) {
    uint32_t sel = t.tcr & 7;
    // Selections 0 to 3 give 1, 2, 4 and 8 states per count. Selections 4 to 7 give 0, which
    // callers must test before dividing.
    return sel < 4 ? 1u << sel : 0;
}
static inline uint32_t frc_div(const H8Peripherals *p) {
    static const uint32_t d[4] = {2, 8, 32, 0};
    return d[p->frt_tcr & 3];
}
static inline uint32_t t8_div(const H8Peripherals *p, int c) {
    uint8_t tcr = p->tmr8[c].tcr;
    uint32_t sel = tcr & 3;
    // With selection 0 or bit 2 set the channel does not count on the internal clock, and the 0
    // tells callers to skip it. This test also keeps sel - 1 within the tables.
    if (sel == 0 || (tcr & 4)) return 0;
    static const uint32_t plain[3] = {8, 64, 1024};
    static const uint32_t alt[2][3] = {{2, 32, 256}, {2, 128, 2048}};
    // Bit c of stcr picks the second set of rates, which differs per channel: selection 3 on
    // channel 1 means 2048 states with the bit set and 1024 without.
    return (p->stcr >> c & 1) ? alt[c][sel - 1] : plain[sel - 1];
}

static inline uint32_t adc_time(const H8Peripherals *p) { return (p->adcsr & 0x08) ? 134 : 266; }

static void adc_convert(H8Peripherals *p) {
    uint8_t cs = p->adcsr;
    if (cs & 0x10) {
        // Scan mode converts from the first channel of the group of four up to the selected one.
        // With the low bits at 6 the group starts at 4 and last is 2, so channels 4, 5 and 6 go to
        // addr[0] to addr[2].
        int group = (cs & 4) ? 4 : 0, last = cs & 3;
        for (int j = 0; j <= last; j++)
            p->addr[j] = p->adc_read ? (uint16_t)(p->adc_read(p->user, group + j) & 0x3FF) : 0;
    } else {
        // The eight channels share four result registers, so channels 2 and 6 both land in
        // addr[2]. Results are cut to 10 bits.
        p->addr[cs & 3] = p->adc_read ? (uint16_t)(p->adc_read(p->user, cs & 7) & 0x3FF) : 0;
    }
    if (!p->adc_read) std::memset(p->addr, 0, sizeof p->addr);
}

void h8_catch_up(H8Peripherals *p) {
    int64_t t0 = p->clock, t1 = p->cpu->states;
    if (t1 <= t0) return;
    if (p->variant == 0) {
        for (int c = 0; c < 5; c++) {
            H8Timer16 &t = p->tmr[c];
            uint32_t d = t16_div(t);
            if (!(p->tstr >> c & 1) || !d) continue;
            // This counts the multiples of d passed between t0 and t1, so the prescaler phase
            // follows the absolute state count and no remainder has to be stored. For d = 8, t0 =
            // 6 and t1 = 25 it gives 3 - 0 = 3, for the ticks at 8, 16 and 24.
            uint64_t k = (uint64_t)(t1 / d - t0 / d);
            uint32_t cnt = t.tcnt;
            count_up(&cnt, 65536, t.gra, t.grb, &t.tsr, 4, 1, 2, (t.tcr >> 5) & 3, k);
            t.tcnt = (uint16_t)cnt;
        }
    } else {
        uint32_t d = frc_div(p);
        if (d) {
            uint64_t k = (uint64_t)(t1 / d - t0 / d);
            // The flag is set once however many times the counter wraps; the cast below keeps the
            // count modulo 65536.
            if ((uint64_t)p->frc + k > 0xFFFF) p->frt_tcsr |= 0x02;
            p->frc = (uint16_t)(p->frc + k);
        }
        for (int c = 0; c < 2; c++) {
            H8Timer8 &t = p->tmr8[c];
            uint32_t d8 = t8_div(p, c);
            if (!d8) continue;
            // The 8-bit timers tick half a period away from the multiples of d8: for d8 = 8 the
            // ticks fall at states 4, 12, 20 and so on. h8_cycles_to_next_event uses the same
            // offset, and the two must stay in step.
            int64_t h = d8 / 2;
            uint64_t k = (uint64_t)((t1 + h) / d8 - (t0 + h) / d8);
            uint32_t cnt = t.tcnt;
            count_up(&cnt, 256, t.tcora, t.tcorb, &t.tcsr, 0x20, 0x40, 0x80, (t.tcr >> 3) & 3, k);
            t.tcnt = (uint8_t)cnt;
        }
    }
    h8_sci_catch_up(p, t1);
    if ((p->adcsr & 0x20) && p->adc_end <= t1) {
        adc_convert(p);
        p->adcsr |= 0x80;
        if (p->adcsr & 0x10) {
            // Scan mode stays busy; the conversions due up to t1 all read the
            // same inputs, so only the last end matters.
            int64_t period = adc_time(p);
            // Moves the end to the first one after t1. With an end at 1000, a period of 134 and t1
            // = 1300 it adds (2 + 1) * 134 and gives 1402.
            p->adc_end += ((t1 - p->adc_end) / period + 1) * period;
        } else {
            p->adcsr &= (uint8_t)~0x20;
        }
    }
    // With clock equal to the CPU's states a further call returns at once, so calling this on each
    // register access costs little.
    p->clock = t1;
}

int64_t h8_cycles_to_next_event(H8Peripherals *p) {
    // The distances below combine counter values as of clock with the CPU's present states, so
    // h8_catch_up has to run first; otherwise they start from old counts.
    int64_t s = p->cpu->states;
    // 4096 is the longest distance returned, used when nothing is due sooner.
    int64_t best = 4096;
    if (p->variant == 0) {
        for (int c = 0; c < 5; c++) {
            const H8Timer16 &t = p->tmr[c];
            uint32_t d = t16_div(t);
            // Channels with no interrupt enabled are passed over, since their flags cannot raise a
            // request and are brought up to date when next read.
            if (!(p->tstr >> c & 1) || !d || !(t.tier & 7)) continue;
            // 131072 is more than any distance to a match, so it only stands in until one is
            // found. One always is: with the overflow interrupt off, the test above leaves at
            // least one match interrupt enabled.
            uint32_t counts = (t.tier & 4) ? 65536u - t.tcnt : 131072u;
            // A match that clears the counter counts as an event even when
            // its interrupt is off: past it the distances start from 0.
            int clear = (t.tcr >> 5) & 3;
            if ((t.tier & 1) || clear == 1) {
                uint32_t m = ((uint32_t)(t.gra - t.tcnt) & 0xFFFF) + 1;
                if (m < counts) counts = m;
            }
            if ((t.tier & 2) || clear == 2) {
                uint32_t m = ((uint32_t)(t.grb - t.tcnt) & 0xFFFF) + 1;
                if (m < counts) counts = m;
            }
            // Distance to the tick that is counts ticks ahead, allowing for the part of the
            // current period already gone. For d = 8, s = 21 and counts = 3 the ticks are at 24,
            // 32 and 40, so n = 8 * (2 + 3) - 21 = 19.
            int64_t n = (int64_t)d * (s / d + counts) - s;
            if (n < best) best = n;
        }
    } else {
        for (int c = 0; c < 2; c++) {
            const H8Timer8 &t = p->tmr8[c];
            uint32_t d = t8_div(p, c);
            if (!d || !(t.tcr & 0xE0)) continue;
            uint32_t counts = (t.tcr & 0x20) ? 256u - t.tcnt : 512u;
            int clear = (t.tcr >> 3) & 3;
            if ((t.tcr & 0x40) || clear == 1) {
                uint32_t m = ((uint32_t)(t.tcora - t.tcnt) & 0xFF) + 1;
                if (m < counts) counts = m;
            }
            if ((t.tcr & 0x80) || clear == 2) {
                uint32_t m = ((uint32_t)(t.tcorb - t.tcnt) & 0xFF) + 1;
                if (m < counts) counts = m;
            }
            int64_t h = d / 2;
            int64_t n = (int64_t)d * ((s + h) / d + counts) - (s + h);
            if (n < best) best = n;
        }
    }
    for (int c = 0; c < 2; c++) {
        int64_t e = h8_sci_next_event(p, c);
        if (e != INT64_MAX && e - s < best) best = e - s;
    }
    if ((p->adcsr & 0x20) && p->adc_end - s < best) best = p->adc_end - s;
    // An event already due still gives 1, so a caller that runs for the returned time makes
    // progress.
    return best < 1 ? 1 : best;
}

// ---- Interrupts ------------------------------------------------------------

static uint64_t pending_mask(const H8Peripherals *p) {
    // Bit n of the mask stands for vector n, so the lowest set bit is the request served first. A
    // source shows up only while both its flag and its enable bit are set.
    uint64_t m = 0;
    if (p->variant == 0) {
        m |= (uint64_t)(p->isr & p->ier & 0x3F) << 12;
        for (int c = 0; c < 5; c++) m |= (uint64_t)(p->tmr[c].tsr & p->tmr[c].tier & 7) << (24 + 4 * c);
        for (int c = 0; c < 2; c++) m |= (uint64_t)(h8_sci_requests(&p->sci[c]) & 15) << (52 + 4 * c);
        if ((p->adcsr & 0xC0) == 0xC0) m |= 1ull << 60;
    } else {
        m |= (uint64_t)(p->isr & p->ier) << 4;
        for (int c = 0; c < 2; c++) {
            // The flags in tcsr sit at the same bits as their enables in tcr. They are reordered
            // to match A, match B, overflow, which gives vectors 19, 20 and 21 for channel 0 and
            // 22 to 24 for channel 1.
            uint8_t on = p->tmr8[c].tcsr & p->tmr8[c].tcr;
            uint64_t b = (on >> 6 & 1) | (on >> 7 & 1) << 1 | (on >> 5 & 1) << 2;
            m |= b << (19 + 3 * c);
        }
        for (int c = 0; c < 2; c++) m |= (uint64_t)(h8_sci_requests(&p->sci[c]) & 15) << (27 + 4 * c);
        if ((p->adcsr & 0xC0) == 0xC0) m |= 1ull << 35;
    }
    return m;
}

// Vectors of the priority level 1 sources (variant 0, UE clear).
static uint64_t priority_mask(const H8Peripherals *p) {
    // Builds a mask with bits lo to hi set, both included: range(14, 15) is 0xFFFF & ~0x3FFF =
    // 0xC000.
    auto range = [](int lo, int hi) { return ((~0ull) >> (63 - hi)) & ~((1ull << lo) - 1); };
    uint8_t a = p->ipra, b = p->iprb;
    uint64_t m = 0;
    if (a & 0x80) m |= range(12, 12);
    if (a & 0x40) m |= range(13, 13);
    if (a & 0x20) m |= range(14, 15);
    if (a & 0x10) m |= range(16, 17);
    if (a & 0x08) m |= range(18, 23);
    if (a & 0x04) m |= range(24, 27);
    if (a & 0x02) m |= range(28, 31);
    if (a & 0x01) m |= range(32, 35);
    if (b & 0x80) m |= range(36, 39);
    if (b & 0x40) m |= range(40, 43);
    if (b & 0x20) m |= range(44, 51);
    if (b & 0x08) m |= range(52, 55);
    if (b & 0x04) m |= range(56, 59);
    if (b & 0x02) m |= range(60, 60);
    return m;
}

int h8_pending_vector(H8Peripherals *p, int *set_ui) {
    if (set_ui) *set_ui = 0;
    uint64_t m = pending_mask(p);
    // The empty mask is handled here because lowest() has no defined result for 0.
    if (!m) return -1;
    uint8_t ccr = p->cpu->ccr;
    bool i = ccr & H8_CCR_I, ui = ccr & H8_CCR_UI;
    if (p->variant == 1 || (p->syscr & 0x08)) return i ? -1 : lowest(m);
    if (!i || !ui) {
        uint64_t pm = m & priority_mask(p);
        if (pm) {
            if (set_ui) *set_ui = 1;
            return lowest(pm);
        }
    }
    return i ? -1 : lowest(m);
}

bool h8_irq_source_pending(H8Peripherals *p, int source) {
    if (source < 0 || source > 63) return false;
    return pending_mask(p) >> source & 1;
}

void h8_irq_clear_flag(H8Peripherals *p, int vector) {
    int pin = vector - (p->variant == 0 ? 12 : 4);
    if (pin < 0 || pin > 7) return;
    // Only an edge-sensed request is used up by being served. A level-sensed one stays pending
    // until h8_set_irq_line releases the line. Vectors outside the pin range are ignored, so any
    // vector may be passed.
    if (p->iscr >> pin & 1) p->isr &= (uint8_t)~(1u << pin);
}

void h8_set_irq_line(H8Peripherals *p, int pin, int asserted) {
    if (pin < 0 || pin > 7) return;
    uint8_t bit = (uint8_t)(1u << pin);
    bool edge = p->iscr & bit;
    if (asserted) {
        // An edge-sensed pin latches its flag only when the line was released before, so repeated
        // calls with the line held do not raise the request again. In level mode the flag follows
        // the line.
        if (!edge || !(p->irq_level & bit)) p->isr |= bit;
        p->irq_level |= bit;
    } else {
        p->irq_level &= (uint8_t)~bit;
        if (!edge) p->isr &= (uint8_t)~bit;
    }
}

static void adc_start(H8Peripherals *p) {
    p->adcsr |= 0x20;
    // The end is measured from clock, the time of the last catch-up, not from the CPU's states.
    p->adc_end = p->clock + adc_time(p);
}

void h8_adc_trigger_line(H8Peripherals *p, int level) {
    level = level ? 1 : 0;
    if (level == p->adc_trigger) return;
    p->adc_trigger = level;
    // Only a falling edge starts a conversion, and only when the trigger is enabled in adcr and no
    // conversion is running.
    if (!level && (p->adcr & 0x80) && !(p->adcsr & 0x20)) adc_start(p);
}

// ---- Registers -------------------------------------------------------------

bool h8_is_onchip_address(const H8Peripherals *p, uint32_t address) {
    if (p->variant == 1) return (address & 0xFFFF) >= 0xFF80 && address <= 0xFFFF;
    return address >= 0xFFFF1C && address <= 0xFFFFFF;
}

// Port of a data or direction register: port number, or -1; *is_ddr set
// for a direction register.
static int port_reg(const H8Peripherals *p, uint8_t a, bool *is_ddr) {
    // A 0x00 in the direction tables marks a port without a direction register; the test on ddr[i]
    // below keeps address byte 0x00 from matching it. Entry i of the three variant 0 tables
    // describes one port, while variant 1 uses i + 1 as the port number.
    static const uint8_t v0_ddr[7] = {0xC5, 0xC9, 0x00, 0xCD, 0xD0, 0xD1, 0xD4};
    static const uint8_t v0_dr[7] = {0xC7, 0xCB, 0xCE, 0xCF, 0xD2, 0xD3, 0xD6};
    static const uint8_t v0_port[7] = {4, 6, 7, 8, 9, 10, 11};
    static const uint8_t v1_ddr[9] = {0xB0, 0xB1, 0xB4, 0xB5, 0xB8, 0xB9, 0x00, 0xBD, 0xC0};
    static const uint8_t v1_dr[9] = {0xB2, 0xB3, 0xB6, 0xB7, 0xBA, 0xBB, 0xBE, 0xBF, 0xC1};
    const uint8_t *ddr = p->variant == 0 ? v0_ddr : v1_ddr, *dr = p->variant == 0 ? v0_dr : v1_dr;
    int n = p->variant == 0 ? 7 : 9;
    for (int i = 0; i < n; i++) {
        int port = p->variant == 0 ? v0_port[i] : i + 1;
        if (a == dr[i]) return *is_ddr = false, port;
        if (ddr[i] && a == ddr[i]) return *is_ddr = true, port;
    }
    return -1;
}

// Channel and offset of a 16-bit timer register (variant 0), or -1.
static int t16_reg(uint8_t a, int *off) {
    // Each channel takes 10 bytes. The bases are not evenly spaced: channel 3 ends at 0x8B and
    // channel 4 starts at 0x92, which leaves 0x90 and 0x91 to the shared registers in the callers.
    for (int c = 0; c < 5; c++)
        if (a >= t16_base[c] && a < t16_base[c] + 10) {
            *off = a - t16_base[c];
            return c;
        }
    return -1;
}

// Serial channel and register of an address, or -1.
static int sci_reg(const H8Peripherals *p, uint8_t a, int *reg) {
    if (p->variant == 0) {
        if (a >= 0xB0 && a <= 0xB5) return *reg = a - 0xB0, 0;
        if (a >= 0xB8 && a <= 0xBD) return *reg = a - 0xB8, 1;
    } else {
        if (a >= 0xD8 && a <= 0xDD) return *reg = a - 0xD8, 0;
        if (a >= 0x88 && a <= 0x8D) return *reg = a - 0x88, 1;
    }
    return -1;
}

static bool adc_reg_read(H8Peripherals *p, uint8_t a, uint8_t *v) {
    if (a >= 0xE0 && a <= 0xE7) {
        // The 10-bit result is left-aligned over two bytes, with the upper 8 bits at the even
        // address. A result of 0x2A5 reads as 0xA9, then 0x40.
        uint16_t r = p->addr[(a - 0xE0) >> 1];
        *v = (a & 1) ? (uint8_t)(r << 6) : (uint8_t)(r >> 2);
        return true;
    }
    if (a == 0xE8) return *v = p->adcsr, true;
    if (a == 0xE9) return *v = p->adcr, true;
    return false;
}

static bool adc_reg_write(H8Peripherals *p, uint8_t a, uint8_t v) {
    if (a >= 0xE0 && a <= 0xE7) return true;  // results: shadow only
    if (a == 0xE8) {
        bool was_busy = p->adcsr & 0x20;
        // Bit 7, the end flag, can be cleared by a write but not set: with adcsr at 0, writing
        // 0x80 leaves 0. The other bits take the written value.
        p->adcsr = (uint8_t)((p->adcsr | 0x7F) & v);
        // Only the change from idle to busy sets a new end time; writing the busy bit again during
        // a conversion does not restart it.
        if (!was_busy && (p->adcsr & 0x20)) p->adc_end = p->clock + adc_time(p);
        return true;
    }
    if (a == 0xE9) return p->adcr = v & 0x80, true;
    return false;
}

uint8_t h8_reg_read(H8Peripherals *p, uint32_t address) {
    // The flags and counters below are only right as of clock, so they are brought up to the
    // present before any is read.
    h8_catch_up(p);
    uint8_t a = (uint8_t)address, v;
    int reg, off;
    bool is_ddr;
    int ch = sci_reg(p, a, &reg);
    if (ch >= 0) return h8_sci_reg_read(p, ch, reg);
    int port = port_reg(p, a, &is_ddr);
    if (port >= 0) return is_ddr ? 0xFF : port_read_dr(p, port);
    if (adc_reg_read(p, a, &v)) return v;
    if (p->variant == 0) {
        int c = t16_reg(a, &off);
        if (c >= 0) {
            const H8Timer16 &t = p->tmr[c];
            switch (off) {
            case 0: return t.tcr | 0x80;
            case 1: return t.tior | 0x88;
            case 2: return t.tier | 0xF8;
            case 3: return t.tsr | 0xF8;
            case 4: return (uint8_t)(t.tcnt >> 8);
            case 5: return (uint8_t)t.tcnt;
            case 6: return (uint8_t)(t.gra >> 8);
            case 7: return (uint8_t)t.gra;
            case 8: return (uint8_t)(t.grb >> 8);
            default: return (uint8_t)t.grb;
            }
        }
        switch (a) {
        // Bits that are masked off on writing are mostly ORed in as 1 on reading in this group.
        case 0x60: return p->tstr | 0xE0;
        case 0x61: return p->tsnc | 0xE0;
        case 0x62: return p->tmdr | 0x80;
        case 0x63: return p->tfcr | 0xC0;
        case 0x90: return p->toer | 0xC0;
        case 0x91: return p->tocr | 0xEC;
        case 0xA8: return p->wdt_tcsr | 0x18;
        case 0xA9: return p->wdt_tcnt;
        case 0xF2: return p->syscr;
        case 0xF4: return p->iscr | 0xC0;
        case 0xF5: return p->ier | 0xC0;
        case 0xF6: return p->isr | 0xC0;
        case 0xF8: return p->ipra;
        case 0xF9: return p->iprb | 0x10;
        // An address with no model of its own reads back the byte last written there.
        default: return p->shadow_regs[a];
        }
    }
    switch (a) {
    case 0x90: return p->frt_tier | 0x01;
    case 0x91: return p->frt_tcsr;
    case 0x92: return (uint8_t)(p->frc >> 8);
    case 0x93: return (uint8_t)p->frc;
    case 0x96: return p->frt_tcr;
    case 0xA8: return p->wdt_tcsr | 0x10;
    case 0xA9: return p->wdt_tcnt;
    case 0xC3: return p->stcr;
    case 0xC4: return p->syscr;
    case 0xC6: return p->iscr;
    case 0xC7: return p->ier;
    case 0xC8: case 0xD0: return p->tmr8[a == 0xD0].tcr;
    case 0xC9: case 0xD1: return p->tmr8[a == 0xD1].tcsr | 0x10;
    case 0xCA: case 0xD2: return p->tmr8[a == 0xD2].tcora;
    case 0xCB: case 0xD3: return p->tmr8[a == 0xD3].tcorb;
    case 0xCC: case 0xD4: return p->tmr8[a == 0xD4].tcnt;
    default: return p->shadow_regs[a];
    }
}

void h8_reg_write(H8Peripherals *p, uint32_t address, uint8_t v) {
    // States that ran before this write must be counted with the old clock selection, compare
    // values and enables, so the catch-up comes before any change.
    h8_catch_up(p);
    uint8_t a = (uint8_t)address;
    p->shadow_regs[a] = v;
    int reg, off;
    bool is_ddr;
    int ch = sci_reg(p, a, &reg);
    if (ch >= 0) return h8_sci_reg_write(p, ch, reg, v);
    int port = port_reg(p, a, &is_ddr);
    if (port >= 0) {
        // The fixed bits are put back on each write, so software cannot turn them into inputs.
        if (is_ddr) p->ddr[port] = v | p->fixed[port];
        else p->dr[port] = v;
        h8_port_output(p, port);
        return;
    }
    if (adc_reg_write(p, a, v)) return;
    if (p->variant == 0) {
        int c = t16_reg(a, &off);
        if (c >= 0) {
            H8Timer16 &t = p->tmr[c];
            switch (off) {
            case 0: t.tcr = v & 0x7F; break;
            case 1: t.tior = v & 0x77; break;
            case 2: t.tier = v & 0x07; break;
            // Writing 0 clears a flag and writing 1 leaves it as it is. With tsr at 0x05, writing
            // 0xFE gives 0x04.
            case 3: t.tsr &= (uint8_t)(v | 0xF8); break;
            // Each byte write changes the counter at once; there is no holding register for the
            // other half.
            case 4: t.tcnt = (uint16_t)(v << 8 | (t.tcnt & 0xFF)); break;
            case 5: t.tcnt = (uint16_t)((t.tcnt & 0xFF00) | v); break;
            case 6: t.gra = (uint16_t)(v << 8 | (t.gra & 0xFF)); break;
            case 7: t.gra = (uint16_t)((t.gra & 0xFF00) | v); break;
            case 8: t.grb = (uint16_t)(v << 8 | (t.grb & 0xFF)); break;
            default: t.grb = (uint16_t)((t.grb & 0xFF00) | v); break;
            }
            return;
        }
        switch (a) {
        case 0x60: p->tstr = v & 0x1F; break;
        case 0x61: p->tsnc = v & 0x1F; break;
        case 0x62: p->tmdr = v & 0x7F; break;
        case 0x63: p->tfcr = v & 0x3F; break;
        case 0x90: p->toer = v & 0x3F; break;
        case 0x91: p->tocr = v & 0x13; break;
        case 0xF2: p->syscr = v; break;
        case 0xF4: p->iscr = v & 0x3F; break;
        case 0xF5: p->ier = v & 0x3F; break;
        case 0xF6: p->isr &= v; break;
        case 0xF8: p->ipra = v; break;
        case 0xF9: p->iprb = v & 0xEE; break;
        default: break;  // the watchdog takes word writes only
        }
        return;
    }
    switch (a) {
    case 0x90: p->frt_tier = v; break;
    // Bit 0 takes the written value, while the others can only be cleared: with the register at
    // 0x02, writing 0x83 gives 0x03.
    case 0x91: p->frt_tcsr = v & (p->frt_tcsr | 0x01); break;
    case 0x92: p->frc = (uint16_t)(v << 8 | (p->frc & 0xFF)); break;
    case 0x93: p->frc = (uint16_t)((p->frc & 0xFF00) | v); break;
    case 0x96: p->frt_tcr = v; break;
    case 0xC3: p->stcr = v; break;
    case 0xC4: p->syscr = v; break;
    case 0xC6: p->iscr = v; break;
    case 0xC7: p->ier = v; break;
    case 0xC8: case 0xD0: p->tmr8[a == 0xD0].tcr = v; break;
    case 0xC9: case 0xD1: {
        H8Timer8 &t = p->tmr8[a == 0xD1];
        // The three flags in bits 5 to 7 can only be cleared, and the low five bits are stored as
        // written. From 0x60, writing 0x2B keeps 0x20, drops 0x40 and gives 0x2B.
        t.tcsr = (uint8_t)((t.tcsr & v & 0xE0) | (v & 0x1F));
        break;
    }
    case 0xCA: case 0xD2: p->tmr8[a == 0xD2].tcora = v; break;
    case 0xCB: case 0xD3: p->tmr8[a == 0xD3].tcorb = v; break;
    case 0xCC: case 0xD4: p->tmr8[a == 0xD4].tcnt = v; break;
    default: break;
    }
}

void h8_reg_write_word(H8Peripherals *p, uint32_t address, uint16_t value) {
    // The watchdog pair is handled as a unit, because split into bytes it would reach only the
    // shadow registers in h8_reg_write.
    if ((uint8_t)address == 0xA8) {
        h8_catch_up(p);
        p->shadow_regs[0xA8] = (uint8_t)(value >> 8);
        p->shadow_regs[0xA9] = (uint8_t)value;
        if ((value >> 8) == 0xA5) {
            p->wdt_tcsr = (uint8_t)value;
            p->wdt_tcnt = 0x5A;
        }
        return;
    }
    // The high byte goes to the lower address. While the CPU's states stand still between the two
    // writes, the second catch-up does nothing, so a counter written as a word does not run
    // between its halves.
    h8_reg_write(p, address, (uint8_t)(value >> 8));
    h8_reg_write(p, address + 1, (uint8_t)value);
}
