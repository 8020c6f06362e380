// Zip reader: member matching, the checks with their reason texts, Zip64,
// nested zips and the I/O-board variant, on zips made by `zip` and patched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>

#include "gamedata/game_desc.h"
#include "gamedata/zip_reader.h"
#include "gamedata_test_util.h"
#include "support/romset_maker.h"

using namespace gdt;

namespace {

// Real checksums are needed because the zip reader compares members with the table's CRC-32.
// EXPECT is used since gtest's ASSERT macros work only in functions that return void.
Bytes row_bytes(int row, bool asca3 = false) {
    RomsetOptions opt;
    opt.real_crc = true;
    opt.io_asca3 = asca3;
    Bytes b;
    EXPECT_TRUE(romset_file_bytes(row, opt, &b));
    return b;
}

// A work folder: member files go to in/, the zip is t.zip, output to out/.
struct Work {
    TempDir dir;
    std::string in() const { return dir / "in"; }
    std::string zip() const { return dir / "t.zip"; }
    std::string out() const { return dir / "out"; }
    // A failed ASSERT here leaves this helper, not the calling test, which goes on with the
    // failure recorded.
    void put(const std::string &name, const Bytes &b) const { ASSERT_TRUE(write_file(in() + "/" + name, b)); }
    // Adds files (relative to in/) to the zip `target` (relative to in/).
    void zip_add(const std::string &flags, const std::string &files, const std::string &target = "../t.zip") const {
        // Changing to in/ first keeps the member names relative. zip adds to an archive that
        // already exists, so several calls with different flags build one zip with differently
        // packed members.
        ASSERT_EQ(run("cd '" + in() + "' && zip -q " + flags + " " + target + " " + files), 0);
    }
    // f may change the length as well as the bytes, because the whole file is written back.
    void patch(const std::function<void(Bytes &)> &f) const {
        Bytes z = read_bytes(zip());
        f(z);
        ASSERT_TRUE(write_file(zip(), z));
    }
};

// result is the number of files written, or -1 when the zip as a whole could not be used. reason
// explains that -1. Reasons for single ROM files go to the global zip_rom_reasons instead, one per
// table row.
struct Outcome {
    int32_t result;
    std::string reason, out;
};

Outcome extract(const Work &w, const RomEntry *table, int32_t rows) {
    // The reasons are global and outlive a call, so old text is cleared before a case can mistake
    // it for its own.
    memset(zip_rom_reasons, 0, sizeof zip_rom_reasons);
    char reason[300] = "";
    testing::internal::CaptureStdout();
    Outcome o;
    o.result = zip_extract_file(w.zip().c_str(), w.out().c_str(), table, rows, reason, sizeof reason);
    fflush(stdout);
    o.out = testing::internal::GetCapturedStdout();
    o.reason = reason;
    return o;
}

// The method is stored twice, at offset 10 of the central directory entry and at offset 8 of the
// local header. Both are changed so that the headers still agree and the method number is the one
// thing wrong.
void set_method(Bytes &z, const std::string &name, uint16_t method) {
    MemberAt m = find_member(z, name);
    ASSERT_TRUE(m.found);
    put16(z, m.central + 10, method);
    put16(z, m.local + 8, method);
}

const std::string kIc3 = "\"qf1vera.ic3\" in t.zip";

// make builds the zip in an empty Work, and the other fields say what extracting it must give. Row
// numbers index game_desc.rom_table: row 2 is qf1vera.ic3 and row 3 is asc3_io-c1.ic14.
struct GameCase {
    const char *label;
    std::function<void(Work &)> make;
    int32_t result;
    std::vector<int> rows;   // rows written, checked by size and CRC-32
    int reason_row;          // row whose recorded reason is checked, -1 none
    std::string reason;      // that row's reason; "" = no reason recorded
    std::string out;         // standard output
};

const GameCase kGameCases[] = {
    {"stored and deflated members",
     [](Work &w) {
         // One member is stored and the other deflated in the same zip, so both ways of unpacking
         // run in one call. Row 2 is also checked to have no reason after a success.
         w.put("qf1vera.ic3", row_bytes(2));
         w.put("asc3_io-c1.ic14", row_bytes(3));
         w.zip_add("-0", "qf1vera.ic3");
         w.zip_add("-9", "asc3_io-c1.ic14");
     },
     2, {2, 3}, 2, "", ""},
    {"zip64 records from zip -fz",
     [](Work &w) {
         w.put("qf1vera.ic3", row_bytes(2));
         // -fz forces Zip64 records on a small member, so no file above 4 GiB is needed to test
         // them.
         w.zip_add("-fz", "qf1vera.ic3");
     },
     1, {2}, -1, "", ""},
    {"size and CRC-32 of another row under another name",
     [](Work &w) {
         // The name fits no table row. Size and CRC-32 alone lead to row 5, and the output gets
         // that row's name.
         w.put("renamed.bin", row_bytes(5));
         w.zip_add("", "renamed.bin");
     },
     1, {5}, -1, "", ""},
    {"wrong size",
     [](Work &w) {
         // Here the name fits but the size does not, so the reason is recorded for the row the
         // name points to.
         w.put("qf1vera.ic3", Bytes(1000, 1));
         w.zip_add("", "qf1vera.ic3");
     },
     0, {}, 2, kIc3 + " is 1000 bytes, not the 524288 bytes this game uses (a different or damaged dump)", ""},
    {"encrypted member",
     [](Work &w) {
         w.put("qf1vera.ic3", row_bytes(2));
         w.zip_add("-P secret", "qf1vera.ic3");
     },
     0, {}, 2, kIc3 + " is encrypted (password-protected zip)", ""},
    {"control characters of a member name shown as ?",
     [](Work &w) {
         w.put("renamed.bin", row_bytes(2));
         w.zip_add("", "renamed.bin");
         w.patch([](Bytes &z) {
             MemberAt m = find_member(z, "renamed.bin");
             // Names start at offset 46 of a central entry and 30 of a local header. The new name
             // has 11 bytes like "renamed.bin", so the stored name lengths and all later offsets
             // stay right.
             memcpy(&z[m.central + 46], "\x1b[31mxy.bin", 11);
             memcpy(&z[m.local + 30], "\x1b[31mxy.bin", 11);
             // Bit 0 of the flags marks a member as encrypted. The refusal gives a message that
             // has to show the name, with the escape byte replaced.
             z[m.central + 8] |= 1;
         });
     },
     0, {}, 2, "\"?[31mxy.bin\" in t.zip is encrypted (password-protected zip)", ""},
    {"bad local header",
     [](Work &w) {
         w.put("qf1vera.ic3", row_bytes(2));
         w.zip_add("", "qf1vera.ic3");
         // This breaks the signature of the local header but not the central directory. The member
         // is still found and matched, and fails when its data is to be located.
         w.patch([](Bytes &z) { z[find_member(z, "qf1vera.ic3").local + 2] = 'X'; });
     },
     0, {}, 2, kIc3 + ": the zip is damaged (bad local header)", ""},
    {"truncated data",
     [](Work &w) {
         w.put("qf1vera.ic3", row_bytes(2));
         w.zip_add("", "qf1vera.ic3");
         // Offset 20 of the central entry is the compressed size. A value near 2 GiB reaches far
         // past the end of the file, which is reported as truncation and not as a bad stream.
         w.patch([](Bytes &z) { put32(z, find_member(z, "qf1vera.ic3").central + 20, 0x7FFFFFF0); });
     },
     0, {}, 2, kIc3 + ": the zip is truncated (an incomplete download or copy?)", ""},
    {"damaged deflate stream",
     [](Work &w) {
         w.put("qf1vera.ic3", row_bytes(2));
         w.zip_add("", "qf1vera.ic3");
         // The low three bits of 0xFF announce a final block of the reserved type 3, so inflating
         // fails at the first block header.
         w.patch([](Bytes &z) { z[find_member(z, "qf1vera.ic3").data] = 0xFF; });
     },
     0, {}, 2, kIc3 + " cannot be decompressed (the zip is damaged)", ""},
    {"stored member with unequal sizes",
     [](Work &w) {
         w.put("qf1vera.ic3", row_bytes(2));
         w.zip_add("-0", "qf1vera.ic3");
         // A stored member must have equal sizes. 524287 against 524288 is refused with the text
         // for an unreadable method, here method 0.
         w.patch([](Bytes &z) { put32(z, find_member(z, "qf1vera.ic3").central + 20, 524287); });
     },
     0, {}, 2,
     kIc3 + " is compressed with method 0, which this program cannot read (re-zip it with ordinary Deflate or Store)",
     ""},
    {"method 9",
     [](Work &w) {
         w.put("qf1vera.ic3", row_bytes(2));
         w.zip_add("", "qf1vera.ic3");
         // The data is still ordinary Deflate, so the refusal has to come from the method number
         // and not from a failed attempt to unpack.
         w.patch([](Bytes &z) { set_method(z, "qf1vera.ic3", 9); });
     },
     0, {}, 2,
     kIc3 + " is compressed with method 9 (Deflate64, 7-Zip's \"Ultra\"), which this program cannot read (re-zip it "
            "with ordinary Deflate or Store)",
     ""},
    {"method 12",
     [](Work &w) {
         w.put("qf1vera.ic3", row_bytes(2));
         w.zip_add("", "qf1vera.ic3");
         w.patch([](Bytes &z) { set_method(z, "qf1vera.ic3", 12); });
     },
     0, {}, 2,
     kIc3 + " is compressed with method 12 (BZip2), which this program cannot read (re-zip it with ordinary Deflate "
            "or Store)",
     ""},
    {"method 14",
     [](Work &w) {
         w.put("qf1vera.ic3", row_bytes(2));
         w.zip_add("", "qf1vera.ic3");
         w.patch([](Bytes &z) { set_method(z, "qf1vera.ic3", 14); });
     },
     0, {}, 2,
     kIc3 + " is compressed with method 14 (LZMA), which this program cannot read (re-zip it with ordinary Deflate "
            "or Store)",
     ""},
    {"method 93",
     [](Work &w) {
         w.put("qf1vera.ic3", row_bytes(2));
         w.zip_add("", "qf1vera.ic3");
         // A number without a known name is reported without the name in brackets.
         w.patch([](Bytes &z) { set_method(z, "qf1vera.ic3", 93); });
     },
     0, {}, 2,
     kIc3 + " is compressed with method 93, which this program cannot read (re-zip it with ordinary Deflate or Store)",
     ""},
    {"checksum mismatch",
     [](Work &w) {
         w.put("qf1vera.ic3", row_bytes(2));
         w.zip_add("-0", "qf1vera.ic3");
         // In a stored member a flipped bit changes neither the size nor the unpacking, so the
         // CRC-32 is the one check that can notice it.
         w.patch([](Bytes &z) { z[find_member(z, "qf1vera.ic3").data + 1000] ^= 1; });
     },
     0, {}, 2, kIc3 + " fails its checksum (the zip is damaged)", ""},
    {"ASCA-3 dump converted",
     [](Work &w) {
         // The old dump has its own name and checksum. It counts as row 3 once converted, and is
         // written under that row's name.
         w.put("asc3_io-c.ic14", row_bytes(3, true));
         w.zip_add("", "asc3_io-c.ic14");
     },
     1, {3}, 3, "", "  asc3_io-c.ic14: the CRC32 2F272A7B dump, converted to B6627A0E (asc3_io-c1.ic14)\n"},
    {"variant CRC-32 without the ASCA-3 text",
     [](Work &w) {
         Bytes b(131072, 0x5A);
         // The forced checksum makes this block of 0x5A pass as the old dump, but it has no text
         // to replace. The result misses the checksum B6627A0E, so nothing is written.
         romset_force_crc(b, 0x2f272a7b);
         w.put("asc3_io-c.ic14", b);
         w.zip_add("", "asc3_io-c.ic14");
     },
     0, {}, 3, "\"asc3_io-c.ic14\" in t.zip could not be converted to the dump this game uses (CRC32 B6627A0E)", ""},
    {"junk of 65,536 bytes after the end record",
     [](Work &w) {
         w.put("qf1vera.ic3", row_bytes(2));
         w.zip_add("", "qf1vera.ic3");
         // A zip comment can have at most 65,535 bytes, so this is one byte more than the format
         // needs and is still accepted. The test with 65,537 bytes below marks the other side of
         // the limit.
         w.patch([](Bytes &z) { z.insert(z.end(), 65536, 0x33); });
     },
     1, {2}, -1, "", ""},
    {"nested zip",
     [](Work &w) {
         w.put("qf1vera.ic3", row_bytes(2));
         // The target is relative to in/, so inner.zip lands beside the member files and can be
         // packed itself by the next call.
         w.zip_add("", "qf1vera.ic3", "inner.zip");
         w.zip_add("", "inner.zip");
     },
     1, {2}, -1, "", "  reading inner.zip inside t.zip\n"},
    {"reasons inside a nested zip name it",
     [](Work &w) {
         w.put("qf1vera.ic3", Bytes(1000, 1));
         // The uppercase extension must also be recognised as a nested zip.
         w.zip_add("-0", "qf1vera.ic3", "inner.ZIP");
         w.zip_add("", "inner.ZIP");
     },
     0, {}, 2,
     "\"qf1vera.ic3\" in inner.ZIP is 1000 bytes, not the 524288 bytes this game uses (a different or damaged dump)",
     "  reading inner.ZIP inside t.zip\n"},
    {"only one level of nesting",
     [](Work &w) {
         w.put("qf1vera.ic3", row_bytes(2));
         w.zip_add("", "qf1vera.ic3", "inner.zip");
         w.zip_add("", "inner.zip", "mid.zip");
         // mid.zip is opened, but inner.zip inside it is not. That is why there is one "reading"
         // line and no file.
         w.zip_add("", "mid.zip");
     },
     0, {}, -1, "", "  reading mid.zip inside t.zip\n"},
};

// gtest finds this by argument lookup and prints the label in place of the raw bytes of the case.
void PrintTo(const GameCase &c, std::ostream *os) { *os << c.label; }

class GameZips : public testing::TestWithParam<GameCase> {};

TEST_P(GameZips, UnpackOrRecordTheReason) {
    const GameCase &c = GetParam();
    Work w;
    c.make(w);
    Outcome o = extract(w, game_desc.rom_table, game_desc.rom_count);
    EXPECT_EQ(o.result, c.result);
    // A refused member is not a failure of the call, so the call's own reason stays empty even
    // when a row has one.
    EXPECT_EQ(o.reason, "");
    EXPECT_EQ(o.out, c.out);
    // All rows are checked, so a file written for a row the case does not list fails too. An empty
    // read counts as no file.
    for (int r = 0; r < game_desc.rom_count; r++) {
        const RomEntry &e = game_desc.rom_table[r];
        bool expect = std::find(c.rows.begin(), c.rows.end(), r) != c.rows.end();
        Bytes got = read_bytes(w.out() + "/" + e.name);
        EXPECT_EQ(!got.empty(), expect) << e.name;
        if (expect) {
            EXPECT_EQ(got.size(), e.size) << e.name;
            EXPECT_EQ(crc_of(got), e.crc32) << e.name;
        }
    }
    if (c.reason_row >= 0) {
        EXPECT_EQ(std::string(zip_rom_reasons[c.reason_row]), c.reason);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GameZips, testing::ValuesIn(kGameCases),
                         [](const testing::TestParamInfo<GameCase> &i) {
                             std::string n;
                             // gtest accepts only letters, digits and underscores in these names:
                             // "method 9" becomes method_9. The cast keeps negative char values
                             // away from isalnum, where they are undefined.
                             for (const char *p = i.param.label; *p; p++) n += isalnum((unsigned char)*p) ? *p : '_';
                             return n;
                         });

TEST(ZipReader, AnotherDumpIsNamedWithBothChecksums) {
    Work w;
    w.put("qf1vera.ic3", Bytes(524288, 0));
    w.zip_add("", "qf1vera.ic3");
    Outcome o = extract(w, game_desc.rom_table, game_desc.rom_count);
    EXPECT_EQ(o.result, 0);
    char want[200];
    snprintf(want, sizeof want, "%08X", crc_of(Bytes(524288, 0)));
    EXPECT_EQ(std::string(zip_rom_reasons[2]), kIc3 + " is not the expected dump (CRC32 " + want +
                                                   ", expected 266AC71C): a different version or a bad dump");
}

TEST(ZipReader, FilesThatAreNoZipsAndFailedWritesEndTheCall) {
    Work w;
    // Missing, too short to be a zip, no end record within reach.
    Outcome o = extract(w, game_desc.rom_table, game_desc.rom_count);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.reason, "cannot open " + w.zip() + ": No such file or directory");
    // 21 bytes is one less than the 22 bytes of the smallest end record. The 22 zero bytes further
    // down are long enough but hold no signature, so they give a different message.
    write_file(w.zip(), Bytes(21, 0));
    o = extract(w, game_desc.rom_table, game_desc.rom_count);
    EXPECT_EQ(o.reason, "cannot read " + w.zip() + ": too short for a zip file");
    write_file(w.zip(), Bytes(0, 0));
    o = extract(w, game_desc.rom_table, game_desc.rom_count);
    EXPECT_EQ(o.reason, "cannot read " + w.zip() + ": the file is empty");
    std::remove(w.zip().c_str());
    // Opening a FIFO for reading normally waits for a writer, and there is none here. The reader
    // has to notice the file type without getting stuck.
    ASSERT_EQ(mkfifo(w.zip().c_str(), 0644), 0);  // never blocks
    o = extract(w, game_desc.rom_table, game_desc.rom_count);
    EXPECT_EQ(o.reason, "cannot read " + w.zip() + ": not a regular file");
    std::remove(w.zip().c_str());
    write_file(w.zip(), Bytes(22, 0));
    o = extract(w, game_desc.rom_table, game_desc.rom_count);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.reason, w.zip() + " is not a zip file (or is damaged)");

