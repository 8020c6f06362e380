// The Controls page: its rows for the fishing profile and for wheel
// profiles, a table of row changes with the settings file's lines, captures
// of keys, buttons and axes with virtual joysticks routed through the menu,
// the gun device list over evdev stand-ins, the footer, values that load
// back the same, a file that cannot be replaced, and a whole window run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "controls/gun_evdev.h"
#include "controls/inp_bindings.h"
#include "controls/inp_controls_page.h"
#include "controls/inp_devices.h"
#include "controls/inp_sample.h"
#include "host/display.h"
#include "host/host_frame.h"
#include "host/pacing.h"
#include "host/picture.h"
#include "base/settings.h"
#include "inp_test_util.h"
#include "menu/menu.h"
#include "menu/menu_state.h"
#include "pads_kit.h"
#include "support/mips_kit.h"
#include "support/romset_maker.h"
#include "support/self_child.h"
#include "support/test_files.h"

namespace {

// The page hands out both texts of a row in one call, so this and row_value each ask for the pair
// and keep one half. Asking for a name therefore also works out the value, with whatever that
// changes in the page.
std::string row_name(int row) {
    char name[64], value[96];
    inp_controls_row_text(row, name, sizeof name, value, sizeof value);
    return name;
}
std::string row_value(int row) {
    char name[64], value[96];
    inp_controls_row_text(row, name, sizeof name, value, sizeof value);
    return value;
}
// Tests look rows up by label because the numbers shift with the profile: Stick steering is row 10
// for fishing and row 3 for the two-row wheel profile. The search reads the text of each row up to
// the match, the gun device row included, and that can use up its show-once activity mark. Keep
// the number where that matters.
int row_of(const std::string &label) {
    for (int i = 0; i < inp_controls_row_count(); i++)
        if (row_name(i) == label) return i;
    // ADD_FAILURE does not stop the test, so a caller goes on with row -1 after a missing label.
    ADD_FAILURE() << "no row " << label;
    return -1;
}

// The value of key in the settings file, "(none)" when it has no line.
std::string saved(const std::string &path, const std::string &key) {
    // Later lines overwrite earlier ones here, so a key that stands twice in the file yields its
    // last value.
    std::string v = "(none)";
    for (const std::string &line : read_lines(path)) {
        size_t eq = line.find('=');
        // The test for '=' comes first, so line[0] is not reached for an empty line.
        if (eq == std::string::npos || line[0] == '#') continue;
        // The file's lines have the form "aim_speed = 150": the '=' is at 10, the key "aim_speed "
        // loses its trailing space here, and the value starts at 12.
        std::string k = line.substr(0, eq);
        while (!k.empty() && k.back() == ' ') k.pop_back();
        // Just one space after '=' is dropped. A line that ends at the '=' gives an empty string,
        // which is how a cleared gun_device is told apart from "(none)", a key with no line.
        if (k == key) v = line.substr(eq + 1 + (eq + 1 < line.size() && line[eq + 1] == ' '));
    }
    return v;
}

// The footer callback has no context argument, so the lines are gathered in this global.
std::vector<std::string> footer_lines;
// A printf-style sink for the footer. A formatted line longer than 255 characters is cut to fit
// the buffer.
void collect_line(const char *fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    footer_lines.push_back(buf);
}
// Clears the shared list first, so repeated calls do not add up, and returns a copy that later
// calls leave alone.
std::vector<std::string> footer() {
    footer_lines.clear();
    inp_controls_footer(collect_line);
    return footer_lines;
}

// Evdev stand-ins: capabilities by file name.
void set_bit(uint8_t *bits, int n) { bits[n / 8] |= (uint8_t)(1u << (n % 8)); }
// Keyed by bare file name such as "event0", so the entries do not depend on the scratch
// directory's path.
std::map<std::string, GunCaps> caps_table;
// Takes the place of the real capability query. It ignores the descriptor, which lets plain files
// and FIFOs pass for devices; 0 means the file has no capabilities to offer, 1 that caps was
// filled.
int table_caps(int, const char *path, GunCaps *caps) {
    auto it = caps_table.find(std::filesystem::path(path).filename().string());
    if (it == caps_table.end()) return 0;
    *caps = it->second;
    return 1;
}
void add_gun(const std::string &dir, const char *file, const char *name, bool as_fifo = false) {
    GunCaps c;
    // The bits are only ever OR-ed in below, so the arrays have to start at zero.
    memset(&c, 0, sizeof c);
    set_bit(c.ev_bits, EV_ABS);
    set_bit(c.abs_bits, ABS_X);
    set_bit(c.abs_bits, ABS_Y);
    set_bit(c.ev_bits, EV_KEY);
    set_bit(c.key_bits, BTN_LEFT);
    snprintf(c.name, sizeof c.name, "%s", name);
    // The saved choice is built from this string ("evdev:uniq-Gun C"), so it must differ from
    // device to device.
    snprintf(c.uniq, sizeof c.uniq, "uniq-%s", name);
    caps_table[file] = c;
    std::string path = dir + "/" + file;
    // mkfifo fails if the name is already there, so the directory has to be empty at the start of
    // a test; TearDown sees to that. A failed ASSERT leaves just this helper, not the calling
    // test.
    if (as_fifo) ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
    else write_file(path, "");
}

class ControlsPage : public InputTest {
protected:
    std::string gun_dir;
    // The order matters: the caps reader and scan directory are set before the rescan, so that no
    // real device is listed, and the kit starts before the menu, which needs the kit's current GL
    // window.
    void SetUp() override {
        InputTest::SetUp();
        gun_dir = test_scratch_dir("controls_guns");
        caps_table.clear();
        gun_set_caps_reader(table_caps);
        gun_set_scan_dir(gun_dir.c_str());
        gun_select("");
        // Devices other tests of this process opened by name are forgotten.
        for (int i = 0; i < gun_count(); i++) gun_devices[i].opened_by_name = 0;
        gun_rescan();
        // Forgets the time of the last list refresh, which an earlier test in this process may
        // have left behind.
        inp_gun_list_ticks = 0;
        memset(inp_gun_shown_activity, 0, sizeof inp_gun_shown_activity);
        disp_gun_border = 0;
        kit_start();
        // Pages are registered globally, so those of an earlier test are dropped before this one
        // is added.
        menu_clear_registry();
        ASSERT_TRUE(menu_init(SDL_GL_GetCurrentWindow()));
        menu_add_page(inp_controls_page());
        menu_select(3, 0);
        menu_set_open(true);
    }
    void TearDown() override {
        menu_set_open(false);
        menu_shutdown();
        menu_clear_registry();
        kit_stop();
        gun_select("");
        // With an error_code the filesystem calls report failure instead of throwing, so a missing
        // directory cannot break the tear-down.
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(gun_dir, ec))
            std::filesystem::remove_all(e.path(), ec);
        gun_rescan();
        gun_set_scan_dir(nullptr);
        gun_set_caps_reader(nullptr);
        InputTest::TearDown();
    }
    // Every pending SDL event as the host hands them over: device events to
    // the device list, the rest to the menu.
    void pump() {
        // Attaching a virtual joystick only queues an event. The device gets its slot in
        // inp_joysticks or inp_pads when this loop hands that event on, so tests pump before they
        // use a handle.
        SDL_Event e;
        SDL_PumpEvents();
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_JOYDEVICEADDED || e.type == SDL_JOYDEVICEREMOVED ||
                e.type == SDL_CONTROLLERDEVICEADDED || e.type == SDL_CONTROLLERDEVICEREMOVED)
                inp_on_device_event(&e);
            else menu_handle_event(&e);
        }
    }
    // Pushes one key event through the menu; what was logged.
    std::string key(SDL_Scancode sc, bool repeat = false) {
        // The event goes straight to the menu and not through SDL's queue, so the captured text
        // holds just what this key caused. Only the scancode is filled in; keysym.sym stays 0.
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = sc;
        e.key.repeat = repeat;
        testing::internal::CaptureStderr();
        menu_handle_event(&e);
        return testing::internal::GetCapturedStderr();
    }
    // Acts on a row as the menu would: delta 0 is Enter, -1 is Left and 1 is Right. Returns what
    // was logged to stderr.
    std::string activate(int row, int delta) {
        testing::internal::CaptureStderr();
        inp_controls_row_activate(row, delta);
        return testing::internal::GetCapturedStderr();
    }
};

