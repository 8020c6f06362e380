// The File, Display and Audio pages: one table per page (start value,
// Left/Right/Enter, then the value, its text and the settings file's line),
// values that load back the same, a file that cannot be replaced, and the
// mouse on the Audio slider and presets and on the resolution list.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "controls/input.h"
#include "controls/out_server.h"
#include "host/display.h"
#include "base/settings.h"
#include "menu/crosshair.h"
#include "menu/menu.h"
#include "menu/menu_pages.h"
#include "menu/menu_state.h"
#include "menu_test_util.h"
#include "subcpu/audio_out.h"
#include "support/test_files.h"
#include "video/rast_frame.h"
#include "video/render.h"

namespace {

// item_text fills the name and the value in one call, so both buffers are handed over although
// only one is returned. The result is a std::string copy, because the buffers end with the
// function.
std::string row_value(const MenuPage &p, int row) {
    char name[64], value[96];
    p.item_text(row, name, sizeof name, value, sizeof value);
    return value;
}
std::string row_name(const MenuPage &p, int row) {
    char name[64], value[96];
    p.item_text(row, name, sizeof name, value, sizeof value);
    return name;
}
// A page may leave item_enabled null, which means that its rows are all enabled. The null test
// must come first, since calling an empty pointer would end the test run.
bool row_enabled(const MenuPage &p, int row) { return !p.item_enabled || p.item_enabled(row); }

// The value of key in the settings file, "(none)" when it has no line.
std::string saved(const std::string &path, const std::string &key) {
    // The loop does not stop at a match, so with a repeated key the last line wins. An empty line
    // has no '=' and is skipped before line[0] is looked at.
    std::string v = "(none)";
    for (const std::string &line : read_lines(path)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos || line[0] == '#') continue;
        std::string k = line.substr(0, eq);
        while (!k.empty() && k.back() == ' ') k.pop_back();
        // Drops at most one space after '='. "volume = 80" has '=' at 7 and a space at 8, so the
        // value starts at 9 and is "80". The size test covers "key=", where substr starts at the
        // end of the line and gives an empty string.
        if (k == key) v = line.substr(eq + 1 + (eq + 1 < line.size() && line[eq + 1] == ' '));
    }
    return v;
}

// Looks for an exact width and height in the display's own list. It returns -1 when the pair is
// absent, so a caller has to test the index before using it.
int resolution_index(int w, int h) {
    for (int i = 0; i < disp_resolution_count(); i++) {
        int rw, rh;
        disp_resolution_at(i, &rw, &rh);
        if (rw == w && rh == h) return i;
    }
    return -1;
}

// Gives each test a scratch settings file, a 640 x 480 window and a running menu. The pages work
// on global variables, so a test that depends on a start value sets it itself or takes it from the
// file written here.
class MenuPages : public ::testing::Test {
protected:
    std::string dir, path;
    void SetUp() override {
        // The variables go before any settings are loaded, so that values from the shell that
        // started the tests cannot reach the code under test.
        unsetenv("ENG_SET");
        unsetenv("ENG_WIDESCREEN");
        unsetenv("ENG_RESOLUTION");
        unsetenv("ENG_UI_OPEN");
        dir = test_scratch_dir("menupages");
        path = dir + "/qfish.cfg";
        // The volume of 80 is the start value that later checks count from: the Audio page shows
        // "80%", and one step Left gives 75. The comment line and the unknown key are there to be
        // found unchanged after saves.
        write_file(path, "# my settings\nunknown_key = kept\nvolume = 80\n");
        disp_load_settings(path.c_str(), 0, 0);
        // With this flag at 1 the Display page has 19 rows, with 0 it has 13. Tests that use rows
        // 13 to 18 depend on it.
        disp_interactive = 1;
        menu_clear_registry();
        ASSERT_TRUE(menu_test_window(640, 480)) << SDL_GetError();
        // menu_init takes the current GL window, so the test window has to be created first.
        ASSERT_TRUE(menu_init(SDL_GL_GetCurrentWindow()));
    }
    // Undoes SetUp with the menu going before the window it was started on. GoogleTest calls this
    // even after a failed ASSERT in SetUp, so it can run when menu_init never did.
    void TearDown() override {
        menu_shutdown();
        menu_clear_registry();
        menu_test_close_window();
        disp_interactive = 0;
        cfg_load(nullptr);
    }
};

