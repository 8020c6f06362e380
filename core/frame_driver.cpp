// Per-frame driver: the work done at every vblank start, in a fixed order,
// with scripted inputs, the text-dump and PC-log switches and the input
// recording or its replay.
#include "core/frame_driver.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/instance.h"
#include "base/safe_file.h"
#include "core/board_bus.h"
#include "core/board_hooks.h"
#include "core/cpu_state.h"
#include "core/inp_words.h"
#include "core/nv_backup.h"
#include "gamedata/game_desc.h"
#include "subcpu/io_board.h"
#include "video/pic_gate.h"
#include "video/render.h"

// Whether this is a window run (only those record their inputs); tests
// stand in a window through frame_driver_set_window_probe. Null: the hook
// table's answer.
static int (*frame_window_probe)() = nullptr;

void frame_driver_set_window_probe(int (*probe)()) { frame_window_probe = probe; }

namespace {

constexpr uint32_t kTextRamBase = 0x06800000;
constexpr size_t kTextRamSize = 0x20000;

bool switches_read = false;

// Scripted inputs: the texts as given (null when unset).
const char *press_text = nullptr;
const char *aim_text = nullptr;
const char *analog_text = nullptr;
const char *reel_text = nullptr;

// Text dump: frame and path (none when the path is empty or absent).
bool textdump_on = false;
uint32_t textdump_frame = 0;
const char *textdump_path = nullptr;

bool pclog_on = false;

// Recording: every input the game reads, as last written. A line carries
// the input words, then the reel encoder's position and the eight analog
// channels (lines of older recordings end after the input words).
FILE *rec_file = nullptr;
uint16_t rec_buttons = 0xFFFF;
uint16_t rec_aim_x = 0;
uint16_t rec_aim_y = 0;
int32_t rec_offscreen = -1;
int32_t rec_reel = INT32_MIN;
uint16_t rec_adc[8];

// Replay.
FILE *replay_file = nullptr;
const char *replay_path = nullptr;
char replay_line[128];
bool replay_pending = false;
uint32_t replay_line_number = 0;  // of the line in replay_line
bool replay_in_line = false;      // the last piece read ended inside a line
uint32_t replay_bad_lines = 0;
constexpr uint32_t kReplayBadLinesShown = 3;

bool in_range(uint32_t frame, uint32_t first, uint32_t count) {
    return frame >= first && (uint64_t)(frame - first) < count;
}

// Moves past one item: past what the literal consumed (at least one
// character), then just past the next ",". Null at the end.
const char *next_item(const char *p, int consumed) {
    p += consumed > 0 ? consumed : 1;
    const char *c = strchr(p, ',');
    return c ? c + 1 : nullptr;
}

// Aim fraction to an aim word: truncated in single precision, low 16 bits.
uint16_t aim_word(uint16_t range, uint16_t min, float fraction) {
    float v = (float)range * fraction + (float)min;
    if (!std::isfinite(v) || v <= -2147483648.0f || v >= 2147483648.0f) return 0;
    return (uint16_t)(int32_t)v;
}

void scripted_inputs(uint32_t frame) {
    uint16_t word = 0;
    for (const char *p = press_text; p && *p;) {
        unsigned mask = 0, first = 0, count = 1;
        int n = 0;
        if (sscanf(p, "%x@%u+%u%n", &mask, &first, &count, &n) < 2) break;
        if (in_range(frame, first, count)) word |= (uint16_t)mask;
        p = next_item(p, n);
    }
    inp_buttons = word;

    for (const char *p = aim_text; p && *p;) {
        float x = 0, y = 0;
        unsigned at = 0;
        int n = 0;
        if (sscanf(p, "%f:%f@%u%n", &x, &y, &at, &n) < 3) break;
        if (frame >= at) {
            inp_aim_x = aim_word(game_desc.gun_x_range, game_desc.gun_x_min, x);
            inp_aim_y = aim_word(game_desc.gun_y_range, game_desc.gun_y_min, y);
        }
        p = next_item(p, n);
    }

    for (const char *p = analog_text; p && *p;) {
        unsigned ch = 0, value = 0, at = 0;
        int n = 0;
        if (sscanf(p, "%u:%x@%u%n", &ch, &value, &at, &n) < 3) break;
        if (at == frame && ch < 8) io_adc_channels[ch] = (uint16_t)value;
        p = next_item(p, n);
    }

    for (const char *p = reel_text; p && *p;) {
        int speed = 0;
        unsigned first = 0, count = 1;
        int n = 0;
        if (sscanf(p, "%d@%u+%u%n", &speed, &first, &count, &n) < 2) break;
        if (in_range(frame, first, count)) io_reel_advance(speed);
        p = next_item(p, n);
    }
}

void text_dump() {
    const uint8_t *text = board_vram_ptr(kTextRamBase);
    if (!text) return;
    SafeFileResult r;
    if (!safe_file_replace(textdump_path, text, kTextRamSize, &r))
        fprintf(stderr, "[QP7] cannot write %s: %s: no text dump\n", textdump_path, safe_file_reason(&r));
}

// A replay line that is no input line: named with its number (the first few).
void replay_bad_line() {
    replay_bad_lines++;
    if (replay_bad_lines <= kReplayBadLinesShown)
        fprintf(stderr, "[REC] %s line %u is no input line (F FRAME BUTTONS X Y OFF): skipped\n", replay_path,
                replay_line_number);
    if (replay_bad_lines == kReplayBadLinesShown)
        fprintf(stderr, "[REC] (further bad lines of %s are skipped without a word)\n", replay_path);
}

void read_switches() {
    switches_read = true;
    press_text = getenv("QP7_PRESS");
    aim_text = getenv("QP7_AIM");
    analog_text = getenv("QP7_ANALOG");
    reel_text = getenv("QP7_REEL");
    pclog_on = getenv("QP7_PCLOG") != nullptr;

    const char *td = getenv("QP7_TEXTDUMP");
    if (td) {
        const char *colon = strchr(td, ':');
        textdump_frame = (uint32_t)strtoul(td, nullptr, 10);
        if (colon && colon[1]) {
            textdump_path = colon + 1;
            textdump_on = true;
        }
    }

    const char *replay = getenv("QP7_REPLAY");
    if (replay) {
        // Only a regular file: a folder or a FIFO is refused, never waited on.
        int err = 0;
        replay_file = safe_file_open_read(replay, "r", &err);
        replay_path = replay;
        if (replay_file) fprintf(stderr, "[REC] replaying %s\n", replay);
        else fprintf(stderr, "[REC] cannot read %s: %s\n", replay, safe_file_error_text(err));
        return;
    }
    if (!(frame_window_probe ? frame_window_probe() : board_has_window())) return;
    char last[64], prev[64];
    snprintf(last, sizeof last, "%s%s_last.rec", game_desc.short_name, host_instance_suffix());
    snprintf(prev, sizeof prev, "%s%s_prev.rec", game_desc.short_name, host_instance_suffix());
    rename(last, prev);
    rec_file = fopen(last, "w");
    if (!rec_file) return;
    fputs("# QP7 session: F frame inputs gunx guny off reel adc0..adc7\n", rec_file);
    fflush(rec_file);
    fprintf(stderr, "[REC] recording the inputs to %s\n", last);
}

void replay_step(uint32_t frame) {
    for (;;) {
        if (!replay_pending) {
            if (!fgets(replay_line, sizeof replay_line, replay_file)) {
                fclose(replay_file);
                replay_file = nullptr;
                fprintf(stderr, "[REC] replay ends at frame %u\n", frame);
                return;
            }
            bool continues = replay_in_line;
            replay_in_line = strchr(replay_line, '\n') == nullptr && !feof(replay_file);
            if (!continues) replay_line_number++;
            if (replay_line[0] != 'F') {
                // Comments, blank lines and the rest of a long line pass quietly.
                const char *p = replay_line;
                while (*p == ' ' || *p == '\t' || *p == '\r') p++;
                if (!continues && *p != '#' && *p != '\n' && *p) replay_bad_line();
                continue;
            }
        }
        replay_pending = false;
        unsigned at = 0, buttons = 0, x = 0, y = 0, off = 0;
        int n = 0;
        if (sscanf(replay_line, "F %u %x %u %u %u%n", &at, &buttons, &x, &y, &off, &n) < 5) {
            replay_bad_line();
            continue;
        }
        if (at > frame) {
            replay_pending = true;
            return;
        }
        inp_buttons = (uint16_t)buttons;
        inp_aim_offscreen = off != 0;
        inp_aim_x = (uint16_t)x;
        inp_aim_y = (uint16_t)y;
        int reel = 0;
        unsigned adc[8];
        if (sscanf(replay_line + n, " %d %x %x %x %x %x %x %x %x", &reel, &adc[0], &adc[1], &adc[2], &adc[3],
                   &adc[4], &adc[5], &adc[6], &adc[7]) == 9) {
            io_reel_position = reel;
            io_reel_word[0] = (uint16_t)reel;
            for (int i = 0; i < 8; i++) io_adc_channels[i] = (uint16_t)adc[i];
        }
    }
}

void record_step(uint32_t frame) {
    if (inp_buttons == rec_buttons && inp_aim_x == rec_aim_x && inp_aim_y == rec_aim_y &&
        (int32_t)inp_aim_offscreen == rec_offscreen && io_reel_position == rec_reel &&
        memcmp(io_adc_channels, rec_adc, sizeof rec_adc) == 0)
        return;
    const uint16_t *a = io_adc_channels;
    fprintf(rec_file, "F %u %04X %u %u %d %d %04X %04X %04X %04X %04X %04X %04X %04X\n", frame,
            (unsigned)inp_buttons, (unsigned)inp_aim_x, (unsigned)inp_aim_y, (int)inp_aim_offscreen,
            (int)io_reel_position, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
    fflush(rec_file);
    rec_buttons = inp_buttons;
    rec_aim_x = inp_aim_x;
    rec_aim_y = inp_aim_y;
    rec_offscreen = inp_aim_offscreen;
    rec_reel = io_reel_position;
    memcpy(rec_adc, io_adc_channels, sizeof rec_adc);
}

}  // namespace

void host_session_frame(uint32_t frame) {
    if (!switches_read) read_switches();

    if (press_text) scripted_inputs(frame);
    if (board_hooks.subtitles_frame) board_hooks.subtitles_frame(frame);
    if (textdump_on && frame == textdump_frame) text_dump();
    if (pclog_on) fprintf(stderr, "[PC] frame %u pc %08X\n", frame, cpu_pc);
    render_submit_frame();
    if (board_hooks.outputs_frame) board_hooks.outputs_frame((uint8_t)(io_output_latch() & 0xFF));
    if (board_hooks.host_frame) board_hooks.host_frame();
    if (board_hooks.link_frame) board_hooks.link_frame();
    if (board_frame_counter != 0 && board_frame_counter % 300 == 0) nv_save();
    if (replay_file) replay_step(frame);
    else if (rec_file) record_step(frame);
    pic_gate_frame(frame);
    pic_shots_frame(frame);
}
