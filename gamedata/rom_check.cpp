// Start-up ROM check and the search for the ROM set's zips. Progress lines
// for the user go to standard output without a tag; the log to standard error.
#include "gamedata/rom_check.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/safe_file.h"
#include "gamedata/zip_reader.h"

// Makes sure that every ROM file of the table is in the folder, unpacking zips when one is not.
// The check compares names and sizes; if it fails, a search tries the known zip names in each
// likely folder, then scans those folders for similar names, and checks again before each zip so
// that it stops once the set is complete. One Search record carries the zips already read and the
// texts for the final message. A failed search ends in a single reason, which goes to the log and
// into this buffer for the message box.
char rom_error_text[1024];

// Exactly enough for the search: two folders from APPIMAGE, two fixed ones and two from the
// program folder.
static constexpr int MAX_FOLDERS = 6;
static constexpr size_t FOLDER_SIZE = 1024;
// Leaves room for the suffix: 1000 characters, the 5 of /roms and the final zero come to 1006 of
// 1024 bytes.
static constexpr size_t FOLDER_CUT = 1000;
static constexpr int MAX_READS = 24;
static constexpr int MAX_CANDIDATES = 64;
static constexpr size_t LOOKED_SIZE = 600;
static constexpr int CANDIDATE_SIZE = 256;

// Only the size is compared, never the checksum, which keeps the check cheap enough to repeat
// before each zip. Rows are tested in table order, and a path too long for the buffer counts as
// missing.
const char *rom_first_missing(const char *folder, const RomEntry *table, int32_t rows) {
    for (int32_t r = 0; r < rows; r++) {
        char path[2048];
        int n = snprintf(path, sizeof path, "%s/%s", folder, table[r].name);
        if (n < 0 || (size_t)n >= sizeof path) return table[r].name;
        FILE *f = safe_file_open_read(path, "rb", nullptr);  // never blocks on a FIFO
        if (!f) return table[r].name;
        struct stat st;
        bool ok = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && (uint64_t)st.st_size == table[r].size;
        fclose(f);
        if (!ok) return table[r].name;
    }
    return nullptr;
}

// State of one search.
struct Search {
    const char *folder;
    const RomEntry *table;
    int32_t rows;
    dev_t read_dev[MAX_READS];
    ino_t read_ino[MAX_READS];
    int reads;
    int usable;                 // zips the reader could read as zips
    char looked[LOOKED_SIZE];
    char unusable[LOOKED_SIZE]; // why candidates that exist could not be used, joined by "; "
};

static void note_unusable(Search &s, const char *why) {
    // A substring test is enough, because each text contains the path it is about.
    if (strstr(s.unusable, why)) return;  // the folder scan meets it again
    printf("  (%s -- skipped)\n", why);
    size_t have = strlen(s.unusable), add = strlen(why);
    // The 4 covers the separator, the final zero and one spare byte. A text that does not fit is
    // left out whole, though it was still printed.
    if (have + add + 4 < LOOKED_SIZE) {
        if (have) strcat(s.unusable, "; ");
        strcat(s.unusable, why);
    }
}

// Takes a length because text may go on past the folder: for /opt/q.AppImage the caller passes 4,
// giving /opt and then /opt/roms.
static void add_folder(char (*folders)[FOLDER_SIZE], int *count, const char *text, size_t len, bool roms) {
    if (*count >= MAX_FOLDERS) return;
    if (len > FOLDER_CUT) len = FOLDER_CUT;
    char *out = folders[(*count)++];
    memcpy(out, text, len);
    out[len] = 0;
    if (roms) strcat(out, "/roms");
}

// Reads one candidate zip. -1 ends the search with `reason` set.
static int try_zip(Search &s, const char *dir, const char *name, char *reason, size_t reason_size) {
    char path[2048];
    int n = snprintf(path, sizeof path, "%s/%s", dir, name);
    if (n < 0 || (size_t)n >= sizeof path) return 0;
    // Looked at without opening it: a FIFO or device is never opened, and
    // one that is there but cannot be used is named with the reason.
    struct stat st;
    if (stat(path, &st) != 0) {
        // A name that is simply not there is the normal case and stays silent; other errors, such
        // as a denied folder, are kept for the final message.
        if (errno != ENOENT && errno != ENOTDIR) {
            char why[2200];
            snprintf(why, sizeof why, "cannot read %s: %s", path, strerror(errno));
            note_unusable(s, why);
        }
        return 0;
    }
    if (!S_ISREG(st.st_mode) || st.st_size == 0) {
        char why[2200];
        snprintf(why, sizeof why, "cannot read %s: %s", path,
                 S_ISREG(st.st_mode) ? "the file is empty" : "not a regular file");
        // Folders are not worth a line.
        if (!S_ISDIR(st.st_mode)) note_unusable(s, why);
        return 0;
    }
    // The same zip can turn up by several paths, for instance when the program folder is the
    // current one, and again in the second pass. Device and inode identify it whatever the path,
    // and it is recorded before unpacking so that a bad zip is not tried twice.
    for (int i = 0; i < s.reads; i++)
        if (s.read_dev[i] == st.st_dev && s.read_ino[i] == st.st_ino) return 0;
    if (s.reads >= MAX_READS) return 0;
    s.read_dev[s.reads] = st.st_dev;
    s.read_ino[s.reads] = st.st_ino;
    s.reads++;

    char full[PATH_MAX];
    const char *shown = realpath(path, full) ? full : path;
    size_t have = strlen(s.looked), add = strlen(shown);
    if (have + add + 4 < LOOKED_SIZE) {
        if (have) strcat(s.looked, ", ");
        strcat(s.looked, shown);
    }

    printf("Unpacking ROMs from %s into %s ...\n", path, s.folder);
    char why[300] = "";
    if (zip_extract_file(path, s.folder, s.table, s.rows, why, sizeof why) < 0) {
        // These prefixes must match the wording in the zip reader. Such failures would hit the
        // next zip as well, so the search ends; any other failure only rules out this zip.
        if (strncmp(why, "cannot write", 12) == 0 || strncmp(why, "out of memory", 13) == 0) {
            snprintf(reason, reason_size, "%s", why);
            return -1;
        }
        note_unusable(s, why);
    } else {
        // Counts zips that could be read, even when they held no wanted file, so the final message
        // can tell an unreadable zip from an incomplete one.
        s.usable++;
    }
    return 0;
}

