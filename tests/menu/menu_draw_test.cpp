// The backend and the drawing of the menu in a real offscreen window: GL
// state, scissor scaling, event translation, clicks, the bar and drop-down
// rectangles, scrolling, the hint, overlays, literal texts and a random soak.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "menu/menu.h"
#include "menu/menu_backend.h"
#include "menu/menu_state.h"
#include "menu_test_util.h"

namespace {

int fake_w, fake_h;
void fake_window_size(SDL_Window *, int *w, int *h) {
    *w = fake_w;
    *h = fake_h;
}
void half_window_size(SDL_Window *win, int *w, int *h) {
    SDL_GL_GetDrawableSize(win, w, h);
    *w /= 2;
    *h /= 2;
}

struct Sel {
    int32_t page, item;
};
Sel selection() {
    Sel s;
    menu_current(&s.page, &s.item);
    return s;
}

float title_width(const char *t) {
    float w = (float)strlen(t) * 9 + 30;
    return w < 50 ? 50 : w;
}

// Built-in pages 0-2 (File, Display, Audio), then the test pages from 3.
class MenuDraw : public ::testing::Test {
protected:
    TestPage pages[5];
    const MenuPage *records[5] = {};
    void SetUp() override {
        unsetenv("ENG_UI_OPEN");
        menu_clear_registry();
        ASSERT_TRUE(menu_test_window(640, 480)) << SDL_GetError();
        ASSERT_TRUE(menu_init(SDL_GL_GetCurrentWindow()));
    }
    void TearDown() override {
        menu_shutdown();
        mbk_set_size_sources(nullptr, nullptr);
        menu_clear_registry();
        menu_test_close_window();
    }
    void add(int k, const char *title, float width = 0, float label_width = 0, float row_height = 0,
             bool adj = true, bool en = true) {
        records[k] = test_page_record(k, &pages[k], title, width, label_width, row_height, adj, en);
        menu_add_page(records[k]);
    }
    void open_on(int page, int item) {
        menu_set_open(true);
        menu_select(page, item);
        menu_frame(nullptr);
    }
};

// Every piece of GL state the drawing touches is as it was afterwards.
std::vector<double> gl_state() {
    std::vector<double> s;
    auto ints = [&](GLenum e, int n) {
        GLint v[16] = {};
        glGetIntegerv(e, v);
        for (int i = 0; i < n; i++) s.push_back(v[i]);
    };
    auto floats = [&](GLenum e, int n) {
        GLfloat v[16] = {};
        glGetFloatv(e, v);
        for (int i = 0; i < n; i++) s.push_back(v[i]);
    };
    for (GLenum e : {GL_BLEND, GL_CULL_FACE, GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_TEXTURE_2D, GL_STENCIL_TEST,
                     GL_LIGHTING, GL_COLOR_MATERIAL, GL_VERTEX_ARRAY, GL_TEXTURE_COORD_ARRAY, GL_COLOR_ARRAY,
                     GL_NORMAL_ARRAY, GL_ALPHA_TEST})
        s.push_back(glIsEnabled(e));
    ints(GL_VIEWPORT, 4);
    ints(GL_SCISSOR_BOX, 4);
    ints(GL_BLEND_SRC, 1);
    ints(GL_BLEND_DST, 1);
    ints(GL_TEXTURE_BINDING_2D, 1);
    ints(GL_POLYGON_MODE, 2);
    ints(GL_SHADE_MODEL, 1);
    ints(GL_MATRIX_MODE, 1);
    ints(GL_UNPACK_ALIGNMENT, 1);
    ints(GL_UNPACK_ROW_LENGTH, 1);
    ints(0x8894 /* GL_ARRAY_BUFFER_BINDING */, 1);
    ints(0x84E0 /* GL_ACTIVE_TEXTURE */, 1);
    floats(GL_PROJECTION_MATRIX, 16);
    floats(GL_MODELVIEW_MATRIX, 16);
    floats(GL_COLOR_CLEAR_VALUE, 4);
    floats(GL_CURRENT_COLOR, 4);
    GLint env = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
    s.push_back(env);
    s.push_back(glGetError());
    return s;
}

TEST_F(MenuDraw, GlStateIsKept) {
    add(0, "Rows");
    pages[0].has_extra = true;
    pages[0].extra = "extra line";
    add(0, "Rows");
    GLuint tex;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glViewport(3, 5, 200, 100);
    glScissor(7, 9, 11, 13);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 2, 0, 3, -1, 1);
    glMatrixMode(GL_TEXTURE);
    glShadeModel(GL_FLAT);
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glClearColor(0.25f, 0.5f, 0.75f, 1);
    glColor4f(0.5f, 0.25f, 1, 0.75f);
    std::vector<double> before = gl_state();
    open_on(3, 1);
    menu_frame(nullptr);
    EXPECT_GT(window_vertices("drop3"), 0);
    EXPECT_EQ(gl_state(), before);
    menu_set_open(false);
    menu_hint("a hint", 2);
    menu_frame(nullptr);
    EXPECT_EQ(gl_state(), before);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glMatrixMode(GL_MODELVIEW);
    glDeleteTextures(1, &tex);
}

