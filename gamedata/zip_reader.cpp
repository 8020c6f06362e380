// Zip reader. A zip file is read through its directory, piece by piece (its
// end records, each directory entry, each member's local header and data),
// never whole; a zip inside a zip is held in memory. Every offset and length
// taken from the file is checked against what is left of the image
// (subtraction form), so no 64-bit field can wrap a bounds check. Files are
// only ever written as folder + the ROM table's own name, never under a
// member's name, and always through a temporary file that is renamed over
// that name (base/safe_file): a link planted in the folder is never written
// through, and a copy of the program unpacking at the same time never sees a
// half-written file.
#include "gamedata/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/safe_file.h"

char zip_rom_reasons[ZIP_REASON_ROWS][ZIP_REASON_SIZE];

static constexpr uint32_t SIG_END = 0x06054B50;
static constexpr uint32_t SIG_Z64_LOCATOR = 0x07064B50;
static constexpr uint32_t SIG_Z64_END = 0x06064B50;
static constexpr uint32_t SIG_CENTRAL = 0x02014B50;
static constexpr uint32_t SIG_LOCAL = 0x04034B50;
static constexpr size_t END_SIZE = 22;
static constexpr size_t END_SEARCH = 65558;  // fixed part plus the longest comment
static constexpr size_t CENTRAL_SIZE = 46;
static constexpr size_t LOCAL_SIZE = 30;

static uint16_t rd16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
static uint32_t rd32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
uint64_t zip_read_u64(const uint8_t *p) { return (uint64_t)rd32(p) | (uint64_t)rd32(p + 4) << 32; }

// The zip being read: an image in memory, or an open file read piece by piece.
struct ZipSource {
    const uint8_t *mem;
    int fd;
    uint64_t length;
};

// n bytes at offset off; false when they are not all inside the zip or
// cannot be read.
static bool src_read(const ZipSource &z, uint64_t off, void *buf, size_t n) {
    if (off > z.length || z.length - off < n) return false;
    if (z.mem) {
        if (n) memcpy(buf, z.mem + off, n);
        return true;
    }
    uint8_t *p = (uint8_t *)buf;
    while (n > 0) {
        ssize_t got = pread(z.fd, p, n, (off_t)off);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        off += (uint64_t)got;
        n -= (size_t)got;
    }
    return true;
}

static int lower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

bool zip_name_equals(const char *name, size_t length, const char *text) {
    if (!text || strlen(text) != length) return false;
    for (size_t i = 0; i < length; i++)
        if (lower((unsigned char)name[i]) != lower((unsigned char)text[i])) return false;
    return true;
}

bool zip_is_prefixed_zip(const char *file_name, const char *prefix) {
    size_t n = strlen(file_name), p = strlen(prefix);
    if (n < p + 4) return false;
    for (size_t i = 0; i < p; i++)
        if (lower((unsigned char)file_name[i]) != lower((unsigned char)prefix[i])) return false;
    return zip_name_equals(file_name + n - 4, 4, ".zip");
}

static void set_text(char *buf, size_t size, const char *fmt, ...) {
    if (!buf || size == 0) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, size, fmt, ap);
    va_end(ap);
}

static void row_reason(int32_t row, const char *fmt, ...) {
    if (row < 0 || row >= ZIP_REASON_ROWS) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(zip_rom_reasons[row], ZIP_REASON_SIZE, fmt, ap);
    va_end(ap);
}

static bool make_path(char *out, size_t size, const char *folder, const char *name) {
    int n = snprintf(out, size, "%s/%s", folder, name);
    return n >= 0 && (size_t)n < size;
}

// The row's file is present in the folder with exactly the row's size.
static bool row_present(const char *folder, const RomEntry &e) {
    char path[2048];
    if (!make_path(path, sizeof path, folder, e.name)) return false;
    FILE *f = safe_file_open_read(path, "rb", nullptr);
    if (!f) return false;
    struct stat st;
    bool ok = fstat(fileno(f), &st) == 0 && (uint64_t)st.st_size == e.size;
    fclose(f);
    return ok;
}