bool rom_unpack_from_zips(const char *folder, const char *program_folder, const char *const *zip_names,
                          int32_t zip_count, const RomEntry *table, int32_t rows, char *reason,
                          size_t reason_size) {
    // The caller may pass no reason buffer; a one-byte scratch then takes its place, so the code
    // below can write without testing.
    if (reason_size == 0) reason = nullptr;
    char scratch[1];
    if (!reason) {
        reason = scratch;
        reason_size = sizeof scratch;
    }
    reason[0] = 0;
    // The zip reader keeps its reasons per table row in a global array; leftovers from an earlier
    // search would be reported as if they belonged to this one.
    memset(zip_rom_reasons, 0, sizeof zip_rom_reasons);
    const char *first_zip = zip_count > 0 ? zip_names[0] : "";

    char folders[MAX_FOLDERS][FOLDER_SIZE];
    int nf = 0;
    const char *app = getenv("APPIMAGE");
    if (app && *app && strchr(app, '/')) {
        size_t len = (size_t)(strrchr(app, '/') - app);
        const char *base = len ? app : "/";
        // A program directly under the root has its only slash at position 0, which would give an
        // empty folder name, so the slash itself is kept.
        if (!len) len = 1;
        add_folder(folders, &nf, base, len, false);
        add_folder(folders, &nf, base, len, true);
    }
    add_folder(folders, &nf, ".", 1, false);
    add_folder(folders, &nf, "roms", 4, false);
    if (program_folder && *program_folder) {
        add_folder(folders, &nf, program_folder, strlen(program_folder), false);
        add_folder(folders, &nf, program_folder, strlen(program_folder), true);
    }

    // Name prefixes of the folder scan.
    char prefixes[34][FOLDER_SIZE];
    int np = 0;
    {
        // The first zip name without its extension becomes a prefix: qfish.zip gives qfish, which
        // also finds qfish (1).zip. An empty list gives an empty prefix, which accepts every .zip
        // file.
        const char *dot = strrchr(first_zip, '.');
        size_t len = dot ? (size_t)(dot - first_zip) : strlen(first_zip);
        if (len >= FOLDER_SIZE) len = FOLDER_SIZE - 1;
        memcpy(prefixes[np], first_zip, len);
        prefixes[np++][len] = 0;
        strcpy(prefixes[np++], "orbex");
        for (int32_t z = 0; z < zip_count && np < 34; z++) {
            const char *star = strchr(zip_names[z], '*');
            if (!star) continue;
            size_t plen = (size_t)(star - zip_names[z]);
            if (plen >= FOLDER_SIZE) plen = FOLDER_SIZE - 1;
            memcpy(prefixes[np], zip_names[z], plen);
            prefixes[np++][plen] = 0;
        }
    }

    // Static, so it must be cleared on each call, and two searches must not run at the same time.
    static Search s;
    memset(&s, 0, sizeof s);
    s.folder = folder;
    s.table = table;
    s.rows = rows;

    static char names[MAX_CANDIDATES][CANDIDATE_SIZE];
    // Pass 0 tries the exact names in all folders before pass 1 lists any folder, so a properly
    // named zip wins over one that only looks similar.
    for (int pass = 0; pass < 2; pass++) {
        for (int fi = 0; fi < nf; fi++) {
            if (!rom_first_missing(folder, table, rows)) goto searched;
            int count = 0;
            if (pass == 0) {
                for (int32_t z = 0; z < zip_count && count < MAX_CANDIDATES; z++) {
                    if (strchr(zip_names[z], '*')) continue;
                    snprintf(names[count++], CANDIDATE_SIZE, "%s", zip_names[z]);
                }
            } else {
                DIR *d = opendir(folders[fi]);
                if (!d) continue;
                while (count < MAX_CANDIDATES) {
                    struct dirent *ent = readdir(d);
                    if (!ent) break;
                    if (strlen(ent->d_name) >= CANDIDATE_SIZE) continue;
                    for (int p = 0; p < np; p++) {
                        if (zip_is_prefixed_zip(ent->d_name, prefixes[p])) {
                            strcpy(names[count++], ent->d_name);
                            // One matching prefix is enough; going on could enter the same file
                            // twice.
                            break;
                        }
                    }
                }
                closedir(d);
            }
            for (int c = 0; c < count; c++) {
                if (!rom_first_missing(folder, table, rows)) goto searched;
                if (try_zip(s, folders[fi], names[c], reason, reason_size) < 0) return false;
            }
        }
    }

searched:
    const char *missing = rom_first_missing(folder, table, rows);
    if (!missing) {
        printf("ROMs unpacked.\n");
        return true;
    }
    // The row number is needed as well as the name, because zip_rom_reasons is indexed by table
    // row. The name came from this table, so the loop finds it.
    int32_t row = 0;
    while (row < rows && strcmp(table[row].name, missing) != 0) row++;
    const RomEntry &e = table[row];
    char here[2048];
    int here_err = 0;
    snprintf(here, sizeof here, "%s/%s", folder, e.name);
    if (FILE *f = safe_file_open_read(here, "rb", &here_err)) fclose(f);
    // The branches run from the most specific cause to the least: an unreadable file in the
    // folder, no readable zip, a zip that lacks or spoils the file, and no zip read at all. A
    // reason recorded for the row rules out the first two.
    if (here_err != 0 && here_err != ENOENT && !(row < ZIP_REASON_ROWS && zip_rom_reasons[row][0])) {
        // The file is there but cannot be read, and no zip replaced it.
        snprintf(reason, reason_size, "%s cannot be used: cannot read %s: %s", e.name, here,
                 safe_file_error_text(here_err));
    } else if (s.reads > 0 && s.usable == 0 && !(row < ZIP_REASON_ROWS && zip_rom_reasons[row][0])) {
        // Not one zip could be read: say why rather than what a zip lacks.
        snprintf(reason, reason_size, "still missing %s -- no zip could be read: %s", e.name, s.unusable);
    } else if (s.reads > 0) {
        if (row < ZIP_REASON_ROWS && zip_rom_reasons[row][0]) {
            snprintf(reason, reason_size, "%s cannot be used: %s", e.name, zip_rom_reasons[row]);
        } else {
            char belongs[1100];
            if (e.zip_path)
                snprintf(belongs, sizeof belongs, "at %s, or anywhere else in the zip", e.zip_path);
            else
                snprintf(belongs, sizeof belongs, "at the top level of the zip");
            snprintf(reason, reason_size,
                     "still missing %s -- no file of that name%s in %s (it belongs %s); if your ROM set keeps it "
                     "in a separate zip (a split or non-merged set without devices), put that zip in the roms "
                     "folder too (docs/ROM_CHECKSUMS.md lists the files this game uses)",
                     e.name, e.crc32 ? " or checksum" : "", s.looked, belongs);
        }
    } else {
        char joined[400] = "";
        for (int fi = 0; fi < nf; fi++) {
            size_t have = strlen(joined);
            // snprintf cuts the list when it is full, so the text stays at 399 characters or fewer
            // and the space passed is at least 1.
            snprintf(joined + have, sizeof joined - have, "%s%s", fi ? ", " : "", folders[fi]);
        }
        if (s.unusable[0])
            snprintf(reason, reason_size, "no usable %s found: %s (looked in: %s)", first_zip, s.unusable, joined);
        else
            snprintf(reason, reason_size, "no %s found (looked in: %s)", first_zip, joined);
    }
    return false;
}

