// Render worker and its frame hand-off.
#pragma once
void render_set_soft_picture(int on);
