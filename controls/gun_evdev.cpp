// Evdev light guns: the device table, its scan of the input folder, the
// selection of one device and the non-waiting reads of every open device.
#include "controls/gun_evdev.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Keeps a table of evdev pointer devices and turns their event records into positions, movement
// and button bits. gun_rescan fills the table through gun_open, gun_poll reads each open device
// without waiting, and gun_take_state hands over what the selected one has gathered. The selection
// is an index into the table, with wanted_id remembering the choice across rescans. Rows 0 to
// count - 1 are in use, and a device that fails keeps its row, closed, until the next rescan.
GunDevice gun_devices[GUN_MAX_DEVICES];

namespace {

constexpr int REC = (int)sizeof(struct input_event);  // 24 bytes on 64-bit Linux
constexpr int READ_BYTES = 32 * REC;
// Limits one device to 64 reads of up to 32 records per poll, so a device that floods its queue
// cannot hold up the frame.
constexpr int READS_PER_FRAME = 64;
constexpr int SCAN_ENTRIES = 64;
constexpr int BAD_LINES = 5;

int count;
int selected_index = -1;
// Id of the selected device, or the requested text while nothing matches it. gun_rescan uses it to
// select again.
char wanted_id[128];
char error_text[200];
// -1 until the environment has been read; the answer is then kept.
int gunlog = -1;
char scan_dir[256] = "/dev/input";

// Bytes of a record that a read cut off, kept for the next read, and the
// count of records ignored, per table row.
struct Pending {
    uint8_t bytes[REC];
    int len;
    int bad;
};
// Indexed like gun_devices, so gun_open must reset both rows together.
Pending pending[GUN_MAX_DEVICES];

bool log_on() {
    if (gunlog < 0) {
        const char *v = getenv("QP7_GUNLOG");
        gunlog = v && *v ? 1 : 0;
    }
    return gunlog == 1;
}

// Bit n lies in byte n / 8: BTN_LEFT, 272, is bit 0 of byte 34. A number beyond the array counts
// as not set.
bool bit(const uint8_t *bits, int size, int n) { return n / 8 < size && (bits[n / 8] >> (n % 8)) & 1; }

void copy_text(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src ? src : ""); }

int ioctl_caps(int fd, const char *, GunCaps *c) {
    memset(c, 0, sizeof *c);
    // Only this failure makes the capabilities unknown. Each later query that fails just leaves
    // its own part empty.
    if (ioctl(fd, EVIOCGBIT(0, sizeof c->ev_bits), c->ev_bits) < 0) return 0;
    if (ioctl(fd, EVIOCGBIT(EV_KEY, sizeof c->key_bits), c->key_bits) < 0) memset(c->key_bits, 0, sizeof c->key_bits);
    if (ioctl(fd, EVIOCGBIT(EV_ABS, sizeof c->abs_bits), c->abs_bits) < 0) memset(c->abs_bits, 0, sizeof c->abs_bits);
    if (ioctl(fd, EVIOCGBIT(EV_REL, sizeof c->rel_bits), c->rel_bits) < 0) memset(c->rel_bits, 0, sizeof c->rel_bits);
    if (ioctl(fd, EVIOCGNAME(63), c->name) < 0) c->name[0] = 0;
    if (ioctl(fd, EVIOCGPHYS(63), c->phys) < 0) c->phys[0] = 0;
    if (ioctl(fd, EVIOCGUNIQ(63), c->uniq) < 0) c->uniq[0] = 0;
    c->name[63] = c->phys[63] = c->uniq[63] = 0;
    struct input_absinfo a;
    if (ioctl(fd, EVIOCGABS(ABS_X), &a) == 0) {
        c->abs_x_ok = 1;
        c->abs_x_value = a.value;
        c->abs_x_min = a.minimum;
        c->abs_x_max = a.maximum;
    }
    if (ioctl(fd, EVIOCGABS(ABS_Y), &a) == 0) {
        c->abs_y_ok = 1;
        c->abs_y_value = a.value;
        c->abs_y_min = a.minimum;
        c->abs_y_max = a.maximum;
    }
    return 1;
}
GunCapsReader caps_reader = ioctl_caps;

