/*
 * Replaces the host's display queries with a caller's table and manages one real OpenGL window for
 * tests. The table functions read a shared pointer, so use_screen_table must run before the host
 * asks them anything. Opening a window starts SDL video, creates a context and publishes the
 * window through host_window, which reading pixels and closing then rely on.
 */
#include "host_test_util.h"

#include <GL/gl.h>

#include <cstdlib>

#include "host/display.h"
#include "host/host.h"
#include "support/test_files.h"

namespace {
// Borrowed, not copied: the caller's table must outlive its use here.
const ScreenTable *table;
int t_count() { return (int)table->bounds.size(); }
int t_bounds(int i, HostRect *out) {
    if (i < 0 || i >= (int)table->bounds.size()) return 0;
    *out = table->bounds[i];
    return 1;
}
int t_usable(int i, HostRect *out) {
    // Checked against its own size, since usable may hold fewer entries than bounds.
    if (i < 0 || i >= (int)table->usable.size()) return 0;
    *out = table->usable[i];
    return 1;
}
int t_window(SDL_Window *) { return table->window_display; }
const HostScreens table_screens = {t_count, t_bounds, t_usable, t_window};
SDL_GLContext test_gl;
}  // namespace

void use_screen_table(const ScreenTable *t) {
    table = t;
    host_screens_set(t ? &table_screens : nullptr);
}

void host_test_video() {
    // The final 0 keeps a driver that is already set; offscreen applies only when there is none.
    setenv("SDL_VIDEODRIVER", getenv("SDL_VIDEODRIVER") ? getenv("SDL_VIDEODRIVER") : "offscreen", 0);
    if (!SDL_WasInit(SDL_INIT_VIDEO)) SDL_InitSubSystem(SDL_INIT_VIDEO);
}

SDL_Window *open_test_window(int w, int h) {
    host_test_video();
    // SDL applies these attributes when the window is created, so they come first.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Window *win = SDL_CreateWindow("test", 0, 0, w, h, SDL_WINDOW_OPENGL);
    if (!win) return nullptr;
    test_gl = SDL_GL_CreateContext(win);
    SDL_GL_MakeCurrent(win, test_gl);
    host_window = win;
    setenv("ENG_DISP_NOFIT", "1", 1);
    disp_attach_window(win);
    unsetenv("ENG_DISP_NOFIT");
    return win;
}

void close_test_window() {
    // Detach while the window still exists, then delete the context before its window.
    disp_attach_window(nullptr);
    if (test_gl) SDL_GL_DeleteContext(test_gl);
    test_gl = nullptr;
    if (host_window) SDL_DestroyWindow(host_window);
    host_window = nullptr;
}

std::vector<unsigned char> read_drawable(int *w, int *h) {
    SDL_GL_GetDrawableSize(host_window, w, h);
    std::vector<unsigned char> top(size_t(*w) * *h * 4), px(top.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, *w, *h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    size_t row = size_t(*w) * 4;
    // OpenGL returns the bottom row first, so rows are flipped: with a height of 240, output row 0
    // comes from row 239.
    for (int y = 0; y < *h; y++)
        std::copy(px.begin() + (long)(size_t(*h - 1 - y) * row), px.begin() + (long)(size_t(*h - y) * row),
                  top.begin() + (long)(size_t(y) * row));
    return top;
}

std::string load_display_settings(const std::string &dir, const std::string &text) {
    std::string path = dir + "/qfish.cfg";
    write_file(path, text);
    disp_load_settings(path.c_str(), 0, 0);
    return path;
}

SDL_Window *host_window_for_test() { return host_window; }
