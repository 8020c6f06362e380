// The host frame in real offscreen windows: hot keys from pushed events,
// pause, quitting while paused, screenshots and window shots.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/board_bus.h"
#include "core/cpu_state.h"
#include "core/nv_backup.h"
#include "host/display.h"
#include "host/host.h"
#include "host/host_frame.h"
#include "host/pacing.h"
#include "host/picture.h"
#include "base/settings.h"
#include "host_test_util.h"
#include "support/self_child.h"
#include "support/test_files.h"

namespace {

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif

// Test clock in nanoseconds, starting at one second. Each read through fake_now moves it on by
// 1000, so a loop that polls the clock until some moment comes still ends, although no real time
// passes.
uint64_t fake_ns = 1000000000ull;
uint64_t fake_now() { return fake_ns += 1000; }
// The cast comes before the multiplication: 5000 ms is 5,000,000,000 ns, which would overflow 32
// bits.
void fake_sleep(uint32_t ms) { fake_ns += (uint64_t)ms * 1000000; }
uint64_t fake_swaps;
// When set, P is pushed at that swap count (the pause test leaves the pause
// after a number of pictures, however slowly the machine draws them).
uint64_t push_p_at_swap;
// Declared ahead because fake_swap needs it. The default for type is given at the definition
// below, so a call above that point must pass all three arguments.
void push_key(SDL_Scancode key, int repeat, Uint32 type);
void fake_swap() {
    // The count goes up before it is compared, so it is at least 1 here and a push_p_at_swap of 0
    // means that nothing is pushed.
    if (++fake_swaps == push_p_at_swap) push_key(SDL_SCANCODE_P, 0, SDL_KEYDOWN);
}
int fake_interval(int) { return 0; }
// Filled by position: now, sleep, swap, interval. The order has to follow the fields of
// HostPacingPorts.
const HostPacingPorts fake_ports = {fake_now, fake_sleep, fake_swap, fake_interval};

// Puts a key event on the real SDL queue, which copies it, so the local variable may go out of
// scope. State follows type, so a release is not marked as pressed. The key symbol stays 0, so
// code under test must look at the scancode.
void push_key(SDL_Scancode key, int repeat, Uint32 type = SDL_KEYDOWN) {
    SDL_Event e = {};
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = (Uint8)repeat;
    e.key.keysym.scancode = key;
    SDL_PushEvent(&e);
}

// An SDL timer callback, run outside the main thread; SDL allows events to be pushed from there.
// Returning 0 cancels the timer, so one quit event is sent.
Uint32 push_quit_later(Uint32, void *) {
    SDL_Event e = {};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
    return 0;
}

// Test picture of four plain colours, split at x = 320 and y = 240. The index is row * 2 + column:
// (400, 300) gives 1 * 2 + 1 = 3, yellow. As the corners differ, a flipped picture or swapped
// colour channels shows up in the comparisons.
uint32_t quadrants(int x, int y) {
    static const uint32_t c[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFF00};
    return c[(y >= 240) * 2 + (x >= 320)];
}

// Needs a current GL context and an existing picture texture of at least 640 x 480, and leaves
// that texture bound. On a little-endian machine the pixel 0x00FF0000 lies in memory as 00 00 FF
// 00, which GL_BGRA reads as blue 0, green 0, red FF.
void upload_quadrants() {
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) host_soft_picture[y * 640 + x] = quadrants(x, y);
    glBindTexture(GL_TEXTURE_2D, host_picture_texture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 640, 480, GL_BGRA, GL_UNSIGNED_BYTE, host_soft_picture);
}

// The PPM bytes of a 640 x 480 picture.
std::string ppm_of(uint32_t (*pixel)(int, int)) {
    // This header is 3 + 8 + 4 = 15 bytes, so the whole string is 15 + 640 * 480 * 3 = 921,615
    // bytes.
    std::string s = "P6\n640 480\n255\n";
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            uint32_t p = pixel(x, y);
            // The casts keep the low eight bits, so red, green and blue come out in that order and
            // the top byte of the pixel is dropped.
            s += (char)(p >> 16);
            s += (char)(p >> 8);
            s += (char)p;
        }
    return s;
}

