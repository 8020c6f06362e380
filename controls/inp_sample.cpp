// Per-frame input sampling: aim, buttons, steering, gas and brake from the
// keyboard, the system pointer or the selected gun device, the game
// controllers and the bound raw joysticks.
#include "controls/inp_sample.h"

#include <SDL2/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "controls/ffb.h"
#include "controls/gun_evdev.h"
#include "controls/inp_bindings.h"
#include "controls/inp_devices.h"
#include "controls/inp_profiles.h"
#include "controls/inp_state.h"
#include "core/inp_words.h"
#include "gamedata/game_desc.h"
#include "controls/inp_pointer.h"
#include "host/picture.h"
#include "base/settings.h"
#include "menu/menu.h"
#include "video/geo_frame.h"

int32_t inp_aim_source;
uint8_t inp_aim_on;
// Starting at -1, -1 makes the first position read differ from the stored one, so the pointer
// takes the aim on the first sample that gets a position.
int32_t inp_last_mouse[2] = {-1, -1};
uint8_t inp_test_latch;
int32_t inp_service_hold;

// The exponent bends the deflection left after the dead zone, in 0..1: half way gives 0.5 with
// 1.0, about 0.35 with 1.5 and 0.25 with 2.0. Higher values make small movements finer and leave
// full lock where it is.
const InpStickCurve inp_stick_curves[4] = {
    {"Linear", 1.0}, {"Medium", 1.5}, {"Smooth", 2.0}, {"Very smooth", 2.5}};
const int32_t inp_flash_steps[5] = {100, 75, 50, 25, 0};
const int32_t inp_mouse_speed_steps[5] = {100, 125, 150, 200, 300};