// A wheel profile without a motor address (two wheel rows), no switches, no aim.
InputProfile wheel_profile_two() {
    InputProfile p = test_profile_wide;
    // Without a motor address the centering and road effects rows go, and force feedback and its
    // direction stay.
    p.motor_address = 0;
    p.motor_writes = 0;
    // Takes away the seven aim and gun rows and the footer's gun line.
    p.has_aim = 0;
    // With both bits zero the Test mode and Service button rows are left out, so the wheel rows
    // start at row 0.
    p.test_bit = 0;
    p.service_bit = 0;
    return p;
}

TEST_F(ControlsPage, FishingRowsInOrder) {
    start(&inp_profile_fishing, "stick_steering = 1\n");
    const MenuPage *p = inp_controls_page();
    ASSERT_EQ(p, &inp_controls_page_record);
    EXPECT_STREQ(p->title, "Controls");
    EXPECT_EQ(p->width, 520);
    EXPECT_EQ(p->label_width, 170);
    EXPECT_EQ(p->row_height, 22);
    EXPECT_EQ(p->item_enabled, nullptr);
    // 18 is two switch rows, seven aim and gun rows, the keyboard reset, stick steering and seven
    // actions.
    ASSERT_EQ(inp_controls_row_count(), 18);
    // Each entry holds the label, the value text, and "1" where Left/Right change the row. Rows
    // with "0" react to Enter alone.
    const std::vector<std::vector<std::string>> rows = {
        {"Test mode", "OFF", "0"},
        {"Service button", "press", "0"},
        {"Gun shot flash", "OFF (no white flash)", "1"},
        {"Gun border", "OFF", "1"},
        {"Aim speed", "150% (stick / keys)", "1"},
        {"Mouse speed", "Direct (crosshair under the pointer)", "1"},
        {"Pad aim deadzone", "12%", "1"},
        {"Gun device", "System pointer (no pointing device found)", "1"},
        {"Gun mapping", "whole desktop (as the system pointer)  (with a gun device)", "1"},
        {"Reset keyboard defaults", "", "0"},
        {"Stick steering", "Medium", "1"},
        {"Insert coin", "5", "0"},
        {"Cast / enter", "Space", "0"},
        {"Reel", "R", "0"},
        {"Select up", "PageUp", "0"},
        {"Select down", "PageDown", "0"},
        {"Service", "9", "0"},
        {"Test", "F2", "0"},
    };
    for (int i = 0; i < 18; i++) {
        EXPECT_EQ(row_name(i), rows[i][0]) << i;
        EXPECT_EQ(row_value(i), rows[i][1]) << i;
        EXPECT_EQ(inp_controls_row_adjustable(i), rows[i][2] == "1") << i;
    }
    // Rows past the end write nothing.
    EXPECT_EQ(row_name(18), "");
    EXPECT_EQ(row_value(-1), "");
    EXPECT_EQ(footer(), (std::vector<std::string>{
                            "Select an action, then press a key/button or move its control.",
                            "Esc cancels. Wheel left/right share one axis binding.",
                            "Pedal direction is learned automatically and saved.",
                            "Gun device: read one gun on its own (two copies of the game, one gun each: Online > "
                            "Second player on this computer).",
                            inp_profile_fishing.help_line1,
                            inp_profile_fishing.help_line2,
                        }));
}

