// Model decoding: a frame of 30 model entries of 1,000 lit, textured,
// back-face-tested triangles each (30,000 polygons, the frame's cap), all
// in view, so every triangle is transformed, lit, clipped and projected.
// The "per_frame" counter is the time of one whole frame (seconds with an
// SI prefix: "4.1m" is 4.1 ms); "blended" adds a second model at half weight.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tests/support/point_rom_builder.h"
#include "video/frame_record.h"
#include "video/geo_model.h"
#include "video/geo_transform.h"

namespace {

constexpr int kEntries = 30;
constexpr int kTriangles = 1000;

PrVertex vert(double x, double y, double z, uint32_t u, uint32_t v) {
    return {(int32_t)lround(x * 16384), (int32_t)lround(y * 16384), (int32_t)lround(z * 16384), u, v};
}

// Models 1 and 2: a 40 x 25 grid of small front-facing triangles with
// normals and texture coordinates; model 2 is model 1 bent in z.
void build_models(PointRomBuilder &rom) {
    for (uint32_t m = 1; m <= 2; m++) {
        rom.begin_model(m);
        for (int i = 0; i < kTriangles; i++) {
            double x = -2.0 + (i % 40) * 0.1, y = -1.5 + (i / 40) * 0.12;
            double z = m == 2 ? 0.3 * std::sin(x) : 0.0;
            PrPolygon p;
            p.h0 = pr_h0(3, 1, 3);
            p.h1 = pr_h1(true, 2, false, false, 7);
            p.verts = {vert(x, y, z, 16 * (i % 256), 32), vert(x + 0.08, y, z, 16 * (i % 256) + 15, 32),
                       vert(x, y + 0.1, z, 16 * (i % 256), 47)};
            p.normals = {pr_normal(20, -30, -500), pr_normal(-40, 10, -490), pr_normal(0, 60, -505)};
            rom.polygon(p, i + 1 == kTriangles);
        }
    }
}

FrameRecord *make_frame(bool blended) {
    static FrameRecord *f = (FrameRecord *)calloc(1, sizeof(FrameRecord));
    for (int k = 0; k < kEntries; k++) {
        DisplayListEntry &e = f->entries[k];
        memset(&e, 0, sizeof e);
        e.type = 1;
        e.model = 1;
        e.model2 = blended ? 2 : 0;
        e.blend = 0x2000;
        double a = (k - kEntries / 2) * 0.02;   // small turns about y
        e.m[0] = (int16_t)lround(16384 * std::cos(a));
        e.m[2] = (int16_t)lround(16384 * std::sin(a));
        e.m[4] = 16384;
        e.m[6] = (int16_t)lround(-16384 * std::sin(a));
        e.m[8] = (int16_t)lround(16384 * std::cos(a));
        e.scale = 1.0f;
        e.v[0] = (k % 6 - 3) * 16384;
        e.v[1] = (k / 6 - 2) * 16384;
        e.v[2] = (8 + k % 3) * 16384;
        e.light[0] = 0x10000000;
        e.light[1] = -0x20000000;
        e.light[2] = -0x70000000;
        e.light_mult = 48;
        e.light_ambient = 16;
        e.vp[0] = 320;
        e.vp[1] = 240;
        e.focal = 320.0f;
        e.tex_u = 4;
        e.tex_v = -2;
    }
    f->entry_count = kEntries;
    return f;
}

void decode_frame(benchmark::State &state, bool blended) {
    PointRomBuilder rom;
    build_models(rom);
    rom.install();
    FrameRecord *f = make_frame(blended);
    geo_current_frame = f;
    for (auto _ : state) {
        f->polygon_count = 0;
        for (int k = 0; k < kEntries; k++) geo_build_model(&f->entries[k]);
        benchmark::DoNotOptimize(f->polygon_count);
    }
    if (f->polygon_count != kEntries * kTriangles) {
        state.SkipWithError("not every triangle was drawn");
        return;
    }
    state.counters["per_frame"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["polygons"] = f->polygon_count;
}

}  // namespace

BENCHMARK_CAPTURE(decode_frame, lit_textured, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode_frame, blended, true)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
