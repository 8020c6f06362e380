// Frame-build diagnostics on standard error, for vblank builds only: the
// C404 registers of a range of builds or of one build, overlapping polygons
// of different entries at nearly equal depth (z-fighting) with a mark when
// their order flipped since the previous frame, and a full dump of one
// frame's entries and sorted polygons. Render worker only.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "video/frame_record.h"
#include "video/geo_diag.h"
#include "video/render.h"

namespace {

// Bounds how many overlapping pairs a frame remembers. Pairs beyond it are still printed, but the
// next frame can't mark them as flipped.
constexpr int PAIRS_MAX = 4096;

// Set on the first diagnostic call, so the environment is read once and later changes to it have
// no effect.
int32_t sw_read;
int32_t c404frames_on;
long c404frames_start, c404frames_end;
uint64_t c404dump_at;         // 0 = off
int32_t zfight_on;
int32_t zfight_range;
int32_t polydump_on;
int32_t polydump_by_frame;    // 1: the number is a board frame
uint64_t polydump_at;

// Builds seen so far, raised before they are compared, so the first vblank build is number 1.
uint64_t c404frames_count;
uint64_t c404dump_count;
uint64_t polydump_count;
uint64_t zfight_frames;
uint64_t pairs_now[PAIRS_MAX], pairs_prev[PAIRS_MAX];
int32_t pairs_now_n, pairs_prev_n;   // pairs_prev is kept sorted

// A decimal number that fills the whole text.
bool parse_decimal(const char *s, long long *out) {
    // An unset or empty variable fails here and leaves *out untouched; a failure further down has
    // already written it, so callers must test the result first.
    if (!s || !*s) return false;
    char *end;
    *out = strtoll(s, &end, 10);
    // Trailing text rejects the whole value: "12" passes, "12x" does not.
    return end != s && *end == '\0';
}

void read_switches() {
    sw_read = 1;
    const char *v = getenv("QP7_C404FRAMES");
    int n = 0;
    // %n is stored only once both numbers have been read, so "10" alone leaves the range off.
    if (v && sscanf(v, "%ld:%ld%n", &c404frames_start, &c404frames_end, &n) == 2 && n > 0) c404frames_on = 1;
    long long x;
    if (parse_decimal(getenv("QP7_C404DUMP"), &x) && x > 0) c404dump_at = (uint64_t)x;
    // Zero is a valid setting here: it reports only pairs of exactly equal depth. The cap below is
    // the largest value of the 21-bit depth field.
    if (parse_decimal(getenv("QP7_ZFIGHT"), &x) && x >= 0) {
        zfight_on = 1;
        zfight_range = x > 0x1FFFFF ? 0x1FFFFF : (int32_t)x;
    }
    v = getenv("QP7_POLYDUMP");
    if (v) {
        // A leading f selects the board frame and is skipped by adding the flag to the pointer:
        // "f120" waits for render_build_frame 120, "120" for the 120th vblank build.
        polydump_by_frame = v[0] == 'f';
        if (parse_decimal(v + polydump_by_frame, &x) && x >= 0) {
            polydump_on = 1;
            polydump_at = (uint64_t)x;
        }
    }
}

struct Box {
    float x0, y0, x1, y1;
};

// The polygon's picture-space box, clipped to the picture.
Box picture_box(const PolygonRecord &p) {
    // Starts inside out, so a polygon without vertices, like one wholly outside the picture, ends
    // with a negative size and is dropped by too_small.
    Box b{1e9f, 1e9f, -1e9f, -1e9f};
    for (int i = 0; i < p.vertex_count && i < GEO_MAX_VERTS; i++) {
        // Moves window coordinates to the 640x480 picture. With a half-width of 320 and no offset
        // x is unchanged; the y offset is subtracted where the x offset is added.
        const float x = p.verts[i][0] + 320 - p.vp[0] + p.off[0];
        const float y = p.verts[i][1] + 240 - p.vp[1] - p.off[1];
        b.x0 = std::min(b.x0, x);
        b.x1 = std::max(b.x1, x);
        b.y0 = std::min(b.y0, y);
        b.y1 = std::max(b.y1, y);
    }
    b.x0 = std::max(b.x0, 0.0f);
    b.y0 = std::max(b.y0, 0.0f);
    b.x1 = std::min(b.x1, 640.0f);
    b.y1 = std::min(b.y1, 480.0f);
    return b;
}

bool too_small(const Box &b) { return b.x1 - b.x0 < 2 || b.y1 - b.y0 < 2; }

// Packs the entry's low 12 bits above the model's low 16: entry 5 with model 0x123 gives
// 0x00050123, and model -1 becomes FFFF.
uint32_t pair_half(const PolygonRecord &p) {
    return ((uint32_t)p.entry << 16 & 0xFFF0000u) | ((uint32_t)p.model & 0xFFFFu);
}

// Relies on draw_order being sorted by falling zkey. Each polygon is compared with at most the 63
// drawn after it, and pairs that overlap enough are printed and kept for the next frame's flip
// test.
void zfight_scan(const FrameRecord *r) {
    zfight_frames++;
    pairs_now_n = 0;
    const int n = std::min(r->polygon_count, (int32_t)GEO_MAX_POLYGONS);
    for (int i = 0; i < n; i++) {
        const PolygonRecord &p = r->polygons[r->draw_order[i]];
        const Box bp = picture_box(p);
        if (too_small(bp)) continue;
        const int32_t pd = (int32_t)(p.zkey & 0x1FFFFF);
        for (int j = i + 1; j < n && j <= i + 63; j++) {
            const PolygonRecord &q = r->polygons[r->draw_order[j]];
            const int32_t dz = pd - (int32_t)(q.zkey & 0x1FFFFF);
            // Within one priority dz only grows with j, so the first polygon too far away, or of
            // another priority, ends the search.
            if ((q.zkey >> 21) != (p.zkey >> 21) || dz > zfight_range) break;
            if (q.entry == p.entry) continue;
            const Box bq = picture_box(q);
            if (too_small(bq)) continue;
            const Box o{std::max(bp.x0, bq.x0), std::max(bp.y0, bq.y0), std::min(bp.x1, bq.x1),
                        std::min(bp.y1, bq.y1)};
            if (o.x1 <= o.x0 || o.y1 <= o.y0) continue;
            const double area = (double)(o.x1 - o.x0) * (o.y1 - o.y0);
            const double smaller = std::min((double)(bp.x1 - bp.x0) * (bp.y1 - bp.y0),
                                            (double)(bq.x1 - bq.x0) * (bq.y1 - bq.y0));
            // Measured against the smaller box, so a small polygon on a large one counts: a 10x20
            // overlap of a 20x20 and a 100x100 box is 200/400, or 50%. too_small has already ruled
            // out a zero divisor.
            const double share = area / smaller;
            if (share < 0.25) continue;
            const uint64_t a = pair_half(p), b = pair_half(q);
            // Keys hold the earlier-drawn polygon in the high half, so finding the halves swapped
            // means the previous frame drew the two the other way round.
            const bool flip = std::binary_search(pairs_prev, pairs_prev + pairs_prev_n, b << 32 | a);
            if (pairs_now_n < PAIRS_MAX) pairs_now[pairs_now_n++] = a << 32 | b;
            fprintf(stderr,
                    "[ZFIGHT] frame %lu: entries %d/%d models %d/%d dz %d overlap %.0f%% box %.0f,%.0f-%.0f,%.0f%s\n",
                    (unsigned long)zfight_frames, p.entry, q.entry, p.model, q.model, dz, share * 100.0, o.x0, o.y0,
                    o.x1, o.y1, flip ? " FLIP" : "");
        }
    }
    memcpy(pairs_prev, pairs_now, (size_t)pairs_now_n * sizeof pairs_now[0]);
    pairs_prev_n = pairs_now_n;
    // binary_search in the next frame needs this order.
    std::sort(pairs_prev, pairs_prev + pairs_prev_n);
}

void polygon_dump(const FrameRecord *r) {
    fprintf(stderr, "[C404] alpha_color %02X alpha_pen %02X alpha %02X\n", r->colour.alpha_color,
            r->colour.alpha_pen, r->colour.alpha);
    const int entries = std::min(r->entry_count, (int32_t)DISPLAY_LIST_MAX);
    for (int i = 0; i < entries; i++) {
        const DisplayListEntry &e = r->entries[i];
        fprintf(stderr,
                "[ENTRY] %4d type %d model %5d model2 %5d ap %d v %d %d %d  m %d %d %d / %d %d %d / %d %d %d  "
                "scale %.3f  blend %d\n",
                i, e.type, e.model, e.model2, e.ap, e.v[0], e.v[1], e.v[2], e.m[0], e.m[1], e.m[2], e.m[3], e.m[4],
                e.m[5], e.m[6], e.m[7], e.m[8], (double)e.scale, e.blend);
    }
    const int n = std::min(r->polygon_count, (int32_t)GEO_MAX_POLYGONS);
    for (int k = 0; k < n; k++) {
        const PolygonRecord &p = r->polygons[r->draw_order[k]];
        // These extents are the projected coordinates without the window shift that picture_box
        // applies.
        double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
        for (int i = 0; i < p.vertex_count && i < GEO_MAX_VERTS; i++) {
            x0 = std::min(x0, (double)p.verts[i][0]);
            x1 = std::max(x1, (double)p.verts[i][0]);
            y0 = std::min(y0, (double)p.verts[i][1]);
            y1 = std::max(y1, (double)p.verts[i][1]);
        }
        const int type = p.entry >= 0 && p.entry < entries ? r->entries[p.entry].type : 0;
        fprintf(stderr,
                "[POLY] %4d entry %4d type %d model %5d  x %6.1f..%6.1f y %6.1f..%6.1f  zkey %07X  tbase %05X "
                "cmode %d color %04X poc %d vp %d,%d off %d,%d blend %d alpha %d stencil %d\n",
                k, p.entry, type, p.model, x0, x1, y0, y1, p.zkey, p.tbase, p.cmode, p.color, p.poc, p.vp[0],
                p.vp[1], p.off[0], p.off[1], p.blend, p.alpha, p.stencil);
    }
}

}  // namespace

