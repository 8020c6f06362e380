// The Online page and windows: the menu's "Online" page, the "Online play"
// and "Lobby" windows with the "New room" dialog, and, with the menu closed,
// the chat popup and the quick-chat line (T).
#pragma once
#include <SDL2/SDL.h>

#include <cstddef>
#include <cstdint>

struct MenuPage;
struct ImGuiContext;

// The public lobby server's host name: the default of the setting
// net_server. No lobby server comes with this program, so the name is a
// reserved one that never resolves.
extern const char NETUI_PUBLIC_SERVER[];

struct NetUiState {
    bool window_open;      // "Online play" / "Lobby" (menu open only)
    bool newroom_open;     // the "New room" dialog
    bool quick_chat_open;  // the quick-chat line (menu closed)
    bool swallow_t;        // the T that opened the quick chat has not typed yet
    int32_t edit_kind;     // 0 none, 1 name, 2 server, 3 chat line, 4 new room name, 5 quick chat
    char edit_buffer[128];
    int32_t page_edit_kind;  // 0 none, 1 server, 2 name, 3 chat line, 4 new room name
    char page_edit_buffer[128];
    char window_message[96];
    int32_t last_online;
    uint32_t popup_until;
    int32_t chat_seen;
    bool (*hook_fn)(char *msg, size_t size);
    const char *hook_label;
    const char *hook_hint;
    char hook_output[200];
    int32_t ui_window_env;  // ENG_NET_UI_WINDOW: -1 unread, 0 unset, 1 set, 2 used
};

// The page's copy of the setting net_server.
extern char netui_server[128];

// Registers the overlay at the first call, takes the settings net_server and
// net_name, and returns the page.
const MenuPage *netui_page();
// The page's second-player action: its function, row label and hint.
void netui_set_second_player_hook(bool (*fn)(char *msg, size_t size), const char *label, const char *hint);
bool netui_overlay_wants_input();

// The page's callbacks.
int32_t netui_page_item_count();
bool netui_page_item_adjustable(int32_t item);
bool netui_page_item_enabled(int32_t item);
void netui_page_item_text(int32_t item, char *name, size_t name_size, char *value, size_t value_size);
void netui_page_item_change(int32_t item, int32_t delta);
bool netui_page_text_event(const SDL_Event *event, void *user);

// The overlay's callbacks.
void netui_overlay_draw(ImGuiContext *ctx, int32_t w, int32_t h, bool menu_open);
bool netui_overlay_event(const SDL_Event *event, bool menu_open);
void netui_commit_edit();

// Tests: the state, and a fresh one (the overlay stays registered).
NetUiState *netui_state();
void netui_reset();
// The centre of the button with this text in the last drawing.
bool netui_find_button(const char *text, float *x, float *y);