TEST_F(ControlsPage, WheelProfiles) {
    // Four wheel rows with a motor address, the switches, the aim rows, 20 actions.
    start(&test_profile_wide, "ffb_strength = 100\nffb_centering = 200\n");
    // 20 actions, test, service, four wheel rows, seven aim and gun rows, then the reset and stick
    // steering: 35 rows.
    ASSERT_EQ(inp_controls_row_count(), 20 + 1 + 1 + 4 + 7 + 2);
    EXPECT_EQ(row_name(2), "Force feedback");
    EXPECT_EQ(row_value(2), "100% (no FFB wheel bound)");
    EXPECT_EQ(row_name(3), "FFB direction");
    EXPECT_EQ(row_value(3), "normal");
    EXPECT_EQ(row_name(4), "FFB centering");
    EXPECT_EQ(row_value(4), "200%");
    EXPECT_EQ(row_name(5), "FFB road effects");
    EXPECT_EQ(row_value(5), "100%");
    EXPECT_EQ(row_name(6), "Gun shot flash");
    for (int r = 2; r < 6; r++) EXPECT_TRUE(inp_controls_row_adjustable(r)) << r;
    // The cases run in order, each from the value the one before left. Enter steps up and wraps at
    // the top: 100 to 0, then 0 to 10. Left and Right stop at the ends, so Left at OFF stays OFF
    // and Right at 200% stays 200%. The direction row just flips, whichever key is used.
    struct Case {
        int row, delta;
        const char *value, *key, *line;
    } cases[] = {
        {2, 0, "OFF", "ffb_strength", "0"},  // 100 -> 0 on Enter
        {2, -1, "OFF", "ffb_strength", "0"},
        {2, 0, "10% (no FFB wheel bound)", "ffb_strength", "10"},
        {2, 1, "20% (no FFB wheel bound)", "ffb_strength", "20"},
        {3, 1, "reversed", "ffb_invert", "1"},
        {3, 0, "normal", "ffb_invert", "0"},
        {4, 1, "200%", "ffb_centering", "200"},
        {4, 0, "0%", "ffb_centering", "0"},
        {4, -1, "0%", "ffb_centering", "0"},
        {5, 0, "110%", "ffb_road", "110"},
        {5, -1, "100%", "ffb_road", "100"},
    };
    for (const Case &c : cases) {
        inp_controls_row_activate(c.row, c.delta);
        EXPECT_EQ(row_value(c.row), c.value) << c.row << " " << c.delta;
        EXPECT_EQ(saved(cfg, c.key), c.line) << c.key;
    }
    // Rows past the 16 bound actions show their key and capture nothing.
    int a19 = row_of("A19");
    EXPECT_EQ(row_value(a19), "N");
    inp_controls_row_activate(a19, 0);
    EXPECT_EQ(inp_capture_action, -1);
    EXPECT_EQ(footer()[3], "Force feedback: the cabinet's wheel motor, on the bound steering wheel.");

    // Two wheel rows without a motor address.
    static const InputProfile two = wheel_profile_two();
    // The profile is static because it is passed by address: the pointer stays valid through the
    // tear-down and after the test.
    start(&two);
    // 20 actions, two wheel rows, the reset and stick steering; the switch and aim rows are gone.
    ASSERT_EQ(inp_controls_row_count(), 20 + 2 + 2);
    EXPECT_EQ(row_name(0), "Force feedback");
    EXPECT_EQ(row_name(1), "FFB direction");
    EXPECT_EQ(row_name(2), "Reset keyboard defaults");
    EXPECT_EQ(row_name(3), "Stick steering");
    EXPECT_EQ(row_name(4), "Coin");
    EXPECT_EQ(row_value(6), "A / axis 0");  // wheel left shows the default steering axis
    EXPECT_EQ(footer().size(), 6u);         // no gun line without aim
}

// Row, start value, Left/Right/Enter, then the value text and the file's line.
TEST_F(ControlsPage, RowChanges) {
    start(&inp_profile_fishing, "# mine\nunknown = kept\n");
    // set puts the start value straight into the global before the key is applied, so the cases do
    // not depend on each other's order and the start value itself is not saved.
    struct Case {
        const char *row;
        std::function<void()> set;
        int delta;
        const char *value, *key, *line;
    };
    // Each helper returns a closure that holds v by value, so it still works when the loop calls
    // it later.
    auto aim = [](int v) { return [v] { inp_aim_speed = v; }; };
    auto mouse = [](int v) { return [v] { inp_mouse_speed = v; }; };
    auto dz = [](int v) { return [v] { inp_aim_deadzone = v; }; };
    auto flash = [](int v) { return [v] { inp_gun_flash = v; }; };
    auto border = [](int v) { return [v] { disp_gun_border = v; }; };
    auto map = [](int v) { return [v] { inp_gun_map = v; }; };
    auto stick = [](int v) { return [v] { inp_stick_steering = v; }; };
    // Aim speed: Enter adds 50 (150 to 200), stops at 300 (280 to 300) and from there wraps to 50,
    // while Left/Right move by 10 and stop at 50 and 300. The deadzone does the same with a Right
    // step of 2 and a top of 40. Mouse speed, flash, border and mapping go round both ways, so
    // Left from border 0 gives 6. Stick steering wraps on Enter only.
    const Case cases[] = {
        {"Aim speed", aim(280), 0, "300% (stick / keys)", "aim_speed", "300"},
        {"Aim speed", aim(300), 0, "50% (stick / keys)", "aim_speed", "50"},
        {"Aim speed", aim(150), 0, "200% (stick / keys)", "aim_speed", "200"},
        {"Aim speed", aim(300), 1, "300% (stick / keys)", "aim_speed", "300"},
        {"Aim speed", aim(50), -1, "50% (stick / keys)", "aim_speed", "50"},
        {"Aim speed", aim(150), -1, "140% (stick / keys)", "aim_speed", "140"},
        {"Mouse speed", mouse(100), 1, "125% (crosshair moves 125% as far)", "mouse_speed", "125"},
        {"Mouse speed", mouse(100), -1, "300% (crosshair moves 300% as far)", "mouse_speed", "300"},
        {"Mouse speed", mouse(300), 0, "Direct (crosshair under the pointer)", "mouse_speed", "100"},
        {"Mouse speed", mouse(175), -1, "125% (crosshair moves 125% as far)", "mouse_speed", "125"},
        {"Pad aim deadzone", dz(38), 0, "40%", "aim_deadzone", "40"},
        {"Pad aim deadzone", dz(40), 0, "0%", "aim_deadzone", "0"},
        {"Pad aim deadzone", dz(0), -1, "0%", "aim_deadzone", "0"},
        {"Pad aim deadzone", dz(12), 1, "14%", "aim_deadzone", "14"},
        {"Gun shot flash", flash(0), 0, "100% (as the arcade)", "gun_flash_pct", "100"},
        {"Gun shot flash", flash(100), 1, "75%", "gun_flash_pct", "75"},
        {"Gun shot flash", flash(100), -1, "OFF (no white flash)", "gun_flash_pct", "0"},
        {"Gun border", border(0), 1, "1%", "gun_border", "1"},
        {"Gun border", border(0), -1, "6%", "gun_border", "6"},
        {"Gun border", border(6), 0, "OFF", "gun_border", "0"},
        {"Gun mapping", map(0), 1, "this window's monitor  (with a gun device)", "gun_map", "1"},
        {"Gun mapping", map(0), -1, "this window  (with a gun device)", "gun_map", "2"},
        {"Gun mapping", map(2), 0, "whole desktop (as the system pointer)  (with a gun device)", "gun_map", "0"},
        {"Stick steering", stick(1), 1, "Smooth", "stick_steering", "2"},
        {"Stick steering", stick(1), -1, "Linear", "stick_steering", "0"},
        {"Stick steering", stick(3), 0, "Linear", "stick_steering", "0"},
        {"Stick steering", stick(2), 0, "Very smooth", "stick_steering", "3"},
    };
    for (const Case &c : cases) {
        c.set();
        // Looked up after set, so the row number belongs to the page as it is now.
        int row = row_of(c.row);
        std::string log = activate(row, c.delta);
        EXPECT_EQ(row_value(row), c.value) << c.row << " " << c.delta;
        EXPECT_EQ(saved(cfg, c.key), c.line) << c.row << " " << c.delta;
        // The log text is compared for stick steering alone; for the other rows the value and the
        // file line are what counts.
        if (std::string(c.row) == "Stick steering") {
            EXPECT_EQ(log, std::string("[INPUT] stick steering = ") + c.value + " (saved)\n");
        }
    }
    // The bounds of the stick steering: nothing happens, nothing is logged.
    int row = row_of("Stick steering");
    inp_stick_steering = 0;
    EXPECT_EQ(activate(row, -1), "");
    EXPECT_EQ(row_value(row), "Linear");
    inp_stick_steering = 3;
    EXPECT_EQ(activate(row, 1), "");
    EXPECT_EQ(row_value(row), "Very smooth");
    EXPECT_EQ(saved(cfg, "stick_steering"), "3");  // (from the last table case)
    // The flash reaches the frame build and the mapping the host.
    EXPECT_EQ(inp_gun_flash_pct(), 0);
    // Left/Right on rows that are not adjustable do nothing.
    inp_test_latch = 0;
    // Row 0 is the test switch: Enter would flip the latch and close the menu, Right must do
    // neither.
    inp_controls_row_activate(0, 1);
    EXPECT_EQ(inp_test_latch, 0);
    std::vector<std::string> lines = read_lines(cfg);
    ASSERT_GE(lines.size(), 2u);
    // Each case above rewrote the file. The comment and the unknown key have to come through all
    // those saves unchanged and in their place at the top.
    EXPECT_EQ(lines[0], "# mine");
    EXPECT_EQ(lines[1], "unknown = kept");
}

