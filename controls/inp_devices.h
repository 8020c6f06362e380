// Game controllers and raw joysticks: up to 8 of each, opened at start and
// on hot-plug, and what the sampling reads from them.
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>

struct AxisBinding;

struct PadSlot {
    SDL_GameController *handle;  // null = free
    int32_t instance_id;         // -1 when free
};
struct RawJoystick {
    SDL_Joystick *handle;  // null = free
    int32_t instance_id;   // -1 when free
    char guid[40];
    char name[96];
};
struct PedalState {
    uint8_t learned;
    int32_t rest;
    int32_t direction;  // +1 pressing raises the value, -1 lowers it, 0 not yet
};

constexpr int INP_SLOTS = 8;
extern PadSlot inp_pads[INP_SLOTS];
extern RawJoystick inp_joysticks[INP_SLOTS];
extern PedalState inp_pedal_gas;
extern PedalState inp_pedal_brake;

void inp_scan_gamepads();
void inp_scan_joysticks();
// Device added / removed events (also while the menu is open).
void inp_on_device_event(const SDL_Event *event);
// Raw slot of the joystick an axis binding means, or -1.
int inp_find_bound_joystick(const AxisBinding *binding);
// The action's joystick button is down on this joystick.
bool inp_bound_button_down(SDL_Joystick *joystick, int action);
// A pedal axis as 0..32767 with its rest and direction learned: false when
// no usable axis is bound.
bool inp_read_pedal_axis(const AxisBinding *binding, PedalState *state, int32_t *value);
