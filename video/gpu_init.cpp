// GPU renderer start-up: capability checks, entry points, programs, the ROM
// and per-frame textures, vertex buffers and render targets, and the two
// size parameters (internal scale and widescreen margin).
#include <SDL2/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "video/geo_roms.h"
#include "video/gpu.h"
#include "video/gpu_gl.h"

// Brings the renderer up on the current context and sizes its render targets. gpu_init_on checks
// the environment and the context, fetches the entry points, links three programs, uploads the ROM
// textures, creates the per-frame ones and finally makes the targets. A step that fails returns 0
// with active still false, which keeps the drawing and reading functions idle. This one struct is
// shared with the drawing code, and its entry points must be filled before anything calls through
// gpu.gl. The scale and margin setters may run before or after start-up; afterwards they also
// remake the targets.
GpuRenderer gpu;

// Consulted only while gpu_init_on fetches entry points, so a replacement must be set before that
// call.
static GpuProcLookup gpu_lookup;

void gpu_set_proc_lookup(GpuProcLookup fn) { gpu_lookup = fn; }

int gpu_active() { return gpu.active ? 1 : 0; }
int32_t gpu_scale() { return gpu.scale; }
int32_t gpu_margin() { return gpu.margin; }

GLuint gpu_compile_shader(GLenum type, const char *text) {
    GpuEntryPoints &g = gpu.gl;
    GLuint s = g.CreateShader(type);
    if (!s) {
        fprintf(stderr, "[GPU] shader: %s\n", "cannot create a shader");
        return 0;
    }
    g.ShaderSource(s, 1, &text, nullptr);
    g.CompileShader(s);
    // Starting from 0 makes a status query that writes nothing count as a failed compile.
    GLint ok = 0;
    g.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // The buffer is one byte longer than the length passed on, which leaves room for the
        // terminator forced in below.
        char log[2049] = "";
        g.GetShaderInfoLog(s, 2048, nullptr, log);
        log[2048] = 0;
        fprintf(stderr, "[GPU] shader: %s\n", log);
        return 0;
    }
    return s;
}

// Compiles and links one pair, returning 0 after a logged failure. It works only once the entry
// points are fetched.
GLuint gpu_link_program(const char *vertex_text, const char *fragment_text) {
    GpuEntryPoints &g = gpu.gl;
    GLuint vs = gpu_compile_shader(GL_VERTEX_SHADER, vertex_text);
    if (!vs) return 0;
    GLuint fs = gpu_compile_shader(GL_FRAGMENT_SHADER, fragment_text);
    if (!fs) return 0;
    GLuint p = g.CreateProgram();
    if (!p) {
        fprintf(stderr, "[GPU] link: %s\n", "cannot create a program");
        return 0;
    }
    g.AttachShader(p, vs);
    g.AttachShader(p, fs);
    static const char *const names[5] = {"a_pos", "a_uvs", "a_par", "a_clip", "a_ext"};
    // Fixes the slots that the drawing code enables by number; this must happen before linking to
    // take effect. Binding a name the vertex shader does not declare is no error, so one list
    // serves every program.
    for (GLuint i = 0; i < 5; i++) g.BindAttribLocation(p, i, names[i]);
    g.LinkProgram(p);
    GLint ok = 0;
    g.GetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2049] = "";
        g.GetProgramInfoLog(p, 2048, nullptr, log);
        log[2048] = 0;
        fprintf(stderr, "[GPU] link: %s\n", log);
        return 0;
    }
    return p;
}

// Leaves no 2D texture bound on the active unit. With null data the storage is allocated but its
// contents are undefined until something is uploaded or drawn.
GLuint gpu_make_texture(GLint internal, int w, int h, GLenum format, const void *data) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    // The default minifying filter expects mipmaps, and a texture with level 0 alone would be
    // incomplete under it. Nearest sampling also keeps neighbouring table entries from being
    // mixed.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, GL_UNSIGNED_BYTE, data);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

