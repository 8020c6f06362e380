// GLSL 1.30 texts of the GPU renderer's three programs. Every texture is
// read with integer texel fetches; "byte" of a normalised channel is the
// channel x 255 + 0.5, truncated.
#include "video/gpu_gl.h"

// Polygon vertices: clip-space position, the perspective-interpolated
// texture coordinates and shade, and the per-polygon values passed flat.
const char *const gpu_poly_vs = R"(#version 130
in vec4 a_pos;
in vec3 a_uvs;
in vec4 a_par;
in vec4 a_clip;
in vec2 a_ext;
smooth out vec3 v_uvs;
flat out vec4 v_par;
flat out vec4 v_clip;
flat out vec2 v_ext;
void main() {
    gl_Position = a_pos;
    v_uvs = a_uvs;
    v_par = a_par;
    v_clip = a_clip;
    v_ext = a_ext;
}
)";

// Passes the position on and nothing else. The layer and gamma fragment texts declare no inputs
// from a vertex stage: they work out their texel from gl_FragCoord, so the vertices only decide
// which pixels are covered. With u_scale 2 and u_ex 0, a layer fragment at x 101.5 floors to 101
// and reads layer column 50, wherever the vertices lie; the gamma text reads source texel 101 for
// the same fragment. gpu_poly_fs cannot be paired with this text, because it reads v_uvs, v_par,
// v_clip and v_ext, which gpu_poly_vs writes. A new varying in either of the other two needs an
// output added here.
const char *const gpu_simple_vs = R"(#version 130
in vec4 a_pos;
void main() {
    gl_Position = a_pos;
}
)";

// v_par: palette base, colour mode, texture base, flags (bit 0 stencil,
// bit 1 half-translucent, bit 2 alpha, bits 3-5 layer priority, bit 6 fog).
// v_ext: entry id, priority.
const char *const gpu_poly_fs = R"(#version 130
uniform sampler2D t_rom;
uniform sampler2D t_map;
uniform sampler2D t_pal;
uniform sampler2D t_sten;
uniform sampler2D t_near;
uniform sampler2D t_nearz;
uniform sampler2D t_fog;
uniform int u_scale;
uniform int u_h;
uniform int u_prio;
uniform int u_pfade;
uniform int u_ff;
uniform int u_alpha;
uniform int u_alpha_pen;
uniform ivec3 u_pcol;
uniform ivec3 u_fcol;
uniform int u_ex;
uniform int u_near;
uniform int u_depth;
uniform float u_keep;
uniform int u_fog;
uniform ivec3 u_fogc;
uniform int u_seam;
smooth in vec3 v_uvs;
flat in vec4 v_par;
flat in vec4 v_clip;
flat in vec2 v_ext;
int byte_of(float c) { return int(c * 255.0 + 0.5); }
void main() {
    gl_FragDepth = gl_FragCoord.z;
    ivec2 fc = ivec2(floor(gl_FragCoord.xy));
    float px = float(fc.x / u_scale - u_ex);
    float py = float(fc.y / u_scale);
    if (px < v_clip.x || px >= v_clip.z || py < v_clip.y || py >= v_clip.w) discard;
    int f = int(v_par.w);
    uint tx = uint(int(v_uvs.x));
    uint ty = uint(int(v_uvs.y));
    if ((f & 1) != 0) {
        uint offs = ((ty << 6u) | (tx >> 4u)) & 0x1FFFFu;
        vec4 s = texelFetch(t_sten, ivec2(int(offs & 511u), int(offs >> 9u)), 0);
        uint word = uint(byte_of(s.r)) | (uint(byte_of(s.a)) << 8u);
        if (((word >> ((tx & 15u) ^ 15u)) & 1u) == 0u) discard;
    }
    if (u_seam != 0) {
        float e = v_ext.x;
        gl_FragColor = vec4(fract(e * 0.137), fract(e * 0.311), fract(e * 0.0731), 1.0);
        return;
    }
    ty += uint(int(v_par.z));
    float oz = gl_FragCoord.w;
    if (u_near != 0) {
        if ((f & 2) != 0 || (u_alpha != 255 && (f & 4) != 0)) discard;
        gl_FragDepth = clamp(0.5 + log2(max(oz, 1e-30)) / 256.0, 0.0, 1.0);
        int e = int(v_ext.x);
        gl_FragColor = vec4(float(e & 255) / 255.0, float((e >> 8) & 255) / 255.0, v_ext.y / 255.0, 1.0);
        return;
    }
    if (u_depth != 0) {
        vec4 n = texelFetch(t_near, fc, 0);
        if (n.a > 0.5) {
            int ne = byte_of(n.r) | (byte_of(n.g) << 8);
            int nb = byte_of(n.b);
            float nz = texelFetch(t_nearz, fc, 0).r;
            if (ne != int(v_ext.x) && nb == int(v_ext.y) && oz < exp2((nz - 0.5) * 256.0) * u_keep) discard;
        }
    }
    int c = int(v_par.y);
    int pb = int(v_par.x);
    int mask = 0xFF;
    int shift = 0;
    if ((c & 4) != 0) {
        pb += 0xEC + ((c & 8) << 1);
        mask = 3;
        shift = 2 * (~c & 3);
    } else if ((c & 2) != 0) {
        pb += 0xE0 + ((c & 8) << 1);
        mask = 15;
        shift = 4 * (~c & 1);
    }
    uint id = ((tx >> 4u) & 0xFFu) | ((ty << 4u) & 0x1FFF00u);
    vec4 m = texelFetch(t_map, ivec2(int(id & 2047u), int(id >> 11u)), 0);
    int mb = byte_of(m.b);
    uint tile = uint(byte_of(m.r)) | (uint(byte_of(m.g)) << 8u) | (uint(mb & 1) << 16u);
    int a = mb >> 1;
    if ((a & 1) != 0) ty = ~ty;
    if ((a & 2) != 0) tx = ~tx;
    if ((a & 4) != 0) {
        uint t = tx;
        tx = ty;
        ty = t;
    }
    uint ri = ((tile << 8u) | ((ty << 4u) & 0xF0u) | (tx & 0x0Fu)) & 0x1FFFFFFu;
    int pen = byte_of(texelFetch(t_rom, ivec2(int(ri & 8191u), int(ri >> 13u)), 0).r);
    if (u_prio != 0) {
        int p = (f >> 3) & 7;
        float top = p == 7 ? 1.0 : 0.0;
        gl_FragColor = vec4(top, p != 0 ? 1.0 : 0.0, 0.0, top);
        return;
    }
    int ci = pb + ((pen >> shift) & mask);
    ivec3 col = ivec3(texelFetch(t_pal, ivec2(ci & 255, (ci >> 8) & 127), 0).rgb * 255.0 + 0.5);
    int sh = int(clamp(v_uvs.z, 0.0, 63.0));
    col = (col * sh) >> 6;
    if (u_fog != 0 && (f & 64) != 0) {
        int cz = int(clamp(64.0 / max(oz, 1e-30), 0.0, 8191.0));
        int ff = byte_of(texelFetch(t_fog, ivec2(cz & 255, cz >> 8), 0).r);
        if (ff != 0) col = (col * (256 - ff) + u_fogc * ff) >> 8;
    }
    if (u_pfade != 0) col = (col * u_pcol) >> 8;
    if (u_ff != 255) col = (col * u_ff + u_fcol * (256 - u_ff)) >> 8;
    float alpha = 1.0;
    if (u_alpha != 255 && ((f & 4) != 0 || pen == u_alpha_pen)) alpha = float(u_alpha) / 256.0;
    else if ((f & 2) != 0) alpha = 0.5;
    gl_FragColor = vec4(vec3(col) / 255.0, alpha);
}
)";

