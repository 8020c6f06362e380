// Picture layout and drawing, read back with glReadPixels from real
// offscreen windows; mouse and light-gun mapping tables.
#include <gtest/gtest.h>

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "host/display.h"
#include "host/host.h"
#include "controls/inp_pointer.h"
#include "host/picture.h"
#include "base/settings.h"
#include "host_test_util.h"
#include "support/test_files.h"

namespace {

#ifndef GL_BGRA
// Older gl.h headers stop at OpenGL 1.1 and lack this token, which OpenGL 1.2 defines with this
// value.
#define GL_BGRA 0x80E1
#endif

// No window is opened in SetUp, because tests need different sizes. A test calls open() first,
// then upload() or a layout call, and TearDown closes the window.
class Picture : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        dir = test_scratch_dir("picture");
        // An ENG_SET left in the environment would override file values, so it goes before the
        // settings are loaded.
        unsetenv("ENG_SET");
        load_display_settings(dir, "");
        host_gpu_on = 0;
    }
    void TearDown() override {
        host_set_mouse_probe(nullptr);
        // A screen table handed over by a test is a local of that test and is gone by now, so the
        // host must stop using it before anything else runs.
        use_screen_table(nullptr);
        close_test_window();
        cfg_load(nullptr);
    }
    // Uploads a picture into the host's texture, as a prepared software picture.
    void upload(uint32_t (*pixel)(int x, int y)) {
        // Pixels are 0x00RRGGBB, row 0 first, and fill all 640 x 480 entries.
        for (int y = 0; y < 480; y++)
            for (int x = 0; x < 640; x++) host_soft_picture[y * 640 + x] = pixel(x, y);
        glBindTexture(GL_TEXTURE_2D, host_picture_texture);
        // On a little-endian machine 0x00RRGGBB lies in memory as BB GG RR 00, which is just what
        // GL_BGRA with unsigned bytes reads. The texture must exist already, so open() has to come
        // before upload().
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 640, 480, GL_BGRA, GL_UNSIGNED_BYTE, host_soft_picture);
    }
    void open(int w, int h) {
        // The window comes first because creating a texture needs a current GL context.
        ASSERT_TRUE(open_test_window(w, h)) << SDL_GetError();
        host_picture_texture_create();
    }
};

struct Rgb {
    int r, g, b;
    // Equality and the stream operator below let EXPECT_EQ compare whole colours and print both
    // when they differ.
    bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};
std::ostream &operator<<(std::ostream &os, const Rgb &c) {
    return os << "(" << c.r << "," << c.g << "," << c.b << ")";
}

Rgb at(const std::vector<unsigned char> &px, int w, int x, int y) {
    // Four bytes per pixel, rows counted from the top. With w = 1280, pixel (300, 2) starts at
    // byte (2 * 1280 + 300) * 4 = 11440. The alpha byte is left out of comparisons.
    const unsigned char *p = &px[(size_t(y) * w + x) * 4];
    return {p[0], p[1], p[2]};
}

const Rgb black{0, 0, 0}, white{255, 255, 255};

// Quadrants of distinct colours, so orientation errors show.
uint32_t quadrants(int x, int y) {
    static const uint32_t c[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFF00};
    // The two comparisons form an index from 0 to 3: (500, 300) gives 1 * 2 + 1 = 3, yellow.
    return c[(y >= 240) * 2 + (x >= 320)];
}

