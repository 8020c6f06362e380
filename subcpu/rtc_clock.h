// The sub-CPU's serial real-time clock.
#pragma once
#include <cstdint>

extern int32_t rtc_latched;   // 1 while the strobe condition holds
extern uint64_t rtc_value;    // the latched time, 52 bits of BCD
extern int32_t rtc_bit;       // next bit to send, 0 to 52
// The clock the time is read from: seconds since the epoch (the host's by
// default; tests set a fixed one).
extern int64_t (*rtc_clock_source)();

// Latches the time on the rising strobe (after port 10 or 11 writes).
void rtc_latch_time();
// The sub-CPU's clocked receive: the clock's next 8 bits.
uint8_t rtc_serial_read(void *user, int channel);
// The clock's 52-bit value of a moment, in the host's local time.
uint64_t rtc_time_value(int64_t seconds);
