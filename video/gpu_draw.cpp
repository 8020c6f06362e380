// GPU renderer: drawing one frame record into the output target, and reading
// the output back.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "video/frame_record.h"
#include "video/gpu.h"
#include "video/gpu_gl.h"
#include "video/rast_frame.h"

// Replays a frame record through OpenGL and copies the result back to memory. gpu_draw_frame
// uploads the frame's tables, builds one vertex array, and uses it for an optional nearest-polygon
// pass, the main pass and the priority pass, with the 2D layer drawn behind and then in front. A
// last gamma pass copies the main target into the output target, which both read functions take
// their pixels from. State lives in the global gpu, which gpu_init_on must have set up first. A
// vertex is 17 floats (4 + 3 + 4 + 4 + 2), or 68 bytes.
enum { GPU_VERTEX_FLOATS = 17, GPU_VERTEX_BYTES = GPU_VERTEX_FLOATS * 4 };

// -1 means the environment has not been asked yet; after that it holds 0 or 1.
static int gpu_seamtest = -1;

static bool gpu_seam_on() {
    // The variable is read on the first call only, so changing it later has no effect. Just its
    // first character counts.
    if (gpu_seamtest < 0) {
        const char *s = getenv("QP7_SEAMTEST");
        gpu_seamtest = s && s[0] != '0' ? 1 : 0;
    }
    return gpu_seamtest != 0;
}

// Makes the CPU vertex array hold at least `floats`: 2 x the need + 4096.
static bool gpu_reserve_vertices(size_t floats) {
    if (floats <= gpu.verts_cap) return true;
    // One triangle needs 3 x 17 = 51 floats and so reserves 4198. The slack lets the array settle
    // after a few frames instead of growing with each slightly larger one.
    size_t cap = 2 * floats + 4096;
    float *v = (float *)realloc(gpu.verts, cap * sizeof(float));
    // A failed realloc leaves the old block alive, so verts and verts_cap still describe it
    // correctly.
    if (!v) return false;
    gpu.verts = v;
    gpu.verts_cap = cap;
    return true;
}

// Grows to the exact size without slack, since the need changes only with the scale or the margin.
static bool gpu_reserve_readback(size_t bytes) {
    if (bytes <= gpu.readback_cap) return true;
    uint8_t *b = (uint8_t *)realloc(gpu.readback, bytes);
    if (!b) return false;
    gpu.readback = b;
    gpu.readback_cap = bytes;
    return true;
}

// Leaves `unit` as the active one, so a later plain glBindTexture acts on it until ActiveTexture
// is called again.
static void gpu_bind_unit(int unit, GLuint tex) {
    gpu.gl.ActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, tex);
}

// The caller chooses the framebuffer and the blending; this sets only the program, its uniforms
// and its textures. gpu_draw_frame runs pass 0 into the priority target, pass 1 into the main
// target before the polygons, and pass 2 after them. Unit 3 is the active one on return.
void gpu_draw_layer_pass(const FrameRecord *r, int pass) {
    GpuEntryPoints &g = gpu.gl;
    const uint8_t *reg = r->c404_regs;
    const GLint *u = gpu.u_layer;
    g.UseProgram(gpu.prog_layer);
    g.Uniform1i(u[GLY_T_MIX], 0);
    g.Uniform1i(u[GLY_T_PAL], 1);
    g.Uniform1i(u[GLY_T_PRIO], 2);
    g.Uniform1i(u[GLY_U_SCALE], gpu.scale);
    g.Uniform1i(u[GLY_U_H], gpu_height());
    g.Uniform1i(u[GLY_U_PASS], pass);
    // The fade needs both bit 1 of reg[53] and a non-zero amount in reg[51]. The shader gets the
    // amount inverted: 55 becomes 200.
    g.Uniform1i(u[GLY_U_FADE], (reg[53] & 2) && reg[51] != 0);
    g.Uniform1i(u[GLY_U_FF], 255 - reg[51]);
    g.Uniform1i(u[GLY_U_ALPHA], 255 - reg[43]);
    g.Uniform1i(u[GLY_U_AMASK], reg[41]);
    g.Uniform1i(u[GLY_U_C12], reg[37]);
    g.Uniform1i(u[GLY_U_C13], reg[39]);
    g.Uniform3i(u[GLY_U_FCOL], reg[45], reg[47], reg[49]);
    g.Uniform1i(u[GLY_U_EX], gpu.margin);
    g.Uniform1i(u[GLY_T_BAND], 3);
    gpu_bind_unit(0, gpu.t_mix);
    gpu_bind_unit(1, gpu.t_pal);
    gpu_bind_unit(2, gpu.prio.tex);
    gpu_bind_unit(3, gpu.t_band);
    gpu_draw_fullscreen();
}

