// The mouse and light-gun mapping into picture coordinates.
#include "controls/inp_pointer.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "controls/gun_evdev.h"
#include "host/host.h"
#include "host/picture.h"

// Turns mouse and light-gun readings into picture coordinates in two steps: a reading becomes a
// point in window units, then host_window_to_picture scales it to drawable pixels and takes it
// relative to host_picture_box. Gun readings also depend on the map mode and the selected device's
// flags, and relative devices move a cursor kept here between calls. Both picture functions return
// 0 without a position while there is no window or the picture box is empty.
int32_t host_gun_map_mode;

namespace {

// Relative-pointer cursor in window units; negative = not placed yet.
float gun_cursor_x = -1, gun_cursor_y = -1;
int gun_log = -1;
unsigned gun_log_calls;

int sdl_mouse(int *x, int *y) {
    SDL_GetMouseState(x, y);
    // The second test matters when there is no window: both pointers would then be null and
    // compare equal.
    return SDL_GetMouseFocus() == host_window && host_window;
}
int (*mouse_probe)(int *x, int *y) = sdl_mouse;

void drawable_size(int *w, int *h) {
    *w = *h = 0;
    if (host_window) SDL_GL_GetDrawableSize(host_window, w, h);
}

}  // namespace

void host_set_mouse_probe(int (*probe)(int *x, int *y)) { mouse_probe = probe ? probe : sdl_mouse; }

// The picture box must not be empty, as its size is the divisor. Results are not clamped, so
// points beside the picture fall below 0 or above 1.
void host_window_to_picture(float wx, float wy, float *px, float *py) {
    int ww = 0, wh = 0, dw, dh;
    SDL_GetWindowSize(host_window, &ww, &wh);
    drawable_size(&dw, &dh);
    // On high-density displays the drawable has more pixels than the window has units. With a
    // window 1280 wide, a drawable of 2560 and a box at x 320, 1920 wide, wx 640 becomes pixel
    // 1280 and then 0.5.
    float sx = ww > 0 ? (float)dw / ww : 1.0f, sy = wh > 0 ? (float)dh / wh : 1.0f;
    *px = (wx * sx - host_picture_box.x) / host_picture_box.w;
    *py = (wy * sy - host_picture_box.y) / host_picture_box.h;
}

int host_mouse_to_picture(float *x, float *y, int *inside) {
    if (!host_window || host_picture_box.w <= 0 || host_picture_box.h <= 0) return 0;
    int mx = 0, my = 0;
    int focus = mouse_probe(&mx, &my);
    int ww = 0, wh = 0;
    SDL_GetWindowSize(host_window, &ww, &wh);
    // The position is written even when the pointer is outside. The window's outermost pixels
    // count as outside, so a pointer pushed against the edge reads as off even if the picture
    // fills the window.
    host_window_to_picture((float)mx, (float)my, x, y);
    *inside = mx > 0 && my > 0 && mx < ww - 1 && my < wh - 1 && *x >= 0 && *x <= 1 && *y >= 0 && *y <= 1 &&
              focus;
    return 1;
}

HostRect host_desktop_bounds() {
    int n = host_screen_count();
    int found = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (int i = 0; i < n; i++) {
        HostRect r;
        if (!host_screen_bounds(i, &r)) continue;
        // The first display found seeds the box, because displays can lie at negative coordinates.
        // One at -1920, 1920 wide, beside one at 0, 2560 wide, gives x -1920 and width 4480.
        if (!found || r.x < x0) x0 = r.x;
        if (!found || r.y < y0) y0 = r.y;
        if (!found || r.x + r.w > x1) x1 = r.x + r.w;
        if (!found || r.y + r.h > y1) y1 = r.y + r.h;
        found = 1;
    }
    if (!found) return {0, 0, 640, 480};
    return {x0, y0, x1 - x0, y1 - y0};
}

void host_set_gun_map_mode(int mode) { host_gun_map_mode = mode < 0 ? 0 : mode > 2 ? 2 : mode; }

void host_gun_cursor_reset() { gun_cursor_x = gun_cursor_y = -1; }

