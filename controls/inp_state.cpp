/*
 * Sends keyboard, mouse and focus reads through one replaceable table of functions, which is SDL's
 * until another is set. Callers go through the wrappers, so a switch reaches them all at the next
 * read.
 */
#include "controls/inp_state.h"

#include <SDL2/SDL.h>

namespace {
const uint8_t *sdl_keyboard(int *count) { return SDL_GetKeyboardState(count); }
uint32_t sdl_mouse(int *x, int *y) { return SDL_GetMouseState(x, y); }
// The focused window is the game's: the game has only one.
int sdl_focus() { return SDL_GetMouseFocus() != nullptr; }
const InpStateSource sdl_source = {sdl_keyboard, sdl_mouse, sdl_focus};
const InpStateSource *source = &sdl_source;
}  // namespace

void inp_set_state_source(const InpStateSource *s) { source = s ? s : &sdl_source; }

const uint8_t *inp_keyboard_state(int *count) {
    int n = 0;
    const uint8_t *keys = source->keyboard(&n);
    // A null array gets length 0, so callers that check the index never read it.
    if (!keys) n = 0;
    *count = n;
    return keys;
}

uint32_t inp_mouse_state(int *x, int *y) {
    int mx = -1, my = -1;
    uint32_t buttons = source->mouse(&mx, &my);
    *x = mx;
    *y = my;
    return buttons;
}

int inp_mouse_probe(int *x, int *y) {
    inp_mouse_state(x, y);
    return source->mouse_focus() ? 1 : 0;
}
