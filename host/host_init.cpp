// Window-run start-up, placement of two copies, the fatal message box and
// the quit sequence.
#include "host/host.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "controls/ffb.h"
#include "controls/gun_evdev.h"
#include "controls/input.h"
#include "controls/inp_state.h"
#include "controls/out_server.h"
#include "core/nv_backup.h"
#include "base/instance.h"
#include "gamedata/game_desc.h"
#include "host/display.h"
#include "host/pacing.h"
#include "controls/inp_pointer.h"
#include "host/picture.h"
#include "host/screens.h"
#include "host/settings_file.h"
#include "base/settings.h"
#include "menu/menu.h"
#include "menu/subtitles.h"
#include "online/link.h"
#include "online/netui.h"
#include "subcpu/audio_out.h"
#include "video/gpu.h"
#include "video/render.h"

#ifndef QP7_VERSION
// Brings a window run up, places its window and takes the run down again. host_init works in a
// fixed order: SDL and its driver check, audio, settings, window and GL context, placement,
// pacing, then menu, input and renderer, because later steps read what earlier ones set.
// host_window is the shared state: it stays null until both window and context exist, and the
// placing functions and the fatal box do nothing while it is null. host_quit is the matching end
// and does not return.
#define QP7_VERSION "0.1"
#endif

SDL_Window *host_window;

namespace {

// Filled by cfg_prepare_path before disp_load_settings reads the file.
char host_settings_path[64];
SDL_GLContext host_gl;

}  // namespace

int host_has_window() { return host_window != nullptr; }

int host_init(int scale, int fullscreen) {
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS) != 0) {
        fprintf(stderr, "[HOST] SDL: %s\n", SDL_GetError());
        return 0;
    }
    // Without a display SDL falls back to a driver that shows nothing: a
    // window run there would play unseen. Only a user's own choice of such a
    // driver (SDL_VIDEODRIVER, as the tests do) runs on it.
    const char *driver = SDL_GetCurrentVideoDriver();
    const char *chosen = getenv("SDL_VIDEODRIVER");
    // An empty SDL_VIDEODRIVER counts as no choice, so the run is refused then too.
    if (driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0) && !(chosen && chosen[0])) {
        fprintf(stderr,
                "[HOST] window: no display to show the window on (SDL's \"%s\" driver shows nothing; set "
                "SDL_VIDEODRIVER to use it anyway)\n",
                driver);
        return 0;
    }
    audio_open();
    // Has to be set before disp_attach_window, which passes the loaded volume to the listener.
    disp_set_volume_listener(audio_set_master_volume);

    // SDL reads these attributes when the window and context are created, so they come first.
    // Version 2.1 still has the fixed-function calls used by the pacing code.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

    cfg_prepare_path(host_settings_path, sizeof host_settings_path);

    const char *pos = getenv("QP7_WINDOW");
    int px, py, ps;
    // The third number replaces the scale only when it is 1 to 4. "100,50,2" gives scale 2;
    // "100,50,9" keeps the caller's scale, yet still positions the window further down.
    if (pos && sscanf(pos, "%d,%d,%d", &px, &py, &ps) == 3 && ps >= 1 && ps <= 4) scale = ps;

    disp_load_settings(host_settings_path, scale, fullscreen);
    disp_interactive = 1;

    // Lets the click that gives the window focus also arrive as a mouse click.
    SDL_SetHint("SDL_MOUSE_FOCUS_CLICKTHROUGH", "1");

    char title[96];
    snprintf(title, sizeof title, "%s", game_desc.title);
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    // Either fullscreen mode starts as desktop fullscreen; the mode itself is left to
    // disp_attach_window.
    if (disp_window_mode != 0) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_Window *win = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                       disp_window_width(disp_window_scale),
                                       disp_window_height(disp_window_scale), flags);
    if (!win) {
        fprintf(stderr, "[HOST] window: %s\n", SDL_GetError());
        return 0;
    }
    SDL_GLContext gl = SDL_GL_CreateContext(win);
    if (!gl) {
        fprintf(stderr, "[HOST] OpenGL: %s\n", SDL_GetError());
        return 0;
    }
    SDL_GL_MakeCurrent(win, gl);
    // Published only now, so after a failure above host_has_window still answers 0.
    host_window = win;
    host_gl = gl;

    disp_attach_window(win);

    if (pos && sscanf(pos, "%d,%d", &px, &py) == 2) {
        if (disp_window_mode != 0) {
            // Windowed for this run (not saved), at the window size of the scale.
            disp_window_mode = 0;
            disp_apply_window_mode();
        }
        SDL_SetWindowPosition(win, px, py);
    }

    const char *two = getenv("QP7_2P");
    int side = 0, first = 0;
    // The display number is optional: "2" alone means side 2 with the first copy on display 0.
    if (two && sscanf(two, "%d:%d", &side, &first) >= 1 && (side == 1 || side == 2))
        host_place_two_copies(side, first);

    // Follows the placement, because it reads the refresh rate of the display the window is on,
    // and needs the current GL context for the swap interval.
    host_pacing_setup();
    render_set_smooth(cfg_get_int("motion_smooth", 0));
    host_pace_stats_reset();
    const char *version = (const char *)glGetString(GL_VERSION);
    fprintf(stderr, "[HOST] OpenGL: %s; display %d Hz, %s\n", version ? version : "?", host_display_hz,
            host_pacing_text());

    if (!menu_init(win)) fprintf(stderr, "[HOST] no menu\n");
    inp_init(game_desc.io_board_kind ? &inp_profile_fishing : &inp_profile_gun);
    // The pointer reaches the picture mapping through the input state seam.
    host_set_mouse_probe(inp_mouse_probe);
    gun_init(win);
    menu_add_page(inp_controls_page());
    subtitle_init();
    if (game_desc.linked_game) {
        link_startup();
        menu_add_page(link_page());
        menu_add_page(netui_page());
    }
    fprintf(stderr, "[HOST] %s %s, built %s; menu pages: File Display Audio Controls%s\n", game_desc.title,
            QP7_VERSION, __DATE__, game_desc.linked_game ? " Cabinet Online" : "");

    host_picture_layout(0);
    host_picture_texture_create();
    // A renderer that does not start is no failure of the run: the software picture is switched on
    // instead.
    host_gpu_on = gpu_init();
    render_set_soft_picture(!host_gpu_on);
    return 1;
}

