// The crosshair pictures' own PNG reader: 8-bit, not interlaced pictures of
// grey, grey + alpha, RGB, RGBA or a palette, 1 to 256 pixels a side.
#pragma once
#include <cstddef>
#include <cstdint>

// Whole-file limits: more than 32 bytes, at most 32 MiB.
constexpr size_t PNG_MIN_FILE = 33;
constexpr size_t PNG_MAX_FILE = 33554432;

// Reads the file and decodes it. Pixels (width x height x 4 bytes R, G, B, A,
// top row first, freed by the caller with free()) or null with *error set to
// one of the reader's texts.
uint8_t *png_load_rgba(const char *path, int32_t *width, int32_t *height, const char **error);
// Decodes a PNG held in memory (the file's whole bytes), as png_load_rgba.
uint8_t *png_decode_rgba(const uint8_t *data, size_t size, int32_t *width, int32_t *height,
                         const char **error);
