/*
 * Attaches and detaches SDL virtual devices and feeds the resulting events to the input code under
 * test. Attaching or detaching alone does not reach that code; kit_pump hands it the events, so
 * tests pump after a batch of changes. Starting comes first and stopping last, which empties the
 * slots while SDL's subsystem is still up.
 */
#include "pads_kit.h"

#include <gtest/gtest.h>

#include "controls/inp_devices.h"

namespace {
int SDLCALL rumble_cb(void *user, Uint16 low, Uint16 high) {
    auto *log = (RumbleLog *)user;
    log->calls++;
    log->low = low;
    log->high = high;
    return 0;
}
}  // namespace

void kit_start() {
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    kit_pump();
}

void kit_stop() {
    // Goes down from the last index, because a detach shifts the higher ones and an upward walk
    // would skip devices.
    for (int i = SDL_NumJoysticks() - 1; i >= 0; i--)
        if (SDL_JoystickIsVirtual(i)) SDL_JoystickDetachVirtual(i);
    kit_pump();
    inp_scan_gamepads();
    inp_scan_joysticks();
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);  // releases the joystick use it took
}

int kit_attach_pad(const char *name, RumbleLog *rumble) {
    SDL_VirtualJoystickDesc d;
    SDL_zero(d);
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = 6;
    d.nbuttons = 15;
    d.button_mask = (1u << 15) - 1;
    d.axis_mask = 0x3F;
    d.vendor_id = 0x1234;
    // Pads of one GUID would share one mapping and its name.
    static Uint16 product = 0x0100;
    // Never reset, so pads of later tests get new ids too; the first is 0x0101.
    d.product_id = ++product;
    d.name = name;
    if (rumble) {
        d.userdata = rumble;
        d.Rumble = rumble_cb;
    }
    int index = SDL_JoystickAttachVirtualEx(&d);
    EXPECT_GE(index, 0) << SDL_GetError();
    return index;
}

// Wheels of one name and product share a GUID, whatever their axes and buttons.
int kit_attach_wheel(const char *name, int axes, int buttons, Uint16 product) {
    SDL_VirtualJoystickDesc d;
    SDL_zero(d);
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_WHEEL;
    d.naxes = (Uint16)axes;
    d.nbuttons = (Uint16)buttons;
    d.vendor_id = 0x1234;
    d.product_id = product;
    d.name = name;
    int index = SDL_JoystickAttachVirtualEx(&d);
    EXPECT_GE(index, 0) << SDL_GetError();
    return index;
}

// Takes the instance id, since device indexes shift as devices come and go.
void kit_detach(SDL_JoystickID id) {
    for (int i = 0; i < SDL_NumJoysticks(); i++)
        if (SDL_JoystickGetDeviceInstanceID(i) == id) {
            ASSERT_EQ(SDL_JoystickDetachVirtual(i), 0) << SDL_GetError();
            return;
        }
    ADD_FAILURE() << "no device with instance " << id;
}

int kit_pump() {
    SDL_Event e;
    int seen = 0;
    SDL_PumpEvents();
    while (SDL_PollEvent(&e)) {
        // A pad's arrival raises both a joystick and a controller event, so the result is not a
        // number of devices.
        if (e.type == SDL_JOYDEVICEADDED || e.type == SDL_JOYDEVICEREMOVED || e.type == SDL_CONTROLLERDEVICEADDED ||
            e.type == SDL_CONTROLLERDEVICEREMOVED)
            seen++;
        inp_on_device_event(&e);
    }
    return seen;
}

std::string kit_guid(int device_index) {
    char text[40];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(device_index), text, sizeof text);
    return text;
}
