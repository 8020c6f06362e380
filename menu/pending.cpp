// Stand-ins for menu and overlay modules that are not written yet.
#include "menu/subtitles.h"

// ---- subtitles ----
void subtitle_scan_frame(uint32_t) {}
void subtitle_init() {}

// ---- File, Display and Audio pages (titles and sizes; no rows yet) ----
#include "menu/menu_pages.h"
namespace {
int32_t no_rows() { return 0; }
void no_text(int32_t, char *name, size_t, char *value, size_t) { name[0] = value[0] = 0; }
void no_change(int32_t, int32_t) {}
bool no_row(int32_t) { return false; }
void no_extra(MenuLineWriter) {}
}  // namespace
const MenuPage menu_file_page = {"File", 220, 0, 0, no_rows, no_row, nullptr, no_text, no_change, nullptr};
const MenuPage menu_display_page = {"Display", 440, 120, 26, no_rows, nullptr, no_row, no_text, no_change, no_extra};
const MenuPage menu_audio_page = {"Audio", 300, 120, 26, no_rows, nullptr, nullptr, no_text, no_change, no_extra};
void menu_audio_set_volume(int32_t, int32_t) {}

// ---- crosshair pictures ----
#include "menu/crosshair.h"
bool xhair_draw(float, float, float) { return false; }
