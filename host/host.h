// Window run: SDL, window, OpenGL context and the host-side subsystems.
#pragma once
int host_init(int scale, int fullscreen);
int host_has_window();
