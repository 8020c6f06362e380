// The menu core: page and overlay registries, open state and selection,
// event routing, keyboard and pad navigation, and the per-picture drawing of
// the menu bar, the current page's drop-down, the overlays and the hint.
#include <GL/gl.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "menu/menu.h"
#include "menu/menu_backend.h"
#include "menu/menu_pages.h"
#include "menu/menu_state.h"
#include "menu/menu_widgets.h"

// The hint line and the closed-menu drawings left to show it.
char menu_hint_text[200];
// Goes down only when the hint is drawn, so opening the menu pauses it and the rest is shown after
// closing.
int32_t menu_hint_frames;

namespace {

SDL_Window *menu_window;
ImGuiContext *menu_ctx;
// The limit of 8 pages is shared by menu_title_w, menu_extra_fit, the early list in menu_init and
// the local arrays of the bar code (9 with the help text). Raise them together.
const MenuPage *menu_pages[8];
int32_t menu_page_count;
int32_t menu_page_index;
// Rows count from 0; -1 means that the page's title is selected, and then left and right change
// the page.
int32_t menu_item_index;
bool menu_open;
bool menu_quit;
bool menu_restart;
// A single request to scroll the selection into view. The next drawing that handles it clears it,
// so the player can scroll away with the wheel afterwards.
bool menu_follow_selection;
const MenuOverlay *menu_overlays[4];
int32_t menu_overlay_count;
// At most one of the two hooks is set, since setting either clears the other; that is why they can
// share one user pointer.
MenuKeyCapture menu_capture_key_fn;
MenuEventHandler menu_capture_event_fn;
void *menu_capture_user;
// Drawable pixels per window unit, never below 1. Glyphs are baked this much larger and shown this
// much smaller, which keeps them sharp.
float menu_dpi_scale = 1.0f;
ImFont *menu_fonts[3];  // 20, 28 and 40 units

// Layout measured from the texts with the font in use. The titles keep their
// table widths while the bar holds them and give up padding when it does not;
// the bar's help text takes a second line when it finds no room beside them.
float menu_title_w[8];
float menu_bar_h = 28.0f;
const char BAR_HELP_ROW[] = "Arrows, Enter, Esc";
const char BAR_HELP_TITLE[] = "<- Left/Right ->   Down: open   Esc: close";
// The size of each page's extra area at its last drawing (width of its widest
// line, height of everything it drew): the next drawing makes room for it.
struct ExtraFit {
    float w, h;
};
// Indexed by page position, not by page, so menu_clear_registry wipes it together with the list.
ExtraFit menu_extra_fit[8];
// ENG_UI_OPEN naming a page that is added after start-up: selected when that
// page is added (-1 none); given up at the first drawing.
int32_t menu_open_pending_page = -1, menu_open_pending_item;
// While set, text_line_v records the widest line it is given in menu_extra_line_w; draw_drop_down
// sets it just around the draw_extra call.
bool menu_measuring_extra;
float menu_extra_line_w;

// Rows beyond this are still drawn, but at the plain row height without room for wrapped text.
constexpr int32_t MENU_ROWS_MEASURED = 128;

// Gives null while no page is registered, so callers must test the result.
const MenuPage *current_page() {
    if (menu_page_index < 0 || menu_page_index >= menu_page_count) return nullptr;
    return menu_pages[menu_page_index];
}

int32_t page_count_of(const MenuPage *p) { return p && p->item_count ? p->item_count() : 0; }

bool adjustable(const MenuPage *p, int32_t i) { return !p->item_adjustable || p->item_adjustable(i); }
bool enabled(const MenuPage *p, int32_t i) { return !p->item_enabled || p->item_enabled(i); }

// The second remainder handles a step below 0: with 3 pages, -1 gives (-1 + 3) % 3 = 2.
int32_t wrap_page(int32_t page) {
    if (menu_page_count <= 0) return 0;
    return (page % menu_page_count + menu_page_count) % menu_page_count;
}

// Held buttons and keys are forgotten only on a real change; setting the same state again must not
// break off a drag in progress.
void set_open_flag(bool open) {
    if (open != menu_open) mbk_mouse_reset();
    menu_open = open;
}

bool is_device_event(Uint32 type) {
    return type == SDL_JOYDEVICEADDED || type == SDL_JOYDEVICEREMOVED || type == SDL_CONTROLLERDEVICEADDED ||
           type == SDL_CONTROLLERDEVICEREMOVED;
}

bool overlay_wants_input() {
    for (int32_t i = 0; i < menu_overlay_count; i++)
        if (menu_overlays[i]->wants_input && menu_overlays[i]->wants_input()) return true;
    return false;
}

// Navigation keys and pad inputs (routing step 7): the action, or -1.
int32_t nav_action(const SDL_Event *e) {
    switch (e->type) {
    case SDL_KEYDOWN: {
        // Only the arrow keys act on repeats. Enter, close and page keys need a fresh press, so a
        // held key cannot toggle a value over and over.
        bool rep = e->key.repeat != 0;
        switch (e->key.keysym.scancode) {
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_SPACE:
        case SDL_SCANCODE_KP_ENTER: return rep ? -1 : 4;
        case SDL_SCANCODE_ESCAPE:
        case SDL_SCANCODE_BACKSPACE: return rep ? -1 : 5;
        case SDL_SCANCODE_TAB:
            if (rep) return -1;
            return (e->key.keysym.mod & KMOD_SHIFT) ? 6 : 7;
        case SDL_SCANCODE_PAGEUP: return rep ? -1 : 6;
        case SDL_SCANCODE_PAGEDOWN: return rep ? -1 : 7;
        case SDL_SCANCODE_UP: return 0;
        case SDL_SCANCODE_DOWN: return 1;
        case SDL_SCANCODE_LEFT: return 2;
        case SDL_SCANCODE_RIGHT: return 3;
        default: return -1;
        }
    }
    case SDL_CONTROLLERBUTTONDOWN:
        switch (e->cbutton.button) {
        case SDL_CONTROLLER_BUTTON_A: return 4;
        case SDL_CONTROLLER_BUTTON_B:
        case SDL_CONTROLLER_BUTTON_START:
        case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return 5;
        case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return 6;
        case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return 7;
        case SDL_CONTROLLER_BUTTON_DPAD_UP: return 0;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return 1;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return 2;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return 3;
        default: return -2;  // to the backend
        }
    case SDL_JOYHATMOTION: {
        // A diagonal has two bits set; the order of the tests makes up or down win over left or
        // right. The centred hat gives no action.
        Uint8 v = e->jhat.value;
        if (v & SDL_HAT_UP) return 0;
        if (v & SDL_HAT_DOWN) return 1;
        if (v & SDL_HAT_LEFT) return 2;
        if (v & SDL_HAT_RIGHT) return 3;
        return -2;
    }
    default: return -2;
    }
}

// An estimate of 9 per byte plus 30 of padding, independent of the font: five letters give 75, and
// a title of two letters or fewer gets the minimum of 50.
float title_width(const MenuPage *p) {
    float w = (float)strlen(p->title ? p->title : "") * 9.0f + 30.0f;
    return w < 50.0f ? 50.0f : w;
}

// The left edge of a title. Passing the page count gives the point just after the last one. It
// reads menu_title_w, so layout_bar has to run first in the frame.
float title_x(int32_t page) {
    float x = 4.0f;
    for (int32_t i = 0; i < page && i < menu_page_count; i++) x += menu_title_w[i] + 4.0f;
    return x;
}

// Title widths and bar height for a window W wide.
void layout_bar(int W) {
    float e = 4.0f, spare = 0.0f, least[8];
    for (int32_t i = 0; i < menu_page_count; i++) {
        menu_title_w[i] = title_width(menu_pages[i]);
        // The narrowest useful title is its text plus 12. It is capped at the table width below,
        // so spare can never become negative.
        least[i] = mw_text_width(menu_pages[i]->title) + 12.0f;
        if (least[i] > menu_title_w[i]) least[i] = menu_title_w[i];
        spare += menu_title_w[i] - least[i];
        e += menu_title_w[i] + 4.0f;
    }
    // Positive when the titles run past the right margin of 4. Two titles of 75 end at 162; in a
    // window 146 wide that is 162 - 142 = 20 too much.
    float over = e - ((float)W - 4.0f);
    if (over > 0.0f && spare > 0.0f) {
        // The share of the spare padding to give up, the same for each title. With 20 over and 50
        // spare it is 0.4, so a title of 75 that could shrink to 50 becomes 65. At 1 they are as
        // narrow as they can get.
        float k = over >= spare ? 1.0f : over / spare;
        e = 4.0f;
        for (int32_t i = 0; i < menu_page_count; i++) {
            // Widths are rounded up to whole units, so no title falls below the room its text
            // needs.
            menu_title_w[i] = (float)(int)(menu_title_w[i] - (menu_title_w[i] - least[i]) * k + 0.999f);
            e += menu_title_w[i] + 4.0f;
        }
    }
    // The longer help text decides, so the bar keeps its height while the
    // selection moves between the titles and the rows.
    float help = mw_text_width(BAR_HELP_TITLE) + 8.0f;
    float last = (float)W - e - 8.0f;
    // The taller bar has 22 more: a second row of 18 and the spacing of 4.
    menu_bar_h = last >= help ? 28.0f : 50.0f;
}

const ImGuiWindowFlags fixed_window = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                      ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                      ImGuiWindowFlags_NoSavedSettings;

void place_next_window(float x, float y, float w, float h) {
    // ImGui reads a size of 0 as "fit the content".
    ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_Always);
    // Sizes below 1 are raised to 1, which also covers negative sizes from a tiny window.
    ImGui::SetNextWindowSize(ImVec2(w >= 1.0f ? w : 1.0f, h >= 1.0f ? h : 1.0f), ImGuiCond_Always);
}

