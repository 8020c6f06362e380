// Widget helpers of the menu: explicit row layouts and label-free widgets
// with their texts drawn literally.
#include "menu/menu_widgets.h"

#include <imgui_internal.h>

#include <cstdio>
#include <cstring>

// Rows are laid out by hand and texts are drawn over widgets whose ImGui labels are fixed IDs.
// mw_row_begin turns column widths into positions in an MwRow, mw_at moves the cursor to one
// column for the widget that follows, and mw_row_end steps below the row. The widgets pass their
// item rectangle to mw_text_in, which aligns, wraps and clips the text. Texts that do not fit go
// into one shared list, which fills up until mw_cut_reset empties it. Several buttons in one
// window need an ID pushed around each, since their label is the same.
void mw_row_begin(MwRow *row, float h, const float *widths, int n) {
    if (n > 8) n = 8;
    ImVec2 at = ImGui::GetCursorPos();
    row->x0 = at.x;
    row->y = at.y;
    row->h = h;
    row->n = n;
    float spacing = ImGui::GetStyle().ItemSpacing.x;
    float avail = ImGui::GetContentRegionAvail().x;
    float fixed = 0;
    int dynamic = 0;
    for (int i = 0; i < n; i++) {
        if (widths[i] > 0) fixed += widths[i];
        else dynamic++;
    }
    // With 300 available, widths {100, 0, 0} and spacing 8, left is 300 - 100 - 16 = 184, so both
    // dynamic columns get 92.
    float left = avail - fixed - spacing * (n > 0 ? n - 1 : 0);
    // When the fixed columns use up the room, dynamic ones get width 0 and mw_at then refuses
    // them.
    float dyn = dynamic > 0 && left > 0 ? left / dynamic : 0;
    float x = at.x;
    for (int i = 0; i < n; i++) {
        row->x[i] = x;
        row->w[i] = widths[i] > 0 ? widths[i] : (float)(int)dyn;
        x += row->w[i] + spacing;
    }
}

// The widgets have moved the cursor about, so it goes back to the row's start, and an empty item
// of the row's height makes ImGui advance past it.
void mw_row_end(const MwRow *row) {
    ImGui::SetCursorPos(ImVec2(row->x0, row->y));
    ImGui::Dummy(ImVec2(0.0f, row->h));
}

bool mw_at(const MwRow *row, int i) {
    if (i < 0 || i >= row->n || row->w[i] < 1.0f || row->h < 1.0f) return false;
    ImGui::SetCursorPos(ImVec2(row->x[i], row->y));
    return true;
}

namespace {
MwCut cuts[32];
int cut_count;

void note_cut(const char *text, bool sideways) {
    // Once 32 texts are noted, later ones are dropped until the list is reset.
    if (cut_count >= 32) return;
    MwCut &c = cuts[cut_count++];
    snprintf(c.text, sizeof c.text, "%s", text);
    c.sideways = sideways;
}
}  // namespace

int mw_cut_count() { return cut_count; }
const MwCut *mw_cut_at(int i) { return i >= 0 && i < cut_count ? &cuts[i] : nullptr; }
void mw_cut_reset() { cut_count = 0; }

float mw_text_width(const char *text) {
    if (!text || !*text) return 0.0f;
    return ImGui::CalcTextSize(text, text + strlen(text), false).x;
}

// The lines are pointers into text, not copies, so text must outlive them. Spaces at a break
// belong to neither line.
int mw_wrap(const char *text, float width, const char **starts, const char **ends, int max) {
    if (!text || max <= 0) return 0;
    int n = 0;
    const char *at = text;
    while (*at == ' ') at++;
    while (*at && n < max) {
        // Whole words while the line stays within the width.
        const char *line_end = nullptr, *p = at;
        while (*p) {
            const char *w = p;
            while (*w == ' ') w++;
            while (*w && *w != ' ') w++;
            // Measured from the start of the line, so the words taken so far and the spaces
            // between them count too.
            if (ImGui::CalcTextSize(at, w, false).x > width) break;
            line_end = p = w;
        }
        if (!line_end) {
            // A word wider than the line: as many characters as fit, at least one.
            const char *q = at;
            // One character is taken even if it is too wide; otherwise the outer loop would not
            // advance. UTF-8 continuation bytes (10xxxxxx) stay with their lead byte.
            q++;
            while (((unsigned char)*q & 0xC0) == 0x80) q++;
            line_end = q;
            while (*q && *q != ' ') {
                const char *next = q + 1;
                while (((unsigned char)*next & 0xC0) == 0x80) next++;
                if (ImGui::CalcTextSize(at, next, false).x > width) break;
                q = line_end = next;
            }
        }
        starts[n] = at;
        ends[n] = line_end;
        n++;
        at = line_end;
        while (*at == ' ') at++;
    }
    return n;
}

