// Helpers for the input tests: a keyboard and pointer standing in for SDL's
// state, a settings file per test, SDL virtual pads placed in pad slots, and
// the input side started afresh with a profile.
#pragma once
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "controls/inp_profiles.h"

// Keyboard and pointer read by the sampling (and the host's mouse mapping).
struct FakeDevices {
    uint8_t keys[SDL_NUM_SCANCODES];
    uint32_t buttons;
    int x, y;
    int focus;
};
extern FakeDevices fake;

// A virtual game controller (6 axes, 21 buttons) opened as a pad.
struct VirtualPad {
    int device_index = -1;
    SDL_Joystick *joystick = nullptr;  // opened to set values
    SDL_GameController *pad = nullptr;
    bool open();
    void axis(int axis, int16_t value);
    void trigger(int axis, int value);  // 0..32767 as the pad reports it
    void button(int button, bool down);
    void close();
};

class InputTest : public ::testing::Test {
protected:
    std::string dir, cfg, old_cwd;
    void SetUp() override;
    void TearDown() override;
    // Writes the settings file, loads it and starts the input side with
    // profile; returns what was logged.
    std::string start(const InputProfile *profile, const std::string &settings = "");
    void press(int scancode, bool down = true) { fake.keys[scancode] = down ? 1 : 0; }
    // The pointer at picture position (x, y) in 0..1 with focus.
    void point(float x, float y);
    // Puts pad into pad slot `slot` (the pad scan is not part of this module).
    void put_pad(int slot, VirtualPad &pad);
    void clear_pads();
    std::string cfg_text();
};

// A profile of 20 actions with every action kind and a wheel motor.
extern const InputProfile test_profile_wide;
