// Picture layout and presentation: the game picture as one textured quad
// in the window's drawable (software picture or the GPU renderer's output),
// the gun border and the crosshair. Main thread, GL context current.
#pragma once
#include <cstdint>

#include "host/screens.h"

struct FrameRecord;

// The 640 x 480 game part of the picture in drawable pixels, y from the top.
extern HostRect host_picture_box;
// The host's copy of the newest software picture, 0x00RRGGBB.
extern uint32_t host_soft_picture[640 * 480];
extern unsigned host_picture_texture;
extern int32_t host_gpu_on;
extern unsigned host_gpu_output;
extern int32_t host_stages_on;
extern int32_t host_stage_draw_blocked;
extern char host_picture_label[32];

// Makes host_picture_texture (640 x 480 RGBA, no data).
void host_picture_texture_create();
void host_copy_picture(uint32_t *dest);
// Prepares the picture of the current game frame.
void host_prepare_picture();
void host_pick_stage_picture(double fraction);
// Full picture area of (640 + 2 margin) x 480 board pixels; sets host_picture_box.
HostRect host_picture_layout(int margin);
// Clear, gun border, picture quad.
void host_blit_picture();
// Cursor visibility and the crosshair.
void host_draw_crosshair();
// The crosshair at x, y (drawable pixels, y down), sized to host_picture_box.
void host_crosshair_draw_at(float x, float y);
// Board pixels added on each side of a widescreen picture in a drawable of
// dw x dh (0..400).
int host_widescreen_margin(int dw, int dh);
void host_present_stage(double fraction);
void host_present_again(double fraction);
// host_picture_box in window units and the window/drawable ratio: 1 / 0.
int host_picture_rect(float *x, float *y, float *w, float *h, float *ratio);
