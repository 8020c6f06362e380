// Frame build: the C404 colour state, the gun-flash dimming, the fog table,
// the faded background, decoding of every display-list entry (models,
// immediate polygons, quads), the depth jitter, the depth sort and the 2D
// layer with its band colours. Runs on the render worker; allocates nothing.
#include "video/geo_frame.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "gamedata/game_desc.h"
#include "video/geo_diag.h"
#include "video/geo_model.h"
#include "video/geo_roms.h"
#include "video/geo_stats.h"
#include "video/geo_transform.h"
#include "video/rast_layer.h"
#include "video/render.h"

std::atomic<int32_t> geo_gun_flash_pct{100};
uint64_t geo_model_entries_total;
uint64_t geo_immediate_total;
uint64_t geo_polygons_total;

// The flash tracker: frames into the current white flash, and whether the
// previous vblank frame was a fading one.
static int32_t geo_flash_frames;
static int32_t geo_flash_prev;
static int32_t geo_gun_flash_env_read;   // ENG_GUN_FLASH looked at
static int64_t geo_zjitter = -1;         // QP7_ZJITTER; -1 not read yet, 0 off

// Sort scratch (module buffers, reused).
enum { GEO_SORT_DIGIT_BITS = 13, GEO_SORT_MAX_PASSES = 3 };
static int32_t geo_sort_scratch[GEO_MAX_POLYGONS];
static uint32_t geo_sort_count[GEO_SORT_MAX_PASSES][(1 << GEO_SORT_DIGIT_BITS) + 1];
static uint32_t geo_sort_keys2[GEO_MAX_POLYGONS];   // the keys between radix passes

void geo_set_gun_flash_pct(int pct) {
    geo_gun_flash_pct.store(pct < 0 ? 0 : pct > 100 ? 100 : pct, std::memory_order_relaxed);
}

// A decimal switch; 0 when unset or not a number.
static int64_t geo_env_decimal(const char *name) {
    const char *s = getenv(name);
    if (!s) return 0;
    char *end = nullptr;
    long long v = strtoll(s, &end, 10);
    return end == s ? 0 : (int64_t)v;
}

static int64_t geo_get_zjitter() {
    if (geo_zjitter < 0) {
        int64_t v = geo_env_decimal("QP7_ZJITTER");
        // Beyond the whole depth range a larger jitter changes nothing useful;
        // the bound keeps 2J + 1 well inside 64 bits.
        if (v > (int64_t)1 << 40) v = (int64_t)1 << 40;
        geo_zjitter = v > 0 ? v : 0;
    }
    return geo_zjitter;
}

static void geo_gun_flash(FrameRecord *r) {
    uint8_t *reg = r->c404_regs;
    if (!geo_gun_flash_env_read) {
        geo_gun_flash_env_read = 1;
        const char *s = getenv("ENG_GUN_FLASH");
        if (s) {
            char *end = nullptr;
            long long v = strtoll(s, &end, 10);
            if (end == s) v = 0;   // no number reads as off
            geo_set_gun_flash_pct(v <= 0 ? 0 : (v > 100 || v == 1) ? 100 : (int)v);
        }
    }
    const bool candidate = (reg[53] & 3) != 0 && reg[51] != 0;
    const bool white = reg[51] >= 240 && reg[45] >= 240 && reg[47] >= 240 && reg[49] >= 240;
    if (!candidate) {
        geo_flash_frames = 0;
        geo_flash_prev = 0;
    } else if (!white) {
        geo_flash_frames = 0;
        geo_flash_prev = 1;
    } else {
        if (geo_flash_frames != 0)
            geo_flash_frames++;
        else if (geo_flash_prev == 0)
            geo_flash_frames = 1;
        geo_flash_prev = 1;
    }
    const int32_t pct = geo_gun_flash_pct.load(std::memory_order_relaxed);
    if (pct <= 99 && (geo_flash_frames == 1 || geo_flash_frames == 2))
        reg[51] = (uint8_t)(pct * pct * reg[51] / 10000);
}

static void geo_fill_colour(FrameRecord *r) {
    const uint8_t *reg = r->c404_regs;
    C404ColourState &c = r->colour;
    c.bal_r = reg[1];
    c.bal_g = reg[3];
    c.bal_b = reg[5];
    c.alpha_color = reg[31];
    c.alpha_pen = reg[33];
    c.alpha = reg[35];
    c.fade_r = reg[45];
    c.fade_g = reg[47];
    c.fade_b = reg[49];
    c.fade_amount = reg[51];
    c.fade_flags = reg[53];
    c.c404_flags = reg[63];
    c.background = reg[17] << 16 | reg[19] << 8 | reg[21];
    c.fog_table_used = 0;
    c.fog_r = reg[11];
    c.fog_g = reg[13];
    c.fog_b = reg[15];
}

