// Pacing: when pictures are shown, and holding game frames to one every
// 16,693,000 ns of host clock. Three modes: timer pacing (the frame loop
// sleeps to the next slot), vsync pacing (the swap blocks), and
// display-rate pacing (pictures at the display's or a chosen rate, with
// in-between pictures or the last one shown again; a presenter may swap
// from inside the emulation through the CPU runtime's tick hook).
// Main thread only.
#pragma once
#include <cstdint>

constexpr uint64_t HOST_FRAME_NS = 16693000;

// Pictures a second in display-rate pacing, 0 otherwise.
extern int32_t host_picture_rate;
// 16,693,000 ns for one picture a game frame, else 1e9 / host_picture_rate.
extern uint64_t host_picture_interval;
// Refresh rate of the window's display (0 when unknown), or ENG_DISPLAY_HZ.
extern int32_t host_display_hz;
extern int32_t host_rate_choice;
extern bool host_rate_from_env;
extern bool host_vsync_wanted, host_vsync_on;
extern uint8_t host_presenter_active;
extern bool host_swap_blocks;
extern uint64_t host_frame_deadline, host_frame_base, host_picture_deadline;

// Clock, sleep, buffer swap and swap interval; tests put a fake clock here.
struct HostPacingPorts {
    uint64_t (*now_ns)();
    void (*sleep_ms)(uint32_t ms);
    void (*swap)();
    int (*set_swap_interval)(int interval);  // 0 accepted, else refused
};
// Null restores SDL's.
void host_pacing_set_ports(const HostPacingPorts *ports);
uint64_t host_now_ns();
// Sleeps to 1.5 ms before t, then spins; a past t returns at once.
void host_wait_until(uint64_t t);
// Presenter off, vsync test restarted, the three clocks at now.
void host_pacing_rebase();

// Set-up inside host_init, after the window placement.
void host_pacing_setup();
// Restarts the [PACE] statistics, skipping the first 60 frames.
void host_pace_stats_reset();
// "vsync", "timer-paced at 59.906 Hz" or the picture-rate text.
const char *host_pacing_text();
// Mode selection for a frame-rate choice (0 automatic, or a listed rate).
void host_apply_rate_choice(int choice);
// The pacing, drawing and swap of one host step (after events and input);
// quit is the step's quit flag, which the menu layer may set.
void host_pace_step(bool first, bool *quit);
// Swaps the due picture (display-rate presenter and tick hook).
void host_swap();
// The CPU runtime's tick hook in display-rate pacing.
void host_tick_present();
void host_fps_stats();
