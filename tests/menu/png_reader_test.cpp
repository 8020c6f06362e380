// The PNG reader against ImageMagick's own decoding of pictures it made, and
// the reader's refusals of damaged, unsupported and foreign files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "menu/png_reader.h"
#include "support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string png_dir = std::string(QP7_FIXTURE_DIR) + "/png/";

// The tests compare these word for word with what the reader reports, so a changed message in the
// reader needs the same change here.
const char *const NOT_PNG = "not a PNG";
const char *const UNSUPPORTED = "unsupported PNG (use 8 bits per channel, not interlaced)";
const char *const TOO_LARGE = "too large (at most 256 x 256)";
const char *const DAMAGED = "damaged image data";
const char *const NO_OPEN = "cannot open the file";

// One PNG chunk without its length field. crc holds the value read from the file; png_of writes it
// only with keep_crc and otherwise computes a new one, which is why hand-made chunks can carry 0.
struct Chunk {
    std::string type;
    Bytes data;
    uint32_t crc;
};

// The casts come before the shifts because a byte of 0x80 or more, promoted to int, would not fit
// after a shift by 24.
uint32_t be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
void put32(Bytes &b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back((uint8_t)(v >> s));
}

// Starts after the 8-byte signature. A chunk takes 12 bytes besides its data: 4 of length, 4 of
// type and 4 of CRC. The length is used as it stands, so the input must be an intact PNG.
std::vector<Chunk> chunks_of(const Bytes &png) {
    std::vector<Chunk> out;
    size_t pos = 8;
    while (pos + 12 <= png.size()) {
        uint32_t len = be32(&png[pos]);
        Chunk c{std::string((const char *)&png[pos + 4], 4), Bytes(png.begin() + pos + 8, png.begin() + pos + 8 + len),
                be32(&png[pos + 8 + len])};
        out.push_back(c);
        pos += 12 + len;
    }
    return out;
}

uint32_t chunk_crc(const Chunk &c) {
    // A PNG checksum covers the type and the data but not the length.
    uint32_t crc = crc32(0, (const Bytes::value_type *)c.type.data(), 4);
    // (zlib answers 0 for a null buffer, which an empty vector may give)
    return c.data.empty() ? crc : crc32(crc, c.data.data(), (uInt)c.data.size());
}

// The file again from chunks, with correct CRCs unless keep_crc.
Bytes png_of(const std::vector<Chunk> &chunks, bool keep_crc = false) {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    for (const Chunk &c : chunks) {
        put32(b, (uint32_t)c.data.size());
        b.insert(b.end(), c.type.begin(), c.type.end());
        b.insert(b.end(), c.data.begin(), c.data.end());
        put32(b, keep_crc ? c.crc : chunk_crc(c));
    }
    return b;
}

// An ASSERT cannot be used in a function that returns a value, so a missing fixture is reported
// here and the caller goes on with an empty vector.
Bytes fixture(const char *name) {
    Bytes b = read_bytes(png_dir + name);
    EXPECT_FALSE(b.empty()) << name;
    return b;
}

// ImageMagick's RGBA decoding of a file.
Bytes magick_rgba(const std::string &path) {
    // The rgba: output has no header, just four bytes per pixel in row order, which is the layout
    // the reader returns. If the command fails the result is empty and the comparison in the test
    // fails.
    std::string cmd = "convert '" + path + "' -depth 8 rgba:- 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    Bytes out;
    if (!p) return out;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    pclose(p);
    return out;
}

// The sizes begin at -1 so that the 0 expected after a refusal shows the reader wrote them.
struct Loaded {
    Bytes pixels;
    int32_t w = -1, h = -1;
    std::string error;
    bool ok = false;
};

Loaded load_path(const std::string &path) {
    Loaded r;
    // A start value that matches no expected message reveals a reader that fails without setting
    // one.
    const char *err = "unset";
    uint8_t *px = png_load_rgba(path.c_str(), &r.w, &r.h, &err);
    if (px) {
        r.ok = true;
        // The pixel buffer belongs to the caller and came from malloc, so it is copied and then
        // released with free.
        r.pixels.assign(px, px + (size_t)r.w * r.h * 4);
        free(px);
    }
    r.error = err ? err : "";
    return r;
}

