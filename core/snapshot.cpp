// Snapshot files: the four files of a snapshot set (B.ram, B.regs, B.vram,
// B.chips) read into main RAM, the register file, the board RAM slots and
// the modelled chips.
#include "core/snapshot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/board_bus.h"
#include "core/board_chips.h"
#include "core/cpu_state.h"
#include "base/safe_file.h"
#include "core/c422.h"

int snap_read_ram(const char *path) {
    int err = 0;
    FILE *f = safe_file_open_read(path, "rb", &err);
    if (!f) {
        fprintf(stderr, "[QP7] cannot open %s: %s\n", path, safe_file_error_text(err));
        return 0;
    }
    size_t got = fread(cpu_ram, 1, CPU_RAM_SIZE, f);
    fclose(f);
    if (got < CPU_RAM_SIZE) {
        fprintf(stderr, "[QP7] %s: %zu of %zu bytes\n", path, got, (size_t)CPU_RAM_SIZE);
        return 0;
    }
    return 1;
}

// The registers that hold 32-bit results sign-extended: general registers,
// HI, LO and COP0. FPU slots and the 4-byte FCSR take the value as read.
static bool snap_reg_sign_extends(const CpuRegName *row) {
    const void *r = row->reg;
    const uint8_t *p = (const uint8_t *)r;
    const uint8_t *gpr = (const uint8_t *)cpu_state.gpr;
    const uint8_t *cop0 = (const uint8_t *)cpu_state.cop0;
    if (p >= gpr && p < gpr + sizeof cpu_state.gpr) return true;
    if (p >= cop0 && p < cop0 + sizeof cpu_state.cop0) return true;
    return r == &cpu_state.hi || r == &cpu_state.lo;
}

static int snap_hex_digit(char c);

// A VALUE word: hexadecimal after an optional "0x", read up to its first
// character that is no hex digit; only the low 64 bits are kept, so an
// over-long value keeps its low digits (a word without digits is 0).
static uint64_t snap_hex_value(const char *w) {
    if (w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) w += 2;
    uint64_t v = 0;
    for (; *w; w++) {
        int d = snap_hex_digit(*w);
        if (d < 0) break;
        v = v << 4 | (uint64_t)d;
    }
    return v;
}

// Lines of NAME VALUE pairs (usually one a line). A line is read whole, so a
// line that is not pairs (a stray word, a note) is skipped with its number
// and never shifts the pairs of the lines after it; lines whose first word
// begins with "#" are comments.
int snap_read_regs(const char *path, uint32_t *pc, bool *has_pc) {
    *pc = 0;
    *has_pc = false;
    int err = 0;
    FILE *f = safe_file_open_read(path, "r", &err);
    if (!f) {
        fprintf(stderr, "[QP7] cannot open %s: %s\n", path, safe_file_error_text(err));
        return 0;
    }
    constexpr int kLineMax = 4096;
    static char line[kLineMax + 2];
    int count = 0, number = 0;
    while (fgets(line, sizeof line, f)) {
        number++;
        size_t len = strlen(line);
        if (len > 0 && line[len - 1] != '\n' && !feof(f)) {
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
            fprintf(stderr, "[QP7] %s line %d is longer than %d characters: skipped\n", path, number, kLineMax);
            continue;
        }
        char *words[kLineMax / 2 + 1];
        int n = 0;
        for (char *t = strtok(line, " \t\r\n\v\f"); t; t = strtok(nullptr, " \t\r\n\v\f")) words[n++] = t;
        if (n == 0 || words[0][0] == '#') continue;
        if (n % 2 != 0) {
            fprintf(stderr, "[QP7] %s line %d is not NAME VALUE pairs: skipped\n", path, number);
            continue;
        }
        for (int i = 0; i < n; i += 2) {
            const char *name = words[i];
            uint64_t v = snap_hex_value(words[i + 1]);
            if (strcmp(name, "PC") == 0) {
                *pc = (uint32_t)v;
                *has_pc = true;
                continue;
            }
            const CpuRegName *row = cpu_reg_lookup(name);
            if (!row) continue;
            if (v <= 0xFFFFFFFFull && snap_reg_sign_extends(row))
                v = (uint64_t)(int64_t)(int32_t)(uint32_t)v;
            cpu_reg_set(row, v);
            count++;
        }
    }
    fclose(f);
    fprintf(stderr, "[QP7] %d registers from %s, PC %08X\n", count, path, *pc);
    return 1;
}

static const struct {
    uint32_t base;
    uint32_t size;
} snap_slots[5] = {
    {0x06000000, 0x10000}, {0x06200000, 0x4000}, {0x06800000, 0x20000},
    {0x06A10000, 0x30000}, {0x06A08000, 0x800},
};

bool snap_read_vram(const char *path) {
    FILE *f = safe_file_open_read(path, "rb", nullptr);  // a FIFO never blocks the start
    if (!f) {
        fprintf(stderr, "[QP7] no %s: the video RAMs start empty (an older snapshot: "
                        "re-take it with tools/snapshot/snapshot.lua)\n", path);
        return false;
    }
    size_t total = 0;
    for (const auto &slot : snap_slots) {
        // Each slot is one block of memory: never fill past its end.
        uint8_t *p = board_vram_ptr(slot.base);
        if (!p || board_vram_ptr(slot.base + slot.size - 1) != p + slot.size - 1) break;
        total += fread(p, 1, slot.size, f);
    }
    fclose(f);
    fprintf(stderr, "[QP7] %zu bytes of video RAM from %s\n", total, path);
    return true;
}

static int snap_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One word of four hex digits per RAM word, word 0 first. A group is read up
// to its first character that is no hex digit; groups past the end read 0.
static void snap_fill_c417_ram(const char *text) {
    uint16_t *ram = board_c417_ram();
    size_t len = strlen(text);
    for (size_t i = 0; i < 65536; i++) {
        uint32_t v = 0;
        for (size_t k = 0; k < 4; k++) {
            size_t at = i * 4 + k;
            if (at >= len) break;
            int d = snap_hex_digit(text[at]);
            if (d < 0) break;
            v = v * 16 + (uint32_t)d;
        }
        ram[i] = (uint16_t)v;
    }
}

bool snap_read_chips(const char *path) {
    FILE *f = safe_file_open_read(path, "r", nullptr);
    if (!f) {
        fprintf(stderr, "[QP7] no %s: the modelled chips start at reset (an older snapshot: "
                        "re-take it)\n", path);
        return false;
    }
    static char ram_word[262151];
    char key[32];
    int entries = 0;
    while (fscanf(f, "%31s", key) == 1) {
        if (strcmp(key, "c422") == 0) {
            int index;
            unsigned value;
            if (fscanf(f, "%d %x", &index, &value) == 2 && index >= 0 && index <= 7)
                c422_set_register(index, (uint16_t)(value & 0xFFFF));
        } else if (strcmp(key, "c417_test") == 0) {
            int flag;
            if (fscanf(f, "%d", &flag) != 1) break;
            board_c417_set_test(flag);
        } else if (strcmp(key, "c417_adr") == 0) {
            unsigned value;
            if (fscanf(f, "%x", &value) == 1) board_c417_set_address((uint16_t)(value & 0xFFFF));
        } else if (strcmp(key, "c417_ram") == 0) {
            if (fscanf(f, "%262150s", ram_word) == 1) snap_fill_c417_ram(ram_word);
        }
        entries++;
    }
    fclose(f);
    fprintf(stderr, "[QP7] chip state from %s (%d entries)\n", path, entries);
    return true;
}
