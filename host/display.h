// Display settings: window mode and scale, render resolution, picture
// aspect, scaling, widescreen, gun border, crosshair, picture rate and the
// master volume. Read once at start-up; each setter changes one value,
// applies it to the window when needed and saves it at once. Main thread.
#pragma once
#include <SDL2/SDL.h>
#include <cstdint>

extern int32_t disp_widescreen;
extern int32_t disp_window_mode;   // 0 windowed, 1 desktop fullscreen, 2 exclusive
extern int32_t disp_window_scale;  // 1..4
extern int32_t disp_resolution[2]; // width, height; 0 x 0 = native (window size)
extern int32_t disp_aspect;        // 0 stretch, 1 4:3, 2 8:7, 3 16:9
extern int32_t disp_scaling;       // 0 smooth, 1 sharp, 2 integer
extern int32_t disp_wide_hud;
extern int32_t disp_gun_border;    // 0..6, % of the smaller drawable side
extern int32_t disp_crosshair;
extern int32_t disp_frame_rate;    // 0 automatic, or one of disp_frame_rates
extern int32_t disp_volume;        // 0..100
extern int32_t disp_interactive;

extern const int32_t disp_resolutions[18][2];
extern const int32_t disp_frame_rates[10];
extern const char *const disp_window_mode_labels[3];
extern const char *const disp_aspect_labels[4];
extern const char *const disp_scaling_labels[3];

// Loads the settings file and reads every display key, the audio volumes and
// masks, then the command line (scale, fullscreen) and ENG_WIDESCREEN /
// ENG_RESOLUTION, which change memory only.
void disp_load_settings(const char *path, int scale, int fullscreen);
// Remembers the window, applies the mode where needed, tells the volume listener.
void disp_attach_window(SDL_Window *window);
SDL_Window *disp_window();
// Mode, cursor and (windowed) size of the window.
void disp_apply_window_mode();
// Largest window scale (1..4) that fits the window's display.
int disp_fit_scale();
int disp_window_width(int scale);
int disp_window_height(int scale);
// Size the GPU renderer draws at.
void disp_render_size(int *width, int *height);
// Rectangle of a picture of a x b board pixels in the drawable (y from the top).
void disp_viewport(int a, int b, int *x, int *y, int *w, int *h);
int disp_pixel_exact();

int disp_resolution_count();
void disp_resolution_at(int index, int *width, int *height);
const char *disp_resolution_label(int width, int height, char *buf, int size);
const char *disp_window_mode_label(int index);
const char *disp_aspect_label(int index);
const char *disp_scaling_label(int index);

void disp_set_window_mode(int mode);
void disp_toggle_fullscreen();
void disp_set_window_scale(int scale);
void disp_set_resolution(int width, int height);
void disp_set_wide_hud(int on);
void disp_set_crosshair(int on);
void disp_set_frame_rate(int rate);
void disp_cycle_gun_border();
void disp_set_widescreen(int on);
void disp_set_aspect(int index);
void disp_set_scaling(int index);
void disp_set_volume_listener(void (*listener)(int percent));
void disp_set_volume(int percent);
