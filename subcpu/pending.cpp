// Stand-ins for sub-CPU and sound modules that are not written yet.
#include "subcpu/h8_board.h"

// ---- sub-processor start-up ----
void h8_board_init(const char *) {}

// ---- sub-processor scheduler ----
#include "subcpu/h8_sched.h"
void h8_advance_to(uint64_t) {}