// The 2D layer: pass 0 marks layer pixels in the priority target, pass 1
// draws the layer behind the polygons, pass 2 in front where the priority
// target allows it.
const char *const gpu_layer_fs = R"(#version 130
uniform sampler2D t_mix;
uniform sampler2D t_pal;
uniform sampler2D t_prio;
uniform sampler2D t_band;
uniform int u_scale;
uniform int u_h;
uniform int u_pass;
uniform int u_fade;
uniform int u_ff;
uniform int u_alpha;
uniform int u_amask;
uniform int u_c12;
uniform int u_c13;
uniform ivec3 u_fcol;
uniform int u_ex;
int byte_of(float c) { return int(c * 255.0 + 0.5); }
void main() {
    ivec2 fc = ivec2(floor(gl_FragCoord.xy));
    int px = fc.x / u_scale - u_ex;
    int py = fc.y / u_scale;
    vec4 t = (px < 0 || px >= 640) ? texelFetch(t_band, ivec2(py, 0), 0) : texelFetch(t_mix, ivec2(px, py), 0);
    int word = byte_of(t.r) | (byte_of(t.a) << 8);
    if ((word & 0x8000) == 0) discard;
    if (u_pass == 0) {
        gl_FragColor = vec4(1.0, 0.0, 0.0, 0.0);
        return;
    }
    if (u_pass == 2) {
        vec4 p = texelFetch(t_prio, fc, 0);
        if (!(p.r > 0.5 && p.g > 0.5 && p.a < 0.5)) discard;
    }
    int pen = word & 0x7FFF;
    ivec3 col = ivec3(texelFetch(t_pal, ivec2(pen & 255, pen >> 8), 0).rgb * 255.0 + 0.5);
    if (u_fade != 0) col = (col * u_ff + u_fcol * (256 - u_ff)) >> 8;
    int low = pen & 255;
    float alpha = 1.0;
    if (u_alpha != 255 && ((pen & 15) == u_amask || (u_c12 <= low && low <= u_c13))) alpha = float(u_alpha) / 256.0;
    gl_FragColor = vec4(vec3(col) / 255.0, alpha);
}
)";

// Output gamma: each channel through its own table.
const char *const gpu_gamma_fs = R"(#version 130
uniform sampler2D t_src;
uniform sampler2D t_lut;
void main() {
    ivec2 fc = ivec2(floor(gl_FragCoord.xy));
    ivec3 i = ivec3(texelFetch(t_src, fc, 0).rgb * 255.0 + 0.5);
    gl_FragColor = vec4(texelFetch(t_lut, ivec2(i.r, 0), 0).r, texelFetch(t_lut, ivec2(i.g, 0), 0).g,
                        texelFetch(t_lut, ivec2(i.b, 0), 0).b, 1.0);
}
)";