int geo_build_fog_table(FrameRecord *r) {
    uint8_t *tab = r->fog_table;
    memset(tab, 0, sizeof r->fog_table);
    int32_t p = 0, lo = 8192, lo_i = 0, hi = 0, hi_i = 255;
    for (int32_t i = 0; i < 256; i++) {
        int32_t t = r->fog_thresholds[i] < 8192 ? r->fog_thresholds[i] : 8192;
        if (i >= 1) {
            if (t <= p) continue;
            memset(tab + p, i, (size_t)(t - p));
        }
        if (t < lo) lo = t, lo_i = i;
        p = t;
        if (t > hi) hi = t, hi_i = i;
    }
    memset(tab, lo_i, (size_t)lo);
    memset(tab + hi, hi_i, (size_t)(8192 - hi));
    for (int i = 0; i < 8192; i++)
        if (tab[i]) return 1;
    return 0;
}

void geo_build_immediate(const DisplayListEntry *e) {
    FrameRecord *f = geo_current_frame;
    int n = (e->imm_word0 >> 8) & 0xF;
    if (n > 4) n = 4;
    float cv[4][6];
    for (int i = 0; i < n; i++) {
        cv[i][0] = (float)e->imm_x[i] * (1.0f / 16384.0f);
        cv[i][1] = (float)e->imm_y[i] * (1.0f / 16384.0f);
        cv[i][2] = (float)e->imm_z[i] * (1.0f / 16384.0f);
        cv[i][3] = (float)e->imm_u[i];
        cv[i][4] = (float)e->imm_v[i];
        cv[i][5] = (float)e->imm_shade[i];
    }
    if (f->polygon_count >= GEO_MAX_POLYGONS) return;
    PolygonRecord *p = &f->polygons[f->polygon_count];
    p->vertex_count = geo_clip_near(n, cv, p->verts, geo_get_znear());
    p->blend = (e->imm_flags >> 10) & 1;
    if (p->vertex_count < 3) return;
    if (!geo_project_polygon(p, e, 2, e->imm_depth, 17)) return;
    p->cmode = 0;
    p->tbase = 0;
    p->stencil = (e->imm_flags >> 11) & 1;
    p->color = (int32_t)(e->imm_colour & 0x7F00);
    p->fog_on = (e->imm_colour & 0x8000) ? 0 : 1;
    p->poc = 2;
    p->alpha = (int32_t)((e->imm_colour >> 8) & 0x7F) != f->colour.alpha_color ? 1 : 0;
    f->polygon_count++;
}

