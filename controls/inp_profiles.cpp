// The two control panels: the light-gun cabinet and the fishing cabinet
// (rod aimed like a gun, cast button and reel), and their deliver callbacks.
#include "controls/inp_profiles.h"

#include "core/inp_words.h"
#include "subcpu/io_board.h"

namespace {
constexpr uint32_t pad(int n) { return 1u << n; }
const char help_capture[] = "Enter, then press the new key (Esc cancels)";
}  // namespace

const InputProfile *inp_profile;

// Pad buttons are SDL game-controller numbers: 0 A, 1 B, 4 Back, 6 Start,
// 9 left shoulder, 10 right shoulder. Pointer masks: 1 left, 2 middle, 4 right.
const ActionEntry inp_actions_gun[8] = {
    {"Insert coin", "coin", 34, 35, 0x0001, INP_KIND_BUTTON, pad(4), 0},
    {"Gun trigger", "trigger", 44, 40, 0x0010, INP_KIND_BUTTON, pad(0) | pad(10), 1},
    {"Foot pedal", "pedal", 29, 27, 0x0020, INP_KIND_BUTTON, pad(1) | pad(9), 2 | 4},
    {"Service", "service", 38, 0, 0x0004, INP_KIND_BUTTON, 0, 0},
    {"Test", "test", 59, 0, 0x0008, INP_KIND_BUTTON, 0, 0},
    {"Operator up", "op_up", 75, 0, 0x0040, INP_KIND_BUTTON, 0, 0},
    {"Operator down", "op_down", 78, 0, 0x0080, INP_KIND_BUTTON, 0, 0},
    {"Operator enter", "op_enter", 74, 0, 0x0100, INP_KIND_BUTTON, 0, 0},
};

const InputProfile inp_profile_gun = {
    inp_actions_gun, 8, 1, 1023, 511, 12, 0, 0, 0, help_capture,
    "Mouse / absolute-mouse gun aims: left = trigger, right/middle = pedal; screen edge, R or side "
    "button = off-screen (reload). F8 = gun border",
    "Pad: either stick or the D-pad aims, A/RB trigger, B/LB pedal, Back coin. Arrow keys aim too; 5 = coin",
    inp_deliver_gun, 0x0008, 0x0004, 0, 1, 0, 0, 0, 0,
};

const ActionEntry inp_actions_fishing[7] = {
    {"Insert coin", "coin", 34, 35, 0x0001, INP_KIND_BUTTON, pad(4), 0},
    {"Cast / enter", "trigger", 44, 40, 0x0010, INP_KIND_BUTTON, pad(0) | pad(6), 1},
    {"Reel", "reel", 21, 225, 0, INP_KIND_GAS, pad(1), 0},
    {"Select up", "op_up", 75, 26, 0x0040, INP_KIND_BUTTON, pad(9), 0},
    {"Select down", "op_down", 78, 22, 0x0080, INP_KIND_BUTTON, pad(10), 0},
    {"Service", "service", 38, 0, 0x0004, INP_KIND_BUTTON, 0, 0},
    {"Test", "test", 59, 0, 0x0008, INP_KIND_BUTTON, 0, 0},
};

const InputProfile inp_profile_fishing = {
    inp_actions_fishing, 7, 1, 1023, 511, 12, 64, 0, 8, help_capture,
    "Mouse / arrow keys / either stick aim the ROD; left button, Space or pad A = cast / enter. Hold R "
    "(or the pad's right trigger) to REEL",
    "Select: PageUp / PageDown or W / S, the pad's shoulders. 5 = coin, F2 = test",
    inp_deliver_rod, 0x0008, 0x0004, 0, 1, 0, 0, 0, 0,
};

int inp_action_rows(const InputProfile *profile) {
    if (!profile || profile->action_count <= 0) return 0;
    return profile->action_count < INP_MAX_ACTIONS ? profile->action_count : INP_MAX_ACTIONS;
}

int32_t inp_steer_centre(const InputProfile *profile) { return (profile->steer_min + profile->steer_max) / 2; }

void inp_deliver_gun(uint16_t buttons, int32_t, int32_t, int32_t) { inp_buttons = buttons; }

// The rod's channels: X on channel 2 with its mirror on channel 0, Y on
// channels 1 and 3, falling as the aim moves down. Off the screen the rod
// rests where aim (512, 512) would put it.
void inp_deliver_rod(uint16_t buttons, int32_t, int32_t gas, int32_t) {
    inp_buttons = buttons;
    if (!inp_aim_offscreen) {
        uint32_t x = (uint32_t)inp_aim_x * 65279u / 1023u + 256u;
        uint32_t y = (1023u - (uint32_t)inp_aim_y) * 65279u / 1023u + 256u;
        io_adc_channels[2] = (uint16_t)x;
        io_adc_channels[0] = (uint16_t)(65536u - x);
        io_adc_channels[1] = (uint16_t)y;
        io_adc_channels[3] = (uint16_t)y;
    } else {
        io_adc_channels[0] = 32609;
        io_adc_channels[1] = 32863;
        io_adc_channels[2] = 32927;
        io_adc_channels[3] = 32863;
    }
    io_reel_advance(gas / 4);
}
