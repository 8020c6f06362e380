// Render worker and its frame hand-off.
#pragma once
#include <atomic>
#include <cstdint>
struct FrameRecord;
// The worker draws the software picture (default 1).
void render_set_soft_picture(int on);
// Words the main thread writes and the worker reads once per frame.
extern std::atomic<int32_t> render_soft_picture_on;    // 1: software picture drawn
extern std::atomic<int32_t> render_smooth_on;          // -1 until first read, then 0 / 1
extern std::atomic<int32_t> render_inbetweens_wanted;  // 1 or 2
// Frames handed to the worker so far.
extern uint64_t render_frames_submitted;
// Per-vblank hand-off of the board's frame to the render worker.
void render_submit_frame();
// Set while the frame build runs on an in-between record (worker thread only).
extern int32_t render_building_inbetween;
// Board frame number captured when the record being built was handed over
// (worker thread; the worker never reads board_frame_counter).
extern uint32_t render_build_frame;

// Readers of finished frames (main thread, between submissions).
// The newest finished record, or null before the first build.
FrameRecord *render_latest_frame();
// As render_latest_frame, after waiting for the worker to be idle.
FrameRecord *render_wait_latest_frame();
// In-between record i of the newest frame, or null.
FrameRecord *render_inbetween_frame(int i);
int32_t render_inbetween_count();
// The newest 640 x 480 picture (0x00RRGGBB) into dest; zeros before the first.
void render_copy_picture(uint32_t *dest);
void render_wait_copy_picture(uint32_t *dest);
// In-between pictures wanted for a picture rate of hz (2 at 150 Hz and more).
void render_set_refresh(int hz);
// Motion smoothing.
int render_smooth_enabled();
void render_set_smooth(int on);
// Stops and joins the worker thread when it runs (before the process exits).
void render_stop_worker();
// Picture settings applied to each submitted frame: share of the board's
// gamma table (0..100), extra gamma (50..200) and brightness (50..150).
extern int32_t render_pic_c404;
extern int32_t render_pic_gamma;
extern int32_t render_pic_bright;
// Picture settings from the settings store (window runs).
void render_load_picture_settings();