// (Re)allocates a colour texture at w x h and checks its framebuffer.
static bool gpu_make_colour_target(GpuTarget &t, int w, int h) {
    // Keeps the texture's name and drops its contents. The framebuffer stays bound on return, so
    // gpu_make_targets unbinds it on each path.
    GpuEntryPoints &g = gpu.gl;
    glBindTexture(GL_TEXTURE_2D, t.tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    g.BindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    g.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.tex, 0);
    return g.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// Runs at start-up and again after each size change. It fails only when one of the three colour
// targets is incomplete; an incomplete exact-depth target merely switches that feature off.
int gpu_make_targets() {
    GpuEntryPoints &g = gpu.gl;
    const int w = gpu_width(), h = gpu_height();
    // Names are created once, with a 1 x 1 placeholder, and only the storage is remade later. The
    // texture name returned by gpu_draw_frame therefore stays the same across a change of size.
    if (!gpu.targets_made) {
        GpuTarget *ts[3] = {&gpu.main, &gpu.prio, &gpu.out};
        for (GpuTarget *t : ts) {
            t->tex = gpu_make_texture(GL_RGBA8, 1, 1, GL_RGBA, nullptr);
            g.GenFramebuffers(1, &t->fbo);
        }
        gpu.targets_made = true;
    }
    GpuTarget *ts[3] = {&gpu.main, &gpu.prio, &gpu.out};
    for (GpuTarget *t : ts) {
        if (!gpu_make_colour_target(*t, w, h)) {
            fprintf(stderr, "[GPU] render target %dx%d incomplete\n", w, h);
            g.BindFramebuffer(GL_FRAMEBUFFER, 0);
            return 0;
        }
    }
    if (!gpu.near_made) {
        gpu.near_tex = gpu_make_texture(GL_RGBA8, 1, 1, GL_RGBA, nullptr);
        glGenTextures(1, &gpu.near_depth);
        glBindTexture(GL_TEXTURE_2D, gpu.near_depth);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // With comparison off, a shader that samples this texture reads the stored depth itself
        // and not the result of a test.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE);
        g.GenFramebuffers(1, &gpu.near_fbo);
        gpu.near_made = true;
    }
    glBindTexture(GL_TEXTURE_2D, gpu.near_tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, gpu.near_depth);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, w, h, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    g.BindFramebuffer(GL_FRAMEBUFFER, gpu.near_fbo);
    g.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gpu.near_tex, 0);
    g.FramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, gpu.near_depth, 0);
    // Checked anew at every size, so exact depth can return after a size at which it was
    // unavailable.
    gpu.near_present = g.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (!gpu.near_present) fprintf(stderr, "[GPU] exact-depth target incomplete: depth off\n");
    g.BindFramebuffer(GL_FRAMEBUFFER, 0);
    return 1;
}

// Draws the two triangles of vbo_quad with whatever program, framebuffer, blending and textures
// the caller has set. Slot 0 is switched off again and the buffer unbound, so callers must not
// count on either afterwards.
void gpu_draw_fullscreen() {
    GpuEntryPoints &g = gpu.gl;
    g.BindBuffer(GL_ARRAY_BUFFER, gpu.vbo_quad);
    g.EnableVertexAttribArray(0);
    g.VertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 16, nullptr);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    g.DisableVertexAttribArray(0);
    g.BindBuffer(GL_ARRAY_BUFFER, 0);
}

// Out-of-range factors are clamped before the comparison, so asking for 9 while at 4 does nothing
// and logs nothing. Before start-up only the number is stored, and gpu_init_on makes the targets
// from it.
void gpu_set_scale(int factor) {
    if (factor < 1) factor = 1;
    if (factor > 4) factor = 4;
    if (factor == gpu.scale) return;
    gpu.scale = factor;
    // When targets of the new size cannot be made, the renderer drops to scale 1 and rebuilds; the
    // log line then shows the size really in use.
    if (gpu.active && !gpu_make_targets()) {
        gpu.scale = 1;
        gpu_make_targets();
    }
    fprintf(stderr, "[GPU] internal resolution %d x %d\n", gpu_width(), gpu_height());
}

// Works as gpu_set_scale does, with 0 as the fallback. A margin of 107 makes the picture 640 + 214
// = 854 board pixels wide.
void gpu_set_margin(int board_pixels) {
    if (board_pixels < 0) board_pixels = 0;
    if (board_pixels > 400) board_pixels = 400;
    if (board_pixels == gpu.margin) return;
    gpu.margin = board_pixels;
    if (gpu.active && !gpu_make_targets()) {
        gpu.margin = 0;
        gpu_make_targets();
    }
    fprintf(stderr, "[GPU] picture %d x %d board pixels (%s)\n", 640 + 2 * gpu.margin, 480,
            gpu.margin ? "widescreen" : "4:3");
}

