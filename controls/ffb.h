// Force feedback and pad rumble. A wheel profile's motor output becomes an
// SDL haptic constant-force effect on the bound steering wheel (opened
// lazily, one device at a time); every open game controller rumbles on the
// gun's recoil through inp_pad_rumble.
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>

// Closes force feedback at the end of the run.
void ffb_shutdown();
// Force last computed from the wheel motor, -1.0..1.0.
extern double ffb_force_value;
// The force-feedback device of the bound steering wheel is open.
bool ffb_pick_device();
// Sends a new level (strength 0..100, invert flag, force -1.0..1.0).
void ffb_set_force(int32_t strength, int32_t invert, double force);
// The board calls it for each write of the game to the wheel-motor word.
void ffb_wheel_hook(uint32_t value, int32_t size);

// Force from the motor hook's terms of this or the last frame, else from
// the motor byte; applied to the wheel. The fallback comes back unchanged
// when no profile drives a wheel motor.
double ffb_from_motor_output(uint8_t motor_byte, double fallback);
// The motor byte's signed level, -63..63.
int32_t ffb_decode_motor_byte(uint8_t byte);
// ffb_set_force with value / 63 (value -63..63).
void ffb_set_force_from_int(int32_t value, int32_t strength, int32_t invert);
// Opens the joystick's haptic device with a running constant-force effect.
bool ffb_open(SDL_Joystick *joystick);
// Stops the effect and closes the device.
void ffb_close();
// Also forgets the joystick and the failed-list hash (registered at exit).
void ffb_close_at_exit();
// Switches to this joystick (null closes); true when an effect runs.
bool ffb_use_joystick(SDL_Joystick *joystick);
// Keeps the device in use when it is in the list, else opens the first
// candidate that works; the same failing list is not tried twice.
bool ffb_open_first_of(SDL_Joystick *const *joysticks, int count);
bool ffb_joystick_is_haptic(SDL_Joystick *joystick);
// A raw joystick went away: closes force feedback when it was the wheel.
void ffb_on_joystick_removed(int32_t instance_id);
// Starts SDL's haptic subsystem ("[FFB] SDL haptic: ..." on failure).
void ffb_init_subsystem();

// Rumble on every open game controller.
void inp_pad_rumble(uint16_t low, uint16_t high, uint32_t milliseconds);

// The SDL haptic calls force feedback makes, in one table so that a test
// can stand in for a haptic device (none exists without hardware).
struct FfbHapticOps {
    int (*was_init)();
    int (*init)();
    SDL_Haptic *(*open_from_joystick)(SDL_Joystick *joystick);
    unsigned (*query)(SDL_Haptic *haptic);
    int (*set_autocenter)(SDL_Haptic *haptic, int autocenter);
    int (*set_gain)(SDL_Haptic *haptic, int gain);
    int (*new_effect)(SDL_Haptic *haptic, SDL_HapticEffect *effect);
    int (*run_effect)(SDL_Haptic *haptic, int effect, Uint32 iterations);
    int (*update_effect)(SDL_Haptic *haptic, int effect, SDL_HapticEffect *data);
    int (*stop_effect)(SDL_Haptic *haptic, int effect);
    void (*destroy_effect)(SDL_Haptic *haptic, int effect);
    void (*close)(SDL_Haptic *haptic);
    int (*joystick_is_haptic)(SDL_Joystick *joystick);
};
// Makes ops the table used from now on; null restores SDL's.
void ffb_set_haptic_ops(const FfbHapticOps *ops);