// Fills the vertex array with every polygon's fan in drawing order; the
// number of vertices, or -1 when the array cannot grow.
static long gpu_build_vertices(const FrameRecord *r) {
    const int32_t n = r->polygon_count < 0 ? 0 : r->polygon_count > GEO_MAX_POLYGONS ? GEO_MAX_POLYGONS
                                                                                         : r->polygon_count;
    // This count must skip exactly what the filling loop below skips, or that loop would write
    // past the reserved space. A polygon of 5 vertices gives 3 triangles, hence 9 vertices and 153
    // floats.
    size_t tris = 0;
    for (int32_t k = 0; k < n; k++) {
        const int32_t i = r->draw_order[k];
        if (i < 0 || i >= n) continue;
        int vc = r->polygons[i].vertex_count;
        if (vc > GEO_MAX_VERTS) vc = GEO_MAX_VERTS;
        if (vc >= 3) tris += (size_t)vc - 2;
    }
    if (!gpu_reserve_vertices(tris * 3 * GPU_VERTEX_FLOATS)) return -1;
    const float m = (float)gpu.margin;
    float *out = gpu.verts;
    for (int32_t k = 0; k < n; k++) {
        const int32_t i = r->draw_order[k];
        if (i < 0 || i >= n) continue;
        const PolygonRecord *p = &r->polygons[i];
        int vc = p->vertex_count;
        if (vc > GEO_MAX_VERTS) vc = GEO_MAX_VERTS;
        if (vc < 3) continue;
        const float hw = (float)p->vp[0], hh = (float)p->vp[1];
        const float ox = (float)p->off[0], oy = (float)p->off[1];
        // The polygon's window in board pixels: vp holds half its size and off moves its centre
        // away from (320, 240), a positive off[1] towards row 0. With vp 320, 240 and no offset it
        // is 0..640 by 0..480.
        const float x0 = 320 + ox - hw, x1 = 320 + ox + hw;
        const float y0 = 240 - hh - oy, y1 = 240 + hh - oy;
        float cx0 = x0, cx1 = x1;
        // A window spanning the whole board width is let out into the margins, so a margin of 100
        // clips at -100..740. Narrower windows keep their own edges. Only the clip changes; the
        // vertex positions still use x0.
        if (m > 0 && x0 <= 0 && x1 > 639) {
            cx0 = -m;
            cx1 = 640 + m;
        }
        // Packs the switches into one float: bits 0 to 2 are stencil, blend and alpha, bits 3 to 5
        // the low bits of poc, bit 6 fog. Stencil and fog with poc 2 give 1 + 16 + 64 = 81. The
        // largest value, 127, is exact in a float.
        const float flags = (float)((p->stencil != 0) | (p->blend != 0) << 1 | (p->alpha != 0) << 2 |
                                    (p->poc & 7) << 3 | (p->fog_on != 0) << 6);
        // Ids run from 1 to 16384; the + 1 keeps 0 from being any polygon's id.
        const float id = (float)((p->entry & 0x3FFF) + 1);
        const float prio = (float)(p->zkey >> 21);
        for (int j = 2; j < vc; j++) {
            // The fan turns around vertex 0: 5 vertices give (0,1,2), (0,2,3) and (0,3,4).
            const int tri[3] = {0, j - 1, j};
            for (int t : tri) {
                const float *v = p->verts[t];
                // v[2] holds the reciprocal of w; a zero there becomes a very large w instead of a
                // division by zero.
                const float w = v[2] != 0.0f ? 1.0f / v[2] : 1e30f;
                // Positions are already projected, so they are multiplied by w for the divide by w
                // to cancel. With a margin of 100, board x -100 maps to -1 and 740 to 1. Board row
                // 0 maps to y -1, the bottom in OpenGL, which glReadPixels returns first; the
                // read-back therefore needs no flip.
                out[0] = ((v[0] + x0 + m) / (320 + m) - 1) * w;
                out[1] = ((v[1] + y0) / 240 - 1) * w;
                out[2] = 0;
                out[3] = w;
                out[4] = v[3] * w;
                out[5] = v[4] * w;
                out[6] = v[5] * w;
                out[7] = (float)p->color;
                out[8] = (float)p->cmode;
                out[9] = (float)p->tbase;
                out[10] = flags;
                out[11] = cx0;
                out[12] = y0;
                out[13] = cx1;
                out[14] = y1;
                out[15] = id;
                out[16] = prio;
                out += GPU_VERTEX_FLOATS;
            }
        }
    }
    return (long)(tris * 3);
}

