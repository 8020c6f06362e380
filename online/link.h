// Cabinet link start-up and its per-frame driver.
#pragma once
void link_startup();
// Once a game frame.
void link_frame();
