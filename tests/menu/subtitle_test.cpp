// Subtitles: the fingerprint file, the text-layer scan with its keys and
// dumps, the overlay's lines, placement and window, and the page.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <backends/imgui_impl_opengl2.h>
#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/board_bus.h"
#include "gamedata/game_desc.h"
#include "host/host.h"
#include "host/picture.h"
#include "base/settings.h"
#include "menu/subtitles.h"
#include "support/self_child.h"
#include "support/test_files.h"

namespace {

// A std::string must not be built from a null pointer, so a game without a subtitle file gives an
// empty name, which the first test rejects.
const std::string file_name = game_desc.subtitle_file ? game_desc.subtitle_file : "";

// Swaps file descriptor 2 itself, so output is caught whichever way it is written. The first flush
// keeps earlier text out of the file, and the second pushes fn's buffered text into it before the
// descriptor is put back.
std::string capture_err(const std::function<void()> &fn) {
    std::string path = test_scratch_dir("sub_err") + "/err.txt";
    fflush(stderr);
    int saved = dup(2);
    FILE *f = fopen(path.c_str(), "w");
    dup2(fileno(f), 2);
    fn();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    fclose(f);
    return read_file(path);
}

// The table owns its texts, so they are freed before the count is cleared. Without this the
// entries of one load would still be there at the next.
void reset_table() {
    for (int32_t i = 0; i < subtitle_count; i++) free(subtitle_table[i].text);
    subtitle_count = 0;
}

// Loads `content` as the subtitle file from a scratch folder; standard error.
std::string load_text(const std::string &content) {
    reset_table();
    std::string dir = test_scratch_dir("sub_file");
    EXPECT_TRUE(write_file(dir + "/" + file_name, content));
    char old[1024];
    EXPECT_NE(getcwd(old, sizeof old), nullptr);
    // The loader opens the file by its bare name, so the folder must be current during the call.
    // The old one is restored afterwards because other fixtures may be named by relative paths.
    EXPECT_EQ(chdir(dir.c_str()), 0);
    std::string err = capture_err(subtitle_load_file);
    EXPECT_EQ(chdir(old), 0);
    return err;
}

struct Entry {
    uint32_t key;
    std::string text;
    bool operator==(const Entry &o) const { return key == o.key && text == o.text; }
};
// Lets GoogleTest print an entry when two tables differ, with the key in hexadecimal as in the
// file. It has to stand in Entry's namespace to be found.
std::ostream &operator<<(std::ostream &os, const Entry &e) { return os << std::hex << e.key << ":" << e.text; }

std::vector<Entry> table() {
    std::vector<Entry> out;
    for (int32_t i = 0; i < subtitle_count; i++) out.push_back({subtitle_table[i].key, subtitle_table[i].text});
    return out;
}

std::string bad(int line, const char *why) {
    return "[SUB] " + file_name + " line " + std::to_string(line) + ": " + why + " -- skipped\n";
}
std::string loaded(int n) { return "[SUB] " + std::to_string(n) + " subtitles from " + file_name + "\n"; }

TEST(SubtitleFile, LinesAsATable) {
    ASSERT_FALSE(file_name.empty());
    // 2 + 1020 + 1 bytes make the longest line that is accepted. In the table below the same text
    // with a second "!" has 1024 bytes and is refused.
    std::string long_text(1023 - 3, 'L');  // "1 " + text + "!" = 1023 bytes
    std::string many, many_err;
    for (int i = 0; i < 600; i++) many += std::to_string(1000 + i) + " line " + std::to_string(i) + "\n";
    std::string bad25;
    for (int i = 0; i < 25; i++) bad25 += "zz\n";
    bad25 += "7 seven";
    std::string bad25_err;
    // Twenty bad lines are reported one by one and the other 5 of the 25 in a single summary. The
    // last line, without a line feed, still counts as good.
    for (int i = 1; i <= 20; i++) bad25_err += bad(i, "no hexadecimal key");
    bad25_err += "[SUB] " + file_name + ": 5 more bad lines skipped\n" + loaded(1);
    // The second loop replaces the keys set by the first: entry 10 is written as 1010 in the file,
    // which is 0x1010 and not 0x100A.
    std::vector<Entry> first512;
    for (int i = 0; i < 512; i++) first512.push_back({(uint32_t)(0x1000 + i), "line " + std::to_string(i)});
    // keys of many[] are decimal digits read as hexadecimal
    for (int i = 0; i < 512; i++) first512[i].key = (uint32_t)strtoul(std::to_string(1000 + i).c_str(), nullptr, 16);

    // Keys longer than 8 digits keep their low 32 bits, so 123456789 becomes 0x23456789. In "0xg
    // five" no digit follows the x, so the key is 0 and the text "xg five"; the line "0x" gives
    // key 0 and text "x" for the same reason. The row with the NUL passes its length of 25, as a
    // plain literal would end at that byte.
    struct Row {
        const char *what;
        std::string content;
        std::vector<Entry> want;
        std::string err;
    } rows[] = {
        {"comments, blanks, CR LF, trimming",
         "# comment\r\n\r\n   \n\t# indented comment\n  1a2B\t  Hello there \t\r\nff x\r\n",
         {{0x1A2B, "Hello there"}, {0xFF, "x"}},
         loaded(2)},
        {"0x, 0X and keys over 8 digits",
         "0x1f one\n0XABC two\n123456789 three\nFFFFFFFFFFFFFFFFF1 four\n0xg five\n",
         {{0x1F, "one"}, {0xABC, "two"}, {0x23456789, "three"}, {0xFFFFFFF1, "four"}, {0, "xg five"}},
         loaded(5)},
        {"bars, dash, duplicates",
         "10 a|b||c|\n11 -\n10 second\n12  | \n",
         {{0x10, "a\nb\n\nc\n"}, {0x11, "-"}, {0x10, "second"}, {0x12, "\n"}},
         loaded(4)},
        {"bad lines with their numbers",
         "hello\n\n12AB   \n-5 minus\n+5 plus\n0x\n9 ok\n",
         {{0, "x"}, {0x9, "ok"}},
         bad(1, "no hexadecimal key") + bad(3, "no text") + bad(4, "no hexadecimal key") +
             bad(5, "no hexadecimal key") + loaded(2)},
        {"over-long lines are one bad line",
         "1 " + long_text + "!\n2 " + long_text + "!!\n3 " + std::string(5000, 'x') + "\n4 after\n",
         {{1, long_text + "!"}, {4, "after"}},
         bad(2, "line too long") + bad(3, "line too long") + loaded(2)},
        {"NUL and binary bytes",
         std::string("20 a\0b\n21 \xff\xfe caf\xc3\xa9\n22 \x01\x02\n", 25),
         {{0x21, "\xff\xfe caf\xc3\xa9"}, {0x22, "\x01\x02"}},
         bad(1, "NUL byte in the line") + loaded(2)},
        {"600 entries", many, first512,
         "[SUB] " + file_name + " line 513: more than 512 subtitles -- the rest of the file is ignored\n" +
             loaded(512)},
        {"more than 20 bad lines, last line without a line feed", bad25, {{7, "seven"}}, bad25_err},
        {"empty file", "", {}, loaded(0)},
    };
    // load_text empties the table first, so a row's result does not depend on the rows before it.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::string err = load_text(row.content);
        EXPECT_EQ(table(), row.want);
        EXPECT_EQ(err, row.err);
    }
    // A missing file.
    reset_table();
    // load_text wrote the subtitle file into a folder of the same name, so this case depends on
    // test_scratch_dir returning it without that file.
    std::string dir = test_scratch_dir("sub_file");
    char old[1024];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::string err = capture_err(subtitle_load_file);
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(err, "[SUB] no " + file_name + ": no subtitles\n");
    EXPECT_EQ(subtitle_count, 0);