namespace {

// Set while the test action at this row is held, so that one long press toggles the test switch
// once and not on each frame.
uint8_t action_latch[INP_MAX_ACTIONS];
// Set by a neutral frame; the next deliver() then takes its whole button word as the mask below.
uint8_t menu_held_flag;
// Buttons hidden from the game. A bit leaves the mask on the first frame its button is up, and
// can't come back until another neutral frame.
uint16_t menu_held_mask;
// A stick moved the wheel last, so the wheel goes back to the centre at the stick's rate, until it
// arrives or a steering key takes over.
uint8_t stick_steer_active;
uint8_t axis_steer_active;
uint32_t poll_calls;
int aim_debug = -1;  // QS44_AIMDBG: -1 not read yet

// Presses seen as events since the last sample: a tap shorter than a frame
// is down and up again before the sample reads the state, so the sample
// takes these as held once.
uint8_t tapped_keys[SDL_NUM_SCANCODES];
uint32_t tapped_buttons;  // SDL mouse masks

constexpr int SC_R = 21;
constexpr int SC_RIGHT = 79, SC_LEFT = 80, SC_DOWN = 81, SC_UP = 82;
constexpr int STICK_DEAD = 4000;     // steering dead zone of a pad stick
constexpr int STICK_STEER_STEP = 80;  // steering units a frame from a stick

struct Keys {
    const uint8_t *state;
    int count;
    bool held(int32_t sc) const {
        // Scancode 0 is SDL's "unknown" and never counts as held. The two arrays have their own
        // lengths, so each index is checked separately; a null state array is not read as long as
        // count is 0.
        return sc > 0 && ((sc < count && state[sc]) || (sc < SDL_NUM_SCANCODES && tapped_keys[sc]));
    }
};

void forget_taps() {
    memset(tapped_keys, 0, sizeof tapped_keys);
    tapped_buttons = 0;
}

float clamp01(double v) { return v < 0.0 ? 0.0f : v > 1.0 ? 1.0f : (float)v; }
double clamp_unit(double v) { return v < -1.0 ? -1.0 : v > 1.0 ? 1.0 : v; }

// Moves value towards target by at most step and never past it: from 500 to 512 with step 80 gives
// 512, not 580.
int32_t approach(int32_t value, int32_t target, int32_t step) {
    if (value < target) return value + step < target ? value + step : target;
    return value - step > target ? value - step : target;
}

uint16_t aim_word(float norm, uint16_t range, uint16_t min) {
    return (uint16_t)(int32_t)(norm * (float)range + (float)min);
}

// Pointer position in picture coordinates (0..1 across the picture).
struct Pointer {
    uint32_t buttons;  // SDL mouse masks of the pointer or gun device
    int got;           // a position was obtained
    float x, y;
    int inside;
};

// Takes either the selected gun device or the system pointer, never both. Only movement hands the
// aim to the pointer, so a mouse lying still doesn't take it back from the sticks. Tapped mouse
// buttons are merged in the system pointer branch alone.
Pointer read_pointer() {
    Pointer p = {0, 0, 0.0f, 0.0f, 0};
    if (gun_selected() >= 0) {
        p.buttons = (uint32_t)gun_buttons();
        int on = 0, buttons = 0, moved = 0;
        if (host_gun_to_picture(&p.x, &p.y, &on, &buttons, &moved)) {
            p.got = 1;
            p.inside = on;
            if (moved) inp_aim_source = INP_AIM_POINTER;
        }
    } else {
        int mx = -1, my = -1;
        p.buttons = inp_mouse_state(&mx, &my) | tapped_buttons;
        if (host_mouse_to_picture(&p.x, &p.y, &p.inside)) {
            p.got = 1;
            // The comparison uses the raw position from inp_mouse_state, not the picture
            // coordinates, and the stored position is updated only when the mapping to the picture
            // succeeded.
            if (mx != inp_last_mouse[0] || my != inp_last_mouse[1]) {
                inp_last_mouse[0] = mx;
                inp_last_mouse[1] = my;
                inp_aim_source = INP_AIM_POINTER;
            }
        }
    }
    return p;
}

void add_stick(SDL_GameController *pad, SDL_GameControllerAxis ax, SDL_GameControllerAxis ay, int dead,
               double *sx, double *sy) {
    int vx = SDL_GameControllerGetAxis(pad, ax);
    int vy = SDL_GameControllerGetAxis(pad, ay);
    // Each axis has its own dead zone and isn't rescaled beyond it: with dead at 4000, a reading
    // of 4000 adds nothing and 4001 adds about 0.12.
    if (std::abs(vx) > dead) *sx += vx / 32767.0;
    if (std::abs(vy) > dead) *sy += vy / 32767.0;
}

// Aim from the pointer, sticks, D-pads and arrow keys; the aim words.
uint32_t sample_aim(const Keys &keys) {
    Pointer p = read_pointer();

    // A setting of 12 gives exactly 4000, where the percentage formula would give 3932; 20 gives
    // 6553.
    const int dead = inp_aim_deadzone == 12 ? 4000 : (int)(inp_aim_deadzone * 327.67);
    double sx = 0.0, sy = 0.0;
    for (int i = 0; i < INP_SLOTS; i++) {
        SDL_GameController *pad = inp_pads[i].handle;
        if (!pad) continue;
        add_stick(pad, SDL_CONTROLLER_AXIS_RIGHTX, SDL_CONTROLLER_AXIS_RIGHTY, dead, &sx, &sy);
        add_stick(pad, SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY, dead, &sx, &sy);
        if (SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT)) sx -= 1.0;
        if (SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT)) sx += 1.0;
        if (SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_UP)) sy -= 1.0;
        if (SDL_GameControllerGetButton(pad, SDL_CONTROLLER_BUTTON_DPAD_DOWN)) sy += 1.0;
    }
    if (keys.held(SC_LEFT)) sx -= 1.0;
    if (keys.held(SC_RIGHT)) sx += 1.0;
    if (keys.held(SC_UP)) sy -= 1.0;
    if (keys.held(SC_DOWN)) sy += 1.0;
    // Several pads, both sticks, D-pads and arrow keys add up, so opposite directions cancel and
    // the sum is cut to full deflection. Without the cut, two sources together would move the aim
    // at double speed.
    sx = clamp_unit(sx);
    sy = clamp_unit(sy);

    const bool pointer_aims = inp_aim_source == INP_AIM_POINTER && p.got;
    // Stick movement starts from the last aim, or from the current pointer position if the pointer
    // was aiming until now, so the aim doesn't jump when the source changes.
    float px = inp_aim_norm.x, py = inp_aim_norm.y;
    if (pointer_aims) {
        // Speed scales the distance from the picture's centre. At 200 a pointer at 0.75 gives 0.25
        // * 2 + 0.5 = 1.0, so the edge is reached half way out; at 100 the position passes
        // unchanged.
        px = clamp01((p.x - 0.5) * inp_mouse_speed / 100.0 + 0.5);
        py = clamp01((p.y - 0.5) * inp_mouse_speed / 100.0 + 0.5);
    }
    // With no deflection the source decides: the pointer follows its position or turns the aim off
    // outside the picture, while an aim set by sticks stays where it was left.
    if (sx == 0.0 && sy == 0.0) {
        if (inp_aim_source == INP_AIM_POINTER) {
            if (p.got) {
                inp_aim_on = p.inside ? 1 : 0;
                inp_aim_norm.x = px;
                inp_aim_norm.y = py;
            } else {
                inp_aim_on = 0;
            }
        } else if (inp_aim_source == INP_AIM_NONE) {
            inp_aim_on = 0;
        }
    } else {
        inp_aim_source = INP_AIM_STICKS;
        inp_aim_on = 1;
        // At speed 100 and full deflection this moves 0.018 of the width a frame, so a full
        // crossing takes about 56 frames.
        inp_aim_norm.x = clamp01(px + sx * 0.018 * inp_aim_speed / 100.0);
        inp_aim_norm.y = clamp01(py + sy * 0.024 * inp_aim_speed / 100.0);
    }

    // Mask 8 is SDL's fourth mouse button. It and the R key force the aim off the screen, after
    // the source has been worked out; the position itself is kept and still goes into the aim
    // words.
    if ((p.buttons & 8) || keys.held(SC_R)) {
        inp_aim_on = 0;
        inp_aim_offscreen = 1;
    } else {
        inp_aim_offscreen = inp_aim_on ? 0 : 1;
    }

    inp_aim_x = aim_word(inp_aim_norm.x, game_desc.gun_x_range, game_desc.gun_x_min);
    inp_aim_y = aim_word(inp_aim_norm.y, game_desc.gun_y_range, game_desc.gun_y_min);

    if (aim_debug < 0) aim_debug = getenv("QS44_AIMDBG") != nullptr;
    if (aim_debug && poll_calls % 60 == 0)
        fprintf(stderr, "[AIM] src %d on %d  norm %.3f,%.3f  port %u,%u  buttons 0x%X%s\n", (int)inp_aim_source,
                (int)inp_aim_on, inp_aim_norm.x, inp_aim_norm.y, (unsigned)inp_aim_x, (unsigned)inp_aim_y,
                (unsigned)p.buttons, gun_selected() >= 0 ? " (device)" : "");
    return p.buttons;
}

