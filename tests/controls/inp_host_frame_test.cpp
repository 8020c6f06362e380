// The input side in the host frame: hot keys pushed as SDL events change
// and save the mouse speed and gun shot flash with their hints, and a first
// host step samples while later ones do not.
#include <gtest/gtest.h>

#include <string>

#include "controls/inp_bindings.h"
#include "controls/inp_sample.h"
#include "core/inp_words.h"
#include "host/display.h"
#include "host/host_frame.h"
#include "host/pacing.h"
#include "host/picture.h"
#include "inp_test_util.h"

extern char menu_hint_text[96];

namespace {

uint64_t fake_ns = 1000000000ull;
uint64_t fake_now() { return fake_ns += 1000; }
void fake_sleep(uint32_t ms) { fake_ns += (uint64_t)ms * 1000000; }
void fake_swap() {}
int fake_interval(int) { return 0; }
const HostPacingPorts fake_ports = {fake_now, fake_sleep, fake_swap, fake_interval};

void push_key(SDL_Scancode key) {
    SDL_Event e = {};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = key;
    SDL_PushEvent(&e);
}

class HostFrameInput : public InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        host_pacing_set_ports(&fake_ports);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override {
        host_pacing_set_ports(nullptr);
        InputTest::TearDown();
    }
    void begin(const std::string &settings) {
        start(&inp_profile_fishing, settings);
        testing::internal::CaptureStderr();
        disp_load_settings(cfg.c_str(), 0, 0);
        host_picture_texture_create();
        host_pacing_setup();
        testing::internal::GetCapturedStderr();
        host_picture_box = {0, 0, 640, 480};
    }
};

TEST_F(HostFrameInput, F6AndF7SaveWithTheirHints) {
    begin("gun_flash_pct = 60\nmouse_speed = 175\n");
    push_key(SDL_SCANCODE_F6);
    host_frame_step(true);
    EXPECT_EQ(inp_gun_flash_pct(), 100);
    EXPECT_STREQ(menu_hint_text, "Gun shot flash: 100%");
    EXPECT_NE(cfg_text().find("gun_flash_pct = 100\n"), std::string::npos) << cfg_text();
    push_key(SDL_SCANCODE_F7);
    host_frame_step(true);
    EXPECT_EQ(inp_mouse_speed, 200);
    EXPECT_STREQ(menu_hint_text, "Mouse speed: 200%");
    EXPECT_NE(cfg_text().find("mouse_speed = 200\n"), std::string::npos) << cfg_text();
    for (int i = 0; i < 4; i++) {
        push_key(SDL_SCANCODE_F6);
        host_frame_step(false);
    }
    EXPECT_EQ(inp_gun_flash_pct(), 0);
    EXPECT_STREQ(menu_hint_text, "Gun shot flash: OFF");
}

TEST_F(HostFrameInput, FirstStepSamples) {
    begin("");
    press(SDL_SCANCODE_SPACE);
    host_frame_step(true);
    EXPECT_EQ(inp_buttons, 0x0010);
    press(SDL_SCANCODE_SPACE, false);
    host_frame_step(false);  // later steps of the same game frame sample nothing
    EXPECT_EQ(inp_buttons, 0x0010);
    host_frame_step(true);
    EXPECT_EQ(inp_buttons, 0x0000);
    // Esc hands the board a neutral frame: a button held through it counts
    // only after it has been let go.
    press(SDL_SCANCODE_SPACE);
    push_key(SDL_SCANCODE_ESCAPE);
    host_frame_step(true);
    EXPECT_EQ(inp_buttons, 0x0000);
    press(SDL_SCANCODE_SPACE, false);
    host_frame_step(true);
    press(SDL_SCANCODE_SPACE);
    host_frame_step(true);
    EXPECT_EQ(inp_buttons, 0x0010);
}

}  // namespace
