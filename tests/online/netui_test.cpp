// The Online page, its text entry, the overlay's quick chat and popup, and
// the "Online play", "Lobby", "New room" and "chat" windows, through SDL
// events and real ImGui frames on the offscreen driver. The server is a
// scripted socket on 127.0.0.1; LAN games come from a real LAN host on a
// free port.
#include <GL/gl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../menu/menu_test_util.h"
#include "base/settings.h"
#include "menu/menu_state.h"
#include "menu/menu_widgets.h"
#include "net_test_util.h"
#include "online/net_client.h"
#include "online/net_discover.h"
#include "online/net_host.h"
#include "online/netui.h"
#include "support/wait_for.h"

namespace {

const char *slot_names(int32_t slot) { return slot == 0 ? "Left" : slot == 1 ? "Right" : nullptr; }
const NetGame ugame = {{'u', 'i', 0, 0}, 3, 4, 4, "UI_NET", "round", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                       slot_names};

int hook_calls;
bool test_hook(char *msg, size_t size) {
    hook_calls++;
    snprintf(msg, size, "hook ran");
    return true;
}

class NetUi : public ::testing::Test {
protected:
    TestPeer srv;
    std::string cfg;
    static void SetUpTestSuite() {
        SDL_Window *w = menu_test_window(1280, 960);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(menu_init(w));
        netui_page();  // registers the overlay
    }
    static void TearDownTestSuite() {
        menu_shutdown();
        menu_test_close_window();
    }
    void SetUp() override {
        char tmpl[] = "/tmp/qp7-netui-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        cfg = std::string(tmpl) + "/game.cfg";
        std::ofstream(cfg) << "# settings\n";
        cfg_load(cfg.c_str());
        unsetenv("ENG_NET_UI_WINDOW");
        unsetenv("ENG_NET_UI_NEWROOM");
        net_client_reset();
        net_discover_reset();
        net_register_game(&ugame);
        netui_set_second_player_hook(nullptr, nullptr, nullptr);
        netui_reset();
        menu_set_open(false);
        menu_hint("", 0);
        hook_calls = 0;
    }
    void TearDown() override {
        menu_set_open(false);
        menu_step({});
        net_disconnect();
        if (netd_is_running()) netd_stop();
        net_discover_reset();
        net_client_reset();
        net_register_game(nullptr);
        netui_reset();
        cfg_load(nullptr);
        std::string dir = cfg.substr(0, cfg.rfind('/'));
        unlink(cfg.c_str());
        rmdir(dir.c_str());
    }
    int client_port() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(net_client()->socket, (sockaddr *)&a, &len);
        return ntohs(a.sin_port);
    }
    void reply(const NetMsg &m) const { srv.send_msg(client_port(), &ugame, m); }
    std::vector<NetMsg> requests() const { return srv.drain_msgs(&ugame, 0); }
    // Pumps until done() says the client has taken what the server sent
    // (a busy machine may deliver late), then a few times more.
    void settle(const std::function<bool()> &done = nullptr) {
        if (done) {
            EXPECT_TRUE(wait_until([&] {
                net_pump();
                return done();
            })) << "the client did not take what the server sent";
        }
        for (int i = 0; i < 5; i++) {
            usleep(2000);
            net_pump();
        }
    }
    // Online in room 3 as slot 1 of the given roster, with two rooms.
    void go_online(std::vector<RosterEntry> roster = {{0, 0, "Anna"}, {1, 0, "Me"}, {2, 1, "Ωmega"}}) {
        net_set_server(("127.0.0.1:" + std::to_string(srv.port())).c_str());
        ASSERT_TRUE(net_connect());
        std::vector<NetMsg> got;
        wait_until([&] { return !(got = requests()).empty(); });
        ASSERT_FALSE(got.empty());
        ASSERT_EQ(got[0].type, NET_MSG_HELLO);
        NetMsg w;
        w.type = NET_MSG_WELCOME;
        w.seq = got[0].seq;
        w.slot = 1;
        w.room = 3;
        w.max_players = 4;
        w.frame_size = ugame.frame_size;
        w.roster_count = (int)roster.size();
        for (size_t i = 0; i < roster.size(); i++) w.roster[i] = roster[i];
        reply(w);
        settle([] { return net_is_online() != 0; });
        ASSERT_TRUE(net_is_online());
        NetMsg rooms;
        rooms.type = NET_MSG_ROOMS;
        rooms.room_count = 2;
        rooms.room_list[0] = {3, 3, 0, 3, 4, 1, "ours"};
        rooms.room_list[1] = {9, 2, 0, 0, 4, 0, "old"};
        reply(rooms);
        settle([] { return net_room_count() == 2; });
        ASSERT_EQ(net_room_count(), 2);
        requests();
    }
    void roster(std::vector<RosterEntry> entries) {
        NetMsg r;
        r.type = NET_MSG_ROSTER;
        r.roster_count = (int)entries.size();
        for (size_t i = 0; i < entries.size(); i++) r.roster[i] = entries[i];
        reply(r);
        settle([&] {
            if (net_roster_count() != (int)entries.size()) return false;
            for (size_t i = 0; i < entries.size(); i++)
                if (net_roster_slot((int)i) != entries[i].slot) return false;
            return true;
        });
    }
    static std::string name_of(int item) {
        char n[64], v[96];
        netui_page_item_text(item, n, sizeof n, v, sizeof v);
        return n;
    }
    static std::string value_of(int item) {
        char n[64], v[96];
        netui_page_item_text(item, n, sizeof n, v, sizeof v);
        return v;
    }
    std::vector<std::string> said() {
        std::vector<std::string> out;
        for (const NetMsg &m : requests())
            if (m.type == NET_MSG_CHAT) out.push_back(m.text);
        return out;
    }
    std::string file() {
        std::ifstream f(cfg);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Clicks the button with this text in the current drawing.
    void click(const char *text) {
        float x = 0, y = 0;
        ASSERT_TRUE(netui_find_button(text, &x, &y)) << text;
        click_at(x, y);
    }
};

// An INFO answer for discovery, as a host would send it.
void found_answer(int port, const char *name) {
    NetMsg m;
    m.type = NET_MSG_INFO;
    snprintf(m.name, sizeof m.name, "%s", name);
    m.players = 1;
    m.rooms = 1;
    m.open_rooms = 1;
    uint8_t buf[256];
    int n = net_encode(&m, &ugame, buf, sizeof buf);
    ASSERT_GT(n, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    net_discover_answer((sockaddr *)&a, sizeof a, buf, n);
}

TEST_F(NetUi, OfflineRowsAndJoiningAFoundGame) {
    EXPECT_EQ(netui_page_item_count(), 8);
    EXPECT_EQ(name_of(0), "Host / join a game...");
    EXPECT_EQ(value_of(1), NETUI_PUBLIC_SERVER);
    EXPECT_EQ(name_of(3), "Connect");
    EXPECT_EQ(name_of(5), "Host a LAN game");
    EXPECT_EQ(name_of(7), "Second player on this computer");
    EXPECT_EQ(value_of(7), "(not in this game)");
    EXPECT_FALSE(netui_page_item_enabled(7));
    EXPECT_FALSE(netui_page_item_adjustable(0));

    // A real LAN host on a free port answers the search; a second game is
    // the scripted server.
    int port = test_free_port();
    ASSERT_TRUE(netd_start(port, &ugame));
    netd_set_host_name("Host A");
    net_discover_set_loopback_only(1);
    net_discover_set_port(port);
    netui_page_item_change(6, 0);
    EXPECT_EQ(value_of(6), "searching...");
    wait_until([] {
        netd_pump();
        net_pump();
        return net_found_count() >= 1;
    });
    ASSERT_EQ(net_found_count(), 1);
    found_answer(srv.port(), "Host B");
    ASSERT_EQ(netui_page_item_count(), 10);
    EXPECT_EQ(name_of(9), "Join");
    EXPECT_NE(value_of(8).find("Host A"), std::string::npos) << value_of(8);
    EXPECT_NE(value_of(9).find("Host B"), std::string::npos) << value_of(9);
    netui_page_item_change(9, 1);  // Left/Right do nothing
    EXPECT_TRUE(requests().empty());
    netui_page_item_change(9, 0);
    std::vector<NetMsg> got;
    wait_until([&] { return !(got = requests()).empty(); });
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].type, NET_MSG_HELLO);