    // First equal key wins; trimming in place.
    load_text("10 first\n10 second\n");
    EXPECT_STREQ(subtitle_lookup(0x10), "first");
    EXPECT_EQ(subtitle_lookup(0x11), nullptr);
    char s[] = " \t text \t\r\n";
    EXPECT_STREQ(subtitle_trim(s), "text");
}

// ---- the text layer ----

uint8_t glyph_byte(int code, int i) { return (uint8_t)((code * 31 + i * 7 + (code >> 3)) & 0xFF); }

// One cell of the text layer. Bit 0 of flips mirrors the glyph left to right and bit 1 top to
// bottom; the dump test below undoes them in this way.
struct Tile {
    int row, col, code, flips;
};

// Clears 32 map rows of 128 bytes. The glyph data stay, which does no harm because put_tiles
// writes the glyphs it uses.
void clear_layer() {
    uint8_t *map = board_vram_ptr(SUBTITLE_TILE_MAP);
    memset(map, 0, 0x1000);
}

void put_tiles(const std::vector<Tile> &tiles) {
    uint8_t *map = board_vram_ptr(SUBTITLE_TILE_MAP);
    uint8_t *glyphs = board_vram_ptr(SUBTITLE_GLYPHS);
    for (const Tile &t : tiles) {
        // An entry holds the code in its low 10 bits and the flips in bits 10 and 11, stored high
        // byte first. Code 141 with flips 1 is 0x048D, so the bytes are 04 and 8D.
        uint16_t e = (uint16_t)(t.code | t.flips << 10);
        map[t.row * 128 + t.col * 2] = (uint8_t)(e >> 8);
        map[t.row * 128 + t.col * 2 + 1] = (uint8_t)e;
        // A glyph is 128 bytes: 16 rows of 16 pixels at 4 bits. The fixed formula lets the dump
        // test work out the expected value of any pixel.
        for (int i = 0; i < 128; i++) glyphs[t.code * 128 + i] = glyph_byte(t.code, i);
    }
}

// Replaces the whole layer, scans it once and returns the blocks found. The scanner keeps its
// state between calls, so repeated calls with the same tiles count towards a stable caption. What
// it prints is caught and dropped.
std::vector<CaptionBlock> scan(const std::vector<Tile> &tiles, uint32_t frame = 1) {
    clear_layer();
    put_tiles(tiles);
    capture_err([&] { subtitle_scan_frame(frame); });
    CaptionBlock b[8];
    int32_t n = subtitle_scan_blocks(b, 8);
    return std::vector<CaptionBlock>(b, b + n);
}

