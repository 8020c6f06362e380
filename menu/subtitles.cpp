// Subtitles: the fingerprint file, the text-layer scan with its dumps of
// unknown captions, the overlay window and the Subtitles page.
#include "menu/subtitles.h"

#include <SDL2/SDL.h>
#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/board_bus.h"
#include "base/safe_file.h"
#include "gamedata/game_desc.h"
#include "host/picture.h"
#include "base/settings.h"

// Captions that the game draws as tiles are recognised by a hash of their pixels and answered with
// a text from a file. Once per frame subtitle_scan_frame groups caption tiles into blocks, hashes
// them and compares them with the previous scan; when they have held still, the blocks with a
// known key become the active list. The overlay copies that list under subtitle_lock, sorts and
// splits the texts into lines, and draws them in a window over the picture. Setup runs from
// subtitle_init or from the first scan, whichever comes first. Active entries point to the table's
// texts, so these must stay in place while they are shown.
SubtitleEntry subtitle_table[SUBTITLE_MAX_ENTRIES];
int32_t subtitle_count;
int32_t subtitle_on = 1;
int32_t subtitle_stable_frames;

static bool subtitle_loaded;     // the file was tried
static bool subtitle_started;    // the first scan's set-up ran
// Guards subtitle_active and its count, which the scan writes and the overlay reads. It is null
// until setup has run, and readers take null to mean that there is nothing to show.
static SDL_mutex *subtitle_lock;

static CaptionBlock subtitle_blocks[SUBTITLE_MAX_BLOCKS];
static int32_t subtitle_block_count;
// The blocks of the scan before, kept to tell whether the captions have changed.
static CaptionBlock subtitle_prev_blocks[SUBTITLE_MAX_BLOCKS];
static int32_t subtitle_prev_count;

// A recognised caption: its text, borrowed from subtitle_table, and where it stands on the screen.
struct SubtitleActive {
    const char *text;
    CaptionBlock block;
};
static SubtitleActive subtitle_active[SUBTITLE_MAX_BLOCKS];
static int32_t subtitle_active_count;

static uint8_t subtitle_visited[SUBTITLE_ROWS][SUBTITLE_COLS];
static char subtitle_log_dir[1024];
static bool subtitle_log_on;
// Keys already handled by dump_block in this run, so that a caption that returns is not reported
// again.
static uint32_t subtitle_dumped_keys[SUBTITLE_MAX_DUMPED];
static int32_t subtitle_dumped_count;

static constexpr int32_t SUBTITLE_LINE_BYTES = 1023;  // longest line of the file
static constexpr int32_t SUBTITLE_BAD_REPORTS = 20;

// ---- the file ----