TEST_F(MenuPages, File) {
    const MenuPage &f = menu_file_page;
    EXPECT_STREQ(f.title, "File");
    EXPECT_EQ(f.width, 220);
    ASSERT_EQ(f.item_count(), 3);
    const char *names[] = {"Resume", "Restart", "Exit"};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(row_name(f, i), names[i]);
        EXPECT_EQ(row_value(f, i), "");
        EXPECT_FALSE(f.item_adjustable(i));
    }
    // menu_select takes the page and then the row, page 0 being File. menu_navigate takes a key
    // number: 1 is Down, 2 Left, 3 Right and 4 Enter.
    menu_set_open(true);
    menu_select(0, 0);
    menu_navigate(2);  // Left and Right do nothing on any row
    menu_navigate(3);
    EXPECT_TRUE(menu_is_open());
    menu_navigate(4);  // Resume
    EXPECT_FALSE(menu_is_open());
    EXPECT_FALSE(menu_quit_requested());
    // Resume has just closed the menu, so it is opened again before Exit is tried.
    menu_set_open(true);
    menu_select(0, 2);
    menu_navigate(4);  // Exit
    EXPECT_TRUE(menu_quit_requested());
    // Exit must leave the restart request down. This can only be seen before Restart is chosen,
    // which is why that row is tried last.
    EXPECT_FALSE(menu_restart_requested());
    bool quit = false;
    // menu_frame hands the quit request to its caller through the pointer, which is how a main
    // loop learns of it.
    menu_frame(&quit);
    EXPECT_TRUE(quit);
    menu_select(0, 1);
    menu_navigate(4);  // Restart raises both
    EXPECT_TRUE(menu_restart_requested());
}

// One step on one row. The fields follow the order in which run_cases uses them: set the start
// value, change the row, then compare the text, the saved line and the owner's variable.
struct PageCase {
    const char *what;
    int row;
    // Called without a test for null, so it must hold a function. An empty lambda carries on from
    // the value that the case before it left, which makes the order of such cases matter.
    std::function<void()> start;
    // The key as item_change takes it: -1 is Left, 1 is Right and 0 is Enter.
    int delta;
    std::string text;              // value text afterwards
    std::string key, line;         // the settings file's line afterwards ("" = not checked)
    // May be null, and then the text and the saved line are the whole check.
    std::function<bool()> check;   // the owner's value afterwards
};

// Calls item_change directly, so no menu navigation is involved. The checks are EXPECTs, so one
// failed case does not stop the rest, and the trace adds the case's name to each failure.
void run_cases(const MenuPage &page, const std::vector<PageCase> &cases, const std::string &path) {
    for (const PageCase &c : cases) {
        SCOPED_TRACE(c.what);
        c.start();
        page.item_change(c.row, c.delta);
        EXPECT_EQ(row_value(page, c.row), c.text);
        if (!c.key.empty()) {
            EXPECT_EQ(saved(path, c.key), c.line);
        }
        if (c.check) {
            EXPECT_TRUE(c.check());
        }
    }
}

