// Software rasteriser and the exact-depth option shared with the GPU renderer.
#pragma once
#include <cstdint>
// Exact-depth test on or off (QP7_DEPTH, when set, wins).
void rast_set_exact_depth(int32_t on);
// The exact-depth switch: 0 or 1.
int32_t rast_exact_depth();