void geo_diag_registers(const FrameRecord *r) {
    if (!sw_read) read_switches();
    c404frames_count++;
    // Both ends are included: 10:12 prints builds 10, 11 and 12.
    if (c404frames_on && (long)c404frames_count >= c404frames_start && (long)c404frames_count <= c404frames_end) {
        char line[256];
        int at = snprintf(line, sizeof line, "[C404] %lu:", (unsigned long)c404frames_count);
        // Registers are big-endian words, so the odd bytes are the low halves, the ones
        // geo_fill_colour reads. Byte 51 already includes any gun-flash dimming.
        for (int reg = 1; reg < 64; reg += 2) at += snprintf(line + at, sizeof line - at, " %02X", r->c404_regs[reg]);
        snprintf(line + at, sizeof line - at, " | list %d\n", r->entry_count);
        fputs(line, stderr);
    }
    // The count advances only while the switch is on, and the equality lets the dump happen once.
    if (c404dump_at > 0 && ++c404dump_count == c404dump_at) {
        char line[256];
        int at = snprintf(line, sizeof line, "C404:");
        for (int w = 0; w < 32; w++)
            at += snprintf(line + at, sizeof line - at, " %04X", r->c404_regs[2 * w] << 8 | r->c404_regs[2 * w + 1]);
        snprintf(line + at, sizeof line - at, "\n");
        fputs(line, stderr);
    }
}

// Must run after geo_sort, since both reports walk draw_order.
void geo_diag_sorted(const FrameRecord *r) {
    if (!sw_read) read_switches();
    if (zfight_on) zfight_scan(r);
    polydump_count++;
    if (polydump_on && (polydump_by_frame ? render_build_frame == polydump_at : polydump_count == polydump_at))
        polygon_dump(r);
}
