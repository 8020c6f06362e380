// Link start-up and the per-frame link driver: debug lines, the second copy,
// the network pump, the right cabinet's start hold with its coin pulses, and
// the wait for a partner that has fallen behind.
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/inp_words.h"
#include "core/cpu_state.h"
#include "gamedata/game_desc.h"
#include "host/host.h"
#include "menu/menu.h"
#include "core/c422.h"
#include "online/link.h"
#include "online/net_client.h"
#include "online/net_discover.h"
#include "online/net_pace.h"
#include "online/netui.h"

// Everything here works on the one record link_state() returns, and most environment switches are
// read at first use, with a negative value in their field meaning unread. link_startup() runs
// first and picks at most one way to find a partner. After that link_frame() runs its numbered
// steps in order: logging, the second copy, the network pump, then the start hold built from the
// state byte in main RAM and the partner's state, and last the lead wait. A paused host calls
// link_pump_while_paused() instead.
static uint32_t sdl_ms() { return SDL_GetTicks(); }
static uint32_t (*link_now_ms)() = sdl_ms;

// The start time already stored for the current state stays in the old clock's units, so switch
// clocks before a join wait is being measured.
void link_set_clock(uint32_t (*now_ms)()) { link_now_ms = now_ms ? now_ms : sdl_ms; }

// Unset gives 0 and any set value at least 1: "0" or plain text gives 1, "2" and above give 2.
int32_t link_log_level() {
    LinkState *ls = link_state();
    if (ls->log_level < 0) {
        const char *s = getenv("QP7_LINKLOG");
        ls->log_level = !s ? 0 : strtol(s, nullptr, 10) > 1 ? 2 : 1;
    }
    return ls->log_level;
}

// Tests the first character only, so "10" counts as on; an unset variable (null) is off.
static bool starts_with_1(const char *s) { return s && s[0] == '1'; }

// A whole number in base 10, saturating at the 64-bit limits; 0 when it
// cannot be read.
static int64_t switch_number(const char *s) { return strtoll(s, nullptr, 10); }

void link_startup() {
    LinkState *ls = link_state();
    // Setting link_started below makes later calls return here, and a game without a link never
    // gets past this line.
    if (!game_desc.linked_game || ls->link_started) return;
    link_log_level();
    net_register_game(&link_net_game);
    ls->link_started = 1;
    netui_set_second_player_hook(link_second_player_hook, "Second player on this computer",
                                 "two guns, one each (Controls > Gun device)");
    const char *name = getenv("QP7_NET_NAME");
    if (name && *name) net_set_name(name);
    const char *server = getenv("QP7_NET_SERVER");
    // The three ways exclude each other in this order: hosting wins over discovery, and discovery
    // over a named server, which is joined only if it resolves.
    if (starts_with_1(getenv("QP7_NET_HOST"))) {
        net_host_lan();
    } else if (starts_with_1(getenv("QP7_NET_DISCOVER"))) {
        net_set_autojoin(1);
        net_discover_start();
    } else if (server && *server) {
        if (net_resolve_server(server)) net_connect();
    }
}

void link_pump_while_paused() {
    if (link_state()->link_started) net_pump_no_send();
}

// Reads a big-endian word: bytes 12 34 give 0x1234.
static unsigned ram16(uint32_t a) { return (unsigned)(cpu_ram[a] << 8 | cpu_ram[a + 1]); }

static long long wall_ms() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// The switch is cached but the network's own limit is asked for on each call. "3" gives 3; unset
// or negative values defer to net_lead_limit(); "1500" is stored as 1000 and returned as -1, no
// waiting.
int32_t link_lead_limit_now() {
    LinkState *ls = link_state();
    if (ls->lead_limit == -2) {
        const char *s = getenv("QP7_NET_LEAD");
        if (!s) {
            ls->lead_limit = -1;
        } else {
            int64_t v = switch_number(s);
            ls->lead_limit = v < 0 ? -1 : v >= 1000 ? 1000 : (int32_t)v;
        }
    }
    if (ls->lead_limit >= 1000) return -1;
    if (ls->lead_limit < 0) return net_lead_limit();
    return ls->lead_limit;
}

// Writes a space before each group of four bytes. snprintf returns the length it wanted, so pos
// can pass size on truncation; the loop test then stops before size - pos can wrap.
static void link_dump_bytes(char *out, size_t size, uint32_t a, int n) {
    size_t pos = 0;
    for (int i = 0; i < n && pos < size; i++)
        pos += (size_t)snprintf(out + pos, size - pos, "%s%02X", i % 4 == 0 ? " " : "", cpu_ram[a + i]);
}

