// The descriptor of this build's game.
#include "gamedata/game_desc.h"

// The program is built unlinked; a test-only build sets this to 1.
#ifndef QP7_LINKED_GAME
#define QP7_LINKED_GAME 0
#endif

// Holds the constant data that defines the game: the zip names to look for, the ROM files wanted
// and one descriptor that ties them together. The start-up check walks zip_names and rom_table
// through the descriptor, and the program loaders are reached through its callbacks. The counts in
// the descriptor are plain numbers, so a row added to either table needs its count raised too. A
// name with a star serves the folder scan as a prefix: Quillfin* accepts a file such as Quillfin
// disc.zip, while the other names are tried as they stand.
static const char *const zip_names[] = {
    "qfish.zip", "orbex_fca10.zip", "zt9mx.zip", "Quillfin*",
};

// Row order matters: the first missing row is the one reported, and its index also selects the zip
// reader's reason text. The two 2097152-byte halves together give the 0x400000 of boot_rom_size.
// In the I/O row, a dump with the second checksum is converted and must then match the first, or
// it is refused.
static const RomEntry rom_table[] = {
    {"qf1vera.ic2", 2097152, nullptr, nullptr, 0xdc98fefb, 0, nullptr},
    {"qf1vera.ic1", 2097152, nullptr, nullptr, 0xf1a08d5c, 0, nullptr},
    {"qf1vera.ic3", 524288, nullptr, nullptr, 0x266ac71c, 0, nullptr},
    {"asc3_io-c1.ic14", 131072, nullptr, "asc3_io-c.ic14", 0xb6627a0e, 0x2f272a7b, game_convert_io_rom},
    {"qf1mtah.2j", 8388608, nullptr, nullptr, 0xf2d8ca9d, 0, nullptr},
    {"qf1mtal.2h", 8388608, nullptr, nullptr, 0x7facbfd4, 0, nullptr},
    {"qf1mtbh.2m", 8388608, nullptr, nullptr, 0x890bdb52, 0, nullptr},
    {"qf1mtbl.2f", 8388608, nullptr, nullptr, 0x62d771c9, 0, nullptr},
    {"qf1cgll.4m", 8388608, nullptr, nullptr, 0x9db7e939, 0, nullptr},
    {"qf1cglm.4k", 8388608, nullptr, nullptr, 0x17792dba, 0, nullptr},
    {"qf1cgum.4j", 8388608, nullptr, nullptr, 0x5dfa863d, 0, nullptr},
    {"qf1cguu.4f", 8388608, nullptr, nullptr, 0x86396786, 0, nullptr},
    {"qf1ccrl.7f", 4194304, nullptr, nullptr, 0x86bbe1f9, 0, nullptr},
    {"qf1ccrh.7e", 2097152, nullptr, nullptr, 0xabe2aab1, 0, nullptr},
    {"qf1pt0h.7a", 4194304, nullptr, nullptr, 0xb5582ca7, 0, nullptr},
    {"qf1pt0l.7c", 4194304, nullptr, nullptr, 0x10e7f54f, 0, nullptr},
    {"qf1pt1h.5a", 4194304, nullptr, nullptr, 0x25e4776a, 0, nullptr},
    {"qf1pt1l.5c", 4194304, nullptr, nullptr, 0x5d3d7099, 0, nullptr},
    {"qf1pt2h.4a", 4194304, nullptr, nullptr, 0xf0eb9012, 0, nullptr},
    {"qf1pt2l.4c", 4194304, nullptr, nullptr, 0xbf92c054, 0, nullptr},
    {"qf1pt3h.3a", 4194304, nullptr, nullptr, 0xe11a12ce, 0, nullptr},
    {"qf1pt3l.3c", 4194304, nullptr, nullptr, 0x04b475db, 0, nullptr},
    {"qf1wavel.2c", 8388608, nullptr, nullptr, 0xd7fefbd4, 0, nullptr},
    {"qf1waveh.2a", 8388608, nullptr, nullptr, 0x37a61daa, 0, nullptr},
};

// Values are matched to the struct by position and the labels are only comments, so a new field
// must be added here at the same place. ROM names repeated below must be spelled as in rom_table,
// since the start-up check looks at table rows only. The help text ends in a comma because it is
// printed in mid-sentence, before the words about the roms folder.
const GameDescriptor game_desc = {
    /* title */ "Quillfin",
    /* short_name */ "qfish",
    /* window_title */ "Quillfin",
    /* fog_enabled */ 1,
    /* texel_no_half */ 1,
    /* subtitle_file */ "qfish_subtitles.txt",
    /* output_set_name */ "qfish",
    /* rom_help_text */
    "the qfish.zip set (Quillfin, Japan, QF1 Ver. A), plus orbex_fca10.zip if your ROM set has one "
    "(current sets keep the I/O board ROM asc3_io-c.ic14 there),",
    /* zip_names */ zip_names,
    /* zip_count */ 4,
    /* rom_table */ rom_table,
    /* rom_count */ 24,
    /* linked_game */ QP7_LINKED_GAME,
    /* addr_29bit */ 0,
    /* io_board_kind */ 1,
    /* raster_ack_register */ 1,
    /* cpu_clock_hz */ 169344000,
    /* beam_ratio_num */ 200,
    /* beam_ratio_den */ 1323,
    /* subcpu_divisor */ 10,
    /* io_cpu_num */ 64,
    /* io_cpu_den */ 735,
    /* sound_divisor */ 1920,
    /* pin_cause_mask */ {0x400, 0x800, 0x800, 0x1000, 0x2000, 0, 0, 0, 0x8000},
    /* irq_prompt */ 0,
    /* boot_rom_size */ 0x400000,
    /* load_main_program */ game_load_main_program,
    /* load_sub_program */ game_load_sub_program,
    /* load_io_program */ game_load_io_program,
    /* io_rom_window */ 0x4000,
    /* no_quad_buffer */ 0,
    /* depth_test_default */ 0,
    /* c417_status */ 0x008E,
    /* gun_x_min */ 0,
    /* gun_x_range */ 0x3FF,
    /* gun_y_min */ 0,
    /* gun_y_range */ 0x3FF,
    /* io_switch_bits */ 0,
    /* subcpu_port7_value */ 0,
    /* data_rom_names */ {"qf1mtah.2j", "qf1mtal.2h", "qf1mtbh.2m", "qf1mtbl.2f"},
    /* point_rom_pairs */ 4,
    /* point_rom_names */ {"qf1pt0h.7a", "qf1pt0l.7c", "qf1pt1h.5a", "qf1pt1l.5c",
                           "qf1pt2h.4a", "qf1pt2l.4c", "qf1pt3h.3a", "qf1pt3l.3c"},
    /* ccr_rom_names */ {"qf1ccrl.7f", "qf1ccrh.7e"},
    /* cg_rom_names */ {"qf1cgll.4m", "qf1cglm.4k", "qf1cgum.4j", "qf1cguu.4f"},
    /* wave_rom_names */ {"qf1wavel.2c", "qf1waveh.2a"},
    /* recoil_from_switch */ 0,
    /* output_latch2 */ 0,
    /* voice_group_mask */ 0,
    /* voice_bank_low */ 0,
    /* voice_bank_high */ 0,
};
