// Display settings: read once, changed through setters that save at once.
#include "host/display.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/screens.h"
#include "base/settings.h"
#include "subcpu/audio_out.h"

// Keeps the display settings in globals and turns them into a window mode, a render size and a
// picture rectangle. disp_load_settings fills them from the settings file, then lets arguments and
// environment variables override some; it has to run before disp_attach_window, which acts on the
// loaded mode and scale. From then on the setters bring a value into range, store it, save it and,
// where the window depends on it, go through disp_apply_window_mode. Without an attached window
// that call does nothing and the size functions work from 640 x 480.
int32_t disp_widescreen;
int32_t disp_window_mode;
int32_t disp_window_scale = 2;
// Width and height; {0, 0} stands for native, and a height of 0 or less is what the code tests
// for.
int32_t disp_resolution[2] = {640, 480};
int32_t disp_aspect = 1;
int32_t disp_scaling;
int32_t disp_wide_hud = 1;
// Border on each side in percent of the drawable's shorter side, 0 to 6.
int32_t disp_gun_border;
int32_t disp_crosshair = 1;
// 0 is valid although it is not in disp_frame_rates; unknown rates also end up as 0.
int32_t disp_frame_rate;
int32_t disp_volume = 100;
int32_t disp_interactive;

// Entry 1 is the native marker. The length 18 is repeated in disp_resolution_count and
// disp_resolution_at, so all three change together.
const int32_t disp_resolutions[18][2] = {
    {640, 480},   {0, 0},       {800, 600},   {960, 720},   {1024, 768},  {1280, 960},
    {1440, 1080}, {1600, 1200}, {1920, 1440}, {1280, 720},  {1600, 900},  {1920, 1080},
    {2560, 1440}, {3840, 2160}, {1280, 800},  {1920, 1200}, {2560, 1080}, {3440, 1440},
};
const int32_t disp_frame_rates[10] = {24, 30, 50, 60, 75, 90, 120, 144, 165, 240};
const char *const disp_window_mode_labels[3] = {"Windowed", "Fullscreen (desktop)", "Fullscreen (exclusive)"};
const char *const disp_aspect_labels[4] = {"Stretch to window", "4:3", "8:7", "16:9"};
const char *const disp_scaling_labels[3] = {"Smooth", "Sharp", "Integer"};

namespace {

// Spellings used in the settings file. The order must match the label tables and the case numbers
// in disp_viewport, because one index serves all of them.
const char *const aspect_forms[4] = {"stretch", "4:3", "8:7", "16:9"};
const char *const scaling_forms[3] = {"smooth", "sharp", "integer"};

// Borrowed from the caller of disp_attach_window; nothing here destroys it.
SDL_Window *disp_sdl_window;
void (*disp_volume_listener)(int percent);


// The key's number; def when absent, empty or not a number.
long read_int(const char *key, long def) {
    long v;
    return cfg_parse_int(cfg_get_str(key), &v) ? v : def;
}

// Largest side of a picture size: no renderer draws a larger target, and the
// size arithmetic stays far from the int range.
constexpr long kMaxSide = 16384;

// "%dx%d" with both numbers from 1 to kMaxSide and nothing after; a larger
// number (also one past the int range) is refused before any use.
int parse_size(const char *text, int *w, int *h) {
    if (!text) return 0;
    char *end;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would refuse a good
    // size.
    errno = 0;
    long a = strtol(text, &end, 10);
    // "1920x1080" stops at the x and goes on; "1920 x 1080" is refused because a blank follows the
    // first number.
    if (end == text || errno == ERANGE || *end != 'x') return 0;
    const char *second = end + 1;
    long b = strtol(second, &end, 10);
    if (end == second || errno == ERANGE || *end) return 0;
    // The outputs are written only after every check, so on a return of 0 they may still be unset.
    if (a < 1 || a > kMaxSide || b < 1 || b > kMaxSide) return 0;
    *w = (int)a;
    *h = (int)b;
    return 1;
}

void refuse_size(const char *what, const char *text, const char *outcome) {
    fprintf(stderr, "[DISPLAY] %s \"%s\" is no size that can be drawn (1 to %ld on each side): %s\n", what, text,
            kMaxSide, outcome);
}

// The match is exact, including case; NULL or an unknown word gives def.
int form_index(const char *text, const char *const *forms, int count, int def) {
    if (!text) return def;
    for (int i = 0; i < count; i++)
        if (strcmp(text, forms[i]) == 0) return i;
    return def;
}

// Takes a long so that a number from the settings is checked before it is narrowed to int.
int frame_rate_valid(long rate) {
    if (rate == 0) return 1;
    for (int r : disp_frame_rates)
        if (r == rate) return 1;
    return 0;
}

int clamp(long v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : (int)v; }

void save_bool(const char *key, int on) { cfg_set_str(key, on ? "1" : "0"); }

// Drawable size of the window; 640 x 480 without one or when a side is not positive.
int drawable(int *w, int *h) {
    *w = 640;
    *h = 480;
    if (!disp_sdl_window) return 0;
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(disp_sdl_window, &dw, &dh);
    if (dw <= 0 || dh <= 0) return 0;
    *w = dw;
    *h = dh;
    return 1;
}

// With the variable set, even to nothing, the answer is 4, the largest scale, so no window scale
// counts as too big.
int fit_scale_for_mode() { return getenv("ENG_DISP_NOFIT") ? 4 : disp_fit_scale(); }

}  // namespace

