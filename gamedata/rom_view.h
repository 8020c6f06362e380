// Read-only views of ROM files for loaders that convert what they read
// (interleave, reorder): the file's pages are mapped where the system
// allows, so nothing is copied before the conversion; otherwise the bytes
// are read into memory of the view's own.
#pragma once
#include <cstddef>
#include <cstdint>

struct RomView {
    const uint8_t *data;   // size bytes of the file from its start
    size_t size;           // at most the bytes asked for; less for a shorter file
    void *map;             // the mapping, or null
    size_t map_len;
    uint8_t *owned;        // the bytes read, or null
};

// Opens a view of the first `bytes` bytes of path: 1 when the file was
// opened (v->size tells how much of it there is), 0 when it could not be
// (v is empty). Either way rom_view_close releases it.
int rom_view_open(RomView *v, const char *path, size_t bytes);
void rom_view_close(RomView *v);
