// Pacing of game frames and pictures.
#include "host/pacing.h"
#include "base/settings.h"

#include <GL/gl.h>
#include <SDL2/SDL.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/cpu_irq.h"
#include "gamedata/game_desc.h"
#include "host/display.h"
#include "host/host.h"
#include "host/host_frame.h"
#include "host/picture.h"
#include "menu/menu.h"

// Decides when each picture is drawn and swapped and how long a game frame lasts.
// host_pacing_setup reads the display and switches, host_apply_rate_choice turns a rate into an
// interval and a vsync state, and host_pace_step then picks one of two paths per step. The
// presenter path swaps pictures by timer, also from a tick hook while the game works; the frame
// loop draws, swaps and waits in one place. Both move the same three deadlines, which
// host_pacing_rebase sets back to the present time.
int32_t host_picture_rate;
uint64_t host_picture_interval = HOST_FRAME_NS;
int32_t host_display_hz;
// -1 means no choice applied yet, so the first one cannot be mistaken for unchanged.
int32_t host_rate_choice = -1;
// While set, host_pace_step leaves the display setting unread.
bool host_rate_from_env;
// The first flag says whether game-rate pacing should use vsync, the second whether vsync is in
// use now.
bool host_vsync_wanted, host_vsync_on;
uint8_t host_presenter_active;
// Set after eight slow swaps in a row and cleared only by host_pacing_setup; it shuts the
// presenter path.
bool host_swap_blocks;
// In nanoseconds: the game frame's slot for the frame loop, its start for the presenter, and when
// the next picture is due.
uint64_t host_frame_deadline, host_frame_base, host_picture_deadline;

namespace {

const int32_t rate_choices[10] = {24, 30, 50, 60, 75, 90, 120, 144, 165, 240};
constexpr int32_t kMaxDisplayHz = 1000;  // above any display's refresh rate

int32_t vsync_swaps;
uint64_t vsync_mark;
int32_t blocking_swaps;
// Draws a picture for a fraction of the game frame, 0 being its start. When null, the frame loop
// shows a copy of the last picture again.
void (*stage_present)(double fraction);
void (*again_present)(double fraction);
// The back buffer already holds the next picture, so host_swap need not draw before swapping.
bool predrawn;
int32_t tick_count;

// The copy of the last picture that display-rate pacing shows again.
GLuint reshow_tex;
// Allocated size and used part of the texture; their ratio gives the texture coordinates.
int reshow_alloc_w, reshow_alloc_h, reshow_w, reshow_h;

struct FpsStats {
    bool log_on;
    uint64_t start;
    uint32_t frames, pictures, late;
    int check;  // 0 off, -1 wanted, 1 reference taken
    uint8_t ref[16][4];
    uint32_t checked, differing;
} fps;

// Sums for the 600-step report. skip counts the steps still left out after a reset; last_end is 0
// until a step has ended.
struct PaceStats {
    int skip;
    uint64_t last_end, work_start;
    uint32_t count, over20;
    double sum, max, work_sum, work_max;
} pace;

FILE *swap_log;
int swap_log_state;  // 0 not opened yet, 1 open, -1 none
char pacing_text[96];

uint64_t sdl_now() {
    uint64_t c = SDL_GetPerformanceCounter(), f = SDL_GetPerformanceFrequency();
    // Whole seconds and remainder are converted apart, since c * 1000000000 would overflow 64
    // bits. At 10 MHz, 25,000,000 ticks give 2 s plus 5,000,000 ticks, or 2,500,000,000 ns.
    return c / f * 1000000000ull + c % f * 1000000000ull / f;
}
void sdl_sleep(uint32_t ms) { SDL_Delay(ms); }
void sdl_swap() {
    if (host_window) SDL_GL_SwapWindow(host_window);
}
int sdl_interval(int interval) { return SDL_GL_SetSwapInterval(interval); }

const HostPacingPorts sdl_ports = {sdl_now, sdl_sleep, sdl_swap, sdl_interval};
const HostPacingPorts *ports = &sdl_ports;


void log_swap(const char *label) {
    // Opened at the first swap. The state becomes -1 without a file, so the open is not tried at
    // each swap.
    if (swap_log_state == 0) {
        const char *path = getenv("ENG_SWAPLOG");
        swap_log = path && path[0] ? fopen(path, "w") : nullptr;
        swap_log_state = swap_log ? 1 : -1;
    }
    if (swap_log_state == 1) fprintf(swap_log, "%llu %s\n", (unsigned long long)host_now_ns(), label);
}

void fps_restart() {
    // A start of 0 makes the next host_fps_stats call take the time and count nothing. The log and
    // check switches are kept.
    fps.start = 0;
    fps.frames = fps.pictures = fps.late = 0;
    fps.checked = fps.differing = 0;
}

// The 16 check pixels of the back buffer.
void read_check_pixels(uint8_t out[16][4]) {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(host_window, &w, &h);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // The centres of a 4 by 4 grid: a width of 640 gives x = 80, 240, 400 and 560.
    for (int i = 0; i < 16; i++)
        glReadPixels(w * (2 * (i % 4) + 1) / 8, h * (2 * (i / 4) + 1) / 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, out[i]);
}

int next_pow2(int v) {
    // Gives 1 for anything up to 1; 640 becomes 1024 and 480 becomes 512.
    int p = 1;
    while (p < v) p <<= 1;
    return p;
}

// Copies the back buffer into the re-show texture.
void reshow_copy() {
    // Has to run before the swap, after which the back buffer's content is undefined.
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(host_window, &w, &h);
    if (w <= 0 || h <= 0) return;
    if (!reshow_tex) glGenTextures(1, &reshow_tex);
    glBindTexture(GL_TEXTURE_2D, reshow_tex);
    // New storage is made only when the picture outgrows it, so small changes of the window size
    // cost nothing.
    if (next_pow2(w) > reshow_alloc_w || next_pow2(h) > reshow_alloc_h) {
        reshow_alloc_w = next_pow2(w);
        reshow_alloc_h = next_pow2(h);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, reshow_alloc_w, reshow_alloc_h, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    }
    glReadBuffer(GL_BACK);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, w, h);
    reshow_w = w;
    reshow_h = h;
}