    // The hook row.
    netui_set_second_player_hook(test_hook, "Second player on this computer", "two guns");
    EXPECT_TRUE(netui_page_item_enabled(7));
    EXPECT_EQ(value_of(7), "two guns");
    netui_page_item_change(7, 0);
    EXPECT_EQ(hook_calls, 1);
    EXPECT_STREQ(menu_hint_text, "hook ran");
    EXPECT_EQ(menu_hint_frames, 600);
}

TEST_F(NetUi, OnlineRowsReadinessAndRooms) {
    go_online();
    ASSERT_EQ(netui_page_item_count(), 17);
    EXPECT_EQ(name_of(0), "Lobby / chat...");
    EXPECT_EQ(name_of(3), "Disconnect");
    EXPECT_EQ(value_of(8), "No  (Enter: ready)");
    EXPECT_EQ(name_of(12), "Player 1");
    EXPECT_EQ(value_of(12), "Anna   Left");
    EXPECT_EQ(value_of(13), "Me   Right   (you)");
    EXPECT_EQ(value_of(14), "Ωmega   ready");
    EXPECT_EQ(name_of(15), "Room 3");
    EXPECT_EQ(value_of(15), "ours  3/4  lobby  (you are here)");
    EXPECT_EQ(value_of(16), "old  0/4  lobby  [other version]");
    for (int i = 12; i <= 14; i++) EXPECT_FALSE(netui_page_item_enabled(i)) << i;
    EXPECT_TRUE(netui_page_item_enabled(15));
    EXPECT_FALSE(netui_page_item_enabled(16));
    EXPECT_FALSE(netui_page_item_enabled(9));
    EXPECT_EQ(value_of(9), "waiting for everyone to be Ready");
    netui_page_item_change(9, 0);  // Start while not everyone is ready: nothing
    netui_page_item_change(8, 0);  // ready
    bool ready_sent = false;
    for (const NetMsg &m : requests()) ready_sent |= m.type == NET_MSG_READY && m.ready == 1;
    EXPECT_TRUE(ready_sent);
    roster({{0, 1, "Anna"}, {1, 1, "Me"}, {2, 1, "Ωmega"}});
    EXPECT_TRUE(netui_page_item_enabled(9));
    EXPECT_EQ(value_of(9), "Start!");
    netui_page_item_change(9, 0);
    bool start_sent = false;
    for (const NetMsg &m : requests()) start_sent |= m.type == NET_MSG_START;
    EXPECT_TRUE(start_sent);
}

