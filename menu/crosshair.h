// Crosshair pictures: crosshair.png and the PNG files of a crosshairs folder,
// beside where the program is started or beside the program file, chosen by
// the setting crosshair_image and drawn in place of the built-in cross.
// Main thread; drawing inside the host's OpenGL context.
#pragma once
#include <cstdint>

constexpr int32_t XHAIR_MAX = 64;  // entries, the built-in cross included

struct CrosshairList {
    int32_t count;                // entries including entry 0, the built-in cross
    char names[XHAIR_MAX][64];    // file name of each entry (entry 0 holds none)
    char paths[XHAIR_MAX][700];   // path used to open each entry
    int32_t selected;             // chosen entry; 0 = built-in
    bool scanned;                 // the folders were scanned (once a run)
    unsigned texture;             // GL texture, made at the first upload
    int32_t width, height;        // size of the uploaded picture
    int32_t uploaded_index;       // entry whose pixels are in the texture, -1 none
    int32_t failed_index;         // entry whose loading failed most recently, -1 none
};
extern CrosshairList xhair_list;

// Scans the current folder, then the program's folder, once a run, and
// selects the entry named by crosshair_image (the built-in cross when none).
void xhair_init();
// Adds base + "crosshair.png" and the PNG files of base + "crosshairs";
// base is "" or a folder path ending in a separator.
void xhair_scan(const char *base);
// Appends an entry while fewer than 64 are listed.
void xhair_add(const char *path, const char *name);
int xhair_name_cmp(const char *a, const char *b);
// Pictures found (the built-in cross not counted).
int32_t xhair_count();
// The selected picture's file name, or "built-in".
const char *xhair_current_name();
// Steps the choice back (negative) or forward (otherwise) and saves it.
void xhair_cycle(int32_t direction);
// Draws the selected crosshair picture centred at x, y (drawable pixels) for
// a picture of the given height: false when the caller draws the built-in cross.
bool xhair_draw(float x, float y, float picture_height);
