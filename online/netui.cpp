// The Online page and windows. All network work is the online client's; this
// module reads its state through accessors and calls its actions. Text entry
// uses SDL text input into this module's own buffers; peers' names and chat
// are always drawn as literal text.
#include "online/netui.h"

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
constexpr int PAGE_TEXT_MAX = 127;   // bytes typed on the page
constexpr int WINDOW_TEXT_MAX = 96;  // bytes typed in the windows

char netui_server[128] = "lobby.parlora.invalid";

static NetUiState ui = {false, false, false, false, 0, "", 0, "", "", 0, 0, 0, nullptr, nullptr, nullptr, "", -1};
static bool overlay_added;

static const char SECOND_PLAYER[] = "Second player on this computer";

NetUiState *netui_state() { return &ui; }

void netui_reset() {
    if (SDL_IsTextInputActive()) SDL_StopTextInput();
    bool (*fn)(char *, size_t) = ui.hook_fn;
    const char *label = ui.hook_label, *hint = ui.hook_hint;
    ui = NetUiState{};
    ui.hook_fn = fn;
    ui.hook_label = label;
    ui.hook_hint = hint;
    ui.ui_window_env = -1;
    snprintf(netui_server, sizeof netui_server, "%s", NETUI_PUBLIC_SERVER);
}

// ---- text helpers ----

static int utf8_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// Appends whole UTF-8 characters while the buffer holds fewer than limit
// bytes (a character that would cross the limit is left out).
static void append_text(char *buf, size_t limit, const char *text) {
    size_t n = strlen(buf);
    while (*text && n < limit) {
        size_t c = (size_t)utf8_length((unsigned char)*text);
        size_t have = strnlen(text, c);
        if (have < c || n + c > limit) break;
        memcpy(buf + n, text, c);
        n += c;
        text += c;
    }
    buf[n] = 0;
}

// Removes the last UTF-8 character (its continuation bytes and lead byte).
static void remove_last_char(char *buf) {
    size_t n = strlen(buf);
    while (n > 0 && ((unsigned char)buf[n - 1] & 0xC0) == 0x80) n--;
    if (n > 0) n--;
    buf[n] = 0;
}