TEST_F(NetUi, PageTextEntry) {
    menu_set_open(true);
    netui_page_item_change(2, 0);  // the name
    EXPECT_TRUE(menu_capture_active());
    SDL_Event e = key_event(SDL_SCANCODE_BACKSPACE);
    std::string name = net_player_name();
    for (size_t i = 0; i < name.size(); i++) menu_handle_event(&e);
    for (const char *t : {"Zo", "\xC3\xAB", "\xC3\xA9"}) {  // "Zoëé"
        SDL_Event te = text_event(t);
        menu_handle_event(&te);
    }
    EXPECT_EQ(value_of(2), "Zo\xC3\xAB\xC3\xA9_");
    menu_handle_event(&e);  // removes the whole "é"
    EXPECT_EQ(value_of(2), "Zo\xC3\xAB_");
    SDL_Event enter = key_event(SDL_SCANCODE_RETURN);
    menu_handle_event(&enter);
    EXPECT_FALSE(menu_capture_active());
    EXPECT_STREQ(net_player_name(), "Zo\xC3\xAB");
    EXPECT_NE(file().find("net_name = Zo\xC3\xAB"), std::string::npos) << file();

    // Escape leaves the server as it was; the buffer holds 127 bytes.
    netui_page_item_change(1, 0);
    std::string long_text(200, 'x');
    SDL_Event te = text_event("é");
    for (int i = 0; i < 63; i++) menu_handle_event(&te);  // 126 bytes
    menu_handle_event(&te);                              // would be 128: left out
    SDL_Event x = text_event("x");
    menu_handle_event(&x);
    EXPECT_EQ(strlen(netui_state()->page_edit_buffer), 127u);
    SDL_Event esc = key_event(SDL_SCANCODE_ESCAPE);
    menu_handle_event(&esc);
    EXPECT_FALSE(menu_capture_active());
    EXPECT_EQ(netui_state()->page_edit_kind, 0);
    EXPECT_STREQ(netui_server, NETUI_PUBLIC_SERVER);
    // While an entry runs, rows do not act.
    netui_page_item_change(1, 0);
    netui_page_item_change(5, 0);
    EXPECT_FALSE(netd_is_running());
    menu_handle_event(&esc);
}