void draw_menu_bar(int W) {
    place_next_window(0, 0, (float)W, menu_bar_h);
    if (ImGui::Begin("menubar", nullptr, fixed_window | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
        float widths[9];
        int n = 0;
        for (int32_t i = 0; i < menu_page_count; i++) widths[n++] = title_width(menu_pages[i]);
        float e = title_x(menu_page_count);
        float last = (float)W - e - 8.0f;
        // The help text takes the last cell, which keeps at least 60 even if that runs past the
        // window's edge.
        widths[n++] = last < 60.0f ? 60.0f : last;
        ImGui::SetCursorPos(ImVec2(4.0f, 4.0f));
        MwRow row;
        mw_row_begin(&row, 20.0f, widths, n);
        for (int32_t i = 0; i < menu_page_count; i++) {
            if (!mw_at(&row, i)) continue;
            // The index keeps two pages with the same title apart, as ImGui otherwise derives a
            // widget's identity from its text.
            ImGui::PushID(i);
            if (mw_selectable(menu_pages[i]->title, i == menu_page_index, ImVec2(row.w[i], row.h), 0.5f) &&
                i != menu_page_index) {
                // The row goes back to 0 since the old index may not exist on the new page.
                // Clicking the current title changes nothing and keeps the row.
                menu_page_index = i;
                menu_item_index = 0;
            }
            ImGui::PopID();
        }
        // A selection of -1 is on the titles, where the arrow keys do something else than on the
        // rows.
        const char *help = menu_item_index >= 0 ? BAR_HELP_ROW : BAR_HELP_TITLE;
        if (menu_bar_h <= 28.0f) {
            if (mw_at(&row, n - 1)) mw_label(help, ImVec2(row.w[n - 1], row.h), 1.0f);
            mw_row_end(&row);
        } else {
            // No room beside the titles: the help text goes on a line of its own.
            mw_row_end(&row);
            float one = 0;
            mw_row_begin(&row, 18.0f, &one, 1);
            if (mw_at(&row, 0)) mw_label(help, ImVec2(row.w[0], row.h), 1.0f);
            mw_row_end(&row);
        }
    }
    ImGui::End();
}

// Both buffers start empty and are terminated again afterwards, so a page callback that writes
// nothing or fills a buffer to the end still leaves valid text.
void row_texts(const MenuPage *p, int32_t i, char (&name)[64], char (&value)[96]) {
    name[0] = value[0] = 0;
    if (p->item_text) p->item_text(i, name, sizeof name, value, sizeof value);
    name[sizeof name - 1] = 0;
    value[sizeof value - 1] = 0;
}

float page_label_width(const MenuPage *p) {
    if (p == &menu_file_page) return 0;  // its rows are single buttons
    return p->label_width > 0 ? p->label_width : 120.0f;
}

// Lays out one row as label, left arrow, value and right arrow, leaving out the label when label_w
// is 0 and the arrows when the row is not adjustable. Mouse clicks end in the same item_change
// callback as menu_navigate, with the same deltas.
void draw_row(const MenuPage *p, int32_t i, float rh, bool audio, float label_w) {
    char name[64], value[96];
    row_texts(p, i, name, value);
    bool en = enabled(p, i), adj = adjustable(p, i);
    float widths[4];
    int n = 0;
    // A column of -1 is absent; each use below tests for that before indexing row.w.
    int label_col = -1, left_col = -1, value_col, right_col = -1;
    if (label_w > 0) {
        label_col = n;
        widths[n++] = label_w;
    }
    if (adj) {
        left_col = n;
        widths[n++] = 24;
        value_col = n;
        widths[n++] = 0;
        right_col = n;
        widths[n++] = 24;
    } else {
        value_col = n;
        widths[n++] = 0;
    }
    MwRow row;
    mw_row_begin(&row, rh, widths, n);
    if (i == menu_item_index && menu_follow_selection) {
        // The row position and the scroll offset are both measured in the content of the window,
        // so they can be compared directly.
        float top = row.y, bottom = row.y + rh;
        float scroll = ImGui::GetScrollY(), view_top = scroll, view_bottom = scroll + ImGui::GetWindowHeight();
        if (top < view_top) {
            // Leaves 4 above the row: with a scroll of 100 and a row at 60, the new scroll is 56.
            float s = scroll - (view_top - top) - 4.0f;
            ImGui::SetScrollY(s < 0 ? 0 : s);
        } else if (bottom > view_bottom) {
            // Moves just far enough to show the row and 4 below it: a row ending at 230 in a
            // window 200 high with no scroll gives 34.
            ImGui::SetScrollY(scroll + (bottom - view_bottom) + 4.0f);
        }
        menu_follow_selection = false;
    }
    // Rows use the same widget names, such as "##v" for the slider, so the row index has to set
    // them apart.
    ImGui::PushID(i);
    ImGui::BeginDisabled(!en);
    ImVec2 frame_pad = ImGui::GetStyle().FramePadding;
    // Centres the text in the row: a height of 26 and a font of 15 give 5.5 above and below. A
    // font taller than the row gets no padding.
    float pad_y = (rh - ImGui::GetFontSize()) * 0.5f;
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(frame_pad.x, pad_y > 0 ? pad_y : 0));
    // Clicking the label only moves the selection; the value changes through the other cells.
    if (label_col >= 0 && mw_at(&row, label_col) &&
        mw_selectable(name, i == menu_item_index, ImVec2(row.w[label_col], rh), 0.0f))
        menu_item_index = i;
    if (left_col >= 0 && mw_at(&row, left_col) && mw_arrow(true, ImVec2(row.w[left_col], rh))) {
        menu_item_index = i;
        if (p->item_change) p->item_change(i, -1);
    }
    if (mw_at(&row, value_col)) {
        if (audio) {
            // The slider works on the number at the start of the value text, so "80%" starts it at
            // 80; text without a number starts it at 0.
            int v = atoi(value), before = v;
            ImGui::SetNextItemWidth(row.w[value_col]);
            // The slider can report an edit that lands on the same whole percent; the comparison
            // keeps that from setting the volume again.
            if (ImGui::SliderInt("##v", &v, 0, 100, "%d%%", ImGuiSliderFlags_AlwaysClamp) && v != before)
                menu_audio_set_volume(i, v);
        } else {
            // Without a label column the button itself shows the selection.
            bool mark = label_col < 0 && i == menu_item_index;
            if (mark) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
            bool pressed = mw_button(value[0] ? value : name, ImVec2(row.w[value_col], rh));
            if (mark) ImGui::PopStyleColor();
            if (pressed) {
                menu_item_index = i;
                if (p->item_change) p->item_change(i, 0);
            }
        }
    }
    if (right_col >= 0 && mw_at(&row, right_col) && mw_arrow(false, ImVec2(row.w[right_col], rh))) {
        menu_item_index = i;
        if (p->item_change) p->item_change(i, +1);
    }
    ImGui::PopStyleVar();
    ImGui::EndDisabled();
    ImGui::PopID();
    mw_row_end(&row);
}

