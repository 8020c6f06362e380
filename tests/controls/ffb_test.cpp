// Force feedback: the motor byte, the hook's terms, levels sent only on
// change, the order in which haptic devices are tried and the remembered
// failing set; on SDL virtual wheels, with a stand-in haptic device where a
// real one would be needed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/ffb.h"
#include "controls/inp_bindings.h"
#include "controls/inp_devices.h"
#include "controls/inp_profiles.h"
#include "core/cpu_state.h"
#include "pads_kit.h"

namespace {

// Tests the force feedback module through a table of haptic function pointers, which lets a
// recorder take SDL's place. The fixture installs fake_ops, whose functions take their answers
// from the global fake and note in it what they were asked. A test sets up fake, calls the module,
// then compares the notes and often the captured stderr text. One test installs counted_sdl_ops
// instead, to show when no haptic call is made at all. The fixture restores the shared binding and
// tuning globals afterwards, so tests do not depend on their order.
int count_of(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// A haptic device that does what the test says and writes down each call.
struct FakeHaptic {
    bool inited = true;
    bool init_ok = true;
    // A list holding only nullptr matches no real joystick, so every open is refused.
    std::vector<SDL_Joystick *> openable;  // empty = every joystick
    std::vector<SDL_Joystick *> haptic_joysticks;
    unsigned caps = SDL_HAPTIC_CONSTANT | SDL_HAPTIC_GAIN | SDL_HAPTIC_AUTOCENTER;
    int failing_run_type = -1;  // direction type whose run fails; 99 = all
    bool update_ok = true;
    std::vector<SDL_Joystick *> opened;
    std::vector<int> created_types, destroyed, stopped, levels, level_types;
    // For gain and autocenter, -1 means never set, which keeps it distinct from the 0 that
    // autocenter is set to.
    int closes = 0, gain = -1, autocenter = -1, calls = 0;
};
FakeHaptic fake;
int fake_handle;
// Only a non-null token: the fake operations never look behind the pointer.
SDL_Haptic *handle() { return (SDL_Haptic *)&fake_handle; }

// The entries are positional and must keep the member order of FfbHapticOps. The lambdas capture
// nothing, as plain function pointers require, so their state lives in the global fake.
const FfbHapticOps fake_ops = {
    [] { fake.calls++; return fake.inited ? 1 : 0; },
    [] {
        fake.calls++;
        // SDL_SetError returns -1 and also stores the text that the module is later expected to
        // print.
        if (!fake.init_ok) return SDL_SetError("kit haptics refused");
        fake.inited = true;
        return 0;
    },
    [](SDL_Joystick *j) -> SDL_Haptic * {
        fake.calls++;
        fake.opened.push_back(j);
        bool ok = fake.openable.empty();
        for (SDL_Joystick *o : fake.openable) ok |= o == j;
        return ok ? handle() : nullptr;
    },
    [](SDL_Haptic *) { fake.calls++; return fake.caps; },
    [](SDL_Haptic *, int v) { fake.calls++; fake.autocenter = v; return 0; },
    [](SDL_Haptic *, int v) { fake.calls++; fake.gain = v; return 0; },
    [](SDL_Haptic *, SDL_HapticEffect *e) {
        fake.calls++;
        EXPECT_EQ(e->type, SDL_HAPTIC_CONSTANT);
        EXPECT_EQ(e->constant.length, SDL_HAPTIC_INFINITY);
        // The effect must start at level 0, so that running it does not move the wheel before a
        // force is set.
        EXPECT_EQ(e->constant.level, 0);
        EXPECT_EQ(e->constant.direction.dir[0], 1);
        fake.created_types.push_back(e->constant.direction.type);
        // Ids run from 41 in order of creation, so id - 41 finds the direction type again when the
        // effect is run.
        return 40 + (int)fake.created_types.size();
    },
    [](SDL_Haptic *, int id, Uint32 iterations) {
        fake.calls++;
        EXPECT_EQ(iterations, 1u);
        int type = fake.created_types.at(id - 41);
        if (fake.failing_run_type == 99 || type == fake.failing_run_type) return SDL_SetError("kit run failed");
        return 0;
    },
    [](SDL_Haptic *, int, SDL_HapticEffect *e) {
        fake.calls++;
        // A refused update is not recorded, so levels holds only what the device accepted.
        if (!fake.update_ok) return -1;
        fake.levels.push_back(e->constant.level);
        fake.level_types.push_back(e->constant.direction.type);
        return 0;
    },
    [](SDL_Haptic *, int id) { fake.calls++; fake.stopped.push_back(id); return 0; },
    [](SDL_Haptic *, int id) { fake.calls++; fake.destroyed.push_back(id); },
    [](SDL_Haptic *) { fake.calls++; fake.closes++; },
    [](SDL_Joystick *j) {
        fake.calls++;
        for (SDL_Joystick *h : fake.haptic_joysticks)
            if (h == j) return 1;
        return 0;
    },
};

// SDL's own haptic calls, counted.
int sdl_calls;
// Same order as fake_ops, but each entry counts the call and passes it on to SDL.
const FfbHapticOps counted_sdl_ops = {
    [] { sdl_calls++; return (int)(SDL_WasInit(SDL_INIT_HAPTIC) != 0); },
    [] { sdl_calls++; return SDL_InitSubSystem(SDL_INIT_HAPTIC); },
    [](SDL_Joystick *j) { sdl_calls++; return SDL_HapticOpenFromJoystick(j); },
    [](SDL_Haptic *h) { sdl_calls++; return SDL_HapticQuery(h); },
    [](SDL_Haptic *h, int v) { sdl_calls++; return SDL_HapticSetAutocenter(h, v); },
    [](SDL_Haptic *h, int v) { sdl_calls++; return SDL_HapticSetGain(h, v); },
    [](SDL_Haptic *h, SDL_HapticEffect *e) { sdl_calls++; return SDL_HapticNewEffect(h, e); },
    [](SDL_Haptic *h, int id, Uint32 n) { sdl_calls++; return SDL_HapticRunEffect(h, id, n); },
    [](SDL_Haptic *h, int id, SDL_HapticEffect *e) { sdl_calls++; return SDL_HapticUpdateEffect(h, id, e); },
    [](SDL_Haptic *h, int id) { sdl_calls++; return SDL_HapticStopEffect(h, id); },
    [](SDL_Haptic *h, int id) { sdl_calls++; SDL_HapticDestroyEffect(h, id); },
    [](SDL_Haptic *h) { sdl_calls++; SDL_HapticClose(h); },
    [](SDL_Joystick *j) { sdl_calls++; return SDL_JoystickIsHaptic(j); },
};

class Ffb : public ::testing::Test {
  protected:
    void SetUp() override {
        kit_start();
        fake = FakeHaptic{};
        ffb_set_haptic_ops(&fake_ops);
        inp_bind_steer = AxisBinding{0, 0, 0, "", 0, 0};
    }
    void TearDown() override {
        // Must run while the test's operations are still installed: a fake handle still open would
        // otherwise be closed through other operations.
        ffb_shutdown();
        ffb_set_haptic_ops(nullptr);
        inp_profile = nullptr;
        inp_bind_steer = AxisBinding{0, 0, 0, "", 0, 0};
        inp_ffb_strength = 100;
        inp_ffb_invert = 0;
        inp_ffb_centering = inp_ffb_road = 100;
        kit_stop();
    }
    SDL_Joystick *wheel(const char *name = "Kit Wheel", Uint16 product = 0x0202) {
        kit_attach_wheel(name, 3, 8, product);
        kit_pump();
        // Searches from the top slot down, so a test that attaches several wheels gets the newest
        // one as long as slots fill upwards.
        for (int s = INP_SLOTS - 1; s >= 0; s--)
            if (inp_joysticks[s].handle) return inp_joysticks[s].handle;
        return nullptr;
    }
};

// The expected values fit a six-bit magnitude in bits 2 to 7, stored in reversed bit order and
// inverted, with bit 1 as the sign. For 0x08 the field is 000010, reversed 010000 = 16, and 63 -
// 16 = 47. A field of zero is the exception: it gives 0, not 63.
TEST(FfbMotorByte, DecodesReversedMagnitudeAndDirection) {
    struct {
        uint8_t byte;
        int32_t level;
    } cases[] = {{0x00, 0}, {0x02, 0},    {0x04, 31},  {0x06, -31}, {0xFC, 0}, {0xFE, 0},
                 {0x80, 62}, {0x82, -62}, {0x08, 47}, {0x84, 30},  {0x7C, 1}, {0x7E, -1}};
    for (auto c : cases) EXPECT_EQ(ffb_decode_motor_byte(c.byte), c.level) << std::hex << (int)c.byte;
}

// The steps pin down the order of limiting. At strength 50 a force of 2.0 sends nothing new, so
// the force is cut to 1.0 before scaling. At strength 250 a force of 0.9 reaches the full 32767,
// so the strength is not cut to 100; the product is limited instead. Fractions are dropped: 0.5 *
// 32767 = 16383.5 becomes 16383.
TEST_F(Ffb, LevelsAreSentOnlyWhenTheyChange) {
    SDL_Joystick *w = wheel();
    ASSERT_TRUE(ffb_use_joystick(w));
    struct {
        int strength, invert;
        double force;
        int sent;  // level sent, or 1 when nothing is sent
    } steps[] = {
        {50, 0, 1.0, 16383},  {50, 0, 2.0, 1},     {50, 1, 1.0, -16383}, {50, 1, 1.0, 1},
        {100, 0, -0.25, -8191}, {100, 0, -3.0, -32767}, {100, 1, -3.0, 32767}, {0, 0, 1.0, 0},
        {0, 1, -1.0, 1},      {250, 0, 1.0, 32767}, {250, 1, 0.9, -32767},
    };
    for (auto s : steps) {
        size_t before = fake.levels.size();
        ffb_set_force(s.strength, s.invert, s.force);
        // 1 can serve as the marker because no step expects a real level of 1.
        if (s.sent == 1) {
            EXPECT_EQ(fake.levels.size(), before) << s.strength << " " << s.force;
        } else {
            ASSERT_EQ(fake.levels.size(), before + 1) << s.strength << " " << s.force;
            EXPECT_EQ(fake.levels.back(), s.sent);
        }
    }
    ffb_set_force_from_int(0, 100, 0);
    EXPECT_EQ(fake.levels.back(), 0);
    ffb_set_force_from_int(63, 100, 0);
    EXPECT_EQ(fake.levels.back(), 32767);
    // The integer form has a full scale of 63: -31 / 63 * 32767 = -16123.4, truncated towards
    // zero.
    ffb_set_force_from_int(-31, 100, 0);
    EXPECT_EQ(fake.levels.back(), -16123);
    for (int t : fake.level_types) EXPECT_EQ(t, SDL_HAPTIC_STEERING_AXIS);

    // A failed update is not taken as sent.
    fake.update_ok = false;
    ffb_set_force(100, 0, 0.5);
    fake.update_ok = true;
    // The same force again must go out, because the refused attempt may not count as the last
    // level sent.
    ffb_set_force(100, 0, 0.5);
    EXPECT_EQ(fake.levels.back(), 16383);

    ffb_close();
    size_t n = fake.levels.size();
    ffb_set_force(100, 0, -1.0);  // no effect, nothing sent
    EXPECT_EQ(fake.levels.size(), n);
    // Closing stops and destroys the one effect and then closes the device, each exactly once.
    EXPECT_EQ(fake.stopped.size(), 1u);
    EXPECT_EQ(fake.destroyed.size(), 1u);
    EXPECT_EQ(fake.closes, 1);
}

TEST_F(Ffb, OpeningTriesDirectionTypesAndReportsEachFailure) {
    SDL_Joystick *w = wheel("Open Wheel");
    kit_attach_pad("Open Pad");
    kit_pump();
    SDL_Joystick *pad = SDL_GameControllerGetJoystick(inp_pads[0].handle);

    testing::internal::CaptureStderr();
    ASSERT_TRUE(ffb_open(w));  // a wheel: steering axis first
    EXPECT_EQ(fake.created_types, (std::vector<int>{SDL_HAPTIC_STEERING_AXIS}));
    EXPECT_EQ(fake.gain, 100);
    EXPECT_EQ(fake.autocenter, 0);
    ffb_close();

    // Done after ffb_close, so that the old effect's stop and destroy are not recorded in the new
    // fake. Ids start from 41 again.
    fake = FakeHaptic{};
    fake.caps = SDL_HAPTIC_CONSTANT;
    fake.failing_run_type = SDL_HAPTIC_CARTESIAN;
    ASSERT_TRUE(ffb_open(pad));  // other joysticks: Cartesian first, then the steering axis
    EXPECT_EQ(fake.created_types, (std::vector<int>{SDL_HAPTIC_CARTESIAN, SDL_HAPTIC_STEERING_AXIS}));
    // The Cartesian effect was created but would not run, so it is destroyed before the
    // steering-axis one takes over.
    EXPECT_EQ(fake.destroyed, (std::vector<int>{41}));
    EXPECT_EQ(fake.gain, -1);  // not offered, not set
    EXPECT_EQ(fake.autocenter, -1);
    ffb_set_force(100, 0, 1.0);
    EXPECT_EQ(fake.level_types, (std::vector<int>{SDL_HAPTIC_STEERING_AXIS}));
    ffb_close();
    std::string err = testing::internal::GetCapturedStderr();
    // The exact text also shows that a direction type that fails before another succeeds is not
    // reported.
    EXPECT_EQ(err, "[FFB] Open Wheel drives the wheel motor\n[FFB] Open Pad drives the wheel motor\n");

    struct Case {
        const char *what;
        void (*arrange)();
        const char *line;
        int closes;
    } cases[] = {
        {"no device", [] { fake.openable = {nullptr}; }, "[FFB] Open Wheel: no force feedback\n", 0},
        {"no constant force", [] { fake.caps = SDL_HAPTIC_SINE; }, "[FFB] Open Wheel: no constant force\n", 1},
        {"no effect runs", [] { fake.failing_run_type = 99; }, "[FFB] Open Wheel: kit run failed\n", 1},
        {"no haptics", [] { fake.inited = false; fake.init_ok = false; }, "[FFB] SDL haptic: kit haptics refused\n", 0},
    };
    for (const Case &c : cases) {
        fake = FakeHaptic{};
        c.arrange();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ffb_open(w)) << c.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.what;
        EXPECT_EQ(fake.closes, c.closes) << c.what;
        // After a failed open, setting a force must be harmless and send nothing.
        ffb_set_force(100, 0, 1.0);
        EXPECT_TRUE(fake.levels.empty()) << c.what;
    }
}

TEST_F(Ffb, TwoWheelsWithoutHapticsAreTriedOnceUntilTheSetChanges) {
    ffb_set_haptic_ops(&counted_sdl_ops);
    SDL_Joystick *first = wheel("Twin Wheel");
    wheel("Twin Wheel");
    // Both wheels have the same GUID, so this binding matches both and each is tried.
    snprintf(inp_bind_steer.guid, sizeof inp_bind_steer.guid, "%s", inp_joysticks[0].guid);
    ASSERT_STREQ(inp_joysticks[1].guid, inp_joysticks[0].guid);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(ffb_pick_device());
    std::string err = testing::internal::GetCapturedStderr();
    // Without a haptic subsystem on the host the failure comes before any wheel is tried, and the
    // remaining counts would mean nothing.
    if (err.find("[FFB] SDL haptic:") != std::string::npos) GTEST_SKIP() << "no haptic subsystem here: " << err;
    EXPECT_EQ(err, "[FFB] Twin Wheel: no force feedback\n[FFB] Twin Wheel: no force feedback\n");

    sdl_calls = 0;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 5; i++) EXPECT_FALSE(ffb_pick_device());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Zero calls means that the remembered set is checked before even the haptic subsystem is
    // queried.
    EXPECT_EQ(sdl_calls, 0);