TEST_F(NetUi, QuickChat) {
    go_online();
    menu_step({});
    // The T that opens it is not typed.
    auto r = menu_step({key_event(SDL_SCANCODE_T), text_event("t"), key_event(SDL_SCANCODE_T, false)});
    EXPECT_EQ(r, std::vector<bool>({true, true, true}));
    EXPECT_TRUE(netui_state()->quick_chat_open);
    EXPECT_STREQ(netui_state()->edit_buffer, "");
    EXPECT_NE(drawn_window("chat"), nullptr);
    // T on an empty line closes it.
    menu_step({key_event(SDL_SCANCODE_T)});
    EXPECT_FALSE(netui_state()->quick_chat_open);
    // Escape closes it.
    menu_step({key_event(SDL_SCANCODE_T), text_event("T"), key_event(SDL_SCANCODE_T, false)});
    menu_step({text_event("ab"), key_event(SDL_SCANCODE_ESCAPE)});
    EXPECT_FALSE(netui_state()->quick_chat_open);
    EXPECT_TRUE(said().empty());
    // Enter sends and closes; "t" typed later is text.
    menu_step({key_event(SDL_SCANCODE_T), text_event("t"), key_event(SDL_SCANCODE_T, false)});
    menu_step({text_event("hi t"), key_event(SDL_SCANCODE_T), text_event("t"), key_event(SDL_SCANCODE_RETURN)});
    EXPECT_FALSE(netui_state()->quick_chat_open);
    EXPECT_EQ(said(), std::vector<std::string>({"hi tt"}));
    // Ctrl+T and T while offline are not taken.
    r = menu_step({key_event(SDL_SCANCODE_T, true, false, KMOD_LCTRL)});
    EXPECT_FALSE(r[0]);
}

TEST_F(NetUi, LobbyChatLineStaysOpen) {
    go_online();
    menu_set_open(true);
    menu_step({});
    ASSERT_TRUE(netui_state()->window_open);
    ASSERT_NE(drawn_window("Lobby"), nullptr);
    EXPECT_EQ(netui_state()->edit_kind, 3);
    menu_step({text_event("hello"), key_event(SDL_SCANCODE_RETURN)});
    EXPECT_EQ(netui_state()->edit_kind, 3);
    EXPECT_STREQ(netui_state()->edit_buffer, "");
    menu_step({text_event("again"), key_event(SDL_SCANCODE_KP_ENTER)});
    EXPECT_EQ(said(), std::vector<std::string>({"hello", "again"}));
    // Peers' text with format and ID characters is drawn as it is.
    net_chat_add("Anna: %s%n ## 100%", 0, 0);
    menu_step({});
    // Escape ends the line, a second Escape closes the window.
    menu_step({key_event(SDL_SCANCODE_ESCAPE)});
    EXPECT_EQ(netui_state()->edit_kind, 0);
    EXPECT_TRUE(netui_state()->window_open);
    menu_step({key_event(SDL_SCANCODE_ESCAPE)});
    EXPECT_FALSE(netui_state()->window_open);
}

