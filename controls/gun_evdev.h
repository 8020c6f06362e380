// Evdev light guns read directly from /dev/input: up to 16 pointer-like
// devices, one of them selected (by path, number, id or name) to aim on its
// own, all read once a frame without waiting.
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

constexpr int GUN_MAX_DEVICES = 16;
extern GunDevice gun_devices[GUN_MAX_DEVICES];

// Opens a device into the next table row: its index or -1. A probed device
// (named 0) is kept only when it is pointer-like.
int gun_open(const char *path, int named);
// The first open error or the permission message; "" when none.
const char *gun_last_error();
// Events read from device index (0 outside the table).
int gun_activity(int index);
// Case-insensitive substring test; false for an empty part.
bool gun_name_contains(const char *text, const char *part);
// Malformed or cut-off event records ignored on device index.
int gun_bad_records(int index);

// What a device tells about itself.
struct GunCaps {
    uint8_t ev_bits[4];    // event types (EV_*)
    uint8_t key_bits[96];  // keys and buttons
    uint8_t abs_bits[8];
    uint8_t rel_bits[2];
    char name[64];
    char phys[64];
    char uniq[64];
    int32_t abs_x_ok, abs_x_value, abs_x_min, abs_x_max;
    int32_t abs_y_ok, abs_y_value, abs_y_min, abs_y_max;
};
// Reads the capabilities of the device open on fd (path for tests): 1, or 0
// when the event-type bits cannot be read.
using GunCapsReader = int (*)(int fd, const char *path, GunCaps *caps);
// The evdev ioctls by default; null restores them.
void gun_set_caps_reader(GunCapsReader reader);
// The folder scanned for "event*" entries ("/dev/input"; null restores it).
void gun_set_scan_dir(const char *dir);
// Pointer-like: absolute or relative X and Y, a pointer button, no
// joystick or gamepad button.
bool gun_is_pointer_like(const GunCaps *caps, int *absolute);