// Draws the re-show texture over the whole drawable, GL state kept.
void reshow_draw() {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(host_window, &w, &h);
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    // glPushAttrib does not save the matrices themselves, so both are pushed here and popped
    // below.
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    for (GLenum cap : {GL_DEPTH_TEST, GL_BLEND, GL_ALPHA_TEST, GL_SCISSOR_TEST, GL_FOG, GL_LIGHTING, GL_CULL_FACE})
        glDisable(cap);
    glViewport(0, 0, w, h);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, reshow_tex);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // Only the used part is shown: 640 of 1024 gives u = 0.625, 480 of 512 gives v = 0.9375.
    float u = (float)reshow_w / reshow_alloc_w, v = (float)reshow_h / reshow_alloc_h;
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(-1, -1);
    glTexCoord2f(u, 0);
    glVertex2f(1, -1);
    glTexCoord2f(u, v);
    glVertex2f(1, 1);
    glTexCoord2f(0, v);
    glVertex2f(-1, 1);
    glEnd();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glPopAttrib();
}

// Swaps every picture due by now (read once) while the presenter may.
void swap_due() {
    // One reading bounds the loop: host_swap moves the deadline on, and pictures falling due
    // during the swaps wait for the next call.
    uint64_t now = host_now_ns();
    while (host_presenter_active && host_window && !host_swap_blocks && !(now < host_picture_deadline)) host_swap();
}

void pace_stats_step_end() {
    uint64_t now = host_now_ns();
    if (pace.skip > 0) {
        pace.skip--;
    } else if (pace.last_end) {
        // Runs from step end to step end, so waiting is included; the work time is measured apart.
        double ms = (double)(now - pace.last_end) / 1e6;
        pace.sum += ms;
        if (ms > pace.max) pace.max = ms;
        if (ms > 20.0) pace.over20++;
        if (++pace.count == 600) {
            fprintf(stderr,
                    "[PACE] %s %u frames: interval mean %.2f ms, max %.2f, %u over 20 ms (a missed vsync); "
                    "work mean %.2f ms, max %.2f\n",
                    game_desc.short_name, 600u, pace.sum / 600, pace.max, pace.over20, pace.work_sum / 600,
                    pace.work_max);
            pace.count = pace.over20 = 0;
            pace.sum = pace.max = pace.work_sum = pace.work_max = 0;
        }
    }
    // Also recorded in skipped steps, so the first counted interval has a start.
    pace.last_end = now;
    pace.work_start = now;
}