TEST_F(NetUi, PopupAndSessionHint) {
    go_online();
    menu_step({});
    EXPECT_EQ(drawn_window("chat"), nullptr);
    for (int i = 0; i < 7; i++) net_chat_addf("line %d", i);
    uint32_t before = SDL_GetTicks();
    menu_step({});
    ImGuiWindow *w = drawn_window("chat");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Size.y, 5 * 20 + 12);
    EXPECT_EQ(w->Pos.x, 8);
    EXPECT_EQ(w->Pos.y, 960 - (5 * 20 + 12) - 44);
    EXPECT_EQ(w->Size.x, 620);
    EXPECT_GE(netui_state()->popup_until, before + 10000);
    EXPECT_LE(netui_state()->popup_until, SDL_GetTicks() + 10000);
    EXPECT_EQ(menu_hint_frames, 0);
    netui_state()->popup_until = SDL_GetTicks() - 1;  // ten seconds later
    menu_step({});
    EXPECT_EQ(drawn_window("chat"), nullptr);
    // With the quick chat: 8 lines and the "Say" row.
    menu_step({key_event(SDL_SCANCODE_T), text_event("t"), key_event(SDL_SCANCODE_T, false)});
    w = drawn_window("chat");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Size.y, 7 * 20 + 42);
    menu_step({key_event(SDL_SCANCODE_ESCAPE)});
    // In a session: no popup, the hint instead.
    net_set_state(NET_SESSION);
    net_chat_addf("in the game");
    menu_step({});
    EXPECT_EQ(drawn_window("chat"), nullptr);
    EXPECT_STREQ(menu_hint_text, "New chat message  -  press T to read and reply");
    EXPECT_EQ(menu_hint_frames, 150);
    menu_step({});
    EXPECT_EQ(menu_hint_frames, 149);  // counted down by each closed-menu drawing
}

TEST_F(NetUi, WindowSwitchesOpenLobbyAndNewRoom) {
    setenv("ENG_NET_UI_WINDOW", "1", 1);
    setenv("ENG_NET_UI_NEWROOM", "1", 1);
    go_online();
    menu_step({});
    EXPECT_EQ(drawn_window("Lobby"), nullptr);  // only with the menu open
    menu_set_open(true);
    menu_step({});
    ASSERT_NE(drawn_window("Lobby"), nullptr);
    ImGuiWindow *d = drawn_window("New room");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(netui_state()->edit_buffer, "Test room");
    EXPECT_EQ(netui_state()->edit_kind, 4);
    EXPECT_EQ(d->Size.x, 400);
    EXPECT_EQ(d->Size.y, 150);
    menu_step({key_event(SDL_SCANCODE_RETURN)});
    EXPECT_FALSE(netui_state()->newroom_open);
    // Closing the menu closes the window; the switch is used once.
    menu_set_open(false);
    menu_step({});
    menu_set_open(true);
    menu_step({});
    EXPECT_FALSE(netui_state()->window_open);
    EXPECT_EQ(netui_state()->ui_window_env, 2);
}

