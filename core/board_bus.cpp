// Board bus: the main processor's view of the board outside its inline RAM
// window. Board memories keep big-endian byte order; values are assembled
// and split here. Addresses no memory holds go to the chip handlers in a
// fixed order; what nobody takes reads 0 (or a replayed value) or is dropped.
#include "core/board_bus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/board_chips.h"
#include "core/board_iolog.h"
#include "core/cpu_irq.h"
#include "core/cpu_state.h"
#include "core/vid_timing.h"
#include "gamedata/game_desc.h"
#include "subcpu/subcpu_ctrl.h"
#include "video/c435.h"

// ---- memories ----

static constexpr uint32_t DATA_ROM_SIZE = 0x02000000;
static constexpr uint32_t DATA_ROM_BANK = 0x01000000;
static constexpr uint32_t SHARED_START = 0x04400000;
static constexpr uint32_t SHARED_END = 0x04410000;  // one past the last byte

static uint8_t bus_data_rom[DATA_ROM_SIZE];
static uint8_t bus_shared[SHARED_END - SHARED_START];
static uint8_t bus_slot0[0x10000];   // backup RAM
static uint8_t bus_slot1[0x4000];    // link RAM
static uint8_t bus_slot2[0x20000];   // text RAM
static uint8_t bus_slot3[0x30000];   // palette RAM
static uint8_t bus_slot4[0x800];     // C404 window

uint8_t *board_data_rom = bus_data_rom;
// The descriptor is constant-initialised, so its size is known here already.
uint8_t *board_boot_rom = (uint8_t *)calloc(game_desc.boot_rom_size ? game_desc.boot_rom_size : 1, 1);

struct BusSlot {
    uint32_t start;
    uint32_t last;  // last byte, inclusive
    uint8_t *mem;
};

// Looked up in this order.
static const BusSlot bus_slots[5] = {
    {0x06000000, 0x0600FFFF, bus_slot0},
    {0x06200000, 0x06203FFF, bus_slot1},
    {0x06800000, 0x0681FFFF, bus_slot2},
    {0x06A10000, 0x06A3FFFF, bus_slot3},
    {0x06A08000, 0x06A087FF, bus_slot4},
};

// Only stores that start in these 64 bytes at the head of the C404 window are logged.
static constexpr uint32_t C404_LOG_START = 0x06A08000;
static constexpr uint32_t C404_LOG_LAST = 0x06A0803F;

// ---- physical map ----

static int bus_map29;
static uint32_t bus_mask;
static uint32_t bus_boot_base;
static const uint32_t bus_boot_size = game_desc.boot_rom_size;

// The boot ROM always ends at the top of the chosen map. A ROM of 0x800000 bytes, for example,
// would start at 0x0F800000 with 28 address bits and at 0x1F800000 with 29.
void board_bus_select_map(int addr_29bit) {
    bus_map29 = addr_29bit != 0;
    bus_mask = bus_map29 ? 0x1FFFFFFFu : 0x0FFFFFFFu;
    bus_boot_base = (bus_map29 ? 0x20000000u : 0x10000000u) - bus_boot_size;
}

// Runs the map choice during static initialisation. It must stay below bus_boot_size, because
// initialisers in one file run in order and the boot base is computed from that size.
[[maybe_unused]] static const int bus_map_chosen = (board_bus_select_map(game_desc.addr_29bit), 1);

// ---- switches: -1 until read ----

static int bus_romstat = -1;
// Both switches start nonzero, so the first matching access calls its log function, which reads
// the environment. Once that stores 0, the callers skip the call.
static int bus_c404log = -1;

// Totals for the frame being counted. While romstat_reads is 0 the frame number and the two bounds
// hold nothing current.
static uint32_t romstat_frame;
static unsigned long romstat_reads;
static uint32_t romstat_low;
static uint32_t romstat_high;

// The bus lets through sizes 1 to 4, so the default branch serves size 3: bytes 12 34 56 give
// 0x123456.
static inline uint32_t load_be(const uint8_t *p, uint32_t n) {
    switch (n) {
    case 1: return p[0];
    case 2: return (uint32_t)p[0] << 8 | p[1];
    case 4: return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    default: {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; i++) v = v << 8 | p[i];
        return v;
    }
    }
}

// Bits of v above the n stored bytes are dropped: storing 0x12345678 with n 2 writes 56 78.
static inline void store_be(uint8_t *p, uint32_t n, uint32_t v) {
    switch (n) {
    case 1: p[0] = (uint8_t)v; return;
    case 2: p[0] = (uint8_t)(v >> 8); p[1] = (uint8_t)v; return;
    case 4:
        p[0] = (uint8_t)(v >> 24); p[1] = (uint8_t)(v >> 16);
        p[2] = (uint8_t)(v >> 8); p[3] = (uint8_t)v;
        return;
    default:
        for (uint32_t i = 0; i < n; i++) p[i] = (uint8_t)(v >> (8 * (n - 1 - i)));
    }
}

