// The board's calls up into the front end. The board (core/, gamedata/,
// video/, subcpu/, translated/) includes nothing of host/, controls/, menu/
// or online/: where it hands work to the front end it calls through this
// table. The program's top fills it at start-up (app/wiring.cpp); a run that
// fills nothing (a test of one chip, a benchmark) gets the board alone: every
// empty hook is skipped and every empty query answers 0.
#pragma once
#include <cstdint>

struct BoardHooks {
    // ---- once a game frame, in the frame driver's order ----
    // Subtitles: the captions of this frame.
    void (*subtitles_frame)(uint32_t frame);
    // Outputs and lamps out: the low byte of the output latch.
    void (*outputs_frame)(uint8_t latch);
    // The host frame: events, input sampling into the input words, the
    // picture and the pacing; pause and the open menu hold the game here.
    void (*host_frame)();
    // The link frame of online play.
    void (*link_frame)();

    // ---- the window ----
    // 1 in a window run.
    int (*has_window)();
    // The stop message of a fatal error (shown only with a window).
    void (*fatal_box)(const char *text);

    // ---- the end of a run ----
    // The front end's threads end (the output server) before exit.
    void (*stop)();

    // ---- the link's signals ----
    // The light-gun I/O board reads the right cabinet's start held back, the
    // generated start pulse and this cabinet's id (0 left, 1 right).
    int32_t (*link_start_held)();
    int32_t (*link_start_pulse)();
    int32_t (*link_cabinet_id)();
    // The link log level (0, 1 or 2) the C422 chip logs with.
    int32_t (*link_log_level)();
};

extern BoardHooks board_hooks;

// Called after every slice end when set (the host's pacing in display-rate
// mode). Its own variable: it is called every slice.
extern void (*host_tick_hook)();

inline int board_has_window() { return board_hooks.has_window ? board_hooks.has_window() : 0; }
inline int32_t board_link_log_level() { return board_hooks.link_log_level ? board_hooks.link_log_level() : 0; }