// Sizes the drop-down before drawing it, since the window's size must be known first. It measures
// the texts, fixes width and label column, wraps what is still too long, then places the window
// and draws rows and extra area.
void draw_drop_down(int W, int H) {
    const MenuPage *p = current_page();
    if (!p) return;
    int32_t n = page_count_of(p);
    float rh = p->row_height > 0 ? p->row_height : 26.0f;
    float pitch = rh + 4.0f;
    float top = menu_bar_h + 2.0f;
    const ExtraFit &fit = menu_extra_fit[menu_page_index];
    // A first estimate for a page whose extra area has not been measured yet. Once it has been
    // drawn, its real height counts if that is larger.
    float extra = p == &menu_display_page ? 248.0f : p->draw_extra ? 44.0f : 0.0f;
    if (p->draw_extra && fit.h > extra) extra = fit.h;

    // Width: the page's, or what its widest label, value and extra line need.
    const float pad = 8.0f, gap = 4.0f, arrows = 24.0f + gap + gap + 24.0f;
    const bool audio = p == &menu_audio_page;
    float label_w = page_label_width(p), label_need = 0.0f, value_need = 0.0f;
    for (int32_t i = 0; i < n; i++) {
        char name[64], value[96];
        row_texts(p, i, name, value);
        // A label starts 4 in from its cell's edge and needs a little room after.
        if (label_w > 0 && mw_text_width(name) + 6.0f > label_need) label_need = mw_text_width(name) + 6.0f;
        // The value cell needs its text, the padding and, for an adjustable row, 56 for two arrows
        // of 24 and two gaps of 4. The volume slider is measured by its longest text, so it does
        // not change width while dragged.
        float v = mw_text_width(audio ? "100%" : value[0] ? value : name) + pad + (adjustable(p, i) ? arrows : 0.0f);
        if (v > value_need) value_need = v;
    }
    // Ten rows of 26 take 10 * 30 + 48 = 348 before the extra area is added.
    float full = (float)(n > 0 ? n : 0) * pitch + 48.0f + extra;
    float h = full;
    if (h > (float)H - top - 4.0f) h = (float)H - top - 4.0f;
    // A scrollbar takes its room from the inside of the window, so it must count in the width
    // needed.
    float scrollbar = full > h ? ImGui::GetStyle().ScrollbarSize : 0.0f;
    float chrome = 2.0f * ImGui::GetStyle().WindowPadding.x + scrollbar;
    if (label_need > label_w) label_w = label_need;
    float need = chrome + (label_w > 0 ? label_w + gap : 0.0f) + value_need;
    if (p->draw_extra && fit.w + chrome > need) need = fit.w + chrome;
    float w = p->width > 0 ? p->width : 340.0f;
    // Rounded up to a whole unit, so the widest text is not cut by a fraction.
    if (need > w) w = (float)(int)(need + 0.999f);
    if (w > (float)W - 8.0f) w = (float)W - 8.0f;
    // A window too small for both columns: the labels give way first.
    float over = chrome + (label_w > 0 ? label_w + gap : 0.0f) + value_need - w;
    float least = page_label_width(p);
    // The label column gives up what is missing, but not below the page's own width: 150 with 20
    // missing becomes 130, and with 50 missing it stops at 120.
    if (label_w > 0 && over > 0) label_w = label_w - over > least ? label_w - over : least;
    // What still does not fit goes on more lines in a taller row; when the
    // taller rows make the drop-down scroll, again with room for the bar.
    float heights[MENU_ROWS_MEASURED];
    float line = ImGui::GetTextLineHeight() + 1.0f;
    const float rows_full = full;
    // Wrapping makes rows taller, which may bring in a scrollbar, which narrows the rows and may
    // wrap more text. A second pass settles this; a third is not needed, as the scrollbar is added
    // only once.
    for (int pass = 0; pass < 2; pass++) {
        float inner = w - chrome - (label_w > 0 ? label_w + gap : 0.0f);
        full = rows_full;
        for (int32_t i = 0; i < n && i < MENU_ROWS_MEASURED; i++) {
            char name[64], value[96];
            // The texts are asked for again instead of being stored, so item_text is called
            // several times for each row in a frame.
            row_texts(p, i, name, value);
            const char *starts[4], *ends[4];
            int lines = 1;
            if (label_w > 0 && mw_text_width(name) + 6.0f > label_w)
                lines = mw_wrap(name, label_w - 8.0f, starts, ends, 4);
            float vw = inner - (adjustable(p, i) ? arrows : 0.0f);
            const char *shown = value[0] ? value : name;
            if (!audio && mw_text_width(shown) + pad > vw) {
                // A row is as tall as the longer of its label and value needs; both stop at 4
                // lines.
                int v = mw_wrap(shown, vw - 8.0f, starts, ends, 4);
                if (v > lines) lines = v;
            }
            heights[i] = rh + (float)(lines - 1) * line;
            if (lines > 1 && rh < (float)lines * line + 4.0f) heights[i] = (float)lines * line + 4.0f;
            full += heights[i] - rh;
        }
        h = full < (float)H - top - 4.0f ? full : (float)H - top - 4.0f;
        // Done when the scrollbar was already allowed for or the rows fit without one.
        if (scrollbar > 0 || full <= h) break;
        scrollbar = ImGui::GetStyle().ScrollbarSize;
        chrome += scrollbar;
    }

    float x = title_x(menu_page_index);
    // Starts under its title but moves left to stay inside: at 600 with a width of 340 in a window
    // 800 wide it goes to 456. The left margin is applied last and wins in a very narrow window.
    if (x + w > (float)W - 4.0f) x = (float)W - 4.0f - w;
    if (x < 4.0f) x = 4.0f;
    char name[24];
    // A name for each page position gives each drop-down its own ImGui window, so each keeps its
    // own scroll position.
    snprintf(name, sizeof name, "drop%d", (int)menu_page_index);
    place_next_window(x, top, w, h);
    if (ImGui::Begin(name, nullptr, fixed_window)) {
        // With the title selected there is no row for draw_row to scroll to, so the request is met
        // here by going to the top.
        if (menu_item_index == -1 && menu_follow_selection) {
            ImGui::SetScrollY(0.0f);
            menu_follow_selection = false;
        }
        for (int32_t i = 0; i < n; i++) draw_row(p, i, i < MENU_ROWS_MEASURED ? heights[i] : rh, audio, label_w);
        if (p->draw_extra) {
            // The height is the distance the cursor moves, including the empty row drawn next, so
            // it covers whatever the page draws and not only text lines.
            float from = ImGui::GetCursorPosY();
            float one = 0;
            MwRow row;
            mw_row_begin(&row, 18.0f, &one, 1);
            mw_row_end(&row);
            menu_measuring_extra = true;
            menu_extra_line_w = 0.0f;
            p->draw_extra(menu_text_linef);
            menu_measuring_extra = false;
            ExtraFit &f = menu_extra_fit[menu_page_index];
            // Stored for the next drawing; this window's size is already fixed, so a grown extra
            // area may scroll for one frame.
            f.w = menu_extra_line_w;
            f.h = ImGui::GetCursorPosY() - from;
        }
    }
    ImGui::End();
}