unsigned gpu_draw_frame(const FrameRecord *r) {
    // Before any target exists the texture name is 0, as gpu is zero-initialised.
    if (!gpu.active || !r) return gpu.out.tex;
    GpuEntryPoints &g = gpu.gl;
    const C404ColourState &c = r->colour;
    const int W = gpu_width(), H = gpu_height();
    const bool seam = gpu_seam_on();
    const bool layer = (c.c404_flags & 4) != 0;

    // 1. Per-frame uploads.
    GLint viewport[4];
    // Saved because the targets have their own size; the caller's viewport is put back in step 13.
    glGetIntegerv(GL_VIEWPORT, viewport);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // glBindTexture acts on the active unit, so unit 0 is chosen first, whichever one the caller
    // left active.
    g.ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, gpu.t_pal);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 256, 128, GL_BGRA, GL_UNSIGNED_BYTE, r->palette);
    glBindTexture(GL_TEXTURE_2D, gpu.t_sten);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 512, 256, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, r->stencil);
    // Without fog the texture keeps an older table, which is harmless because GP_U_FOG is then 0.
    if (c.fog_table_used) {
        glBindTexture(GL_TEXTURE_2D, gpu.t_fog);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 256, 32, GL_LUMINANCE, GL_UNSIGNED_BYTE, r->fog_table);
    }
    if (layer) {
        glBindTexture(GL_TEXTURE_2D, gpu.t_mix);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 640, 480, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, r->layer_pixels);
        glBindTexture(GL_TEXTURE_2D, gpu.t_band);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 480, 1, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, r->band);
    }
    glBindTexture(GL_TEXTURE_2D, 0);

    // 2. Fixed state.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_ALPHA_TEST);
    glViewport(0, 0, W, H);

    // 3. Clears.
    g.BindFramebuffer(GL_FRAMEBUFFER, gpu.main.fbo);
    // The seam test clears to magenta, so pixels that nothing covers stand out.
    if (seam) {
        glClearColor(1, 0, 1, 1);
    } else {
        const uint32_t bg = (uint32_t)c.background;
        glClearColor((float)(bg >> 16 & 255) / 255.0f, (float)(bg >> 8 & 255) / 255.0f, (float)(bg & 255) / 255.0f,
                     1);
    }
    glClear(GL_COLOR_BUFFER_BIT);
    g.BindFramebuffer(GL_FRAMEBUFFER, gpu.prio.fbo);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_BLEND);

    // 4. The layer behind the polygons.
    if (layer) {
        // The priority target is still bound from its clear. Pass 0 replaces its contents and must
        // run before step 9, which keeps the larger of these values and the polygons' own.
        g.BlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_ONE, GL_ZERO);
        gpu_draw_layer_pass(r, 0);
        g.BindFramebuffer(GL_FRAMEBUFFER, gpu.main.fbo);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        gpu_draw_layer_pass(r, 1);
    }

    // 5, 6. Vertices and the polygon program.
    const long count = gpu_build_vertices(r);
    // -1 for lack of memory lands here too: the polygons are left out, while the layer and the
    // gamma pass still run.
    if (count > 0) {
        const GLint *u = gpu.u_poly;
        const GLsizeiptr bytes = (GLsizeiptr)count * GPU_VERTEX_BYTES;
        g.BindBuffer(GL_ARRAY_BUFFER, gpu.vbo_stream);
        // Giving the buffer fresh storage first lets the driver avoid waiting for draws that still
        // use the old contents.
        g.BufferData(GL_ARRAY_BUFFER, bytes, nullptr, GL_STREAM_DRAW);
        g.BufferData(GL_ARRAY_BUFFER, bytes, gpu.verts, GL_STREAM_DRAW);
        // Sizes in floats and offsets in bytes of the five attributes. They must match the order
        // written by gpu_build_vertices and the slots bound in gpu_link_program.
        static const int sizes[5] = {4, 3, 4, 4, 2}, offsets[5] = {0, 16, 28, 44, 60};
        for (int a = 0; a < 5; a++) {
            g.EnableVertexAttribArray(a);
            g.VertexAttribPointer(a, sizes[a], GL_FLOAT, GL_FALSE, GPU_VERTEX_BYTES, (const void *)(size_t)offsets[a]);
        }
        g.UseProgram(gpu.prog_poly);
        g.Uniform1i(u[GP_T_ROM], 0);
        g.Uniform1i(u[GP_T_MAP], 1);
        g.Uniform1i(u[GP_T_PAL], 2);
        g.Uniform1i(u[GP_T_STEN], 3);
        g.Uniform1i(u[GP_U_SCALE], gpu.scale);
        g.Uniform1i(u[GP_U_H], H);
        g.Uniform1i(u[GP_U_PFADE], (c.bal_r | c.bal_g | c.bal_b) != 0);
        // With bit 0 of fade_flags clear the factor is 255; with it set, a fade_amount of 55 gives
        // 200.
        g.Uniform1i(u[GP_U_FF], (c.fade_flags & 1) ? 255 - c.fade_amount : 255);
        g.Uniform1i(u[GP_U_ALPHA], 255 - c.alpha);
        g.Uniform1i(u[GP_U_ALPHA_PEN], c.alpha_pen);
        g.Uniform3i(u[GP_U_PCOL], c.bal_r, c.bal_g, c.bal_b);
        g.Uniform3i(u[GP_U_FCOL], c.fade_r, c.fade_g, c.fade_b);
        g.Uniform1i(u[GP_U_EX], gpu.margin);
        g.Uniform1i(u[GP_U_SEAM], seam);
        g.Uniform1i(u[GP_T_FOG], 6);
        g.Uniform1i(u[GP_U_FOG], c.fog_table_used != 0);
        g.Uniform3i(u[GP_U_FOGC], c.fog_r, c.fog_g, c.fog_b);
        g.Uniform1i(u[GP_T_NEAR], 4);
        g.Uniform1i(u[GP_T_NEARZ], 5);
        // Uniforms keep their values between frames, so both switches are reset here; otherwise a
        // frame without step 7 would inherit GP_U_DEPTH = 1 from an earlier one.
        g.Uniform1i(u[GP_U_NEAR], 0);
        g.Uniform1i(u[GP_U_DEPTH], 0);
        g.Uniform1f(u[GP_U_KEEP], rast_depth_tolerance());
        gpu_bind_unit(0, gpu.t_rom);
        gpu_bind_unit(1, gpu.t_map);
        gpu_bind_unit(2, gpu.t_pal);
        gpu_bind_unit(3, gpu.t_sten);
        gpu_bind_unit(6, gpu.t_fog);

        // 7. Exact depth: the nearest opaque polygon per pixel.
        if (rast_exact_depth() && gpu.near_present) {
            g.BindFramebuffer(GL_FRAMEBUFFER, gpu.near_fbo);
            glClearColor(0, 0, 0, 0);
            // Larger depth means nearer here: the clear to 0 goes with GL_GREATER below. The depth
            // mask must be on, as it also gates glClear.
            glClearDepth(0);
            glDepthMask(GL_TRUE);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            // Blending off makes the winning fragment's value land in the target unmixed.
            glDisable(GL_BLEND);
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(GL_GREATER);
            g.Uniform1i(u[GP_U_PRIO], 0);
            g.Uniform1i(u[GP_U_NEAR], 1);
            glDrawArrays(GL_TRIANGLES, 0, (GLsizei)count);
            glDisable(GL_DEPTH_TEST);
            // Depth function and clear depth return to the OpenGL defaults for whoever draws next.
            glDepthFunc(GL_LESS);
            glClearDepth(1);
            glEnable(GL_BLEND);
            g.Uniform1i(u[GP_U_NEAR], 0);
            g.Uniform1i(u[GP_U_DEPTH], 1);
            // Bound only after the near pass, because sampling a texture while drawing into it
            // gives undefined results.
            gpu_bind_unit(4, gpu.near_tex);
            gpu_bind_unit(5, gpu.near_depth);
        }

        // 8. Main pass.
        g.BindFramebuffer(GL_FRAMEBUFFER, gpu.main.fbo);
        // Step 9 leaves this at 1, so it must be cleared again for each frame's main pass.
        g.Uniform1i(u[GP_U_PRIO], 0);
        g.BlendEquation(GL_FUNC_ADD);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDrawArrays(GL_TRIANGLES, 0, (GLsizei)count);

        // 9. Priority pass: which layer pixels come to the front.
        if (layer) {
            g.BindFramebuffer(GL_FRAMEBUFFER, gpu.prio.fbo);
            g.Uniform1i(u[GP_U_PRIO], 1);
            // Colour channels keep the maximum, which ignores the blend factors; alpha is
            // replaced, so it comes from the last fragment drawn.
            g.BlendEquationSeparate(GL_MAX, GL_FUNC_ADD);
            g.BlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
            glDrawArrays(GL_TRIANGLES, 0, (GLsizei)count);
            g.BlendEquation(GL_FUNC_ADD);
        }

        // 10. Vertex state off.
        for (int a = 0; a < 5; a++) g.DisableVertexAttribArray(a);
        g.BindBuffer(GL_ARRAY_BUFFER, 0);
        // Step 13 releases units 0 to 3 only. The near textures must be unbound before the next
        // frame draws into them.
        gpu_bind_unit(4, 0);
        gpu_bind_unit(5, 0);
        g.ActiveTexture(GL_TEXTURE0);
    }

    // 11. The layer in front where the priority target allows it.
    if (layer) {
        // Moving to the main target also frees the priority texture for sampling in pass 2.
        g.BindFramebuffer(GL_FRAMEBUFFER, gpu.main.fbo);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        gpu_draw_layer_pass(r, 2);
    }

    // 12. Output gamma.
    uint8_t lut[256 * 3];
    for (int i = 0; i < 256; i++) {
        lut[3 * i] = r->gamma[0][i];
        lut[3 * i + 1] = r->gamma[1][i];
        lut[3 * i + 2] = r->gamma[2][i];
    }
    g.ActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, gpu.t_lut);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 256, 1, GL_RGB, GL_UNSIGNED_BYTE, lut);
    g.ActiveTexture(GL_TEXTURE0);
    // The main target is only read here, and the corrected copy goes to the separate output
    // target.
    glBindTexture(GL_TEXTURE_2D, gpu.main.tex);
    glDisable(GL_BLEND);
    g.BindFramebuffer(GL_FRAMEBUFFER, gpu.out.fbo);
    g.UseProgram(gpu.prog_gamma);
    g.Uniform1i(gpu.u_gamma[GG_T_SRC], 0);
    g.Uniform1i(gpu.u_gamma[GG_T_LUT], 1);
    gpu_draw_fullscreen();

    // 13. Back to the state the host expects.
    glDisable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    g.UseProgram(0);
    g.BindBuffer(GL_ARRAY_BUFFER, 0);
    g.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // Counting down leaves unit 0 active at the end.
    for (int unit = 3; unit >= 0; unit--) gpu_bind_unit(unit, 0);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    glClearColor(0, 0, 0, 1);
    return gpu.out.tex;
}