// Looks for the action's bound button on the raw joysticks and also on the joystick beneath each
// game controller, so a binding works whichever way SDL opened the device.
bool joystick_button_pressed(int action) {
    for (int j = 0; j < INP_SLOTS; j++) {
        if (inp_joysticks[j].handle && inp_bound_button_down(inp_joysticks[j].handle, action)) return true;
        if (inp_pads[j].handle &&
            inp_bound_button_down(SDL_GameControllerGetJoystick(inp_pads[j].handle), action))
            return true;
    }
    return false;
}

bool pad_button_down(SDL_GameController *pad, uint32_t mask) {
    // Bit n of the mask stands for SDL controller button n.
    for (int n = 0; n <= 20; n++)
        if ((mask >> n & 1) && SDL_GameControllerGetButton(pad, (SDL_GameControllerButton)n)) return true;
    return false;
}

// Steering from the bound raw axis; a resting axis snaps the wheel back once.
void steer_from_axis(const InputProfile *prof, int32_t centre) {
    int slot = inp_find_bound_joystick(&inp_bind_steer);
    SDL_Joystick *joy = slot >= 0 && slot < INP_SLOTS ? inp_joysticks[slot].handle : nullptr;
    if (!joy || inp_bind_steer.axis < 0 || inp_bind_steer.axis >= SDL_JoystickNumAxes(joy)) {
        // Without a usable axis the wheel is left to the stick and key steering; clearing the flag
        // keeps a later resting axis from snapping it to the centre.
        axis_steer_active = 0;
        return;
    }
    int32_t v = SDL_JoystickGetAxis(joy, inp_bind_steer.axis);
    if (inp_bind_steer.invert) v = -v;
    int32_t m = 0;
    // Readings from -31 to 31 count as rest, and the remainder is stretched back to full range. An
    // inverted -32768 becomes 32768, which scales to 32768 and is cut to 32767.
    if (v < -31 || v > 31) {
        int32_t mag = (int32_t)((int64_t)(std::abs(v) - 32) * 32767 / 32735);
        if (mag > 32767) mag = 32767;
        m = v < 0 ? -mag : mag;
    }
    if (m == 0) {
        // The snap happens once, on the frame the axis comes to rest. Doing it on each resting
        // frame would overwrite what sticks and keys have just steered.
        if (axis_steer_active) {
            axis_steer_active = 0;
            inp_steer = centre;
        }
        return;
    }
    axis_steer_active = 1;
    // Each side has its own span, so full deflection reaches the limit even when the centre isn't
    // midway. With centre 512, maximum 896 and m 16383, the offset is 191 and the result 703.
    int32_t span = m > 0 ? prof->steer_max - centre : centre - prof->steer_min;
    int32_t s = centre + (int32_t)((int64_t)m * span / 32767);
    inp_steer = s < prof->steer_min ? prof->steer_min : s > prof->steer_max ? prof->steer_max : s;
}

}  // namespace

