// The Online overlay: its drawing each picture (the windows while the menu
// is open, the chat popup and quick chat while it is closed) and its events.
#include "online/netui.h"
#include "online/netui_internal.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/settings.h"
#include "menu/menu.h"
#include "menu/menu_widgets.h"
#include "online/net_client.h"
#include "online/net_discover.h"

using namespace netui_parts;

// Draws the overlay once for each picture and turns SDL events into changes of the shared state.
// The drawing call restarts the widget count and the button list, compares the connection with
// that of the last picture, then draws a window or the chat popup. The event call returns true for
// an event it has used. Both meet in edit_kind and edit_buffer: events change the buffer, the
// drawing shows it with an underscore as cursor, and netui_commit_edit acts on it at Enter.
static NetUiState &ui = netui_ui;

// ---- the overlay ----

void netui_parts::close_quick_chat() {
    if (!ui.quick_chat_open) return;
    ui.quick_chat_open = false;
    ui.swallow_t = false;
    // Kind 5 is the quick chat's own line; an entry of another kind belongs to a window and must
    // go on.
    if (ui.edit_kind == 5) end_edit();
}

void netui_parts::chat_popup(int32_t W, int32_t H) {
    int n = net_chat_count();
    // Only the newest lines are shown: with 12 messages and quick chat open, lines is 8 and the
    // loops run from 4 to 11.
    int lines = ui.quick_chat_open ? (n < 8 ? n : 8) : (n < 5 ? n : 5);
    float width = minf(620, W - 16);
    // A chat line wider than the popup takes as many rows as it needs.
    int rows = 0;
    for (int i = n - lines; i < n; i++) {
        char line[160];
        const char *starts[8], *ends[8];
        if (!net_chat_line(i, line, sizeof line)) continue;
        // The 8 is the same pad label_row keeps, so the rows counted here match the rows it draws;
        // the height must be known before Begin.
        float inner = width - 2 * ImGui::GetStyle().WindowPadding.x - 8;
        rows += mw_text_width(line) <= inner ? 1 : mw_wrap(line, inner, starts, ends, 8);
    }
    float say_rows = 1;
    if (ui.quick_chat_open) {
        char text[200], c[100];
        const char *starts[8], *ends[8];
        snprintf(text, sizeof text, "Say: %s_   (Enter sends, Esc closes)", cut(c, 96, ui.edit_buffer));
        float inner = width - 2 * ImGui::GetStyle().WindowPadding.x - 8;
        if (mw_text_width(text) > inner) say_rows = (float)mw_wrap(text, inner, starts, ends, 8);
    }
    // Three chat rows with a Say line of two rows give 3 * 20 + 42 + 28 = 130; closed, the three
    // rows give 72. The lower edge stays 44 above the screen's bottom, so the popup grows upwards.
    float height = ui.quick_chat_open ? rows * 20 + 42 + (say_rows - 1) * 28 : rows * 20 + 12;
    ImGui::SetNextWindowPos(ImVec2(8, H - height - 44), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_Always);
    ImGuiWindowFlags f = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoScrollbar |
                         ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("chat", nullptr, f)) {
        for (int i = n - lines; i < n; i++) {
            char line[160];
            if (net_chat_line(i, line, sizeof line)) label_row(18, line);
        }
        if (ui.quick_chat_open) {
            char text[200], c[100];
            snprintf(text, sizeof text, "Say: %s_   (Enter sends, Esc closes)", cut(c, 96, ui.edit_buffer));
            label_row(24, text);
        }
    }
    ImGui::End();
}