// Tests run either in this process, on the fake clock and a 320 x 240 window, or in a child that
// runs the same test and takes its test_child_mode() branch. The child goes through SetUp as well,
// so the parent hands it the folder to work in through HF_DIR.
class HostFrame : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        dir = test_scratch_dir("hostframe");
        // Cleared before the settings are loaded and pacing is set up, so that values from the
        // caller's shell do not reach either.
        unsetenv("ENG_SET");
        for (const char *v : {"ENG_DISPLAY_HZ", "ENG_FPS", "QP7_VSYNC"}) unsetenv(v);
        load_display_settings(dir, "");
        // The window comes first because the texture needs its GL context, and the ports go in
        // before host_pacing_setup so that the setup already sees the fake clock.
        ASSERT_TRUE(open_test_window(320, 240)) << SDL_GetError();
        host_picture_texture_create();
        host_pacing_set_ports(&fake_ports);
        host_pacing_setup();
        host_paused = false;
        SDL_InitSubSystem(SDL_INIT_TIMER);
        // Opening a window queues events of its own. They are dropped so that a step sees just the
        // events the test pushes.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    // Pause, ports, window and settings are all process-wide, so each is put back for the next
    // test.
    void TearDown() override {
        host_paused = false;
        host_pacing_set_ports(nullptr);
        close_test_window();
        cfg_load(nullptr);
    }
    // In a child: enter the scratch folder.
    void enter() { child_check(chdir(getenv("HF_DIR")) == 0, "chdir"); }
    // The list is taken by value, so a test can pass its own variables and the common ones are
    // added to the copy. LP_NUM_THREADS=1 keeps Mesa's software renderer to one thread.
    ChildRun child(std::vector<std::string> env = {}) {
        env.push_back("HF_DIR=" + dir);
        env.push_back("LP_NUM_THREADS=1");
        env.push_back("SDL_VIDEODRIVER=offscreen");
        env.push_back("SDL_AUDIODRIVER=dummy");
        return run_self_child("child", env);
    }
};

