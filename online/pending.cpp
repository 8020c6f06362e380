// Stand-ins for link and online modules that are not written yet.
#include "online/link.h"

// ---- link start-up ----
void link_startup() {}

// ---- C422 link chip ----
#include "core/cpu_irq.h"
#include "online/c422.h"
static uint16_t pending_c422_regs[8];
int c422_read(int index, uint32_t *out) {
    *out = pending_c422_regs[index & 7];
    return 1;
}
// Unarmed, the chip is a plain register file; two mask values force pin 4.
void c422_write(int index, uint16_t value) {
    index &= 7;
    pending_c422_regs[index] = value;
    if (index != 1) return;
    if (value == 0xFFFB) cpu_irq_set_pin(4, 1);
    else if (value == 0x000F) cpu_irq_set_pin(4, 0);
}
void c422_tick() {}
void c422_set_register(int index, uint16_t value) { pending_c422_regs[index & 7] = value; }

// ---- per-frame link driver ----
void link_frame() {}
int link_in_session() { return 0; }
void link_pump_while_paused() {}

// ---- the link's state: no session, not started ----
LinkState *link_state() {
    static LinkState state;
    static bool ready;
    if (!ready) {
        ready = true;
        state.session_slot = -1;
        state.log_level = -1;
    }
    return &state;
}

// ---- link glue: no link in this build ----
int32_t link_start_held() { return 0; }
int32_t link_start_pulse() { return 0; }
