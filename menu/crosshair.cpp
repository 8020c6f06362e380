// Crosshair pictures: the list of picture files, the choice, and drawing the
// chosen picture as one textured quad.
#include "menu/crosshair.h"

#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/safe_file.h"
#include "base/settings.h"
#include "menu/png_reader.h"

// Entry 0 stands for the built-in cross, so the count starts at 1 and loops over pictures start at
// index 1. The two -1 marks match no entry.
CrosshairList xhair_list = {1, {}, {}, 0, false, 0, 0, 0, -1, -1};

// Copies at most size - 1 bytes and then terminates, so size must be at least 1. With a size of
// 64, a 70-byte name keeps its first 63 bytes.
static void copy_cut(char *dst, size_t size, const char *src) {
    size_t n = strlen(src);
    if (n >= size) n = size - 1;
    memcpy(dst, src, n);
    dst[n] = 0;
}

// The entries live in fixed arrays, so a call on a full list does nothing. Unlike a path, a name
// that is too long is cut and still listed.
void xhair_add(const char *path, const char *name) {
    CrosshairList &l = xhair_list;
    // A path that does not fit would name another file once cut: not listed.
    if (l.count >= XHAIR_MAX || strlen(path) >= sizeof l.paths[0]) return;
    copy_cut(l.paths[l.count], sizeof l.paths[0], path);
    copy_cut(l.names[l.count], sizeof l.names[0], name);
    l.count++;
}

int xhair_name_cmp(const char *a, const char *b) { return strcmp(a, b); }

static int name_sort(const void *a, const void *b) { return xhair_name_cmp((const char *)a, (const char *)b); }

// At least one character must come before the extension, whose letter case does not matter. The
// limit of 59 keeps each accepted name whole in the 64-byte buffers.
static bool png_name(const char *name) {
    size_t n = strlen(name);
    return n >= 5 && n <= 59 && strcasecmp(name + n - 4, ".png") == 0;
}

void xhair_scan(const char *base) {
    CrosshairList &l = xhair_list;
    char p[1400];
    int len = snprintf(p, sizeof p, "%scrosshair.png", base);
    if (len < 0 || (size_t)len >= sizeof p) return;  // no path of this base fits
    for (int32_t i = 1; i < l.count; i++)
        if (strcmp(l.paths[i], p) == 0) return;  // this base was scanned before

    // Opening the file only tests that it can be read. The pixels are loaded later, when
    // xhair_draw first needs them.
    int err = 0;
    FILE *f = safe_file_open_read(p, "rb", &err);
    if (f) {
        fclose(f);
        xhair_add(p, "crosshair.png");
    }

    snprintf(p, sizeof p, "%scrosshairs", base);  // shorter than the path above
    DIR *d = opendir(p);
    if (!d) return;
    // The names are gathered before any is added because readdir promises no order; sorting keeps
    // the order of cycling the same from run to run.
    static char found[XHAIR_MAX][64];
    int32_t n = 0;
    while (n < XHAIR_MAX) {
        struct dirent *e = readdir(d);
        if (!e) break;
        if (!png_name(e->d_name)) continue;
        copy_cut(found[n], sizeof found[0], e->d_name);
        n++;
    }
    closedir(d);
    qsort(found, (size_t)n, sizeof found[0], name_sort);
    for (int32_t k = 0; k < n; k++) {
        bool known = false;
        // A name that is already listed hides the same name here, so of two folders the one
        // scanned first wins.
        for (int32_t i = 1; i < l.count && !known; i++) known = strcmp(l.names[i], found[k]) == 0;
        if (known) continue;
        int len = snprintf(p, sizeof p, "%scrosshairs/%s", base, found[k]);
        if (len > 0 && (size_t)len < sizeof p) xhair_add(p, found[k]);
    }
}

void xhair_init() {
    CrosshairList &l = xhair_list;
    if (l.scanned) return;
    l.scanned = true;
    xhair_scan("");
    char *base = SDL_GetBasePath();
    if (base) {
        xhair_scan(base);
        SDL_free(base);
    }
    // A saved name that matches no listed picture leaves the built-in cross chosen.
    l.selected = 0;
    const char *want = cfg_get_str("crosshair_image");
    if (want && want[0])
        for (int32_t i = 1; i < l.count; i++)
            if (strcmp(l.names[i], want) == 0) l.selected = i;
}

int32_t xhair_count() {
    xhair_init();
    return xhair_list.count - 1;
}

const char *xhair_current_name() {
    xhair_init();
    const CrosshairList &l = xhair_list;
    return l.selected > 0 && l.selected < l.count ? l.names[l.selected] : "built-in";
}

void xhair_cycle(int32_t direction) {
    xhair_init();
    CrosshairList &l = xhair_list;
    int32_t step = direction < 0 ? -1 : 1;
    // Adding the count before the second remainder keeps a step back from going negative: with 4
    // entries, 0 - 1 gives (-1 + 4) % 4 = 3.
    l.selected = ((l.selected + step) % l.count + l.count) % l.count;
    cfg_set_str("crosshair_image", l.selected > 0 ? l.names[l.selected] : "");
}

bool xhair_draw(float x, float y, float picture_height) {
    xhair_init();
    CrosshairList &l = xhair_list;
    // A picture that failed is not read again at each drawing; the caller gets false and falls
    // back at once.
    if (l.selected <= 0 || l.selected >= l.count || l.selected == l.failed_index) return false;

    GLint old_texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &old_texture);
    if (l.selected != l.uploaded_index) {
        int32_t w = 0, h = 0;
        const char *error = nullptr;
        uint8_t *pixels = png_load_rgba(l.paths[l.selected], &w, &h, &error);
        if (!pixels) {
            fprintf(stderr, "[HOST] crosshair image %s: %s -- the built-in cross is used\n", l.paths[l.selected],
                    error);
            // uploaded_index keeps its value, since the texture still holds the earlier picture
            // and going back to it needs no new upload.
            l.failed_index = l.selected;
            glBindTexture(GL_TEXTURE_2D, (GLuint)old_texture);
            return false;
        }
        if (!l.texture) {
            GLuint t = 0;
            glGenTextures(1, &t);
            l.texture = t;
        }
        glBindTexture(GL_TEXTURE_2D, l.texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        GLint old_align = 4;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &old_align);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        glPixelStorei(GL_UNPACK_ALIGNMENT, old_align);
        free(pixels);
        l.uploaded_index = l.selected;
        l.width = w;
        l.height = h;
        fprintf(stderr, "[HOST] crosshair image %s (%d x %d)\n", l.paths[l.selected], w, h);
    }

    // Pictures are sized for a height of 1080 and scale with it: one 64 pixels wide at a height of
    // 2160 gets s = 2 and hw = 64, so it covers 128 pixels.
    float s = picture_height / 1080.0f;
    float hw = l.width * s / 2, hh = l.height * s / 2;
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, l.texture);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Modulating with plain white lets the picture's own colours and alpha through unchanged.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(x - hw, y - hh);
    glTexCoord2f(1, 0);
    glVertex2f(x + hw, y - hh);
    glTexCoord2f(1, 1);
    glVertex2f(x + hw, y + hh);
    glTexCoord2f(0, 1);
    glVertex2f(x - hw, y + hh);
    glEnd();
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, (GLuint)old_texture);
    return true;
}
