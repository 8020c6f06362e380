// ROM check and the search for the ROM set: folders, the two passes, the
// final messages, and start-up runs of qp7 with zipped synthetic sets.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <climits>
#include <cstdlib>
#include <filesystem>

#include "gamedata/game_desc.h"
#include "gamedata/rom_check.h"
#include "gamedata_test_util.h"

using namespace gdt;

namespace {

// Three plain names and one with a star at the end. The first is the one the "no ... found"
// messages show, and the tests pass the count 4 by hand.
const char *const kZipNames[] = {"qfish.zip", "orbex_fca10.zip", "zt9mx.zip", "Quillfin*"};

// Runs the search with the current folder set to `dir`.
struct SearchRun {
    bool ok;
    std::string reason, out;
};

// The working folder belongs to the whole process, so it is switched for the call and put back
// before returning. Inside it the relative names "extracted" and "roms" lead into the test's own
// folder, and messages have the same text on every run.
SearchRun search(const std::string &dir, const RomEntry *table, int32_t rows, const char *program_folder = "") {
    char here[PATH_MAX];
    EXPECT_TRUE(getcwd(here, sizeof here));
    EXPECT_EQ(chdir(dir.c_str()), 0);
    // Starts empty, so a successful search that writes no reason compares equal to "".
    char reason[512] = "";
    testing::internal::CaptureStdout();
    SearchRun r;
    r.ok = rom_unpack_from_zips("extracted", program_folder, kZipNames, 4, table, rows, reason, sizeof reason);
    // Text still in stdio's buffer has to reach the captured stream before the capture ends.
    fflush(stdout);
    r.out = testing::internal::GetCapturedStdout();
    r.reason = reason;
    EXPECT_EQ(chdir(here), 0);
    return r;
}

// Writes the files to a separate source folder and zips them from inside it, so members are stored
// as "a.bin" with no folder in front, and the test's own folder receives nothing but the zip. An
// ASSERT that fails here returns from this helper only; the calling test goes on.
void make_zip(const TempDir &t, const std::string &zip, const std::vector<std::pair<std::string, Bytes>> &files) {
    TempDir src;
    std::string names;
    for (auto &[name, bytes] : files) {
        ASSERT_TRUE(write_file(src / name, bytes));
        names += " '" + name + "'";
    }
    std::filesystem::create_directories(std::filesystem::path(t / zip).parent_path());
    // The slash operator binds tighter than plus, so t / zip becomes a full path before the pieces
    // are joined. It must be absolute, because the command has changed folder by then.
    ASSERT_EQ(run("cd '" + src.path() + "' && zip -q '" + t / zip + "'" + names), 0);
}

// Both checksum fields are 0, and the tests fill these files with any repeated byte: name and size
// are enough for a match.
const RomEntry kTwoRows[] = {
    {"a.bin", 100, nullptr, nullptr, 0, 0, nullptr},
    {"z.bin", 300, nullptr, nullptr, 0, 0, nullptr},
};

// The search reports a zip it has read by its resolved path, so expected texts must be resolved
// too, for instance where /tmp is itself a link. A path that cannot be resolved is returned
// unchanged.
std::string real(const std::string &p) {
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? buf : p;
}

// Restores one environment variable at the end of the scope, and unsets it again if it was not set
// before. The value is copied because a later setenv may invalidate the pointer from getenv. The
// name is kept as a pointer, so pass a literal.
struct EnvGuard {
    explicit EnvGuard(const char *name) : name_(name) {
        const char *v = getenv(name);
        had_ = v != nullptr;
        if (had_) old_ = v;
    }
    ~EnvGuard() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }
    const char *name_;
    bool had_;
    std::string old_;
};

}  // namespace

// Walks through the states in table order: the first row that fails is the one named. Sizes 299
// for 300 and 101 for 100 both count as missing, so a file that is too long is refused just like a
// short one.
TEST(RomFirstMissing, WantsEveryFileWithItsExactSize) {
    TempDir t;
    const std::string d = t.path();
    EXPECT_STREQ(rom_first_missing(d.c_str(), kTwoRows, 2), "a.bin");
    write_file(t / "a.bin", Bytes(100));
    EXPECT_STREQ(rom_first_missing(d.c_str(), kTwoRows, 2), "z.bin");
    write_file(t / "z.bin", Bytes(299));
    EXPECT_STREQ(rom_first_missing(d.c_str(), kTwoRows, 2), "z.bin");
    write_file(t / "z.bin", Bytes(300));
    EXPECT_EQ(rom_first_missing(d.c_str(), kTwoRows, 2), nullptr);
    write_file(t / "a.bin", Bytes(101));
    EXPECT_STREQ(rom_first_missing(d.c_str(), kTwoRows, 2), "a.bin");
}

