// Every text of the menu shows whole with the font in use, at window scales
// 1 and 2 (640 x 480 and 1280 x 960): the bar's titles and help, every row's
// label and value on every page, the pages' extra areas, and the longest
// hints. The menu's text drawing notes each text it could not show whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "controls/inp_controls_page.h"
#include "host/display.h"
#include "menu/menu.h"
#include "menu/menu_state.h"
#include "menu/menu_widgets.h"
#include "menu/subtitles.h"
#include "menu_test_util.h"
#include "online/link.h"
#include "online/link_page.h"
#include "online/netui.h"

namespace {

// The texts cut since the last reset; sideways only, or any.
std::string cut_texts(bool sideways_only) {
    std::string out;
    for (int i = 0; i < mw_cut_count(); i++) {
        const MwCut *c = mw_cut_at(i);
        if (sideways_only && !c->sideways) continue;
        out += std::string(c->sideways ? "  sideways: \"" : "  above/below: \"") + c->text + "\"\n";
    }
    return out;
}

class MenuFit : public ::testing::TestWithParam<int> {
protected:
    int W = 0, H = 0;
    void SetUp() override {
        unsetenv("ENG_UI_OPEN");
        W = 640 * GetParam();
        H = 480 * GetParam();
        menu_clear_registry();
        ASSERT_TRUE(menu_test_window(W, H)) << SDL_GetError();
        ASSERT_TRUE(menu_init(SDL_GL_GetCurrentWindow()));
        disp_interactive = 1;  // every Display row
        link_page_set_linked(1);
        // The pages of a linked build, in its order.
        menu_add_page(inp_controls_page());
        menu_add_page(&subtitle_page);
        menu_add_page(link_page());
        menu_add_page(netui_page());
    }
    void TearDown() override {
        menu_set_open(false);
        menu_shutdown();
        menu_clear_registry();
        link_page_set_linked(-1);
        disp_interactive = 0;
        netui_reset();
        menu_test_close_window();
    }
};

TEST_P(MenuFit, EveryRowAndExtraLineOfEveryPage) {
    int pages = 0;
    menu_set_open(true);
    for (int p = 0; p < 8; p++) {
        menu_select(p, -1);
        int32_t now = -2;
        menu_current(&now, nullptr);
        if (now != p) break;
        pages++;
        SCOPED_TRACE(p);
        // Twice first: a page's extra area is measured at its first drawing.
        menu_frame(nullptr);
        menu_frame(nullptr);
        mw_cut_reset();
        menu_frame(nullptr);
        char name[24];
        snprintf(name, sizeof name, "drop%d", p);
        ImGuiWindow *d = drawn_window(name);
        ASSERT_TRUE(d);
        EXPECT_GE(d->Pos.x, 4);
        EXPECT_LE(d->Pos.x + d->Size.x, W - 4);
        EXPECT_LE(d->Pos.y + d->Size.y, H - 4);
        // A drop-down that holds everything shows every text whole; one that
        // scrolls cuts rows at its top and bottom edges, but none sideways.
        // (Display's resolution list scrolls in its own box.)
        bool scrolls = d->ScrollMax.y > 0 || p == 1;
        EXPECT_EQ(cut_texts(scrolls), "") << "page " << p << " scale " << GetParam();
        // Down through every row: each comes into view whole.
        mw_cut_reset();
        for (int i = 0; i < 60; i++) {
            menu_navigate(1);
            menu_frame(nullptr);
            int32_t item = 0;
            menu_current(nullptr, &item);
            if (item < 0) break;
        }
        EXPECT_EQ(cut_texts(true), "") << "page " << p << " scale " << GetParam();
    }
    EXPECT_EQ(pages, 7);
    // At scale 2 nothing needs to scroll but the long pages' extra areas.
    menu_select(5, 0);
    menu_frame(nullptr);
    mw_cut_reset();
    menu_frame(nullptr);
    EXPECT_EQ(drawn_window("drop5")->ScrollMax.y, 0) << "the Cabinet help fits";
    EXPECT_EQ(cut_texts(false), "");
}

TEST_P(MenuFit, TheLongestHints) {
    const char *const hints[] = {
        "Linked: you are the RIGHT / BLUE cabinet -- wait for the left player to start",
        "Linked: you are the LEFT / RED cabinet -- coin in and start first",
        "A linked game cannot be paused (your partner is playing)",
        "The left player's game is starting -- you can join in a moment",
        "Second copy started: it joins this game by itself and the game starts when both are in. Put a coin "
        "in each window (5). Pick this copy's gun in Controls > Gun device.",
        "Online: the other player is gone - the game is over",
        "New chat message  -  press T to read and reply",
    };
    menu_set_open(false);
    for (const char *h : hints) {
        SCOPED_TRACE(h);
        menu_hint(h, 1);
        mw_cut_reset();
        menu_frame(nullptr);
        ImGuiWindow *w = drawn_window("hint");
        ASSERT_TRUE(w);
        EXPECT_GE(w->Pos.x, 4);
        EXPECT_LE(w->Pos.x + w->Size.x, W - 4);
        EXPECT_LE(w->Pos.y + w->Size.y, H - 8);
        EXPECT_EQ(cut_texts(false), "");
        // Every word of the hint is drawn.
        EXPECT_GE(window_vertices("hint"), 4 * (int)std::string(menu_hint_text).size() / 2);
    }
}

TEST_P(MenuFit, TheBarAtEitherSelection) {
    menu_set_open(true);
    for (int item : {-1, 0}) {
        menu_select(6, item);
        menu_frame(nullptr);
        mw_cut_reset();
        menu_frame(nullptr);
        EXPECT_EQ(cut_texts(false), "") << item;
        ImGuiWindow *bar = drawn_window("menubar");
        ASSERT_TRUE(bar);
        // Seven titles and the help fit on one line at scale 2; at 1 the help
        // takes a second line.
        EXPECT_EQ(bar->Size.y, GetParam() == 1 ? 50 : 28);
    }
}

INSTANTIATE_TEST_SUITE_P(Scale, MenuFit, ::testing::Values(1, 2));

}  // namespace
