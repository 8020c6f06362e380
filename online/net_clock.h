// The one clock of the online modules: a millisecond tick count and the
// millisecond sleep of the waits. SDL's tick count and SDL_Delay unless a
// test puts its own in place.
#pragma once
#include <cstdint>

// Milliseconds on a wrapping 32-bit count.
uint32_t net_now_ms();
// Sleeps about ms milliseconds.
void net_sleep_ms(uint32_t ms);
// Puts a clock in place of SDL's tick count; null restores SDL's.
void net_set_clock(uint32_t (*clock)());
// Puts a sleep in place of SDL_Delay (a test clock advances itself); null
// restores SDL_Delay.
void net_set_sleep(void (*sleep)(uint32_t ms));
