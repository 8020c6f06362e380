// Render worker and its frame hand-off.
#pragma once
void render_set_soft_picture(int on);
// Per-vblank hand-off of the board's frame to the render worker.
void render_submit_frame();
