// Small helpers shared by the game-data tests: a temporary folder, shell
// commands, zip patching and qp7 runs.
#pragma once
#include <sys/wait.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace gdt {

using Bytes = std::vector<uint8_t>;

// A scratch folder removed at the end of its scope.
class TempDir {
public:
    TempDir() : path_(test_scratch_dir("gamedata")) {}
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline uint32_t crc_of(const Bytes &b) { return (uint32_t)crc32_z(0, b.data(), b.size()); }

// Runs a shell command; its exit status (-1 when it did not exit).
inline int run(const std::string &cmd) {
    int st = std::system(cmd.c_str());
    return (st != -1 && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
}

// Runs qp7 with `args` in `dir`, capturing standard output and error.
inline ProcessResult run_qp7(const std::string &dir, const std::vector<std::string> &args) {
    return run_process(QP7_BIN, args, dir, {"APPIMAGE"});
}

inline uint16_t get16(const Bytes &z, size_t at) { return (uint16_t)(z[at] | z[at + 1] << 8); }
inline uint32_t get32(const Bytes &z, size_t at) { return (uint32_t)get16(z, at) | (uint32_t)get16(z, at + 2) << 16; }
inline void put16(Bytes &z, size_t at, uint16_t v) {
    z[at] = (uint8_t)v;
    z[at + 1] = (uint8_t)(v >> 8);
}
inline void put32(Bytes &z, size_t at, uint32_t v) {
    put16(z, at, (uint16_t)v);
    put16(z, at + 2, (uint16_t)(v >> 16));
}

// Where a member of a plain (non-Zip64) zip lies: its central entry and its
// local header.
struct MemberAt {
    size_t central = 0, local = 0, data = 0;
    bool found = false;
};

inline MemberAt find_member(const Bytes &z, const std::string &name) {
    MemberAt m;
    size_t end = z.size() - 22;
    while (end > 0 && get32(z, end) != 0x06054B50) end--;
    size_t pos = get32(z, end + 16);
    for (unsigned i = 0; i < get16(z, end + 10); i++) {
        size_t n = get16(z, pos + 28);
        if (std::string((const char *)&z[pos + 46], n) == name) {
            m.central = pos;
            m.local = get32(z, pos + 42);
            m.data = m.local + 30 + get16(z, m.local + 26) + get16(z, m.local + 28);
            m.found = true;
            return m;
        }
        pos += 46 + n + get16(z, pos + 30) + get16(z, pos + 32);
    }
    return m;
}

}  // namespace gdt