void netui_overlay_draw(ImGuiContext *ctx, int32_t W, int32_t H, bool menu_open) {
    if (ctx) ImGui::SetCurrentContext(ctx);
    netui_widget_id = 0;
    netui_forget_buttons();
    const bool online = net_is_online();
    const bool connected = online || net_is_joining();
    // -1 means the environment is not read yet, 0 not set, 1 set, and 2 that the window has been
    // opened once, so closing it later is respected.
    if (ui.ui_window_env == -1) ui.ui_window_env = getenv("ENG_NET_UI_WINDOW") ? 1 : 0;
    if (menu_open && ui.ui_window_env == 1) {
        ui.window_open = true;
        ui.ui_window_env = 2;
        if (getenv("ENG_NET_UI_NEWROOM")) {
            ui.newroom_open = true;
            snprintf(ui.edit_buffer, sizeof ui.edit_buffer, "Test room");
            ui.edit_kind = 4;
            text_input(true);
        }
    }
    // Only the change to connected opens the window, and joining already counts as that. The chat
    // entry starts only if nothing else is being typed.
    if (connected && !ui.last_online && menu_open && !net_in_session()) {
        ui.window_open = true;
        if (ui.edit_kind == 0) start_edit(3, "");
    }
    if (!connected && ui.last_online && ui.edit_kind == 3) end_edit();
    ui.last_online = connected;

    if (menu_open) {
        close_quick_chat();
        if (ui.window_open) {
            if (connected) netui_lobby_window(ctx, W, H);
            else netui_online_window(ctx, W, H);
        }
        return;
    }
    ui.newroom_open = false;
    ui.window_open = false;
    if (ui.edit_kind != 0 && ui.edit_kind != 5) end_edit();
    uint32_t total = net_chat_total();
    // Any change of the total counts as news and shows the popup for ten seconds; in a session the
    // popup stays hidden, so a hint tells of it instead.
    if ((int32_t)total != ui.chat_seen) {
        ui.chat_seen = (int32_t)total;
        ui.popup_until = SDL_GetTicks() + 10000;
        if (net_in_session() && !ui.quick_chat_open) menu_hint("New chat message  -  press T to read and reply", 150);
    }
    if (!online) {
        close_quick_chat();
        return;
    }
    if (!ui.quick_chat_open) {
        if (net_in_session()) return;
        if (net_chat_count() == 0) return;
        // The signed difference stays right when the 32-bit tick count wraps: at 4000 with an end
        // of 5000 it is -1000, so the popup is still drawn.
        if ((int32_t)(SDL_GetTicks() - ui.popup_until) >= 0) return;
    }
    chat_popup(W, H);
}

static bool is_b_button(const SDL_Event *e) {
    return e->type == SDL_CONTROLLERBUTTONDOWN && e->cbutton.button == SDL_CONTROLLER_BUTTON_B;
}

bool netui_overlay_event(const SDL_Event *e, bool menu_open) {
    if (!e) return false;
    const bool key = e->type == SDL_KEYDOWN;
    const SDL_Scancode sc = key || e->type == SDL_KEYUP ? e->key.keysym.scancode : SDL_SCANCODE_UNKNOWN;
    if (!menu_open) {
        if (!ui.quick_chat_open) {
            if (key && sc == SDL_SCANCODE_T && !e->key.repeat && !(e->key.keysym.mod & (KMOD_CTRL | KMOD_ALT)) &&
                net_is_online()) {
                ui.quick_chat_open = true;
                // SDL sends the typed letter as a text event after the key event; without this
                // flag the opening T would land in the message.
                ui.swallow_t = true;
                start_edit(5, "");
                return true;
            }
            return false;
        }
        ui.window_open = false;
        ui.newroom_open = false;
    } else if (!ui.quick_chat_open && !ui.window_open && !ui.newroom_open) {
        return false;
    }
    // With no entry running, only Escape or button B is used, and it closes the dialog before the
    // window under it.
    if (ui.edit_kind == 0) {
        if ((key && sc == SDL_SCANCODE_ESCAPE) || is_b_button(e)) {
            if (ui.newroom_open) ui.newroom_open = false;
            else ui.window_open = false;
            return true;
        }
        return false;
    }
    if (e->type == SDL_TEXTINPUT) {
        if (ui.swallow_t) {
            ui.swallow_t = false;
            if (strcmp(e->text.text, "t") == 0 || strcmp(e->text.text, "T") == 0) return true;
        }
        append_text(ui.edit_buffer, WINDOW_TEXT_MAX, e->text.text);
        return true;
    }
    if (e->type == SDL_KEYUP) {
        // If the key gave no text event, its release clears the flag, or a later "t" would be
        // lost.
        if (sc == SDL_SCANCODE_T) {
            ui.swallow_t = false;
            return true;
        }
        return ui.quick_chat_open;
    }
    if (key) {
        // T closes the chat only while the line is empty; after that it is a letter like the
        // others.
        if (sc == SDL_SCANCODE_T && ui.quick_chat_open && !ui.edit_buffer[0] && !e->key.repeat && !ui.swallow_t) {
            close_quick_chat();
        } else if (sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER) {
            netui_commit_edit();
        } else if (sc == SDL_SCANCODE_BACKSPACE) {
            remove_last_char(ui.edit_buffer);
        } else if (sc == SDL_SCANCODE_ESCAPE) {
            // Leaving an entry in a window also closes the room dialog, but the window itself
            // stays open.
            if (ui.quick_chat_open) ui.quick_chat_open = false;
            else ui.newroom_open = false;
            end_edit();
        }
        return true;
    }
    if (is_b_button(e)) {
        if (ui.quick_chat_open) ui.quick_chat_open = false;
        else ui.newroom_open = false;
        end_edit();
        return true;
    }
    return false;
}