void mw_text_in(ImVec2 min, ImVec2 max, const char *text, float align_x, ImU32 colour) {
    if (!text || !*text || max.x <= min.x || max.y <= min.y) return;
    ImGuiWindow *win = ImGui::GetCurrentWindow();
    const char *end = text + strlen(text);
    ImVec2 size = ImGui::CalcTextSize(text, end, false);
    float pad = align_x == 0.5f ? 0.0f : 4.0f;
    // A 40 wide text in a 100 wide cell with align_x 1 starts at 4 + (100 - 8 - 40) = 56 and ends
    // at 96, 4 short of the edge.
    ImVec2 pos(min.x + pad + (max.x - min.x - 2 * pad - size.x) * align_x, min.y + (max.y - min.y - size.y) * 0.5f);
    // A text wider than its cell would get a start left of it; pinned here, it shows its beginning
    // and loses its end.
    if (align_x == 0.0f || pos.x < min.x + pad) pos.x = min.x + pad;
    ImVec4 clip(min.x, min.y, max.x, max.y);
    const ImVec4 &outer = win->DrawList->_ClipRectStack.back();
    if (clip.x < outer.x) clip.x = outer.x;
    if (clip.y < outer.y) clip.y = outer.y;
    if (clip.z > outer.z) clip.z = outer.z;
    if (clip.w > outer.w) clip.w = outer.w;
    // Too wide for the cell but tall enough for more lines: wrapped, the
    // lines centred as a block.
    float line_h = ImGui::GetTextLineHeight();
    int fit_lines = (int)((max.y - min.y) / (line_h + 1.0f));
    if (size.x > max.x - min.x - 8.0f && fit_lines >= 2) {
        const char *starts[4], *ends[4];
        int n = mw_wrap(text, max.x - min.x - 8.0f, starts, ends, fit_lines < 4 ? fit_lines : 4);
        if (n >= 2) {
            float y = min.y + (max.y - min.y - (float)n * (line_h + 1.0f) + 1.0f) * 0.5f;
            for (int i = 0; i < n; i++) {
                char part[256];
                snprintf(part, sizeof part, "%.*s", (int)(ends[i] - starts[i]), starts[i]);
                // This call cannot wrap again: a rectangle one text line high gives fit_lines 0.
                mw_text_in(ImVec2(min.x, y), ImVec2(max.x, y + line_h), part, align_x, colour);
                y += line_h + 1.0f;
            }
            if (*(ends[n - 1])) note_cut(ends[n - 1], true);  // more than the cell's lines
            return;
        }
    }
    // Blank text needs no room.
    bool blank = strspn(text, " ") == (size_t)(end - text);
    if (!blank) {
        float x0 = (float)(int)pos.x, y0 = (float)(int)pos.y;
        // Half a pixel of tolerance keeps rounding from being noted as a cut. The check comes
        // before the return for an empty clip, so texts scrolled out of view are noted too.
        if (x0 < clip.x - 0.5f || x0 + size.x > clip.z + 0.5f) note_cut(text, true);
        else if (y0 < clip.y - 0.5f || y0 + size.y > clip.w + 0.5f) note_cut(text, false);
    }
    if (clip.z <= clip.x || clip.w <= clip.y) return;
    win->DrawList->AddText(nullptr, 0.0f, ImVec2((float)(int)pos.x, (float)(int)pos.y), colour, text, end, 0.0f, &clip);
}

void mw_text_in(ImVec2 min, ImVec2 max, const char *text, float align_x) {
    mw_text_in(min, max, text, align_x, ImGui::GetColorU32(ImGuiCol_Text));
}

bool mw_button(const char *text, ImVec2 size) {
    bool pressed = ImGui::ButtonEx("##b", size, ImGuiButtonFlags_PressedOnClick);
    mw_text_in(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), text, 0.5f);
    return pressed;
}

bool mw_selectable(const char *text, bool selected, ImVec2 size, float align_x) {
    // ImGui widens a selectable by the item spacing; with zero spacing its rectangle has the size
    // asked for.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    bool pressed = ImGui::Selectable("##s", selected, ImGuiSelectableFlags_SelectOnClick, size);
    ImGui::PopStyleVar();
    mw_text_in(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), text, align_x);
    return pressed;
}

bool mw_arrow(bool left, ImVec2 size) {
    return ImGui::ArrowButtonEx(left ? "##l" : "##r", left ? ImGuiDir_Left : ImGuiDir_Right, size,
                                ImGuiButtonFlags_PressedOnClick);
}

void mw_label(const char *text, ImVec2 size, float align_x) {
    ImGui::Dummy(size);
    mw_text_in(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), text, align_x);
}
