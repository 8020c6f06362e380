// The Controls page: the test and service switches, the wheel-motor rows of
// a wheel profile, the aim rows of a profile that aims, the keyboard reset,
// the stick steering curve and one row per action, whose Enter captures the
// next key, joystick button or large enough axis movement.
#include "controls/inp_controls_page.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "controls/ffb.h"
#include "controls/gun_evdev.h"
#include "controls/inp_bindings.h"
#include "controls/inp_devices.h"
#include "controls/inp_profiles.h"
#include "controls/inp_sample.h"
#include "controls/input.h"
#include "host/display.h"
#include "controls/inp_pointer.h"
#include "host/picture.h"
#include "base/settings.h"
#include "video/geo_frame.h"

// Shows the Controls page, applies changes to its rows, and captures new bindings. Rows have no
// stored table: row_kind works out from the profile what a row number means, and the text, adjust
// and activate functions all go through it. Changed settings go into the shared input globals and
// to the settings store. Enter on an action row starts a capture, which records where the joystick
// axes rest and hands menu events to inp_capture_event until a key, button or large axis movement
// is bound or the capture is cancelled.
int32_t inp_capture_action = -1;
int32_t inp_capture_axis = -1;
// Indexed by joystick slot and axis. An axis not marked present has no start value to measure
// from, so its movement is ignored during a capture.
uint8_t inp_capture_present[8][16];
int32_t inp_capture_start[8][16];
// SDL ticks of the last device scan made for the page; 0 means none yet.
uint32_t inp_gun_list_ticks;
// Event count last seen per gun device, so that the next text can tell whether the device has
// moved since.
int32_t inp_gun_shown_activity[32];

