// ROM file views: a regular file is mapped (whole, cut to the bytes asked
// for, or shorter), a pipe is read, a missing file opens nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "gamedata/rom_view.h"
#include "gamedata_test_util.h"

using namespace gdt;

namespace {

// Adding i >> 8 shifts each 256-byte block by one more. With i * 7 alone the bytes would repeat
// every 256, and data taken from a wrong page would still compare equal.
Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = (uint8_t)(i * 7 + (i >> 8));
    return b;
}

}  // namespace

TEST(RomView, RegularFilesAreMappedUpToTheBytesAskedFor) {
    TempDir dir;
    const Bytes b = pattern(100000);
    ASSERT_TRUE(write_file(dir / "rom", b));
    struct Case {
        size_t ask, size;
    } cases[] = {{100000, 100000}, {4096, 4096}, {250000, 100000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ask);
        RomView v;
        ASSERT_EQ(rom_view_open(&v, (dir / "rom").c_str(), c.ask), 1);
        // A set map pointer tells a mapped view from one that was read into memory.
        EXPECT_NE(v.map, nullptr);
        ASSERT_EQ(v.size, c.size);
        EXPECT_EQ(memcmp(v.data, b.data(), c.size), 0);
        rom_view_close(&v);
        EXPECT_EQ(v.data, nullptr);
    }
}

TEST(RomView, APipeIsReadAndAMissingFileOpensNothing) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const Bytes b = pattern(3000);
    // 3000 bytes fit in the pipe's buffer, so this write returns although nobody is reading yet.
    ASSERT_EQ(write(fds[1], b.data(), b.size()), (ssize_t)b.size());
    // Closing the write end gives the reader its end of file after 3000 bytes. Left open, a
    // request for 8192 would wait forever.
    close(fds[1]);
    RomView v;
    const std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
    ASSERT_EQ(rom_view_open(&v, path.c_str(), 8192), 1);
    EXPECT_EQ(v.map, nullptr);
    ASSERT_EQ(v.size, b.size());
    EXPECT_EQ(memcmp(v.data, b.data(), b.size()), 0);
    rom_view_close(&v);
    close(fds[0]);

    TempDir dir;
    EXPECT_EQ(rom_view_open(&v, (dir / "none").c_str(), 16), 0);
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(v.size, 0u);
    rom_view_close(&v);
}
