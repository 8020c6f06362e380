// The Display page: window, picture, crosshair and output settings. Every
// value text is built from the owners' current values; every change goes
// through the owner's setter or is stored at once.
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "controls/input.h"
#include "controls/out_server.h"
#include "host/display.h"
#include "base/settings.h"
#include "menu/crosshair.h"
#include "menu/menu_pages.h"
#include "menu/menu_state.h"
#include "menu/menu_widgets.h"
#include "video/rast_frame.h"
#include "video/render.h"

namespace {

// The page's own frame-rate steps, automatic first.
const int32_t frame_rate_steps[11] = {0, 24, 30, 50, 60, 75, 90, 120, 144, 165, 240};
// The "%d fps" text of the frame-rate row.
char fps_text[48];

// In C++ the remainder takes the sign of the dividend, so n is added and the remainder taken
// again: wrap(-1, 3) goes -1, 2, 2. n must be above 0, since a zero n would divide by zero.
int32_t wrap(int32_t v, int32_t n) { return (v % n + n) % n; }
int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// A picture slider's next value: Left/Right step by step within lo..hi;
// Enter steps up and wraps from hi to lo.
int32_t slider_step(int32_t v, int delta, int32_t step, int32_t lo, int32_t hi) {
    if (delta != 0) return clamp(v + step * delta, lo, hi);
    // The test looks at the old value, so Enter stops at hi before it wraps: with step 10 and hi
    // 100, 95 becomes 100, and the next Enter gives lo.
    return v >= hi ? lo : clamp(v + step, lo, hi);
}

// Rows are known by index alone, so the six that depend on disp_interactive (13 to 18) have to
// stay at the end of the list.
int32_t menu_display_count() { return disp_interactive ? 19 : 13; }

// Window size needs window mode 0. Aspect ratio and Widescreen HUD exclude each other: the first
// needs widescreen off, the second needs it on. menu_display_change asks this function too, so a
// disabled row also refuses changes.
bool menu_display_enabled(int32_t item) {
    switch (item) {
    case 2: return disp_window_mode == 0;
    case 4: return !disp_widescreen;
    case 6: return disp_widescreen != 0;
    case 14: return disp_crosshair != 0;
    default: return true;
    }
}

// "[##########] text": f cells of '#' then '-', f kept within 0..10.
void bar_text(char *value, size_t size, int32_t f, const char *text) {
    char bar[11];
    f = clamp(f, 0, 10);
    for (int i = 0; i < 10; i++) bar[i] = i < f ? '#' : '-';
    bar[10] = 0;
    snprintf(value, size, "[%s] %s", bar, text);
}

void menu_display_label(int32_t item, char *name, size_t ns, char *value, size_t vs) {
    static const char *const labels[19] = {"Widescreen",
                                           "Window mode",
                                           "Window size",
                                           "Resolution",
                                           "Aspect ratio",
                                           "Scaling",
                                           "Widescreen HUD",
                                           "Frame rate",
                                           "Motion smoothing (100+ fps)",
                                           "Depth",
                                           "Arcade gamma",
                                           "Gamma",
                                           "Brightness",
                                           "Crosshair",
                                           "Crosshair image",
                                           "Gun shot flash",
                                           "Recoil outputs (Hook of the Reaper)",
                                           "Lamp outputs (lamp0-7)",
                                           "Pad rumble on recoil"};
    snprintf(name, ns, "%s", item >= 0 && item < 19 ? labels[item] : "");
    // An item without a case below would otherwise leave the caller's buffer unset. With a size of
    // 0 there is no byte to write.
    if (vs > 0) value[0] = 0;
    char text[64];
    switch (item) {
    case 0: snprintf(value, vs, "%s", disp_widescreen ? "ON (fill the window)" : "OFF (4:3)"); break;
    case 1: snprintf(value, vs, "%s", disp_window_mode_label(disp_window_mode)); break;
    case 2:
        snprintf(value, vs, "%dx  (%d x %d)", (int)disp_window_scale, disp_window_width(disp_window_scale),
                 disp_window_height(disp_window_scale));
        break;
    case 3: disp_resolution_label(disp_resolution[0], disp_resolution[1], value, (int)vs); break;
    case 4: snprintf(value, vs, "%s", disp_aspect_label(disp_aspect)); break;
    case 5: snprintf(value, vs, "%s", disp_scaling_label(disp_scaling)); break;
    case 6: snprintf(value, vs, "%s", disp_wide_hud ? "at the screen edges" : "original (4:3 centre)"); break;
    case 7:
        if (disp_frame_rate == 0) {
            snprintf(value, vs, "Auto (default: the display's rate)");
        } else if (disp_frame_rate == 60) {
            snprintf(value, vs, "60 fps (one per game frame)");
        } else {
            snprintf(fps_text, sizeof fps_text, "%d fps", (int)disp_frame_rate);
            snprintf(value, vs, "%s", fps_text);
        }
        break;
    case 8:
        snprintf(value, vs, "%s", render_smooth_enabled() ? "ON (in-between pictures, +8 ms lag)" : "OFF (as the arcade)");
        break;
    case 9: snprintf(value, vs, "%s", rast_exact_depth() ? "exact (no z-fighting)" : "arcade sorting"); break;
    case 10: {
        int32_t v = render_pic_c404;
        if (v == 100) snprintf(text, sizeof text, "100%% (the board's table)");
        else if (v == 0) snprintf(text, sizeof text, "0%% (no board table)");
        else snprintf(text, sizeof text, "%d%%", (int)v);
        // One cell per 10 percent, rounded down: 95 gives 950 / 100 = 9 cells.
        bar_text(value, vs, v * 10 / 100, text);
        break;
    }
    case 11: {
        int32_t v = render_pic_gamma;
        // The value is kept in hundredths, so 105 reads as 1.05 and 100 is neutral.
        snprintf(text, sizeof text, "%.2f%s", v / 100.0,
                 v == 100 ? " (neutral)" : v < 100 ? " (darker mids)" : " (brighter mids)");
        // Maps 50..200 onto 0..10 cells: 50 gives 0, 100 gives 500 / 150 = 3, and 200 gives 10.
        // The limits match the slider in menu_display_change, so change both together.
        bar_text(value, vs, (v * 10 - 500) / 150, text);
        break;
    }
    case 12: {
        int32_t v = render_pic_bright;
        snprintf(text, sizeof text, "%d%%%s", (int)v, v == 100 ? " (neutral)" : "");
        // Maps 50..150 onto 0..10 cells, so the neutral 100 fills 5. These limits also have to
        // match the slider's.
        bar_text(value, vs, (v * 10 - 500) / 100, text);
        break;
    }
    case 13: snprintf(value, vs, "%s", disp_crosshair ? "ON" : "OFF"); break;
    case 14:
        if (xhair_count() > 0) snprintf(value, vs, "%s", xhair_current_name());
        else snprintf(value, vs, "%s (no PNG in crosshairs/)", xhair_current_name());
        break;
    case 15: {
        int pct = inp_gun_flash_pct();
        if (pct == 100) snprintf(value, vs, "100%% (as the arcade)");
        else if (pct == 0) snprintf(value, vs, "OFF (no white flash)");
        else snprintf(value, vs, "%d%%", pct);
        break;
    }
    case 16: snprintf(value, vs, "%s", out_net_on() ? "ON (tcp port 8000)" : "OFF"); break;
    case 17: snprintf(value, vs, "%s", out_lamps_on() ? "ON" : "OFF (recoil only)"); break;
    case 18: snprintf(value, vs, "%s", out_rumble_on() ? "ON" : "OFF"); break;
    default: break;
    }
}

void resolution_step(int32_t d) {
    int n = disp_resolution_count();
    // An empty list has nothing to step to, and wrap would divide by zero.
    if (n <= 0) return;
    int current = 0;
    for (int i = 0; i < n; i++) {
        int w, h;
        disp_resolution_at(i, &w, &h);
        // The scan doesn't stop at a match, so with duplicate entries the last one counts. A size
        // that isn't in the list leaves current at 0, and a step of +1 then picks entry 1.
        if (w == disp_resolution[0] && h == disp_resolution[1]) current = i;
    }
    int w, h;
    disp_resolution_at(wrap(current + d, n), &w, &h);
    disp_set_resolution(w, h);
}

void frame_rate_step(int32_t d) {
    int current = 0;
    for (int i = 0; i < 11; i++)
        if (frame_rate_steps[i] == disp_frame_rate) current = i;
    // 60 sits at index 4, so +1 gives 75. Left from automatic goes from index 0 to 10, which is
    // 240. A rate missing from the table is stepped as if it were automatic.
    disp_set_frame_rate(frame_rate_steps[wrap(current + d, 11)]);
}

void menu_display_change(int32_t item, int32_t delta) {
    if (!menu_display_enabled(item)) return;
    int32_t d = delta == 0 ? 1 : delta;  // Enter counts as +1 unless the row says otherwise
    switch (item) {
    case 0: disp_set_widescreen(!disp_widescreen); break;
    case 1: disp_set_window_mode(wrap(disp_window_mode + d, 3)); break;
    // Scales run 1..4, so the step is done on 0..3 and shifted back: 4 + 1 - 1 = 4 masks to 0 and
    // gives 1, while 1 - 1 - 1 = -1 masks to 3 and gives 4.
    case 2: disp_set_window_scale(((disp_window_scale + d - 1) & 3) + 1); break;
    case 3: resolution_step(d); break;
    // The mask wraps because there are four values, a power of two; the three-valued rows need
    // wrap instead.
    case 4: disp_set_aspect((disp_aspect + d) & 3); break;
    case 5: disp_set_scaling(wrap(disp_scaling + d, 3)); break;
    case 6: disp_set_wide_hud(!disp_wide_hud); break;
    case 7: frame_rate_step(d); break;
    case 8:
        render_set_smooth(!render_smooth_enabled());
        // Stores what the getter reports after the call, so the saved setting follows the state
        // actually in force.
        cfg_set_int("motion_smooth", render_smooth_enabled());
        break;
    case 9:
        rast_set_exact_depth(!rast_exact_depth());
        cfg_set_int("depth", rast_exact_depth());
        break;
    case 10: {
        // The sliders take the raw delta, not d, because slider_step recognises Enter by the 0.
        const int32_t v = slider_step(render_pic_c404, delta, 10, 0, 100);
        render_pic_c404 = v;
        cfg_set_int("pic_c404", v);
        break;
    }
    case 11: {
        const int32_t v = slider_step(render_pic_gamma, delta, 5, 50, 200);
        render_pic_gamma = v;
        cfg_set_int("pic_gamma", v);
        break;
    }
    case 12: {
        const int32_t v = slider_step(render_pic_bright, delta, 5, 50, 150);
        render_pic_bright = v;
        cfg_set_int("pic_bright", v);
        break;
    }
    case 13: disp_set_crosshair(!disp_crosshair); break;
    case 14: xhair_cycle(d); break;
    // Gets the raw delta as well, so Enter arrives as 0 rather than as a step of +1.
    case 15: inp_cycle_gun_flash(delta); break;
    case 16: out_set_net(!out_net_on()); break;
    case 17: out_set_lamps(!out_lamps_on()); break;
    case 18: out_set_rumble(!out_rumble_on()); break;
    default: break;
    }
}

// Render and window sizes, the resolution note, and the list of resolutions.
void menu_display_extra(MenuLineWriter line) {
    int rw = 0, rh = 0, dw = 0, dh = 0;
    disp_render_size(&rw, &rh);
    // The drawable size is in pixels and can differ from the window's size on high-DPI displays.
    // Without a window, both numbers stay 0.
    if (menu_sdl_window()) SDL_GL_GetDrawableSize(menu_sdl_window(), &dw, &dh);
    line("Rendering %d x %d  ->  window %d x %d", rw, rh, dw, dh);
    line("Resolution = render size; the window keeps its size.");
    // A line is written in both modes, so the number of lines above the list doesn't change when
    // widescreen is toggled.
    line("%s", disp_widescreen ? "Widescreen: more of the scene at the sides." : " ");
    float one = 0;
    MwRow row;
    mw_row_begin(&row, 18.0f, &one, 1);
    if (mw_at(&row, 0)) mw_label("Resolution (render size, scaled to the window)", ImVec2(row.w[0], row.h), 0.0f);
    mw_row_end(&row);
    mw_row_begin(&row, 132.0f, &one, 1);
    if (mw_at(&row, 0)) {
        if (ImGui::BeginChild("resolutions", ImVec2(row.w[0], row.h), true)) {
            int n = disp_resolution_count();
            for (int i = 0; i < n; i++) {
                int w, h;
                disp_resolution_at(i, &w, &h);
                char label[64];
                disp_resolution_label(w, h, label, sizeof label);
                bool current = w == disp_resolution[0] && h == disp_resolution[1];
                // Measured inside the child, so it is the width left there; the floor of 1 below
                // keeps the row's width positive when no room is left.
                float avail = ImGui::GetContentRegionAvail().x;
                // The index keeps rows apart in ImGui even if two resolutions produce the same
                // label.
                ImGui::PushID(i);
                // Clicking the entry already in use does nothing, so the resolution isn't set
                // again needlessly.
                if (mw_selectable(label, current, ImVec2(avail >= 1 ? avail : 1, 18.0f), 0.0f) && !current)
                    disp_set_resolution(w, h);
                ImGui::PopID();
            }
        }
        // ImGui requires EndChild after every BeginChild, even one that returned false, so it
        // stands outside the if.
        ImGui::EndChild();
    }
    mw_row_end(&row);
}

}  // namespace

// The callbacks share one row numbering: adding or moving a row means updating the count, the
// enabled check, the labels with their values, and the change switch together.
const MenuPage menu_display_page = {"Display", 440, 120, 26, menu_display_count, nullptr, menu_display_enabled,
                                    menu_display_label, menu_display_change, menu_display_extra};
