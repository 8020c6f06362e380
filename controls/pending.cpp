// Stand-ins for controls and outputs modules that are not written yet.
// ---- input profiles and sampling ----
#include "controls/input.h"
struct InputProfile {
    const char *name;
};
const InputProfile inp_profile_gun = {"gun"};
const InputProfile inp_profile_fishing = {"fishing"};
void inp_init(const InputProfile *) {}
const MenuPage *inp_controls_page() { return nullptr; }
int inp_get_aim(float *, float *) { return 0; }
void inp_neutral() {}
void inp_poll() {}
void inp_on_device_event(const SDL_Event *) {}
void inp_cycle_gun_flash(int) {}
int inp_gun_flash_pct() { return 100; }
void inp_cycle_mouse_speed(int) {}

// ---- evdev light guns ----
#include "controls/gun_evdev.h"
void gun_init(SDL_Window *) {}
void gun_poll() {}
bool gun_take_state(float *, float *, int *, int *, int *, int *) { return false; }
int gun_selected() { return -1; }
const GunDevice *gun_device_at(int) { return nullptr; }

// ---- force feedback ----
#include "controls/ffb.h"
void ffb_shutdown() {}
void inp_pad_rumble(uint16_t, uint16_t, uint32_t) {}
