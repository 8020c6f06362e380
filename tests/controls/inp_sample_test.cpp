// Per-frame input sampling: aim from pointer, pads and keys, buttons with
// the test latch and the held-through-menu mask, steering, gas and brake,
// neutral frames, the mouse speed and gun flash steps, the aim debug line.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "controls/ffb.h"
#include "controls/gun_evdev.h"
#include "controls/inp_bindings.h"
#include "controls/inp_devices.h"
#include "controls/inp_sample.h"
#include "core/inp_words.h"
#include "gamedata/game_desc.h"
#include "inp_test_util.h"
#include "subcpu/io_board.h"
#include "support/test_files.h"

// The menu's hint line.
extern char menu_hint_text[96];
extern int32_t menu_hint_frames;

namespace {

using Sampling = InputTest;

uint16_t aim_word_x(float n) { return (uint16_t)(int32_t)(n * (float)game_desc.gun_x_range + (float)game_desc.gun_x_min); }
uint16_t aim_word_y(float n) { return (uint16_t)(int32_t)(n * (float)game_desc.gun_y_range + (float)game_desc.gun_y_min); }

void poll(int frames) {
    for (int i = 0; i < frames; i++) inp_poll();
}

TEST_F(Sampling, StartState) {
    start(&inp_profile_gun);
    EXPECT_EQ(inp_aim_norm.x, 0.5f);
    EXPECT_EQ(inp_aim_norm.y, 0.5f);
    EXPECT_EQ(inp_steer, 512);
    inp_poll();
    EXPECT_EQ(inp_aim_source, INP_AIM_NONE);
    EXPECT_EQ(inp_aim_on, 0);
    EXPECT_EQ(inp_aim_offscreen, 1);
    EXPECT_EQ(inp_aim_x, aim_word_x(0.5f));
    EXPECT_EQ(inp_aim_y, aim_word_y(0.5f));
    EXPECT_EQ(inp_buttons, 0);
    float x = -1, y = -1;
    EXPECT_EQ(inp_get_aim(&x, &y), 0);
    EXPECT_EQ(x, -1);
}

TEST_F(Sampling, NothingBeforeStart) {
    inp_profile = nullptr;
    inp_buttons = 0x55;
    inp_poll();
    inp_neutral();
    float x, y;
    EXPECT_EQ(inp_get_aim(&x, &y), 0);
    EXPECT_EQ(inp_buttons, 0x55);
    inp_buttons = 0;
}

TEST_F(Sampling, KeysSecondKeysAndPointerButtons) {
    struct Case {
        int key;
        uint32_t pointer;
        uint16_t word;
    } cases[] = {
        {SDL_SCANCODE_5, 0, 0x0001},      {SDL_SCANCODE_6, 0, 0x0001},     {SDL_SCANCODE_SPACE, 0, 0x0010},
        {SDL_SCANCODE_RETURN, 0, 0x0010}, {SDL_SCANCODE_X, 0, 0x0020},     {SDL_SCANCODE_9, 0, 0x0004},
        {SDL_SCANCODE_PAGEUP, 0, 0x0040}, {SDL_SCANCODE_HOME, 0, 0x0100}, {0, 1, 0x0010},
        {0, 2, 0x0020},                   {0, 4, 0x0020},                  {0, 1 | 4, 0x0030},
    };
    start(&inp_profile_gun);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << c.key << " pointer " << c.pointer);
        if (c.key) press(c.key);
        fake.buttons = c.pointer;
        inp_poll();
        EXPECT_EQ(inp_buttons, c.word);
        if (c.key) press(c.key, false);
        fake.buttons = 0;
        inp_poll();
        EXPECT_EQ(inp_buttons, 0);
    }
}

