// Stand-ins for sub-CPU and sound modules that are not written yet.
#include "subcpu/h8_board.h"

// ---- sub-processor start-up ----
void h8_board_init(const char *) {}
void h8_dump_status() {}
