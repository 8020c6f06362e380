// The board's 2D text and tile layer: rendered from a frame record's text
// RAM into palette indexes with a coverage map, and mixed into the software
// picture with the C404's layer fade and blend.
#pragma once
#include <cstdint>

#include "video/frame_record.h"

// The whole 640 x 480 layer picture in one pass: every pixel written, the
// palette index with bit 15 set where the layer covers it and 0 where it
// does not; full_rows[y] is 1 where row y is covered all along, else 0.
void rast_text_layer_picture(const FrameRecord *r, uint16_t *pixels, uint8_t *full_rows);

// For every pixel whose map byte equals cls, writes the layer colour of the
// pixel's palette index (bits 0-14; bit 15 is ignored) into the 640 x 480 0x00RRGGBB picture.
void rast_mix_layer(const FrameRecord *r, uint32_t *picture, const uint16_t *pixels, const uint8_t *map, int cls);

// The picture as the polygons find it: every pixel the background fill
// (0x00RRGGBB), map byte 4 where the layer covers the pixel (bit 15) and 0
// elsewhere, and the covered pixels mixed over the fill as rast_mix_layer
// mixes class 4.
void rast_layer_under(const FrameRecord *r, uint32_t *picture, const uint16_t *pixels, uint8_t *map, uint32_t fill);
