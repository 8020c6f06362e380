// The JVS line between the sub-CPU's and the I/O board's serial channel 0.
#pragma once
#include <cstdint>

// Serial transmit callbacks of the two processors: the byte and the
// transmitter's state count at which the other end has it.
void jvs_io_to_sub(void *user, int channel, uint8_t byte, int64_t time);
void jvs_sub_to_io(void *user, int channel, uint8_t byte, int64_t time);
// The clock conversions: I/O-board states to sub-CPU states (x 735 / 640)
// and back.
int64_t jvs_io_to_sub_time(int64_t io_states);
int64_t jvs_sub_to_io_time(int64_t sub_states);
