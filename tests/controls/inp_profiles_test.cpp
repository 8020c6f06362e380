// Input profiles: the two action tables and their fields, and what each
// deliver callback hands to the I/O board.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "controls/inp_profiles.h"
#include "core/inp_words.h"
#include "subcpu/io_board.h"

namespace {

// One expected action, in the order its fields are compared below. The scancodes are plain SDL
// numbers (44 is Space), with 0 where there is no second key.
struct Row {
    const char *label, *key;
    int32_t key1, key2;
    uint16_t bit;
    int32_t kind;
    uint32_t pads;
    uint8_t pointer;
};

// Compares the table entry by entry, so the order of the actions counts as well as their contents;
// the trace names the failing index.
void expect_rows(const InputProfile &p, const Row *rows, int n) {
    // A wrong count ends this helper before the loop can read past the table. It returns only from
    // here, so the calling test still runs its field checks.
    ASSERT_EQ(p.action_count, n);
    for (int i = 0; i < n; i++) {
        const ActionEntry &a = p.actions[i];
        SCOPED_TRACE(i);
        EXPECT_STREQ(a.label, rows[i].label);
        EXPECT_STREQ(a.key_name, rows[i].key);
        EXPECT_EQ(a.default_scancode, rows[i].key1);
        EXPECT_EQ(a.second_scancode, rows[i].key2);
        EXPECT_EQ(a.button_bit, rows[i].bit);
        EXPECT_EQ(a.kind, rows[i].kind);
        EXPECT_EQ(a.pad_mask, rows[i].pads);
        EXPECT_EQ(a.pointer_mask, rows[i].pointer);
    }
}

// Mask for one SDL controller button number: B(0) | B(10), pad A or the right shoulder, is 0x401.
constexpr uint32_t B(int n) { return 1u << n; }

TEST(InputProfiles, GunTableAndFields) {
    // In the last column, pointer mask 6 is 2 | 4, so either of two pointer buttons works the
    // pedal.
    const Row rows[] = {
        {"Insert coin", "coin", 34, 35, 0x0001, 0, B(4), 0},
        {"Gun trigger", "trigger", 44, 40, 0x0010, 0, B(0) | B(10), 1},
        {"Foot pedal", "pedal", 29, 27, 0x0020, 0, B(1) | B(9), 6},
        {"Service", "service", 38, 0, 0x0004, 0, 0, 0},
        {"Test", "test", 59, 0, 0x0008, 0, 0, 0},
        {"Operator up", "op_up", 75, 0, 0x0040, 0, 0, 0},
        {"Operator down", "op_down", 78, 0, 0x0080, 0, 0, 0},
        {"Operator enter", "op_enter", 74, 0, 0x0100, 0, 0, 0},
    };
    const InputProfile &p = inp_profile_gun;
    expect_rows(p, rows, 8);
    EXPECT_EQ(p.actions, inp_actions_gun);
    EXPECT_EQ(p.steer_min, 1);
    EXPECT_EQ(p.steer_max, 1023);
    // The centre is derived from the limits: (1 + 1023) / 2 = 512, and 511 to either side of it
    // lands exactly on 1 and 1023.
    EXPECT_EQ(inp_steer_centre(&p), 512);
    EXPECT_EQ(p.steer_half_range, 511);
    EXPECT_EQ(p.key_steer_step, 12);
    EXPECT_EQ(p.gas_max, 0);
    EXPECT_EQ(p.brake_max, 0);
    EXPECT_EQ(p.pedal_ramp, 0);
    EXPECT_STREQ(p.help_capture, "Enter, then press the new key (Esc cancels)");
    EXPECT_STREQ(p.help_line1,
                 "Mouse / absolute-mouse gun aims: left = trigger, right/middle = pedal; screen edge, R or side "
                 "button = off-screen (reload). F8 = gun border");
    EXPECT_STREQ(p.help_line2,
                 "Pad: either stick or the D-pad aims, A/RB trigger, B/LB pedal, Back coin. Arrow keys aim too; "
                 "5 = coin");
    EXPECT_EQ(p.deliver, &inp_deliver_gun);
    EXPECT_EQ(p.test_bit, 0x0008);
    EXPECT_EQ(p.service_bit, 0x0004);
    EXPECT_EQ(p.has_wheel_motor, 0);
    EXPECT_EQ(p.has_aim, 1);
    EXPECT_EQ(p.motor_address, 0u);
    EXPECT_EQ(p.motor_writes, 0);
    EXPECT_EQ(p.motor_centre_mask, 0u);
    EXPECT_EQ(p.motor_force_max, 0);
}

TEST(InputProfiles, FishingTableAndFields) {
    // The reel row has no button bit: its key drives the gas value instead, which the deliver
    // callback turns into reel movement.
    const Row rows[] = {
        {"Insert coin", "coin", 34, 35, 0x0001, 0, B(4), 0},
        {"Cast / enter", "trigger", 44, 40, 0x0010, 0, B(0) | B(6), 1},
        {"Reel", "reel", 21, 225, 0, 3, B(1), 0},
        {"Select up", "op_up", 75, 26, 0x0040, 0, B(9), 0},
        {"Select down", "op_down", 78, 22, 0x0080, 0, B(10), 0},
        {"Service", "service", 38, 0, 0x0004, 0, 0, 0},
        {"Test", "test", 59, 0, 0x0008, 0, 0, 0},
    };
    const InputProfile &p = inp_profile_fishing;
    expect_rows(p, rows, 7);
    EXPECT_EQ(p.actions, inp_actions_fishing);
    EXPECT_EQ(p.steer_min, 1);
    EXPECT_EQ(p.steer_max, 1023);
    EXPECT_EQ(p.steer_half_range, 511);
    EXPECT_EQ(p.key_steer_step, 12);
    // With a ramp of 8 a held reel key needs 64 / 8 = 8 samples to reach full gas.
    EXPECT_EQ(p.gas_max, 64);
    EXPECT_EQ(p.brake_max, 0);
    EXPECT_EQ(p.pedal_ramp, 8);
    EXPECT_STREQ(p.help_capture, "Enter, then press the new key (Esc cancels)");
    EXPECT_STREQ(p.help_line1,
                 "Mouse / arrow keys / either stick aim the ROD; left button, Space or pad A = cast / enter. Hold "
                 "R (or the pad's right trigger) to REEL");
    EXPECT_STREQ(p.help_line2, "Select: PageUp / PageDown or W / S, the pad's shoulders. 5 = coin, F2 = test");
    EXPECT_EQ(p.deliver, &inp_deliver_rod);
    EXPECT_EQ(p.test_bit, 0x0008);
    EXPECT_EQ(p.service_bit, 0x0004);
    EXPECT_EQ(p.has_wheel_motor, 0);
    EXPECT_EQ(p.has_aim, 1);
    EXPECT_EQ(p.motor_address, 0u);
    EXPECT_EQ(p.motor_force_max, 0);
}

// Channels 0 and 2 follow x in opposite directions and sum to 65536 in every row; channels 1 and 3
// both fall as y grows. For x = 512, channel 2 is 512 * 65279 / 1023 + 256 = 32927 in whole
// numbers, and channel 0 is 65536 - 32927 = 32609.
TEST(InputProfiles, RodChannels) {
    struct Case {
        uint16_t x, y;
        uint8_t off;
        uint16_t ch[4];
    } cases[] = {
        {0, 0, 0, {65280, 65535, 256, 65535}},
        {1023, 1023, 0, {1, 256, 65535, 256}},
        {512, 512, 0, {32609, 32863, 32927, 32863}},
        // Off the screen the rod rests at the centre whatever the aim.
        {0, 0, 1, {32609, 32863, 32927, 32863}},
        {1023, 7, 1, {32609, 32863, 32927, 32863}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " off " << (int)c.off);
        inp_aim_x = c.x;
        inp_aim_y = c.y;
        inp_aim_offscreen = c.off;
        // Steering 900 and brake 7 are there to show that neither reaches the channels: the rod
        // takes its position from the aim words alone.
        inp_deliver_rod(0x0051, 900, 0, 7);
        EXPECT_EQ(inp_buttons, 0x0051);
        for (int ch = 0; ch < 4; ch++) EXPECT_EQ(io_adc_channels[ch], c.ch[ch]) << "channel " << ch;
    }
    // The aim words are globals, so the flag is put back for whichever test runs next.
    inp_aim_offscreen = 0;
}

TEST(InputProfiles, RodTurnsTheReelByAQuarterOfTheGas) {
    // From the middle of the encoder's travel, in whichever direction it turns.
    io_reel_position = 0;
    // Full gas, 64 / 4 = 16 per call. Only the distance is checked, so the sign of the turn is
    // left open.
    inp_deliver_rod(0, 512, 64, 0);
    EXPECT_EQ(std::abs(io_reel_position), 16);
    inp_deliver_rod(0, 512, 64, 0);
    EXPECT_EQ(std::abs(io_reel_position), 32);
    // The division drops the remainder: 3 / 4 is 0, so gas below 4 does not move the reel.
    inp_deliver_rod(0, 512, 3, 0);
    EXPECT_EQ(std::abs(io_reel_position), 32);
    io_reel_position = 0;
}

TEST(InputProfiles, GunDeliverChangesOnlyTheButtonWord) {
    // A snapshot is compared rather than fixed values, because earlier tests may have left
    // anything in the channels.
    uint16_t adc[8];
    memcpy(adc, io_adc_channels, sizeof adc);
    inp_aim_x = 100;
    inp_aim_y = 200;
    inp_aim_offscreen = 0;
    int32_t reel = io_reel_position;
    // Trigger, pedal and operator enter together (0x0010 | 0x0020 | 0x0100), with non-zero gas and
    // brake that must not turn the reel or touch a channel.
    inp_deliver_gun(0x0130, 1, 64, 64);
    EXPECT_EQ(inp_buttons, 0x0130);
    EXPECT_EQ(memcmp(adc, io_adc_channels, sizeof adc), 0);
    EXPECT_EQ(inp_aim_x, 100);
    EXPECT_EQ(inp_aim_y, 200);
    EXPECT_EQ(io_reel_position, reel);
    // The word is replaced, not merged: delivering 0 releases the buttons set above.
    inp_deliver_gun(0, 1023, 0, 0);
    EXPECT_EQ(inp_buttons, 0);
}

}  // namespace
