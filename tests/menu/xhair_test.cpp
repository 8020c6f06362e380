// Crosshair pictures: the folder scan, the choice and its setting, and the
// drawing of the chosen picture under SDL's offscreen driver.
#include <gtest/gtest.h>
#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "menu/crosshair.h"
#include "support/self_child.h"
#include "support/test_files.h"

namespace {

// Ends in a slash, so the drawing test appends bare file names to it. The same string is part of
// the report lines that test expects.
const std::string png_dir = std::string(QP7_FIXTURE_DIR) + "/png/";

// An empty list that counts as scanned, so only the test's own scans fill it.
void fresh_list(bool memory_settings = true) {
    // Saved across the memset because it names a GL object: zeroing it would lose the texture that
    // earlier drawing may have made.
    unsigned texture = xhair_list.texture;
    memset(&xhair_list, 0, sizeof xhair_list);
    // Entry 0 stands for the built-in cross, so an empty list has a count of 1 and pictures start
    // at index 1.
    xhair_list.count = 1;
    xhair_list.scanned = true;
    xhair_list.texture = texture;
    // 0 is a real index, so -1 is what marks "no entry uploaded" and "no entry failed" after the
    // memset.
    xhair_list.uploaded_index = -1;
    xhair_list.failed_index = -1;
    // Skipped by a caller that has just loaded a settings file, since loading again here would
    // replace what it read.
    if (memory_settings) cfg_load(nullptr);
}

// A fatal assertion leaves only the function it stands in, so after a failed write the calling
// test still runs on. ASSERT_TRUE also requires the void return type.
void touch(const std::string &path) { ASSERT_TRUE(write_file(path, std::string("x"))); }

std::vector<std::string> names() {
    std::vector<std::string> out;
    for (int32_t i = 1; i < xhair_list.count; i++) out.push_back(xhair_list.names[i]);
    return out;
}

TEST(Crosshair, FolderScanAsATable) {
    // With the four characters of ".png" the names come to 55 + 4 = 59 and 56 + 4 = 60 characters,
    // one on each side of the limit.
    std::string n59 = std::string(55, 'm') + ".png", n60 = std::string(56, 'n') + ".png";
    struct Row {
        const char *what;
        std::vector<std::string> files;  // under the base folder
        std::vector<std::string> want;   // names in list order
    } rows[] = {
        {"nothing", {}, {}},
        {"crosshair.png only", {"crosshair.png"}, {"crosshair.png"}},
        {"suffix in any case; 4 and 5 characters",
         {"crosshairs/Cross.PNG", "crosshairs/.png", "crosshairs/a.png", "crosshairs/b.Png"},
         {"Cross.PNG", "a.png", "b.Png"}},
        {"59 characters kept, 60 not", {"crosshairs/" + n59, "crosshairs/" + n60}, {n59}},
        {"other files", {"crosshairs/x.txt", "crosshairs/x.png.bak", "crosshairs/png", "other/y.png"}, {}},
        {"crosshair.png first, then the folder sorted by strcmp",
         {"crosshair.png", "crosshairs/z.png", "crosshairs/B.png", "crosshairs/a.png", "crosshairs/crosshair.png"},
         {"crosshair.png", "B.png", "a.png", "z.png"}},
        {"names kept as they are", {"crosshairs/%s##.png", "crosshairs/%n.png"}, {"%n.png", "%s##.png"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets its own folder, so files of an earlier row can't show up in a later scan.
        // The slash matters because the expected paths are built as the base directly followed by
        // "crosshairs/".
        std::string base = test_scratch_dir("xhair") + "/";
        for (const std::string &f : row.files) touch(base + f);
        fresh_list();
        xhair_scan(base.c_str());
        EXPECT_EQ(names(), row.want);
        for (int32_t i = 1; i < xhair_list.count; i++) {
            std::string name = xhair_list.names[i];
            // The name alone doesn't tell where a picture came from, as crosshair.png may lie in
            // the base folder or in crosshairs/. Only entry 1 of a row that creates the base file
            // is expected at the base path. In the sorting row both files exist, and the copy in
            // crosshairs/ is dropped as a duplicate name.
            std::string want = name == "crosshair.png" && i == 1 && row.files[0] == "crosshair.png"
                                   ? base + "crosshair.png"
                                   : base + "crosshairs/" + name;
            EXPECT_EQ(xhair_list.paths[i], want);
        }
        // xhair_count leaves out the built-in entry, so it is one less than xhair_list.count.
        EXPECT_EQ(xhair_count(), (int32_t)row.want.size());
        EXPECT_STREQ(xhair_current_name(), "built-in");
        if (!row.want.empty()) {
            // One step back from the built-in cross wraps round to the last picture, which
            // row.want.back() names.
            xhair_cycle(-1);
            EXPECT_EQ(xhair_current_name(), row.want.back());  // the name exactly, "%s##" too
        }
    }
}

TEST(Crosshair, TwoFoldersAndLimits) {
    // One name in both folders is listed once (from the first); each
    // folder's crosshair.png is listed; a folder scanned again adds nothing.
    std::string one = test_scratch_dir("xhair") + "/", two = test_scratch_dir("xhair") + "/";
    for (const char *f : {"crosshair.png", "crosshairs/same.png", "crosshairs/one.png"}) touch(one + f);
    for (const char *f : {"crosshair.png", "crosshairs/same.png", "crosshairs/two.png"}) touch(two + f);
    fresh_list();
    xhair_scan(one.c_str());
    xhair_scan(two.c_str());
    xhair_scan(one.c_str());
    // The second same.png is dropped by its name, yet the second crosshair.png stays although its
    // name is listed already. The third scan repeats the first folder and must leave these five
    // entries as they are.
    EXPECT_EQ(names(), (std::vector<std::string>{"crosshair.png", "one.png", "same.png", "crosshair.png", "two.png"}));
    EXPECT_EQ(std::string(xhair_list.paths[3]), one + "crosshairs/same.png");
    EXPECT_EQ(std::string(xhair_list.paths[4]), two + "crosshair.png");
    EXPECT_EQ(std::string(xhair_list.paths[5]), two + "crosshairs/two.png");

    // 70 pictures in one folder: 64 entries in all, sorted, each a real file.
    std::string many = test_scratch_dir("xhair") + "/";
    // Starting at 100 gives every number three digits, p100 to p169, so the strcmp order is also
    // the numeric order.
    for (int i = 0; i < 70; i++) touch(many + "crosshairs/p" + std::to_string(100 + i) + ".png");
    fresh_list();
    xhair_scan(many.c_str());
    // The limit of 64 includes the built-in entry, which leaves room for 63 of the 70 pictures.
    EXPECT_EQ(xhair_list.count, 64);
    EXPECT_EQ(xhair_count(), 63);
    std::vector<std::string> got = names();
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    for (const std::string &n : got) EXPECT_TRUE(access((many + "crosshairs/" + n).c_str(), F_OK) == 0) << n;
    // Adding to a full list must be refused without moving the count.
    xhair_add("/x/extra.png", "extra.png");
    EXPECT_EQ(xhair_list.count, 64);

    // A path that would not fit is not listed cut.
    fresh_list();
    // The path has 1 + 700 + 6 = 707 characters while the name is short, so only the path's length
    // can cause the refusal.
    std::string long_path = "/" + std::string(700, 'd') + "/a.png";
    xhair_add(long_path.c_str(), "a.png");
    EXPECT_EQ(xhair_list.count, 1);
}

TEST(Crosshair, CyclingAndTheSetting) {
    // In a child: the start-up scan of the current folder reads the setting.
    if (const char *mode = test_child_mode()) {
        const char *dir = getenv("XHAIR_DIR");
        child_check(dir && chdir(dir) == 0, "chdir");
        cfg_load((std::string(dir) + "/qp7.cfg").c_str());
        // The order matters: the settings are loaded first and kept by the false argument, then
        // scanned is cleared so that the next query does the start-up scan and looks up the saved
        // name.
        fresh_list(false);
        xhair_list.scanned = false;
        if (!strcmp(mode, "restore")) {
            child_check(xhair_count() == 2, "count %d", xhair_count());
            child_check(!strcmp(xhair_current_name(), "b.png"), "restored %s", xhair_current_name());
            // b.png is the last of the two pictures, so one step forward wraps to the built-in
            // cross, which is saved as an empty string.
            xhair_cycle(1);
            child_check(!strcmp(cfg_get_str("crosshair_image"), ""), "saved %s", cfg_get_str("crosshair_image"));
            // Leaves a.png as the final choice, which the parent then looks for in the settings
            // file.
            xhair_cycle(1);
        } else {
            // The named picture has vanished: the built-in cross.
            child_check(!strcmp(xhair_current_name(), "built-in"), "vanished %s", xhair_current_name());
        }
        // Ends the child here, otherwise it would go on into the parent's half of the test.
        exit(0);
    }
    std::string dir = test_scratch_dir("xhair");
    std::string base = dir + "/";
    touch(base + "crosshairs/a.png");
    touch(base + "crosshairs/b.png");
    std::string cfg = dir + "/qp7.cfg";
    ASSERT_TRUE(write_file(cfg, std::string("# settings\ncrosshair_image = b.png\n")));

    // Forward: built-in, a, b, built-in; back from built-in: the last.
    fresh_list();
    xhair_scan(base.c_str());
    const char *forward[] = {"a.png", "b.png", "built-in", "a.png"};
    for (const char *want : forward) {
        xhair_cycle(1);
        EXPECT_STREQ(xhair_current_name(), want);
    }
    xhair_cycle(0);  // 0 counts as forward
    EXPECT_STREQ(xhair_current_name(), "b.png");
    // Only the sign counts, not the size: -5 moves one step from b.png to a.png, and the next -1
    // reaches the built-in cross. Five real steps round the three entries would end on b.png after
    // both calls.
    xhair_cycle(-5);
    xhair_cycle(-1);
    EXPECT_STREQ(xhair_current_name(), "built-in");
    xhair_cycle(-1);
    EXPECT_STREQ(xhair_current_name(), "b.png");

    ChildRun r = run_self_child("restore", {"XHAIR_DIR=" + dir});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string saved = read_file(cfg);
    EXPECT_NE(saved.find("crosshair_image"), std::string::npos) << saved;
    EXPECT_NE(saved.find("a.png"), std::string::npos) << saved;
    // The old value must be gone, which shows that the setting was replaced and not added a second
    // time.
    EXPECT_EQ(saved.find("b.png"), std::string::npos) << saved;
    ASSERT_TRUE(write_file(cfg, std::string("crosshair_image = gone.png\n")));
    r = run_self_child("vanished", {"XHAIR_DIR=" + dir});
    EXPECT_EQ(r.status, 0) << r.err;
}

// ---- drawing ----

struct GlWindow {
    SDL_Window *window = nullptr;
    // Stays null when the video start, the window or the context fails, so the caller tests this
    // one field before any GL call.
    SDL_GLContext gl = nullptr;
    int w = 0, h = 0;
};

GlWindow open_gl(int w, int h) {
    GlWindow g;
    // The last argument 0 keeps a driver that is already set in the environment.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return g;
    // SDL reads these attributes when the window and context are created, so they must be set
    // before both. Version 2.1 still has the matrix calls used for drawing here.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    g.window = SDL_CreateWindow("xhair", 0, 0, w, h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (g.window) g.gl = SDL_GL_CreateContext(g.window);
    g.w = w;
    g.h = h;
    return g;
}

// Clears, draws at the centre for the picture height, and measures the
// picture: its width on a row of the upper half, its height through the
// centre column; *upright when the upper half is red and the lower blue.
bool draw_and_measure(const GlWindow &g, float picture_height, int *wide, int *high, bool *upright = nullptr) {
    glViewport(0, 0, g.w, g.h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // One unit is one pixel and y grows downwards from the top left corner, so measured sizes
    // compare directly with picture sizes.
    glOrtho(0, g.w, g.h, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    bool drawn = xhair_draw(g.w / 2.0f, g.h / 2.0f, picture_height);
    std::vector<uint8_t> px((size_t)g.w * g.h * 4);
    // Rows are packed without padding, as the index arithmetic in at() expects.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, g.w, g.h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    // (rows of the read-back run from the bottom)
    auto at = [&](int x, int y) { return &px[((size_t)(g.h - 1 - y) * g.w + x) * 4]; };
    // The bytes are promoted to int before adding, so the sum can't wrap at 255.
    auto lit = [&](int x, int y) { return at(x, y)[0] + at(x, y)[1] + at(x, y)[2] > 100; };
    *wide = *high = 0;
    // Four rows above the centre is still inside the smallest picture measured, which is 16 high
    // and reaches 8 rows up.
    for (int x = 0; x < g.w; x++) *wide += lit(x, g.h / 2 - 4);
    for (int y = 0; y < g.h; y++) *high += lit(g.w / 2, y);
    if (upright) {
        // Samples the middle of each half: for a height of 32, 8 rows above and below the centre.
        // If nothing was drawn, both points are the same pixel and upright comes out false.
        const uint8_t *top = at(g.w / 2, g.h / 2 - *high / 4), *bottom = at(g.w / 2, g.h / 2 + *high / 4);
        *upright = top[0] > 200 && top[2] < 50 && bottom[2] > 200 && bottom[0] < 50;
    }
    return drawn;
}

TEST(Crosshair, DrawsThePictureScaledOnce) {
    if (const char *mode = test_child_mode()) {
        (void)mode;
        GlWindow g = open_gl(400, 300);
        child_check(g.gl != nullptr, "no GL context: %s", SDL_GetError());
        fresh_list();
        xhair_add((png_dir + "xhair64.png").c_str(), "xhair64.png");
        xhair_add((png_dir + "wide.png").c_str(), "wide.png");
        xhair_add((png_dir + "photo.jpg").c_str(), "photo.jpg");
        GLuint mine = 0;
        glGenTextures(1, &mine);
        // Bound before drawing so that the test can tell whether xhair_draw puts the caller's
        // texture back, on success and on failure.
        glBindTexture(GL_TEXTURE_2D, mine);
        int w = 0, h = 0;

        // For entry 0 xhair_draw returns false, which leaves the cross to the caller.
        child_check(!draw_and_measure(g, 1080, &w, &h), "built-in entry drew");
        xhair_cycle(1);  // xhair64.png
        bool upright = false;
        child_check(draw_and_measure(g, 1080, &w, &h, &upright), "not drawn");
        child_check(w == 64 && h == 32 && upright, "at 1080: %d x %d, upright %d", w, h, upright);
        // The scale is the picture height divided by 1080: 540 halves the 64 x 32 picture to 32 x
        // 16, and 2160 doubles it to 128 x 64.
        child_check(draw_and_measure(g, 540, &w, &h, &upright), "not drawn");
        child_check(w == 32 && h == 16 && upright, "at 540: %d x %d, upright %d", w, h, upright);
        child_check(draw_and_measure(g, 2160, &w, &h, &upright), "not drawn");
        child_check(w == 128 && h == 64 && upright, "at 2160: %d x %d, upright %d", w, h, upright);
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        child_check(bound == (GLint)mine, "binding %d, not %u", bound, mine);
        child_check(!glIsEnabled(GL_BLEND) && !glIsEnabled(GL_TEXTURE_2D), "state left on");

        // A failing entry is reported once and not tried again until another fails.
        xhair_cycle(1);  // wide.png
        child_check(!draw_and_measure(g, 1080, &w, &h), "wide drew");
        // The second attempt must fail without a report, since the exact output checked at the end
        // has one line for this pair.
        child_check(!draw_and_measure(g, 1080, &w, &h), "wide drew");
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        child_check(bound == (GLint)mine, "binding after failure %d", bound);
        xhair_cycle(-1);  // back to xhair64.png: still uploaded, no new line
        child_check(draw_and_measure(g, 1080, &w, &h) && w == 64, "back: %d", w);
        xhair_cycle(1);  // wide.png again: still the latest failure
        child_check(!draw_and_measure(g, 1080, &w, &h), "wide drew");
        xhair_cycle(1);  // photo.jpg fails
        child_check(!draw_and_measure(g, 1080, &w, &h), "jpeg drew");
        // Only the latest failure is remembered. photo.jpg has taken that place, so wide.png is
        // loaded and reported once more.
        xhair_cycle(-1);  // wide.png is tried again
        child_check(!draw_and_measure(g, 1080, &w, &h), "wide drew");
        xhair_cycle(-1);  // xhair64.png: its pixels are still in the texture
        child_check(draw_and_measure(g, 1080, &w, &h) && w == 64 && h == 32, "again: %d x %d", w, h);
        exit(0);
    }
    // LP_NUM_THREADS limits the worker threads of Mesa's software renderer.
    ChildRun r = run_self_child("draw", {"SDL_VIDEODRIVER=offscreen", "LP_NUM_THREADS=2"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string ok = "[HOST] crosshair image " + png_dir + "xhair64.png (64 x 32)\n";
    std::string wide = "[HOST] crosshair image " + png_dir +
                       "wide.png: too large (at most 256 x 256) -- the built-in cross is used\n";
    std::string jpeg = "[HOST] crosshair image " + png_dir + "photo.jpg: not a PNG -- the built-in cross is used\n";
    // Compares the whole error text, so a repeated upload of xhair64.png or an extra failure
    // report breaks the test. The second wide line comes from the retry after photo.jpg.
    EXPECT_EQ(r.err, ok + wide + jpeg + wide);
}

}  // namespace
