// The Controls page of the menu: keys, joystick buttons and axes bound to
// the profile's actions, and the input settings. Its rows follow the
// profile's fields only; every change takes effect and is saved at once.
#pragma once
#include <SDL2/SDL.h>

#include <cstddef>
#include <cstdint>

#include "menu/menu.h"

// The page record (title "Controls"); inp_controls_page() returns it.
extern const MenuPage inp_controls_page_record;
const MenuPage *inp_controls_page();

// Capture state: the action being bound (-1 none) and the axis binding an
// axis movement may set (0 steering, 1 gas, 2 brake, -1 none), with each
// raw joystick's first 16 axes as they stood when the capture started.
extern int32_t inp_capture_action;
extern int32_t inp_capture_axis;
extern uint8_t inp_capture_present[8][16];
extern int32_t inp_capture_start[8][16];
// SDL ticks of the last gun-device list refresh (0 = never) and the
// activity counts last shown for the first 32 devices.
extern uint32_t inp_gun_list_ticks;
extern int32_t inp_gun_shown_activity[32];

// Rows: action_count + test + service + wheel rows + aim rows + 2.
int32_t inp_controls_row_count();
// The wheel rows, the aim rows and "Stick steering" react to Left/Right.
bool inp_controls_row_adjustable(int32_t row);
// The row's label and value text (the value starts empty).
void inp_controls_row_text(int32_t row, char *name, size_t name_size, char *value, size_t value_size);
// delta -1 Left, +1 Right, 0 Enter.
void inp_controls_row_activate(int32_t row, int32_t delta);
// The help lines under the rows.
void inp_controls_footer(MenuLineWriter line);
// The menu's modal event handler while a binding is captured: true when the
// capture has ended (bound or cancelled). A null event is the menu's cancel
// notice.
bool inp_capture_event(const SDL_Event *event, void *user);
// The joystick list changed: during a capture the start values of the open
// raw joysticks are taken again, so a device plugged in meanwhile binds
// only on a real move.
void inp_capture_devices_changed();