// Window units onto a drawable twice as large. A 320-wide window has no room
// for the help text beside the titles: the bar is two lines, 50 units (100
// drawable rows), and the drop-down starts at 52.
TEST_F(MenuDraw, ScissorOnADrawableTwiceTheWindow) {
    mbk_set_size_sources(half_window_size, nullptr);  // a 320 x 240 window, 640 x 480 drawable
    const uint32_t red = 0xFF0000FF;
    auto frame = [&]() {
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        menu_frame(nullptr);
    };
    open_on(1, -1);
    frame();
    EXPECT_NE(pixel_at(630, 94), red);  // the bar, right end
    EXPECT_NE(pixel_at(4, 2), red);
    EXPECT_EQ(pixel_at(320, 101), red);  // between the bar (0-99) and the drop-down (from 104)
    EXPECT_EQ(pixel_at(320, 102), red);
    EXPECT_NE(pixel_at(320, 150), red);  // the Display drop-down: 312 x 184 at 4, 52
    EXPECT_EQ(pixel_at(4, 150), red);
    EXPECT_NE(pixel_at(9, 150), red);
    EXPECT_NE(pixel_at(630, 150), red);
    EXPECT_EQ(pixel_at(634, 150), red);
    EXPECT_EQ(pixel_at(320, 474), red);
}

TEST_F(MenuDraw, EventTranslation) {
    ImGuiIO &io = ImGui::GetIO();
    struct Case {
        const char *what;
        SDL_Event e;
        bool handled;
    };
    const Case cases[] = {
        {"key down", key_event(SDL_SCANCODE_DELETE), true},
        {"key up", key_event(SDL_SCANCODE_DELETE, false), true},
        {"text", text_event("\xC3\xA9t\xC3\xA9"), true},
        {"motion", mouse_motion(17, 23), true},
        {"button down", mouse_button(SDL_BUTTON_RIGHT, true, 40, 41), true},
        {"button 6", mouse_button(6, true, 50, 51), true},
        {"wheel", wheel_event(0.5f, -1.25f), true},
        {"window", plain_event(SDL_WINDOWEVENT), false},
        {"quit", plain_event(SDL_QUIT), false},
        {"pad button", pad_button(0), false},
        {"joystick hat", hat_event(1), false},
        {"device", plain_event(SDL_JOYDEVICEADDED), false},
    };
    for (const Case &c : cases) EXPECT_EQ(mbk_handle_event(&c.e), c.handled) << c.what;
    EXPECT_FALSE(io.KeysDown[SDL_SCANCODE_DELETE]);
    ASSERT_EQ(io.InputQueueCharacters.Size, 1);  // the first glyph only
    EXPECT_EQ(io.InputQueueCharacters[0], 0xE9);
    EXPECT_EQ(io.MousePos.x, 40);  // the button's own position
    EXPECT_EQ(io.MousePos.y, 41);
    EXPECT_TRUE(io.MouseDown[1]);  // SDL's right button is ImGui's 1
    EXPECT_FALSE(io.MouseDown[0]);
    EXPECT_FLOAT_EQ(io.MouseWheelH, 0.5f);
    EXPECT_FLOAT_EQ(io.MouseWheel, -1.25f);
    SDL_Event k = key_event(SDL_SCANCODE_C, true, false, KMOD_LCTRL);
    mbk_handle_event(&k);
    EXPECT_TRUE(io.KeysDown[SDL_SCANCODE_C]);
    EXPECT_TRUE(io.KeyCtrl);
    EXPECT_FALSE(io.KeyShift);
    // Buttons 1-5 are left, middle, right, X1, X2.
    const int to_imgui[5] = {0, 2, 1, 3, 4};
    for (int b = 1; b <= 5; b++) {
        SDL_Event d = mouse_button(b, true, 1, 1), u = mouse_button(b, false, 1, 1);
        mbk_handle_event(&d);
        EXPECT_TRUE(io.MouseDown[to_imgui[b - 1]]) << b;
        mbk_input_begin();  // no frame saw it: the press is dropped with its step
        mbk_handle_event(&d);
        menu_frame(nullptr);  // closed: nothing drawn, nothing taken
        mbk_input_begin();
        mbk_handle_event(&u);
        EXPECT_FALSE(io.MouseDown[to_imgui[b - 1]]) << b;
    }
    // The step's wheel and text are dropped by the next begin.
    mbk_handle_event(&cases[6].e);
    mbk_handle_event(&cases[2].e);
    menu_input_begin();
    EXPECT_EQ(io.MouseWheel, 0.0f);
    EXPECT_EQ(io.InputQueueCharacters.Size, 0);
    // The clipboard: a copy of the given length, and back.
    mbk_clipboard_copy(nullptr, "copied and more", 6);
    const char *t = mbk_clipboard_paste(nullptr);
    if (t && SDL_HasClipboardText()) {
        EXPECT_STREQ(t, "copied");
    }
    mbk_clipboard_copy(nullptr, "", 0);  // nothing
}

