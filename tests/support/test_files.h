// Test helpers: scratch folders, whole-file reads and writes, and running a
// program as a subprocess.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A fresh empty folder under /tmp, named after the test; removed when the
// test program ends. In a process whose environment names a folder in
// kScratchBaseVar (a test's child process) it is made inside that folder.
std::string test_scratch_dir(const char *name);
extern const char kScratchBaseVar[];
// A fresh scratch folder with a ROM set in extracted/ whose program (the
// MIPS kit's vblank) runs for ever, taking vblanks. A failure to write the
// set fails the test (not fatally).
std::string running_rom_set(const char *name);

// Writes the whole file (made anew), creating missing parent folders; false
// when it cannot be written.
bool write_file(const std::string &path, std::string_view bytes);
bool write_file(const std::string &path, const std::vector<uint8_t> &bytes);
// The whole file; empty when it cannot be read.
std::string read_file(const std::string &path);
std::vector<uint8_t> read_bytes(const std::string &path);
// The file's lines without their line ends.
std::vector<std::string> read_lines(const std::string &path);
// The text without its lines that start with `prefix` (for logs that other
// modules add to, such as the subtitles' "[SUB] " lines).
std::string drop_lines(const std::string &text, const char *prefix);

struct ProcessResult {
    int status;       // exit status, or 128 + signal number
    std::string out;  // everything written to standard output
    std::string err;  // everything written to standard error
};
// Runs program with args in folder cwd; env entries are set ("NAME=VALUE")
// or removed ("NAME") in the child before it starts. Standard input is empty.
ProcessResult run_process(const std::string &program, const std::vector<std::string> &args,
                          const std::string &cwd, const std::vector<std::string> &env = {});
