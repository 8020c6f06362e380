// Display facts from SDL, or from the stand-in a test has set.
#include "host/screens.h"

#include <SDL2/SDL_syswm.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int sdl_count() { return SDL_GetNumVideoDisplays(); }

int sdl_bounds(int index, HostRect *out) {
    SDL_Rect r;
    if (SDL_GetDisplayBounds(index, &r) != 0) return 0;
    *out = {r.x, r.y, r.w, r.h};
    return 1;
}

int sdl_usable(int index, HostRect *out) {
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(index, &r) != 0) return 0;
    *out = {r.x, r.y, r.w, r.h};
    return 1;
}

int sdl_window_display(SDL_Window *window) { return window ? SDL_GetWindowDisplayIndex(window) : -1; }

const HostScreens sdl_screens = {sdl_count, sdl_bounds, sdl_usable, sdl_window_display};
const HostScreens *screens = &sdl_screens;

}  // namespace

int host_screen_count() { return screens->count(); }
int host_screen_bounds(int index, HostRect *out) { return screens->bounds(index, out); }
int host_screen_usable_bounds(int index, HostRect *out) { return screens->usable_bounds(index, out); }
int host_screen_of_window(SDL_Window *window) { return screens->window_display(window); }

void host_screens_set(const HostScreens *s) { screens = s ? s : &sdl_screens; }

// ---- fullscreen without a window manager ----
//
// On X, fullscreen is a request to the window manager. Without one (a bare
// X server, as many cabinets run) nobody acts on it: the window keeps its
// size while SDL reports the fullscreen size, and the picture is laid out
// for a drawable the window does not have. There the window is moved and
// sized to the fullscreen area here; the configure event that follows gives
// SDL the size the window really has. Xlib is reached through dlopen: SDL's
// X driver has it loaded already.
namespace {

struct XlibCalls {
    bool tried = false, ok = false;
    unsigned long (*intern_atom)(void *, const char *, int);
    unsigned long (*selection_owner)(void *, unsigned long);
    int (*geometry)(void *, unsigned long, unsigned long *, int *, int *, unsigned *, unsigned *, unsigned *,
                    unsigned *);
    int (*translate)(void *, unsigned long, unsigned long, int, int, int *, int *, unsigned long *);
    int (*move_resize)(void *, unsigned long, int, int, unsigned, unsigned);
    int (*sync)(void *, int);
};

XlibCalls xlib;

bool load_xlib() {
    if (xlib.tried) return xlib.ok;
    xlib.tried = true;
    void *lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!lib) lib = dlopen("libX11.so.6", RTLD_NOW);
    if (!lib) return false;
    xlib.intern_atom = (unsigned long (*)(void *, const char *, int))dlsym(lib, "XInternAtom");
    xlib.selection_owner = (unsigned long (*)(void *, unsigned long))dlsym(lib, "XGetSelectionOwner");
    xlib.geometry = (int (*)(void *, unsigned long, unsigned long *, int *, int *, unsigned *, unsigned *,
                             unsigned *, unsigned *))dlsym(lib, "XGetGeometry");
    xlib.translate = (int (*)(void *, unsigned long, unsigned long, int, int, int *, int *, unsigned long *))dlsym(
        lib, "XTranslateCoordinates");
    xlib.move_resize = (int (*)(void *, unsigned long, int, int, unsigned, unsigned))dlsym(lib, "XMoveResizeWindow");
    xlib.sync = (int (*)(void *, int))dlsym(lib, "XSync");
    xlib.ok = xlib.intern_atom && xlib.selection_owner && xlib.geometry && xlib.translate && xlib.move_resize &&
              xlib.sync;
    return xlib.ok;
}

}  // namespace

void host_fill_fullscreen_area(SDL_Window *window) {
    if (!window || !(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN)) return;
    const char *driver = SDL_GetCurrentVideoDriver();
    if (!driver || strcmp(driver, "x11") != 0) return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11 || !load_xlib()) return;
    void *dpy = info.info.x11.display;
    unsigned long win = info.info.x11.window;
    // A window manager holds the WM_S<screen> selection; it does the work.
    unsigned long root = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    if (!xlib.geometry(dpy, win, &root, &x, &y, &w, &h, &border, &depth)) return;
    int screen = 0;
    if (const char *display = getenv("DISPLAY")) {
        const char *dot = strrchr(display, '.');
        if (dot && strchr(display, ':') < dot) screen = atoi(dot + 1);
    }
    char selection[32];
    snprintf(selection, sizeof selection, "WM_S%d", screen);
    if (xlib.selection_owner(dpy, xlib.intern_atom(dpy, selection, 0)) != 0) return;
    // Where the window should be: its display's origin, at the size SDL gave
    // the fullscreen window (the display mode's in exclusive fullscreen).
    int index = SDL_GetWindowDisplayIndex(window);
    SDL_Rect area;
    if (index < 0 || SDL_GetDisplayBounds(index, &area) != 0) return;
    int fw = 0, fh = 0;
    SDL_GetWindowSize(window, &fw, &fh);
    if (fw <= 0 || fh <= 0) return;
    int ax = 0, ay = 0;
    unsigned long child = 0;
    xlib.translate(dpy, win, root, 0, 0, &ax, &ay, &child);
    if (ax == area.x && ay == area.y && (int)w == fw && (int)h == fh) return;
    xlib.move_resize(dpy, win, area.x, area.y, (unsigned)fw, (unsigned)fh);
    xlib.sync(dpy, 0);
    fprintf(stderr, "[DISPLAY] no window manager: the window takes the screen itself, %dx%d at %d,%d\n", fw, fh,
            area.x, area.y);
}
