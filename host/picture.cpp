// Picture layout and presentation with fixed-function OpenGL.
#include "host/picture.h"

#include <GL/gl.h>
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "controls/input.h"
#include "host/display.h"
#include "host/host.h"
#include "host/pacing.h"
#include "menu/crosshair.h"
#include "menu/menu.h"
#include "video/gpu.h"
#include "video/render.h"

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif

HostRect host_picture_box;
uint32_t host_soft_picture[640 * 480];
unsigned host_picture_texture;
int32_t host_gpu_on;
unsigned host_gpu_output;
int32_t host_stages_on;
int32_t host_stage_draw_blocked;
char host_picture_label[32] = "frame";

namespace {

// One picture in the sequence for a game frame. host_prepare_picture fills the array with rising
// fractions and the newest frame last at 1.0; the search in host_pick_stage_picture relies on that
// order.
struct Stage {
    FrameRecord *record;
    double fraction;
};
// Room for two in-between pictures plus the game frame itself, which is why host_prepare_picture
// caps n at 2.
Stage stages[3];
int stage_count;
// Lets repeated picks of one stage reuse host_gpu_output. It is cleared for each prepared frame,
// so a record at the same address as before is still drawn.
FrameRecord *stage_last_drawn;

void drawable_size(int *w, int *h) {
    *w = *h = 0;
    if (host_window) SDL_GL_GetDrawableSize(host_window, w, h);
}

void set_label_frame() { snprintf(host_picture_label, sizeof host_picture_label, "frame"); }

}  // namespace

void host_picture_texture_create() {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Allocates storage only; the glTexSubImage2D upload in host_prepare_picture needs it to exist
    // at this size.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 640, 480, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    host_picture_texture = tex;
}

void host_copy_picture(uint32_t *dest) { render_copy_picture(dest); }

// Leaves either host_picture_texture (software) or host_gpu_output (GPU) ready for
// host_blit_picture. Stage state is reset first, so a frame without in-between pictures cannot
// pick records from the previous one.
void host_prepare_picture() {
    host_stages_on = 0;
    stage_count = 0;
    stage_last_drawn = nullptr;
    set_label_frame();
    host_stage_draw_blocked = 0;

    if (!host_gpu_on) {
        host_copy_picture(host_soft_picture);
        glBindTexture(GL_TEXTURE_2D, host_picture_texture);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 640, 480, GL_BGRA, GL_UNSIGNED_BYTE, host_soft_picture);
        return;
    }

    int rw, rh;
    disp_render_size(&rw, &rh);
    // Rounds to the nearest whole multiple of 480 lines: a height of 720 gives 960 / 480 = 2, and
    // 719 gives 1.
    gpu_set_scale((rh + 240) / 480);
    int dw, dh;
    drawable_size(&dw, &dh);
    gpu_set_margin(disp_widescreen ? host_widescreen_margin(dw, dh) : 0);

    FrameRecord *p = render_latest_frame();
    render_set_refresh(host_picture_rate);
    // The limit is one nanosecond under HOST_FRAME_NS, so stages are used only when pictures come
    // faster than game frames.
    if (render_smooth_enabled() && host_picture_rate > 0 && host_picture_interval <= 16692999) {
        // With no record yet, host_gpu_output keeps its earlier value.
        if (!p) return;
        int n = render_inbetween_count();
        if (n > 0) {
            if (n > 2) n = 2;
            for (int i = 0; i < n; i++) {
                stages[i].record = render_inbetween_frame(i);
                // One in-between picture sits at 0.5, two at 1/3 and 2/3.
                stages[i].fraction = n == 1 ? 0.5 : (i + 1) / 3.0;
            }
            stages[n] = {p, 1.0};
            stage_count = n + 1;
            host_stages_on = 1;
            // No fraction is below 0, so this draws the earliest in-between picture.
            host_pick_stage_picture(0);
            return;
        }
    }
    if (!p) return;
    host_gpu_output = gpu_draw_frame(p);
}

int host_widescreen_margin(int dw, int dh) {
    if (dh <= 0) return 0;
    // Width at a height of 480 is halved, rounded, and the 320 of the game's own half taken off.
    // For 1920 x 1080 that is 461340 / 1080 = 427, so the margin is 107; a 4:3 drawable gives 0.
    int margin = (int)(((int64_t)dw * 240 + dh / 2) / dh) - 320;
    return margin < 0 ? 0 : margin > 400 ? 400 : margin;
}

// Takes the first stage at or after the fraction, or the last one if none is. With stages at 1/3,
// 2/3 and 1, a fraction of 0.5 picks 2/3.
void host_pick_stage_picture(double fraction) {
    if (stage_count <= 0) return;
    int i = 0;
    while (i < stage_count - 1 && stages[i].fraction < fraction) i++;
    // While drawing is blocked the old output stays on screen and stage_last_drawn is left alone,
    // so a later pick still draws this record.
    if (stages[i].record != stage_last_drawn && !host_stage_draw_blocked && stages[i].record) {
        host_gpu_output = gpu_draw_frame(stages[i].record);
        stage_last_drawn = stages[i].record;
    }
    snprintf(host_picture_label, sizeof host_picture_label, "at%.2f", stages[i].fraction);
}

HostRect host_picture_layout(int margin) {
    int full_w = 640 + 2 * margin;
    HostRect r;
    disp_viewport(full_w, 480, &r.x, &r.y, &r.w, &r.h);
    // Cuts the side margins off the full area. With r.x 0, r.w 1920 and margin 107, full_w is 854
    // and the box starts at 240 and is 1438 wide.
    host_picture_box.x = r.x + r.w * margin / full_w;
    host_picture_box.y = r.y;
    host_picture_box.w = r.w * 640 / full_w;
    host_picture_box.h = r.h;
    return r;
}

