// Cabinet link start-up and its per-frame driver.
#pragma once
#include <cstdint>
void link_startup();
// Once a game frame.
void link_frame();
// The link's signals that the light-gun I/O board reads: the right cabinet's
// start held back, the generated start pulse, and this cabinet's id (0 left,
// 1 right).
int32_t link_start_held();
int32_t link_start_pulse();
int32_t link_cabinet_id();
