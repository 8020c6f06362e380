// Window run: SDL, window, OpenGL context and the host-side subsystems.
#pragma once
#include <SDL2/SDL.h>

#include <cstddef>

// The game's window; null in runs without one.
extern SDL_Window *host_window;

// Starts a window run: 1 success / 0 failure (logged; the caller ends with 1).
int host_init(int scale, int fullscreen);
int host_has_window();
// Stop message of a fatal error: a message box, only when a window exists.
void host_fatal_box(const char *text);
// The box's text for the stop text (cut to 512 characters).
void host_fatal_text(const char *text, char *out, size_t size);
// Places this window as copy 1 of two; the index of its display (0 when
// unknown or without a window).
int host_place_first_copy();
// Places this window as copy side (1 or 2) of two on one computer.
void host_place_two_copies(int side, int first_monitor);
// Ends the run from the window: "[HOST] quit", backup RAM, output server,
// force feedback, menu, render worker, SDL, status 0.
[[noreturn]] void host_quit();
