// The one game this build runs: its names, ROM set, board variants, clock
// ratios and program loaders. Every subsystem reads `game_desc` directly.
#pragma once
#include <cstdint>

struct RomEntry {
    const char *name;          // file name in extracted/ and usual zip name
    uint32_t size;             // exact size in bytes
    const char *zip_path;      // member path inside a zip, or null
    const char *alias;         // file name of an accepted variant dump, or null
    uint32_t crc32;            // CRC-32 of the dump the game uses; 0 = any
    uint32_t variant_crc32;    // CRC-32 of an accepted variant; 0 = none
    void (*convert)(uint8_t *data, uint32_t size);  // variant -> used dump
};

struct GameDescriptor {
    const char *title;
    const char *short_name;
    const char *window_title;
    int32_t fog_enabled;
    int32_t texel_no_half;
    const char *subtitle_file;
    const char *output_set_name;
    const char *rom_help_text;
    const char *const *zip_names;
    int32_t zip_count;
    const RomEntry *rom_table;
    int32_t rom_count;
    int32_t linked_game;
    int32_t addr_29bit;
    int32_t io_board_kind;
    int32_t raster_ack_register;
    uint32_t cpu_clock_hz;
    int32_t beam_ratio_num;
    int32_t beam_ratio_den;
    int32_t subcpu_divisor;
    int32_t io_cpu_num;
    int32_t io_cpu_den;
    int32_t sound_divisor;
    uint32_t pin_cause_mask[9];
    int32_t irq_prompt;
    uint32_t boot_rom_size;
    bool (*load_main_program)(const char *folder, uint8_t *dest);
    bool (*load_sub_program)(const char *folder, uint8_t *dest, uint32_t size);
    bool (*load_io_program)(const char *folder, uint8_t *dest, uint32_t size);
    uint32_t io_rom_window;
    int32_t no_quad_buffer;
    int32_t depth_test_default;
    uint16_t c417_status;
    uint16_t gun_x_min;
    uint16_t gun_x_range;
    uint16_t gun_y_min;
    uint16_t gun_y_range;
    uint8_t io_switch_bits;
    uint8_t subcpu_port7_value;
    const char *data_rom_names[4];
    int32_t point_rom_pairs;
    const char *point_rom_names[8];
    const char *ccr_rom_names[2];
    const char *cg_rom_names[4];
    const char *wave_rom_names[2];
    int32_t recoil_from_switch;
    int32_t output_latch2;
    uint32_t voice_group_mask;
    uint8_t voice_bank_low;
    uint8_t voice_bank_high;
};

extern const GameDescriptor game_desc;

// This game's loader callbacks and the I/O-board ROM conversion.
bool game_load_main_program(const char *folder, uint8_t *dest);
bool game_load_sub_program(const char *folder, uint8_t *dest, uint32_t size);
bool game_load_io_program(const char *folder, uint8_t *dest, uint32_t size);
void game_convert_io_rom(uint8_t *data, uint32_t size);