// Title positions: a click at each title's centre makes it current.
TEST_F(MenuDraw, MenuBarTitlesAndHelp) {
    add(0, "A");            // 50 wide (at least)
    add(1, "Longer name");  // 11 x 9 + 30
    open_on(1, -1);
    ImGuiWindow *bar = drawn_window("menubar");
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->Pos.x, 0);
    EXPECT_EQ(bar->Pos.y, 0);
    EXPECT_EQ(bar->Size.x, 640);
    EXPECT_EQ(bar->Size.y, 50);  // the help text below the titles: no room beside them
    const char *titles[] = {"File", "Display", "Audio", "A", "Longer name"};
    float x = 4;
    std::vector<float> centres;
    for (const char *t : titles) {
        centres.push_back(x + title_width(t) / 2);
        x += title_width(t) + 4;
    }
    for (int i = 4; i >= 0; i--) {
        menu_select(1, -1);
        click_at(centres[i], 14);
        Sel s = selection();
        EXPECT_EQ(s.page, i) << titles[i];
        EXPECT_EQ(s.item, i == 1 ? -1 : 0) << titles[i];  // a click on the current title changes nothing
    }
    // The title edges: 2 units inside the first "A" is "A"; the gap before it is not.
    menu_select(0, -1);
    click_at(title_width("File") + title_width("Display") + title_width("Audio") + 16 + 2, 14);
    EXPECT_EQ(selection().page, 3);
}

TEST_F(MenuDraw, DropDownRectangles) {
    add(0, "Five", 0, 0, 0);
    pages[0].count = 5;
    add(1, "Extra", 500, 0, 20);
    pages[1].count = 3;
    pages[1].has_extra = true;
    pages[1].extra = "x";
    add(1, "Extra", 500, 0, 20);  // registered again with its extra area (page 5)
    open_on(1, 0);
    ImGuiWindow *d = drawn_window("drop1");
    ASSERT_TRUE(d);
    // Six titles leave no room for the help text: the bar is two lines, 50.
    EXPECT_EQ(d->Pos.y, 52);
    // Display's texts need more than its 440: wider, moved left to stay inside.
    EXPECT_GT(d->Size.x, 440);
    EXPECT_LE(d->Size.x, 640 - 8);
    EXPECT_EQ(d->Pos.x + d->Size.x, 640 - 4);
    EXPECT_EQ(d->Size.y, 480 - 52 - 4);  // 13 rows, 48 and the extra area: more than fits
    open_on(3, 0);
    d = drawn_window("drop3");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Size.x, 340);
    EXPECT_EQ(d->Size.y, 5 * 30 + 48);
    float x3 = 4 + title_width("File") + 4 + title_width("Display") + 4 + title_width("Audio") + 4;
    EXPECT_EQ(d->Pos.x, x3);
    EXPECT_FALSE(drawn_window("drop1"));  // one drop-down at a time
    open_on(5, 0);
    d = drawn_window("drop5");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Size.y, 3 * 24 + 48 + 44);
    EXPECT_EQ(d->Pos.x + d->Size.x, 640 - 4);  // moved left to stay inside

    // A 440-wide page in a 300-wide window: 292 at x = 4; height at most
    // H - 56 under the two-line bar.
    mbk_set_size_sources(fake_window_size, nullptr);
    fake_w = 300;
    fake_h = 200;
    open_on(1, 0);
    d = drawn_window("drop1");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Pos.x, 4);
    EXPECT_EQ(d->Size.x, 292);
    EXPECT_EQ(d->Size.y, 144);
    EXPECT_EQ(drawn_window("menubar")->Size.x, 300);
}

