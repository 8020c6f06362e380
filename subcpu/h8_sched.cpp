// Sub-processor scheduler. The main processor owns the board's clock; at the
// end of each of its slices the I/O board, the sub-CPU and the sound are
// brought up to the same board time, in steps bounded by a video-line event
// (which raises the sub-CPU's line signal on beam lines 0-71) and a periodic
// event (which lowers it).
#include "subcpu/h8_sched.h"

#include "gamedata/game_desc.h"
#include "subcpu/h8_board.h"
#include "subcpu/audio_out.h"
#include "subcpu/c352.h"
#include "subcpu/subcpu_board.h"

uint64_t h8_board_time;
uint64_t h8_line_count;
uint64_t h8_periodic_count;
int32_t h8_line_signal;
uint64_t h8_irq_counts[2][64];
int32_t h8_io_present, h8_sub_present;
int32_t h8_sub_running;

constexpr uint64_t kLineUnits = 814;        // beam units a line
constexpr uint64_t kPeriodUnits = 37476;    // beam units between periodic events
constexpr uint64_t kPeriodFirst = 36662;    // first periodic event
constexpr uint64_t kLinesPerFrame = 525;
constexpr uint64_t kStartLine = 480;        // beam line at power-on
constexpr uint64_t kSignalLines = 72;       // lines 0-71 raise the signal

static void take_interrupt(H8Context *ctx, H8Peripherals *periph, int v, int set_ui) {
    h8_irq_clear_flag(periph, v);
    const uint32_t mask = ctx->address_mask;
    uint32_t states;
    if (ctx->advanced) {
        ctx->er[7] -= 4;
        uint32_t a = ctx->er[7] & mask & 0xFFFFFE;
        ctx->write16(ctx->user, a, (uint16_t)(ctx->ccr << 8 | ((ctx->pc >> 16) & 0xFF)));
        ctx->write16(ctx->user, (a + 2) & mask, (uint16_t)ctx->pc);
        ctx->ccr |= set_ui ? 0xC0 : 0x80;
        uint32_t va = ((uint32_t)v * 4) & mask;
        uint32_t hi = ctx->read16(ctx->user, va);
        uint32_t lo = ctx->read16(ctx->user, (va + 2) & mask);
        ctx->pc = (hi << 16 | lo) & 0xFFFFFF;
        states = 14;
    } else {
        uint32_t sp = ctx->er[7];
        sp = (sp & 0xFFFF0000u) | ((sp - 2) & 0xFFFF);
        ctx->write16(ctx->user, sp & mask & 0xFFFE, (uint16_t)ctx->pc);
        sp = (sp & 0xFFFF0000u) | ((sp - 2) & 0xFFFF);
        ctx->write16(ctx->user, sp & mask & 0xFFFE, (uint16_t)(ctx->ccr * 0x0101));
        ctx->er[7] = sp;
        ctx->ccr |= set_ui ? 0xC0 : 0x80;
        ctx->pc = ctx->read16(ctx->user, ((uint32_t)v * 2) & mask);
        states = 12;
    }
    ctx->sleeping = 0;
    ctx->states += states;
    ctx->budget -= (int32_t)states;
    h8_irq_counts[ctx == &h8_io_ctx ? 1 : 0][v & 63]++;
}

void h8_run_until(H8Context *ctx, H8Peripherals *periph, int64_t target, void (*program)(H8Context *)) {
    if (ctx->states >= target) {
        h8_catch_up(periph);
        return;
    }
    for (;;) {
        h8_catch_up(periph);
        int set_ui = 0;
        int v = h8_pending_vector(periph, &set_ui);
        if (v >= 0) take_interrupt(ctx, periph, v, set_ui);
        int64_t n = h8_cycles_to_next_event(periph);
        if (target - ctx->states < n) n = target - ctx->states;
        if (ctx->sleeping) {
            // An entry above may already have passed the target; n is then
            // not positive and the clock stays where it is.
            if (n > 0) ctx->states += n;
            if (ctx->states >= target) break;
            continue;
        }
        if (n > 0) {
            ctx->budget = (int32_t)n;
            program(ctx);
        }
        if (ctx->states >= target) break;
    }
    h8_catch_up(periph);
}

void h8_run_both(uint64_t t) {
    if (h8_io_present)
        h8_run_until(&h8_io_ctx, &h8_io_periph,
                     (int64_t)(t * (uint64_t)game_desc.io_cpu_num / (uint64_t)game_desc.io_cpu_den), h8_io_program);
    if (h8_sub_present) {
        int64_t q = (int64_t)(t / (uint64_t)game_desc.subcpu_divisor);
        if (h8_sub_running) {
            h8_run_until(&h8_sub_ctx, &h8_sub_periph, q, h8_sub_program);
        } else {
            h8_sub_ctx.states = q;
            h8_sub_periph.clock = q;
        }
    }
}

static inline uint64_t units_to_board(uint64_t u) {
    uint64_t num = (uint64_t)game_desc.beam_ratio_num, den = (uint64_t)game_desc.beam_ratio_den;
    return (u * den + num - 1) / num;
}

static void line_signal(int level) {
    if (level) subcpu_port8 &= (uint8_t)~0x02;
    else subcpu_port8 |= 0x02;
    h8_line_signal = level;
    if (h8_sub_running) {
        h8_catch_up(&h8_sub_periph);
        h8_set_irq_line(&h8_sub_periph, 1, level);
    }
}

void h8_advance_to(uint64_t t) {
    if (!h8_io_present && !h8_sub_present) return;
    for (;;) {
        uint64_t l = h8_line_count * kLineUnits;
        uint64_t p = h8_periodic_count * kPeriodUnits + kPeriodFirst;
        uint64_t c = units_to_board(l < p ? l : p);
        if (c > t) break;
        h8_board_time = c;
        h8_run_both(c);
        if (l <= p) {
            if ((h8_line_count + kStartLine) % kLinesPerFrame < kSignalLines) line_signal(1);
            h8_line_count++;
        } else {
            line_signal(0);
            h8_periodic_count++;
        }
    }
    h8_board_time = t;
    h8_run_both(t);
    snd_pump_to_time();
}

void subcpu_set_vblank(int32_t level) {
    if (!h8_sub_present) return;
    if (level) {
        h8_trace_frame();
        subcpu_port11 |= 0x80;
    } else {
        subcpu_port11 &= 0x7F;
    }
    if (h8_sub_running && (h8_sub_periph.adcr & 0x80)) {
        h8_catch_up(&h8_sub_periph);
        h8_adc_trigger_line(&h8_sub_periph, level);
    } else {
        h8_sub_periph.adc_trigger = level ? 1 : 0;
    }
}