// Time from the end of the previous step to just before the wait and swap of this one.
void pace_work_measure() {
    if (pace.skip > 0) return;
    double ms = (double)(host_now_ns() - pace.work_start) / 1e6;
    pace.work_sum += ms;
    if (ms > pace.work_max) pace.work_max = ms;
}

void set_interval(int interval) { ports->set_swap_interval(interval); }

// Asks for vsync; 1 when SDL accepted it (else swap interval 0 is set).
bool ask_vsync() {
    if (ports->set_swap_interval(1) == 0) return true;
    set_interval(0);
    return false;
}

// Finishes the running game frame's pictures, takes over the new picture and opens the next slot.
// On the first entry there is nothing to finish, so the deadlines start at the present time.
void presenter_path() {
    stage_present = nullptr;
    again_present = host_present_again;
    if (host_presenter_active) {
        uint64_t slot_end = host_frame_base + HOST_FRAME_NS;
        // host_swap moves the deadline on each time, which ends this loop.
        while (host_picture_deadline < slot_end) {
            host_wait_until(host_picture_deadline);
            host_swap();
        }
        host_prepare_picture();
        // A picture drawn ahead belongs to the previous game frame and must be drawn again.
        predrawn = false;
        uint64_t now = host_now_ns();
        // More than 100 ms behind, the lost time is given up; otherwise a burst of frames would
        // try to catch up.
        if ((int64_t)(now - slot_end) > 100000000) {
            host_frame_base = host_picture_deadline = host_frame_deadline = now;
        } else {
            if ((int64_t)(slot_end - now) > 0) host_wait_until(slot_end);
            // Set to the slot's end and not to the clock, so small delays do not add up.
            host_frame_base = host_frame_deadline = slot_end;
        }
        swap_due();
        host_fps_stats();
    } else {
        host_presenter_active = 1;
        host_frame_base = host_picture_deadline = host_frame_deadline = host_now_ns();
        host_prepare_picture();
        predrawn = false;
        swap_due();
    }
    // Lets pictures that fall due be swapped while the game computes its next frame.
    host_tick_hook = host_tick_present;
}

// The game frame's own picture: drawn with the crosshair and the menu, the
// window shots taken, held to its display-rate deadline and swapped.
void draw_and_swap_frame(bool *quit) {
    const uint64_t F = HOST_FRAME_NS;
    host_blit_picture();
    host_draw_crosshair();
    menu_frame(quit);
    host_window_shots();
    // Taken before the wait below, which is not work.
    pace_work_measure();
    if (host_picture_rate > 0) {
        uint64_t slot_end = host_frame_deadline + F;
        if (host_picture_deadline < slot_end) host_wait_until(host_picture_deadline);
        // A copy is needed only when more than one picture falls in a game frame and no stage
        // drawing makes the others.
        if (host_picture_interval < F && !stage_present) {
            reshow_copy();
            if (fps.check != 0) {
                read_check_pixels(fps.ref);
                fps.check = 1;
            }
        }
    }
    ports->swap();
    log_swap(host_stages_on ? host_picture_label : "frame");
}

// Game rate: one picture a game frame, held by vsync (until it shows it does
// not block) or by the timer.
void pace_game_rate() {
    const uint64_t F = HOST_FRAME_NS;
    fps.pictures++;
    if (host_vsync_on) {
        vsync_swaps++;
        // The first ten swaps are left out while vsync settles.
        if (vsync_swaps == 11) vsync_mark = host_now_ns();
        if (vsync_swaps >= 60) {
            vsync_swaps = 10;
            uint64_t now = host_now_ns();
            uint64_t span = now - vsync_mark;
            vsync_mark = now;
            // Swaps 11 to 60 are 49 intervals, about 817 ms at 60 Hz. A span below 600 ms shows
            // that the swaps do not wait, so the timer takes over.
            if (span <= 599999999) {
                // The wish is dropped too, or a later change back to the game rate would ask for
                // vsync again.
                host_vsync_wanted = host_vsync_on = false;
                set_interval(0);
                host_frame_deadline = now;
                fprintf(stderr,
                        "[HOST] vsync does not block here (%.1f ms a frame): timer-paced at 59.906 Hz\n",
                        (double)span / 50 / 1e6);
            }
        }
    } else {
        // A small delay keeps the old schedule and is made up by shorter waits; beyond 100 ms the
        // schedule restarts at the present time.
        host_frame_deadline += F;
        uint64_t now = host_now_ns();
        if ((int64_t)(host_frame_deadline - now) > 0) host_wait_until(host_frame_deadline);
        else if ((int64_t)(now - host_frame_deadline) > 100000000) host_frame_deadline = now;
    }
}