// The margin for a picture of the given width-to-height ratio: none up to
// 1.34 (and for a ratio that is not a number), at most 400 board pixels.
int gpu_wide_margin(double ratio) {
    // Written as a negated comparison, which also holds for a ratio that is not a number.
    if (!std::isfinite(ratio) || !(ratio > 1.34)) return 0;
    // Half the picture's width at a height of 480, with 0.5 added for rounding. For 16:9 this is
    // 427.17, cut to 427, and taking off the board's own half of 320 leaves a margin of 107.
    double w = ratio * 240 + 0.5;
    // Tested before the conversion, because a huge ratio would not fit an int. A ratio of 3.2
    // gives 768.5 and stops here.
    if (w > 320 + 400 + 1) return 400;
    int m = (int)w - 320;
    return m < 0 ? 0 : m > 400 ? 400 : m;
}

// Fetches every entry point; false when any is missing (each one logged).
static bool gpu_fetch_entry_points() {
    struct Slot {
        const char *name;
        void **fn;
    };
    GpuEntryPoints &g = gpu.gl;
    void *uniform4i = nullptr;
    const Slot slots[] = {
        {"glCreateShader", (void **)&g.CreateShader},
        {"glShaderSource", (void **)&g.ShaderSource},
        {"glCompileShader", (void **)&g.CompileShader},
        {"glGetShaderiv", (void **)&g.GetShaderiv},
        {"glGetShaderInfoLog", (void **)&g.GetShaderInfoLog},
        {"glCreateProgram", (void **)&g.CreateProgram},
        {"glAttachShader", (void **)&g.AttachShader},
        {"glBindAttribLocation", (void **)&g.BindAttribLocation},
        {"glLinkProgram", (void **)&g.LinkProgram},
        {"glGetProgramiv", (void **)&g.GetProgramiv},
        {"glGetProgramInfoLog", (void **)&g.GetProgramInfoLog},
        {"glUseProgram", (void **)&g.UseProgram},
        {"glGetUniformLocation", (void **)&g.GetUniformLocation},
        {"glUniform1i", (void **)&g.Uniform1i},
        {"glUniform3i", (void **)&g.Uniform3i},
        {"glUniform4i", &uniform4i},
        {"glGenBuffers", (void **)&g.GenBuffers},
        {"glBindBuffer", (void **)&g.BindBuffer},
        {"glBufferData", (void **)&g.BufferData},
        {"glVertexAttribPointer", (void **)&g.VertexAttribPointer},
        {"glEnableVertexAttribArray", (void **)&g.EnableVertexAttribArray},
        {"glDisableVertexAttribArray", (void **)&g.DisableVertexAttribArray},
        {"glGenFramebuffers", (void **)&g.GenFramebuffers},
        {"glBindFramebuffer", (void **)&g.BindFramebuffer},
        {"glFramebufferTexture2D", (void **)&g.FramebufferTexture2D},
        {"glCheckFramebufferStatus", (void **)&g.CheckFramebufferStatus},
        {"glActiveTexture", (void **)&g.ActiveTexture},
        {"glBlendEquationSeparate", (void **)&g.BlendEquationSeparate},
        {"glBlendFuncSeparate", (void **)&g.BlendFuncSeparate},
        {"glUniform1f", (void **)&g.Uniform1f},
        {"glBlendEquation", (void **)&g.BlendEquation},
    };
    bool ok = true;
    // Carries on after a miss, so the log names all the missing functions in one run.
    for (const Slot &s : slots) {
        *s.fn = gpu_lookup ? gpu_lookup(s.name) : SDL_GL_GetProcAddress(s.name);
        if (!*s.fn) {
            fprintf(stderr, "[GPU] no %s\n", s.name);
            ok = false;
        }
    }
    // A missing glUniform1f or glBlendEquation ends start-up at once; every
    // other missing one after the whole list: both come last, so the two
    // rules give the same outcome.
    return ok;
}

// The position in names becomes the index into out, so each list must follow its enum's order
// exactly. A name the linked program does not use yields -1, which the glUniform calls silently
// ignore.
static void gpu_lookup_uniforms(GLuint prog, const char *const *names, int n, GLint *out) {
    for (int i = 0; i < n; i++) out[i] = gpu.gl.GetUniformLocation(prog, names[i]);
}

// Compares at every position and without regard to case, so a longer text with "LLVMpipe" in the
// middle matches too. A null text counts as hardware.
int gpu_software_renderer(const char *renderer) {
    if (!renderer) return 0;
    static const char *const names[] = {"llvmpipe", "softpipe", "swrast"};
    for (const char *name : names) {
        size_t n = strlen(name);
        for (const char *p = renderer; *p; p++)
            if (strncasecmp(p, name, n) == 0) return 1;
    }
    return 0;
}

