// Force feedback: the wheel-motor hook and force, the choice of the haptic
// device for the bound steering wheel, its constant-force effect and level;
// and the game controllers' rumble.
#include "controls/ffb.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "controls/inp_bindings.h"
#include "controls/inp_devices.h"
#include "controls/inp_profiles.h"
#include "core/cpu_state.h"

// Turns the game's wheel-motor writes into a constant-force effect on a haptic device.
// ffb_wheel_hook splits the writes of a frame into a centring and a road term;
// ffb_from_motor_output then weighs those terms, or decodes the motor byte when they are stale,
// and sends the result through ffb_pick_device and ffb_set_force. One device is open at a time,
// described by haptic, effect_id and joy_instance. All haptic calls that touch the device go
// through the ops table, which can be replaced.
double ffb_force_value;

namespace {

int sdl_was_init() { return SDL_WasInit(SDL_INIT_HAPTIC) != 0; }
int sdl_init() { return SDL_InitSubSystem(SDL_INIT_HAPTIC); }
unsigned sdl_query(SDL_Haptic *h) { return SDL_HapticQuery(h); }

// The entries are positional, so their order must follow the fields of FfbHapticOps.
const FfbHapticOps sdl_ops = {
    sdl_was_init,         sdl_init,          SDL_HapticOpenFromJoystick, sdl_query,
    SDL_HapticSetAutocenter, SDL_HapticSetGain, SDL_HapticNewEffect,        SDL_HapticRunEffect,
    SDL_HapticUpdateEffect,  SDL_HapticStopEffect, SDL_HapticDestroyEffect, SDL_HapticClose,
    SDL_JoystickIsHaptic,
};
const FfbHapticOps *ops = &sdl_ops;

// The device in use.
SDL_Haptic *haptic;
// -1 means no effect; ffb_set_force does nothing until both this and haptic are set.
int effect_id = -1;
int32_t joy_instance = -1;  // -2 while a candidate is tried
uint8_t dir_type;
// Level the device last accepted, used to skip updates that would change nothing.
int32_t last_level;
// Hash of the last joystick list in which no device could be opened; 0 when there is none.
uint32_t failed_hash;
bool exit_hook_registered;

// Whether each raw slot's joystick has haptics, asked once per device.
struct HapticKnown {
    int32_t instance_id;  // -1 = not asked
    bool haptic;
};
HapticKnown haptic_known[INP_SLOTS] = {{-1, false}, {-1, false}, {-1, false}, {-1, false},
                                       {-1, false}, {-1, false}, {-1, false}, {-1, false}};

// Motor hook state.
uint32_t hook_frame;
int hook_count;
int32_t hook_values[8];
// Together they add up to the value written last, whichever branch of ffb_wheel_hook set them.
int32_t centre_term, road_term;
// Frame in which the terms were last set, or -1 before the first write. It is 64 bits wide so that
// -1 cannot equal a frame number.
int64_t hook_done_frame = -1;

bool start_haptics() {
    if (ops->was_init()) return true;
    if (ops->init() < 0) {
        fprintf(stderr, "[FFB] SDL haptic: %s\n", SDL_GetError());
        return false;
    }
    return true;
}

const char *joystick_name(SDL_Joystick *joy) {
    const char *name = joy ? SDL_JoystickName(joy) : nullptr;
    return name ? name : "joystick";
}

// Zeroing the whole effect leaves it without delay, envelope or trigger button. The level must
// already lie within 16 bits, because the cast would wrap it.
SDL_HapticEffect constant_effect(uint8_t type, int32_t level) {
    SDL_HapticEffect e;
    memset(&e, 0, sizeof e);
    e.type = SDL_HAPTIC_CONSTANT;
    e.constant.direction.type = type;
    e.constant.direction.dir[0] = 1;
    e.constant.length = SDL_HAPTIC_INFINITY;
    e.constant.level = (Sint16)level;
    return e;
}

bool binding_matches(const AxisBinding &b, const RawJoystick &j) {
    // A binding without a GUID matches every joystick.
    return !b.guid[0] || strncmp(b.guid, j.guid, sizeof j.guid) == 0;
}

bool slot_is_haptic(int slot) {
    HapticKnown &k = haptic_known[slot];
    // A new instance id in the slot means another device was plugged in, so the stored answer is
    // asked for again.
    if (k.instance_id != inp_joysticks[slot].instance_id) {
        k.instance_id = inp_joysticks[slot].instance_id;
        k.haptic = ffb_joystick_is_haptic(inp_joysticks[slot].handle);
    }
    return k.haptic;
}

}  // namespace