    std::remove(w.zip().c_str());
    w.put("qf1vera.ic3", row_bytes(2));
    w.zip_add("", "qf1vera.ic3");
    w.patch([](Bytes &z) { z.insert(z.end(), 65537, 0x33); });
    o = extract(w, game_desc.rom_table, game_desc.rom_count);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.reason, w.zip() + " is not a zip file (or is damaged)");

    // The output folder is a file: nothing can be written there.
    std::remove(w.zip().c_str());
    w.zip_add("", "qf1vera.ic3");
    // A failed write ends the call with -1, unlike a bad member, because the cause lies in the
    // output folder and not in the zip.
    write_file(w.out(), Bytes(1, 0));
    o = extract(w, game_desc.rom_table, game_desc.rom_count);
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.reason, "cannot write " + w.out() + "/qf1vera.ic3: Not a directory");
}

TEST(ZipReader, WritesOnlyUnderTheTableNameWhateverTheMemberPath) {
    Work w;
    w.put("x/qf1vera.ic3", row_bytes(2));
    w.zip_add("", "x/qf1vera.ic3");
    w.patch([](Bytes &z) {
        // Rename the member to a path that climbs out of the folder.
        MemberAt m = find_member(z, "x/qf1vera.ic3");
        // Both paths have 13 characters, so the name is replaced in place without moving anything.
        memcpy(&z[m.central + 46], "../../evil.x3", 13);
        memcpy(&z[m.local + 30], "../../evil.x3", 13);
    });
    Outcome o = extract(w, game_desc.rom_table, game_desc.rom_count);
    EXPECT_EQ(o.result, 1);  // by size and CRC-32
    EXPECT_EQ(read_bytes(w.out() + "/qf1vera.ic3").size(), 524288u);
    struct stat st;
    // out/../../evil.x3 names the same place as this path, the parent of the work folder.
    EXPECT_NE(stat((w.dir.path() + "/../evil.x3").c_str(), &st), 0);
    EXPECT_NE(stat((w.out() + "/../../evil.x3").c_str(), &st), 0);
}