// The order, row by row and left to right, matters: the dump test finds a tile by computing its
// index in the flipped copy of this list.
const std::vector<Tile> plain = {{5, 10, 140, 0}, {5, 11, 141, 0}, {5, 12, 142, 0},
                                 {6, 10, 143, 0}, {6, 11, 144, 0}, {6, 12, 145, 0}};
// The same cells and codes as plain, with flips on two tiles, so any change of key comes from the
// flip bits alone.
const std::vector<Tile> flipped = {{5, 10, 140, 0}, {5, 11, 141, 1}, {5, 12, 142, 0},
                                   {6, 10, 143, 0}, {6, 11, 144, 0}, {6, 12, 145, 3}};
// Five caption tiles in an L shape. The sixth lies inside their rectangle but has code 131, one
// below the lowest code that counts as a caption.
const std::vector<Tile> ell = {{20, 5, 150, 0}, {20, 6, 151, 0}, {20, 7, 152, 0},
                               {21, 5, 153, 0}, {22, 5, 154, 0}, {21, 6, 131, 0}};

struct WantBlock {
    uint32_t key;
    int r0, c0, r1, c1;
};

TEST(SubtitleScan, BlocksAndKeysAsATable) {
    // Without text RAM there is nowhere to put the tiles, so the test is skipped and not failed.
    if (!board_vram_ptr(SUBTITLE_TILE_MAP)) GTEST_SKIP() << "needs the board's text RAM";
    // Keys from tests/menu/subtitle_keys.py.
    std::vector<Tile> ell_and_tile = ell;
    // Cell (22, 7) touches no tile of the L but lies inside its rectangle. It becomes a block of
    // its own, and it also changes the L's key, which covers every caption tile in the rectangle.
    ell_and_tile.push_back({22, 7, 160, 2});
    std::vector<Tile> edge = {{29, 39, 300, 0}, {28, 39, 301, 0}, {29, 38, 302, 1},
                              {30, 0, 303, 0}, {0, 40, 304, 0}};  // row 30 and column 40 are outside
    std::vector<Tile> full;
    // The codes run from 132 to 231, all of them caption codes, so the 1200 cells join into one
    // block.
    for (int r = 0; r < 30; r++)
        for (int c = 0; c < 40; c++) full.push_back({r, c, 132 + (r * 40 + c) % 100, (r + c) & 3});
    std::vector<Tile> nine, diagonal;
    // A grid of single tiles at rows 1, 4, 7 and columns 2, 7, 12, far enough apart to stay
    // separate blocks.
    for (int i = 0; i < 9; i++) nine.push_back({1 + (i / 3) * 3, 2 + (i % 3) * 5, 200 + i, 0});
    for (int i = 0; i < 4; i++) diagonal.push_back({10 + i, 10 + i, 170, 0});
    std::vector<Tile> not_caption = {{3, 3, 131, 0}, {3, 4, 0, 3}, {3, 5, 100, 0}};

    struct Row {
        const char *what;
        std::vector<Tile> tiles;
        std::vector<WantBlock> want;  // key 0: not checked
    } rows[] = {
        {"one block", plain, {{0x2648C38E, 5, 10, 6, 12}}},
        {"flip bits count", flipped, {{0x988420F0, 5, 10, 6, 12}}},
        {"code 131 is no caption tile", ell, {{0xA070272D, 20, 5, 22, 7}}},
        {"a tile inside another block's rectangle changes its key",
         ell_and_tile,
         {{0x1D9159BD, 20, 5, 22, 7}, {0x3358B6DD, 22, 7, 22, 7}}},
        {"the bottom right corner; nothing past it", edge, {{0x3BFABF28, 28, 38, 29, 39}}},
        {"the whole layer is one block", full, {{0x41FD0495, 0, 0, 29, 39}}},
        {"diagonal tiles are separate blocks",
         diagonal,
         {{0, 10, 10, 10, 10}, {0, 11, 11, 11, 11}, {0, 12, 12, 12, 12}, {0, 13, 13, 13, 13}}},
        {"nothing", not_caption, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<CaptionBlock> got = scan(row.tiles);
        // Stops the test on a wrong count, since the loop below indexes both lists together.
        ASSERT_EQ(got.size(), row.want.size());
        for (size_t i = 0; i < got.size(); i++) {
            if (row.want[i].key) {
                EXPECT_EQ(got[i].key, row.want[i].key) << std::hex << got[i].key;
            }
            EXPECT_EQ(got[i].first_row, row.want[i].r0);
            EXPECT_EQ(got[i].first_col, row.want[i].c0);
            EXPECT_EQ(got[i].last_row, row.want[i].r1);
            EXPECT_EQ(got[i].last_col, row.want[i].c1);
        }
    }
    // Nine blocks: the first eight in row-major order of their first cell.
    std::vector<CaptionBlock> got = scan(nine);
    // The ninth tile, at row 7 and column 12, finds no room in the array of eight.
    ASSERT_EQ(got.size(), 8u);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(got[i].first_row, 1 + (i / 3) * 3);
        EXPECT_EQ(got[i].first_col, 2 + (i % 3) * 5);
    }
    // The diagonal blocks all have the same key (same glyph at offset 0, 0).
    got = scan(diagonal);
    for (const CaptionBlock &b : got) EXPECT_EQ(b.key, got[0].key);
}