// The folder part of APPIMAGE comes first in the list, but only if the value has a slash: unset,
// empty and "Game.AppImage" add nothing. "/Game.AppImage" gives the folder "/", and adding "/roms"
// to it makes "//roms". An empty program folder is left out as well.
TEST(RomSearch, NamesTheFoldersLookedInWhenNoZipIsFound) {
    struct Case {
        const char *appimage;  // null = unset
        const char *program_folder;
        const char *folders;
    } cases[] = {
        {nullptr, "/x/P", "., roms, /x/P, /x/P/roms"},
        {nullptr, "", "., roms"},
        {"", "/x/P", "., roms, /x/P, /x/P/roms"},
        {"Game.AppImage", "", "., roms"},
        {"/opt/app/Game.AppImage", "/x/P", "/opt/app, /opt/app/roms, ., roms, /x/P, /x/P/roms"},
        {"/Game.AppImage", "", "/, //roms, ., roms"},
    };
    EnvGuard keep("APPIMAGE");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folders);
        if (c.appimage) setenv("APPIMAGE", c.appimage, 1);
        else unsetenv("APPIMAGE");
        TempDir t;
        SearchRun r = search(t.path(), kTwoRows, 2, c.program_folder);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.reason, std::string("no qfish.zip found (looked in: ") + c.folders + ")");
        EXPECT_EQ(r.out, "");
    }
    // Long program folders are cut to 1,000 characters.
    unsetenv("APPIMAGE");
    TempDir t;
    std::string longp = "/" + std::string(1100, 'p');
    SearchRun r = search(t.path(), kTwoRows, 2, longp.c_str());
    // The folder is listed twice, so even when cut it needs over 2,000 characters. The list is
    // expected to end at 399, which with the 32 characters around it makes 431 and still fits the
    // 512-byte reason buffer.
    EXPECT_EQ(r.reason.size(), 399u + strlen("no qfish.zip found (looked in: )"));
}

TEST(RomSearch, FindsOddlyNamedZipsInTheFolderScan) {
    unsetenv("APPIMAGE");
    // These names differ from the list in letter case, by added text, or match only through the
    // star.
    for (const char *name : {"roms/QFISH (Japan).ZIP", "Quillfin-set.zip", "roms/orbex_fca10_alt.zip"}) {
        SCOPED_TRACE(name);
        TempDir t;
        make_zip(t, name, {{"a.bin", Bytes(100, 'a')}});
        // Only the first table row is passed, so a.bin alone completes the set.
        SearchRun r = search(t.path(), kTwoRows, 1);
        EXPECT_TRUE(r.ok) << r.reason;
        // Zips in the current folder are shown with "./" in front, while those under roms/ are
        // shown as they are.
        std::string shown = std::string(name).find('/') == std::string::npos ? std::string("./") + name : name;
        EXPECT_EQ(r.out, "Unpacking ROMs from " + shown + " into extracted ...\nROMs unpacked.\n");
        EXPECT_EQ(read_bytes(t / "extracted/a.bin"), Bytes(100, 'a'));
    }
}

TEST(RomSearch, ReadsEachZipOnceAndExplainsWhatIsStillMissing) {
    unsetenv("APPIMAGE");
    const RomEntry with_path[] = {
        {"a.bin", 100, nullptr, nullptr, 0, 0, nullptr},
        {"z.bin", 300, "dir/z.bin", nullptr, 0x12345678, 0, nullptr},
    };
    struct Case {
        const RomEntry *table;
        // A printf format whose %s takes the resolved zip path. The row with a checksum adds "or
        // checksum" to the message, and the row with a path inside the zip changes the hint about
        // where the file belongs.
        const char *tail;
    } cases[] = {
        {kTwoRows, " in %s (it belongs at the top level of the zip)"},
        {with_path, " or checksum in %s (it belongs at dir/z.bin, or anywhere else in the zip)"},
    };
    for (const Case &c : cases) {
        TempDir t;
        make_zip(t, "qfish.zip", {{"a.bin", Bytes(100, 'a')}});
        std::filesystem::create_directories(t / "roms");
        // The link's target is relative to roms/, so both names lead to one file. The output below
        // must therefore hold a single "Unpacking" line.
        std::filesystem::create_symlink("../qfish.zip", t / "roms/qfish.zip");
        SearchRun r = search(t.path(), c.table, 2);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.out, "Unpacking ROMs from ./qfish.zip into extracted ...\n");
        char want[1024];
        snprintf(want, sizeof want, c.tail, real(t / "qfish.zip").c_str());
        EXPECT_EQ(r.reason, std::string("still missing z.bin -- no file of that name") + want +
                                "; if your ROM set keeps it in a separate zip (a split or non-merged set without "
                                "devices), put that zip in the roms folder too (docs/ROM_CHECKSUMS.md lists the "
                                "files this game uses)");
        // A search that fails still keeps the files it could unpack.
        EXPECT_EQ(read_bytes(t / "extracted/a.bin"), Bytes(100, 'a'));
    }
}

