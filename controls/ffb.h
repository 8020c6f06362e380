// Force feedback and pad rumble.
#pragma once
#include <cstdint>
// Closes force feedback at the end of the run.
void ffb_shutdown();

// Rumble on every open game controller.
void inp_pad_rumble(uint16_t low, uint16_t high, uint32_t milliseconds);
