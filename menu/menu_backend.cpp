// The widget backend on Dear ImGui: our own SDL glue (no mouse capture, no
// cursor changes, a press and release in one step still click), the font
// texture, and ImGui's OpenGL 2 renderer with the GL state kept as it was.
#include "menu/menu_backend.h"

#include <GL/gl.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <backends/imgui_impl_opengl2.h>

#include <cstdlib>
#include <cstring>

MenuBackend mbk;

namespace {

#ifndef GL_ARRAY_BUFFER_BINDING
// The plain OpenGL 1.1 header may lack these names; the values are the standard ones.
#define GL_ARRAY_BUFFER_BINDING 0x8894
#define GL_ELEMENT_ARRAY_BUFFER_BINDING 0x8895
#define GL_ARRAY_BUFFER 0x8892
#define GL_ELEMENT_ARRAY_BUFFER 0x8893
#endif
#ifndef GL_CURRENT_PROGRAM
#define GL_CURRENT_PROGRAM 0x8B8D
#endif
#ifndef GL_ACTIVE_TEXTURE
#define GL_ACTIVE_TEXTURE 0x84E0
#define GL_CLIENT_ACTIVE_TEXTURE 0x84E1
#define GL_TEXTURE0 0x84C0
#endif

typedef void (*BindBufferFn)(GLenum, GLuint);
typedef void (*UseProgramFn)(GLuint);
typedef void (*ActiveTextureFn)(GLenum);

// Entry points beyond OpenGL 1.1, fetched once the context exists. The
// renderer draws from client memory with the fixed pipeline, so buffers and
// a program the picture left bound are set aside while it draws.
struct GlExtra {
    bool fetched;
    BindBufferFn bind_buffer;
    UseProgramFn use_program;
    ActiveTextureFn active_texture, client_active_texture;
} gl_extra;

// Needs a current GL context, so it runs at the first real drawing and not in mbk_init. An entry
// point may come back null, and mbk_render tests each before use.
void fetch_gl_extra() {
    if (gl_extra.fetched) return;
    gl_extra.fetched = true;
    gl_extra.bind_buffer = (BindBufferFn)SDL_GL_GetProcAddress("glBindBuffer");
    gl_extra.use_program = (UseProgramFn)SDL_GL_GetProcAddress("glUseProgram");
    gl_extra.active_texture = (ActiveTextureFn)SDL_GL_GetProcAddress("glActiveTexture");
    gl_extra.client_active_texture = (ActiveTextureFn)SDL_GL_GetProcAddress("glClientActiveTexture");
}

// Gives SDL's function the NkbSizeSource type, so that it can be a default and be restored like
// the window size source.
void sdl_drawable_size(SDL_Window *w, int *x, int *y) { SDL_GL_GetDrawableSize(w, x, y); }
NkbSizeSource window_size_fn = SDL_GetWindowSize;
NkbSizeSource drawable_size_fn = sdl_drawable_size;

// ImGui hands over a terminated string without a length; the shared copy routine wants one, and
// ignores null or empty text.
void clipboard_set(void *user, const char *text) { mbk_clipboard_copy(user, text, text ? strlen(text) : 0); }

// SDL's buttons 1-5 (left, middle, right, X1, X2) onto ImGui's.
int imgui_button(int sdl_button) {
    switch (sdl_button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_MIDDLE: return 2;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_X1: return 3;
    case SDL_BUTTON_X2: return 4;
    default: return -1;
    }
}

// mbk_handle_event stores key states in KeysDown by SDL scancode, so the map must name scancodes
// too. A key missing here still reaches KeysDown, but ImGui's own widgets do not know its meaning.
void set_key_map(ImGuiIO &io) {
    io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
    io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = SDL_SCANCODE_PAGEUP;
    io.KeyMap[ImGuiKey_PageDown] = SDL_SCANCODE_PAGEDOWN;
    io.KeyMap[ImGuiKey_Home] = SDL_SCANCODE_HOME;
    io.KeyMap[ImGuiKey_End] = SDL_SCANCODE_END;
    io.KeyMap[ImGuiKey_Insert] = SDL_SCANCODE_INSERT;
    io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
    io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
    io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
    io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
    io.KeyMap[ImGuiKey_C] = SDL_SCANCODE_C;
    io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
    io.KeyMap[ImGuiKey_X] = SDL_SCANCODE_X;
    io.KeyMap[ImGuiKey_Y] = SDL_SCANCODE_Y;
    io.KeyMap[ImGuiKey_Z] = SDL_SCANCODE_Z;
}

}  // namespace

