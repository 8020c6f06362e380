// Settings store: reading, overrides, rewriting, safe replacement, per-copy
// files.
#include <gtest/gtest.h>

#include <dirent.h>

#include <climits>
#include <map>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/instance.h"
#include "host/settings_file.h"
#include "base/settings.h"
#include "support/test_files.h"

namespace {

// lstat does not follow links, so a dangling link also counts as existing.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Each test gets its own folder and starts with an empty store tied to no file. The path in cfg is
// only a name until a test writes or saves it.
class Settings : public ::testing::Test {
protected:
    std::string dir, cfg;

    void SetUp() override {
        dir = test_scratch_dir("settings");
        cfg = dir + "/qfish.cfg";
        // Unset before cfg_load, which applies ENG_SET even when there is no file to read.
        unsetenv("ENG_SET");
        cfg_load(nullptr);
    }
    void TearDown() override {
        unsetenv("ENG_SET");
        cfg_load(nullptr);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // Loads text as the settings file (with ENG_SET when given) and returns
    // what was logged.
    std::string load(const std::string &text, const char *eng_set = nullptr) {
        write_file(cfg, text);
        // The variable stays set after load() returns, so later cfg_load calls in the same test
        // apply the overrides again.
        if (eng_set) setenv("ENG_SET", eng_set, 1);
        testing::internal::CaptureStderr();
        cfg_load(cfg.c_str());
        return testing::internal::GetCapturedStderr();
    }
};

// Both strings are longer than the store keeps in memory, 47 characters for a key and 111 for a
// value.
const std::string k60(60, 'k');
const std::string v200(200, 'v');

struct LoadCase {
    const char *name;
    std::string file;
    std::string eng_set;  // empty = unset
    std::string key;
    const char *want;  // null = absent
};

TEST_F(Settings, LoadsFileAndOverrides) {
    // The table holds only a pointer to the wanted text, so this string needs a name and must
    // outlive the loop.
    const std::string v111(111, 'v');
    // Limits apply in memory: 60 k's are stored as 47, yet asking with all 60 still finds the
    // entry. The 253 c's after "# " make 255 characters, so "hidden" begins where a read into a
    // 256-byte buffer would break off; the rest must still count as part of the comment. An entry
    // with an empty key is dropped, whether it comes from the file or from ENG_SET.
    const LoadCase cases[] = {
        {"blanks around key and value", "  music_volume \t=   80  \r\n", "", "music_volume", "80"},
        {"comment holding a key", "# music_volume = 5\n  # music_volume = 6\n", "", "music_volume", nullptr},
        {"no equals sign", "music_volume 80\n", "", "music_volume", nullptr},
        {"first = separates", "server = host=1=2\n", "", "server", "host=1=2"},
        {"empty value", "name =\n", "", "name", ""},
        {"empty key ignored", " = 4\n", "", "", nullptr},
        {"last duplicate wins", "window_scale = 2\nx = 1\nwindow_scale = 3\n", "", "window_scale", "3"},
        {"case-sensitive keys", "Volume = 9\n", "", "volume", nullptr},
        {"prefix is another key", "joy_steer_guid = abc\n", "", "joy_steer", nullptr},
        {"last line without newline", "a = 1\nb = 2", "", "b", "2"},
        {"long key cut to 47", k60 + " = 1\n", "", k60.substr(0, 47), "1"},
        {"long key found by its full text", k60 + " = 1\n", "", k60, "1"},
        {"long value cut to 111", "v = " + v200 + "\n", "", "v", v111.c_str()},
        {"long comment stays a comment", "# " + std::string(300, 'c') + " hidden = 1\n", "", std::string(47, 'c'), nullptr},
        {"long comment hides no key", "# " + std::string(253, 'c') + "hidden = 1\n", "", "hidden", nullptr},
        {"override wins over file", "volume = 80\n", "volume=50", "volume", "50"},
        {"override trims blanks, tabs, CR", "", " \tkey \t= val \t\r", "key", "val"},
        {"override keeps inner =", "", "a=b=c", "a", "b=c"},
        {"override of later line", "", "a=1\nb=2\n", "b", "2"},
        {"override with empty key", "", "=5", "", nullptr},
        {"override = past 255 characters", "", std::string(260, 'k') + "=v", std::string(260, 'k'), nullptr},
    };
    for (const LoadCase &c : cases) {
        SCOPED_TRACE(c.name);
        // load() sets ENG_SET but does not clear it, so without this an override would leak into
        // the next case.
        unsetenv("ENG_SET");
        load(c.file, c.eng_set.empty() ? nullptr : c.eng_set.c_str());
        const char *got = cfg_get_str(c.key.c_str());
        if (!c.want) {
            EXPECT_EQ(got, nullptr) << got;
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.want);
        }
    }
}

TEST_F(Settings, OverridesAreLoggedAndStayOutOfTheFile) {
    const std::string file = "# mine\nvolume = 80\n";
    std::string log = load(file, "volume=50\nnoequals");
    // The part without an equals sign is skipped without a log line, and the accepted one is
    // logged with blanks around the sign.
    EXPECT_EQ(log, "[SET] volume = 50 (command line, this run only)\n");
    EXPECT_EQ(cfg_get_int("volume", -1), 50);
    EXPECT_EQ(cfg_get_str("noequals"), nullptr);

    // Another key's change leaves the file's own volume line alone.
    EXPECT_EQ(cfg_set_int("music_volume", 70), 1);
    // The override, 50, is what memory holds, but the file keeps its own 80. A save therefore
    // touches just the line of the key being set.
    EXPECT_EQ(read_file(cfg), file + "music_volume = 70\n");
    // Setting the key itself writes that call's value.
    EXPECT_EQ(cfg_set_int("volume", 60), 1);
    EXPECT_EQ(read_file(cfg), "# mine\nvolume = 60\nmusic_volume = 70\n");

    // Without a file the overrides still apply.
    cfg_load((dir + "/absent.cfg").c_str());
    EXPECT_EQ(cfg_get_int("volume", -1), 50);
    EXPECT_FALSE(exists(dir + "/absent.cfg"));
}

TEST_F(Settings, GetIntConversion) {
    // Only an absent or empty value gives the default, 7. Otherwise the leading decimal number
    // counts: "12abc" is 12, "abc" is 0 and not 7, and "0x10" stops at the x and is 0. Numbers too
    // large for 32 bits stop at INT32_MIN or INT32_MAX.
    const struct {
        const char *value;  // null = key absent
        int32_t want;
    } cases[] = {
        {nullptr, 7}, {"", 7},         {"12abc", 12},    {"abc", 0},
        {"  -5", -5}, {"+3", 3},       {"0x10", 0},      {"-2147483648", INT32_MIN},
        {"99999999999", INT32_MAX},    {"-99999999999", INT32_MIN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(absent)");
        // Empties the store, so the value of the case before cannot stand in for an absent key.
        cfg_load(nullptr);
        if (c.value) cfg_set_mem("n", c.value);
        EXPECT_EQ(cfg_get_int("n", 7), c.want);
    }
}

struct RewriteCase {
    const char *name;
    std::string before;  // "<none>" = no file
    std::string key, value;
    std::string after;
};

TEST_F(Settings, RewriteKeepsCommentsAndOrder) {
    std::string big;
    // Enough comment text to push the last line beyond 16 KB, which a rewrite through a fixed
    // buffer of that size would lose.
    for (int i = 0; i < 500; i++) big += "# comment line " + std::to_string(i) + " ..............................\n";
    big += "late = 1\n";
    ASSERT_GT(big.size(), 20000u);
    // The first line with the key is rewritten as "key = value", dropping its old spacing, and
    // later lines with the same key disappear. A key not found is appended, after completing a
    // last line that lacks its newline. The 9 taken off big is the length of "late = 1" with its
    // newline. Line breaks inside a value become blanks, since otherwise "b = 1" would turn into a
    // setting of its own.
    const RewriteCase cases[] = {
        {"duplicates collapse into the first line",
         "# top\nwindow_scale = 2\nother = 1\nwindow_scale = 3\n", "window_scale", "4",
         "# top\nwindow_scale = 4\nother = 1\n"},
        {"prefix key untouched", "joy_steer_guid = abc\n", "joy_steer", "1",
         "joy_steer_guid = abc\njoy_steer = 1\n"},
        {"comment holding the key kept", "# window_scale = 9\n\n", "window_scale", "4",
         "# window_scale = 9\n\nwindow_scale = 4\n"},
        {"key line with blanks and no spaces", "  window_scale=2\n\twindow_scale\t= 5\n", "window_scale", "4",
         "window_scale = 4\n"},
        {"missing file", "<none>", "k", "v", "k = v\n"},
        {"last line without newline", "a = 1", "b", "2", "a = 1\nb = 2\n"},
        {"replaced last line without newline", "a = 1\nb = 2", "b", "3", "a = 1\nb = 3\n"},
        {"over-long key and value written whole", "", k60, v200, k60 + " = " + v200 + "\n"},
        {"long comment copied whole", "# " + std::string(600, 'c') + " k = 1\nk = 2\n", "k", "3",
         "# " + std::string(600, 'c') + " k = 1\nk = 3\n"},
        {"nothing cut after 16 KB", big, "late", "2", big.substr(0, big.size() - 9) + "late = 2\n"},
        {"line breaks in a value stay on one line", "", "name", "a\nb = 1\rc", "name = a b = 1 c\n"},
    };
    for (const RewriteCase &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(cfg.c_str());
        if (c.before != "<none>") write_file(cfg, c.before);
        cfg_load(cfg.c_str());
        EXPECT_EQ(cfg_set_str(c.key.c_str(), c.value.c_str()), 1);
        EXPECT_EQ(read_file(cfg), c.after);
        // The new text goes through a temporary file, which must not be left behind after a
        // successful save.
        EXPECT_FALSE(exists(cfg + ".tmp"));
        // What is in memory reads back the same after a reload.
        std::string mem = cfg_get_str(c.key.c_str());
        cfg_load(cfg.c_str());
        ASSERT_NE(cfg_get_str(c.key.c_str()), nullptr);
        EXPECT_EQ(cfg_get_str(c.key.c_str()), mem);
    }
}

TEST_F(Settings, SetIntFormatsAndKeepsMode) {
    write_file(cfg, "x = 1\n");
    // A replaced file is a new file, which would get default permissions unless the save carries
    // the old mode over.
    ASSERT_EQ(chmod(cfg.c_str(), 0600), 0);
    cfg_load(cfg.c_str());
    EXPECT_EQ(cfg_set_int("x", -42), 1);
    EXPECT_EQ(read_file(cfg), "x = -42\n");
    EXPECT_EQ(cfg_get_int("x", 0), -42);
    struct stat st;
    ASSERT_EQ(stat(cfg.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(Settings, SymlinkedFileIsReplacedBehindTheLink) {
    std::string real = dir + "/real.cfg";
    write_file(real, "a = 1\n");
    // The link target is relative and so resolves against the folder of the link, not the working
    // directory.
    ASSERT_EQ(symlink("real.cfg", cfg.c_str()), 0);
    cfg_load(cfg.c_str());
    EXPECT_EQ(cfg_set_str("a", "2"), 1);
    struct stat st;
    ASSERT_EQ(lstat(cfg.c_str(), &st), 0);
    // Renaming the new file onto the link's own path would turn the link into a regular file and
    // leave real.cfg with the old value.
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(real), "a = 2\n");
}

TEST_F(Settings, MemoryOnlyWritesNothing) {
    // Working inside the empty scratch folder makes a stray write to a relative path show up in
    // the listing below.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // The cast gives both entries the same type, which a braced list in a for loop needs.
    for (const char *path : {(const char *)nullptr, ""}) {
        cfg_load(path);
        // 0 means nothing was saved to a file; the value is still set, as the reads below show.
        EXPECT_EQ(cfg_set_str("window_scale", "3"), 0);
        EXPECT_EQ(cfg_set_int("volume", 5), 0);
        // Kept in memory for this run.
        EXPECT_STREQ(cfg_get_str("window_scale"), "3");
        EXPECT_EQ(cfg_get_int("volume", 0), 5);
    }
    // ls -A also lists hidden names, so a leftover dot file would fail this too.
    EXPECT_EQ(system("test -z \"$(ls -A .)\""), 0) << "a file was written";
    // Leaves the scratch folder before TearDown deletes it.
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(Settings, TableHoldsAtMost160Keys) {
    cfg_load(cfg.c_str());
    for (int i = 0; i < 160; i++) cfg_set_mem(("key" + std::to_string(i)).c_str(), "1");
    EXPECT_EQ(cfg_store.count, 160);
    // A full table still accepts new values for keys it already has; only a new key is turned
    // away, without any effect on the count.
    cfg_set_mem("key5", "changed");
    EXPECT_STREQ(cfg_get_str("key5"), "changed");
    cfg_set_mem("extra", "1");
    EXPECT_EQ(cfg_store.count, 160);
    EXPECT_EQ(cfg_get_str("extra"), nullptr);
    // The file still takes the extra key's line.
    EXPECT_EQ(cfg_set_str("extra", "2"), 1);
    EXPECT_EQ(read_file(cfg), "extra = 2\n");
    EXPECT_EQ(cfg_get_str("extra"), nullptr);
}

TEST_F(Settings, FailedWriteKeepsTheOldFile) {
    const std::string old = "# keep me\nwindow_scale = 2\n" + std::string(2000, '#') + "\n";
    const struct {
        const char *name;
        void (*prepare)(const std::string &dir, const std::string &cfg);
        bool has_old;  // the path holds the old file, which must stay
    } cases[] = {
        {"path through a regular file",
         [](const std::string &dir, const std::string &) { write_file(dir + "/plain", "x"); }, false},
        {"folder removed", [](const std::string &dir, const std::string &) {}, false},
        {"settings path is a folder",
         [](const std::string &, const std::string &cfg) { ASSERT_EQ(mkdir(cfg.c_str(), 0755), 0); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string sub = dir + "/case";
        // Starts each case with an empty folder, since a plain file or a folder from the case
        // before would change the outcome.
        ASSERT_EQ(system(("rm -rf '" + sub + "' && mkdir '" + sub + "'").c_str()), 0);
        std::string path = sub + "/qfish.cfg";
        // A path that runs through a regular file cannot be opened or created, so the save has
        // nowhere to put its temporary file.
        if (strcmp(c.name, "path through a regular file") == 0) path = sub + "/plain/qfish.cfg";
        if (c.has_old) write_file(path, old);
        c.prepare(sub, path);
        cfg_load(path.c_str());
        if (strcmp(c.name, "folder removed") == 0) {
            // Removed only after loading, so the load sees an ordinary folder and the save is the
            // step that fails.
            ASSERT_EQ(rmdir(sub.c_str()), 0);
        }
        // The save reports 0, but the new value still applies in memory for the rest of the run.
        EXPECT_EQ(cfg_set_int("window_scale", 4), 0);
        EXPECT_EQ(cfg_get_int("window_scale", 0), 4);
        if (c.has_old) {
            EXPECT_EQ(read_file(path), old);
        }
    }
}

// Runs one save in a child whose file-size limit is below the new file's
// size, so the write or flush of the temporary file fails part-way.
TEST_F(Settings, ShortWriteKeepsTheOldFile) {
    const std::string old = "window_scale = 2\n";
    // The file is 118 bytes and the rewritten one would be 217, both above the limit of 64 set in
    // the child.
    write_file(cfg, old + std::string(100, '#') + "\n");
    const std::string before = read_file(cfg);
    // The limit holds for a whole process, and an unprivileged process cannot raise its hard limit
    // again, so it must not be set in the test runner itself.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default SIGXFSZ kills the process. Ignored, it lets the write return an error, which
        // is the path under test.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {64, 64};
        setrlimit(RLIMIT_FSIZE, &lim);
        cfg_load(cfg.c_str());
        int r = cfg_set_str("window_scale", std::string(100, '4').c_str());
        // Only the exit status carries the result to the parent. _exit skips the exit handlers and
        // buffered output inherited from the test runner.
        _exit(r == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reported success";
    EXPECT_EQ(read_file(cfg), before);
    // A failed save also has to clear away its partly written temporary file.
    EXPECT_FALSE(exists(cfg + ".tmp"));
}

// A child saves over and over and is killed at random moments; the file must
// always be one of the complete files.
TEST_F(Settings, KilledSaveLeavesACompleteFile) {
    std::string head;
    // Two thousand lines make each save take longer, so that a kill has a fair chance of landing
    // in the middle of one.
    for (int i = 0; i < 2000; i++) head += "# line " + std::to_string(i) + "\n";
    const std::string file_a = head + "k = " + std::string(100, 'a') + "\n";
    const std::string file_b = head + "k = " + std::string(100, 'b') + "\n";
    // The fixed seed repeats the same delays in each run, although where a kill lands still
    // depends on scheduling.
    std::mt19937 rng(12345);
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        write_file(cfg, file_a);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            cfg_load(cfg.c_str());
            for (unsigned n = 0;; n++) {
                // Even rounds write b and odd rounds a, so saves keep alternating between the two
                // complete texts. The loop has no end of its own; the parent's SIGKILL stops it.
                cfg_set_str("k", std::string(100, (n & 1) ? 'a' : 'b').c_str());
                // One byte after the first save tells the parent that loading is over and saving
                // is under way. Without it a short delay could kill the child before it had saved
                // at all.
                if (n == 0 && write(fds[1], "x", 1) != 1) _exit(2);
            }
        }
        // The parent closes its copy of the write end, so that if the child dies early the read
        // returns 0 and fails the assertion instead of waiting for ever.
        close(fds[1]);
        char c;
        ASSERT_EQ(read(fds[0], &c, 1), 1);
        close(fds[0]);
        // Waits between 0 and 3 milliseconds, so the kills are spread over different stages of a
        // save.
        usleep(std::uniform_int_distribution<int>(0, 3000)(rng));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        std::string got = read_file(cfg);
        EXPECT_TRUE(got == file_a || got == file_b) << "size " << got.size();
    }
}

TEST_F(Settings, PerCopyFileFromBase) {
    const std::string base =
        "gun_device = /dev/input/event3\n  gun_device = indented\ngun_device_b = x\n# gun_device\nwindow_scale = 2\n";
    // The copy leaves out lines that begin with gun_device in the first column, which takes
    // gun_device_b along as well. The indented line and the comment do not begin that way and
    // stay.
    const std::string want = "  gun_device = indented\n# gun_device\nwindow_scale = 2\n";
    char old_cwd[1024];
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    // The settings paths used here are bare file names, so they resolve in the working directory;
    // the old one is restored at the end.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // An unset instance and "1" both use the base file. For "3" a copy is made and logged only
    // when the base exists and the copy does not: an existing copy keeps its "mine = 1", and
    // without a base the path is still returned but no file appears.
    const struct {
        const char *instance;  // null = unset
        bool base_file, copy_file;
        const char *want_path;
        const char *want_log;
        std::string want_copy;  // content of want_path afterwards
    } cases[] = {
        {"3", true, false, "qfish_3.cfg", "[HOST] qfish_3.cfg made from qfish.cfg\n", want},
        {"3", true, true, "qfish_3.cfg", "", "mine = 1\n"},
        {"3", false, false, "qfish_3.cfg", "", "<none>"},
        {nullptr, true, false, "qfish.cfg", "", base},
        {"1", true, false, "qfish.cfg", "", base},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.instance ? c.instance : "unset") + (c.base_file ? " base" : "") +
                     (c.copy_file ? " copy" : ""));
        ASSERT_EQ(system("rm -f qfish*.cfg"), 0);
        if (c.base_file) write_file("qfish.cfg", base);
        if (c.copy_file) write_file("qfish_3.cfg", "mine = 1\n");
        if (c.instance) setenv("QP7_INSTANCE", c.instance, 1);
        else unsetenv("QP7_INSTANCE");
        // Has to follow the change of QP7_INSTANCE, as the suffix is worked out from the
        // environment here and used by cfg_prepare_path below.
        host_instance_suffix_init();
        char path[64];
        testing::internal::CaptureStderr();
        EXPECT_STREQ(cfg_prepare_path(path, sizeof path), c.want_path);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.want_log);
        if (c.want_copy == "<none>") {
            EXPECT_FALSE(exists(c.want_path));
        } else {
            EXPECT_EQ(read_file(c.want_path), c.want_copy);
        }
        EXPECT_FALSE(exists(std::string(c.want_path) + ".tmp"));
        if (c.base_file) {
            EXPECT_EQ(read_file("qfish.cfg"), base);
        }
    }
    // The made copy loads like any settings file.
    setenv("QP7_INSTANCE", "3", 1);
    host_instance_suffix_init();
    write_file("qfish.cfg", base);
    char path[64];
    testing::internal::CaptureStderr();
    cfg_load(cfg_prepare_path(path, sizeof path));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(cfg_get_int("window_scale", 0), 2);
    EXPECT_STREQ(cfg_get_str("gun_device"), "indented");
    // Clears the variable and works the suffix out again, so that later tests do not run as
    // instance 3.
    unsetenv("QP7_INSTANCE");
    host_instance_suffix_init();
    ASSERT_EQ(chdir(old_cwd), 0);
}

// Every file under dir: name -> content, or "-> target" for a link, or
// "<fifo>" / "<dir>".
std::map<std::string, std::string> folder_state(const std::string &dir, const std::string &sub = "") {
    std::map<std::string, std::string> out;
    DIR *d = opendir((dir + "/" + sub).c_str());
    if (!d) return out;
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        std::string rel = sub.empty() ? n : sub + "/" + n;
        std::string full = dir + "/" + rel;
        struct stat st;
        // lstat describes a link itself; stat would report its target and hide whether the link
        // had been replaced.
        if (lstat(full.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            char buf[512];
            ssize_t k = readlink(full.c_str(), buf, sizeof buf);
            // readlink does not terminate the text with a zero, so the returned length decides how
            // much of buf is used.
            out[rel] = "-> " + std::string(buf, k > 0 ? (size_t)k : 0);
        } else if (S_ISDIR(st.st_mode)) {
            out[rel] = "<dir>";
            for (auto &kv : folder_state(dir, rel)) out[kv.first] = kv.second;
        } else if (S_ISFIFO(st.st_mode)) {
            // A FIFO is noted by type and not read, because opening one with no writer would
            // block.
            out[rel] = "<fifo>";
        } else {
            out[rel] = read_file(full);
        }
    }
    closedir(d);
    return out;
}

// Files from outside around the settings file: every case ends promptly (a
// child with a generous time limit), says what it says, and changes nothing
// but the settings file it is meant to write.
TEST_F(Settings, FilesFromOutsideAreHandledSafely) {
    const std::string note = "a bystander's text\n";
    struct Case {
        const char *name;
        void (*prepare)(const std::string &dir);
        int want_set;      // cfg_set_str's result
        const char *log;   // what cfg_load logs, "%P" for the settings path
        std::map<std::string, std::string> changed;  // files that change, with their new content
    };
    // Something already sitting at the .tmp name must be unchanged after the save: the link still
    // points at other.txt, whose text is intact, and the stale file still holds "half a fi". With
    // a link at the settings path, the target is written and the link stays, even when the target
    // does not exist yet. A FIFO or folder there is refused with a log line, and setting a value
    // returns 0.
    const Case cases[] = {
        {"a planted temporary link",
         [](const std::string &d) {
             write_file(d + "/qfish.cfg", "a = 1\n");
             write_file(d + "/other.txt", "a bystander's text\n");
             symlink("other.txt", (d + "/qfish.cfg.tmp").c_str());
         },
         1, "", {{"qfish.cfg", "a = 2\n"}}},
        {"a stale temporary file",
         [](const std::string &d) {
             write_file(d + "/qfish.cfg", "a = 1\n");
             write_file(d + "/qfish.cfg.tmp", "half a fi");
         },
         1, "", {{"qfish.cfg", "a = 2\n"}}},
        {"a dangling link", [](const std::string &d) {
             mkdir((d + "/synced").c_str(), 0755);
             symlink("synced/qfish.cfg", (d + "/qfish.cfg").c_str());
         },
         1, "", {{"synced/qfish.cfg", "a = 2\n"}}},
        {"a link to a file", [](const std::string &d) {
             write_file(d + "/synced/qfish.cfg", "# mine\na = 1\n");
             symlink("synced/qfish.cfg", (d + "/qfish.cfg").c_str());
         },
         1, "", {{"synced/qfish.cfg", "# mine\na = 2\n"}}},
        {"a FIFO", [](const std::string &d) { mkfifo((d + "/qfish.cfg").c_str(), 0644); }, 0,
         "[SET] %P is not a regular file: the settings start at their defaults and are not saved in this run\n",
         {}},
        {"a link to a FIFO", [](const std::string &d) {
             mkfifo((d + "/pipe").c_str(), 0644);
             symlink("pipe", (d + "/qfish.cfg").c_str());
         },
         0,
         "[SET] %P is not a regular file: the settings start at their defaults and are not saved in this run\n",
         {}},
        {"a folder", [](const std::string &d) { mkdir((d + "/qfish.cfg").c_str(), 0755); }, 0,
         "[SET] %P is not a regular file: the settings start at their defaults and are not saved in this run\n",
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string sub = dir + "/case";
        ASSERT_EQ(system(("rm -rf '" + sub + "' && mkdir '" + sub + "'").c_str()), 0);
        c.prepare(sub);
        // Taken after prepare and before the child runs, so a difference later can come only from
        // the load and the save.
        std::map<std::string, std::string> before = folder_state(sub);
        std::string path = sub + "/qfish.cfg";
        // Placed beside the case folder and not in it, otherwise the log file itself would appear
        // in the comparison.
        std::string err_path = dir + "/child.err";
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A child stuck on opening a FIFO is killed by SIGALRM, and the parent then reports
            // the signal instead of hanging in waitpid.
            alarm(300);
            // The child's messages go to a file because it shares no memory with the parent, which
            // reads them after the exit.
            freopen(err_path.c_str(), "w", stderr);
            cfg_load(path.c_str());
            int r = cfg_set_str("a", "2");
            // A FIFO also never blocks the copy made for a second copy.
            if (strcmp(c.name, "a FIFO") == 0 && cfg_make_copy_file((sub + "/copy.cfg").c_str(), path.c_str()))
                r = 9;
            // _exit does not flush stdio buffers, so without this the log could be lost.
            fflush(stderr);
            _exit(r);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), c.want_set);
        std::string log = c.log;
        size_t at = log.find("%P");
        if (at != std::string::npos) log.replace(at, 2, path);
        EXPECT_EQ(read_file(err_path), log);
        // The expected state is the snapshot with the named files replaced, so an extra, missing
        // or altered file fails the comparison.
        std::map<std::string, std::string> want = before;
        for (const auto &kv : c.changed) want[kv.first] = kv.second;
        EXPECT_EQ(folder_state(sub), want);
    }
}

// The rewrite tests a line against the key only as far as the line goes:
// keys of every length against short and empty lines (clean under ASan).
TEST_F(Settings, KeysLongerThanTheLines) {
    // None of these lines holds a key made only of k's: the last has 46 of them but no equals
    // sign. Every tested key must therefore be appended and leave the lines as they were.
    const std::string lines = "\n \na\n=\nab = 1\n#\n\t\n" + std::string(46, 'k') + "\n";
    // 47 characters is the longest key memory keeps whole, 48 is one more, and 200 is far longer
    // than any line here.
    for (size_t len : {1u, 47u, 48u, 200u}) {
        SCOPED_TRACE(len);
        std::string key(len, 'k');
        write_file(cfg, lines);
        cfg_load(cfg.c_str());
        EXPECT_EQ(cfg_set_str(key.c_str(), "v"), 1);
        EXPECT_EQ(read_file(cfg), lines + key + " = v\n");
        // Setting the key a second time must find the line just written and replace it, which
        // shows that the whole key is compared in the file, even the 200-character one that memory
        // shortens.
        EXPECT_EQ(cfg_set_str(key.c_str(), "w"), 1);
        EXPECT_EQ(read_file(cfg), lines + key + " = w\n");
        // The file is emptied without a reload. The next save holds only its own line, because a
        // rewrite starts from what is on disk and not from the lines seen at load time.
        write_file(cfg, "");
        EXPECT_EQ(cfg_set_str(key.c_str(), "x"), 1);
        EXPECT_EQ(read_file(cfg), key + " = x\n");
    }
}

TEST(SettingsTrim, RemovesAllWhiteSpace) {
    // An array and not a literal, since cfg_trim takes text that may be changed in place. The
    // blank between a and b has to survive.
    char text[] = " \t\n\v\f\r a b \t\n\v\f\r ";
    EXPECT_STREQ(cfg_trim(text), "a b");
    // With nothing but blanks, trimming from the two ends meets in the middle and must stop at an
    // empty string.
    char blank[] = " \t ";
    EXPECT_STREQ(cfg_trim(blank), "");
}

}  // namespace
