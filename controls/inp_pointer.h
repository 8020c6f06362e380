// The mouse and the light guns pointed at the picture: their positions mapped
// into picture coordinates (0..1 on the 640 x 480 game picture) through the
// window, its display and the picture's place in the window.
#pragma once
#include <cstdint>

#include "host/screens.h"

// How a light gun's absolute position is spread: 0 over the desktop, 1 over
// the window's display, 2 over the window.
extern int32_t host_gun_map_mode;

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
