/*
 * Stands in for the host in the menu tests: it builds zeroed SDL events, sends them between
 * menu_input_begin and menu_input_end, draws a frame, and reads back ImGui windows or pixels. The
 * MenuPage callbacks receive no user pointer, so test_page_record ties a record to a slot number
 * and the templated callbacks reach their TestPage through slots[K]. Slots, records and titles are
 * globals: using a slot again rewrites the record handed out earlier, and the TestPage must
 * outlive its use by the menu. pixel_at needs the window and context from menu_test_window.
 */
#include "menu_test_util.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

SDL_Window *test_win;
SDL_GLContext test_gl;

TestPage *slots[8];
MenuPage records[8];
std::string titles[8];

// Answers with the count from before the step. With count 5 and count_step -1 the queries give 5,
// 4, 3, so a list can shrink between two queries.
template <int K>
int32_t count_fn() {
    int n = slots[K]->count;
    slots[K]->count += slots[K]->count_step;
    return n;
}
template <int K>
bool adjustable_fn(int32_t i) {
    slots[K]->seen.push_back(i);
    auto &v = slots[K]->not_adjustable;
    return std::find(v.begin(), v.end(), i) == v.end();
}
template <int K>
bool enabled_fn(int32_t i) {
    slots[K]->seen.push_back(i);
    auto &v = slots[K]->not_enabled;
    return std::find(v.begin(), v.end(), i) == v.end();
}
template <int K>
void text_fn(int32_t i, char *name, size_t ns, char *value, size_t vs) {
    TestPage *p = slots[K];
    p->seen.push_back(i);
    // An index outside the vector, negative ones included, takes the fallback text, so a test can
    // see which row was asked for.
    if (i >= 0 && (size_t)i < p->names.size()) snprintf(name, ns, "%s", p->names[i].c_str());
    else snprintf(name, ns, "row %d", (int)i);
    if (i >= 0 && (size_t)i < p->values.size()) snprintf(value, vs, "%s", p->values[i].c_str());
    else value[0] = 0;
}
template <int K>
void change_fn(int32_t i, int32_t d) {
    slots[K]->seen.push_back(i);
    slots[K]->changes.push_back({i, d});
}
template <int K>
void extra_fn(MenuLineWriter line) {
    line("%s", slots[K]->extra.c_str());
}

// slots[K] must be set before this runs. has_extra is read here once, so changing it later has no
// effect until the record is made again.
template <int K>
void fill(MenuPage *r, bool adj, bool en) {
    r->item_count = count_fn<K>;
    r->item_adjustable = adj ? adjustable_fn<K> : nullptr;
    r->item_enabled = en ? enabled_fn<K> : nullptr;
    r->item_text = text_fn<K>;
    r->item_change = change_fn<K>;
    r->draw_extra = slots[K]->has_extra ? extra_fn<K> : nullptr;
}

SDL_Event zero() {
    SDL_Event e;
    memset(&e, 0, sizeof e);
    return e;
}

}  // namespace