TEST_F(MenuDraw, ScrollFollowsTheSelectionAndStaysPerPage) {
    add(0, "Long");
    pages[0].count = 30;
    add(1, "Other");
    pages[1].count = 30;
    mbk_set_size_sources(fake_window_size, nullptr);
    fake_w = 640;
    fake_h = 300;  // a 266-high drop-down: about 7 rows
    open_on(3, 0);
    ImGuiWindow *d = drawn_window("drop3");
    ASSERT_TRUE(d);
    for (int i = 0; i < 20; i++) {
        menu_navigate(1);
        menu_frame(nullptr);
    }
    menu_frame(nullptr);
    float row_top = 4 + 20 * 30, row_bottom = row_top + 26;
    EXPECT_GT(d->Scroll.y, 0);
    EXPECT_LE(row_bottom, d->Scroll.y + d->Size.y);
    EXPECT_GE(row_top, d->Scroll.y);
    float kept = d->Scroll.y;
    // Another page by mouse, then back: each drop-down keeps its scroll.
    float x4 = 4 + title_width("File") + title_width("Display") + title_width("Audio") + title_width("Long") + 16 +
               title_width("Other") / 2;
    click_at(x4, 14);
    EXPECT_EQ(selection().page, 4);
    EXPECT_EQ(drawn_window("drop4")->Scroll.y, 0);
    float x3 = x4 - title_width("Other") / 2 - 4 - title_width("Long") / 2;
    click_at(x3, 14);
    EXPECT_EQ(selection().page, 3);
    EXPECT_EQ(d->Scroll.y, kept);
    // Up from row 0 onto the title row scrolls to the top; Up again, the last row.
    menu_select(3, 0);
    menu_navigate(0);
    menu_frame(nullptr);
    menu_frame(nullptr);
    EXPECT_EQ(d->Scroll.y, 0);
    menu_navigate(0);
    menu_frame(nullptr);
    menu_frame(nullptr);
    EXPECT_GE(d->Scroll.y + d->Size.y, 4 + 29 * 30 + 26);
    // Selecting an earlier row scrolls back up with a 4-unit margin.
    menu_select(3, 28);
    menu_frame(nullptr);
    for (int i = 0; i < 10; i++) menu_navigate(0);
    menu_frame(nullptr);
    menu_frame(nullptr);
    EXPECT_FLOAT_EQ(d->Scroll.y, 4 + 18 * 30 - 4);
}