// A quad is already in screen space: two triangles, not clipped, projected
// or culled.
static void geo_build_quad(FrameRecord *f, const DisplayListEntry *e) {
    const uint16_t *w = e->quad_words;
    const uint32_t d = (uint32_t)(w[1] & 0x1FF) << 12 | (w[0] & 0xFFF);
    int32_t depth = (int32_t)(d << 14) >> 14;   // the low 18 bits, signed
    if (depth < 0) depth = 0;
    const uint32_t priority = (e->ap & 7u) + (d >> 18);
    float v[4][6];
    for (int k = 0; k < 4; k++) {
        const uint16_t *q = w + 4 + 6 * k;
        const uint32_t m = q[5], ex = q[4] & 0x3F;
        float wt;
        if (m == 0)
            wt = 1.0f;
        else if (ex <= 45)   // m x 2^(ex - 46): a power of two at least 2^-46, so the product is exact
            wt = (float)m * std::bit_cast<float>((ex + 81) << 23);
        else
            wt = (float)m;
        v[k][0] = (float)(int16_t)q[2] + 320.0f;
        v[k][1] = (float)(int16_t)q[3] + 240.0f;
        v[k][2] = wt;
        v[k][3] = ((float)(q[0] >> 4) + 0.5f) * wt;
        v[k][4] = ((float)(q[1] >> 4) + 0.5f) * wt;
        v[k][5] = (float)(q[4] >> 8) * wt;
    }
    // The two records share everything but their vertices and creation.
    const int32_t palette = (w[2] >> 8) & 0x7F;
    PolygonRecord shared;
    shared.vertex_count = 3;
    shared.zkey = priority << 21 | (uint32_t)depth;
    shared.stencil = 0;
    shared.cmode = (w[2] >> 4) & 7;
    shared.tbase = (w[2] & 0xF) << 12 | ((w[2] >> 7) & 1) << 16;
    shared.color = w[2] & 0x7F00;
    shared.blend = 0;
    shared.poc = 2;
    shared.alpha = palette != f->colour.alpha_color ? 1 : 0;
    shared.vp[0] = e->vp[0];
    shared.vp[1] = e->vp[1];
    shared.off[0] = e->off[0];
    shared.off[1] = e->off[1];
    shared.entry = (int32_t)(e - f->entries);
    shared.model = -1;
    shared.fog_on = (w[2] & 0x8000) ? 0 : 1;
    shared.creation = 0;
    // Triangles 0, 1, 2 and 0, 2, 3. Each record's creation is written
    // after the shared part is copied in (written into shared just before
    // the copy, it would be read back before the write is done).
    const size_t tail = offsetof(PolygonRecord, vertex_count);
    int32_t made = f->polygon_count;
    for (int t = 0; t < 2 && made < GEO_MAX_POLYGONS; t++, made++) {
        PolygonRecord *p = &f->polygons[made];
        memcpy(p->verts[0], v[0], sizeof v[0]);
        memcpy(p->verts[1], v[t + 1], 2 * sizeof v[0]);
        memcpy((char *)p + tail, (const char *)&shared + tail, sizeof shared - tail);
        p->creation = made;
        geo_build_keys[made] = ~shared.zkey;
    }
    f->polygon_count = made;
}

static void geo_zjitter_apply(FrameRecord *f, int64_t j) {
    const uint64_t range = 2 * (uint64_t)j + 1;
    for (int32_t k = 0; k < f->polygon_count; k++) {
        PolygonRecord &p = f->polygons[k];
        const uint32_t h = (uint32_t)((uint64_t)(uint32_t)p.entry * 0x9E3779B1u);
        const uint64_t r = (uint64_t)(h ^ (h >> 15)) % range;
        int64_t depth = (int64_t)(p.zkey & 0x1FFFFF) - j + (int64_t)r;
        if (depth < 0) depth = 0;
        if (depth > 0x1FFFFF) depth = 0x1FFFFF;
        p.zkey = (p.zkey & ~0x1FFFFFu) | (uint32_t)depth;
    }
}

// Sorts draw_order as geo_depth_compare orders it: the larger zkey first,
// then the smaller creation. When creation grows with the polygon index (as
// the decoders make it), a stable radix sort on zkey over the identity order
// gives exactly that order without 450,000 comparator calls; otherwise qsort.
// The sort keys of polygons 0 to n - 1 gathered from the records into
// geo_build_keys (when a zkey changed after the decoders); false when
// creation does not grow with the index.
static bool geo_gather_keys(const FrameRecord *f, int32_t n) {
    bool monotonic = true;
    for (int32_t k = 0; k < n; k++) {
        const PolygonRecord &p = f->polygons[k];
        geo_build_keys[k] = ~p.zkey;
        monotonic = monotonic && (k == 0 || p.creation > f->polygons[k - 1].creation);
    }
    return monotonic;
}

// The bits that differ between the n keys (the OR of the keys against
// their AND).
static uint32_t geo_keys_varying(const uint32_t *key, int32_t n) {
    uint32_t any = 0, all = ~0u;
    int32_t k = 0;
#if defined(__SSE2__)
    // Four keys at a time, then the lanes and the keys left over.
    __m128i any4 = _mm_setzero_si128(), all4 = _mm_set1_epi32(-1);
    for (; k + 4 <= n; k += 4) {
        const __m128i v = _mm_loadu_si128((const __m128i *)(key + k));
        any4 = _mm_or_si128(any4, v);
        all4 = _mm_and_si128(all4, v);
    }
    alignas(16) uint32_t any_lanes[4], all_lanes[4];
    _mm_store_si128((__m128i *)any_lanes, any4);
    _mm_store_si128((__m128i *)all_lanes, all4);
    for (int i = 0; i < 4; i++) {
        any |= any_lanes[i];
        all &= all_lanes[i];
    }
#endif
    for (; k < n; k++) {
        any |= key[k];
        all &= key[k];
    }
    return any ^ all;
}

