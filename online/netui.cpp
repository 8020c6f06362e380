// The Online page and windows. All network work is the online client's; this
// module reads its state through accessors and calls its actions. Text entry
// uses SDL text input into this module's own buffers; peers' names and chat
// are always drawn as literal text.
// This file: the state, the text helpers and the Online page.
#include "online/netui.h"
#include "online/netui_internal.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/settings.h"
#include "menu/menu.h"
#include "menu/menu_widgets.h"
#include "online/net_client.h"
#include "online/net_discover.h"

const char NETUI_PUBLIC_SERVER[] = "lobby.parlora.invalid";

// Starts as the built-in name, for which reserved_name is true, so Connect is refused until
// another server is set. netui_page replaces it with the saved net_server if there is one.
char netui_server[128] = "lobby.parlora.invalid";

// The values go by position, so a field inserted into NetUiState has to be inserted here at the
// same place.
NetUiState netui_ui = {false, false, false, false, 0, "", 0, "", "", 0, 0, 0, nullptr, nullptr, nullptr, "", -1};
static bool overlay_added;

using namespace netui_parts;

static NetUiState &ui = netui_ui;

// ---- text helpers ----

int netui_parts::utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    // A stray continuation byte or an invalid lead counts as one byte, so append_text moves
    // forward on malformed text as well.
    return 1;
}

// Appends whole UTF-8 characters while the buffer holds fewer than limit
// bytes (a character that would cross the limit is left out).
void netui_parts::append_text(char *buf, size_t limit, const char *text) {
    // buf must hold limit + 1 bytes, since the terminator comes after the text.
    size_t n = strlen(buf);
    while (*text && n < limit) {
        size_t c = (size_t)utf8_length((unsigned char)*text);
        // strnlen stops at the terminator, so a sequence broken off at the end of text is not read
        // past. With limit 10 and 9 bytes held, a two-byte character is left out.
        size_t have = strnlen(text, c);
        if (have < c || n + c > limit) break;
        memcpy(buf + n, text, c);
        n += c;
        text += c;
    }
    buf[n] = 0;
}

// Removes the last UTF-8 character (its continuation bytes and lead byte).
void netui_parts::remove_last_char(char *buf) {
    size_t n = strlen(buf);
    while (n > 0 && ((unsigned char)buf[n - 1] & 0xC0) == 0x80) n--;
    // The loop above stopped just behind the lead byte, which goes here. For 61 C3 A9 n runs 3, 2,
    // 1. An empty buffer stays empty.
    if (n > 0) n--;
    buf[n] = 0;
}

