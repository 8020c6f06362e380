/*
 * Gives the input tests a controlled world: made-up keys and pointer, one real SDL window, virtual
 * pads and a wide profile. SDL and the window come up once per process, while SetUp and TearDown
 * reset the shared input state around each test. A test writes to the global fake, which the input
 * side reads through fake_source, and calls start to load settings and initialise a profile. Pads
 * are opened through SDL and then placed in slots by hand.
 */
#include "inp_test_util.h"

#include <unistd.h>

#include <cstring>

#include "controls/gun_evdev.h"
#include "controls/inp_bindings.h"
#include "controls/inp_devices.h"
#include "controls/inp_sample.h"
#include "controls/inp_state.h"
#include "core/inp_words.h"
#include "base/settings.h"
#include "support/test_files.h"

#if __has_include("host/screens.h")
// The host's picture module maps the pointer over host_picture_box of
// host_window: give it a 640 x 480 window whose picture fills it.
#include "host/display.h"
#include "host/host.h"
#include "controls/inp_pointer.h"
#include "host/picture.h"
#define INP_TEST_HOST_PICTURE 1
#endif

FakeDevices fake;

namespace {
// Hands out the live array rather than a copy, so a later press() shows at the next read.
const uint8_t *fake_keys(int *count) {
    *count = SDL_NUM_SCANCODES;
    return fake.keys;
}
uint32_t fake_mouse(int *x, int *y) {
    *x = fake.x;
    *y = fake.y;
    return fake.buttons;
}
int fake_focus() { return fake.focus; }
const InpStateSource fake_source = {fake_keys, fake_mouse, fake_focus};

SDL_Window *test_window;

void sdl_up() {
    static bool up = false;
    if (up) return;
    // Set before the asserts, so a failed start is not retried by later tests. A failed ASSERT
    // leaves only this function; SetUp goes on, and GoogleTest then skips the test body.
    up = true;
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS | SDL_INIT_TIMER), 0)
        << SDL_GetError();
    // GL attributes take effect when a window is created, so they must come before
    // SDL_CreateWindow.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    test_window = SDL_CreateWindow("input test", 0, 0, 640, 480, SDL_WINDOW_OPENGL);
    ASSERT_NE(test_window, nullptr) << SDL_GetError();
    SDL_GLContext gl = SDL_GL_CreateContext(test_window);
    ASSERT_NE(gl, nullptr) << SDL_GetError();
    SDL_GL_MakeCurrent(test_window, gl);
#ifdef INP_TEST_HOST_PICTURE
    // The picture fills the window; the host maps the pointer through the
    // same keyboard-and-pointer source as the sampling.
    host_window = test_window;
    setenv("ENG_DISP_NOFIT", "1", 1);
    disp_attach_window(test_window);
    unsetenv("ENG_DISP_NOFIT");
    // Must agree with the 640 x 480 scale in point(): (0.5, 0.5) becomes pixel (320, 240).
    host_picture_box = {0, 0, 640, 480};
    host_set_mouse_probe(inp_mouse_probe);
#endif
}

// Reel wheel-left/right, gas and brake keys, and rows beyond the 16 bound.
constexpr uint32_t P(int n) { return 1u << n; }
// Sixteen rows carry one distinct bit each and together fill a 16-bit word; the wheel, Gas and
// Brake rows carry 0.
const ActionEntry wide_actions[20] = {
    {"Coin", "coin", 34, 0, 0x0001, INP_KIND_BUTTON, P(4), 0},
    {"Trigger", "trigger", 44, 0, 0x0010, INP_KIND_BUTTON, P(0), 1},
    {"Left", "left", 4, 0, 0, INP_KIND_WHEEL_LEFT, 0, 0},
    {"Right", "right", 7, 0, 0, INP_KIND_WHEEL_RIGHT, 0, 0},
    {"Gas", "gas", 26, 0, 0, INP_KIND_GAS, 0, 0},
    {"Brake", "brake", 22, 0, 0, INP_KIND_BRAKE, 0, 0},
    {"Service", "service", 38, 0, 0x0004, INP_KIND_BUTTON, 0, 0},
    {"Test", "test", 59, 0, 0x0008, INP_KIND_BUTTON, 0, 0},
    {"A8", "a8", 30, 0, 0x0020, INP_KIND_BUTTON, 0, 0},
    {"A9", "a9", 31, 0, 0x0040, INP_KIND_BUTTON, 0, 0},
    {"A10", "a10", 32, 0, 0x0080, INP_KIND_BUTTON, 0, 0},
    {"A11", "a11", 33, 0, 0x0100, INP_KIND_BUTTON, 0, 0},
    {"A12", "a12", 9, 0, 0x0200, INP_KIND_BUTTON, 0, 0},
    {"A13", "a13", 10, 0, 0x0400, INP_KIND_BUTTON, 0, 0},
    {"A14", "a14", 11, 0, 0x0800, INP_KIND_BUTTON, 0, 0},
    {"A15", "a15", 13, 0, 0x1000, INP_KIND_BUTTON, 0, 0},
    {"A16", "a16", 14, 0, 0x2000, INP_KIND_BUTTON, P(2), 8},
    {"A17", "a17", 15, 0, 0x4000, INP_KIND_BUTTON, P(3), 16},
    {"A18", "a18", 16, 0, 0x8000, INP_KIND_BUTTON, 0, 0},
    {"A19", "a19", 17, 0, 0x0002, INP_KIND_GAS, 0, 0},
};
}  // namespace