TEST_F(MenuPages, Audio) {
    const MenuPage &a = menu_audio_page;
    ASSERT_EQ(a.item_count(), 4);
    EXPECT_EQ(row_value(a, 0), "80%");
    const char *names[] = {"Volume", "Music volume", "Effects volume", "Voice volume"};
    for (int i = 0; i < 4; i++) EXPECT_EQ(row_name(a, i), names[i]);
    // Builds the start function for a row and a value. The inner lambda copies both, because it is
    // called long after set has returned.
    auto set = [](int row, int v) { return [=]() { menu_audio_set_volume(row, v); }; };
    // Left and Right move by 5 and stop at the ends: 98 goes to 100, and 3 goes to 0. Enter adds
    // 10 and starts again at 0 when the sum would pass 100: 90 gives 100, but 95 gives 0. A start
    // value of 140 is cut to 100 first, so Left shows 95.
    std::vector<PageCase> cases = {
        {"Enter on 90", 0, set(0, 90), 0, "100%", "volume", "100", [] { return disp_volume == 100; }},
        {"Enter on 95", 0, set(0, 95), 0, "0%", "volume", "0", nullptr},
        {"Enter on 100", 0, set(0, 100), 0, "0%", "volume", "0", nullptr},
        {"Right on 98", 0, set(0, 98), 1, "100%", "volume", "100", nullptr},
        {"Left on 3", 0, set(0, 3), -1, "0%", "volume", "0", nullptr},
        {"music Right", 1, set(1, 50), 1, "55%", "music_volume", "55", [] { return snd_music_volume == 55; }},
        {"effects Left", 2, set(2, 50), -1, "45%", "effects_volume", "45", [] { return snd_fx_volume == 45; }},
        {"voice Enter", 3, set(3, 10), 0, "20%", "voice_volume", "20", [] { return snd_voice_volume == 20; }},
        {"music at 100 Right", 1, set(1, 100), 1, "100%", "music_volume", "100", nullptr},
        {"a set value is clamped", 3, set(3, 140), -1, "95%", "voice_volume", "95", nullptr},
    };
    run_cases(a, cases, path);
    // The lower end is clamped as well: -20 is stored as 0.
    menu_audio_set_volume(0, -20);
    EXPECT_EQ(disp_volume, 0);
}

