// Bindings and input settings read at start-up.
#include "controls/inp_bindings.h"

#include <SDL2/SDL.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "controls/ffb.h"
#include "controls/gun_evdev.h"
#include "controls/inp_devices.h"
#include "controls/out_server.h"
#include "gamedata/game_desc.h"
#include "controls/inp_pointer.h"
#include "host/picture.h"
#include "base/settings.h"
#include "video/geo_frame.h"
#include "video/rast_frame.h"
#include "video/render.h"

// Loads the controls' settings into plain globals that the rest of the input code reads. inp_init
// stores the profile, then reads every key, button, axis and option through the cfg_ functions,
// replacing bad values with a default or the nearest limit. It passes some results on to the gun,
// picture, video and force-feedback code, and scans for pads and joysticks last. inp_bind_key
// changes one key afterwards; it works on the profile stored by inp_init, so that has to run
// first.
int32_t inp_bound_keys[INP_MAX_ACTIONS];
// Unbound has to be -1, because 0 is a real button number.
int32_t inp_joy_buttons[INP_MAX_ACTIONS] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                            -1, -1, -1, -1, -1, -1, -1, -1};
char inp_joy_button_guids[INP_MAX_ACTIONS][40];
AxisBinding inp_bind_steer = {0, 0, 0, "", 0, 0};
AxisBinding inp_bind_gas = {-1, 0, 0, "", 0, 0};
AxisBinding inp_bind_brake = {-1, 0, 0, "", 0, 0};

int32_t inp_stick_steering = 1;
int32_t inp_aim_deadzone = 12;
int32_t inp_mouse_speed = 100;
int32_t inp_aim_speed = 150;
int32_t inp_gun_flash = 0;
int32_t inp_gun_map = 0;
int32_t inp_ffb_strength = 100;
int32_t inp_ffb_invert = 0;
int32_t inp_ffb_centering = 100;
int32_t inp_ffb_road = 100;
void (*inp_motor_hook)(uint32_t value, int32_t size);
uint32_t inp_motor_offset;

namespace {

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Decimal value of the start of text, saturated to 32 bits.
int32_t decimal(const char *text) {
    errno = 0;
    // Parsing stops at the first character that is not part of the number, so "2 invert" gives 2
    // and text without a leading number gives 0.
    long v = strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int32_t)v;
}

void copy_text(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src ? src : ""); }

void read_axis(const char *key, int32_t default_axis, AxisBinding *b) {
    inp_parse_axis(cfg_get_str(key), default_axis, b);
}

void read_axis_device(const char *key, AxisBinding *b) {
    char name[48];
    snprintf(name, sizeof name, "%s_guid", key);
    copy_text(b->guid, sizeof b->guid, cfg_get_str(name));
    snprintf(name, sizeof name, "%s_shape", key);
    const char *shape = cfg_get_str(name);
    int a = 0, n = 0;
    // Both numbers must parse: "A6B12" gives 6 axes and 12 buttons, while "A6B" would leave only
    // the 6, so both go back to 0, which matches any shape.
    if (!shape || sscanf(shape, "A%dB%d", &a, &n) != 2) a = n = 0;
    b->shape_axes = a;
    b->shape_buttons = n;
}

// The gun shot flash: gun_flash_pct, else the older on/off gun_flash, then
// ENG_GUN_FLASH (1 is the older "on").
int32_t read_gun_flash() {
    int32_t flash;
    // The test is for the key's presence, not its value, so a stored 0 still wins over gun_flash.
    if (cfg_get_str("gun_flash_pct")) flash = clamp(cfg_get_int("gun_flash_pct", 0), 0, 100);
    else flash = cfg_get_int("gun_flash", 0) ? 100 : 0;
    if (const char *env = getenv("ENG_GUN_FLASH")) {
        int32_t v = decimal(env);
        // 1 becomes 100, so 1 percent cannot be asked for here; 2 stays 2, 250 becomes 100, and
        // negative or non-numeric text turns the flash off.
        flash = v <= 0 ? 0 : v == 1 ? 100 : v > 100 ? 100 : v;
    }
    return flash;
}

void choose_gun_device() {
    const char *env = getenv("QP7_GUN_DEVICE");
    const char *saved = cfg_get_str("gun_device");
    const char *given = nullptr;
    if (env && *env) {
        given = env;
        int index = gun_select(env);
        // The environment's choice is saved only when the store has no gun_device at all, so a
        // one-off override does not replace an earlier choice. The id is saved instead of the text
        // given, which may have been a number or a path.
        if (!saved && index >= 0) cfg_set_str("gun_device", gun_selected_id());
    } else if (saved && *saved) {
        given = saved;
        gun_select(saved);
    }
    int selected = gun_selected();
    const GunDevice *dev = selected >= 0 ? gun_device_at(selected) : nullptr;
    if (dev) fprintf(stderr, "[INPUT] gun device: %s (%s)\n", dev->name, dev->id);
    else if (given) fprintf(stderr, "[INPUT] gun device \"%s\" not found: the system pointer\n", given);
}

void load_controller_mappings() {
    SDL_RWops *rw = SDL_RWFromFile("gamecontrollerdb.txt", "rb");
    // The 1 makes SDL close the file. A missing file is no error: SDL's built-in mappings still
    // apply.
    if (rw) SDL_GameControllerAddMappingsFromRW(rw, 1);
}

}  // namespace

void inp_parse_axis(const char *text, int32_t default_axis, AxisBinding *b) {
    // "3 negative" gives axis 3 and direction -1. The flags are searched for anywhere in the text,
    // so " invert" alone sets the flag but also reads as axis 0, since the text is not empty.
    b->axis = default_axis;
    b->invert = 0;
    b->direction = 0;
    if (!text) return;
    if (*text) b->axis = decimal(text);
    b->invert = strstr(text, "invert") != nullptr;
    b->direction = strstr(text, "positive") ? 1 : strstr(text, "negative") ? -1 : 0;
}