// A key or pointer button pressed and released between two samples (the
// press and release events came, the state shows it up again) counts as
// pressed at the next sample, once; a tap while the game stood (a neutral
// frame) is not carried over.
TEST_F(Sampling, TapShorterThanAFrameCountsAtTheNextSample) {
    start(&inp_profile_gun);
    auto key = [](Uint32 type, SDL_Scancode sc, Uint8 repeat = 0) {
        SDL_Event e = {};
        e.type = type;
        e.key.keysym.scancode = sc;
        e.key.repeat = repeat;
        inp_on_device_event(&e);
    };
    auto click = [](Uint32 type, Uint8 button) {
        SDL_Event e = {};
        e.type = type;
        e.button.button = button;
        inp_on_device_event(&e);
    };
    inp_poll();
    key(SDL_KEYDOWN, SDL_SCANCODE_5);
    key(SDL_KEYUP, SDL_SCANCODE_5);
    inp_poll();
    EXPECT_EQ(inp_buttons, 0x0001);
    inp_poll();
    EXPECT_EQ(inp_buttons, 0);

    click(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT);
    click(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT);
    key(SDL_KEYDOWN, SDL_SCANCODE_X);
    key(SDL_KEYUP, SDL_SCANCODE_X);
    inp_poll();
    EXPECT_EQ(inp_buttons, 0x0030);
    inp_poll();
    EXPECT_EQ(inp_buttons, 0);

    // A key held across samples is pressed as before; its repeats add nothing.
    press(SDL_SCANCODE_SPACE);
    key(SDL_KEYDOWN, SDL_SCANCODE_SPACE);
    inp_poll();
    EXPECT_EQ(inp_buttons, 0x0010);
    key(SDL_KEYDOWN, SDL_SCANCODE_SPACE, 1);
    press(SDL_SCANCODE_SPACE, false);
    key(SDL_KEYUP, SDL_SCANCODE_SPACE);
    inp_poll();
    EXPECT_EQ(inp_buttons, 0);

    // A tap during a neutral frame is dropped with it.
    key(SDL_KEYDOWN, SDL_SCANCODE_5);
    key(SDL_KEYUP, SDL_SCANCODE_5);
    inp_neutral();
    inp_poll();
    EXPECT_EQ(inp_buttons, 0);
}