// Display rate: the in-between pictures up to the next game frame, each at
// its own deadline, then the wait for that frame.
void pace_display_rate(bool drawn) {
    const uint64_t F = HOST_FRAME_NS;
    const uint64_t I = host_picture_interval;
    uint64_t V = host_frame_deadline + F;
    uint64_t now = host_now_ns();
    // Skips picture slots that are already over, keeping the rhythm. In ms, with an interval of 8,
    // a deadline of 100 and a time of 125, three slots pass and the deadline becomes 124.
    if (host_picture_deadline + I < now) host_picture_deadline += I * ((now - host_picture_deadline) / I);
    if (host_picture_deadline < V) {
        if (drawn) fps.pictures++;
        host_picture_deadline += I;
        while (host_picture_deadline < V) {
            // Without a picture drawn in this step nothing is shown, but the deadline below still
            // moves on.
            if (drawn && host_window && (stage_present || reshow_tex)) {
                if (stage_present) {
                    // Drawn before the wait, so that only the swap is left at the deadline. A
                    // picture due halfway through the frame gets 0.5.
                    stage_present((double)(host_picture_deadline - host_frame_deadline) / F);
                    host_wait_until(host_picture_deadline);
                } else {
                    reshow_draw();
                    if (fps.check == 1) {
                        uint8_t px[16][4];
                        read_check_pixels(px);
                        fps.checked++;
                        for (int i = 0; i < 16; i++) {
                            // Compares red, green and blue only; one differing pixel counts the
                            // picture once and ends the search.
                            if (memcmp(px[i], fps.ref[i], 3) != 0) {
                                fps.differing++;
                                break;
                            }
                        }
                    }
                    host_wait_until(host_picture_deadline);
                }
                ports->swap();
                log_swap(stage_present ? host_picture_label : "again");
                fps.pictures++;
            }
            host_picture_deadline += I;
        }
    }
    // Moves by exactly one game frame, whatever the number of pictures, so the picture rate does
    // not change the game's speed.
    host_frame_deadline = V;
    now = host_now_ns();
    if ((int64_t)(V - now) > 0) host_wait_until(V);
    else if ((int64_t)(now - V) > 100000000) host_pacing_rebase();
}

void frame_loop_path(bool first, bool *quit) {
    // Coming from the presenter, its deadlines are dropped and its active flag cleared before this
    // path starts its own.
    if (host_presenter_active) host_pacing_rebase();
    // From here the frame loop alone swaps, so ticks must not.
    host_tick_hook = nullptr;
    if (first) {
        host_prepare_picture();
        stage_present = host_stages_on ? host_present_stage : nullptr;
    } else {
        // A repeat during a pause or in the menu has no new game frame, so the last picture is
        // drawn without stages.
        host_stages_on = 0;
        stage_present = nullptr;
    }

    bool drawn = false;
    const uint64_t F = HOST_FRAME_NS;
    // At rates below the game's, a frame whose slot ends before the next picture is due draws
    // nothing. At 30 pictures/s this is about every second frame.
    if (!(host_picture_rate > 0 && !(host_picture_deadline < host_frame_deadline + F))) {
        draw_and_swap_frame(quit);
        drawn = true;
        if (host_picture_rate <= 0) {
            pace_game_rate();
            host_fps_stats();
            pace_stats_step_end();
            return;
        }
    }
    pace_display_rate(drawn);
    host_fps_stats();
    pace_stats_step_end();
}

}  // namespace

// Replaces clock, sleep, swap and swap interval together; null brings the SDL ones back. Only the
// pointer is kept, so the table must outlive its use.
void host_pacing_set_ports(const HostPacingPorts *p) { ports = p ? p : &sdl_ports; }

uint64_t host_now_ns() { return ports->now_ns(); }

void host_wait_until(uint64_t t) {
    // The signed difference makes a time already past negative, so the call returns at once.
    int64_t left = (int64_t)(t - host_now_ns());
    // Sleep may overrun, so it stops short and the loop below spins through the rest. With 10 ms
    // left it sleeps 8 ms.
    if (left > 2000000) ports->sleep_ms((uint32_t)((left - 1500000) / 1000000));
    while ((int64_t)(t - host_now_ns()) > 0) {
    }
}

