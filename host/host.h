// Window run: SDL, window, OpenGL context and the host-side subsystems.
#pragma once
int host_init(int scale, int fullscreen);
int host_has_window();
// Stop message of a fatal error: a message box, only when a window exists.
void host_fatal_box(const char *text);
