// Virtual pads and wheels for the controls tests: SDL's virtual joysticks
// attached and detached through real device events.
#pragma once
#include <SDL2/SDL.h>

#include <string>
#include <vector>

struct RumbleLog {
    int calls = 0;
    Uint16 low = 0, high = 0;
};

// SDL's joystick and game-controller subsystems up and no slot open.
void kit_start();
// Detaches every virtual device, lets the scans close their slots, and
// stops the subsystems.
void kit_stop();
// A game-controller-type virtual device (6 axes, 15 buttons); its device index.
int kit_attach_pad(const char *name, RumbleLog *rumble = nullptr);
// A wheel-type virtual device with the given shape.
int kit_attach_wheel(const char *name, int axes, int buttons, Uint16 product = 0x0202);
// Detaches the virtual device whose instance id is given.
void kit_detach(SDL_JoystickID id);
// Delivers every pending SDL event to inp_on_device_event; the number of
// device events seen.
int kit_pump();
// GUID text of the device at index.
std::string kit_guid(int device_index);