void inp_init(const InputProfile *profile) {
    inp_profile = profile;
    const int rows = inp_action_rows(profile);
    char key[48];

    for (int i = 0; i < rows; i++) {
        const ActionEntry &a = profile->actions[i];
        // The default goes in first, so an absent, empty or unknown key name leaves it in force.
        inp_bound_keys[i] = a.default_scancode;
        snprintf(key, sizeof key, "key_%s", a.key_name);
        const char *name = cfg_get_str(key);
        if (name && *name) {
            SDL_Scancode sc = SDL_GetScancodeFromName(name);
            if (sc != SDL_SCANCODE_UNKNOWN) inp_bound_keys[i] = sc;
        }
    }

    inp_stick_steering = cfg_get_int("stick_steering", 1);
    // An out-of-range curve falls back to 1 and is not clamped: 7 gives 1, not 3.
    if (inp_stick_steering < 0 || inp_stick_steering > 3) inp_stick_steering = 1;

    read_axis("joy_steer", 0, &inp_bind_steer);
    read_axis("joy_gas", -1, &inp_bind_gas);
    read_axis("joy_brake", -1, &inp_bind_brake);
    read_axis_device("joy_steer", &inp_bind_steer);
    read_axis_device("joy_gas", &inp_bind_gas);
    read_axis_device("joy_brake", &inp_bind_brake);

    // The whole table is cleared, so rows past the profile's actions stay unbound.
    for (int i = 0; i < INP_MAX_ACTIONS; i++) inp_joy_buttons[i] = -1;
    for (int i = 0; i < rows; i++) {
        const ActionEntry &a = profile->actions[i];
        snprintf(key, sizeof key, "joy_button_%s", a.key_name);
        inp_joy_buttons[i] = cfg_get_int(key, -1);
        // Only plain button actions fall back to "joy_<name>", because keys of that form, such as
        // "joy_gas", also hold axis texts.
        if (!cfg_get_str(key) && a.kind == INP_KIND_BUTTON) {
            snprintf(key, sizeof key, "joy_%s", a.key_name);
            inp_joy_buttons[i] = cfg_get_int(key, -1);
        }
        snprintf(key, sizeof key, "joy_button_%s_guid", a.key_name);
        copy_text(inp_joy_button_guids[i], sizeof inp_joy_button_guids[i], cfg_get_str(key));
    }

    SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    // A failure is only logged, so start-up goes on and the keyboard bindings still work.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
        fprintf(stderr, "[INPUT] game controllers: %s\n", SDL_GetError());

    if (profile->has_wheel_motor) {
        inp_ffb_strength = clamp(cfg_get_int("ffb_strength", 100), 0, 100);
        inp_ffb_invert = cfg_get_int("ffb_invert", 0) != 0;
        inp_ffb_centering = clamp(cfg_get_int("ffb_centering", 100), 0, 200);
        inp_ffb_road = clamp(cfg_get_int("ffb_road", 100), 0, 200);
        if (profile->motor_address != 0 && profile->motor_writes > 0) {
            // The hook gets an offset from 0xE00000: a motor address of 0xE00010 would give 0x10.
            // The offset is set before the hook, so a non-null hook has its offset ready.
            inp_motor_offset = profile->motor_address - 0xE00000u;
            inp_motor_hook = ffb_wheel_hook;
        }
    }

    if (profile->has_aim) {
        inp_aim_deadzone = clamp(cfg_get_int("aim_deadzone", 12), 0, 40);
        inp_mouse_speed = clamp(cfg_get_int("mouse_speed", 100), 50, 400);
        inp_aim_speed = clamp(cfg_get_int("aim_speed", 150), 50, 300);
        inp_gun_flash = read_gun_flash();
        geo_set_gun_flash_pct(inp_gun_flash);
        // The device table is rebuilt before the choice, which looks devices up in it.
        gun_rescan();
        choose_gun_device();
        const char *map_env = getenv("QP7_GUN_MAP");
        inp_gun_map = map_env ? decimal(map_env) : cfg_get_int("gun_map", 0);
        if (inp_gun_map < 0 || inp_gun_map > 2) inp_gun_map = 0;
        host_set_gun_map_mode(inp_gun_map);
    }

    rast_set_exact_depth(cfg_get_int("depth", game_desc.depth_test_default));
    render_load_picture_settings();
    out_load_settings();

    // The mappings are added before the scans, so SDL already knows them when pads are looked for.
    load_controller_mappings();
    inp_scan_gamepads();
    inp_scan_joysticks();
}

void inp_bind_key(int index, int32_t scancode) {
    if (index < 0 || index >= inp_action_rows(inp_profile)) return;
    if (scancode <= SDL_SCANCODE_UNKNOWN || scancode >= SDL_NUM_SCANCODES) return;
    const ActionEntry &a = inp_profile->actions[index];
    inp_bound_keys[index] = scancode;
    char key[48];
    snprintf(key, sizeof key, "key_%s", a.key_name);
    // The name is what inp_init turns back into a scancode. A key SDL has no name for is saved as
    // empty text, so it lasts for this run and the default returns at the next start.
    const char *name = SDL_GetScancodeName((SDL_Scancode)scancode);
    // The key holds for the run either way; the line says whether the
    // settings file has it.
    const int saved = cfg_set_str(key, name);
    fprintf(stderr, "[INPUT] %s = %s (%s)\n", a.label, name, saved ? "saved" : "not saved");
}