// The start values differ from the defaults in three places, two keys and the steering curve, and
// these are the three lines the reset has to log. Reset leaves alone whatever already has its
// default.
TEST_F(ControlsPage, TestServiceAndReset) {
    start(&inp_profile_fishing, "key_coin = X\nkey_reel = T\nstick_steering = 3\njoy_button_coin = 4\n");
    EXPECT_EQ(row_value(row_of("Insert coin")), "X / button 4");
    ASSERT_TRUE(menu_is_open());
    EXPECT_EQ(activate(0, 0), "[INPUT] test switch ON\n");
    EXPECT_EQ(inp_test_latch, 1);
    EXPECT_FALSE(menu_is_open());
    EXPECT_EQ(row_value(0), "ON");
    // The switch rows close the menu when used, so it is opened again before the next one;
    // otherwise the check that it closed would prove nothing.
    menu_set_open(true);
    EXPECT_EQ(activate(0, 0), "[INPUT] test switch OFF\n");
    menu_set_open(true);
    // Cleared first, so the 12 below can only come from the service row.
    inp_service_hold = 0;
    activate(1, 0);
    EXPECT_EQ(inp_service_hold, 12);
    EXPECT_FALSE(menu_is_open());

    std::string log = activate(row_of("Reset keyboard defaults"), 0);
    EXPECT_EQ(log,
              "[INPUT] Insert coin = 5 (saved)\n"
              "[INPUT] Reel = R (saved)\n"
              "[INPUT] stick steering = Medium (saved)\n");
    // The reset also writes the defaults to the file, so the old X does not return at the next
    // start.
    EXPECT_EQ(saved(cfg, "key_coin"), "5");
    EXPECT_EQ(saved(cfg, "stick_steering"), "1");
    EXPECT_EQ(row_value(row_of("Insert coin")), "5 / button 4");  // buttons are not reset
    EXPECT_EQ(activate(row_of("Reset keyboard defaults"), 0), "");  // nothing left to reset
}

// A settings file that cannot be replaced: the value holds for the run, the
// line says so and the old file stays byte for byte.
TEST_F(ControlsPage, FileThatCannotBeReplaced) {
    // The file is larger than the limit below; the log lines are not.
    start(&inp_profile_fishing, "# mine" + std::string(300, '-') + "\nstick_steering = 1\n");
    // Taken before the limit is set, for the byte comparison at the end.
    std::string before = read_file(cfg);
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // The settings file is over 300 bytes, so writing a new copy of it runs into the 200 byte
    // limit. Only the soft limit is lowered; the hard one is kept so that the soft one can be
    // raised again below.
    struct rlimit small = {200, old_limit.rlim_max};
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it turns
    // into a failed write, the error under test.
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string log = activate(row_of("Stick steering"), 1);
    // Set directly, so the reset has a non-default curve to change and log: 3 back to Medium.
    inp_stick_steering = 3;
    std::string reset_log = activate(row_of("Reset keyboard defaults"), 0);
    inp_controls_row_activate(row_of("Aim speed"), 1);
    testing::internal::CaptureStderr();
    inp_bind_key(0, SDL_SCANCODE_Q);
    std::string bind_log = testing::internal::GetCapturedStderr();
    // The limit and the handler are put back before the first check, since test output that goes
    // to a file would fall under the same limit.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    EXPECT_EQ(log, "[INPUT] stick steering = Smooth (not saved)\n");
    EXPECT_EQ(reset_log, "[INPUT] stick steering = Medium (not saved)\n");
    EXPECT_EQ(bind_log, "[INPUT] " + std::string(inp_profile->actions[0].label) + " = Q (not saved)\n");
    EXPECT_EQ(inp_bound_keys[0], SDL_SCANCODE_Q);   // held for the run
    // Right added 10 to the default 150, although the save failed.
    EXPECT_EQ(inp_aim_speed, 160);
    EXPECT_EQ(read_file(cfg), before);
}

