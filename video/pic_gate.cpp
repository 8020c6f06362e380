// Developer switches on the finished pictures: the software-against-GPU
// comparison gate (QP7_GPU_GATE with its optional views) and the screenshot
// files (QP7_SHOTS, QP7_SHOTLIST, QP7_SHOT). Main thread only.
#include "video/pic_gate.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/board_chips.h"
#include "video/frame_record.h"
#include "video/gpu.h"
#include "video/rast_frame.h"
#include "video/render.h"

// PIC_FULL_BYTES equals 3840 x 2880 x 3, the RGB bytes of a picture six times 640 x 480 in each
// direction. It is both the size of the full-picture buffer and the limit handed to gpu_read_rgb.
enum { PIC_PIXELS = 640 * 480, PIC_FULL_BYTES = 33177600 };

// ---- shared ----

// Copies an environment value cut to 511 characters; false when unset.
static bool pic_env(const char *name, char (&out)[512]) {
    const char *v = getenv(name);
    if (!v) return false;
    snprintf(out, sizeof out, "%s", v);
    return true;
}

// Writes a 640 x 480 picture of 0x00RRGGBB pixels as a P6 file; false when
// the file cannot be created or written.
static bool pic_write_ppm(const char *path, const uint32_t *pixels) {
    FILE *f = fopen(path, "wb");
    if (!f) return false;
    // Static because 900 KB is a lot for a stack; calls therefore share the buffer and must not
    // overlap.
    static uint8_t rgb[PIC_PIXELS * 3];
    for (int i = 0; i < PIC_PIXELS; i++) {
        rgb[i * 3] = (uint8_t)(pixels[i] >> 16);
        rgb[i * 3 + 1] = (uint8_t)(pixels[i] >> 8);
        rgb[i * 3 + 2] = (uint8_t)pixels[i];
    }
    bool ok = fputs("P6\n640 480\n255\n", f) >= 0 && fwrite(rgb, 1, sizeof rgb, f) == sizeof rgb;
    // fclose comes first in the test so that the file is closed even after a failed write. Its
    // result counts too, since buffered bytes may fail only when they are flushed here.
    return fclose(f) == 0 && ok;
}

// Allocates a zeroed picture at first use and keeps it in the caller's slot for later frames. A
// failed allocation leaves the slot null, so the caller must test the result, and the next call
// tries again.
static uint32_t *pic_buffer(uint32_t *&slot) {
    if (!slot) slot = (uint32_t *)calloc(PIC_PIXELS, sizeof(uint32_t));
    return slot;
}

// ---- GPU gate ----

static int32_t gate_read = 0;     // switches read
static char gate_dir[512];
static uint32_t gate_every;       // 0 = off
static SDL_Window *gate_window;   // null when drawing in the window's context
static SDL_GLContext gate_context;
static uint32_t *gate_soft, *gate_gpu, *gate_mask;
static uint8_t *gate_full;

// Switches from one context to another when both are known.
struct GateContextSwap {
    SDL_Window *prev_window = nullptr;
    SDL_GLContext prev_context = nullptr;
    bool swapped = false;
    // Makes the gate's own context current and remembers the one it replaces. Without a gate
    // window the renderer already draws in the current context and nothing is switched.
    void enter() {
        if (!gate_window) return;
        prev_window = SDL_GL_GetCurrentWindow();
        prev_context = SDL_GL_GetCurrentContext();
        if (prev_context != gate_context) {
            SDL_GL_MakeCurrent(gate_window, gate_context);
            swapped = true;
        }
    }
    // Puts the earlier context back only if enter replaced it, so a pair of calls around drawing
    // costs nothing when the gate's context was current anyway.
    void leave() {
        if (swapped) SDL_GL_MakeCurrent(prev_window, prev_context);
        swapped = false;
    }
};

