// Stand-ins for link and online modules that are not written yet.
#include "online/link.h"

// ---- link start-up ----
void link_startup() {}

// ---- C422 link chip ----
#include "online/c422.h"
static uint16_t pending_c422_regs[8];
int c422_read(int index, uint32_t *out) {
    *out = pending_c422_regs[index & 7];
    return 1;
}
void c422_write(int index, uint16_t value) { pending_c422_regs[index & 7] = value; }
void c422_tick() {}
void c422_set_register(int index, uint16_t value) { pending_c422_regs[index & 7] = value; }

// ---- per-frame link driver ----
void link_frame() {}