TEST_F(Picture, WidescreenMargins) {
    struct Case {
        int w, h, margin;
    };
    // The margin is half the extra width at 480 lines. 1920 x 1080 gives 853.3 wide, so (853.3 -
    // 640) / 2 rounds to 107. 2400 x 800 gives 1440 and exactly 400; 4000 x 800 would give 880 but
    // stops at 400. Shapes no wider than 4:3, and a height of zero, give 0.
    const Case cases[] = {{1920, 1080, 107}, {1280, 720, 107}, {1024, 768, 0}, {640, 480, 0},
                          {1280, 1024, 0},   {2400, 800, 400}, {4000, 800, 400}, {1920, 0, 0}};
    for (const Case &c : cases) EXPECT_EQ(host_widescreen_margin(c.w, c.h), c.margin) << c.w << "x" << c.h;

    // The 640-wide game part is the central part of the widened picture.
    open(1920, 1080);
    disp_widescreen = 1;
    HostRect full = host_picture_layout(107);
    EXPECT_EQ(full.w, 1920);
    // The widened picture is 640 + 2 * 107 = 854 units across, so the game part gets 1920 * 640 /
    // 854 = 1438 pixels after integer division.
    EXPECT_EQ(host_picture_box.w, 1920 * 640 / 854);
    // Rounding to whole pixels can move the centre a little, hence the tolerance of 1 around 1920
    // / 2.
    EXPECT_NEAR(host_picture_box.x + host_picture_box.w / 2.0, 960, 1);
    EXPECT_EQ(host_picture_box.h, full.h);
    // Without a margin the returned rectangle is the game part itself, so turning the margins on
    // must not move or resize it.
    HostRect plain = host_picture_layout(0);
    EXPECT_EQ(plain.x, host_picture_box.x);
    EXPECT_EQ(plain.w, host_picture_box.w);
}

TEST_F(Picture, BlitPlacesThePictureUpright) {
    open(1024, 768);
    upload(quadrants);
    host_blit_picture();
    int w, h;
    std::vector<unsigned char> px = read_drawable(&w, &h);
    // Both sizes are packed into one number, 10240768, so a single assertion stops the test before
    // it indexes px with a wrong size.
    ASSERT_EQ(w * 10000 + h, 1024 * 10000 + 768);
    // 4:3 in a 4:3 drawable fills it.
    EXPECT_EQ(host_picture_box.x * 1000 + host_picture_box.y, 0);
    // Each probe sits 10 pixels in from a corner, 1013 being 1023 - 10 and 757 being 767 - 10,
    // well away from the seams where filtering mixes quadrants.
    EXPECT_EQ(at(px, w, 10, 10), (Rgb{255, 0, 0}));
    EXPECT_EQ(at(px, w, 1013, 10), (Rgb{0, 255, 0}));
    EXPECT_EQ(at(px, w, 10, 757), (Rgb{0, 0, 255}));
    EXPECT_EQ(at(px, w, 1013, 757), (Rgb{255, 255, 0}));
}

TEST_F(Picture, GunBorderFrame) {
    open(1920, 1080);
    upload([](int, int) -> uint32_t { return 0x00204060; });
    disp_gun_border = 6;
    host_blit_picture();
    int w, h;
    std::vector<unsigned char> px = read_drawable(&w, &h);
    // Read after the blit, because the blit is what lays the picture out for this drawable and
    // border.
    const HostRect b = host_picture_box;
    const Rgb pic{0x20, 0x40, 0x60};
    int mid_y = b.y + b.h / 2, mid_x = b.x + b.w / 2;
    // Setting 6 on 1080 lines gives 64 pixels, equal to 1080 * 6 / 100 rounded down. The picture
    // starts right there, leaving exactly the frame's width above it.
    EXPECT_EQ(b.y, 64);
    EXPECT_EQ(at(px, w, mid_x, b.y), pic);
    EXPECT_EQ(at(px, w, b.x + 1, mid_y), pic);
    // A white frame 64 pixels wide on every side, black beyond it.
    for (int d = 1; d <= 64; d++) {
        // d = 1 is the first pixel outside the picture: b.x - 1 on the left and b.x + b.w on the
        // right. Asserting stops at the first bad pixel instead of reporting up to 256.
        ASSERT_EQ(at(px, w, b.x - d, mid_y), white) << "left " << d;
        ASSERT_EQ(at(px, w, b.x + b.w - 1 + d, mid_y), white) << "right " << d;
        ASSERT_EQ(at(px, w, mid_x, b.y - d), white) << "top " << d;
        ASSERT_EQ(at(px, w, mid_x, b.y + b.h - 1 + d), white) << "bottom " << d;
    }
    EXPECT_EQ(at(px, w, b.x - 65, mid_y), black);
    // This is d = 65 on the right, since b.x + b.w - 1 + 65 equals b.x + b.w + 64.
    EXPECT_EQ(at(px, w, b.x + b.w + 64, mid_y), black);
    EXPECT_EQ(at(px, w, 5, 5), black);
}