void ffb_set_haptic_ops(const FfbHapticOps *table) {
    ops = table ? table : &sdl_ops;
    // The stored answers came from the previous table, so they are forgotten.
    for (HapticKnown &k : haptic_known) k = {-1, false};
}

void ffb_wheel_hook(uint32_t value, int32_t size) {
    const InputProfile *p = inp_profile;
    if (size != 2 || !p) return;
    // Sign-extends the 16-bit write: 0xFFFF becomes -1.
    int32_t v = (int16_t)(uint16_t)value;
    uint32_t now = board_frame_counter;
    // A new frame starts a new group of writes, and so does a ninth write in one frame, which
    // keeps the index inside hook_values.
    if (now != hook_frame || hook_count >= 8 || hook_count == 0) {
        hook_frame = now;
        hook_count = 1;
        hook_values[0] = v;
    } else {
        hook_values[hook_count++] = v;
    }
    // Until the expected number of writes has arrived, the whole value counts as centring. Writes
    // after that number leave the terms as they are.
    if (hook_count < p->motor_writes) {
        centre_term = v;
        road_term = 0;
        hook_done_frame = now;
    } else if (hook_count == p->motor_writes) {
        // Each write is treated as a running total, so its own share is its difference from the
        // one before. With three writes 10, 25, 22 and mask 0b101, the centring term is 10 + (22 -
        // 25) = 7 and the road term 22 - 7 = 15.
        int32_t sum = 0;
        for (int i = 0; i < hook_count; i++)
            if (p->motor_centre_mask & (1u << i)) sum += hook_values[i] - (i ? hook_values[i - 1] : 0);
        centre_term = sum;
        road_term = v - sum;
        hook_done_frame = now;
    }
}

int32_t ffb_decode_motor_byte(uint8_t byte) {
    int32_t m = 0;
    // The upper six bits are stored in reverse: 0x80 is worth 1 and 0x04 is worth 32.
    for (int i = 0; i < 6; i++)
        if (byte & (0x80 >> i)) m |= 1 << i;
    if (m == 0) return 0;
    // The magnitude runs backwards and bit 0x02 gives the sign: 0x80 decodes to 62, 0x82 to -62
    // and 0xFC to 0.
    return (byte & 0x02) ? m - 63 : 63 - m;
}

double ffb_from_motor_output(uint8_t motor_byte, double fallback) {
    const InputProfile *p = inp_profile;
    // Without a wheel motor in the profile, neither the device nor ffb_force_value is touched.
    if (!p || !p->has_wheel_motor) return fallback;
    double force;
    int64_t now = board_frame_counter;
    // Terms from the previous frame still count, so a motor output that comes just after a frame
    // change can use them.
    bool fresh = hook_done_frame >= 0 && (now == hook_done_frame || now == hook_done_frame + 1);
    // A profile without a force scale cannot use the hook's terms.
    if (p->motor_address && fresh && p->motor_force_max > 0) {
        double max = p->motor_force_max;
        // The two settings are percentages. Terms 7 and 15 with centring 100 and road 50 give
        // 14.5; a motor_force_max of 29 makes that a force of 0.5.
        double f = (centre_term * (double)inp_ffb_centering + road_term * (double)inp_ffb_road) / 100.0;
        if (f > max) f = max;
        if (f < -max) f = -max;
        force = f / max;
    } else {
        force = ffb_decode_motor_byte(motor_byte) / 63.0;
    }
    ffb_force_value = force;
    // The device is looked up on each output, so a changed binding or a newly plugged wheel takes
    // effect here. The two invert settings cancel each other when both are on.
    if (ffb_pick_device())
        ffb_set_force(inp_ffb_strength, (inp_bind_steer.invert ? 1 : 0) ^ (inp_ffb_invert ? 1 : 0), force);
    return force;
}

