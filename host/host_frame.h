// Host frame: events, hot keys, input sampling, picture and pacing, once a
// game frame; pause and the open menu hold the game inside it.
#pragma once
#include <cstdint>

// The game is paused (P).
extern bool host_paused;

// One host frame, called by the per-frame driver at vblank start; loops
// while the game is paused or the menu is open. Nothing without a window.
void host_frame();
// One host step: 1 go on, 0 quit.
int host_frame_step(bool first);
// The window shots of QP7_WINSHOT / QP7_WINSHOTS, after the menu layer of a
// drawn frame-loop step.
void host_window_shots();
// F12: the current picture into the next free "screenshots/qp7_NNNN.ppm".
void host_screenshot();
// A 640 x 480 0x00RRGGBB picture as a binary PPM; nothing when the file
// cannot be opened.
void host_write_ppm(const char *path, const uint32_t *pixels);
