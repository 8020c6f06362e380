// The host frame: events, hot keys, pause, the scripted menu opening,
// input sampling, pacing and screenshots.
#include "host/host_frame.h"

#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "controls/gun_evdev.h"
#include "controls/input.h"
#include "host/display.h"
#include "host/host.h"
#include "host/pacing.h"
#include "host/picture.h"
#include "menu/menu.h"
#include "online/link.h"
#include "video/gpu.h"

// Drives one game frame on the window side. host_frame takes a first step through host_frame_step,
// which drains SDL events, samples input and hands over to host_pace_step for drawing and waiting.
// While the menu is open or the game is paused it repeats that step without returning, so the game
// stands still inside the call; a step that reports 0 ends the run. The rest writes the back
// buffer, the GPU picture or the software picture as binary PPM files.
bool host_paused;

namespace {

int screenshot_counter;

// QP7_MENU_AT: -2 not read yet, -1 none.
long menu_at_frame = -2;
int menu_at_page, menu_at_item;
// Counts first steps only, so time spent in the menu or in a pause does not bring the scripted
// opening nearer.
long menu_at_steps;

// Window shots.
char winshot_path[512];
// -2 not read yet, -1 none or already taken, else the drawn step to shoot.
long winshot_step = -2;
char winshots_dir[512];
// -1 not read yet, 0 off, else a shot each time this many steps were drawn.
long winshots_period = -1;
long drawn_steps;

// Splits "TEXT:NUMBER" at the last colon: 1 with the parts, else 0.
int split_last_colon(const char *value, char *text, size_t size, long *number) {
    // The last colon counts, so the text may hold colons itself: "a:b.ppm:30" gives "a:b.ppm" and
    // 30. On failure the outputs stay untouched.
    if (!value) return 0;
    const char *colon = strrchr(value, ':');
    // The >= keeps one byte for the terminator written below.
    if (!colon || (size_t)(colon - value) >= size) return 0;
    char *end;
    errno = 0;
    long n = strtol(colon + 1, &end, 10);
    // No digits, trailing characters or an out-of-range number refuse the whole value, as in
    // "x:12a".
    if (end == colon + 1 || *end || errno == ERANGE) return 0;
    memcpy(text, value, (size_t)(colon - value));
    text[colon - value] = 0;
    *number = n;
    return 1;
}

void read_shot_switches() {
    if (winshot_step == -2) {
        winshot_step = -1;
        long n;
        if (split_last_colon(getenv("QP7_WINSHOT"), winshot_path, sizeof winshot_path, &n) && n > 0)
            winshot_step = n;
    }
    if (winshots_period == -1) {
        winshots_period = 0;
        long n;
        if (split_last_colon(getenv("QP7_WINSHOTS"), winshots_dir, sizeof winshots_dir, &n) && n > 0) {
            winshots_period = n;
            mkdir(winshots_dir, 0755);  // an existing folder is fine; a failure shows at the first shot
        }
    }
}

// Writes the whole file or nothing: a failed write removes what was made.
// Returns 0 and sets *why on failure.
int write_all(int fd, const char *path, const std::string &header, const uint8_t *data, size_t size,
              const char **why) {
    FILE *f = fdopen(fd, "wb");
    if (!f) {
        *why = strerror(errno);
        // A failed fdopen has not taken the descriptor over, so it is closed here; after a success
        // fclose does that.
        close(fd);
        unlink(path);
        return 0;
    }
    bool ok = fwrite(header.data(), 1, header.size(), f) == header.size() && fwrite(data, 1, size, f) == size;
    // Saved before fclose, which may change errno.
    int err = ok ? 0 : errno;
    // stdio buffers its output, so a full disk may show only when fclose flushes the rest.
    if (fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        *why = strerror(err ? err : EIO);
        unlink(path);
        return 0;
    }
    return 1;
}

// Has to run before the swap, while the back buffer still holds the finished picture. An existing
// file at this path is replaced.
void window_shot(const char *path) {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(host_window, &w, &h);
    if (w <= 0 || h <= 0) return;
    std::vector<uint8_t> rows((size_t)w * h * 3), top((size_t)w * h * 3);
    // With the default alignment of 4, GL would pad the rows: 641 pixels are 1923 bytes, padded to
    // 1924, and the tightly sized buffer would be overrun.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
    size_t row = (size_t)w * 3;
    // GL delivers the bottom row first, while a PPM starts with the top row.
    for (int y = 0; y < h; y++) memcpy(&top[(size_t)y * row], &rows[(size_t)(h - 1 - y) * row], row);
    const char *why = nullptr;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        fprintf(stderr, "[HOST] window shot %s not written: %s\n", path, strerror(errno));
        return;
    }
    char header[64];
    snprintf(header, sizeof header, "P6\n%d %d\n255\n", w, h);
    if (!write_all(fd, path, header, top.data(), top.size(), &why)) {
        fprintf(stderr, "[HOST] window shot %s not written: %s\n", path, why);
        return;
    }
    fprintf(stderr, "[HOST] window -> %s\n", path);
}

