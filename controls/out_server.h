// Output server: lamps, recoil and the I/O board's outputs over TCP.
#pragma once
#include <cstdint>
// Once a frame with the I/O board's output latch.
void out_frame(uint8_t latch);
// Stops and joins the server's sender thread when it runs (end of a run).
void out_stop();
// Reads the output settings and QP7_RUMBLE (window runs, at input start-up).
void out_load_settings();

// The Display page's toggles; each stores its setting at once.
// Publishing on the TCP server (out_net).
void out_set_net(int32_t on);
// Pad rumble on the recoil (out_rumble).
void out_set_rumble(int32_t on);
// Publishing lamp0..lamp7 (out_lamps).
void out_set_lamps(int32_t on);
// Current values of the three settings (1 on, 0 off).
int32_t out_net_on();
int32_t out_rumble_on();
int32_t out_lamps_on();
