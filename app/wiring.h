// The wiring of the board to the front end: fills the board's hook table.
#pragma once

// Every hook of core/board_hooks.h to its front-end module. Called first by
// the process entry; tests of the whole program in one process call it too.
void app_wire_board_hooks();