void menu_at_step(bool first) {
    if (menu_at_frame == -2) {
        menu_at_frame = -1;
        const char *v = getenv("QP7_MENU_AT");
        long f;
        int p, i;
        if (v && sscanf(v, "%ld:%d:%d", &f, &p, &i) == 3) {
            menu_at_frame = f;
            menu_at_page = p;
            menu_at_item = i;
        }
    }
    if (!first || menu_at_frame < 0) return;
    // The equality lets this fire once. The count is already 1 at the first comparison, so a frame
    // of 0 does not match.
    if (++menu_at_steps != menu_at_frame) return;
    menu_select(menu_at_page, menu_at_item);
    menu_set_open(true);
    inp_neutral();
    const char *keys = getenv("QP7_MENU_KEYS");
    for (const char *k = keys; k && *k; k++) menu_script_key(*k);
}

void hot_key(SDL_Scancode key) {
    // Scancodes name key positions, so the hot keys stay on the same physical keys under any
    // keyboard layout.
    switch ((int)key) {
    case 19:  // P
        if (link_in_session()) {
            menu_hint("A linked game cannot be paused (your partner is playing)", 180);
            host_paused = false;
        } else {
            host_paused = !host_paused;
            fprintf(stderr, "[HOST] %s\n", host_paused ? "paused" : "running");
        }
        break;
    case 41:  // Esc
        menu_set_open(true);
        inp_neutral();
        break;
    case 63: {  // F6
        inp_cycle_gun_flash(1);
        int pct = inp_gun_flash_pct();
        char hint[48];
        if (pct > 0) snprintf(hint, sizeof hint, "Gun shot flash: %d%%", pct);
        else snprintf(hint, sizeof hint, "Gun shot flash: OFF");
        menu_hint(hint, 120);
        break;
    }
    case 64:  // F7
        inp_cycle_mouse_speed(1);
        break;
    case 65:  // F8
        disp_cycle_gun_border();
        break;
    case 68:  // F11
        disp_toggle_fullscreen();
        break;
    case 69:  // F12
        host_screenshot();
        break;
    default:
        break;
    }
}

bool is_device_event(Uint32 type) {
    return type == SDL_JOYDEVICEADDED || type == SDL_JOYDEVICEREMOVED || type == SDL_CONTROLLERDEVICEADDED ||
           type == SDL_CONTROLLERDEVICEREMOVED;
}

}  // namespace

void host_frame() {
    if (!host_window) return;
    int r = host_frame_step(true);
    // A pause set before a linked session began is dropped here, since the partner's game goes on.
    if (link_in_session()) host_paused = false;
    while (r == 1) {
        if ((!menu_is_open() && !host_paused) || link_in_session()) return;
        link_pump_while_paused();
        // Passing false marks a repeat inside the same game frame: it neither samples play input
        // nor counts towards the scripted menu opening.
        r = host_frame_step(false);
        if (menu_is_open() || host_paused) continue;
        // The hold is over, so the deadlines restart at the present time and the next frame is not
        // treated as overdue.
        host_pacing_rebase();
        if (r == 0) break;
    }
    host_quit();
}

int host_frame_step(bool first) {
    bool quit = false;
    if (first) host_stage_draw_blocked = 1;
    menu_input_begin();
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_QUIT) quit = true;
        if (menu_handle_event(&e)) {
            // Hot-plugged devices are followed also while the menu takes the input.
            if (is_device_event(e.type)) inp_on_device_event(&e);
            continue;
        }
        // Key repeats are skipped, or holding P would flip the pause again and again.
        if (e.type == SDL_KEYDOWN && !e.key.repeat) hot_key(e.key.keysym.scancode);
        inp_on_device_event(&e);
    }
    menu_input_end();
    menu_at_step(first);
    gun_poll();
    // When a repeated step closes the menu, neither branch runs; input is sampled again by the
    // next game frame's first step.
    if (menu_is_open() || host_paused) inp_neutral();
    else if (first) inp_poll();
    // Comes after the input work because it draws and waits. The menu drawn inside it can also set
    // quit.
    host_pace_step(first, &quit);
    if (quit) return 0;
    return menu_quit_requested() ? 0 : 1;
}

