// Picture settings: how much of the game's output gamma is applied, an
// extra gamma and a brightness factor, applied to each frame's three output
// tables at submission.
#pragma once
#include <cstdint>

// Percent of the game's table (0..100), gamma exponent 100 / value
// (50..200), brightness percent (50..150); 100 each by default. Main thread.
extern int32_t render_pic_c404;
extern int32_t render_pic_gamma;
extern int32_t render_pic_bright;

// QP7_PIC "c404,gamma,bright" (read once; values clamped to the ranges).
void render_pic_read_env();
// Applies the three settings to the red, green and blue tables (nothing
// when all three are 100).
void render_pic_apply(uint8_t gamma[3][256]);
