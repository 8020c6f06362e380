// Game controllers (pads, with SDL's standard numbering) and raw joysticks
// (wheels, pedals, sticks): up to 8 of each, opened at start and on
// hot-plug, plus what the per-frame sampling reads from them.
#include "controls/inp_devices.h"

#include <cstdio>
#include <cstring>

#include "controls/ffb.h"
#include "controls/inp_bindings.h"
#include "controls/inp_controls_page.h"
#include "controls/inp_sample.h"

// Keeps two fixed tables of open SDL devices; SDL_IsGameController decides which table a device
// goes into. Each scan first frees the slots of detached devices, then opens newcomers into the
// lowest free slot, and device events rerun both scans before the capture code is told. The
// readers look an axis binding up in the raw table and turn its axis into a pedal value, while the
// learned rest and direction stay in a PedalState between calls.
PadSlot inp_pads[INP_SLOTS] = {{nullptr, -1}, {nullptr, -1}, {nullptr, -1}, {nullptr, -1},
                               {nullptr, -1}, {nullptr, -1}, {nullptr, -1}, {nullptr, -1}};
RawJoystick inp_joysticks[INP_SLOTS] = {{nullptr, -1, "", ""}, {nullptr, -1, "", ""}, {nullptr, -1, "", ""},
                                        {nullptr, -1, "", ""}, {nullptr, -1, "", ""}, {nullptr, -1, "", ""},
                                        {nullptr, -1, "", ""}, {nullptr, -1, "", ""}};
PedalState inp_pedal_gas;
PedalState inp_pedal_brake;

namespace {

// Compares instance ids because SDL's device indexes shift as devices come and go, while an id
// stays with its device as long as it is connected.
bool pad_id_open(int32_t id) {
    for (const PadSlot &p : inp_pads)
        if (p.handle && p.instance_id == id) return true;
    return false;
}

bool raw_id_open(int32_t id) {
    for (const RawJoystick &j : inp_joysticks)
        if (j.handle && j.instance_id == id) return true;
    return false;
}

// SDL writes 32 hex digits and a terminator, so 40 bytes always hold the whole text.
void joystick_guid_text(SDL_Joystick *joy, char out[40]) {
    out[0] = 0;
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joy), out, 40);
}

}  // namespace

void inp_scan_gamepads() {
    for (PadSlot &p : inp_pads) {
        // Detached pads are released before the search for newcomers, so a full table can take a
        // replacement in the same scan.
        if (p.handle && !SDL_GameControllerGetAttached(p.handle)) {
            SDL_GameControllerClose(p.handle);
            p.handle = nullptr;
            p.instance_id = -1;
        }
    }
    int n = SDL_NumJoysticks();
    for (int i = 0; i < n; i++) {
        if (!SDL_IsGameController(i)) continue;
        int32_t id = SDL_JoystickGetDeviceInstanceID(i);
        // A pad that is already open keeps its slot, which makes repeated scans harmless; a
        // negative id means SDL could not name the device.
        if (id < 0 || pad_id_open(id)) continue;
        int slot = -1;
        for (int s = 0; s < INP_SLOTS && slot < 0; s++)
            if (!inp_pads[s].handle) slot = s;
        if (slot < 0) break;
        SDL_GameController *pad = SDL_GameControllerOpen(i);
        if (!pad) continue;
        inp_pads[slot].handle = pad;
        inp_pads[slot].instance_id = id;
        const char *name = SDL_GameControllerName(pad);
        fprintf(stderr, "[INPUT] gamepad %d: %s\n", slot, name ? name : "(null)");
    }
}

void inp_scan_joysticks() {
    for (RawJoystick &j : inp_joysticks) {
        if (j.handle && !SDL_JoystickGetAttached(j.handle)) {
            // Force feedback is told while the handle is still open and the id still stored, since
            // both are gone a few lines below.
            ffb_on_joystick_removed(j.instance_id);
            SDL_JoystickClose(j.handle);
            j.handle = nullptr;
            j.instance_id = -1;
            j.guid[0] = 0;
            j.name[0] = 0;
        }
    }
    int n = SDL_NumJoysticks();
    for (int i = 0; i < n; i++) {
        // Devices SDL treats as controllers belong to the pad table; taking them here too would
        // open them twice.
        if (SDL_IsGameController(i)) continue;
        int32_t id = SDL_JoystickGetDeviceInstanceID(i);
        if (id < 0 || raw_id_open(id)) continue;
        int slot = -1;
        for (int s = 0; s < INP_SLOTS && slot < 0; s++)
            if (!inp_joysticks[s].handle) slot = s;
        if (slot < 0) break;
        SDL_Joystick *joy = SDL_JoystickOpen(i);
        if (!joy) continue;
        RawJoystick &j = inp_joysticks[slot];
        j.handle = joy;
        j.instance_id = id;
        joystick_guid_text(joy, j.guid);
        const char *name = SDL_JoystickName(joy);
        // Longer names are cut to 95 characters plus the terminator.
        snprintf(j.name, sizeof j.name, "%s", name ? name : "joystick");
        fprintf(stderr, "[INPUT] raw %d: %s [%s], %d axes, %d buttons\n", slot, j.name, j.guid,
                SDL_JoystickNumAxes(joy), SDL_JoystickNumButtons(joy));
    }
}