// The slot holding bytes a .. a+n-1, or null.
static inline uint8_t *slot_bytes(uint32_t a, uint32_t n) {
    // The whole access must fit in one slot. A 4-byte read at 0x0600FFFE runs past the last byte,
    // matches nothing and goes on to the chip handlers.
    for (const BusSlot &s : bus_slots)
        if (a >= s.start && a + n - 1 <= s.last) return s.mem + (a - s.start);
    return nullptr;
}

static void romstat_count(uint32_t a) {
    if (bus_romstat < 0) bus_romstat = getenv("QP7_ROMSTAT") != nullptr;
    if (!bus_romstat) return;
    uint32_t frame = board_frame_counter;
    // A frame's line is printed by the first counted read of a later frame, since only then is its
    // total known. Frames without data ROM reads print nothing.
    if (romstat_reads && frame != romstat_frame) {
        fprintf(stderr, "[ROM] frame %u: %lu reads %08X-%08X\n", romstat_frame, romstat_reads,
                romstat_low, romstat_high);
        romstat_reads = 0;
    }
    // The first read of a frame sets both bounds to its own address, so the comparisons below
    // start from a real value.
    if (!romstat_reads) {
        romstat_frame = frame;
        romstat_low = romstat_high = a;
    }
    romstat_reads++;
    if (a < romstat_low) romstat_low = a;
    if (a > romstat_high) romstat_high = a;
}

static void c404_log(uint32_t a, int32_t size, uint32_t value) {
    if (bus_c404log < 0) bus_c404log = getenv("QP7_C404LOG") != nullptr;
    if (!bus_c404log) return;
    fprintf(stderr, "C404 W %08X %d %08X pc %08X frame %u\n", a, size, value, cpu_pc,
            board_frame_counter);
}

// ---- loads ----

// From the shared RAM on (also the target of the 29-bit map's re-decoding).
static uint32_t read_devices(uint32_t address, uint32_t a, uint32_t n) {
    uint32_t v;
    if (a >= SHARED_START && a + n <= SHARED_END) {
        uint8_t *p = bus_shared + (a - SHARED_START);
        // A replayed value is also stored in the shared RAM, so that a later read with no record,
        // or a reader using board_shared_ram, sees the same contents.
        if (board_replay_read(a, &v)) {
            store_be(p, n, v);
            board_iolog("R", address, (int32_t)n, v);
            return v;
        }
        v = load_be(p, n);
        board_iolog("Rm", address, (int32_t)n, v);
        return v;
    }
    // Slot reads bypass both the replay and the access log.
    if (uint8_t *p = slot_bytes(a, n)) return load_be(p, n);
    if (a >= 0x08000000 && a <= 0x0BFFFFFF) {
        // Each 16 MiB bank appears twice: 0x08 and 0x09 addresses read the first, 0x0A and 0x0B
        // the second. So 0x0B000010 becomes offset 0x01000010.
        uint32_t off = (a & 0x00FFFFFF) + (a > 0x09FFFFFF ? DATA_ROM_BANK : 0);
        if (off + n <= DATA_ROM_SIZE) {
            if (bus_romstat) romstat_count(a);
            return load_be(bus_data_rom + off, n);
        }
    } else if (a >= 0x0C000000 && a <= 0x0C000003) {
        board_iolog("Ru", address, (int32_t)n, 0);
        return 0;
    }
    // The first handler that answers ends the chain. The order matters because some reads change
    // chip state, such as the serial registers shifting on each read.
    if (board_ctl_read(a, (int32_t)n, &v) || board_chip_read(a, (int32_t)n, &v) ||
        vid_c361_read(a, (int32_t)n, &v)) {
        board_iolog("Rc", address, (int32_t)n, v);
        return v;
    }
    // A recorded value is used here only when no handler has taken the address, so the models win
    // over the recording.
    if (board_replay_read(a, &v)) {
        board_iolog("R", address, (int32_t)n, v);
        return v;
    }
    board_iolog("R?", address, (int32_t)n, 0);
    return 0;
}

