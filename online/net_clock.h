// The one clock of the online modules: a millisecond tick count. It is SDL's
// tick count unless a test puts its own clock in place.
#pragma once
#include <cstdint>

// Milliseconds on a wrapping 32-bit count.
uint32_t net_now_ms();
// Puts a clock in place of SDL's tick count; null restores SDL's.
void net_set_clock(uint32_t (*clock)());