TEST_F(MenuDraw, ClicksOnRows) {
    add(0, "Rows", 400, 150, 0);
    pages[0].count = 4;
    pages[0].not_enabled = {2};
    pages[0].not_adjustable = {3};
    pages[0].values = {"value 0", "", "value 2", "value 3"};
    add(0, "Rows", 400, 150, 0);
    open_on(3, -1);
    ImGuiWindow *d = drawn_window("drop3");
    ASSERT_TRUE(d);
    float x0 = d->Pos.x + 4, y0 = d->Pos.y + 4;
    float w = d->Size.x - 8 - (d->ScrollbarY ? d->ScrollbarSizes.x : 0);
    auto row_y = [&](int i) { return y0 + i * 30 + 13; };
    float left = x0 + 150 + 4 + 12, right = x0 + w - 12, value = x0 + 150 + 4 + 24 + 4 + 40;
    click_at(x0 + 20, row_y(1));  // the label selects the row
    EXPECT_EQ(selection().item, 1);
    EXPECT_TRUE(pages[0].changes.empty());
    click_at(left, row_y(0));
    click_at(right, row_y(0));
    click_at(value, row_y(1));
    EXPECT_EQ(pages[0].changes, (std::vector<std::pair<int, int>>{{0, -1}, {0, 1}, {1, 0}}));
    EXPECT_EQ(selection().item, 1);
    pages[0].changes.clear();
    click_at(value, row_y(2));  // disabled: the mouse does nothing
    click_at(left, row_y(2));
    click_at(x0 + 20, row_y(2));
    EXPECT_TRUE(pages[0].changes.empty());
    EXPECT_EQ(selection().item, 1);
    click_at(x0 + 150 + 4 + 40, row_y(3));  // no arrows: the value spans the row
    EXPECT_EQ(pages[0].changes, (std::vector<std::pair<int, int>>{{3, 0}}));
    // Right and middle clicks press no button.
    pages[0].changes.clear();
    for (int b : {SDL_BUTTON_RIGHT, SDL_BUTTON_MIDDLE}) {
        menu_step({mouse_button(b, true, (int)value, (int)row_y(0)), mouse_button(b, false, (int)value, (int)row_y(0))});
        menu_step({});
    }
    EXPECT_TRUE(pages[0].changes.empty());
    // A press held over several drawings clicks once.
    menu_step({mouse_button(SDL_BUTTON_LEFT, true, (int)value, (int)row_y(0))});
    menu_step({});
    menu_step({mouse_button(SDL_BUTTON_LEFT, false, (int)value, (int)row_y(0))});
    EXPECT_EQ(pages[0].changes.size(), 1u);
}

// The hint shows in exactly the next n drawings of a closed menu.
TEST_F(MenuDraw, HintAndNothingWhenClosed) {
    int start = ImGui::GetFrameCount();
    menu_frame(nullptr);  // closed, no overlay, no hint: nothing submitted
    EXPECT_EQ(ImGui::GetFrameCount(), start);
    menu_hint("", 5);  // an empty hint never shows
    menu_frame(nullptr);
    EXPECT_EQ(ImGui::GetFrameCount(), start);
    menu_hint("Gun shot flash: 50%", 3);
    menu_set_open(true);
    menu_frame(nullptr);
    menu_frame(nullptr);
    EXPECT_FALSE(drawn_window("hint"));  // open: neither shown nor counted
    menu_set_open(false);
    for (int i = 0; i < 3; i++) {
        int f = ImGui::GetFrameCount();
        menu_frame(nullptr);
        EXPECT_EQ(ImGui::GetFrameCount(), f + 1);
        ImGuiWindow *h = drawn_window("hint");
        ASSERT_TRUE(h) << i;
        EXPECT_EQ(h->Pos.x, 100);
        EXPECT_EQ(h->Pos.y, 480 - 36);
        EXPECT_EQ(h->Size.x, 440);
        EXPECT_EQ(h->Size.y, 28);
        EXPECT_FALSE(drawn_window("menubar"));
    }
    int f = ImGui::GetFrameCount();
    menu_frame(nullptr);
    menu_frame(nullptr);
    EXPECT_EQ(ImGui::GetFrameCount(), f);
}

int draws;
bool draw_open;
int draw_w, draw_h;
ImGuiContext *draw_ctx;
void overlay_draw(ImGuiContext *ctx, int32_t w, int32_t h, bool open) {
    draws++;
    draw_ctx = ctx;
    draw_w = w;
    draw_h = h;
    draw_open = open;
    ImGui::SetNextWindowPos(ImVec2(10, 200));
    ImGui::SetNextWindowSize(ImVec2(100, 40));
    ImGui::Begin("overlay test", nullptr, ImGuiWindowFlags_NoTitleBar);
    ImGui::TextUnformatted("over");
    ImGui::End();
}
const MenuOverlay drawing_overlay = {overlay_draw, nullptr, nullptr};

