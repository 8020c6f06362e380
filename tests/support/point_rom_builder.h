// A tiny point-ROM builder for tests and benchmarks: lays out models polygon
// by polygon (header words, depth word, shade word or sign-magnitude normal
// words, packed vertices, end flag) behind a model table, then either
// installs the words as the decoder's point ROM or writes them as the
// high/low point-ROM files the loader reads. Header-only.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gamedata/game_desc.h"
#include "video/geo_roms.h"

struct PrVertex {
    int32_t x, y, z;   // 24-bit signed model coordinates (1/16384 camera unit)
    uint32_t u, v;     // 12-bit texture coordinates
};

// Header 0 without the vertex count, depth and end bits (the builder sets those).
inline uint32_t pr_h0(uint32_t shading, uint32_t cmode = 0, uint32_t tbase = 0, bool alpha = false) {
    return (shading & 3) << 19 | (alpha ? 1u : 0u) << 21 | (tbase & 0xF) << 24 | (cmode & 7) << 28 |
           ((tbase >> 4) & 1) << 31;
}
inline uint32_t pr_h1(bool cull = false, uint32_t depth_mode = 0, bool blend = false, bool stencil = false,
                      uint32_t palette = 0, bool no_fog = false) {
    return (cull ? 1u : 0u) << 5 | (depth_mode & 3) << 8 | (blend ? 1u : 0u) << 10 | (stencil ? 1u : 0u) << 11 |
           (palette & 0x7F) << 24 | (no_fog ? 1u : 0u) << 31;
}
// One normal component as 10 bits: sign in bit 9; a negative value c is
// stored as the complement of -c - 1.
inline uint32_t pr_normal_component(int32_t c) {
    return c >= 0 ? (uint32_t)c & 0x1FF : 0x200 | ((uint32_t)(-c - 1) & 0x1FF);
}
inline uint32_t pr_normal(int32_t x, int32_t y, int32_t z) {
    return pr_normal_component(x) << 20 | pr_normal_component(y) << 10 | pr_normal_component(z);
}
inline void pr_vertex_words(const PrVertex &v, uint32_t out[3]) {
    out[0] = ((uint32_t)v.x & 0xFFFFFF) | ((v.u >> 8) & 0xF) << 28 | ((v.v >> 8) & 0xF) << 24;
    out[1] = ((uint32_t)v.y & 0xFFFFFF) | (v.u & 0xFF) << 24;
    out[2] = ((uint32_t)v.z & 0xFFFFFF) | (v.v & 0xFF) << 24;
}

struct PrPolygon {
    uint32_t h0 = pr_h0(2);            // shading mode 2 (full shade) by default
    uint32_t h1 = 0;
    bool has_depth = false;
    uint32_t depth = 0;
    uint32_t shade = 0;                // shading modes 0-2
    std::vector<uint32_t> normals;     // shading mode 3: one word per vertex
    std::vector<PrVertex> verts;
    int count = -1;                    // vertex count in the header; -1: verts.size()
};

class PointRomBuilder {
public:
    // The model table takes the first table_words words.
    explicit PointRomBuilder(uint32_t table_words = 16) : words_(table_words, 0) {}
    ~PointRomBuilder() {
        if (installed_) geo_rom3d = saved_;
    }
    PointRomBuilder(const PointRomBuilder &) = delete;
    PointRomBuilder &operator=(const PointRomBuilder &) = delete;

    std::vector<uint32_t> &words() { return words_; }
    uint32_t size() const { return (uint32_t)words_.size(); }

    // Starts model m at the current end of the data.
    void begin_model(uint32_t m) { words_.at(m) = size(); }
    // Appends one polygon; last sets the model's end flag.
    void polygon(const PrPolygon &p, bool last) {
        uint32_t n = p.count >= 0 ? (uint32_t)p.count : (uint32_t)p.verts.size();
        uint32_t h0 = (p.h0 & ~0x11F00u) | (n & 0xF) << 8 | (p.has_depth ? 0x1000u : 0) | (last ? 0x10000u : 0);
        words_.push_back(h0);
        words_.push_back(p.h1);
        if (p.has_depth) words_.push_back(p.depth);
        if (((p.h0 >> 19) & 3) == 3) {
            for (uint32_t i = 0; i < n; i++) words_.push_back(i < p.normals.size() ? p.normals[i] : 0);
        } else {
            words_.push_back(p.shade);
        }
        for (uint32_t i = 0; i < n; i++) {
            uint32_t w[3];
            pr_vertex_words(i < p.verts.size() ? p.verts[i] : PrVertex{0, 0, 0, 0, 0}, w);
            words_.insert(words_.end(), w, w + 3);
        }
    }
    void model(uint32_t m, const std::vector<PrPolygon> &polys) {
        begin_model(m);
        for (size_t i = 0; i < polys.size(); i++) polygon(polys[i], i + 1 == polys.size());
    }

    // Makes the words the decoder's point ROM with the given limit (the
    // data size when 0), followed by 256 zero words. The previous point ROM
    // comes back when the builder goes.
    void install(uint32_t limit = 0) {
        if (!installed_) saved_ = geo_rom3d;
        installed_ = true;
        if (limit == 0) limit = size();
        rom_.assign((size_t)limit + GEO_POINT_ROM_PAD, 0);
        for (size_t i = 0; i < words_.size() && i < limit; i++) rom_[i] = words_[i];
        geo_rom3d.point_rom = rom_.data();
        geo_rom3d.point_rom_limit = limit;
        geo_rom3d.loaded = 1;
    }

    // Writes the words as bank 0's high and low files (4 MiB each, the rest
    // zero) under the game's names in dir.
    bool write_files(const std::string &dir) const {
        std::vector<uint8_t> hi(words_.size() * 2), lo(words_.size() * 2);
        for (size_t w = 0; w < words_.size(); w++) {
            uint32_t v = words_[w];
            hi[2 * w] = (uint8_t)(v >> 16);
            hi[2 * w + 1] = (uint8_t)(v >> 24);
            lo[2 * w] = (uint8_t)v;
            lo[2 * w + 1] = (uint8_t)(v >> 8);
        }
        return write_half(dir + "/" + game_desc.point_rom_names[0], hi) &&
               write_half(dir + "/" + game_desc.point_rom_names[1], lo);
    }

private:
    static bool write_half(const std::string &path, const std::vector<uint8_t> &bytes) {
        FILE *f = fopen(path.c_str(), "wb");
        if (!f) return false;
        bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        ok &= fclose(f) == 0;
        std::error_code ec;
        std::filesystem::resize_file(path, 4u << 20, ec);
        return ok && !ec;
    }

    std::vector<uint32_t> words_;
    std::vector<uint32_t> rom_;
    Rom3DData saved_{};
    bool installed_ = false;
};
