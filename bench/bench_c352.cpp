// C352 rendering speed in voice-samples a second (all 32 voices busy) per
// sample kind, with the real-time factor; then the queued audio while the
// pump runs at the timer pacing's interval against SDL's dummy driver.
//
//   bench_c352 [FRAMES per kind, default 2000000] [SECONDS of pacing, default 60]
#include <SDL.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "subcpu/audio_out.h"
#include "subcpu/c352.h"
#include "subcpu/h8_sched.h"

// Processor time of this thread: steadier than the wall clock on a shared machine.
static double cpu_s() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static std::vector<uint8_t> wave(1 << 20);

static void key_all(uint16_t flags) {
    c352_init(&c352_chip, wave.data(), (uint32_t)wave.size());
    for (int v = 0; v < 32; v++) {
        // Different rates and regions so the voices do not move in step.
        const uint16_t regs[8] = {0xC0A0, 0x8060, (uint16_t)(0x3000 + v * 0x377), (uint16_t)(flags | C352_KEYON),
                                  (uint16_t)(v & 0xF), (uint16_t)(v * 0x400), (uint16_t)(v * 0x400 + 0x3FFF),
                                  (uint16_t)(v * 0x400 + 0x10)};
        for (int r = 0; r < 8; r++) c352_write_reg(&c352_chip, (uint32_t)(v * 8 + r), regs[r], 0xFFFF);
    }
    c352_write_reg(&c352_chip, 0x202, 0, 0xFFFF);
}

static void bench_render(long frames) {
    static int16_t out[256 * 4];
    const struct { const char *name; uint16_t flags; } kinds[] = {
        {"linear, interpolated", C352_LOOP},
        {"linear, no interpolation", C352_LOOP | C352_NOINTERP},
        {"mu-law, interpolated", C352_LOOP | C352_MULAW},
        {"noise", C352_NOISE},
    };
    std::printf("c352_render, 32 voices busy, processor time (goal: 100 million voice-samples a second)\n");
    for (auto k : kinds) {
        key_all(k.flags);
        int64_t sum = 0;
        double t0 = cpu_s();
        for (long done = 0; done < frames; done += 256) {
            c352_render(&c352_chip, out, 256);
            sum += out[0] + out[255 * 4 + 3];
        }
        double s = cpu_s() - t0;
        int busy = 0;
        for (const C352Voice &v : c352_chip.voices) busy += (v.flags & C352_BUSY) != 0;
        double vps = (double)frames * 32 / s;
        std::printf("  %-26s %7.1f million voice-samples/s, %6.0fx real time (%d voices busy at the end, %lld)\n",
                    k.name, vps / 1e6, (double)frames / s / 88200.0, busy, (long long)(sum & 1));
    }
    // The sound is pumped after every main-processor slice, which is about
    // one frame: a frame a call.
    key_all(C352_LOOP);
    int64_t sum = 0;
    const long single = frames / 4;
    double t0 = cpu_s();
    for (long done = 0; done < single; done++) {
        c352_render(&c352_chip, out, 1);
        sum += out[0];
    }
    double s = cpu_s() - t0;
    std::printf("  %-26s %7.1f million voice-samples/s, %6.0fx real time (%lld)\n", "one frame a call",
                (double)single * 32 / s / 1e6, (double)single / s / 88200.0, (long long)(sum & 1));
}

static void bench_pacing(double seconds) {
    setenv("SDL_AUDIODRIVER", getenv("SDL_AUDIODRIVER") ? getenv("SDL_AUDIODRIVER") : "dummy", 1);
    audio_open();
    SDL_AudioDeviceID dev = audio_test_device();
    if (!dev) {
        std::printf("pacing: no audio device\n");
        return;
    }
    key_all(C352_LOOP);
    snd_frames_rendered = 0;
    h8_board_time = 0;
    const long interval_ns = 16693000;  // the timer pacing's frame
    std::vector<double> t_ms, q_ms;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    long frames = (long)(seconds * 1e9 / interval_ns);
    for (long k = 1; k <= frames; k++) {
        long long at = start.tv_nsec + (long long)k * interval_ns;
        timespec due = {start.tv_sec + (time_t)(at / 1000000000), (long)(at % 1000000000)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        h8_board_time = (uint64_t)k * 11307681 / 4;  // 2,826,920.25 cycles a board frame
        snd_pump_to_time();
        t_ms.push_back(k * interval_ns / 1e6);
        q_ms.push_back(SDL_GetQueuedAudioSize(dev) / 4 / 88.2);
    }
    // Steady state: after the first second.
    std::vector<double> steady, ts;
    for (size_t i = 0; i < q_ms.size(); i++)
        if (t_ms[i] >= 1000) {
            steady.push_back(q_ms[i]);
            ts.push_back(t_ms[i]);
        }
    if (steady.size() < 10) {
        std::printf("pacing: run too short\n");
        return;
    }
    // Drift: least-squares slope of the queued milliseconds over time.
    double mt = 0, mq = 0;
    for (size_t i = 0; i < steady.size(); i++) mt += ts[i], mq += steady[i];
    mt /= steady.size();
    mq /= steady.size();
    double num = 0, den = 0;
    for (size_t i = 0; i < steady.size(); i++) {
        num += (ts[i] - mt) * (steady[i] - mq);
        den += (ts[i] - mt) * (ts[i] - mt);
    }
    double slope_per_min = den > 0 ? num / den * 60000.0 : 0;
    std::vector<double> sorted = steady;
    std::sort(sorted.begin(), sorted.end());
    std::printf("pacing %.0f s at 16,693,000 ns a frame, driver %s (goal: median at most 50 ms)\n", seconds,
                SDL_GetCurrentAudioDriver());
    std::printf("  queued audio: median %.1f ms, 5%% %.1f ms, 95%% %.1f ms, max %.1f ms\n",
                sorted[sorted.size() / 2], sorted[sorted.size() / 20], sorted[sorted.size() * 19 / 20],
                sorted.back());
    std::printf("  drift %+.2f ms a minute (board time runs 376 ns a frame ahead: +1.35 ms a minute expected)\n",
                slope_per_min);
    std::printf("  frames rendered %llu for %.3f s of board time\n", (unsigned long long)snd_frames_rendered,
                (double)h8_board_time / 169344000.0);
}

int main(int argc, char **argv) {
    long frames = argc > 1 ? std::atol(argv[1]) : 2000000;
    double seconds = argc > 2 ? std::atof(argv[2]) : 60;
    for (size_t i = 0; i < wave.size(); i++) wave[i] = (uint8_t)(i * 2654435761u >> 13);
    bench_render(frames);
    if (seconds > 0) bench_pacing(seconds);
    return 0;
}
