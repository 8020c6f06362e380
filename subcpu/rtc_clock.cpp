// The sub-CPU's serial real-time clock: latches the host's local time on the
// rising strobe and shifts it out, least significant bit first, over the
// sub-CPU's clocked serial channel 1.
#include "subcpu/rtc_clock.h"

#include <ctime>

#include "subcpu/subcpu_board.h"

int32_t rtc_latched;
uint64_t rtc_value;
int32_t rtc_bit;

static int64_t host_now() { return (int64_t)std::time(nullptr); }
int64_t (*rtc_clock_source)() = host_now;

static inline uint64_t bcd(int v) { return (uint64_t)((v / 10) << 4 | (v % 10)); }

uint64_t rtc_time_value(int64_t seconds) {
    std::time_t t = (std::time_t)seconds;
    std::tm tm{};
    localtime_r(&t, &tm);
    int weekday = tm.tm_wday == 0 ? 7 : tm.tm_wday;  // Monday 1 .. Sunday 7
    return bcd(tm.tm_sec) | bcd(tm.tm_min) << 8 | bcd(tm.tm_hour) << 16 | (uint64_t)weekday << 24 |
           bcd(tm.tm_mday) << 28 | bcd(tm.tm_mon + 1) << 36 | bcd(tm.tm_year % 100) << 44;
}

void rtc_latch_time() {
    int32_t strobe = (subcpu_port11 & 0x20) && (subcpu_port10 & 0x01);
    if (strobe && !rtc_latched) {
        rtc_value = rtc_time_value(rtc_clock_source());
        rtc_bit = 0;
    }
    rtc_latched = strobe;
}

uint8_t rtc_serial_read(void *, int channel) {
    if (channel != 1 || !rtc_latched) return 0xFF;
    uint8_t b = 0;
    for (int i = 0; i < 8; i++) {
        int idx = rtc_bit + i;
        if (idx > 51) idx = 51;
        b |= (uint8_t)(((rtc_value >> idx) & 1) << i);
    }
    rtc_bit = rtc_bit + 8 > 52 ? 52 : rtc_bit + 8;
    return b;
}
