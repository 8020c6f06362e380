// Cabinet link start-up and its per-frame driver.
#pragma once
#include <cstdint>
struct MenuPage;
void link_startup();
// Once a game frame.
void link_frame();
// A linked game is running (it cannot be paused).
int link_in_session();
// Once per pass of the host's pause loop.
void link_pump_while_paused();
// The Cabinet page.
const MenuPage *link_page();
// The link's signals that the light-gun I/O board reads: the right cabinet's
// start held back, the generated start pulse, and this cabinet's id (0 left,
// 1 right).
int32_t link_start_held();
int32_t link_start_pulse();
int32_t link_cabinet_id();
