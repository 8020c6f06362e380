// The Online windows' widgets: buttons and labels with their texts drawn as
// they are, rows, and window placement.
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

// Builds the rows, labels and buttons of the Online windows on ImGui items whose texts are drawn
// separately, so a player or room name can't change an ImGui id. The coloured, join, field and
// full-width buttons all end in text_button, which takes its id from netui_widget_id and notes its
// rectangle for the tests. The counter restarts with each drawing, so an id depends on how many
// buttons were drawn before it.
static NetUiState &ui = netui_ui;

// ---- widgets ----

int netui_widget_id;


// A button whose text is drawn as it is.
bool netui_parts::text_button(const char *text, ImVec2 size, float align_x) {
    ImGui::PushID(netui_widget_id++);
    // The press is reported as the mouse button goes down, so a click isn't lost if the ids shift
    // before its release.
    bool pressed = ImGui::ButtonEx("##b", size, ImGuiButtonFlags_PressedOnClick);
    mw_text_in(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), text, align_x);
    // The rectangle is that of the last ImGui item, so no other item may be added between ButtonEx
    // and this call.
    netui_note_button(text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImGui::PopID();
    return pressed;
}

// A label over the whole width of the current row cell.
void netui_parts::label_cell(const char *text, ImVec2 size, float align_x, ImU32 colour) {
    // Dummy takes up the space in the layout and gives the rectangle the text is drawn in.
    ImGui::Dummy(size);
    mw_text_in(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), text, align_x, colour);
}
// A label over the whole width; a text wider than that goes on as many rows
// of height h as it needs.
void netui_parts::label_row(float h, const char *text, ImU32 colour) {
    float w = ImGui::GetContentRegionAvail().x;
    if (w < 1) w = 1;
    // Colour 0 stands for the style's text colour.
    if (!colour) colour = ImGui::GetColorU32(ImGuiCol_Text);
    const float pad = 8.0f;
    // With w at 300, a text of up to 292 stays on one row; a wider one is wrapped at 292 into at
    // most 8 parts, each a row of height h.
    if (mw_text_width(text) + pad <= w) {
        label_cell(text, ImVec2(w, h), 0.0f, colour);
        return;
    }
    const char *starts[8], *ends[8];
    int n = mw_wrap(text, w - pad, starts, ends, 8);
    for (int i = 0; i < n; i++) {
        char part[256];
        // The parts point into the whole text and have no end mark of their own, so the length has
        // to be passed.
        snprintf(part, sizeof part, "%.*s", (int)(ends[i] - starts[i]), starts[i]);
        label_cell(part, ImVec2(w, h), 0.0f, colour);
    }
}
void netui_parts::netui_labelf(ImGuiContext *, float align_x, const char *fmt, ...) {
    // The text is cut at 199 bytes and stays on one row, unlike that of label_row.
    char text[200];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    float w = ImGui::GetContentRegionAvail().x;
    label_cell(text, ImVec2(w < 1 ? 1 : w, 20), align_x,
               ImGui::GetColorU32(ImGuiCol_Text));
}

bool netui_parts::coloured_button(const char *text, ImVec2 size, ImU32 bg, ImU32 hover) {
    ImGui::PushStyleColor(ImGuiCol_Button, bg);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hover);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, hover);
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 255, 255, 255));
    bool pressed = text_button(text, size);
    // Must match the four pushes above, or the colours would leak into the widgets that follow.
    ImGui::PopStyleColor(4);
    return pressed;
}

bool netui_parts::netui_join_button(ImGuiContext *, const char *label, ImVec2 size) {
    return coloured_button(label, size, IM_COL32(40, 120, 55, 255), IM_COL32(55, 150, 70, 255));
}

bool netui_parts::netui_field_button(ImGuiContext *, const char *text, bool editing, ImVec2 size) {
    ImGui::PushStyleColor(ImGuiCol_Button, editing ? IM_COL32(30, 45, 70, 255) : IM_COL32(25, 25, 30, 255));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(35, 50, 80, 255));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(35, 50, 80, 255));
    ImGui::PushStyleColor(ImGuiCol_Border, editing ? IM_COL32(120, 170, 255, 255) : IM_COL32(90, 90, 100, 255));
    // The border colour shows only with a border size above 0.
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    bool pressed = text_button(text, size, 0.0f);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
    return pressed;
}

void netui_parts::netui_name_row(ImGuiContext *ctx) {
    static const float cols[2] = {86, 0};
    MwRow row;
    mw_row_begin(&row, 28, cols, 2);
    if (mw_at(&row, 0)) label_cell("Your name:", ImVec2(row.w[0], row.h), 0.0f, ImGui::GetColorU32(ImGuiCol_Text));
    if (mw_at(&row, 1)) {
        char text[160], c[24];
        bool editing = ui.edit_kind == 1;
        if (editing) snprintf(text, sizeof text, "%s_   (Enter saves, Esc cancels)", cut(c, 16, ui.edit_buffer));
        else snprintf(text, sizeof text, "%s     (click to change)", cut(c, 16, net_player_name()));
        // A click while the name is being typed does nothing, so the typed text isn't replaced by
        // the old name.
        if (netui_field_button(ctx, text, editing, ImVec2(row.w[1], row.h)) && !editing) start_edit(1, net_player_name());
    }
    mw_row_end(&row);
}

// A row of height h with one full-width button.
bool netui_parts::button_row(float h, const char *text) {
    float w = ImGui::GetContentRegionAvail().x;
    return text_button(text, ImVec2(w < 1 ? 1 : w, h));
}

void netui_parts::space_row(float h) { ImGui::Dummy(ImVec2(1, h)); }

void netui_parts::centre_next_window(const char *name, float w, float h, int32_t W, int32_t H) {
    ImGui::SetNextWindowSize(ImVec2(w, h), ImGuiCond_Always);
    ImGuiWindow *win = ImGui::FindWindowByName(name);
    // The window is centred only if it was not shown in the last picture; centring it each time
    // would undo the player's dragging. On the first use no window is found, which counts as not
    // shown.
    bool shown_last = win && win->WasActive;
    if (!shown_last) ImGui::SetNextWindowPos(ImVec2((W - w) * 0.5f, (H - h) * 0.5f), ImGuiCond_Always);
}

void netui_parts::try_connect(const char *server, const char *fail_fmt) {
    // The connection starts only after the address has resolved. fail_fmt must take exactly one
    // string, the server's name.
    if (resolve(server)) net_connect();
    else {
        char c[64];
        put(ui.window_message, sizeof ui.window_message, fail_fmt, cut(c, 60, server));
    }
}
