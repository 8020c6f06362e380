// Bindings and input settings read at start-up: keys, joystick buttons and
// axes, the input settings with their clamps and environment overrides,
// the gun device choice, the mapping database and key binding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "controls/gun_evdev.h"
#include "controls/inp_bindings.h"
#include "controls/inp_sample.h"
#include "core/inp_words.h"
#include "base/settings.h"
#include "inp_test_util.h"
#include "support/test_files.h"

namespace {

using Bindings = InputTest;

void expect_axis(const AxisBinding &b, int axis, int invert, int direction, const char *guid, int sa, int sb) {
    EXPECT_EQ(b.axis, axis);
    EXPECT_EQ(b.invert, invert);
    EXPECT_EQ(b.direction, direction);
    EXPECT_STREQ(b.guid, guid);
    EXPECT_EQ(b.shape_axes, sa);
    EXPECT_EQ(b.shape_buttons, sb);
}

TEST_F(Bindings, DefaultsWithoutASettingsFile) {
    start(&inp_profile_gun);
    for (int i = 0; i < 8; i++) EXPECT_EQ(inp_bound_keys[i], inp_actions_gun[i].default_scancode);
    for (int i = 0; i < 16; i++) EXPECT_EQ(inp_joy_buttons[i], -1);
    for (int i = 0; i < 8; i++) EXPECT_STREQ(inp_joy_button_guids[i], "");
    expect_axis(inp_bind_steer, 0, 0, 0, "", 0, 0);
    expect_axis(inp_bind_gas, -1, 0, 0, "", 0, 0);
    expect_axis(inp_bind_brake, -1, 0, 0, "", 0, 0);
    EXPECT_EQ(inp_stick_steering, 1);
    EXPECT_EQ(inp_aim_deadzone, 12);
    EXPECT_EQ(inp_mouse_speed, 100);
    EXPECT_EQ(inp_aim_speed, 150);
    EXPECT_EQ(inp_gun_flash_pct(), 0);
    EXPECT_EQ(inp_gun_map, 0);
    EXPECT_EQ(inp_profile, &inp_profile_gun);
    EXPECT_EQ(inp_motor_hook, nullptr);
    EXPECT_EQ(cfg_text(), "");  // nothing is written at start
}

TEST_F(Bindings, AxisTexts) {
    struct Case {
        const char *settings;
        int axis, invert, direction;
    } cases[] = {
        {"joy_gas = 2 invert negative\n", 2, 1, -1},
        {"joy_gas = 2 invert positive\n", 2, 1, 1},
        {"joy_gas = 5\n", 5, 0, 0},
        {"joy_gas = invert\n", 0, 1, 0},      // does not start with a number
        {"joy_gas =\n", -1, 0, 0},            // empty keeps the default axis
        {"", -1, 0, 0},                       // absent
        {"joy_gas = 3 negative positive\n", 3, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings);
        start(&inp_profile_fishing, std::string(c.settings) + "# \n");
        EXPECT_EQ(inp_bind_gas.axis, c.axis);
        EXPECT_EQ(inp_bind_gas.invert, c.invert);
        EXPECT_EQ(inp_bind_gas.direction, c.direction);
    }
}

TEST_F(Bindings, AxisDevicesAndShapes) {
    start(&inp_profile_gun,
          "joy_steer = 1 invert\n"
          "joy_steer_guid = 0300000000000000000000000000000000000000000000000000\n"
          "joy_steer_shape = A6B12\n"
          "joy_gas = 2 positive\njoy_gas_guid = abc\njoy_gas_shape = A6\n"
          "joy_brake = 3\njoy_brake_shape = B4A2\n");
    expect_axis(inp_bind_steer, 1, 1, 0, "030000000000000000000000000000000000000", 6, 12);
    expect_axis(inp_bind_gas, 2, 0, 1, "abc", 0, 0);  // no B part: any joystick with the GUID
    expect_axis(inp_bind_brake, 3, 0, 0, "", 0, 0);
}

TEST_F(Bindings, SettingsClampsAndEnvironment) {
    struct Case {
        const char *settings;
        std::vector<const char *> env;  // NAME=VALUE
        int stick, deadzone, mouse, aim, flash, map;
    } cases[] = {
        {"stick_steering = 7\n", {}, 1, 12, 100, 150, 0, 0},
        {"stick_steering = 3\n", {}, 3, 12, 100, 150, 0, 0},
        {"stick_steering = -1\n", {}, 1, 12, 100, 150, 0, 0},
        {"mouse_speed = 20\naim_speed = 999\naim_deadzone = -5\n", {}, 1, 0, 50, 300, 0, 0},
        {"mouse_speed = 999\naim_speed = 10\naim_deadzone = 77\n", {}, 1, 40, 400, 50, 0, 0},
        {"gun_flash_pct = 150\n", {}, 1, 12, 100, 150, 100, 0},
        {"gun_flash_pct = 60\n", {}, 1, 12, 100, 150, 60, 0},
        {"gun_flash = 1\n", {}, 1, 12, 100, 150, 100, 0},
        {"gun_flash_pct = 0\ngun_flash = 1\n", {}, 1, 12, 100, 150, 0, 0},  // the older key is not read
        {"", {"ENG_GUN_FLASH=1"}, 1, 12, 100, 150, 100, 0},
        {"", {"ENG_GUN_FLASH=2"}, 1, 12, 100, 150, 2, 0},
        {"gun_flash_pct = 50\n", {"ENG_GUN_FLASH=0"}, 1, 12, 100, 150, 0, 0},
        {"gun_flash_pct = 50\n", {"ENG_GUN_FLASH=-5"}, 1, 12, 100, 150, 0, 0},
        {"", {"ENG_GUN_FLASH=250"}, 1, 12, 100, 150, 100, 0},
        {"gun_map = 2\n", {}, 1, 12, 100, 150, 0, 2},
        {"gun_map = 3\n", {}, 1, 12, 100, 150, 0, 0},
        {"gun_map = 2\n", {"QP7_GUN_MAP=1"}, 1, 12, 100, 150, 0, 1},
        {"gun_map = 2\n", {"QP7_GUN_MAP=-1"}, 1, 12, 100, 150, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.settings << (c.env.empty() ? "" : c.env[0]));
        for (const char *e : c.env) putenv(const_cast<char *>(e));
        start(&inp_profile_fishing, std::string(c.settings) + "#\n");
        EXPECT_EQ(inp_stick_steering, c.stick);
        EXPECT_EQ(inp_aim_deadzone, c.deadzone);
        EXPECT_EQ(inp_mouse_speed, c.mouse);
        EXPECT_EQ(inp_aim_speed, c.aim);
        EXPECT_EQ(inp_gun_flash_pct(), c.flash);
        EXPECT_EQ(inp_gun_map, c.map);
        unsetenv("ENG_GUN_FLASH");
        unsetenv("QP7_GUN_MAP");
    }
}

TEST_F(Bindings, KeysAndJoystickButtons) {
    start(&inp_profile_fishing,
          "key_trigger = Q\n"
          "key_coin = No Such Key\n"
          "key_op_up =\n"
          "key_reel = Left Shift\n"
          "joy_trigger = 3\n"          // older form: read, the trigger is a plain button
          "joy_reel = 4\n"             // never for the reel (it drives the gas)
          "joy_op_up = 5\njoy_button_op_up = -1\n"  // the newer key wins, even as -1
          "joy_button_op_down = 7\njoy_button_op_down_guid = " +
              std::string(60, 'g') + "\n");
    EXPECT_EQ(inp_bound_keys[1], SDL_SCANCODE_Q);
    EXPECT_EQ(inp_bound_keys[0], 34);  // unknown name keeps the default
    EXPECT_EQ(inp_bound_keys[3], 75);  // empty keeps the default
    EXPECT_EQ(inp_bound_keys[2], SDL_SCANCODE_LSHIFT);
    EXPECT_EQ(inp_joy_buttons[1], 3);
    EXPECT_EQ(inp_joy_buttons[2], -1);
    EXPECT_EQ(inp_joy_buttons[3], -1);
    EXPECT_EQ(inp_joy_buttons[4], 7);
    EXPECT_EQ(std::string(inp_joy_button_guids[4]), std::string(39, 'g'));
    for (int i = 7; i < 16; i++) EXPECT_EQ(inp_joy_buttons[i], -1);
}

// The reel's second key is fixed: binding the reel to it leaves one key,
// binding it to another gives that key and Left Shift.
TEST_F(Bindings, ReelKeys) {
    struct Case {
        const char *settings;
        int key;
        bool reels;
    } cases[] = {
        {"key_reel = Left Shift\n", SDL_SCANCODE_LSHIFT, true},
        {"key_reel = Left Shift\n", SDL_SCANCODE_R, false},
        {"key_reel = Q\n", SDL_SCANCODE_Q, true},
        {"key_reel = Q\n", SDL_SCANCODE_LSHIFT, true},
        {"key_reel = Q\n", SDL_SCANCODE_R, false},
        {"", SDL_SCANCODE_R, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.settings << " key " << c.key);
        start(&inp_profile_fishing, std::string(c.settings) + "#\n");
        press(c.key);
        for (int f = 0; f < 10; f++) inp_poll();
        EXPECT_EQ(inp_gas, c.reels ? 64 : 0);
        press(c.key, false);
    }
}

TEST_F(Bindings, GunDeviceChoice) {
    // No device can be found here: a named one gives its "not found" line and
    // the system pointer, and nothing is saved.
    std::string log = start(&inp_profile_gun, "gun_device = Lightgun 3000\n");
    EXPECT_NE(log.find("[INPUT] gun device \"Lightgun 3000\" not found: the system pointer\n"), std::string::npos)
        << log;

    setenv("QP7_GUN_DEVICE", "/dev/input/event99", 1);
    log = start(&inp_profile_gun, "# no device\n");
    EXPECT_NE(log.find("[INPUT] gun device \"/dev/input/event99\" not found: the system pointer\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(cfg_text(), "# no device\n");

    // The variable wins over the setting.
    log = start(&inp_profile_gun, "gun_device = Lightgun 3000\n");
    EXPECT_NE(log.find("\"/dev/input/event99\" not found"), std::string::npos) << log;
    EXPECT_EQ(log.find("Lightgun"), std::string::npos) << log;

    // An empty variable and an empty setting name nothing.
    setenv("QP7_GUN_DEVICE", "", 1);
    log = start(&inp_profile_gun, "gun_device =\n");
    EXPECT_EQ(log.find("gun device"), std::string::npos) << log;
    unsetenv("QP7_GUN_DEVICE");
}

TEST_F(Bindings, MappingDatabaseMakesAVirtualJoystickAPad) {
    SDL_VirtualJoystickDesc desc;
    memset(&desc, 0, sizeof desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = 2;
    desc.nbuttons = 3;
    desc.vendor_id = 0x1234;
    desc.product_id = 0x5678;
    desc.name = "qp7 test stick";
    int index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
    char guid[40];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
    EXPECT_FALSE(SDL_IsGameController(index));
    write_file(dir + "/gamecontrollerdb.txt",
               std::string("# test mapping\n") + guid + ",qp7 test stick,a:b0,b:b1,leftx:a0,lefty:a1,platform:Linux,\n");
    start(&inp_profile_gun);
    EXPECT_TRUE(SDL_IsGameController(index));
    SDL_GameController *pad = SDL_GameControllerOpen(index);
    ASSERT_NE(pad, nullptr) << SDL_GetError();
    SDL_GameControllerClose(pad);
    for (int i = 0; i < SDL_NumJoysticks(); i++)
        if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
}

TEST_F(Bindings, BindKeySavesAndLogs) {
    write_file(cfg, "# keys\nkey_trigger = Space\nvolume = 80\n");
    start(&inp_profile_gun);
    testing::internal::CaptureStderr();
    inp_bind_key(1, SDL_SCANCODE_Q);
    inp_bind_key(8, SDL_SCANCODE_W);   // beyond the table
    inp_bind_key(16, SDL_SCANCODE_W);
    inp_bind_key(-1, SDL_SCANCODE_W);
    inp_bind_key(2, 0);                // not a key
    inp_bind_key(2, SDL_NUM_SCANCODES);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "[INPUT] Gun trigger = Q (saved)\n");
    EXPECT_EQ(inp_bound_keys[1], SDL_SCANCODE_Q);
    EXPECT_EQ(inp_bound_keys[2], 29);
    EXPECT_EQ(cfg_text(), "# keys\nkey_trigger = Q\nvolume = 80\n");
    // Read back at the next start.
    start(&inp_profile_gun);
    EXPECT_EQ(inp_bound_keys[1], SDL_SCANCODE_Q);
    inp_bind_key(3, SDL_SCANCODE_LSHIFT);
    EXPECT_NE(cfg_text().find("key_service = Left Shift\n"), std::string::npos);
}

// A profile of 20 actions: rows beyond 16 are ignored by every table walk,
// and the wheel-motor settings and hook are taken.
TEST_F(Bindings, ProfileWiderThanTheTables) {
    std::string log = start(&test_profile_wide,
                            "key_a18 = Q\njoy_button_a19 = 2\njoy_button_a16 = 4\n"
                            "ffb_strength = 150\nffb_invert = 5\nffb_centering = -3\nffb_road = 250\n");
    EXPECT_EQ(inp_joy_buttons[15], -1);
    for (int i = 0; i < 16; i++) EXPECT_NE(inp_bound_keys[i], SDL_SCANCODE_Q);
    EXPECT_EQ(inp_ffb_strength, 100);
    EXPECT_EQ(inp_ffb_invert, 1);
    EXPECT_EQ(inp_ffb_centering, 0);
    EXPECT_EQ(inp_ffb_road, 200);
    EXPECT_NE(inp_motor_hook, nullptr);
    EXPECT_EQ(inp_motor_offset, 0x1234u);
    press(14);  // row 16, beyond the tables: its bit 0x2000 never shows
    press(16);  // row 18
    press(13);  // row 15, the last one bound
    fake.buttons = 8 | 16;  // pointer buttons of rows 16 and 17
    inp_poll();
    EXPECT_EQ(inp_buttons, 0x1000);
    testing::internal::CaptureStderr();
    inp_bind_key(17, SDL_SCANCODE_W);
    inp_bind_key(15, SDL_SCANCODE_W);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[INPUT] A15 = W (saved)\n");
    EXPECT_EQ(cfg_text().find("key_a17"), std::string::npos);
}

}  // namespace

namespace {

// A named device that cannot report its capabilities (a plain file here) is
// taken as an absolute gun; QP7_GUN_DEVICE saves the choice only when the
// settings have no gun_device key.
TEST_F(Bindings, GunDeviceFromTheEnvironmentIsSavedOnce) {
    std::string gun = dir + "/gun-events";
    write_file(gun, "");
    setenv("QP7_GUN_DEVICE", gun.c_str(), 1);
    std::string log = start(&inp_profile_gun, "# guns\n");
    ASSERT_GE(gun_selected(), 0) << log;
    std::string id = gun_selected_id();
    EXPECT_NE(log.find("[INPUT] gun device: "), std::string::npos) << log;
    EXPECT_NE(log.find("(" + id + ")\n"), std::string::npos) << log;
    EXPECT_EQ(cfg_text(), "# guns\ngun_device = " + id + "\n");
    log = start(&inp_profile_gun, "gun_device = something else\n");
    EXPECT_GE(gun_selected(), 0);
    EXPECT_EQ(cfg_text(), "gun_device = something else\n");
    unsetenv("QP7_GUN_DEVICE");
}

}  // namespace
