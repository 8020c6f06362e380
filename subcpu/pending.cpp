// Stand-ins for sub-CPU and sound modules that are not written yet.
#include <cstdint>

#include "subcpu/h8_board.h"
#include "subcpu/h8_periph.h"
#include "subcpu/h8_sound_calls.h"

// ---- sound: audio pump and C352 ----
struct C352Chip {
    uint16_t regs[0x204];
};
C352Chip snd_chip;
void snd_pump_to_time() {}
void c352_init(C352Chip *chip, uint8_t *, uint32_t) { *chip = C352Chip{}; }
uint16_t c352_read_reg(C352Chip *chip, uint32_t reg) { return reg < 0x200 || reg == 0x200 ? chip->regs[reg] : 0; }
void c352_write_reg(C352Chip *chip, uint32_t reg, uint16_t value, uint16_t lane_mask) {
    if (reg <= 0x200) chip->regs[reg] = (uint16_t)((value & lane_mask) | (chip->regs[reg] & ~lane_mask));
}