// printf into dst, cut on a character boundary.
static void put(char *dst, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
static void put(char *dst, size_t size, const char *fmt, ...) {
    char tmp[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(tmp, sizeof tmp, fmt, ap);
    va_end(ap);
    net_copy_text(dst, size, tmp);
}

// The first max_bytes bytes of text, cut on a character boundary.
static const char *cut(char *tmp, size_t max_bytes, const char *text) {
    net_copy_text(tmp, max_bytes + 1, text ? text : "");
    return tmp;
}

// A server text's host part ends in ".invalid": a reserved name that never
// resolves, so it is not looked up at all.
static bool reserved_name(const char *server) {
    char host[128];
    net_copy_text(host, sizeof host, server);
    char *colon = strchr(host, ':');
    if (colon && !strchr(colon + 1, ':')) *colon = 0;
    size_t n = strlen(host);
    while (n > 0 && host[n - 1] == '.') host[--n] = 0;
    return n >= 8 && strcasecmp(host + n - 8, ".invalid") == 0;
}

// Resolves the server text for a connect: false for a reserved name.
static bool resolve(const char *server) { return !reserved_name(server) && net_resolve_server(server); }

static bool server_is_custom(const char *s) { return s[0] && strcmp(s, NETUI_PUBLIC_SERVER) != 0; }

static void text_input(bool on) {
    if (on) SDL_StartTextInput();
    else SDL_StopTextInput();
}

static void end_edit() {
    text_input(false);
    ui.edit_kind = 0;
}

static void start_edit(int kind, const char *text) {
    ui.edit_kind = kind;
    net_copy_text(ui.edit_buffer, sizeof ui.edit_buffer, text ? text : "");
    text_input(true);
}

static void save_server(const char *text) {
    net_copy_text(netui_server, sizeof netui_server, text);
    cfg_set_str("net_server", netui_server);
    net_set_server(netui_server);
}

static void room_name_default(char *out, size_t size) {
    char name[17];
    put(out, size, "%s's room", cut(name, 16, net_player_name()));
}

// ---- the page ----

static void netui_page_footer(MenuLineWriter line);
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
    if (!overlay_added) {
        overlay_added = true;
        menu_add_overlay(&online_overlay);
    }
    const char *s = cfg_get_str("net_server");
    if (s && s[0]) net_copy_text(netui_server, sizeof netui_server, s);
    if (!net_is_hosting() && !net_is_online() && !net_server_name()[0]) net_set_server(netui_server);
    // A name given at start-up (the second copy's "... 2", --name) outranks the saved one.
    const char *given = getenv("QP7_NET_NAME");
    const char *n = cfg_get_str("net_name");
    if (n && n[0] && !(given && given[0])) net_set_name(n);
    return &online_page;
}

void netui_set_second_player_hook(bool (*fn)(char *msg, size_t size), const char *label, const char *hint) {
    ui.hook_fn = fn;
    ui.hook_label = label;
    ui.hook_hint = hint;
}

bool netui_overlay_wants_input() { return ui.window_open || ui.newroom_open; }

int32_t netui_page_item_count() {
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
    if (r < 0) return false;
    return net_room_same_version(r) && !net_is_hosting();
}

void netui_page_item_text(int32_t item, char *name, size_t ns, char *value, size_t vs) {
    name[0] = value[0] = 0;
    const bool online = net_is_online();
    switch (item) {
    case 0:
        put(name, ns, "%s", online ? "Lobby / chat..." : "Host / join a game...");
        return;
    case 1:
        put(name, ns, "Server");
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
    ui.page_edit_kind = kind;
    net_copy_text(ui.page_edit_buffer, sizeof ui.page_edit_buffer, text ? text : "");
    text_input(true);
    menu_capture_events(netui_page_text_event, nullptr);
}

void netui_page_item_change(int32_t item, int32_t delta) {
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
        if (net_is_hosting()) net_stop_hosting();
        else if (online) net_disconnect();
        else {
            net_set_server(netui_server);
            if (!reserved_name(netui_server)) net_connect();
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
        ui.hook_output[0] = 0;
        ui.hook_fn(ui.hook_output, sizeof ui.hook_output);
        menu_hint(ui.hook_output, 600);
        return;
    default:
        break;
    }
    if (!online) {
        char addr[80];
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
    if (r < 0 || !netui_page_item_enabled(item)) return;
    int room = 0, here = 0;
    if (net_room_entry(r, &room, nullptr, nullptr, &here, nullptr, 0) && !here) net_join_room(room);
}

static void end_page_edit() {
    ui.page_edit_kind = 0;
    text_input(false);
}

bool netui_page_text_event(const SDL_Event *e, void *) {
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
        const char *b = ui.page_edit_buffer;
        switch (ui.page_edit_kind) {
        case 1:
            if (b[0]) save_server(b);
            break;
        case 2:
            if (b[0]) {
                net_set_name(b);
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

static void netui_page_footer(MenuLineWriter line) {
    int n = net_chat_count();
    for (int i = n > 6 ? n - 6 : 0; i < n; i++) {
        char text[160];
        if (net_chat_line(i, text, sizeof text)) line("%s", text);
    }
    if (ui.hook_output[0]) line("%s", ui.hook_output);
    if (n == 0) line("%s", net_is_online() ? "(chat: Say)" : "Online play: Connect to a server, or Host / Find a LAN game.");
}

// ---- widgets ----

static int widget_id;

// The buttons of the last drawing (tests find them by their text).
struct ButtonSpot {
    char text[64];
    ImVec2 min, max;
};
static ButtonSpot spots[64];
static int spot_count;

bool netui_find_button(const char *text, float *x, float *y) {
    for (int i = 0; i < spot_count; i++) {
        if (strcmp(spots[i].text, text) != 0) continue;
        *x = (spots[i].min.x + spots[i].max.x) * 0.5f;
        *y = (spots[i].min.y + spots[i].max.y) * 0.5f;
        return true;
    }
    return false;
}

// A button whose text is drawn as it is.
static bool text_button(const char *text, ImVec2 size, float align_x = 0.5f) {
    ImGui::PushID(widget_id++);
    bool pressed = ImGui::ButtonEx("##b", size, ImGuiButtonFlags_PressedOnClick);
    mw_text_in(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), text, align_x);
    if (spot_count < 64) {
        ButtonSpot &b = spots[spot_count++];
        net_copy_text(b.text, sizeof b.text, text);
        b.min = ImGui::GetItemRectMin();
        b.max = ImGui::GetItemRectMax();
    }
    ImGui::PopID();
    return pressed;
}

static void netui_labelf(ImGuiContext *, float align_x, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// A label over the whole width of the current row cell.
static void label_cell(const char *text, ImVec2 size, float align_x, ImU32 colour) {
    ImGui::Dummy(size);
    mw_text_in(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), text, align_x, colour);
}
static void label_row(float h, const char *text, ImU32 colour = 0) {
    float w = ImGui::GetContentRegionAvail().x;
    if (w < 1) w = 1;
    label_cell(text, ImVec2(w, h), 0.0f, colour ? colour : ImGui::GetColorU32(ImGuiCol_Text));
}
static void netui_labelf(ImGuiContext *, float align_x, const char *fmt, ...) {
    char text[200];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    float w = ImGui::GetContentRegionAvail().x;
    label_cell(text, ImVec2(w < 1 ? 1 : w, 20), align_x,
               ImGui::GetColorU32(ImGuiCol_Text));
}

static bool coloured_button(const char *text, ImVec2 size, ImU32 bg, ImU32 hover) {
    ImGui::PushStyleColor(ImGuiCol_Button, bg);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hover);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, hover);
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 255, 255, 255));
    bool pressed = text_button(text, size);
    ImGui::PopStyleColor(4);
    return pressed;
}

static bool netui_join_button(ImGuiContext *, const char *label, ImVec2 size) {
    return coloured_button(label, size, IM_COL32(40, 120, 55, 255), IM_COL32(55, 150, 70, 255));
}

static bool netui_field_button(ImGuiContext *, const char *text, bool editing, ImVec2 size) {
    ImGui::PushStyleColor(ImGuiCol_Button, editing ? IM_COL32(30, 45, 70, 255) : IM_COL32(25, 25, 30, 255));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, IM_COL32(35, 50, 80, 255));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, IM_COL32(35, 50, 80, 255));
    ImGui::PushStyleColor(ImGuiCol_Border, editing ? IM_COL32(120, 170, 255, 255) : IM_COL32(90, 90, 100, 255));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    bool pressed = text_button(text, size, 0.0f);
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
    return pressed;
}