void inp_on_device_event(const SDL_Event *event) {
    if (!event) return;
    inp_note_event(event);
    switch (event->type) {
    // SDL reports a new pad with both event types, so the scans may run twice for one device; the
    // second run finds its id already open.
    case SDL_JOYDEVICEADDED:
    case SDL_CONTROLLERDEVICEADDED:
        inp_scan_gamepads();
        inp_scan_joysticks();
        inp_capture_devices_changed();
        break;
    case SDL_JOYDEVICEREMOVED:
    case SDL_CONTROLLERDEVICEREMOVED:
        inp_scan_gamepads();
        inp_scan_joysticks();
        // Removing any device, even a pad, forgets both pedals. The next read learns rest and
        // direction afresh and reports 0.
        inp_pedal_gas = PedalState{0, 0, 0};
        inp_pedal_brake = PedalState{0, 0, 0};
        // Comes after the scans so that the capture code sees the updated slots.
        inp_capture_devices_changed();
        break;
    default:
        break;
    }
}

int inp_find_bound_joystick(const AxisBinding *binding) {
    if (!binding) return -1;
    for (int s = 0; s < INP_SLOTS; s++) {
        const RawJoystick &j = inp_joysticks[s];
        if (!j.handle) continue;
        // A binding without a GUID takes the first open joystick, and its shape is not checked.
        if (!binding->guid[0]) return s;
        if (strncmp(j.guid, binding->guid, sizeof j.guid) != 0) continue;
        // Axis and button counts tell apart devices that share a GUID; shape_axes 0 skips this
        // test.
        if (binding->shape_axes != 0 && (SDL_JoystickNumAxes(j.handle) != binding->shape_axes ||
                                         SDL_JoystickNumButtons(j.handle) != binding->shape_buttons))
            continue;
        return s;
    }
    return -1;
}

bool inp_bound_button_down(SDL_Joystick *joystick, int action) {
    if (!joystick || action < 0 || action >= INP_MAX_ACTIONS) return false;
    int button = inp_joy_buttons[action];
    // The binding may come from a joystick with more buttons, so the number is checked against
    // this one.
    if (button < 0 || button >= SDL_JoystickNumButtons(joystick)) return false;
    const char *want = inp_joy_button_guids[action];
    // An empty GUID lets the button count on whichever joystick is passed in.
    if (want[0]) {
        char guid[40];
        joystick_guid_text(joystick, guid);
        if (strncmp(guid, want, sizeof guid) != 0) return false;
    }
    return SDL_JoystickGetButton(joystick, button) != 0;
}

bool inp_read_pedal_axis(const AxisBinding *binding, PedalState *state, int32_t *value) {
    int slot = inp_find_bound_joystick(binding);
    // A null binding also ends here, because the lookup gives -1 for it.
    if (slot < 0 || !state) return false;
    SDL_Joystick *joy = inp_joysticks[slot].handle;
    if (binding->axis < 0 || binding->axis >= SDL_JoystickNumAxes(joy)) return false;
    int32_t v = SDL_JoystickGetAxis(joy, binding->axis);
    // Widened to 32 bits first, so inverting -32768 gives 32768 without overflow.
    if (binding->invert) v = -v;
    int32_t out = 0;
    // The first read only records the resting position and reports 0. Without a direction in the
    // binding, a rest near one end decides it: 32767 can only fall, so -1; -32768 can only rise,
    // so +1; 0 stays undecided.
    if (!state->learned) {
        state->rest = v;
        state->learned = 1;
        state->direction = binding->direction;
        if (state->direction == 0) {
            if (v > 12000) state->direction = -1;
            else if (v < -12000) state->direction = 1;
        }
        if (value) *value = 0;
        return true;
    }
    // A pedal resting mid-range gets its direction from the first move of more than 4000 units,
    // and the value is computed in the same call: rest 0 and v 4001 give direction 1 and an output
    // of 3414.
    if (state->direction == 0) {
        int32_t d = v - state->rest;
        if (d > 4000) state->direction = 1;
        else if (d < -4000) state->direction = -1;
    }
    if (state->direction != 0) {
        int32_t travel, range;
        if (state->direction > 0) {
            travel = v - state->rest;
            range = 32767 - state->rest;
        } else {
            travel = state->rest - v;
            range = state->rest + 32768;
        }
        // Travel is measured against the distance from rest to the end of the axis. A rest already
        // at that end leaves no range, and the value stays 0 instead of dividing by zero.
        double frac = range > 0 ? (double)travel / range : 0.0;
        if (range > 0 && frac >= 0.02) {
            // The first 2% of travel is a dead zone, and the remainder is stretched so the output
            // starts from 0 without a jump. With rest -32768 and direction 1, v 0 is about half
            // the travel and gives 16049. Inverted axes can slightly exceed full travel, hence the
            // cap.
            double x = (frac - 0.02) / 0.98;
            out = x > 1.0 ? 32767 : (int32_t)(x * 32767.0 + 0.5);
        }
    }
    if (value) *value = out;
    return true;
}
