// Render worker and its frame hand-off.
#pragma once
#include <cstdint>
void render_set_soft_picture(int on);
// Frames handed to the worker so far.
extern uint64_t render_frames_submitted;
// Per-vblank hand-off of the board's frame to the render worker.
void render_submit_frame();
// Set while the frame build runs on an in-between record (worker thread only).
extern int32_t render_building_inbetween;
