// The link id and the Cabinet page's callbacks (link_page and
// link_cabinet_id are in link.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "menu/menu.h"

// 0 (left) or 1 (right): QP7_LINKID, else the setting link_id; a
// QP7_LINKID_FLIP frame switches it once.
int32_t link_get_id();
// The game is a linked one (the descriptor, unless a test says otherwise).
int32_t link_game_linked();
// Tests: treat the game as linked (1), not linked (0), or as the
// descriptor says (-1).
void link_page_set_linked(int32_t linked);
// Tests: forget the id and the flip (both are read again).
void link_id_reset();

int32_t link_page_item_count();
bool link_page_item_enabled(int32_t item);
void link_page_item_text(int32_t item, char *name, size_t name_size, char *value, size_t value_size);
void link_page_item_change(int32_t item, int32_t delta);
void link_page_help(MenuLineWriter line);
