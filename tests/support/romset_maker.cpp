// Test ROM-set writer (see romset_maker.h).
#include "support/romset_maker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>

#include "gamedata/game_desc.h"
#include "gamedata/game_programs.h"

namespace {

uint32_t crc_table[256];
uint8_t crc_top_index[256];  // index whose table entry has this top byte

// Fills both tables once. Entry 1 is nonzero after filling, so it serves as the flag; entry 0 is
// zero either way and could not. The 256 entries have distinct top bytes, which makes
// crc_top_index a complete inverse.
void init_tables() {
    if (crc_table[1]) return;
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[i] = c;
        crc_top_index[c >> 24] = (uint8_t)i;
    }
}

// Continues a CRC over n zero bytes in blocks of at most 64 KiB, so the long blank part of a file
// needs no buffer of its own size. With n zero the CRC comes back unchanged.
uint32_t crc_zeros(uint32_t crc, uint64_t n) {
    static const uint8_t zeros[65536] = {};
    while (n) {
        size_t part = n < sizeof zeros ? (size_t)n : sizeof zeros;
        crc = (uint32_t)crc32_z(crc, zeros, part);
        n -= part;
    }
    return crc;
}

// Returns false so that a caller can report and leave in one statement; a null error pointer just
// drops the text.
bool fail(std::string *error, const std::string &text) {
    if (error) *error = text;
    return false;
}

// The bytes at the start of a row's file; the rest of the file is zero.
bool build_head(int row, const RomsetOptions &opt, std::vector<uint8_t> &head, std::string *error) {
    head.clear();
    const RomEntry &e = game_desc.rom_table[row];
    if (row == 0 || row == 1) {
        if (opt.boot.size() > 2ull * GAME_PROGRAM_HALF) return fail(error, "boot image larger than 4 MiB");
        // The program is split bytewise over two files: bytes 10 11 12 13 give 10 12 in row 0 and
        // 11 13 in row 1.
        for (size_t k = (size_t)row; k < opt.boot.size(); k += 2) head.push_back(opt.boot[k]);
    } else if (row == 2) {
        if (opt.sub.size() > GAME_SUB_PROGRAM_SIZE) return fail(error, "sub-CPU image larger than 512 KiB");
        head.assign(opt.sub.begin(), opt.sub.end());
        // The swap below works on pairs, so an odd image gets one zero byte first; 01 02 03
        // becomes 02 01 00 03.
        if (head.size() & 1) head.push_back(0);
        for (size_t k = 0; k < head.size(); k += 2) std::swap(head[k], head[k + 1]);
    } else if (row == 3) {
        if (opt.io.size() > GAME_IO_ROM_SIZE) return fail(error, "I/O-board image larger than 128 KiB");
        head.assign(opt.io.begin(), opt.io.end());
        if (opt.io.size() <= GAME_IO_ID_OFFSET || opt.io_asca3) {
            // Grows a short image with zeros up to the end of the text; a longer one keeps its
            // length. The FCA-1 text goes in even when ASCA-3 is asked for, because build_row
            // computes the checksum bytes over it before changing the text.
            if (head.size() < GAME_IO_ID_OFFSET + GAME_IO_ID_SIZE) head.resize(GAME_IO_ID_OFFSET + GAME_IO_ID_SIZE);
            memcpy(head.data() + GAME_IO_ID_OFFSET, game_io_id_fca1, GAME_IO_ID_SIZE);
        }
    }
    // Rows above 3 arrive here with an empty head, which stands for a file of zeros.
    if (head.size() > e.size) return fail(error, std::string("image larger than ") + e.name);
    return true;
}