void mbk_set_size_sources(NkbSizeSource window_size, NkbSizeSource drawable_size) {
    window_size_fn = window_size ? window_size : SDL_GetWindowSize;
    drawable_size_fn = drawable_size ? drawable_size : sdl_drawable_size;
}

// The zeroes are written first, so callers can read both values even when no window is set; they
// treat 0 as unknown.
void mbk_window_size(int *w, int *h) {
    *w = *h = 0;
    if (mbk.window) window_size_fn(mbk.window, w, h);
}

void mbk_drawable_size(int *w, int *h) {
    *w = *h = 0;
    if (mbk.window) drawable_size_fn(mbk.window, w, h);
}

// The record is wiped without freeing what it held, so an earlier context has to go through
// mbk_shutdown first.
ImGuiContext *mbk_init(SDL_Window *window) {
    memset(&mbk, 0, sizeof mbk);
    mbk.window = window;
    ImGuiContext *ctx = ImGui::CreateContext();
    if (!ctx) return nullptr;
    ImGui::SetCurrentContext(ctx);
    mbk.ctx = ctx;
    ImGuiIO &io = ImGui::GetIO();
    // Without these names ImGui writes no layout or log file to disk.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags = ImGuiConfigFlags_NoMouseCursorChange;  // ImGui's own navigation stays off
    io.BackendPlatformName = "qp7_sdl";
    io.BackendRendererName = "imgui_impl_opengl2";
    io.MouseDrawCursor = false;
    io.SetClipboardTextFn = clipboard_set;
    io.GetClipboardTextFn = mbk_clipboard_paste;
    io.ClipboardUserData = nullptr;
    // ImGui reads this position as "no mouse", so nothing is hovered until the first motion or
    // button event.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    // The first frame has no earlier drawing to measure from; later values come from mbk_render.
    io.DeltaTime = 1.0f / 60.0f;
    set_key_map(io);
    mbk.last_frame_ms = SDL_GetTicks64();
    return ctx;
}

void mbk_font_stash_end() {
    if (!mbk.ctx) return;
    ImGuiIO &io = ImGui::GetIO();
    unsigned char *pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    if (!pixels || w <= 0 || h <= 0) return;
    // The upload changes the texture binding and two unpack settings, so all three are read here
    // and put back afterwards.
    GLint last_texture = 0, last_row_length = 0, last_alignment = 4;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &last_texture);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &last_row_length);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &last_alignment);
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // A row length of 0 means rows as long as the image is wide, which is how ImGui lays out its
    // atlas.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, last_row_length);
    glPixelStorei(GL_UNPACK_ALIGNMENT, last_alignment);
    glBindTexture(GL_TEXTURE_2D, (GLuint)last_texture);
    // The old texture goes only after the new one is complete, so the function can bake the atlas
    // again without leaking.
    if (mbk.font_texture) glDeleteTextures(1, (GLuint *)&mbk.font_texture);
    mbk.font_texture = tex;
    io.Fonts->SetTexID((ImTextureID)(intptr_t)tex);
    // The pixels live on in the texture; the atlas keeps only the glyphs.
    io.Fonts->ClearTexData();
    if (io.Fonts->Fonts.Size > 0) io.FontDefault = io.Fonts->Fonts[0];
}

void mbk_new_frame() {
    if (!mbk.ctx) return;
    ImGuiIO &io = ImGui::GetIO();
    int w, h, dw, dh;
    mbk_window_size(&w, &h);
    mbk_drawable_size(&dw, &dh);
    io.DisplaySize = ImVec2((float)(w > 0 ? w : 0), (float)(h > 0 ? h : 0));
    // The ratio of drawable to window units: a window 1280 wide with a drawable 2560 wide gives 2.
    // An unknown size falls back to 1.
    io.DisplayFramebufferScale = ImVec2(w > 0 && dw > 0 ? (float)dw / w : 1.0f, h > 0 && dh > 0 ? (float)dh / h : 1.0f);
    // Written as a negated test so that a NaN is replaced as well as zero or a negative value.
    if (!(io.DeltaTime > 0.0f)) io.DeltaTime = 0.001f;
    // A release whose press an earlier frame saw goes now; one that came
    // with its press waits a frame, so that frame sees the button held.
    for (int b = 0; b < 5; b++) {
        if (mbk.release_due[b] && !mbk.fresh_down[b]) {
            io.MouseDown[b] = false;
            mbk.release_due[b] = false;
        }
    }
    ImGui::NewFrame();
    // Cleared only after NewFrame has seen the button down. A press and release in one step thus
    // give one frame held, and the release follows in the next.
    for (bool &fresh : mbk.fresh_down) fresh = false;
}

