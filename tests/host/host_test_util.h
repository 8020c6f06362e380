// Helpers for the host tests: a table of displays standing in for SDL's,
// and an offscreen OpenGL window made the host's window.
#pragma once
#include <SDL2/SDL.h>

#include <string>
#include <vector>

#include "host/screens.h"

// Displays for host_screens_set: bounds, usable bounds, and the display
// that holds the window (-1 = unknown).
struct ScreenTable {
    std::vector<HostRect> bounds, usable;
    int window_display = 0;
};
// Makes `table` the source of display facts until the next call (null = SDL).
void use_screen_table(const ScreenTable *table);

// SDL video (offscreen driver unless one is set) for the test process.
void host_test_video();
// An OpenGL window of w x h with a current 2.1 context, set as host_window
// and attached to the display settings (fit check off). Closed by close_test_window.
SDL_Window *open_test_window(int w, int h);
void close_test_window();
// RGBA bytes of the drawable, rows from the top.
std::vector<unsigned char> read_drawable(int *w, int *h);
// Loads the display settings from a settings file holding `text` in a
// scratch folder, with no command line; returns the file's path.
std::string load_display_settings(const std::string &dir, const std::string &text);
// The window open_test_window made.
SDL_Window *host_window_for_test();
