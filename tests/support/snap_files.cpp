/*
 * Makes throwaway folders and blank ROM files, and runs a program with its standard error caught
 * in a temporary file. Each scratch folder is recorded in one shared list, which a static object
 * walks at normal program exit to delete them. run_process blocks until the program ends, then
 * reads the file and removes it.
 */
#include "support/snap_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "gamedata/game_desc.h"

namespace {
// Folders made by the tests, removed with everything in them when the test
// program ends.
std::vector<std::string> scratch_dirs;
struct ScratchSweeper {
    ~ScratchSweeper() {
        for (const std::string &d : scratch_dirs) std::filesystem::remove_all(d);
    }
};
}  // namespace

std::string test_scratch_dir(const char *name) {
    // Created on the first call, after the list, so it is destroyed before the list and can still
    // read it.
    static ScratchSweeper sweeper;
    std::string pattern = std::string("/tmp/qp7_") + name + "_XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) abort();
    scratch_dirs.push_back(buf.data());
    return buf.data();
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), (std::streamsize)bytes.size());
}

std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<std::string> read_lines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) lines.push_back(line);
    return lines;
}

// The folder itself must already exist, as only extracted/ is created here.
void make_blank_rom_set(const std::string &folder) {
    std::string dir = folder + "/extracted";
    mkdir(dir.c_str(), 0755);
    for (int i = 0; i < game_desc.rom_count; i++) {
        const RomEntry &e = game_desc.rom_table[i];
        std::string path = dir + "/" + e.name;
        // Creates the empty file that truncate then extends, since truncate does not create one.
        write_file(path, "");
        if (truncate(path.c_str(), (off_t)e.size) != 0) abort();
    }
}

ProcessResult run_process(const std::string &program, const std::vector<std::string> &args,
                          const std::string &cwd, const std::vector<std::string> &env) {
    char err_path[] = "/tmp/qp7_stderr_XXXXXX";
    int err_fd = mkstemp(err_path);
    if (err_fd < 0) abort();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(err_fd, 2);
        int null_fd = open("/dev/null", O_RDWR);
        // The program reads end of file at once and its standard output is dropped.
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        for (const std::string &e : env) {
            // Splits at the first equals sign, so "A=b=c" sets A to "b=c".
            size_t eq = e.find('=');
            if (eq == std::string::npos) unsetenv(e.c_str());
            else setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        // The array points into the caller's strings, which stay alive until exec replaces the
        // process.
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(err_fd);
    ProcessResult r;
    // A program killed by signal 11 gives 139. Status 126 means the folder could not be entered,
    // and 127 that the program could not be started.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = read_file(err_path);
    unlink(err_path);
    return r;
}