TEST_F(Sampling, HeldThroughTheMenuAndTheTestLatch) {
    start(&inp_profile_gun);
    testing::internal::CaptureStderr();
    press(SDL_SCANCODE_F2);
    poll(5);  // held: one toggle
    EXPECT_EQ(inp_buttons, 0x0008);
    press(SDL_SCANCODE_F2, false);
    press(SDL_SCANCODE_SPACE);
    inp_poll();
    EXPECT_EQ(inp_buttons, 0x0018);

    // The menu opens: neutral frames keep only the test switch.
    inp_neutral();
    EXPECT_EQ(inp_buttons, 0x0008);
    inp_neutral();
    EXPECT_EQ(inp_buttons, 0x0008);
    // The menu closes with Space still held: not seen until released once.
    poll(3);
    EXPECT_EQ(inp_buttons, 0x0008);
    press(SDL_SCANCODE_SPACE, false);
    press(SDL_SCANCODE_5);  // pressed after the menu: seen at once
    inp_poll();
    EXPECT_EQ(inp_buttons, 0x0009);
    press(SDL_SCANCODE_SPACE);
    inp_poll();
    EXPECT_EQ(inp_buttons, 0x0019);
    press(SDL_SCANCODE_SPACE, false);
    press(SDL_SCANCODE_5, false);

    press(SDL_SCANCODE_F2);
    poll(3);
    EXPECT_EQ(inp_buttons, 0x0000);
    press(SDL_SCANCODE_F2, false);
    inp_neutral();
    EXPECT_EQ(inp_buttons, 0x0000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[INPUT] test switch ON\n[INPUT] test switch OFF\n");
}

TEST_F(Sampling, NeutralFrame) {
    start(&test_profile_wide);
    press(SDL_SCANCODE_D);  // wheel right
    press(SDL_SCANCODE_W);  // gas
    press(SDL_SCANCODE_S);  // brake
    poll(3);
    EXPECT_EQ(inp_steer, 512 + 36);
    EXPECT_EQ(inp_gas, 75);
    EXPECT_EQ(inp_brake, 75);
    poll(2);
    EXPECT_EQ(inp_gas, 125);
    EXPECT_EQ(inp_brake, 100);  // at brake_max
    ffb_force_value = 0.5;
    inp_aim_norm = {0.25f, 0.75f};
    inp_neutral();
    EXPECT_EQ(inp_steer, 512);
    EXPECT_EQ(inp_gas, 0);
    EXPECT_EQ(inp_brake, 0);
    EXPECT_EQ(ffb_force_value, 0.0);
    EXPECT_EQ(inp_aim_norm.x, 0.25f);  // the aim is not touched
    EXPECT_EQ(inp_aim_norm.y, 0.75f);
    press(SDL_SCANCODE_D, false);
    press(SDL_SCANCODE_W, false);
    press(SDL_SCANCODE_S, false);
    press(SDL_SCANCODE_A);  // wheel left: back to the centre and beyond by 12 a frame
    poll(2);
    EXPECT_EQ(inp_steer, 512 - 24);
    press(SDL_SCANCODE_A, false);
    poll(1);
    EXPECT_EQ(inp_steer, 512 - 12);
}

TEST_F(Sampling, PadSticksAndArrowKeysAim) {
    VirtualPad pad;
    ASSERT_TRUE(pad.open()) << SDL_GetError();
    start(&inp_profile_gun);
    put_pad(0, pad);
    // Stick and arrow key together count as one full deflection.
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    press(SDL_SCANCODE_RIGHT);
    inp_poll();
    EXPECT_EQ(inp_aim_source, INP_AIM_STICKS);
    EXPECT_EQ(inp_aim_on, 1);
    EXPECT_EQ(inp_aim_offscreen, 0);
    EXPECT_FLOAT_EQ(inp_aim_norm.x, 0.5f + 0.018f * 1.5f);
    EXPECT_EQ(inp_aim_norm.y, 0.5f);
    EXPECT_EQ(inp_aim_x, aim_word_x(inp_aim_norm.x));
    // Both sticks and the D-pad add up too, clamped.
    press(SDL_SCANCODE_RIGHT, false);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    pad.axis(SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    float before = inp_aim_norm.y;
    inp_poll();
    EXPECT_FLOAT_EQ(inp_aim_norm.y, before - 0.024f * 1.5f);
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_UP, false);
    pad.axis(SDL_CONTROLLER_AXIS_RIGHTY, 0);
    // Released: the aim stays where the stick left it, on the screen.
    float x = inp_aim_norm.x, y = inp_aim_norm.y;
    poll(3);
    EXPECT_EQ(inp_aim_norm.x, x);
    EXPECT_EQ(inp_aim_norm.y, y);
    EXPECT_EQ(inp_aim_on, 1);
    float gx, gy;
    EXPECT_EQ(inp_get_aim(&gx, &gy), 1);
    EXPECT_EQ(gx, x);
    // Full deflection crosses to the edge and stops there.
    press(SDL_SCANCODE_LEFT);
    poll(40);
    EXPECT_EQ(inp_aim_norm.x, 0.0f);
    EXPECT_EQ(inp_aim_x, game_desc.gun_x_min);
    press(SDL_SCANCODE_LEFT, false);
    pad.close();
}

TEST_F(Sampling, StickDeadZones) {
    struct Case {
        const char *settings;
        int16_t value;
        bool aims;
    } cases[] = {
        {"", 4000, false},
        {"", 4001, true},
        {"", -4001, true},
        {"aim_deadzone = 0\n", 1, true},
        {"aim_deadzone = 0\n", 0, false},
        {"aim_deadzone = 20\n", 6553, false},  // 20 x 327.67 = 6553.4
        {"aim_deadzone = 20\n", 6554, true},
    };
    VirtualPad pad;
    ASSERT_TRUE(pad.open()) << SDL_GetError();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.settings << c.value);
        start(&inp_profile_gun, std::string(c.settings) + "#\n");
        put_pad(0, pad);
        pad.axis(SDL_CONTROLLER_AXIS_RIGHTX, c.value);
        inp_poll();
        EXPECT_EQ(inp_aim_on, c.aims ? 1 : 0);
        EXPECT_EQ(inp_aim_source, c.aims ? INP_AIM_STICKS : INP_AIM_NONE);
        pad.axis(SDL_CONTROLLER_AXIS_RIGHTX, 0);
    }
    pad.close();
}