void inp_sample_reset() {
    inp_aim_source = INP_AIM_NONE;
    inp_aim_on = 0;
    inp_last_mouse[0] = inp_last_mouse[1] = -1;
    inp_test_latch = 0;
    inp_service_hold = 0;
    for (uint8_t &l : action_latch) l = 0;
    menu_held_flag = 0;
    menu_held_mask = 0;
    stick_steer_active = 0;
    axis_steer_active = 0;
    poll_calls = 0;
    aim_debug = -1;
    inp_aim_norm = {0.5f, 0.5f};
    inp_steer = 512;
    inp_gas = 0;
    inp_brake = 0;
    forget_taps();
}

namespace {

// What the actions' keys, joystick buttons and pointer buttons press: the
// button word (the test action toggles the test switch instead) and the
// values the keys drive.
struct Pressed {
    uint16_t word;
    bool wheel_left, wheel_right, gas_on, brake_on;
};

// Checks keys first, then joystick buttons, then pointer buttons, and stops at the first that is
// down. The kinds only set flags here; inp_poll() turns them into steering and pedal movement.
Pressed sample_actions(const InputProfile *prof, const Keys &keys, uint32_t pointer_buttons) {
    Pressed out = {0, false, false, false, false};
    const int rows = inp_action_rows(prof);
    for (int i = 0; i < rows; i++) {
        const ActionEntry &a = prof->actions[i];
        bool pressed = keys.held(inp_bound_keys[i]) || (a.second_scancode != 0 && keys.held(a.second_scancode));
        if (!pressed && inp_joy_buttons[i] >= 0) pressed = joystick_button_pressed(i);
        if (!pressed) pressed = (a.pointer_mask & pointer_buttons) != 0;
        const bool is_test = a.button_bit != 0 && a.button_bit == prof->test_bit;
        if (!pressed) {
            if (is_test) action_latch[i] = 0;
            continue;
        }
        // The test action flips inp_test_latch on the press and stays out of the word; deliver()
        // adds its bit from the latch. The action must be released before it can flip again.
        if (is_test) {
            if (!action_latch[i]) {
                inp_test_latch = !inp_test_latch;
                fprintf(stderr, "[INPUT] test switch %s\n", inp_test_latch ? "ON" : "OFF");
                action_latch[i] = 1;
            }
        } else {
            out.word |= a.button_bit;
        }
        switch (a.kind) {
            case INP_KIND_WHEEL_LEFT: out.wheel_left = true; break;
            case INP_KIND_WHEEL_RIGHT: out.wheel_right = true; break;
            case INP_KIND_GAS: out.gas_on = true; break;
            case INP_KIND_BRAKE: out.brake_on = true; break;
            default: break;
        }
    }
    return out;
}

// Game controllers: the left stick's steering target (true when a stick
// steers), the triggers on the pedals, the buttons into the word.
bool sample_pads(const InputProfile *prof, int32_t centre, uint16_t *word, int32_t *stick_target) {
    bool stick_steered = false;
    *stick_target = centre;
    // A setting outside 0..3 falls back to the Medium curve.
    const double exponent = inp_stick_curves[inp_stick_steering >= 0 && inp_stick_steering < 4 ? inp_stick_steering : 1]
                                .exponent;
    const int rows = inp_action_rows(prof);
    for (int s = 0; s < INP_SLOTS; s++) {
        SDL_GameController *pad = inp_pads[s].handle;
        if (!pad) continue;
        int32_t v = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
        if (v < -STICK_DEAD || v > STICK_DEAD) {
            // 28767 is 32767 less the dead zone, so steering starts from zero at its edge. A
            // reading of 18384 gives 0.5; with exponent 1.5 and a half range of 400 the offset is
            // 141.
            double t = std::pow((std::abs(v) - STICK_DEAD) / 28767.0, exponent);
            int32_t off = (int32_t)(prof->steer_half_range * t);
            *stick_target = centre + (v < 0 ? -off : off);
            stick_steered = true;
        }
        int32_t rt = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
        if (rt > 2000) {
            // With gas_max 255, a trigger at 16384 gives 127. A released trigger doesn't drop the
            // pedal at once: the ramp in inp_poll() lowers it frame by frame.
            int32_t g = (int32_t)(prof->gas_max * rt / 32767.0);
            if (g > inp_gas) inp_gas = g;
        }
        int32_t lt = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
        if (lt > 2000) {
            int32_t b = (int32_t)(prof->brake_max * lt / 32767.0);
            if (b > inp_brake) inp_brake = b;
        }
        for (int i = 0; i < rows; i++) {
            const ActionEntry &a = prof->actions[i];
            // The test bit is skipped because setting it straight in the word would bypass the
            // toggle latch.
            if (a.button_bit == 0 || a.button_bit == prof->test_bit || a.pad_mask == 0) continue;
            if (pad_button_down(pad, a.pad_mask)) *word |= a.button_bit;
        }
    }
    return stick_steered;
}

// Steering: a stick, then its return to the centre, then the keys; the bound
// raw axis last.
void steer(const InputProfile *prof, int32_t centre, bool stick_steered, int32_t stick_target, int32_t key_dir) {
    if (stick_steered) {
        stick_steer_active = 1;
        inp_steer = approach(inp_steer, stick_target, STICK_STEER_STEP);
    } else if (stick_steer_active && key_dir == 0) {
        inp_steer = approach(inp_steer, centre, STICK_STEER_STEP);
        if (inp_steer == centre) stick_steer_active = 0;
    } else {
        stick_steer_active = 0;
        inp_steer = approach(inp_steer, centre + key_dir * prof->steer_half_range, prof->key_steer_step);
    }
    steer_from_axis(prof, centre);
}

// The bound pedal axes press gas and brake at least as far as they stand.
void pedal_axes(const InputProfile *prof) {
    int32_t p = 0;
    if (inp_read_pedal_axis(&inp_bind_gas, &inp_pedal_gas, &p)) {
        // A pedal reading of 32767 gives the full gas_max; the product is taken in 64 bits so that
        // it can't overflow.
        int32_t g = (int32_t)((int64_t)prof->gas_max * p / 32767);
        if (g > inp_gas) inp_gas = g;
    }
    if (inp_read_pedal_axis(&inp_bind_brake, &inp_pedal_brake, &p)) {
        int32_t b = (int32_t)((int64_t)prof->brake_max * p / 32767);
        if (b > inp_brake) inp_brake = b;
    }
}

// Clamps the values, drops buttons still held since a neutral frame, adds
// the test and service bits and hands the frame to the profile.
void deliver(const InputProfile *prof, uint16_t word) {
    if (inp_steer < prof->steer_min) inp_steer = prof->steer_min;
    if (inp_steer > prof->steer_max) inp_steer = prof->steer_max;
    if (inp_gas > prof->gas_max) inp_gas = prof->gas_max;
    if (inp_brake > prof->brake_max) inp_brake = prof->brake_max;
    // The first frame after a neutral one hides everything held then; later frames keep hiding
    // only what has stayed down. A button held on leaving the menu reaches the game only after it
    // is released and pressed again.
    if (menu_held_flag) {
        menu_held_flag = 0;
        menu_held_mask = word;
    } else {
        menu_held_mask &= word;
    }
    uint16_t out = word & (uint16_t)~menu_held_mask;
    // Test and service bits are added after the mask, so it can't hide them.
    if (prof->test_bit && inp_test_latch) out |= prof->test_bit;
    // Counts down only on frames delivered here, not on neutral ones, so a hold set in the menu is
    // still whole when play resumes.
    if (prof->service_bit && inp_service_hold > 0) {
        inp_service_hold--;
        out |= prof->service_bit;
    }
    prof->deliver(out, inp_steer, inp_gas, inp_brake);
}

}  // namespace