int gpu_init() { return gpu_init_on(0); }

// any_gl skips only the software-rasteriser check; QP7_GPU=0 still turns the renderer off, and the
// version and texture-size checks still apply.
int gpu_init_on(int any_gl) {
    // Cleared first, so a repeated start-up that fails leaves the renderer off even if it was
    // running before.
    gpu.active = false;
    const char *off = getenv("QP7_GPU");
    if (off && off[0] == '0') {
        fprintf(stderr, "[GPU] off (QP7_GPU=0): the software picture\n");
        return 0;
    }
    // A software OpenGL draws the same picture at several times the cost of
    // the software picture; QP7_GPU=1 uses it all the same.
    const char *renderer = (const char *)glGetString(GL_RENDERER);
    if (!any_gl && !(off && off[0] == '1') && gpu_software_renderer(renderer)) {
        fprintf(stderr, "[GPU] %s is a software rasteriser, no GPU: the software picture (QP7_GPU=1 draws on it)\n",
                renderer);
        return 0;
    }

    const char *glsl = (const char *)glGetString(GL_SHADING_LANGUAGE_VERSION);
    int major = 0, minor = 0;
    // Both numbers must parse, or the version counts as 0.0 and is refused below. "4.60" compares
    // as 460 and "1.30" as 130.
    if (!glsl || sscanf(glsl, "%d.%d", &major, &minor) != 2) major = minor = 0;
    GLint max_tex = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_tex);
    // 8192 is the width of the ROM texture created further down.
    if (major * 100 + minor < 130 || max_tex < 8192) {
        fprintf(stderr, "[GPU] needs GLSL 1.30 and 8192-texel textures (have GLSL %s, %d): the software picture\n",
                glsl ? glsl : "?", (int)max_tex);
        return 0;
    }
    // Errors left queued by earlier drawing are not the renderer's.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; i++) {
    }

    // Must come before the first gpu_link_program, which calls through these pointers.
    if (!gpu_fetch_entry_points()) return 0;

    gpu.prog_poly = gpu_link_program(gpu_poly_vs, gpu_poly_fs);
    if (!gpu.prog_poly) return 0;
    gpu.prog_layer = gpu_link_program(gpu_simple_vs, gpu_layer_fs);
    if (!gpu.prog_layer) return 0;
    gpu.prog_gamma = gpu_link_program(gpu_simple_vs, gpu_gamma_fs);
    if (!gpu.prog_gamma) return 0;

    // The three lists follow GpuGammaUniform, GpuPolyUniform and GpuLayerUniform entry by entry;
    // adding or moving a uniform means changing the enum and the list together.
    static const char *const gamma_names[GG_COUNT] = {"t_src", "t_lut"};
    static const char *const poly_names[GP_COUNT] = {
        "t_rom",  "t_map",   "t_pal",  "t_sten", "u_scale", "u_h",   "u_prio", "u_pfade",
        "u_ff",   "u_alpha", "u_alpha_pen", "u_pcol", "u_fcol", "u_ex", "t_near", "t_nearz",
        "u_near", "u_depth", "u_keep", "t_fog",  "u_fog",   "u_fogc", "u_seam"};
    static const char *const layer_names[GLY_COUNT] = {"t_mix", "t_pal",   "t_prio", "u_scale", "u_h",
                                                       "u_pass", "u_fade", "u_ff",   "u_alpha", "u_amask",
                                                       "u_c12",  "u_c13",  "u_fcol", "u_ex",    "t_band"};
    gpu_lookup_uniforms(gpu.prog_gamma, gamma_names, GG_COUNT, gpu.u_gamma);
    gpu_lookup_uniforms(gpu.prog_poly, poly_names, GP_COUNT, gpu.u_poly);
    gpu_lookup_uniforms(gpu.prog_layer, layer_names, GLY_COUNT, gpu.u_layer);

    const uint8_t *texel = nullptr;
    const uint32_t *tile_map = nullptr;
    const uint8_t *tile_flags = nullptr;
    geo_rom_buffers(&texel, &tile_map, &tile_flags);
    // Texel data is required. The two tile tables are not: without them the map texture is
    // uploaded as zeros.
    if (!texel) {
        fprintf(stderr, "[GPU] no ROM data\n");
        return 0;
    }
    // The upload reads 8192 x 4096 = 33,554,432 bytes from texel, so the buffer must be at least
    // that long.
    gpu.t_rom = gpu_make_texture(GL_LUMINANCE8, 8192, 4096, GL_LUMINANCE, texel);
    // Three bytes per tile position, zeroed. The upload reads 2048 x 1024 texels, so
    // GEO_TILE_POSITIONS must not be below 2,097,152.
    uint8_t *map = (uint8_t *)calloc(GEO_TILE_POSITIONS, 3);
    if (map) {
        if (tile_map && tile_flags)
            for (size_t i = 0; i < GEO_TILE_POSITIONS; i++) {
                // Spreads one map word over a texel: bits 8 to 15, bits 16 to 23, then bit 24 with
                // the flags shifted up by one. The word 0x01234500 with flags 3 gives 0x45, 0x23
                // and 1 + 6 = 7.
                map[3 * i] = (uint8_t)(tile_map[i] >> 8);
                map[3 * i + 1] = (uint8_t)(tile_map[i] >> 16);
                map[3 * i + 2] = (uint8_t)((tile_map[i] >> 24 & 1) + tile_flags[i] * 2);
            }
        gpu.t_map = gpu_make_texture(GL_RGB8, 2048, 1024, GL_RGB, map);
        free(map);
    } else {
        gpu.t_map = gpu_make_texture(GL_RGB8, 2048, 1024, GL_RGB, nullptr);
    }
    // These are filled each frame by glTexSubImage2D in gpu_draw_frame, which cannot enlarge a
    // texture; sizes and formats here must stay in step with the uploads there.
    gpu.t_pal = gpu_make_texture(GL_RGBA8, 256, 128, GL_BGRA, nullptr);
    gpu.t_sten = gpu_make_texture(GL_LUMINANCE8_ALPHA8, 512, 256, GL_LUMINANCE_ALPHA, nullptr);
    gpu.t_mix = gpu_make_texture(GL_LUMINANCE8_ALPHA8, 640, 480, GL_LUMINANCE_ALPHA, nullptr);
    gpu.t_band = gpu_make_texture(GL_LUMINANCE8_ALPHA8, 480, 1, GL_LUMINANCE_ALPHA, nullptr);
    gpu.t_lut = gpu_make_texture(GL_RGB8, 256, 1, GL_RGB, nullptr);
    gpu.t_fog = gpu_make_texture(GL_LUMINANCE8, 256, 32, GL_LUMINANCE, nullptr);

    gpu.gl.GenBuffers(1, &gpu.vbo_stream);
    gpu.gl.GenBuffers(1, &gpu.vbo_quad);
    // Two triangles covering the whole -1..1 square, each vertex as x, y, z, w.
    static const float quad[24] = {-1, -1, 0, 1, 1, -1, 0, 1, 1, 1, 0, 1, -1, -1, 0, 1, 1, 1, 0, 1, -1, 1, 0, 1};
    gpu.gl.BindBuffer(GL_ARRAY_BUFFER, gpu.vbo_quad);
    gpu.gl.BufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    gpu.gl.BindBuffer(GL_ARRAY_BUFFER, 0);

    // Stored directly because the targets do not exist yet. The range is applied to the long
    // before narrowing: "9" gives 4 and "0" gives 1, while text without a leading number keeps the
    // present scale.
    if (const char *res = getenv("QP7_RES")) {
        char *end = nullptr;
        long v = strtol(res, &end, 10);
        if (end != res) gpu.scale = v <= 0 ? 1 : v > 4 ? 4 : (int32_t)v;
    }
    // When the variable is set it overrides an earlier gpu_set_margin: "1.7778" gives 107, and
    // text that is no number gives 0.
    if (const char *wide = getenv("QP7_WIDE")) {
        char *end = nullptr;
        double r = strtod(wide, &end);
        gpu.margin = end != wide ? gpu_wide_margin(r) : 0;
    }

    // Needs the final scale and margin, hence its place after both variables are read.
    if (!gpu_make_targets()) return 0;
    // The queue was emptied earlier, so an error here comes from the set-up itself, such as a
    // texture that could not be allocated.
    GLenum err = glGetError();
    if (err != GL_NO_ERROR) {
        fprintf(stderr, "[GPU] GL error %04X during setup: the software picture\n", (unsigned)err);
        return 0;
    }
    // Set last, since the drawing and reading functions take it as the sign that everything above
    // exists.
    gpu.active = true;
    const char *version = (const char *)glGetString(GL_VERSION);
    fprintf(stderr, "[GPU] the picture is drawn on the GPU (%s, GLSL %s), internal resolution %d x %d\n",
            version ? version : "?", glsl, gpu_width(), gpu_height());
    return 1;
}
