// The GPU renderer's module state shared by its set-up and drawing files:
// the OpenGL entry points it fetches, its programs, textures, buffers and
// render targets. Main thread only.
#pragma once
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstddef>
#include <cstdint>

struct FrameRecord;

// Entry points fetched by name once the context exists.
struct GpuEntryPoints {
    PFNGLCREATESHADERPROC CreateShader;
    PFNGLSHADERSOURCEPROC ShaderSource;
    PFNGLCOMPILESHADERPROC CompileShader;
    PFNGLGETSHADERIVPROC GetShaderiv;
    PFNGLGETSHADERINFOLOGPROC GetShaderInfoLog;
    PFNGLCREATEPROGRAMPROC CreateProgram;
    PFNGLATTACHSHADERPROC AttachShader;
    PFNGLBINDATTRIBLOCATIONPROC BindAttribLocation;
    PFNGLLINKPROGRAMPROC LinkProgram;
    PFNGLGETPROGRAMIVPROC GetProgramiv;
    PFNGLGETPROGRAMINFOLOGPROC GetProgramInfoLog;
    PFNGLUSEPROGRAMPROC UseProgram;
    PFNGLGETUNIFORMLOCATIONPROC GetUniformLocation;
    PFNGLUNIFORM1IPROC Uniform1i;
    PFNGLUNIFORM3IPROC Uniform3i;
    PFNGLGENBUFFERSPROC GenBuffers;
    PFNGLBINDBUFFERPROC BindBuffer;
    PFNGLBUFFERDATAPROC BufferData;
    PFNGLVERTEXATTRIBPOINTERPROC VertexAttribPointer;
    PFNGLENABLEVERTEXATTRIBARRAYPROC EnableVertexAttribArray;
    PFNGLDISABLEVERTEXATTRIBARRAYPROC DisableVertexAttribArray;
    PFNGLGENFRAMEBUFFERSPROC GenFramebuffers;
    PFNGLBINDFRAMEBUFFERPROC BindFramebuffer;
    PFNGLFRAMEBUFFERTEXTURE2DPROC FramebufferTexture2D;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC CheckFramebufferStatus;
    PFNGLACTIVETEXTUREPROC ActiveTexture;
    PFNGLBLENDEQUATIONSEPARATEPROC BlendEquationSeparate;
    PFNGLBLENDFUNCSEPARATEPROC BlendFuncSeparate;
    PFNGLUNIFORM1FPROC Uniform1f;
    PFNGLBLENDEQUATIONPROC BlendEquation;
};

// Uniform locations of the polygon program, in lookup order.
enum GpuPolyUniform {
    GP_T_ROM, GP_T_MAP, GP_T_PAL, GP_T_STEN, GP_U_SCALE, GP_U_H, GP_U_PRIO, GP_U_PFADE, GP_U_FF, GP_U_ALPHA,
    GP_U_ALPHA_PEN, GP_U_PCOL, GP_U_FCOL, GP_U_EX, GP_T_NEAR, GP_T_NEARZ, GP_U_NEAR, GP_U_DEPTH, GP_U_KEEP,
    GP_T_FOG, GP_U_FOG, GP_U_FOGC, GP_U_SEAM, GP_COUNT
};
// Uniform locations of the 2D-layer program, in lookup order.
enum GpuLayerUniform {
    GLY_T_MIX, GLY_T_PAL, GLY_T_PRIO, GLY_U_SCALE, GLY_U_H, GLY_U_PASS, GLY_U_FADE, GLY_U_FF, GLY_U_ALPHA, GLY_U_AMASK,
    GLY_U_C12, GLY_U_C13, GLY_U_FCOL, GLY_U_EX, GLY_T_BAND, GLY_COUNT
};
enum GpuGammaUniform { GG_T_SRC, GG_T_LUT, GG_COUNT };

// One render target: a framebuffer and its RGBA8 colour texture.
struct GpuTarget {
    GLuint fbo, tex;
};

struct GpuRenderer {
    bool active;
    int32_t scale = 1;  // 1..4
    int32_t margin;     // board pixels per side, 0..400
    GpuEntryPoints gl;
    GLuint prog_poly, prog_layer, prog_gamma;
    GLint u_poly[GP_COUNT], u_layer[GLY_COUNT], u_gamma[GG_COUNT];
    GLuint t_rom, t_map, t_pal, t_sten, t_mix, t_band, t_lut, t_fog;
    GLuint vbo_stream, vbo_quad;
    bool targets_made;
    GpuTarget main, prio, out;
    GLuint near_fbo, near_tex, near_depth;
    bool near_present;   // the exact-depth target is complete
    bool near_made;
    float *verts;        // CPU-side vertex array
    size_t verts_cap;    // floats
    uint8_t *readback;   // read-back buffer
    size_t readback_cap; // bytes
};
extern GpuRenderer gpu;

inline int32_t gpu_width() { return gpu.scale * (640 + 2 * gpu.margin); }
inline int32_t gpu_height() { return gpu.scale * 480; }

// Shader texts.
extern const char *const gpu_poly_vs;
extern const char *const gpu_simple_vs;
extern const char *const gpu_poly_fs;
extern const char *const gpu_layer_fs;
extern const char *const gpu_gamma_fs;

// Building blocks shared by set-up and drawing.
GLuint gpu_compile_shader(GLenum type, const char *text);
GLuint gpu_link_program(const char *vertex_text, const char *fragment_text);
GLuint gpu_make_texture(GLint internal, int w, int h, GLenum format, const void *data);
int gpu_make_targets();
void gpu_draw_fullscreen();
void gpu_draw_layer_pass(const FrameRecord *record, int pass);
