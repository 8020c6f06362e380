// GPU renderer: draws frame records into an output texture on the main
// thread's OpenGL context.
#pragma once
#include <cstddef>
#include <cstdint>
struct FrameRecord;
// Starts the renderer on the current context: 1 active / 0.
int gpu_init();
void gpu_set_scale(int factor);
void gpu_set_margin(int board_pixels);
int32_t gpu_scale();
int32_t gpu_margin();
// Draws the record; returns the output texture (unchanged without a record).
unsigned gpu_draw_frame(FrameRecord *record);
// The last picture as 640 x 480 0x00RRGGBB; zeros when not active.
void gpu_read_picture(uint32_t *dest);
// The output picture as RGB bytes, rows from the top: its width, or 0.
int gpu_read_rgb(uint8_t *dest, size_t capacity);
