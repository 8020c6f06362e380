// The Online page and windows.
#pragma once
#include <cstddef>
struct MenuPage;
const MenuPage *netui_page();
// The page's second-player action: its function, row label and hint.
void netui_set_second_player_hook(bool (*fn)(char *msg, size_t size), const char *label,
                                  const char *hint);
