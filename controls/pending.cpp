// Stand-ins for controls and outputs modules that are not written yet.
#include "controls/out_server.h"

// ---- output server ----
void out_frame(uint8_t) {}
void out_stop() {}
void out_load_settings() {}

// ---- evdev light guns: no device ----
#include "controls/gun_evdev.h"
void gun_init(SDL_Window *) {}
void gun_poll() {}
bool gun_take_state(float *, float *, int *, int *, int *, int *) { return false; }
void gun_rescan() {}
int gun_select(const char *) { return -1; }
int gun_selected() { return -1; }
const char *gun_selected_id() { return ""; }
int gun_buttons() { return 0; }
int gun_count() { return 0; }
const GunDevice *gun_device_at(int) { return nullptr; }

// ---- force feedback: no haptic device ----
#include "controls/ffb.h"
void ffb_shutdown() {}
double ffb_force_value;
bool ffb_pick_device() { return false; }
void ffb_set_force(int32_t, int32_t, double) {}
void ffb_wheel_hook(uint32_t, int32_t) {}

// ---- game controllers and joysticks: none opened ----
#include "controls/inp_devices.h"
PadSlot inp_pads[INP_SLOTS] = {{nullptr, -1}, {nullptr, -1}, {nullptr, -1}, {nullptr, -1},
                               {nullptr, -1}, {nullptr, -1}, {nullptr, -1}, {nullptr, -1}};
RawJoystick inp_joysticks[INP_SLOTS] = {{nullptr, -1, "", ""}, {nullptr, -1, "", ""}, {nullptr, -1, "", ""},
                                        {nullptr, -1, "", ""}, {nullptr, -1, "", ""}, {nullptr, -1, "", ""},
                                        {nullptr, -1, "", ""}, {nullptr, -1, "", ""}};
PedalState inp_pedal_gas;
PedalState inp_pedal_brake;
void inp_scan_gamepads() {}
void inp_scan_joysticks() {}
void inp_on_device_event(const SDL_Event *) {}
int inp_find_bound_joystick(const AxisBinding *) { return -1; }
bool inp_bound_button_down(SDL_Joystick *, int) { return false; }
bool inp_read_pedal_axis(const AxisBinding *, PedalState *, int32_t *) { return false; }

// ---- Controls page ----
#include "controls/input.h"
const MenuPage *inp_controls_page() { return nullptr; }
