// Test hooks of the Online page: its state, a fresh one, and the buttons of
// the last drawing found by their texts.
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>

#include "online/net_client.h"
#include "online/netui.h"
#include "online/netui_internal.h"

static NetUiState &ui = netui_ui;

NetUiState *netui_state() { return &ui; }

void netui_reset() {
    if (SDL_IsTextInputActive()) SDL_StopTextInput();
    bool (*fn)(char *, size_t) = ui.hook_fn;
    const char *label = ui.hook_label, *hint = ui.hook_hint;
    ui = NetUiState{};
    ui.hook_fn = fn;
    ui.hook_label = label;
    ui.hook_hint = hint;
    ui.ui_window_env = -1;
    snprintf(netui_server, sizeof netui_server, "%s", NETUI_PUBLIC_SERVER);
}

// The buttons of the last drawing (tests find them by their text).
struct ButtonSpot {
    char text[64];
    ImVec2 min, max;
};
static ButtonSpot spots[64];
static int spot_count;

void netui_note_button(const char *text, ImVec2 min, ImVec2 max) {
    if (spot_count < 64) {
        ButtonSpot &b = spots[spot_count++];
        net_copy_text(b.text, sizeof b.text, text);
        b.min = min;
        b.max = max;
    }
}

void netui_forget_buttons() { spot_count = 0; }

bool netui_find_button(const char *text, float *x, float *y) {
    for (int i = 0; i < spot_count; i++) {
        if (strcmp(spots[i].text, text) != 0) continue;
        *x = (spots[i].min.x + spots[i].max.x) * 0.5f;
        *y = (spots[i].min.y + spots[i].max.y) * 0.5f;
        return true;
    }
    return false;
}
