// Host frame: events, hot keys, input sampling, picture and pacing, once a
// game frame; pause and the open menu hold the game inside it.
#pragma once
void host_frame();
