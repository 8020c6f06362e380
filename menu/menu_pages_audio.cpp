// The Audio page: master, music, effects and voice volumes.
#include <imgui.h>

#include <cstdio>

#include "host/display.h"
#include "base/settings.h"
#include "menu/menu_pages.h"
#include "menu/menu_widgets.h"
#include "subcpu/audio_out.h"

namespace {

// Item 2 has no case of its own: it and any out-of-range item read the effects volume. The default
// in menu_audio_set_volume picks the same variable, so the two switches must keep the same
// mapping.
int32_t volume_of(int32_t item) {
    switch (item) {
    case 0: return disp_volume;
    case 1: return snd_music_volume;
    case 3: return snd_voice_volume;
    default: return snd_fx_volume;
    }
}

int32_t menu_audio_count() { return 4; }

void menu_audio_label(int32_t item, char *name, size_t name_size, char *value, size_t value_size) {
    static const char *const labels[4] = {"Volume", "Music volume", "Effects volume", "Voice volume"};
    snprintf(name, name_size, "%s", item >= 0 && item < 4 ? labels[item] : "");
    snprintf(value, value_size, "%d%%", (int)volume_of(item));
}

// A delta of 0 steps up by 10 and wraps: 95 gives 105, which becomes 0. A nonzero delta moves 5
// per step and stops at the ends, so 98 with delta 1 becomes 100.
void menu_audio_change(int32_t item, int32_t delta) {
    int32_t v = volume_of(item);
    if (delta != 0) {
        v += 5 * delta;
        // Only the top is limited here; a negative sum such as 3 - 5 = -2 is raised to 0 by
        // menu_audio_set_volume.
        menu_audio_set_volume(item, v > 100 ? 100 : v);
    } else {
        v += 10;
        menu_audio_set_volume(item, v > 100 ? 0 : v);
    }
}

// Master volume presets.
void menu_audio_extra(MenuLineWriter) {
    static const char *const labels[4] = {"Mute", "25%", "50%", "100%"};
    static const int percent[4] = {0, 25, 50, 100};
    const float widths[4] = {0, 0, 0, 0};
    MwRow row;
    mw_row_begin(&row, 24.0f, widths, 4);
    for (int i = 0; i < 4; i++) {
        if (!mw_at(&row, i)) continue;
        ImGui::PushID(i);
        // The presets act on the master volume alone, through the setter that item 0 uses, and
        // already lie within 0..100.
        if (mw_button(labels[i], ImVec2(row.w[i], row.h))) disp_set_volume(percent[i]);
        ImGui::PopID();
    }
    mw_row_end(&row);
}

}  // namespace

void menu_audio_set_volume(int32_t item, int32_t value) {
    // Clamping before the switch means the live variable and the stored setting get the same
    // value.
    int32_t v = value < 0 ? 0 : value > 100 ? 100 : value;
    switch (item) {
    case 0:
        disp_set_volume(v);
        break;
    case 1:
        snd_music_volume = v;
        cfg_set_int("music_volume", v);
        break;
    case 3:
        snd_voice_volume = v;
        cfg_set_int("voice_volume", v);
        break;
    default:
        snd_fx_volume = v;
        cfg_set_int("effects_volume", v);
        break;
    }
}

const MenuPage menu_audio_page = {"Audio", 300, 120, 26, menu_audio_count, nullptr, nullptr,
                                  menu_audio_label, menu_audio_change, menu_audio_extra};