void host_fatal_text(const char *text, char *out, size_t size) {
    // The text is built here first, so it is cut to 511 characters and then to size. A long stop
    // text pushes out the closing sentences.
    char buf[512];
    snprintf(buf, sizeof buf,
             "%s had to stop:\n\n%s\n\nYour settings and scores were not touched. Please report this, with "
             "%s%s.log if there is one.",
             game_desc.title, text, game_desc.short_name, host_instance_suffix());
    snprintf(out, size, "%s", buf);
}

void host_fatal_box(const char *text) {
    if (!host_window) return;
    char buf[512];
    host_fatal_text(text, buf, sizeof buf);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, game_desc.title, buf, host_window);
}

int host_place_first_copy() {
    if (!host_window) return 0;
    int index = host_screen_of_window(host_window);
    // On a single monitor this moves and resizes the window, so its display is looked up again
    // afterwards.
    host_place_two_copies(1, index < 0 ? 0 : index);
    index = host_screen_of_window(host_window);
    return index < 0 ? 0 : index;
}

// With one display the copies share it side by side; with more, copy 1 stays where it is and copy
// 2 moves to another display.
void host_place_two_copies(int side, int first_monitor) {
    SDL_Window *win = host_window;
    if (!win || (side != 1 && side != 2)) return;
    int displays = host_screen_count();
    if (displays <= 1) {
        HostRect u;
        // A stand-by area for when the usable bounds cannot be read.
        if (!host_screen_usable_bounds(0, &u)) u = {0, 0, 1280, 960};
        int scale = 1;
        for (int s = 4; s >= 1; s--) {
            // Both windows must fit in width, but only one in height. In a 1920 pixel wide area a
            // 960 wide window just passes. If no scale fits, 1 remains.
            if (disp_window_width(s) * 2 <= u.w && disp_window_height(s) <= u.h) {
                scale = s;
                break;
            }
        }
        if (disp_window_mode != 0) {
            // Set directly and not through disp_set_window_mode, which would save the change.
            disp_window_mode = 0;
            SDL_SetWindowFullscreen(win, 0);
            SDL_ShowCursor(SDL_ENABLE);
        }
        int w = disp_window_width(scale), h = disp_window_height(scale);
        SDL_SetWindowSize(win, w, h);
        // The left copy starts at the left edge, the right one ends at the right edge: in an area
        // 1920 wide from 0, an 800 wide window goes to 0 or 1120.
        int x = side == 1 ? u.x : u.x + u.w - w;
        SDL_SetWindowPosition(win, x, u.y + (u.h - h) / 2);
        fprintf(stderr, "[HOST] two players on this computer: one monitor, %s half, %dx%d\n",
                side == 1 ? "left" : "right", w, h);
        return;
    }
    if (side == 1) return;
    // Any display but the first copy's will do: first on 0 gives 1, first on 2 gives 0.
    int target = first_monitor == 0 ? 1 : 0;
    int was_fullscreen = disp_window_mode != 0;
    // The window leaves fullscreen to be moved and returns to it below, so disp_window_mode is
    // left alone.
    if (was_fullscreen) SDL_SetWindowFullscreen(win, 0);
    SDL_SetWindowPosition(win, SDL_WINDOWPOS_CENTERED_DISPLAY(target), SDL_WINDOWPOS_CENTERED_DISPLAY(target));
    HostRect b;
    if (host_screen_bounds(target, &b)) {
        int w = 0, h = 0;
        SDL_GetWindowSize(win, &w, &h);
        // Centred again from the measured window size and the display's own bounds.
        SDL_SetWindowPosition(win, b.x + (b.w - w) / 2, b.y + (b.h - h) / 2);
    }
    if (was_fullscreen) SDL_SetWindowFullscreen(win, SDL_WINDOW_FULLSCREEN_DESKTOP);
    fprintf(stderr, "[HOST] two players on this computer: this is the second copy, on monitor %d%s\n", target + 1,
            was_fullscreen ? " (fullscreen)" : "");
}

void host_quit() {
    fprintf(stderr, "[HOST] quit\n");
    // Backup RAM is written before any subsystem goes down, so trouble in a later shutdown cannot
    // cost it.
    nv_save();
    out_stop();
    ffb_shutdown();
    menu_shutdown();
    // No thread of ours may outlive this point: exit runs the destructors.
    render_stop_worker();
    SDL_Quit();
    exit(0);
}
