// Force feedback and pad rumble.
#pragma once
// Closes force feedback at the end of the run.
void ffb_shutdown();
