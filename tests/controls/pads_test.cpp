// Game controllers and raw joysticks: scans and their lines, hot-plug
// through real device events, binding lookups, buttons and pedal axes, on
// SDL virtual pads and wheels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "controls/ffb.h"
#include "controls/inp_bindings.h"
#include "controls/inp_devices.h"
#include "pads_kit.h"

namespace {

// Moves on by one character after a match, so overlapping matches count: "aa" is found twice in
// "aaa".
int count_of(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// With the defaults the binding names no device, no shape and no direction, which leaves the
// direction to be learned from the pedal's movement. A GUID too long for the field is cut by
// snprintf.
AxisBinding binding(int axis, const std::string &guid = "", int shape_axes = 0, int shape_buttons = 0,
                    int direction = 0, int invert = 0) {
    AxisBinding b{};
    b.axis = axis;
    b.invert = (uint8_t)invert;
    b.direction = direction;
    snprintf(b.guid, sizeof b.guid, "%s", guid.c_str());
    b.shape_axes = shape_axes;
    b.shape_buttons = shape_buttons;
    return b;
}

// Gives each test a running kit and cleared input globals. The pedal states and button bindings
// outlive a test, so without the reset one test's learned rest or bound button would leak into the
// next. -1 marks an action with no button, and an empty GUID one that accepts any joystick.
class Pads : public ::testing::Test {
  protected:
    void SetUp() override {
        kit_start();
        inp_pedal_gas = {};
        inp_pedal_brake = {};
        for (int i = 0; i < INP_MAX_ACTIONS; i++) {
            inp_joy_buttons[i] = -1;
            inp_joy_button_guids[i][0] = 0;
        }
    }
    void TearDown() override { kit_stop(); }
};

TEST_F(Pads, ScansOpenPadsAndRawJoysticksWithTheirLines) {
    kit_attach_pad("Kit Pad");
    int w = kit_attach_wheel("Kit Wheel", 3, 12);
    std::string guid = kit_guid(w);
    SDL_Event e;
    while (SDL_PollEvent(&e)) {}  // scanned by hand below

    testing::internal::CaptureStderr();
    inp_scan_gamepads();
    inp_scan_joysticks();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[INPUT] gamepad 0: Kit Pad\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[INPUT] raw 0: Kit Wheel [" + guid + "], 3 axes, 12 buttons\n"), std::string::npos) << err;
    // Exactly two lines: the pad must not show up a second time as a raw joystick.
    EXPECT_EQ(count_of(err, "[INPUT]"), 2) << err;
    ASSERT_NE(inp_pads[0].handle, nullptr);
    ASSERT_NE(inp_joysticks[0].handle, nullptr);
    EXPECT_STREQ(inp_joysticks[0].guid, guid.c_str());
    EXPECT_STREQ(inp_joysticks[0].name, "Kit Wheel");
    EXPECT_EQ(inp_pads[1].handle, nullptr);
    EXPECT_EQ(inp_joysticks[1].handle, nullptr);

    // A second scan finds everything open already.
    testing::internal::CaptureStderr();
    inp_scan_gamepads();
    inp_scan_joysticks();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Pads, HotPlugFreesAndReusesTheFirstFreeSlot) {
    kit_attach_pad("Pad A");
    kit_attach_pad("Pad B");
    kit_attach_wheel("Wheel A", 2, 4);
    kit_attach_wheel("Wheel B", 2, 4, 0x0303);
    EXPECT_GT(kit_pump(), 0);
    ASSERT_NE(inp_pads[0].handle, nullptr);
    ASSERT_NE(inp_pads[1].handle, nullptr);
    ASSERT_NE(inp_joysticks[1].handle, nullptr);
    SDL_JoystickID pad_a = inp_pads[0].instance_id, pad_b = inp_pads[1].instance_id;
    SDL_JoystickID wheel_a = inp_joysticks[0].instance_id;
    EXPECT_STREQ(SDL_GameControllerName(inp_pads[1].handle), "Pad B");
    EXPECT_STREQ(inp_joysticks[1].name, "Wheel B");

    // Removes the lower device of each kind, to see that slot 0 empties while the device in slot 1
    // is not moved down.
    kit_detach(pad_a);
    kit_detach(wheel_a);
    EXPECT_GT(kit_pump(), 0);
    EXPECT_EQ(inp_pads[0].handle, nullptr);
    EXPECT_EQ(inp_pads[0].instance_id, -1);
    EXPECT_EQ(inp_pads[1].instance_id, pad_b);  // keeps its number
    EXPECT_EQ(inp_joysticks[0].handle, nullptr);
    EXPECT_EQ(inp_joysticks[0].instance_id, -1);
    EXPECT_STREQ(inp_joysticks[0].guid, "");
    EXPECT_STREQ(inp_joysticks[1].name, "Wheel B");

    // With slot 0 free and slot 1 still taken, the newcomers must be logged and opened as number
    // 0, not 2.
    testing::internal::CaptureStderr();
    kit_attach_pad("Pad C");
    kit_attach_wheel("Wheel C", 5, 9, 0x0404);
    kit_pump();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[INPUT] gamepad 0: Pad C\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[INPUT] raw 0: Wheel C ["), std::string::npos) << err;
    EXPECT_NE(err.find("], 5 axes, 9 buttons\n"), std::string::npos) << err;
    EXPECT_STREQ(SDL_GameControllerName(inp_pads[0].handle), "Pad C");
    EXPECT_STREQ(inp_joysticks[0].name, "Wheel C");
}

TEST_F(Pads, NinthPadAndNinthJoystickAreNotOpened) {
    // Nine of each kind against 8 slots each, attached before a single pump, so the ninth has to
    // be left out while all slots are full.
    for (int i = 0; i < 9; i++) {
        std::string name = "Pad " + std::to_string(i);
        kit_attach_pad(name.c_str());
        kit_attach_wheel(("Wheel " + std::to_string(i)).c_str(), 1, 1);
    }
    testing::internal::CaptureStderr();
    kit_pump();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(err, "[INPUT] gamepad "), 8) << err;
    EXPECT_EQ(count_of(err, "[INPUT] raw "), 8) << err;
    EXPECT_EQ(err.find("gamepad 8"), std::string::npos);
    for (int s = 0; s < INP_SLOTS; s++) {
        EXPECT_NE(inp_pads[s].handle, nullptr);
        EXPECT_NE(inp_joysticks[s].handle, nullptr);
    }
    // One goes away: the waiting ninth takes its slot.
    SDL_JoystickID gone = inp_pads[3].instance_id;
    kit_detach(gone);
    kit_pump();
    ASSERT_NE(inp_pads[3].handle, nullptr);
    EXPECT_NE(inp_pads[3].instance_id, gone);
    // Pad 8 is the ninth pad, counted from 0. No new device arrived, so the removal alone must
    // lead to a scan that opens it.
    EXPECT_STREQ(SDL_GameControllerName(inp_pads[3].handle), "Pad 8");
}

TEST_F(Pads, BoundJoystickByGuidAndShape) {
    // Name and product are the same for both wheels, so they get one GUID and only the axis and
    // button counts differ. Attach order puts the 3-axis wheel in slot 0 and the 6-axis one in
    // slot 1.
    int first = kit_attach_wheel("Twin Wheel", 3, 10);
    kit_attach_wheel("Twin Wheel", 6, 14);
    int pad = kit_attach_pad("Bound Pad");
    std::string guid = kit_guid(first);
    std::string pad_guid = kit_guid(pad);
    kit_pump();
    ASSERT_STREQ(inp_joysticks[1].guid, guid.c_str());  // one GUID for both

    // Both counts of the shape matter: 6, 14 picks slot 1, while 6, 12 has the right axes but
    // matches nothing and does not fall back to the GUID alone.
    struct Case {
        AxisBinding b;
        int slot;
    } cases[] = {
        {binding(0), 0},                       // no GUID: the first open joystick
        {binding(0, guid), 0},                 // shape 0, 0: the lower slot
        {binding(0, guid, 6, 14), 1},          // the shape tells them apart
        {binding(0, guid, 3, 10), 0},
        {binding(0, guid, 6, 12), -1},         // no joystick of that shape
        {binding(0, "030000001234000099990000000000"), -1},
        {binding(0, pad_guid), -1},            // a pad is never a raw joystick
    };
    for (const Case &c : cases) EXPECT_EQ(inp_find_bound_joystick(&c.b), c.slot) << c.b.guid << " " << c.b.shape_axes;
    EXPECT_EQ(inp_find_bound_joystick(nullptr), -1);

    // The second wheel stays in slot 1 after the first goes, so the search must pass over the
    // empty slot 0 instead of stopping there.
    kit_detach(inp_joysticks[0].instance_id);
    kit_pump();
    AxisBinding any = binding(0);
    EXPECT_EQ(inp_find_bound_joystick(&any), 1);
    AxisBinding g = binding(0, guid);
    EXPECT_EQ(inp_find_bound_joystick(&g), 1);
}

TEST_F(Pads, BoundButtonsFollowTheButtonGuid) {
    int w = kit_attach_wheel("Button Wheel", 2, 6);
    int p = kit_attach_pad("Button Pad");
    std::string wheel_guid = kit_guid(w);
    kit_pump();
    SDL_Joystick *wheel = inp_joysticks[0].handle;
    SDL_Joystick *pad = SDL_GameControllerGetJoystick(inp_pads[0].handle);
    ASSERT_TRUE(wheel && pad);
    // Button 3 is held on both devices, so the later checks on action 1 differ by GUID alone;
    // button 9 exists on the pad only. The virtual state becomes readable with SDL_JoystickUpdate,
    // which must follow each change.
    SDL_JoystickSetVirtualButton(wheel, 3, 1);
    SDL_JoystickSetVirtualButton(pad, 3, 1);
    SDL_JoystickSetVirtualButton(pad, 9, 1);
    SDL_JoystickUpdate();
    (void)p;

    inp_joy_buttons[1] = 3;  // any joystick
    EXPECT_TRUE(inp_bound_button_down(wheel, 1));
    EXPECT_TRUE(inp_bound_button_down(pad, 1));
    snprintf(inp_joy_button_guids[1], 40, "%s", wheel_guid.c_str());
    EXPECT_TRUE(inp_bound_button_down(wheel, 1));
    EXPECT_FALSE(inp_bound_button_down(pad, 1));  // another joystick's GUID

    inp_joy_buttons[2] = 9;  // beyond the wheel's 6 buttons
    EXPECT_FALSE(inp_bound_button_down(wheel, 2));
    EXPECT_TRUE(inp_bound_button_down(pad, 2));
    inp_joy_buttons[3] = 4;  // not held
    EXPECT_FALSE(inp_bound_button_down(wheel, 3));
    EXPECT_FALSE(inp_bound_button_down(nullptr, 1));
    EXPECT_FALSE(inp_bound_button_down(wheel, 0));  // nothing bound
    // INP_MAX_ACTIONS is one past the last valid action and must be refused like an unbound one.
    EXPECT_FALSE(inp_bound_button_down(wheel, INP_MAX_ACTIONS));

    SDL_JoystickSetVirtualButton(wheel, 3, 0);
    SDL_JoystickUpdate();
    EXPECT_FALSE(inp_bound_button_down(wheel, 1));
}

// Feeds axis positions through one PedalState per case. The first reading becomes the rest and
// gives 0; later ones are scaled to 0..32767 between the rest and the far end, with a dead zone
// near the rest. The expected figures fit a zone of 2% of that span: from -32768 to 0 the travel
// is 32768 of 65535, and (32768 - 1310.7) / (65535 - 1310.7) * 32767 is about 16049.
TEST_F(Pads, PedalAxesLearnRestAndDirection) {
    struct Step {
        int16_t axis;
        int32_t value;
    };
    // In the centred case neither 3000 nor -3999 fixes the direction. 4001 fixes it as positive,
    // after which -20000 lies on the wrong side of the rest and reads 0; had -3999 fixed it, 4001
    // would read 0 instead of 3414.
    struct Case {
        const char *what;
        int direction, invert;
        std::vector<Step> steps;
        int learned_direction;
    } cases[] = {
        {"rests low, rises", 0, 0, {{-32768, 0}, {-31457, 0}, {0, 16049}, {32767, 32767}}, 1},
        {"rests centred", 0, 0, {{0, 0}, {3000, 0}, {-3999, 0}, {4001, 3414}, {16000, 15658}, {-20000, 0}}, 1},
        {"bound negative", -1, 0, {{0, 0}, {-16384, 16049}, {-32768, 32767}, {1000, 0}}, -1},
        {"rests high", 0, 0, {{20000, 0}, {0, 12004}, {-32768, 32767}, {25000, 0}}, -1},
        {"inverted", 0, 1, {{32767, 0}, {20000, 5845}, {-32768, 32767}}, 1},
    };
    kit_attach_wheel("Pedals", 3, 2);
    kit_pump();
    SDL_Joystick *joy = inp_joysticks[0].handle;
    ASSERT_NE(joy, nullptr);
    for (const Case &c : cases) {
        PedalState st{};
        AxisBinding b = binding(2, inp_joysticks[0].guid, 0, 0, c.direction, c.invert);
        for (const Step &s : c.steps) {
            SDL_JoystickSetVirtualAxis(joy, 2, s.axis);
            SDL_JoystickUpdate();
            int32_t v = -1;
            ASSERT_TRUE(inp_read_pedal_axis(&b, &st, &v)) << c.what;
            EXPECT_EQ(v, s.value) << c.what << " at " << s.axis;
        }
        EXPECT_EQ(st.direction, c.learned_direction) << c.what;
    }

    // Three refusals: no axis bound, axis 3 on a device whose axes are 0 to 2, and a GUID that no
    // open joystick has. Each must leave v at 7 and learn no rest.
    PedalState st{};
    int32_t v = 7;
    AxisBinding none = binding(-1);
    EXPECT_FALSE(inp_read_pedal_axis(&none, &st, &v));
    AxisBinding beyond = binding(3);
    EXPECT_FALSE(inp_read_pedal_axis(&beyond, &st, &v));
    AxisBinding other = binding(0, "03000000aaaa0000bbbb000000000000");
    EXPECT_FALSE(inp_read_pedal_axis(&other, &st, &v));
    EXPECT_EQ(v, 7);
    EXPECT_EQ(st.learned, 0);
}

TEST_F(Pads, PedalsLearnAgainAfterADeviceGoes) {
    kit_attach_wheel("Gas Pedal", 1, 0);
    kit_attach_pad("Spare Pad");
    kit_pump();
    SDL_Joystick *joy = inp_joysticks[0].handle;
    AxisBinding b = binding(0);
    int32_t v;
    SDL_JoystickSetVirtualAxis(joy, 0, -32768);
    SDL_JoystickUpdate();
    ASSERT_TRUE(inp_read_pedal_axis(&b, &inp_pedal_gas, &v));
    SDL_JoystickSetVirtualAxis(joy, 0, 0);
    SDL_JoystickUpdate();
    ASSERT_TRUE(inp_read_pedal_axis(&b, &inp_pedal_gas, &v));
    EXPECT_EQ(v, 16049);
    // Nonzero values, so the checks after the unplug show that the brake is reset as well as the
    // gas.
    inp_pedal_brake = {1, 5, 1};

    // Held half down while another device is unplugged: that is the new rest.
    kit_detach(inp_pads[0].instance_id);
    kit_pump();
    EXPECT_EQ(inp_pedal_gas.learned, 0);
    EXPECT_EQ(inp_pedal_gas.direction, 0);
    EXPECT_EQ(inp_pedal_brake.learned, 0);
    EXPECT_EQ(inp_pedal_brake.rest, 0);
    // The axis still stands at 0, which read 16049 against the old rest of -32768 and now reads 0.
    ASSERT_TRUE(inp_read_pedal_axis(&b, &inp_pedal_gas, &v));
    EXPECT_EQ(v, 0);
    EXPECT_EQ(inp_pedal_gas.rest, 0);
    SDL_JoystickSetVirtualAxis(joy, 0, 32767);
    SDL_JoystickUpdate();
    ASSERT_TRUE(inp_read_pedal_axis(&b, &inp_pedal_gas, &v));
    EXPECT_EQ(v, 32767);

    // An added device leaves the learning alone.
    kit_attach_pad("Another Pad");
    kit_pump();
    EXPECT_EQ(inp_pedal_gas.learned, 1);
}

TEST_F(Pads, RumbleReachesEveryPadAndNothingElse) {
    inp_pad_rumble(0xC000, 0xFFFF, 90);  // no pads: nothing happens
    RumbleLog a, b;
    kit_attach_pad("Rumble A", &a);
    kit_attach_pad("Rumble B", &b);
    kit_attach_wheel("Quiet Wheel", 2, 2);
    kit_pump();
    inp_pad_rumble(0xC000, 0xFFFF, 90);
    // A count of 1 shows that the call reached each pad once and that the earlier call without
    // pads left nothing pending.
    EXPECT_EQ(a.calls, 1);
    EXPECT_EQ(b.calls, 1);
    EXPECT_EQ(a.low, 0xC000);
    EXPECT_EQ(a.high, 0xFFFF);
    inp_pad_rumble(0x9000, 0xD000, 110);
    EXPECT_EQ(b.calls, 2);
    EXPECT_EQ(b.low, 0x9000);
    EXPECT_EQ(b.high, 0xD000);
}

}  // namespace