void mbk_render(bool anti_alias) {
    if (!mbk.ctx) return;
    ImGuiStyle &style = ImGui::GetStyle();
    style.AntiAliasedLines = style.AntiAliasedLinesUseTex = style.AntiAliasedFill = anti_alias;
    // Runs even when nothing can be drawn below, because each NewFrame has to be closed before
    // another may start.
    ImGui::Render();
    ImDrawData *dd = ImGui::GetDrawData();
    int w, h, dw, dh;
    mbk_window_size(&w, &h);
    mbk_drawable_size(&dw, &dh);
    // A minimised window can report a zero size; the test also keeps the scale divisions below
    // from dividing by zero.
    if (dd && dd->Valid && dd->CmdListsCount > 0 && w > 0 && h > 0 && dw > 0 && dh > 0) {
        dd->DisplayPos = ImVec2(0, 0);
        dd->DisplaySize = ImVec2((float)w, (float)h);
        dd->FramebufferScale = ImVec2((float)dw / w, (float)dh / h);
        fetch_gl_extra();
        // These defaults mean "nothing to restore". If an entry point is missing its value stays
        // put, and the matching restore is skipped without another pointer test.
        GLint array_buffer = 0, element_buffer = 0, program = 0, active = GL_TEXTURE0, client_active = GL_TEXTURE0;
        if (gl_extra.bind_buffer) {
            glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &array_buffer);
            glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &element_buffer);
            if (array_buffer) gl_extra.bind_buffer(GL_ARRAY_BUFFER, 0);
            if (element_buffer) gl_extra.bind_buffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        }
        if (gl_extra.use_program) {
            glGetIntegerv(GL_CURRENT_PROGRAM, &program);
            if (program) gl_extra.use_program(0);
        }
        // The two selectors are separate state: one chooses the unit for texture binding, the
        // other the unit for the texture coordinate array. The renderer needs unit 0 in both.
        if (gl_extra.active_texture && gl_extra.client_active_texture) {
            glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
            glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE, &client_active);
            if (active != GL_TEXTURE0) gl_extra.active_texture(GL_TEXTURE0);
            if (client_active != GL_TEXTURE0) gl_extra.client_active_texture(GL_TEXTURE0);
        }
        // Read after the switch to unit 0, since the texture coordinate flag belongs to the client
        // unit that is active.
        GLboolean arrays[3] = {glIsEnabled(GL_VERTEX_ARRAY), glIsEnabled(GL_TEXTURE_COORD_ARRAY),
                               glIsEnabled(GL_COLOR_ARRAY)};
        GLfloat colour[4];
        glGetFloatv(GL_CURRENT_COLOR, colour);  // the colour array leaves it undefined
        ImGui_ImplOpenGL2_RenderDrawData(dd);
        glColor4fv(colour);
        // The renderer leaves these arrays off, so those that were on are enabled again. This must
        // come before the client unit is switched back, or the flag would land on another unit.
        if (arrays[0]) glEnableClientState(GL_VERTEX_ARRAY);
        if (arrays[1]) glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        if (arrays[2]) glEnableClientState(GL_COLOR_ARRAY);
        if (active != GL_TEXTURE0) gl_extra.active_texture((GLenum)active);
        if (client_active != GL_TEXTURE0) gl_extra.client_active_texture((GLenum)client_active);
        if (program) gl_extra.use_program((GLuint)program);
        if (array_buffer) gl_extra.bind_buffer(GL_ARRAY_BUFFER, (GLuint)array_buffer);
        if (element_buffer) gl_extra.bind_buffer(GL_ELEMENT_ARRAY_BUFFER, (GLuint)element_buffer);
    }
    // The delta of the next frame, never 0 (ImGui stops on a zero delta).
    uint64_t now = SDL_GetTicks64();
    // Milliseconds to seconds: 16 ms gives 0.016. Two drawings within the same millisecond give 0,
    // which the next line raises to 0.001.
    float dt = (float)(now - mbk.last_frame_ms) / 1000.0f;
    ImGui::GetIO().DeltaTime = dt > 0.0f ? dt : 0.001f;
    mbk.last_frame_ms = now;
}