// Enter on an action row starts a capture, and the menu then gives the next input to the row
// instead of moving about. The test goes through the ways a capture ends: Escape, a bound key and
// a closed menu.
TEST_F(ControlsPage, KeyCapture) {
    start(&inp_profile_fishing);
    int row = row_of("Cast / enter");
    inp_controls_row_activate(row, 0);
    EXPECT_TRUE(menu_capture_active());
    EXPECT_EQ(row_value(row), "press key or button...");
    EXPECT_EQ(row_value(row_of("Reel")), "R");
    // A held key repeating binds nothing; Escape cancels and logs nothing.
    EXPECT_EQ(key(SDL_SCANCODE_RETURN, true), "");
    // The Enter that opened the capture may still be held down. If its repeats counted, the row
    // would be bound to Return at once.
    EXPECT_TRUE(menu_capture_active());
    EXPECT_EQ(key(SDL_SCANCODE_ESCAPE), "");
    EXPECT_FALSE(menu_capture_active());
    // During a capture Escape ends only the capture; the menu stays open.
    EXPECT_TRUE(menu_is_open());
    EXPECT_EQ(row_value(row), "Space");
    EXPECT_EQ(saved(cfg, "key_trigger"), "(none)");
    // A new press binds.
    inp_controls_row_activate(row, 0);
    EXPECT_EQ(key(SDL_SCANCODE_X), "[INPUT] Cast / enter = X (saved)\n");
    EXPECT_FALSE(menu_capture_active());
    EXPECT_EQ(inp_capture_action, -1);
    EXPECT_EQ(row_value(row), "X");
    EXPECT_EQ(saved(cfg, "key_trigger"), "X");
    // The Reel row waits for a key, a button or a move.
    int reel = row_of("Reel");
    inp_controls_row_activate(reel, 0);
    EXPECT_EQ(row_value(reel), "key, button or move control...");
    // Axis binding 1 is the gas. SteeringCapture shows 0 for the steering and 2 for the brake.
    EXPECT_EQ(inp_capture_axis, 1);
    // Closing the menu cancels.
    menu_set_open(false);
    // Both are back at -1, so a press made after the menu is opened again cannot land on this row.
    EXPECT_EQ(inp_capture_action, -1);
    EXPECT_EQ(inp_capture_axis, -1);
    EXPECT_EQ(row_value(reel), "R");
}

// Buttons of a raw joystick and of a game controller.
TEST_F(ControlsPage, ButtonCapture) {
    start(&inp_profile_fishing);
    // The numbers are axes and buttons. This device is handled as a raw joystick and gets a slot
    // in inp_joysticks; the pad below is opened as a game controller in inp_pads.
    int wheel_index = kit_attach_wheel("button box", 2, 6);
    std::string wheel_guid = kit_guid(wheel_index);
    int pad_index = kit_attach_pad("capture pad");
    std::string pad_guid = kit_guid(pad_index);
    pump();
    ASSERT_NE(inp_joysticks[0].handle, nullptr);
    ASSERT_NE(inp_pads[0].handle, nullptr);
    // Built after the pump, because the handles exist only once the added events were handled. The
    // pad's button is pressed through its underlying joystick, so the saved number is the raw
    // button index.
    struct Case {
        SDL_Joystick *joy;
        int button;
        const char *row, *key, *value;
        std::string guid;
    } cases[] = {
        {inp_joysticks[0].handle, 5, "Insert coin", "coin", "5 / button 5", wheel_guid},
        {SDL_GameControllerGetJoystick(inp_pads[0].handle), 3, "Select up", "op_up", "PageUp / button 3", pad_guid},
    };
    for (const Case &c : cases) {
        int row = row_of(c.row);
        inp_controls_row_activate(row, 0);
        // A virtual button's new state becomes an event at the next SDL_JoystickUpdate, so the two
        // calls go together.
        SDL_JoystickSetVirtualButton(c.joy, c.button, 1);
        SDL_JoystickUpdate();
        testing::internal::CaptureStderr();
        pump();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(menu_capture_active()) << c.row;
        EXPECT_EQ(row_value(row), c.value);
        EXPECT_EQ(saved(cfg, std::string("joy_button_") + c.key), std::to_string(c.button));
        // The device's GUID is saved beside the number, which ties the button to this joystick and
        // not to whichever one has a button 5.
        EXPECT_EQ(saved(cfg, std::string("joy_button_") + c.key + "_guid"), c.guid);
        // Released and pumped, so no button is still down when the next case starts its capture.
        SDL_JoystickSetVirtualButton(c.joy, c.button, 0);
        SDL_JoystickUpdate();
        pump();
    }
}

// The Reel as a gas axis, either way; smaller moves bind nothing.
TEST_F(ControlsPage, ReelAxisCapture) {
    // A move counts from the value at the start of the capture, and 6000 is the least that binds.
    // Resting at 20000, 14001 is a move of 5999 and does nothing, while 14000 is one of 6000 and
    // binds. The sign of the move gives the direction: up is positive, down is negative.
    struct Case {
        int16_t rest, small, big;
        const char *text, *log;
        int direction;
    } cases[] = {
        {0, 5999, 6000, "1 positive", "[INPUT] gas bound to pedals axis 1 (+)\n", 1},
        {20000, 14001, 14000, "1 negative", "[INPUT] gas bound to pedals axis 1 (-)\n", -1},
    };
    for (const Case &c : cases) {
        start(&inp_profile_fishing);
        int index = kit_attach_wheel("pedals", 3, 4);
        std::string guid = kit_guid(index);
        pump();
        SDL_Joystick *j = inp_joysticks[0].handle;
        ASSERT_NE(j, nullptr);
        // The rest position is set and pumped before the row is activated, so that the capture
        // takes it as its start value.
        SDL_JoystickSetVirtualAxis(j, 1, c.rest);
        SDL_JoystickUpdate();
        pump();
        // Filled with non-zero values beforehand, so learned being 0 below shows that the new
        // binding threw the old pedal range away.
        inp_pedal_gas = PedalState{1, 5, 1};
        int reel = row_of("Reel");
        inp_controls_row_activate(reel, 0);
        SDL_JoystickSetVirtualAxis(j, 1, c.small);
        SDL_JoystickUpdate();
        testing::internal::CaptureStderr();
        pump();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(menu_capture_active());
        SDL_JoystickSetVirtualAxis(j, 1, c.big);
        SDL_JoystickUpdate();
        testing::internal::CaptureStderr();
        pump();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log);
        EXPECT_FALSE(menu_capture_active());
        EXPECT_EQ(inp_bind_gas.axis, 1);
        EXPECT_EQ(inp_bind_gas.direction, c.direction);
        // A pedal stores which way it was pressed in direction; invert is for the steering.
        EXPECT_EQ(inp_bind_gas.invert, 0);
        EXPECT_EQ(inp_pedal_gas.learned, 0);
        EXPECT_EQ(row_value(reel), "R / axis 1");
        EXPECT_EQ(inp_bound_keys[2], SDL_SCANCODE_R);  // not bound as a key
        EXPECT_EQ(saved(cfg, "joy_gas"), c.text);
        EXPECT_EQ(saved(cfg, "joy_gas_guid"), guid);
        // The shape is the count of axes and buttons: 3 and 4 give "A3B4".
        EXPECT_EQ(saved(cfg, "joy_gas_shape"), "A3B4");
        // Detached so that slot 0 is free for the next case. The binding itself stays, and the row
        // marks it as disconnected.
        kit_detach(SDL_JoystickInstanceID(j));
        pump();
        EXPECT_EQ(row_value(reel), "R / axis 1 (disconnected)");
    }
}

