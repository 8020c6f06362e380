// Picture layout and presentation, and the mapping of mouse and light-gun
// positions into picture coordinates.
#pragma once
// The mouse in picture coordinates (0..1 on the picture): 1 / 0.
int host_mouse_to_picture(float *x, float *y, int *inside);
// The selected light gun in picture coordinates: 1 / 0.
int host_gun_to_picture(float *x, float *y, int *on_picture, int *buttons, int *moved);
void host_set_gun_map_mode(int mode);