TEST_F(MenuPages, Display) {
    const MenuPage &d = menu_display_page;
    disp_interactive = 0;
    EXPECT_EQ(d.item_count(), 13);
    disp_interactive = 1;
    ASSERT_EQ(d.item_count(), 19);
    EXPECT_EQ(row_name(d, 16), "Recoil outputs (Hook of the Reaper)");
    int r1080 = resolution_index(1920, 1080);
    // Zero is refused along with -1, because the entry before 1920 x 1080 is needed as a start
    // value below.
    ASSERT_GT(r1080, 0);
    int before1080w, before1080h;
    disp_resolution_at(r1080 - 1, &before1080w, &before1080h);
    int second_w, second_h;
    // Entry 1 is the one saved as "native", so its label is asked for here instead of being
    // written out in the table.
    disp_resolution_at(1, &second_w, &second_h);
    char second_label[64];
    disp_resolution_label(second_w, second_h, second_label, sizeof second_label);
    auto windowed = [] {
        disp_window_mode = 0;
        disp_widescreen = 0;
    };
    // Cases build on each other. Window size goes 4, 1, 4, 1 through wrapping, and stays at 1 once
    // the mode is fullscreen. Bars have ten cells and drop the fraction: arcade gamma 45 of 0 to
    // 100 fills 4, and gamma 155 of 50 to 200 fills 105 / 150, which is 7. Gamma Enter at 197
    // stops at 200, and only from 200 does it go round to 50.
    std::vector<PageCase> cases = {
        {"widescreen on", 0, [] { disp_widescreen = 0; }, 0, "ON (fill the window)", "widescreen", "1", nullptr},
        {"widescreen off", 0, [] {}, -1, "OFF (4:3)", "widescreen", "0", nullptr},
        {"window mode Left wraps", 1, windowed, -1, "Fullscreen (exclusive)", "window_mode", "2", nullptr},
        {"window mode Enter", 1, [] {}, 0, "Windowed", "window_mode", "0", nullptr},
        {"window size Right from 4", 2, [] { disp_set_window_scale(4); }, 1, "1x  (640 x 480)", "window_scale", "1",
         nullptr},
        {"window size Left from 1", 2, [] {}, -1, "4x  (2560 x 1920)", "window_scale", "4", nullptr},
        {"window size Enter", 2, [] {}, 0, "1x  (640 x 480)", "window_scale", "1", nullptr},
        {"window size in fullscreen", 2, [] { disp_window_mode = 1; }, 1, "1x  (640 x 480)", "window_scale", "1",
         nullptr},
        {"resolution Right", 3, [] { disp_set_resolution(640, 480); }, 1, second_label, "resolution", "native",
         nullptr},
        {"resolution Left wraps", 3, [] { disp_set_resolution(640, 480); }, -1, "3440 x 1440", "resolution",
         "3440x1440", nullptr},
        {"1920 x 1080 turns widescreen on", 3,
         [&] {
             // Widescreen starts off, so that the check can see the step to 1920 x 1080 turn it
             // on. It then stays on, and the aspect case that follows needs that: its own start
             // function sets only the aspect.
             disp_set_widescreen(0);
             disp_set_resolution(before1080w, before1080h);
         },
         0, "1920 x 1080", "resolution", "1920x1080", [] { return disp_widescreen == 1; }},
        {"aspect with widescreen does nothing", 4, [] { disp_set_aspect(1); }, 1, "4:3", "aspect", "4:3", nullptr},
        {"aspect 16:9 Right", 4, [] { disp_set_widescreen(0); disp_set_aspect(3); }, 1, "Stretch to window", "aspect",
         "stretch", nullptr},
        {"aspect Enter", 4, [] {}, 0, "4:3", "aspect", "4:3", nullptr},
        {"scaling Right wraps", 5, [] { disp_set_scaling(2); }, 1, "Smooth", "scaling", "smooth", nullptr},
        {"scaling Left wraps", 5, [] {}, -1, "Integer", "scaling", "integer", nullptr},
        {"wide HUD needs widescreen", 6, [] { disp_set_wide_hud(0); }, 0, "original (4:3 centre)", "wide_hud", "0",
         nullptr},
        {"wide HUD", 6, [] { disp_set_widescreen(1); }, 0, "at the screen edges", "wide_hud", "1", nullptr},
        {"frame rate Left from Auto", 7, [] { disp_set_frame_rate(0); }, -1, "240 fps", "frame_rate", "240", nullptr},
        {"frame rate Right from 240", 7, [] {}, 1, "Auto (default: the display's rate)", "frame_rate", "0", nullptr},
        {"frame rate Right to 60", 7, [] { disp_set_frame_rate(50); }, 1, "60 fps (one per game frame)",
         "frame_rate", "60", nullptr},
        {"frame rate off the list", 7, [] { disp_frame_rate = 100; }, 1, "24 fps", "frame_rate", "24", nullptr},
        {"depth", 9, [] { rast_set_exact_depth(0); }, 0, "exact (no z-fighting)", "depth", "1", nullptr},
        {"depth back", 9, [] {}, 1, "arcade sorting", "depth", "0", nullptr},
        {"arcade gamma Enter on 90", 10, [] { render_pic_c404 = 90; }, 0,
         "[##########] 100% (the board's table)", "pic_c404", "100", nullptr},
        {"arcade gamma Enter on 100", 10, [] {}, 0, "[----------] 0% (no board table)", "pic_c404", "0", nullptr},
        {"arcade gamma Enter on 0", 10, [] {}, 0, "[#---------] 10%", "pic_c404", "10", nullptr},
        {"arcade gamma Right at 100", 10, [] { render_pic_c404 = 100; }, 1, "[##########] 100% (the board's table)",
         "pic_c404", "100", nullptr},
        {"arcade gamma Left", 10, [] { render_pic_c404 = 55; }, -1, "[####------] 45%", "pic_c404", "45", nullptr},
        {"gamma Enter at 200", 11, [] { render_pic_gamma = 200; }, 0, "[----------] 0.50 (darker mids)", "pic_gamma",
         "50", nullptr},
        {"gamma Left at 50", 11, [] {}, -1, "[----------] 0.50 (darker mids)", "pic_gamma", "50", nullptr},
        {"gamma neutral", 11, [] { render_pic_gamma = 95; }, 1, "[###-------] 1.00 (neutral)", "pic_gamma", "100",
         nullptr},
        {"gamma Right", 11, [] { render_pic_gamma = 150; }, 1, "[#######---] 1.55 (brighter mids)", "pic_gamma",
         "155", nullptr},
        {"gamma Enter stays in range", 11, [] { render_pic_gamma = 197; }, 0, "[##########] 2.00 (brighter mids)",
         "pic_gamma", "200", nullptr},
        {"brightness Enter at 150", 12, [] { render_pic_bright = 150; }, 0, "[----------] 50%", "pic_bright", "50",
         nullptr},
        {"brightness neutral", 12, [] { render_pic_bright = 95; }, 0, "[#####-----] 100% (neutral)", "pic_bright",
         "100", nullptr},
        {"brightness Right at 150", 12, [] { render_pic_bright = 150; }, 1, "[##########] 150%", "pic_bright", "150",
         nullptr},
        {"crosshair off", 13, [] { disp_set_crosshair(1); }, 0, "OFF", "crosshair", "0", nullptr},
        {"crosshair on", 13, [] {}, -1, "ON", "crosshair", "1", nullptr},
        {"recoil outputs", 16, [] { out_set_net(1); }, 0, "OFF", "out_net", "0", nullptr},
        {"recoil outputs on", 16, [] {}, 1, "ON (tcp port 8000)", "out_net", "1", nullptr},
        {"lamp outputs", 17, [] { out_set_lamps(0); }, 0, "ON", "out_lamps", "1", nullptr},
        {"lamp outputs off", 17, [] {}, 0, "OFF (recoil only)", "out_lamps", "0", nullptr},
        {"pad rumble", 18, [] { out_set_rumble(1); }, -1, "OFF", "out_rumble", "0", nullptr},
        {"pad rumble on", 18, [] {}, 0, "ON", "out_rumble", "1", nullptr},
    };
    run_cases(d, cases, path);

    // Enabled rows follow the window mode, widescreen and the crosshair.
    disp_window_mode = 0;
    disp_set_widescreen(0);
    disp_set_crosshair(0);
    // Row 2 is the window size, 4 the aspect, 6 the wide HUD and 14 the crosshair image. The first
    // two are enabled in a window without widescreen, row 6 with widescreen and row 14 with the
    // crosshair on. The second block turns all three settings round, so each row is seen in both
    // states.
    EXPECT_TRUE(row_enabled(d, 2));
    EXPECT_TRUE(row_enabled(d, 4));
    EXPECT_FALSE(row_enabled(d, 6));
    EXPECT_FALSE(row_enabled(d, 14));
    disp_window_mode = 2;
    disp_set_widescreen(1);
    disp_set_crosshair(1);
    EXPECT_FALSE(row_enabled(d, 2));
    EXPECT_FALSE(row_enabled(d, 4));
    EXPECT_TRUE(row_enabled(d, 6));
    EXPECT_TRUE(row_enabled(d, 14));
    disp_window_mode = 0;

    // Motion smoothing, the crosshair image and the gun flash show their owners' values.
    d.item_change(8, 0);
    EXPECT_EQ(row_value(d, 8), render_smooth_enabled() ? "ON (in-between pictures, +8 ms lag)" : "OFF (as the arcade)");
    // The start value of motion smoothing is not set here, so the text and the saved line are
    // compared with what the owner reports after the change.
    EXPECT_EQ(saved(path, "motion_smooth"), std::to_string(render_smooth_enabled()));
    std::string image = xhair_current_name();
    EXPECT_EQ(row_value(d, 14), xhair_count() > 0 ? image : image + " (no PNG in crosshairs/)");
    // Right, Left and Enter follow one another on the same row. Only the text is checked against
    // the owner's percentage, so the size of a step is not fixed by this test.
    for (int delta : {1, -1, 0}) {
        d.item_change(15, delta);
        int pct = inp_gun_flash_pct();
        EXPECT_EQ(row_value(d, 15), pct == 100 ? "100% (as the arcade)"
                                    : pct == 0 ? "OFF (no white flash)"
                                               : std::to_string(pct) + "%");
    }
    // Values that a switch set outside the ranges draw a bar within its ten cells.
    render_pic_gamma = 20;
    // Without a limit, 20 in a range of 50 to 200 would come to -2 cells, and brightness 400 in 50
    // to 150 to 35 cells. The number beside the bar still shows the real value.
    EXPECT_EQ(row_value(d, 11), "[----------] 0.20 (darker mids)");
    render_pic_bright = 400;
    EXPECT_EQ(row_value(d, 12), "[##########] 400%");
    // The file keeps its comment and the lines it does not know.
    std::vector<std::string> lines = read_lines(path);
    EXPECT_EQ(lines[0], "# my settings");
    EXPECT_EQ(lines[1], "unknown_key = kept");
}