TEST_F(MenuDraw, OverlaysDrawEveryPicture) {
    menu_add_overlay(&drawing_overlay);
    draws = 0;
    menu_frame(nullptr);
    EXPECT_EQ(draws, 1);
    EXPECT_FALSE(draw_open);
    EXPECT_EQ(draw_ctx, ImGui::GetCurrentContext());
    EXPECT_EQ(draw_w, 640);
    EXPECT_EQ(draw_h, 480);
    EXPECT_TRUE(drawn_window("overlay test"));
    menu_set_open(true);
    menu_frame(nullptr);
    EXPECT_EQ(draws, 2);
    EXPECT_TRUE(draw_open);
    EXPECT_TRUE(drawn_window("overlay test"));
    EXPECT_TRUE(drawn_window("menubar"));
}

// Texts reach the screen as they are: every visible glyph is one quad.
TEST_F(MenuDraw, TextsShowLiterally) {
    mbk_set_size_sources(fake_window_size, nullptr);
    fake_w = 2100;
    fake_h = 400;
    add(0, "Texts", 2000, 600, 0, false, false);
    pages[0].count = 1;
    pages[0].has_extra = true;
    add(0, "Texts", 2000, 600, 0, false, false);
    auto vertices = [&](const std::string &name, const std::string &value, const std::string &extra) {
        pages[0].names = {name};
        pages[0].values = {value};
        pages[0].extra = extra;
        open_on(3, -1);
        return window_vertices("drop3");
    };
    int base = vertices("", "v", "");
    struct Case {
        std::string name, value, extra;
        int glyphs;
    };
    const Case cases[] = {
        {"##x", "v", "", 3},
        {"%s%n", "v", "", 4},
        {"Gr\xC3\xBC\xC3\x9F" "e", "v", "", 5},
        {std::string(200, 'x'), "v", "", 63},
        {"", "v" + std::string(199, 'y'), "", 95 - 1},  // the base has "v"
        {"", "v", "##" + std::string(198, '%'), 159},
        {"", "v%d%s##", "", 6},
    };
    for (const Case &c : cases) EXPECT_EQ(vertices(c.name, c.value, c.extra) - base, 4 * c.glyphs) << c.name << c.value;
    // The hint and a line writer format string of its own.
    menu_set_open(false);
    menu_frame(nullptr);
    menu_hint("", 1);
    menu_hint("##%s%n", 2);
    menu_frame(nullptr);
    int with = window_vertices("hint");
    menu_hint("", 0);
    menu_hint(std::string(200, 'h').c_str(), 1);
    menu_frame(nullptr);
    EXPECT_GT(window_vertices("hint"), with);
    menu_hint("ab", 1);
    menu_frame(nullptr);
    EXPECT_EQ(with - window_vertices("hint"), 4 * 4);
}

TEST_F(MenuDraw, FontsForSizes) {
    ImFont *f20 = menu_font_for_size(20), *f28 = menu_font_for_size(28), *f40 = menu_font_for_size(40);
    ASSERT_TRUE(f20 && f28 && f40);
    EXPECT_NE(f20, f28);
    EXPECT_NE(f28, f40);
    EXPECT_EQ(menu_font_for_size(10), f20);
    EXPECT_EQ(menu_font_for_size(27.9f), f20);
    EXPECT_EQ(menu_font_for_size(39), f28);
    EXPECT_EQ(menu_font_for_size(400), f40);
    EXPECT_FLOAT_EQ(f28->FontSize * f28->Scale, 28);
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontDefault->FontSize, 15);
    EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr);
}

// Random events, open and close, captures and window sizes down to 0 x 0:
// no ImGui assertion and (under the sanitizers) no leak or fault.
bool soak_event(const SDL_Event *e, void *) { return e && e->type == SDL_KEYUP; }
void soak_key(int32_t, void *) {}
void soak_overlay(ImGuiContext *, int32_t w, int32_t h, bool) {
    ImGui::SetNextWindowPos(ImVec2(0, (float)h / 2));
    ImGui::SetNextWindowSize(ImVec2((float)(w > 2 ? w / 2 : 1), 20));
    ImGui::Begin("soak overlay", nullptr, ImGuiWindowFlags_NoTitleBar);
    menu_text_linef("%d x %d", w, h);
    ImGui::End();
}
bool soak_wants;
bool soak_wants_fn() { return soak_wants; }
const MenuOverlay soak_ov = {soak_overlay, nullptr, soak_wants_fn};

