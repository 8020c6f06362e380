// Evdev light guns read directly from /dev/input.
#pragma once
#include <SDL2/SDL.h>
#include <cstdint>
struct GunDevice {
    char id[128];
    char name[64];
    int32_t absolute;              // reports absolute X and Y
    int32_t maps_primary_display;  // mapped over the first display's bounds
    int32_t readable;
    int32_t fd;
    int32_t opened_by_name;
    char path[80];
    int32_t abs_x_min, abs_x_max, abs_y_min, abs_y_max;
    float x, y;
    int32_t dx, dy;
    int32_t buttons;
    int32_t events, events_at_last_take;
};
void gun_init(SDL_Window *window);
void gun_poll();
// The selected device's state: false when none is selected.
bool gun_take_state(float *x, float *y, int *dx, int *dy, int *buttons, int *moved);
int gun_selected();
const GunDevice *gun_device_at(int index);
// Rebuilds the device table from /dev/input (and the devices named before).
void gun_rescan();
// Selects a device by path, number, id or name: its index, or -1 for the
// system pointer.
int gun_select(const char *text);
// The selected device's id; "" for the system pointer.
const char *gun_selected_id();
// SDL mouse masks of the selected device's held buttons; 0 without one.
int gun_buttons();
int gun_count();
