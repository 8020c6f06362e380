// Raster timer: event times, beam reads, raster interrupts, scroll capture.
// Board time is driven the way slice ends drive it: cpu_cycles_total moves
// and vid_timing_advance follows with the same elapsed cycles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/board_bus.h"
#include "core/cpu_irq.h"
#include "core/cpu_state.h"
#include "core/vid_timing.h"
#include "support/self_child.h"
#include "support/test_files.h"

namespace {

constexpr uint64_t kLine = 814;
constexpr uint64_t kFrame = 814 * 525;
constexpr uint64_t kOffset = 814 * 480;

uint64_t beam_at(uint64_t frame, uint64_t line) { return frame * kFrame + line * kLine; }

// First cycle count at which the beam reaches the given beam time.
uint64_t cycles_for(uint64_t beam) { return ((beam - kOffset) * 1323 + 199) / 200; }
uint64_t cycles_at(uint64_t frame, uint64_t line) { return cycles_for(beam_at(frame, line)); }
uint64_t beam_now() { return cpu_cycle_now() * 200 / 1323 + kOffset; }

void power_on() {
    cpu_cycles_total = 0;
    cpu_slice_budget = 0;
    cpu_cycles_left = 0;
    board_frame_counter = 0;
    cpu_irq_set_pin(1, 0);
    vid_timing_reset();
}

// One slice as the runtime makes it: the budget from vid_cycles_to_event,
// clamped to 1..1000, then the slice end. Returns true when the slice ran
// up to an event (its budget was not clamped).
bool slice(uint64_t limit) {
    uint32_t want = vid_cycles_to_event();
    EXPECT_NE(want, 0u);
    uint64_t step = (want >= 1 && want <= 1000) ? want : 1000;
    step = std::min<uint64_t>(step, limit - cpu_cycles_total);
    cpu_cycles_total += step;
    vid_timing_advance((uint32_t)step);
    return step == want;
}

void run_to(uint64_t cycles) {
    while (cpu_cycles_total < cycles) slice(cycles);
}

// Beam times at which slices ended on an event, up to the given cycle count.
std::vector<uint64_t> event_beams(uint64_t until) {
    std::vector<uint64_t> out;
    while (cpu_cycles_total < until)
        if (slice(until)) out.push_back(beam_now());
    return out;
}

uint32_t c361_read(uint32_t address) {
    uint32_t v = 0xDEAD;
    EXPECT_EQ(vid_c361_read(address, 2, &v), 1);
    return v;
}

bool pins_live() {
    cpu_irq_set_pin(8, 1);
    bool live = cpu_irq_pin_state(8) == 1;
    cpu_irq_set_pin(8, 0);
    return live;
}

TEST(RasterTimer, PowerOnEventsAndBeamReads) {
    power_on();
    EXPECT_EQ(vid_cycles_to_event(), 242308u);
    struct Row { uint64_t cycles; uint32_t frames; uint32_t beam_reg; uint32_t line; };
    const Row rows[] = {
        {0, 0, 961, 480},             // starts inside the vblank
        {242307, 0, 1049, 524},       // last cycle before the first vblank end
        {242308, 0, 0, 0},            // first vblank end
        {2826920, 0, 958, 479},       // last visible line of frame 1
        {2826921, 1, 961, 480},       // first vblank start
        {cycles_at(2, 0) - 1, 1, 1049, 524},   // 3,069,227
    };
    for (const Row &r : rows) {
        run_to(r.cycles);
        EXPECT_EQ(board_frame_counter, r.frames) << r.cycles;
        EXPECT_EQ(c361_read(0x0682000A), r.beam_reg) << r.cycles;
        EXPECT_EQ(vid_raster_line(), r.line) << r.cycles;
    }
    // Status: 1 in the vertical blank, 0 on a visible line (no raster pin).
    EXPECT_EQ(c361_read(0x0682000C), 1u);
    run_to(cycles_at(2, 10));
    EXPECT_EQ(c361_read(0x0682000C), 0u);
}

TEST(RasterTimer, SpinMakesFramesAtTheirCycles) {
    power_on();
    uint32_t seen = 0;
    while (cpu_cycles_total < 28300000) {
        bool at_event = slice(28300000);
        if (board_frame_counter != seen) {
            seen = board_frame_counter;
            // Vblank start k lies at ceil(k x 2,826,920.25) cycles.
            EXPECT_EQ(cpu_cycles_total, (seen * 565384050ull + 199) / 200) << seen;
            EXPECT_TRUE(at_event);
        }
        if (at_event) {
            uint32_t line = vid_raster_line();
            EXPECT_TRUE(line == 0 || line == 480) << "slice ended on line " << line;
        }
    }
    EXPECT_EQ(board_frame_counter, 10u);
}

TEST(RasterTimer, RasterInterruptArmedInThisOrTheNextFrame) {
    struct Row { uint64_t at_line; uint32_t value; uint64_t ev_frame; uint64_t ev_line; };
    const Row rows[] = {
        {50, 100, 2, 100},    // ahead on this frame
        {99, 100, 2, 100},
        {100, 100, 3, 100},   // at the line: the next frame
        {300, 100, 3, 100},
        {500, 0x1FF, 2, 511}, // "off" still arms line 511 (which lowers the pin)
        {10, 0x2FF, 2, 255},  // 9 bits
    };
    bool live = pins_live();
    for (const Row &r : rows) {
        power_on();
        run_to(cycles_at(2, r.at_line));
        ASSERT_EQ(vid_c361_write(0x06820008, 2, r.value), 1);
        std::vector<uint64_t> got = event_beams(cycles_at(4, 1));
        std::vector<uint64_t> want = {beam_at(2, 480), beam_at(3, 0), beam_at(3, 480),
                                      beam_at(4, 0), beam_at(r.ev_frame, r.ev_line)};
        want.erase(std::remove_if(want.begin(), want.end(),
                                  [&](uint64_t b) { return b <= beam_at(2, r.at_line); }),
                   want.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << "write of " << r.value << " at line " << r.at_line;
    }
    if (!live) return;
    // Pin 1 follows the event; a beam read or the status read lowers it.
    power_on();
    run_to(cycles_at(2, 50));
    vid_c361_write(0x06820008, 2, 100);
    run_to(cycles_at(2, 100) - 1);
    EXPECT_EQ(cpu_irq_pin_state(1), 0);
    run_to(cycles_at(2, 100));
    EXPECT_EQ(cpu_irq_pin_state(1), 1);
    EXPECT_EQ(c361_read(0x0682000C), 1u);
    EXPECT_EQ(cpu_irq_pin_state(1), 0);
    EXPECT_EQ(c361_read(0x0682000C), 0u);
    vid_c361_write(0x06820008, 2, 120);
    run_to(cycles_at(2, 120));
    EXPECT_EQ(cpu_irq_pin_state(1), 1);
    c361_read(0x0682000A);
    EXPECT_EQ(cpu_irq_pin_state(1), 0);
}

TEST(RasterTimer, VblankPinAndAcknowledge) {
    power_on();
    bool live = pins_live();
    if (live) { EXPECT_EQ(cpu_irq_pin_state(0), 1); }
    EXPECT_EQ(vid_c361_write(0x0D00000A, 2, 0), 1);
    if (live) { EXPECT_EQ(cpu_irq_pin_state(0), 0); }
    // With the latch clear a second acknowledge is handled but lowers nothing.
    if (live) cpu_irq_set_pin(0, 1);
    EXPECT_EQ(vid_c361_write(0x0D00000A, 2, 0), 1);
    if (live) { EXPECT_EQ(cpu_irq_pin_state(0), 1); }
    if (live) cpu_irq_set_pin(0, 0);
    run_to(cycles_at(1, 480));
    if (live) { EXPECT_EQ(cpu_irq_pin_state(0), 1); }
    EXPECT_EQ(vid_c361_write(0x0D00000A, 2, 0), 1);
    if (live) { EXPECT_EQ(cpu_irq_pin_state(0), 0); }
    run_to(cycles_at(2, 480));
    if (live) { EXPECT_EQ(cpu_irq_pin_state(0), 1); }
    run_to(cycles_at(3, 0));
    if (live) { EXPECT_EQ(cpu_irq_pin_state(0), 0); }      // the vblank end lowers it too
}

TEST(RasterTimer, OnlyHalfwordsAtTheRegisterAddresses) {
    power_on();
    const uint32_t addrs[] = {0x0682000A, 0x0682000C, 0x06820000, 0x06820002, 0x06820008,
                              0x0D00000A};
    for (uint32_t a : addrs) {
        for (int32_t size : {1, 4}) {
            uint32_t v = 0x1234;
            EXPECT_EQ(vid_c361_read(a, size, &v), 0) << std::hex << a << " size " << size;
            EXPECT_EQ(vid_c361_write(a, size, 0x55), 0) << std::hex << a << " size " << size;
        }
    }
    uint32_t v = 0;
    EXPECT_EQ(vid_c361_read(0x06820000, 2, &v), 0);   // write-only registers
    EXPECT_EQ(vid_c361_read(0x06820008, 2, &v), 0);
    EXPECT_EQ(vid_c361_read(0x0D00000A, 2, &v), 0);
    EXPECT_EQ(vid_c361_write(0x0682000A, 2, 0), 0);
    EXPECT_EQ(vid_c361_write(0x06820004, 2, 0), 0);
    // Through the bus: the halfword is the beam, wider or narrower reads fall through.
    EXPECT_EQ(board_read(0xA682000A, 2), 961u);
    EXPECT_EQ(board_read(0x0682000A, 4), 0u);
    EXPECT_EQ(board_read(0x0682000B, 1), 0u);
}

TEST(RasterTimer, ScrollBandsFollowTheBeam) {
    power_on();
    run_to(cycles_at(2, 200));
    ASSERT_EQ(vid_c361_write(0x06820000, 2, 0x0000), 1);   // in force before frame 3
    int16_t ring[1024];
    uint16_t start = 0;
    vid_scroll_table(ring, &start);                         // capture belongs to frame 2
    ASSERT_EQ(vid_c361_write(0x06820002, 2, 0xC3F0), 1);

    run_to(cycles_at(3, 100));
    vid_c361_write(0x06820000, 2, 0x0400);
    vid_c361_write(0x06820000, 4, 0x0777);                  // not a C361 access
    run_to(cycles_at(3, 300));
    vid_c361_write(0x06820000, 2, 0x035C + 0x123);
    run_to(cycles_at(3, 480));
    std::fill(std::begin(ring), std::end(ring), (int16_t)0x7777);
    vid_scroll_table(ring, &start);

    EXPECT_EQ(start, 0xC3F0);
    for (uint32_t i = 0; i < 1024; i++) {
        uint32_t line = (i - 0x3F4) & 0x3FF;   // ring slot of visible line
        int16_t want = 0x7777;
        if (line < 104) want = (0 - 860) & 0x3FF;
        else if (line < 304) want = (0x400 - 860) & 0x3FF;
        else if (line < 480) want = 0x123;
        EXPECT_EQ(ring[i], want) << "slot " << i << " line " << line;
    }
}

TEST(RasterTimer, DebugLines) {
    if (const char *mode = test_child_mode()) {
        power_on();
        if (std::string(mode) == "vp") {
            c361_read(0x0682000A);
            c361_read(0x0682000A);
            run_to(cycles_at(1, 100));
            c361_read(0x0682000A);
            c361_read(0x0682000C);
            c361_read(0x0682000A);
        } else {
            for (uint64_t f = 1; f <= 6; f++) {
                run_to(cycles_at(f, 100 + f));
                vid_c361_write(0x06820000, 2, 0xA0 + (uint32_t)f);
            }
        }
        exit(0);
    }
    ChildRun vp = run_self_child("vp", {"QP7_VPLOG=1"});
    EXPECT_EQ(vp.status, 0);
    EXPECT_EQ(drop_lines(vp.err, "[SUB] "), "[VP] 0 480\n[VP] 1 100\n");
    ChildRun sc = run_self_child("scroll", {"QP7_SCROLLLOG=2"});
    EXPECT_EQ(sc.status, 0);
    EXPECT_EQ(drop_lines(sc.err, "[SUB] "),
              "[SCROLL] frame 2 line 102 x=00A2\n[SCROLL] frame 3 line 103 x=00A3\n"
              "[SCROLL] frame 4 line 104 x=00A4\n[SCROLL] frame 5 line 105 x=00A5\n");
}

}  // namespace
