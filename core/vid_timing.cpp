// Raster timer: the display beam derived from board time, the vblank and
// raster interrupts, the C361 display registers and the per-line scroll
// capture of the 2D layer.
//
// Beam units: 814 a line, 525 lines a frame; lines 480-524 are the vertical
// blank. Beam time = cycles x num / den + offset, with the ratio from the
// game descriptor. Nothing here runs on its own: every sampler of the beam
// first processes the events that fell due.
#include "core/vid_timing.h"

#include <cstdio>
#include <cstdlib>

#include "core/cpu_irq.h"
#include "core/cpu_state.h"
#include "core/frame_driver.h"
#include "gamedata/game_desc.h"
#include "subcpu/h8_sched.h"

namespace {

constexpr uint64_t kLineUnits = 814;
constexpr uint64_t kFrameUnits = 814 * 525;          // 427,350
constexpr uint64_t kVblankUnits = 814 * 480;         // 390,720: line 480
// Later than the beam gets, so an event set to it is never due and a frame number set to it
// matches no real frame.
constexpr uint64_t kNone = ~0ull;
constexpr int kVisibleLines = 480;

uint64_t vid_cycles = 0;
uint64_t vid_beam_offset = kVblankUnits;
uint64_t vid_next_vblank_start = kFrameUnits + kVblankUnits;
uint64_t vid_next_vblank_end = kFrameUnits;
uint64_t vid_next_raster = kNone;
int32_t vid_vblank_latch = 1;
uint16_t vid_raster_line_reg = 0x1FF;
uint16_t vid_scroll_x = 0;
uint16_t vid_scroll_y = 0;

uint16_t scroll_capture[kVisibleLines];
int32_t scroll_count = 0;
uint64_t scroll_frame = kNone;

// Switches, read once.
int32_t vplog_on = -1;
uint64_t vplog_frame = kNone;    // beam frame of the last [VP] line
int32_t scrolllog_on = -1;
uint32_t scrolllog_first = 0;

// Converts the total cycle count instead of summing steps, so the division's rounding down never
// accumulates.
uint64_t beam_from_cycles(uint64_t cycles) {
    return cycles * (uint64_t)game_desc.beam_ratio_num / (uint64_t)game_desc.beam_ratio_den +
           vid_beam_offset;
}

// Current beam time with every due event processed.
uint64_t beam_sample() {
    // vid_cycles moves only in vid_timing_advance, so a sample takes its time from cpu_cycle_now.
    uint64_t b = beam_from_cycles(cpu_cycle_now());
    vid_raster_events(b);
    return b;
}

void set_timing_values() {
    vid_cycles = 0;
    vid_beam_offset = kVblankUnits;
    vid_vblank_latch = 1;
    vid_raster_line_reg = 0x1FF;
    vid_next_vblank_start = kFrameUnits + kVblankUnits;
    vid_next_vblank_end = kFrameUnits;
    vid_next_raster = kNone;
}

void scroll_capture_run() {
    uint64_t b = beam_sample();
    uint64_t frame = b / kFrameUnits;
    int32_t line = (int32_t)((b % kFrameUnits) / kLineUnits);
    int32_t n = line + 4;
    if (n > kVisibleLines) n = kVisibleLines;
    uint16_t v = (uint16_t)((vid_scroll_x - 860) & 0x3FF);
    int32_t from;
    if (frame != scroll_frame) {
        scroll_frame = frame;
        from = 0;
    } else {
        from = scroll_count;
        if (from >= n) return;
    }
    for (int32_t i = from; i < n; i++) scroll_capture[i] = v;
    scroll_count = n;
}

void scroll_x_write(uint16_t value) {
    if (scrolllog_on < 0) {
        const char *s = getenv("QP7_SCROLLLOG");
        scrolllog_on = s ? 1 : 0;
        if (s) scrolllog_first = (uint32_t)strtoul(s, nullptr, 10);
    }
    // Logs four frames, from scrolllog_first to scrolllog_first + 3.
    if (scrolllog_on) {
        uint64_t b = beam_sample();
        uint64_t frame = b / kFrameUnits;
        if (frame >= scrolllog_first && frame <= (uint64_t)scrolllog_first + 3)
            fprintf(stderr, "[SCROLL] frame %u line %u%s x=%04X\n", (uint32_t)frame,
                    (uint32_t)((b % kFrameUnits) / kLineUnits), "", value);
    }
    // The capture must come before the store: rows the beam has already reached belong to the old
    // scroll value.
    scroll_capture_run();
    vid_scroll_x = value;
}

}  // namespace

void vid_timing_reset() {
    set_timing_values();
    cpu_irq_set_pin(0, 1);
}

void vid_timing_restore() {
    // The pins come from the restored cause register, so vblank is not forced high here as it is
    // in a reset.
    cpu_irq_pins_from_cause();
    set_timing_values();
}

void vid_timing_advance(uint32_t elapsed) {
    vid_cycles += elapsed;
    vid_raster_events(beam_from_cycles(vid_cycles));
}