TEST(RomSearch, SkipsBadZipsAndStopsWhenTheSetIsComplete) {
    unsetenv("APPIMAGE");
    TempDir t;
    // The search takes these zips in this order: a damaged one, an empty one that never gets an
    // "Unpacking" line, then a complete one.
    write_file(t / "qfish.zip", Bytes(30, 'j'));
    write_file(t / "orbex_fca10.zip", Bytes());  // empty: skipped with its line
    make_zip(t, "roms/qfish.zip", {{"a.bin", Bytes(100, 'a')}, {"z.bin", Bytes(300, 'z')}});
    // Comes after the complete set, so it must not be opened: the expected output has no line for
    // it.
    make_zip(t, "roms/zt9mx.zip", {{"a.bin", Bytes(100, 'A')}});
    SearchRun r = search(t.path(), kTwoRows, 2);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.out,
              "Unpacking ROMs from ./qfish.zip into extracted ...\n"
              "  (./qfish.zip is not a zip file (or is damaged) -- skipped)\n"
              "  (cannot read ./orbex_fca10.zip: the file is empty -- skipped)\n"
              "Unpacking ROMs from roms/qfish.zip into extracted ...\n"
              "ROMs unpacked.\n");
}

// Files that are there but cannot be used: the message names the file and
// the reason, never blocks on a FIFO, and nothing outside extracted/ changes.
TEST(RomSearch, SaysWhyAFileThatIsThereCannotBeUsed) {
    unsetenv("APPIMAGE");
    alarm(120);  // a FIFO that blocked would end the test program, not hang it
    const std::string dir_list = "(looked in: ., roms)";
    struct Case {
        const char *name;
        // A plain function pointer, so the lambdas below cannot capture anything and work only
        // through the folder they are given.
        void (*prepare)(const TempDir &t);
        bool ok;
        const char *reason;
    };
    const Case cases[] = {
        {"an empty zip", [](const TempDir &t) { write_file(t / "qfish.zip", Bytes()); }, false,
         "no usable qfish.zip found: cannot read ./qfish.zip: the file is empty (looked in: ., roms)"},
        {"a FIFO as the zip", [](const TempDir &t) { mkfifo((t / "roms/qfish.zip").c_str(), 0644); }, false,
         "no usable qfish.zip found: cannot read roms/qfish.zip: not a regular file (looked in: ., roms)"},
        {"only a damaged zip", [](const TempDir &t) { write_file(t / "qfish.zip", Bytes(300, 'x')); }, false,
         "still missing a.bin -- no zip could be read: ./qfish.zip is not a zip file (or is damaged)"},
        {"a FIFO in extracted/ that the zip replaces",
         [](const TempDir &t) {
             // Opening a FIFO for reading blocks until a writer appears, and none ever does here.
             // The search has to notice the file type and put the zip's file in its place.
             mkfifo((t / "extracted/a.bin").c_str(), 0644);
             make_zip(t, "qfish.zip", {{"a.bin", Bytes(100, 'a')}, {"z.bin", Bytes(300, 'z')}});
         },
         true, ""},
        {"a FIFO in extracted/ that no zip holds",
         [](const TempDir &t) {
             mkfifo((t / "extracted/a.bin").c_str(), 0644);
             // z.bin can be unpacked, but a.bin stays a FIFO, so the message gives the reason for
             // that file and not "still missing".
             make_zip(t, "qfish.zip", {{"z.bin", Bytes(300, 'z')}});
         },
         false, "a.bin cannot be used: cannot read extracted/a.bin: not a regular file"},
        {"a link in extracted/ to a file outside",
         [](const TempDir &t) {
             write_file(t / "notes.txt", std::string("my notes\n"));
             // The link points out of extracted/. Unpacking must replace the link itself; writing
             // through it would overwrite notes.txt, which is checked below.
             symlink("../notes.txt", (t / "extracted/a.bin").c_str());
             make_zip(t, "qfish.zip", {{"a.bin", Bytes(100, 'a')}, {"z.bin", Bytes(300, 'z')}});
         },
         true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir t;
        std::filesystem::create_directories(t / "extracted");
        std::filesystem::create_directories(t / "roms");
        write_file(t / "bystander.txt", std::string("keep\n"));
        // Runs after the folders exist, because mkfifo and symlink do not create parent folders.
        c.prepare(t);
        SearchRun r = search(t.path(), kTwoRows, 2);
        EXPECT_EQ(r.ok, c.ok) << r.out;
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(read_file(t / "bystander.txt"), "keep\n");
        if (std::filesystem::exists(t / "notes.txt")) {
            EXPECT_EQ(read_file(t / "notes.txt"), "my notes\n");
        }
        if (c.ok) {
            // symlink_status does not follow links, so a link left in place would fail here even
            // if it led to a regular file.
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(t / "extracted/a.bin")));
            EXPECT_EQ(read_bytes(t / "extracted/a.bin"), Bytes(100, 'a'));
        }
        // Nothing but the ROM files in extracted/: no temporary file is left.
        for (const auto &e : std::filesystem::directory_iterator(t / "extracted")) {
            std::string n = e.path().filename();
            EXPECT_TRUE(n == "a.bin" || n == "z.bin") << n;
        }
    }
    (void)dir_list;
    // Cancels the timer, which would otherwise go on running and could kill a later test.
    alarm(0);
}

