/*
 * Passes each clock reading and each wait to SDL, or to the replacement function while one is set.
 */
#include "online/net_clock.h"

#include <SDL.h>

static uint32_t (*net_clock_fn)() = nullptr;
static void (*net_sleep_fn)(uint32_t) = nullptr;

uint32_t net_now_ms() {
    if (net_clock_fn) return net_clock_fn();
    return (uint32_t)SDL_GetTicks();
}

void net_sleep_ms(uint32_t ms) {
    if (net_sleep_fn) net_sleep_fn(ms);
    else SDL_Delay(ms);
}

void net_set_clock(uint32_t (*clock)()) { net_clock_fn = clock; }
void net_set_sleep(void (*sleep)(uint32_t ms)) { net_sleep_fn = sleep; }