static void netui_name_row(ImGuiContext *ctx) {
    static const float cols[2] = {86, 0};
    MwRow row;
    mw_row_begin(&row, 28, cols, 2);
    if (mw_at(&row, 0)) label_cell("Your name:", ImVec2(row.w[0], row.h), 0.0f, ImGui::GetColorU32(ImGuiCol_Text));
    if (mw_at(&row, 1)) {
        char text[160], c[24];
        bool editing = ui.edit_kind == 1;
        if (editing) snprintf(text, sizeof text, "%s_   (Enter saves, Esc cancels)", cut(c, 16, ui.edit_buffer));
        else snprintf(text, sizeof text, "%s     (click to change)", cut(c, 16, net_player_name()));
        if (netui_field_button(ctx, text, editing, ImVec2(row.w[1], row.h)) && !editing) start_edit(1, net_player_name());
    }
    mw_row_end(&row);
}

// A row of height h with one full-width button.
static bool button_row(float h, const char *text) {
    float w = ImGui::GetContentRegionAvail().x;
    return text_button(text, ImVec2(w < 1 ? 1 : w, h));
}

static void space_row(float h) { ImGui::Dummy(ImVec2(1, h)); }

static void centre_next_window(const char *name, float w, float h, int32_t W, int32_t H) {
    ImGui::SetNextWindowSize(ImVec2(w, h), ImGuiCond_Always);
    ImGuiWindow *win = ImGui::FindWindowByName(name);
    bool shown_last = win && win->WasActive;
    if (!shown_last) ImGui::SetNextWindowPos(ImVec2((W - w) * 0.5f, (H - h) * 0.5f), ImGuiCond_Always);
}

static const ImGuiWindowFlags WINDOW_FLAGS =
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings;

static float minf(float a, float b) { return a < b ? a : b; }

static void try_connect(const char *server, const char *fail_fmt) {
    if (resolve(server)) net_connect();
    else {
        char c[64];
        put(ui.window_message, sizeof ui.window_message, fail_fmt, cut(c, 60, server));
    }
}

// ---- "Online play" ----