static bool starts_with(const char *s, const char *prefix) {
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

// One central-directory entry with its Zip64 values applied.
struct Member {
    const char *name;
    size_t name_len;
    uint16_t flags;
    uint16_t method;
    uint32_t crc;
    uint64_t csize;
    uint64_t usize;
    uint64_t local_offset;
    char shown[1024];  // the name as printed: control characters as '?'
    int shown_len;
};

enum { DATA_OK, DATA_BAD_HEADER, DATA_TRUNCATED };

// Finds the offset of the member's data behind its local header.
static int member_data(const ZipSource &z, const Member &m, uint64_t *data) {
    uint64_t length = z.length;
    uint8_t h[LOCAL_SIZE];
    if (m.local_offset > length || length - m.local_offset < LOCAL_SIZE) return DATA_BAD_HEADER;
    if (!src_read(z, m.local_offset, h, LOCAL_SIZE) || rd32(h) != SIG_LOCAL) return DATA_BAD_HEADER;
    uint64_t rest = length - m.local_offset - LOCAL_SIZE;
    uint64_t skip = (uint64_t)rd16(h + 26) + rd16(h + 28);
    if (skip > rest || m.csize > rest - skip) return DATA_TRUNCATED;
    *data = m.local_offset + LOCAL_SIZE + skip;
    return DATA_OK;
}

enum { UNPACK_OK, UNPACK_METHOD, UNPACK_DAMAGED, UNPACK_INIT_FAILED };

// Deflate turns at most 1,032 bytes out per byte in (a 258-byte match in
// under two bits); a member claiming more can only fail to unpack.
static constexpr uint64_t DEFLATE_MAX_RATIO = 1032;

// What member_unpack would answer without reading the data, decided before a
// buffer of the member's size is taken; UNPACK_OK when unpacking may succeed.
static int member_precheck(const Member &m) {
    if (m.method == 0) return m.csize == m.usize ? UNPACK_OK : UNPACK_METHOD;
    if (m.method != 8) return UNPACK_METHOD;
    // zlib counts in 32-bit units; no real member of this size exists.
    if (m.csize > 0xFFFFFFFFu || m.usize > 0xFFFFFFFFu) return UNPACK_DAMAGED;
    if (m.usize / DEFLATE_MAX_RATIO > m.csize + 1) return UNPACK_DAMAGED;
    return UNPACK_OK;
}

// Compressed data is fed to zlib in pieces of this size.
static constexpr size_t UNPACK_PIECE = 256 * 1024;
static uint8_t unpack_piece[UNPACK_PIECE];

// Unpacks the member whose data starts at `data` into `out`, which holds
// exactly m.usize bytes. Deflate data is read and inflated piece by piece;
// the result is the same as one inflate call over the whole of it.
static int member_unpack(const ZipSource &z, uint64_t data, const Member &m, uint8_t *out) {
    int pre = member_precheck(m);
    if (pre != UNPACK_OK) return pre;
    if (m.method == 0) return src_read(z, data, out, m.usize) ? UNPACK_OK : UNPACK_DAMAGED;
    z_stream zs;
    memset(&zs, 0, sizeof zs);
    if (inflateInit2_(&zs, -15, "1.2.11", (int)sizeof(z_stream)) != Z_OK) return UNPACK_INIT_FAILED;
    zs.next_out = out;
    zs.avail_out = (uInt)m.usize;
    uint64_t left = m.csize;
    int rc = Z_OK;
    bool read_ok = true;
    while (rc == Z_OK) {
        if (zs.avail_in == 0 && left > 0) {
            size_t n = left < UNPACK_PIECE ? (size_t)left : UNPACK_PIECE;
            if (!src_read(z, data, unpack_piece, n)) {
                read_ok = false;
                break;
            }
            data += n;
            left -= n;
            zs.next_in = unpack_piece;
            zs.avail_in = (uInt)n;
        }
        rc = inflate(&zs, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    }
    uint64_t produced = zs.total_out;
    inflateEnd(&zs);
    return (read_ok && rc == Z_STREAM_END && produced == m.usize) ? UNPACK_OK : UNPACK_DAMAGED;
}

static const char *method_note(uint16_t method) {
    switch (method) {
    case 9: return " (Deflate64, 7-Zip's \"Ultra\")";
    case 12: return " (BZip2)";
    case 14: return " (LZMA)";
    default: return "";
    }
}

static bool ends_with_zip(const Member &m) {
    return m.name_len > 4 && zip_name_equals(m.name + m.name_len - 4, 4, ".zip");
}

// Result of one member: 0 go on, -1 end the call (reason set).
static int take_member(const ZipSource &z, const Member &m, const char *display,
                       const char *folder, const RomEntry *table, int32_t row, int32_t match,
                       int32_t *score, int32_t *written, char *reason, size_t reason_size) {
    const RomEntry &e = table[row];
    const int nl = m.shown_len;
    if (score[row] >= match) return 0;
    if (m.usize != e.size) {
        row_reason(row,
                   "\"%.*s\" in %s is %llu bytes, not the %u bytes this game uses (a different or damaged dump)",
                   nl, m.shown, display, (unsigned long long)m.usize, e.size);
        return 0;
    }
    if (m.flags & 1) {
        row_reason(row, "\"%.*s\" in %s is encrypted (password-protected zip)", nl, m.shown, display);
        return 0;
    }
    uint64_t data = 0;
    int where = member_data(z, m, &data);
    if (where == DATA_BAD_HEADER) {
        row_reason(row, "\"%.*s\" in %s: the zip is damaged (bad local header)", nl, m.shown, display);
        return 0;
    }
    if (where == DATA_TRUNCATED) {
        row_reason(row, "\"%.*s\" in %s: the zip is truncated (an incomplete download or copy?)", nl, m.shown,
                   display);
        return 0;
    }
    int rc = member_precheck(m);
    uint8_t *buf = nullptr;
    if (rc == UNPACK_OK) {
        buf = (uint8_t *)malloc(m.usize ? m.usize : 1);
        if (!buf) {
            set_text(reason, reason_size, "out of memory");
            return -1;
        }
        rc = member_unpack(z, data, m, buf);
    }
    if (rc != UNPACK_OK) {
        if (rc == UNPACK_METHOD)
            row_reason(row,
                       "\"%.*s\" in %s is compressed with method %u%s, which this program cannot read (re-zip it "
                       "with ordinary Deflate or Store)",
                       nl, m.shown, display, (unsigned)m.method, method_note(m.method));
        else if (rc == UNPACK_DAMAGED)
            row_reason(row, "\"%.*s\" in %s cannot be decompressed (the zip is damaged)", nl, m.shown, display);
        free(buf);
        return 0;
    }
    uint32_t crc = (uint32_t)crc32_z(0, buf, m.usize);
    if (crc != m.crc) {
        row_reason(row, "\"%.*s\" in %s fails its checksum (the zip is damaged)", nl, m.shown, display);
        free(buf);
        return 0;
    }
    bool is_variant = e.variant_crc32 != 0 && crc == e.variant_crc32;
    if (!(e.crc32 == 0 || crc == e.crc32 || is_variant)) {
        row_reason(row,
                   "\"%.*s\" in %s is not the expected dump (CRC32 %08X, expected %08X): a different version or a "
                   "bad dump",
                   nl, m.shown, display, crc, e.crc32);
        free(buf);
        return 0;
    }
    if (is_variant && crc != e.crc32 && e.convert) {
        e.convert(buf, e.size);
        uint32_t now = (uint32_t)crc32_z(0, buf, m.usize);
        if (now != e.crc32) {
            row_reason(row, "\"%.*s\" in %s could not be converted to the dump this game uses (CRC32 %08X)", nl,
                       m.shown, display, e.crc32);
            free(buf);
            return 0;
        }
        printf("  %.*s: the CRC32 %08X dump, converted to %08X (%s)\n", nl, m.shown, crc, e.crc32, e.name);
    }
    // Written beside its name and renamed over it: the name never holds a
    // part of the file, and a link there is replaced, never written through.
    char path[2048];
    static SafeFileResult wr;
    bool named = make_path(path, sizeof path, folder, e.name);
    bool ok = named && safe_file_replace_name(path, buf, m.usize, &wr);
    free(buf);
    if (!ok) {
        set_text(reason, reason_size, "cannot write %s: %s", path,
                 named ? safe_file_reason(&wr) : "the name is too long");
        return -1;
    }
    written[row] = 1;
    score[row] = match;
    return 0;
}

// A member that matched no row, read as a zip inside this zip.
static int take_nested(const ZipSource &z, const Member &m, const char *zip_name,
                       const char *display, const char *folder, const RomEntry *table, int32_t rows,
                       int32_t *score, int32_t *written, char *reason, size_t reason_size) {
    if (!ends_with_zip(m)) return 0;
    if (m.usize < END_SIZE || m.usize > 2147483647u) return 0;
    if (m.flags & 1) return 0;
    uint64_t data = 0;
    if (member_data(z, m, &data) != DATA_OK || member_precheck(m) != UNPACK_OK) return 0;
    uint8_t *buf = (uint8_t *)malloc(m.usize);
    if (!buf) return 0;
    if (member_unpack(z, data, m, buf) != UNPACK_OK || (uint32_t)crc32_z(0, buf, m.usize) != m.crc) {
        free(buf);
        return 0;
    }
    const int nl = m.shown_len;
    printf("  reading %.*s inside %s\n", nl, m.shown, display);
    char inner_name[600];
    snprintf(inner_name, sizeof inner_name, "%s/%.*s", zip_name, nl, m.shown);
    char inner_reason[300] = "";
    int32_t got = zip_extract_roms(buf, m.usize, inner_name, folder, table, rows, inner_reason,
                                   sizeof inner_reason, 1);
    free(buf);
    if (got < 0 && (starts_with(inner_reason, "cannot write") || starts_with(inner_reason, "out of memory"))) {
        set_text(reason, reason_size, "%s", inner_reason);
        return -1;
    }
    for (int32_t r = 0; r < rows; r++) {
        if (score[r] <= 98 && row_present(folder, table[r])) {
            written[r] = 1;
            score[r] = 99;
        }
    }
    return 0;
}

static int32_t match_member(const Member &m, const RomEntry *table, int32_t rows, int32_t *match) {
    for (int32_t r = 0; r < rows; r++) {
        const RomEntry &e = table[r];
        if ((uint32_t)m.usize != e.size) continue;
        if ((e.crc32 && e.crc32 == m.crc) || (e.variant_crc32 && e.variant_crc32 == m.crc)) {
            *match = 3;
            return r;
        }
    }
    for (int32_t r = 0; r < rows; r++) {
        const RomEntry &e = table[r];
        const char *primary = e.zip_path ? e.zip_path : e.name;
        if (zip_name_equals(m.name, m.name_len, primary) || zip_name_equals(m.name, m.name_len, e.alias)) {
            *match = 2;
            return r;
        }
        if (e.zip_path && zip_name_equals(m.name, m.name_len, e.name)) {
            *match = 1;
            return r;
        }
    }
    size_t cut = m.name_len;
    while (cut > 0 && m.name[cut - 1] != '/' && m.name[cut - 1] != '\\') cut--;
    if (cut == 0) return -1;
    const char *last = m.name + cut;
    size_t last_len = m.name_len - cut;
    for (int32_t r = 0; r < rows; r++) {
        const RomEntry &e = table[r];
        if (zip_name_equals(last, last_len, e.name) || zip_name_equals(last, last_len, e.alias)) {
            *match = 0;
            return r;
        }
    }
    return -1;
}

// Walks the central directory; -1 ends the call with the reason set.
static int walk_directory(const ZipSource &z, uint64_t count, uint64_t pos, const char *zip_name,
                          const char *display, const char *folder, const RomEntry *table, int32_t rows,
                          int32_t *score, int32_t *written, char *reason, size_t reason_size, int level) {
    const uint64_t length = z.length;
    // One entry at a time: its fixed part, then its name and extra field.
    uint8_t *entry = (uint8_t *)malloc(CENTRAL_SIZE + 2 * 65536);
    if (!entry) {
        set_text(reason, reason_size, "out of memory");
        return -1;
    }
    int result = 0;
    for (uint64_t i = 0; i < count; i++) {
        if (pos > length || length - pos < CENTRAL_SIZE) break;
        const uint8_t *c = entry;
        if (!src_read(z, pos, entry, CENTRAL_SIZE) || rd32(c) != SIG_CENTRAL) break;
        uint16_t name_len = rd16(c + 28), extra_len = rd16(c + 30), comment_len = rd16(c + 32);
        if ((uint64_t)name_len + extra_len > length - pos - CENTRAL_SIZE) break;
        if (!src_read(z, pos + CENTRAL_SIZE, entry + CENTRAL_SIZE, (size_t)name_len + extra_len)) break;
        Member m;
        m.name = (const char *)(c + CENTRAL_SIZE);
        m.name_len = name_len;
        m.flags = rd16(c + 8);
        m.method = rd16(c + 10);
        m.crc = rd32(c + 16);
        m.csize = rd32(c + 20);
        m.usize = rd32(c + 24);
        m.local_offset = rd32(c + 42);
        // Names come from the file: never hand raw control bytes to a terminal.
        m.shown_len = name_len < sizeof m.shown ? name_len : (int)sizeof m.shown - 1;
        for (int k = 0; k < m.shown_len; k++) {
            unsigned char ch = (unsigned char)m.name[k];
            m.shown[k] = (ch < 0x20 || ch == 0x7F) ? '?' : (char)ch;
        }
        m.shown[m.shown_len] = 0;

        const uint8_t *extra = c + CENTRAL_SIZE + name_len;
        for (size_t q = 0; extra_len - q >= 4;) {
            uint16_t id = rd16(extra + q), size = rd16(extra + q + 2);
            size_t body = q + 4;
            size_t avail = extra_len - body < size ? extra_len - body : size;
            if (id == 1) {
                size_t at = 0;
                if (m.usize == 0xFFFFFFFFu && avail - at >= 8) { m.usize = zip_read_u64(extra + body + at); at += 8; }
                if (m.csize == 0xFFFFFFFFu && avail - at >= 8) { m.csize = zip_read_u64(extra + body + at); at += 8; }
                if (m.local_offset == 0xFFFFFFFFu && avail - at >= 8) m.local_offset = zip_read_u64(extra + body + at);
                break;
            }
            if (size > extra_len - body) break;
            q = body + size;
        }
        pos += CENTRAL_SIZE + (uint64_t)name_len + extra_len + comment_len;

        if (name_len > 0 && (m.name[name_len - 1] == '/' || m.name[name_len - 1] == '\\')) continue;
        int32_t match = -1;
        int32_t row = match_member(m, table, rows, &match);
        int rc;
        if (row >= 0)
            rc = take_member(z, m, display, folder, table, row, match, score, written, reason, reason_size);
        else if (level == 0)
            rc = take_nested(z, m, zip_name, display, folder, table, rows, score, written, reason, reason_size);
        else
            rc = 0;
        if (rc < 0) {
            result = -1;
            break;
        }
    }
    free(entry);
    return result;
}

// Unpacks the ROM files of one zip, whichever way it is read.
static int32_t extract_from(const ZipSource &z, const char *zip_name, const char *folder, const RomEntry *table,
                            int32_t rows, char *reason, size_t reason_size, int level) {
    const uint64_t length = z.length;
    if (rows < 0) rows = 0;
    const char *display = zip_name;
    for (const char *p = zip_name; *p; p++)
        if (*p == '/' || *p == '\\') display = p + 1;

    // End of central directory, searched backwards over the longest comment:
    // only the zip's tail is read for it.
    bool found = false;
    uint64_t end = 0;
    if (length >= END_SIZE) {
        uint64_t tail_at = length > END_SEARCH ? length - END_SEARCH : 0;
        size_t tail_len = (size_t)(length - tail_at);
        uint8_t *tail = (uint8_t *)malloc(tail_len);
        if (!tail) {
            set_text(reason, reason_size, "out of memory");
            return -1;
        }
        if (src_read(z, tail_at, tail, tail_len)) {
            for (size_t e = tail_len - END_SIZE;; e--) {
                if (rd32(tail + e) == SIG_END) {
                    found = true;
                    end = tail_at + e;
                    break;
                }
                if (e == 0) break;
            }
        }
        free(tail);
    }
    uint8_t rec[END_SIZE];
    if (found && !src_read(z, end, rec, END_SIZE)) found = false;
    if (!found) {
        set_text(reason, reason_size, "%s is not a zip file (or is damaged)", zip_name);
        return -1;
    }
    uint64_t count = rd16(rec + 10);
    uint64_t dir = rd32(rec + 16);
    uint8_t loc[20], z64rec[56];
    if (end >= 20 && src_read(z, end - 20, loc, 20) && rd32(loc) == SIG_Z64_LOCATOR) {
        uint64_t z64 = zip_read_u64(loc + 8);
        if (z64 <= length && length - z64 >= 56 && src_read(z, z64, z64rec, 56) && rd32(z64rec) == SIG_Z64_END) {
            count = zip_read_u64(z64rec + 32);
            dir = zip_read_u64(z64rec + 48);
        }
    }

    int32_t *score = (int32_t *)malloc(sizeof(int32_t) * ((size_t)rows + 1));
    int32_t *written = (int32_t *)calloc((size_t)rows + 1, sizeof(int32_t));
    if (!score || !written) {
        free(score);
        free(written);
        set_text(reason, reason_size, "out of memory");
        return -1;
    }
    for (int32_t r = 0; r < rows; r++) score[r] = row_present(folder, table[r]) ? 99 : -1;
    mkdir(folder, 0755);

    int rc = walk_directory(z, count, dir, zip_name, display, folder, table, rows, score, written, reason,
                            reason_size, level);
    int32_t total = 0;
    for (int32_t r = 0; r < rows; r++) total += written[r];
    free(score);
    free(written);
    return rc < 0 ? -1 : total;
}

int32_t zip_extract_roms(const uint8_t *zip, size_t length, const char *zip_name, const char *folder,
                         const RomEntry *table, int32_t rows, char *reason, size_t reason_size, int level) {
    ZipSource z = {zip, -1, zip ? (uint64_t)length : 0};
    return extract_from(z, zip_name, folder, table, rows, reason, reason_size, level);
}

int32_t zip_extract_file(const char *path, const char *folder, const RomEntry *table, int32_t rows, char *reason,
                         size_t reason_size) {
    // Never blocks on a FIFO or device; only a regular file is read.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        set_text(reason, reason_size, "cannot open %s: %s", path, strerror(errno));
        return -1;
    }
    struct stat st;
    const char *why = nullptr;
    int err = 0;
    if (fstat(fd, &st) != 0) err = errno;
    else if (!S_ISREG(st.st_mode)) why = "not a regular file";
    else if (st.st_size <= 21) why = st.st_size == 0 ? "the file is empty" : "too short for a zip file";
    if (err || why) {
        close(fd);
        set_text(reason, reason_size, "cannot read %s: %s", path, why ? why : strerror(err));
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    ZipSource z = {nullptr, fd, (uint64_t)st.st_size};
    int32_t got = extract_from(z, path, folder, table, rows, reason, reason_size, 0);
    close(fd);
    return got;
}
