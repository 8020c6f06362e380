// Shared by the Online page's files only: the state, the text helpers and
// the widgets they all use.
#pragma once
#include <imgui.h>

#include <cstddef>
#include <cstdint>

#include "menu/menu.h"
#include "online/netui.h"

constexpr int PAGE_TEXT_MAX = 127;   // bytes typed on the page
constexpr int WINDOW_TEXT_MAX = 96;  // bytes typed in the windows
inline constexpr char SECOND_PLAYER[] = "Second player on this computer";
inline constexpr ImGuiWindowFlags WINDOW_FLAGS =
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings;

extern NetUiState netui_ui;
// Counts the widgets of a drawing (their ImGui ids).
extern int netui_widget_id;
// Tests: each button drawn is noted with its text and rectangle.
void netui_note_button(const char *text, ImVec2 min, ImVec2 max);
void netui_forget_buttons();

namespace netui_parts {
inline float minf(float a, float b) { return a < b ? a : b; }
int utf8_length(unsigned char lead);
void append_text(char *buf, size_t limit, const char *text);
void remove_last_char(char *buf);
void put(char *dst, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
const char *cut(char *tmp, size_t max_bytes, const char *text);
bool reserved_name(const char *server);
bool resolve(const char *server);
bool server_is_custom(const char *s);
void text_input(bool on);
void end_edit();
void start_edit(int kind, const char *text);
void save_server(const char *text);
void room_name_default(char *out, size_t size);
void netui_page_footer(MenuLineWriter line);
void label_cell(const char *text, ImVec2 size, float align_x, ImU32 colour);
void netui_labelf(ImGuiContext *, float align_x, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
bool coloured_button(const char *text, ImVec2 size, ImU32 bg, ImU32 hover);
bool netui_join_button(ImGuiContext *, const char *label, ImVec2 size);
bool netui_field_button(ImGuiContext *, const char *text, bool editing, ImVec2 size);
void netui_name_row(ImGuiContext *ctx);
bool button_row(float h, const char *text);
void space_row(float h);
void centre_next_window(const char *name, float w, float h, int32_t W, int32_t H);
void try_connect(const char *server, const char *fail_fmt);
void netui_online_window(ImGuiContext *ctx, int32_t W, int32_t H);
void netui_lobby_window(ImGuiContext *ctx, int32_t W, int32_t H);
void close_quick_chat();
void chat_popup(int32_t W, int32_t H);
bool text_button(const char *text, ImVec2 size, float align_x = 0.5f);
void label_row(float h, const char *text, ImU32 colour = 0);
}  // namespace netui_parts
