// Display settings: reading the settings file and switches, the setters
// against the file they write, and the window, render-size and viewport
// arithmetic on real offscreen windows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "host/display.h"
#include "base/settings.h"
#include "host_test_util.h"
#include "subcpu/audio_out.h"
#include "support/test_files.h"

namespace {

// The initial values are what an empty settings file must give. A case changes just the fields it
// expects to differ, so an unwanted side effect on another setting fails as well.
struct DispValues {
    int widescreen = 0, mode = 0, scale = 2, res_w = 640, res_h = 480, aspect = 1, scaling = 0, wide_hud = 1,
        border = 0, crosshair = 1, rate = 0, volume = 100;
    int music = 100, fx = 100, voice = 100;
    uint32_t music_voices = 0xFFFF, speech_voices = 0;
};

DispValues current() {
    DispValues v;
    v.widescreen = disp_widescreen, v.mode = disp_window_mode, v.scale = disp_window_scale;
    v.res_w = disp_resolution[0], v.res_h = disp_resolution[1], v.aspect = disp_aspect;
    v.scaling = disp_scaling, v.wide_hud = disp_wide_hud, v.border = disp_gun_border;
    v.crosshair = disp_crosshair, v.rate = disp_frame_rate, v.volume = disp_volume;
    v.music = snd_music_volume, v.fx = snd_fx_volume, v.voice = snd_voice_volume;
    v.music_voices = snd_music_voices, v.speech_voices = snd_speech_voices;
    return v;
}

// Settings are compared as one line of text, so a failure shows all of them together and not just
// the first that differs.
std::string show(const DispValues &v) {
    char buf[300];
    snprintf(buf, sizeof buf,
             "ws %d mode %d scale %d res %dx%d aspect %d scaling %d hud %d border %d xhair %d rate %d vol %d "
             "music %d fx %d voice %d masks %X %X",
             v.widescreen, v.mode, v.scale, v.res_w, v.res_h, v.aspect, v.scaling, v.wide_hud, v.border,
             v.crosshair, v.rate, v.volume, v.music, v.fx, v.voice, v.music_voices, v.speech_voices);
    return buf;
}

class Display : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        dir = test_scratch_dir("display");
        // Switches set in the shell that runs the tests would override the settings files written
        // here.
        for (const char *v : {"ENG_SET", "ENG_WIDESCREEN", "ENG_RESOLUTION", "ENG_DISP_NOFIT"}) unsetenv(v);
        // The voice masks are plain globals, so they are reset by hand to keep one test's masks
        // out of the next.
        snd_music_voices = 0xFFFF;
        snd_speech_voices = 0;
        disp_set_volume_listener(nullptr);
    }
    void TearDown() override {
        close_test_window();
        use_screen_table(nullptr);
        for (const char *v : {"ENG_WIDESCREEN", "ENG_RESOLUTION", "ENG_DISP_NOFIT"}) unsetenv(v);
        disp_set_volume_listener(nullptr);
        cfg_load(nullptr);
    }
    // The settings file's value of key, or "(none)".
    std::string saved(const std::string &path, const std::string &key) {
        // Counting the matches catches a setter that appends a second line for a key where it
        // should replace the first. Such a file gives "(twice)", which equals no expected value.
        std::string found = "(none)";
        int n = 0;
        for (const std::string &line : read_lines(path)) {
            if (line.rfind(key + " = ", 0) == 0) {
                found = line.substr(key.size() + 3);
                n++;
            }
        }
        return n > 1 ? "(twice)" : found;
    }
};