// Sharp and integer scaling draw texels whole; smooth blends neighbours.
TEST_F(Picture, NearestFilterForPixelExactScaling) {
    open(1280, 960);
    // In a one-texel checkerboard every direct neighbour has the opposite colour, so any blending
    // shows up as grey.
    upload([](int x, int y) -> uint32_t { return ((x + y) & 1) ? 0x00FFFFFF : 0; });
    for (int scaling = 0; scaling < 3; scaling++) {
        disp_scaling = scaling;
        host_blit_picture();
        int w, h;
        std::vector<unsigned char> px = read_drawable(&w, &h);
        int mixed = 0;
        for (int y = 300; y < 340; y++)
            for (int x = 300; x < 340; x++) {
                int r = at(px, w, x, y).r;
                if (r != 0 && r != 255) mixed++;
            }
        // At 2x, plain bilinear weights are 0.75 and 0.25 on each axis, which turns the board into
        // levels of about 0.375 and 0.625. The 40 x 40 sample should therefore be largely grey,
        // far over the limit of 100.
        if (scaling == 0) EXPECT_GT(mixed, 100) << "linear filtering blends";
        else EXPECT_EQ(mixed, 0) << "scaling " << scaling;
    }
    // Integer scaling at exactly 2x keeps each texel a 2 x 2 block.
    disp_scaling = 2;
    host_blit_picture();
    int w, h;
    std::vector<unsigned char> px = read_drawable(&w, &h);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            ASSERT_EQ(at(px, w, x, y).r, (((x / 2) + (y / 2)) & 1) ? 255 : 0) << x << "," << y;
}

TEST_F(Picture, CrosshairPixelsAndCursorRule) {
    open(1280, 960);
    upload([](int, int) -> uint32_t { return 0x00000080; });
    host_blit_picture();
    // Drawn after the blit, which would otherwise paint over it, at the centre of the 1280 x 960
    // window.
    host_crosshair_draw_at(640, 480);
    int w, h;
    std::vector<unsigned char> px = read_drawable(&w, &h);
    // r = 2: arms from 8 to 28 pixels from the centre, 2 wide in red over a
    // black outline 4 wide; the centre itself is clear.
    const Rgb pic{0, 0, 0x80};
    EXPECT_EQ(at(px, w, 640, 480), pic);
    EXPECT_EQ(at(px, w, 640 + 4, 480), pic);
    Rgb arm = at(px, w, 640 + 16, 480);
    EXPECT_EQ(arm, (Rgb{255, 64, 51}));
    EXPECT_EQ(at(px, w, 640 - 16, 480), arm);
    EXPECT_EQ(at(px, w, 640, 480 + 16), arm);
    EXPECT_EQ(at(px, w, 640, 480 - 16), arm);
    // Outline above and below the horizontal arm, picture beyond it.
    bool outline = at(px, w, 656, 478) == black || at(px, w, 656, 482) == black || at(px, w, 656, 477) == black;
    EXPECT_TRUE(outline);
    EXPECT_EQ(at(px, w, 656, 470), pic);
    EXPECT_EQ(at(px, w, 640 + 40, 480), pic);

    // Cursor: the input side reports no aim on screen here, so the system
    // cursor shows exactly when the crosshair setting is on.
    disp_crosshair = 1;
    // Hidden beforehand, so that an enabled cursor afterwards can only come from
    // host_draw_crosshair. SDL_QUERY reads the state without changing it.
    SDL_ShowCursor(SDL_DISABLE);
    host_draw_crosshair();
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
    disp_crosshair = 0;
    host_draw_crosshair();
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
}

struct MouseAt {
    int x, y, focus;
};
// The probe is a plain function without a context argument, so the position it reports has to live
// outside the test body.
MouseAt mouse;
int probe(int *x, int *y) {
    *x = mouse.x;
    *y = mouse.y;
    return mouse.focus;
}