// Cycles from vid_cycles to the earliest event, at least 1 even when one is already due, so a
// caller always moves forward.
uint32_t vid_cycles_to_event() {
    uint64_t e = vid_next_vblank_start;
    if (vid_next_vblank_end < e) e = vid_next_vblank_end;
    if (vid_next_raster < e) e = vid_next_raster;
    uint64_t now = beam_from_cycles(vid_cycles);
    if (e <= now) return 1;
    uint64_t num = (uint64_t)game_desc.beam_ratio_num, den = (uint64_t)game_desc.beam_ratio_den;
    // Rounds up to the first cycle whose beam time reaches e. With a ratio of 3/2 and 10 units to
    // go, (20 + 2) / 3 gives 7 cycles; 6 would reach only 9 units.
    uint64_t c = ((e - vid_beam_offset) * den + num - 1) / num;
    if (c <= vid_cycles) return 1;
    uint64_t d = c - vid_cycles;
    return d > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)d;
}

void vid_raster_events(uint64_t beam) {
    for (;;) {
        // Earliest pending event; ties: vblank start, vblank end, raster.
        int kind = 0;
        uint64_t t = vid_next_vblank_start;
        if (vid_next_vblank_end < t) { kind = 1; t = vid_next_vblank_end; }
        if (vid_next_raster < t) { kind = 2; t = vid_next_raster; }
        if (t > beam) return;
        if (kind == 0) {
            vid_vblank_latch = 1;
            cpu_irq_set_pin(0, 1);
            subcpu_set_vblank(1);
            // Moved on before host_session_frame runs, so a beam sample taken inside that call
            // cannot fire the same vblank again.
            vid_next_vblank_start += kFrameUnits;
            board_frame_counter += 1;
            host_session_frame(board_frame_counter);
        } else if (kind == 1) {
            cpu_irq_set_pin(0, 0);
            subcpu_set_vblank(0);
            vid_next_vblank_end += kFrameUnits;
        } else {
            // Fires once per write of the line register; the value 0x1FF drives the pin low
            // instead of raising it.
            cpu_irq_set_pin(1, vid_raster_line_reg != 0x1FF ? 1 : 0);
            vid_next_raster = kNone;
        }
    }
}

uint32_t vid_raster_line() {
    uint64_t b = beam_sample();
    return (uint32_t)((b % kFrameUnits) / kLineUnits);
}

int vid_c361_read(uint32_t address, int32_t size, uint32_t *result) {
    if (size != 2) return 0;
    if (address == 0x0682000A) {
        uint64_t b = beam_sample();
        // Reading the line also acknowledges the raster interrupt, including one that the sample
        // above has just raised.
        cpu_irq_set_pin(1, 0);
        uint32_t line = (uint32_t)((b % kFrameUnits) / kLineUnits);
        if (vplog_on < 0) vplog_on = getenv("QP7_VPLOG") ? 1 : 0;
        if (vplog_on && b / kFrameUnits != vplog_frame) {
            vplog_frame = b / kFrameUnits;
            fprintf(stderr, "[VP] %u %u\n", (uint32_t)vplog_frame, line);
        }
        *result = line * 2 + (line >= 480 ? 1 : 0);
        return 1;
    }
    if (address == 0x0682000C) {
        uint64_t b = beam_sample();
        *result = (b % kFrameUnits >= kVblankUnits || cpu_irq_pin_state(1)) ? 1 : 0;
        // Cleared only after the result has used the pin, so a raster interrupt is reported by one
        // read.
        cpu_irq_set_pin(1, 0);
        return 1;
    }
    return 0;
}

int vid_c361_write(uint32_t address, int32_t size, uint32_t value) {
    if (size != 2) return 0;
    switch (address) {
    case 0x06820000:
        scroll_x_write((uint16_t)value);
        return 1;
    case 0x06820002:
        vid_scroll_y = (uint16_t)value;
        return 1;
    case 0x06820008: {
        // Sampling first lets a raster event that is due fire under the old line before it is
        // replaced.
        uint64_t b = beam_sample();
        vid_raster_line_reg = (uint16_t)(value & 0x1FF);
        uint64_t t = b / kFrameUnits * kFrameUnits + vid_raster_line_reg * kLineUnits;
        vid_next_raster = t > b ? t : t + kFrameUnits;
        return 1;
    }
    case 0x0D00000A:
        // The latch lets one write per vblank start lower the pin; further writes do nothing until
        // the next start sets it again.
        if (vid_vblank_latch) {
            vid_vblank_latch = 0;
            cpu_irq_set_pin(0, 0);
        }
        return 1;
    }
    return 0;
}

void vid_scroll_table(int16_t *ring, uint16_t *start) {
    // Brings the capture up to the beam before it is copied; rows beyond that still hold older
    // values.
    scroll_capture_run();
    // Row 0 lands four entries after the vertical scroll and the index wraps at 1024: a scroll of
    // 1022 puts it at entry 2. Entries outside the 480 rows are left untouched.
    uint32_t base = (uint32_t)(vid_scroll_y & 0x3FF) + 4;
    for (uint32_t i = 0; i < (uint32_t)kVisibleLines; i++)
        ring[(base + i) & 0x3FF] = (int16_t)scroll_capture[i];
    *start = vid_scroll_y;
}