void ffb_init_subsystem() { start_haptics(); }

bool ffb_joystick_is_haptic(SDL_Joystick *joystick) {
    if (!joystick || !start_haptics()) return false;
    return ops->joystick_is_haptic(joystick) == 1;
}

// Overwrites haptic and effect_id on success, so the callers close the previous device first. On
// each failure the handle opened here is closed again and the globals stay unchanged.
bool ffb_open(SDL_Joystick *joystick) {
    if (!start_haptics()) return false;
    const char *name = joystick_name(joystick);
    SDL_Haptic *h = joystick ? ops->open_from_joystick(joystick) : nullptr;
    if (!h) {
        fprintf(stderr, "[FFB] %s: no force feedback\n", name);
        return false;
    }
    unsigned caps = ops->query(h);
    if (!(caps & SDL_HAPTIC_CONSTANT)) {
        fprintf(stderr, "[FFB] %s: no constant force\n", name);
        ops->close(h);
        return false;
    }
    // The device's own centring spring would add to the force computed here, so it is turned off
    // where that is supported.
    if (caps & SDL_HAPTIC_AUTOCENTER) ops->set_autocenter(h, 0);
    if (caps & SDL_HAPTIC_GAIN) ops->set_gain(h, 100);
    // Drivers differ in which direction type they accept. Both are tried, the steering axis first
    // for a wheel, and the first one that creates and starts an effect is kept in dir_type for
    // later updates.
    uint8_t types[2] = {SDL_HAPTIC_CARTESIAN, SDL_HAPTIC_STEERING_AXIS};
    if (SDL_JoystickGetType(joystick) == SDL_JOYSTICK_TYPE_WHEEL) {
        types[0] = SDL_HAPTIC_STEERING_AXIS;
        types[1] = SDL_HAPTIC_CARTESIAN;
    }
    int id = -1;
    for (uint8_t t : types) {
        // Starts at level 0, so that opening a device does not move the wheel; last_level is set
        // to match.
        SDL_HapticEffect e = constant_effect(t, 0);
        int made = ops->new_effect(h, &e);
        if (made < 0) continue;
        if (ops->run_effect(h, made, 1) == 0) {
            id = made;
            dir_type = t;
            break;
        }
        ops->destroy_effect(h, made);
    }
    if (id < 0) {
        fprintf(stderr, "[FFB] %s: %s\n", name, SDL_GetError());
        ops->close(h);
        return false;
    }
    haptic = h;
    effect_id = id;
    last_level = 0;
    if (!exit_hook_registered) {
        exit_hook_registered = true;
        atexit(ffb_close_at_exit);
    }
    fprintf(stderr, "[FFB] %s drives the wheel motor\n", name);
    return true;
}

void ffb_set_force(int32_t strength, int32_t invert, double force) {
    if (!haptic || effect_id < 0) return;
    double f = force > 1.0 ? 32767.0 : force < -1.0 ? -32767.0 : 32767.0 * force;
    // Strength is a percentage: strength 50 and force 0.5 give 8191.75, sent as level 8191.
    double scaled = strength * f / 100.0;
    // A strength above 100 must not wrap the 16-bit level.
    int32_t level = scaled > 32767.0 ? 32767 : scaled < -32767.0 ? -32767 : (int32_t)scaled;
    if (invert) level = -level;
    if (level == last_level) return;
    SDL_HapticEffect e = constant_effect(dir_type, level);
    // A failed update leaves last_level alone, so the next call with the same force tries again.
    if (ops->update_effect(haptic, effect_id, &e) == 0) last_level = level;
}

