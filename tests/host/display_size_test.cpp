// Picture sizes past what can be drawn (also past the int range) are refused
// when read, with one line, before any arithmetic on them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/display.h"
#include "base/settings.h"
#include "support/test_files.h"

namespace {

struct Loaded {
    int w, h, render_w, render_h;
    std::string err;
};

Loaded load(const std::string &dir, const std::string &file, const char *env_res) {
    std::string path = dir + "/qfish.cfg";
    write_file(path, file);
    if (env_res) setenv("ENG_RESOLUTION", env_res, 1);
    testing::internal::CaptureStderr();
    disp_load_settings(path.c_str(), 0, 0);
    Loaded r;
    r.err = testing::internal::GetCapturedStderr();
    unsetenv("ENG_RESOLUTION");
    r.w = disp_resolution[0];
    r.h = disp_resolution[1];
    // The render size's arithmetic on the value read (no window: 4:3).
    disp_render_size(&r.render_w, &r.render_h);
    cfg_load(nullptr);
    return r;
}

TEST(DisplaySize, SizesBeyondWhatCanBeDrawnAreRefused) {
    std::string dir = test_scratch_dir("display_size");
    unsetenv("ENG_SET");
    unsetenv("ENG_WIDESCREEN");
    const char *too_large[] = {"2147483647x2147483647", "1x2147483600", "2147483600x1", "16385x480",
                               "640x16385", "99999999999x480", "640x99999999999", "-2147483649x480"};
    for (const char *value : too_large) {
        SCOPED_TRACE(value);
        Loaded r = load(dir, std::string("resolution = ") + value + "\n", nullptr);
        EXPECT_EQ(r.w, 640);
        EXPECT_EQ(r.h, 480);
        EXPECT_EQ(r.render_h, 480);
        EXPECT_EQ(r.render_w, 640);
        EXPECT_EQ(r.err, std::string("[DISPLAY] resolution \"") + value +
                             "\" is no size that can be drawn (1 to 16384 on each side): 640 x 480\n");

        // The switch: ignored, the file's size stays.
        r = load(dir, "resolution = 800x600\n", value);
        EXPECT_EQ(r.w, 800);
        EXPECT_EQ(r.h, 600);
        EXPECT_EQ(r.err, std::string("[DISPLAY] ENG_RESOLUTION \"") + value +
                             "\" is no size that can be drawn (1 to 16384 on each side): ignored\n");
    }

    // The largest size is taken, and so is a size given on the command line.
    Loaded r = load(dir, "resolution = 16384x16384\n", nullptr);
    EXPECT_EQ(r.w, 16384);
    EXPECT_EQ(r.h, 16384);
    EXPECT_EQ(r.render_h, 16384);
    EXPECT_EQ(r.render_w, 21846);
    EXPECT_EQ(r.err, "");
    // As --set gives it (this run only): refused the same way.
    setenv("ENG_SET", "resolution=2147483647x2147483647", 1);
    r = load(dir, "resolution = 800x600\n", nullptr);
    EXPECT_EQ(r.w, 640);
    EXPECT_EQ(r.h, 480);
    EXPECT_EQ(r.render_w, 640);
    EXPECT_EQ(r.err, "[SET] resolution = 2147483647x2147483647 (command line, this run only)\n"
                     "[DISPLAY] resolution \"2147483647x2147483647\" is no size that can be drawn (1 to 16384 on "
                     "each side): 640 x 480\n");
    setenv("ENG_SET", "resolution=1x16384", 1);
    r = load(dir, "", nullptr);
    unsetenv("ENG_SET");
    EXPECT_EQ(r.w, 1);
    EXPECT_EQ(r.h, 16384);
    EXPECT_EQ(r.err, "[SET] resolution = 1x16384 (command line, this run only)\n");
}

}  // namespace