TEST_F(HostFrame, HeldPTogglesOnce) {
    // One press, five repeats and a release. If repeats counted, six toggles would leave the game
    // running again, so ending up paused shows that they were ignored.
    push_key(SDL_SCANCODE_P, 0);
    for (int i = 0; i < 5; i++) push_key(SDL_SCANCODE_P, 1);
    push_key(SDL_SCANCODE_P, 0, SDL_KEYUP);
    testing::internal::CaptureStderr();
    EXPECT_EQ(host_frame_step(true), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(host_paused);
    // Equal first and last positions mean at most one such line. They are also equal when there is
    // none, which the next check rules out.
    EXPECT_EQ(err.find("[HOST] paused\n"), err.rfind("[HOST] paused\n"));
    EXPECT_NE(err.find("[HOST] paused\n"), std::string::npos) << err;
    push_key(SDL_SCANCODE_P, 0);
    testing::internal::CaptureStderr();
    host_frame_step(false);
    err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(host_paused);
    EXPECT_NE(err.find("[HOST] running\n"), std::string::npos) << err;
}

TEST_F(HostFrame, HotKeysThatChangeSettings) {
    std::string path = load_display_settings(dir, "");
    push_key(SDL_SCANCODE_F8, 0);
    // The repeat must not count as a second press: the border has to end at 1, both in memory and
    // in the saved file.
    push_key(SDL_SCANCODE_F8, 1);
    host_frame_step(true);
    EXPECT_EQ(disp_gun_border, 1);
    EXPECT_NE(read_file(path).find("gun_border = 1\n"), std::string::npos);
    push_key(SDL_SCANCODE_F11, 0);
    host_frame_step(false);
    EXPECT_EQ(disp_window_mode, 1);
    // The second F11 goes back to the window, and the file must follow. The capture just keeps the
    // messages out of the test output.
    push_key(SDL_SCANCODE_F11, 0);
    testing::internal::CaptureStderr();
    host_frame_step(false);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(disp_window_mode, 0);
    EXPECT_NE(read_file(path).find("window_mode = 0\n"), std::string::npos);
}

// While paused the host frame keeps stepping without returning to the game;
// leaving the pause re-bases the clocks.
TEST_F(HostFrame, PauseHoldsTheGameFrame) {
    push_key(SDL_SCANCODE_P, 0);
    uint32_t frame = board_frame_counter;
    uint64_t swaps = fake_swaps;
    // Has to be set before host_frame, which would otherwise stay in its pause loop. The first P
    // pauses, the eighth swap after this point queues another P, and the step that reads it ends
    // the pause.
    push_p_at_swap = swaps + 8;
    testing::internal::CaptureStderr();
    host_frame();
    std::string err = testing::internal::GetCapturedStderr();
    push_p_at_swap = 0;
    EXPECT_NE(err.find("[HOST] paused\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[HOST] running\n"), std::string::npos) << err;
    EXPECT_FALSE(host_paused);
    EXPECT_GE(fake_swaps - swaps, 8u) << "pictures kept being drawn";
    EXPECT_EQ(board_frame_counter, frame);
    // 100,000 ns is a hundred reads of the fake clock, far less than one frame of about 16.7 ms.
    // The subtraction is unsigned, so a deadline still ahead of the clock would wrap to a huge
    // number and fail too.
    EXPECT_LT(fake_ns - host_frame_deadline, 100000u) << "re-based on leaving";
    EXPECT_EQ(host_frame_base, host_frame_deadline);
}

// The close button while paused ends the run through the quit sequence.
TEST_F(HostFrame, CloseWhilePausedQuits) {
    if (test_child_mode()) {
        enter();
        nv_load(true);
        // The marker is written after nv_load so that the load cannot overwrite it.
        board_vram_ptr(0x06000000)[0] = 0x77;
        push_key(SDL_SCANCODE_P, 0);
        // The P above is already queued, so the game is paused when the quit arrives after 100 ms
        // of real time. The fake sleep does not wait, so the pause loop spins until then.
        SDL_AddTimer(100, push_quit_later, nullptr);
        host_frame();
        fprintf(stderr, "host_frame returned\n");
        // Reached if the quit did not end the process. Status 9 then fails the parent's check for
        // 0.
        exit(9);
    }
    ChildRun r = child();
    ASSERT_EQ(r.status, 0) << r.err;
    size_t paused = r.err.find("[HOST] paused\n");
    ASSERT_NE(paused, std::string::npos) << r.err;
    // The search starts at the pause message, so the quit line has to come after it.
    EXPECT_NE(r.err.find("[HOST] quit\n", paused), std::string::npos) << r.err;
    std::vector<uint8_t> nv = read_bytes(dir + "/qfish_backup.nv");
    // 8 bytes ahead of the data, 65,536 bytes of data and 4 behind make 65,548. The first video
    // memory byte is therefore at offset 8.
    ASSERT_EQ(nv.size(), 65548u);
    EXPECT_EQ(nv[8], 0x77);
}

// F12: the software picture byte for byte, numbered on across runs; a
// file of that name is never replaced.
TEST_F(HostFrame, ScreenshotsNumberOn) {
    if (test_child_mode()) {
        enter();
        for (int y = 0; y < 480; y++)
            for (int x = 0; x < 640; x++) host_soft_picture[y * 640 + x] = quadrants(x, y);
        push_key(SDL_SCANCODE_F12, 0);
        host_frame_step(true);
        host_screenshot();
        exit(0);
    }
    // Number 1 is taken beforehand. The first run writes 0, skips 1 and writes 2; the second finds
    // 0 to 2 in use and goes on with 3 and 4.
    write_file(dir + "/screenshots/qp7_0001.ppm", "keep");
    ChildRun first = child();
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("[HOST] screenshot screenshots/qp7_0000.ppm\n"), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("[HOST] screenshot screenshots/qp7_0002.ppm\n"), std::string::npos) << first.err;
    // The key's shot shows the picture at that moment; the second one the
    // renderer's newest picture, which the step prepared (zeros here).
    EXPECT_TRUE(read_file(dir + "/screenshots/qp7_0000.ppm") == ppm_of(quadrants));
    // The lambda captures nothing, so it converts to the plain function pointer ppm_of takes.
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 921,615 bytes.
    EXPECT_TRUE(read_file(dir + "/screenshots/qp7_0002.ppm") == ppm_of([](int, int) -> uint32_t { return 0; }));
    EXPECT_EQ(read_file(dir + "/screenshots/qp7_0001.ppm"), "keep");
    ChildRun second = child();
    EXPECT_NE(second.err.find("[HOST] screenshot screenshots/qp7_0003.ppm\n"), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("[HOST] screenshot screenshots/qp7_0004.ppm\n"), std::string::npos) << second.err;
    EXPECT_TRUE(read_file(dir + "/screenshots/qp7_0003.ppm") == ppm_of(quadrants));
    struct stat st;
    ASSERT_EQ(stat((dir + "/screenshots").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(HostFrame, ScreenshotFailures) {
    if (test_child_mode()) {
        enter();
        // strcmp needs a string, so each child of this test must be given HF_CASE.
        if (strcmp(getenv("HF_CASE"), "gpu") == 0) host_gpu_on = 1;
        host_screenshot();
        exit(0);
    }
    // A plain file in the folder's place makes every path below it fail with "Not a directory".
    write_file(dir + "/screenshots", "a file, not a folder");
    ChildRun r = child({"HF_CASE=folder"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[HOST] screenshot screenshots/qp7_0000.ppm not written: Not a directory\n"),
              std::string::npos)
        << r.err;
    // The newline matters: the failure line starts with the same words but goes on with " not
    // written".
    EXPECT_EQ(r.err.find("[HOST] screenshot screenshots/qp7_0000.ppm\n"), std::string::npos);

    unlink((dir + "/screenshots").c_str());
    // The GPU renderer is not running here: its read-back fails.
    r = child({"HF_CASE=gpu"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[HOST] screenshot screenshots/qp7_0000.ppm not written: "), std::string::npos) << r.err;
    EXPECT_NE(access((dir + "/screenshots/qp7_0000.ppm").c_str(), F_OK), 0) << "no file is left";
}

// QP7_WINSHOT and QP7_WINSHOTS: the drawable, rows from the top.
TEST_F(HostFrame, WindowShots) {
    if (test_child_mode()) {
        enter();
        upload_quadrants();
        // Seven pictures: the single shot with :2 is taken at the second, the series with :3 at
        // the third and sixth. Each picture is drawn before the shot, which reads what is in the
        // drawable.
        for (int i = 0; i < 7; i++) {
            host_blit_picture();
            host_window_shots();
        }
        exit(0);
    }
    mkdir((dir + "/series").c_str(), 0755);
    ChildRun r = child({"QP7_WINSHOT=" + dir + "/one.ppm:2", "QP7_WINSHOTS=" + dir + "/series:3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[HOST] window -> " + dir + "/one.ppm\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[HOST] window -> " + dir + "/series/w000006.ppm\n"), std::string::npos) << r.err;
    for (const std::string name : {"/one.ppm", "/series/w000003.ppm", "/series/w000006.ppm"}) {
        std::string ppm = read_file(dir + name);
        const std::string header = "P6\n320 240\n255\n";
        ASSERT_EQ(ppm.size(), header.size() + 320 * 240 * 3) << name;
        EXPECT_EQ(ppm.substr(0, header.size()), header);
        // Packs a pixel as 0xRRGGBB, counted from the top left. The bytes go through unsigned char
        // because a plain char of 0xFF may be negative.
        auto px = [&](int x, int y) {
            const unsigned char *p = (const unsigned char *)ppm.data() + header.size() + (y * 320 + x) * 3;
            return (p[0] << 16) | (p[1] << 8) | p[2];
        };
        // The points lie well inside their quadrants, as 640 x 480 is halved to 320 x 240. OpenGL
        // hands out the bottom row first, so a shot that was not turned over would have blue here.
        EXPECT_EQ(px(5, 5), 0xFF0000) << name << ": top left";
        EXPECT_EQ(px(314, 5), 0x00FF00) << name << ": top right";
        EXPECT_EQ(px(5, 234), 0x0000FF) << name << ": bottom left";
    }
    EXPECT_NE(access((dir + "/series/w000002.ppm").c_str(), F_OK), 0);

    // The series folder is made when it is missing (one level, as F12 makes
    // its "screenshots" folder).
    r = child({"QP7_WINSHOTS=" + dir + "/made:2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[HOST] window -> " + dir + "/made/w000002.ppm\n"), std::string::npos) << r.err;
    // With :2 the seven pictures give shots 2, 4 and 6. The size is the 15-byte header plus
    // 230,400 bytes of pixels.
    EXPECT_EQ(read_file(dir + "/made/w000004.ppm").size(), 15u + 320 * 240 * 3);

    // Two folder levels are missing here, which is one more than gets made. The other value has no
    // colon, so it must yield no shot and leave the run unharmed.
    r = child({"QP7_WINSHOTS=" + dir + "/missing/deeper:2", "QP7_WINSHOT=no colon here"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[HOST] window shot " + dir +
                         "/missing/deeper/w000002.ppm not written: No such file or directory\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("[HOST] window ->"), std::string::npos) << r.err;
}

TEST(HostWritePpm, Bytes) {
    std::string dir = test_scratch_dir("writeppm");
    // Static because 640 * 480 * 4 is about 1.2 MB, a lot for the stack.
    static uint32_t pic[640 * 480];
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) pic[y * 640 + x] = quadrants(x, y);
    host_write_ppm((dir + "/a.ppm").c_str(), pic);
    EXPECT_TRUE(read_file(dir + "/a.ppm") == ppm_of(quadrants));
    // A path that cannot be opened must be survived; the test passes here by getting to its end.
    host_write_ppm((dir + "/no/such/folder.ppm").c_str(), pic);
}

}  // namespace