bool mbk_handle_event(const SDL_Event *e) {
    if (!mbk.ctx) return false;
    ImGuiIO &io = ImGui::GetIO();
    switch (e->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        int sc = e->key.keysym.scancode;
        // The bound matters because the scancode is used directly as an array index.
        if (sc >= 0 && sc < (int)IM_ARRAYSIZE(io.KeysDown)) io.KeysDown[sc] = e->type == SDL_KEYDOWN;
        // The modifiers come from the event itself, so they are right even if the press of the
        // modifier key went elsewhere.
        Uint16 mod = e->key.keysym.mod;
        io.KeyShift = (mod & KMOD_SHIFT) != 0;
        io.KeyCtrl = (mod & KMOD_CTRL) != 0;
        io.KeyAlt = (mod & KMOD_ALT) != 0;
        io.KeySuper = (mod & KMOD_GUI) != 0;
        return true;
    }
    case SDL_TEXTINPUT: {
        // The first glyph of the text (up to 4 UTF-8 bytes).
        const char *t = e->text.text;
        // Bounded by the event's buffer, so the scan stays inside it even without a terminator.
        // Empty text counts as handled.
        size_t n = strnlen(t, sizeof e->text.text);
        if (n == 0) return true;
        unsigned int c = 0;
        ImTextCharFromUtf8(&c, t, t + (n < 4 ? n : 4));
        if (c != 0) io.AddInputCharacter(c);
        return true;
    }
    case SDL_MOUSEMOTION:
        // Event positions are in window units, the same units as DisplaySize; the drawable scale
        // is applied only when drawing.
        io.MousePos = ImVec2((float)e->motion.x, (float)e->motion.y);
        return true;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        int b = imgui_button(e->button.button);
        if (b < 0) return true;
        // Takes the position from the click too, so a click with no motion before it still hits
        // the right widget.
        io.MousePos = ImVec2((float)e->button.x, (float)e->button.y);
        if (e->type == SDL_MOUSEBUTTONDOWN) {
            io.MouseDown[b] = true;
            mbk.fresh_down[b] = true;
            // A new press cancels a release that was still waiting, or the next frame would let go
            // of a button that is held again.
            mbk.release_due[b] = false;
        } else if (mbk.fresh_down[b]) {
            mbk.release_due[b] = true;  // no frame saw the press yet
        } else {
            io.MouseDown[b] = false;
        }
        return true;
    }
    case SDL_MOUSEWHEEL:
        // Added up, since several wheel events may arrive before one frame reads them.
        io.MouseWheelH += e->wheel.preciseX;
        io.MouseWheel += e->wheel.preciseY;
        return true;
    default:
        return false;
    }
}

// Meant for the start of an event step. A waiting release is carried out here, while a button
// still held keeps its state so that a drag can go on over many steps.
void mbk_input_begin() {
    if (!mbk.ctx) return;
    ImGuiIO &io = ImGui::GetIO();
    // Input of a step that no frame drew is dropped, as a click would be.
    for (int b = 0; b < 5; b++) {
        if (mbk.release_due[b]) io.MouseDown[b] = false;
        mbk.release_due[b] = mbk.fresh_down[b] = false;
    }
    io.MouseWheel = io.MouseWheelH = 0.0f;
    io.InputQueueCharacters.resize(0);
}

// Without this, a release that went to the game while the menu was closed would leave the button
// or key stuck down in ImGui.
void mbk_mouse_reset() {
    if (!mbk.ctx) return;
    ImGuiIO &io = ImGui::GetIO();
    for (int b = 0; b < 5; b++) {
        io.MouseDown[b] = false;
        mbk.release_due[b] = mbk.fresh_down[b] = false;
    }
    memset(io.KeysDown, 0, sizeof io.KeysDown);
    io.KeyShift = io.KeyCtrl = io.KeyAlt = io.KeySuper = false;
}

void mbk_shutdown() {
    if (mbk.ctx) {
        // Deleting a texture needs a current GL context; if it is already gone, the texture went
        // with it and the call is skipped.
        if (mbk.font_texture && SDL_GL_GetCurrentContext()) glDeleteTextures(1, (GLuint *)&mbk.font_texture);
        ImGui::DestroyContext(mbk.ctx);
    }
    free(mbk.paste);
    // With ctx null again the other entry points return early, so a late call or a second shutdown
    // does nothing.
    memset(&mbk, 0, sizeof mbk);
}

// The text comes with a length and need not be terminated, whereas SDL wants a terminated string;
// hence the temporary copy.
void mbk_clipboard_copy(void *, const char *text, size_t length) {
    if (!text || length == 0) return;
    char *s = (char *)malloc(length + 1);
    if (!s) return;
    memcpy(s, text, length);
    s[length] = 0;
    SDL_SetClipboardText(s);
    free(s);
}

// The returned text belongs to the backend and stays valid until the next successful paste or
// mbk_shutdown; the caller must not free it. SDL's own string is released here, so it cannot be
// returned directly.
const char *mbk_clipboard_paste(void *) {
    char *t = SDL_GetClipboardText();
    if (!t) return nullptr;
    free(mbk.paste);
    mbk.paste = strdup(t);
    SDL_free(t);
    return mbk.paste;
}