// Called after a hold, a long delay or a rate change. It also ends the presenter's run and
// restarts the vsync test.
void host_pacing_rebase() {
    host_presenter_active = 0;
    vsync_swaps = 0;
    host_frame_base = host_picture_deadline = host_frame_deadline = host_now_ns();
}

// The text lives in one static buffer, overwritten by the next call.
const char *host_pacing_text() {
    if (host_picture_rate > 0)
        snprintf(pacing_text, sizeof pacing_text, "%s %d pictures/s%s (game 59.906 Hz)",
                 host_rate_choice != 0 ? "locked at" : "Auto: the display's", host_picture_rate,
                 host_vsync_on ? ", vsync" : "");
    else
        snprintf(pacing_text, sizeof pacing_text, "%s", host_vsync_on ? "vsync" : "timer-paced at 59.906 Hz");
    return pacing_text;
}

void host_pacing_setup() {
    long v;
    const char *vsync_env = getenv("QP7_VSYNC");
    host_picture_rate = 0;
    host_rate_from_env = false;
    host_vsync_wanted = host_vsync_on = false;
    host_swap_blocks = false;
    blocking_swaps = 0;
    host_presenter_active = 0;
    stage_present = again_present = nullptr;
    predrawn = false;
    fps = FpsStats{};

    host_display_hz = 0;
    SDL_DisplayMode mode;
    // Without a window the index is -1 and the rate stays 0, meaning unknown.
    int index = host_window ? SDL_GetWindowDisplayIndex(host_window) : -1;
    if (index >= 0 && SDL_GetCurrentDisplayMode(index, &mode) == 0) host_display_hz = mode.refresh_rate;
    // A rate no display has (the picture interval would come to nothing) is
    // refused before any use.
    const char *hz_env = getenv("ENG_DISPLAY_HZ");
    if (cfg_parse_int(hz_env, &v)) {
        if (v >= 0 && v <= kMaxDisplayHz) host_display_hz = (int32_t)v;
        else
            fprintf(stderr, "[HOST] ENG_DISPLAY_HZ \"%s\" is no refresh rate (0 to %d Hz): ignored\n", hz_env,
                    kMaxDisplayHz);
    }

    // Only a display close to the game's 59.906 Hz can hold the game rate by vsync; QP7_VSYNC
    // below overrides this.
    host_vsync_wanted = host_display_hz >= 59 && host_display_hz <= 61;
    if (cfg_parse_int(vsync_env, &v)) host_vsync_wanted = v != 0;
    host_vsync_on = host_vsync_wanted;
    if (host_vsync_wanted) {
        if (!ask_vsync()) host_vsync_wanted = host_vsync_on = false;
    } else {
        set_interval(0);
    }

    host_picture_interval = HOST_FRAME_NS;
    // Cleared so that a choice made before this set-up is applied afresh.
    host_rate_choice = -1;
    fps.log_on = getenv("ENG_FPSLOG") != nullptr;
    fps.check = getenv("ENG_VSYNC_CHECK") ? -1 : 0;
    host_frame_base = host_picture_deadline = host_frame_deadline = host_now_ns();
    vsync_swaps = 0;
    if (cfg_parse_int(getenv("ENG_FPS"), &v)) {
        host_apply_rate_choice((int)v);
        host_rate_from_env = true;
    }
}

void host_pace_stats_reset() {
    pace = PaceStats{};
    // The first 60 steps, with start-up work in them, stay out of the report.
    pace.skip = 60;
}

void host_apply_rate_choice(int c) {
    bool valid = c == 0;
    for (int r : rate_choices)
        if (r == c) valid = true;
    // An unknown rate counts as automatic.
    if (!valid) {
        if (host_rate_choice == 0) return;
        c = 0;
    }
    // host_pace_step calls this each step, so an unchanged choice must not restart the pacing.
    if (c == host_rate_choice) return;
    host_rate_choice = c;
    // One picture a game frame: for 60, and for automatic when the display's rate is unknown or 59
    // to 61 Hz. Automatic at 144 Hz goes on to 144 pictures/s, an interval of 6,944,444 ns.
    bool per_frame = c == 60 || (c == 0 && !(host_display_hz > 0 && (host_display_hz < 59 || host_display_hz > 61)));
    if (per_frame) {
        host_picture_rate = 0;
        host_picture_interval = HOST_FRAME_NS;
        host_vsync_on = host_vsync_wanted;
        if (host_vsync_on) host_vsync_on = ask_vsync();
        else set_interval(0);
    } else if (c == 0) {
        host_picture_rate = host_display_hz;
        host_picture_interval = 1000000000ull / (uint64_t)host_picture_rate;
        host_vsync_on = ask_vsync();
    } else {
        host_picture_rate = c;
        host_picture_interval = 1000000000ull / (uint64_t)c;
        // Fixed rates run by timer, and with vsync off host_pace_step may use the presenter.
        host_vsync_on = false;
        set_interval(0);
    }
    fps_restart();
    host_pacing_rebase();
    fprintf(stderr, "[HOST] pictures: %s\n", host_pacing_text());
}

