// Replacing files safely: through links (also dangling ones and chains),
// never through a planted temporary name, keeping permissions, refusing what
// is no regular file; and reading that never blocks on a FIFO.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/safe_file.h"
#include "support/test_files.h"

namespace {

// lstat looks at the link itself, so a dangling link counts as a link too; stat would follow it
// and fail.
bool is_link(const std::string &p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(SafeFile, ReplacesBehindLinksAndNeverThroughATemporaryName) {
    // The tests in this file share this folder name and each needs it empty: symlink fails on a
    // name that is already there, and one test counts the entries.
    std::string d = test_scratch_dir("safe_file");
    write_file(d + "/bystander", "keep me");
    write_file(d + "/sub/real", "old");
    ASSERT_EQ(symlink("sub/real", (d + "/direct").c_str()), 0);
    ASSERT_EQ(symlink("direct", (d + "/chain").c_str()), 0);          // link to a link
    // The target is taken relative to sub, so it means sub/new. The system walks through missing
    // before it applies "..", which is why that folder is made next.
    ASSERT_EQ(symlink("missing/../new", (d + "/sub/dangling").c_str()), 0);
    mkdir((d + "/sub/missing").c_str(), 0755);
    ASSERT_EQ(symlink(d.c_str(), (d + "/loop").c_str()), 0);
    // loop1 and loop2 point at each other, so following them has no end and must be given up with
    // SAFE_FILE_LINKS.
    ASSERT_EQ(symlink("loop2", (d + "/loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", (d + "/loop2").c_str()), 0);
    // Planted temporary names: never written through.
    ASSERT_EQ(symlink("bystander", (d + "/plain.tmp").c_str()), 0);
    ASSERT_EQ(symlink("../bystander", (d + "/sub/real.tmp").c_str()), 0);

    // lands is the file that must hold the text once links are followed; it stays empty for rows
    // that must be refused.
    struct Row { std::string path; std::string lands; int ok; SafeFileStage stage; };
    // The chain row goes from chain to direct to sub/real. plain and sub/real each have a planted
    // ".tmp" link beside them, so these rows also test the temporary name.
    const Row rows[] = {
        {d + "/plain", d + "/plain", 1, SAFE_FILE_OK},
        {d + "/chain", d + "/sub/real", 1, SAFE_FILE_OK},
        {d + "/sub/dangling", d + "/sub/new", 1, SAFE_FILE_OK},
        {d + "/loop1", "", 0, SAFE_FILE_LINKS},
        {d + "/sub", "", 0, SAFE_FILE_NOT_REGULAR},
        {d + "/nofolder/x", "", 0, SAFE_FILE_CREATE},
    };
    for (const Row &row : rows) {
        SafeFileResult r;
        EXPECT_EQ(safe_file_replace(row.path.c_str(), "new text", 8, &r), row.ok) << row.path;
        EXPECT_EQ(r.stage, row.stage) << row.path << ": " << safe_file_reason(&r);
        if (row.ok) {
            EXPECT_EQ(read_file(row.lands), "new text") << row.path;
            // r.target names the file at the end of the links, so reading it must give the same
            // text as the expected place.
            EXPECT_EQ(read_file(r.target), "new text") << r.target;
        }
    }
    // The text went to the files behind the links; the links themselves must still be there and
    // not have become regular files.
    EXPECT_TRUE(is_link(d + "/chain"));
    EXPECT_TRUE(is_link(d + "/direct"));
    EXPECT_TRUE(is_link(d + "/sub/dangling"));
    // Both planted links lead to bystander, so writing through either of them would change this
    // text.
    EXPECT_EQ(read_file(d + "/bystander"), "keep me");
    EXPECT_TRUE(is_link(d + "/plain.tmp"));
    SafeFileResult r;
    safe_file_replace((d + "/nofolder/x").c_str(), "x", 1, &r);
    EXPECT_STREQ(safe_file_reason(&r), "No such file or directory");
}

// Replacing the name itself: a link there is replaced, never followed; a
// failed rename leaves no temporary file behind.
TEST(SafeFile, ReplacingTheNameItselfNeverFollowsALink) {
    std::string d = test_scratch_dir("safe_file");
    write_file(d + "/notes.txt", "my notes");
    ASSERT_EQ(symlink("notes.txt", (d + "/rom.bin").c_str()), 0);
    write_file(d + "/busy/file", "x");  // a folder that is not empty
    SafeFileResult r;
    // Unlike safe_file_replace, this call puts a regular file in place of the link and leaves
    // notes.txt as it was.
    ASSERT_EQ(safe_file_replace_name((d + "/rom.bin").c_str(), "rom data", 8, &r), 1);
    EXPECT_FALSE(is_link(d + "/rom.bin"));
    EXPECT_EQ(read_file(d + "/rom.bin"), "rom data");
    EXPECT_EQ(read_file(d + "/notes.txt"), "my notes");

    // A regular file cannot be renamed over a folder, so this fails at the last stage, when the
    // temporary file already exists and has to be removed. safe_file_replace refuses a folder
    // earlier, as not regular.
    EXPECT_EQ(safe_file_replace_name((d + "/busy").c_str(), "data", 4, &r), 0);
    EXPECT_EQ(r.stage, SAFE_FILE_RENAME);
    EXPECT_EQ(read_file(d + "/busy/file"), "x");
    // Names with a leading dot are left out, which drops "." and "..". The three that remain are
    // notes.txt, rom.bin and busy.
    int count = 0;
    if (DIR *dir = opendir(d.c_str())) {
        while (struct dirent *e = readdir(dir)) count += e->d_name[0] != '.';
        closedir(dir);
    }
    EXPECT_EQ(count, 3) << "a temporary file was left behind";
}

TEST(SafeFile, KeepsPermissionsAndGivesNewFilesTheUmask) {
    std::string d = test_scratch_dir("safe_file");
    write_file(d + "/private", "a");
    chmod((d + "/private").c_str(), 0600);
    // A fixed umask makes the expected mode independent of the caller's: 0666 without 022 is 0644.
    // It belongs to the whole process, so the old value is put back afterwards.
    mode_t old = umask(022);
    // The result pointer may be null when the caller does not need the stage or the target.
    ASSERT_TRUE(safe_file_replace((d + "/private").c_str(), "b", 1, nullptr));
    ASSERT_TRUE(safe_file_replace((d + "/fresh").c_str(), "c", 1, nullptr));
    umask(old);
    struct stat st;
    ASSERT_EQ(stat((d + "/private").c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions. 0600 shows that the
    // new file took over the old one's mode, not the umask default.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((d + "/fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(SafeFile, ReadsOnlyRegularFilesWithoutBlocking) {
    std::string d = test_scratch_dir("safe_file");
    write_file(d + "/file", "data");
    // Nothing opens this FIFO for writing, so a plain blocking open for reading would hang the
    // test instead of failing it.
    ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("fifo", (d + "/to_fifo").c_str()), 0);
    int err = 0;
    FILE *f = safe_file_open_read((d + "/file").c_str(), "rb", &err);
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    // Eight bytes are asked for and the file holds four, so fread stops at the end and returns 4.
    EXPECT_EQ(fread(buf, 1, sizeof buf, f), 4u);
    fclose(f);
    // The link must be judged by the FIFO behind it, and the empty name stands for the scratch
    // folder itself.
    for (const char *name : {"/fifo", "/to_fifo", ""}) {
        EXPECT_EQ(safe_file_open_read((d + name).c_str(), "rb", &err), nullptr) << name;
        // What is not a regular file gets the module's own code, which has its own text; a missing
        // file gives the usual errno value, ENOENT.
        EXPECT_EQ(err, SAFE_FILE_ENOTREG) << name;
    }
    EXPECT_STREQ(safe_file_error_text(SAFE_FILE_ENOTREG), "not a regular file");
    EXPECT_EQ(safe_file_open_read((d + "/none").c_str(), "rb", &err), nullptr);
    EXPECT_EQ(err, ENOENT);
}

}  // namespace
