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
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/safe_file.h"
#include "support/romset_maker.h"

// Reads an image of at most `limit` bytes; its size is checked before it is
// read, so a huge file or a device (/dev/zero) is refused with a line.
static bool read_image(const char *path, size_t limit, const char *option, std::vector<uint8_t> *out) {
    int err = 0;
    FILE *f = safe_file_open_read(path, "rb", &err);
    if (!f) {
        fprintf(stderr, "mkromset: cannot read %s: %s\n", path, safe_file_error_text(err));
        return false;
    }
    struct stat st;
    if (fstat(fileno(f), &st) != 0) {
        fprintf(stderr, "mkromset: cannot read %s: %s\n", path, strerror(errno));
        fclose(f);
        return false;
    }
    if ((uint64_t)st.st_size > limit) {
        fprintf(stderr, "mkromset: %s is %llu bytes, more than the %zu bytes %s takes\n", path,
                (unsigned long long)st.st_size, limit, option);
        fclose(f);
        return false;
    }
    out->resize((size_t)st.st_size);
    size_t got = out->empty() ? 0 : fread(out->data(), 1, out->size(), f);
    bool ok = got == out->size() && !ferror(f);
    if (!ok) fprintf(stderr, "mkromset: cannot read %s: %zu of %zu bytes\n", path, got, out->size());
    fclose(f);
    return ok;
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
        size_t limit = 0;
        if (strcmp(a, "--crc") == 0) opt.real_crc = true;
        else if (strcmp(a, "--asca3") == 0) opt.io_asca3 = true;
        else if (strcmp(a, "--boot") == 0) image = &opt.boot, limit = 4u << 20;
        else if (strcmp(a, "--sub") == 0) image = &opt.sub, limit = 512u << 10;
        else if (strcmp(a, "--io") == 0) image = &opt.io, limit = 128u << 10;
        else if (a[0] == '-' || folder) return usage();
        else folder = a;
        if (image) {
            if (++i >= argc) return usage();
            if (!read_image(argv[i], limit, a, image)) return 1;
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