void disp_load_settings(const char *path, int scale, int fullscreen) {
    cfg_load(path);

    disp_widescreen = read_int("widescreen", 0) != 0;
    // window_mode wins when it has text; only without it does fullscreen decide, and that can give
    // just windowed or desktop fullscreen.
    if (cfg_get_str("window_mode") && cfg_get_str("window_mode")[0]) {
        long m = read_int("window_mode", 0);
        disp_window_mode = m >= 0 && m <= 2 ? (int)m : 0;
    } else {
        disp_window_mode = read_int("fullscreen", 0) != 0 ? 1 : 0;
    }
    long s = read_int("window_scale", 2);
    disp_window_scale = s >= 1 && s <= 4 ? (int)s : 2;

    disp_resolution[0] = 640;
    disp_resolution[1] = 480;
    const char *res = cfg_get_str("resolution");
    // Tested before parse_size, which would refuse the word.
    if (res && strcmp(res, "native") == 0) {
        disp_resolution[0] = disp_resolution[1] = 0;
    } else {
        int w, h;
        if (parse_size(res, &w, &h)) {
            disp_resolution[0] = w;
            disp_resolution[1] = h;
        } else if (res && res[0]) {
            refuse_size("resolution", res, "640 x 480");
        }
    }
    disp_aspect = form_index(cfg_get_str("aspect"), aspect_forms, 4, 1);
    disp_scaling = form_index(cfg_get_str("scaling"), scaling_forms, 3, 0);
    disp_wide_hud = read_int("wide_hud", 1) != 0;
    long b = read_int("gun_border", 0);
    disp_gun_border = b >= 0 && b <= 6 ? (int)b : 0;
    disp_crosshair = read_int("crosshair", 1) != 0;
    long r = read_int("frame_rate", 0);
    disp_frame_rate = frame_rate_valid(r) ? (int)r : 0;
    disp_volume = clamp(read_int("volume", 100), 0, 100);

    // The audio output's group volumes and voice masks.
    snd_music_volume = clamp(read_int("music_volume", 100), 0, 100);
    snd_fx_volume = clamp(read_int("effects_volume", 100), 0, 100);
    snd_voice_volume = clamp(read_int("voice_volume", 100), 0, 100);
    const char *masks[2] = {cfg_get_str("music_voices"), cfg_get_str("speech_voices")};
    uint32_t *dest[2] = {&snd_music_voices, &snd_speech_voices};
    for (int i = 0; i < 2; i++) {
        // An absent or empty mask leaves the audio output's own value in place.
        if (!masks[i] || !masks[i][0]) continue;
        char *end;
        errno = 0;
        unsigned long v = strtoul(masks[i], &end, 16);
        // Where long has 64 bits the upper limit catches masks wider than 32 bits; where it has 32
        // bits, ERANGE does.
        if (end != masks[i] && errno != ERANGE && v <= 0xFFFFFFFFul) *dest[i] = (uint32_t)v;
    }

    // Command line and switches: memory only.
    if (scale > 0) disp_window_scale = scale > 4 ? 4 : scale;
    // Lifts only windowed mode, so a saved exclusive mode stays exclusive.
    if (fullscreen && disp_window_mode == 0) disp_window_mode = 1;
    long wide;
    if (cfg_parse_int(getenv("ENG_WIDESCREEN"), &wide)) disp_widescreen = wide != 0;
    int w, h;
    const char *env_res = getenv("ENG_RESOLUTION");
    // An unset variable gives NULL, which parse_size refuses and the branch below passes over
    // silently.
    if (parse_size(env_res, &w, &h)) {
        disp_resolution[0] = w;
        disp_resolution[1] = h;
    } else if (env_res && env_res[0]) {
        refuse_size("ENG_RESOLUTION", env_res, "ignored");
    }
}

