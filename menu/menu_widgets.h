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

// Width of a text in the current font (window units).
float mw_text_width(const char *text);
// Splits text into lines no wider than width, breaking at spaces (a word
// wider than the width is broken where it must be); fills the start and end
// of each line and returns their count (at most max).
int mw_wrap(const char *text, float width, const char **starts, const char **ends, int max);

// Texts that mw_text_in could not show whole in the last drawings (cut at
// the sides, or above or below what the window shows). Tests read them.
struct MwCut {
    char text[96];
    bool sideways;  // cut at the left or right (else above or below)
};
int mw_cut_count();
const MwCut *mw_cut_at(int i);
void mw_cut_reset();
