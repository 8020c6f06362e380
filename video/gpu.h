// GPU renderer: draws frame records into an output texture on the main
// thread's OpenGL context.
#pragma once
#include <cstddef>
#include <cstdint>
struct FrameRecord;
// Starts the renderer on the current context: 1 active / 0 (the software
// picture stays in use; each failure logs one "[GPU]" line).
int gpu_init();
// gpu_init that, with any_gl, also draws on a software OpenGL (the picture
// gate and the benchmark, which exist to run the GPU renderer).
int gpu_init_on(int any_gl);
// 1 when the GL_RENDERER text names a software rasteriser (llvmpipe,
// softpipe, swrast): gpu_init then keeps the software picture unless
// QP7_GPU=1.
int gpu_software_renderer(const char *renderer);
// 1 once gpu_init has succeeded.
int gpu_active();
// Entry points are fetched through this lookup (SDL_GL_GetProcAddress when
// null); tests replace it to take entry points away.
typedef void *(*GpuProcLookup)(const char *name);
void gpu_set_proc_lookup(GpuProcLookup fn);
// Internal resolution factor (1..4) and widescreen margin (0..400 board
// pixels per side); each change logs its line and remakes the targets.
void gpu_set_scale(int factor);
void gpu_set_margin(int board_pixels);
int32_t gpu_scale();
int32_t gpu_margin();
// The margin of a width-to-height ratio (QP7_WIDE): 0 up to 1.34 and for a
// ratio that is not finite, clamped to 0..400.
int gpu_wide_margin(double ratio);
// Draws the record; returns the output texture (unchanged without a record
// or while not active).
unsigned gpu_draw_frame(const FrameRecord *record);
// The last picture as 640 x 480 0x00RRGGBB; zeros when not active.
void gpu_read_picture(uint32_t *dest);
// The whole output target as RGB bytes, board row 0 first: its width, or 0
// (not active, or capacity below width x height x 3; dest is then untouched).
int gpu_read_rgb(uint8_t *dest, size_t capacity);
