// 3D ROM loading from generated ROM files: byte order of the point-ROM and
// tile files, the tile map and flags, the zero words after the point ROM,
// missing and short files, and the summary line of a real start-up.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gamedata/game_desc.h"
#include "support/point_rom_builder.h"
#include "support/romset_maker.h"
#include "support/self_child.h"
#include "support/test_files.h"
#include "video/geo_roms.h"

namespace {

const std::string kMkromset = QP7_BINARY_DIR "/tools/mkromset/mkromset";

void patch(const std::string &path, long offset, std::vector<uint8_t> bytes) {
    FILE *f = fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr) << path;
    fseek(f, offset, SEEK_SET);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// A blank set with bytes placed in the point-ROM, tile and texel files.
std::string patched_set(const char *name) {
    std::string dir = test_scratch_dir(name);
    make_blank_rom_set(dir);
    std::string x = dir + "/extracted/";
    const char *const *pt = game_desc.point_rom_names;
    patch(x + pt[0], 0, {0x00, 0x00, 0x12, 0x00});          // words 0 and 1: high halves
    patch(x + pt[1], 0, {0x10, 0x00, 0x56, 0x34});          // and low halves
    patch(x + pt[0], 2 * 5, {0x34, 0x12});                  // word 5: 0x1234 high
    patch(x + pt[1], 2 * 5, {0xCD, 0xAB});                  // and 0xABCD low
    patch(x + pt[2], 0, {0x01, 0x00});                      // bank 1, word 0
    patch(x + pt[7], (4 << 20) - 2, {0xFF, 0xFF});           // the last word of bank 3
    patch(x + game_desc.ccr_rom_names[0], 4, {0x78, 0x56, 0x01, 0x00});   // tile numbers 2 and 3
    patch(x + game_desc.ccr_rom_names[1], 1, {0xB5});                      // attributes of 2 and 3
    patch(x + game_desc.cg_rom_names[2], 10, {0x99});
    return dir;
}

std::string load(const std::string &dir) {
    testing::internal::CaptureStderr();
    geo_load_3d_roms(dir.c_str());
    return testing::internal::GetCapturedStderr();
}

TEST(GeoRoms, ByteOrderTileMapAndPadding) {
    std::string dir = patched_set("geo_roms");
    EXPECT_EQ(load(dir + "/extracted"),
              "[3D] point ROM, texture tiles and tile maps loaded (model table: 0 -> 000010, 1 -> 123456)\n");
    const Rom3DData &r = geo_rom3d;
    ASSERT_EQ(r.loaded, 1);
    EXPECT_EQ(r.point_rom_limit, 8388608u);
    EXPECT_EQ(r.point_rom[5], 0x1234ABCDu);   // high file 0x34 0x12, low file 0xCD 0xAB
    EXPECT_EQ(r.point_rom[2097152], 0x00010000u);
    EXPECT_EQ(r.point_rom[8388607], 0x0000FFFFu);
    EXPECT_EQ(r.tile_raw[2], 0x5678);
    EXPECT_EQ(r.tile_nibbles[1], 0xB5);
    // 0xB5: even position 0xB (tile bit 16, flags 5), odd position 0x5 (bit 16, flags 2).
    EXPECT_EQ(r.tile_map[2], 0x01567800u);
    EXPECT_EQ(r.tile_flags[2], 5);
    EXPECT_EQ(r.tile_map[3], 0x01000100u);
    EXPECT_EQ(r.tile_flags[3], 2);
    EXPECT_EQ(r.tile_map[4], 0u);
    EXPECT_EQ(r.texel_rom[16 * 1024 * 1024 + 10], 0x99);
    const uint8_t *texel;
    const uint32_t *map;
    const uint8_t *flags;
    geo_rom_buffers(&texel, &map, &flags);
    EXPECT_EQ(texel, r.texel_rom);
    EXPECT_EQ(map, r.tile_map);
    EXPECT_EQ(flags, r.tile_flags);

    // A second load reuses the buffers and leaves the 256 words after the
    // point ROM zero, whatever they held.
    for (uint32_t i = 0; i < 256; i++) r.point_rom[8388608 + i] = 0xDEADBEEF;
    load(dir + "/extracted");
    for (uint32_t i = 0; i < 256; i++) ASSERT_EQ(r.point_rom[8388608 + i], 0u) << i;
    EXPECT_EQ(r.point_rom[5], 0x1234ABCDu);
}

TEST(GeoRoms, MissingAndShortFiles) {
    struct Case {
        const char *name;
        const char *file;
        long size;   // -1: removed
        const char *line;
    } cases[] = {
        {"missing texel file", game_desc.cg_rom_names[2], -1, "[3D] cannot read %s\n"},
        {"missing point file", game_desc.point_rom_names[5], -1, "[3D] cannot read %s\n"},
        {"short attribute file", game_desc.ccr_rom_names[1], 1000, "[3D] %s: 1000 of 2097152 bytes\n"},
        {"empty point file", game_desc.point_rom_names[0], 0, "[3D] %s: 0 of 4194304 bytes\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = patched_set("geo_roms_fail") + "/extracted";
        std::string path = dir + "/" + c.file;
        if (c.size < 0) std::filesystem::remove(path);
        else std::filesystem::resize_file(path, (uintmax_t)c.size);
        char want[2048];
        snprintf(want, sizeof want, c.line, path.c_str());
        EXPECT_EQ(load(dir), want);
        EXPECT_EQ(geo_rom3d.loaded, 0);
        const uint8_t *texel = nullptr;
        const uint32_t *map = nullptr;
        const uint8_t *flags = nullptr;
        geo_rom_buffers(&texel, &map, &flags);
        EXPECT_EQ(texel, nullptr);
        EXPECT_NE(map, nullptr);
        EXPECT_NE(flags, nullptr);
        // The other files are still read and the buffers built.
        if (strcmp(c.file, game_desc.point_rom_names[0]) != 0) {
            EXPECT_EQ(geo_rom3d.point_rom[5], 0x1234ABCDu);
        }
        EXPECT_EQ(geo_rom3d.tile_map[2], 0x01567800u);
    }
}

TEST(GeoRoms, OutOfMemoryLeavesNothingLoaded) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit does not mix with the address sanitizer";
#endif
    if (test_child_mode()) {
        // Room for the point ROM and its read buffers, not for the texel ROM.
        long pages = 0;
        FILE *f = fopen("/proc/self/statm", "r");
        child_check(f && fscanf(f, "%ld", &pages) == 1, "statm");
        fclose(f);
        rlim_t now = (rlim_t)pages * 4096;
        struct rlimit rl = {now + (48u << 20), now + (48u << 20)};
        child_check(setrlimit(RLIMIT_AS, &rl) == 0, "setrlimit");
        geo_load_3d_roms(getenv("GEO_TEST_DIR"));
        child_check(geo_rom3d.loaded == 0, "loaded");
        exit(0);
    }
    std::string dir = patched_set("geo_roms_oom") + "/extracted";
    ChildRun r = run_self_child("oom", {"GEO_TEST_DIR=" + dir});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[3D] cannot allocate "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("loaded (model table"), std::string::npos) << r.err;
}

TEST(GeoRoms, ReadRomFile) {
    std::string dir = test_scratch_dir("geo_read");
    ASSERT_TRUE(write_file(dir + "/f.bin", std::string("0123456789abcdef")));
    uint8_t buf[32];
    testing::internal::CaptureStderr();
    EXPECT_EQ(geo_read_rom_file(dir.c_str(), "f.bin", buf, 16), 1);
    EXPECT_EQ(geo_read_rom_file(dir.c_str(), "f.bin", buf, 8), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    memset(buf, 0xEE, sizeof buf);
    testing::internal::CaptureStderr();
    EXPECT_EQ(geo_read_rom_file(dir.c_str(), "f.bin", buf, 32), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[3D] " + dir + "/f.bin: 16 of 32 bytes\n");
    EXPECT_EQ(memcmp(buf, "0123456789abcdef", 16), 0);
    for (int i = 16; i < 32; i++) EXPECT_EQ(buf[i], 0) << i;

    // A path longer than 1,023 characters is not opened, even where the
    // path cut at that length names a file.
    std::string deep = dir;
    while (deep.size() < 900) deep += "/" + std::string(100, 'd');
    std::filesystem::create_directories(deep);
    std::string name(1030 - deep.size() - 1, 'n');
    std::string full = deep + "/" + name;
    ASSERT_EQ(full.size(), 1030u);
    ASSERT_TRUE(write_file(full.substr(0, 1023), std::string(16, 'x')));
    testing::internal::CaptureStderr();
    EXPECT_EQ(geo_read_rom_file(deep.c_str(), name.c_str(), buf, 16), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[3D] cannot read " + full + "\n");
    // At 1,023 characters it still opens.
    testing::internal::CaptureStderr();
    EXPECT_EQ(geo_read_rom_file(deep.c_str(), name.substr(0, name.size() - 7).c_str(), buf, 16), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(GeoRoms, StartUpLogsTheModelTableBeforePowerOn) {
    std::string dir = test_scratch_dir("geo_start");
    ProcessResult m = run_process(kMkromset, {dir + "/extracted"}, dir);
    ASSERT_EQ(m.status, 0) << m.err;
    PointRomBuilder rom(4);
    rom.words()[0] = 0xABCDEF;
    rom.words()[1] = 0x000020;
    rom.words().push_back(0x87654321);
    ASSERT_TRUE(rom.write_files(dir + "/extracted"));

    ProcessResult r = run_process(QP7_BIN, {"reset", "0x100"}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string line =
        "[3D] point ROM, texture tiles and tile maps loaded (model table: 0 -> ABCDEF, 1 -> 000020)\n";
    size_t at = r.err.find(line), power = r.err.find("[QP7] power-on");
    ASSERT_NE(at, std::string::npos) << r.err;
    ASSERT_NE(power, std::string::npos) << r.err;
    EXPECT_LT(at, power);
    EXPECT_EQ(r.err.find("[3D] cannot read"), std::string::npos);

    // The builder's files read back as its words.
    load(dir + "/extracted");
    ASSERT_EQ(geo_rom3d.loaded, 1);
    for (uint32_t i = 0; i < rom.size(); i++) EXPECT_EQ(geo_rom3d.point_rom[i], rom.words()[i]) << i;
}

}  // namespace
