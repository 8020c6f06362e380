/*
 * Provides scratch folders, file reading and writing, and a process runner that catches both
 * output streams in temporary files. Scratch folders go into a shared list together with the
 * process that made them, and a static object deletes the matching ones at normal exit.
 * running_rom_set builds on these parts: it takes a scratch folder, reads a kit program and has
 * the ROM-set writer put a full set under extracted/.
 */
#include "support/test_files.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/mips_kit.h"
#include "support/romset_maker.h"

namespace {
// Folders made by the tests, removed with everything in them when the test
// program ends. Each is swept only by the process that made it: a forked
// child that leaves with exit() must not take its parent's folders along.
struct ScratchDir {
    // A fork copies the whole list, so the entry has to say which process may delete the folder.
    pid_t owner;
    std::string path;
};
std::vector<ScratchDir> scratch_dirs;
struct ScratchSweeper {
    ~ScratchSweeper() {
        std::error_code ec;
        for (const ScratchDir &d : scratch_dirs)
            if (d.owner == getpid()) std::filesystem::remove_all(d.path, ec);
    }
};

// Makes an empty file with a unique name and closes it; the caller reopens it by path and must
// unlink it, as the sweeper handles only folders.
std::string temp_file(const char *name) {
    std::string pattern = std::string("/tmp/qp7_") + name + "_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    int fd = mkstemp(buf.data());
    if (fd < 0) abort();
    close(fd);
    return buf.data();
}
}  // namespace

const char kScratchBaseVar[] = "QP7_TEST_SCRATCH";

std::string test_scratch_dir(const char *name) {
    // Constructed after the list and therefore destroyed before it, so the list is still valid
    // during the sweep.
    static ScratchSweeper sweeper;
    // A test's child process often ends with _exit, which sweeps nothing:
    // its folders go inside one its parent made and sweeps.
    const char *base = getenv(kScratchBaseVar);
    // An empty variable counts as unset and falls back to /tmp.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qp7_" + name + "_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) abort();
    scratch_dirs.push_back({getpid(), buf.data()});
    return buf.data();
}

// Returns the folder above extracted/. A failed write is recorded as a test failure but does not
// stop the test, so the path comes back in that case too.
std::string running_rom_set(const char *name) {
    std::string dir = test_scratch_dir(name);
    RomsetOptions opt;
    opt.boot = read_bytes(kit_path("vblank", ".bin"));
    std::string error;
    EXPECT_TRUE(romset_write(dir + "/extracted", opt, &error)) << error;
    return dir;
}

// Creates missing parent folders first. An error there is not reported by itself; it shows when
// the file cannot be opened and the result is false.
bool write_file(const std::string &path, std::string_view bytes) {
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), (std::streamsize)bytes.size());
    return f.good();
}

// Passes the bytes on as a view of the same memory, so nothing is copied and zero bytes are kept.
bool write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    return write_file(path, std::string_view((const char *)bytes.data(), bytes.size()));
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<uint8_t> read_bytes(const std::string &path) {
    std::string s = read_file(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Removes whole lines that start with the prefix, newline included: with prefix "x", "a\nxb\nc"
// becomes "a\nc". An empty prefix matches every line and leaves nothing.
std::string drop_lines(const std::string &text, const char *prefix) {
    std::string out;
    size_t pos = 0, n = strlen(prefix);
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // Moves past the newline so that it stays with its line; a last line without one ends at
        // the end of the text.
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(pos, n, prefix) != 0) out.append(text, pos, end - pos);
        pos = end;
    }
    return out;
}

std::vector<std::string> read_lines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) lines.push_back(line);
    return lines;
}

ProcessResult run_process(const std::string &program, const std::vector<std::string> &args,
                          const std::string &cwd, const std::vector<std::string> &env) {
    // Files rather than pipes: the parent reads only after the wait, and a full pipe would block
    // the program forever.
    std::string out_path = temp_file("stdout"), err_path = temp_file("stderr");
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        int out_fd = open(out_path.c_str(), O_WRONLY | O_TRUNC);
        int err_fd = open(err_path.c_str(), O_WRONLY | O_TRUNC);
        // Before the program starts, 125 reports a stream that could not be opened, 126 a folder
        // that could not be entered and 127 a failed exec. A program that exits with one of these
        // values looks the same.
        if (null_fd < 0 || out_fd < 0 || err_fd < 0) _exit(125);
        dup2(null_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        for (const std::string &e : env) {
            // Only the first equals sign separates name from value, so values may contain more of
            // them; "NAME=" sets an empty value, while "NAME" removes the variable.
            size_t eq = e.find('=');
            if (eq == std::string::npos) unsetenv(e.c_str());
            else setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ProcessResult r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return r;
}