std::vector<std::string> active_texts() {
    const char *texts[8];
    CaptionBlock blocks[8];
    int32_t n = subtitle_active_copy(texts, blocks, 8);
    return std::vector<std::string>(texts, texts + n);
}

TEST(SubtitleScan, ThreeScansMakeACaptionActive) {
    if (!board_vram_ptr(SUBTITLE_TILE_MAP)) GTEST_SKIP() << "needs the board's text RAM";
    scan({});  // the scan's set-up (file tried, lock made)
    load_text("2648C38E Plain caption\n988420F0 -\n");
    std::vector<Tile> two_same = plain;  // a second copy of the plain caption lower down
    // Moving all tiles by the same 10 rows keeps their places relative to the block, so the copy
    // has the same key and finds the same text.
    for (Tile t : plain) two_same.push_back({t.row + 10, t.col, t.code, t.flips});

    // An empty layer first makes plain a new set, whatever the test before left on the screen.
    scan({});
    scan(plain);
    EXPECT_TRUE(active_texts().empty());  // first scan
    scan(plain);
    EXPECT_TRUE(active_texts().empty());  // second
    scan(plain);
    EXPECT_EQ(active_texts(), std::vector<std::string>{"Plain caption"});  // third
    scan(plain);
    EXPECT_EQ(active_texts(), std::vector<std::string>{"Plain caption"});
    EXPECT_GE(subtitle_stable_frames, 3);
    scan(flipped);  // the set changes: gone at once
    EXPECT_TRUE(active_texts().empty());
    scan(flipped);
    scan(flipped);
    EXPECT_EQ(active_texts(), std::vector<std::string>{"-"});  // known, drawn as nothing
    for (int i = 0; i < 3; i++) scan(two_same);
    // Both copies are reported, so active captions are counted per block and not per key.
    EXPECT_EQ(active_texts(), (std::vector<std::string>{"Plain caption", "Plain caption"}));
    scan({});
    EXPECT_TRUE(active_texts().empty());
}

// ---- dumps ----

