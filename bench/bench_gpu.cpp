// GPU renderer against the software picture on one frame of 30,000 textured
// perspective polygons: gpu_draw_frame with its read-back (gpu_read_picture)
// and rast_draw_frame, each timed over several runs, and their ratio.
// Run by hand: SDL_VIDEODRIVER=offscreen LP_NUM_THREADS=N bench_gpu [runs]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/support/gpu_test_util.h"
#include "video/gpu.h"
#include "video/rast_frame.h"

// Builds one repeatable scene in a single FrameRecord and hands that same record to both
// renderers, so the two times compare equal work. The window, the test ROMs and the GPU renderer
// are set up before the record is made. Both renderers write into one 640 x 480 buffer, and each
// figure is the mean over the runs on a steady clock.
static double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int main(int argc, char **argv) {
    const int runs = argc > 1 ? atoi(argv[1]) : 10;
    if (!gpu_test_window()) {
        fprintf(stderr, "bench_gpu: no OpenGL window: %s\n", SDL_GetError());
        return 1;
    }
    gpu_test_roms();
    if (!gpu_init_on(1)) return 1;
    FrameRecord *f = gpu_test_record();
    f->colour.background = 0x203040;
    uint32_t seed = 1;
    auto rnd = [&](uint32_t n) {
        // The product wraps at 32 bits, and the low eight bits are dropped because they repeat
        // with short periods. With a fixed seed, the order of the rnd calls decides the scene.
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    // Mostly small polygons, as a busy game frame has, and a few large ones.
    for (int k = 0; k < GEO_MAX_POLYGONS; k++) {
        const float cx = (float)rnd(640), cy = (float)rnd(480);
        // s is half a side: ordinary squares are 4 to 22 pixels wide, and every hundredth is 120
        // to 318.
        const float s = k % 100 == 0 ? 60.0f + (float)rnd(100) : 2.0f + (float)rnd(10);
        const float u = (float)rnd(4096), v = (float)rnd(512), rz0 = 0.005f + (float)rnd(100) * 1e-4f;
        PolygonRecord *p = gpu_test_polygon(f, {{cx - s, cy - s, rz0, u, v, 64},
                                                {cx + s, cy - s, rz0 * 1.2f, u + 16, v, 50},
                                                {cx + s, cy + s, rz0, u + 16, v + 16, 64},
                                                {cx - s, cy + s, rz0 * 0.9f, u, v + 16, 40}});
        p->cmode = k % 8;
        p->color = (int32_t)rnd(120) * 256;
        p->blend = k % 7 == 0;
        // Keys run from GEO_MAX_POLYGONS down to 1, so no two polygons tie.
        p->zkey = (uint32_t)(GEO_MAX_POLYGONS - k);
    }
    std::vector<uint32_t> pic(640 * 480);
    // An untimed first draw and read-back keep first-use costs out of the mean.
    gpu_draw_frame(f);
    gpu_read_picture(pic.data());
    double t0 = now_s();
    for (int i = 0; i < runs; i++) {
        gpu_draw_frame(f);
        gpu_read_picture(pic.data());
    }
    const double gpu_ms = (now_s() - t0) * 1000.0 / runs;
    rast_draw_frame(f, pic.data());
    const bool stand_in = (pic[0] & 0xFF000000u) != 0;
    t0 = now_s();
    for (int i = 0; i < runs; i++) rast_draw_frame(f, pic.data());
    const double soft_ms = (now_s() - t0) * 1000.0 / runs;
    const char *threads = getenv("LP_NUM_THREADS");
    printf("30,000 polygons, %d runs, LP_NUM_THREADS=%s\n", runs, threads ? threads : "(unset)");
    printf("gpu_draw_frame + gpu_read_picture: %8.2f ms\n", gpu_ms);
    printf("rast_draw_frame:                   %8.2f ms%s\n", soft_ms,
           stand_in ? " (the rasteriser is not linked: stand-in)" : "");
    printf("GPU / software time:               %8.2f\n", soft_ms > 0 ? gpu_ms / soft_ms : 0.0);
    free(f);
    return 0;
}