namespace {

// The order matters: row_kind adds a row offset to ROW_FFB or ROW_GUN_FLASH, and
// inp_controls_row_adjustable tests the range ROW_FFB to ROW_GUN_MAP. A kind inserted in a group
// also changes the row counts 4 and 7 used below.
enum RowKind {
    ROW_NONE = -1,
    ROW_TEST,
    ROW_SERVICE,
    ROW_FFB,
    ROW_FFB_DIRECTION,
    ROW_FFB_CENTERING,
    ROW_FFB_ROAD,
    ROW_GUN_FLASH,
    ROW_GUN_BORDER,
    ROW_AIM_SPEED,
    ROW_MOUSE_SPEED,
    ROW_AIM_DEADZONE,
    ROW_GUN_DEVICE,
    ROW_GUN_MAP,
    ROW_RESET,
    ROW_STICK,
    ROW_ACTION,
};

const char *const inp_gun_map_labels[3] = {"whole desktop (as the system pointer)", "this window's monitor",
                                           "this window"};

// Wheel-motor rows: 4 with a motor address, 2 without, 0 without a motor.
int wheel_rows(const InputProfile *p) {
    // The rows are taken from the front of the four FFB kinds, so a profile without a motor
    // address shows strength and direction but not centering and road effects.
    if (!p || !p->has_wheel_motor) return 0;
    return p->motor_address ? 4 : 2;
}

// What row is, with the action index for action rows.
RowKind row_kind(int32_t row, int *action) {
    // Each group present in the profile takes its rows off the front, and the remainder is tested
    // against the next group. With both switches, four wheel rows and no aim rows, row 7 becomes
    // 6, 5 and then 1, which is ROW_STICK. The groups must match the sum in
    // inp_controls_count_rows.
    const InputProfile *p = inp_profile;
    if (!p || row < 0) return ROW_NONE;
    if (p->test_bit) {
        if (row == 0) return ROW_TEST;
        row--;
    }
    if (p->service_bit) {
        if (row == 0) return ROW_SERVICE;
        row--;
    }
    int w = wheel_rows(p);
    if (row < w) return (RowKind)(ROW_FFB + row);
    row -= w;
    if (p->has_aim) {
        if (row < 7) return (RowKind)(ROW_GUN_FLASH + row);
        row -= 7;
    }
    if (row == 0) return ROW_RESET;
    if (row == 1) return ROW_STICK;
    row -= 2;
    if (row >= p->action_count) return ROW_NONE;
    // Written for action rows only; for other kinds the caller's value stays as it was.
    if (action) *action = row;
    return ROW_ACTION;
}

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

const char *scancode_name(int32_t sc) {
    const char *n = SDL_GetScancodeName((SDL_Scancode)sc);
    return n && *n ? n : "(none)";
}

// The axis binding an action kind drives (0 steering, 1 gas, 2 brake), or -1.
int32_t axis_of_kind(int32_t kind) {
    switch (kind) {
    case INP_KIND_WHEEL_LEFT:
    case INP_KIND_WHEEL_RIGHT: return 0;
    case INP_KIND_GAS: return 1;
    case INP_KIND_BRAKE: return 2;
    default: return -1;
    }
}

AxisBinding *binding_of(int32_t which) {
    // Any number outside 0..2 gives null, so the -1 from axis_of_kind can be passed straight in.
    return which == 0 ? &inp_bind_steer : which == 1 ? &inp_bind_gas : which == 2 ? &inp_bind_brake : nullptr;
}

// Appends formatted text to value (cut at its size).
void appendf(char *value, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void appendf(char *value, size_t size, const char *fmt, ...) {
    size_t len = strnlen(value, size);
    // Stops when there is no room for even one more character before the terminator; this also
    // covers a size of 0.
    if (len + 1 >= size) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(value + len, size - len, fmt, ap);
    va_end(ap);
}

void save_int(const char *key, int32_t v) { cfg_set_int(key, v); }

// Stick steering changed: saved and logged with whether the file took it.
void set_stick_steering(int32_t curve) {
    // The curve indexes inp_stick_curves without a check, so callers must pass 0..3.
    inp_stick_steering = curve;
    int ok = cfg_set_int("stick_steering", curve);
    fprintf(stderr, "[INPUT] stick steering = %s (%s)\n", inp_stick_curves[curve].label, ok ? "saved" : "not saved");
}

void refresh_gun_list() {
    uint32_t now = SDL_GetTicks();
    // Text may be asked for often, so /dev/input is scanned again only once 3000 ms have passed.
    // The unsigned subtraction stays right when the tick counter wraps.
    if (inp_gun_list_ticks != 0 && now - inp_gun_list_ticks <= 2999) return;
    gun_rescan();
    // A tick count of 0 is stored as 1, since 0 would read as never scanned.
    inp_gun_list_ticks = now ? now : 1;
}

void gun_device_text(char *value, size_t size) {
    // The rescan comes first, because the count, the selection and the device pointer below must
    // all describe the same table.
    refresh_gun_list();
    int n = gun_count();
    int sel = gun_selected();
    const GunDevice *d = sel >= 0 ? gun_device_at(sel) : nullptr;
    if (d) {
        const char *moving = "";
        if (sel < 32) {
            int32_t act = gun_activity(sel);
            // The mark appears in the one text built after new events arrive, then goes until the
            // count changes again. That lets a player wave a gun and see whether it is the
            // selected one.
            if (act != inp_gun_shown_activity[sel]) {
                moving = "  <- moving";
                inp_gun_shown_activity[sel] = act;
            }
        }
        snprintf(value, size, "%d of %d: %s%s%s", sel + 1, n, d->name, d->readable ? "" : " (cannot read it)",
                 moving);
    } else if (n == 0) {
        // Without devices, the error text separates devices that could not be opened from none
        // being there; the footer prints the error itself.
        snprintf(value, size, "System pointer%s",
                 gun_last_error()[0] ? " (no device can be read: see below)" : " (no pointing device found)");
    } else {
        snprintf(value, size, "System pointer (every mouse and gun) -- %d found, Left/Right picks one", n);
    }
}

void action_text(int a, char *value, size_t size) {
    const ActionEntry &e = inp_profile->actions[a];
    if (inp_capture_action == a) {
        snprintf(value, size, "%s",
                 e.kind >= 1 && e.kind <= 4 ? "key, button or move control..." : "press key or button...");
        return;
    }
    // Actions past the binding tables show their default key, and the test below keeps them from
    // reading a button.
    int32_t sc = a < INP_MAX_ACTIONS ? inp_bound_keys[a] : e.default_scancode;
    snprintf(value, size, "%s", scancode_name(sc));
    if (a < INP_MAX_ACTIONS && inp_joy_buttons[a] >= 0) appendf(value, size, " / button %d", (int)inp_joy_buttons[a]);
    int32_t which = axis_of_kind(e.kind);
    const AxisBinding *b = binding_of(which);
    if (!b || b->axis < 0) return;
    // The captured row has already returned above, so this prompt appears on another row that
    // shares the axis: while wheel left is captured, wheel right shows "move wheel..." if an axis
    // is bound.
    if (inp_capture_axis == which && inp_capture_action >= 0) {
        static const char *const prompts[3] = {"move wheel...", "press gas...", "press brake..."};
        appendf(value, size, " / %s", prompts[which]);
        return;
    }
    // An empty GUID accepts the first open joystick, so only a binding with a GUID can be shown as
    // disconnected.
    appendf(value, size, " / axis %d%s%s", (int)b->axis, b->invert ? " (inv)" : "",
            b->guid[0] && inp_find_bound_joystick(b) < 0 ? " (disconnected)" : "");
}

void take_start_values() {
    // Clearing first leaves empty slots and axes past a joystick's count marked as not present.
    memset(inp_capture_present, 0, sizeof inp_capture_present);
    memset(inp_capture_start, 0, sizeof inp_capture_start);
    for (int s = 0; s < INP_SLOTS; s++) {
        SDL_Joystick *j = inp_joysticks[s].handle;
        if (!j) continue;
        int axes = SDL_JoystickNumAxes(j);
        // The tables hold 16 axes per slot; further axes cannot be captured.
        if (axes > 16) axes = 16;
        for (int a = 0; a < axes; a++) {
            inp_capture_present[s][a] = 1;
            inp_capture_start[s][a] = SDL_JoystickGetAxis(j, a);
        }
    }
}

void start_capture(int a) {
    inp_capture_action = a;
    // This is -1 for an action without an axis, which makes the capture ignore axis movement.
    inp_capture_axis = axis_of_kind(inp_profile->actions[a].kind);
    // Resting positions are read before the menu starts passing events, so the first movement
    // already has something to be compared with.
    take_start_values();
    menu_capture_events(inp_capture_event, nullptr);
}

void end_capture() {
    // With the action at -1, a further call of inp_capture_event ends at once and binds nothing.
    inp_capture_action = -1;
    inp_capture_axis = -1;
}

void gun_step(int32_t delta) {
    int n = gun_count();
    int cur = gun_selected();
    int next;
    // The steps run through the devices and -1, the system pointer, as one ring. With two devices,
    // Right or Enter goes -1, 0, 1, -1 and Left goes -1, 1, 0, -1. With none, both directions stay
    // at -1.
    if (delta < 0) next = cur < 0 ? n - 1 : cur - 1;
    else next = cur + 1 >= n ? -1 : cur + 1;
    const GunDevice *d = next >= 0 ? gun_device_at(next) : nullptr;
    if (d) {
        // Id and name are copied so that nothing after gun_select reads through d, which points
        // into the device table. The id is what gets saved, because an index only describes the
        // table of the moment.
        char id[sizeof d->id];
        snprintf(id, sizeof id, "%s", d->id);
        char name[sizeof d->name];
        snprintf(name, sizeof name, "%s", d->name);
        gun_select(id);
        cfg_set_str("gun_device", id);
        fprintf(stderr, "[INPUT] gun device: %s\n", name);
    } else {
        gun_select("");
        cfg_set_str("gun_device", "");
        fprintf(stderr, "[INPUT] gun device: %s\n", "the system pointer");
    }
}

void reset_keyboard() {
    // Only keys that differ from their default are bound again, as each inp_bind_key call writes a
    // setting and a log line. Joystick buttons and axes keep their bindings, but the steering
    // curve goes back to 1.
    int rows = inp_action_rows(inp_profile);
    for (int i = 0; i < rows; i++)
        if (inp_bound_keys[i] != inp_profile->actions[i].default_scancode)
            inp_bind_key(i, inp_profile->actions[i].default_scancode);
    if (inp_stick_steering != 1) set_stick_steering(1);
}

// An axis moved far enough from its start: bound to the capture's binding.
void bind_axis(int slot, int axis, int32_t value) {
    const RawJoystick &j = inp_joysticks[slot];
    int which = inp_capture_axis;
    AxisBinding *b = binding_of(which);
    // The direction is judged against the resting value, not zero, since a pedal may rest at one
    // end of its range.
    bool rose = value > inp_capture_start[slot][axis];
    b->axis = axis;
    if (which == 0) {
        int32_t kind = inp_profile->actions[inp_capture_action].kind;
        b->direction = 0;
        // Makes left the negative side whichever way the device reports it. If wheel left is
        // captured and the value rises from 0 to 20000, invert is set and the movement then counts
        // as -20000; turning right is the mirror case. One capture therefore settles both wheel
        // actions.
        b->invert = (kind == INP_KIND_WHEEL_LEFT && rose) || (kind == INP_KIND_WHEEL_RIGHT && !rose);
    } else {
        b->invert = 0;
        // The movement just made is taken as pressing the pedal: a fall from 32767 to 10000 gives
        // -1.
        b->direction = rose ? 1 : -1;
        PedalState &ps = which == 1 ? inp_pedal_gas : inp_pedal_brake;
        // Clears the pedal's state, which was built up from the axis bound before.
        ps = PedalState{0, 0, 0};
    }
    snprintf(b->guid, sizeof b->guid, "%s", j.guid);
    // The axis and button counts are kept with the GUID because two different devices can report
    // the same GUID.
    b->shape_axes = SDL_JoystickNumAxes(j.handle);
    b->shape_buttons = SDL_JoystickNumButtons(j.handle);
    static const char *const keys[3] = {"joy_steer", "joy_gas", "joy_brake"};
    static const char *const words[3] = {"wheel", "gas", "brake"};
    char key[48], text[64];
    // Writes the form inp_parse_axis reads back at the next start, such as "0 invert" or "2
    // negative".
    snprintf(text, sizeof text, "%d%s%s", (int)b->axis, b->invert ? " invert" : "",
             b->direction > 0 ? " positive" : b->direction < 0 ? " negative" : "");
    cfg_set_str(keys[which], text);
    snprintf(key, sizeof key, "%s_guid", keys[which]);
    cfg_set_str(key, b->guid);
    snprintf(key, sizeof key, "%s_shape", keys[which]);
    // The same "A%dB%d" form is scanned by read_axis_device.
    snprintf(text, sizeof text, "A%dB%d", (int)b->shape_axes, (int)b->shape_buttons);
    cfg_set_str(key, text);
    fprintf(stderr, "[INPUT] %s bound to %s axis %d%s\n", words[which], j.name, axis,
            b->direction > 0 ? " (+)" : b->direction < 0 ? " (-)" : "");
}

int raw_slot_of(SDL_JoystickID id) {
    for (int s = 0; s < INP_SLOTS; s++)
        if (inp_joysticks[s].handle && inp_joysticks[s].instance_id == id) return s;
    return -1;
}

// The joystick (raw, else a game controller's) with this instance id.
SDL_Joystick *joystick_of(SDL_JoystickID id) {
    // Raw joysticks are tried first. Pads are opened as game controllers, but SDL still reports
    // their buttons as joystick events under the instance id of the joystick beneath, so those are
    // searched too.
    int s = raw_slot_of(id);
    if (s >= 0) return inp_joysticks[s].handle;
    for (const PadSlot &p : inp_pads) {
        if (!p.handle) continue;
        SDL_Joystick *j = SDL_GameControllerGetJoystick(p.handle);
        if (j && SDL_JoystickInstanceID(j) == id) return j;
    }
    return nullptr;
}

void bind_button(SDL_Joystick *joy, int button) {
    int a = inp_capture_action;
    const ActionEntry &e = inp_profile->actions[a];
    // An SDL GUID string is 32 hex digits and a terminator, so 40 bytes hold it whole.
    char guid[40] = "";
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joy), guid, sizeof guid);
    // Only the button changes; the action's key stays bound beside it.
    inp_joy_buttons[a] = button;
    snprintf(inp_joy_button_guids[a], sizeof inp_joy_button_guids[a], "%s", guid);
    char key[48];
    snprintf(key, sizeof key, "joy_button_%s", e.key_name);
    cfg_set_int(key, button);
    snprintf(key, sizeof key, "joy_button_%s_guid", e.key_name);
    cfg_set_str(key, guid);
}

