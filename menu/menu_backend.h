// The widget backend: the one Dear ImGui context of the menu and the
// overlays, SDL events into its input, the font texture, and drawing its
// output over the game picture with OpenGL 2.
#pragma once
#include <SDL2/SDL.h>

#include <cstddef>
#include <cstdint>

struct ImGuiContext;

struct MenuBackend {
    SDL_Window *window;
    uint32_t font_texture;  // GL texture of the font atlas, 0 = none
    ImGuiContext *ctx;
    uint64_t last_frame_ms;  // SDL_GetTicks64 of the previous drawing
    // Mouse glue: a press seen since the last frame began, and a release that
    // came in the same step and waits one frame so the press still clicks.
    bool fresh_down[5];
    bool release_due[5];
    char *paste;  // the last clipboard text handed to ImGui
};
extern MenuBackend mbk;

// Creates the context on the window (no font yet): null when ImGui cannot start.
ImGuiContext *mbk_init(SDL_Window *window);
// Bakes the font atlas into an RGBA texture with linear filters.
void mbk_font_stash_end();
// Starts a frame of the context (window size, drawable scale, mouse glue).
void mbk_new_frame();
// Draws what the frame queued, leaving the GL state as it was.
void mbk_render(bool anti_alias);
// Feeds one event to the context: true for the event types it handles.
bool mbk_handle_event(const SDL_Event *event);
// Clears per-frame input that no frame used (clicks, text, wheel).
void mbk_input_begin();
// Frees the font texture and the context and zeroes the record.
void mbk_shutdown();
void mbk_clipboard_copy(void *user, const char *text, size_t length);
const char *mbk_clipboard_paste(void *user);

// Forgets held buttons and keys (the menu opened or closed meanwhile).
void mbk_mouse_reset();
// The window and drawable sizes of the backend's window (0 x 0 without one).
void mbk_window_size(int *w, int *h);
void mbk_drawable_size(int *w, int *h);

// Where the window and drawable sizes come from (tests stand in for SDL).
typedef void (*NkbSizeSource)(SDL_Window *window, int *w, int *h);
void mbk_set_size_sources(NkbSizeSource window_size, NkbSizeSource drawable_size);
