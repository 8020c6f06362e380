// Time to unpack the full synthetic ROM set (every file at its size, CRC-32
// values forced) from a deflated zip into an empty folder.
//   bench_unpack [repetitions]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gamedata/game_desc.h"
#include "gamedata/zip_reader.h"

// Builds a zipped ROM set in a temporary folder with an external tool and zip, then times
// zip_extract_file on it several times and prints the best and median. Every repetition must
// unpack all the rows of the ROM table, or the run ends with an error.
int main(int argc, char **argv) {
    int reps = argc > 1 ? atoi(argv[1]) : 5;
    if (reps < 1) reps = 1;
    char tmpl[] = "/tmp/qp7-bench-unpack-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;
    std::string cmd = "'" QP7_BINARY_DIR "/tools/mkromset/mkromset' --crc '" + dir + "/set' && cd '" + dir +
                      "/set' && zip -q -6 ../set.zip *";
    if (system(cmd.c_str()) != 0) {
        fprintf(stderr, "cannot make the zipped set (%s)\n", cmd.c_str());
        return 1;
    }
    uint64_t total = 0;
    for (int r = 0; r < game_desc.rom_count; r++) total += game_desc.rom_table[r].size;
    struct stat st;
    stat((dir + "/set.zip").c_str(), &st);

    std::vector<double> ms;
    for (int i = 0; i < reps; i++) {
        // Each repetition gets its own output path, and its folder is removed after the clock has
        // stopped, so neither old files nor the deletion affect a timing.
        std::string out = dir + "/out" + std::to_string(i);
        char reason[300] = "";
        auto t0 = std::chrono::steady_clock::now();
        int32_t got = zip_extract_file((dir + "/set.zip").c_str(), out.c_str(), game_desc.rom_table,
                                       game_desc.rom_count, reason, sizeof reason);
        auto t1 = std::chrono::steady_clock::now();
        if (got != game_desc.rom_count) {
            fprintf(stderr, "unpacked %d rows: %s\n", got, reason);
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        std::filesystem::remove_all(out);
    }
    std::sort(ms.begin(), ms.end());
    // ms is sorted, so the front is the best time and the middle index the median; an even count
    // takes the upper of the two middle values. Bytes / 1e6 over ms / 1e3 gives MB/s: 50,000,000
    // bytes in 100 ms print as 500.
    printf("unpack %llu bytes in %d files from a %lld-byte deflated zip: best %.1f ms, median %.1f ms "
           "(%.0f MB/s best)\n",
           (unsigned long long)total, game_desc.rom_count, (long long)st.st_size, ms.front(), ms[ms.size() / 2],
           total / 1e6 / (ms.front() / 1e3));
    std::filesystem::remove_all(dir);
    return 0;
}