char *subtitle_trim(char *s) {
    while (*s == ' ' || *s == '\t') s++;
    size_t n = strlen(s);
    while (n && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r' || s[n - 1] == '\n')) s[--n] = 0;
    return s;
}

// The terminating NUL also gives -1, so loops over digits stop at the end of the string.
static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads one line of any length; *len is its byte count without the line
// feed, clipped to the buffer. False at the end of the file.
static bool read_line(FILE *f, char *buf, size_t size, size_t *len, bool *has_nul) {
    size_t n = 0;
    int c;
    bool any = false;
    *has_nul = false;
    while ((c = getc(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (c == 0) *has_nul = true;
        // Bytes beyond the buffer are counted but not stored, so the caller can see that the line
        // was too long. With a 1025 byte buffer, a 2000 byte line stores 1024 bytes and reports
        // 2000.
        if (n + 1 < size) buf[n] = (char)c;
        n++;
    }
    *len = n;
    buf[n + 1 < size ? n : size - 1] = 0;
    // True for an empty line as well, and for a last line without a line feed; false only when
    // nothing at all was read.
    return any;
}

// One line of the file: 1 entry, 0 nothing to take (blank, comment),
// -1 bad with the reason in *why.
static int parse_line(char *raw, size_t len, bool has_nul, uint32_t *key, char **text, const char **why) {
    if (len > (size_t)SUBTITLE_LINE_BYTES) {
        *why = "line too long";
        return -1;
    }
    // A NUL would end the string early and silently cut the text, so the line is refused.
    if (has_nul) {
        *why = "NUL byte in the line";
        return -1;
    }
    char *s = subtitle_trim(raw);
    if (!s[0] || s[0] == '#') return 0;
    const char *p = s;
    // The prefix is skipped only if a digit follows it; otherwise the 0 itself is the key and the
    // x begins the text.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hex_value(p[2]) >= 0) p += 2;
    if (hex_value(*p) < 0) {
        *why = "no hexadecimal key";
        return -1;
    }
    // The key ends at the first character that is not a hexadecimal digit: "1A2B Bad" gives 0x1A2B
    // and "Bad". Without the space, B, a and d would be read as digits and no text would be left.
    uint32_t k = 0;
    while (hex_value(*p) >= 0) k = k << 4 | (uint32_t)hex_value(*p++);  // only the low 32 bits count
    // The text still lies in the caller's line buffer and is overwritten by the next line read.
    char *t = subtitle_trim((char *)p);
    if (!t[0]) {
        *why = "no text";
        return -1;
    }
    *key = k;
    *text = t;
    return 1;
}

void subtitle_load_file() {
    // Set before the attempt, so a missing file is not looked for again by subtitle_setup.
    subtitle_loaded = true;
    const char *name = game_desc.subtitle_file;
    if (!name || !name[0]) return;
    int err = 0;
    FILE *f = safe_file_open_read(name, "rb", &err);
    // The name is tried as it stands first, then in the directory of the program.
    if (!f) {
        char *base = SDL_GetBasePath();
        if (base) {
            char path[1024];
            int n = snprintf(path, sizeof path, "%s%s", base, name);
            SDL_free(base);
            // A path that did not fit is not opened, since its cut form could name another file.
            if (n > 0 && (size_t)n < sizeof path) f = safe_file_open_read(path, "rb", &err);
        }
    }
    if (!f) {
        fprintf(stderr, "[SUB] no %s: no subtitles\n", name);
        return;
    }
    static char buf[SUBTITLE_LINE_BYTES + 2];
    size_t len = 0;
    bool has_nul = false;
    int32_t line_no = 0, bad = 0;
    while (read_line(f, buf, sizeof buf, &len, &has_nul)) {
        line_no++;
        uint32_t key = 0;
        char *text = nullptr;
        const char *why = nullptr;
        int r = parse_line(buf, len, has_nul, &key, &text, &why);
        if (r < 0) {
            // All bad lines are counted but only the first 20 are printed one by one; the rest
            // appear as one total after the loop.
            if (++bad <= SUBTITLE_BAD_REPORTS) fprintf(stderr, "[SUB] %s line %d: %s -- skipped\n", name, line_no, why);
            continue;
        }
        if (r == 0) continue;
        if (subtitle_count >= SUBTITLE_MAX_ENTRIES) {
            fprintf(stderr, "[SUB] %s line %d: more than %d subtitles -- the rest of the file is ignored\n", name,
                    line_no, SUBTITLE_MAX_ENTRIES);
            break;
        }
        // buf is reused for the next line, so the table needs its own copy.
        char *copy = strdup(text);
        if (!copy) break;
        // A bar in the file marks a line break: "Hello|there" is shown as two lines.
        for (char *c = copy; *c; c++)
            if (*c == '|') *c = '\n';
        subtitle_table[subtitle_count].key = key;
        subtitle_table[subtitle_count].text = copy;
        subtitle_count++;
    }
    fclose(f);
    if (bad > SUBTITLE_BAD_REPORTS)
        fprintf(stderr, "[SUB] %s: %d more bad lines skipped\n", name, bad - SUBTITLE_BAD_REPORTS);
    fprintf(stderr, "[SUB] %d subtitles from %s\n", subtitle_count, name);
}

// Searches in file order, so the first of two entries with the same key wins. Null means that the
// key is unknown.
const char *subtitle_lookup(uint32_t key) {
    for (int32_t i = 0; i < subtitle_count; i++)
        if (subtitle_table[i].key == key) return subtitle_table[i].text;
    return nullptr;
}

// May run twice, from subtitle_init and from the first scan. The file and the mutex are taken care
// of once, while the setting is read again.
static void subtitle_setup() {
    if (!subtitle_loaded) subtitle_load_file();
    subtitle_on = cfg_get_int("subtitles", 1) != 0;
    if (!subtitle_lock) subtitle_lock = SDL_CreateMutex();
}

// ---- the scan ----

static inline uint16_t tile_entry(const uint8_t *map, int32_t r, int32_t c) {
    // A map row is 64 entries of 2 bytes, so row 2, column 3 lies at 2 * 128 + 6 = 262. Entries
    // are stored high byte first.
    const uint8_t *p = map + r * 128 + c * 2;
    return (uint16_t)(p[0] << 8 | p[1]);
}
// The low 10 bits are the tile number; numbers up to 131 do not count as caption.
static inline bool caption_tile(uint16_t e) { return (e & 0x3FF) > 131; }

// A 32-bit FNV-1a hash over the block's caption tiles. It takes in the glyph pixels rather than
// the tile numbers, so the key stays the same when the same glyphs are loaded into other tiles.
// Changing what is mixed in, or its order, would make the keys in existing subtitle files useless.
static uint32_t block_key(const uint8_t *map, const uint8_t *glyphs, const CaptionBlock &b) {
    uint32_t key = 0x811C9DC5u;
    auto mix = [&key](uint32_t v) { key = (key ^ (v & 0xFF)) * 16777619u; };
    for (int32_t r = b.first_row; r <= b.last_row; r++)
        for (int32_t c = b.first_col; c <= b.last_col; c++) {
            uint16_t e = tile_entry(map, r, c);
            if (!caption_tile(e)) continue;
            // Positions count from the block's corner, so a caption keeps its key wherever it
            // appears on the screen.
            mix((uint32_t)(r - b.first_row));
            mix((uint32_t)(c - b.first_col));
            // The two flip bits, as the same pixels look different when mirrored.
            mix((uint32_t)(e >> 10 & 3));
            // A tile is 128 bytes: 16 rows of 8 bytes, two pixels to a byte.
            const uint8_t *g = glyphs + (size_t)(e & 0x3FF) * 128;
            for (int i = 0; i < 128; i++) mix(g[i]);
        }
    return key;
}

// Known means translated in the file or already dumped in this run; neither needs a picture.
static bool key_known(uint32_t key) {
    if (subtitle_lookup(key)) return true;
    for (int32_t i = 0; i < subtitle_dumped_count; i++)
        if (subtitle_dumped_keys[i] == key) return true;
    return false;
}

static void dump_block(const uint8_t *map, const uint8_t *glyphs, const CaptionBlock &b, uint32_t frame) {
    if (key_known(b.key)) return;
    // Noted before the picture is written, so a failed write is not repeated whenever the caption
    // comes back.
    if (subtitle_dumped_count < SUBTITLE_MAX_DUMPED) subtitle_dumped_keys[subtitle_dumped_count++] = b.key;
    char path[1100];
    int n = snprintf(path, sizeof path, "%s/%08X.pgm", subtitle_log_dir, b.key);
    if (n > 0 && (size_t)n < sizeof path) {
        // Tiles are 16 pixels a side: columns 5 to 8 make a picture 64 wide.
        int32_t w = (b.last_col - b.first_col + 1) * 16, h = (b.last_row - b.first_row + 1) * 16;
        // Room for the header and a block covering the whole scanned area, one byte per pixel.
        static uint8_t pgm[32 + SUBTITLE_ROWS * 16 * SUBTITLE_COLS * 16];
        int head = snprintf((char *)pgm, 32, "P5\n%d %d\n255\n", w, h);
        uint8_t *px = pgm + head;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++) {
                uint16_t e = tile_entry(map, b.first_row + y / 16, b.first_col + x / 16);
                uint8_t v = 0;
                if (caption_tile(e)) {
                    int32_t gx = x % 16, gy = y % 16;
                    // Flipped tiles are read from the far side, so the picture shows them as they
                    // appear on the screen.
                    if (e & 0x400) gx = 15 - gx;
                    if (e & 0x800) gy = 15 - gy;
                    uint8_t byte = glyphs[(size_t)(e & 0x3FF) * 128 + gy * 8 + gx / 2];
                    // Two pixels share a byte, the left one in the high half.
                    int pen = gx & 1 ? byte & 15 : byte >> 4;
                    // Pen 0 becomes white, 255, and higher pens get darker down to 255 - 168 = 87
                    // for pen 14; pen 15 is drawn black, like cells without a caption tile.
                    v = pen == 15 ? 0 : (uint8_t)(255 - 12 * pen);
                }
                *px++ = v;
            }
        SafeFileResult res;
        if (!safe_file_replace(path, pgm, (size_t)(px - pgm), &res))
            fprintf(stderr, "[SUB] %s: %s\n", path, safe_file_reason(&res));
    }
    fprintf(stderr, "[SUB] new %08X frame %u rows %d-%d cols %d-%d\n", b.key, frame, b.first_row, b.last_row,
            b.first_col, b.last_col);
}

void subtitle_scan_frame(uint32_t frame) {
    if (!game_desc.subtitle_file || !game_desc.subtitle_file[0]) return;
    if (!subtitle_started) {
        subtitle_started = true;
        subtitle_setup();
        const char *dir = getenv("QP7_SUBLOG");
        // The length is checked first because strcpy does not check it. Without a directory the
        // scan works as usual and writes no pictures.
        if (dir && dir[0] && strlen(dir) < sizeof subtitle_log_dir) {
            strcpy(subtitle_log_dir, dir);
            subtitle_log_on = true;
        } else if (dir && dir[0]) {
            fprintf(stderr, "[SUB] QP7_SUBLOG is too long -- no caption pictures are written\n");
        }
    }
    const uint8_t *map = board_vram_ptr(SUBTITLE_TILE_MAP);
    const uint8_t *glyphs = board_vram_ptr(SUBTITLE_GLYPHS);
    // Without the video memory the scan stops here, and the last active list stays in force.
    if (!map || !glyphs) return;

    memset(subtitle_visited, 0, sizeof subtitle_visited);
    subtitle_block_count = 0;
    // One slot per cell is enough, because a cell is marked as visited when it is pushed and so
    // enters at most once.
    static uint16_t stack[SUBTITLE_ROWS * SUBTITLE_COLS];
    for (int32_t r0 = 0; r0 < SUBTITLE_ROWS; r0++)
        for (int32_t c0 = 0; c0 < SUBTITLE_COLS; c0++) {
            if (subtitle_visited[r0][c0] || !caption_tile(tile_entry(map, r0, c0))) continue;
            CaptionBlock b = {0, r0, c0, r0, c0};
            int32_t top = 0;
            stack[top++] = (uint16_t)(r0 * SUBTITLE_COLS + c0);
            subtitle_visited[r0][c0] = 1;
            // Flood fill from the first unvisited caption tile, widening the block's rectangle
            // with each cell taken off the stack.
            while (top) {
                int32_t cell = stack[--top];
                int32_t r = cell / SUBTITLE_COLS, c = cell % SUBTITLE_COLS;
                if (r < b.first_row) b.first_row = r;
                if (r > b.last_row) b.last_row = r;
                if (c < b.first_col) b.first_col = c;
                if (c > b.last_col) b.last_col = c;
                // Down, up, right and left; tiles that touch only at a corner do not join.
                static const int32_t dr[4] = {1, -1, 0, 0}, dc[4] = {0, 0, 1, -1};
                for (int k = 0; k < 4; k++) {
                    int32_t nr = r + dr[k], nc = c + dc[k];
                    if (nr < 0 || nr >= SUBTITLE_ROWS || nc < 0 || nc >= SUBTITLE_COLS) continue;
                    if (subtitle_visited[nr][nc] || !caption_tile(tile_entry(map, nr, nc))) continue;
                    subtitle_visited[nr][nc] = 1;
                    stack[top++] = (uint16_t)(nr * SUBTITLE_COLS + nc);
                }
            }
            // Blocks beyond the limit are still filled, which marks their cells as visited, but
            // they are not kept.
            if (subtitle_block_count < SUBTITLE_MAX_BLOCKS) {
                b.key = block_key(map, glyphs, b);
                subtitle_blocks[subtitle_block_count++] = b;
            }
        }

    bool same = subtitle_block_count == subtitle_prev_count;
    // Compares keys in scan order and ignores positions, so a caption that moves without changing
    // counts as still. Two scans without blocks are equal too.
    for (int32_t i = 0; same && i < subtitle_block_count; i++)
        same = subtitle_blocks[i].key == subtitle_prev_blocks[i].key;
    if (same) {
        subtitle_stable_frames++;
        // Equality with 10 rather than "at least 10" makes this happen once per still spell.
        // Waiting keeps captions that are still being built up from being dumped half done.
        if (subtitle_stable_frames == 10 && subtitle_log_on && subtitle_block_count > 0)
            for (int32_t i = 0; i < subtitle_block_count; i++) dump_block(map, glyphs, subtitle_blocks[i], frame);
    } else {
        // Any change starts the count again, which also empties the active list below until the
        // new blocks have settled.
        subtitle_stable_frames = 0;
    }
    memcpy(subtitle_prev_blocks, subtitle_blocks, sizeof subtitle_blocks);
    subtitle_prev_count = subtitle_block_count;

    if (subtitle_lock) SDL_LockMutex(subtitle_lock);
    subtitle_active_count = 0;
    // The scan that first shows a caption sets the count to 0, so its text appears with the third
    // equal scan.
    if (subtitle_stable_frames >= 2)
        for (int32_t i = 0; i < subtitle_block_count; i++) {
            const char *text = subtitle_lookup(subtitle_blocks[i].key);
            // Each block adds at most one entry, and both arrays have the same size, so no bound
            // check is needed.
            if (text) subtitle_active[subtitle_active_count++] = {text, subtitle_blocks[i]};
        }
    if (subtitle_lock) SDL_UnlockMutex(subtitle_lock);
}

// Copies all blocks of the last scan, known or not, and returns how many; blocks must have room
// for max entries.
int32_t subtitle_scan_blocks(CaptionBlock *blocks, int32_t max) {
    int32_t n = subtitle_block_count < max ? subtitle_block_count : max;
    memcpy(blocks, subtitle_blocks, sizeof(CaptionBlock) * (size_t)n);
    return n;
}

// Copies the text pointers, not the texts, together with their blocks, while holding the lock.
int32_t subtitle_active_copy(const char **texts, CaptionBlock *blocks, int32_t max) {
    if (!subtitle_lock) return 0;
    SDL_LockMutex(subtitle_lock);
    int32_t n = subtitle_active_count < max ? subtitle_active_count : max;
    for (int32_t i = 0; i < n; i++) {
        texts[i] = subtitle_active[i].text;
        blocks[i] = subtitle_active[i].block;
    }
    SDL_UnlockMutex(subtitle_lock);
    return n;
}

// ---- the overlay ----

int32_t subtitle_overlay_lines(char lines[SUBTITLE_MAX_LINES][SUBTITLE_LINE_MAX + 1], int32_t *top_row) {
    *top_row = 99;
    if (!subtitle_lock) return 0;
    int32_t n = 0;
    SDL_LockMutex(subtitle_lock);
    SubtitleActive order[SUBTITLE_MAX_BLOCKS];
    int32_t count = subtitle_active_count;
    for (int32_t i = 0; i < count; i++) {  // stable insertion by first row
        int32_t j = i;
        while (j > 0 && order[j - 1].block.first_row > subtitle_active[i].block.first_row) {
            order[j] = order[j - 1];
            j--;
        }
        order[j] = subtitle_active[i];
    }
    // Only blocks that reach below row 17 can lift the window; 99 remains when there are none, and
    // subtitle_overlay_place then uses the bottom of the picture.
    for (int32_t i = 0; i < count; i++)
        if (order[i].block.last_row > 17 && order[i].block.first_row < *top_row) *top_row = order[i].block.first_row;
    for (int32_t i = 0; i < count && n < SUBTITLE_MAX_LINES; i++) {
        const char *t = order[i].text;
        // A text of just "-" marks a caption that is known but shows no line. Its block has
        // already counted for top_row.
        if (!t || !t[0] || strcmp(t, "-") == 0) continue;
        while (*t && n < SUBTITLE_MAX_LINES) {
            const char *nl = strchr(t, '\n');
            size_t len = nl ? (size_t)(nl - t) : strlen(t);
            size_t keep = len > (size_t)SUBTITLE_LINE_MAX ? (size_t)SUBTITLE_LINE_MAX : len;
            memcpy(lines[n], t, keep);
            lines[n][keep] = 0;
            n++;
            // Steps over the whole line, not just the part kept, so the cut-off end does not turn
            // up as a line of its own.
            t += len;
            if (*t == '\n') t++;
        }
    }
    SDL_UnlockMutex(subtitle_lock);
    return n;
}

// Centres the window across the picture and puts it at the bottom or above the caption. For a 960
// x 720 picture at 0,0, font height 20, widest 300 and two lines, the window is 332 x 62 at x 314.
SubtitleWindow subtitle_overlay_place(float px, float py, float pw, float ph, float font_height, float widest,
                                      int32_t lines, int32_t top_row) {
    SubtitleWindow win;
    win.line_height = font_height + 4;
    win.w = widest + 32;
    if (win.w > pw - 8) win.w = pw - 8;
    win.h = lines * win.line_height + 14;
    win.x = px + (pw - win.w) / 2;
    // The picture counts as 30 rows. In the example above, y is 720 - 62 - 6 = 652 without a
    // caption to avoid, and 24 * 24 - 62 - 4 = 510 for top_row 25.
    if (top_row == 99)
        win.y = py + ph - win.h - 6;
    else
        win.y = py + (ph / 30) * (top_row - 1) - win.h - 4;
    // A caption near the top or a tall window would push it out of the picture, so it is held 2
    // below the upper edge and may then cover the caption.
    if (win.y < py + 2) win.y = py + 2;
    return win;
}

// Draws the active lines as an ImGui window, so it has to run between the context's NewFrame and
// Render. With no lines no window is begun.
void subtitle_draw_window(ImGuiContext *ctx, ImFont *font, float px, float py, float pw, float ph) {
    if (!ctx || !font) return;
    static char lines[SUBTITLE_MAX_LINES][SUBTITLE_LINE_MAX + 1];
    int32_t top_row = 99;
    int32_t n = subtitle_overlay_lines(lines, &top_row);
    if (n == 0) return;
    ImGui::SetCurrentContext(ctx);
    // The height at which ImGui draws this font while the window's own scale is 1, so that the
    // measured widths match the drawn ones.
    float fh = font->FontSize * font->Scale;
    float widest = 0;
    for (int32_t i = 0; i < n; i++) {
        float tw = font->CalcTextSizeA(fh, 1e9f, 0, lines[i]).x;
        if (tw > widest) widest = tw;
    }
    SubtitleWindow win = subtitle_overlay_place(px, py, pw, ph, fh, widest, n, top_row);

    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 200 / 255.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1.0f, 245 / 255.0f, 200 / 255.0f, 1.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 6));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    // ImGui's default minimum size could otherwise make the window larger than the place worked
    // out for it.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
    ImGui::PushFont(font);
    // Position and size are set on every drawing, because they follow the picture and the text.
    ImGui::SetNextWindowPos(ImVec2(win.x, win.y), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(win.w, win.h), ImGuiCond_Always);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing |
                                   ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoBringToFrontOnFocus;
    // End is called whether or not Begin returns true, as ImGui requires for windows.
    if (ImGui::Begin("subtitles", nullptr, flags)) {
        float inner = win.w - 16;
        for (int32_t i = 0; i < n; i++) {
            ImGui::PushID(i);
            float tw = font->CalcTextSizeA(fh, 1e9f, 0, lines[i]).x;
            float cx = 8 + (inner - tw) / 2;
            ImGui::SetCursorPos(ImVec2(cx > 8 ? cx : 8, 6 + i * win.line_height + 2));
            // Drawn unformatted, so a percent sign in a subtitle stays as it is.
            ImGui::TextUnformatted(lines[i]);
            ImGui::PopID();
        }
    }
    ImGui::End();
    ImGui::PopFont();
    // The counts must match the five style variables and two colours pushed above, or the styles
    // would leak into other windows.
    ImGui::PopStyleVar(5);
    ImGui::PopStyleColor(2);
}

