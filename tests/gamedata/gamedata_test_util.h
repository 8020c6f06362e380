// Small helpers shared by the game-data tests: a temporary folder, whole-file
// reads and writes, shell commands, zip patching and qp7 runs.
#pragma once
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace gdt {

using Bytes = std::vector<uint8_t>;

// Owns a fresh folder under /tmp for the life of the object. It is still copyable, and a copy's
// destructor would delete the same folder, so keep one object per folder.
class TempDir {
public:
    TempDir() {
        // mkdtemp writes the unique suffix over the X characters, so this must be a writable
        // array, not a pointer to a literal.
        char tmpl[] = "/tmp/qp7-gamedata-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() {
        // With an error code, remove_all reports a failure instead of throwing, which a destructor
        // must not do.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Creates the parent folders first, so a test can write "extracted/a.bin" into an empty TempDir.
inline bool write_file(const std::string &path, const Bytes &data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char *)data.data(), (std::streamsize)data.size());
    return out.good();
}

// A file that cannot be opened and an empty one both give an empty result.
inline Bytes read_file(const std::string &path) {
    Bytes b;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return b;
    if (fseek(f, 0, SEEK_END) == 0) {
        long n = ftell(f);
        if (n > 0) {
            b.resize((size_t)n);
            rewind(f);
            // The second resize cuts the buffer to what was really read.
            b.resize(fread(b.data(), 1, b.size(), f));
        }
    }
    fclose(f);
    return b;
}

inline std::string read_text(const std::string &path) {
    Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

inline uint32_t crc_of(const Bytes &b) { return (uint32_t)crc32_z(0, b.data(), b.size()); }

// Runs a shell command; its exit status (-1 when it did not exit).
inline int run(const std::string &cmd) {
    int st = std::system(cmd.c_str());
    return (st != -1 && WIFEXITED(st)) ? WEXITSTATUS(st) : -1;
}

struct RunResult {
    int status;
    std::string out, err;
};

// Runs qp7 with `args` in `dir`, capturing standard output and error.
inline RunResult run_qp7(const std::string &dir, const std::string &args, const std::string &env = "") {
    RunResult r;
    // The arguments stay unquoted, so the shell splits them. APPIMAGE is unset so the caller's
    // environment cannot add a folder to the ROM search.
    r.status = run("cd '" + dir + "' && env -u APPIMAGE " + env + " '" QP7_BIN "' " + args +
                   " >.qp7.out 2>.qp7.err");
    r.out = read_text(dir + "/.qp7.out");
    r.err = read_text(dir + "/.qp7.err");
    std::remove((dir + "/.qp7.out").c_str());
    std::remove((dir + "/.qp7.err").c_str());
    return r;
}

inline uint16_t get16(const Bytes &z, size_t at) { return (uint16_t)(z[at] | z[at + 1] << 8); }
// Little-endian, as zip stores its fields: bytes 50 4B 05 06 read as 0x06054B50.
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

// Needs at least the 22 bytes of an end record, which is searched for backwards because a zip
// comment may follow it.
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
            // The local header has its own name and extra lengths, which may differ from the
            // central ones. With local 0, a 5-byte name and 28 extra bytes, data is 30 + 5 + 28 =
            // 63.
            m.data = m.local + 30 + get16(z, m.local + 26) + get16(z, m.local + 28);
            m.found = true;
            return m;
        }
        pos += 46 + n + get16(z, pos + 30) + get16(z, pos + 32);
    }
    return m;
}

}  // namespace gdt