// Every changed value, loaded afresh by its owner's loader, shows the same.
TEST_F(MenuPages, ValuesLoadBackTheSame) {
    const MenuPage &d = menu_display_page, &a = menu_audio_page;
    // Widescreen comes first because the wide HUD on row 6 changes only while it is on.
    d.item_change(0, 0);   // widescreen on
    d.item_change(2, -1);  // window size
    d.item_change(3, 1);   // resolution
    d.item_change(5, 1);   // scaling
    d.item_change(6, 0);   // wide HUD
    d.item_change(7, -1);  // frame rate 240
    d.item_change(10, -1);
    d.item_change(11, 1);
    d.item_change(12, -1);
    d.item_change(13, 0);
    a.item_change(0, -1);
    a.item_change(1, -1);
    a.item_change(2, 0);
    a.item_change(3, 1);
    std::vector<std::string> shown;
    // The Display page's first 14 rows fill indexes 0 to 13 and the Audio page's rows 14 to 17, so
    // shown[14] is the master volume.
    for (int i = 0; i < 14; i++) shown.push_back(row_value(d, i));
    for (int i = 0; i < 4; i++) shown.push_back(row_value(a, i));
    // Forget everything, then load the file again.
    disp_widescreen = disp_window_scale = disp_scaling = disp_wide_hud = disp_frame_rate = 0;
    // The variables are overwritten so that a value the loaders miss cannot pass by still being in
    // memory. The master volume, for one, is 1 here and must come back as 75.
    render_pic_c404 = render_pic_gamma = render_pic_bright = 100;
    snd_music_volume = snd_fx_volume = snd_voice_volume = disp_volume = 1;
    disp_load_settings(path.c_str(), 0, 0);
    // Each owner reads its own settings. This call and cfg_get_int take no path, so
    // disp_load_settings, which does, has to run before them.
    render_load_picture_settings();
    rast_set_exact_depth(cfg_get_int("depth", 0));
    std::vector<std::string> loaded;
    for (int i = 0; i < 14; i++) loaded.push_back(row_value(d, i));
    for (int i = 0; i < 4; i++) loaded.push_back(row_value(a, i));
    EXPECT_EQ(loaded, shown);
    // Fixed texts beside the comparison: two equal lists would also come from steps that changed
    // nothing. The volume is the file's 80 less one step of 5.
    EXPECT_EQ(shown[7], "240 fps");
    EXPECT_EQ(shown[14], "75%");
}