static void netui_online_window(ImGuiContext *ctx, int32_t W, int32_t H) {
    float w = minf(620, W - 16), h = minf(560, H - 16);
    centre_next_window("Online play", w, h, W, H);
    bool open = ImGui::Begin("Online play", nullptr, WINDOW_FLAGS);
    if (open) {
        netui_name_row(ctx);
        space_row(8);
        label_row(20, "On this network (LAN):");
        {
            static const float cols[2] = {0, 0};
            MwRow row;
            mw_row_begin(&row, 32, cols, 2);
            if (mw_at(&row, 0) &&
                text_button(net_is_hosting() ? "Stop hosting" : "Host a LAN game", ImVec2(row.w[0], row.h))) {
                end_edit();
                if (net_is_hosting()) net_stop_hosting();
                else if (!net_host_lan())
                    put(ui.window_message, sizeof ui.window_message, "Could not host: UDP port %d is busy.",
                        NET_DEFAULT_PORT);
            }
            if (mw_at(&row, 1) &&
                text_button(net_discover_running() ? "Searching..." : "Find LAN games", ImVec2(row.w[1], row.h))) {
                end_edit();
                net_discover_start();
            }
            mw_row_end(&row);
        }
        int found = net_found_count();
        for (int i = 0; i < found; i++) {
            char text[160], addr[80];
            if (!net_found_entry(i, text, sizeof text, addr, sizeof addr)) continue;
            static const float cols[2] = {0, 70};
            MwRow row;
            mw_row_begin(&row, 28, cols, 2);
            ImGui::PushID(1000 + i);
            if (mw_at(&row, 0)) label_cell(text, ImVec2(row.w[0], row.h), 0.0f, ImGui::GetColorU32(ImGuiCol_Text));
            if (mw_at(&row, 1) && netui_join_button(ctx, "Join", ImVec2(row.w[1], row.h))) {
                end_edit();
                if (net_resolve_server(addr)) net_connect();
            }
            ImGui::PopID();
            mw_row_end(&row);
        }
        if (!net_discover_running() && found == 0) label_row(18, "(no LAN games found yet)");
        if (ui.hook_fn) {
            float bw = ImGui::GetContentRegionAvail().x;
            if (netui_join_button(ctx, ui.hook_label ? ui.hook_label : SECOND_PLAYER, ImVec2(bw < 1 ? 1 : bw, 34))) {
                end_edit();
                ui.hook_output[0] = 0;
                if (ui.hook_fn(ui.hook_output, sizeof ui.hook_output)) {
                    ui.window_open = false;
                    menu_hint(ui.hook_output, 600);
                }
                put(ui.window_message, sizeof ui.window_message, "%s", ui.hook_output);
            }
            if (ui.hook_hint) label_row(18, ui.hook_hint);
        }
        space_row(10);
        label_row(20, "Public server:");
        char text[200];
        snprintf(text, sizeof text, "Connect to Parlora  (%s)", NETUI_PUBLIC_SERVER);
        if (button_row(34, text)) {
            end_edit();
            ui.window_message[0] = 0;
            net_stop_hosting();
            net_copy_text(netui_server, sizeof netui_server, NETUI_PUBLIC_SERVER);
            cfg_set_str("net_server", netui_server);
            net_set_server(netui_server);
            if (resolve(netui_server)) net_connect();
            else put(ui.window_message, sizeof ui.window_message, "%s did not resolve (offline?)", NETUI_PUBLIC_SERVER);
        }
        space_row(8);
        netui_labelf(ctx, 0.0f, "Custom server  (host or host:port, default port %d):", NET_DEFAULT_PORT);
        {
            char c[96];
            bool editing = ui.edit_kind == 2;
            if (editing) snprintf(text, sizeof text, "%s_", cut(c, 90, ui.edit_buffer));
            else if (server_is_custom(netui_server)) snprintf(text, sizeof text, "%s", cut(c, 90, netui_server));
            else snprintf(text, sizeof text, "(click here, type an address, press Enter)");
            float bw = ImGui::GetContentRegionAvail().x;
            if (netui_field_button(ctx, text, editing, ImVec2(bw < 1 ? 1 : bw, 28)) && !editing) {
                end_edit();
                start_edit(2, server_is_custom(netui_server) ? netui_server : "");
            }
        }
        if (button_row(30, "Connect to custom server")) {
            if (ui.edit_kind == 2 && ui.edit_buffer[0]) netui_commit_edit();
            else end_edit();
            if (server_is_custom(netui_server)) {
                net_stop_hosting();
                try_connect(netui_server, "%s did not resolve");
            } else {
                put(ui.window_message, sizeof ui.window_message, "Type an address in the box above first.");
            }
        }
        if (ui.window_message[0]) label_row(20, ui.window_message);
        char status[128];
        net_status_text(status, sizeof status);
        snprintf(text, sizeof text, "Status: %s", status);
        label_row(20, text);
        if (button_row(28, "Close")) {
            ui.window_open = false;
            end_edit();
        }
    }
    ImGui::End();
}

