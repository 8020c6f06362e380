// Display facts from SDL, or from the stand-in a test has set.
#include "host/screens.h"

namespace {

int sdl_count() { return SDL_GetNumVideoDisplays(); }

int sdl_bounds(int index, HostRect *out) {
    SDL_Rect r;
    if (SDL_GetDisplayBounds(index, &r) != 0) return 0;
    *out = {r.x, r.y, r.w, r.h};
    return 1;
}

int sdl_usable(int index, HostRect *out) {
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(index, &r) != 0) return 0;
    *out = {r.x, r.y, r.w, r.h};
    return 1;
}

int sdl_window_display(SDL_Window *window) { return window ? SDL_GetWindowDisplayIndex(window) : -1; }

const HostScreens sdl_screens = {sdl_count, sdl_bounds, sdl_usable, sdl_window_display};
const HostScreens *screens = &sdl_screens;

}  // namespace

int host_screen_count() { return screens->count(); }
int host_screen_bounds(int index, HostRect *out) { return screens->bounds(index, out); }
int host_screen_usable_bounds(int index, HostRect *out) { return screens->usable_bounds(index, out); }
int host_screen_of_window(SDL_Window *window) { return screens->window_display(window); }

void host_screens_set(const HostScreens *s) { screens = s ? s : &sdl_screens; }
