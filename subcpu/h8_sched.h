// Sub-processor scheduler: brings both H8 processors and the sound up to a
// board time.
#pragma once
#include <cstdint>
void h8_advance_to(uint64_t board_time);
