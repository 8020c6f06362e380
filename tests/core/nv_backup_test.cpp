// Backup RAM file: load rules, saving only when changed, the 300-frame
// schedule, failures, and whole files under SIGKILL. Each case runs in a
// fresh child process (the path is chosen once per run).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "core/board_bus.h"
#include "core/cpu_exceptions.h"
#include "core/cpu_state.h"
#include "core/frame_driver.h"
#include "core/nv_backup.h"
#include "support/self_child.h"
#include "support/test_files.h"
#include "support/wait_for.h"

namespace {

constexpr size_t kSize = 0x10000;

uint8_t *backup_ram() { return board_vram_ptr(0x06000000); }

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Data of version k: its number in the first four bytes, a pattern after.
std::string version_data(uint32_t k) {
    std::string d(kSize, '\0');
    d[0] = (char)(k >> 24); d[1] = (char)(k >> 16); d[2] = (char)(k >> 8); d[3] = (char)k;
    for (size_t i = 4; i < kSize; i++) d[i] = (char)(k * 31 + i * 13 + (i >> 9));
    return d;
}

// A backup file: magic, data, big-endian byte sum; `tail` bytes cut or added.
std::string backup_file(const std::string &data, const char *magic = "QP7BKUP1") {
    uint32_t sum = 0;
    for (unsigned char c : data) sum += c;
    std::string f(magic, 8);
    f += data;
    f += (char)(sum >> 24); f += (char)(sum >> 16); f += (char)(sum >> 8); f += (char)sum;
    return f;
}

// Checks a whole, good file; gives its version number (or -1).
long file_version(const std::string &path) {
    std::string f = read_file(path);
    if (f.size() != kSize + 12 || f.compare(0, 8, "QP7BKUP1") != 0) return -1;
    std::string data = f.substr(8, kSize);
    if (backup_file(data) != f) return -1;
    uint32_t k = (uint32_t)(uint8_t)data[0] << 24 | (uint32_t)(uint8_t)data[1] << 16 |
                 (uint32_t)(uint8_t)data[2] << 8 | (uint8_t)data[3];
    return data == version_data(k) ? (long)k : -1;
}

void fill_ram(uint32_t k) {
    std::string d = version_data(k);
    memcpy(backup_ram(), d.data(), kSize);
}

struct LoadRow {
    const char *name;
    const char *file;      // file name written in the folder, or null
    std::string content;   // its bytes
    std::vector<std::string> env;
    bool window;
    const char *want_err;  // with "%D" for the folder
    bool loads;            // the RAM holds version 7 afterwards
    const char *saved_to;  // the file a changed RAM is saved to, or null
    const char *kept_as = nullptr;  // where a file that was not loaded is moved before the save
};

std::string good = backup_file(version_data(7));

// The names in a folder, sorted.
std::vector<std::string> only_files(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<LoadRow> load_rows() {
    std::string cut_sum = good;
    cut_sum.back() ^= 1;
    return {
        {"good file", "b.nv", good, {"QP7_BACKUP=b.nv"}, false,
         "[NV] backup RAM loaded from b.nv\n", true, "b.nv"},
        {"bytes after the checksum", "b.nv", good + "extra", {"QP7_BACKUP=b.nv"}, false,
         "[NV] backup RAM loaded from b.nv\n", true, "b.nv"},
        {"last byte wrong", "b.nv", cut_sum, {"QP7_BACKUP=b.nv"}, false,
         "[NV] b.nv is damaged or not ours: ignored (the backup RAM starts blank)\n", false, "b.nv",
         "b.nv.bad"},
        {"foreign magic", "b.nv", backup_file(version_data(7), "QP7BKUP2"), {"QP7_BACKUP=b.nv"},
         false, "[NV] b.nv is damaged or not ours: ignored (the backup RAM starts blank)\n", false,
         "b.nv", "b.nv.bad"},
        {"ends inside the data", "b.nv", good.substr(0, 30000), {"QP7_BACKUP=b.nv"}, false,
         "[NV] b.nv is damaged or not ours: ignored (the backup RAM starts blank)\n", false, "b.nv",
         "b.nv.bad"},
        {"no checksum", "b.nv", good.substr(0, kSize + 8), {"QP7_BACKUP=b.nv"}, false,
         "[NV] b.nv is damaged or not ours: ignored (the backup RAM starts blank)\n", false, "b.nv",
         "b.nv.bad"},
        {"no file", nullptr, "", {"QP7_BACKUP=b.nv"}, false,
         "[NV] no b.nv yet: the backup RAM starts blank (the game sets its defaults)\n", false,
         "b.nv"},
        {"headless without a path", "qfish_backup.nv", good, {}, false, "", false, nullptr},
        {"headless, empty path", "qfish_backup.nv", good, {"QP7_BACKUP="}, false, "", false,
         nullptr},
        {"window: default name", "qfish_backup.nv", good, {}, true,
         "[NV] backup RAM loaded from qfish_backup.nv\n", true, "qfish_backup.nv"},
        {"copy 2 starts from copy 1", "qfish_backup.nv", good, {"QP7_INSTANCE=2"}, true,
         "[NV] no qfish_2_backup.nv yet: starting from qfish_backup.nv\n"
         "[NV] backup RAM loaded from qfish_backup.nv\n",
         true, "qfish_2_backup.nv"},
        {"copy 2 from a damaged copy 1", "qfish_backup.nv", cut_sum, {"QP7_INSTANCE=2"}, true,
         "[NV] no qfish_2_backup.nv yet: starting from qfish_backup.nv\n"
         "[NV] qfish_backup.nv is damaged or not ours: ignored (the backup RAM starts blank)\n",
         false, "qfish_2_backup.nv"},
        {"copy 2, empty path: no fallback", "qfish_backup.nv", good,
         {"QP7_INSTANCE=2", "QP7_BACKUP="}, true,
         "[NV] no qfish_2_backup.nv yet: the backup RAM starts blank (the game sets its defaults)\n",
         false, "qfish_2_backup.nv"},
        {"copy 2, own file", "qfish_2_backup.nv", good, {"QP7_INSTANCE=2"}, true,
         "[NV] backup RAM loaded from qfish_2_backup.nv\n", true, "qfish_2_backup.nv"},
    };
}

std::vector<std::string> expected_files(const LoadRow &row) {
    std::vector<std::string> names;
    for (const char *n : {row.file, row.saved_to, row.kept_as})
        if (n && std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    std::sort(names.begin(), names.end());
    return names;
}

TEST(BackupRam, LoadRulesAndTheFirstSave) {
    if (!backup_ram()) GTEST_SKIP() << "needs the board's backup RAM";
    std::vector<LoadRow> rows = load_rows();
    if (const char *mode = test_child_mode()) {
        const LoadRow &row = rows[atoi(mode)];
        child_check(chdir(getenv("QP7_TEST_DIR")) == 0, "chdir");
        nv_load(row.window);
        std::string ram((const char *)backup_ram(), kSize);
        child_check(ram == (row.loads ? version_data(7) : std::string(kSize, '\0')), "RAM");
        nv_save();   // unchanged since the load: nothing at all
        fputs("--\n", stderr);
        fill_ram(9);
        nv_save();
        nv_save();   // saved once: unchanged again
        exit(0);
    }
    for (size_t i = 0; i < rows.size(); i++) {
        const LoadRow &row = rows[i];
        std::string dir = test_scratch_dir("nv");
        if (row.file) write_file(dir + "/" + row.file, row.content);
        std::vector<std::string> env = row.env;
        env.push_back("QP7_TEST_DIR=" + dir);
        ChildRun r = run_self_child(std::to_string(i).c_str(), env);
        EXPECT_EQ(r.status, 0) << row.name << "\n" << r.err;
        std::string want = std::string(row.want_err) + "--\n";
        if (row.kept_as)
            want += std::string("[NV] ") + row.file + " was not loaded: kept as " + row.kept_as + "\n";
        if (row.saved_to) want += std::string("[NV] backup RAM saved to ") + row.saved_to + "\n";
        EXPECT_EQ(r.err, want) << row.name;
        if (row.saved_to) {
            EXPECT_EQ(file_version(dir + "/" + row.saved_to), 9) << row.name;
        }
        if (row.kept_as) {
            EXPECT_EQ(read_file(dir + "/" + row.kept_as), row.content) << row.name << ": not kept";
        } else if (row.file && (!row.saved_to || strcmp(row.file, row.saved_to) != 0)) {
            EXPECT_EQ(read_file(dir + "/" + row.file), row.content) << row.name << ": source changed";
        }
        EXPECT_EQ(only_files(dir), expected_files(row)) << row.name;
    }
}

TEST(BackupRam, SavedAtFrames300And600OnlyWhenChanged) {
    if (!backup_ram()) GTEST_SKIP() << "needs the board's backup RAM";
    if (test_child_mode()) {
        child_check(chdir(getenv("QP7_TEST_DIR")) == 0, "chdir");
        nv_load(false);
        for (uint32_t f = 1; f <= 950; f++) {
            if (f == 100) fill_ram(1);
            if (f == 450) fill_ram(2);
            board_frame_counter = f;
            host_session_frame(f);
            long v = exists("b.nv") ? file_version("b.nv") : -2;
            long want = f < 300 ? -2 : f < 600 ? 1 : 2;
            child_check(v == want, "frame %u: file version %ld, want %ld", f, v, want);
        }
        exit(0);
    }
    std::string dir = test_scratch_dir("nv");
    ChildRun r = run_self_child("frames", {"QP7_BACKUP=b.nv", "QP7_TEST_DIR=" + dir});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(drop_lines(r.err, "[SUB] "),
              "[NV] no b.nv yet: the backup RAM starts blank (the game sets its defaults)\n"
              "[NV] backup RAM saved to b.nv\n[NV] backup RAM saved to b.nv\n");
}

// Temporary names carry the process id: "<name>.tmp-N" in messages.
std::string plain_temp_names(std::string text) {
    return std::regex_replace(text, std::regex("\\.tmp-[0-9]+-[0-9]+"), ".tmp-N");
}

TEST(BackupRam, SaveFailures) {
    if (!backup_ram()) GTEST_SKIP() << "needs the board's backup RAM";
    if (const char *mode = test_child_mode()) {
        child_check(chdir(getenv("QP7_TEST_DIR")) == 0, "chdir");
        nv_load(false);
        struct rlimit was;
        getrlimit(RLIMIT_FSIZE, &was);
        if (strcmp(mode, "fsize") == 0) {
            // The first save meets a file size limit; the later ones do not.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit small = was;
            small.rlim_cur = 1000;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        for (uint32_t k = 1; k <= 3; k++) {
            fill_ram(k);
            nv_save();
            setrlimit(RLIMIT_FSIZE, &was);
        }
        if (strcmp(mode, "no-save") == 0) {
            cpu_no_save = 1;
            fill_ram(4);
            nv_save();
        }
        exit(0);
    }
    std::string dir = test_scratch_dir("nv");
    write_file(dir + "/plain", "x");
    mkdir((dir + "/adir").c_str(), 0755);
    auto blank = [](const std::string &p) {
        return "[NV] no " + p + " yet: the backup RAM starts blank (the game sets its defaults)\n";
    };

    struct Row { const char *mode; std::string path; std::string err; };
    const Row rows[] = {
        {"fail", "plain/b.nv", blank("plain/b.nv") + "[NV] cannot write plain/b.nv.tmp-*: Not a directory\n"},
        {"fail", "adir",
         "[NV] cannot read adir: not a regular file: the backup RAM starts blank and is not saved in this run\n"},
        {"fsize", "full.nv",
         blank("full.nv") + "[NV] writing full.nv.tmp-N failed: File too large\n"
                            "[NV] backup RAM saved to full.nv\n[NV] backup RAM saved to full.nv\n"},
        {"no-save", "c.nv",
         blank("c.nv") + "[NV] backup RAM saved to c.nv\n[NV] backup RAM saved to c.nv\n"
                         "[NV] backup RAM saved to c.nv\n"},
    };
    for (const Row &row : rows) {
        ChildRun r = run_self_child(row.mode, {"QP7_BACKUP=" + row.path, "QP7_TEST_DIR=" + dir});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(plain_temp_names(r.err), row.err) << row.path;
    }
    EXPECT_EQ(file_version(dir + "/c.nv"), 3);          // the fatal stop's change not saved
    EXPECT_EQ(file_version(dir + "/full.nv"), 3);       // retried after the failed write
    // Nothing else: no temporary file is left behind.
    EXPECT_EQ(only_files(dir), (std::vector<std::string>{"adir", "c.nv", "full.nv", "plain"}));
    EXPECT_EQ(only_files(dir + "/adir"), std::vector<std::string>{});
}

// Files around the backup name that are not a backup file of ours: each is
// kept byte for byte (link targets included), and each case ends promptly.
TEST(BackupRam, FilesThatAreNotOursAreNeverLost) {
    if (!backup_ram()) GTEST_SKIP() << "needs the board's backup RAM";
    if (test_child_mode()) {
        alarm(300);
        child_check(chdir(getenv("QP7_TEST_DIR")) == 0, "chdir");
        if (getenv("QP7_TEST_NOBODY") && geteuid() == 0) {
            child_check(setgid(65534) == 0 && setuid(65534) == 0, "setuid");
        }
        nv_load(false);
        fill_ram(9);
        nv_save();
        fill_ram(10);
        nv_save();
        exit(0);
    }
    const std::string note = "my notes\n";
    struct Row {
        const char *name;
        const char *backup;                          // QP7_BACKUP
        std::function<void(const std::string &)> make;
        const char *err;                             // "%D" for nothing
        std::vector<std::pair<std::string, std::string>> after;  // file -> content ("" = absent, "*" = version 10)
        bool nobody = false;
    };
    const std::vector<Row> rows = {
        {"a text file", "notes.txt",
         [&](const std::string &d) { write_file(d + "/notes.txt", note); },
         "[NV] notes.txt is damaged or not ours: ignored (the backup RAM starts blank)\n"
         "[NV] notes.txt was not loaded: kept as notes.txt.bad\n"
         "[NV] backup RAM saved to notes.txt\n[NV] backup RAM saved to notes.txt\n",
         {{"notes.txt.bad", note}, {"notes.txt", "*"}}},
        {"a damaged file with a .bad beside it", "b.nv",
         [&](const std::string &d) {
             write_file(d + "/b.nv", good.substr(0, 100));
             write_file(d + "/b.nv.bad", note);
         },
         "[NV] b.nv is damaged or not ours: ignored (the backup RAM starts blank)\n"
         "[NV] b.nv was not loaded: kept as b.nv.bad2\n"
         "[NV] backup RAM saved to b.nv\n[NV] backup RAM saved to b.nv\n",
         {{"b.nv.bad", note}, {"b.nv.bad2", good.substr(0, 100)}, {"b.nv", "*"}}},
        {"a link to a good file", "link.nv",
         [&](const std::string &d) {
             write_file(d + "/real/b.nv", good);
             symlink("real/b.nv", (d + "/link.nv").c_str());
         },
         "[NV] backup RAM loaded from link.nv\n"
         "[NV] backup RAM saved to link.nv\n[NV] backup RAM saved to link.nv\n",
         {{"real/b.nv", "*"}}},
        {"a dangling link", "link.nv",
         [&](const std::string &d) {
             mkdir((d + "/real").c_str(), 0755);
             symlink("real/b.nv", (d + "/link.nv").c_str());
         },
         "[NV] no link.nv yet: the backup RAM starts blank (the game sets its defaults)\n"
         "[NV] backup RAM saved to link.nv\n[NV] backup RAM saved to link.nv\n",
         {{"real/b.nv", "*"}}},
        {"a link to a damaged file", "link.nv",
         [&](const std::string &d) {
             write_file(d + "/real/b.nv", note);
             symlink("real/b.nv", (d + "/link.nv").c_str());
         },
         "[NV] link.nv is damaged or not ours: ignored (the backup RAM starts blank)\n"
         "[NV] real/b.nv was not loaded: kept as real/b.nv.bad\n"
         "[NV] backup RAM saved to link.nv\n[NV] backup RAM saved to link.nv\n",
         {{"real/b.nv.bad", note}, {"real/b.nv", "*"}}},
        {"a planted temporary link", "b.nv",
         [&](const std::string &d) {
             write_file(d + "/b.nv", backup_file(version_data(7)));
             write_file(d + "/notes.txt", note);
             symlink("notes.txt", (d + "/b.nv.tmp").c_str());
         },
         "[NV] backup RAM loaded from b.nv\n"
         "[NV] backup RAM saved to b.nv\n[NV] backup RAM saved to b.nv\n",
         {{"notes.txt", note}, {"b.nv", "*"}}},
        {"a FIFO", "fifo.nv",
         [&](const std::string &d) { mkfifo((d + "/fifo.nv").c_str(), 0644); },
         "[NV] cannot read fifo.nv: not a regular file: the backup RAM starts blank and is not "
         "saved in this run\n",
         {}},
        {"a file that cannot be read", "b.nv",
         [&](const std::string &d) {
             write_file(d + "/b.nv", good);
             chmod((d + "/b.nv").c_str(), 0);
             chmod(d.c_str(), 0777);
         },
         "[NV] cannot read b.nv: Permission denied: the backup RAM starts blank and is not saved "
         "in this run\n",
         {{"b.nv", good}}, true},
    };
    for (size_t i = 0; i < rows.size(); i++) {
        const Row &row = rows[i];
        std::string dir = test_scratch_dir("nv");
        row.make(dir);
        std::vector<std::string> before = only_files(dir);
        std::vector<std::string> env = {"QP7_BACKUP=" + std::string(row.backup), "QP7_TEST_DIR=" + dir};
        if (row.nobody) env.push_back("QP7_TEST_NOBODY=1");
        ChildRun r = run_self_child(std::to_string(i).c_str(), env);
        EXPECT_EQ(r.status, 0) << row.name << "\n" << r.err;
        EXPECT_EQ(r.err, row.err) << row.name;
        for (const auto &[file, want] : row.after) {
            std::string path = dir + "/" + file;
            if (want == "*") EXPECT_EQ(file_version(path), 10) << row.name << ": " << file;
            else EXPECT_EQ(read_file(path), want) << row.name << ": " << file;
        }
        // Only the moved-aside names are new; no temporary file is left.
        std::vector<std::string> now = only_files(dir);
        for (const std::string &n : now) {
            bool known = std::find(before.begin(), before.end(), n) != before.end() ||
                         n.find(".bad") != std::string::npos;
            EXPECT_TRUE(known) << row.name << ": left " << n;
        }
        if (row.backup == std::string("link.nv")) {
            struct stat st;
            EXPECT_EQ(lstat((dir + "/link.nv").c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << row.name << ": the link was replaced";
            EXPECT_EQ(only_files(dir + "/real").size(), row.after.size()) << row.name;
        }
        chmod(dir.c_str(), 0755);
    }
}

TEST(BackupRam, KilledWhileSavingLeavesAWholeFile) {
    if (!backup_ram()) GTEST_SKIP() << "needs the board's backup RAM";
    if (test_child_mode()) {
        child_check(chdir(getenv("QP7_TEST_DIR")) == 0, "chdir");
        nv_load(false);
        uint32_t k = (uint32_t)backup_ram()[0] << 24 | (uint32_t)backup_ram()[1] << 16 |
                     (uint32_t)backup_ram()[2] << 8 | backup_ram()[3];
        for (uint32_t i = 0; i < 1000000; i++) {
            fill_ram(++k);
            nv_save();
        }
        exit(0);
    }
    std::string dir = test_scratch_dir("nv");
    std::string path = dir + "/b.nv";
    write_file(path, backup_file(version_data(1)));
    std::mt19937 rng(12345);
    long last = 1;
    for (int round = 0; round < 25; round++) {
        int pid = spawn_self_child("saver", {"QP7_BACKUP=b.nv", "QP7_TEST_DIR=" + dir},
                                   "/dev/null");
        ASSERT_GT(pid, 0);
        // Let the child get into its saving loop, then kill it at a random moment.
        ASSERT_TRUE(wait_until([&] { return file_version(path) != last; })) << "round " << round << ": no save";
        usleep(rng() % 3000);
        kill(pid, SIGKILL);
        EXPECT_EQ(wait_self_child(pid), 128 + SIGKILL);
        long v = file_version(path);
        ASSERT_GE(v, last) << "round " << round << ": not a whole old or new file";
        last = v;
    }
    EXPECT_GT(last, 25);
}

}  // namespace