SDL_Window *disp_window() { return disp_sdl_window; }

void disp_attach_window(SDL_Window *window) {
    disp_sdl_window = window;
    if (window) {
        if (disp_window_mode == 2) {
            disp_apply_window_mode();
            if (disp_window_mode != 0) SDL_ShowCursor(SDL_DISABLE);
        } else if (disp_window_mode == 1) {
            // The window is not switched here, so it must already be in desktop fullscreen when
            // attached.
            SDL_ShowCursor(SDL_DISABLE);
            host_fill_fullscreen_area(window);
        } else if (fit_scale_for_mode() < disp_window_scale) {
            disp_apply_window_mode();
        }
    }
    // Runs for a NULL window too, and is how a listener registered earlier learns the loaded
    // volume.
    if (disp_volume_listener) disp_volume_listener(disp_volume);
}

// Largest whole scale that fits the usable screen area, or 4 when the screen is unknown. For 1920
// x 1080 usable and no widescreen, width allows 3 and height (1080 - 40) / 480 = 2, so 2. The
// result is at least 1 even if that does not fit.
int disp_fit_scale() {
    if (!disp_sdl_window) return 4;
    int index = host_screen_of_window(disp_sdl_window);
    HostRect r;
    if (index < 0 || !host_screen_usable_bounds(index, &r)) return 4;
    int by_width = r.w / (disp_widescreen ? 854 : 640);
    int by_height = (r.h - 40) / 480;
    if (by_height > 4) by_height = 4;
    int s = by_width < by_height ? by_width : by_height;
    return s < 1 ? 1 : s;
}

int disp_window_width(int scale) {
    if (!disp_widescreen) return 640 * scale;
    // Width for 16:9 at 480 lines per step, rounded up to even: scale 1 gives 853, then 854; scale
    // 2 gives 1706, which stays.
    return (scale * 7680 / 9 + 1) & ~1;
}

int disp_window_height(int scale) { return 480 * scale; }

