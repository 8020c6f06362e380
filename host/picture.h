// Picture layout and presentation: the game picture as one textured quad
// in the window's drawable (software picture or the GPU renderer's output),
// the gun border, the crosshair, and the mapping of mouse and light-gun
// positions into picture coordinates. Main thread, GL context current.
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
extern int32_t host_gun_map_mode;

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
// The mouse in picture coordinates (0..1 on the picture): 1 / 0.
int host_mouse_to_picture(float *x, float *y, int *inside);
// The selected light gun in picture coordinates: 1 / 0.
int host_gun_to_picture(float *x, float *y, int *on_picture, int *buttons, int *moved);
void host_set_gun_map_mode(int mode);
// Bounding box of every display SDL reports; 0, 0, 640 x 480 when none.
HostRect host_desktop_bounds();

// One light-gun reading mapped to a point in window units; the state the
// mapping needs besides the device. Returns 0 when the device is off screen.
struct GunMapInput {
    int mode;                   // 0 desktop, 1 the window's display, 2 the window
    int absolute;               // absolute device (gun, tablet)
    int maps_primary_display;   // absolute device mapped over display 0
    float x, y;                 // absolute position 0..1
    int dx, dy;                 // relative motion
};
int host_gun_window_point(const GunMapInput *in, float *wx, float *wy);
// Resets the relative-pointer cursor (not placed yet).
void host_gun_cursor_reset();
// Picture coordinates of a point in window units.
void host_window_to_picture(float wx, float wy, float *px, float *py);

// Mouse state source: position in window units and whether the window has
// mouse focus. Null restores SDL's.
void host_set_mouse_probe(int (*probe)(int *x, int *y));