    // A third wheel of the same kind: the new set is tried.
    wheel("Twin Wheel");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ffb_pick_device());
    EXPECT_EQ(count_of(testing::internal::GetCapturedStderr(), "no force feedback"), 3);
    // One goes: tried again.
    kit_detach(SDL_JoystickInstanceID(first));
    kit_pump();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ffb_pick_device());
    EXPECT_EQ(count_of(testing::internal::GetCapturedStderr(), "no force feedback"), 2);
}

// Four wheels separate the three ranks: three share the bound GUID, while the fourth has another
// product number and so falls outside the binding.
TEST_F(Ffb, CandidatesComeBoundFirstThenHapticThenTheRest) {
    SDL_Joystick *a = wheel("Same Wheel");
    SDL_Joystick *b = wheel("Same Wheel");
    SDL_Joystick *c = wheel("Same Wheel");
    SDL_Joystick *other = wheel("Other Wheel", 0x0505);
    snprintf(inp_bind_steer.guid, sizeof inp_bind_steer.guid, "%s", inp_joysticks[0].guid);
    inp_bind_steer.shape_axes = 0;
    fake.haptic_joysticks = {c, other};
    // Only the wheel expected last can be opened, which forces the pick to walk the whole list and
    // reveal its order.
    fake.openable = {b};

    testing::internal::CaptureStderr();
    EXPECT_TRUE(ffb_pick_device());
    // a leads although it is not reported as haptic, c follows because it is, and b comes last.
    // The other wheel is haptic too but has a different GUID, so it is never tried.
    EXPECT_EQ(fake.opened, (std::vector<SDL_Joystick *>{a, c, b}));
    // Kept while it stays in the list.
    fake.opened.clear();
    EXPECT_TRUE(ffb_pick_device());
    EXPECT_TRUE(fake.opened.empty());
    // Its wheel goes: force feedback closes; the next pick looks again.
    int closes = fake.closes;
    kit_detach(SDL_JoystickInstanceID(b));
    kit_pump();
    // The close happens while the detach is being pumped, before any new pick is made.
    EXPECT_EQ(fake.closes, closes + 1);
    EXPECT_FALSE(ffb_pick_device());
    EXPECT_EQ(fake.opened, (std::vector<SDL_Joystick *>{a, c}));

    // Without a GUID every open joystick is a candidate; with no steering
    // axis, none.
    fake.openable = {other};
    inp_bind_steer.guid[0] = 0;
    fake.opened.clear();
    EXPECT_TRUE(ffb_pick_device());
    // The set a, c failed just before, but adding the other wheel makes it a different set, so all
    // three are tried.
    EXPECT_EQ(fake.opened, (std::vector<SDL_Joystick *>{a, c, other}));
    inp_bind_steer.axis = -1;
    // Losing the steering axis also gives up the wheel already held, as the force sent next shows.
    EXPECT_FALSE(ffb_pick_device());
    ffb_set_force(100, 0, 1.0);
    EXPECT_TRUE(fake.levels.empty());
    // Ends the capture begun above; the text itself is not checked.
    testing::internal::GetCapturedStderr();
}

