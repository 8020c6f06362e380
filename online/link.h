// Cabinet link start-up and its per-frame driver.
#pragma once
void link_startup();