// May change disp_window_mode itself: an out-of-range value becomes 0 and a failed exclusive
// switch becomes 1. Callers that save the mode must therefore keep their own copy.
void disp_apply_window_mode() {
    SDL_Window *win = disp_sdl_window;
    if (!win) return;
    if (disp_window_mode < 0 || disp_window_mode > 2) {
        disp_window_mode = 0;
        SDL_SetWindowFullscreen(win, 0);
    }
    if (disp_window_mode == 2) {
        int index = SDL_GetWindowDisplayIndex(win);
        if (index < 0) index = 0;
        SDL_DisplayMode want = {}, mode = {};
        want.w = disp_resolution[0];
        want.h = disp_resolution[1];
        // Native resolution, or no display mode large enough, falls back to the desktop's mode.
        if (disp_resolution[1] <= 0 || !SDL_GetClosestDisplayMode(index, &want, &mode))
            SDL_GetDesktopDisplayMode(index, &mode);
        SDL_SetWindowFullscreen(win, 0);
        // The display mode has to be set before entering fullscreen, since SDL uses it for the
        // switch; if setting it fails, the switch is not tried.
        if (SDL_SetWindowDisplayMode(win, &mode) == 0 && SDL_SetWindowFullscreen(win, SDL_WINDOW_FULLSCREEN) == 0) {
            fprintf(stderr, "[DISPLAY] exclusive fullscreen %dx%d @ %d Hz\n", mode.w, mode.h, mode.refresh_rate);
        } else {
            fprintf(stderr, "[DISPLAY] exclusive %dx%d failed (%s), using desktop fullscreen\n", mode.w, mode.h,
                    SDL_GetError());
            disp_window_mode = 1;
            SDL_SetWindowFullscreen(win, SDL_WINDOW_FULLSCREEN_DESKTOP);
        }
    } else if (disp_window_mode == 1) {
        SDL_SetWindowFullscreen(win, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
        SDL_SetWindowFullscreen(win, 0);
    }
    SDL_ShowCursor(disp_window_mode == 0 ? SDL_ENABLE : SDL_DISABLE);
    if (disp_window_mode != 0) {
        host_fill_fullscreen_area(win);
        return;
    }
    int fit = fit_scale_for_mode();
    // Only the local scale shrinks. disp_window_scale keeps the wish, so a larger screen can
    // honour it later.
    int s = fit < disp_window_scale ? fit : disp_window_scale;
    if (fit < disp_window_scale)
        fprintf(stderr, "[DISPLAY] %dx does not fit this display; using %dx\n", disp_window_scale, s);
    // Size comes before position, because centring depends on the window's current size.
    SDL_SetWindowSize(win, disp_window_width(s), disp_window_height(s));
    SDL_SetWindowPosition(win, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}

// Only the height of disp_resolution counts here; the width follows from the aspect and is made
// even. In a 1920 x 1080 widescreen window at 640 x 480, the height is 480 and 853 becomes 854. A
// widescreen picture is never narrower than 4:3.
void disp_render_size(int *width, int *height) {
    int dw, dh;
    int h;
    double aspect = 4.0 / 3.0;
    int res_h = disp_resolution[1];
    if (drawable(&dw, &dh)) {
        if (disp_widescreen) {
            h = res_h >= 1 ? res_h : dh;
            double a = (double)dw / dh;
            if (a > aspect) aspect = a;
        } else {
            // Height of a 4:3 picture as wide as the window; the smaller of this and dh keeps the
            // picture inside it.
            int by_width = (int)((int64_t)dw * 3 / 4);
            h = res_h >= 1 ? res_h : (dh < by_width ? dh : by_width);
        }
    } else {
        h = res_h >= 1 ? res_h : 480;
    }
    if (h < 240) h = 240;
    *height = h;
    *width = ((int)(h * aspect + 0.5) + 1) & ~1;
}

// Places a picture of a by b pixels, both above zero, inside the drawable less the gun border.
// Widescreen keeps the picture's own ratio and ignores disp_aspect.
void disp_viewport(int a, int b, int *x, int *y, int *w, int *h) {
    int dw, dh;
    drawable(&dw, &dh);
    int g = disp_gun_border * (dw < dh ? dw : dh) / 100;
    int W = dw - 2 * g, H = dh - 2 * g;
    double f = (double)a / b, t;
    if (disp_widescreen) {
        t = f;
    } else {
        switch (disp_aspect) {
        case 0:
            *x = g, *y = g, *w = W, *h = H;
            return;
        case 2: t = 8.0 / 7.0; break;
        case 3: t = 16.0 / 9.0; break;
        default: t = 4.0 / 3.0; break;
        }
    }
    // Whole-number scaling needs room for at least 1x and a target ratio within 0.01 of the
    // picture's, as it cannot stretch. 640 x 480 in 1920 x 1080 gets k = 2: 1280 x 960 at (320,
    // 60). Otherwise the picture is fitted below.
    if (disp_scaling == 2 && W >= a && H >= b && (t - f < 0.01 && f - t < 0.01)) {
        int k = W / a < H / b ? W / a : H / b;
        *x = g + (W - a * k) / 2;
        *y = g + (H - b * k) / 2;
        *w = a * k;
        *h = b * k;
        return;
    }
    // Too narrow for the ratio means full width with bars above and below; otherwise full height
    // with bars at the sides. At 4:3, 1920 x 1080 gives width 1440 and x = 240.
    if (W <= H * t) {
        int height = (int)(W / t + 0.5);
        *x = g, *y = g + (H - height) / 2, *w = W, *h = height;
    } else {
        int width = (int)(H * t + 0.5);
        *x = g + (W - width) / 2, *y = g, *w = width, *h = H;
    }
}

int disp_pixel_exact() { return disp_scaling == 1 || disp_scaling == 2; }

int disp_resolution_count() { return 18; }

void disp_resolution_at(int index, int *width, int *height) {
    // A bad index yields the first entry, 640 x 480.
    if (index < 0 || index >= 18) index = 0;
    *width = disp_resolutions[index][0];
    *height = disp_resolutions[index][1];
}

const char *disp_resolution_label(int width, int height, char *buf, int size) {
    if (height <= 0) snprintf(buf, (size_t)size, "Native (window size)");
    else if (width == 640 && height == 480) snprintf(buf, (size_t)size, "640 x 480  (arcade)");
    else snprintf(buf, (size_t)size, "%d x %d", width, height);
    return buf;
}

const char *disp_window_mode_label(int index) { return disp_window_mode_labels[clamp(index, 0, 2)]; }
const char *disp_aspect_label(int index) { return disp_aspect_labels[clamp(index, 0, 3)]; }
const char *disp_scaling_label(int index) { return disp_scaling_labels[clamp(index, 0, 2)]; }

void disp_set_window_mode(int mode) {
    mode = clamp(mode, 0, 2);
    disp_window_mode = mode;
    disp_apply_window_mode();
    // The requested mode is saved, also when exclusive fell back for this run.
    cfg_set_int("window_mode", mode);
    cfg_set_int("fullscreen", mode != 0);
}

void disp_toggle_fullscreen() {
    // Exclusive mode also toggles to windowed, and toggling again gives desktop fullscreen, not
    // exclusive.
    int mode = disp_window_mode == 0 ? 1 : 0;
    disp_window_mode = mode;
    disp_apply_window_mode();
    cfg_set_int("window_mode", mode);
    cfg_set_int("fullscreen", mode != 0);
}

void disp_set_window_scale(int scale) {
    disp_window_scale = clamp(scale, 1, 4);
    // Saves the requested scale, even if the window is then opened smaller to fit.
    cfg_set_int("window_scale", disp_window_scale);
    if (disp_window_mode == 0) disp_apply_window_mode();
}

void disp_set_resolution(int width, int height) {
    if (height <= 0) {
        disp_resolution[0] = disp_resolution[1] = 0;
        cfg_set_str("resolution", "native");
    } else {
        disp_resolution[0] = width;
        disp_resolution[1] = height;
        // Sizes clearly wider than 4:3 turn widescreen on: 1280 x 720 gives 2888 < 3840, while
        // 1440 x 1080 gives 4328 against 4320 and does not. A narrower size never turns it off.
        if ((int64_t)4 * height + 8 < (int64_t)3 * width && !disp_widescreen) {
            disp_widescreen = 1;
            save_bool("widescreen", 1);
        }
        char text[32];
        snprintf(text, sizeof text, "%dx%d", width, height);
        cfg_set_str("resolution", text);
    }
    // Only exclusive mode takes its display mode from the resolution; in the others the next
    // disp_render_size call picks it up.
    if (disp_window_mode == 2) disp_apply_window_mode();
}

void disp_set_wide_hud(int on) {
    disp_wide_hud = on != 0;
    save_bool("wide_hud", disp_wide_hud);
}

void disp_set_crosshair(int on) {
    disp_crosshair = on != 0;
    save_bool("crosshair", disp_crosshair);
}

void disp_set_frame_rate(int rate) {
    disp_frame_rate = frame_rate_valid(rate) ? rate : 0;
    cfg_set_int("frame_rate", disp_frame_rate);
}

void disp_cycle_gun_border() {
    // Steps 0 to 6 and back to 0, the same range that loading accepts.
    disp_gun_border = (disp_gun_border + 1) % 7;
    char text[8];
    snprintf(text, sizeof text, "%d", disp_gun_border);
    cfg_set_str("gun_border", text);
}

void disp_set_widescreen(int on) {
    disp_widescreen = on != 0;
    save_bool("widescreen", disp_widescreen);
    if (disp_window_mode == 0) disp_apply_window_mode();
}

void disp_set_aspect(int index) {
    disp_aspect = clamp(index, 0, 3);
    cfg_set_str("aspect", aspect_forms[disp_aspect]);
}

void disp_set_scaling(int index) {
    disp_scaling = clamp(index, 0, 2);
    cfg_set_str("scaling", scaling_forms[disp_scaling]);
}

// Does not call the listener; it first hears a volume from disp_attach_window or disp_set_volume.
void disp_set_volume_listener(void (*listener)(int percent)) { disp_volume_listener = listener; }

void disp_set_volume(int percent) {
    disp_volume = clamp(percent, 0, 100);
    if (disp_volume_listener) disp_volume_listener(disp_volume);
    cfg_set_int("volume", disp_volume);
}