// The folder is asked for once and then shared, which lets a later row or check read a file that
// an earlier one wrote.
std::string scratch() {
    static std::string dir = test_scratch_dir("png_reader");
    return dir;
}

Loaded load_bytes(const Bytes &b, const char *name) {
    std::string path = scratch() + "/" + name;
    EXPECT_TRUE(write_file(path, b));
    return load_path(path);
}

// The IDAT chunks together hold one zlib stream, so they are joined before inflating. n goes in as
// the buffer's capacity and comes back as the inflated size; filters.png needs 15440 bytes of the
// 1 MiB.
Bytes inflate_all(const Bytes &png) {
    Bytes z;
    for (const Chunk &c : chunks_of(png))
        if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
    Bytes out(1 << 20);
    uLongf n = out.size();
    EXPECT_EQ(uncompress(out.data(), &n, z.data(), z.size()), Z_OK);
    out.resize(n);
    return out;
}

// Inserts a chunk just before the first IDAT.
std::vector<Chunk> with_chunk_before_idat(std::vector<Chunk> cs, const Chunk &extra) {
    // The place just before IDAT suits tRNS, which has to follow the palette. Without the break
    // the shifted IDAT would be met again at the next index and the chunk inserted without end.
    for (size_t i = 0; i < cs.size(); i++)
        if (cs[i].type == "IDAT") {
            cs.insert(cs.begin() + (long)i, extra);
            break;
        }
    return cs;
}