// Position along an axis; 0.5 for an empty range.
float axis_pos(int32_t value, int32_t min, int32_t max) {
    // Range 100 to 300 and value 150 give 0.25. A value outside the range gives a result outside 0
    // to 1, which the callers clamp.
    if (max == min) return 0.5f;
    return (float)((double)(value - min) / ((double)max - (double)min));
}

float clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

// A device's range is taken when it is not inverted; an empty one (max ==
// min) keeps every position at the middle.
void take_range(int32_t ok, int32_t value, int32_t min, int32_t max, int32_t *dmin, int32_t *dmax, float *pos) {
    // When the range is rejected, the caller's defaults stay: 0 to 65535 with the position in the
    // middle.
    if (!ok || max < min) return;
    *dmin = min;
    *dmax = max;
    *pos = clamp01(axis_pos(value, min, max));
}

void set_error(const char *fmt, const char *a, const char *b) {
    // The first error is kept until a rescan clears it, so later failures don't hide it.
    if (error_text[0]) return;
    snprintf(error_text, sizeof error_text, fmt, a, b);
}

int find_path(const char *path) {
    for (int i = 0; i < count; i++)
        if (strcmp(gun_devices[i].path, path) == 0) return i;
    return -1;
}

// Accepts a leading slash or backslash, or a drive letter with a colon.
bool path_like(const char *t) {
    return t[0] == '/' || t[0] == '\\' || (isalpha((unsigned char)t[0]) && t[1] == ':');
}

// A whole decimal number above 0 (one beyond any table for a very long
// number), or 0.
long device_number(const char *t) {
    long n = 0;
    if (!*t) return 0;
    for (const char *p = t; *p; p++) {
        if (*p < '0' || *p > '9') return 0;
        // Growth stops above 100000 so that long input cannot overflow, while the loop still
        // checks the remaining characters: "1234567" ends as 123456.
        if (n <= 100000) n = n * 10 + (*p - '0');
    }
    return n;
}

void close_device(GunDevice &d) {
    if (d.fd >= 0) close(d.fd);
    // The row itself stays, so the indices of other devices and the selection don't shift.
    d.fd = -1;
    d.readable = 0;
}

void bad_record(int index, const char *fmt, int arg) {
    Pending &p = pending[index];
    // Every bad record is counted, but only the first BAD_LINES per device are printed. fmt must
    // take exactly one int.
    p.bad++;
    if (p.bad <= BAD_LINES) {
        fprintf(stderr, "[GUN] %s: ", gun_devices[index].path);
        fprintf(stderr, fmt, arg);
        fputc('\n', stderr);
    }
}

void apply_event(GunDevice &d, int index, const struct input_event &ev) {
    if (ev.type > EV_MAX) {
        bad_record(index, "event type 0x%X is not an input event type: record ignored", ev.type);
        return;
    }
    if (ev.type == EV_ABS) {
        // Only the axis in the event is recomputed; the other keeps its last position. Other axes
        // return before the event count goes up.
        if (ev.code == ABS_X) d.x = axis_pos(ev.value, d.abs_x_min, d.abs_x_max);
        else if (ev.code == ABS_Y) d.y = axis_pos(ev.value, d.abs_y_min, d.abs_y_max);
        else return;
        d.events++;
        d.x = clamp01(d.x);
        d.y = clamp01(d.y);
    } else if (ev.type == EV_REL) {
        // Movement adds up over all events until gun_take_state collects it.
        if (ev.code == REL_X) d.dx += ev.value;
        else if (ev.code == REL_Y) d.dy += ev.value;
        else return;
        d.events++;
    } else if (ev.type == EV_KEY) {
        // Bits are 1 left or touch, 2 middle, 4 right, 8 side and 16 extra. Other keys are ignored
        // and don't count as activity.
        int mask;
        switch (ev.code) {
        case BTN_LEFT:
        case BTN_TOUCH: mask = 1; break;
        case BTN_RIGHT: mask = 4; break;
        case BTN_MIDDLE: mask = 2; break;
        case BTN_SIDE: mask = 8; break;
        case BTN_EXTRA: mask = 16; break;
        default: return;
        }
        // Any nonzero value means held, which includes the key repeat value 2.
        if (ev.value) d.buttons |= mask;
        else d.buttons &= ~mask;
        d.events++;
    }
}