TEST_F(NetUi, WindowSizesAndPublicServer) {
    struct Size {
        int w, h;
    } sizes[] = {{1280, 960}, {480, 360}};
    for (const Size &s : sizes) {
        SDL_SetWindowSize(SDL_GL_GetCurrentWindow(), s.w, s.h);
        netui_reset();
        menu_set_open(true);
        netui_page_item_change(0, 0);
        menu_step({});
        ImGuiWindow *w = drawn_window("Online play");
        ASSERT_NE(w, nullptr) << s.w;
        float ww = std::min(620, s.w - 16), wh = std::min(560, s.h - 16);
        EXPECT_EQ(w->Size.x, ww);
        EXPECT_EQ(w->Size.y, wh);
        EXPECT_EQ(w->Pos.x, (float)(int)((s.w - ww) / 2)) << s.w;
        EXPECT_EQ(w->Pos.y, (float)(int)((s.h - wh) / 2)) << s.h;
        menu_set_open(false);
        menu_step({});
    }
    SDL_SetWindowSize(SDL_GL_GetCurrentWindow(), 1280, 960);
    menu_set_open(true);
    netui_page_item_change(0, 0);
    menu_step({});
    // The default is a name that never resolves: no public server is set,
    // and the window says how to set one.
    click((std::string("Connect to Parlora  (") + NETUI_PUBLIC_SERVER + ")").c_str());
    EXPECT_STREQ(netui_state()->window_message,
                 "No public server is set: type one under Custom server below, or start with --server HOST.");
    // At window scale 1 it shows whole, on two lines, as does everything else.
    // (Shown again so that it is centred in the smaller window; the page's
    // drop-down behind it scrolls there, so only cuts at the sides count.)
    SDL_SetWindowSize(SDL_GL_GetCurrentWindow(), 640, 480);
    netui_state()->window_open = false;
    menu_step({});
    netui_state()->window_open = true;
    menu_step({});
    mw_cut_reset();
    menu_step({});
    for (int i = 0; i < mw_cut_count(); i++)
        if (mw_cut_at(i)->sideways) ADD_FAILURE() << "cut: " << mw_cut_at(i)->text;
    SDL_SetWindowSize(SDL_GL_GetCurrentWindow(), 1280, 960);
    menu_step({});
    click("Connect to custom server");
    EXPECT_STREQ(netui_state()->window_message, "Type an address in the box above first.");
    click("(click here, type an address, press Enter)");
    EXPECT_EQ(netui_state()->edit_kind, 2);
    menu_step({text_event("nowhere.invalid:1234"), key_event(SDL_SCANCODE_RETURN)});
    EXPECT_STREQ(netui_server, "nowhere.invalid:1234");
    EXPECT_NE(file().find("net_server = nowhere.invalid:1234"), std::string::npos);
    click("Connect to custom server");
    EXPECT_STREQ(netui_state()->window_message, "nowhere.invalid:1234 did not resolve");
    // The custom server, on a port of this machine, connects.
    netui_state()->edit_kind = 0;
    snprintf(netui_server, sizeof netui_server, "127.0.0.1:%d", srv.port());
    menu_step({});
    click("Connect to custom server");
    std::vector<NetMsg> got;
    wait_until([&] { return !(got = requests()).empty(); });
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].type, NET_MSG_HELLO);
    click("Close");
    EXPECT_FALSE(netui_state()->window_open);
}

TEST_F(NetUi, LobbyButtons) {
    go_online();
    menu_set_open(true);
    menu_step({});
    ASSERT_EQ(netui_state()->edit_kind, 3);
    click("Ready");  // ends the chat line, then asks to be ready
    EXPECT_EQ(netui_state()->edit_kind, 0);
    bool ready_sent = false;
    for (const NetMsg &m : requests()) ready_sent |= m.type == NET_MSG_READY && m.ready == 1;
    EXPECT_TRUE(ready_sent);
    click("+ New room...");
    EXPECT_TRUE(netui_state()->newroom_open);
    EXPECT_STREQ(netui_state()->edit_buffer, "PLAYER's room");
    menu_step({});
    ASSERT_NE(drawn_window("New room"), nullptr);
    click("Cancel");
    EXPECT_FALSE(netui_state()->newroom_open);
    EXPECT_EQ(netui_state()->edit_kind, 0);
    click("Disconnect");
    EXPECT_FALSE(net_is_online());
    menu_step({});
    EXPECT_NE(drawn_window("Online play"), nullptr);  // the window follows the state
}

