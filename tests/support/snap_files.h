// Test helpers: scratch folders, whole-file reads and writes, and running
// the qp7 binary as a subprocess.
#pragma once
#include <string>
#include <utility>
#include <vector>

// A fresh empty folder under /tmp, named after the test; removed when the
// test program ends.
std::string test_scratch_dir(const char *name);
void write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path);
std::vector<std::string> read_lines(const std::string &path);

// extracted/ inside folder with every file of the game's ROM table at its
// exact size, all zero (sparse): enough for the start-up to reach its mode.
void make_blank_rom_set(const std::string &folder);

struct ProcessResult {
    int status;       // exit status, or 128 + signal number
    std::string err;  // everything written to standard error
};
// Runs program with args in folder cwd; env entries are set ("NAME=VALUE")
// or removed ("NAME") in the child before it starts.
ProcessResult run_process(const std::string &program, const std::vector<std::string> &args,
                          const std::string &cwd, const std::vector<std::string> &env = {});