void host_window_shots() {
    read_shot_switches();
    drawn_steps++;
    if (winshot_step > 0 && drawn_steps == winshot_step) {
        window_shot(winshot_path);
        // Set to -1 and not -2, or the switch would be read again and the shot armed anew.
        winshot_step = -1;
    }
    if (winshots_period > 0 && drawn_steps % winshots_period == 0) {
        char path[600];
        // A period of 50 gives w000050.ppm, w000100.ppm and so on.
        snprintf(path, sizeof path, "%s/w%06ld.ppm", winshots_dir, drawn_steps);
        window_shot(path);
    }
}

void host_screenshot() {
    if (mkdir("screenshots", 0755) != 0 && errno != EEXIST) {
        // Reported below, where the file cannot be made.
    }
    char name[64];
    int fd = -1;
    // The next free number: an existing shot, of this run or an earlier
    // one, is never replaced.
    for (int tries = 0; tries < 10000; tries++) {
        snprintf(name, sizeof name, "screenshots/qp7_%04d.ppm", screenshot_counter++);
        // O_EXCL checks and claims the number in one step, so two copies running in one folder
        // cannot take the same file.
        fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) {
        fprintf(stderr, "[HOST] screenshot %s not written: %s\n", name, strerror(errno));
        return;
    }
    const char *why = nullptr;
    char header[64];
    int ok;
    if (host_gpu_on) {
        // The margin is added on both sides before scaling: scale 2 and margin 40 give 2 * (640 +
        // 80) = 1440 by 960.
        int w = gpu_scale() * (640 + 2 * gpu_margin()), h = gpu_scale() * 480;
        std::vector<uint8_t> rgb((size_t)w * h * 3);
        if (w <= 0 || h <= 0 || gpu_read_rgb(rgb.data(), rgb.size()) == 0) {
            // The file was already created to claim its number, so it is removed rather than left
            // empty.
            close(fd);
            unlink(name);
            fprintf(stderr, "[HOST] screenshot %s not written: %s\n", name, "the GPU picture could not be read");
            return;
        }
        snprintf(header, sizeof header, "P6\n%d %d\n255\n", w, h);
        ok = write_all(fd, name, header, rgb.data(), rgb.size(), &why);
    } else {
        // Static because 921,600 bytes would be a heavy load on the stack.
        static uint8_t rgb[640 * 480 * 3];
        for (int i = 0; i < 640 * 480; i++) {
            // The pixel is 0x00RRGGBB: 0x00FF8000 becomes the bytes 255, 128, 0.
            uint32_t p = host_soft_picture[i];
            rgb[i * 3] = (uint8_t)(p >> 16);
            rgb[i * 3 + 1] = (uint8_t)(p >> 8);
            rgb[i * 3 + 2] = (uint8_t)p;
        }
        snprintf(header, sizeof header, "P6\n640 480\n255\n");
        ok = write_all(fd, name, header, rgb, sizeof rgb, &why);
    }
    if (!ok) {
        fprintf(stderr, "[HOST] screenshot %s not written: %s\n", name, why);
        return;
    }
    fprintf(stderr, "[HOST] screenshot %s\n", name);
}

// Replaces an existing file. The conversion buffer is static and shared between calls, so two
// calls must not overlap.
void host_write_ppm(const char *path, const uint32_t *pixels) {
    FILE *f = fopen(path, "wb");
    if (!f) return;
    static uint8_t rgb[640 * 480 * 3];
    for (int i = 0; i < 640 * 480; i++) {
        rgb[i * 3] = (uint8_t)(pixels[i] >> 16);
        rgb[i * 3 + 1] = (uint8_t)(pixels[i] >> 8);
        rgb[i * 3 + 2] = (uint8_t)pixels[i];
    }
    fputs("P6\n640 480\n255\n", f);
    fwrite(rgb, 1, sizeof rgb, f);
    fclose(f);
}