int32_t inp_controls_count_rows() {
    const InputProfile *p = inp_profile;
    if (!p) return 0;
    // The 7 is the run ROW_GUN_FLASH to ROW_GUN_MAP, and the 2 are the reset and steering rows.
    // Ten actions with both switches, aim and no wheel motor make 10 + 1 + 1 + 0 + 7 + 2 = 21
    // rows.
    return p->action_count + (p->test_bit ? 1 : 0) + (p->service_bit ? 1 : 0) + wheel_rows(p) + (p->has_aim ? 7 : 0) +
           2;
}

}  // namespace

const MenuPage inp_controls_page_record = {"Controls",
                                           520,
                                           170,
                                           22,
                                           inp_controls_row_count,
                                           inp_controls_row_adjustable,
                                           nullptr,
                                           inp_controls_row_text,
                                           inp_controls_row_activate,
                                           inp_controls_footer};

const MenuPage *inp_controls_page() { return &inp_controls_page_record; }

int32_t inp_controls_row_count() { return inp_controls_count_rows(); }

bool inp_controls_row_adjustable(int32_t row) {
    RowKind k = row_kind(row, nullptr);
    // The remaining kinds answer Enter only.
    return (k >= ROW_FFB && k <= ROW_GUN_MAP) || k == ROW_STICK;
}