void ffb_set_force_from_int(int32_t value, int32_t strength, int32_t invert) {
    ffb_set_force(strength, invert, value / 63.0);
}

void ffb_close() {
    if (haptic && effect_id >= 0) {
        ops->stop_effect(haptic, effect_id);
        ops->destroy_effect(haptic, effect_id);
    }
    if (haptic) ops->close(haptic);
    haptic = nullptr;
    effect_id = -1;
}

void ffb_close_at_exit() {
    ffb_close();
    joy_instance = -1;
    failed_hash = 0;
}

void ffb_shutdown() { ffb_close_at_exit(); }

void ffb_on_joystick_removed(int32_t instance_id) {
    // The check for a negative id keeps the markers -1 and -2 from matching.
    if (instance_id >= 0 && instance_id == joy_instance) {
        ffb_close();
        joy_instance = -1;
    }
}

bool ffb_use_joystick(SDL_Joystick *joystick) {
    ffb_close();
    joy_instance = -1;
    if (!joystick) return false;
    joy_instance = SDL_JoystickInstanceID(joystick);
    if (!ffb_open(joystick)) joy_instance = -1;
    return effect_id >= 0;
}

bool ffb_open_first_of(SDL_Joystick *const *joysticks, int count) {
    if (!joysticks || count <= 0) {
        ffb_close();
        joy_instance = -1;
        failed_hash = 0;
        return false;
    }
    // A working device is kept as long as it is still in the list, even if it is no longer first.
    if (haptic && effect_id >= 0) {
        for (int i = 0; i < count; i++)
            if (joysticks[i] && SDL_JoystickInstanceID(joysticks[i]) == joy_instance) return true;
    }
    // An FNV-1a style hash over the instance ids in list order; adding 1 turns the invalid id -1
    // into 0.
    uint32_t hash = 2166136261u;
    for (int i = 0; i < count; i++) {
        hash ^= (uint32_t)(SDL_JoystickInstanceID(joysticks[i]) + 1);
        hash *= 16777619u;
    }
    // This list has already failed as a whole. Without this check each motor output would open
    // every device again and print its errors.
    if (hash == failed_hash) return false;
    failed_hash = hash;
    for (int i = 0; i < count; i++) {
        ffb_close();
        joy_instance = -2;
        if (ffb_open(joysticks[i])) {
            joy_instance = SDL_JoystickInstanceID(joysticks[i]);
            failed_hash = 0;
            return true;
        }
    }
    joy_instance = -1;
    return false;
}

bool ffb_pick_device() {
    SDL_Joystick *list[INP_SLOTS];
    int n = 0;
    int bound = inp_bind_steer.axis >= 0 ? inp_find_bound_joystick(&inp_bind_steer) : -1;
    if (bound >= 0) {
        list[n++] = inp_joysticks[bound].handle;
        // The bound joystick goes first. The first pass then adds matching joysticks with haptics
        // and the second those without, so the likelier candidates are tried earlier. Without a
        // bound joystick the list stays empty, which closes the device.
        for (int pass = 0; pass < 2; pass++) {
            for (int s = 0; s < INP_SLOTS; s++) {
                if (s == bound || !inp_joysticks[s].handle) continue;
                if (!binding_matches(inp_bind_steer, inp_joysticks[s])) continue;
                if (slot_is_haptic(s) == (pass == 0)) list[n++] = inp_joysticks[s].handle;
            }
        }
    }
    return ffb_open_first_of(list, n);
}

void inp_pad_rumble(uint16_t low, uint16_t high, uint32_t milliseconds) {
    for (const PadSlot &p : inp_pads)
        if (p.handle) SDL_GameControllerRumble(p.handle, low, high, milliseconds);
}
