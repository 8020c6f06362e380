// Test ROM sets: writes every file of the game's ROM table at its exact size
// into a folder (sparse, zero-filled), optionally with the table's CRC-32
// values forced by rewriting the last four bytes of each file, and with given
// program images placed as the board's ROM chips hold them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct RomsetOptions {
    bool real_crc = false;       // force each file's CRC-32 to the table's value
    std::vector<uint8_t> boot;   // boot/main program as the processor sees it (up to 4 MiB)
    std::vector<uint8_t> sub;    // sub-CPU program as the processor sees it (up to 512 KiB)
    std::vector<uint8_t> io;     // I/O-board program (up to 128 KiB); the FCA-1 text is
                                 // placed at its offset when the image ends before it
    bool io_asca3 = false;       // write the I/O-board ROM as the ASCA-3 revision
};

// Writes all files into `folder` (created when missing). False with a text in
// `error` when an image does not fit or a file cannot be written.
bool romset_write(const std::string &folder, const RomsetOptions &opt, std::string *error = nullptr);

// Contents of one ROM-table row as romset_write writes it (whole file).
bool romset_file_bytes(int row, const RomsetOptions &opt, std::vector<uint8_t> *out, std::string *error = nullptr);

// Rewrites the last four bytes of `data` (at least 4 bytes) so that its
// CRC-32 becomes `crc`.
void romset_force_crc(std::vector<uint8_t> &data, uint32_t crc);

// The four bytes to append to data whose CRC-32 is `crc_before` so that the
// CRC-32 of the whole becomes `crc`.
void romset_crc_patch(uint32_t crc_before, uint32_t crc, uint8_t out[4]);
