// Sub-processor scheduler: brings the sub-CPU, the I/O board and the sound
// up to board time and hands them the board's video signals.
#pragma once
#include <cstdint>
// Vertical blank for the sub-CPU: 1 at vblank start, 0 at vblank end.
void subcpu_set_vblank(int32_t level);
