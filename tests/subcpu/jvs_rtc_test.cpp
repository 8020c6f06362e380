// The JVS line's clock conversion and hand-over, and the serial real-time
// clock with a fixed time.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "board_testutil.h"
#include "subcpu/jvs_link.h"
#include "subcpu/rtc_clock.h"
#include "support/self_child.h"

namespace {

// The two clocks stand at 640 to 735, or 128 to 147, and results round down: 734 * 128 / 147 is
// 639.1, so 639. Multiplying thirty days of states by the full clock rate would overflow 64 bits,
// so the last check needs a reduced ratio.
TEST(Jvs, ClockConversions) {
    struct Case { int64_t io, sub; };
    const Case cases[] = {{640, 735}, {0, 0}, {1, 1}, {1280, 1470}, {14745600, 16934400}};
    for (const Case &c : cases) EXPECT_EQ(jvs_io_to_sub_time(c.io), c.sub) << c.io;
    EXPECT_EQ(jvs_sub_to_io_time(735), 640);
    EXPECT_EQ(jvs_sub_to_io_time(16934400), 14745600);
    EXPECT_EQ(jvs_sub_to_io_time(734), 639);
    // Far into a run the products stay exact in 64 bits.
    EXPECT_EQ(jvs_io_to_sub_time(14745600ll * 3600 * 24 * 30), 16934400ll * 3600 * 24 * 30);
}

// Each time stamp is converted to the receiver's clock on the way: 640 I/O states arrive as 735
// sub-CPU states, and back. Bytes sent on channel 1 are queued on neither side.
TEST(Jvs, BytesReachTheOtherReceiverOnChannel0Only) {
    fresh_board();
    attach_board(std::vector<uint8_t>(256, 0), std::vector<uint8_t>(64, 0));
    jvs_io_to_sub(nullptr, 0, 0xA1, 640);
    jvs_io_to_sub(nullptr, 1, 0xA2, 640);
    jvs_sub_to_io(nullptr, 0, 0xB1, 735);
    jvs_sub_to_io(nullptr, 1, 0xB2, 735);
    // The count is asserted first because the lines below read entry 0.
    ASSERT_EQ(h8_sub_periph.sci[0].queue_count, 1);
    EXPECT_EQ(h8_sub_periph.sci[0].queue[0].byte, 0xA1);
    EXPECT_EQ(h8_sub_periph.sci[0].queue[0].time, 735);
    EXPECT_EQ(h8_sub_periph.sci[1].queue_count, 0);
    ASSERT_EQ(h8_io_periph.sci[0].queue_count, 1);
    EXPECT_EQ(h8_io_periph.sci[0].queue[0].time, 640);
    EXPECT_EQ(h8_io_periph.sci[1].queue_count, 0);
}

TEST(Jvs, LogLinesOnlyWithTheSwitch) {
    if (const char *m = test_child_mode()) {
        if (std::string(m) != "jvslog") return;
        fresh_board();
        attach_board(std::vector<uint8_t>(256, 0), std::vector<uint8_t>(64, 0));
        board_frame_counter = 12;
        h8_line_count = 345;
        jvs_io_to_sub(nullptr, 0, 0x5A, 100);
        // This byte is on channel 1 and still gets its log line, though the test above shows that
        // such a byte is not delivered.
        jvs_sub_to_io(nullptr, 1, 0xE0, 100);
        std::exit(0);
    }
    ChildRun on = run_self_child("jvslog", {"QP7_JVSLOG=1"});
    // The whole of stderr is compared, so the child must print nothing else there.
    EXPECT_EQ(on.err, "[JVS] io->sub 5A frame 12 line 345\n[JVS] sub->io E0 frame 12 line 345\n");
    ChildRun off = run_self_child("jvslog", {});
    EXPECT_EQ(off.err, "");
}

// ---- Real-time clock ------------------------------------------------------------

int64_t fixed_time;
// The clock source is a plain function pointer, so the time to return sits in a global that a test
// can change between latches.
int64_t fixed_clock() { return fixed_time; }

// mktime takes the fields as local time, and tm_isdst = -1 lets it work out daylight saving for
// that date. The tests can thus name wall-clock digits in whatever time zone they run.
int64_t local_epoch(int year, int mon, int day, int h, int m, int s) {
    std::tm tm{};
    tm.tm_year = year - 1900, tm.tm_mon = mon - 1, tm.tm_mday = day;
    tm.tm_hour = h, tm.tm_min = m, tm.tm_sec = s;
    tm.tm_isdst = -1;
    return (int64_t)std::mktime(&tm);
}

// Sets the port variables directly, so it has to call rtc_latch_time itself, after both are in
// place. The clock is selected by bit 5 of port 11 and strobed by bit 0 of port 10.
void strobe(int on) {
    subcpu_port11 = (uint8_t)((subcpu_port11 & ~0x20) | 0x20);
    subcpu_port10 = (uint8_t)(on ? 1 : 0);
    rtc_latch_time();
}

// Each read moves the clock's bit position on, so successive calls continue where the last one
// stopped.
std::vector<int> read_bytes_ch1(int n) {
    std::vector<int> v;
    for (int i = 0; i < n; i++) v.push_back(rtc_serial_read(nullptr, 1));
    return v;
}

TEST(Rtc, BytesOfALatchedTime) {
    fresh_board();
    int64_t (*saved)() = rtc_clock_source;
    rtc_clock_source = fixed_clock;
    fixed_time = local_epoch(2023, 12, 31, 23, 59, 58);
    strobe(0);
    EXPECT_EQ(rtc_serial_read(nullptr, 1), 0xFF);  // strobe down
    strobe(1);
    EXPECT_EQ(rtc_latched, 1);
    EXPECT_EQ(rtc_serial_read(nullptr, 0), 0xFF);  // channel 0: not the clock's
    EXPECT_EQ(rtc_bit, 0);
    // The 52 bits go out lowest first as BCD: seconds, minutes, hours, a weekday digit, then day,
    // month and year. From the fourth byte on the fields straddle bytes: 0x17 is weekday 7 under
    // the 1 of day 31, 0x23 is the 3 of the day over the 2 of month 12.
    EXPECT_EQ(read_bytes_ch1(9), (std::vector<int>{0x58, 0x59, 0x23, 0x17, 0x23, 0x31, 0x02, 0x00, 0x00}));
    // Nine bytes are 72 bits, but the position stops at 52.
    EXPECT_EQ(rtc_bit, 52);
    // Still latched: a later time is not seen until the strobe drops and rises.
    fixed_time += 3;
    strobe(1);
    // Strobing again while latched neither rewinds nor reloads: the position is still at the end,
    // so this is bit 51 repeated, not a new seconds byte.
    EXPECT_EQ(rtc_serial_read(nullptr, 1), 0x00);
    strobe(0);
    EXPECT_EQ(rtc_serial_read(nullptr, 1), 0xFF);
    strobe(1);
    EXPECT_EQ(read_bytes_ch1(3), (std::vector<int>{0x01, 0x00, 0x00}));  // 2024-01-01 00:00:01
    // Bit 51 repeated: a year from 80 on has it set.
    fixed_time = local_epoch(2085, 6, 15, 12, 0, 0);
    strobe(0), strobe(1);
    std::vector<int> b = read_bytes_ch1(8);
    // The tens digit of 85 is 8, so bit 51 is set and fills the upper half of this byte and all of
    // the next.
    EXPECT_EQ(b[6], 0xF8);
    EXPECT_EQ(b[7], 0xFF);
    rtc_clock_source = saved;
}

TEST(Rtc, EveryWeekday) {
    // Monday 1 January 2024 to Sunday 7 January.
    for (int d = 1; d <= 7; d++) {
        // 1 January 2024 makes day and weekday the same number, and below 10 the BCD day equals d
        // as well.
        uint64_t v = rtc_time_value(local_epoch(2024, 1, d, 12, 0, 0));
        EXPECT_EQ((int)(v >> 24 & 0xF), d);
        EXPECT_EQ((int)(v >> 28 & 0xFF), d);
        EXPECT_EQ((int)(v >> 36 & 0xFF), 0x01);
        EXPECT_EQ((int)(v >> 44 & 0xFF), 0x24);
    }
}

TEST(Rtc, PortWritesOfTheSubCpuStrobeIt) {
    fresh_board();
    int64_t (*saved)() = rtc_clock_source;
    rtc_clock_source = fixed_clock;
    fixed_time = local_epoch(2023, 12, 31, 23, 59, 58);
    subcpu_port_write(nullptr, 10, 0x00, 0xFF);
    subcpu_port_write(nullptr, 11, 0x20, 0xFF);
    EXPECT_EQ(rtc_latched, 0);
    // The latch is taken here, when the strobe rises with the select bit already high; the select
    // alone did not do it.
    subcpu_port_write(nullptr, 10, 0x01, 0xFF);
    EXPECT_EQ(rtc_latched, 1);
    EXPECT_EQ(rtc_serial_read(nullptr, 1), 0x58);
    // Dropping the select releases the latch even though the strobe is still high.
    subcpu_port_write(nullptr, 11, 0x00, 0xFF);
    EXPECT_EQ(rtc_latched, 0);
    rtc_clock_source = saved;
}

}  // namespace