void draw_hint(int W, int H) {
    // As wide as the text (at least 440) within the window; a text wider than
    // the window goes on as many lines as it needs.
    const float chrome = 2.0f * ImGui::GetStyle().WindowPadding.x, pad = 8.0f;
    float w = mw_text_width(menu_hint_text) + pad + chrome;
    if (w < 440.0f) w = 440.0f;
    if (w > (float)W - 8.0f) w = (float)W - 8.0f;
    const char *starts[4], *ends[4];
    int lines = mw_wrap(menu_hint_text, w - chrome - pad, starts, ends, 4);
    if (lines < 1) lines = 1;
    // One line takes 28 and each further one a row of 18 with 4 spacing, so three lines take 72.
    // The window grows upwards, as its bottom stays 8 above the edge.
    float h = 28.0f + (float)(lines - 1) * 22.0f;
    place_next_window(((float)W - w) * 0.5f, (float)H - 8.0f - h, w, h);
    if (ImGui::Begin("hint", nullptr, fixed_window | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
        for (int i = 0; i < lines; i++) {
            char line[sizeof menu_hint_text];
            int len = lines > 1 ? (int)(ends[i] - starts[i]) : (int)strlen(menu_hint_text);
            // A wrapped piece is a pointer range within the hint text and not terminated, so it is
            // copied out by length before it is drawn.
            snprintf(line, sizeof line, "%.*s", len, lines > 1 ? starts[i] : menu_hint_text);
            float one = 0;
            MwRow row;
            mw_row_begin(&row, 18.0f, &one, 1);
            if (mw_at(&row, 0)) mw_label(line, ImVec2(row.w[0], row.h), 0.5f);
            mw_row_end(&row);
        }
    }
    ImGui::End();
}

void set_style() {
    ImGuiStyle &s = ImGui::GetStyle();
    ImGui::StyleColorsDark(&s);
    s.WindowPadding = ImVec2(4, 4);
    // The gaps of 4 here are counted as fixed numbers in the layout code, in the row pitch, the
    // arrow columns and the title positions. Changing one side needs the other changed too.
    s.ItemSpacing = ImVec2(4, 4);
    s.ItemInnerSpacing = ImVec2(4, 4);
    s.FramePadding = ImVec2(4, 4);
    // ImGui's default minimum of 32 by 32 would stretch the bar and the hint line, which are 28
    // high.
    s.WindowMinSize = ImVec2(1, 1);
    s.WindowRounding = s.ChildRounding = s.FrameRounding = s.PopupRounding = s.ScrollbarRounding = 0;
    s.GrabRounding = s.TabRounding = 0;
    s.WindowBorderSize = 1;
    s.ScrollbarSize = 10;
    s.AntiAliasedLines = s.AntiAliasedFill = true;
}

}  // namespace