TEST_F(Picture, MouseToPicture) {
    open(1280, 960);
    disp_aspect = 3;  // 16:9 in a 4:3 window: bands above and below
    host_picture_layout(0);
    // 16:9 across 1280 is 720 high, leaving (960 - 720) / 2 = 120 above the picture.
    ASSERT_EQ(host_picture_box.y, 120);
    host_set_mouse_probe(probe);
    struct Case {
        MouseAt m;
        float x, y;
        int inside;
    };
    // Coordinates are fractions of the picture and are not clamped: y = 100 gives (100 - 120) /
    // 720, below zero. The outermost window columns, 0 and 1279, count as outside although the
    // picture covers them, while 1 and 1278 are inside. Losing focus clears only the inside flag;
    // the position is still reported.
    const Case cases[] = {
        {{640, 480, 1}, 0.5f, 0.5f, 1},
        {{1, 120, 1}, 1 / 1280.0f, 0, 1},
        {{640, 100, 1}, 0.5f, -20 / 720.0f, 0},
        {{640, 480, 0}, 0.5f, 0.5f, 0},
        {{0, 480, 1}, 0, 0.5f, 0},
        {{1279, 480, 1}, 1279 / 1280.0f, 0.5f, 0},
        {{1278, 480, 1}, 1278 / 1280.0f, 0.5f, 1},
        {{640, 959, 1}, 0.5f, 839 / 720.0f, 0},
    };
    for (const Case &c : cases) {
        mouse = c.m;
        float x, y;
        // Starts at a value no case expects, so a call that leaves it unwritten fails.
        int inside = -1;
        ASSERT_EQ(host_mouse_to_picture(&x, &y, &inside), 1);
        EXPECT_NEAR(x, c.x, 1e-4) << c.m.x << "," << c.m.y;
        EXPECT_NEAR(y, c.y, 1e-4) << c.m.x << "," << c.m.y;
        EXPECT_EQ(inside, c.inside) << c.m.x << "," << c.m.y << " focus " << c.m.focus;
    }
    float fx, fy, rw, rh, ratio;
    ASSERT_EQ(host_picture_rect(&fx, &fy, &rw, &rh, &ratio), 1);
    EXPECT_EQ(fy, 120);
    EXPECT_EQ(rh, 720);
    EXPECT_EQ(ratio, 1);
}

