// The I/O board of both kinds: switch bytes, coin, latches, the reel
// encoder, the aim channels, ports and the A/D inputs, and its switches.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "board_testutil.h"
#include "core/inp_words.h"
#include "subcpu/io_board.h"
#include "support/self_child.h"

namespace {

// Tests fill this from the front in braces and leave the rest at zero, so {0x0001} is one button
// with the aim at 0, 0 and on screen, and {} is nothing pressed.
struct Inputs {
    uint16_t buttons = 0;
    uint16_t x = 0, y = 0;
    uint8_t offscreen = 0;
};

// Writes all four globals on each call, so a field left out of the braces is cleared and does not
// keep its value from the previous step.
void set_inputs(const Inputs &in) {
    inp_buttons = in.buttons;
    inp_aim_x = in.x;
    inp_aim_y = in.y;
    inp_aim_offscreen = in.offscreen;
}

// The board kind and the inputs are globals that outlive a test, so both ends of the fixture put
// them back. Under kind -1 these tests see the fishing map; LightGunSwitchBytes switches to kind 0
// itself.
class IoBoard : public testing::Test {
  protected:
    void SetUp() override {
        fresh_board();
        attach_board({}, std::vector<uint8_t>(64, 0));
        io_board_select_kind(-1);
        set_inputs({});
    }
    void TearDown() override {
        io_board_select_kind(-1);
        set_inputs({});
    }
};

// The switches are active low: a pressed button clears its bit. Buttons 0x0018 clear bits 0 and 3
// of the first byte, so 0xFF becomes 0xF6. Button 0x0001 is bit 3 of the third byte (0xF7), and
// 0x0004 changes none of the four; it shows on port 6 instead.
TEST_F(IoBoard, FishingSwitchBytes) {
    struct Case { uint16_t buttons; uint8_t b0, b1, b2, b3; };
    const Case cases[] = {
        {0x0000, 0xFF, 0xFF, 0xFF, 0xFC}, {0x0001, 0xFF, 0xFF, 0xF7, 0xFC}, {0x0018, 0xF6, 0xFF, 0xFF, 0xFC},
        {0x0040, 0xFD, 0xFF, 0xFF, 0xFC}, {0x0080, 0xFB, 0xFF, 0xFF, 0xFC}, {0x0004, 0xFF, 0xFF, 0xFF, 0xFC},
        {0xFFFF, 0xF0, 0xFF, 0xF7, 0xFC},
    };
    for (const Case &c : cases) {
        set_inputs({c.buttons});
        EXPECT_EQ(io_read8(nullptr, 0x6000), c.b0) << std::hex << c.buttons;
        EXPECT_EQ(io_read8(nullptr, 0x6001), c.b1) << std::hex << c.buttons;
        EXPECT_EQ(io_read8(nullptr, 0x6002), c.b2) << std::hex << c.buttons;
        EXPECT_EQ(io_read8(nullptr, 0x6003), c.b3) << std::hex << c.buttons;
    }
    set_inputs({0x0001});
    // A word read puts the lower address in the high byte: 0xF7 from 0x6002, then 0xFC from
    // 0x6003.
    EXPECT_EQ(io_read16(nullptr, 0x6002), 0xF7FC);
}

// Here the first byte idles at 0xFB, with bit 2 already low, so each button is seen against that:
// 0x0008 clears bit 4 and gives 0xEB. Buttons 0x0010 and 0x0020 move to bits 0 and 1 of the second
// byte, and 0x0006 reaches neither byte.
TEST_F(IoBoard, LightGunSwitchBytes) {
    io_board_select_kind(0);
    struct Case { uint16_t buttons; uint8_t b0, b1; };
    const Case cases[] = {
        {0x0000, 0xFB, 0xFF}, {0x0001, 0xFA, 0xFF}, {0x0008, 0xEB, 0xFF}, {0x0080, 0xDB, 0xFF},
        {0x0040, 0xBB, 0xFF}, {0x0100, 0x7B, 0xFF}, {0x0010, 0xFB, 0xFE}, {0x0020, 0xFB, 0xFD},
        {0x0006, 0xFB, 0xFF},
    };
    for (const Case &c : cases) {
        set_inputs({c.buttons});
        EXPECT_EQ(io_read8(nullptr, 0x6000), c.b0) << std::hex << c.buttons;
        EXPECT_EQ(io_read8(nullptr, 0x6001), c.b1) << std::hex << c.buttons;
    }
    // No coin byte, no encoder: those addresses read as unmapped.
    set_inputs({0x0001});
    EXPECT_EQ(io_read8(nullptr, 0x6002), 0xFF);
    EXPECT_EQ(io_read8(nullptr, 0x6003), 0xFF);
    EXPECT_EQ(io_read8(nullptr, 0x6006), 0xFF);
    // The latch is at 0x6002 on this board.
    io_write8(nullptr, 0x6002, 0x5A);
    EXPECT_EQ(io_output_latch(), 0x5A);
    // 0x6004 is the latch address of the other kind; here the write must leave 0x5A in place.
    io_write8(nullptr, 0x6004, 0x11);
    EXPECT_EQ(io_output_latch(), 0x5A);
    // TearDown does not touch the latch, so the test clears it by hand.
    io_out_latch = 0;
}

TEST_F(IoBoard, LatchesAndUnmappedAddresses) {
    io_write8(nullptr, 0x6004, 0x81);
    EXPECT_EQ(io_output_latch(), 0x81);
    io_write8(nullptr, 0x6005, 0x42);  // ignored
    EXPECT_EQ(io_output_latch(), 0x81);
    // The latch is write-only: its own address reads 0xFF even while it holds 0x81.
    EXPECT_EQ(io_read8(nullptr, 0x6004), 0xFF);
    EXPECT_EQ(io_read8(nullptr, 0x6005), 0xFF);
    io_write8(nullptr, 0x6003, 0x77);  // no second latch in this build
    EXPECT_EQ(io_output_latch2(), 0);
    EXPECT_EQ(io_read8(nullptr, 0x5000), 0xFF);
    EXPECT_EQ(io_read8(nullptr, 0x7006), 0xFF);
    EXPECT_EQ(io_read8(nullptr, 0x7007), 0x00);
    // RAM starts at 0xC000, so this word lands at io_ram[0x10] with its high byte first.
    io_write16(nullptr, 0xC010, 0xBEEF);
    EXPECT_EQ(io_read16(nullptr, 0xC010), 0xBEEF);
    EXPECT_EQ(io_ram[0x10], 0xBE);
    h8_io_rom[0x100] = 0x12;
    io_write8(nullptr, 0x0100, 0x99);
    EXPECT_EQ(io_read8(nullptr, 0x0100), 0x12);
    io_write16(nullptr, 0xFFC8, 0x4B7F);  // TCR and TCSR of 8-bit channel 0
    EXPECT_EQ(h8_io_periph.tmr8[0].tcr, 0x4B);
    EXPECT_EQ(io_read8(nullptr, 0xFFC8), 0x4B);
    io_out_latch = 0;
}

// The sign of the speed is ignored and its size is capped at 100, INT_MIN included. A step that
// would leave -120..120 is taken the other way and flips the direction: from 100 going up, 150 is
// cut to 100, 200 is out of range, so the reel moves back to 0 with direction -1. Landing exactly
// on 120 is still inside and keeps the direction.
TEST_F(IoBoard, ReelBouncesInsideItsRange) {
    struct Case { int32_t pos, dir, speed, want_pos, want_dir; };
    const Case cases[] = {
        {100, 1, 150, 0, -1},       {0, 1, -30, 30, 1},        {0, -1, 30, -30, -1},
        {-120, -1, 5, -115, 1},     {120, 1, 0, 120, 1},       {0, 1, INT_MIN, 100, 1},
        {110, 1, INT_MIN, 10, -1},  {-50, -1, INT_MAX, 50, 1}, {20, 1, 100, 120, 1},
    };
    for (const Case &c : cases) {
        // Position and direction are set afresh for each case, so the cases do not depend on their
        // order.
        io_reel_position = c.pos;
        io_reel_direction = c.dir;
        io_reel_advance(c.speed);
        EXPECT_EQ(io_reel_position, c.want_pos) << c.pos << " " << c.dir << " " << c.speed;
        EXPECT_EQ(io_reel_direction, c.want_dir) << c.pos << " " << c.dir << " " << c.speed;
        // The casts give the two's complement form that the program reads: -115 is 0xFF8D in the
        // word and 0x8D at 0x6006. The byte at 0x6007 stays 0, also for negative positions.
        EXPECT_EQ(io_reel_word[0], (uint16_t)c.want_pos);
        EXPECT_EQ(io_read8(nullptr, 0x6006), (uint8_t)c.want_pos);
        EXPECT_EQ(io_read8(nullptr, 0x6007), 0);
    }
    io_reel_position = 0;
    io_reel_direction = 1;
    io_reel_word[0] = 0;
}

// The low bytes of x and y come first: 0x123 gives 0x23 at offset 0 and 0x2FF gives 0xFF at offset
// 1. Offset 2 is the off-screen flag; once it is set, the other five read 0 although x and y still
// hold their values.
TEST_F(IoBoard, AimChannels) {
    set_inputs({0, 0x123, 0x2FF, 0});
    const uint8_t on[6] = {0x23, 0xFF, 0x00, 0x01, 0x02, 0x03};
    for (int i = 0; i < 6; i++) EXPECT_EQ(io_read8(nullptr, 0x7000 + i), on[i]) << i;
    set_inputs({0, 0x123, 0x2FF, 1});
    const uint8_t off[6] = {0, 0, 1, 0, 0, 0};
    for (int i = 0; i < 6; i++) EXPECT_EQ(io_read8(nullptr, 0x7000 + i), off[i]) << i;
}

TEST_F(IoBoard, PortsSenseAndAnalogInputs) {
    EXPECT_EQ(io_port_read(nullptr, 4), 0xEF);
    EXPECT_EQ(io_port_read(nullptr, 6), 0xFF);
    set_inputs({0x0004});
    EXPECT_EQ(io_port_read(nullptr, 6), 0xEF);
    set_inputs({0x0100});
    EXPECT_EQ(io_port_read(nullptr, 6), 0xEF);
    EXPECT_EQ(io_port_read(nullptr, 1), 0xFF);
    // Bit 2 of port 4 alone drives the sense line. 0x04 raises it, and 0xFB, with the other seven
    // bits set, lowers it; the same bit on port 5 does nothing.
    io_port_write(nullptr, 4, 0x04, 0xFF);
    EXPECT_EQ(io_sense, 1);
    io_port_write(nullptr, 4, 0xFB, 0xFF);
    EXPECT_EQ(io_sense, 0);
    io_port_write(nullptr, 5, 0x04, 0xFF);
    EXPECT_EQ(io_sense, 0);
    const uint16_t power_on[8] = {0x200, 0x200, 0x200, 0x200, 0x213, 0x217, 0x21B, 0x21F};
    for (int ch = 0; ch < 8; ch++) EXPECT_EQ(io_adc_read(nullptr, ch), power_on[ch]) << ch;
    // Channel numbers wrap at eight, so 12 reads as channel 4.
    EXPECT_EQ(io_adc_read(nullptr, 12), power_on[4]);
    // The I/O chip's converter reads them (scan of channels 4-7).
    EXPECT_EQ(h8_io_periph.adc_read, &io_adc_read);
    io_write8(nullptr, 0xFFE8, 0x37);
    // Moving the CPU's state count on lets the scan started above finish, which the end flag in
    // bit 7 then shows.
    h8_io_ctx.states = 1000;
    EXPECT_EQ(io_read8(nullptr, 0xFFE8) & 0x80, 0x80);
    // Each 10-bit result is left-justified in two bytes. 0x213 is held as 0x84 and 0xC0: 0x84 << 2
    // is 0x210, and 0xC0 >> 6 adds the last 3.
    for (int j = 0; j < 4; j++)
        EXPECT_EQ((io_read8(nullptr, 0xFFE0 + 2 * j) << 2 | io_read8(nullptr, 0xFFE1 + 2 * j) >> 6), power_on[4 + j]);
}

// ---- Switches -------------------------------------------------------------------

TEST(IoBoardSwitches, WatchSwitchLogAndScans) {
    // The parent starts this same test again as a child with the switches in its environment, and
    // the child leaves through std::exit before the parent's part. A child of another mode returns
    // at once.
    if (const char *m = test_child_mode()) {
        if (std::string(m) != "ioswitches") return;
        fresh_board();
        attach_board({}, std::vector<uint8_t>(64, 0));
        h8_io_ctx.pc = 0x0123;
        // Alternating values make more than 200 changes, so the parent's count of exactly 200
        // lines shows that the log stops there.
        for (int i = 0; i < 205; i++) io_write8(nullptr, 0xC100, (uint8_t)(i & 1));
        io_write8(nullptr, 0xC100, 1);  // unchanged: no line
        board_frame_counter = 597;
        io_read8(nullptr, 0xFFB7);  // outside the window
        board_frame_counter = 598;
        io_read8(nullptr, 0xFFBB);
        io_read8(nullptr, 0x6000);  // this board logs only the port registers
        // A scan holds each bit low for 40 frames and each byte for 320. 400 frames after the
        // start is therefore byte 1, bit 2.
        board_frame_counter = 1000 + 320 + 2 * 40;  // INRSCAN: 0x6001 bit 2
        child_check(io_read8(nullptr, 0x6001) == 0xFB, "0x6001 %02X", io_read8(nullptr, 0x6001));
        child_check(io_read8(nullptr, 0x6000) == 0xFF, "0x6000");
        // Ports count from 1, so three steps of 320 reach port 4; its idle 0xEF loses bit 1 and
        // reads 0xED.
        board_frame_counter = 2000 + 3 * 320 + 40;  // IOPINSCAN: port 4 bit 1
        child_check(io_port_read(nullptr, 4) == 0xED, "port 4 %02X", io_port_read(nullptr, 4));
        io_board_select_kind(0);
        // Frame 600 lies before both scans start, so 0x6001 reads its idle 0xFF in the logged
        // line.
        board_frame_counter = 600;
        io_read8(nullptr, 0x6001);
        io_write8(nullptr, 0x6002, 0x01);
        io_write8(nullptr, 0x6002, 0x01);
        std::exit(0);
    }
    ChildRun r = run_self_child("ioswitches", {"QP7_IOWATCH=c100", "QP7_SWLOG=", "QP7_INRSCAN=1000",
                                               "QP7_IOPINSCAN=2000", "QP7_OUTLOG=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    int watch = 0;
    for (size_t at = 0; (at = r.err.find("[IOW] ", at)) != std::string::npos; at++) watch++;
    EXPECT_EQ(watch, 200);
    EXPECT_NE(r.err.find("[IOW] frame 0 C100 = 01 (was 00) pc 0123\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[IOW] frame 0 C100 = 00 (was 01) pc 0123\n"), std::string::npos);
    EXPECT_EQ(r.err.find("frame 597"), std::string::npos);
    EXPECT_NE(r.err.find("[SW] FFBB = FF frame 598\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[SW] 6000"), std::string::npos);
    EXPECT_NE(r.err.find("[SW] 6001 = FF frame 600\n"), std::string::npos) << r.err;
    // First and last match being the same place means the second, equal write logged nothing. Two
    // misses would also compare equal, which the next check rules out.
    EXPECT_EQ(r.err.find("[OUT] frame 600: 0x6002 00 -> 01\n"), r.err.rfind("[OUT] frame 600: 0x6002")) << r.err;
    EXPECT_NE(r.err.find("[OUT] frame 600: 0x6002 00 -> 01\n"), std::string::npos) << r.err;

    // The child's reads at frames 597 to 600 all miss this window. Both scans stay on because the
    // child checks their values in this run too.
    ChildRun w = run_self_child("ioswitches", {"QP7_SWLOG=700:800", "QP7_INRSCAN=1000", "QP7_IOPINSCAN=2000"});
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.err.find("[SW]"), std::string::npos) << w.err;
    EXPECT_EQ(w.err.find("[OUT]"), std::string::npos) << w.err;
}

}  // namespace
