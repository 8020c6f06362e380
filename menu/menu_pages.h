// The menu's built-in pages: File, Display and Audio.
#pragma once
#include <cstdint>

#include "menu/menu.h"

extern const MenuPage menu_file_page;
extern const MenuPage menu_display_page;
extern const MenuPage menu_audio_page;

// Sets one Audio row's volume (clamped to 0..100) and saves it; the menu's
// slider calls it too.
void menu_audio_set_volume(int32_t item, int32_t value);