// Reads the whole output target into the read-back buffer as RGBA bytes.
static bool gpu_read_target_rgba() {
    // The cast comes first so the product is computed in size_t; at scale 4 and margin 400 it is
    // 5760 x 1920 x 4 = 44,236,800 bytes.
    const size_t bytes = (size_t)gpu_width() * gpu_height() * 4;
    if (!gpu_reserve_readback(bytes)) return false;
    gpu.gl.BindFramebuffer(GL_FRAMEBUFFER, gpu.out.fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, gpu_width(), gpu_height(), GL_RGBA, GL_UNSIGNED_BYTE, gpu.readback);
    gpu.gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    return true;
}

// Drops the margins and takes one sample per board pixel, so the result is 640 x 480 at any scale.
// The zeros also stand in when the read-back buffer cannot grow.
void gpu_read_picture(uint32_t *dest) {
    if (!gpu.active || !gpu_read_target_rgba()) {
        memset(dest, 0, 640 * 480 * 4);
        return;
    }
    const int s = gpu.scale, W = gpu_width();
    for (int y = 0; y < 480; y++) {
        // Takes the middle of each scale x scale block: at scale 3, board row 10 covers rows
        // 30..32 and row 31 is read.
        const uint8_t *row = gpu.readback + (size_t)(s * y + s / 2) * W * 4;
        for (int x = 0; x < 640; x++) {
            const uint8_t *p = row + (size_t)(s * (gpu.margin + x) + s / 2) * 4;
            dest[y * 640 + x] = (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
        }
    }
}

int gpu_read_rgb(uint8_t *dest, size_t capacity) {
    if (!gpu.active) return 0;
    const int W = gpu_width(), H = gpu_height();
    if (capacity < (size_t)W * H * 3) return 0;
    gpu.gl.BindFramebuffer(GL_FRAMEBUFFER, gpu.out.fbo);
    // Rows must be packed without padding. At scale 1 and margin 1 a row is 642 x 3 = 1926 bytes,
    // which an alignment of 4 would stretch to 1928, overrunning a buffer of the size checked
    // above.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, dest);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gpu.gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    return W;
}
