// Cabinet link start-up and its per-frame driver.
#pragma once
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