void inp_controls_row_text(int32_t row, char *name, size_t ns, char *value, size_t vs) {
    // Both texts start empty, so an unknown row, or one without a value such as the reset row,
    // leaves valid strings behind.
    if (ns > 0) name[0] = 0;
    if (vs > 0) value[0] = 0;
    int a = -1;
    RowKind k = row_kind(row, &a);
    switch (k) {
    case ROW_NONE: return;
    case ROW_TEST:
        snprintf(name, ns, "Test mode");
        snprintf(value, vs, "%s", inp_test_latch ? "ON" : "OFF");
        break;
    case ROW_SERVICE:
        snprintf(name, ns, "Service button");
        snprintf(value, vs, "press");
        break;
    case ROW_FFB:
        snprintf(name, ns, "Force feedback");
        // The wheel is looked for only when the strength is above 0, so OFF never carries the note
        // about a missing wheel.
        if (inp_ffb_strength == 0) snprintf(value, vs, "OFF");
        else
            snprintf(value, vs, "%d%%%s", (int)inp_ffb_strength, ffb_pick_device() ? "" : " (no FFB wheel bound)");
        break;
    case ROW_FFB_DIRECTION:
        snprintf(name, ns, "FFB direction");
        snprintf(value, vs, "%s", inp_ffb_invert ? "reversed" : "normal");
        break;
    case ROW_FFB_CENTERING:
        snprintf(name, ns, "FFB centering");
        snprintf(value, vs, "%d%%", (int)inp_ffb_centering);
        break;
    case ROW_FFB_ROAD:
        snprintf(name, ns, "FFB road effects");
        snprintf(value, vs, "%d%%", (int)inp_ffb_road);
        break;
    case ROW_GUN_FLASH: {
        snprintf(name, ns, "Gun shot flash");
        int32_t f = inp_gun_flash_pct();
        if (f == 100) snprintf(value, vs, "100%% (as the arcade)");
        else if (f == 0) snprintf(value, vs, "OFF (no white flash)");
        else snprintf(value, vs, "%d%%", (int)f);
        break;
    }
    case ROW_GUN_BORDER:
        snprintf(name, ns, "Gun border");
        if (disp_gun_border == 0) snprintf(value, vs, "OFF");
        else snprintf(value, vs, "%d%%", (int)disp_gun_border);
        break;
    case ROW_AIM_SPEED:
        snprintf(name, ns, "Aim speed");
        snprintf(value, vs, "%d%% (stick / keys)", (int)inp_aim_speed);
        break;
    case ROW_MOUSE_SPEED:
        snprintf(name, ns, "Mouse speed");
        if (inp_mouse_speed == 100) snprintf(value, vs, "Direct (crosshair under the pointer)");
        else snprintf(value, vs, "%d%% (crosshair moves %d%% as far)", (int)inp_mouse_speed, (int)inp_mouse_speed);
        break;
    case ROW_AIM_DEADZONE:
        snprintf(name, ns, "Pad aim deadzone");
        snprintf(value, vs, "%d%%", (int)inp_aim_deadzone);
        break;
    case ROW_GUN_DEVICE:
        snprintf(name, ns, "Gun device");
        gun_device_text(value, vs);
        break;
    case ROW_GUN_MAP:
        snprintf(name, ns, "Gun mapping");
        // The mapping can be changed at any time, but the added note says it concerns a selected
        // gun device.
        snprintf(value, vs, "%s%s", inp_gun_map_labels[clamp(inp_gun_map, 0, 2)],
                 gun_selected() < 0 ? "  (with a gun device)" : "");
        break;
    case ROW_RESET: snprintf(name, ns, "Reset keyboard defaults"); break;
    case ROW_STICK:
        snprintf(name, ns, "Stick steering");
        snprintf(value, vs, "%s", inp_stick_curves[clamp(inp_stick_steering, 0, 3)].label);
        break;
    case ROW_ACTION:
        snprintf(name, ns, "%s", inp_profile->actions[a].label);
        action_text(a, value, vs);
        break;
    }
}

