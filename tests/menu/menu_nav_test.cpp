// Menu navigation and event routing: actions on 1 and 5 pages, counts that
// change or are 0, keys and repeats, pad buttons and hats, overlays, the key
// capture and the event handler, and indices that pages never see out of range.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "menu/menu.h"
#include "menu/menu_backend.h"
#include "menu/menu_state.h"
#include "menu_test_util.h"

namespace {

// The selection as the menu reports it. Item -1 is the title row; rows count from 0.
struct Sel {
    int32_t page, item;
};
Sel selection() {
    Sel s;
    menu_current(&s.page, &s.item);
    return s;
}

// One pair for each change call a page received: the row, then -1 for left, 1 for right or 0 for
// enter.
typedef std::vector<std::pair<int, int>> Changes;

// A context with only the test pages registered.
class MenuNav : public ::testing::Test {
protected:
    // The registered records write into these objects, so a test reads back from pages[i] what the
    // menu asked of page i.
    TestPage pages[5];
    void SetUp() override {
        unsetenv("ENG_UI_OPEN");
        ASSERT_TRUE(menu_test_window(320, 240)) << SDL_GetError();
        ASSERT_TRUE(menu_init(SDL_GL_GetCurrentWindow()));
        // Clearing after menu_init drops the pages that start-up registers, so the first page
        // added here is page 0. With the two calls the other way round every page number in the
        // tests would be off by three.
        menu_clear_registry();
    }
    void TearDown() override {
        menu_shutdown();
        // The registry must let go of the records before the fixture's pages are destroyed.
        menu_clear_registry();
        menu_test_close_window();
    }
    // Registers the first n test pages with the same row count. Registration order gives the page
    // numbers, so pages[i] is page i only when the registry was empty before.
    void add(int n, int count) {
        static const char *names[] = {"One", "Two", "Three", "Four", "Five"};
        for (int i = 0; i < n; i++) {
            pages[i].count = count;
            menu_add_page(test_page_record(i, &pages[i], names[i]));
        }
    }
};

// One navigation step: the set-up, the start selection, the action number, and the state wanted
// afterwards. count_step is how much the page's count changes from query to query; the defaults
// stand for no change calls, a page whose rows are all adjustable and enabled, and a menu that
// stays open.
struct NavCase {
    const char *what;
    int pages, count, count_step;
    int page, item, action;
    int want_page, want_item;
    Changes changes = {};
    std::vector<int> not_adjustable = {}, not_enabled = {};
    bool want_open = true;
};

// Up and down run in a ring that includes the title row: with 5 rows, up from -1 gives 4 and down
// from 4 gives -1. An item beyond the count uses up the action: with 3 rows, up from 99 gives 2,
// not 1, and enter from 50 gives 2 without a change call. Changing page from a row lands on row 0,
// or on -1 when the new page has no rows.
TEST_F(MenuNav, ActionTable) {
    const NavCase cases[] = {
        {"up from the title row", 5, 5, 0, 2, -1, 0, 2, 4, {}},
        {"up from row 0", 5, 5, 0, 2, 0, 0, 2, -1, {}},
        {"up from row 3", 5, 5, 0, 2, 3, 0, 2, 2, {}},
        {"down from the title row", 5, 5, 0, 2, -1, 1, 2, 0, {}},
        {"down from the last row", 5, 5, 0, 2, 4, 1, 2, -1, {}},
        {"down from row 2", 5, 5, 0, 2, 2, 1, 2, 3, {}},
        {"left on the title row wraps", 5, 5, 0, 0, -1, 2, 4, -1, {}},
        {"right on the title row wraps", 5, 5, 0, 4, -1, 3, 0, -1, {}},
        {"left on a row", 5, 5, 0, 2, 2, 2, 2, 2, {{2, -1}}},
        {"right on a row", 5, 5, 0, 2, 2, 3, 2, 2, {{2, 1}}},
        {"left on a fixed row", 5, 5, 0, 2, 1, 2, 2, 1, {}, {1}},
        {"right on a fixed row", 5, 5, 0, 2, 1, 3, 2, 1, {}, {1}},
        {"enter on the title row", 5, 5, 0, 2, -1, 4, 2, 0, {}},
        {"enter on a row", 5, 5, 0, 2, 3, 4, 2, 3, {{3, 0}}},
        {"enter on a disabled row", 5, 5, 0, 2, 3, 4, 2, 3, {}, {}, {3}},
        {"close", 5, 5, 0, 2, 3, 5, 2, 3, {}, {}, {}, false},
        {"previous page wraps", 5, 5, 0, 0, 3, 6, 4, 0, {}},
        {"next page wraps", 5, 5, 0, 4, -1, 7, 0, 0, {}},
        {"one page: left", 1, 5, 0, 0, -1, 2, 0, -1, {}},
        {"one page: right", 1, 5, 0, 0, -1, 3, 0, -1, {}},
        {"one page: next page", 1, 5, 0, 0, 3, 7, 0, 0, {}},
        {"no rows: up", 5, 0, 0, 1, -1, 0, 1, -1, {}},
        {"no rows: down", 5, 0, 0, 1, -1, 1, 1, -1, {}},
        {"no rows: enter", 5, 0, 0, 1, -1, 4, 1, -1, {}},
        {"no rows: next page", 5, 0, 0, 1, -1, 7, 2, -1, {}},
        {"count shrinks between queries", 5, 5, -2, 1, -1, 0, 1, 2, {}},
        {"left beyond the count calls nothing", 5, 3, 0, 1, 99, 2, 1, 2, {}},
        {"right beyond the count calls nothing", 5, 3, 0, 1, 3, 3, 1, 2, {}},
        {"enter beyond the count calls nothing", 5, 3, 0, 1, 50, 4, 1, 2, {}},
        {"up beyond the count", 5, 3, 0, 1, 99, 0, 1, 2, {}},
        {"another value only clamps", 5, 3, 0, 1, 99, 8, 1, 2, {}},
        {"a negative value only clamps", 5, 3, 0, 1, 7, -1, 1, 2, {}},
    };
    for (const NavCase &c : cases) {
        SCOPED_TRACE(c.what);
        menu_clear_registry();
        // A fresh TestPage also empties the recorded changes and indices, which would otherwise
        // carry over from the case before.
        for (TestPage &p : pages) p = TestPage();
        add(c.pages, c.count);
        pages[c.page].not_adjustable = c.not_adjustable;
        pages[c.page].not_enabled = c.not_enabled;
        menu_select(c.page, c.item);
        menu_set_open(true);
        menu_select(c.page, c.item);  // opening may have reset an item beyond the count
        // Set only now, so that the queries made while opening do not use it up. In the shrinking
        // case the navigation starts from 5 rows and must end on row 2, the last of 3, instead of
        // row 4.
        pages[c.page].count_step = c.count_step;
        menu_navigate(c.action);
        Sel s = selection();
        EXPECT_EQ(s.page, c.want_page);
        EXPECT_EQ(s.item, c.want_item);
        EXPECT_EQ(pages[c.page].changes, c.changes);
        EXPECT_EQ(menu_is_open(), c.want_open);
        // The pages that were not selected are checked too, since a page change can query a
        // neighbour. 5 is the largest count in the table.
        for (const TestPage &p : pages)
            for (int i : p.seen) EXPECT_TRUE(i >= 0 && i < 5) << i;
    }
}

// One long sequence on shared state: each step starts from the selection the step before left, so
// steps cannot be moved or removed on their own.
TEST_F(MenuNav, RegistryStateAndScriptKeys) {
    add(5, 4);
    TestPage extra;
    // Three more records, all writing to the same TestPage, fill pages 5 to 7. Together with the
    // five from add() that makes 8, the most the registry takes.
    for (int k = 5; k < 8; k++) menu_add_page(test_page_record(k, &extra, "More"));
    menu_add_page(test_page_record(7, &extra, "Ninth"));  // dropped silently
    menu_select(8, 0);                                   // out of range: nothing
    // Page 0 is still selected, which also shows that the ninth page did not get number 8.
    EXPECT_EQ(selection().page, 0);
    menu_select(7, 2);
    EXPECT_EQ(selection().page, 7);
    menu_select(2, -5);  // stored as the title row
    EXPECT_EQ(selection().item, -1);
    menu_select(2, 99);  // kept until a navigation action clamps it
    EXPECT_EQ(selection().item, 99);
    menu_set_open(true);  // opening with an item beyond the count: row 0
    EXPECT_EQ(selection().item, 0);

    // "udlrobpn" are the actions 0..7; other letters are ignored.
    menu_select(2, 1);
    menu_script_key('d');
    EXPECT_EQ(selection().item, 2);
    menu_script_key('u');
    menu_script_key('u');
    EXPECT_EQ(selection().item, 0);
    // On row 0 these three record right, left and enter, in that order: {0, 1}, {0, -1}, {0, 0}.
    menu_script_key('r');
    menu_script_key('l');
    menu_script_key('o');
    EXPECT_EQ(pages[2].changes, (Changes{{0, 1}, {0, -1}, {0, 0}}));
    menu_script_key('n');
    EXPECT_EQ(selection().page, 3);
    // From page 3 two steps back give page 1.
    menu_script_key('p');
    menu_script_key('p');
    EXPECT_EQ(selection().page, 1);
    menu_script_key('x');
    // Letters are case-sensitive: a capital U is ignored like x and the zero character.
    menu_script_key('U');
    menu_script_key(0);
    EXPECT_EQ(selection().page, 1);
    EXPECT_TRUE(menu_is_open());
    menu_script_key('b');
    EXPECT_FALSE(menu_is_open());

    // Without a context the menu consumes nothing, draws nothing and does not
    // open; the selection and registration still work.
    menu_shutdown();
    SDL_Event e = key_event(SDL_SCANCODE_RETURN);
    menu_set_open(true);
    EXPECT_FALSE(menu_is_open());
    EXPECT_FALSE(menu_handle_event(&e));
    // Navigation needs only the registry: row 1 of 4 goes down to row 2 although nothing can be
    // drawn.
    menu_select(4, 1);
    menu_navigate(1);
    EXPECT_EQ(selection().item, 2);
    menu_hint("no context", 3);
    EXPECT_STREQ(menu_hint_text, "no context");
    EXPECT_EQ(menu_hint_frames, 3);
    // A long hint is cut to 199 characters, not refused.
    menu_hint(std::string(300, 'h').c_str(), 1);
    EXPECT_EQ(strlen(menu_hint_text), 199u);
    // Null counts as an empty text and replaces the hint before it.
    menu_hint(nullptr, 2);
    EXPECT_STREQ(menu_hint_text, "");
    bool quit = false;
    // False asks for a plain quit, true for a restart. menu_frame passes the request to the
    // caller's flag even without a context, and the request still reads as set afterwards.
    menu_request_quit(false);
    menu_frame(&quit);
    EXPECT_TRUE(quit);
    EXPECT_TRUE(menu_quit_requested());
    EXPECT_FALSE(menu_restart_requested());
    menu_request_quit(true);
    EXPECT_TRUE(menu_restart_requested());
    // The calls from here on only have to return without a context; a null quit pointer is
    // accepted as well.
    menu_frame(nullptr);
    menu_input_begin();
    menu_input_end();
    menu_text_linef("nothing %d", 1);
    EXPECT_EQ(menu_font_for_size(30), nullptr);
}

// With a window and context: routing of real events.
class MenuRouting : public ::testing::Test {
protected:
    // Start-up registers three pages of its own first, so pages[i] is page i + 3 here: pages[2] is
    // page 5 and pages[4] is page 7.
    TestPage pages[5];
    void SetUp() override {
        unsetenv("ENG_UI_OPEN");
        // Cleared before menu_init, unlike in MenuNav, so that the start-up pages stay and the
        // routing runs on a registry of 8 pages.
        menu_clear_registry();
        ASSERT_TRUE(menu_test_window(640, 480)) << SDL_GetError();
        ASSERT_TRUE(menu_init(SDL_GL_GetCurrentWindow()));
        static const char *names[] = {"One", "Two", "Three", "Four", "Five"};
        for (int i = 0; i < 5; i++) menu_add_page(test_page_record(i, &pages[i], names[i]));
    }
    void TearDown() override {
        menu_shutdown();
        menu_clear_registry();
        menu_test_close_window();
    }
    // Page 5 (the third test page), row 2, open; changes forgotten.
    void reset() {
        for (TestPage &p : pages) p.changes.clear();
        // Opening also drops a capture that an earlier step left behind, even if the menu is open
        // already. The selection comes second so that row 2 holds whatever opening did to the
        // item.
        menu_set_open(true);
        menu_select(5, 2);
    }
};

// One event sent to the open menu at page 5, row 2, and the state wanted afterwards.
struct KeyCase {
    const char *what;
    SDL_Event e;
    int want_page, want_item;
    Changes changes = {};  // on page 5
    bool want_open = true;
};

// Arrow keys act on repeats as well; the other keys tried held down do not, so a held Return
// changes a value once and a held Tab turns one page. On a diagonal hat the vertical part wins:
// up-right from row 2 goes to row 1 and records no change. Page changes land on row 0.
TEST_F(MenuRouting, KeysPadButtonsAndHats) {
    using namespace std;
    const KeyCase cases[] = {
        {"Return", key_event(SDL_SCANCODE_RETURN), 5, 2, {{2, 0}}},
        {"held Return", key_event(SDL_SCANCODE_RETURN, true, true), 5, 2, {}},
        {"Space", key_event(SDL_SCANCODE_SPACE), 5, 2, {{2, 0}}},
        {"keypad Enter", key_event(SDL_SCANCODE_KP_ENTER), 5, 2, {{2, 0}}},
        {"Return released", key_event(SDL_SCANCODE_RETURN, false), 5, 2, {}},
        {"Escape", key_event(SDL_SCANCODE_ESCAPE), 5, 2, {}, false},
        {"held Escape", key_event(SDL_SCANCODE_ESCAPE, true, true), 5, 2, {}},
        {"Backspace", key_event(SDL_SCANCODE_BACKSPACE), 5, 2, {}, false},
        {"Tab", key_event(SDL_SCANCODE_TAB), 6, 0, {}},
        {"Shift+Tab", key_event(SDL_SCANCODE_TAB, true, false, KMOD_LSHIFT), 4, 0, {}},
        {"held Tab", key_event(SDL_SCANCODE_TAB, true, true), 5, 2, {}},
        {"Page Up", key_event(SDL_SCANCODE_PAGEUP), 4, 0, {}},
        {"Page Down", key_event(SDL_SCANCODE_PAGEDOWN), 6, 0, {}},
        {"held Page Down", key_event(SDL_SCANCODE_PAGEDOWN, true, true), 5, 2, {}},
        {"Up", key_event(SDL_SCANCODE_UP), 5, 1, {}},
        {"held Down repeats", key_event(SDL_SCANCODE_DOWN, true, true), 5, 3, {}},
        {"held Left repeats", key_event(SDL_SCANCODE_LEFT, true, true), 5, 2, {{2, -1}}},
        {"Right", key_event(SDL_SCANCODE_RIGHT), 5, 2, {{2, 1}}},
        {"another key", key_event(SDL_SCANCODE_F1), 5, 2, {}},
        {"pad A", pad_button(SDL_CONTROLLER_BUTTON_A), 5, 2, {{2, 0}}},
        {"pad A released", pad_button(SDL_CONTROLLER_BUTTON_A, false), 5, 2, {}},
        {"pad B", pad_button(SDL_CONTROLLER_BUTTON_B), 5, 2, {}, false},
        {"pad Start", pad_button(SDL_CONTROLLER_BUTTON_START), 5, 2, {}, false},
        {"pad right stick", pad_button(SDL_CONTROLLER_BUTTON_RIGHTSTICK), 5, 2, {}, false},
        {"pad left shoulder", pad_button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER), 4, 0, {}},
        {"pad right shoulder", pad_button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER), 6, 0, {}},
        {"pad up", pad_button(SDL_CONTROLLER_BUTTON_DPAD_UP), 5, 1, {}},
        {"pad down", pad_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN), 5, 3, {}},
        {"pad left", pad_button(SDL_CONTROLLER_BUTTON_DPAD_LEFT), 5, 2, {{2, -1}}},
        {"pad right", pad_button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT), 5, 2, {{2, 1}}},
        {"pad X", pad_button(SDL_CONTROLLER_BUTTON_X), 5, 2, {}},
        {"hat up", hat_event(SDL_HAT_UP), 5, 1, {}},
        {"hat up-right is up", hat_event(SDL_HAT_RIGHTUP), 5, 1, {}},
        {"hat down", hat_event(SDL_HAT_DOWN), 5, 3, {}},
        {"hat down-left is down", hat_event(SDL_HAT_LEFTDOWN), 5, 3, {}},
        {"hat left", hat_event(SDL_HAT_LEFT), 5, 2, {{2, -1}}},
        {"hat right", hat_event(SDL_HAT_RIGHT), 5, 2, {{2, 1}}},
        {"hat centred", hat_event(SDL_HAT_CENTERED), 5, 2, {}},
        {"mouse motion", mouse_motion(10, 10), 5, 2, {}},
        {"text", text_event("a"), 5, 2, {}},
    };
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        // The open menu takes the event even when it has no use for it, such as F1 or a key
        // release, so that it does not reach the game behind.
        EXPECT_TRUE(menu_handle_event(&c.e));
        Sel s = selection();
        EXPECT_EQ(s.page, c.want_page);
        EXPECT_EQ(s.item, c.want_item);
        EXPECT_EQ(pages[2].changes, c.changes);
        EXPECT_EQ(menu_is_open(), c.want_open);
        // Closed, the same event is the host's.
        menu_set_open(false);
        EXPECT_FALSE(menu_handle_event(&c.e));
    }
}

