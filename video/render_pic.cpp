// Picture settings: soften the game's output gamma. Applied to the three
// output tables of every frame record at submission, so the software
// picture and the GPU renderer see the same tables.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/settings.h"
#include "video/render.h"
#include "video/render_pic.h"

int32_t render_pic_c404 = 100;
int32_t render_pic_gamma = 100;
int32_t render_pic_bright = 100;

static int32_t clamp_to(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

static void set_all(int32_t c404, int32_t gamma, int32_t bright) {
    render_pic_c404 = clamp_to(c404, 0, 100);
    render_pic_gamma = clamp_to(gamma, 50, 200);
    render_pic_bright = clamp_to(bright, 50, 150);
}

void render_load_picture_settings() {
    set_all(cfg_get_int("pic_c404", 100), cfg_get_int("pic_gamma", 100), cfg_get_int("pic_bright", 100));
}

void render_pic_read_env() {
    const char *v = getenv("QP7_PIC");
    if (!v) return;
    int c404, gamma, bright, end = 0;
    if (sscanf(v, "%d,%d,%d%n", &c404, &gamma, &bright, &end) == 3 && v[end] == '\0') {
        // Clamped like the file's values: gamma 0 or a negative exponent
        // never reaches the power function.
        set_all(c404, gamma, bright);
        return;
    }
    fprintf(stderr, "[QP7] QP7_PIC \"%s\" is not three numbers c404,gamma,bright: ignored\n", v);
}

void render_pic_apply(uint8_t gamma[3][256]) {
    const int32_t c404 = render_pic_c404, g = render_pic_gamma, bright = render_pic_bright;
    if (c404 == 100 && g == 100 && bright == 100) return;
    const double exponent = 100.0 / g;
    for (int t = 0; t < 3; t++) {
        for (int j = 0; j < 256; j++) {
            const int32_t diff = ((int32_t)gamma[t][j] - j) * c404;
            const double base = ((double)diff / 100.0 + j) / 255.0;
            const double x = pow(base, exponent) * 255.0 * bright / 100.0;
            gamma[t][j] = x < 0 ? 0 : x > 255 ? 255 : (uint8_t)(int)(x + 0.5);
        }
    }
}
