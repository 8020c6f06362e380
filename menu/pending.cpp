// Stand-ins for menu and overlay modules that are not written yet.
// ---- menu core ----
#include "menu/menu.h"
bool menu_init(SDL_Window *) { return false; }
void menu_shutdown() {}
void menu_add_page(const MenuPage *) {}
void menu_add_overlay(const MenuOverlay *) {}
ImFont *menu_font_for_size(float) { return nullptr; }
void menu_frame(bool *) {}
bool menu_is_open() { return false; }
void menu_set_open(bool) {}
bool menu_quit_requested() { return false; }
bool menu_handle_event(const SDL_Event *) { return false; }
void menu_input_begin() {}
void menu_input_end() {}
void menu_select(int32_t, int32_t) {}
void menu_script_key(char) {}

// ---- menu hint (recorded for tests until the menu lands) ----
#include <cstdio>
char menu_hint_text[96];
int32_t menu_hint_frames;
void menu_hint(const char *text, int32_t frames) {
    snprintf(menu_hint_text, sizeof menu_hint_text, "%s", text ? text : "");
    menu_hint_frames = frames;
}
