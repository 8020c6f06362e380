// Small widget helpers of the menu and its pages on Dear ImGui. Texts from
// pages and settings are drawn as they are: never an ImGui label or format
// string ("##" would hide text and change IDs, "%" would format).
#pragma once
#include <imgui.h>

#include <cstdint>

// Row layout: columns of fixed widths, 0 = dynamic (shares what is left).
// mw_row_begin places a row of height h at the cursor and fills x and w of
// each column (window-local); mw_row_end moves the cursor below it.
struct MwRow {
    float x0, y, h;
    float x[8], w[8];
    int n;
};
void mw_row_begin(MwRow *row, float h, const float *widths, int n);
void mw_row_end(const MwRow *row);
// Puts the cursor at column i of the row; false when the column has no width
// (ImGui would take size 0 as "fit the content").
bool mw_at(const MwRow *row, int i);

// Text in a rectangle (screen coordinates), cut at its edges; align_x 0 left,
// 0.5 centre, 1 right; vertically centred.
void mw_text_in(ImVec2 min, ImVec2 max, const char *text, float align_x);
void mw_text_in(ImVec2 min, ImVec2 max, const char *text, float align_x, ImU32 colour);
// Widgets at the cursor with the given size; true when pressed (on the click).
bool mw_button(const char *text, ImVec2 size);
bool mw_selectable(const char *text, bool selected, ImVec2 size, float align_x);
bool mw_arrow(bool left, ImVec2 size);
// A text cell of the given size (no input).
void mw_label(const char *text, ImVec2 size, float align_x);