void poll_device(int index) {
    GunDevice &d = gun_devices[index];
    Pending &p = pending[index];
    uint8_t buf[READ_BYTES];
    for (int r = 0; r < READS_PER_FRAME && d.fd >= 0; r++) {
        // Puts the cut-off start of a record in front of the new bytes. p.len stays below REC, so
        // there is room left to read.
        memcpy(buf, p.bytes, p.len);
        ssize_t n = read(d.fd, buf + p.len, READ_BYTES - p.len);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The queue is empty, which is the usual way out of this loop.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            int e = errno;
            // Any other error ends the use of this device; closing it stops gun_poll from reading
            // it again.
            close_device(d);
            p.len = 0;
            if (log_on()) fprintf(stderr, "[GUN] %s: %s (unplugged?)\n", d.path, strerror(e));
            return;
        }
        // End of input: no more bytes will complete the partial record, so it is counted as bad
        // and dropped.
        if (n == 0) {
            if (p.len) bad_record(index, "%d bytes of an incomplete event record ignored", p.len);
            p.len = 0;
            return;
        }
        int total = p.len + (int)n;
        // Rounds down to whole records. With 24-byte records, 5 kept bytes and 60 new ones make
        // 65: 48 are processed and 17 kept for the next read.
        int whole = total / REC * REC;
        for (int off = 0; off < whole; off += REC) {
            struct input_event ev;
            // Copied out because the byte buffer need not be aligned for the struct.
            memcpy(&ev, buf + off, REC);
            apply_event(d, index, ev);
        }
        p.len = total - whole;
        memcpy(p.bytes, buf + whole, p.len);
    }
}

}  // namespace

void gun_set_caps_reader(GunCapsReader reader) { caps_reader = reader ? reader : ioctl_caps; }

void gun_set_scan_dir(const char *dir) { copy_text(scan_dir, sizeof scan_dir, dir ? dir : "/dev/input"); }

// Accepts a device that has both X and Y of one kind and a left, touch or pen button, and rejects
// one with joystick or gamepad buttons. The absolute flag is written even when the answer is
// false, and a device with both kinds of axes counts as absolute.
bool gun_is_pointer_like(const GunCaps *c, int *absolute) {
    bool ev_key = bit(c->ev_bits, sizeof c->ev_bits, EV_KEY);
    bool abs = bit(c->ev_bits, sizeof c->ev_bits, EV_ABS) && bit(c->abs_bits, sizeof c->abs_bits, ABS_X) &&
               bit(c->abs_bits, sizeof c->abs_bits, ABS_Y);
    bool rel = bit(c->ev_bits, sizeof c->ev_bits, EV_REL) && bit(c->rel_bits, sizeof c->rel_bits, REL_X) &&
               bit(c->rel_bits, sizeof c->rel_bits, REL_Y);
    const int kb = sizeof c->key_bits;
    bool pointer_button = ev_key && (bit(c->key_bits, kb, BTN_LEFT) || bit(c->key_bits, kb, BTN_TOUCH) ||
                                     bit(c->key_bits, kb, BTN_TOOL_PEN));
    bool joystick = ev_key && (bit(c->key_bits, kb, BTN_TRIGGER) || bit(c->key_bits, kb, BTN_SOUTH));
    if (absolute) *absolute = abs ? 1 : 0;
    return (abs || rel) && pointer_button && !joystick;
}

void gun_init(SDL_Window *) {}