TEST_F(Picture, DesktopBoundsAndGunMapping) {
    open(800, 600);
    host_picture_layout(0);  // 4:3 fills the window: picture = window
    ScreenTable screens{{{0, 0, 1920, 1080}, {1920, -200, 2560, 1440}}, {{0, 0, 1920, 1040}, {1920, -200, 2560, 1440}}, 1};
    use_screen_table(&screens);
    HostRect d = host_desktop_bounds();
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.y, -200);
    // The box spans x from 0 to 1920 + 2560 = 4480 and y from -200 to 1240, the lower edge of the
    // second display, hence 1440 high.
    EXPECT_EQ(d.w, 4480);
    EXPECT_EQ(d.h, 1440);
    ScreenTable none{{}, {}, -1};
    use_screen_table(&none);
    d = host_desktop_bounds();
    // With no display at all the bounds become 640 x 480.
    EXPECT_EQ(d.w * 10000 + d.h, 640 * 10000 + 480);
    use_screen_table(&screens);

    SDL_SetWindowPosition(host_window_for_test(), 2000, 100);
    int wx0, wy0;
    // The window system may not place the window exactly as asked, so the expected points subtract
    // the position read back.
    SDL_GetWindowPosition(host_window_for_test(), &wx0, &wy0);
    struct Case {
        const char *name;
        GunMapInput in;
        float wx, wy;
        int on;
    };
    // The first number picks the area the 0 to 1 position is spread over. Desktop mode gives 0.5 *
    // 4480 = 2240 and -200 + 0.5 * 1440 = 520 on the desktop, then subtracts the window position.
    // A device tied to the primary display uses 1920 x 1080 in either mode. Positions of exactly 0
    // or 1 are off; being outside the window is not, as the primary-display points show once the
    // window stands near x = 2000.
    const Case cases[] = {
        {"window mode: the window", {2, 1, 0, 0.25f, 0.5f, 0, 0}, 200, 300, 1},
        {"window mode: edge is off", {2, 1, 0, 0.0f, 0.5f, 0, 0}, 0, 300, 0},
        {"window mode: far edge is off", {2, 1, 0, 0.5f, 1.0f, 0, 0}, 400, 600, 0},
        {"display mode: the window's display", {1, 1, 0, 0.5f, 0.5f, 0, 0},
         1920 + 1280.0f - wx0, -200 + 720.0f - wy0, 1},
        {"desktop mode: all displays", {0, 1, 0, 0.5f, 0.5f, 0, 0}, 2240.0f - wx0, 520.0f - wy0, 1},
        {"primary-display device", {0, 1, 1, 0.5f, 0.5f, 0, 0}, 960.0f - wx0, 540.0f - wy0, 1},
        {"primary-display device in display mode", {1, 1, 1, 0.25f, 0.25f, 0, 0}, 480.0f - wx0, 270.0f - wy0, 1},
    };
    for (const Case &c : cases) {
        float wx, wy;
        int on = host_gun_window_point(&c.in, &wx, &wy);
        EXPECT_NEAR(wx, c.wx, 0.01) << c.name;
        EXPECT_NEAR(wy, c.wy, 0.01) << c.name;
        EXPECT_EQ(on, c.on) << c.name;
    }
    // A display whose bounds cannot be read falls back to the bounding box.
    ScreenTable lost = screens;
    lost.window_display = 5;
    use_screen_table(&lost);
    GunMapInput in{1, 1, 0, 0.5f, 0.5f, 0, 0};
    float wx, wy;
    host_gun_window_point(&in, &wx, &wy);
    EXPECT_NEAR(wx, 2240.0f - wx0, 0.01);

    // Relative device: a cursor from the window centre, clamped, off at the edges.
    host_gun_cursor_reset();
    struct Rel {
        int dx, dy;
        float wx, wy;
        int on;
    };
    // Moves add up from the centre, (400, 300). The third would reach 1500, is clamped to 799 and
    // is off; the next gives 799 - 300 = 499, so the overshoot is not remembered.
    const Rel moves[] = {{0, 0, 400, 300, 1}, {100, -50, 500, 250, 1}, {1000, 0, 799, 250, 0},
                         {-300, 0, 499, 250, 1}, {0, -999, 499, 0, 0}, {0, 10, 499, 10, 1}};
    for (const Rel &m : moves) {
        GunMapInput rel{0, 0, 0, 0.5f, 0.5f, m.dx, m.dy};
        int on = host_gun_window_point(&rel, &wx, &wy);
        EXPECT_EQ(wx, m.wx) << m.dx << "," << m.dy;
        EXPECT_EQ(wy, m.wy) << m.dx << "," << m.dy;
        EXPECT_EQ(on, m.on) << m.dx << "," << m.dy;
    }
    float px, py;
    // The picture fills the window here, so this is 200 / 800 and 450 / 600.
    host_window_to_picture(200, 450, &px, &py);
    EXPECT_NEAR(px, 0.25, 1e-5);
    EXPECT_NEAR(py, 0.75, 1e-5);

    // Modes outside 0 to 2 are clamped to the nearer end.
    host_set_gun_map_mode(7);
    EXPECT_EQ(host_gun_map_mode, 2);
    host_set_gun_map_mode(-1);
    EXPECT_EQ(host_gun_map_mode, 0);
}

// The software path of a prepared picture: the renderer's newest picture
// (zeros before the first frame) reaches the texture.
TEST_F(Picture, PrepareUploadsTheSoftwarePicture) {
    open(640, 480);
    // White goes in first, so the black read back later proves that preparing replaced the
    // texture.
    upload([](int, int) -> uint32_t { return 0x00FFFFFF; });
    host_prepare_picture();
    EXPECT_STREQ(host_picture_label, "frame");
    EXPECT_EQ(host_stages_on, 0);
    host_blit_picture();
    int w, h;
    std::vector<unsigned char> px = read_drawable(&w, &h);
    EXPECT_EQ(at(px, w, 320, 240), black);
    EXPECT_EQ(host_soft_picture[1000], 0u);
}

}  // namespace
