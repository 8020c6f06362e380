// Force feedback and pad rumble.
#pragma once
// Closes force feedback at the end of the run.
void ffb_shutdown();
#include <cstdint>
// Force last computed from the wheel motor, -1.0..1.0.
extern double ffb_force_value;
// The force-feedback device of the bound steering wheel is open.
bool ffb_pick_device();
// Sends a new level (strength 0..100, invert flag, force -1.0..1.0).
void ffb_set_force(int32_t strength, int32_t invert, double force);
// The board calls it for each write of the game to the wheel-motor word.
void ffb_wheel_hook(uint32_t value, int32_t size);
