// Menu state that the built-in pages act on directly.
#pragma once

#include "menu/menu.h"

// The hint line (at most 199 characters, as long as the longest message a
// page leaves for it) and the closed-menu drawings left
// during which it shows.
extern char menu_hint_text[200];
extern int32_t menu_hint_frames;

// Closes the menu without touching a capture (File > Resume).
void menu_close();
// Raises the quit request (and the restart request with it when restart).
void menu_request_quit(bool restart);
// The current page and selected item (-1 = the page's title in the bar).
void menu_current(int32_t *page, int32_t *item);
// The window the menu was started on (null before menu_init).
SDL_Window *menu_sdl_window();
// Drops every registered page and overlay and the selection; the state of a
// fresh process (tests start over with it).
void menu_clear_registry();