// ---- "Lobby" ----

static void group_title(const char *title) {
    label_row(ImGui::GetTextLineHeight() + 4, title);
    ImGui::Separator();
}

static void netui_lobby_window(ImGuiContext *ctx, int32_t W, int32_t H) {
    float w = minf(1100, W - 16), h = minf(820, H - 16);
    centre_next_window("Lobby", w, h, W, H);
    bool open = ImGui::Begin("Lobby", nullptr, WINDOW_FLAGS);
    if (open) {
        const bool hosting = net_is_hosting(), joining = net_is_joining(), session = net_in_session();
        const NetGame *g = net_game();
        const char *noun = g && g->session_noun ? g->session_noun : "game";
        int max = g ? g->max_players : 8;
        char room_name[48] = "";
        int room_players = 0, room_max = max;
        for (int i = 0; i < net_room_count(); i++) {
            int here = 0, players = 0;
            char n[48];
            if (net_room_entry(i, nullptr, nullptr, &players, &here, n, sizeof n) && here) {
                memcpy(room_name, n, sizeof room_name);
                room_players = players;
                room_max = net_room_max_players(i);
                break;
            }
        }
        char text[256];
        const char *sn = net_slot_name(net_slot());
        ImU32 gold = IM_COL32(240, 200, 90, 255), green = IM_COL32(120, 220, 130, 255);
        if (joining) label_row(24, "Joining the room...", gold);
        else if (session) {
            put(text, sizeof text, "In a %s%s%s", noun, room_name[0] ? "  -  " : "", room_name);
            label_row(24, text, gold);
        } else if (room_name[0]) {
            put(text, sizeof text, "You are in:  %s   (%d/%d players)%s%s", room_name, room_players, room_max,
                sn[0] ? "   -   you are " : "", sn);
            label_row(24, text, green);
        } else {
            label_row(24, hosting ? "You are hosting a LAN game" : "You are in the lobby", green);
        }
        char status[128];
        net_status_text(status, sizeof status);
        const char *where = hosting ? "this computer (LAN)" : net_server_name()[0] ? net_server_name() : "online";
        put(text, sizeof text, "%s   -   %s", where, status);
        label_row(18, text);
        netui_name_row(ctx);

        float body = h - 215;
        int chat_lines;
        if (body <= 220) {
            body = 220;
            chat_lines = 8;
        } else {
            chat_lines = (int)((body - 36) / 22);
        }
        float side = w < 560 ? 250 : 320;
        const float cols[2] = {side, 0};
        MwRow row;
        mw_row_begin(&row, body, cols, 2);
        if (mw_at(&row, 0)) {
            ImGui::BeginChild("Sidebar", ImVec2(row.w[0], body), false,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
            float players_h = body * 0.3f > 84 ? body * 0.3f : 84;
            ImGui::BeginChild("Players", ImVec2(0, players_h), true);
            group_title("Players");
            for (int i = 0; i < net_roster_count(); i++) {
                char pname[32];
                int ready = 0, me = 0;
                if (!net_roster_entry(i, pname, sizeof pname, &ready, &me)) continue;
                const char *psn = net_slot_name(net_roster_slot(i));
                put(text, sizeof text, "%s%s%s%s%s", pname, me ? " (you)" : "", psn[0] ? "  - " : "", psn,
                    ready ? "  [ready]" : "");
                label_row(20, text);
            }
            ImGui::EndChild();
            float rooms_h = body - players_h - 50;
            ImGui::BeginChild("Rooms", ImVec2(0, rooms_h > 1 ? rooms_h : 1), true);
            group_title("Rooms");
            int rooms = net_room_count();
            if (rooms == 0) label_row(20, hosting ? "(a LAN game is one room)" : "(waiting for the list...)");
            for (int i = 0; i < rooms; i++) {
                int room = 0, playing = 0, players = 0, here = 0;
                char n[48];
                if (!net_room_entry(i, &room, &playing, &players, &here, n, sizeof n)) continue;
                int rmax = net_room_max_players(i);
                static const float rc[4] = {0, 40, 58, 28};
                MwRow rr;
                mw_row_begin(&rr, 28, rc, 4);
                ImGui::PushID(2000 + i);
                if (mw_at(&rr, 0)) {
                    put(text, sizeof text, "%s%s", here ? "> " : "", n);
                    label_cell(text, ImVec2(rr.w[0], rr.h), 0.0f, here ? green : ImGui::GetColorU32(ImGuiCol_Text));
                }
                if (mw_at(&rr, 1)) {
                    snprintf(text, sizeof text, "%d/%d", players, rmax);
                    label_cell(text, ImVec2(rr.w[1], rr.h), 0.0f, ImGui::GetColorU32(ImGuiCol_Text));
                }
                if (mw_at(&rr, 2)) {
                    ImVec2 cs(rr.w[2], rr.h);
                    if (here) label_cell("HERE", cs, 0.5f, green);
                    else if (!net_room_same_version(i)) label_cell("other ver", cs, 0.5f, IM_COL32(160, 160, 160, 255));
                    else if (playing) label_cell("playing", cs, 0.5f, IM_COL32(220, 140, 120, 255));
                    else if (players >= rmax) label_cell("full", cs, 0.5f, IM_COL32(220, 140, 120, 255));
                    else if (netui_join_button(ctx, "Join", cs)) {
                        end_edit();
                        if (!hosting && !session) net_join_room(room);
                    }
                }
                if (mw_at(&rr, 3) && players == 0 && !here && !playing && rooms > 1) {
                    if (coloured_button("X", ImVec2(rr.w[3], rr.h), IM_COL32(120, 45, 45, 255),
                                        IM_COL32(160, 60, 60, 255))) {
                        end_edit();
                        if (!hosting) net_delete_room(room);
                    }
                }
                ImGui::PopID();
                mw_row_end(&rr);
            }
            ImGui::EndChild();
            if (button_row(30, "+ New room...") && !hosting && !session) {
                end_edit();  // a line being typed ends first
                room_name_default(ui.edit_buffer, sizeof ui.edit_buffer);
                ui.newroom_open = true;
                ui.edit_kind = 4;
                text_input(true);
            }
            ImGui::EndChild();
        }
        if (mw_at(&row, 1)) {
            ImGui::BeginChild("Chat", ImVec2(row.w[1], body), true);
            group_title("Chat");
            int n = net_chat_count();
            if (n == 0) label_row(22, "No messages yet - say hello.");
            for (int i = n > chat_lines ? n - chat_lines : 0; i < n; i++) {
                char line[160];
                if (net_chat_line(i, line, sizeof line)) label_row(22, line);
            }
            ImGui::EndChild();
        }
        mw_row_end(&row);
        {
            static const float cc[2] = {0, 90};
            MwRow cr;
            mw_row_begin(&cr, 28, cc, 2);
            bool typing = ui.edit_kind == 3;
            if (mw_at(&cr, 0)) {
                char c[100];
                if (typing) snprintf(text, sizeof text, "%s_", cut(c, 96, ui.edit_buffer));
                else snprintf(text, sizeof text, "Type a message...");
                if (netui_field_button(ctx, text, typing, ImVec2(cr.w[0], cr.h))) {
                    if (!typing) end_edit();
                    start_edit(3, "");
                }
            }
            if (mw_at(&cr, 1) && text_button("Send", ImVec2(cr.w[1], cr.h))) {
                if (ui.edit_kind == 3 && ui.edit_buffer[0]) netui_commit_edit();
                else {
                    end_edit();
                    start_edit(3, "");
                }
            }
            mw_row_end(&cr);
        }
        {
            static const float bc[4] = {0, 0, 0, 0};
            MwRow br;
            mw_row_begin(&br, 28, bc, 4);
            if (mw_at(&br, 0) && text_button(net_is_ready() ? "Not ready" : "Ready", ImVec2(br.w[0], br.h))) {
                end_edit();
                if (!session) net_set_ready(!net_is_ready());
            }
            char start[64];
            snprintf(start, sizeof start, "Start %s", noun);
            if (mw_at(&br, 1) && text_button(start, ImVec2(br.w[1], br.h))) {
                end_edit();
                if (!session) net_start();
            }
            if (mw_at(&br, 2) && text_button(hosting ? "Stop hosting" : "Disconnect", ImVec2(br.w[2], br.h))) {
                end_edit();
                if (hosting) net_stop_hosting();
                else net_disconnect();
            }
            if (mw_at(&br, 3) && text_button("Close", ImVec2(br.w[3], br.h))) {
                ui.window_open = false;
                end_edit();
            }
            mw_row_end(&br);
        }
    }
    ImGui::End();
    if (!ui.newroom_open) return;
    float dw = minf(400, W - 16), dh = 150;
    centre_next_window("New room", dw, dh, W, H);
    ImGui::SetNextWindowFocus();
    if (ImGui::Begin("New room", nullptr, WINDOW_FLAGS)) {
        label_row(20, "Name your room (others will see it in the list):");
        char text[64], c[32];
        bool editing = ui.edit_kind == 4;
        if (editing) snprintf(text, sizeof text, "%s_", cut(c, 24, ui.edit_buffer));
        else snprintf(text, sizeof text, "(click to type a name)");
        float bw = ImGui::GetContentRegionAvail().x;
        if (netui_field_button(ctx, text, editing, ImVec2(bw < 1 ? 1 : bw, 30)) && !editing) {
            end_edit();
            start_edit(4, "");
        }
        static const float nc[2] = {0, 0};
        MwRow nr;
        mw_row_begin(&nr, 30, nc, 2);
        if (mw_at(&nr, 0) && text_button("Create", ImVec2(nr.w[0], nr.h))) {
            if (ui.edit_kind != 4) {
                end_edit();
                start_edit(4, "");
            }
            netui_commit_edit();
        }
        if (mw_at(&nr, 1) && text_button("Cancel", ImVec2(nr.w[1], nr.h))) {
            ui.newroom_open = false;
            end_edit();
        }
        mw_row_end(&nr);
    }
    ImGui::End();
}

void netui_commit_edit() {
    const char *b = ui.edit_buffer;
    switch (ui.edit_kind) {
    case 1:
        if (b[0]) {
            net_set_name(b);
            cfg_set_str("net_name", net_player_name());
        }
        break;
    case 2:
        if (b[0]) save_server(b);
        break;
    case 3:
        if (b[0]) net_say(b);
        ui.edit_buffer[0] = 0;
        return;  // the line stays open for the next one
    case 4:
        net_new_room(b);
        ui.newroom_open = false;
        break;
    case 5:
        if (b[0]) net_say(b);
        ui.quick_chat_open = false;
        break;
    default:
        break;
    }
    end_edit();
}

// ---- the overlay ----

static void close_quick_chat() {
    if (!ui.quick_chat_open) return;
    ui.quick_chat_open = false;
    ui.swallow_t = false;
    if (ui.edit_kind == 5) end_edit();
}

static void chat_popup(int32_t W, int32_t H) {
    int n = net_chat_count();
    int lines = ui.quick_chat_open ? (n < 8 ? n : 8) : (n < 5 ? n : 5);
    float height = ui.quick_chat_open ? lines * 20 + 42 : lines * 20 + 12;
    float width = minf(620, W - 16);
    ImGui::SetNextWindowPos(ImVec2(8, H - height - 44), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_Always);
    ImGuiWindowFlags f = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoScrollbar |
                         ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("chat", nullptr, f)) {
        for (int i = n - lines; i < n; i++) {
            char line[160];
            if (net_chat_line(i, line, sizeof line)) label_row(18, line);
        }
        if (ui.quick_chat_open) {
            char text[200], c[100];
            snprintf(text, sizeof text, "Say: %s_   (Enter sends, Esc closes)", cut(c, 96, ui.edit_buffer));
            label_row(24, text);
        }
    }
    ImGui::End();
}

