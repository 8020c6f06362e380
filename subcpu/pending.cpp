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

// ---- JVS link: bytes are dropped ----
#include "subcpu/jvs_link.h"
void jvs_io_to_sub(void *, int, uint8_t, int64_t) {}
void jvs_sub_to_io(void *, int, uint8_t, int64_t) {}

// ---- real-time clock: no chip answers ----
#include "subcpu/rtc_clock.h"
void rtc_latch_time() {}
uint8_t rtc_serial_read(void *, int) { return 0xFF; }

// ---- I/O board: its ROM window, RAM and on-chip registers; 0xFF elsewhere ----
#include "subcpu/io_board.h"
uint16_t io_adc_channels[8] = {0x8000, 0x8000, 0x8000, 0x8000, 0x84FF, 0x85FF, 0x86FF, 0x87FF};
int32_t io_sense;
static uint8_t io_ram[0xFF80 - 0xC000];
void io_reel_advance(int32_t) {}
uint8_t io_output_latch() { return 0; }
uint8_t io_read8(void *, uint32_t a) {
    a &= 0xFFFF;
    if (a < H8_IO_ROM_SIZE) return h8_io_rom[a];
    if (a >= 0xC000 && a < 0xFF80) return io_ram[a - 0xC000];
    if (a >= 0xFF80) return h8_reg_read(&h8_io_periph, a);
    return 0xFF;
}
uint16_t io_read16(void *u, uint32_t a) { return (uint16_t)(io_read8(u, a) << 8 | io_read8(u, (a + 1) & 0xFFFF)); }
void io_write8(void *, uint32_t a, uint8_t v) {
    a &= 0xFFFF;
    if (a >= 0xC000 && a < 0xFF80) io_ram[a - 0xC000] = v;
    else if (a >= 0xFF80) h8_reg_write(&h8_io_periph, a, v);
}
void io_write16(void *u, uint32_t a, uint16_t v) {
    a &= 0xFFFF;
    if (a >= 0xFF80) {
        h8_reg_write_word(&h8_io_periph, a, v);
        return;
    }
    io_write8(u, a, (uint8_t)(v >> 8));
    io_write8(u, (a + 1) & 0xFFFF, (uint8_t)v);
}
uint8_t io_port_read(void *, int) { return 0xFF; }
void io_port_write(void *, int port, uint8_t value, uint8_t ddr) {
    h8_port_log("io", port, value, ddr);
    if (port == 4) io_sense = value >> 2 & 1;
}
uint16_t io_adc_read(void *, int channel) { return (uint16_t)(io_adc_channels[channel & 7] >> 6); }
