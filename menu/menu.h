// The in-game menu: pages, navigation, overlays and the hint line.
#pragma once
#include <SDL2/SDL.h>

#include <cstddef>
#include <cstdint>

struct ImGuiContext;
struct ImFont;

// The line writer handed to a page's extra area: one left-aligned text line.
typedef void (*MenuLineWriter)(const char *fmt, ...);

// One page of the menu: a constant record of callbacks, registered by
// address and never copied or freed by the menu.
struct MenuPage {
    const char *title;
    float width;        // drop-down width; 0 or less = 340
    float label_width;  // label column; 0 or less = 120
    float row_height;   // 0 or less = 26; rows are laid out 4 apart
    int32_t (*item_count)();
    bool (*item_adjustable)(int32_t item);  // optional: every row adjustable
    bool (*item_enabled)(int32_t item);     // optional: every row enabled
    // Writes the row's label (64 bytes given) and value text (96 bytes);
    // an empty value text makes the value button show the label.
    void (*item_text)(int32_t item, char *name, size_t name_size, char *value, size_t value_size);
    void (*item_change)(int32_t item, int32_t delta);  // -1 left, +1 right, 0 enter
    void (*draw_extra)(MenuLineWriter line);           // optional
};

// A layer drawn with the menu's context every presented picture.
struct MenuOverlay {
    void (*draw)(ImGuiContext *ctx, int32_t w, int32_t h, bool menu_open);  // optional
    bool (*on_event)(const SDL_Event *event, bool menu_open);             // optional: true = consumed
    bool (*wants_input)();  // optional: while true keys, text and pad buttons stay with the overlay
};

typedef void (*MenuKeyCapture)(int32_t scancode, void *user);
typedef bool (*MenuEventHandler)(const SDL_Event *event, void *user);

// Starts the menu on the window: false when it has no drawing context.
bool menu_init(SDL_Window *window);
void menu_shutdown();
void menu_add_page(const MenuPage *page);
void menu_add_overlay(const MenuOverlay *overlay);
// Draws the menu layer once; sets *quit when the player asks to quit.
void menu_frame(bool *quit);
bool menu_is_open();
void menu_set_open(bool open);
bool menu_quit_requested();
bool menu_restart_requested();
// Modal hooks: the key capture fires once with the next key (Escape and
// pad B give 0); the event handler sees every event until it returns true.
void menu_capture_key(MenuKeyCapture fn, void *user);
void menu_capture_events(MenuEventHandler fn, void *user);
bool menu_capture_active();
// Routes one event: true when the menu consumed it.
bool menu_handle_event(const SDL_Event *event);
void menu_input_begin();
void menu_input_end();
// Navigation actions 0..7: up, down, left, right, enter, close, previous page, next page.
void menu_navigate(int32_t action);
void menu_select(int32_t page, int32_t item);
// The letters "udlrobpn" are the navigation actions 0..7.
void menu_script_key(char letter);
// A line for the player for the given number of closed-menu drawings.
void menu_hint(const char *text, int32_t frames);
// The largest of the 20, 28 and 40-unit fonts not above size (else the 20-unit one).
ImFont *menu_font_for_size(float size);
// Line writers for extra areas (menu_text_line ignores its first argument).
void menu_text_linef(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void menu_text_line(void *unused, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
