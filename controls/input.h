// Input profiles, bindings and per-frame input sampling.
#pragma once
#include <SDL2/SDL.h>
struct InputProfile;
struct MenuPage;
extern const InputProfile inp_profile_gun;
extern const InputProfile inp_profile_fishing;
// Starts the controls with the chosen profile (window runs).
void inp_init(const InputProfile *profile);
const MenuPage *inp_controls_page();
// Normalised aim: 1 with x, y in 0..1 when the profile aims and the aim is on.
int inp_get_aim(float *x, float *y);
// A neutral frame to the board (menu open, paused).
void inp_neutral();
// Samples the devices and delivers one frame.
void inp_poll();
// Device hot-plug events the menu did not take.
void inp_on_device_event(const SDL_Event *event);
void inp_cycle_gun_flash(int delta);
int inp_gun_flash_pct();
void inp_cycle_mouse_speed(int delta);