// printf into dst, cut on a character boundary.
void netui_parts::put(char *dst, size_t size, const char *fmt, ...) {
    // Formatting finishes in tmp before dst is touched, so an argument may point into dst. Results
    // over 511 bytes are cut here first.
    char tmp[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(tmp, sizeof tmp, fmt, ap);
    va_end(ap);
    net_copy_text(dst, size, tmp);
}

// The first max_bytes bytes of text, cut on a character boundary.
const char *netui_parts::cut(char *tmp, size_t max_bytes, const char *text) {
    // tmp needs max_bytes + 1 bytes. It is also the return value, so the call can stand directly
    // in an argument list.
    net_copy_text(tmp, max_bytes + 1, text ? text : "");
    return tmp;
}

// A server text's host part ends in ".invalid": a reserved name that never
// resolves, so it is not looked up at all.
bool netui_parts::reserved_name(const char *server) {
    char host[128];
    net_copy_text(host, sizeof host, server);
    char *colon = strchr(host, ':');
    // A single colon separates a port and is cut off. Text with two or more colons is left whole,
    // as an IPv6 address would need.
    if (colon && !strchr(colon + 1, ':')) *colon = 0;
    size_t n = strlen(host);
    while (n > 0 && host[n - 1] == '.') host[--n] = 0;
    // The length test keeps host + n - 8 inside the buffer, ".invalid" being eight characters
    // long.
    return n >= 8 && strcasecmp(host + n - 8, ".invalid") == 0;
}

// Resolves the server text for a connect: false for a reserved name.
bool netui_parts::resolve(const char *server) { return !reserved_name(server) && net_resolve_server(server); }

bool netui_parts::server_is_custom(const char *s) { return s[0] && strcmp(s, NETUI_PUBLIC_SERVER) != 0; }

void netui_parts::text_input(bool on) {
    // SDL has one text input switch for the whole program, shared by the page rows and the
    // window's edits, so ending either kind of edit turns it off for both.
    if (on) SDL_StartTextInput();
    else SDL_StopTextInput();
}

void netui_parts::end_edit() {
    text_input(false);
    ui.edit_kind = 0;
}

void netui_parts::start_edit(int kind, const char *text) {
    ui.edit_kind = kind;
    net_copy_text(ui.edit_buffer, sizeof ui.edit_buffer, text ? text : "");
    text_input(true);
}

void netui_parts::save_server(const char *text) {
    // The copy is made first, so the settings and the client get the same text that the page
    // shows, cut to the buffer if need be.
    net_copy_text(netui_server, sizeof netui_server, text);
    cfg_set_str("net_server", netui_server);
    net_set_server(netui_server);
}

void netui_parts::room_name_default(char *out, size_t size) {
    char name[17];
    // Sixteen bytes of name plus the seven of "'s room" make at most 23, which stays within the 24
    // bytes of NET_ROOM_NAME_MAX.
    put(out, size, "%s's room", cut(name, 16, net_player_name()));
}

// ---- the page ----

static const MenuPage online_page = {
    "Online",
    560,
    110,
    24,
    netui_page_item_count,
    netui_page_item_adjustable,
    netui_page_item_enabled,
    netui_page_item_text,
    netui_page_item_change,
    netui_page_footer,
};

static const MenuOverlay online_overlay = {netui_overlay_draw, netui_overlay_event, netui_overlay_wants_input};

const MenuPage *netui_page() {
    // The page can be asked for repeatedly, but the overlay must be added only once.
    if (!overlay_added) {
        overlay_added = true;
        menu_add_overlay(&online_overlay);
    }
    const char *s = cfg_get_str("net_server");
    if (s && s[0]) net_copy_text(netui_server, sizeof netui_server, s);
    // Applied only while idle and with no server set, so opening the page does not replace one
    // that is in use.
    if (!net_is_hosting() && !net_is_online() && !net_server_name()[0]) net_set_server(netui_server);
    // A name given at start-up (the second copy's "... 2", --name) outranks the saved one.
    const char *given = getenv("QP7_NET_NAME");
    const char *n = cfg_get_str("net_name");
    if (n && n[0] && !(given && given[0])) net_set_name(n);
    return &online_page;
}

void netui_set_second_player_hook(bool (*fn)(char *msg, size_t size), const char *label, const char *hint) {
    // Only the pointers are kept, so label and hint must stay valid after the call. A null fn
    // disables row 7.
    ui.hook_fn = fn;
    ui.hook_label = label;
    ui.hook_hint = hint;
}

bool netui_overlay_wants_input() { return ui.window_open || ui.newroom_open; }

int32_t netui_page_item_count() {
    // Online there are 12 fixed rows, then the roster, then the rooms: with 2 players and 3 rooms,
    // rows 12 and 13 are players and 14 to 16 rooms. Offline, found games start at row 8. The
    // enabled, text and change functions repeat this arithmetic and must change with it.
    if (net_is_online()) return 12 + net_roster_count() + net_room_count();
    return 8 + net_found_count();
}

bool netui_page_item_adjustable(int32_t) { return false; }

bool netui_page_item_enabled(int32_t item) {
    if (item == 7) return ui.hook_fn != nullptr;
    if (!net_is_online()) return true;
    if (item == 9) return net_all_ready();
    if (item < 12) return true;
    int r = item - 12 - net_roster_count();
    // Roster rows give a negative r and are for display only.
    if (r < 0) return false;
    return net_room_same_version(r) && !net_is_hosting();
}

void netui_page_item_text(int32_t item, char *name, size_t ns, char *value, size_t vs) {
    // Cleared first, because several paths below return without writing one or both texts.
    name[0] = value[0] = 0;
    const bool online = net_is_online();
    switch (item) {
    case 0:
        put(name, ns, "%s", online ? "Lobby / chat..." : "Host / join a game...");
        return;
    case 1:
        put(name, ns, "Server");
        // The underscore stands for the cursor and is not part of the buffer.
        if (ui.page_edit_kind == 1) put(value, vs, "%s_", ui.page_edit_buffer);
        else put(value, vs, "%s", netui_server);
        return;
    case 2:
        put(name, ns, "Name");
        if (ui.page_edit_kind == 2) put(value, vs, "%s_", ui.page_edit_buffer);
        else put(value, vs, "%s", net_player_name());
        return;
    case 3:
        put(name, ns, "%s", net_is_hosting() ? "Stop hosting" : online ? "Disconnect" : "Connect");
        return;
    case 4:
        put(name, ns, "Status");
        net_status_text(value, vs);
        return;
    case 5:
        put(name, ns, "%s", net_is_hosting() ? "Stop hosting" : "Host a LAN game");
        return;
    case 6:
        put(name, ns, "Find LAN games");
        if (net_discover_running()) put(value, vs, "searching...");
        return;
    case 7:
        put(name, ns, "%s", ui.hook_label ? ui.hook_label : SECOND_PLAYER);
        if (!ui.hook_fn) put(value, vs, "(not in this game)");
        else put(value, vs, "%s", ui.hook_hint ? ui.hook_hint : "");
        return;
    default:
        break;
    }
    if (!online) {
        char text[160];
        // If there is no such entry, the row stays blank.
        if (net_found_entry(item - 8, text, sizeof text, nullptr, 0)) {
            put(name, ns, "Join");
            put(value, vs, "%s", text);
        }
        return;
    }
    switch (item) {
    case 8:
        put(name, ns, "Ready");
        put(value, vs, "%s", net_is_ready() ? "Yes  (Enter: not ready)" : "No  (Enter: ready)");
        return;
    case 9:
        put(name, ns, "Start");
        put(value, vs, "%s", net_all_ready() ? "Start!" : "waiting for everyone to be Ready");
        return;
    case 10:
        put(name, ns, "Say");
        if (ui.page_edit_kind == 3) put(value, vs, "%s_", ui.page_edit_buffer);
        else put(value, vs, "(Enter: type a line)");
        return;
    case 11:
        put(name, ns, "New room");
        if (ui.page_edit_kind == 4) put(value, vs, "%s_", ui.page_edit_buffer);
        else put(value, vs, "(Enter: name it)");
        return;
    default:
        break;
    }
    int p = item - 12;
    if (p < net_roster_count()) {
        char pname[32];
        int ready = 0, me = 0;
        if (!net_roster_entry(p, pname, sizeof pname, &ready, &me)) return;
        int slot = net_roster_slot(p);
        const char *sn = net_slot_name(slot);
        // Slots count from 0 but are shown from 1.
        put(name, ns, "Player %d", slot + 1);
        put(value, vs, "%s%s%s%s%s", pname, sn[0] ? "   " : "", sn, ready ? "   ready" : "", me ? "   (you)" : "");
        return;
    }
    int r = p - net_roster_count();
    int room = 0, playing = 0, players = 0, here = 0;
    char rname[48];
    if (!net_room_entry(r, &room, &playing, &players, &here, rname, sizeof rname)) return;
    put(name, ns, "Room %d", room);
    put(value, vs, "%s  %d/%d  %s%s%s", rname, players, net_room_max_players(r), playing ? "playing" : "lobby",
        here ? "  (you are here)" : "", net_room_same_version(r) ? "" : "  [other version]");
}

static void page_edit(int kind, const char *text) {
    // The kind decides which row shows the buffer and what Enter does with it: 1 server, 2 name, 3
    // chat line, 4 new room.
    ui.page_edit_kind = kind;
    net_copy_text(ui.page_edit_buffer, sizeof ui.page_edit_buffer, text ? text : "");
    text_input(true);
    menu_capture_events(netui_page_text_event, nullptr);
}

void netui_page_item_change(int32_t item, int32_t delta) {
    // Rows act only on a delta of 0. While one is being edited all are ignored, so a second edit
    // cannot overwrite the shared buffer.
    if (delta != 0 || ui.page_edit_kind != 0) return;
    const bool online = net_is_online();
    switch (item) {
    case 0:
        ui.window_open = true;
        ui.window_message[0] = 0;
        if (online) start_edit(3, "");
        return;
    case 1:
        page_edit(1, netui_server);
        return;
    case 2:
        page_edit(2, net_player_name());
        return;
    case 3:
        // Hosting is tested before online, in the same order as the row's label, so the action
        // matches the text.
        if (net_is_hosting()) net_stop_hosting();
        else if (online) net_disconnect();
        else {
            net_set_server(netui_server);
            // A reserved name never reaches net_connect. The message depends on whether it is the
            // built-in one, meaning nothing has been set, or one the player typed.
            if (!reserved_name(netui_server)) net_connect();
            else if (!server_is_custom(netui_server)) net_fail("no public server is set: type one in the Server row");
            else {
                char reason[160];
                put(reason, sizeof reason, "bad server address '%s'", netui_server);
                net_fail(reason);
            }
        }
        return;
    case 4:
        return;
    case 5:
        if (net_is_hosting()) net_stop_hosting();
        else net_host_lan();
        return;
    case 6:
        net_discover_start();
        return;
    case 7:
        if (!ui.hook_fn) return;
        // Emptied first so that a hook that writes nothing does not leave the previous message in
        // the hint and the footer.
        ui.hook_output[0] = 0;
        ui.hook_fn(ui.hook_output, sizeof ui.hook_output);
        menu_hint(ui.hook_output, 600);
        return;
    default:
        break;
    }
    if (!online) {
        char addr[80];
        // Joins the found address without storing it, so the Server row keeps its text. A connect
        // is tried only if the address resolves.
        if (net_found_entry(item - 8, nullptr, 0, addr, sizeof addr) && net_resolve_server(addr)) net_connect();
        return;
    }
    switch (item) {
    case 8:
        net_set_ready(!net_is_ready());
        return;
    case 9:
        if (net_all_ready()) net_start();
        return;
    case 10:
        page_edit(3, "");
        return;
    case 11: {
        char room[48];
        room_name_default(room, sizeof room);
        page_edit(4, room);
        return;
    }
    default:
        break;
    }
    int r = item - 12 - net_roster_count();
    // The r test comes first to drop roster rows; the enabled test then rules out rooms of another
    // version and any join while hosting.
    if (r < 0 || !netui_page_item_enabled(item)) return;
    int room = 0, here = 0;
    if (net_room_entry(r, &room, nullptr, nullptr, &here, nullptr, 0) && !here) net_join_room(room);
}

static void end_page_edit() {
    ui.page_edit_kind = 0;
    text_input(false);
}

bool netui_page_text_event(const SDL_Event *e, void *) {
    // A null event ends the edit and discards the text. Returning true marks the edit as finished,
    // while false lets it go on.
    if (!e) {
        end_page_edit();
        return true;
    }
    if (e->type == SDL_TEXTINPUT) {
        append_text(ui.page_edit_buffer, PAGE_TEXT_MAX, e->text.text);
        return false;
    }
    bool key = e->type == SDL_KEYDOWN;
    SDL_Scancode sc = key ? e->key.keysym.scancode : SDL_SCANCODE_UNKNOWN;
    if (key && sc == SDL_SCANCODE_BACKSPACE) {
        remove_last_char(ui.page_edit_buffer);
        return false;
    }
    if ((key && sc == SDL_SCANCODE_ESCAPE) ||
        (e->type == SDL_CONTROLLERBUTTONDOWN && e->cbutton.button == SDL_CONTROLLER_BUTTON_B)) {
        end_page_edit();
        return true;
    }
    if (key && (sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER)) {
        // An empty server, name or chat line is ignored and the old value stays. An empty room
        // name is still passed to net_new_room.
        const char *b = ui.page_edit_buffer;
        switch (ui.page_edit_kind) {
        case 1:
            if (b[0]) save_server(b);
            break;
        case 2:
            if (b[0]) {
                net_set_name(b);
                // Saves the name as the client now reports it, not the raw text typed.
                cfg_set_str("net_name", net_player_name());
            }
            break;
        case 3:
            if (b[0]) net_say(b);
            break;
        case 4:
            net_new_room(b);
            break;
        default:
            break;
        }
        end_page_edit();
        return true;
    }
    return false;
}

void netui_parts::netui_page_footer(MenuLineWriter line) {
    int n = net_chat_count();
    // Shows the last six lines, oldest first: with 9 lines i runs from 3 to 8.
    for (int i = n > 6 ? n - 6 : 0; i < n; i++) {
        char text[160];
        // Chat text goes in as an argument, not as the format, so a percent sign from a peer
        // prints as typed.
        if (net_chat_line(i, text, sizeof text)) line("%s", text);
    }
    if (ui.hook_output[0]) line("%s", ui.hook_output);
    if (n == 0) line("%s", net_is_online() ? "(chat: Say)" : "Online play: Connect to a server, or Host / Find a LAN game.");
}