// A file that cannot be replaced: the value holds for the run, the file stays.
TEST_F(MenuPages, FileThatCannotBeReplaced) {
    // A known start, so that one step Left must give 90 further down.
    render_pic_c404 = 100;
    std::string before = read_file(path);
    // A file-size limit below the new file's size makes every save fail
    // part-way through writing its temporary file.
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Sixteen bytes is less than the 45 that SetUp wrote. Only the soft limit is lowered. The hard
    // limit keeps its old value, since an ordinary process could not raise it again afterwards.
    struct rlimit small = {16, old_limit.rlim_max};
    // By default SIGXFSZ ends the process. With the signal ignored, a write past the limit fails
    // with an error that the saving code can handle, so this has to come before the limit is set.
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // From here until the limit is restored the checks are EXPECTs. An ASSERT would return early
    // and leave the small limit in force for the tests that follow.
    menu_audio_page.item_change(0, 1);
    EXPECT_EQ(disp_volume, 85);
    menu_display_page.item_change(10, -1);
    EXPECT_EQ(render_pic_c404, 90);
    EXPECT_EQ(row_value(menu_display_page, 10), "[#########-] 90%");
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    // Compares the whole file, so neither a partly written nor an emptied file would pass.
    EXPECT_EQ(read_file(path), before);
}

