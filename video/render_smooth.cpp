// Motion smoothing: one or two in-between frame records between the
// previous game frame and the newest one. Entries of the two display lists
// are paired by their match keys and models and immediate polygons are
// interpolated; objects that jumped or turned too far, and whole scene
// changes, show the newer frame. Everything but the display list is the
// newer frame's. Render worker only (the switch is shared with the main
// thread).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "video/frame_record.h"
#include "video/geo_frame.h"
#include "video/rast_frame.h"
#include "video/render.h"
#include "video/render_smooth.h"

namespace {

constexpr int BUCKETS = 16384;

struct PairSlot {
    uint64_t key;
    int32_t next;   // next index in the bucket, -1 = end
    uint8_t used;
};
PairSlot pair_slots[DISPLAY_LIST_MAX];
int32_t bucket_first[BUCKETS];
int32_t bucket_last[BUCKETS];

// QP7_MIDSHOTS: folder and period (-1 not read yet, 0 off).
char mid_folder[512];
int32_t mid_period = -1;
uint32_t *mid_picture;

uint32_t bucket_of(uint64_t key) { return (uint32_t)((key * 0x9E3779B97F4A7C15ull) >> 50); }

double length3(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }

int16_t to_i16(double v) {
    double r = std::round(v);
    return (int16_t)(r < -32768 ? -32768 : r > 32767 ? 32767 : r);
}

int32_t lerp_i32(int32_t a, int32_t b, double t) {
    return (int32_t)std::llround((double)a + ((double)b - (double)a) * t);
}

// Interpolates a matched model entry in place; 1 when it was cut (jump or
// turn) and keeps the newer values.
int lerp_model(DisplayListEntry *e, const DisplayListEntry *o, double t) {
    const double tn[3] = {(double)e->v[0], (double)e->v[1], (double)e->v[2]};
    const double to[3] = {(double)o->v[0], (double)o->v[1], (double)o->v[2]};
    const double d = length3(tn[0] - to[0], tn[1] - to[1], tn[2] - to[2]);
    const double m = std::max(length3(tn[0], tn[1], tn[2]), length3(to[0], to[1], to[2]));
    if (d > 64 && d > m / 3) return 1;

    double rows[9];
    for (int r = 0; r < 3; r++) {
        const double ov[3] = {(double)o->m[3 * r], (double)o->m[3 * r + 1], (double)o->m[3 * r + 2]};
        const double nv[3] = {(double)e->m[3 * r], (double)e->m[3 * r + 1], (double)e->m[3 * r + 2]};
        const double lo = length3(ov[0], ov[1], ov[2]), ln = length3(nv[0], nv[1], nv[2]);
        if (lo < 1 || ln < 1) {
            for (int c = 0; c < 3; c++) rows[3 * r + c] = nv[c];
            continue;
        }
        if ((ov[0] * nv[0] + ov[1] * nv[1] + ov[2] * nv[2]) / (lo * ln) < 0.766) return 1;
        double l[3];
        for (int c = 0; c < 3; c++) l[c] = ov[c] + (nv[c] - ov[c]) * t;
        const double ll = length3(l[0], l[1], l[2]);
        const double want = lo + (ln - lo) * t;
        for (int c = 0; c < 3; c++) rows[3 * r + c] = ll > 0 ? l[c] * want / ll : nv[c];
    }
    for (int i = 0; i < 9; i++) e->m[i] = to_i16(rows[i]);
    for (int i = 0; i < 3; i++) e->v[i] = (int32_t)std::llround(to[i] + (tn[i] - to[i]) * t);
    const float ds = e->scale - o->scale;
    e->scale = (float)((double)o->scale + (double)ds * t);
    e->blend = (uint16_t)std::llround((double)o->blend + ((double)e->blend - (double)o->blend) * t);
    return 0;
}

// Interpolates the vertices of a matched immediate entry in place unless a
// vertex jumped.
void lerp_vertices(DisplayListEntry *e, const DisplayListEntry *o, double t) {
    const int w = e->imm_word0;
    const int n = (w & 0xC00) ? 4 : (w >> 8) & 3;
    for (int k = 0; k < n; k++) {
        const double d = length3((double)e->imm_x[k] - o->imm_x[k], (double)e->imm_y[k] - o->imm_y[k],
                                 (double)e->imm_z[k] - o->imm_z[k]);
        if (d > 64 && d > length3(e->imm_x[k], e->imm_y[k], e->imm_z[k]) / 3) return;
    }
    for (int k = 0; k < n; k++) {
        e->imm_x[k] = lerp_i32(o->imm_x[k], e->imm_x[k], t);
        e->imm_y[k] = lerp_i32(o->imm_y[k], e->imm_y[k], t);
        e->imm_z[k] = lerp_i32(o->imm_z[k], e->imm_z[k], t);
    }
}

void copy_entries(FrameRecord *r, const FrameRecord *from) {
    r->entry_count = from->entry_count;
    memcpy(r->entries, from->entries, (size_t)from->entry_count * sizeof(DisplayListEntry));
}

void read_midshots() {
    mid_period = 0;
    const char *v = getenv("QP7_MIDSHOTS");
    if (!v) return;
    const char *colon = strrchr(v, ':');
    if (!colon) return;
    const long n = strtol(colon + 1, nullptr, 10);
    if (n <= 0) return;
    const size_t len = (size_t)(colon - v);
    if (len >= sizeof mid_folder) {
        fprintf(stderr, "[QP7] QP7_MIDSHOTS folder is longer than %zu characters: no in-between pictures written\n",
                sizeof mid_folder - 1);
        return;
    }
    memcpy(mid_folder, v, len);
    mid_folder[len] = '\0';
    mid_period = n > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)n;
}

