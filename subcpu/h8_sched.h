// Sub-processor scheduler: brings both H8 processors and the sound up to a
// board time in steps bounded by the line and periodic events, and hands the
// sub-CPU the board's vertical blank.
#pragma once
#include <cstdint>

#include "subcpu/h8_context.h"
#include "subcpu/h8_periph.h"

extern uint64_t h8_board_time;       // board time the H8 side has reached
extern uint64_t h8_line_count;       // index of the next line event
extern uint64_t h8_periodic_count;   // index of the next periodic event
extern int32_t h8_line_signal;       // 1 while the line signal is raised
extern uint64_t h8_irq_counts[2][64];  // interrupts taken: row 0 sub-CPU, 1 I/O board
extern int32_t h8_io_present, h8_sub_present;
extern int32_t h8_sub_running;       // sub-CPU out of reset

void h8_advance_to(uint64_t board_time);
// Runs the I/O board, then the sub-CPU, to a board time.
void h8_run_both(uint64_t board_time);
// Runs one processor until its states reach the target, taking interrupts
// between slices.
void h8_run_until(H8Context *ctx, H8Peripherals *periph, int64_t target_states, void (*program)(H8Context *));
// Vertical blank for the sub-CPU: 1 at vblank start, 0 at vblank end.
void subcpu_set_vblank(int32_t level);