bool menu_init(SDL_Window *window) {
    if (menu_ctx) menu_shutdown();  // a second start-up replaces the first
    menu_window = window;
    menu_ctx = mbk_init(window);
    if (!menu_ctx) return false;
    int w = 0, h = 0, dw = 0, dh = 0;
    mbk_window_size(&w, &h);
    mbk_drawable_size(&dw, &dh);
    // Stays 1 when a size is unknown or the drawable is smaller than the window; the negated test
    // also catches a NaN.
    menu_dpi_scale = w > 0 ? (float)dw / (float)w : 1.0f;
    if (!(menu_dpi_scale >= 1.0f)) menu_dpi_scale = 1.0f;

    ImGuiIO &io = ImGui::GetIO();
    static const float sizes[4] = {15, 20, 28, 40};
    ImFont *fonts[4];
    for (int i = 0; i < 4; i++) {
        ImFontConfig cfg;
        // At a scale of 2 the 15-unit font is baked at 30 pixels, and the Scale of 0.5 set below
        // brings it back to 15 units on screen.
        cfg.SizePixels = sizes[i] * menu_dpi_scale;
        fonts[i] = io.Fonts->AddFontDefault(&cfg);
    }
    // All fonts must be added before this point, because the atlas is turned into its texture
    // here.
    mbk_font_stash_end();
    for (int i = 0; i < 4; i++) fonts[i]->Scale = 1.0f / menu_dpi_scale;
    io.FontDefault = fonts[0];
    for (int i = 0; i < 3; i++) menu_fonts[i] = fonts[i + 1];
    set_style();

    // The built-in pages first, then those registered before start-up.
    const MenuPage *early[8];
    int32_t n_early = 0;
    for (int32_t i = 0; i < menu_page_count; i++) {
        const MenuPage *p = menu_pages[i];
        // The built-in pages are left out of the saved list, so a second start-up does not list
        // them twice.
        if (p != &menu_file_page && p != &menu_display_page && p != &menu_audio_page) early[n_early++] = p;
    }
    menu_page_count = 0;
    menu_pages[menu_page_count++] = &menu_file_page;
    menu_pages[menu_page_count++] = &menu_display_page;
    menu_pages[menu_page_count++] = &menu_audio_page;
    for (int32_t i = 0; i < n_early && menu_page_count < 8; i++) menu_pages[menu_page_count++] = early[i];

    menu_page_index = 1;
    menu_item_index = 0;
    menu_open = false;
    menu_open_pending_page = -1;
    const char *v = getenv("ENG_UI_OPEN");
    if (v) {
        int page = 1, item = 0;  // what cannot be read keeps these
        // The form is page:item. "2" alone selects row 0 of page 2, "2:-1" its title, and text
        // without a number page 1.
        if (sscanf(v, "%d:%d", &page, &item) < 1) page = 1;
        if (page >= 0 && page < menu_page_count) {
            menu_page_index = page;
            menu_item_index = item < -1 ? -1 : item;
            // The row may lie below the visible part, so the first drawing has to scroll to it.
            menu_follow_selection = true;
        } else if (page >= menu_page_count && page < 8) {
            menu_open_pending_page = page;
            menu_open_pending_item = item < -1 ? -1 : item;
        }
        menu_set_open(true);
    }
    return true;
}