void write_midshot(const FrameRecord *r, uint32_t frame) {
    if (!mid_picture) mid_picture = static_cast<uint32_t *>(malloc(640 * 480 * 4));
    if (!mid_picture) return;
    rast_draw_frame(r, mid_picture);
    // Room for the longest folder and name: a path is never cut.
    char path[sizeof mid_folder + sizeof "/m4294967295.ppm"];
    if (snprintf(path, sizeof path, "%s/m%05u.ppm", mid_folder, frame) >= (int)sizeof path) return;
    FILE *f = fopen(path, "wb");
    if (!f) return;
    fprintf(f, "P6\n640 480\n255\n");
    static uint8_t row[640 * 3];
    for (int y = 0; y < 480; y++) {
        for (int x = 0; x < 640; x++) {
            const uint32_t p = mid_picture[y * 640 + x];
            row[3 * x] = (uint8_t)(p >> 16);
            row[3 * x + 1] = (uint8_t)(p >> 8);
            row[3 * x + 2] = (uint8_t)p;
        }
        fwrite(row, 1, sizeof row, f);
    }
    fclose(f);
}

}  // namespace

int render_make_inbetween(FrameRecord **slot, const FrameRecord *older, const FrameRecord *newer, double t) {
    if (!*slot) *slot = render_alloc_record();
    FrameRecord *r = *slot;
    if (!r) return 0;

    // The snapshot part of the newer frame, with only its used entries.
    memcpy(r, newer, offsetof(FrameRecord, entry_count));
    copy_entries(r, newer);
    memcpy(r->fog_thresholds, newer->fog_thresholds,
           FRAME_RECORD_SNAPSHOT_BYTES - offsetof(FrameRecord, fog_thresholds));

    for (int i = 0; i < BUCKETS; i++) bucket_first[i] = bucket_last[i] = -1;
    for (int i = 0; i < older->entry_count; i++) {
        PairSlot &s = pair_slots[i];
        s.key = render_entry_match_key(&older->entries[i]);
        s.used = 0;
        s.next = -1;
        if (s.key == 0) continue;
        const uint32_t b = bucket_of(s.key);
        if (bucket_last[b] < 0)
            bucket_first[b] = i;
        else
            pair_slots[bucket_last[b]].next = i;
        bucket_last[b] = i;
    }

    int models = 0, matched = 0, cuts = 0;
    for (int j = 0; j < r->entry_count; j++) {
        DisplayListEntry *e = &r->entries[j];
        const uint64_t k = render_entry_match_key(e);
        if (k == 0) continue;
        if (e->type == 1) models++;
        int p = bucket_first[bucket_of(k)];
        while (p >= 0 && (pair_slots[p].key != k || pair_slots[p].used)) p = pair_slots[p].next;
        if (p < 0) continue;
        pair_slots[p].used = 1;
        const DisplayListEntry *o = &older->entries[p];
        if (e->type == 1) {
            if (lerp_model(e, o, t)) cuts++;
            matched++;
        } else {
            lerp_vertices(e, o, t);
        }
    }
    // A scene change: too few partners, or too many cuts among them.
    if (models > 0 && (matched * 2 < models || matched < cuts * 4)) copy_entries(r, newer);

    render_building_inbetween = 1;
    geo_build_frame(r);
    render_building_inbetween = 0;

    if (mid_period < 0) read_midshots();
    if (mid_period > 0 && render_build_frame % (uint32_t)mid_period == 0 && (t == 0.5 || t < 0.4))
        write_midshot(r, render_build_frame);
    return 1;
}

int render_smooth_enabled() {
    int32_t v = render_smooth_on.load(std::memory_order_relaxed);
    if (v >= 0) return v;
    const char *e = getenv("QP7_SMOOTH");
    int32_t expected = -1;
    render_smooth_on.compare_exchange_strong(expected, e && e[0] == '1' ? 1 : 0, std::memory_order_relaxed);
    return render_smooth_on.load(std::memory_order_relaxed);
}

void render_set_smooth(int on) {
    if (getenv("QP7_SMOOTH")) {
        render_smooth_enabled();
        return;
    }
    render_smooth_on.store(on != 0, std::memory_order_relaxed);
}
