// Data ROM loading: four 8 MiB files interleaved into two 16-bit banks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/board_bus.h"
#include "core/data_rom.h"
#include "gamedata/game_desc.h"
#include "tests/core/bus_util.h"

namespace {

constexpr off_t kFile = 0x800000;

// A sparse file of `size` bytes; its first byte and its byte 8 MiB - 1
// (or its last byte when shorter) are marked.
void make_file(const std::string &path, off_t size, uint8_t first, uint8_t last) {
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(ftruncate(fd, size), 0);
    if (size > 0) {
        ASSERT_EQ(pwrite(fd, &first, 1, 0), 1);
        ASSERT_EQ(pwrite(fd, &last, 1, (size < kFile ? size : kFile) - 1), 1);
    }
    close(fd);
}

class DataRom : public ::testing::Test {
protected:
    void SetUp() override {
        dir = bus_temp_dir("datarom");
        ASSERT_FALSE(dir.empty());
        for (int i = 0; i < 4; i++)
            make_file(path(i), kFile, (uint8_t)(0x10 + i), (uint8_t)(0xE0 + i));
        memset(board_data_rom, 0xEE, 0x2000000);
    }
    void TearDown() override { bus_remove_dir(dir); }
    std::string path(int i) { return dir + "/" + game_desc.data_rom_names[i]; }
    std::string dir;
};

TEST_F(DataRom, InterleavesHighAndLowFiles) {
    ASSERT_TRUE(rom_load_data_rom(dir.c_str()));
    const uint8_t *d = board_data_rom;
    EXPECT_EQ(d[0], 0x10);  // bank 0 high
    EXPECT_EQ(d[1], 0x11);  // bank 0 low
    EXPECT_EQ(d[2], 0x00);
    EXPECT_EQ(d[0xFFFFFE], 0xE0);
    EXPECT_EQ(d[0xFFFFFF], 0xE1);
    EXPECT_EQ(d[0x1000000], 0x12);  // bank 1 high
    EXPECT_EQ(d[0x1000001], 0x13);
    EXPECT_EQ(d[0x1FFFFFE], 0xE2);
    EXPECT_EQ(d[0x1FFFFFF], 0xE3);
    // The bus sees the same layout.
    EXPECT_EQ(board_read(0x08000000, 2), 0x1011u);
    EXPECT_EQ(board_read(0x0B000000, 2), 0x1213u);
}

// Every byte lands in its place: distinct values over a stretch that the
// loader handles in blocks, and a stretch at the end of each bank.
TEST_F(DataRom, EveryByteOfAStretchLandsInItsPlace) {
    const off_t offsets[] = {0x1234, kFile - 40};
    for (int i = 0; i < 4; i++) {
        int fd = open(path(i).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        for (off_t at : offsets) {
            uint8_t b[40];
            for (int k = 0; k < 40; k++) b[k] = (uint8_t)(i * 64 + k + 1);
            ASSERT_EQ(pwrite(fd, b, sizeof b, at), (ssize_t)sizeof b);
        }
        close(fd);
    }
    ASSERT_TRUE(rom_load_data_rom(dir.c_str()));
    for (int bank = 0; bank < 2; bank++)
        for (off_t at : offsets)
            for (int k = 0; k < 40; k++) {
                const size_t d = (size_t)bank * 0x1000000 + 2 * (size_t)(at + k);
                ASSERT_EQ(board_data_rom[d], (uint8_t)(2 * bank * 64 + k + 1)) << bank << " " << at << " " << k;
                ASSERT_EQ(board_data_rom[d + 1], (uint8_t)((2 * bank + 1) * 64 + k + 1)) << bank << " " << at << " " << k;
            }
}

TEST_F(DataRom, LongerFileUsesItsFirst8MiB) {
    make_file(path(1), kFile + 16, 0x21, 0xF1);
    ASSERT_TRUE(rom_load_data_rom(dir.c_str()));
    EXPECT_EQ(board_data_rom[1], 0x21);
    EXPECT_EQ(board_data_rom[0xFFFFFF], 0xF1);
}

TEST_F(DataRom, FailuresNameThePath) {
    struct Case {
        int file;
        off_t size;  // -1: missing
        bool bank0_loaded;
    };
    static const Case cases[] = {{3, -1, true}, {2, kFile - 1, true}, {0, -1, false}, {1, 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        for (int i = 0; i < 4; i++)
            make_file(path(i), kFile, (uint8_t)(0x10 + i), (uint8_t)(0xE0 + i));
        if (c.size < 0) unlink(path(c.file).c_str());
        else make_file(path(c.file), c.size, 0x99, 0x99);
        memset(board_data_rom, 0xEE, 0x2000000);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(rom_load_data_rom(dir.c_str()));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[QP7] cannot read " + path(c.file) + "\n");
        EXPECT_EQ(board_data_rom[0], c.bank0_loaded ? 0x10 : 0xEE);
        EXPECT_EQ(board_data_rom[0x1000000], 0xEE);  // bank 1 never laid out
    }
}

}  // namespace
