// Serial channels of the H8 peripherals. The model works on frame times, not
// bits: a transmitted byte goes to the board with the state at which the
// other end has it, and a byte coming in waits in a timed queue until the
// receiver's clock reaches its arrival time.
#include "subcpu/h8_sci.h"

#include <cstdint>

// Register writes start transmit frames and clocked receives; h8_sci_catch_up then works through
// what has fallen due in time order, and h8_sci_next_event reports the earliest of the same three
// event times. A transmit frame has two events: the data point, where the byte is handed to the
// board, and the frame end, where the next byte is chained or TEND is set. Register writes take
// p->clock as the present, so the channels must be caught up first.
enum : uint8_t {
    SSR_TDRE = 0x80, SSR_RDRF = 0x40, SSR_ORER = 0x20, SSR_FER = 0x10, SSR_PER = 0x08,
    SSR_TEND = 0x04, SSR_MPB = 0x02, SSR_MPBT = 0x01,
    SCR_TIE = 0x80, SCR_RIE = 0x40, SCR_TE = 0x20, SCR_RE = 0x10, SCR_TEIE = 0x04, SCR_CKE1 = 0x02,
    SMR_CA = 0x80, SMR_CHR = 0x40, SMR_PE = 0x20, SMR_STOP = 0x08,
};

static inline bool clocked(const H8SerialChannel *c) { return c->smr & SMR_CA; }

// States per bit.
static int64_t bit_cycles(const H8SerialChannel *c) {
    // The external clock overrides SMR and BRR. Otherwise each step of SMR's low two bits makes a
    // bit four times longer: with those bits at 1 and BRR 15, asynchronous mode gives (32 << 2) *
    // 16 = 2048 states.
    if (c->scr & SCR_CKE1) return c->bit_time ? c->bit_time : 147;
    int64_t base = clocked(c) ? 4 : 32;
    return (base << (2 * (c->smr & 3))) * ((int64_t)c->brr + 1);
}

int64_t h8_sci_frame_cycles(const H8SerialChannel *c) {
    int64_t bit = bit_cycles(c);
    if (clocked(c)) return bit * 8;
    // The 9 is a start bit, seven data bits and a stop bit. Eight data bits without parity make 10
    // bits, 1470 states at 147 a bit.
    int bits = 9 + ((c->smr & SMR_CHR) ? 0 : 1) + ((c->smr & SMR_PE) ? 1 : 0) + ((c->smr & SMR_STOP) ? 1 : 0);
    return bit * bits;
}

static inline int64_t align_up(int64_t t, int64_t step) {
    // A bit shorter than 16 states makes bit / 16 zero, which would divide by zero below.
    if (step <= 0) return t;
    return (t + step - 1) / step * step;
}

static inline bool rx_may_start(const H8SerialChannel *c) {
    return clocked(c) && (c->scr & SCR_RE) && !c->rx_busy && !(c->ssr & (SSR_ORER | SSR_FER | SSR_PER));
}

void h8_sci_schedule(H8Peripherals *p, int channel, int64_t t, uint8_t byte, int from_tdr) {
    H8SerialChannel *c = &p->sci[channel & 1];
    c->tx_byte = byte;
    if (from_tdr) c->ssr |= SSR_TDRE;
    int64_t bit = bit_cycles(c), frame = h8_sci_frame_cycles(c);
    if (!c->tx_busy) {
        // An idle transmitter waits for its clock: asynchronous at 147 states a bit, t = 1000
        // rounds up to a multiple of 9, 1008, and a 10-bit frame ends at 2478.
        int64_t start = align_up(t, clocked(c) ? bit / 2 : bit / 16);
        c->tx_frame_end = start + frame;
    } else {
        c->tx_frame_end = t + frame + (clocked(c) ? bit : 0);
    }
    // The transmit clock also drives a clocked receiver, so both finish on the same state.
    if (rx_may_start(c)) {
        c->rx_busy = 1;
        c->rx_end = c->tx_frame_end;
    }
    c->tx_busy = 1;
    c->tx_second_phase = 0;
}

void h8_sci_queue_byte(H8Peripherals *p, int channel, uint8_t byte, int64_t time) {
    H8SerialChannel *c = &p->sci[channel & 1];
    if (c->queue_count >= 256) return;
    // Only the head's time is ever examined, so bytes must be queued in order of arrival; an early
    // one behind a late one waits for it.
    int i = (c->queue_head + c->queue_count) & 255;
    c->queue[i].byte = byte;
    c->queue[i].time = time;
    c->queue_count++;
}

uint8_t h8_sci_reg_read(H8Peripherals *p, int channel, int reg) {
    H8SerialChannel *c = &p->sci[channel & 1];
    switch (reg) {
    case 0: return c->smr;
    case 1: return c->brr;
    case 2: return c->scr;
    case 3: return c->tdr;
    case 4: c->ssr_read = c->ssr; return c->ssr;
    case 5: return c->rdr;
    default: return 0xFF;
    }
}