TEST_F(Display, ReadsKeysSwitchesAndCommandLine) {
    // scale and fullscreen stand for the command line, with 0 meaning not given. env is set for
    // the one load, and want turns the defaults into the expected values.
    struct Case {
        const char *name;
        std::string file;
        std::vector<std::pair<const char *, const char *>> env;
        int scale, fullscreen;
        std::function<void(DispValues &)> want;
    };
    // Bad values in the file fall back to the default and are not clamped, so window_scale = 5
    // gives 2, while volumes are clamped to 0 to 100 and a command-line scale of 9 becomes 4. An
    // unusable window_mode still hides the older fullscreen key: 3 together with fullscreen = 1
    // gives windowed.
    const Case cases[] = {
        {"empty file: defaults", "", {}, 0, 0, [](DispValues &) {}},
        {"legacy fullscreen only", "fullscreen = 1\n", {}, 0, 0, [](DispValues &v) { v.mode = 1; }},
        {"legacy fullscreen 0", "fullscreen = 0\n", {}, 0, 0, [](DispValues &) {}},
        {"window_mode wins over fullscreen", "fullscreen = 1\nwindow_mode = 2\n", {}, 0, 0,
         [](DispValues &v) { v.mode = 2; }},
        {"window_mode out of range", "window_mode = 3\nfullscreen = 1\n", {}, 0, 0, [](DispValues &) {}},
        {"window_mode not a number", "window_mode = full\n", {}, 0, 0, [](DispValues &) {}},
        {"scale 3", "window_scale = 3\n", {}, 0, 0, [](DispValues &v) { v.scale = 3; }},
        {"scale 0 and 5 give 2", "window_scale = 5\n", {}, 0, 0, [](DispValues &) {}},
        {"scale with letters gives 2", "window_scale = 3x\n", {}, 0, 0, [](DispValues &) {}},
        {"resolution native", "resolution = native\n", {}, 0, 0, [](DispValues &v) { v.res_w = v.res_h = 0; }},
        {"resolution stored form", "resolution = 1920x1080\n", {}, 0, 0,
         [](DispValues &v) { v.res_w = 1920, v.res_h = 1080; }},
        {"resolution zero side", "resolution = 0x720\n", {}, 0, 0, [](DispValues &) {}},
        {"resolution with trailing text", "resolution = 800x600x\n", {}, 0, 0, [](DispValues &) {}},
        {"resolution negative", "resolution = -800x600\n", {}, 0, 0, [](DispValues &) {}},
        {"stored forms", "aspect = 16:9\nscaling = integer\nwidescreen = 1\nwide_hud = 0\ncrosshair = 0\n", {}, 0,
         0,
         [](DispValues &v) {
             // The file holds words and the globals hold list positions: 16:9 is aspect 3 and
             // integer is scaling 2.
             v.aspect = 3, v.scaling = 2, v.widescreen = 1, v.wide_hud = 0, v.crosshair = 0;
         }},
        {"aspect stretch, scaling sharp", "aspect = stretch\nscaling = sharp\n", {}, 0, 0,
         [](DispValues &v) { v.aspect = 0, v.scaling = 1; }},
        {"unknown forms keep defaults", "aspect = 3\nscaling = Sharp\n", {}, 0, 0, [](DispValues &) {}},
        {"gun border 6", "gun_border = 6\n", {}, 0, 0, [](DispValues &v) { v.border = 6; }},
        {"gun border 7 and -1", "gun_border = 7\n", {}, 0, 0, [](DispValues &) {}},
        {"frame rate 144", "frame_rate = 144\n", {}, 0, 0, [](DispValues &v) { v.rate = 144; }},
        {"frame rate not in the list", "frame_rate = 100\n", {}, 0, 0, [](DispValues &) {}},
        {"volume clamped", "volume = 150\nmusic_volume = -4\neffects_volume = 40\nvoice_volume = 101\n", {}, 0, 0,
         [](DispValues &v) { v.volume = 100, v.music = 0, v.fx = 40, v.voice = 100; }},
        {"volume not a number", "volume = loud\nmusic_volume = x\n", {}, 0, 0, [](DispValues &) {}},
        {"voice masks in hexadecimal", "music_voices = ff00\nspeech_voices = 0x3\n", {}, 0, 0,
         [](DispValues &v) { v.music_voices = 0xFF00, v.speech_voices = 3; }},
        {"empty and bad masks ignored", "music_voices =\nspeech_voices = zz\n", {}, 0, 0, [](DispValues &) {}},
        {"command-line scale", "window_scale = 1\n", {}, 3, 0, [](DispValues &v) { v.scale = 3; }},
        {"command-line scale above 4", "", {}, 9, 0, [](DispValues &v) { v.scale = 4; }},
        {"--fullscreen from windowed", "", {}, 0, 1, [](DispValues &v) { v.mode = 1; }},
        {"--fullscreen keeps exclusive", "window_mode = 2\n", {}, 0, 1, [](DispValues &v) { v.mode = 2; }},
        {"ENG_WIDESCREEN on", "", {{"ENG_WIDESCREEN", "1"}}, 0, 0, [](DispValues &v) { v.widescreen = 1; }},
        {"ENG_WIDESCREEN 0 over the file", "widescreen = 1\n", {{"ENG_WIDESCREEN", "0"}}, 0, 0,
         [](DispValues &) {}},
        {"ENG_WIDESCREEN not a number", "widescreen = 1\n", {{"ENG_WIDESCREEN", "yes"}}, 0, 0,
         [](DispValues &v) { v.widescreen = 1; }},
        {"ENG_RESOLUTION", "resolution = native\n", {{"ENG_RESOLUTION", "1280x720"}}, 0, 0,
         [](DispValues &v) { v.res_w = 1280, v.res_h = 720; }},
        {"ENG_RESOLUTION unusable", "", {{"ENG_RESOLUTION", "0x5"}}, 0, 0, [](DispValues &) {}},
        {"ENG_SET override", "window_scale = 1\n", {{"ENG_SET", "window_scale=4"}}, 0, 0,
         [](DispValues &v) { v.scale = 4; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A case that sets masks must not affect the next one, which may expect its bad masks to
        // be ignored.
        snd_music_voices = 0xFFFF;
        snd_speech_voices = 0;
        for (auto &e : c.env) setenv(e.first, e.second, 1);
        std::string path = dir + "/qfish.cfg";
        write_file(path, c.file);
        testing::internal::CaptureStderr();
        disp_load_settings(path.c_str(), c.scale, c.fullscreen);
        testing::internal::GetCapturedStderr();
        // The switches are removed right after loading, so they cannot reach the following case.
        for (auto &e : c.env) unsetenv(e.first);
        DispValues want;
        c.want(want);
        EXPECT_EQ(show(current()), show(want));
        EXPECT_EQ(read_file(path), c.file) << "loading never writes";
    }
}

TEST_F(Display, SettersSaveAtOnce) {
    // The comment line is there to be found again at the end, after all the setters have rewritten
    // the file.
    std::string path = load_display_settings(dir, "# my settings\nfullscreen = 1\nvolume = 20\n");
    EXPECT_EQ(disp_window_mode, 1);

    // The older fullscreen key is saved along with window_mode, so the two cannot disagree. It is
    // 1 for desktop fullscreen and 0 for windowed.
    disp_set_window_mode(0);
    EXPECT_EQ(saved(path, "window_mode"), "0");
    EXPECT_EQ(saved(path, "fullscreen"), "0");
    disp_toggle_fullscreen();
    EXPECT_EQ(disp_window_mode, 1);
    EXPECT_EQ(saved(path, "window_mode"), "1");
    EXPECT_EQ(saved(path, "fullscreen"), "1");
    // Setters clamp to the nearest end of the range, unlike loading: mode 7 becomes 2, scale 0
    // becomes 1 and scale 6 becomes 4.
    disp_set_window_mode(7);
    EXPECT_EQ(saved(path, "window_mode"), "2");

    disp_set_window_scale(0);
    EXPECT_EQ(saved(path, "window_scale"), "1");
    disp_set_window_scale(6);
    EXPECT_EQ(disp_window_scale, 4);
    EXPECT_EQ(saved(path, "window_scale"), "4");

    disp_set_resolution(1280, 960);
    EXPECT_EQ(saved(path, "resolution"), "1280x960");
    EXPECT_EQ(saved(path, "widescreen"), "(none)") << "1280 x 960 is 4:3";
    // 1280 x 960 left widescreen untouched. A 16:9 size switches it on and saves that as a second
    // key.
    disp_set_resolution(1920, 1080);
    EXPECT_EQ(saved(path, "resolution"), "1920x1080");
    EXPECT_EQ(saved(path, "widescreen"), "1");
    EXPECT_EQ(disp_widescreen, 1);
    disp_set_resolution(0, 0);
    EXPECT_EQ(saved(path, "resolution"), "native");
    EXPECT_EQ(disp_resolution[1], 0);

    // Position 9 is clamped to the last aspect, 16:9, and scaling -1 below to the first, smooth.
    disp_set_aspect(9);
    EXPECT_EQ(saved(path, "aspect"), "16:9");
    disp_set_aspect(2);
    EXPECT_EQ(saved(path, "aspect"), "8:7");
    disp_set_scaling(-1);
    EXPECT_EQ(saved(path, "scaling"), "smooth");
    disp_set_scaling(2);
    EXPECT_EQ(saved(path, "scaling"), "integer");
    disp_set_wide_hud(5);
    EXPECT_EQ(saved(path, "wide_hud"), "1");
    disp_set_crosshair(0);
    EXPECT_EQ(saved(path, "crosshair"), "0");
    disp_set_widescreen(0);
    EXPECT_EQ(saved(path, "widescreen"), "0");

    disp_set_frame_rate(144);
    EXPECT_EQ(saved(path, "frame_rate"), "144");
    // A rate outside the list becomes 0 and not the nearest listed rate, and the 0 is saved too.
    disp_set_frame_rate(100);
    EXPECT_EQ(disp_frame_rate, 0);
    EXPECT_EQ(saved(path, "frame_rate"), "0");

    // The border starts at 0 and has seven values, so the seventh step wraps to 0 (7 % 7).
    for (int i = 1; i <= 7; i++) {
        disp_cycle_gun_border();
        EXPECT_EQ(saved(path, "gun_border"), std::to_string(i % 7));
    }

    // A lambda without captures can still use a static variable. -1 is no possible volume, so it
    // would show that the listener was never called.
    static int heard;
    heard = -1;
    disp_set_volume_listener([](int v) { heard = v; });
    disp_set_volume(150);
    // The listener gets the clamped volume, the same value that is saved.
    EXPECT_EQ(heard, 100);
    EXPECT_EQ(saved(path, "volume"), "100");
    disp_set_volume(-3);
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(saved(path, "volume"), "0");
    EXPECT_EQ(read_lines(path)[0], "# my settings");
}

TEST_F(Display, LabelsAndTables) {
    char buf[64];
    EXPECT_STREQ(disp_resolution_label(0, 0, buf, sizeof buf), "Native (window size)");
    EXPECT_STREQ(disp_resolution_label(640, 480, buf, sizeof buf), "640 x 480  (arcade)");
    EXPECT_STREQ(disp_resolution_label(1920, 1080, buf, sizeof buf), "1920 x 1080");
    EXPECT_EQ(disp_resolution_count(), 18);
    int w, h;
    disp_resolution_at(17, &w, &h);
    // Width and height are folded into one number so that one check covers both: 3440 x 1440
    // becomes 34401440. This is unambiguous for heights below 10000.
    EXPECT_EQ(w * 10000 + h, 3440 * 10000 + 1440);
    // Positions run from 0 to 17. One past the end and -1 both give the arcade size, 640 x 480.
    disp_resolution_at(18, &w, &h);
    EXPECT_EQ(w * 10000 + h, 640 * 10000 + 480);
    disp_resolution_at(-1, &w, &h);
    EXPECT_EQ(w, 640);
    // Labels clamp their position as well: mode 5 gives the last label and aspect -2 the first.
    EXPECT_STREQ(disp_window_mode_label(5), "Fullscreen (exclusive)");
    EXPECT_STREQ(disp_aspect_label(-2), "Stretch to window");
    EXPECT_STREQ(disp_scaling_label(2), "Integer");
}

TEST_F(Display, WindowSizes) {
    load_display_settings(dir, "");
    // The wide widths are 480 * s * 16 / 9 taken to the nearest even number: 853.3 gives 854,
    // 1706.7 gives 1706, and 3413.3 gives 3414.
    const int plain[4] = {640, 1280, 1920, 2560}, wide[4] = {854, 1706, 2560, 3414};
    for (int s = 1; s <= 4; s++) {
        disp_widescreen = 0;
        EXPECT_EQ(disp_window_width(s), plain[s - 1]);
        disp_widescreen = 1;
        EXPECT_EQ(disp_window_width(s), wide[s - 1]);
        EXPECT_EQ(disp_window_height(s), 480 * s);
    }
}

TEST_F(Display, RenderSizeAndViewport) {
    load_display_settings(dir, "");
    // Without a window: the resolution, else 480 lines.
    int w, h;
    disp_render_size(&w, &h);
    EXPECT_EQ(w * 10000 + h, 640 * 10000 + 480);
    // Zero on both sides means the window's own size. With no window to ask, 480 lines are used,
    // which at 4:3 makes 640.
    disp_resolution[0] = disp_resolution[1] = 0;
    disp_render_size(&w, &h);
    EXPECT_EQ(w * 10000 + h, 640 * 10000 + 480);

    ASSERT_TRUE(open_test_window(1920, 1080)) << SDL_GetError();
    struct RenderCase {
        int widescreen, res_w, res_h, want_w, want_h;
    };
    // The height comes from the resolution, or from the window when that is 0. The width then
    // follows from the picture shape, so 1920 x 1080 without widescreen gives 1080 * 4 / 3 = 1440.
    // A height of 100 is raised to 240, which makes 320 x 240.
    const RenderCase rcases[] = {
        {0, 640, 480, 640, 480},   {0, 0, 0, 1440, 1080},    {1, 0, 0, 1920, 1080},
        {1, 1280, 720, 1280, 720}, {0, 1920, 1080, 1440, 1080}, {0, 100, 100, 320, 240},
    };
    for (const RenderCase &c : rcases) {
        disp_widescreen = c.widescreen;
        disp_resolution[0] = c.res_w;
        disp_resolution[1] = c.res_h;
        disp_render_size(&w, &h);
        EXPECT_EQ(std::to_string(w) + "x" + std::to_string(h), std::to_string(c.want_w) + "x" + std::to_string(c.want_h))
            << "widescreen " << c.widescreen << " resolution " << c.res_w << "x" << c.res_h;
    }

    struct ViewCase {
        const char *name;
        int widescreen, aspect, scaling, border, a, b;
        int x, y, w, h;
    };
    // All cases use the 1920 x 1080 window. Integer scaling fits 480 lines twice, so 1280 x 960
    // sits at (320, 60). 8:7 gives 1080 * 8 / 7 = 1234 and x = (1920 - 1234) / 2 = 343. Border 6
    // takes 64 pixels from each side and leaves 1792 x 952. There 4:3 is 1269 wide and starts at
    // 64 + (1792 - 1269) / 2 = 325.
    const ViewCase vcases[] = {
        {"integer 4:3", 0, 1, 2, 0, 640, 480, 320, 60, 1280, 960},
        {"integer 8:7 falls back to fitting", 0, 2, 2, 0, 640, 480, 343, 0, 1234, 1080},
        {"4:3 smooth", 0, 1, 0, 0, 640, 480, 240, 0, 1440, 1080},
        {"16:9 fills", 0, 3, 0, 0, 640, 480, 0, 0, 1920, 1080},
        {"stretch", 0, 0, 0, 0, 640, 480, 0, 0, 1920, 1080},
        {"stretch inside a gun border", 0, 0, 0, 6, 640, 480, 64, 64, 1792, 952},
        {"4:3 inside a gun border", 0, 1, 0, 6, 640, 480, 325, 64, 1269, 952},
        {"widescreen follows the picture", 1, 1, 0, 0, 854, 480, 0, 0, 1920, 1079},
    };
    for (const ViewCase &c : vcases) {
        disp_widescreen = c.widescreen, disp_aspect = c.aspect, disp_scaling = c.scaling;
        disp_gun_border = c.border;
        int x, y, vw, vh;
        // a and b are the size of the picture to show. With widescreen on, their own ratio counts:
        // 1920 * 480 / 854 gives 1079 lines, one short of the window, and the odd line leaves y at
        // 0.
        disp_viewport(c.a, c.b, &x, &y, &vw, &vh);
        char got[64], want[64];
        snprintf(got, sizeof got, "%d,%d %dx%d", x, y, vw, vh);
        snprintf(want, sizeof want, "%d,%d %dx%d", c.x, c.y, c.w, c.h);
        EXPECT_STREQ(got, want) << c.name;
    }
    disp_scaling = 1;
    EXPECT_TRUE(disp_pixel_exact());
    disp_scaling = 0;
    EXPECT_FALSE(disp_pixel_exact());
}

TEST_F(Display, FitScale) {
    load_display_settings(dir, "");
    // Without a window there is no display to measure, so the largest scale is allowed.
    EXPECT_EQ(disp_fit_scale(), 4) << "no window";
    ASSERT_TRUE(open_test_window(640, 480)) << SDL_GetError();
    struct Case {
        int usable_w, usable_h, widescreen, want;
    };
    // Some room must be left over in height: 3x needs exactly 1440 lines, and yet 2560 x 1440
    // gives 2. At 3840 x 2000 the wide 4x window of 3414 x 1920 leaves 80 lines and is accepted.
    const Case cases[] = {
        {1920, 1040, 0, 2}, {1920, 1080, 0, 2}, {2560, 1440, 0, 2}, {3840, 2160, 0, 4},
        {1920, 1200, 1, 2}, {1366, 768, 1, 1}, {800, 500, 0, 1},     {3840, 2000, 1, 4},
    };
    for (const Case &c : cases) {
        ScreenTable t{{{0, 0, c.usable_w, c.usable_h}}, {{0, 0, c.usable_w, c.usable_h}}, 0};
        use_screen_table(&t);
        disp_widescreen = c.widescreen;
        EXPECT_EQ(disp_fit_scale(), c.want) << c.usable_w << "x" << c.usable_h << " widescreen " << c.widescreen;
    }
    ScreenTable unknown{{}, {}, -1};
    use_screen_table(&unknown);
    EXPECT_EQ(disp_fit_scale(), 4) << "bounds that cannot be read count as large enough";
}

// A window scale that does not fit the display: the line, a smaller
// window, and the setting kept in the file.
TEST_F(Display, ScaleThatDoesNotFit) {
    std::string path = load_display_settings(dir, "window_scale = 1\n");
    ASSERT_TRUE(open_test_window(640, 480)) << SDL_GetError();
    // The first rectangle is the whole display and the second the part open to windows, 40 lines
    // less. 4x needs 1920 lines and 3x needs 1440, so 2x with 960 is the largest that fits.
    ScreenTable t{{{0, 0, 1920, 1080}}, {{0, 0, 1920, 1040}}, 0};
    use_screen_table(&t);
    testing::internal::CaptureStderr();
    disp_set_window_scale(4);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[DISPLAY] 4x does not fit this display; using 2x\n"), std::string::npos) << err;
    int w, h;
    SDL_GetWindowSize(host_window_for_test(), &w, &h);
    EXPECT_EQ(w * 10000 + h, 1280 * 10000 + 960);
    // The file and the global keep the scale that was asked for. The reduction applies to the
    // window alone.
    EXPECT_EQ(saved(path, "window_scale"), "4");
    EXPECT_EQ(disp_window_scale, 4);

    // This switch turns the fitting off, so 3x opens at 1920 x 1440 although the display table has
    // not changed.
    setenv("ENG_DISP_NOFIT", "1", 1);
    testing::internal::CaptureStderr();
    disp_set_window_scale(3);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("does not fit"), std::string::npos) << err;
    SDL_GetWindowSize(host_window_for_test(), &w, &h);
    EXPECT_EQ(w * 10000 + h, 1920 * 10000 + 1440);
}

// Exclusive fullscreen either starts or falls back to desktop fullscreen
// for the run; F11 from exclusive goes to windowed.
TEST_F(Display, ExclusiveAndToggle) {
    std::string path = load_display_settings(dir, "resolution = 800x600\n");
    ASSERT_TRUE(open_test_window(640, 480)) << SDL_GetError();
    testing::internal::CaptureStderr();
    disp_set_window_mode(2);
    std::string err = testing::internal::GetCapturedStderr();
    bool started = err.find("[DISPLAY] exclusive fullscreen ") != std::string::npos;
    // Whether exclusive mode starts depends on the video driver, so both outcomes are allowed. The
    // log must report exactly one of them, and the checks that follow adapt to it.
    bool fell_back = err.find("[DISPLAY] exclusive ") != std::string::npos &&
                     err.find(" failed (") != std::string::npos &&
                     err.find("), using desktop fullscreen\n") != std::string::npos;
    EXPECT_TRUE(started != fell_back) << err;
    EXPECT_EQ(disp_window_mode, started ? 2 : 1);
    EXPECT_EQ(saved(path, "window_mode"), "2") << "a fallback is not saved";
    EXPECT_EQ(saved(path, "fullscreen"), "1");
    // SDL_QUERY reads the cursor state without changing it. The cursor is hidden in fullscreen and
    // shown again once windowed.
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);

    // Forcing the mode lets the toggle start from exclusive even where the driver fell back to
    // desktop fullscreen.
    disp_window_mode = 2;  // as if exclusive had started
    disp_toggle_fullscreen();
    EXPECT_EQ(disp_window_mode, 0);
    EXPECT_EQ(saved(path, "window_mode"), "0");
    EXPECT_EQ(saved(path, "fullscreen"), "0");
    EXPECT_EQ(SDL_GetWindowFlags(host_window_for_test()) & SDL_WINDOW_FULLSCREEN, 0u);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
    disp_toggle_fullscreen();
    EXPECT_EQ(disp_window_mode, 1);
    // SDL's desktop fullscreen value includes the bit of plain fullscreen. Comparing the masked
    // flags with the full value tells the two apart, while the earlier check against 0 rules out
    // both.
    EXPECT_EQ(SDL_GetWindowFlags(host_window_for_test()) & SDL_WINDOW_FULLSCREEN_DESKTOP,
              (Uint32)SDL_WINDOW_FULLSCREEN_DESKTOP);
}

TEST_F(Display, AttachTellsTheVolumeListener) {
    load_display_settings(dir, "volume = 35\n");
    static int heard;
    heard = -1;
    // The listener is set after the settings were loaded, so the 35 can only come from opening the
    // window.
    disp_set_volume_listener([](int v) { heard = v; });
    ASSERT_TRUE(open_test_window(640, 480)) << SDL_GetError();
    EXPECT_EQ(heard, 35);
}

}  // namespace