// The page and overlay lists stay as they are, which lets menu_init start again with the same
// pages.
void menu_shutdown() {
    mbk_shutdown();
    menu_ctx = nullptr;
    menu_fonts[0] = menu_fonts[1] = menu_fonts[2] = nullptr;
}

void menu_add_page(const MenuPage *page) {
    if (!page || menu_page_count >= 8) return;
    menu_pages[menu_page_count++] = page;
    // The pages count from 0, so the page just added has the index count - 1.
    if (menu_open_pending_page == menu_page_count - 1) {
        menu_open_pending_page = -1;
        menu_page_index = menu_page_count - 1;
        // The row could not be checked before the page existed; one beyond its end becomes row 0.
        menu_item_index = menu_open_pending_item < page_count_of(page) ? menu_open_pending_item : 0;
        menu_follow_selection = true;
    }
}

void menu_add_overlay(const MenuOverlay *overlay) {
    if (!overlay || menu_overlay_count >= 4) return;
    menu_overlays[menu_overlay_count++] = overlay;
}

bool menu_is_open() { return menu_open; }
bool menu_quit_requested() { return menu_quit; }
bool menu_restart_requested() { return menu_restart; }

void menu_set_open(bool open) {
    // Without a context nothing could show the menu or take the keys that
    // close it: it stays closed rather than holding the game invisibly.
    if (!menu_ctx) open = false;
    set_open_flag(open);
    menu_capture_key_fn = nullptr;
    if (menu_capture_event_fn) {
        MenuEventHandler fn = menu_capture_event_fn;
        void *user = menu_capture_user;
        // Cleared before the call, so the hook can set a new capture or call menu_set_open again
        // without being called twice.
        menu_capture_event_fn = nullptr;
        fn(nullptr, user);  // the cancel notice
    }
    if (open) {
        const MenuPage *p = current_page();
        // The number of rows may have changed while the menu was closed, so an index past the end
        // starts again at the first row.
        if (p && menu_item_index >= page_count_of(p)) menu_item_index = 0;
    }
}