TEST_F(Sampling, StickSteering) {
    VirtualPad pad;
    ASSERT_TRUE(pad.open()) << SDL_GetError();
    struct Case {
        const char *settings;
        int16_t value;
        int target;
    } cases[] = {
        {"stick_steering = 0\n", 18384, 512 + 255},  // (14384 / 28767) x 511 = 255.5
        {"stick_steering = 1\n", 32767, 1023},
        {"stick_steering = 1\n", -32768, 1},
        {"stick_steering = 2\n", -18384, 512 - 127},  // 0.50002^2 x 511 = 127.7
        {"stick_steering = 3\n", 18384, 512 + 90},    // 0.50002^2.5 x 511 = 90.3
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.settings << c.value);
        start(&test_profile_wide, c.settings);
        put_pad(0, pad);
        pad.axis(SDL_CONTROLLER_AXIS_LEFTX, c.value);
        inp_poll();
        int step = c.target > 512 ? 80 : -80;
        EXPECT_EQ(inp_steer, std::abs(c.target - 512) < 80 ? c.target : 512 + step);
        poll(8);
        EXPECT_EQ(inp_steer, c.target);
        pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 0);  // back to the centre by 80 a frame
        inp_poll();
        EXPECT_EQ(inp_steer, std::abs(c.target - 512) < 80 ? 512 : c.target - step);
        poll(8);
        EXPECT_EQ(inp_steer, 512);
    }
    // At 4000 the stick is inside its dead zone and the wheel keys steer; at
    // 4001 the stick steers (toward the centre) and the keys do not.
    start(&test_profile_wide);
    put_pad(0, pad);
    press(SDL_SCANCODE_D);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 4000);
    inp_poll();
    EXPECT_EQ(inp_steer, 524);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 4001);
    inp_poll();
    EXPECT_EQ(inp_steer, 512);
    press(SDL_SCANCODE_D, false);
    pad.close();
}

TEST_F(Sampling, PadTriggersAndButtons) {
    VirtualPad pad;
    ASSERT_TRUE(pad.open()) << SDL_GetError();
    start(&inp_profile_fishing);
    put_pad(0, pad);
    pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 16383);
    inp_poll();
    EXPECT_EQ(inp_gas, 31);
    pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    inp_poll();
    EXPECT_EQ(inp_gas, 64);
    pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 2000);  // not above 2000: the ramp takes it down
    inp_poll();
    EXPECT_EQ(inp_gas, 56);
    pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
    poll(7);
    EXPECT_EQ(inp_gas, 0);
    // A casts, Start too; B has no bit and does not reel; the shoulders select.
    struct Case {
        int button;
        uint16_t word;
    } cases[] = {{SDL_CONTROLLER_BUTTON_A, 0x0010},
                 {SDL_CONTROLLER_BUTTON_START, 0x0010},
                 {SDL_CONTROLLER_BUTTON_B, 0},
                 {SDL_CONTROLLER_BUTTON_BACK, 0x0001},
                 {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0x0040},
                 {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0x0080},
                 {SDL_CONTROLLER_BUTTON_Y, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        pad.button(c.button, true);
        inp_poll();
        EXPECT_EQ(inp_buttons, c.word);
        EXPECT_EQ(inp_gas, 0);
        pad.button(c.button, false);
        inp_poll();
        EXPECT_EQ(inp_buttons, 0);
    }
    pad.close();
}

TEST_F(Sampling, PointerArrowKeysAndOffScreen) {
    start(&inp_profile_gun);
    point(0.25f, 0.5f);
    inp_poll();
    EXPECT_EQ(inp_aim_source, INP_AIM_POINTER);
    EXPECT_EQ(inp_aim_on, 1);
    EXPECT_EQ(inp_aim_offscreen, 0);
    EXPECT_FLOAT_EQ(inp_aim_norm.x, 0.25f);
    EXPECT_FLOAT_EQ(inp_aim_norm.y, 0.5f);
    // An arrow key moves the aim from where the pointer put it and it stays.
    press(SDL_SCANCODE_RIGHT);
    inp_poll();
    EXPECT_FLOAT_EQ(inp_aim_norm.x, 0.25f + 0.027f);
    press(SDL_SCANCODE_RIGHT, false);
    poll(2);
    EXPECT_FLOAT_EQ(inp_aim_norm.x, 0.25f + 0.027f);
    EXPECT_EQ(inp_aim_on, 1);
    EXPECT_EQ(inp_aim_source, INP_AIM_STICKS);
    // Moving the pointer snaps the aim back to it.
    point(0.75f, 0.25f);
    inp_poll();
    EXPECT_FLOAT_EQ(inp_aim_norm.x, 0.75f);
    EXPECT_FLOAT_EQ(inp_aim_norm.y, 0.25f);
    // Side button or R: off the screen while held, wherever the pointer is.
    fake.buttons = 8;
    inp_poll();
    EXPECT_EQ(inp_aim_on, 0);
    EXPECT_EQ(inp_aim_offscreen, 1);
    fake.buttons = 0;
    inp_poll();
    EXPECT_EQ(inp_aim_offscreen, 0);
    press(SDL_SCANCODE_R);
    inp_poll();
    EXPECT_EQ(inp_aim_offscreen, 1);
    press(SDL_SCANCODE_R, false);
    inp_poll();
    EXPECT_EQ(inp_aim_offscreen, 0);
    // Without focus, or at the window's edge, the pointer is off the screen.
    fake.focus = 0;
    inp_poll();
    EXPECT_EQ(inp_aim_offscreen, 1);
    EXPECT_FLOAT_EQ(inp_aim_norm.x, 0.75f);
    point(0.5f, 0.5f);
    fake.x = 0;
    inp_poll();
    EXPECT_EQ(inp_aim_offscreen, 1);
}

