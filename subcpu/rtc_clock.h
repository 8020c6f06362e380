// The sub-CPU's serial real-time clock.
#pragma once
#include <cstdint>

// Latches the time on the rising strobe (after port 10 or 11 writes).
void rtc_latch_time();
// The sub-CPU's clocked receive: the clock's next 8 bits.
uint8_t rtc_serial_read(void *user, int channel);