void menu_close() { set_open_flag(false); }

// Both flags stay set once raised, until menu_clear_registry resets them. A restart is also a
// quit, so code that only looks at the quit flag still ends the loop.
void menu_request_quit(bool restart) {
    menu_quit = true;
    if (restart) menu_restart = true;
}

SDL_Window *menu_sdl_window() { return menu_window; }

void menu_current(int32_t *page, int32_t *item) {
    if (page) *page = menu_page_index;
    if (item) *item = menu_item_index;
}

void menu_clear_registry() {
    menu_page_count = menu_overlay_count = 0;
    menu_open_pending_page = -1;
    memset(menu_extra_fit, 0, sizeof menu_extra_fit);
    menu_page_index = 0;
    menu_item_index = 0;
    menu_open = menu_quit = menu_restart = menu_follow_selection = false;
    menu_capture_key_fn = nullptr;
    menu_capture_event_fn = nullptr;
    menu_capture_user = nullptr;
    menu_hint_text[0] = 0;
    menu_hint_frames = 0;
}

void menu_select(int32_t page, int32_t item) {
    if (page < 0 || page >= menu_page_count) return;
    menu_open_pending_page = -1;
    menu_page_index = page;
    // Only the lower end is limited here; menu_set_open and menu_navigate bring an index past the
    // last row back into range.
    menu_item_index = item < -1 ? -1 : item;
}

// Replaces a hook of either kind without telling it; only menu_set_open sends the cancel notice.
void menu_capture_key(MenuKeyCapture fn, void *user) {
    menu_capture_key_fn = fn;
    menu_capture_event_fn = nullptr;
    menu_capture_user = user;
}

void menu_capture_events(MenuEventHandler fn, void *user) {
    menu_capture_event_fn = fn;
    menu_capture_key_fn = nullptr;
    menu_capture_user = user;
}

bool menu_capture_active() { return menu_capture_key_fn || menu_capture_event_fn; }

void menu_navigate(int32_t action) {
    const MenuPage *p = current_page();
    if (!p) return;
    int32_t n = page_count_of(p);
    int32_t &item = menu_item_index;
    bool act = action >= 0 && action <= 7;
    switch (action) {
    case 0:
        // From the title, up goes to the last row; from row 0 it goes to -1, the title. Together
        // with down this makes one ring of title and rows.
        item = item < 0 ? n - 1 : item - 1;
        break;
    case 1:
        if (item < 0) item = 0;
        else item = item == n - 1 ? -1 : item + 1;
        break;
    case 2:
    case 3: {
        int32_t d = action == 2 ? -1 : 1;
        // On the title, left and right change the page and keep the title selected; the page
        // actions below select row 0 instead.
        if (item < 0) menu_page_index = wrap_page(menu_page_index + d);
        else if (item < n && adjustable(p, item) && p->item_change) p->item_change(item, d);
        break;
    }
    case 4:
        if (item < 0) item = 0;
        else if (item < n && enabled(p, item) && p->item_change) p->item_change(item, 0);
        break;
    case 5:
        set_open_flag(false);
        break;
    case 6:
    case 7:
        menu_page_index = wrap_page(menu_page_index + (action == 6 ? -1 : 1));
        item = 0;
        break;
    default:
        break;
    }
    if (item < -1) item = -1;
    // Counted again, because item_change may have changed the rows and the page itself may be
    // another. A page without rows leaves the title selected, as n2 - 1 is then -1.
    int32_t n2 = page_count_of(current_page());
    if (item >= n2) item = n2 - 1;
    if (act) menu_follow_selection = true;
}

void menu_script_key(char letter) {
    static const char letters[] = "udlrobpn";
    // strchr would also find the terminator of the list, so a zero letter must be turned away
    // first.
    if (!letter) return;
    const char *at = strchr(letters, letter);
    if (at) menu_navigate((int32_t)(at - letters));
}