// Wheel left turned right binds the steering inverted; the wheel-right row
// shows the prompt while the axis is captured, then the same axis.
TEST_F(ControlsPage, SteeringCapture) {
    start(&test_profile_wide);
    kit_attach_wheel("wheel", 4, 8);
    pump();
    SDL_Joystick *j = inp_joysticks[0].handle;
    ASSERT_NE(j, nullptr);
    // Both rows show the same steering binding, so a capture started on one changes the text of
    // both.
    int left = row_of("Left"), right = row_of("Right");
    EXPECT_EQ(row_value(right), "D / axis 0");
    inp_controls_row_activate(left, 0);
    EXPECT_EQ(inp_capture_axis, 0);
    EXPECT_EQ(row_value(left), "key, button or move control...");
    EXPECT_EQ(row_value(right), "D / move wheel...");
    // The axis goes up while the Left row is waiting. The steering takes up as right, so the
    // binding has to be inverted.
    SDL_JoystickSetVirtualAxis(j, 2, 9000);
    SDL_JoystickUpdate();
    testing::internal::CaptureStderr();
    pump();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[INPUT] wheel bound to wheel axis 2\n");
    EXPECT_EQ(row_value(right), "D / axis 2 (inv)");
    EXPECT_EQ(row_value(left), "A / axis 2 (inv)");
    EXPECT_EQ(saved(cfg, "joy_steer"), "2 invert");
    EXPECT_EQ(saved(cfg, "joy_steer_shape"), "A4B8");
    // From the wheel-right row turning right is not inverted.
    inp_controls_row_activate(right, 0);
    // This capture started with the axis at 9000, so 30000 is a move of +21000, well over the
    // needed 6000.
    SDL_JoystickSetVirtualAxis(j, 2, 30000);
    SDL_JoystickUpdate();
    pump();
    EXPECT_EQ(saved(cfg, "joy_steer"), "2");
    // The brake: another binding with its own prompt.
    int brake = row_of("Brake");
    inp_controls_row_activate(brake, 0);
    EXPECT_EQ(inp_capture_axis, 2);
    // From rest at 0 this is a move of -7000, so the brake gets the negative direction.
    SDL_JoystickSetVirtualAxis(j, 3, -7000);
    SDL_JoystickUpdate();
    testing::internal::CaptureStderr();
    pump();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[INPUT] brake bound to wheel axis 3 (-)\n");
    EXPECT_EQ(saved(cfg, "joy_brake"), "3 negative");
    EXPECT_EQ(row_value(brake), "S / axis 3");
}

// A joystick plugged in during a capture binds only on a real move of its
// own, not on the difference from the start value of the one it replaced.
TEST_F(ControlsPage, JoystickPluggedDuringCapture) {
    start(&inp_profile_fishing);
    kit_attach_wheel("first", 2, 2);
    pump();
    SDL_Joystick *a = inp_joysticks[0].handle;
    ASSERT_NE(a, nullptr);
    SDL_JoystickSetVirtualAxis(a, 0, 20000);  // the first one rests far from 0
    SDL_JoystickUpdate();
    pump();
    inp_controls_row_activate(row_of("Reel"), 0);
    // The start values are kept by slot and axis, not by device, which is why a new joystick in
    // the same slot needs its own.
    EXPECT_EQ(inp_capture_start[0][0], 20000);
    // It goes; another, resting at 0, takes its slot.
    kit_detach(SDL_JoystickInstanceID(a));
    pump();
    EXPECT_EQ(inp_joysticks[0].handle, nullptr);
    kit_attach_wheel("second", 2, 2, 0x0303);
    pump();
    SDL_Joystick *b = inp_joysticks[0].handle;
    ASSERT_NE(b, nullptr);
    // The start value is taken anew when the slot is filled. With the old 20000 the small move to
    // 1000 below would count as -19000 and bind the gas.
    EXPECT_EQ(inp_capture_start[0][0], 0);
    SDL_JoystickSetVirtualAxis(b, 0, 1000);
    SDL_JoystickUpdate();
    testing::internal::CaptureStderr();
    pump();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(menu_capture_active());
    // Measured from the new start value 0, 7000 passes the 6000 limit and binds.
    SDL_JoystickSetVirtualAxis(b, 0, 7000);
    SDL_JoystickUpdate();
    testing::internal::CaptureStderr();
    pump();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[INPUT] gas bound to second axis 0 (+)\n");
}