void h8_sci_reg_write(H8Peripherals *p, int channel, int reg, uint8_t v) {
    H8SerialChannel *c = &p->sci[channel & 1];
    switch (reg) {
    case 0: c->smr = v; break;
    case 1: c->brr = v; break;
    case 2:
        c->scr = v;
        if (!(v & SCR_RE)) c->rx_busy = 0;
        break;
    case 3: c->tdr = v; break;
    case 4: {
        if ((c->scr & SCR_TE) && (c->ssr_read & SSR_TDRE) && !(v & SSR_TDRE))
            c->ssr &= (uint8_t)~(SSR_TDRE | SSR_TEND);
        // RDRF and the error flags fall only if the program has read them as 1 and now writes 0.
        // Masking ssr_read below makes a flag that is set again need a new read.
        uint8_t clear = (uint8_t)(c->ssr_read & 0x78 & ~v);
        c->ssr &= (uint8_t)~clear;
        c->ssr = (uint8_t)((c->ssr & ~SSR_MPBT) | (v & SSR_MPBT));
        c->ssr_read &= c->ssr;
        // During a frame the byte stays in TDR instead, and h8_sci_catch_up fetches it at the data
        // point or the frame end.
        if (!c->tx_busy && !(c->ssr & SSR_TDRE)) h8_sci_schedule(p, channel, p->clock, c->tdr, 1);
        break;
    }
    default: break;
    }
    // With TE off no transmit frame will start the receiver, so a register write does; with TE on,
    // h8_sci_schedule starts it.
    if ((c->scr & (SCR_RE | SCR_TE)) == SCR_RE && rx_may_start(c)) {
        int64_t bit = bit_cycles(c);
        c->rx_busy = 1;
        c->rx_end = align_up(p->clock, bit / 2) + h8_sci_frame_cycles(c);
    }
}

// A clocked receive ends: the byte comes from the board (0xFF without it).
static void rx_end(H8Peripherals *p, int channel) {
    H8SerialChannel *c = &p->sci[channel];
    c->rx_busy = 0;
    if (!(c->scr & SCR_RE)) return;
    uint8_t b = p->serial_rx ? p->serial_rx(p->user, channel) : 0xFF;
    if (c->ssr & SSR_RDRF) {
        c->ssr |= SSR_ORER;
    } else {
        c->rdr = b;
        c->ssr |= SSR_RDRF;
    }
}

static inline int64_t tx_event_time(const H8SerialChannel *c) {
    if (c->tx_second_phase || clocked(c)) return c->tx_frame_end;
    // The data point is where the stop bits begin. Clocked frames have both events on one state,
    // handled in two successive passes.
    return c->tx_frame_end - bit_cycles(c) * ((c->smr & SMR_STOP) ? 2 : 1);
}

int64_t h8_sci_next_event(const H8Peripherals *p, int channel) {
    const H8SerialChannel *c = &p->sci[channel & 1];
    int64_t e = INT64_MAX;
    if (c->tx_busy) e = tx_event_time(c);
    if (c->rx_busy && c->rx_end < e) e = c->rx_end;
    if (c->queue_count && c->queue[c->queue_head].time < e) e = c->queue[c->queue_head].time;
    return e;
}

void h8_sci_catch_up(H8Peripherals *p, int64_t t1) {
    for (int ch = 0; ch < 2; ch++) {
        H8SerialChannel *c = &p->sci[ch];
        for (int n = 0; n < 4096; n++) {
            int64_t tt = c->tx_busy ? tx_event_time(c) : INT64_MAX;
            int64_t tr = c->rx_busy ? c->rx_end : INT64_MAX;
            int64_t tq = c->queue_count ? c->queue[c->queue_head].time : INT64_MAX;
            if (tt <= t1 && tt <= tr && tt <= tq) {
                if (!c->tx_second_phase) {
                    // The data point: the byte is out.
                    c->tx_second_phase = 1;
                    if (clocked(c)) {
                        if (p->sync_tx) p->sync_tx(p->user, ch, c->tx_byte);
                    } else {
                        // The board gets the middle of the first stop bit: for the frame ending at
                        // 2478, 2331 + 73 = 2404.
                        if (p->serial_tx) p->serial_tx(p->user, ch, c->tx_byte, tt + bit_cycles(c) / 2);
                        if ((c->scr & SCR_TE) && !(c->ssr & SSR_TDRE)) {
                            c->tx_next = c->tdr;
                            c->tx_next_pending = 1;
                            c->ssr |= SSR_TDRE;
                        }
                    }
                } else {
                    // The frame end: the next byte follows at once.
                    if (clocked(c) && c->rx_busy && c->rx_end == tt) rx_end(p, ch);
                    // tx_next is older than anything now in TDR, so it goes first. TDRE rose when
                    // it was fetched; raising it again would lose a byte written since.
                    if (c->tx_next_pending) {
                        c->tx_next_pending = 0;
                        h8_sci_schedule(p, ch, tt, c->tx_next, 0);
                    } else if ((c->scr & SCR_TE) && !(c->ssr & SSR_TDRE)) {
                        h8_sci_schedule(p, ch, tt, c->tdr, 1);
                    } else {
                        c->ssr |= SSR_TEND;
                        c->tx_busy = 0;
                        c->tx_second_phase = 0;
                    }
                }
            } else if (tr <= t1 && tr <= tq) {
                rx_end(p, ch);
            } else if (tq <= t1) {
                uint8_t b = c->queue[c->queue_head].byte;
                c->queue_head = (c->queue_head + 1) & 255;
                c->queue_count--;
                // The byte has left the queue either way, so with RE off or in clocked mode it is
                // lost.
                if ((c->scr & SCR_RE) && !clocked(c)) {
                    if (c->ssr & SSR_RDRF) {
                        c->ssr |= SSR_ORER;
                    } else {
                        c->rdr = b;
                        c->ssr |= SSR_RDRF;
                    }
                }
            } else {
                break;
            }
        }
    }
}

uint32_t h8_sci_requests(const H8SerialChannel *c) {
    uint32_t r = 0;
    // Nothing is latched: a request lasts while its flag and enable bit are both set.
    if (c->scr & SCR_RIE) {
        if (c->ssr & (SSR_ORER | SSR_FER | SSR_PER)) r |= 1;
        if (c->ssr & SSR_RDRF) r |= 2;
    }
    if ((c->scr & SCR_TIE) && (c->ssr & SSR_TDRE)) r |= 4;
    if ((c->scr & SCR_TEIE) && (c->ssr & SSR_TEND)) r |= 8;
    return r;
}