TEST(SubtitleScan, DumpsNewCaptionsOnce) {
    if (!board_vram_ptr(SUBTITLE_TILE_MAP)) GTEST_SKIP() << "needs the board's text RAM";
    // The scanning runs in a child process started by run_self_child below. Its one-time set-up
    // then sees the environment given there, and no caption counts as already written.
    if (test_child_mode()) {
        const char *dir = getenv("SUB_FILE_DIR");
        child_check(dir && chdir(dir) == 0, "chdir");
        // Calls the scanner directly and not through scan(), which would swallow the log the
        // parent compares. The frame counter goes by pointer so that it runs on from one call to
        // the next.
        auto run = [](const std::vector<Tile> &tiles, int frames, uint32_t *frame) {
            clear_layer();
            put_tiles(tiles);
            for (int i = 0; i < frames; i++) subtitle_scan_frame((*frame)++);
        };
        // The runs cover frames 100 (empty), 101 to 112 (flipped), 113 to 124 (plain), 125 to 133
        // (flipped), 134 (empty), 135 to 154 (flipped) and 155 to 165 (both). A picture is written
        // ten frames after its set appears, so 101 gives 111 and 155 gives 165; 11 frames are the
        // fewest that get there.
        uint32_t frame = 100;
        run({}, 1, &frame);
        run(flipped, 12, &frame);   // new: written at its 10th stable scan (frame 111)
        run(plain, 12, &frame);     // in the file: never written
        run(flipped, 9, &frame);    // not yet stable long enough
        run({}, 1, &frame);
        run(flipped, 20, &frame);   // already written in this run
        std::vector<Tile> both = flipped;
        for (Tile t : ell) both.push_back(t);
        run(both, 11, &frame);      // a new set: only the new block is written
        // Leaves before the parent's half of the test, which would otherwise start further
        // children.
        exit(0);
    }
    std::string dir = test_scratch_dir("sub_dump");
    ASSERT_TRUE(write_file(dir + "/" + file_name, std::string("2648C38E Plain\n")));
    std::string out = dir + "/pgm";
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    ChildRun r = run_self_child("dump", {"SUB_FILE_DIR=" + dir, "QP7_SUBLOG=" + out});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole of standard error is compared, so a line for the known caption or a second one for
    // flipped would fail here.
    EXPECT_EQ(r.err, loaded(1) + "[SUB] new 988420F0 frame 111 rows 5-6 cols 10-12\n" +
                         "[SUB] new A070272D frame 165 rows 20-22 cols 5-7\n");
    EXPECT_EQ(read_file(out + "/2648C38E.pgm"), "");

    // The flipped caption's picture, pixel by pixel.
    std::string pgm = read_file(out + "/988420F0.pgm");
    std::string head = "P5\n48 32\n255\n";
    ASSERT_EQ(pgm.size(), head.size() + 48 * 32);
    EXPECT_EQ(pgm.substr(0, head.size()), head);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 48; x++) {
            // Tiles are 16 pixels square and three to a row: x = 40, y = 20 falls in tile 1 x 3 +
            // 2 = 5, which is code 145 with both flips.
            const Tile &t = flipped[(y / 16) * 3 + x / 16];
            int gx = t.flips & 1 ? 15 - x % 16 : x % 16, gy = t.flips & 2 ? 15 - y % 16 : y % 16;
            // A glyph row is 8 bytes with two pixels in each, the left one in the high half. That
            // holds for gx and gy, which already have the flips undone.
            uint8_t b = glyph_byte(t.code, gy * 8 + gx / 2);
            int pen = gx % 2 ? b & 15 : b >> 4;
            // Pen 15 comes out black like the background. The others get darker in steps of 12,
            // from 255 for pen 0 to 87 for pen 14.
            uint8_t want = pen == 15 ? 0 : (uint8_t)(255 - 12 * pen);
            ASSERT_EQ((uint8_t)pgm[head.size() + y * 48 + x], want) << x << "," << y;
        }
    // The ell: its code-131 tile is black.
    pgm = read_file(out + "/A070272D.pgm");
    head = "P5\n48 48\n255\n";
    ASSERT_EQ(pgm.size(), head.size() + 48 * 48);
    // x runs on to 47, so the empty cell next to the code-131 tile is checked as well.
    for (int y = 16; y < 32; y++)
        for (int x = 16; x < 48; x++) ASSERT_EQ(pgm[head.size() + y * 48 + x], 0) << x << "," << y;

    // Without QP7_SUBLOG nothing is written; a folder name too long for the
    // dump paths writes nothing and says so.
    std::string out2 = dir + "/pgm2";
    ASSERT_EQ(mkdir(out2.c_str(), 0755), 0);
    r = run_self_child("dump", {"SUB_FILE_DIR=" + dir, "QP7_SUBLOG"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, loaded(1));
    // A folder that does not exist: each picture is skipped with its reason,
    // the new-caption lines are logged all the same.
    r = run_self_child("dump", {"SUB_FILE_DIR=" + dir, "QP7_SUBLOG=" + dir + "/none"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[SUB] " + dir + "/none/988420F0.pgm: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[SUB] new 988420F0 frame 111 rows 5-6 cols 10-12\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[SUB] new A070272D frame 165 rows 20-22 cols 5-7\n"), std::string::npos) << r.err;
    // The name's length alone must stop the dumps, so the folder is not created and the one
    // expected message is about the length.
    std::string too_long = out2 + "/" + std::string(1100, 'x');
    r = run_self_child("dump", {"SUB_FILE_DIR=" + dir, "QP7_SUBLOG=" + too_long});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, loaded(1) + "[SUB] QP7_SUBLOG is too long -- no caption pictures are written\n");
}

// ---- the overlay ----

void set_active(const std::vector<std::pair<std::vector<Tile>, std::string>> &captions) {
    // Finds out each caption's key by scanning it alone, writes a subtitle file with those keys,
    // then shows all captions together for the three scans that make them active. The captions
    // must not touch one another, or they would merge into a block with another key.
    std::string file;
    std::vector<Tile> all;
    char line[64];
    for (const auto &c : captions) {
        clear_layer();
        put_tiles(c.first);
        subtitle_scan_frame(1);
        CaptionBlock b[8];
        // Each caption must be a single block, as only the first block's key goes into the file. A
        // failure returns from this helper only, and the calling test runs on.
        ASSERT_EQ(subtitle_scan_blocks(b, 8), 1);
        snprintf(line, sizeof line, "%08X ", b[0].key);
        std::string text = c.second;
        // A bar is the file's sign for a line break; a real line feed would end the entry.
        for (char &ch : text)
            if (ch == '\n') ch = '|';
        file += line + text + "\n";
        all.insert(all.end(), c.first.begin(), c.first.end());
    }
    load_text(file);
    for (int i = 0; i < 3; i++) scan(all);
}

std::vector<Tile> caption_at(int row0, int row1, int code) {
    // Fills columns 4 to 7, four codes to a row, so rows 20 to 21 from code 300 use 300 to 307.
    // Callers keep their first codes apart so that captions shown together have different glyphs.
    std::vector<Tile> t;
    for (int r = row0; r <= row1; r++)
        for (int c = 4; c < 8; c++) t.push_back({r, c, code + (r - row0) * 4 + (c - 4), 0});
    return t;
}

std::vector<std::string> overlay_lines(int32_t *top) {
    char lines[SUBTITLE_MAX_LINES][SUBTITLE_LINE_MAX + 1];
    int32_t n = subtitle_overlay_lines(lines, top);
    return std::vector<std::string>(lines, lines + n);
}

TEST(SubtitleOverlay, LinesAndPlacement) {
    if (!board_vram_ptr(SUBTITLE_TILE_MAP)) GTEST_SKIP() << "needs the board's text RAM";
    scan({});
    std::string twenty;
    for (int i = 0; i < 20; i++) twenty += "part " + std::to_string(i) + (i < 19 ? "\n" : "");
    std::string long_line(300, 'w');
    int32_t top = 0;

    // Ordered by first row; "-" gives nothing; 16 of 20 lines.
    set_active({{caption_at(20, 21, 300), "Lower\nsecond"}, {caption_at(2, 3, 340), "Upper"},
                {caption_at(10, 11, 380), "-"}});
    EXPECT_EQ(overlay_lines(&top), (std::vector<std::string>{"Upper", "Lower", "second"}));
    // The first row of the low caption. "Upper" at rows 2 to 3 is too high to be in the window's
    // way, and 99 below means that no caption is low enough.
    EXPECT_EQ(top, 20);
    set_active({{caption_at(2, 3, 300), twenty}});
    std::vector<std::string> got = overlay_lines(&top);
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(got[15], "part 15");
    EXPECT_EQ(top, 99);
    set_active({{caption_at(16, 17, 300), long_line + "\n"}});
    got = overlay_lines(&top);
    ASSERT_EQ(got.size(), 1u);  // the final line feed adds no line
    // The line of 300 characters is cut to 255.
    EXPECT_EQ(got[0], std::string(255, 'w'));
    EXPECT_EQ(top, 99);  // rows 0..17 only
    set_active({{caption_at(17, 18, 300), "Low"}});
    overlay_lines(&top);
    EXPECT_EQ(top, 17);

    // Placement on a 640 x 480 picture at (100, 50), font 20 high.
    struct Row {
        const char *what;
        float widest;
        int32_t lines, top_row;
        SubtitleWindow want;
    } rows[] = {
        {"bottom", 200, 2, 99, {100 + (640 - 232) / 2.0f, 50 + 480 - 62 - 6, 232, 62, 24}},
        {"above a caption ending at row 18", 200, 1, 17, {304, 50 + 16 * 16 - 38 - 4, 232, 38, 24}},
        {"clamped to the top + 2", 200, 3, 2, {304, 52, 232, 86, 24}},
        {"at most the picture width - 8", 900, 1, 99, {104, 50 + 480 - 38 - 6, 632, 38, 24}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        SubtitleWindow w = subtitle_overlay_place(100, 50, 640, 480, 20, row.widest, row.lines, row.top_row);
        EXPECT_FLOAT_EQ(w.x, row.want.x);
        EXPECT_FLOAT_EQ(w.y, row.want.y);
        EXPECT_FLOAT_EQ(w.w, row.want.w);
        EXPECT_FLOAT_EQ(w.h, row.want.h);
        EXPECT_FLOAT_EQ(w.line_height, row.want.line_height);
    }
    // The font asked for: picture height / 30 x 1.3.
    EXPECT_FLOAT_EQ(subtitle_font_size(480), 20.8f);
    EXPECT_FLOAT_EQ(subtitle_font_size(960), 41.6f);
    EXPECT_FLOAT_EQ(subtitle_font_size(1080), 46.8f);
}

// An ImGui context of the test's own with the default font at 20, 28, 40.
struct ImGuiRig {
    ImGuiContext *ctx;
    ImFont *fonts[3];
    ImGuiRig() {
        ctx = ImGui::CreateContext();
        ImGuiIO &io = ImGui::GetIO();
        // Keeps ImGui from reading or writing a settings file, which could move the window between
        // runs.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 720);
        // ImGui wants a positive time step at NewFrame.
        io.DeltaTime = 1 / 60.0f;
        const float sizes[3] = {20, 28, 40};
        for (int i = 0; i < 3; i++) {
            ImFontConfig cfg;
            cfg.SizePixels = sizes[i];
            fonts[i] = io.Fonts->AddFontDefault(&cfg);
        }
        unsigned char *px;
        int w, h;
        // Called for its side effect: it builds the font atlas, which must exist before the first
        // NewFrame. The pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    }
    ~ImGuiRig() { ImGui::DestroyContext(ctx); }
};

TEST(SubtitleOverlay, DrawsTheWindow) {
    if (!board_vram_ptr(SUBTITLE_TILE_MAP)) GTEST_SKIP() << "needs the board's text RAM";
    scan({});
    set_active({{caption_at(19, 20, 300), "Hello there\nSecond line"}});
    ImGuiRig rig;
    // A byte-for-byte copy, compared after each frame, so a style value pushed while drawing and
    // not restored is noticed.
    ImGuiStyle before = ImGui::GetStyle();
    for (int f = 0; f < 3; f++) {
        ImFont *font = rig.fonts[f];
        float fh = font->FontSize;
        ImGui::NewFrame();
        subtitle_draw_window(rig.ctx, font, 0, 60, 1280, 600);
        ImGuiWindow *win = ImGui::FindWindowByName("subtitles");
        ASSERT_NE(win, nullptr);
        // "Second line" is the wider of the two lines, and the huge limit keeps it from being
        // wrapped.
        float widest = font->CalcTextSizeA(fh, 1e9f, 0, "Second line").x;
        SubtitleWindow want = subtitle_overlay_place(0, 60, 1280, 600, fh, widest, 2, 19);
        // (ImGui keeps window corners on whole units)
        EXPECT_NEAR(win->Pos.x, want.x, 1.0);
        EXPECT_NEAR(win->Pos.y, want.y, 1.0);
        EXPECT_NEAR(win->Size.x, want.w, 1.0);
        EXPECT_NEAR(win->Size.y, want.h, 1.0);
        // The picture's rows are 600 / 30 = 20 high and the caption starts at row 19, so the
        // window must end 4 above row 18, at 60 + 360. At font size 20 its height is 62 and its
        // top 354.
        EXPECT_FLOAT_EQ(want.y, 60 + 20 * 18 - (2 * (fh + 4) + 14) - 4);
        EXPECT_FALSE(win->ScrollbarY);
        EXPECT_TRUE(win->Flags & ImGuiWindowFlags_NoInputs);
        EXPECT_GT(win->DrawList->VtxBuffer.Size, 0);
        // The frame is closed without rendering, because only the window's data are examined.
        // ImGui needs it closed before the next NewFrame.
        ImGui::EndFrame();
        // The style is as it was.
        EXPECT_EQ(memcmp(&before, &ImGui::GetStyle(), sizeof before), 0);
    }
    // No lines: no window drawn.
    set_active({{caption_at(19, 20, 300), "-"}});
    ImGui::NewFrame();
    subtitle_draw_window(rig.ctx, rig.fonts[0], 0, 60, 1280, 600);
    ImGuiWindow *win = ImGui::FindWindowByName("subtitles");
    // ImGui remembers the window from the frames above, so finding it proves nothing; it must be
    // inactive.
    EXPECT_TRUE(!win || !win->Active);
    ImGui::EndFrame();
}

// The window drawn for real: ImGui's OpenGL 2 renderer under SDL's offscreen
// driver, the picture read back. Over a grey picture the window is a dark
// rectangle where the placement puts it, with text in its colour inside.
TEST(SubtitleOverlay, RendersUnderTheOffscreenDriver) {
    if (!board_vram_ptr(SUBTITLE_TILE_MAP)) GTEST_SKIP() << "needs the board's text RAM";
    // SDL and OpenGL are started in a child process, so the driver chosen by its environment and
    // the GL state don't reach the other tests.
    if (test_child_mode()) {
        child_check(SDL_InitSubSystem(SDL_INIT_VIDEO) == 0, "SDL: %s", SDL_GetError());
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
        const int W = 800, H = 600;
        SDL_Window *win = SDL_CreateWindow("sub", 0, 0, W, H, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        child_check(win != nullptr, "window: %s", SDL_GetError());
        SDL_GLContext gl = SDL_GL_CreateContext(win);
        child_check(gl != nullptr, "GL: %s", SDL_GetError());
        scan({});
        // The bar already has the file's form, so set_active passes it on unchanged.
        set_active({{caption_at(24, 25, 300), "Hello there|A second, longer line"}});
        ImGuiRig rig;
        // The rig assumes 1280 x 720; ImGui's coordinates must match the window for the pixels to
        // land where the placement says.
        ImGui::GetIO().DisplaySize = ImVec2(W, H);
        child_check(ImGui_ImplOpenGL2_Init(), "renderer");
        ImGui_ImplOpenGL2_NewFrame();  // uploads the font texture
        ImGui::NewFrame();
        subtitle_draw_window(rig.ctx, rig.fonts[0], 0, 0, W, H);
        ImGui::Render();
        glViewport(0, 0, W, H);
        glClearColor(0.5f, 0.5f, 0.5f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
        std::vector<uint8_t> px((size_t)W * H * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        ImGui_ImplOpenGL2_Shutdown();
        // glReadPixels starts with the bottom row, so y is turned round to count from the top like
        // ImGui's coordinates.
        auto at = [&](int x, int y) { return &px[((size_t)(H - 1 - y) * W + x) * 4]; };
        int x0 = W, y0 = H, x1 = -1, y1 = -1, text = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                const uint8_t *p = at(x, y);
                // The window's background blends to about 27 and counts as dark, while the cleared
                // grey of about 128 is neither dark nor ink. The rectangle around both kinds of
                // pixel is therefore the window's outline.
                bool dark = p[0] < 40 && p[1] < 40 && p[2] < 40;
                bool ink = p[0] > 200 && p[1] > 190 && p[2] > 120 && p[2] < 230 && p[0] > p[2] + 20;
                if (dark || ink) {
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                }
                text += ink;
            }
        float fh = rig.fonts[0]->FontSize;
        float widest = rig.fonts[0]->CalcTextSizeA(fh, 1e9f, 0, "A second, longer line").x;
        SubtitleWindow want = subtitle_overlay_place(0, 0, W, H, fh, widest, 2, 24);
        // (ImGui keeps window corners on whole units)
        child_check(std::abs(x0 - want.x) <= 1 && std::abs(y0 - want.y) <= 1, "corner %d,%d want %g,%g", x0, y0,
                    want.x, want.y);
        // x1 and y1 are the last pixels inside, hence the + 1 to get the edge. The tolerance is 2
        // here because the rounding of position and of size can add up.
        child_check(std::abs(x1 + 1 - (want.x + want.w)) <= 2 && std::abs(y1 + 1 - (want.y + want.h)) <= 2,
                    "far corner %d,%d want %g,%g", x1 + 1, y1 + 1, want.x + want.w, want.y + want.h);
        child_check(text > 100, "text pixels %d", text);
        // Two pixels in from the corner lies clear of the text. An alpha of 200 leaves 55/255 of
        // the grey, so 128 becomes 27.
        const uint8_t *bg = at(want.x + 2, want.y + 2);  // black at alpha 200 over grey 128
        child_check(std::abs(bg[0] - 128 * 55 / 255) <= 3, "background %d", bg[0]);
        exit(0);
    }
    ChildRun r = run_self_child("render", {"SDL_VIDEODRIVER=offscreen", "LP_NUM_THREADS=2"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// Runs in a child because it changes the host's globals. After the first check the state is one
// that draws, and each later refusal alters a single condition from it, so the cause is known.
TEST(SubtitleOverlay, DrawsOnlyWhenAllowed) {
    if (test_child_mode()) {
        // A window with the picture at (80, 60), 640 x 480.
        child_check(SDL_InitSubSystem(SDL_INIT_VIDEO) == 0, "SDL: %s", SDL_GetError());
        SDL_Window *win = SDL_CreateWindow("sub", 0, 0, 800, 600, SDL_WINDOW_HIDDEN);
        child_check(win != nullptr, "window: %s", SDL_GetError());
        float x = 0, y = 0, w = 0, h = 0;
        subtitle_scan_frame(1);  // the scan's set-up makes the lock
        subtitle_on = 1;
        child_check(!subtitle_overlay_gate(false, &x, &y, &w, &h), "drawn without a host window");
        host_window = win;
        host_picture_box = {80, 60, 640, 480};
        child_check(subtitle_overlay_gate(false, &x, &y, &w, &h), "not drawn");
        child_check(x == 80 && y == 60 && w == 640 && h == 480, "rect %g %g %g %g", x, y, w, h);
        child_check(!subtitle_overlay_gate(true, &x, &y, &w, &h), "drawn with the menu open");
        subtitle_on = 0;
        child_check(!subtitle_overlay_gate(false, &x, &y, &w, &h), "drawn while off");
        subtitle_on = 1;
        host_picture_box = {0, 0, 0, 0};
        child_check(!subtitle_overlay_gate(false, &x, &y, &w, &h), "drawn without a picture");
        exit(0);
    }
    ChildRun r = run_self_child("gate", {"SDL_VIDEODRIVER=offscreen"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// ---- the page ----

std::vector<std::string> help_lines;
void collect(const char *fmt, ...) {
    char buf[160];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    help_lines.push_back(buf);
}

TEST(SubtitlePage, RowToggleAndHelp) {
    scan({});
    // Three entries, because the help text below quotes the number of captions in the table.
    load_text("1 a\n2 b\n3 c\n");
    std::string dir = test_scratch_dir("sub_page");
    std::string cfg = dir + "/qp7.cfg";
    ASSERT_TRUE(write_file(cfg, std::string("subtitles = 1\n")));
    cfg_load(cfg.c_str());
    subtitle_on = 1;
    EXPECT_STREQ(subtitle_page.title, "Subtitles");
    EXPECT_EQ(subtitle_page.width, 360);
    EXPECT_EQ(subtitle_page.label_width, 160);
    EXPECT_EQ(subtitle_page.row_height, 0);
    EXPECT_EQ(subtitle_page.item_count(), 1);
    EXPECT_EQ(subtitle_overlay.draw, subtitle_draw_overlay);
    EXPECT_EQ(subtitle_overlay.on_event, nullptr);
    EXPECT_EQ(subtitle_overlay.wants_input, nullptr);
    char name[64], value[96];
    subtitle_page_row(0, name, sizeof name, value, sizeof value);
    EXPECT_STREQ(name, "English subtitles");
    EXPECT_STREQ(value, "On");
    // Any delta flips the setting, 0 included. Three flips from On pass through Off and On and end
    // at Off, which the checks after the loop rely on.
    for (int32_t delta : {0, -1, 1}) {
        bool was = subtitle_on;
        subtitle_toggle(0, delta);
        EXPECT_NE((bool)subtitle_on, was);
        EXPECT_EQ(cfg_get_int("subtitles", -1), subtitle_on);
    }
    // Nothing here saves the settings, so finding the new value in the file shows that the toggle
    // wrote it.
    EXPECT_NE(read_file(cfg).find("subtitles = 0"), std::string::npos) << read_file(cfg);
    subtitle_page_row(0, name, sizeof name, value, sizeof value);
    EXPECT_STREQ(value, "Off");
    help_lines.clear();
    subtitle_page_help(collect);
    EXPECT_EQ(help_lines, (std::vector<std::string>{"3 captions translated (" + file_name + ").",
                                                    "An English line over the Japanese captions."}));
    // Puts the shared settings back so that tests running later in this process do not find
    // subtitles switched off.
    cfg_load(nullptr);
    subtitle_on = 1;
}

}  // namespace
