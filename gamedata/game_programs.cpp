// This game's loader callbacks and the I/O-board ROM conversion.
#include "gamedata/game_programs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gamedata/game_desc.h"
#include "gamedata/rom_loaders.h"

// Turns ROM files into program images: the main one is woven from two halves, the sub-CPU one has
// its byte pairs swapped, and the I/O-board one gets its identification text replaced when it is
// the ASCA-3 revision. Each loader returns false when a file cannot be read in full. This text
// fills all 60 bytes: 59 characters and a zero.
const uint8_t game_io_id_asca3[GAME_IO_ID_SIZE] = "orbex ltd.;ASCA-3;Ver2.04;JPN,Multipurpose + Rotary Encoder";
// Has 58 characters and two zeros, so copying all 60 bytes over the longer text also clears that
// text's last letter.
const uint8_t game_io_id_fca1[GAME_IO_ID_SIZE] = "orbex ltd.;FCA-1;Ver1.00;JPN,Multipurpose + Rotary Encoder";

bool game_load_main_program(const char *folder, uint8_t *dest) {
    uint8_t *odd = (uint8_t *)malloc(GAME_PROGRAM_HALF);
    uint8_t *even = (uint8_t *)malloc(GAME_PROGRAM_HALF);
    bool ok = odd && even && rom_read_exact(folder, "qf1vera.ic1", odd, GAME_PROGRAM_HALF) &&
              rom_read_exact(folder, "qf1vera.ic2", even, GAME_PROGRAM_HALF);
    if (ok) {
        // dest is written only once both halves are read. ic2 supplies the even addresses and ic1
        // the odd ones, so dest must hold 4194304 bytes.
        for (uint32_t k = 0; k < GAME_PROGRAM_HALF; k++) {
            dest[2 * k] = even[k];
            dest[2 * k + 1] = odd[k];
        }
    }
    free(odd);
    free(even);
    return ok;
}

bool game_load_sub_program(const char *folder, uint8_t *dest, uint32_t size) {
    if (size < GAME_SUB_PROGRAM_SIZE) return false;
    if (!rom_read_exact(folder, "qf1vera.ic3", dest, GAME_SUB_PROGRAM_SIZE)) return false;
    for (uint32_t k = 0; k < GAME_SUB_PROGRAM_SIZE; k += 2) {
        uint8_t t = dest[k];
        dest[k] = dest[k + 1];
        dest[k + 1] = t;
    }
    return true;
}

bool game_load_io_program(const char *folder, uint8_t *dest, uint32_t size) {
    if (size > GAME_IO_ROM_SIZE) return false;
    uint8_t *buf = (uint8_t *)malloc(GAME_IO_ROM_SIZE);
    if (!buf) return false;
    if (!rom_read_exact(folder, "asc3_io-c1.ic14", buf, GAME_IO_ROM_SIZE)) {
        free(buf);
        return false;
    }
    // The folder check compares sizes only, so an unconverted dump copied there by hand gets this
    // far; the zip reader converts by checksum while unpacking.
    if (memcmp(buf + GAME_IO_ID_OFFSET, game_io_id_asca3, GAME_IO_ID_SIZE) == 0) {
        fprintf(stderr, "[ROM] asc3_io-c1.ic14 is the ASCA-3 revision (asc3_io-c.ic14): answering as the FCA-1 "
                        "board %s needs\n", game_desc.title);
        game_convert_io_rom(buf, GAME_IO_ROM_SIZE);
    }
    memcpy(dest, buf, size);
    free(buf);
    return true;
}

void game_convert_io_rom(uint8_t *data, uint32_t size) {
    if (size < GAME_IO_ID_OFFSET + GAME_IO_ID_SIZE) return;
    if (memcmp(data + GAME_IO_ID_OFFSET, game_io_id_asca3, GAME_IO_ID_SIZE) != 0) return;
    memcpy(data + GAME_IO_ID_OFFSET, game_io_id_fca1, GAME_IO_ID_SIZE);
}