void inp_note_event(const SDL_Event *event) {
    if (!event) return;
    // Key repeats are ignored, or a key held down would be noted as a new tap again and again.
    if (event->type == SDL_KEYDOWN && !event->key.repeat) {
        int sc = event->key.keysym.scancode;
        if (sc > 0 && sc < SDL_NUM_SCANCODES) tapped_keys[sc] = 1;
    } else if (event->type == SDL_MOUSEBUTTONDOWN && event->button.button >= 1 && event->button.button <= 32) {
        tapped_buttons |= SDL_BUTTON(event->button.button);
    }
}

// The order matters: keys ramp the pedals first, pads and pedal axes may then raise them, and
// deliver() clamps last. With no profile it returns at once and noted taps stay pending.
void inp_poll() {
    const InputProfile *prof = inp_profile;
    if (!prof) return;
    Keys keys;
    keys.state = inp_keyboard_state(&keys.count);

    uint32_t pointer_buttons = prof->has_aim ? sample_aim(keys) : 0;
    poll_calls++;

    Pressed pressed = sample_actions(prof, keys, pointer_buttons);
    // Both the aim and the actions read the taps, so they are dropped only after both have run;
    // dropped later than this frame, one tap would count twice.
    forget_taps();
    // Left and right held together cancel to 0, which steers to the centre.
    const int32_t key_dir = (pressed.wheel_right ? 1 : 0) - (pressed.wheel_left ? 1 : 0);
    const int32_t centre = inp_steer_centre(prof);
    inp_gas = approach(inp_gas, pressed.gas_on ? prof->gas_max : 0, prof->pedal_ramp);
    inp_brake = approach(inp_brake, pressed.brake_on ? prof->brake_max : 0, prof->pedal_ramp);

    int32_t stick_target = centre;
    const bool stick_steered = sample_pads(prof, centre, &pressed.word, &stick_target);
    steer(prof, centre, stick_steered, stick_target, key_dir);
    pedal_axes(prof);
    deliver(prof, pressed.word);
}

