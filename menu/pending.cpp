// Stand-ins for menu and overlay modules that are not written yet.
#include "menu/subtitles.h"

// ---- subtitles ----
void subtitle_scan_frame(uint32_t) {}

// ---- menu core ----
#include "menu/menu.h"
#include <cstdio>
char menu_hint_text[96];
int32_t menu_hint_frames;
void menu_hint(const char *text, int32_t frames) {
    snprintf(menu_hint_text, sizeof menu_hint_text, "%s", text ? text : "");
    menu_hint_frames = frames;
}