TEST_F(NetUi, SettingsHookButtonAndCuts) {
    // The settings reach the page's server and the client's name.
    cfg_set_str("net_server", "myhost.invalid:1234");
    cfg_set_str("net_name", "Zoë");
    netui_page();
    EXPECT_STREQ(netui_server, "myhost.invalid:1234");
    EXPECT_STREQ(net_server_name(), "myhost.invalid:1234");
    EXPECT_STREQ(net_player_name(), "Zoë");
    // A name given at start-up (the second copy's) is kept over the saved one.
    setenv("QP7_NET_NAME", "Zoë 2", 1);
    net_set_name("Zoë 2");
    netui_page();
    unsetenv("QP7_NET_NAME");
    EXPECT_STREQ(net_player_name(), "Zoë 2");
    // The page's Connect with a reserved name is not looked up; with the
    // default one the status says that no public server is set.
    netui_page_item_change(3, 0);
    EXPECT_FALSE(net_is_online());
    char status[128];
    net_status_text(status, sizeof status);
    EXPECT_NE(std::string(status).find("myhost.invalid"), std::string::npos) << status;
    snprintf(netui_server, sizeof netui_server, "%s", NETUI_PUBLIC_SERVER);
    netui_page_item_change(3, 0);
    net_status_text(status, sizeof status);
    EXPECT_STREQ(status, "Offline (no public server is set: type one in the Server row)");

    // The second-player button of the window.
    netui_set_second_player_hook(test_hook, nullptr, "two guns, one each");
    menu_set_open(true);
    netui_page_item_change(0, 0);
    menu_step({});
    click("Second player on this computer");
    EXPECT_EQ(hook_calls, 1);
    EXPECT_FALSE(netui_state()->window_open);
    EXPECT_STREQ(netui_state()->window_message, "hook ran");
    EXPECT_STREQ(menu_hint_text, "hook ran");

    // A room name made from a long name is cut on a character boundary:
    // 15 bytes of "a" and a two-byte letter would cross 16.
    net_set_name("aaaaaaaaaaaaaaaé");
    go_online();
    netui_page_item_change(11, 0);
    EXPECT_STREQ(netui_state()->page_edit_buffer, "aaaaaaaaaaaaaaa's room");
    SDL_Event esc = key_event(SDL_SCANCODE_ESCAPE);
    menu_handle_event(&esc);
    // The windows' entry holds 96 bytes.
    netui_page_item_change(0, 0);
    menu_step({});
    ASSERT_EQ(netui_state()->edit_kind, 3);
    std::string many(120, 'x');
    menu_step({text_event(many.substr(0, 31).c_str()), text_event(many.substr(0, 31).c_str()),
               text_event(many.substr(0, 31).c_str()), text_event("yyyyyy")});
    EXPECT_EQ(strlen(netui_state()->edit_buffer), 96u);
}

