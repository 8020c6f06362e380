// One busy 640 x 480 frame on one thread: 25 lit, textured model entries of
// 1,000 triangles each (a point ROM made with the test builder; every
// triangle its own 16 x 16 texture tile) plus 2,500 screen-space quads
// (sprites from 64 textures), fogged, colour-balanced, with the 2D layer on:
// 30,000 polygons. Prints
// the frame build, the software draw and their total in milliseconds, with
// polygons and pixels per second; then draws the same triangles with Mesa
// llvmpipe on one thread (SDL's offscreen driver, LP_NUM_THREADS=1) and
// prints the ratio (BENCH_FRAME_NO_GL=1 leaves that out).
#include <SDL.h>
#include <GL/gl.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "tests/support/point_rom_builder.h"
#include "video/frame_record.h"
#include "video/geo_frame.h"
#include "video/geo_roms.h"
#include "video/geo_transform.h"
#include "video/rast_frame.h"
#include "video/rast_triangle.h"
#include "video/render.h"

namespace {

// Builds a repeatable synthetic scene, then times how it is turned into polygons and rasterised.
// main fills the ROM tables, installs the point ROM, fills a zeroed FrameRecord and calls
// geo_build_frame, whose polygons and draw order feed the software draw, the area count and the
// OpenGL vertices. The ROM tables and the model must be in place before the first build, and the
// OpenGL pass needs the palette and texels too. Random content comes from one shared generator, so
// moving or adding a rnd() call changes everything drawn after it. The expected count is 25 x 1000
// model triangles plus 2 x 2500, as each quad counts twice.
constexpr int kModels = 25, kTriangles = 1000, kQuads = 2500, kFrames = 30;

// Must start non-zero: the shifts and XORs in rnd() would turn a zero state into zero for ever.
// The fixed seed keeps the workload the same from run to run.
uint32_t rng_state = 12345;
uint32_t rnd() {
    rng_state ^= rng_state << 13;
    rng_state ^= rng_state >> 17;
    rng_state ^= rng_state << 5;
    return rng_state;
}

// Processor time of this thread: on a shared machine the wall clock also
// counts the time other processes hold the core.
double cpu_ms() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Positions are fixed point with 16384 as 1.0, so 0.175 becomes 2867. Texture coordinates wrap at
// 4096.
PrVertex vert(double x, double y, double z, uint32_t u, uint32_t v) {
    return {(int32_t)lround(x * 16384), (int32_t)lround(y * 16384), (int32_t)lround(z * 16384), u & 0xFFF, v & 0xFFF};
}

// Model 1: a 40 x 25 grid of triangles 0.175 units a side every 0.2 units,
// lit by normals, textured, every tenth half-translucent.
void build_models(PointRomBuilder &rom) {
    // The number must match the model field that make_frame puts in its entries.
    rom.begin_model(1);
    for (int i = 0; i < kTriangles; i++) {
        // Integer division gives the row: i = 41 is column 1, row 1, so x = -3.8 and y = -2.3. The
        // sine bends the sheet slightly in depth.
        double x = -4.0 + (i % 40) * 0.2, y = -2.5 + (i / 40) * 0.2, z = 0.2 * std::sin(x);
        // Triangles that share a column differ by at least 200 in i, hence by at least 28 in i /
        // 7, so no two get the same tile. The largest u is 3184 + 15, below the 4096 wrap.
        uint32_t u = 16 * (i % 200), v = 16 * ((i / 7) % 200);
        PrPolygon p;
        p.h0 = pr_h0(3, (uint32_t)(i % 3 == 0 ? 0 : 2 + i % 6), (uint32_t)(i % 16));
        p.h1 = pr_h1(false, 2, i % 10 == 0, false, (uint32_t)(1 + i % 100), i % 17 == 0);
        p.verts = {vert(x, y, z, u, v), vert(x + 0.175, y, z, u + 15, v), vert(x, y + 0.175, z, u, v + 15)};
        p.normals = {pr_normal(20, -30, -500), pr_normal(-40, 10, -490), pr_normal(0, 60, -505)};
        rom.polygon(p, i + 1 == kTriangles);
    }
}

// The 3D ROM buffers, placed as the loader places them (on huge pages
// unless BENCH_FRAME_NO_HUGE is set).
template <typename T>
T *rom_buffer(size_t count) {
    // Setting the variable to anything, even an empty value, turns huge pages off, because just
    // its presence is tested.
    return (T *)geo_rom_alloc(count * sizeof(T), getenv("BENCH_FRAME_NO_HUGE") ? 0 : 1);
}

// Kibibytes of a buffer's mapping that lie on huge pages (AnonHugePages in
// /proc/self/smaps), or -1 when that cannot be read.
long huge_kib(const void *p) {
    // Scans the mappings in order, remembers whether the current one contains p, and takes the
    // first AnonHugePages line inside it. The figure covers the whole mapping, which may be larger
    // than the buffer.
    FILE *f = fopen("/proc/self/smaps", "r");
    if (!f) return -1;
    char line[512];
    bool in = false;
    long kib = -1;
    while (fgets(line, sizeof line, f)) {
        unsigned long lo, hi;
        // A mapping header starts with "lo-hi ", so its hyphen comes before its first space;
        // attribute lines such as "Rss:" fail this and are tried as the huge page count instead.
        // The end address is exclusive.
        if (sscanf(line, "%lx-%lx ", &lo, &hi) == 2 && strchr(line, '-') < strchr(line, ' ')) {
            in = (uintptr_t)p >= lo && (uintptr_t)p < hi;
        } else if (in && sscanf(line, "AnonHugePages: %ld kB", &kib) == 1) {
            break;
        }
    }
    fclose(f);
    // Still -1 when no mapping held p or the field was missing; 0 means the field was read and no
    // huge pages are in use.
    return kib;
}

bool fill_rom() {
    uint8_t *texel = rom_buffer<uint8_t>(GEO_TEXEL_ROM_BYTES);
    uint32_t *map = rom_buffer<uint32_t>(GEO_TILE_POSITIONS);
    uint8_t *flags = rom_buffer<uint8_t>(GEO_TILE_POSITIONS);
    if (!texel || !map || !flags) return false;
    for (size_t i = 0; i < GEO_TEXEL_ROM_BYTES; i += 4) {
        uint32_t r = rnd();
        memcpy(&texel[i], &r, 4);
    }
    // The tile map laid out as texture sheets are: neighbouring positions
    // hold neighbouring tiles; one position in eight flipped or swapped.
    for (uint32_t i = 0; i < GEO_TILE_POSITIONS; i++) {
        // A tile number times 256, the texel count of a 16 x 16 tile. Numbers repeat after 131072
        // positions: position 0x20001 gives tile 1, value 0x100.
        map[i] = (i & 0x1FFFF) << 8;
        // The second draw may itself be 0, so about 7 positions in 64 end up with a non-zero flag.
        flags[i] = (rnd() % 8 == 0) ? (uint8_t)(rnd() & 7) : 0;
    }
    // The shared tables are published once all three allocations have succeeded; on failure
    // geo_rom3d is left untouched and main stops.
    geo_rom3d.texel_rom = texel;
    geo_rom3d.tile_map = map;
    geo_rom3d.tile_flags = flags;
    geo_rom3d.loaded = 1;
    return true;
}

void make_frame(FrameRecord *f) {
    // Just some registers are written here; the others keep the zeros from calloc in main, so the
    // record must arrive cleared.
    uint8_t *r = f->c404_regs;
    r[63] = 5;                            // 3D and 2D layers shown
    r[11] = 0x60, r[13] = 0x70, r[15] = 0x80;   // fog colour
    r[17] = 0x10, r[19] = 0x20, r[21] = 0x40;   // background
    r[1] = 0xF0, r[3] = 0xE0, r[5] = 0xFF;      // colour balance
    r[55] = 0x10;                         // layer palette bank
    // Identity tables: gamma leaves each colour value as it is.
    for (int t = 0; t < 3; t++)
        for (int k = 0; k < 256; k++) f->gamma[t][k] = (uint8_t)k;
    for (uint32_t &c : f->palette) c = rnd() & 0xFFFFFF;
    f->fog_enabled = 1;
    // A rising ramp from 300 to 300 + 28 x 255 = 7440.
    for (int i = 0; i < 256; i++) f->fog_thresholds[i] = (uint16_t)(300 + 28 * i);
    // Layer: glyph tiles 1..63 with about half their pens transparent; a score
    // band over the top two tile rows and a scattering of text elsewhere.
    memset(f->layer_ram, 0xFF, 0x1E000);
    // Each tile takes 128 bytes, so these fill bytes 128 to 8191. Tile 0 keeps its 0xFF fill and
    // serves as the blank tile for map entries of 0.
    for (int t = 1; t < 64; t++)
        for (int b = 0; b < 128; b++) f->layer_ram[128 * t + b] = (uint8_t)((rnd() & 1) ? rnd() : 0xFF);
    for (int row = 0; row < 64; row++)
        for (int col = 0; col < 64; col++) {
            // The low bits hold a tile from 1 to 63, staying within the glyphs filled above; the
            // top four bits are a random value from 0 to 15.
            uint16_t e = (row < 2 || rnd() % 10 == 0) ? (uint16_t)((rnd() % 16) << 12 | (1 + rnd() % 63)) : 0;
            // Map entries are stored high byte first, two bytes each, 64 to a row: row 1, column 2
            // lands at 0x1E000 + 132. The map ends just below 0x20000.
            f->layer_ram[0x1E000 + 2 * (64 * row + col)] = (uint8_t)(e >> 8);
            f->layer_ram[0x1E000 + 2 * (64 * row + col) + 1] = (uint8_t)e;
        }
    f->entry_count = 0;
    for (int k = 0; k < kModels; k++) {
        DisplayListEntry &e = f->entries[f->entry_count++];
        memset(&e, 0, sizeof e);
        e.type = 1;
        e.model = 1;
        // Turns the models from -0.36 to +0.36 radians about the vertical axis; the middle one, k
        // = 12, is unrotated.
        double a = (k - kModels / 2) * 0.03;
        // A rotation matrix with 16384 as 1.0, which still fits int16_t at cosine 1. The elements
        // not set here stay zero from the memset.
        e.m[0] = (int16_t)lround(16384 * std::cos(a));
        e.m[2] = (int16_t)lround(16384 * std::sin(a));
        e.m[4] = 16384;
        e.m[6] = (int16_t)lround(-16384 * std::sin(a));
        e.m[8] = (int16_t)lround(16384 * std::cos(a));
        e.scale = 1.0f;
        // A 5 x 5 arrangement centred on the view axis, at depths of 8 to 11 units. Entry k = 7
        // sits at x = 0, y = -1.2, z = 11.
        e.v[0] = (int32_t)lround(((k % 5) - 2) * 1.6 * 16384);
        e.v[1] = (int32_t)lround(((k / 5) - 2) * 1.2 * 16384);
        e.v[2] = (8 + k % 4) * 16384;
        e.light[0] = 0x10000000;
        e.light[1] = -0x20000000;
        e.light[2] = -0x70000000;
        e.light_mult = 48;
        e.light_ambient = 16;
        e.vp[0] = 320;
        e.vp[1] = 240;
        e.focal = 320.0f;
    }
    for (int q = 0; q < kQuads; q++) {
        DisplayListEntry &e = f->entries[f->entry_count++];
        memset(&e, 0, sizeof e);
        e.type = 3;
        e.vp[0] = 320;
        e.vp[1] = 240;
        uint32_t depth = rnd() % 200000;
        // The depth is split into its low 12 bits and the rest: 150000 (0x249F0) is stored as
        // 0x9F0 and 0x24.
        e.quad_words[0] = depth & 0xFFF;
        e.quad_words[1] = (uint16_t)(depth >> 12);
        e.quad_words[2] = (uint16_t)((rnd() % 127) << 8 | (rnd() % 8) << 4 | (rnd() & 0xF));
        // Centres stay within 310 and 230 of the middle, so with s = 4 each 8 x 8 sprite lies
        // wholly inside the picture. The casts to int come before the subtraction so that negative
        // positions do not wrap as unsigned.
        int cx = (int)(rnd() % 620) - 310, cy = (int)(rnd() % 460) - 230, s = 4;
        const int xy[4][2] = {{cx - s, cy - s}, {cx + s, cy - s}, {cx + s, cy + s}, {cx - s, cy + s}};
        const int uv[4][2] = {{0, 0}, {15, 0}, {15, 15}, {0, 15}};
        // Sprites: one of 64 textures.
        const uint32_t sprite = rnd() % 64;
        // The 64 sprites form an 8 x 8 block of tiles: sprite 10 is column 2, row 1, giving ub =
        // 1632 and vb = 4816.
        uint32_t ub = 16 * (100 + sprite % 8), vb = 16 * (300 + sprite / 8);
        for (int v = 0; v < 4; v++) {
            uint16_t *w = e.quad_words + 4 + 6 * v;
            // Texture coordinates are in sixteenths of a texel, and the 16-bit word keeps them
            // modulo 4096: a v of 4816 is stored as 11520, which is texel 720.
            w[0] = (uint16_t)((ub + uv[v][0]) * 16);
            w[1] = (uint16_t)((vb + uv[v][1]) * 16);
            // Offsets from the picture centre, negative ones in two's complement: -314 becomes
            // 0xFEC6.
            w[2] = (uint16_t)xy[v][0];
            w[3] = (uint16_t)xy[v][1];
            w[4] = (uint16_t)(60 << 8 | 46);
            w[5] = 1;
        }
    }
}

// Sum of the triangle areas of the frame's polygons inside the picture (the
// pixels drawn, to within the edges).
double drawn_pixels(const FrameRecord *f) {
    // Splits each polygon into a fan around vertex 0 and adds half the cross product of each
    // triangle, taken absolute so that winding does not matter. Overlapping polygons count each
    // time, which is what makes the overdraw figure in main meaningful.
    double sum = 0;
    for (int k = 0; k < f->polygon_count; k++) {
        const PolygonRecord &p = f->polygons[k];
        for (int j = 2; j < p.vertex_count; j++) {
            const float *a = p.verts[0], *b = p.verts[j - 1], *c = p.verts[j];
            sum += std::fabs((double)(b[0] - a[0]) * (c[1] - a[1]) - (double)(c[0] - a[0]) * (b[1] - a[1])) / 2;
        }
    }
    return sum;
}

// ---- llvmpipe ----
using PFN_VertexPointer = void (*)(GLint, GLenum, GLsizei, const void *);
using PFN_FogCoordPointer = void (*)(GLenum, GLsizei, const void *);

// One interleaved vertex; its size is the stride given to the OpenGL pointer calls, so fields can
// be added without changing them.
struct GlVertex {
    float pos[4];
    float uv[2];
    uint8_t rgba[4];
    float fog;
};

// The frame's triangles in drawing order as clip-space vertices (clip w = z,
// so GL interpolates texture and shade with the same perspective).
std::vector<GlVertex> gl_vertices(const FrameRecord *f) {
    std::vector<GlVertex> out;
    // 30000 triangles of three vertices.
    out.reserve(90000);
    for (int k = 0; k < f->polygon_count; k++) {
        // Follows draw_order because the OpenGL pass has no depth test and blends, so later
        // triangles must come later in the array.
        const PolygonRecord &p = f->polygons[f->draw_order[k]];
        for (int j = 2; j < p.vertex_count; j++) {
            const int idx[3] = {0, j - 1, j};
            for (int i : idx) {
                const float *v = p.verts[i];
                // verts[2] holds 1/z, and the texture and shade values after it are already
                // divided by z; multiplying by z recovers them.
                float z = 1.0f / v[2];
                GlVertex g;
                // Maps screen pixels to -1..1 and multiplies by z, which the division by w undoes:
                // x = 480 ends at 0.5. The next line also flips y, since OpenGL counts upwards.
                g.pos[0] = (v[0] / 320.0f - 1.0f) * z;
                g.pos[1] = (1.0f - v[1] / 240.0f) * z;
                g.pos[2] = 0.0f;
                g.pos[3] = z;
                // The OpenGL texture is 256 texels wide and repeats, so u = 300 samples texel 44.
                g.uv[0] = v[3] * z / 256.0f;
                g.uv[1] = v[4] * z / 256.0f;
                // Shade is scaled by 4 and capped before the cast, which could not hold more than
                // 255: 48 gives 192, and 64 or more gives 255.
                uint8_t s = (uint8_t)std::min(255.0f, v[5] * z * 4.0f);
                g.rgba[0] = g.rgba[1] = g.rgba[2] = s;
                g.rgba[3] = p.blend ? 128 : 255;
                g.fog = z;
                out.push_back(g);
            }
        }
    }
    return out;
}

// Milliseconds per frame drawn by llvmpipe, or a negative value.
double llvmpipe_ms(const std::vector<GlVertex> &verts, const FrameRecord *f) {
    // Both variables must be set before SDL and the driver start up. They replace values already
    // in the environment.
    setenv("LP_NUM_THREADS", "1", 1);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "llvmpipe: SDL_Init: %s\n", SDL_GetError());
        return -1;
    }
    // Version 2.1 still has the fixed-function fog and client-side vertex arrays used below.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_Window *win = SDL_CreateWindow("bench", 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext ctx = win ? SDL_GL_CreateContext(win) : nullptr;
    // Covers a failed window as well as a failed context, so the window is destroyed only if it
    // exists.
    if (!ctx) {
        fprintf(stderr, "llvmpipe: no GL context: %s\n", SDL_GetError());
        if (win) SDL_DestroyWindow(win);
        SDL_Quit();
        return -1;
    }
    auto get = [](const char *name) { return SDL_GL_GetProcAddress(name); };
    auto glViewport_ = (void (*)(GLint, GLint, GLsizei, GLsizei))get("glViewport");
    auto glClearColor_ = (void (*)(GLfloat, GLfloat, GLfloat, GLfloat))get("glClearColor");
    auto glClear_ = (void (*)(GLbitfield))get("glClear");
    auto glEnable_ = (void (*)(GLenum))get("glEnable");
    auto glDisable_ = (void (*)(GLenum))get("glDisable");
    auto glEnableClientState_ = (void (*)(GLenum))get("glEnableClientState");
    auto glVertexPointer_ = (PFN_VertexPointer)get("glVertexPointer");
    auto glTexCoordPointer_ = (PFN_VertexPointer)get("glTexCoordPointer");
    auto glColorPointer_ = (PFN_VertexPointer)get("glColorPointer");
    auto glFogCoordPointer_ = (PFN_FogCoordPointer)get("glFogCoordPointer");
    auto glFogi_ = (void (*)(GLenum, GLint))get("glFogi");
    auto glFogf_ = (void (*)(GLenum, GLfloat))get("glFogf");
    auto glFogfv_ = (void (*)(GLenum, const GLfloat *))get("glFogfv");
    auto glDrawArrays_ = (void (*)(GLenum, GLint, GLsizei))get("glDrawArrays");
    auto glFinish_ = (void (*)())get("glFinish");
    auto glGenTextures_ = (void (*)(GLsizei, GLuint *))get("glGenTextures");
    auto glBindTexture_ = (void (*)(GLenum, GLuint))get("glBindTexture");
    auto glTexImage2D_ = (void (*)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void *))get(
        "glTexImage2D");
    auto glTexParameteri_ = (void (*)(GLenum, GLenum, GLint))get("glTexParameteri");
    auto glBlendFunc_ = (void (*)(GLenum, GLenum))get("glBlendFunc");
    auto glGetString_ = (const GLubyte *(*)(GLenum))get("glGetString");
    double ms = -1;
    if (glViewport_ && glClear_ && glDrawArrays_ && glVertexPointer_ && glFogCoordPointer_ && glTexImage2D_) {
        fprintf(stderr, "llvmpipe: %s\n", (const char *)glGetString_(GL_RENDERER));
        std::vector<uint32_t> tex(256 * 256);
        // The first 65536 texels, looked up in the palette, make one 256 x 256 picture. Alpha is
        // forced to full so that the vertex alpha alone decides translucency.
        for (size_t i = 0; i < tex.size(); i++) tex[i] = f->palette[geo_rom3d.texel_rom[i]] | 0xFF000000u;
        GLuint t;
        glGenTextures_(1, &t);
        glBindTexture_(GL_TEXTURE_2D, t);
        glTexImage2D_(GL_TEXTURE_2D, 0, GL_RGBA, 256, 256, 0, GL_RGBA, GL_UNSIGNED_BYTE, tex.data());
        // The default minifying filter needs mipmaps; with just level 0 uploaded the texture would
        // be incomplete and not applied.
        glTexParameteri_(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri_(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri_(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri_(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        glEnable_(GL_TEXTURE_2D);
        glDisable_(GL_DEPTH_TEST);
        glEnable_(GL_FOG);
        glFogi_(GL_FOG_MODE, GL_LINEAR);
        glFogf_(GL_FOG_START, 4.0f);
        glFogf_(GL_FOG_END, 40.0f);
        const GLfloat fog_colour[4] = {0.4f, 0.45f, 0.5f, 1.0f};
        glFogfv_(GL_FOG_COLOR, fog_colour);
        // Takes fog distance from the vertex's fog field. Clip z is 0 for every vertex, so
        // fragment depth could not supply it.
        glFogi_(0x8450 /* GL_FOG_COORD_SRC */, 0x8451 /* GL_FOG_COORD */);
        glEnable_(GL_BLEND);
        glBlendFunc_(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnableClientState_(GL_VERTEX_ARRAY);
        glEnableClientState_(GL_TEXTURE_COORD_ARRAY);
        glEnableClientState_(GL_COLOR_ARRAY);
        glEnableClientState_(0x8457 /* GL_FOG_COORD_ARRAY */);
        // These pointers refer to the caller's vector, which must be non-empty and must not be
        // resized until the last draw is done.
        glVertexPointer_(4, GL_FLOAT, sizeof(GlVertex), verts[0].pos);
        glTexCoordPointer_(2, GL_FLOAT, sizeof(GlVertex), verts[0].uv);
        glColorPointer_(4, GL_UNSIGNED_BYTE, sizeof(GlVertex), verts[0].rgba);
        glFogCoordPointer_(GL_FLOAT, sizeof(GlVertex), &verts[0].fog);
        glViewport_(0, 0, 640, 480);
        glClearColor_(0.1f, 0.1f, 0.2f, 1.0f);
        std::vector<double> times;
        // Eleven draws, of which ten are timed.
        for (int i = 0; i < 1 + kFrames / 3; i++) {
            double t0 = now_ms();
            glClear_(GL_COLOR_BUFFER_BIT);
            glDrawArrays_(GL_TRIANGLES, 0, (GLsizei)verts.size());
            // Waits until the picture is finished; without it the clock could stop while drawing
            // is still queued.
            glFinish_();
            if (i > 0) times.push_back(now_ms() - t0);   // the first frame compiles the shaders
        }
        std::sort(times.begin(), times.end());
        ms = times[times.size() / 2];
    }
    SDL_GL_DeleteContext(ctx);
    SDL_DestroyWindow(win);
    SDL_Quit();
    return ms;
}

}  // namespace

int main() {
    if (!fill_rom()) return 1;
    PointRomBuilder rom;
    build_models(rom);
    rom.install();
    // Zeroed memory is required, because make_frame leaves many fields unset.
    FrameRecord *f = (FrameRecord *)calloc(1, sizeof(FrameRecord));
    std::vector<uint32_t> picture(640 * 480);
    if (!f) return 1;
    make_frame(f);
    render_building_inbetween = 0;
    // An untimed build first: it supplies the polygon count checked below and warms the caches
    // before the timed loop.
    geo_build_frame(f);
    printf("ROM tables on huge pages: texel %ld of %d KiB, tile map %ld of %d KiB, tile flags %ld of %d KiB\n",
           huge_kib(geo_rom3d.texel_rom), GEO_TEXEL_ROM_BYTES / 1024, huge_kib(geo_rom3d.tile_map),
           GEO_TILE_POSITIONS * 4 / 1024, huge_kib(geo_rom3d.tile_flags), GEO_TILE_POSITIONS / 1024);
    // Any other count means a different workload, whose times could not be compared with earlier
    // runs.
    if (f->polygon_count != 30000) {
        fprintf(stderr, "the frame has %d polygons, not 30000\n", f->polygon_count);
        return 1;
    }
    // The build changes the flash register only; the record can be built again as it is.
    std::vector<double> build, draw, total, cbuild, cdraw, ctotal;
    // Wall and processor clocks are read at the same three points, so build and draw share the
    // middle reading and add up to the total within each frame.
    for (int i = 0; i < kFrames; i++) {
        double t0 = now_ms(), c0 = cpu_ms();
        geo_build_frame(f);
        double t1 = now_ms(), c1 = cpu_ms();
        rast_draw_frame(f, picture.data());
        double t2 = now_ms(), c2 = cpu_ms();
        build.push_back(t1 - t0);
        draw.push_back(t2 - t1);
        total.push_back(t2 - t0);
        cbuild.push_back(c1 - c0);
        cdraw.push_back(c2 - c1);
        ctotal.push_back(c2 - c0);
    }
    // Takes a copy, so sorting leaves the samples in frame order. With 30 samples it returns the
    // 16th smallest, not a mean of the middle two.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    // Each median is taken separately, so b + d need not equal t exactly.
    const double b = median(build), d = median(draw), t = median(total);
    const double pixels = drawn_pixels(f);
    printf("frame: %d polygons, %.0f pixels drawn (overdraw %.2f), median of %d frames\n", f->polygon_count, pixels,
           pixels / (640.0 * 480.0), kFrames);
    printf("build %.2f ms  draw %.2f ms  total %.2f ms (wall clock)\n", b, d, t);
    printf("build %.2f ms  draw %.2f ms  total %.2f ms (thread processor time)\n", median(cbuild), median(cdraw),
           median(ctotal));
    printf("build %.2f ms  draw %.2f ms  total %.2f ms (best frame)\n", *std::min_element(build.begin(), build.end()),
           *std::min_element(draw.begin(), draw.end()), *std::min_element(total.begin(), total.end()));
    // Count per millisecond divided by 1000 is millions a second: 30000 polygons in 5 ms is 6 M/s.
    printf("software: %.2f M polygons/s, %.1f M pixels/s (draw only)\n", f->polygon_count / d / 1000.0,
           pixels / d / 1000.0);
    // The four-pixel path on its own, where the eight-pixel one was in use.
    if (rast_use_wide(1)) {
        std::vector<uint32_t> narrow_picture(640 * 480);
        std::vector<double> narrow;
        rast_use_wide(0);
        for (int i = 0; i < kFrames; i++) {
            double t0 = now_ms();
            rast_draw_frame(f, narrow_picture.data());
            narrow.push_back(now_ms() - t0);
        }
        // Switches the wide path back on after the narrow timing.
        rast_use_wide(1);
        const double dn = median(narrow);
        // picture still holds the last wide draw of the same record, so the two paths must match
        // pixel for pixel. A ratio above 1 means the wide path is faster.
        printf("draw: eight pixels at a time (AVX2) %.2f ms, four at a time %.2f ms (best %.2f), ratio %.2f%s\n", d,
               dn, *std::min_element(narrow.begin(), narrow.end()), dn / d,
               narrow_picture == picture ? "" : "  PICTURES DIFFER");
    } else {
        printf("draw: four pixels at a time (no AVX2 here)\n");
    }
    // The variable's value is the output path. Pixels are 0xRRGGBB and are written as three bytes,
    // red first, dropping the top byte.
    if (getenv("BENCH_FRAME_PPM")) {
        FILE *o = fopen(getenv("BENCH_FRAME_PPM"), "wb");
        if (o) {
            fprintf(o, "P6\n640 480\n255\n");
            for (uint32_t c : picture) {
                const unsigned char px[3] = {(unsigned char)(c >> 16), (unsigned char)(c >> 8), (unsigned char)c};
                fwrite(px, 1, 3, o);
            }
            fclose(o);
        }
    }
    if (getenv("BENCH_FRAME_NO_GL")) {
        free(f);
        return 0;
    }
    // Uses the polygons and draw order left by the last timed build, so both renderers draw the
    // same triangles.
    std::vector<GlVertex> verts = gl_vertices(f);
    const double gl = llvmpipe_ms(verts, f);
    if (gl > 0) {
        printf("llvmpipe (1 thread): %.2f ms, %.2f M polygons/s, %.1f M pixels/s\n", gl,
               f->polygon_count / gl / 1000.0, pixels / gl / 1000.0);
        // Above 1 the software renderer is faster: 30 ms against 10 ms prints 3.00. Frame build
        // time is left out on both sides.
        printf("ratio: llvmpipe time / software draw time = %.2f\n", gl / d);
    } else {
        printf("llvmpipe: not available\n");
    }
    free(f);
    return 0;
}
