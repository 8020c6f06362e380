// Per-frame input sampling: once a host frame the host either samples the
// player's devices (inp_poll) or hands the board a neutral frame while the
// menu is open or the game paused (inp_neutral). Main thread only.
#pragma once
#include <cstdint>

// What moved the aim last: nothing yet, the pointer (system pointer or gun
// device), or sticks, D-pads and arrow keys.
enum : int32_t { INP_AIM_NONE = 0, INP_AIM_POINTER = 1, INP_AIM_STICKS = 2 };

extern int32_t inp_aim_source;
extern uint8_t inp_aim_on;        // the aim is on the screen
extern int32_t inp_last_mouse[2];  // last window position of the pointer
extern uint8_t inp_test_latch;     // the test switch; kept through menu and pause
// Frames left during which the service bit is forced on (the Controls page
// sets it to 12).
extern int32_t inp_service_hold;

struct InpStickCurve {
    const char *label;
    double exponent;
};
extern const InpStickCurve inp_stick_curves[4];
extern const int32_t inp_flash_steps[5];
extern const int32_t inp_mouse_speed_steps[5];

// Samples every device and delivers one frame.
void inp_poll();
// Takes note of a key or pointer button press event, so that a press
// released again before the next sample still counts at that sample.
union SDL_Event;
void inp_note_event(const SDL_Event *event);
// Delivers a neutral frame (centred steering, no gas or brake, buttons held
// now are ignored until released; the test switch stays as it is).
void inp_neutral();
// Normalised aim: 1 with x, y in 0..1 when the profile aims and the aim is
// on the screen; 0 otherwise (nothing written).
int inp_get_aim(float *x, float *y);
// Next (direction >= 0) or previous mouse speed step, saved, with a hint.
void inp_cycle_mouse_speed(int direction);
// Next or previous gun shot flash step, handed to the frame build and saved.
void inp_cycle_gun_flash(int direction);
int inp_gun_flash_pct();
// The entry after (direction >= 0) or before the current value's place in
// a list of five values.
int32_t inp_step_in_list(const int32_t values[5], int32_t current, int direction);
// Resets the sampling state to that of a new run (tests and re-starts).
void inp_sample_reset();