int host_gun_window_point(const GunMapInput *in, float *wx, float *wy) {
    int ww = 0, wh = 0;
    if (host_window) SDL_GetWindowSize(host_window, &ww, &wh);
    if (!in->absolute) {
        // A cursor not yet placed starts in the middle of the window, before this reading's motion
        // is added.
        if (gun_cursor_x < 0 || gun_cursor_y < 0) {
            gun_cursor_x = ww / 2.0f;
            gun_cursor_y = wh / 2.0f;
        }
        gun_cursor_x += (float)in->dx;
        gun_cursor_y += (float)in->dy;
        // The lower limit is applied last, so a window of size 0 leaves the cursor at 0; a
        // negative value would mean it is unplaced.
        if (gun_cursor_x > ww - 1) gun_cursor_x = (float)(ww - 1);
        if (gun_cursor_y > wh - 1) gun_cursor_y = (float)(wh - 1);
        if (gun_cursor_x < 0) gun_cursor_x = 0;
        if (gun_cursor_y < 0) gun_cursor_y = 0;
        *wx = gun_cursor_x;
        *wy = gun_cursor_y;
        return gun_cursor_x > 0 && gun_cursor_y > 0 && gun_cursor_x < ww - 1 && gun_cursor_y < wh - 1;
    }
    // Readings of exactly 0 or 1 count as off screen, though a point is still computed for them.
    int on = in->x > 0 && in->x < 1 && in->y > 0 && in->y < 1;
    if (in->mode == 2) {
        *wx = ww * in->x;
        *wy = wh * in->y;
        return on;
    }
    HostRect target = host_desktop_bounds();
    int display = -1;
    // The device's own flag wins over mode 1, but mode 2 has already returned above. If the
    // display's bounds can't be read, the whole desktop remains the target.
    if (in->maps_primary_display) display = 0;
    else if (in->mode == 1) display = host_screen_of_window(host_window);
    if (display >= 0) {
        HostRect r;
        if (host_screen_bounds(display, &r)) target = r;
    }
    int ox = 0, oy = 0;
    const char *driver = SDL_GetCurrentVideoDriver();
    // Wayland does not tell programs where their window is, so the window is taken to start at its
    // display's top-left corner. Elsewhere its real position is subtracted: a target at 1920, 1920
    // wide, with x 0.25 gives 2400, and a window at 2000 makes that 400.
    if (driver && strcmp(driver, "wayland") == 0) {
        HostRect r;
        int d = host_screen_of_window(host_window);
        if (d >= 0 && host_screen_bounds(d, &r)) ox = r.x, oy = r.y;
    } else if (host_window) {
        SDL_GetWindowPosition(host_window, &ox, &oy);
    }
    *wx = target.x + target.w * in->x - ox;
    *wy = target.y + target.h * in->y - oy;
    return on;
}

// Every return of 0 comes before the outputs are written, so the caller's values stay as they
// were.
int host_gun_to_picture(float *x, float *y, int *on_picture, int *buttons, int *moved) {
    if (!host_window || host_picture_box.w <= 0 || host_picture_box.h <= 0) return 0;
    GunMapInput in = {};
    int b = 0, m = 0;
    if (!gun_take_state(&in.x, &in.y, &in.dx, &in.dy, &b, &m)) return 0;
    const GunDevice *dev = gun_device_at(gun_selected());
    if (!dev) return 0;
    in.mode = host_gun_map_mode;
    in.absolute = dev->absolute;
    in.maps_primary_display = dev->maps_primary_display;
    float wx, wy;
    int on = host_gun_window_point(&in, &wx, &wy);
    host_window_to_picture(wx, wy, x, y);
    *on_picture = on && *x >= 0 && *x <= 1 && *y >= 0 && *y <= 1;
    if (buttons) *buttons = b;
    if (moved) *moved = m;

    // The environment is looked up once; -1 means not yet.
    if (gun_log < 0) gun_log = getenv("QP7_GUNLOG") != nullptr;
    // Logs the first call and then one in 60.
    if (gun_log && gun_log_calls++ % 60 == 0) {
        int ww = 0, wh = 0, px = 0, py = 0;
        SDL_GetWindowSize(host_window, &ww, &wh);
        SDL_GetWindowPosition(host_window, &px, &py);
        HostRect d = host_desktop_bounds();
        const HostRect &pb = host_picture_box;
        fprintf(stderr,
                "[GUN] map %d: device %.3f,%.3f -> window %.0f,%.0f of %dx%d (at %d,%d; desktop %d,%d %dx%d; "
                "picture %d,%d %dx%d) -> %.3f,%.3f%s\n",
                host_gun_map_mode, in.x, in.y, wx, wy, ww, wh, px, py, d.x, d.y, d.w, d.h, pb.x, pb.y, pb.w, pb.h,
                *x, *y, *on_picture ? "" : " (off)");
    }
    return 1;
}
