// The File page: Resume, Restart and Exit, each one button.
#include <cstdio>

#include "menu/menu_pages.h"
#include "menu/menu_state.h"

namespace {

int32_t menu_file_count() { return 3; }

bool menu_file_adjustable(int32_t) { return false; }

void menu_file_label(int32_t item, char *name, size_t name_size, char *value, size_t value_size) {
    static const char *const labels[3] = {"Resume", "Restart", "Exit"};
    snprintf(name, name_size, "%s", item >= 0 && item < 3 ? labels[item] : "");
    if (value_size > 0) value[0] = 0;
}

// Only Enter (or the row's button) acts.
void menu_file_change(int32_t item, int32_t delta) {
    if (delta != 0) return;
    if (item == 0) menu_close();
    else if (item == 1) menu_request_quit(true);
    else if (item == 2) menu_request_quit(false);
}

}  // namespace

const MenuPage menu_file_page = {"File", 220, 0, 0, menu_file_count, menu_file_adjustable, nullptr,
                                 menu_file_label, menu_file_change, nullptr};