// The 20 must match the length of wide_actions. The header's extern declaration gives this const
// object external linkage.
const InputProfile test_profile_wide = {
    wide_actions, 20, 1, 1023, 511, 12, 200, 100, 25, "capture", "line 1", "line 2",
    inp_deliver_gun, 0x0008, 0x0004, 1, 1, 0xE01234, 2, 0x1, 1000,
};

bool VirtualPad::open() {
    SDL_VirtualJoystickDesc desc;
    memset(&desc, 0, sizeof desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "virtual pad";
    device_index = SDL_JoystickAttachVirtualEx(&desc);
    if (device_index < 0) return false;
    pad = SDL_GameControllerOpen(device_index);
    if (!pad) return false;
    joystick = SDL_GameControllerGetJoystick(pad);
    // A raw trigger axis at 0 is mid-range and would read as about half pulled; value 0 is written
    // as raw -32768.
    trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0);
    trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
    return true;
}

// The set call only stores the value; the update makes SDL take it over. From trigger(), 16384
// arrives as 0 and 32767 as 65534 - 32768 + 1 = 32767.
void VirtualPad::axis(int a, int16_t value) {
    SDL_JoystickSetVirtualAxis(joystick, a, value);
    SDL_JoystickUpdate();
}

// SDL reads a virtual pad's trigger axis -32768..32767 as 0..32767.
void VirtualPad::trigger(int a, int value) { axis(a, (int16_t)(value * 2 - 32768 + (value == 32767 ? 1 : 0))); }

void VirtualPad::button(int b, bool down) {
    SDL_JoystickSetVirtualButton(joystick, b, down ? 1 : 0);
    SDL_JoystickUpdate();
}

void VirtualPad::close() {
    // Read the id first: the joystick belongs to the controller and must not be used once that is
    // closed.
    SDL_JoystickID id = joystick ? SDL_JoystickInstanceID(joystick) : -1;
    if (pad) SDL_GameControllerClose(pad);
    pad = nullptr;
    joystick = nullptr;
    // Device indices shift as devices come and go, so the pad is found again by instance id. An id
    // of -1 skips the loop.
    for (int i = 0; id >= 0 && i < SDL_NumJoysticks(); i++)
        if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    device_index = -1;
}

void InputTest::SetUp() {
    sdl_up();
    dir = test_scratch_dir("input");
    cfg = dir + "/qfish.cfg";
    char buf[4096];
    old_cwd = getcwd(buf, sizeof buf) ? buf : ".";
    ASSERT_EQ(chdir(dir.c_str()), 0);
    memset(&fake, 0, sizeof fake);
    // Together with the zeroed focus, this starts each test with the pointer outside the picture.
    fake.x = fake.y = -1;
    inp_set_state_source(&fake_source);
    unsetenv("ENG_SET");
    unsetenv("ENG_GUN_FLASH");
    unsetenv("QP7_GUN_DEVICE");
    unsetenv("QP7_GUN_MAP");
    unsetenv("QS44_AIMDBG");
    clear_pads();
}

void InputTest::TearDown() {
    clear_pads();
    // A gun a test opened by path is forgotten, so later tests of the same
    // process aim with the pointer again.
    gun_select("");
    for (int i = 0; i < gun_count(); i++) gun_devices[i].opened_by_name = 0;
    gun_rescan();
    inp_set_state_source(nullptr);
    cfg_load(nullptr);
    inp_profile = nullptr;
    inp_motor_hook = nullptr;
    // The next SetUp saves the current directory as old_cwd, so staying in the scratch directory
    // would carry over.
    if (chdir(old_cwd.c_str()) != 0) ADD_FAILURE() << "chdir back";
}

// Empty settings leave the file untouched, so a second start in one test reloads what the first
// run stored.
std::string InputTest::start(const InputProfile *profile, const std::string &settings) {
    if (!settings.empty()) write_file(cfg, settings);
    // Capture begins before cfg_load so that its messages are returned too; GoogleTest allows one
    // stderr capture at a time.
    testing::internal::CaptureStderr();
    cfg_load(cfg.c_str());
    inp_sample_reset();
    inp_buttons = 0;
    inp_init(profile);
    return testing::internal::GetCapturedStderr();
}

void InputTest::point(float x, float y) {
    fake.x = (int)(x * 640.0f);
    fake.y = (int)(y * 480.0f);
    fake.focus = 1;
}

// The slot only borrows the handle; the VirtualPad still owns it and must be open here.
void InputTest::put_pad(int slot, VirtualPad &pad) {
    inp_pads[slot].handle = pad.pad;
    inp_pads[slot].instance_id = SDL_JoystickInstanceID(pad.joystick);
}

// Empties the slots without closing anything; that stays with VirtualPad::close.
void InputTest::clear_pads() {
    for (PadSlot &s : inp_pads) s = {nullptr, -1};
}

std::string InputTest::cfg_text() { return read_file(cfg); }
