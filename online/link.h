// Cabinet link: the link's online-play glue (payloads, session callbacks),
// its start-up and the per-frame link driver, and the signals the host frame
// and the I/O board read.
#pragma once
#include <cstddef>
#include <cstdint>

struct MenuPage;
struct NetGame;

constexpr int LINK_HISTORY = 64;
constexpr int LINK_PAYLOAD_SIZE = 1024;
constexpr int LINK_PAYLOAD_ENTRIES_END = 1016;  // entries stay below this byte
// The linked game's variables in main RAM.
constexpr uint32_t LINK_STATE_BYTE = 0x2F3502;

struct LinkFrame {
    uint16_t seq;
    int32_t word_count;  // 1..1024
    uint16_t words[1024];
};

struct LinkState {
    // Session glue.
    int32_t link_started;
    int32_t log_level;  // -1 until read
    int32_t session_slot;
    int32_t in_session;
    int32_t partner_state;
    int32_t start_held;
    int32_t start_pulse;
    int32_t start_presses;
    LinkFrame history[LINK_HISTORY];
    uint16_t next_seq;
    int16_t last_peer_seq;
    int32_t have_peer_seq;
    uint64_t frames_out;
    uint64_t resends;
    uint64_t frames_in;
    uint64_t repeats;
    int32_t age_max;
    int64_t age_sum;
    int64_t age_count;
    // Per-frame driver.
    int32_t lead_limit;  // -2 unread, -1 unset
    int64_t join_wait;   // -1 unread
    int32_t local2p_frame;  // -2 unread, -1 none
    int64_t linkb_from;  // -1 unread
    int64_t linkb_to;
    int32_t last_state;
    int32_t join_state;
    uint32_t state_since_frame;
    uint32_t state_since_ms;
    int32_t prev_start_bit;
};

// The link's record for online play.
extern const NetGame link_net_game;

// Start-up for a linked game (once; later calls do nothing).
void link_startup();
// Once a game frame.
void link_frame();
// A linked game is running (it cannot be paused).
int link_in_session();
// Once per pass of the host's pause loop.
void link_pump_while_paused();
// The Cabinet page.
const MenuPage *link_page();
// The link's signals that the light-gun I/O board reads: the right cabinet's
// start held back, the generated start pulse, and this cabinet's id (0 left,
// 1 right).
int32_t link_start_held();
int32_t link_start_pulse();
int32_t link_cabinet_id();

// Session callbacks of the link's record.
void link_on_session_start(int32_t slot, int32_t players);
void link_on_session_end();
int32_t link_build_payload(uint8_t *buf);
void link_on_peer_payload(int32_t slot, const uint8_t *data, uint32_t frame);
// Unpacks one 1024-byte payload from the partner.
void link_read_peer_payload(const uint8_t *data);
void link_show_message(const char *text, int32_t frames);
const char *link_slot_name(int32_t slot);

// The link log level (0, 1 or 2), read from QP7_LINKLOG at first use.
int32_t link_log_level();
// The Online page's second-player action: starts the second copy, or writes
// why not into msg and returns false.
bool link_second_player_hook(char *msg, size_t size);

// The whole state (tests) and a fresh start with every switch unread.
LinkState *link_state();
void link_reset();
// The millisecond clock of the join wait (SDL's tick count; tests inject
// their own; null restores SDL's).
void link_set_clock(uint32_t (*now_ms)());
// The lead limit the driver waits with: 0..999 frames, or -1 for no waiting.
int32_t link_lead_limit_now();