// geo_sort_count[t][d] is, for each of the PASSES digits t of bits bits
// from bit low, the number of the n keys whose digit t is below d: where
// the first key of digit d goes in pass t.
template <int PASSES>
static void geo_radix_counts(const uint32_t *key, int32_t n, int low, int bits) {
    const uint32_t mask = (1u << bits) - 1;
    uint32_t(*count)[(1 << GEO_SORT_DIGIT_BITS) + 1] = geo_sort_count;
    for (int t = 0; t < PASSES; t++) memset(count[t], 0, sizeof(uint32_t) * ((size_t)mask + 2));
    for (int32_t k = 0; k < n; k++) {
        const uint32_t v = key[k] >> low;
        for (int t = 0; t < PASSES; t++) count[t][(v >> (t * bits) & mask) + 1]++;
    }
    for (int t = 0; t < PASSES; t++)
        for (uint32_t d = 0; d <= mask; d++) count[t][d + 1] += count[t][d];
}

// A stable LSD radix sort of the n keys in PASSES passes of bits bits from
// bit low, writing the polygon indexes in key order to order. The first
// pass reads the identity order; the keys are moved along with the indexes.
template <int PASSES>
static void geo_radix_sort(uint32_t *key, uint32_t *key2, int32_t n, int low, int bits, int32_t *order) {
    const uint32_t mask = (1u << bits) - 1;
    geo_radix_counts<PASSES>(key, n, low, bits);
    // An odd number of passes ends in order when it starts in the scratch.
    int32_t *dst = (PASSES & 1) ? order : geo_sort_scratch;
    int32_t *src = nullptr;
    for (int t = 0; t < PASSES; t++) {
        const int shift = low + t * bits;
        uint32_t *c = geo_sort_count[t];
        if (t == 0) {
            for (int32_t k = 0; k < n; k++) {
                const uint32_t at = c[key[k] >> shift & mask]++;
                dst[at] = k;
                if (PASSES > 1) key2[at] = key[k];
            }
        } else {
            for (int32_t k = 0; k < n; k++) {
                const uint32_t at = c[key[k] >> shift & mask]++;
                dst[at] = src[k];
                if (t + 1 < PASSES) key2[at] = key[k];
            }
        }
        src = dst;
        dst = dst == order ? geo_sort_scratch : order;
        uint32_t *tk = key;
        key = key2;
        key2 = tk;
    }
}

// The two-pass form of geo_radix_sort. After the first pass only the
// second digit (at most 13 bits) and the polygon index (15 bits) are still
// needed, so the first pass moves each key as one word holding both: half
// the scattered stores, over half the cache lines.
static_assert(GEO_MAX_POLYGONS <= 1 << 15, "a polygon index fits 15 bits");
static void geo_radix_sort2(const uint32_t *key, int32_t n, int low, int bits, int32_t *order) {
    const uint32_t mask = (1u << bits) - 1;
    geo_radix_counts<2>(key, n, low, bits);
    uint32_t *c0 = geo_sort_count[0], *c1 = geo_sort_count[1];
    uint32_t *packed = geo_sort_keys2;
    for (int32_t k = 0; k < n; k++) {
        const uint32_t v = key[k] >> low;
        packed[c0[v & mask]++] = (v >> bits & mask) << 15 | (uint32_t)k;
    }
    for (int32_t k = 0; k < n; k++) {
        const uint32_t p = packed[k];
        order[c1[p >> 15]++] = (int32_t)(p & 0x7FFF);
    }
}

// keys_ready: the decoders wrote every polygon's key into geo_build_keys
// (with creation by record index) and nothing has changed a key since.
static void geo_sort(FrameRecord *f, bool keys_ready) {
    const int32_t n = f->polygon_count;
    int32_t *order = f->draw_order;
    geo_sort_frame = f;
    const bool monotonic = keys_ready || geo_gather_keys(f, n);
    uint32_t *key = geo_build_keys, *key2 = geo_sort_keys2;
    // Only the key bits that differ between polygons take part: bits that
    // are the same in every key do not change the order. They are sorted in
    // at most 13 bits a pass.
    const uint32_t varying = geo_keys_varying(key, n);
    if (!monotonic || varying == 0 || n < 2) {
        for (int32_t k = 0; k < n; k++) order[k] = k;
        if (!monotonic) qsort(order, (size_t)n, sizeof *order, geo_depth_compare);
        return;
    }
    const int low = __builtin_ctz(varying), width = 32 - __builtin_clz(varying) - low;
    const int passes = (width + GEO_SORT_DIGIT_BITS - 1) / GEO_SORT_DIGIT_BITS;
    const int bits = (width + passes - 1) / passes;
    switch (passes) {
    case 1: geo_radix_sort<1>(key, key2, n, low, bits, order); break;
    case 2: geo_radix_sort2(key, n, low, bits, order); break;
    default: geo_radix_sort<3>(key, key2, n, low, bits, order); break;
    }
}

