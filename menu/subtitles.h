// Subtitles: English lines over the game's Japanese captions. Each emulated
// frame the text layer is scanned for blocks of caption tiles; a block set
// that stands for three scans is looked up by its fingerprints in the
// descriptor's subtitle file, and the overlay draws the lines found.
// Main thread (the scan and the overlay share the active lines under a lock).
#pragma once
#include <cstddef>
#include <cstdint>

#include "menu/menu.h"

constexpr int32_t SUBTITLE_MAX_ENTRIES = 512;
constexpr int32_t SUBTITLE_MAX_BLOCKS = 8;
constexpr int32_t SUBTITLE_MAX_DUMPED = 1024;
constexpr int32_t SUBTITLE_ROWS = 30;
constexpr int32_t SUBTITLE_COLS = 40;
constexpr int32_t SUBTITLE_MAX_LINES = 16;
constexpr int32_t SUBTITLE_LINE_MAX = 255;
// Text layer: tile map (64 entries a row) and glyphs (128 bytes a code).
constexpr uint32_t SUBTITLE_TILE_MAP = 0x0681E000;
constexpr uint32_t SUBTITLE_GLYPHS = 0x06800000;

struct SubtitleEntry {
    uint32_t key;
    char *text;  // '|' already turned into line feeds
};

struct CaptionBlock {
    uint32_t key;
    int32_t first_row, first_col, last_row, last_col;  // inclusive
};

extern SubtitleEntry subtitle_table[SUBTITLE_MAX_ENTRIES];
extern int32_t subtitle_count;
extern int32_t subtitle_on;
extern int32_t subtitle_stable_frames;

// Loads the subtitles and adds their page and overlay (window runs).
void subtitle_init();
// Scans the text layer once an emulated frame (also in runs without a window).
void subtitle_scan_frame(uint32_t frame);
// Reads the descriptor's subtitle file (current folder, then the program's).
void subtitle_load_file();
// Trims leading blanks and tabs and trailing blanks, tabs, CR and LF in
// place; returns the first character kept.
char *subtitle_trim(char *s);
// The text for a fingerprint (first entry with the key), or null.
const char *subtitle_lookup(uint32_t key);
// The blocks of the latest scan (at most 8) and their count.
int32_t subtitle_scan_blocks(CaptionBlock *blocks, int32_t max);
// The active captions: up to 8 (text, block) pairs, copied under the lock.
int32_t subtitle_active_copy(const char **texts, CaptionBlock *blocks, int32_t max);

// The overlay's lines from the active captions (ordered by first row, "-" and
// empty texts left out, at most 16 lines of 255 characters) and the first row
// of the highest caption that reaches below row 17 (99 when none).
int32_t subtitle_overlay_lines(char lines[SUBTITLE_MAX_LINES][SUBTITLE_LINE_MAX + 1], int32_t *top_row);
struct SubtitleWindow {
    float x, y, w, h;   // window rectangle in window units
    float line_height;
};
// Places the overlay window on the picture rectangle (px, py, pw, ph) for
// lines of the given font height and widest line width.
SubtitleWindow subtitle_overlay_place(float px, float py, float pw, float ph, float font_height, float widest,
                                      int32_t lines, int32_t top_row);

// Whether the overlay draws now, and the picture rectangle it draws on
// (window units): not while the menu is open, the page switched it off,
// before the scan's set-up, or without a picture.
bool subtitle_overlay_gate(bool menu_open, float *px, float *py, float *pw, float *ph);
// The font size asked of the menu for a picture ph high.
float subtitle_font_size(float ph);

struct ImFont;
// Draws the window "subtitles" with the given font over the picture
// rectangle (the overlay's drawing once its font is chosen).
void subtitle_draw_window(ImGuiContext *ctx, ImFont *font, float px, float py, float pw, float ph);
// The overlay's draw callback.
void subtitle_draw_overlay(ImGuiContext *ctx, int32_t w, int32_t h, bool menu_open);

// The Subtitles page.
int32_t subtitle_page_count();
void subtitle_page_row(int32_t item, char *name, size_t name_size, char *value, size_t value_size);
void subtitle_toggle(int32_t item, int32_t delta);
void subtitle_page_help(MenuLineWriter line);
extern const MenuPage subtitle_page;
extern const MenuOverlay subtitle_overlay;