SDL_Window *menu_test_window(int w, int h) {
    // The last argument 0 keeps a value already in the environment.
    setenv("LP_NUM_THREADS", "1", 0);
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
        // SDL picks its video driver during initialisation, so the variable has to be in place
        // before SDL_InitSubSystem.
        if (!getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
        if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return nullptr;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    test_win = SDL_CreateWindow("menu test", 0, 0, w, h, SDL_WINDOW_OPENGL);
    if (!test_win) return nullptr;
    test_gl = SDL_GL_CreateContext(test_win);
    if (!test_gl) return nullptr;
    SDL_GL_MakeCurrent(test_win, test_gl);
    return test_win;
}

// The context goes before its window, and the cleared pointers make a second call do nothing.
void menu_test_close_window() {
    if (test_gl) SDL_GL_DeleteContext(test_gl);
    if (test_win) SDL_DestroyWindow(test_win);
    test_gl = nullptr;
    test_win = nullptr;
}

SDL_Event key_event(SDL_Scancode sc, bool down, bool repeat, Uint16 mod) {
    SDL_Event e = zero();
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat;
    e.key.keysym.scancode = sc;
    e.key.keysym.mod = mod;
    return e;
}

SDL_Event pad_button(int button, bool down) {
    SDL_Event e = zero();
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.button = (Uint8)button;
    e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
    return e;
}

SDL_Event hat_event(Uint8 value) {
    SDL_Event e = zero();
    e.type = SDL_JOYHATMOTION;
    e.jhat.value = value;
    return e;
}

SDL_Event mouse_button(int button, bool down, int x, int y, int clicks) {
    SDL_Event e = zero();
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = (Uint8)button;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = (Uint8)clicks;
    e.button.x = x;
    e.button.y = y;
    return e;
}

SDL_Event mouse_motion(int x, int y) {
    SDL_Event e = zero();
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    return e;
}

SDL_Event wheel_event(float x, float y) {
    SDL_Event e = zero();
    e.type = SDL_MOUSEWHEEL;
    e.wheel.preciseX = x;
    e.wheel.preciseY = y;
    // The casts drop the fraction: 0.5 gives x = 0 while preciseX keeps 0.5.
    e.wheel.x = (int)x;
    e.wheel.y = (int)y;
    return e;
}

SDL_Event text_event(const char *text) {
    SDL_Event e = zero();
    e.type = SDL_TEXTINPUT;
    snprintf(e.text.text, sizeof e.text.text, "%s", text);
    return e;
}

SDL_Event plain_event(Uint32 type) {
    SDL_Event e = zero();
    e.type = type;
    return e;
}

std::vector<bool> menu_step(const std::vector<SDL_Event> &events, bool draw) {
    std::vector<bool> out;
    menu_input_begin();
    for (const SDL_Event &e : events) out.push_back(menu_handle_event(&e));
    menu_input_end();
    if (draw) menu_frame(nullptr);
    return out;
}

// The pointer moves in a step of its own, so a frame is drawn with it in place before the press
// arrives. The empty last step draws one more frame after the release.
void click_at(float x, float y) {
    menu_step({mouse_motion((int)x, (int)y)});
    menu_step({mouse_button(SDL_BUTTON_LEFT, true, (int)x, (int)y), mouse_button(SDL_BUTTON_LEFT, false, (int)x, (int)y)});
    menu_step({});
}

const MenuPage *test_page_record(int k, TestPage *page, const char *title, float width, float label_width,
                                 float row_height, bool with_adjustable, bool with_enabled) {
    slots[k] = page;
    // The record keeps only a pointer, so the title is copied into storage that outlives the
    // caller's string.
    titles[k] = title;
    MenuPage *r = &records[k];
    r->title = titles[k].c_str();
    r->width = width;
    r->label_width = label_width;
    r->row_height = row_height;
    // A template argument must be a constant, so the run-time k is mapped to one case by case.
    switch (k) {
    case 0: fill<0>(r, with_adjustable, with_enabled); break;
    case 1: fill<1>(r, with_adjustable, with_enabled); break;
    case 2: fill<2>(r, with_adjustable, with_enabled); break;
    case 3: fill<3>(r, with_adjustable, with_enabled); break;
    case 4: fill<4>(r, with_adjustable, with_enabled); break;
    case 5: fill<5>(r, with_adjustable, with_enabled); break;
    case 6: fill<6>(r, with_adjustable, with_enabled); break;
    default: fill<7>(r, with_adjustable, with_enabled); break;
    }
    return r;
}

ImGuiWindow *drawn_window(const char *name) {
    if (!ImGui::GetCurrentContext()) return nullptr;
    ImGuiWindow *w = ImGui::FindWindowByName(name);
    // ImGui still finds a window that is no longer submitted; Active tells the two apart.
    return w && w->Active ? w : nullptr;
}

int window_vertices(const char *name) {
    ImGuiWindow *w = drawn_window(name);
    return w ? w->DrawList->VtxBuffer.Size : -1;
}

uint32_t pixel_at(int x, int y) {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(test_win, &w, &h);
    unsigned char p[4] = {0, 0, 0, 0};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    // OpenGL counts rows from the bottom: in a drawable 480 high, y = 0 reads row 479.
    glReadPixels(x, h - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