// Rows without checksums, so that names decide.
const RomEntry kNamedTable[] = {
    {"a.bin", 100, nullptr, nullptr, 0, 0, nullptr},
    {"b.bin", 200, "dir/b.bin", "b-alt.bin", 0, 0, nullptr},
};

struct NameCase {
    std::vector<std::pair<std::string, char>> members;  // in zip order: path, fill byte
    char a, b;                                          // fill of the written a.bin / b.bin, 0 = none
    std::string preexisting_a;                          // "" none, "right" 100 bytes of 'P', "wrong" 99 bytes
};

void PrintTo(const NameCase &c, std::ostream *os) {
    for (auto &[path, fill] : c.members) *os << path << "=" << fill << " ";
    *os << c.preexisting_a;
}

class NameMatching : public testing::TestWithParam<NameCase> {};

TEST_P(NameMatching, HigherScoresReplaceLowerOnesAndPresentFilesStay) {
    const NameCase &c = GetParam();
    Work w;
    std::string files;
    for (auto &[path, fill] : c.members) {
        size_t slash = path.rfind('/');
        // The first letter of the base name picks the size of its row, so "x/A.BIN" gets 100 bytes
        // and "dir/b.bin" 200. Every member then has a fitting size, and the names alone decide.
        char first = (char)tolower(path[slash == std::string::npos ? 0 : slash + 1]);
        w.put(path, Bytes(first == 'a' ? 100 : 200, (uint8_t)fill));
        files += " " + path;
    }
    // -D leaves out folder entries, so the zip holds just the listed members in the listed order.
    w.zip_add("-D", files);
    // The rows have no checksum, so an existing file is judged by size: 100 bytes of 'P' stay,
    // while 99 are replaced from the zip.
    if (c.preexisting_a == "right") write_file(w.out() + "/a.bin", Bytes(100, 'P'));
    if (c.preexisting_a == "wrong") write_file(w.out() + "/a.bin", Bytes(99, 'P'));
    extract(w, kNamedTable, 2);
    Bytes a = read_bytes(w.out() + "/a.bin"), b = read_bytes(w.out() + "/b.bin");
    EXPECT_EQ(a.empty() ? 0 : (char)a[0], c.a);
    EXPECT_EQ(b.empty() ? 0 : (char)b[0], c.b);
    if (!a.empty()) {
        EXPECT_EQ(a.size(), 100u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scores, NameMatching,
    testing::Values(NameCase{{{"x/a.bin", '0'}, {"a.bin", '2'}}, '2', 0, ""},
                    NameCase{{{"a.bin", '2'}, {"x/a.bin", '0'}}, '2', 0, ""},
                    NameCase{{{"x/A.BIN", '0'}}, '0', 0, ""},
                    NameCase{{{"a.bin", '1'}, {"A.BIN", '2'}}, '1', 0, ""},
                    NameCase{{{"b.bin", '1'}, {"dir/b.bin", '2'}}, 0, '2', ""},
                    NameCase{{{"dir/b.bin", '2'}, {"b.bin", '1'}}, 0, '2', ""},
                    NameCase{{{"q/b.bin", '0'}, {"b.bin", '1'}, {"B-ALT.bin", '2'}}, 0, '2', ""},
                    NameCase{{{"q/b-alt.bin", '0'}}, 0, '0', ""},
                    NameCase{{{"a.bin", '2'}}, 'P', 0, "right"},
                    NameCase{{{"a.bin", '2'}}, '2', 0, "wrong"}));

TEST(ZipNames, CaseFreeEqualityAndPrefixedZipNames) {
    // The length is passed separately. A name that is longer or shorter than the wanted one must
    // not match on the common part.
    EXPECT_TRUE(zip_name_equals("QF1Vera.IC1", 11, "qf1vera.ic1"));
    EXPECT_FALSE(zip_name_equals("qf1vera.ic1x", 12, "qf1vera.ic1"));
    EXPECT_FALSE(zip_name_equals("qf1vera.ic", 10, "qf1vera.ic1"));
    struct {
        const char *name, *prefix;
        bool expect;
    } cases[] = {
        {"qfish.zip", "qfish", true},      {"QFISH (J).ZIP", "qfish", true}, {"qfish.zip.part", "qfish", false},
        {"qfishzip", "qfish", false},      {"xqfish.zip", "qfish", false},   {"orbex_fca10.Zip", "orbex", true},
        {"Quillfin v1.zip", "Quillfin", true}, {".zip", "", true},
    };
    // The name must start with the prefix and end in ".zip", both regardless of case. "qfishzip"
    // fails for want of the dot, and an empty prefix accepts any zip.
    for (auto &c : cases) EXPECT_EQ(zip_is_prefixed_zip(c.name, c.prefix), c.expect) << c.name;
    const uint8_t le[8] = {1, 2, 3, 4, 5, 6, 7, 0x88};
    // The first byte is the lowest. A last byte of 0x88 sets the top bit, which shows that the
    // highest byte is kept in full.
    EXPECT_EQ(zip_read_u64(le), 0x8807060504030201ull);
}

}  // namespace
