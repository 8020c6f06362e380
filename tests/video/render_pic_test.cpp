// Picture settings on the frame's output tables: the table of cases, the
// environment's values clamped like the file's, and the file's values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "base/settings.h"
#include "support/self_child.h"
#include "support/test_files.h"
#include "video/render.h"
#include "video/render_pic.h"

namespace {

struct PicCase {
    const char *name;
    int c404, gamma, bright;
    int table;   // 0: identity, 1: the game's 255 - j
    int j, want;
};

TEST(RenderPic, TablesFollowTheSettings) {
    const PicCase cases[] = {
        // All three at 100: the game's table exactly.
        {"default", 100, 100, 100, 1, 0, 255},
        {"default", 100, 100, 100, 1, 200, 55},
        // c404 50: half way to the identity, halves rounded up.
        {"c404 50", 50, 100, 100, 1, 0, 128},
        {"c404 50", 50, 100, 100, 1, 1, 128},
        {"c404 50", 50, 100, 100, 1, 100, 128},
        {"c404 50", 50, 100, 100, 1, 255, 128},
        // c404 0: the identity.
        {"c404 0", 0, 100, 100, 1, 37, 37},
        // gamma 200 (exponent 0.5): 64 -> 128.
        {"gamma 200", 100, 200, 100, 0, 64, 128},
        {"gamma 200", 100, 200, 100, 0, 0, 0},
        {"gamma 50", 100, 50, 100, 0, 128, 64},
        // bright 150: every entry above 170 clips to 255.
        {"bright 150", 100, 100, 150, 0, 170, 255},
        {"bright 150", 100, 100, 150, 0, 171, 255},
        {"bright 150", 100, 100, 150, 0, 100, 150},
        {"bright 50", 100, 100, 50, 0, 255, 128},
    };
    for (const PicCase &c : cases) {
        render_pic_c404 = c.c404;
        render_pic_gamma = c.gamma;
        render_pic_bright = c.bright;
        uint8_t g[3][256];
        for (int t = 0; t < 3; t++)
            for (int j = 0; j < 256; j++) g[t][j] = (uint8_t)(c.table ? 255 - j : j);
        render_pic_apply(g);
        EXPECT_EQ(g[0][c.j], c.want) << c.name << " j " << c.j;
        EXPECT_EQ(g[2][c.j], c.want) << c.name << " j " << c.j;
    }
    render_pic_c404 = render_pic_gamma = render_pic_bright = 100;
}

// QP7_PIC replaces the three values, clamped to the settings' ranges; a
// value that is not three numbers is ignored with one line.
TEST(RenderPic, EnvironmentValues) {
    if (test_child_mode()) {
        render_pic_read_env();
        fprintf(stderr, "pic %d %d %d\n", render_pic_c404, render_pic_gamma, render_pic_bright);
        exit(0);
    }
    const struct {
        const char *value;
        const char *want;
    } cases[] = {
        {"80,120,90", "pic 80 120 90\n"},
        {"100,0,100", "pic 100 50 100\n"},      // gamma 0 acts as 50
        {"100,100,1000", "pic 100 100 150\n"},  // brightness 1000 as 150
        {"-20,100,100", "pic 0 100 100\n"},     // c404 -20 as 0
        {"50,-7,20", "pic 50 50 50\n"},
        {"1,2", "pic 100 100 100\n"},
        {"a,b,c", "pic 100 100 100\n"},
        {"1,2,3x", "pic 100 100 100\n"},
    };
    for (const auto &c : cases) {
        ChildRun r = run_self_child("env", {std::string("QP7_PIC=") + c.value});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.want), std::string::npos) << c.value << ": " << r.err;
        const bool ignored = strcmp(c.want, "pic 100 100 100\n") == 0;
        EXPECT_EQ(r.err.find("[QP7] QP7_PIC \"") != std::string::npos, ignored) << c.value << ": " << r.err;
    }
}

TEST(RenderPic, SettingsFileValuesAreClamped) {
    if (test_child_mode()) {
        std::string dir = test_scratch_dir("render_pic");
        std::string path = dir + "/qp7.cfg";
        write_file(path, "pic_c404 = 150\npic_gamma = 20\npic_bright = 120\n");
        cfg_load(path.c_str());
        render_load_picture_settings();
        fprintf(stderr, "pic %d %d %d\n", render_pic_c404, render_pic_gamma, render_pic_bright);
        cfg_load(nullptr);
        render_load_picture_settings();
        fprintf(stderr, "pic %d %d %d\n", render_pic_c404, render_pic_gamma, render_pic_bright);
        exit(0);
    }
    ChildRun r = run_self_child("file", {"ENG_SET"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("pic 100 50 120\npic 100 100 100\n"), std::string::npos) << r.err;
}

}  // namespace