TEST(RomSearch, GivesTheZipReadersReasonForTheFirstMissingRow) {
    unsetenv("APPIMAGE");
    TempDir t;
    // The name matches but the size is 50, not 100. z.bin is missing too, yet only the first
    // missing row is explained, and the zip is named without its folder.
    make_zip(t, "roms/qfish.zip", {{"a.bin", Bytes(50, 'a')}});
    SearchRun r = search(t.path(), kTwoRows, 2);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason,
              "a.bin cannot be used: \"a.bin\" in qfish.zip is 50 bytes, not the 100 bytes this game uses (a "
              "different or damaged dump)");
}

TEST(RomSearch, AnUnwritableFolderEndsTheSearchAtTheFirstFile) {
    unsetenv("APPIMAGE");
    TempDir t;
    // A regular file stands where the folder should be, so creating anything below it fails with
    // "Not a directory" for every user, root included, which permission bits would not ensure.
    write_file(t / "extracted", Bytes(1));
    make_zip(t, "qfish.zip", {{"a.bin", Bytes(100, 'a')}});
    make_zip(t, "roms/qfish.zip", {{"a.bin", Bytes(100, 'a')}});
    SearchRun r = search(t.path(), kTwoRows, 2);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, "cannot write extracted/a.bin: Not a directory");
    // One line only: after a write error the second zip is not tried, since it would fail in the
    // same place.
    EXPECT_EQ(r.out, "Unpacking ROMs from ./qfish.zip into extracted ...\n");
}

// ---- start-up runs ----

namespace {

const std::string kMkromset = QP7_BINARY_DIR "/tools/mkromset/mkromset";
// Ends in a comma because the start-up message continues with " in the roms/ folder beside the
// game."
const std::string kHelp =
    "the qfish.zip set (Quillfin, Japan, QF1 Ver. A), plus orbex_fca10.zip if your ROM set has one (current sets "
    "keep the I/O board ROM asc3_io-c.ic14 there),";

// Checks each row of the game's own ROM table by size and CRC32, so it also shows that a converted
// file ended up with the content the table asks for.
void expect_set_in_place(const std::string &folder) {
    for (int r = 0; r < game_desc.rom_count; r++) {
        const RomEntry &e = game_desc.rom_table[r];
        Bytes b = read_bytes(folder + "/" + e.name);
        EXPECT_EQ(b.size(), e.size) << e.name;
        EXPECT_EQ(crc_of(b), e.crc32) << e.name;
    }
}

}  // namespace

