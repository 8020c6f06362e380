// Pacing on the real clock in an offscreen window: for each mode, the mean
// and percentiles of game-frame intervals and of swap lateness (how long
// after its deadline each picture was swapped). Run by hand:
//   SDL_VIDEODRIVER=offscreen LP_NUM_THREADS=2 build/bench/bench_pacing [FRAMES]
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/display.h"
#include "host/host.h"
#include "host/pacing.h"
#include "host/picture.h"

namespace {

// Times the pacing code by supplying it with ports that read the real clock and stamp each swap.
// main opens a GL window, installs the ports and then runs each mode in turn. run_mode drives
// host_pace_step and collects the intervals between its returns, while measured_swap, called back
// from the pacing code, appends to the shared lateness list. That list and rate_mode are reset for
// each mode.
std::vector<double> swap_late_ms;
bool rate_mode;

uint64_t real_now() {
    uint64_t c = SDL_GetPerformanceCounter(), f = SDL_GetPerformanceFrequency();
    // Whole seconds and the remainder are converted apart, since c * 1000000000 would soon
    // overflow 64 bits. With f = 10,000,000 and c = 25,000,005 this gives 2,000,000,000 +
    // 500,000,500 ns.
    return c / f * 1000000000ull + c % f * 1000000000ull / f;
}
void real_sleep(uint32_t ms) { SDL_Delay(ms); }
void measured_swap() {
    SDL_GL_SwapWindow(host_window);
    uint64_t now = real_now();
    uint64_t due = rate_mode ? host_picture_deadline : host_frame_deadline;
    // The unsigned difference is read as signed, so a swap 500,000 ns before its deadline counts
    // as -0.5 ms instead of a huge number.
    swap_late_ms.push_back(((double)(int64_t)(now - due)) / 1e6);
}
// Any request for a nonzero swap interval fails, which leaves the timing to the clock and sleep
// ports.
int refuse_vsync(int interval) { return interval ? -1 : SDL_GL_SetSwapInterval(0); }
const HostPacingPorts ports = {real_now, real_sleep, measured_swap, refuse_vsync};

void report(const char *what, std::vector<double> v) {
    if (v.empty()) return;
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v) sum += x;
    // Rounds to the nearest rank: for 300 samples p90 is index (size_t)(0.9 * 299 + 0.5) = 269.
    auto pct = [&](double p) { return v[std::min(v.size() - 1, (size_t)(p * (v.size() - 1) + 0.5))]; };
    printf("  %-22s n %5zu  mean %7.3f ms  p50 %7.3f  p90 %7.3f  p99 %7.3f  max %7.3f\n", what, v.size(),
           sum / v.size(), pct(0.5), pct(0.9), pct(0.99), v.back());
}

void run_mode(const char *name, const char *display_hz, int frames) {
    setenv("ENG_DISPLAY_HZ", display_hz, 1);
    host_pacing_setup();
    host_pace_stats_reset();
    bool quit = false;
    host_pace_step(true, &quit);  // applies the choice
    rate_mode = host_picture_rate > 0;
    // Drops the samples of the step above, which may have been measured against the previous
    // mode's deadline.
    swap_late_ms.clear();
    std::vector<double> intervals;
    uint64_t last = real_now();
    for (int i = 0; i < frames; i++) {
        host_pace_step(true, &quit);
        uint64_t now = real_now();
        intervals.push_back((double)(now - last) / 1e6);
        last = now;
    }
    printf("%s (%s)\n", name, host_pacing_text());
    report("game-frame interval", intervals);
    report("swap lateness", swap_late_ms);
}

}  // namespace

int main(int argc, char **argv) {
    int frames = argc > 1 ? atoi(argv[1]) : 300;
    if (!getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "SDL: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    host_window = SDL_CreateWindow("bench", 0, 0, 640, 480, SDL_WINDOW_OPENGL);
    if (!host_window || !SDL_GL_CreateContext(host_window)) {
        fprintf(stderr, "window: %s\n", SDL_GetError());
        return 1;
    }
    disp_load_settings(nullptr, 1, 0);
    disp_attach_window(host_window);
    host_picture_texture_create();
    host_pacing_set_ports(&ports);
    run_mode("timer", "0", frames);
    run_mode("display rate, presenter", "144", frames);
    run_mode("display rate, presenter", "75", frames);
    return 0;
}