long soak_live;
void *soak_alloc(size_t n, void *) {
    soak_live++;
    return malloc(n);
}
void soak_free(void *p, void *) {
    if (p) soak_live--;
    free(p);
}

TEST_F(MenuDraw, RandomSoak) {
    // A small drawable keeps the software rasteriser quick; the layout sizes
    // come from the stand-in window sizes. ImGui's allocations are counted:
    // none may be left after the shutdown.
    menu_shutdown();
    menu_test_close_window();
    ASSERT_TRUE(menu_test_window(80, 60));
    ImGui::SetAllocatorFunctions(soak_alloc, soak_free);
    soak_live = 0;
    ASSERT_TRUE(menu_init(SDL_GL_GetCurrentWindow()));
    add(0, "Soak");
    add(1, "Empty");
    pages[1].count = 0;
    add(2, "Extra", 900, 0, 18);
    pages[2].has_extra = true;
    pages[2].extra = "%s";
    add(2, "Extra", 900, 0, 18);
    menu_add_overlay(&soak_ov);
    mbk_set_size_sources(fake_window_size, nullptr);
    std::mt19937 rng(1234);
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    const int sizes[][2] = {{640, 480}, {60, 40}, {0, 0}, {300, 100}, {1, 1}};
    for (int frame = 0; frame < 3000; frame++) {
        if (pick(25) == 0) {
            fake_w = sizes[pick(5)][0];
            fake_h = sizes[pick(5)][1];
        }
        if (frame == 0) fake_w = 640, fake_h = 480;
        pages[0].count = pick(40);
        std::vector<SDL_Event> ev;
        for (int n = pick(5); n > 0; n--) {
            int x = pick(700) - 30, y = pick(520) - 20;
            switch (pick(12)) {
            case 0: ev.push_back(key_event((SDL_Scancode)(pick(90) + 4), pick(2), pick(3) == 0)); break;
            case 1: ev.push_back(mouse_motion(x, y)); break;
            case 2: ev.push_back(mouse_button(pick(6) + 1, pick(2), x, y, pick(3))); break;
            case 3: ev.push_back(wheel_event((float)pick(5) - 2, (float)pick(7) - 3)); break;
            case 4: ev.push_back(text_event(pick(2) ? "\xE2\x82\xAC" : "%")); break;
            case 5: ev.push_back(pad_button(pick(16), pick(2))); break;
            case 6: ev.push_back(hat_event((Uint8)pick(16))); break;
            case 7: ev.push_back(plain_event(SDL_JOYDEVICEADDED)); break;
            case 8: ev.push_back(key_event(SDL_SCANCODE_DOWN, true, pick(2))); break;
            case 9: ev.push_back(key_event(SDL_SCANCODE_RETURN)); break;
            case 10: ev.push_back(mouse_button(SDL_BUTTON_LEFT, true, x, y)); ev.push_back(mouse_button(SDL_BUTTON_LEFT, false, x, y)); break;
            default: ev.push_back(key_event(SDL_SCANCODE_TAB)); break;
            }
        }
        switch (pick(40)) {
        case 0: menu_set_open(!menu_is_open()); break;
        case 1: menu_capture_key(soak_key, nullptr); break;
        case 2: menu_capture_events(soak_event, nullptr); break;
        case 3: menu_hint(pick(2) ? "soak %s hint" : "", pick(5)); break;
        case 4: soak_wants = !soak_wants; break;
        case 5: menu_select(pick(9) - 1, pick(60) - 10); break;
        case 6: menu_navigate(pick(10) - 1); break;
        default: break;
        }
        menu_step(ev);
        if (pick(3) == 0) menu_frame(nullptr);  // a picture shown again
        if (frame == 1500) {
            menu_shutdown();
            ASSERT_TRUE(menu_init(SDL_GL_GetCurrentWindow()));
        }
    }
    soak_wants = false;
    EXPECT_GT(ImGui::GetFrameCount(), 300);  // drawings since the restart at 1500
    EXPECT_GT(soak_live, 0);
    menu_shutdown();
    EXPECT_EQ(soak_live, 0);
}

}  // namespace