// Adds a device at the end of the table and returns its index, or -1. With named set, the device
// is accepted even if it doesn't look like a pointer or its capabilities are unknown; a scanned
// one must pass both tests. Duplicates are not checked here, so callers look the path up with
// find_path first.
int gun_open(const char *path, int named) {
    if (!path || !*path || count >= GUN_MAX_DEVICES) return -1;
    if (strlen(path) >= sizeof gun_devices[0].path) {
        // Cutting it would name another file.
        if (named) set_error("cannot open %s: %s", path, strerror(ENAMETOOLONG));
        return -1;
    }
    // O_NONBLOCK lets poll_device stop at an empty queue instead of stalling the frame.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        // A permission failure is recorded even for a scanned device, since it can explain an
        // empty table.
        if ((e == EACCES || e == EPERM) && !error_text[0])
            snprintf(error_text, sizeof error_text,
                     "no permission to read %s: add your user to the 'input' group (sudo usermod -aG input $USER, "
                     "then log in again)",
                     path);
        else if (named)
            set_error("cannot open %s: %s", path, strerror(e));
        return -1;
    }
    GunCaps caps;
    memset(&caps, 0, sizeof caps);
    bool known = caps_reader(fd, path, &caps) != 0;
    // Stands when the capabilities are unknown: the device is then treated as absolute with the
    // default range.
    int absolute = 1;
    if (known) {
        bool pointer = gun_is_pointer_like(&caps, &absolute);
        if (!pointer && !named) {
            close(fd);
            return -1;
        }
    } else if (!named) {
        close(fd);
        return -1;
    }
    int index = count;
    GunDevice &d = gun_devices[index];
    memset(&d, 0, sizeof d);
    pending[index] = Pending{};
    d.fd = fd;
    d.opened_by_name = named ? 1 : 0;
    copy_text(d.path, sizeof d.path, path);
    d.readable = 1;
    d.absolute = absolute;
    d.abs_x_min = d.abs_y_min = 0;
    d.abs_x_max = d.abs_y_max = 65535;
    d.x = d.y = 0.5f;
    if (known && absolute) {
        take_range(caps.abs_x_ok, caps.abs_x_value, caps.abs_x_min, caps.abs_x_max, &d.abs_x_min, &d.abs_x_max, &d.x);
        take_range(caps.abs_y_ok, caps.abs_y_value, caps.abs_y_min, caps.abs_y_max, &d.abs_y_min, &d.abs_y_max, &d.y);
    }
    const char *slash = strrchr(path, '/');
    copy_text(d.name, sizeof d.name, known && caps.name[0] ? caps.name : slash ? slash + 1 : path);
    // The id prefers the unique string, then the physical location, then the name, because event
    // numbers can change between connections. Without capabilities the path is all there is.
    if (!known) copy_text(d.id, sizeof d.id, path);
    else
        snprintf(d.id, sizeof d.id, "evdev:%s", caps.uniq[0] ? caps.uniq : caps.phys[0] ? caps.phys : caps.name);
    if (log_on())
        fprintf(stderr, "[GUN] %s: \"%s\" %s%s id %s (%s)\n", d.path, d.name, d.absolute ? "absolute" : "relative",
                known ? "" : " (assumed)", d.id, named ? "named" : "found");
    count++;
    return index;
}

// Byte order, so event10 sorts before event2; the device numbers accepted by gun_select follow
// this order.
static int cmp_paths(const void *a, const void *b) { return strcmp((const char *)a, (const char *)b); }

void gun_rescan() {
    static char named[GUN_MAX_DEVICES][80];
    int named_count = 0;
    // Paths opened by name must be saved before the table is emptied, since the scan may not find
    // them again.
    for (int i = 0; i < count; i++) {
        if (gun_devices[i].opened_by_name && named_count < GUN_MAX_DEVICES)
            copy_text(named[named_count++], sizeof named[0], gun_devices[i].path);
        close_device(gun_devices[i]);
    }
    error_text[0] = 0;
    count = 0;
    selected_index = -1;

    // Room for the folder, a slash, a file name of up to 255 characters and the terminator.
    static char listed[SCAN_ENTRIES][sizeof scan_dir + 258];
    int listed_count = 0;
    if (DIR *dir = opendir(scan_dir)) {
        while (struct dirent *e = readdir(dir)) {
            if (listed_count >= SCAN_ENTRIES) break;
            if (strncmp(e->d_name, "event", 5) != 0) continue;
            snprintf(listed[listed_count++], sizeof listed[0], "%s/%s", scan_dir, e->d_name);
        }
        closedir(dir);
    }
    // readdir returns entries in no fixed order; sorting keeps the table order repeatable.
    qsort(listed, listed_count, sizeof listed[0], cmp_paths);
    for (int i = 0; i < listed_count && count < GUN_MAX_DEVICES; i++)
        if (find_path(listed[i]) < 0) gun_open(listed[i], 0);
    for (int i = 0; i < named_count && count < GUN_MAX_DEVICES; i++)
        if (find_path(named[i]) < 0) gun_open(named[i], 1);
    // Once some device is usable, failures on the others are no longer reported.
    if (count > 0) error_text[0] = 0;
    if (wanted_id[0]) {
        // gun_select writes to wanted_id, so it gets a copy and not the buffer itself.
        char want[sizeof wanted_id];
        copy_text(want, sizeof want, wanted_id);
        gun_select(want);
    }
}