// Overlay callbacks get no user pointer, so the test steers them and reads them back through these
// globals. They outlive a fixture: a test that sets a flag has to put it back.
std::vector<int> overlay_calls;
bool ov_consume[5];
bool ov_wants;
// The open state passed to the latest overlay call.
bool ov_seen_open;
// One function per overlay number, so that the call list shows which overlays were asked and in
// what order.
template <int K>
bool ov_event(const SDL_Event *, bool open) {
    overlay_calls.push_back(K);
    ov_seen_open = open;
    return ov_consume[K];
}
bool ov_wants_input() { return ov_wants; }
// Only overlay 1 can claim input. There is one more entry than the menu accepts.
const MenuOverlay overlays[5] = {{nullptr, ov_event<0>, nullptr},
                                 {nullptr, ov_event<1>, ov_wants_input},
                                 {nullptr, ov_event<2>, nullptr},
                                 {nullptr, ov_event<3>, nullptr},
                                 {nullptr, ov_event<4>, nullptr}};

TEST_F(MenuRouting, OverlaysComeFirstInOrder) {
    for (const MenuOverlay &o : overlays) menu_add_overlay(&o);  // the fifth is dropped
    for (bool &c : ov_consume) c = false;
    ov_wants = false;
    SDL_Event down = key_event(SDL_SCANCODE_DOWN);
    reset();
    // Opening and selecting come before this, so the list holds only the calls made for the one
    // event below.
    overlay_calls.clear();
    EXPECT_TRUE(menu_handle_event(&down));
    EXPECT_EQ(overlay_calls, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(ov_seen_open);
    EXPECT_EQ(selection().item, 3);

    // The event stops at the first overlay that takes it: 0 passes it on, 1 takes it, and 2 and 3
    // are not asked.
    ov_consume[1] = true;
    overlay_calls.clear();
    EXPECT_TRUE(menu_handle_event(&down));
    EXPECT_EQ(overlay_calls, (std::vector<int>{0, 1}));
    EXPECT_EQ(selection().item, 3);  // the overlay took it
    menu_set_open(false);
    EXPECT_TRUE(menu_handle_event(&down));  // overlays see events also while closed
    EXPECT_FALSE(ov_seen_open);
    ov_consume[1] = false;
    // With no overlay taking it and the menu closed, the event is left to the host.
    EXPECT_FALSE(menu_handle_event(&down));

    // An overlay that wants input keeps keys, text and pad buttons from the
    // menu; the mouse still goes to the widgets.
    reset();
    ov_wants = true;
    // Escape and pad B would close the menu and Down would move to row 3; the checks after the
    // loop show that none of them got through.
    for (const SDL_Event &e : {key_event(SDL_SCANCODE_DOWN), key_event(SDL_SCANCODE_ESCAPE),
                               key_event(SDL_SCANCODE_DOWN, false), text_event("x"),
                               pad_button(SDL_CONTROLLER_BUTTON_B)})
        EXPECT_TRUE(menu_handle_event(&e));
    EXPECT_TRUE(menu_is_open());
    EXPECT_EQ(selection().item, 2);
    // The typed x did not reach the widgets' text queue either.
    EXPECT_EQ(ImGui::GetIO().InputQueueCharacters.Size, 0);
    SDL_Event move = mouse_motion(33, 44);
    EXPECT_TRUE(menu_handle_event(&move));
    EXPECT_EQ(ImGui::GetIO().MousePos.x, 33);
    SDL_Event hat = hat_event(SDL_HAT_DOWN);
    EXPECT_TRUE(menu_handle_event(&hat));  // a hat is not a pad button: to the widgets, no navigation
    EXPECT_EQ(selection().item, 2);
    ov_wants = false;
}

// The scancodes handed to the capture callback; 0 means that the capture was cancelled.
std::vector<int> captured;
void *captured_user;
void capture_fn(int32_t sc, void *user) {
    captured.push_back(sc);
    captured_user = user;
}
// One entry per handler call: true for a call without an event, which is the cancel notice.
std::vector<bool> handled_null;
bool handler_done;
// Returning true ends the capture, so handler_done decides how many events the handler gets.
bool handler_fn(const SDL_Event *e, void *user) {
    handled_null.push_back(e == nullptr);
    captured_user = user;
    return handler_done;
}

// The two kinds of capture differ: a key capture ends itself at the first fresh key press, while
// an event handler stays until it returns true. Both keep events from navigation while they are
// active.
TEST_F(MenuRouting, KeyCaptureAndEventHandler) {
    int user = 0;
    reset();
    menu_capture_key(capture_fn, &user);
    EXPECT_TRUE(menu_capture_active());
    captured.clear();
    SDL_Event held = key_event(SDL_SCANCODE_A, true, true), up = key_event(SDL_SCANCODE_A, false),
              a = key_event(SDL_SCANCODE_A), pad_a = pad_button(SDL_CONTROLLER_BUTTON_A),
              move = mouse_motion(5, 5);
    // A repeat, a release, a pad button and a mouse move are swallowed but leave the capture
    // waiting. Refusing repeats and releases keeps the key that started the capture from being
    // taken as the answer.
    for (const SDL_Event *e : {&held, &up, &pad_a, &move}) EXPECT_TRUE(menu_handle_event(e));
    EXPECT_TRUE(captured.empty());
    EXPECT_TRUE(menu_capture_active());
    EXPECT_TRUE(menu_handle_event(&a));
    EXPECT_EQ(captured, std::vector<int>{SDL_SCANCODE_A});
    EXPECT_EQ(captured_user, &user);
    EXPECT_FALSE(menu_capture_active());
    // Neither pad A, which would normally enter row 2, nor the captured key reached the page.
    EXPECT_EQ(pages[2].changes, Changes{});

    SDL_Event esc = key_event(SDL_SCANCODE_ESCAPE), pad_b = pad_button(SDL_CONTROLLER_BUTTON_B);
    for (const SDL_Event *e : {&esc, &pad_b}) {
        captured.clear();
        // A capture serves once, so it is set again for each cancelling event.
        menu_capture_key(capture_fn, &user);
        EXPECT_TRUE(menu_handle_event(e));
        EXPECT_EQ(captured, std::vector<int>{0});
        EXPECT_TRUE(menu_is_open());  // the capture took the key
    }
    // Opening or closing drops a key capture without calling it.
    captured.clear();
    menu_capture_key(capture_fn, &user);
    menu_set_open(true);
    EXPECT_FALSE(menu_capture_active());
    EXPECT_TRUE(captured.empty());

    // The event handler: every event until it says done.
    handled_null.clear();
    handler_done = false;
    menu_capture_events(handler_fn, &user);
    EXPECT_TRUE(menu_handle_event(&esc));
    EXPECT_TRUE(menu_handle_event(&move));
    EXPECT_TRUE(menu_is_open());
    EXPECT_TRUE(menu_capture_active());
    // The handler also gets the event on which it finishes: Escape, the mouse move and A make
    // three calls, each with an event.
    handler_done = true;
    EXPECT_TRUE(menu_handle_event(&a));
    EXPECT_FALSE(menu_capture_active());
    EXPECT_EQ(handled_null, (std::vector<bool>{false, false, false}));
    // Closing sends its one cancel notice (no event); a key capture set
    // afterwards replaces a handler without a notice.
    handled_null.clear();
    handler_done = false;
    menu_capture_events(handler_fn, &user);
    menu_set_open(false);
    // Opening again adds no second notice, because closing already removed the handler.
    menu_set_open(true);
    EXPECT_EQ(handled_null, std::vector<bool>{true});
    menu_capture_events(handler_fn, &user);
    menu_capture_key(capture_fn, &user);
    EXPECT_EQ(handled_null, std::vector<bool>{true});
    menu_capture_events(handler_fn, &user);  // and the other way round
    EXPECT_TRUE(menu_capture_active());
    // Ends the last handler while user, whose address it holds, still exists.
    menu_set_open(false);
    EXPECT_FALSE(menu_capture_active());
}

// Device arrivals and removals always go on to the host.
TEST_F(MenuRouting, DeviceEventsAreNeverConsumed) {
    // The overlay would take whatever it is shown, so a result of false means that device events
    // are let through in spite of it.
    for (bool &c : ov_consume) c = true;
    menu_add_overlay(&overlays[1]);
    int user = 0;
    const Uint32 types[] = {SDL_JOYDEVICEADDED, SDL_JOYDEVICEREMOVED, SDL_CONTROLLERDEVICEADDED,
                            SDL_CONTROLLERDEVICEREMOVED};
    // The states are: 0 closed, 1 open, 2 key capture, 3 event handler, 4 overlay wanting input.
    // reset() at the top of each round drops the capture of the round before.
    for (int state = 0; state < 5; state++) {
        reset();
        ov_wants = state == 4;
        if (state == 0) menu_set_open(false);
        if (state == 2) menu_capture_key(capture_fn, &user);
        if (state == 3) menu_capture_events(handler_fn, &user);
        for (Uint32 t : types) {
            SDL_Event e = plain_event(t);
            EXPECT_FALSE(menu_handle_event(&e)) << state << " " << t;
        }
    }
    ov_wants = false;
    for (bool &c : ov_consume) c = false;
}

// Indices handed to pages stay inside 0..count-1 whatever was selected.
TEST_F(MenuRouting, PagesNeverSeeAnIndexOutOfRange) {
    TestPage &rec = pages[4];  // page 7
    rec.count = 3;
    // Left, right, enter, up and down by number. Close is left out, so the menu stays open through
    // both drawings.
    const int actions[] = {2, 3, 4, 0, 1, 2, 3, 4};
    // Starts far beyond the 3 rows, exactly one past the last row, and below the title row.
    for (int start : {99, 3, -5, 50}) {
        for (int a : actions) {
            menu_set_open(true);
            // Selected after opening, since opening would pull the item back into range. This way
            // the first drawing meets the raw index, and the navigation after it starts from
            // whatever that drawing left.
            menu_select(7, start);
            menu_frame(nullptr);
            menu_navigate(a);
            menu_frame(nullptr);
        }
    }
    // Without this the loop below would also pass if the page had not been asked about any row.
    EXPECT_FALSE(rec.seen.empty());
    for (int i : rec.seen) EXPECT_TRUE(i >= 0 && i < 3) << i;
}

// A value of ENG_UI_OPEN and the start state it must give.
struct OpenCase {
    const char *value;  // null = unset
    int want_page, want_item;
    bool want_open;
};

// A value that is set opens the menu even if it cannot be read. A bad page gives page 1, row 0
// (9:0, x, -1:2); a bad or missing row gives row 0 (3:99 with 3 rows, 3:x, 3); a row below -1
// gives the title row (3:-5).
TEST(MenuStartUp, EngUiOpen) {
    ASSERT_TRUE(menu_test_window(320, 240)) << SDL_GetError();
    TestPage rec;
    rec.count = 3;
    const OpenCase cases[] = {
        {nullptr, 1, 0, false}, {"3:1", 3, 1, true},  {"3:99", 3, 0, true}, {"3:-5", 3, -1, true},
        {"1:-1", 1, -1, true},  {"9:0", 1, 0, true},  {"x", 1, 0, true},    {"3", 3, 0, true},
        {"3:x", 3, 0, true},    {"-1:2", 1, 0, true},
    };
    for (const OpenCase &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        menu_clear_registry();
        rec.seen.clear();
        menu_add_page(test_page_record(0, &rec, "Rec"));  // registered early: page 3
        // The variable must be in place before menu_init, and each case needs its own init and
        // shutdown for its value to count.
        if (c.value) setenv("ENG_UI_OPEN", c.value, 1);
        else unsetenv("ENG_UI_OPEN");
        ASSERT_TRUE(menu_init(SDL_GL_GetCurrentWindow()));
        Sel s = selection();
        EXPECT_EQ(s.page, c.want_page);
        EXPECT_EQ(s.item, c.want_item);
        EXPECT_EQ(menu_is_open(), c.want_open);
        // Left, right, then enter three times, with a drawing before each, so that the start row
        // is used both for drawing and for changing values.
        for (int a = 0; a < 5; a++) {
            menu_frame(nullptr);
            menu_navigate(a == 0 ? 2 : a == 1 ? 3 : 4);
        }
        // The list may be empty here: cases that start on page 1 need not ask this page about a
        // row.
        for (int i : rec.seen) EXPECT_TRUE(i >= 0 && i < 3) << i;
        menu_shutdown();
    }
    unsetenv("ENG_UI_OPEN");
    menu_clear_registry();
    menu_test_close_window();
}

// The host adds its pages after start-up: ENG_UI_OPEN reaches them as well,
// and what is still missing at the first drawing is given up.
TEST(MenuStartUp, EngUiOpenReachesPagesAddedLater) {
    ASSERT_TRUE(menu_test_window(320, 240)) << SDL_GetError();
    // These become pages 3 to 6, after the three that start-up registers.
    TestPage late[4];
    for (TestPage &t : late) t.count = 3;
    const OpenCase cases[] = {
        {"3:1", 3, 1, true}, {"6:2", 6, 2, true}, {"6:9", 6, 0, true}, {"5:-1", 5, -1, true},
        {"7:0", 1, 0, true},  // no eighth page by the first drawing
    };
    for (const OpenCase &c : cases) {
        SCOPED_TRACE(c.value);
        menu_clear_registry();
        setenv("ENG_UI_OPEN", c.value, 1);
        ASSERT_TRUE(menu_init(SDL_GL_GetCurrentWindow()));
        for (int k = 0; k < 4; k++) menu_add_page(test_page_record(k, &late[k], "Late"));
        // The first drawing settles the start selection. 6:2 finds its page by now, and 6:9 falls
        // back to row 0 because the page has 3 rows.
        menu_frame(nullptr);
        TestPage eighth;
        // This one does become page 7, but too late: 7:0 has already settled on page 1, row 0, and
        // must not jump there.
        menu_add_page(test_page_record(4, &eighth, "Eighth"));
        Sel s = selection();
        EXPECT_EQ(s.page, c.want_page);
        EXPECT_EQ(s.item, c.want_item);
        EXPECT_EQ(menu_is_open(), c.want_open);
        menu_shutdown();
    }
    unsetenv("ENG_UI_OPEN");
    menu_clear_registry();
    menu_test_close_window();
}

}  // namespace
