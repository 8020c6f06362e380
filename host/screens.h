// The displays as SDL reports them: their bounds, their usable bounds and
// the display that holds a window. Everything that places windows or maps
// positions over several displays asks here, so tests can stand in a table
// of displays for the real ones.
#pragma once
#include <SDL2/SDL.h>

struct HostRect {
    int x, y, w, h;
};

struct HostScreens {
    int (*count)();                                   // displays, < 1 when unknown
    int (*bounds)(int index, HostRect *out);          // 1 / 0
    int (*usable_bounds)(int index, HostRect *out);   // 1 / 0
    int (*window_display)(SDL_Window *window);        // index, or -1 when unknown
};

int host_screen_count();
int host_screen_bounds(int index, HostRect *out);
int host_screen_usable_bounds(int index, HostRect *out);
int host_screen_of_window(SDL_Window *window);

// A fullscreen window on an X server without a window manager is moved and
// sized to its fullscreen area here (nobody else would); elsewhere nothing.
void host_fill_fullscreen_area(SDL_Window *window);

// Replaces the source of display facts (null restores SDL's).
void host_screens_set(const HostScreens *screens);
