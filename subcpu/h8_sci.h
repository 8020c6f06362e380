// Serial channels of the H8 peripherals, as the rest of the peripheral model
// reaches them: register access, events and interrupt requests.
#pragma once
#include <cstdint>

#include "subcpu/h8_periph.h"

// Register reg (0 SMR, 1 BRR, 2 SCR, 3 TDR, 4 SSR, 5 RDR) of a channel; the
// peripherals are caught up before.
uint8_t h8_sci_reg_read(H8Peripherals *p, int channel, int reg);
void h8_sci_reg_write(H8Peripherals *p, int channel, int reg, uint8_t value);
// Processes the channels' events due up to state t1.
void h8_sci_catch_up(H8Peripherals *p, int64_t t1);
// State of the channel's next event, or INT64_MAX when none is due.
int64_t h8_sci_next_event(const H8Peripherals *p, int channel);
// The channel's requests: bit 0 receive error, 1 receive, 2 transmit,
// 3 transmit end.
uint32_t h8_sci_requests(const H8SerialChannel *c);

// States of one frame of the channel as it is set up now.
int64_t h8_sci_frame_cycles(const H8SerialChannel *c);
// Starts a transmit frame of byte at state t (from_tdr: the byte was taken
// from TDR, which is empty again).
void h8_sci_schedule(H8Peripherals *p, int channel, int64_t t, uint8_t byte, int from_tdr);
// Queues a byte for the channel's receiver, arriving at the given state; a
// full queue (256 bytes) drops it.
void h8_sci_queue_byte(H8Peripherals *p, int channel, uint8_t byte, int64_t time);
