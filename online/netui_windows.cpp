// The "Online play" and "Lobby" windows with the "New room" dialog, and
// what Enter does in their text entries.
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

using namespace netui_parts;

// Draws the window for choosing a connection, the lobby window with its room dialog, and carries
// out finished text entries. Each widget is drawn and its press handled in the same statement, so
// the network calls run in the middle of a drawing. The windows share one text entry: edit_kind
// tells whose it is (1 name, 2 custom server, 3 lobby chat, 4 room name, 5 quick chat, 0 none) and
// edit_buffer holds its text. For this reason most buttons call end_edit before they act, and
// netui_commit_edit chooses its action by the kind.
static NetUiState &ui = netui_ui;

// ---- "Online play" ----

void netui_parts::netui_online_window(ImGuiContext *ctx, int32_t W, int32_t H) {
    // Keeps 16 of the screen free in each direction: a width of 800 gives 620, a width of 600
    // gives 584.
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
                // Ends a line being typed without committing it, so a half-typed address or name
                // isn't taken over by this button.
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
            // An entry that can't be read is left out, and the rows after it still show.
            if (!net_found_entry(i, text, sizeof text, addr, sizeof addr)) continue;
            static const float cols[2] = {0, 70};
            MwRow row;
            mw_row_begin(&row, 28, cols, 2);
            ImGui::PushID(1000 + i);
            if (mw_at(&row, 0)) label_cell(text, ImVec2(row.w[0], row.h), 0.0f, ImGui::GetColorU32(ImGuiCol_Text));
            if (mw_at(&row, 1) && netui_join_button(ctx, "Join", ImVec2(row.w[1], row.h))) {
                end_edit();
                // The address of a LAN game goes straight to the net client; netui_server and the
                // saved setting keep the player's own choice.
                if (net_resolve_server(addr)) net_connect();
            }
            ImGui::PopID();
            mw_row_end(&row);
        }
        if (!net_discover_running() && found == 0) label_row(18, "(no LAN games found yet)");
        // The button exists only while a hook is set. A hook without a label gets the
        // SECOND_PLAYER text, and one without a hint gets no hint row.
        if (ui.hook_fn) {
            float bw = ImGui::GetContentRegionAvail().x;
            if (netui_join_button(ctx, ui.hook_label ? ui.hook_label : SECOND_PLAYER, ImVec2(bw < 1 ? 1 : bw, 34))) {
                end_edit();
                // Emptied first, so a hook that writes nothing doesn't show the message of the
                // last press.
                ui.hook_output[0] = 0;
                // On success the window closes and the hook's text becomes a menu hint; on success
                // and failure alike the text is also kept as the window's message.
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
            // Hosting ends before the public server is chosen, so this computer isn't host and
            // guest at once.
            net_stop_hosting();
            // The public server replaces the custom one in the page's state, in the saved settings
            // and in the net client, so the three agree before the name is resolved.
            net_copy_text(netui_server, sizeof netui_server, NETUI_PUBLIC_SERVER);
            cfg_set_str("net_server", netui_server);
            net_set_server(netui_server);
            if (resolve(netui_server)) net_connect();
            else if (reserved_name(netui_server))
                put(ui.window_message, sizeof ui.window_message,
                    "No public server is set: type one under Custom server below, or start with --server HOST.");
            else put(ui.window_message, sizeof ui.window_message, "%s did not resolve (offline?)", NETUI_PUBLIC_SERVER);
        }
        space_row(8);
        netui_labelf(ctx, 0.0f, "Custom server  (host or host:port, default port %d):", NET_DEFAULT_PORT);
        {
            char c[96];
            bool editing = ui.edit_kind == 2;
            // The field shows one of three texts: the line being typed, the custom server in use,
            // or a hint when there is none.
            if (editing) snprintf(text, sizeof text, "%s_", cut(c, 90, ui.edit_buffer));
            else if (server_is_custom(netui_server)) snprintf(text, sizeof text, "%s", cut(c, 90, netui_server));
            else snprintf(text, sizeof text, "(click here, type an address, press Enter)");
            float bw = ImGui::GetContentRegionAvail().x;
            // Clicking the field again while typing is ignored, since start_edit would put the old
            // address in place of the typed one.
            if (netui_field_button(ctx, text, editing, ImVec2(bw < 1 ? 1 : bw, 28)) && !editing) {
                end_edit();
                start_edit(2, server_is_custom(netui_server) ? netui_server : "");
            }
        }
        if (button_row(30, "Connect to custom server")) {
            // Takes an address that was typed but not yet entered. The commit has to come before
            // the check below, so that save_server has already run.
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
    // ImGui wants End after each Begin, also when Begin returned false and nothing was drawn.
    ImGui::End();
}

// ---- "Lobby" ----

static void group_title(const char *title) {
    label_row(ImGui::GetTextLineHeight() + 4, title);
    ImGui::Separator();
}

void netui_parts::netui_lobby_window(ImGuiContext *ctx, int32_t W, int32_t H) {
    float w = minf(1100, W - 16), h = minf(820, H - 16);
    centre_next_window("Lobby", w, h, W, H);
    bool open = ImGui::Begin("Lobby", nullptr, WINDOW_FLAGS);
    if (open) {
        const bool hosting = net_is_hosting(), joining = net_is_joining(), session = net_in_session();
        const NetGame *g = net_game();
        const char *noun = g && g->session_noun ? g->session_noun : "game";
        // With no game known, the lobby speaks of a "game" for 8 players; the 8 is used until the
        // player's own room gives its limit.
        int max = g ? g->max_players : 8;
        char room_name[48] = "";
        int room_players = 0, room_max = max;
        for (int i = 0; i < net_room_count(); i++) {
            int here = 0, players = 0;
            char n[48];
            if (net_room_entry(i, nullptr, nullptr, &players, &here, n, sizeof n) && here) {
                // Copies the whole array, so n and room_name must keep the same size.
                memcpy(room_name, n, sizeof room_name);
                room_players = players;
                room_max = net_room_max_players(i);
                break;
            }
        }
        char text[256];
        const char *sn = net_slot_name(net_slot());
        ImU32 gold = IM_COL32(240, 200, 90, 255), green = IM_COL32(120, 220, 130, 255);
        // The order decides the heading: joining comes before a session, a session before the
        // room, and hosting or the plain lobby are left for when no room is marked as the
        // player's.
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

        // The 215 is kept for the rows above and below the two panes. A screen height of 720 gives
        // h = 704 and body = 489, so (489 - 36) / 22 makes 20 chat lines. A low window keeps a
        // body of 220, where the same sum gives the 8 set below.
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
            // With body at 489 the player list takes 146.7 and the rooms 292.3; at 220 the lower
            // limit of 84 applies and the rooms get 86. The 50 left over holds the New room
            // button.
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
            // BeginChild reads a height of 0 or less as measured from the space left, so the
            // height never goes below 1.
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
                // Keeps the ids of one room's row apart from those of the next.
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
                    // The first case that fits wins, so the player's own room says HERE even when
                    // it is full. Join is drawn only for a room of the same version that isn't
                    // playing and has a free place: 3/4 gives the button, 4/4 gives "full".
                    if (here) label_cell("HERE", cs, 0.5f, green);
                    else if (!net_room_same_version(i)) label_cell("other ver", cs, 0.5f, IM_COL32(160, 160, 160, 255));
                    else if (playing) label_cell("playing", cs, 0.5f, IM_COL32(220, 140, 120, 255));
                    else if (players >= rmax) label_cell("full", cs, 0.5f, IM_COL32(220, 140, 120, 255));
                    else if (netui_join_button(ctx, "Join", cs)) {
                        end_edit();
                        // The button is drawn for a host or during a session too, but then a press
                        // only ends the typing.
                        if (!hosting && !session) net_join_room(room);
                    }
                }
                // The delete button is offered only for an empty room that is not playing and not
                // the player's, and never for the only room in the list.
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
            // button_row stands first so that the button is drawn in every case; the conditions
            // after it only decide whether a press counts.
            if (button_row(30, "+ New room...") && !hosting && !session) {
                end_edit();  // a line being typed ends first
                // The suggested name is written straight into the edit buffer, so the kind and the
                // text input are set here by hand. An end_edit after this point would stop the new
                // entry.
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
            // Shows the newest messages: with 50 of them and 20 chat lines the loop runs from 30
            // to 49, with fewer than 20 from 0.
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
                // Sends what is typed; with an empty line, or with another entry running, it opens
                // the chat entry instead.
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
                // During a session neither this button nor Start reaches the net client; a press
                // only ends the typing.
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
                // A host has no server to leave, so the same button ends the hosting instead.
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
    // The dialog is drawn after the lobby's End, as a window of its own. It shows only along with
    // the lobby, since no other window draws it.
    if (!ui.newroom_open) return;
    float dw = minf(400, W - 16), dh = 150;
    centre_next_window("New room", dw, dh, W, H);
    // Asked for in each picture, so a click on the lobby can't leave the dialog behind it.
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
            // Create works without a name entry as well: any other entry ends and an empty room
            // name starts, so the commit below finds kind 4. Without this it would send or save
            // the other entry's text.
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

// Carries out the running entry, called from Enter and from the Send, Create and custom server
// buttons. An empty text changes nothing for a name, server or message, but the entry still ends,
// except for the lobby's chat line.
void netui_commit_edit() {
    const char *b = ui.edit_buffer;
    switch (ui.edit_kind) {
    case 1:
        if (b[0]) {
            net_set_name(b);
            // Saves the name the net client now holds, not the typed text, so the setting agrees
            // with the name in use.
            cfg_set_str("net_name", net_player_name());
        }
        break;
    case 2:
        if (b[0]) save_server(b);
        break;
    case 3:
        if (b[0]) net_say(b);
        // Emptied by hand, because the return skips end_edit and the sent text would otherwise
        // stay in the line.
        ui.edit_buffer[0] = 0;
        return;  // the line stays open for the next one
    case 4:
        // Unlike the other kinds, an empty name is passed on too; Create relies on this when
        // nothing was typed.
        net_new_room(b);
        ui.newroom_open = false;
        break;
    case 5:
        if (b[0]) net_say(b);
        // Quick chat takes one message and closes, also when Enter is pressed on an empty line.
        ui.quick_chat_open = false;
        break;
    default:
        break;
    }
    end_edit();
}
