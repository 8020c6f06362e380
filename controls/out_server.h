// Output server: lamps, recoil and the I/O board's outputs over TCP.
#pragma once
#include <cstdint>
// Once a frame with the I/O board's output latch.
void out_frame(uint8_t latch);
// Stops and joins the server's sender thread when it runs (end of a run).
void out_stop();
// Reads the output settings and QP7_RUMBLE (window runs, at input start-up).
void out_load_settings();