void inp_controls_row_activate(int32_t row, int32_t delta) {
    int a = -1;
    RowKind k = row_kind(row, &a);
    if (k == ROW_NONE) return;
    // A delta of 0 is Enter; negative is Left and positive Right. Without this check, an arrow key
    // on the test or reset row would act like Enter.
    if (delta != 0 && !inp_controls_row_adjustable(row)) return;
    switch (k) {
    case ROW_NONE: break;
    case ROW_TEST:
        inp_test_latch = !inp_test_latch;
        fprintf(stderr, "[INPUT] test switch %s\n", inp_test_latch ? "ON" : "OFF");
        menu_set_open(false);
        break;
    case ROW_SERVICE:
        inp_service_hold = 12;
        menu_set_open(false);
        break;
    case ROW_FFB:
        // Left and Right stop at the ends, while Enter wraps: 100 + 10 is 110, and 110 % 110 is 0.
        // A value off the steps, such as 95, gives 105 and is clamped to 100, so full strength is
        // not skipped.
        if (delta) inp_ffb_strength = clamp(inp_ffb_strength + 10 * delta, 0, 100);
        else inp_ffb_strength = clamp((inp_ffb_strength + 10) % 110, 0, 100);
        save_int("ffb_strength", inp_ffb_strength);
        break;
    case ROW_FFB_DIRECTION:
        inp_ffb_invert = !inp_ffb_invert;
        save_int("ffb_invert", inp_ffb_invert);
        break;
    case ROW_FFB_CENTERING:
    case ROW_FFB_ROAD: {
        // The reference lets both rows share the arithmetic, so the key saved below must be chosen
        // by the same test. Enter wraps from 200 to 0.
        int32_t &v = k == ROW_FFB_CENTERING ? inp_ffb_centering : inp_ffb_road;
        if (delta) v = clamp(v + 10 * delta, 0, 200);
        else v = clamp((v + 10) % 210, 0, 200);
        save_int(k == ROW_FFB_CENTERING ? "ffb_centering" : "ffb_road", v);
        break;
    }
    case ROW_GUN_FLASH: inp_cycle_gun_flash(delta); break;
    case ROW_GUN_BORDER:
        // disp_cycle_gun_border takes no direction, so Left makes six steps forward, which equals
        // one step back in a cycle of seven settings. The 6 depends on the length of that cycle.
        for (int i = 0; i < (delta < 0 ? 6 : 1); i++) disp_cycle_gun_border();
        break;
    case ROW_AIM_SPEED:
        // Arrows move by 10 and Enter by 50. Enter at 280 gives 330, clamped to 300, and only the
        // next press wraps to 50.
        if (delta) inp_aim_speed += 10 * delta;
        else inp_aim_speed = inp_aim_speed > 299 ? 50 : inp_aim_speed + 50;
        inp_aim_speed = clamp(inp_aim_speed, 50, 300);
        save_int("aim_speed", inp_aim_speed);
        break;
    case ROW_MOUSE_SPEED:
        inp_mouse_speed = inp_step_in_list(inp_mouse_speed_steps, inp_mouse_speed, delta);
        save_int("mouse_speed", inp_mouse_speed);
        break;
    case ROW_AIM_DEADZONE:
        if (delta) inp_aim_deadzone += 2 * delta;
        else inp_aim_deadzone = inp_aim_deadzone > 39 ? 0 : inp_aim_deadzone + 2;
        inp_aim_deadzone = clamp(inp_aim_deadzone, 0, 40);
        save_int("aim_deadzone", inp_aim_deadzone);
        break;
    case ROW_GUN_DEVICE: gun_step(delta); break;
    case ROW_GUN_MAP:
        // Adding 2 modulo 3 is one step back without going negative: from 0, Left gives 2 and
        // Right or Enter gives 1.
        inp_gun_map = (clamp(inp_gun_map, 0, 2) + (delta < 0 ? 2 : 1)) % 3;
        save_int("gun_map", inp_gun_map);
        host_set_gun_map_mode(inp_gun_map);
        break;
    case ROW_RESET: reset_keyboard(); break;
    case ROW_STICK: {
        int32_t cur = clamp(inp_stick_steering, 0, 3);
        // The arrows can leave 0..3 and are then dropped by the next line, so they stop at the
        // ends; Enter goes from 3 back to 0.
        int32_t next = delta < 0 ? cur - 1 : delta > 0 ? cur + 1 : (cur + 1) % 4;
        if (next < 0 || next > 3 || next == cur) break;
        set_stick_steering(next);
        break;
    }
    case ROW_ACTION:
        // Only the first 16 actions have bindings.
        if (a < inp_action_rows(inp_profile)) start_capture(a);
        break;
    }
}

