/*
 * Points the board's hook table at front-end functions, so that core code can reach the host,
 * subtitles, outputs and link through the table alone; qp7_main does this before its other
 * start-up steps.
 */
#include "app/wiring.h"

#include "controls/out_server.h"
#include "core/board_hooks.h"
#include "host/host.h"
#include "host/host_frame.h"
#include "menu/subtitles.h"
#include "online/link.h"

void app_wire_board_hooks() {
    board_hooks.subtitles_frame = subtitle_scan_frame;
    board_hooks.outputs_frame = out_frame;
    board_hooks.host_frame = host_frame;
    board_hooks.link_frame = link_frame;
    board_hooks.has_window = host_has_window;
    board_hooks.fatal_box = host_fatal_box;
    board_hooks.stop = out_stop;
    board_hooks.link_start_held = link_start_held;
    board_hooks.link_start_pulse = link_start_pulse;
    board_hooks.link_cabinet_id = link_cabinet_id;
    board_hooks.link_log_level = link_log_level;
}
