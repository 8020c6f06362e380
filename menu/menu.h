// The in-game menu: pages, navigation, overlays and the hint line.
#pragma once
#include <SDL2/SDL.h>
#include <cstdint>
struct MenuPage;
// Starts the menu on the window: false when it has no drawing context.
bool menu_init(SDL_Window *window);
void menu_shutdown();
void menu_add_page(const MenuPage *page);
// Draws the menu layer once; sets *quit when the player asks to quit.
void menu_frame(bool *quit);
bool menu_is_open();
void menu_set_open(bool open);
bool menu_quit_requested();
// Routes one event: true when the menu consumed it.
bool menu_handle_event(const SDL_Event *event);
void menu_input_begin();
void menu_input_end();
void menu_select(int32_t page, int32_t item);
void menu_script_key(char letter);
// A line for the player for the given number of frames.
void menu_hint(const char *text, int32_t frames);
