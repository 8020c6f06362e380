// The users' list of ROM files must say exactly what the program checks.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "gamedata/game_desc.h"

// Document rows are paired with table rows by position, so a missing or reordered row makes the
// later ones fail too.
TEST(RomChecksumsDocument, MatchesTheRomTableRowByRow) {
    std::ifstream in(QP7_SOURCE_DIR "/docs/ROM_CHECKSUMS.md");
    ASSERT_TRUE(in.good());
    // Lines of another form are skipped, including rows with uppercase checksum digits.
    std::regex row(R"(^\| `([^`]+)` \| (\d+) \| `([0-9a-f]{8})` \|)");
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, row)) continue;
        // Stops before rom_table is read past its end.
        ASSERT_LT(n, game_desc.rom_count) << line;
        const RomEntry &e = game_desc.rom_table[n];
        EXPECT_EQ(m[1].str(), e.name) << "row " << n;
        EXPECT_EQ(std::stoul(m[2].str()), e.size) << e.name;
        EXPECT_EQ(std::stoul(m[3].str(), nullptr, 16), e.crc32) << e.name;
        n++;
    }
    // Catches rows missing from the document's end.
    EXPECT_EQ(n, game_desc.rom_count);
    EXPECT_EQ(game_desc.rom_count, 24);
}
