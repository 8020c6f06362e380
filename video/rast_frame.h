// Software picture composition: background, the 2D layer behind and in
// front of the polygons, the polygons in drawing order (optionally with the
// exact-depth test) and the gamma tables; and the exact-depth option shared
// with the GPU renderer.
#pragma once
#include <cstdint>

#include "video/frame_record.h"

// Draws a built record into a 640 x 480 picture of 0x00RRGGBB pixels. Runs
// on the render worker, or on the main thread while the worker is idle.
void rast_draw_frame(const FrameRecord *r, uint32_t *picture);

// The exact-depth switch (0 or 1); the first use reads QP7_DEPTH and
// QP7_DEPTH_TOL.
int rast_exact_depth();
// The tolerance factor (0.98 unless QP7_DEPTH_TOL says otherwise).
float rast_depth_tolerance();
// The player's or the settings' choice; QP7_DEPTH, when set, always wins.
void rast_set_exact_depth(int on);
