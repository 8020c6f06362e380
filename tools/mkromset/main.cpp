// mkromset: writes the game's whole ROM set at the right sizes into a folder,
// for tests that run the real start-up path.
//
//   mkromset [--crc] [--boot FILE] [--sub FILE] [--io FILE] [--asca3] FOLDER
//
//   --crc     force every file's CRC-32 to the value the game expects
//   --boot    boot/main program image (up to 4 MiB), split into the two
//             interleaved program files
//   --sub     sub-CPU program image (up to 512 KiB), stored byte-swapped
//   --io      I/O-board program image (up to 128 KiB); the FCA-1 text is
//             placed at its offset when the image ends before it
//   --asca3   write the I/O-board ROM as the ASCA-3 revision
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/romset_maker.h"

static bool read_file(const char *path, std::vector<uint8_t> *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

static int usage() {
    fprintf(stderr, "usage: mkromset [--crc] [--boot FILE] [--sub FILE] [--io FILE] [--asca3] FOLDER\n");
    return 2;
}

int main(int argc, char **argv) {
    RomsetOptions opt;
    const char *folder = nullptr;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        std::vector<uint8_t> *image = nullptr;
        if (strcmp(a, "--crc") == 0) opt.real_crc = true;
        else if (strcmp(a, "--asca3") == 0) opt.io_asca3 = true;
        else if (strcmp(a, "--boot") == 0) image = &opt.boot;
        else if (strcmp(a, "--sub") == 0) image = &opt.sub;
        else if (strcmp(a, "--io") == 0) image = &opt.io;
        else if (a[0] == '-' || folder) return usage();
        else folder = a;
        if (image) {
            if (++i >= argc) return usage();
            if (!read_file(argv[i], image)) {
                fprintf(stderr, "mkromset: cannot read %s\n", argv[i]);
                return 1;
            }
        }
    }
    if (!folder) return usage();
    std::string error;
    if (!romset_write(folder, opt, &error)) {
        fprintf(stderr, "mkromset: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