// With a gun device selected, its side button puts the aim off the screen
// wherever it points. The device is a file of input events selected by path.
TEST_F(Sampling, GunSideButtonIsOffScreen) {
    struct Event {
        int64_t sec, usec;
        uint16_t type, code;
        int32_t value;
    };
    const Event events[] = {
        {0, 0, 3, 0, 32768}, {0, 0, 3, 1, 32768},  // ABS_X, ABS_Y: the middle
        {0, 0, 1, 0x113, 1},                        // BTN_SIDE down
        {0, 0, 0, 0, 0},
    };
    std::string gun = dir + "/gun-events";
    write_file(gun, std::string((const char *)events, sizeof events));
    setenv("QP7_GUN_DEVICE", gun.c_str(), 1);
    start(&inp_profile_gun, "gun_device = x\n");
    unsetenv("QP7_GUN_DEVICE");
    ASSERT_GE(gun_selected(), 0);
    gun_poll();
    EXPECT_EQ(gun_buttons() & 8, 8);
    inp_poll();
    EXPECT_EQ(inp_aim_on, 0);
    EXPECT_EQ(inp_aim_offscreen, 1);
}

TEST_F(Sampling, MouseSpeedScalesAboutTheCentre) {
    start(&inp_profile_gun, "mouse_speed = 200\n");
    point(0.625f, 0.375f);
    inp_poll();
    EXPECT_FLOAT_EQ(inp_aim_norm.x, 0.75f);
    EXPECT_FLOAT_EQ(inp_aim_norm.y, 0.25f);
    point(0.9f, 0.1f);
    inp_poll();
    EXPECT_EQ(inp_aim_norm.x, 1.0f);
    EXPECT_EQ(inp_aim_norm.y, 0.0f);
    EXPECT_EQ(inp_aim_x, aim_word_x(1.0f));
}

TEST_F(Sampling, FishingReelAndRodRest) {
    start(&inp_profile_fishing);
    point(0.0f, 0.0f);
    fake.x = 1;
    fake.y = 1;
    inp_poll();
    EXPECT_EQ(inp_aim_offscreen, 0);
    EXPECT_EQ(io_adc_channels[2], (uint16_t)(inp_aim_x * 65279u / 1023u + 256u));
    press(SDL_SCANCODE_R);  // reels and rests the rod
    poll(3);
    EXPECT_EQ(inp_gas, 24);
    EXPECT_EQ(inp_aim_offscreen, 1);
    EXPECT_EQ(io_adc_channels[0], 32609);
    EXPECT_EQ(io_adc_channels[2], 32927);
    poll(10);
    EXPECT_EQ(inp_gas, 64);
    press(SDL_SCANCODE_R, false);
    inp_poll();
    EXPECT_EQ(inp_gas, 56);
}

TEST_F(Sampling, ServiceHold) {
    start(&inp_profile_gun);
    inp_service_hold = 12;
    int on = 0;
    for (int f = 0; f < 20; f++) {
        inp_poll();
        if (inp_buttons & 0x0004) on++;
    }
    EXPECT_EQ(on, 12);
    EXPECT_EQ(inp_service_hold, 0);
}

