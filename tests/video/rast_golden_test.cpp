// Golden crops where a formula would only restate the code: the eight tile
// flag combinations and the eight colour modes over a synthetic texel ROM.
// QP7_UPDATE_GOLDEN=1 rewrites the files; a mismatch writes what was drawn
// beside the golden file as NAME.seen.ppm.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "rast_test_util.h"
#include "support/test_files.h"

namespace {

constexpr int kCell = 34, kSize = 32;   // a 32 x 32 square every 34 pixels

// Tile 9: an asymmetric pattern (an L in the top-left corner over a ramp).
void synthetic_texels() {
    uint8_t *t = geo_rom3d.texel_rom + 9 * 256;
    for (int v = 0; v < 16; v++)
        for (int u = 0; u < 16; u++) {
            uint8_t x = (uint8_t)(u * 16 + v);
            if ((u < 3 && v < 12) || (v < 3 && u < 8)) x = 0xFF;
            t[v * 16 + u] = x;
        }
}

void draw_cell(int cell, int flags_position, int cmode) {
    PolygonRecord p = rast_poly({{(float)(cell * kCell), 0},
                                 {(float)(cell * kCell + kSize), 0},
                                 {(float)(cell * kCell + kSize), (float)kSize},
                                 {(float)(cell * kCell), (float)kSize}});
    const float uv[4][2] = {{0, 0}, {16, 0}, {16, 16}, {0, 16}};
    for (int i = 0; i < 4; i++) {
        p.verts[i][3] = uv[i][0] + (float)(flags_position * 16);
        p.verts[i][4] = uv[i][1];
    }
    p.cmode = cmode;
    p.color = 0x100;
    rast_fan(p);
}

std::string ppm(const RastKit &kit, int w, int h) {
    std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint32_t c = kit.pic[y * RAST_WIDTH + x];
            s += (char)(c >> 16);
            s += (char)(c >> 8);
            s += (char)c;
        }
    return s;
}

void check_golden(const std::string &name, const std::string &seen) {
    const std::string path = std::string(QP7_SOURCE_DIR) + "/tests/video/golden/" + name + ".ppm";
    const char *update = getenv("QP7_UPDATE_GOLDEN");
    if (update && update[0] == '1') {
        ASSERT_TRUE(write_file(path, seen));
        return;
    }
    const std::string want = read_file(path);
    if (want != seen) {
        write_file(std::string(QP7_SOURCE_DIR) + "/tests/video/golden/" + name + ".seen.ppm", seen);
        FAIL() << name << " differs from " << path << " (what was drawn: " << name << ".seen.ppm)";
    }
}

void palette_ramp(FrameRecord *f) {
    // Index 0x100 + i: a hue ramp with distinct channels.
    for (int i = 0; i < 256; i++)
        f->palette[0x100 + i] = (uint32_t)(i ^ 0x55) << 16 | (uint32_t)((i * 7) & 0xFF) << 8 | (uint32_t)(255 - i);
}

TEST(RastGolden, TileFlags) {
    RastKit kit;
    synthetic_texels();
    palette_ramp(kit.f);
    for (int k = 0; k < 8; k++) {
        geo_rom3d.tile_map[k] = 9 << 8;
        geo_rom3d.tile_flags[k] = (uint8_t)k;
        draw_cell(k, k, 0);
    }
    check_golden("tile_flags", ppm(kit, 8 * kCell, kSize));
}

TEST(RastGolden, ColourModes) {
    RastKit kit;
    synthetic_texels();
    palette_ramp(kit.f);
    geo_rom3d.tile_map[0] = 9 << 8;
    for (int k = 0; k < 8; k++) draw_cell(k, 0, k);
    check_golden("colour_modes", ppm(kit, 8 * kCell, kSize));
}

}  // namespace