void host_pace_step(bool first, bool *quit) {
    if (!host_rate_from_env) host_apply_rate_choice(disp_frame_rate);
    // The presenter needs swaps that return at once. Vsync, a blocking swap, the menu, a pause or
    // a repeated step all lead to the frame loop.
    if (first && host_picture_rate > 0 && !host_vsync_on && !host_swap_blocks && !menu_is_open() && !host_paused) {
        presenter_path();
        pace_stats_step_end();
    } else {
        frame_loop_path(first, quit);
    }
}

void host_swap() {
    const uint64_t I = host_picture_interval;
    uint64_t now = host_now_ns();
    if (host_picture_deadline + I < now) host_picture_deadline += I * ((now - host_picture_deadline) / I);
    // Counted as late when more than half an interval behind.
    if (host_picture_deadline + I / 2 < now) fps.late++;
    if (!predrawn && again_present) {
        // Measured from the game frame's start; a deadline before it is drawn as 0.
        int64_t d = (int64_t)(host_picture_deadline - host_frame_base);
        again_present(d > 0 ? (double)d / HOST_FRAME_NS : 0.0);
    }
    uint64_t t0 = host_now_ns();
    ports->swap();
    uint64_t took = host_now_ns() - t0;
    // Only the swap itself is timed. At 120 pictures/s a swap over about 4.17 ms is slow; eight in
    // a row close the presenter, and one quick swap resets the count.
    if (took > I / 2) {
        if (++blocking_swaps == 8 && !host_swap_blocks) {
            host_swap_blocks = true;
            fprintf(stderr, "[HOST] the swap blocks (vsync forced by the driver?): pictures paced by the frame loop\n");
        }
    } else {
        blocking_swaps = 0;
    }
    log_swap(host_picture_label[0] ? host_picture_label : "-");
    predrawn = false;
    fps.pictures++;
    host_picture_deadline += I;
    // The next picture is drawn ahead if it still belongs to this game frame. A later one has to
    // wait for the new game picture.
    if (host_picture_deadline < host_frame_base + HOST_FRAME_NS && again_present) {
        again_present((double)(host_picture_deadline - host_frame_base) / HOST_FRAME_NS);
        predrawn = true;
    }
}

void host_tick_present() {
    // Only every eighth tick goes on to read the clock, which keeps the hook cheap.
    if (++tick_count % 8 != 0 || !host_presenter_active) return;
    // Read once, so pictures falling due during the swaps do not hold the game here.
    uint64_t entry = host_now_ns();
    if (entry < host_picture_deadline || host_presenter_active != 1 || !host_window || host_swap_blocks) return;
    while (!(host_picture_deadline > entry) && host_presenter_active && !host_swap_blocks) host_swap();
}

void host_fps_stats() {
    if (host_picture_rate <= 0 && !fps.log_on) return;
    uint64_t now = host_now_ns();
    // The first call only marks the start; the 600 counted frames follow it.
    if (!fps.start) {
        fps.start = now;
        return;
    }
    if (++fps.frames < 600) return;
    double secs = (double)(now - fps.start) / 1e9;
    char suffix[96] = "";
    if (fps.check != 0)
        snprintf(suffix, sizeof suffix, "; re-shown pictures checked %u, differing %u", fps.checked, fps.differing);
    else if (host_presenter_active)
        snprintf(suffix, sizeof suffix, "; %u pictures over half a tick late", fps.late);
    fprintf(stderr, "[FPS] %s: %.2f pictures/s (%u game frames, %.2f/s)%s\n",
            host_picture_rate > 0 ? "locked" : host_pacing_text(), secs > 0 ? fps.pictures / secs : 0.0, fps.frames,
            secs > 0 ? fps.frames / secs : 0.0, suffix);
    fps_restart();
    // The next stretch begins here, so no frame is lost between two reports.
    fps.start = now;
}
