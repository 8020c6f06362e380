// Sub-processor scheduler: brings both H8 processors and the sound up to a
// board time and hands the sub-CPU the board's vertical blank.
#pragma once
#include <cstdint>
void h8_advance_to(uint64_t board_time);
// Board time the H8 side has been brought to (read by the audio pump).
extern uint64_t h8_board_time;
// Vertical blank for the sub-CPU: 1 at vblank start, 0 at vblank end.
void subcpu_set_vblank(int32_t level);