// Raw joystick paths: they need the joystick scan, which opens raw devices.
TEST_F(Sampling, RawSteeringAxisAndPedal) {
    SDL_VirtualJoystickDesc desc;
    memset(&desc, 0, sizeof desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_WHEEL;
    desc.naxes = 3;
    desc.nbuttons = 4;
    desc.name = "virtual wheel";
    int index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
    SDL_Joystick *wheel = SDL_JoystickOpen(index);
    ASSERT_NE(wheel, nullptr);
    SDL_JoystickSetVirtualAxis(wheel, 1, -32768);  // the pedal rests low
    SDL_JoystickUpdate();
    start(&test_profile_wide, "joy_gas = 1\n");
    int slot = -1;
    for (int i = 0; i < INP_SLOTS; i++)
        if (inp_joysticks[i].instance_id == id) slot = i;
    ASSERT_GE(slot, 0);
    SDL_JoystickSetVirtualAxis(wheel, 0, 32767);
    SDL_JoystickUpdate();
    inp_poll();
    EXPECT_EQ(inp_steer, 1023);
    SDL_JoystickSetVirtualAxis(wheel, 0, -20);  // resting: snaps to the centre at once
    SDL_JoystickUpdate();
    inp_poll();
    EXPECT_EQ(inp_steer, 512);
    SDL_JoystickSetVirtualAxis(wheel, 1, 32767);  // pedal fully pressed
    SDL_JoystickUpdate();
    inp_poll();
    EXPECT_EQ(inp_gas, 200);
    SDL_JoystickClose(wheel);
    for (int i = 0; i < SDL_NumJoysticks(); i++)
        if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    SDL_Event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = SDL_JOYDEVICEREMOVED;
    ev.jdevice.which = id;
    inp_on_device_event(&ev);
}

TEST(InputSteps, StepInList) {
    struct Case {
        const int32_t *list;
        int32_t current;
        int direction;
        int32_t result;
    } cases[] = {
        {inp_flash_steps, 100, 1, 75},  {inp_flash_steps, 0, 1, 100},   {inp_flash_steps, 100, -1, 0},
        {inp_flash_steps, 60, 1, 100},  {inp_flash_steps, 60, -1, 25},  {inp_flash_steps, 200, 1, 100},
        {inp_mouse_speed_steps, 175, 1, 200}, {inp_mouse_speed_steps, 175, -1, 125},
        {inp_mouse_speed_steps, 300, 1, 100}, {inp_mouse_speed_steps, 50, 1, 125},
        {inp_mouse_speed_steps, 400, 0, 100}, {inp_mouse_speed_steps, 100, -1, 300},
    };
    for (const Case &c : cases)
        EXPECT_EQ(inp_step_in_list(c.list, c.current, c.direction), c.result)
            << c.current << " direction " << c.direction;
}

TEST_F(Sampling, CyclesSaveWithTheirHints) {
    start(&inp_profile_gun, "mouse_speed = 175\ngun_flash_pct = 60\n");
    inp_cycle_mouse_speed(1);
    EXPECT_EQ(inp_mouse_speed, 200);
    EXPECT_STREQ(menu_hint_text, "Mouse speed: 200%");
    EXPECT_EQ(menu_hint_frames, 120);
    inp_cycle_mouse_speed(1);
    inp_cycle_mouse_speed(1);
    EXPECT_STREQ(menu_hint_text, "Mouse speed: Direct");
    EXPECT_NE(cfg_text().find("mouse_speed = 100\n"), std::string::npos) << cfg_text();
    inp_cycle_gun_flash(1);
    EXPECT_EQ(inp_gun_flash_pct(), 100);
    inp_cycle_gun_flash(-1);
    inp_cycle_gun_flash(-1);
    EXPECT_EQ(inp_gun_flash_pct(), 25);
    EXPECT_EQ(cfg_text(), "mouse_speed = 100\ngun_flash_pct = 25\n");
}

TEST_F(Sampling, AimDebugLineEverySixtiethPoll) {
    setenv("QS44_AIMDBG", "1", 1);
    start(&inp_profile_gun);
    testing::internal::CaptureStderr();
    poll(121);
    std::string log = testing::internal::GetCapturedStderr();
    unsetenv("QS44_AIMDBG");
    char line[160];
    snprintf(line, sizeof line, "[AIM] src 0 on 0  norm 0.500,0.500  port %u,%u  buttons 0x0\n", aim_word_x(0.5f),
             aim_word_y(0.5f));
    EXPECT_EQ(log, std::string(line) + line + line);
}

}  // namespace
