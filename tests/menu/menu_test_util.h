// Helpers of the menu tests: an offscreen OpenGL 2.1 window, synthetic SDL
// events, a configurable test page, and what ImGui drew.
#pragma once
#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <utility>
#include <vector>

#include "menu/menu.h"

// An OpenGL window of w x h with a current 2.1 context (offscreen driver).
SDL_Window *menu_test_window(int w, int h);
void menu_test_close_window();

SDL_Event key_event(SDL_Scancode sc, bool down = true, bool repeat = false, Uint16 mod = 0);
SDL_Event pad_button(int button, bool down = true);
SDL_Event hat_event(Uint8 value);
SDL_Event mouse_button(int button, bool down, int x, int y, int clicks = 1);
SDL_Event mouse_motion(int x, int y);
SDL_Event wheel_event(float x, float y);
SDL_Event text_event(const char *text);
SDL_Event plain_event(Uint32 type);

// One step of the host: begin, the events through menu_handle_event, end,
// then one drawing. Returns what menu_handle_event said for each event.
std::vector<bool> menu_step(const std::vector<SDL_Event> &events, bool draw = true);
// A left click at x, y (press and release in one step).
void click_at(float x, float y);

// The test page: rows, texts and switches that tests set; every callback
// records the item it was handed.
struct TestPage {
    int count = 5;
    int count_step = 0;  // added to count after every count query
    std::vector<std::string> names, values;  // missing entries: "row N", ""
    std::vector<int> not_adjustable, not_enabled;
    std::vector<std::pair<int, int>> changes;  // (item, delta) of item_change
    std::vector<int> seen;                     // every item handed to any callback
    std::string extra;                         // one extra line when not empty
    bool has_extra = false;
};
// Makes page slot k (0..7) a record over `page`, with the given sizes and
// optional callbacks; returns the record.
const MenuPage *test_page_record(int k, TestPage *page, const char *title, float width = 0, float label_width = 0,
                                 float row_height = 0, bool with_adjustable = true, bool with_enabled = true);

// The ImGui window of that name when it was drawn in the last frame.
ImGuiWindow *drawn_window(const char *name);
// Vertices a window's draw list holds (text glyphs add 4 each).
int window_vertices(const char *name);
// RGBA of a drawable pixel (x, y from the top).
uint32_t pixel_at(int x, int y);