// The registers of the 29-bit map (bit 28 set, below the boot ROM).
static uint32_t read_map29(uint32_t address, uint32_t a, uint32_t n) {
    if (a >= 0x100000A8 && a <= 0x100000B7) {
        static const int pins[4][2] = {{2, 4}, {-1, -1}, {6, 1}, {-1, 5}};
        // One row per 32-bit register, one column per result bit; -1 marks a bit with no pin.
        // Address 0x100000B0 picks row 2, where pin 6 gives bit 0 and pin 1 gives bit 1.
        const int *reg = pins[((a & ~3u) - 0x100000A8) >> 2];
        uint32_t v = 0;
        for (int bit = 0; bit < 2; bit++) {
            if (reg[bit] >= 0 && cpu_irq_pin_state(reg[bit])) {
                v |= 1u << bit;
                // Reading the register also lowers the pins it reports, so a second read gives 0
                // until a pin is raised again.
                cpu_irq_set_pin(reg[bit], 0);
            }
        }
        board_iolog("Re", address, (int32_t)n, v);
        return v;
    }
    if (a >= 0x1040001C && a <= 0x1040001F) {
        // Unlike the registers above, this one reports pin 5 without lowering it.
        uint32_t v = cpu_irq_pin_state(5) ? 1 : 0;
        board_iolog("Re", address, (int32_t)n, v);
        return v;
    }
    if (a >= 0x1F000000 && a <= 0x1F000003) {
        board_iolog("Re", address, (int32_t)n, 0);
        return 0;
    }
    if (a <= 0x10FFFFFF) {
        board_iolog("Ru", address, (int32_t)n, 0);
        return 0;
    }
    // The remaining addresses are the 28-bit devices moved up by 0x10000000: 0x14400000 reads
    // shared RAM at 0x04400000. The log still gets the address the processor used.
    return read_devices(address, a - 0x10000000, n);
}

uint32_t board_read(uint32_t address, int32_t size) {
    if (size <= 0 || size > 4) return 0;
    uint32_t n = (uint32_t)size;
    // The mask folds mirrored addresses together and keeps a small enough that a + n cannot wrap
    // in the range checks.
    uint32_t a = address & bus_mask;
    if (a + n <= CPU_RAM_SIZE) return load_be(cpu_ram + a, n);
    // Must come before the bit 28 test: in the 29-bit map the boot ROM has that bit set too and
    // would otherwise be decoded as a device.
    if (a >= bus_boot_base) {
        uint32_t off = a - bus_boot_base;
        return off + n <= bus_boot_size ? load_be(board_boot_rom + off, n) : 0;
    }
    if (bus_map29 && (a & 0x10000000)) return read_map29(address, a, n);
    return read_devices(address, a, n);
}

// ---- stores ----

// From the board RAM slots on (also the target of the 29-bit re-decoding).
static void write_devices(uint32_t address, uint32_t a, uint32_t n, uint32_t value) {
    if (uint8_t *p = slot_bytes(a, n)) {
        if (a >= C404_LOG_START && a <= C404_LOG_LAST && bus_c404log) c404_log(a, (int32_t)n, value);
        store_be(p, n, value);
        return;
    }
    int32_t size = (int32_t)n;
    // There is no return here: the store lands in memory and is then offered to the handlers
    // below, so the sub-CPU control code sees shared RAM stores as well.
    if (a >= SHARED_START && a + n <= SHARED_END) store_be(bus_shared + (a - SHARED_START), n, value);
    if (subcpu_ctrl_write(a, size, value)) {
        board_iolog("W", address, size, value);
        return;
    }
    // Stores taken here are not logged.
    if (c435_reg_write(a, size, value)) return;
    // These three are all called and their answers ignored, unlike the read chain, which stops at
    // the first taker.
    board_ctl_write(a, size, value);
    board_chip_write(a, size, value);
    vid_c361_write(a, size, value);
    board_iolog("W", address, size, value);
}

static void write_map29(uint32_t address, uint32_t a, uint32_t n, uint32_t value) {
    int32_t size = (int32_t)n;
    // A store of any value acknowledges interrupt pin 0 by lowering it.
    if (a >= 0x10000080 && a <= 0x10000083) {
        cpu_irq_set_pin(0, 0);
        board_iolog("We", address, size, value);
        return;
    }
    // The middle call does work as well as testing: it is skipped only for the first range, and a
    // nonzero answer means the store was taken.
    if ((a >= 0x10000058 && a <= 0x1000005B) || c435_dma2_write(a, value) ||
        (a >= 0x1F000000 && a <= 0x1F000003)) {
        board_iolog("We", address, size, value);
        return;
    }
    // Stores to the boot ROM are logged and dropped here, before the subtraction could turn them
    // into device addresses.
    if (a <= 0x10FFFFFF || a >= bus_boot_base) {
        board_iolog("Wu", address, size, value);
        return;
    }
    write_devices(address, a - 0x10000000, n, value);
}

void board_write(uint32_t address, int32_t size, uint32_t value) {
    if (size <= 0 || size > 4) return;
    uint32_t n = (uint32_t)size;
    uint32_t a = address & bus_mask;
    if (a + n <= CPU_RAM_SIZE) {
        store_be(cpu_ram + a, n, value);
        return;
    }
    if (bus_map29 && (a & 0x10000000)) {
        write_map29(address, a, n, value);
        return;
    }
    write_devices(address, a, n, value);
}

// ---- direct access ----

uint8_t *board_vram_ptr(uint32_t address) { return slot_bytes(address, 1); }

// Access through this pointer skips the replay, the log and the sub-CPU control call that
// board_write makes.
uint8_t *board_shared_ram() { return bus_shared; }