// What the windows draw, read back from the drawable: each window shows
// its text, and what changes between two pictures (chat lines arriving, a
// typed line) changes inside the window that shows it and nowhere else.
// QP7_NETUI_PICTURES=folder also saves the pictures for a look by hand.
TEST_F(NetUi, Pictures) {
    struct Shot {
        int w = 0, h = 0;
        std::vector<unsigned char> px;  // RGB, rows from the top
        uint32_t at(int x, int y) const {
            const unsigned char *p = &px[((size_t)y * w + x) * 3];
            return (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
        }
    };
    const char *dir = getenv("QP7_NETUI_PICTURES");
    auto shot = [&](const char *name) {
        Shot s;
        SDL_GL_GetDrawableSize(SDL_GL_GetCurrentWindow(), &s.w, &s.h);
        std::vector<unsigned char> rows((size_t)s.w * s.h * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, s.w, s.h, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
        s.px.resize(rows.size());
        for (int y = 0; y < s.h; y++)
            memcpy(&s.px[(size_t)y * s.w * 3], &rows[(size_t)(s.h - 1 - y) * s.w * 3], (size_t)s.w * 3);
        if (dir) {
            std::ofstream f(std::string(dir) + "/" + name + ".ppm", std::ios::binary);
            f << "P6\n" << s.w << " " << s.h << "\n255\n";
            f.write((const char *)s.px.data(), (std::streamsize)s.px.size());
        }
        return s;
    };
    struct Box {
        int x0, y0, x1, y1;  // inclusive; x0 > x1 when empty
    };
    auto window_box = [](const char *name, const Shot &s) {
        ImGuiWindow *w = drawn_window(name);
        if (!w) return Box{1, 1, 0, 0};
        return Box{std::max(0, (int)w->Pos.x), std::max(0, (int)w->Pos.y),
                   std::min(s.w - 1, (int)(w->Pos.x + w->Size.x)), std::min(s.h - 1, (int)(w->Pos.y + w->Size.y))};
    };
    // Pixels of the box that differ from its most common colour (text, frames).
    auto marks_in = [](const Shot &s, Box b) {
        std::map<uint32_t, long> seen;
        for (int y = b.y0; y <= b.y1; y++)
            for (int x = b.x0; x <= b.x1; x++) seen[s.at(x, y)]++;
        long most = 0, all = 0;
        for (const auto &kv : seen) {
            most = std::max(most, kv.second);
            all += kv.second;
        }
        return all - most;
    };
    // The pixels that differ between two pictures, and their bounding box.
    auto changes = [](const Shot &a, const Shot &b, Box *box) {
        long n = 0;
        *box = Box{a.w, a.h, -1, -1};
        for (int y = 0; y < a.h; y++)
            for (int x = 0; x < a.w; x++) {
                if (a.at(x, y) == b.at(x, y)) continue;
                n++;
                box->x0 = std::min(box->x0, x);
                box->y0 = std::min(box->y0, y);
                box->x1 = std::max(box->x1, x);
                box->y1 = std::max(box->y1, y);
            }
        return n;
    };
    auto inside = [](Box in, Box out) {
        return in.x0 >= out.x0 && in.y0 >= out.y0 && in.x1 <= out.x1 && in.y1 <= out.y1;
    };
    auto text = [](Box b) {
        return "(" + std::to_string(b.x0) + "," + std::to_string(b.y0) + ")-(" + std::to_string(b.x1) + "," +
               std::to_string(b.y1) + ")";
    };

    // The "Online play" window with its rows of text.
    menu_set_open(true);
    netui_page_item_change(0, 0);
    menu_step({});
    Shot online = shot("online_play");
    ASSERT_EQ(online.w, 1280);
    ASSERT_EQ(online.h, 960);
    Box play = window_box("Online play", online);
    ASSERT_LT(play.x0, play.x1) << "no \"Online play\" window";
    EXPECT_GT(marks_in(online, play), 500) << text(play);

    // The lobby; three chat lines appear in it.
    go_online();
    menu_step({});
    menu_step({});
    Shot quiet = shot("lobby_quiet");
    for (int i = 0; i < 3; i++) net_chat_addf("Anna: line %d", i);
    menu_step({});
    menu_step({});
    Shot lobby = shot("lobby");
    Box lb = window_box("Lobby", lobby);
    ASSERT_LT(lb.x0, lb.x1) << "no \"Lobby\" window";
    EXPECT_GT(marks_in(lobby, lb), 500) << text(lb);
    Box changed;
    EXPECT_GT(changes(quiet, lobby, &changed), 100) << "the chat lines drew nothing";
    EXPECT_TRUE(inside(changed, lb)) << "changed " << text(changed) << ", the lobby " << text(lb);
    menu_set_open(false);

    // The quick chat line over the game; "hello" typed into it.
    menu_step({key_event(SDL_SCANCODE_T), text_event("t"), key_event(SDL_SCANCODE_T, false)});
    menu_step({});
    Shot empty_line = shot("quick_chat_empty");
    menu_step({text_event("hello")});
    Shot typed = shot("quick_chat");
    Box chat = window_box("chat", typed);
    ASSERT_LT(chat.x0, chat.x1) << "no \"chat\" window";
    EXPECT_GT(changes(empty_line, typed, &changed), 30) << "the typed text drew nothing";
    EXPECT_TRUE(inside(changed, chat)) << "changed " << text(changed) << ", the chat line " << text(chat);
    menu_step({key_event(SDL_SCANCODE_ESCAPE)});
}

}  // namespace