TEST(RomStartup, UnpacksTheZippedSetOnceAndFindsItInPlaceLater) {
    TempDir t;
    ASSERT_EQ(run("'" + kMkromset + "' --crc '" + t / "set" + "'"), 0);
    std::filesystem::create_directories(t / "run/roms");
    // Zipping from inside the set folder puts the files at the top level of the zip, and ../run
    // leads to the folder beside it.
    ASSERT_EQ(run("cd '" + t / "set" + "' && zip -q -6 ../run/roms/qfish.zip *"), 0);

    ProcessResult r = run_qp7(t / "run", {"reset", "1000"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Unpacking ROMs from roms/qfish.zip into extracted ...\nROMs unpacked.\n");
    // Comparing the position with 0 asks that standard error begins with this text; other lines
    // may follow it.
    EXPECT_EQ(r.err.find("[ROM] extracted/qf1vera.ic2 missing: looking for qfish.zip (here, roms/, beside the "
                         "program)\n[ROM] unpacked qfish.zip into extracted/\n"),
              0u)
        << r.err;
    expect_set_in_place(t / "run/extracted");

    // The set is now complete in extracted/, so the second start must neither search nor print
    // anything about ROMs.
    r = run_qp7(t / "run", {"reset", "1000"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.find("[ROM]"), std::string::npos) << r.err;

    // One byte short counts as missing: only that file comes back.
    std::filesystem::resize_file(t / "run/extracted/qf1pt3l.3c", 4194303);
    r = run_qp7(t / "run", {"reset", "1000"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Unpacking ROMs from roms/qfish.zip into extracted ...\nROMs unpacked.\n");
    EXPECT_EQ(r.err.find("[ROM] extracted/qf1pt3l.3c missing"), 0u) << r.err;
    expect_set_in_place(t / "run/extracted");
}

TEST(RomStartup, TakesTheIoBoardRomFromItsOwnZipAndConvertsIt) {
    TempDir t;
    ASSERT_EQ(run("'" + kMkromset + "' --crc --asca3 '" + t / "set" + "'"), 0);
    std::filesystem::create_directories(t / "run/roms");
    std::filesystem::create_directories(t / "io");
    // Moves the I/O board ROM out of the main set and gives it the name it has in its own zip.
    // Neither zip is complete alone, so both "Unpacking" lines are expected.
    std::filesystem::rename(t / "set/asc3_io-c1.ic14", t / "io/asc3_io-c.ic14");
    ASSERT_EQ(run("cd '" + t / "set" + "' && zip -q ../run/roms/qfish.zip *"), 0);
    ASSERT_EQ(run("cd '" + t / "io" + "' && zip -q ../run/roms/orbex_fca10.zip *"), 0);

    ProcessResult r = run_qp7(t / "run", {"reset", "1000"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Unpacking ROMs from roms/qfish.zip into extracted ...\n"
              "Unpacking ROMs from roms/orbex_fca10.zip into extracted ...\n"
              "  asc3_io-c.ic14: the CRC32 2F272A7B dump, converted to B6627A0E (asc3_io-c1.ic14)\n"
              "ROMs unpacked.\n");
    expect_set_in_place(t / "run/extracted");
}

TEST(RomStartup, WithoutAnyRomSetTheStartFailsNamingFileAndFolders) {
    TempDir t;
    // The program reports its own folder as a resolved path, so the expected text needs the same
    // form.
    std::string bin = real(std::filesystem::path(QP7_BIN).parent_path());
    ProcessResult r = run_qp7(t.path(), {"reset", "1000"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "[ROM] extracted/qf1vera.ic2 missing: looking for qfish.zip (here, roms/, beside the program)\n"
              "[ROM] no qfish.zip found (looked in: ., roms, " + bin + ", " + bin + "/roms)\n"
              "[ROM] Put " + kHelp + " in the roms/ folder beside the game.\n");
}

// Copies started together on a first start unpack the same set at the same
// time: each must end with the complete set, never with a false failure, and
// extracted/ must hold exactly the set. Each child has a generous time limit.
TEST(RomSearch, CopiesUnpackingTogetherAllSucceed) {
    unsetenv("APPIMAGE");
    static const RomEntry kRows[] = {
        {"r0.bin", 1 << 20, nullptr, nullptr, 0, 0, nullptr}, {"r1.bin", 1 << 20, nullptr, nullptr, 0, 0, nullptr},
        {"r2.bin", 1 << 20, nullptr, nullptr, 0, 0, nullptr}, {"r3.bin", 1 << 20, nullptr, nullptr, 0, 0, nullptr},
    };
    TempDir src;
    std::vector<std::pair<std::string, Bytes>> files;
    for (int i = 0; i < 4; i++) {
        Bytes b(1 << 20);
        // The i * 13 term makes the files differ from each other, and k >> 11 shifts the pattern
        // every 2 KiB, so mixed-up files or misplaced blocks show. In the first file byte 0 is 0
        // and byte 2048 is 1.
        for (size_t k = 0; k < b.size(); k++) b[k] = (uint8_t)(k * 7 + i * 13 + (k >> 11));
        files.push_back({kRows[i].name, b});
    }
    make_zip(src, "qfish.zip", files);
    for (int trial = 0; trial < 20; trial++) {
        SCOPED_TRACE(trial);
        TempDir t;
        ASSERT_EQ(run("cp '" + src / "qfish.zip" + "' '" + t / "qfish.zip" + "'"), 0);
        // A starting gate: nobody writes to the pipe, and the children wait in read until its last
        // write end is closed.
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        pid_t pids[3];
        for (pid_t &pid : pids) {
            // Output still buffered at the fork would be printed by both parent and child.
            fflush(nullptr);
            pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                alarm(300);
                // Each child inherits the write end. One left open would keep read from ever
                // returning 0, and the children would wait until their alarms.
                close(go[1]);
                char c;
                if (read(go[0], &c, 1) != 0) _exit(3);  // all start when the pipe closes
                freopen("/dev/null", "w", stdout);
                if (chdir(t.path().c_str()) != 0) _exit(4);
                char reason[512] = "";
                // A child that starts late may find the set already complete, which counts as a
                // success without unpacking.
                bool ok = rom_first_missing("extracted", kRows, 4) == nullptr ||
                          rom_unpack_from_zips("extracted", "", kZipNames, 4, kRows, 4, reason, sizeof reason);
                if (!ok) fprintf(stderr, "%s\n", reason);
                // _exit keeps the child from returning into the test body, so the TempDir folders
                // are removed by the parent alone.
                _exit(ok ? 0 : 1);
            }
        }
        close(go[0]);
        // This opens the gate for all three children at once.
        close(go[1]);
        int successes = 0;
        for (pid_t pid : pids) {
            int st = 0;
            ASSERT_EQ(waitpid(pid, &st, 0), pid);
            // A child killed by its alarm did not exit normally, so it is not counted.
            if (WIFEXITED(st) && WEXITSTATUS(st) == 0) successes++;
        }
        EXPECT_EQ(successes, 3);
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(t / "extracted")) names.push_back(e.path().filename());
        // Directory order is unspecified, so the names are sorted before the comparison. An exact
        // match also rules out leftover temporary files.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"r0.bin", "r1.bin", "r2.bin", "r3.bin"}));
        for (const auto &[name, bytes] : files) EXPECT_EQ(read_bytes(t / ("extracted/" + name)), bytes) << name;
        // Stops at the first failing trial, so the same failure is not repeated up to 20 times.
        if (HasFailure()) break;
    }
}

// mkromset checks an image's size before reading it: a device or an
// oversize file is refused with a line, never read whole.
TEST(Mkromset, RefusesInputsItCannotTake) {
    TempDir t;
    // 524289 bytes, one more than the 524288 that --sub takes.
    write_file(t / "big", Bytes((512u << 10) + 1, 0));
    // err is only a part of the message, since the temporary folder's name changes from run to
    // run.
    struct Row { std::vector<std::string> args; const char *err; };
    const Row rows[] = {
        {{"--boot", "/dev/zero"}, "mkromset: cannot read /dev/zero: not a regular file\n"},
        {{"--sub", t / "big"}, "is 524289 bytes, more than the 524288 bytes --sub takes\n"},
        {{"--io", t / "none"}, "/none: No such file or directory\n"},
    };
    for (const Row &row : rows) {
        std::vector<std::string> args = row.args;
        // The output folder is the last argument. It must not exist after a refusal, which the end
        // of the loop checks.
        args.push_back(t / "set");
        ProcessResult p = run_process(QP7_BINARY_DIR "/tools/mkromset/mkromset", args, t.path());
        EXPECT_EQ(p.status, 1) << p.err;
        EXPECT_NE(p.err.find(row.err), std::string::npos) << p.err;
        EXPECT_FALSE(std::filesystem::exists(t / "set"));
    }
}