void netui_overlay_draw(ImGuiContext *ctx, int32_t W, int32_t H, bool menu_open) {
    if (ctx) ImGui::SetCurrentContext(ctx);
    widget_id = 0;
    spot_count = 0;
    const bool online = net_is_online();
    const bool connected = online || net_is_joining();
    if (ui.ui_window_env == -1) ui.ui_window_env = getenv("ENG_NET_UI_WINDOW") ? 1 : 0;
    if (menu_open && ui.ui_window_env == 1) {
        ui.window_open = true;
        ui.ui_window_env = 2;
        if (getenv("ENG_NET_UI_NEWROOM")) {
            ui.newroom_open = true;
            snprintf(ui.edit_buffer, sizeof ui.edit_buffer, "Test room");
            ui.edit_kind = 4;
            text_input(true);
        }
    }
    if (connected && !ui.last_online && menu_open && !net_in_session()) {
        ui.window_open = true;
        if (ui.edit_kind == 0) start_edit(3, "");
    }
    if (!connected && ui.last_online && ui.edit_kind == 3) end_edit();
    ui.last_online = connected;

    if (menu_open) {
        close_quick_chat();
        if (ui.window_open) {
            if (connected) netui_lobby_window(ctx, W, H);
            else netui_online_window(ctx, W, H);
        }
        return;
    }
    ui.newroom_open = false;
    ui.window_open = false;
    if (ui.edit_kind != 0 && ui.edit_kind != 5) end_edit();
    uint32_t total = net_chat_total();
    if ((int32_t)total != ui.chat_seen) {
        ui.chat_seen = (int32_t)total;
        ui.popup_until = SDL_GetTicks() + 10000;
        if (net_in_session() && !ui.quick_chat_open) menu_hint("New chat message  -  press T to read and reply", 150);
    }
    if (!online) {
        close_quick_chat();
        return;
    }
    if (!ui.quick_chat_open) {
        if (net_in_session()) return;
        if (net_chat_count() == 0) return;
        if ((int32_t)(SDL_GetTicks() - ui.popup_until) >= 0) return;
    }
    chat_popup(W, H);
}