int gun_select(const char *text) {
    if (!text || !*text) {
        selected_index = -1;
        wanted_id[0] = 0;
        return -1;
    }
    int index = -1;
    if (path_like(text)) {
        index = find_path(text);
        // A path not yet in the table is opened on demand, and the new row stays until a rescan.
        if (index < 0 && count < GUN_MAX_DEVICES) index = gun_open(text, 1);
    } else {
        // A device number selects that device or, beyond the table, none:
        // it waits for that device rather than matching its digits in a name.
        long n = device_number(text);
        if (n > 0 && n <= count) index = (int)n - 1;
        // Three passes from strict to loose: exact id, part of a name, part of an id. Within a
        // pass the lowest row wins.
        for (int i = 0; i < count && index < 0 && n == 0; i++)
            if (strcmp(gun_devices[i].id, text) == 0) index = i;
        for (int i = 0; i < count && index < 0 && n == 0; i++)
            if (gun_name_contains(gun_devices[i].name, text)) index = i;
        for (int i = 0; i < count && index < 0 && n == 0; i++)
            if (gun_name_contains(gun_devices[i].id, text)) index = i;
    }
    if (index >= 0) {
        selected_index = index;
        // Stores the id in place of the typed text, so a choice made by number or partial name
        // follows the device when its row changes.
        copy_text(wanted_id, sizeof wanted_id, gun_devices[index].id);
        if (log_on()) fprintf(stderr, "[GUN] using \"%s\" (%s)\n", gun_devices[index].name, gun_devices[index].id);
        return index;
    }
    selected_index = -1;
    // The unmatched text is remembered, so a later rescan selects the device once it appears.
    if (text != wanted_id) copy_text(wanted_id, sizeof wanted_id, text);
    if (log_on()) fprintf(stderr, "[GUN] no device matches \"%s\": the system pointer\n", text);
    return -1;
}

void gun_poll() {
    for (int i = 0; i < count; i++)
        if (gun_devices[i].fd >= 0) poll_device(i);
}

bool gun_take_state(float *x, float *y, int *dx, int *dy, int *buttons, int *moved) {
    if (selected_index < 0 || selected_index >= count) return false;
    GunDevice &d = gun_devices[selected_index];
    if (x) *x = d.x;
    if (y) *y = d.y;
    if (dx) *dx = d.dx;
    if (dy) *dy = d.dy;
    // Movement is handed out once, and is cleared even when the caller passes null for dx and dy.
    d.dx = d.dy = 0;
    if (buttons) *buttons = d.buttons;
    // Counts the accepted events since the last call, button changes included.
    if (moved) *moved = d.events - d.events_at_last_take;
    d.events_at_last_take = d.events;
    return true;
}

int gun_count() { return count; }

// The pointer refers to the table row, which a rescan may fill with another device.
const GunDevice *gun_device_at(int index) { return index >= 0 && index < count ? &gun_devices[index] : nullptr; }

int gun_selected() { return selected_index; }

const char *gun_selected_id() {
    return selected_index >= 0 && selected_index < count ? gun_devices[selected_index].id : "";
}

const char *gun_last_error() { return error_text; }

// Total since the device was opened; a rescan starts it from 0 again.
int gun_activity(int index) { return index >= 0 && index < count ? gun_devices[index].events : 0; }

int gun_bad_records(int index) { return index >= 0 && index < count ? pending[index].bad : 0; }

int gun_buttons() {
    return selected_index >= 0 && selected_index < count ? gun_devices[selected_index].buttons : 0;
}

bool gun_name_contains(const char *text, const char *part) {
    // An empty part would otherwise match every text.
    if (!text || !part || !*part) return false;
    size_t n = strlen(part);
    for (const char *t = text; *t; t++) {
        size_t i = 0;
        while (i < n && t[i] && tolower((unsigned char)t[i]) == tolower((unsigned char)part[i])) i++;
        // The whole part matched from t onwards, ignoring case: "gun" is found in "Light GUN 2".
        if (i == n) return true;
    }
    return false;
}
