// Output server: lamps, recoil and the I/O board's outputs over TCP.
// Changes are formatted on the main thread and handed through a ring of
// lines to a sender thread that owns every socket, so the game never waits
// on the network. Clients speak the usual network-output protocol of cabinet
// software: a greeting with the set name, one "NAME = VALUE" line per change,
// a closing line when the server closes; ASCII lines ended by a carriage
// return only.
#pragma once
#include <cstdint>
// Once a frame with the I/O board's output latch.
void out_frame(uint8_t latch);
// Stops and joins the server's sender thread when it runs (end of a run).
void out_stop();
// Reads the output settings and QP7_RUMBLE (window runs, at input start-up).
void out_load_settings();

// The Display page's toggles; each stores its setting at once.
// Publishing on the TCP server (out_net); turning it on also retries a port
// that was not available.
void out_set_net(int32_t on);
// Pad rumble on the recoil (out_rumble).
void out_set_rumble(int32_t on);
// Publishing lamp0..lamp7 (out_lamps); the next frame republishes everything.
void out_set_lamps(int32_t on);
// Current values of the three settings (1 on, 0 off).
int32_t out_net_on();
int32_t out_rumble_on();
int32_t out_lamps_on();

// For tests: the descriptor whose recoil_from_switch, output_latch2 and
// output_set_name the module reads (null: the game's own), and a stand-in
// for the pad rumble (null: every open game controller rumbles). Call before
// the first out_frame.
struct GameDescriptor;
void out_use_for_test(const GameDescriptor *desc, void (*rumble)(uint16_t low, uint16_t high, uint32_t ms));
// For tests: 1 when the sender thread has sent on every line published so
// far (to the clients it had taken by then), 0 while some wait or are sent.
int32_t out_settled_for_test();
