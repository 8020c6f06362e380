#include "online/net_clock.h"

#include <SDL.h>

static uint32_t (*net_clock_fn)() = nullptr;

uint32_t net_now_ms() {
    if (net_clock_fn) return net_clock_fn();
    return (uint32_t)SDL_GetTicks();
}

void net_set_clock(uint32_t (*clock)()) { net_clock_fn = clock; }