// The most frequent of the 80 samples at x = 0, 8, ..., 632; the earliest
// wins a tie.
static uint16_t geo_band_colour(const uint16_t *row) {
    uint16_t s[80];
    bool same = true;
    for (int i = 0; i < 80; i++) {
        s[i] = row[8 * i];
        same = same && s[i] == s[0];
    }
    if (same) return s[0];
    uint16_t best = s[0];
    int best_count = 0;
    for (int i = 0; i < 80; i++) {
        bool seen = false;
        for (int j = 0; j < i && !seen; j++) seen = s[j] == s[i];
        if (seen) continue;
        int c = 1;
        for (int j = i + 1; j < 80; j++) c += s[j] == s[i];
        if (c > best_count) best_count = c, best = s[i];
    }
    return best;
}

static void geo_build_layer(FrameRecord *r) {
    if (!(r->colour.c404_flags & 4)) {
        memset(r->band, 0, sizeof r->band);
        return;
    }
    uint8_t full[480];
    rast_text_layer_picture(r, r->layer_pixels, full);
    for (int y = 0; y < 480; y++) r->band[y] = full[y] ? geo_band_colour(r->layer_pixels + 640 * y) : 0;
}

void geo_build_frame(FrameRecord *r) {
    geo_current_frame = r;
    const bool vblank = !render_building_inbetween;
    if (vblank) geo_gun_flash(r);
    geo_fill_colour(r);
    C404ColourState &c = r->colour;

    if (r->fog_enabled && game_desc.fog_enabled) c.fog_table_used = geo_build_fog_table(r);

    if (vblank) geo_diag_registers(r);

    if ((c.fade_flags & 1) && c.fade_amount != 0) {
        const int32_t f = c.fade_amount;
        const int32_t rr = (r->c404_regs[17] * (255 - f) + c.fade_r * (f + 1)) >> 8;
        const int32_t gg = (r->c404_regs[19] * (255 - f) + c.fade_g * (f + 1)) >> 8;
        const int32_t bb = (r->c404_regs[21] * (255 - f) + c.fade_b * (f + 1)) >> 8;
        c.background = rr << 16 | gg << 8 | bb;
    }

    r->polygon_count = 0;
    if ((c.c404_flags & 1) && geo_rom3d.loaded && r->entry_count > 0) {
        const int32_t count = r->entry_count < DISPLAY_LIST_MAX ? r->entry_count : DISPLAY_LIST_MAX;
        for (int32_t i = 0; i < count; i++) {
            const DisplayListEntry *e = &r->entries[i];
            switch (e->type) {
            case 1:
                geo_build_model(e);
                geo_model_entries_total++;
                break;
            case 2:
                geo_build_immediate(e);
                geo_immediate_total++;
                break;
            case 3: geo_build_quad(r, e); break;
            default: break;
            }
        }
    }

    const int64_t j = geo_get_zjitter();
    if (j > 0) geo_zjitter_apply(r, j);

    geo_sort(r, j <= 0);

    if (vblank) geo_diag_sorted(r);

    geo_polygons_total += (uint64_t)r->polygon_count;

    geo_build_layer(r);
}

uint64_t render_entry_match_key(const DisplayListEntry *e) {
    if (e->type == 1) {
        const uint64_t vx = (uint16_t)e->vp[0], vy = (uint16_t)e->vp[1];
        return (uint64_t)e->model << 40 | (uint64_t)e->model2 << 24 | (((vy << 5) ^ vx) & 0x7FFFF) |
               (uint64_t)(e->ap & 7) << 21 | (uint64_t)(e->mirror & 1) << 20 | (uint64_t)(e->transposed & 1) << 19 |
               (uint64_t)1 << 62;
    }
    if (e->type == 2)
        return (uint64_t)e->imm_word0 << 40 | (e->imm_flags & 0xFFFFFF) | (uint64_t)(e->imm_colour & 0xFFFF) << 24 |
               (uint64_t)1 << 63;
    return 0;
}