// Three evdev stand-ins: the device row steps through them and the system
// pointer, saves the choice, and marks activity and unreadable devices.
TEST_F(ControlsPage, GunDevices) {
    start(&inp_profile_fishing);
    int row = row_of("Gun device");
    EXPECT_EQ(row_value(row), "System pointer (no pointing device found)");
    add_gun(gun_dir, "event0", "Gun A");
    add_gun(gun_dir, "event1", "Gun B");
    add_gun(gun_dir, "event2", "Gun C", true);
    // The list is refreshed at most every 3 s (the last time just now).
    inp_gun_list_ticks = SDL_GetTicks();
    EXPECT_EQ(row_value(row), "System pointer (no pointing device found)");
    inp_gun_list_ticks = SDL_GetTicks() - 3000;
    EXPECT_EQ(row_value(row), "System pointer (every mouse and gun) -- 3 found, Left/Right picks one");
    // The choices form a ring of the system pointer and the three devices, so Left from the system
    // pointer reaches the last one.
    EXPECT_EQ(activate(row, -1), "[INPUT] gun device: Gun C\n");
    // The choice is saved by the device's unique string and not as "event2", since event numbers
    // can change when devices are plugged in again.
    EXPECT_EQ(saved(cfg, "gun_device"), "evdev:uniq-Gun C");
    EXPECT_EQ(row_value(row), "3 of 3: Gun C");
    // With a device selected the mapping is in use, so its "(with a gun device)" hint is gone.
    EXPECT_EQ(row_value(row_of("Gun mapping")), "whole desktop (as the system pointer)");
    EXPECT_EQ(activate(row, 1), "[INPUT] gun device: the system pointer\n");
    // Going back to the system pointer writes an empty value; the line itself stays in the file.
    EXPECT_EQ(saved(cfg, "gun_device"), "");
    // -1 stands for the system pointer; devices count from 0, while the row shows them from 1.
    EXPECT_EQ(gun_selected(), -1);
    EXPECT_EQ(activate(row, 1), "[INPUT] gun device: Gun A\n");
    EXPECT_EQ(row_value(row), "1 of 3: Gun A");
    activate(row, 0);
    EXPECT_EQ(row_value(row), "2 of 3: Gun B");
    activate(row, -1);
    activate(row, -1);
    EXPECT_EQ(gun_selected(), -1);

    // Activity on the FIFO device shows once.
    activate(row, -1);
    ASSERT_EQ(gun_selected(), 2);
    // Opening a FIFO for writing with O_NONBLOCK fails when nobody has it open for reading, so
    // success also shows that selecting the device opened it.
    int w = open((gun_dir + "/event2").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(w, 0);
    struct input_event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = EV_ABS;
    ev.code = ABS_X;
    ev.value = 100;
    // Evdev is read in whole input_event records, so the full struct goes in with one write.
    ASSERT_EQ(write(w, &ev, sizeof ev), (ssize_t)sizeof ev);
    gun_poll();
    // Reading the row uses up the activity mark, so the second read has none. Nothing that reads
    // row texts, row_of included, may come between the poll and this line.
    EXPECT_EQ(row_value(row), "3 of 3: Gun C  <- moving");
    EXPECT_EQ(row_value(row), "3 of 3: Gun C");
    close(w);
    // A device whose reads fail is shown as unreadable.
    int dirfd = open(gun_dir.c_str(), O_RDONLY | O_DIRECTORY);
    // dup2 puts a directory under the descriptor number the device already holds. Reading a
    // directory fails, so the next poll meets a read error without the device list being touched.
    ASSERT_GE(dup2(dirfd, gun_device_at(2)->fd), 0);
    close(dirfd);
    gun_poll();
    EXPECT_EQ(row_value(row), "3 of 3: Gun C (cannot read it)");
}

// Devices that cannot be read for want of permission: the row and the
// footer say so.
TEST_F(ControlsPage, GunPermissionMessage) {
    // Root is needed to give up root: the child below makes a file only root can read and then
    // becomes an ordinary user.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make an unreadable device";
    // The same test body runs twice. The parent starts it again as a child process, and the child
    // takes this branch, because dropping root cannot be undone for the tests that follow.
    if (test_child_mode()) {
        start(&inp_profile_fishing);
        // The directory stays open to everyone, so the new user can list it and is stopped by the
        // mode of the file alone.
        chmod(gun_dir.c_str(), 0755);
        std::string locked = gun_dir + "/event0";
        write_file(locked, "");
        chmod(locked.c_str(), 0600);
        // Groups first, then the group id, the user id last: after setuid the process no longer
        // has the right to change the other two.
        child_check(setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0, "cannot drop to nobody");
        // Makes the list due for a refresh, so reading the row scans the directory as the new
        // user.
        inp_gun_list_ticks = 0;
        std::string v = row_value(row_of("Gun device"));
        child_check(v == "System pointer (no device can be read: see below)", "row [%s]", v.c_str());
        std::string want = "Gun device: no permission to read " + locked +
                           ": add your user to the 'input' group (sudo usermod -aG input $USER, then log in again)";
        std::vector<std::string> f = footer();
        child_check(f.size() == 6 && f[3] == want, "footer [%s]", f.size() > 3 ? f[3].c_str() : "");
        fflush(stderr);
        // Leaves at once, without the fixture's tear-down or exit handlers, which would run as the
        // wrong user. _exit does not flush stdio, hence the fflush before it.
        _exit(0);
    }
    ChildRun r = run_self_child("perm", {});
    EXPECT_EQ(r.status, 0) << r.err;
}

// The fake clock in nanoseconds, shared by the functions below.
uint64_t fake_ns = 1000000000ull;
// Each reading moves the clock on by a microsecond, so a loop that waits for a point in time comes
// to its end without real waiting.
uint64_t fake_now() { return fake_ns += 1000; }
// Milliseconds to nanoseconds: a sleep of 16 adds 16000000 and returns at once.
void fake_sleep(uint32_t ms) { fake_ns += (uint64_t)ms * 1000000; }
void fake_swap() {}
int fake_interval(int) { return 0; }
const HostPacingPorts fake_ports = {fake_now, fake_sleep, fake_swap, fake_interval};

// Through the host's frame with the menu open on this page: a virtual
// joystick attached during a capture opens its slot and binds on its move;
// removed, it closes its slot.
TEST_F(ControlsPage, HotPlugThroughTheHostWithTheMenuOpen) {
    start(&inp_profile_fishing);
    // Set before host_pacing_setup, so that the pacing runs on the fake clock from the start.
    host_pacing_set_ports(&fake_ports);
    // Captured only to keep the start-up messages of the display and pacing out of the test
    // output.
    testing::internal::CaptureStderr();
    disp_load_settings(cfg.c_str(), 0, 0);
    host_picture_texture_create();
    host_pacing_setup();
    testing::internal::GetCapturedStderr();
    host_picture_box = {0, 0, 640, 480};
    int reel = row_of("Reel");
    // The Reel row is the selected one, so the Enter pushed below starts its capture.
    menu_select(3, reel);
    menu_set_open(true);
    SDL_Event enter;
    SDL_zero(enter);
    enter.type = SDL_KEYDOWN;
    enter.key.keysym.scancode = SDL_SCANCODE_RETURN;
    // Goes into SDL's queue, unlike key(), so that the host's own event loop has to fetch it and
    // pass it to the menu.
    SDL_PushEvent(&enter);
    host_frame_step(true);
    EXPECT_EQ(inp_capture_action, 2);
    kit_attach_wheel("late wheel", 2, 2);
    testing::internal::CaptureStderr();
    host_frame_step(false);
    // Position 0 means the log begins with this text; what follows it is left open.
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("[INPUT] raw 0: late wheel"), 0u);
    SDL_Joystick *j = inp_joysticks[0].handle;
    ASSERT_NE(j, nullptr);
    EXPECT_TRUE(menu_is_open());
    EXPECT_TRUE(menu_capture_active());
    // No SDL_JoystickUpdate here: the next host frame has to pick the move up by itself.
    SDL_JoystickSetVirtualAxis(j, 1, -9000);
    testing::internal::CaptureStderr();
    host_frame_step(false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[INPUT] gas bound to late wheel axis 1 (-)\n");
    EXPECT_FALSE(menu_capture_active());
    EXPECT_EQ(saved(cfg, "joy_gas"), "1 negative");
    kit_detach(SDL_JoystickInstanceID(j));
    host_frame_step(false);
    EXPECT_EQ(inp_joysticks[0].handle, nullptr);
    EXPECT_EQ(row_value(reel), "R / axis 1 (disconnected)");
    EXPECT_TRUE(menu_is_open());
    // Puts the default ports back, so later tests in this process do not run on the fake clock.
    host_pacing_set_ports(nullptr);
}

// Every changed value, read afresh by the input start-up, shows the same.
TEST_F(ControlsPage, ValuesLoadBackTheSame) {
    start(&test_profile_wide);
    kit_attach_wheel("wheel", 4, 8);
    pump();
    SDL_Joystick *j = inp_joysticks[0].handle;
    ASSERT_NE(j, nullptr);
    // Finds the row anew for each change, so the list below reads by label and does not rest on
    // row numbers.
    auto act = [](const char *label, int delta) { inp_controls_row_activate(row_of(label), delta); };
    act("Force feedback", -1);
    act("FFB direction", 0);
    act("FFB centering", 1);
    act("FFB road effects", -1);
    act("Gun shot flash", -1);
    act("Aim speed", 1);
    act("Mouse speed", 1);
    act("Pad aim deadzone", 0);
    act("Gun mapping", 1);
    act("Stick steering", 1);
    act("Gas", 0);
    SDL_JoystickSetVirtualAxis(j, 1, -8000);
    SDL_JoystickUpdate();
    pump();
    act("Coin", 0);
    key(SDL_SCANCODE_K);
    act("Trigger", 0);
    SDL_JoystickSetVirtualButton(j, 7, 1);
    SDL_JoystickUpdate();
    pump();
    std::vector<std::string> shown;
    // Taken while the values are still those the page set in memory, to compare with what the file
    // gives back.
    for (int i = 0; i < inp_controls_row_count(); i++) shown.push_back(row_value(i));
    // Starts the input again from the settings file. A value that was held for the run but not
    // written, or written in a form the loader reads otherwise, would show a different row text.
    start(&test_profile_wide);
    std::vector<std::string> loaded;
    for (int i = 0; i < inp_controls_row_count(); i++) loaded.push_back(row_value(i));
    EXPECT_EQ(loaded, shown);
    // These fixed texts make sure the changes took place; two equal lists of untouched defaults
    // would also pass the comparison above. The wheel is still attached, so no row says
    // disconnected.
    EXPECT_EQ(shown[row_of("Gas")], "W / axis 1");
    EXPECT_EQ(shown[row_of("Coin")], "K");
    EXPECT_EQ(shown[row_of("Trigger")], "Space / button 7");
    EXPECT_EQ(shown[row_of("Stick steering")], "Smooth");
}

// A whole window run: Controls rows changed by script, then File > Exit; a
// second run steps on from the saved values.
TEST(ControlsRun, ScriptedChangesAreSaved) {
    std::string dir = test_scratch_dir("controls_run");
    RomsetOptions opt;
    opt.boot = read_bytes(kit_path("vblank", ".bin"));
    std::string error;
    ASSERT_TRUE(romset_write(dir + "/extracted", opt, &error)) << error;
    write_file(dir + "/qfish.cfg", "# my settings\nunknown_key = kept\n");
    // Controls (page 3) row 4 (aim speed) Right, row 10 (stick steering)
    // Right, then File > Exit.
    std::vector<std::string> env = {"QP7_MENU_AT=2:3:4", "QP7_MENU_KEYS=rddddddrpppddo", "SDL_VIDEODRIVER=offscreen",
                                    "SDL_AUDIODRIVER=dummy", "LP_NUM_THREADS=1"};
    // Indexed by run, so entry 0 is not used. In the key script each r is one Right, and the six
    // d's between them lead from row 4 to row 10.
    const char *curves[] = {"", "Smooth", "Very smooth"};
    for (int run = 1; run <= 2; run++) {
        // timeout ends a run that hangs after 30 seconds and then returns a non-zero status, so a
        // script that never reaches Exit fails the test.
        ProcessResult r = run_process("/usr/bin/timeout", {"30", QP7_BIN, "--window", "1"}, dir, env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("[HOST] quit\n"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::string("[INPUT] stick steering = ") + curves[run] + " (saved)\n"),
                  std::string::npos)
            << r.err;
        std::vector<std::string> lines = read_lines(dir + "/qfish.cfg");
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "# my settings");
        EXPECT_EQ(lines[1], "unknown_key = kept");
        // The second run can reach 170 and curve 3 only by starting from the saved 160 and 2; from
        // the defaults it would end at 160 and 2 again.
        EXPECT_EQ(saved(dir + "/qfish.cfg", "aim_speed"), run == 1 ? "160" : "170");
        EXPECT_EQ(saved(dir + "/qfish.cfg", "stick_steering"), run == 1 ? "2" : "3");
    }
}

}  // namespace