// The release or hold of the right cabinet's start: the log line and hints.
// Returns false when the frame goes on to the lead wait at once.
static bool link_start_changed(uint32_t f, int s) {
    // start_held already has its new value here. False comes back only for a release in session
    // with the partner in state 4, where no hint is shown.
    LinkState *ls = link_state();
    if (link_log_level() >= 1)
        fprintf(stderr, "[LINKST] f%u start %s (us %d, partner %d)\n", f,
                ls->start_held ? "HELD" : "free", s, ls->partner_state);
    if (!ls->in_session) return true;
    if (ls->start_held) {
        menu_hint(s == 4 ? "The left player's game is starting -- you can join in a moment"
                         : "Linked: the LEFT player starts first, then you join",
                  600);
    } else {
        if (ls->partner_state == 4) return false;
        menu_hint("Linked: press the trigger to join your partner", 300);
    }
    return true;
}

void link_frame() {
    LinkState *ls = link_state();
    if (!ls->link_started && !game_desc.linked_game) return;  // no link: nothing at all
    const uint32_t f = board_frame_counter;
    const int s = cpu_ram[LINK_STATE_BYTE];
    const int level = link_log_level();
    const C422State *c = c422_state();
    // 1-4: debug lines.
    if (level >= 1 && f % 60 == 0)
        fprintf(stderr,
                "[LINK] f%u len %u state %u silent %u resend %d seq %u | C422 st %04X mask %04X "
                "ctl %04X cnt %04X rx %04X tx %04X%s\n",
                f, ram16(0x2F3910), (unsigned)s, ram16(0x2F3504), (int)(int16_t)ram16(0x2CEDE6),
                ram16(0x2CEDD8), c->regs[C422_ST], c->regs[C422_MASK], c->regs[C422_CTL],
                c->regs[C422_CNT], c->regs[C422_RX], c->regs[C422_TX], c->armed ? " ARMED" : "");
    if (level >= 1 && s != ls->last_state) {
        fprintf(stderr, "[LINKST] f%u state %u -> %u at %lld ms\n", f, (unsigned)ls->last_state,
                (unsigned)s, wall_ms());
        ls->last_state = s;
    }
    // A range such as "500-800" sets both ends; if only the first number can be read, the end
    // stays 2400. The start is clamped to 0 because a negative one would mean unread again.
    if (level >= 1 && ls->linkb_from < 0) {
        ls->linkb_from = 1300;
        ls->linkb_to = 2400;
        const char *b = getenv("QP7_LINKB");
        if (b) {
            long from = 0, to = 2400;
            sscanf(b, "%ld-%ld", &from, &to);
            ls->linkb_from = from < 0 ? 0 : from;
            ls->linkb_to = to;
        }
    }
    if (level == 2 && (int64_t)f >= ls->linkb_from && (int64_t)f <= ls->linkb_to) {
        char a[160], b[80];
        link_dump_bytes(a, sizeof a, 0x2F3500, 32);
        link_dump_bytes(b, sizeof b, 0x2F3910, 16);
        fprintf(stderr, "[LINKB] f%u%s |%s\n", f, a, b);
    }
    // The debug lines above also run for a linked game whose link has not been started; everything
    // below needs it started.
    if (!ls->link_started) return;
    // 6: the second copy.
    if (ls->local2p_frame == -2) ls->local2p_frame = starts_with_1(getenv("QP7_LOCAL2P")) ? 60 : -1;
    // Cleared before the launch, so the second copy is tried once, at frame 60 or the first frame
    // seen after it.
    if (ls->local2p_frame > 0 && f >= (uint32_t)ls->local2p_frame) {
        ls->local2p_frame = -1;
        if (host_has_window()) {
            char msg[200] = "";
            link_second_player_hook(msg, sizeof msg);
            fprintf(stderr, "[QP7] %s\n", msg);
        }
    }
    // 7: the network.
    net_pump();
    // 8-9: the join wait.
    const uint32_t now = link_now_ms();
    // A negative wait becomes 0, since -1 marks the field as unread. A wait of 0 makes the join
    // ready as soon as the state is 4.
    if (ls->join_wait < 0) {
        const char *w = getenv("QP7_JOIN_WAIT");
        int64_t v = w ? switch_number(w) : 1500;
        ls->join_wait = v < 0 ? 0 : v;
    }
    // Each change of the state byte restarts both the frame count and the millisecond clock of the
    // wait.
    if (s != ls->join_state) {
        ls->join_state = s;
        ls->state_since_frame = f;
        ls->state_since_ms = now;
    }
    // join_wait x 1000 cannot overflow: the wait is capped far above any run.
    const int64_t wait_frames = ls->join_wait > ((int64_t)1 << 40) ? ((int64_t)1 << 40) : ls->join_wait;
    // The wait is given in frames at 60 a second: the default 1500 is 25000 ms. Whichever of the
    // two measures runs out first ends it, and the unsigned differences stay right when a counter
    // wraps.
    const int64_t wait_ms = wait_frames * 1000 / 60;
    const bool join_ready = s == 4 && ((int64_t)(uint32_t)(f - ls->state_since_frame) >= wait_frames ||
                                       (int64_t)(uint32_t)(now - ls->state_since_ms) >= wait_ms);
    // 10: the right cabinet's hold and the coins inserted meanwhile.
    const bool hold = ls->in_session && ls->session_slot == 1 && ls->partner_state >= 0 &&
                      ls->partner_state != 4 && !join_ready;
    const int bit = inp_buttons & 1;
    // Counts new presses only. The previous bit is kept up to date outside a hold too, so a
    // trigger already down when the hold begins is not counted.
    if (hold && bit && !ls->prev_start_bit) ls->start_presses++;
    ls->prev_start_bit = bit;
    // 11: coin pulses, 4 frames on and 36 off.
    bool to_12 = true;
    bool release = false;
    if (ls->start_pulse > 0) {
        // Positive values count the on phase 4, 3, 2, 1, then -36 to -1 the off phase. Zero is
        // idle, and the next pulse can start in the same frame it is reached, so three saved
        // presses start pulses 40 frames apart.
        ls->start_pulse = ls->start_pulse == 1 ? -36 : ls->start_pulse - 1;
    } else if (ls->start_pulse < 0) {
        ls->start_pulse++;
    }
    // Saved presses are paid out only once the hold is over and no pulse is running; the first
    // pulse starts in the same frame as the release.
    if (ls->start_pulse == 0 && !hold) {
        if (ls->start_presses > 0) {
            ls->start_pulse = 4;
            ls->start_presses--;
        }
        // start_held is cleared here already, so comparing it with hold would show no change;
        // release carries the news to step 12. With nothing held there is nothing to report, and
        // steps 12 and 13 are skipped.
        if (ls->start_held) {
            ls->start_held = 0;
            release = true;
        } else {
            to_12 = false;
        }
    }
    bool to_13 = true;
    if (to_12) {
        // 12: a change of the hold.
        if (release || (int)hold != ls->start_held) {
            ls->start_held = hold;
            to_13 = link_start_changed(f, s);
        }
        // 13: the count-down while the left player's game starts.
        if (to_13 && ls->start_held && s == 4 && f % 60 == 0 && ls->in_session) {
            uint32_t since = now - ls->state_since_ms;
            // Rounds up to whole seconds: with a 25000 ms wait and 3200 ms gone, (21800 + 999) /
            // 1000 gives 22.
            unsigned left = (int64_t)since >= wait_ms
                                ? 0
                                : (unsigned)(((int64_t)ls->state_since_ms + wait_ms + 999 - now) / 1000);
            char text[96];
            snprintf(text, sizeof text, "The left player's game is starting -- you can join in %u s", left);
            // Shown for 90 frames but renewed every 60, so the count-down does not blink out
            // between updates.
            menu_hint(text, 90);
        }
    }
    // 14.
    if (!ls->in_session) return;
    // 15: the lead wait.
    int32_t limit = link_lead_limit_now();
    // A limit of 0 still waits; only -1 skips the call.
    if (limit >= 0) net_wait_for_peers(limit, 1000);
    // 16: statistics.
    if (level >= 1 && f % (level == 2 ? 60 : 600) == 0) {
        fprintf(stderr,
                "[LINK] f%u link frames out %lu (+%lu resends), in %lu (repeats %lu), ping %d ms, "
                "peer payload age %.1f frames (max %d), %d words waiting for the ring\n",
                f, (unsigned long)ls->frames_out, (unsigned long)ls->resends,
                (unsigned long)ls->frames_in, (unsigned long)ls->repeats, net_ping_ms(),
                ls->age_count ? (double)ls->age_sum / (double)ls->age_count : 0.0, ls->age_max,
                c->rx_queue.count);
        // Age average and maximum therefore cover the time since the last report, while the frame,
        // resend and repeat counts run on.
        ls->age_sum = ls->age_count = 0;
        ls->age_max = 0;
    }
}