TEST(PngReader, LoadsAsImageMagickDecodes) {
    struct Row {
        const char *name;
        int colour_type;
        int w, h;
    } rows[] = {
        {"grey", 0, 20, 13},      {"grey_alpha", 4, 20, 13}, {"rgb", 2, 17, 11},   {"rgba", 6, 19, 14},
        {"palette", 3, 16, 9},    {"palette3", 3, 12, 6},    {"filters", 2, 64, 80}, {"edge256", 0, 256, 2},
        {"one", 2, 1, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Bytes png = fixture((std::string(row.name) + ".png").c_str());
        // Bytes 24 and 25 are read below: 8 of signature, 4 of length, 4 of type, 4 of width and 4
        // of height come before the bit depth and the colour type.
        ASSERT_GE(png.size(), 26u);
        // ImageMagick made the kind of picture asked for.
        EXPECT_EQ(png[24], 8);
        EXPECT_EQ(png[25], row.colour_type);
        Loaded got = load_path(png_dir + row.name + ".png");
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_EQ(got.w, row.w);
        EXPECT_EQ(got.h, row.h);
        EXPECT_TRUE(got.pixels == read_bytes(png_dir + row.name + ".rgba"));
    }
    // The adaptive picture really holds rows of every filter.
    Bytes raw = inflate_all(fixture("filters.png"));
    // An inflated row is one filter byte and 64 x 3 colour bytes, 193 in all, so the filter of row
    // y sits at y x 193.
    ASSERT_EQ(raw.size(), 80u * (64 * 3 + 1));
    bool seen[5] = {};
    for (int y = 0; y < 80; y++) {
        // Asserted and not just expected, because the value is the index into seen on the next
        // line.
        ASSERT_LT(raw[(size_t)y * (64 * 3 + 1)], 5);
        seen[raw[(size_t)y * (64 * 3 + 1)]] = true;
    }
    for (int f = 0; f < 5; f++) EXPECT_TRUE(seen[f]) << "filter " << f;
}

TEST(PngReader, SplitDataAndBadChecksumsLoadTheSame) {
    for (const char *name : {"rgb", "palette", "rgba", "filters"}) {
        SCOPED_TRACE(name);
        Bytes png = fixture((std::string(name) + ".png").c_str());
        Bytes want = read_bytes(png_dir + name + ".rgba");
        // Every IDAT cut into pieces of 7 bytes (and one empty IDAT).
        std::vector<Chunk> split;
        for (const Chunk &c : chunks_of(png)) {
            if (c.type != "IDAT") {
                split.push_back(c);
                continue;
            }
            // The zeros for the CRC don't reach the file: png_of computes the real ones.
            split.push_back({"IDAT", {}, 0});
            // The last piece takes what remains: 20 bytes become pieces of 7, 7 and 6.
            for (size_t i = 0; i < c.data.size(); i += 7)
                split.push_back({"IDAT", Bytes(c.data.begin() + (long)i, c.data.begin() + (long)std::min(i + 7, c.data.size())), 0});
        }
        Loaded got = load_bytes(png_of(split), "split.png");
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_TRUE(got.pixels == want);
        // ImageMagick has to agree too, which shows that the split file is a valid PNG and not
        // just one this reader accepts.
        EXPECT_TRUE(magick_rgba(scratch() + "/split.png") == want);
        // Every checksum wrong.
        std::vector<Chunk> cs = chunks_of(png);
        // Inverting the right checksum makes it wrong in every case, and keep_crc stops png_of
        // from replacing it.
        for (Chunk &c : cs) c.crc = ~chunk_crc(c);
        got = load_bytes(png_of(cs, true), "badcrc.png");
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_TRUE(got.pixels == want);
    }
}

TEST(PngReader, TransparencyChunks) {
    // Grey key: a grey level of the picture; RGB key: its first pixel; a
    // palette of 3 with alpha for the first 2 entries, the rest opaque.
    Bytes grey = fixture("grey.png"), rgb = fixture("rgb.png"), pal = fixture("palette3.png");
    Bytes grey_px = read_bytes(png_dir + "grey.rgba"), rgb_px = read_bytes(png_dir + "rgb.rgba");
    ASSERT_FALSE(grey_px.empty());
    ASSERT_FALSE(rgb_px.empty());
    // Row 6, column 3 of a picture 20 wide is pixel 123, so byte 492. Red, green and blue are
    // equal in a grey picture, so the red byte is the grey level.
    uint8_t g = grey_px[(6 * 20 + 3) * 4];  // a grey of the middle row
    uint8_t r = rgb_px[0], gg = rgb_px[1], b = rgb_px[2];
    // Keys with high bytes set (not valid for 8-bit samples, so ImageMagick
    // refuses them) use only their low bytes: the same pixels as without.
    struct Row {
        const char *name;
        Bytes base;
        Chunk trns;
        const char *same_as;  // null: compare with ImageMagick
    } rows[] = {
        {"trns_grey.png", grey, {"tRNS", {0x00, g}, 0}, nullptr},
        {"trns_grey_hi.png", grey, {"tRNS", {0x12, g}, 0}, "trns_grey.png"},
        {"trns_rgb.png", rgb, {"tRNS", {0x00, r, 0x00, gg, 0x00, b}, 0}, nullptr},
        {"trns_rgb_hi.png", rgb, {"tRNS", {0x55, r, 0x66, gg, 0x77, b}, 0}, "trns_rgb.png"},
        {"trns_pal2.png", pal, {"tRNS", {0x00, 0x80}, 0}, nullptr},
        {"trns_pal3.png", pal, {"tRNS", {0x10, 0x20, 0x30}, 0}, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Bytes png = png_of(with_chunk_before_idat(chunks_of(row.base), row.trns));
        Loaded got = load_bytes(png, row.name);
        ASSERT_TRUE(got.ok) << got.error;
        Bytes want = magick_rgba(scratch() + "/" + (row.same_as ? row.same_as : row.name));
        ASSERT_EQ(want.size(), got.pixels.size());
        EXPECT_TRUE(got.pixels == want);
        // Counting both kinds of pixel guards against a key that matches nothing, where both
        // decoders would agree on a wholly opaque picture. "clear" includes partly transparent
        // pixels.
        int clear = 0, opaque = 0;
        for (size_t i = 3; i < got.pixels.size(); i += 4) {
            clear += got.pixels[i] != 255;
            opaque += got.pixels[i] == 255;
        }
        EXPECT_GT(clear, 0);
        // trns_pal3.png gives all three palette entries an alpha below 255, so it has no opaque
        // pixel.
        if (std::string(row.name) != "trns_pal3.png") {
            EXPECT_GT(opaque, 0);
        }
    }
}

TEST(PngReader, UnknownFilterCountsAsNone) {
    // A 3 x 2 grey picture whose rows carry filter values 9 and 200.
    const uint8_t raw[] = {9, 10, 20, 30, 200, 40, 50, 60};
    Bytes z(64);
    uLongf zn = z.size();
    ASSERT_EQ(compress(z.data(), &zn, raw, sizeof raw), Z_OK);
    z.resize(zn);
    // The IHDR bytes are width 3, height 2, depth 8 and colour type 0 (grey), then zeros for
    // compression, filter method and interlacing.
    std::vector<Chunk> cs = {{"IHDR", {0, 0, 0, 3, 0, 0, 0, 2, 8, 0, 0, 0, 0}, 0}, {"IDAT", z, 0}, {"IEND", {}, 0}};
    Loaded got = load_bytes(png_of(cs), "filter9.png");
    ASSERT_TRUE(got.ok) << got.error;
    const uint8_t want[] = {10, 20, 30, 40, 50, 60};
    // Had a filter been applied, the second row's 40 would have changed by its neighbours. Grey is
    // spread over RGBA, so sample i sits at byte 4i with its alpha at 4i + 3.
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(got.pixels[i * 4], want[i]);
        EXPECT_EQ(got.pixels[i * 4 + 3], 255);
    }
}

TEST(PngReader, RefusesWithTheReadersTexts) {
    Bytes grey = fixture("grey.png");
    // Offsets count within the IHDR data: width at 0, height at 4, depth at 8, colour type at 9.
    // png_of writes a matching CRC, so the patched field is the one thing wrong.
    auto ihdr_patch = [&](size_t offset, std::initializer_list<uint8_t> bytes) {
        std::vector<Chunk> cs = chunks_of(grey);
        size_t i = offset;
        for (uint8_t v : bytes) cs[0].data[i++] = v;
        return png_of(cs);
    };
    auto without = [&](const char *type) {
        std::vector<Chunk> cs;
        for (const Chunk &c : chunks_of(grey))
            if (c.type != type) cs.push_back(c);
        return png_of(cs);
    };
    auto cut = [](Bytes b, size_t n) {
        b.resize(n);
        return b;
    };
    // Offsets in the file: IHDR length at 8, its data at 16, the first IDAT
    // chunk right after IHDR's CRC (33) unless other chunks come first.
    std::vector<Chunk> cs = chunks_of(grey);
    size_t idat_at = 8;
    for (const Chunk &c : cs) {
        if (c.type == "IDAT") break;
        idat_at += 12 + c.data.size();
    }
    Bytes idat_len_ff = grey;
    idat_len_ff[idat_at] = idat_len_ff[idat_at + 1] = idat_len_ff[idat_at + 2] = idat_len_ff[idat_at + 3] = 0xFF;
    Bytes ihdr_len_ff = grey;
    ihdr_len_ff[8] = ihdr_len_ff[9] = ihdr_len_ff[10] = ihdr_len_ff[11] = 0xFF;
    Bytes zlib_bad = grey;
    // The chunk's data begin at idat_at + 8 and the zlib header takes 2 bytes, so the damage
    // starts in the compressed stream behind an intact header. The stale CRC plays no part, as the
    // reader loads files with wrong checksums.
    for (size_t i = idat_at + 10; i < idat_at + 20; i++) zlib_bad[i] ^= 0x5A;
    Bytes wrong_sig = grey;
    wrong_sig[1] = 'Q';
    // Split IDAT with the file cut inside the second one: the data are short.
    std::vector<Chunk> split;
    for (const Chunk &c : cs) {
        if (c.type != "IDAT") {
            // Keeping only IHDR and IEND besides the data means the file ends with the last IDAT
            // and a 12-byte IEND, which the cut for cut_idat2.png counts on.
            if (c.type == "IHDR" || c.type == "IEND") split.push_back(c);
            continue;
        }
        size_t half = c.data.size() / 2;
        split.push_back({"IDAT", Bytes(c.data.begin(), c.data.begin() + (long)half), 0});
        split.push_back({"IDAT", Bytes(c.data.begin() + (long)half, c.data.end()), 0});
    }
    Bytes split_png = png_of(split);
    // Both start with the whole valid picture and go on with zeros. They differ by one byte in
    // length, so the refusal of the first can come only from the size limit.
    Bytes big(PNG_MAX_FILE + 1, 0);
    memcpy(big.data(), grey.data(), grey.size());
    Bytes at_limit(PNG_MAX_FILE, 0);
    memcpy(at_limit.data(), grey.data(), grey.size());

    // grey.png is 13 high, so heights of 12 and 14 leave one row too many or too few. Signature
    // and IHDR chunk take 33 bytes: 32 is not yet a PNG, 33 is one without image data.
    // cut_idat2.png loses the 12 bytes of IEND, a 4-byte CRC and 2 bytes of data; its first IDAT
    // is whole, so the complaint is damaged data and not an unsupported file.
    struct Row {
        const char *name;
        Bytes bytes;
        const char *error;  // null: loads
    } rows[] = {
        {"interlaced.png", fixture("interlaced.png"), UNSUPPORTED},
        {"deep16.png", fixture("deep16.png"), UNSUPPORTED},
        {"pal2bit.png", fixture("pal2bit.png"), UNSUPPORTED},
        {"type1.png", ihdr_patch(9, {1}), UNSUPPORTED},
        {"type5.png", ihdr_patch(9, {5}), UNSUPPORTED},
        {"type7.png", ihdr_patch(9, {7}), UNSUPPORTED},
        {"no_idat.png", without("IDAT"), UNSUPPORTED},
        {"no_ihdr.png", without("IHDR"), UNSUPPORTED},
        {"wide.png", fixture("wide.png"), TOO_LARGE},
        {"width0.png", ihdr_patch(0, {0, 0, 0, 0}), TOO_LARGE},
        {"height0.png", ihdr_patch(4, {0, 0, 0, 0}), TOO_LARGE},
        {"width257.png", ihdr_patch(0, {0, 0, 1, 1}), TOO_LARGE},
        {"width7fff.png", ihdr_patch(0, {0x7F, 0xFF, 0xFF, 0xFF}), TOO_LARGE},
        {"widthffff.png", ihdr_patch(0, {0xFF, 0xFF, 0xFF, 0xFF}), TOO_LARGE},
        {"height8000.png", ihdr_patch(4, {0x80, 0, 0, 0}), TOO_LARGE},
        {"both_ffff.png", ihdr_patch(0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), TOO_LARGE},
        {"idat_len_ff.png", idat_len_ff, UNSUPPORTED},
        {"ihdr_len_ff.png", ihdr_len_ff, UNSUPPORTED},
        {"zlib_bad.png", zlib_bad, DAMAGED},
        {"short_rows.png", ihdr_patch(4, {0, 0, 0, 12}), DAMAGED},
        {"long_rows.png", ihdr_patch(4, {0, 0, 0, 14}), DAMAGED},
        {"cut_sig.png", cut(grey, 5), NOT_PNG},
        {"wrong_sig.png", wrong_sig, NOT_PNG},
        {"cut_ihdr.png", cut(grey, 30), NOT_PNG},
        {"bytes32.png", cut(grey, 32), NOT_PNG},
        {"bytes33.png", cut(grey, 33), UNSUPPORTED},
        {"cut_idat.png", cut(grey, idat_at + 20), UNSUPPORTED},
        {"cut_idat2.png", cut(split_png, split_png.size() - 12 - 6), DAMAGED},
        {"big.png", big, NOT_PNG},
        {"at_limit.png", at_limit, nullptr},
        {"photo.jpg", fixture("photo.jpg"), NOT_PNG},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Loaded got = load_bytes(row.bytes, row.name);
        if (!row.error) {
            EXPECT_TRUE(got.ok) << got.error;
            EXPECT_TRUE(got.pixels == read_bytes(png_dir + "grey.rgba"));
            continue;
        }
        EXPECT_FALSE(got.ok);
        EXPECT_EQ(got.error, row.error);
        EXPECT_EQ(got.w, 0);
        EXPECT_EQ(got.h, 0);
        // The decoder of a memory buffer says the same.
        int32_t w = -1, h = -1;
        const char *err = nullptr;
        uint8_t *px = png_decode_rgba(row.bytes.data(), row.bytes.size(), &w, &h, &err);
        EXPECT_EQ(px, nullptr);
        EXPECT_STREQ(err, row.error);
        // px is null when the test passes; the call releases the picture if a refusal failed to
        // happen.
        free(px);
        unlink((scratch() + "/" + row.name).c_str());
    }
    // A folder, a missing file, and a FIFO that must not block.
    EXPECT_EQ(load_path(scratch()).error, NO_OPEN);
    EXPECT_EQ(load_path(scratch() + "/missing.png").error, NO_OPEN);
    // Nothing has the FIFO open for writing, so an ordinary blocking open for reading would wait
    // here for good.
    std::string fifo = scratch() + "/fifo.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(load_path(fifo).error, NO_OPEN);
}

}  // namespace
