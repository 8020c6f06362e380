// Bindings and input settings: the keys, joystick buttons and axes bound to
// the profile's actions, and the input settings in force, read once at
// start-up (inp_init) from the settings store. The Controls page and the
// hot keys change them later and save each change at once.
#pragma once
#include <cstdint>

#include "controls/inp_profiles.h"

struct AxisBinding {
    int32_t axis;       // joystick axis number, -1 none
    uint8_t invert;     // negate the axis value
    int32_t direction;  // pedals: +1 raises, -1 lowers, 0 learn it
    char guid[40];      // SDL joystick GUID; empty = the first open joystick
    int32_t shape_axes;     // axes and buttons of the bound joystick;
    int32_t shape_buttons;  // 0 and 0 = any joystick with that GUID
};

// Row i of each table belongs to row i of the profile's action table.
extern int32_t inp_bound_keys[INP_MAX_ACTIONS];
extern int32_t inp_joy_buttons[INP_MAX_ACTIONS];  // -1 none
extern char inp_joy_button_guids[INP_MAX_ACTIONS][40];  // empty = any joystick

extern AxisBinding inp_bind_steer;  // wheel left and right share it
extern AxisBinding inp_bind_gas;    // gas or reel
extern AxisBinding inp_bind_brake;

// Settings in force.
extern int32_t inp_stick_steering;  // 0..3, index of the stick curve
extern int32_t inp_aim_deadzone;    // % of the stick's half travel, 0..40
extern int32_t inp_mouse_speed;     // %, 50..400
extern int32_t inp_aim_speed;       // %, 50..300
extern int32_t inp_gun_flash;       // gun shot flash %, 0..100
extern int32_t inp_gun_map;         // 0..2
// Wheel-motor settings (profiles with a wheel motor).
extern int32_t inp_ffb_strength;   // 0..100
extern int32_t inp_ffb_invert;     // 0 / 1
extern int32_t inp_ffb_centering;  // 0..200
extern int32_t inp_ffb_road;       // 0..200
// The wheel-motor hook and the motor word's address relative to 0xE00000;
// the hook is null unless the profile drives a wheel motor.
extern void (*inp_motor_hook)(uint32_t value, int32_t size);
extern uint32_t inp_motor_offset;

// Starts the controls with the chosen profile: bindings and settings, the
// game-controller subsystem, "gamecontrollerdb.txt", the gun device, and the
// pads and joysticks already plugged in.
void inp_init(const InputProfile *profile);
// Binds action `index` to a key and saves "key_<name>"; an index outside the
// bound rows does nothing.
void inp_bind_key(int index, int32_t scancode);
// Parses an axis value text ("%d%s%s": number, " invert", " positive" or
// " negative") into binding; null keeps default_axis with no flags, an
// empty text keeps default_axis with the flags.
void inp_parse_axis(const char *text, int32_t default_axis, AxisBinding *binding);