// Fills the picture's rectangle only if it returns true through the last line; when the menu is
// open, subtitles are off or setup has not run, the outputs stay untouched.
bool subtitle_overlay_gate(bool menu_open, float *px, float *py, float *pw, float *ph) {
    if (menu_open || !subtitle_on || !subtitle_lock) return false;
    return host_picture_rect(px, py, pw, ph, nullptr) != 0;
}

// 1.3 times the height of one of the picture's 30 rows: a picture 720 high gives 24 * 1.3 = 31.2.
float subtitle_font_size(float ph) { return ph / 30 * 1.3f; }

void subtitle_draw_overlay(ImGuiContext *ctx, int32_t w, int32_t h, bool menu_open) {
    (void)w;
    (void)h;
    float px, py, pw, ph;
    if (!ctx || !subtitle_overlay_gate(menu_open, &px, &py, &pw, &ph)) return;
    ImFont *font = menu_font_for_size(subtitle_font_size(ph));
    // Without a font for this size the overlay is left out for this drawing.
    if (!font) return;
    subtitle_draw_window(ctx, font, px, py, pw, ph);
}

// ---- the page ----

int32_t subtitle_page_count() { return 1; }

void subtitle_page_row(int32_t item, char *name, size_t name_size, char *value, size_t value_size) {
    (void)item;
    snprintf(name, name_size, "English subtitles");
    snprintf(value, value_size, "%s", subtitle_on ? "On" : "Off");
}

// With two states, either direction and Enter do the same, so delta does not matter. The new value
// is put into the settings, where subtitle_setup reads it.
void subtitle_toggle(int32_t item, int32_t delta) {
    (void)item;
    (void)delta;
    subtitle_on = !subtitle_on;
    cfg_set_int("subtitles", subtitle_on);
}

void subtitle_page_help(MenuLineWriter line) {
    const char *name = game_desc.subtitle_file && game_desc.subtitle_file[0] ? game_desc.subtitle_file : "-";
    line("%d captions translated (%s).", subtitle_count, name);
    line("An English line over the Japanese captions.");
}

const MenuPage subtitle_page = {"Subtitles", 360, 160, 0, subtitle_page_count, nullptr, nullptr,
                                subtitle_page_row, subtitle_toggle, subtitle_page_help};
const MenuOverlay subtitle_overlay = {subtitle_draw_overlay, nullptr, nullptr};

// A game without a subtitle file gets neither the page nor the overlay, and subtitle_scan_frame
// returns early on the same test.
void subtitle_init() {
    if (!game_desc.subtitle_file || !game_desc.subtitle_file[0]) return;
    subtitle_setup();
    menu_add_page(&subtitle_page);
    menu_add_overlay(&subtitle_overlay);
}