// Also arms the held-button mask for the next inp_poll() and drops noted taps, so that presses
// made in the menu don't reach the game.
void inp_neutral() {
    const InputProfile *prof = inp_profile;
    if (!prof) return;
    menu_held_flag = 1;
    forget_taps();
    inp_gas = 0;
    inp_brake = 0;
    ffb_force_value = 0.0;
    const int32_t centre = inp_steer_centre(prof);
    inp_steer = centre;
    // Sets the wheel motor's force to zero, so that it doesn't go on pulling while the game is
    // halted. The two invert settings cancel when both are on.
    if (prof->has_wheel_motor && ffb_pick_device())
        ffb_set_force(inp_ffb_strength, (inp_bind_steer.invert ? 1 : 0) ^ (inp_ffb_invert ? 1 : 0), 0.0);
    uint16_t buttons = prof->test_bit && inp_test_latch ? prof->test_bit : 0;
    prof->deliver(buttons, centre, 0, 0);
}

int inp_get_aim(float *x, float *y) {
    if (!inp_profile || !inp_profile->has_aim || !inp_aim_on) return 0;
    *x = inp_aim_norm.x;
    *y = inp_aim_norm.y;
    return 1;
}

// A value not in the list takes the place of the last entry below it, or the first if there is
// none: mouse speed 130 counts as 125, so the next step is 150 and the previous 100. Both ends
// wrap round.
int32_t inp_step_in_list(const int32_t values[5], int32_t current, int direction) {
    int index = -1;
    for (int i = 0; i < 5; i++)
        if (values[i] == current) {
            index = i;
            break;
        }
    if (index < 0) {
        index = 0;
        for (int i = 0; i < 5; i++)
            if (values[i] < current) index = i;
    }
    // Adding 4 modulo 5 steps back by one without a negative index.
    return values[direction >= 0 ? (index + 1) % 5 : (index + 4) % 5];
}

void inp_cycle_mouse_speed(int direction) {
    inp_mouse_speed = inp_step_in_list(inp_mouse_speed_steps, inp_mouse_speed, direction);
    cfg_set_int("mouse_speed", inp_mouse_speed);
    char hint[48];
    if (inp_mouse_speed == 100) snprintf(hint, sizeof hint, "Mouse speed: Direct");
    else snprintf(hint, sizeof hint, "Mouse speed: %d%%", (int)inp_mouse_speed);
    menu_hint(hint, 120);
}

// The new value goes to the frame build as well as the settings, so it takes effect without a
// restart.
void inp_cycle_gun_flash(int direction) {
    int32_t v = inp_step_in_list(inp_flash_steps, inp_gun_flash, direction);
    inp_gun_flash = v < 0 ? 0 : v > 100 ? 100 : v;
    geo_set_gun_flash_pct(inp_gun_flash);
    cfg_set_int("gun_flash_pct", inp_gun_flash);
}

int inp_gun_flash_pct() { return inp_gun_flash; }