TEST_F(Ffb, MotorHookTermsGiveTheForce) {
    // Static, because inp_profile still points to it in TearDown when ffb_shutdown runs.
    static const InputProfile motor_profile = {
        nullptr, 0, 1, 1023, 511, 12, 0, 0, 0, "", "", "", nullptr, 0, 0,
        1,          // has a wheel motor
        0, 0xE00010, 3,
        0x2,        // the second write of a frame is a centring term
        1000,
    };
    EXPECT_EQ(ffb_from_motor_output(0x04, 0.75), 0.75);  // no profile: the fallback
    inp_profile = &motor_profile;
    // With no device in play, only the computed force is tested.
    inp_bind_steer.axis = -1;  // no wheel to drive

    board_frame_counter = 5;
    ffb_wheel_hook(100, 2);
    ffb_wheel_hook(0x12345678, 4);  // other sizes do not count
    ffb_wheel_hook(300, 1);
    EXPECT_DOUBLE_EQ(ffb_from_motor_output(0, 9.0), 0.1);  // one of three: centring = that value
    ffb_wheel_hook(300, 2);
    ffb_wheel_hook(350, 2);
    // centring = 300 - 100, road = 350 - 200
    EXPECT_DOUBLE_EQ(ffb_from_motor_output(0, 9.0), 0.35);
    EXPECT_DOUBLE_EQ(ffb_force_value, 0.35);
    inp_ffb_centering = 200;
    inp_ffb_road = 0;
    board_frame_counter = 6;  // the last frame's terms still count
    // Centring 200 at 200 percent and road 150 at 0 percent give 400 / 1000 = 0.4.
    EXPECT_DOUBLE_EQ(ffb_from_motor_output(0, 9.0), 0.4);
    board_frame_counter = 7;  // too old: the motor byte
    // The centring and road settings are still 200 and 0 here, yet the motor byte's 31 / 63 comes
    // out unscaled.
    EXPECT_DOUBLE_EQ(ffb_from_motor_output(0x04, 9.0), 31 / 63.0);
    EXPECT_DOUBLE_EQ(ffb_force_value, 31 / 63.0);

    // Sign-extended 16-bit values, clamped to the strongest force.
    inp_ffb_centering = inp_ffb_road = 100;
    board_frame_counter = 8;
    ffb_wheel_hook(0xFE0C, 2);  // -500
    EXPECT_DOUBLE_EQ(ffb_from_motor_output(0, 9.0), -0.5);
    ffb_wheel_hook(0x7000, 2);
    // Centring is 28672 + 500 = 29172 and road 28672 - 29172 = -500; the sum over 1000 is 28.672,
    // limited to 1.
    EXPECT_DOUBLE_EQ(ffb_from_motor_output(0, 9.0), 1.0);
    ffb_wheel_hook(0x8000, 2);  // third write: centring 0x7000 + 500, road the rest
    // As a signed value 0x8000 is -32768, so road is -32768 - 29172 = -61940 and the sum of -32768
    // is limited to -1.
    EXPECT_DOUBLE_EQ(ffb_from_motor_output(0, 9.0), -1.0);

    // A new frame starts a new collection; so does a ninth write.
    board_frame_counter = 9;
    ffb_wheel_hook(10, 2);
    ffb_wheel_hook(20, 2);
    ffb_wheel_hook(25, 2);  // centring 10, road 15
    // Centring is the step from the first write to the second, 20 - 10; road is the last write
    // less centring, 25 - 10. Together 25 / 1000.
    EXPECT_DOUBLE_EQ(ffb_from_motor_output(0, 9.0), 0.025);
    for (int i = 0; i < 5; i++) ffb_wheel_hook(1000, 2);  // writes 4 to 8 change nothing
    EXPECT_DOUBLE_EQ(ffb_from_motor_output(0, 9.0), 0.025);
    ffb_wheel_hook(200, 2);  // the ninth: a new collection of one
    EXPECT_DOUBLE_EQ(ffb_from_motor_output(0, 9.0), 0.2);
}

// Closing must be repeatable: a second shutdown, the exit handler and a null joystick all find
// nothing open and must not touch the device again.
TEST_F(Ffb, ShutdownClosesOnceAndForgetsTheWheel) {
    SDL_Joystick *w = wheel();
    ASSERT_TRUE(ffb_use_joystick(w));
    ffb_shutdown();
    ffb_shutdown();
    EXPECT_EQ(fake.closes, 1);
    EXPECT_EQ(fake.stopped.size(), 1u);
    ffb_close_at_exit();
    EXPECT_EQ(fake.closes, 1);
    EXPECT_FALSE(ffb_use_joystick(nullptr));
    EXPECT_EQ(fake.closes, 1);
}

}  // namespace