// Reads QP7_GPU_GATE as folder:interval and, unless a GPU renderer is already active, builds a
// hidden window with a context for one. gate_read is set before anything can fail, so setup is
// tried once per run; on failure gate_every ends at 0 and the gate stays off.
static void gate_setup() {
    gate_read = 1;
    char value[512];
    if (!pic_env("QP7_GPU_GATE", value)) return;
    // The last colon splits the value, so the folder may hold colons itself: "C:/out:60" gives the
    // folder "C:/out" and a gate every 60 frames.
    char *colon = strrchr(value, ':');
    if (!colon) return;
    *colon = 0;
    snprintf(gate_dir, sizeof gate_dir, "%s", value);
    char *end = nullptr;
    unsigned long n = strtoul(colon + 1, &end, 10);
    // No digits after the colon, or a number beyond 32 bits, becomes 0, which means off.
    if (end == colon + 1 || n > 0xFFFFFFFFul) n = 0;
    gate_every = (uint32_t)n;
    if (!gate_every) return;
    // A window run that already draws on the GPU keeps its renderer: the gate
    // draws with it in the window's context.
    if (gpu_active()) return;
    bool ok = SDL_WasInit(SDL_INIT_VIDEO) || SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    SDL_Window *prev_window = SDL_GL_GetCurrentWindow();
    SDL_GLContext prev_context = SDL_GL_GetCurrentContext();
    if (ok) {
        // SDL applies these attributes to windows and contexts created afterwards, so they must
        // come before both calls below.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
        gate_window = SDL_CreateWindow("qp7 gate", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ok = gate_window != nullptr;
    }
    if (ok) {
        gate_context = SDL_GL_CreateContext(gate_window);
        ok = gate_context != nullptr;
    }
    if (ok) ok = SDL_GL_MakeCurrent(gate_window, gate_context) == 0;
    // The renderer is set up in whichever context is current, so this must follow the switch to
    // the gate's context.
    if (ok) ok = gpu_init_on(1) == 1;
    // Gives the window's context back to its owner. If there was none, the gate's context stays
    // current, and GateContextSwap then finds nothing to switch.
    if (prev_context) SDL_GL_MakeCurrent(prev_window, prev_context);
    if (!ok) {
        fprintf(stderr, "[GATE] no GPU renderer: %s\n", SDL_GetError());
        gate_every = 0;
    }
}

// A view is on when its variable is set, not empty and does not start with 0; "01" therefore
// counts as off.
static bool gate_view_on(const char *name) {
    const char *v = getenv(name);
    return v && v[0] && v[0] != '0';
}

// Prints totals over the polygon records, then one line for each stencil polygon and each polygon
// wide enough to cover much of the picture. The count is clamped to the array size before any
// record is read.
static void gate_wide_polys(const FrameRecord *f) {
    const int32_t n = f->polygon_count < 0 ? 0 : f->polygon_count > GEO_MAX_POLYGONS ? GEO_MAX_POLYGONS
                                                                                     : f->polygon_count;
    int stencil = 0, blend = 0, p0 = 0, p2 = 0, p7 = 0;
    for (int32_t i = 0; i < n; i++) {
        const PolygonRecord &p = f->polygons[i];
        stencil += p.stencil;
        blend += p.blend;
        // The low three bits are the layer priority; only the values 0, 2 and 7 are tallied.
        const int poc = p.poc & 7;
        p0 += poc == 0;
        p2 += poc == 2;
        p7 += poc == 7;
    }
    fprintf(stderr, "[GATE]  %d stencil, %d blend, prioverchar 0:%d 2:%d 7:%d, %d entries\n", stencil, blend, p0, p2,
            p7, f->entry_count);
    double min_width = 600;
    if (const char *w = getenv("QP7_GATE_WIDEMIN")) {
        char *end = nullptr;
        double v = strtod(w, &end);
        // The comparison of v with itself rejects NaN, which strtod accepts as text; the width
        // then stays at 600.
        if (end != w && v == v) min_width = v;
    }
    for (int32_t k = 0; k < n; k++) {
        // Walks in drawing order, so the k printed below is the place in that order and not the
        // record index i.
        const int32_t i = f->draw_order[k];
        if (i < 0 || i >= n) continue;
        const PolygonRecord &p = f->polygons[i];
        const int vc = p.vertex_count < 0 ? 0 : p.vertex_count > GEO_MAX_VERTS ? GEO_MAX_VERTS : p.vertex_count;
        float x_lo = 1e9f, x_hi = -1e9f, y_lo = 1e9f, y_hi = -1e9f;
        for (int j = 0; j < vc; j++) {
            // Moves the vertex from its viewport centre to picture coordinates, where the centre
            // is 320, 240. With vp[0] 300, off[0] 5 and a vertex x of 10, the result is 10 + 20 +
            // 5 = 35. The vertical offset is subtracted instead of added.
            const float x = p.verts[j][0] + (float)(320 - p.vp[0]) + (float)p.off[0];
            const float y = p.verts[j][1] + (float)(240 - p.vp[1]) - (float)p.off[1];
            if (x < x_lo) x_lo = x;
            if (x > x_hi) x_hi = x;
            if (y < y_lo) y_lo = y;
            if (y > y_hi) y_hi = y;
        }
        // Polygons without the stencil flag must be wider than min_width and stay within 50 lines
        // of the 480-line picture. With no vertices the extents keep their inverted start values,
        // and the width is negative.
        if (!p.stencil && !(x_hi - x_lo > min_width && y_lo > -50 && y_hi < 530)) continue;
        // Vertex elements 3 and 4 hold texture coordinates multiplied by element 2, so dividing by
        // it gives back the plain coordinates.
        fprintf(stderr,
                "[GATE]  poly %d: n %d x %.1f..%.1f y %.1f..%.1f pal %04X cmode %d tbase %05X zkey %06X vp %d,%d %d,%d "
                "st %d uv0 %.1f,%.1f uv2 %.1f,%.1f\n",
                k, p.vertex_count, x_lo, x_hi, y_lo, y_hi, (unsigned)p.color, p.cmode, (unsigned)p.tbase,
                (unsigned)p.zkey, p.vp[0], p.vp[1], p.off[0], p.off[1], p.stencil, p.verts[0][3] / p.verts[0][2],
                p.verts[0][4] / p.verts[0][2], p.verts[2][3] / p.verts[2][2], p.verts[2][4] / p.verts[2][2]);
    }
}

// Prints the fog colour from the record, but takes the table from the board as it stands at the
// time of the call. Every 32nd entry goes to the line, 16 in all, and the full table to
// work/pcz.txt, which is overwritten each time.
static void gate_fog(const FrameRecord *f) {
    const uint16_t *pcz = board_pcz_table();
    int nonzero = 0;
    for (int i = 0; i < 512; i++) nonzero += pcz[i] != 0;
    fprintf(stderr, "[GATE]  fog RGB %02X %02X %02X; PCZ %d/512 non-zero:", f->c404_regs[11], f->c404_regs[13],
            f->c404_regs[15], nonzero);
    for (int i = 0; i < 512; i += 32) fprintf(stderr, " %04X", pcz[i]);
    fputc('\n', stderr);
    FILE *out = fopen("work/pcz.txt", "w");
    if (!out) return;
    for (int i = 0; i < 512; i++) fprintf(out, "%d %d\n", i, pcz[i]);
    fclose(out);
}

static void gate_text_mask(const FrameRecord *f, uint32_t frame) {
    uint32_t *mask = pic_buffer(gate_mask);
    if (!mask) return;
    for (int i = 0; i < PIC_PIXELS; i++) {
        const uint16_t v = f->layer_pixels[i];
        // Bit 15 marks a covered pixel. OR with 0x404040 lifts every channel to at least 64, so
        // covered black shows as grey 404040 and stays distinct from the dark blue of uncovered
        // pixels.
        mask[i] = (v & 0x8000) ? (f->palette[v & 0x7FFF] | 0x404040u) : 0x000040u;
    }
    char path[600];
    snprintf(path, sizeof path, "%s/text_%05u.ppm", gate_dir, frame);
    pic_write_ppm(path, mask);
}

static void gate_full_picture(uint32_t frame) {
    // At scale 1 with no margin this file would repeat the 640 x 480 GPU picture that is already
    // written.
    if (gpu_scale() <= 1 && gpu_margin() == 0) return;
    if (!gate_full) gate_full = (uint8_t *)malloc(PIC_FULL_BYTES);
    if (!gate_full) return;
    // The width comes from the renderer, and 0 means that there is no picture to write; the height
    // follows from the scale alone.
    const int w = gpu_read_rgb(gate_full, PIC_FULL_BYTES);
    if (!w) return;
    const int h = gpu_scale() * 480;
    char path[600];
    snprintf(path, sizeof path, "%s/gpufull_%05u.ppm", gate_dir, frame);
    FILE *out = fopen(path, "wb");
    if (!out) return;
    fprintf(out, "P6\n%d %d\n255\n", w, h);
    fwrite(gate_full, 1, (size_t)w * h * 3, out);
    fclose(out);
}

void pic_gate_frame(uint32_t frame) {
    if (!gate_read) gate_setup();
    // Testing gate_every first also keeps the remainder from dividing by zero. An interval of 60
    // selects frames 0, 60, 120 and so on, and only those wait for the render side.
    if (!gate_every || frame % gate_every != 0) return;
    pic_gate_record(frame, render_wait_latest_frame());
}

void pic_gate_record(uint32_t frame, const FrameRecord *f) {
    if (!gate_every || !f) return;
    // Both buffers are obtained before the context switch, so these early returns never leave the
    // gate's context current.
    uint32_t *soft = pic_buffer(gate_soft), *gpu_pic = pic_buffer(gate_gpu);
    if (!soft || !gpu_pic) return;
    GateContextSwap ctx;
    ctx.enter();
    // Both renderers draw the same record, so a difference comes from the drawing and not from the
    // frame data.
    rast_draw_frame(f, soft);
    gpu_draw_frame(f);
    gpu_read_picture(gpu_pic);

    uint64_t sum = 0;
    long differ = 0, over16 = 0;
    int largest = 0;
    for (int i = 0; i < PIC_PIXELS; i++) {
        const uint32_t a = soft[i], b = gpu_pic[i];
        int d = 0;
        // Compares blue, green and red and ignores the top byte. For 102030 against 10221F the
        // channel differences are 17, 2 and 0: the sum grows by 19, d becomes 17, and the pixel
        // counts as differing and as over 16.
        for (int s = 0; s < 24; s += 8) {
            const int c = abs((int)(a >> s & 255) - (int)(b >> s & 255));
            sum += (uint64_t)c;
            if (c > d) d = c;
        }
        differ += d > 0;
        over16 += d > 16;
        if (d > largest) largest = d;
    }
    // The mean is taken over 921600 channel values, 640 x 480 x 3, and the percentage over 307200
    // pixels.
    fprintf(stderr, "[GATE] frame %u: %d polygons; mean %.3f/255, %ld px differ, %ld px > 16 (%.3f%%), max %d\n",
            frame, f->polygon_count, (double)sum / 921600.0, differ, over16, (double)over16 * 100.0 / 307200.0,
            largest);
    // Room for a folder of 511 characters, the longest file name used here with a ten-digit frame
    // number, and the end mark.
    char path[600];
    snprintf(path, sizeof path, "%s/soft_%05u.ppm", gate_dir, frame);
    pic_write_ppm(path, soft);
    snprintf(path, sizeof path, "%s/gpu_%05u.ppm", gate_dir, frame);
    pic_write_ppm(path, gpu_pic);

    if (gate_view_on("QP7_GATE_WIDEPOLYS")) gate_wide_polys(f);
    if (gate_view_on("QP7_GATE_FOG")) gate_fog(f);
    if (gate_view_on("QP7_GATE_TEXTMASK")) gate_text_mask(f, frame);
    // Must run before leave, since it reads back the picture just drawn in the gate's context.
    gate_full_picture(frame);
    ctx.leave();
}

// ---- screenshots ----

static int32_t shots_read = 0;
static char shot_path[512];       // QP7_SHOT path ("" = none)
static uint32_t shot_frame;
static char shots_dir[512];       // QP7_SHOTS folder ("" = none)
static uint32_t shots_every;
static char list_dir[512];
static char list_items[4096];     // ",LIST," ("" = no list)
static uint32_t *shots_picture;

// Reads the three screenshot switches once. Each is independent, and a value without a colon
// leaves its switch off.
static void shots_setup() {
    shots_read = 1;
    char v[512];
    if (pic_env("QP7_SHOT", v)) {
        if (char *colon = strrchr(v, ':')) {
            *colon = 0;
            char *end = nullptr;
            // Base 0 also takes hexadecimal and octal: "a.ppm:0x100" means frame 256, and a
            // leading zero as in 010 means frame 8. The interval of QP7_SHOTS is plain decimal.
            unsigned long n = strtoul(colon + 1, &end, 0);
            if (end != colon + 1 && v[0]) {
                snprintf(shot_path, sizeof shot_path, "%s", v);
                shot_frame = (uint32_t)n;
            }
        }
    }
    if (pic_env("QP7_SHOTS", v)) {
        if (char *colon = strrchr(v, ':')) {
            *colon = 0;
            snprintf(shots_dir, sizeof shots_dir, "%s", v);
            char *end = nullptr;
            unsigned long n = strtoul(colon + 1, &end, 10);
            shots_every = end != colon + 1 && n <= 0xFFFFFFFFul ? (uint32_t)n : 0;
        }
    }
    if (pic_env("QP7_SHOTLIST", v)) {
        // Split at the first colon, unlike the other two switches, so this folder cannot contain
        // one.
        if (char *colon = strchr(v, ':')) {
            *colon = 0;
            snprintf(list_dir, sizeof list_dir, "%s", v);
            // The added commas put a comma before every item, which is the form shots_in_list
            // scans for.
            if (colon[1]) snprintf(list_items, sizeof list_items, ",%s,", colon + 1);
        }
    }
}

// Steps through the list item by item. In ",10-12,20," the first scan takes ",10-12" as a range
// and moves on six characters, then ",20" fails as a range and matches as a single frame. The last
// comma fits neither form and is skipped, as is stray text, one character at a time.
static bool shots_in_list(uint32_t frame) {
    const char *p = list_items;
    while (*p) {
        unsigned a = 0, b = 0;
        int used = 0;
        // %n is not counted in the result of sscanf, so used shows separately that the whole item
        // was matched and how far to move.
        if (sscanf(p, ",%u-%u%n", &a, &b, &used) == 2 && used > 0) {
            if (frame >= a && frame <= b) return true;
            p += used;
        } else if (sscanf(p, ",%u%n", &a, &used) == 1 && used > 0) {
            if (frame == a) return true;
            p += used;
        } else {
            p++;
        }
    }
    return false;
}

// The shown picture into path; false when it cannot be written.
static bool shots_take(const char *path) {
    uint32_t *pic = pic_buffer(shots_picture);
    if (!pic) return false;
    render_wait_copy_picture(pic);
    return pic_write_ppm(path, pic);
}

void pic_shots_frame(uint32_t frame) {
    if (!shots_read) shots_setup();
    char path[600];
    // A frame that is both listed and due by the interval is written once, because the interval is
    // tested only when the list does not match.
    if (list_items[0] && shots_in_list(frame)) {
        // The list's folder serves as the screenshot folder when there is none.
        if (!shots_dir[0]) snprintf(shots_dir, sizeof shots_dir, "%s", list_dir);
        snprintf(path, sizeof path, "%s/f%05u.ppm", shots_dir, frame);
        shots_take(path);
    } else if (shots_dir[0] && shots_every && frame % shots_every == 0) {
        snprintf(path, sizeof path, "%s/f%05u.ppm", shots_dir, frame);
        shots_take(path);
    }
    // Independent of the folder shots above, so the same frame can go to both; the message appears
    // only after a complete write.
    if (shot_path[0] && frame == shot_frame && shots_take(shot_path))
        fprintf(stderr, "[QP7] frame %u -> %s\n", frame, shot_path);
}