// The order decides who gets an event: overlays first, even with the menu closed, then a capture
// hook, then an overlay holding the input, and navigation or the widgets last. While open, the
// menu consumes everything that reaches it.
bool menu_handle_event(const SDL_Event *e) {
    if (!menu_ctx || !e) return false;
    // Hot-plugged devices always go on to the host's device list.
    if (is_device_event(e->type)) return false;
    for (int32_t i = 0; i < menu_overlay_count; i++)
        if (menu_overlays[i]->on_event && menu_overlays[i]->on_event(e, menu_open)) return true;
    if (!menu_open) return false;
    if (menu_capture_event_fn) {
        MenuEventHandler fn = menu_capture_event_fn;
        // The hook may set another capture while it runs; the comparison keeps that new one from
        // being cleared here.
        if (fn(e, menu_capture_user) && menu_capture_event_fn == fn) {
            menu_capture_event_fn = nullptr;
            menu_capture_user = nullptr;
        }
        return true;
    }
    if (menu_capture_key_fn) {
        MenuKeyCapture fn = menu_capture_key_fn;
        void *user = menu_capture_user;
        if (e->type == SDL_KEYDOWN) {
            // A repeat comes from a key held since before the capture, often the one that started
            // it, so it is swallowed and the wait goes on.
            if (e->key.repeat) return true;
            // Cleared before the call, so that the callback can ask for a further key.
            menu_capture_key_fn = nullptr;
            int32_t sc = e->key.keysym.scancode == SDL_SCANCODE_ESCAPE ? 0 : (int32_t)e->key.keysym.scancode;
            fn(sc, user);
        } else if (e->type == SDL_CONTROLLERBUTTONDOWN && e->cbutton.button == SDL_CONTROLLER_BUTTON_B) {
            menu_capture_key_fn = nullptr;
            fn(0, user);
        }
        return true;
    }
    if (overlay_wants_input()) {
        // The overlay has already seen these in its on_event. They are stopped here so that they
        // neither move the menu selection nor type into a widget; mouse events still go on.
        if (e->type == SDL_KEYDOWN || e->type == SDL_KEYUP || e->type == SDL_TEXTINPUT ||
            e->type == SDL_CONTROLLERBUTTONDOWN)
            return true;
        mbk_handle_event(e);
        return true;
    }
    int32_t a = nav_action(e);
    if (a >= 0) menu_navigate(a);
    else if (a == -2) mbk_handle_event(e);
    return true;
}

void menu_input_begin() {
    if (menu_ctx) mbk_input_begin();
}

// ImGui has no mouse grab: nothing is left to finish at the end of the events.
void menu_input_end() {}

void menu_hint(const char *text, int32_t frames) {
    // Longer text is cut to 199 bytes, and null clears the line.
    snprintf(menu_hint_text, sizeof menu_hint_text, "%s", text ? text : "");
    menu_hint_frames = frames;
}

void menu_frame(bool *quit) {
    // Comes before the context test, so a quit request is passed on even when the menu has nothing
    // to draw with. The flag is only ever set here, not cleared.
    if (menu_quit && quit) *quit = true;
    if (!menu_ctx) return;
    menu_open_pending_page = -1;
    int W = 0, H = 0;
    mbk_window_size(&W, &H);
    if (menu_open) {
        mbk_new_frame();
        layout_bar(W);
        draw_menu_bar(W);
        draw_drop_down(W, H);
        for (int32_t i = 0; i < menu_overlay_count; i++)
            if (menu_overlays[i]->draw) menu_overlays[i]->draw(menu_ctx, W, H, true);
        mbk_render(true);
        // The hint is left out while the menu is open, and its count stays as it is.
        return;
    }
    bool any = false;
    for (int32_t i = 0; i < menu_overlay_count; i++) any |= menu_overlays[i]->draw != nullptr;
    bool hint = menu_hint_frames > 0 && menu_hint_text[0];
    // With nothing to show, no ImGui frame is started and the GL state is not touched.
    if (!any && !hint) return;
    mbk_new_frame();
    for (int32_t i = 0; i < menu_overlay_count; i++)
        if (menu_overlays[i]->draw) menu_overlays[i]->draw(menu_ctx, W, H, false);
    if (hint) {
        menu_hint_frames--;
        draw_hint(W, H);
    }
    mbk_render(true);
}

ImFont *menu_font_for_size(float size) {
    if (!menu_ctx || !menu_fonts[0]) return nullptr;
    ImFont *best = nullptr;
    // The fonts are in rising order, so the last one that fits is the largest: a size of 30 gives
    // the 28-unit font. FontSize times Scale undoes the enlarged baking.
    for (ImFont *f : menu_fonts)
        if (f && f->FontSize * f->Scale <= size) best = f;
    return best ? best : menu_fonts[0];
}

namespace {
void text_line_v(const char *fmt, va_list ap) {
    if (!menu_ctx || !fmt) return;
    ImGuiContext &g = *GImGui;
    // Text needs an open frame and window; a page calling this outside its drawing gets no output.
    if (!g.WithinFrameScope || !g.CurrentWindow) return;
    char line[160];
    vsnprintf(line, sizeof line, fmt, ap);
    float w = ImGui::GetContentRegionAvail().x;
    if (w < 1.0f) w = 1.0f;
    const float pad = 8.0f;
    float tw = mw_text_width(line);
    // Measured before any wrapping, so the next drawing can widen the drop-down to hold the line
    // whole.
    if (menu_measuring_extra && tw + pad > menu_extra_line_w) menu_extra_line_w = tw + pad;
    if (tw + pad <= w) {
        mw_label(line, ImVec2(w, 18.0f), 0.0f);
        return;
    }
    // Wider than the window can be: on as many lines as it needs.
    const char *starts[8], *ends[8];
    // Text is cut at 159 bytes above and shown on at most 8 lines; the line height of 18 matches
    // the rows of the bar and the hint.
    int n = mw_wrap(line, w - pad, starts, ends, 8);
    for (int i = 0; i < n; i++) {
        char part[160];
        snprintf(part, sizeof part, "%.*s", (int)(ends[i] - starts[i]), starts[i]);
        mw_label(part, ImVec2(w, 18.0f), 0.0f);
    }
}
}  // namespace

void menu_text_linef(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    text_line_v(fmt, ap);
    va_end(ap);
}

void menu_text_line(void *, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    text_line_v(fmt, ap);
    va_end(ap);
}