void inp_controls_footer(MenuLineWriter line) {
    const InputProfile *p = inp_profile;
    line("Select an action, then press a key/button or move its control.");
    line("Esc cancels. Wheel left/right share one axis binding.");
    line("Pedal direction is learned automatically and saved.");
    // The general help above needs no profile, but everything below reads it.
    if (!p) return;
    if (p->has_wheel_motor) line("Force feedback: the cabinet's wheel motor, on the bound steering wheel.");
    if (p->has_aim) {
        const char *err = gun_last_error();
        if (err[0]) line("Gun device: %s", err);
        else
            line("Gun device: read one gun on its own (two copies of the game, one gun each: Online > Second player "
                 "on this computer).");
    }
    if (p->help_line1) line("%s", p->help_line1);
    if (p->help_line2) line("%s", p->help_line2);
}

bool inp_capture_event(const SDL_Event *e, void *) {
    // The return value is true when the capture is over and false when it goes on waiting for
    // another event.
    if (inp_capture_action < 0 || !inp_profile) {
        end_capture();
        return true;
    }
    if (!e) {  // the menu closed or opened: cancelled
        end_capture();
        return true;
    }
    switch (e->type) {
    case SDL_KEYDOWN:
        // Escape is tested before the binding, so it cannot be bound to an action from here.
        if (e->key.keysym.scancode == SDL_SCANCODE_ESCAPE) {
            end_capture();
            return true;
        }
        // Key repeats are skipped, so an Enter still held from starting the capture is not taken
        // as the new key.
        if (e->key.repeat) return false;
        inp_bind_key(inp_capture_action, e->key.keysym.scancode);
        end_capture();
        return true;
    case SDL_JOYBUTTONDOWN: {
        SDL_Joystick *j = joystick_of(e->jbutton.which);
        if (!j || !SDL_JoystickGetAttached(j)) return false;
        bind_button(j, e->jbutton.button);
        end_capture();
        return true;
    }
    case SDL_JOYAXISMOTION: {
        if (inp_capture_axis < 0) return false;
        int slot = raw_slot_of(e->jaxis.which);
        int axis = e->jaxis.axis;
        // Slot and axis are checked before they index the tables, and an axis with no recorded
        // start cannot be measured.
        if (slot < 0 || axis >= 16 || !inp_capture_present[slot][axis]) return false;
        // SDL recentres the axes of a joystick that goes away: no real move.
        if (!SDL_JoystickGetAttached(inp_joysticks[slot].handle)) return false;
        int32_t d = (int32_t)e->jaxis.value - inp_capture_start[slot][axis];
        // A movement must reach 6000 from the resting value, so jitter and small knocks bind
        // nothing. A pedal resting at -32768 is taken at -26768. The difference is 32-bit because
        // it can reach 65535, beyond the range of an axis value.
        if (d < 6000 && d > -6000) return false;
        bind_axis(slot, axis, e->jaxis.value);
        end_capture();
        return true;
    }
    default: return false;
    }
}

void inp_capture_devices_changed() {
    // A device coming or going can change what a slot holds, so old start values could pass for
    // movement. The capture goes on, measured from the new resting positions.
    if (inp_capture_action >= 0) take_start_values();
}