static bool is_b_button(const SDL_Event *e) {
    return e->type == SDL_CONTROLLERBUTTONDOWN && e->cbutton.button == SDL_CONTROLLER_BUTTON_B;
}

bool netui_overlay_event(const SDL_Event *e, bool menu_open) {
    if (!e) return false;
    const bool key = e->type == SDL_KEYDOWN;
    const SDL_Scancode sc = key || e->type == SDL_KEYUP ? e->key.keysym.scancode : SDL_SCANCODE_UNKNOWN;
    if (!menu_open) {
        if (!ui.quick_chat_open) {
            if (key && sc == SDL_SCANCODE_T && !e->key.repeat && !(e->key.keysym.mod & (KMOD_CTRL | KMOD_ALT)) &&
                net_is_online()) {
                ui.quick_chat_open = true;
                ui.swallow_t = true;
                start_edit(5, "");
                return true;
            }
            return false;
        }
        ui.window_open = false;
        ui.newroom_open = false;
    } else if (!ui.quick_chat_open && !ui.window_open && !ui.newroom_open) {
        return false;
    }
    if (ui.edit_kind == 0) {
        if ((key && sc == SDL_SCANCODE_ESCAPE) || is_b_button(e)) {
            if (ui.newroom_open) ui.newroom_open = false;
            else ui.window_open = false;
            return true;
        }
        return false;
    }
    if (e->type == SDL_TEXTINPUT) {
        if (ui.swallow_t) {
            ui.swallow_t = false;
            if (strcmp(e->text.text, "t") == 0 || strcmp(e->text.text, "T") == 0) return true;
        }
        append_text(ui.edit_buffer, WINDOW_TEXT_MAX, e->text.text);
        return true;
    }
    if (e->type == SDL_KEYUP) {
        if (sc == SDL_SCANCODE_T) {
            ui.swallow_t = false;
            return true;
        }
        return ui.quick_chat_open;
    }
    if (key) {
        if (sc == SDL_SCANCODE_T && ui.quick_chat_open && !ui.edit_buffer[0] && !e->key.repeat && !ui.swallow_t) {
            close_quick_chat();
        } else if (sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER) {
            netui_commit_edit();
        } else if (sc == SDL_SCANCODE_BACKSPACE) {
            remove_last_char(ui.edit_buffer);
        } else if (sc == SDL_SCANCODE_ESCAPE) {
            if (ui.quick_chat_open) ui.quick_chat_open = false;
            else ui.newroom_open = false;
            end_edit();
        }
        return true;
    }
    if (is_b_button(e)) {
        if (ui.quick_chat_open) ui.quick_chat_open = false;
        else ui.newroom_open = false;
        end_edit();
        return true;
    }
    return false;
}
