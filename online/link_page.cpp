// The link id (which of the two side-by-side cabinets this copy is), the
// cabinet id the I/O board reads, and the Cabinet page of the menu.
#include <cstdio>
#include <cstdlib>

#include "core/cpu_state.h"
#include "gamedata/game_desc.h"
#include "base/settings.h"
#include "menu/menu.h"
#include "online/link.h"
#include "online/link_page.h"

// Decides which side of a linked pair this copy plays, and lets the menu show and change it. The
// id is read once, from the environment or else the settings, and then cached; the one-time flip
// and the menu item overwrite that cache, and link_id_reset empties it. While a session holds a
// slot, that slot outranks the cached id in the cabinet id and the page text, and the menu item is
// locked.
static int32_t cached_link_id = -1;  // 0 or 1 once read
static int64_t flip_frame = -2;      // -2 unread, -1 none pending, else the frame
static int32_t linked_override = -1;

int32_t link_game_linked() { return linked_override >= 0 ? linked_override : game_desc.linked_game; }

void link_page_set_linked(int32_t linked) { linked_override = linked; }

void link_id_reset() {
    cached_link_id = -1;
    flip_frame = -2;
}

// The slot a running session gives this copy, or -1.
static int32_t session_slot() {
    int32_t s = link_state()->session_slot;
    return s >= 0 ? s : -1;
}

int32_t link_get_id() {
    if (flip_frame == -2) {
        const char *s = getenv("QP7_LINKID_FLIP");
        flip_frame = s ? strtoll(s, nullptr, 10) : -1;
    }
    // The test is "reached or passed", so the flip still happens when no call falls on the exact
    // frame.
    if (flip_frame > 0 && (int64_t)board_frame_counter >= flip_frame) {
        uint32_t at = (uint32_t)flip_frame;
        // Cleared before the new id is worked out: the last branch below calls link_get_id again,
        // which would otherwise find the flip still due and recurse without end.
        flip_frame = -1;
        int32_t id;
        if (!link_game_linked()) id = 1;
        else if (session_slot() >= 0) id = session_slot() ? 0 : 1;
        else id = link_get_id() ? 0 : 1;
        fprintf(stderr, "[LINK] f%u Link ID flipped to %d\n", at, id);
        cached_link_id = id;
    }
    if (cached_link_id >= 0) return cached_link_id;
    const char *s = getenv("QP7_LINKID");
    if (s) cached_link_id = strtol(s, nullptr, 10) != 0 ? 1 : 0;
    else cached_link_id = cfg_get_int("link_id", 0) != 0 ? 1 : 0;
    return cached_link_id;
}

int32_t link_cabinet_id() {
    // An unlinked game reports 0 whatever the cached id says.
    if (!link_game_linked()) return 0;
    if (session_slot() >= 0) return session_slot() ? 1 : 0;
    return link_get_id();
}

// ---- the Cabinet page ----

int32_t link_page_item_count() { return 1; }

bool link_page_item_enabled(int32_t) { return session_slot() < 0; }

void link_page_item_text(int32_t, char *name, size_t name_size, char *value, size_t value_size) {
    snprintf(name, name_size, "Cabinet (player)");
    int32_t id = 0;
    if (link_game_linked()) id = session_slot() >= 0 ? session_slot() : link_get_id();
    snprintf(value, value_size, "%s%s", id ? "Right / Blue (player 2)" : "Left / Red (player 1)",
             session_slot() >= 0 ? " -- set by the online session" : "");
}

void link_page_item_change(int32_t, int32_t) {
    if (session_slot() >= 0) return;
    // A linked game toggles between 0 and 1; an unlinked one gets 1 whichever way the item is
    // moved. The cache is set along with the setting because link_get_id does not read the setting
    // again once an id is cached.
    int32_t id = link_game_linked() ? (link_get_id() ? 0 : 1) : 1;
    cached_link_id = id;
    cfg_set_int("link_id", id);
}

void link_page_help(MenuLineWriter line) {
    line("Two cabinets side by side: Left/Red (Oskarin)");
    line("and Right/Blue (Velmo). Alone, play either one;");
    line("it takes effect at the next game. Online, the");
    line("session picks the side (Online page). Two guns on");
    line("this PC: Online > Second player on this computer.");
}

static const MenuPage cabinet_page = {
    "Cabinet", 420, 140, 0, link_page_item_count, nullptr, link_page_item_enabled, link_page_item_text,
    link_page_item_change, link_page_help,
};

const MenuPage *link_page() { return &cabinet_page; }