// Also refreshes host_picture_box through the layout call, so the crosshair must be drawn after
// it.
void host_blit_picture() {
    int dw, dh;
    drawable_size(&dw, &dh);
    glViewport(0, 0, dw, dh);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    HostRect full = host_picture_layout(host_gpu_on ? gpu_margin() : 0);

    if (disp_gun_border > 0) {
        // The border is a percentage of the drawable's shorter side: 2 on 1920 x 1080 gives 21
        // pixels.
        int inset = disp_gun_border * (dw < dh ? dw : dh) / 100;
        glEnable(GL_SCISSOR_TEST);
        // glClear ignores the viewport but obeys the scissor box. OpenGL counts y from the bottom,
        // hence the flip; the quad later covers the middle and leaves a white frame.
        glScissor(full.x - inset, dh - (full.y + full.h) - inset, full.w + 2 * inset, full.h + 2 * inset);
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 1);
    }

    // Before the GPU renderer has drawn its first picture there is nothing to
    // show: the picture stays black, as the software picture's zeros are.
    if (host_gpu_on && !host_gpu_output) return;

    glViewport(full.x, dh - (full.y + full.h), full.w, full.h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 1, 1, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, host_gpu_on ? host_gpu_output : host_picture_texture);
    // Filtering belongs to the texture object, so it is set on whichever texture is bound for this
    // blit.
    GLint filter = disp_pixel_exact() ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(0, 0);
    glTexCoord2f(1, 0);
    glVertex2f(1, 0);
    glTexCoord2f(1, 1);
    glVertex2f(1, 1);
    glTexCoord2f(0, 1);
    glVertex2f(0, 1);
    glEnd();
    glDisable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glViewport(0, 0, dw, dh);
}

void host_draw_crosshair() {
    float ax = 0, ay = 0;
    int on = inp_get_aim(&ax, &ay);
    bool menu = menu_is_open();
    int want = menu ? 1 : (disp_crosshair && !on);
    // SDL_QUERY reads the cursor state without changing it, so SDL is called only on a change.
    // Outside the menu the cursor shows only when the crosshair is enabled but there is no aim.
    if (SDL_ShowCursor(SDL_QUERY) != want) SDL_ShowCursor(want ? SDL_ENABLE : SDL_DISABLE);
    if (!disp_crosshair || !on || menu) return;

    const HostRect &b = host_picture_box;
    // The aim is a fraction of the 640 x 480 game part, not of the widescreen area: 0.5, 0.5 is
    // its centre.
    host_crosshair_draw_at(b.x + b.w * ax, b.y + b.h * ay);
}

void host_crosshair_draw_at(float x, float y) {
    const HostRect &b = host_picture_box;
    float r = b.h / 480.0f;
    // Sizes follow the box height: at 960, r is 2, the arm 28, the gap 8 and the line width 2.
    // Width never drops below 1.5.
    float arm = 14 * r, gap = 4 * r, w = r > 1.5f ? r : 1.5f;
    int dw, dh;
    drawable_size(&dw, &dh);
    glViewport(0, 0, dw, dh);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, dw, dh, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_TEXTURE_2D);
    // A nonzero result from xhair_draw replaces the line crosshair below.
    if (xhair_draw(x, y, (float)b.h)) {
        glColor4f(1, 1, 1, 1);
        return;
    }
    // The black pass is two pixels wider, leaving a dark outline around the red lines.
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 0) {
            glColor4f(0, 0, 0, 1);
            glLineWidth(w + 2);
        } else {
            glColor4f(1.0f, 0.25f, 0.2f, 1);
            glLineWidth(w);
        }
        glBegin(GL_LINES);
        glVertex2f(x - arm, y);
        glVertex2f(x - gap, y);
        glVertex2f(x + gap, y);
        glVertex2f(x + arm, y);
        glVertex2f(x, y - arm);
        glVertex2f(x, y - gap);
        glVertex2f(x, y + gap);
        glVertex2f(x, y + arm);
        glEnd();
    }
    // Colour and line width are context state, so they are put back for later drawing.
    glColor4f(1, 1, 1, 1);
    glLineWidth(1);
}

void host_present_stage(double fraction) {
    host_pick_stage_picture(fraction);
    host_blit_picture();
    host_draw_crosshair();
}

// Shows a picture again without a new host_prepare_picture; with stages on, a later fraction may
// move to another stage. The menu goes on last, over the crosshair.
void host_present_again(double fraction) {
    if (host_stages_on) host_pick_stage_picture(fraction);
    else set_label_frame();
    host_blit_picture();
    host_draw_crosshair();
    menu_frame(nullptr);
}

int host_picture_rect(float *x, float *y, float *w, float *h, float *ratio) {
    // The box is empty until a first layout has run, and the outputs are then left unwritten.
    if (!host_window || host_picture_box.w <= 0 || host_picture_box.h <= 0) return 0;
    int ww = 0, wh = 0, dw, dh;
    SDL_GetWindowSize(host_window, &ww, &wh);
    drawable_size(&dw, &dh);
    // On a high-density display a window 1280 wide with a 2560 drawable gives 0.5. The width ratio
    // serves both axes, and 1 stands in when either width is unknown.
    float k = ww > 0 && dw > 0 ? (float)ww / dw : 1.0f;
    *x = host_picture_box.x * k;
    *y = host_picture_box.y * k;
    *w = host_picture_box.w * k;
    *h = host_picture_box.h * k;
    if (ratio) *ratio = k;
    return 1;
}