// Head, forced last four bytes and the ASCA-3 text as the options ask.
bool build_row(int row, const RomsetOptions &opt, std::vector<uint8_t> &head, uint8_t tail[4],
               std::string *error) {
    if (!build_head(row, opt, head, error)) return false;
    const RomEntry &e = game_desc.rom_table[row];
    if (opt.real_crc) {
        // The last four bytes belong to the checksum patch, so the image must end before them.
        if (head.size() + 4 > e.size)
            return fail(error, std::string("image overlaps the checksum bytes of ") + e.name);
        uint32_t crc = (uint32_t)crc32_z(0, head.data(), head.size());
        // Carries the CRC from the image across the zeros to the point four bytes before the end,
        // where the patch begins.
        crc = crc_zeros(crc, e.size - 4 - head.size());
        romset_crc_patch(crc, e.crc32, tail);
    }
    // The two revisions differ only in the identification text, so the ASCA-3
    // file made from a forced FCA-1 file carries the variant's CRC-32.
    if (row == 3 && opt.io_asca3) memcpy(head.data() + GAME_IO_ID_OFFSET, game_io_id_asca3, GAME_IO_ID_SIZE);
    return true;
}

}  // namespace

// Works backwards from the wanted CRC to find the table index of each of the last four steps, then
// forwards to find the bytes that select those indexes.
void romset_crc_patch(uint32_t crc_before, uint32_t crc, uint8_t out[4]) {
    init_tables();
    uint8_t idx[4];
    // The CRC register is the complement of the published value. Its top byte comes from the last
    // table entry alone, so it identifies that entry; removing the entry and shifting exposes the
    // top byte of the step before. The low bytes that remain unknown do not reach the top within
    // four steps.
    uint32_t t = ~crc;
    for (int k = 3; k >= 0; k--) {
        idx[k] = crc_top_index[t >> 24];
        t = (t ^ crc_table[idx[k]]) << 8;
    }
    uint32_t r = ~crc_before;
    for (int k = 0; k < 4; k++) {
        // A step's index is the low register byte XOR the data byte, so XOR with the wanted index
        // gives the data byte.
        out[k] = (uint8_t)((r ^ idx[k]) & 0xFF);
        r = crc_table[idx[k]] ^ (r >> 8);
    }
}

void romset_force_crc(std::vector<uint8_t> &data, uint32_t crc) {
    size_t n = data.size() - 4;
    romset_crc_patch((uint32_t)crc32_z(0, data.data(), n), crc, data.data() + n);
}

bool romset_file_bytes(int row, const RomsetOptions &opt, std::vector<uint8_t> *out, std::string *error) {
    if (row < 0 || row >= game_desc.rom_count) return fail(error, "no such row");
    std::vector<uint8_t> head;
    uint8_t tail[4];
    if (!build_row(row, opt, head, tail, error)) return false;
    const RomEntry &e = game_desc.rom_table[row];
    out->assign(e.size, 0);
    if (!head.empty()) memcpy(out->data(), head.data(), head.size());
    // The tail is filled in only under real_crc, so it must not be copied otherwise.
    if (opt.real_crc) memcpy(out->data() + e.size - 4, tail, 4);
    return true;
}

// Stops at the first row that fails and leaves the files already written in place.
bool romset_write(const std::string &folder, const RomsetOptions &opt, std::string *error) {
    // The result is ignored because the folder may already exist; if it cannot be made, opening
    // the first file fails. Only the last path component is created.
    mkdir(folder.c_str(), 0755);
    for (int row = 0; row < game_desc.rom_count; row++) {
        const RomEntry &e = game_desc.rom_table[row];
        std::vector<uint8_t> head;
        uint8_t tail[4];
        if (!build_row(row, opt, head, tail, error)) return false;
        std::string path = folder + "/" + e.name;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return fail(error, "cannot write " + path);
        // Sets the full size first, so whatever the two writes below leave out reads as zero
        // without being stored.
        bool ok = ftruncate(fd, e.size) == 0;
        if (ok && !head.empty()) ok = pwrite(fd, head.data(), head.size(), 0) == (ssize_t)head.size();
        if (ok && opt.real_crc) ok = pwrite(fd, tail, 4, e.size - 4) == 4;
        if (close(fd) != 0) ok = false;
        if (!ok) return fail(error, "cannot write " + path);
    }
    return true;
}
