// Input profiles: one constant record per kind of cabinet control panel
// (its actions with their default keys, pad and pointer buttons and button
// bits, the steering, gas and brake ranges, and the callback that hands a
// frame of input to the I/O board). The profile chosen at start-up is held
// in inp_profile for the whole run; code reads its fields, never its name.
#pragma once
#include <cstdint>

struct ActionEntry {
    const char *label;         // shown on the Controls page
    const char *key_name;      // forms the settings keys "key_%s", "joy_button_%s", ...
    int32_t default_scancode;  // SDL scancode of the default key (rebindable)
    int32_t second_scancode;   // a second key that always works; 0 = none
    uint16_t button_bit;       // bit set in the button word; 0 = none
    int32_t kind;              // 0 button, 1 wheel left, 2 wheel right, 3 gas / reel, 4 brake
    uint32_t pad_mask;         // bit n: game-controller button n presses it (n 0..20)
    uint8_t pointer_mask;      // SDL mouse masks of the pointer or gun that press it
};

// Action kinds.
enum : int32_t {
    INP_KIND_BUTTON = 0,
    INP_KIND_WHEEL_LEFT = 1,
    INP_KIND_WHEEL_RIGHT = 2,
    INP_KIND_GAS = 3,
    INP_KIND_BRAKE = 4,
};

struct InputProfile {
    const ActionEntry *actions;
    int32_t action_count;  // bindings cover the first 16 rows at most
    int32_t steer_min;
    int32_t steer_max;  // centre = (steer_min + steer_max) / 2
    int32_t steer_half_range;
    int32_t key_steer_step;  // steering units a frame from the wheel keys
    int32_t gas_max;         // full gas, or full reel speed
    int32_t brake_max;
    int32_t pedal_ramp;  // units a frame toward the key target
    const char *help_capture;
    const char *help_line1;
    const char *help_line2;
    void (*deliver)(uint16_t buttons, int32_t steer, int32_t gas, int32_t brake);
    uint16_t test_bit;     // Test switch bit (latched); 0 = none
    uint16_t service_bit;  // Service switch bit; 0 = none
    uint8_t has_wheel_motor;
    uint8_t has_aim;
    uint32_t motor_address;      // game address of the wheel-motor word
    int32_t motor_writes;        // motor-word writes a frame
    uint32_t motor_centre_mask;  // bit n: the n-th write is a centring term
    int32_t motor_force_max;
};

// Rows of the binding tables (keys, joystick buttons, their GUIDs, latches).
constexpr int INP_MAX_ACTIONS = 16;

extern const ActionEntry inp_actions_gun[8];
extern const InputProfile inp_profile_gun;
extern const ActionEntry inp_actions_fishing[7];
extern const InputProfile inp_profile_fishing;

// The profile in force; null before inp_init.
extern const InputProfile *inp_profile;

// Rows of the profile's table that the bindings cover: min(action_count, 16).
int inp_action_rows(const InputProfile *profile);
// The profile's steering centre.
int32_t inp_steer_centre(const InputProfile *profile);

// Deliver callbacks. The gun board reads inp_buttons and the aim words
// itself; the rod writes the four analog channels and turns the reel.
void inp_deliver_gun(uint16_t buttons, int32_t steer, int32_t gas, int32_t brake);
void inp_deliver_rod(uint16_t buttons, int32_t steer, int32_t gas, int32_t brake);