// The mouse: the Audio slider dragged, the master presets, the resolution list.
TEST_F(MenuPages, MouseOnSliderPresetsAndResolutions) {
    menu_set_open(true);
    menu_select(2, 0);
    // The page's window exists only once a frame has been drawn, and the pixel positions below are
    // taken from it.
    menu_frame(nullptr);
    ImGuiWindow *w = drawn_window("drop2");
    ASSERT_TRUE(w);
    // Row 1's slider: the value column runs from label 120 + 4 + arrow 24 + 4.
    float x0 = w->Pos.x + 4 + 120 + 4 + 24 + 4, y = w->Pos.y + 4 + 30 + 13;
    // The right end of the slider: the window's width less the 4 margin, the 24 wide right arrow
    // and a gap of 4.
    float x1 = w->Pos.x + w->Size.x - 4 - 24 - 4;
    // The pointer moves onto the slider in a step of its own, so the press arrives with the mouse
    // already over it.
    menu_step({mouse_motion((int)x0 + 5, (int)y)});
    menu_step({mouse_button(SDL_BUTTON_LEFT, true, (int)x0 + 5, (int)y)});
    menu_step({mouse_motion((int)((x0 + x1) / 2), (int)y)});
    menu_step({mouse_motion((int)((x0 + x1) / 2), (int)y)});
    menu_step({mouse_button(SDL_BUTTON_LEFT, false, (int)((x0 + x1) / 2), (int)y)});
    // Halfway between the ends stands for about 50. The range leaves room for whole pixels and for
    // rounding, and the file must hold exactly the value reached.
    EXPECT_GT(snd_music_volume, 40);
    EXPECT_LT(snd_music_volume, 60);
    EXPECT_EQ(saved(path, "music_volume"), std::to_string(snd_music_volume));
    menu_step({mouse_motion((int)x1 + 20, (int)y)});  // dragging on past the end is not needed: a click there
    // Rows are 30 high, so adding 30 to row 1's middle gives row 2's.
    click_at(x0 + 1, y + 30);                           // row 2 near its left end
    EXPECT_LE(snd_fx_volume, 5);
    // The presets under the rows set the master volume.
    float py = w->Pos.y + 4 + 4 * 30 + 22 + 12;
    // Four buttons share the width: 8 goes to the two margins and 12 to the three gaps of 4.
    // Button n starts at 4 + n * (cell + 4), so "50%" is n = 2.
    float cell = (w->Size.x - 8 - 12) / 4;
    click_at(w->Pos.x + 4 + 2 * (cell + 4) + cell / 2, py);  // "50%"
    EXPECT_EQ(disp_volume, 50);
    click_at(w->Pos.x + 4 + cell / 2, py);  // "Mute"
    EXPECT_EQ(disp_volume, 0);
    EXPECT_EQ(saved(path, "volume"), "0");

    // The resolution list of the Display page, scrolled into view.
    disp_set_resolution(640, 480);
    menu_select(1, 12);
    menu_navigate(1);  // row 13, the last of a 13-row page: the view follows
    disp_interactive = 0;
    // Several frames let the page take its new length after the flag changed, since ImGui works
    // out sizes and scroll ranges from the frame before.
    for (int i = 0; i < 3; i++) menu_frame(nullptr);
    ImGuiWindow *list = nullptr;
    for (ImGuiWindow *c : GImGui->Windows)
        if (c->ParentWindow && c->ParentWindow == drawn_window("drop1") && strstr(c->Name, "resolutions")) list = c;
    ASSERT_TRUE(list);
    ImGuiWindow *drop = drawn_window("drop1");
    // ScrollMax comes from the frames just drawn. The list's position changes only when it is
    // drawn again, so two more frames run before the click uses list->Pos.
    drop->Scroll.y = drop->ScrollMax.y;  // to the bottom, where the list is
    menu_frame(nullptr);
    menu_frame(nullptr);
    // Entry 2 (800 x 600) of the list.
    click_at(list->Pos.x + 40, list->Pos.y + 4 + 2 * 18 + 9);
    EXPECT_EQ(disp_resolution[0], 800);
    EXPECT_EQ(disp_resolution[1], 600);
    EXPECT_EQ(saved(path, "resolution"), "800x600");
}

}  // namespace