bool rom_check_and_unpack(const char *folder, const char *program_folder) {
    const GameDescriptor &g = game_desc;
    const char *missing = rom_first_missing(folder, g.rom_table, g.rom_count);
    if (!missing) return true;
    const char *first_zip = g.zip_count > 0 ? g.zip_names[0] : "";
    rom_error_text[0] = 0;
    fprintf(stderr, "[ROM] %s/%s missing: looking for %s (here, roms/, beside the program)\n", folder, missing,
            first_zip);
    char reason[512] = "";
    bool ok = rom_unpack_from_zips(folder, program_folder, g.zip_names, g.zip_count, g.rom_table, g.rom_count,
                                   reason, sizeof reason);
    // Progress lines are buffered on standard output; flushing them here puts them ahead of the
    // closing log lines.
    fflush(stdout);
    if (ok) {
        fprintf(stderr, "[ROM] unpacked %s into %s/\n", first_zip, folder);
        return true;
    }
    fprintf(stderr, "[ROM] %s\n[ROM] Put %s in the roms/ folder beside the game.\n", reason, g.rom_help_text);
    snprintf(rom_error_text, sizeof rom_error_text,
             "%s needs its ROM file (no game data is included).\n\nPut %s in the \"roms\" folder next to the game, "
             "then start it again.\n\n(%s)",
             g.title, g.rom_help_text, reason);
    return false;
}
