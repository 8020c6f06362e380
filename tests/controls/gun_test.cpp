// Evdev light guns with FIFOs and regular files standing in for devices:
// event records, selection, rescans of test folders, read failures and the
// open errors.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "controls/gun_evdev.h"
#include "support/self_child.h"
#include "support/test_files.h"

namespace {

// Drives the gun_* functions from outside: a test fills caps_table, makes files in a scratch
// folder, lets gun_rescan or gun_select open them, writes raw event bytes, calls gun_poll and
// reads the result through gun_take_state. The gun functions keep their device table and selection
// between calls, so the Gun fixture resets them before and after each of its tests. Capabilities
// come from caps_table by file name, never from the device itself. Two tests run their body in a
// child process, one to check its log lines and one to give up root.
void set_bit(uint8_t *bits, int n) { bits[n / 8] |= (uint8_t)(1u << (n % 8)); }

// Capabilities of a kind of device.
GunCaps caps_of(const char *kind, const char *name = "", const char *uniq = "", const char *phys = "") {
    GunCaps c;
    // Clears the whole struct, so unset bits read as absent and the abs_x_ok and abs_y_ok flags
    // stay 0 unless a test sets them.
    memset(&c, 0, sizeof c);
    std::string k = kind;
    // Only the two mouse kinds get relative axes. Any other word, "gun" included, gets absolute X
    // and Y.
    if (k == "mouse" || k == "gamepad-mouse") {
        set_bit(c.ev_bits, EV_REL);
        set_bit(c.rel_bits, REL_X);
        set_bit(c.rel_bits, REL_Y);
    } else {
        set_bit(c.ev_bits, EV_ABS);
        set_bit(c.abs_bits, ABS_X);
        set_bit(c.abs_bits, ABS_Y);
    }
    set_bit(c.ev_bits, EV_KEY);
    // "stick" gets no pointer button at all, while "gamepad" and "joystick" do get BTN_LEFT. Those
    // two must therefore be refused for the extra button added below, not for want of a pointer
    // button.
    if (k == "pen") set_bit(c.key_bits, BTN_TOOL_PEN);
    else if (k == "tablet") set_bit(c.key_bits, BTN_TOUCH);
    else if (k != "stick") set_bit(c.key_bits, BTN_LEFT);
    if (k == "gamepad" || k == "gamepad-mouse") set_bit(c.key_bits, BTN_SOUTH);
    if (k == "joystick" || k == "stick") set_bit(c.key_bits, BTN_TRIGGER);
    snprintf(c.name, sizeof c.name, "%s", name);
    snprintf(c.uniq, sizeof c.uniq, "%s", uniq);
    snprintf(c.phys, sizeof c.phys, "%s", phys);
    return c;
}

// The stand-in capability reads: by the file's name; other files (like the
// FIFOs chosen by path) cannot tell theirs.
std::map<std::string, GunCaps> caps_table;
// Counts calls of the reader, failed lookups too, which lets a test tell how many entries a rescan
// probed.
int caps_reads;
// Returns 1 and fills caps for a listed file name, or 0 with caps untouched. The folder part of
// the path is dropped, so "event0" in the table serves the event0 of any folder.
int table_caps(int, const char *path, GunCaps *caps) {
    caps_reads++;
    auto it = caps_table.find(std::filesystem::path(path).filename().string());
    if (it == caps_table.end()) return 0;
    *caps = it->second;
    return 1;
}

// Builds the bytes a read of an evdev node would give for one event. The time is left zero, type
// and code are cut to 16 bits, and value keeps its sign.
std::string record(int type, int code, int value) {
    struct input_event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = (uint16_t)type;
    ev.code = (uint16_t)code;
    ev.value = value;
    return std::string((const char *)&ev, sizeof ev);
}

// Hands the path back so that the call can be nested in open_fifo. A failed mkfifo marks the test
// as failed but does not stop it.
std::string fifo(const std::string &path) {
    EXPECT_EQ(mkfifo(path.c_str(), 0666), 0) << path << ": " << strerror(errno);
    return path;
}

struct Take {
    float x, y;
    int dx, dy, buttons, moved;
};
// Taking has a side effect: dx, dy and moved start again from 0 afterwards, while the position
// stays. Tests also call it just to drop earlier counts.
Take take() {
    Take t{};
    EXPECT_TRUE(gun_take_state(&t.x, &t.y, &t.dx, &t.dy, &t.buttons, &t.moved));
    return t;
}

class Gun : public ::testing::Test {
  protected:
    std::string dir;
    // Stays without files, so the rescan in TearDown finds no device in it.
    std::string empty_dir;
    // Write ends are kept open until TearDown. A FIFO whose last writer has closed reads as end of
    // file instead of "nothing yet".
    std::vector<int> writers;

    // The reader and the folder are set before the rescan that uses them. The empty selection
    // comes first too, or a device text remembered from an earlier test could be taken again.
    void SetUp() override {
        dir = test_scratch_dir("gun");
        empty_dir = test_scratch_dir("gun_empty");
        caps_table.clear();
        caps_reads = 0;
        gun_set_caps_reader(table_caps);
        gun_set_scan_dir(dir.c_str());
        gun_select("");
        gun_rescan();
    }
    // The files must go before the rescan: a device opened by path is looked for again at its own
    // path, even when the scan folder has changed.
    void TearDown() override {
        for (int fd : writers) close(fd);
        std::error_code ec;
        // The error code forms keep a failed removal from throwing out of TearDown.
        for (const auto &e : std::filesystem::directory_iterator(dir, ec)) std::filesystem::remove_all(e.path(), ec);
        gun_select("");
        gun_set_scan_dir(empty_dir.c_str());
        gun_rescan();  // forgets the named devices, whose files are gone
        gun_set_caps_reader(nullptr);
    }
    // Selects path as the device and opens a writer on it.
    int open_fifo(const std::string &path) {
        // Selecting has to come first, because it leaves the read end open. A non-blocking open
        // for writing fails with ENXIO on a FIFO that has no reader.
        int index = gun_select(path.c_str());
        EXPECT_GE(index, 0) << path;
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        EXPECT_GE(fd, 0) << strerror(errno);
        writers.push_back(fd);
        return fd;
    }
    void put(int fd, const std::string &bytes) {
        // An ASSERT in a helper returns only from the helper, so the calling test runs on after a
        // short write, marked as failed.
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }
};

TEST(GunCapsDecision, PointerLikeDevicesOnly) {
    struct {
        GunCaps caps;
        bool pointer;
        int absolute;
    } cases[] = {
        {caps_of("mouse"), true, 0},     {caps_of("tablet"), true, 1},   {caps_of("pen"), true, 1},
        {caps_of("gun"), true, 1},       {caps_of("gamepad"), false, 1}, {caps_of("gamepad-mouse"), false, 0},
        {caps_of("joystick"), false, 1}, {caps_of("stick"), false, 1},
    };
    for (auto &c : cases) {
        // Starts at a value the function does not give, so the check also shows that absolute is
        // written for refused devices: "gamepad" yields false and 1.
        int absolute = -1;
        EXPECT_EQ(gun_is_pointer_like(&c.caps, &absolute), c.pointer);
        EXPECT_EQ(absolute, c.absolute);
    }
    GunCaps g = caps_of("gun");
    // EV_ABS is 3, so its bit lies in byte 0 and clearing it takes 8 off that byte. The ABS_X and
    // ABS_Y bits remain and must not be enough alone.
    g.ev_bits[0] &= (uint8_t)~(1u << EV_ABS);  // axis bits without the event type
    EXPECT_FALSE(gun_is_pointer_like(&g, nullptr));
    GunCaps m = caps_of("mouse");
    // One relative axis is not enough: with REL_X alone the mouse is refused.
    m.rel_bits[0] &= (uint8_t)~(1u << REL_Y);
    EXPECT_FALSE(gun_is_pointer_like(&m, nullptr));
    GunCaps b = caps_of("gun");
    memset(b.key_bits, 0, sizeof b.key_bits);  // no pointer button
    EXPECT_FALSE(gun_is_pointer_like(&b, nullptr));
    GunCaps k = caps_of("gun");
    k.ev_bits[0] &= (uint8_t)~(1u << EV_KEY);
    EXPECT_FALSE(gun_is_pointer_like(&k, nullptr));
}

TEST_F(Gun, AbsoluteRecordsWithDefaultAndDeviceRanges) {
    // "gunpipe" is not in caps_table, so the reader returns 0 and the device gets the defaults:
    // its path as id, its file name as name and a top X of 65535.
    int w = open_fifo(fifo(dir + "/gunpipe"));
    const GunDevice *d = gun_device_at(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->absolute, 1);  // assumed: a FIFO tells nothing
    EXPECT_EQ(d->opened_by_name, 1);
    EXPECT_STREQ(d->id, (dir + "/gunpipe").c_str());
    EXPECT_STREQ(d->name, "gunpipe");
    EXPECT_EQ(d->abs_x_max, 65535);
    Take t = take();
    // Before any event the position is the middle of the screen.
    EXPECT_EQ(t.x, 0.5f);
    EXPECT_EQ(t.moved, 0);

    put(w, record(EV_ABS, ABS_X, 16384) + record(EV_ABS, ABS_Y, 65535) + record(EV_SYN, SYN_REPORT, 0) +
               record(EV_MSC, MSC_SCAN, 9) + record(EV_ABS, ABS_Z, 5));
    gun_poll();
    t = take();
    EXPECT_FLOAT_EQ(t.x, 16384 / 65535.0f);
    EXPECT_FLOAT_EQ(t.y, 1.0f);
    EXPECT_EQ(t.moved, 2);  // SYN, MSC and other axes are not counted
    // Read after the take and still 2, so the activity count is separate from moved and is not
    // cleared with it.
    EXPECT_EQ(gun_activity(0), 2);
    // Values outside the range are clamped to its ends, -7 to 0.0 and 90000 to 1.0, and still
    // count as movement.
    put(w, record(EV_ABS, ABS_X, -7) + record(EV_ABS, ABS_Y, 90000));
    gun_poll();
    t = take();
    EXPECT_EQ(t.x, 0.0f);
    EXPECT_EQ(t.y, 1.0f);
    EXPECT_EQ(t.moved, 2);

    // A device with its own ranges: X 100..300 at 200, Y empty (0..0).
    GunCaps c = caps_of("gun", "Range Gun", "R-1");
    // These flags mark the ranges as known, which puts them in place of the default 0..65535.
    c.abs_x_ok = c.abs_y_ok = 1;
    c.abs_x_min = 100, c.abs_x_max = 300, c.abs_x_value = 200;
    c.abs_y_min = c.abs_y_max = 0, c.abs_y_value = 0;
    caps_table["event0"] = c;
    fifo(dir + "/event0");
    gun_rescan();
    // Devices found by the scan come before those opened by path, so gunpipe moves from index 0 to
    // 1. Indexes and device pointers from before a rescan must be fetched again, as d is below.
    ASSERT_EQ(gun_count(), 2);  // found, then the one named before
    EXPECT_STREQ(gun_device_at(1)->path, (dir + "/gunpipe").c_str());
    ASSERT_EQ(gun_select("Range"), 0);
    d = gun_device_at(0);
    EXPECT_STREQ(d->id, "evdev:R-1");
    EXPECT_EQ(d->abs_x_min, 100);
    EXPECT_EQ(d->abs_x_max, 300);
    // The start position comes from the reported value: (200 - 100) / (300 - 100) = 0.5.
    t = take();
    EXPECT_EQ(t.x, 0.5f);
    EXPECT_EQ(t.y, 0.5f);
    // Opened directly, since the device is already selected and its read end is open from the
    // rescan.
    int w0 = open((dir + "/event0").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(w0, 0);
    writers.push_back(w0);
    // X gives (150 - 100) / 200 = 0.25. Both Y records are counted although the empty range cannot
    // place them, hence moved is 3.
    put(w0, record(EV_ABS, ABS_X, 150) + record(EV_ABS, ABS_Y, 777) + record(EV_ABS, ABS_Y, -3));
    gun_poll();
    t = take();
    EXPECT_FLOAT_EQ(t.x, 0.25f);
    EXPECT_EQ(t.y, 0.5f);  // an empty range keeps the middle
    EXPECT_EQ(t.moved, 3);
}

TEST_F(Gun, RelativeSumsButtonsAndMovedCount) {
    caps_table["event3"] = caps_of("mouse", "Kit Mouse");
    fifo(dir + "/event3");
    gun_rescan();
    ASSERT_EQ(gun_count(), 1);
    // Selecting by path a device that the scan has already found reuses its entry, so
    // opened_by_name stays 0.
    int w = open_fifo(dir + "/event3");
    EXPECT_EQ(gun_device_at(0)->absolute, 0);
    EXPECT_EQ(gun_device_at(0)->opened_by_name, 0);
    // The X steps add up to 5 - 2 = 3. The wheel is not counted, so moved is 3 for four records,
    // and a relative device leaves x at the middle.
    put(w, record(EV_REL, REL_X, 5) + record(EV_REL, REL_X, -2) + record(EV_REL, REL_Y, 7) +
               record(EV_REL, REL_WHEEL, 1));
    gun_poll();
    Take t = take();
    EXPECT_EQ(t.x, 0.5f);
    EXPECT_EQ(t.dx, 3);
    EXPECT_EQ(t.dy, 7);
    EXPECT_EQ(t.moved, 3);
    t = take();  // cleared by the take
    EXPECT_EQ(t.dx, 0);
    EXPECT_EQ(t.dy, 0);
    EXPECT_EQ(t.moved, 0);

    struct {
        // The mask is the whole button state after each step: left 1, middle 2, right 4, side 8,
        // extra 16. BTN_TOUCH shares bit 1 with the left button, so 30 becomes 31 on touch. KEY_A
        // changes nothing, and value 2, a key repeat, keeps the side button held.
        int code, value, mask;
    } presses[] = {
        {BTN_LEFT, 1, 1},  {BTN_MIDDLE, 1, 3},  {BTN_RIGHT, 1, 7}, {BTN_SIDE, 1, 15}, {BTN_EXTRA, 1, 31},
        {BTN_LEFT, 0, 30}, {BTN_TOUCH, 1, 31}, {KEY_A, 1, 31},    {BTN_RIGHT, 0, 27}, {BTN_EXTRA, 0, 11},
        {BTN_TOUCH, 0, 10}, {BTN_SIDE, 2, 10},  {BTN_MIDDLE, 0, 8}, {BTN_SIDE, 0, 0},
    };
    int counted = 0;
    for (auto p : presses) {
        put(w, record(EV_KEY, p.code, p.value));
        gun_poll();
        EXPECT_EQ(gun_buttons(), p.mask) << p.code << " " << p.value;
        // Every button record counts as activity, the repeat included. Only KEY_A does not, which
        // makes 13 of the 14 steps.
        counted += p.code != KEY_A;
    }
    t = take();
    EXPECT_EQ(t.buttons, 0);
    EXPECT_EQ(t.moved, counted);
}

// Records are 24 bytes on 64-bit Linux. The writes carry 10, then 14 + 23, then 1 byte, so the
// polls complete no record, the first, and the second. Leftover bytes must survive from poll to
// poll, and are not reported while the writer is open.
TEST_F(Gun, RecordSplitAcrossWritesIsReadWhole) {
    int w = open_fifo(fifo(dir + "/split"));
    std::string a = record(EV_ABS, ABS_X, 65535), b = record(EV_ABS, ABS_Y, 0);
    put(w, a.substr(0, 10));
    gun_poll();
    EXPECT_EQ(gun_activity(0), 0);
    put(w, a.substr(10) + b.substr(0, 23));
    gun_poll();
    EXPECT_EQ(gun_activity(0), 1);
    put(w, b.substr(23));
    testing::internal::CaptureStderr();
    gun_poll();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    Take t = take();
    EXPECT_EQ(t.x, 1.0f);
    EXPECT_EQ(t.y, 0.0f);
    EXPECT_EQ(t.moved, 2);
    EXPECT_EQ(gun_bad_records(0), 0);
}

TEST_F(Gun, BadRecordsAreReportedFiveTimesThenCounted) {
    std::string one = dir + "/one.bin", many = dir + "/many.bin";
    // Five bytes at the end of a regular file can never become a whole record, unlike the same
    // bytes in a FIFO with a writer.
    std::string tail = record(EV_ABS, ABS_X, 0).substr(0, 5);
    // EV_MAX is the highest valid type, so that record is passed over without being counted as
    // bad. The bad count of 2 is the 0x25 record plus the cut tail.
    write_file(one, record(0x25, 0, 0) + record(EV_MAX, 0, 1) + record(EV_ABS, ABS_X, 65535) + tail);
    std::string bad;
    // Seven bad types, 0x20 to 0x26. The first five are reported, so 0x24 is the last one named,
    // and the tail is silent as well. The count still reaches 7 + 1 = 8.
    for (int i = 0; i < 7; i++) bad += record(0x20 + i, 0, 0);
    write_file(many, bad + record(EV_ABS, ABS_Y, 65535) + tail);

    ASSERT_EQ(gun_select(one.c_str()), 0);
    testing::internal::CaptureStderr();
    gun_poll();
    gun_poll();  // the end of the file again: nothing more
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[GUN] " + one + ": event type 0x25 is not an input event type: record ignored\n[GUN] " + one +
                       ": 5 bytes of an incomplete event record ignored\n");
    Take t = take();
    EXPECT_EQ(t.x, 1.0f);
    EXPECT_EQ(t.moved, 1);
    EXPECT_EQ(gun_bad_records(0), 2);

    // The second file has its own entry with a fresh report limit; the two bad records of the
    // first do not use any of it up.
    ASSERT_EQ(gun_select(many.c_str()), 1);
    testing::internal::CaptureStderr();
    gun_poll();
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(many + ": event type 0x20 is not"), std::string::npos) << err;
    EXPECT_NE(err.find(many + ": event type 0x24 is not"), std::string::npos) << err;
    EXPECT_EQ(err.find("0x25"), std::string::npos) << err;
    EXPECT_EQ(err.find("incomplete"), std::string::npos) << err;
    EXPECT_EQ(gun_bad_records(1), 8);
    // The good record after the seven bad ones is still applied, so the reader keeps its place in
    // the stream.
    EXPECT_EQ(take().y, 1.0f);
}

TEST_F(Gun, ReadFailureClosesTheDeviceAndKeepsItsPosition) {
    // The test program starts itself again for this part. The child does the work and leaves by
    // _exit, and the parent checks its exit status and its captured stderr.
    if (test_child_mode()) {
        std::string path = dir + "/unplug";
        int w = open_fifo(fifo(path));
        // 65535 / 4 is 16383 in whole numbers, which lands just below 0.25; the check further down
        // therefore allows 0.24 to 0.26.
        put(w, record(EV_ABS, ABS_X, 65535 / 4) + record(EV_ABS, ABS_Y, 65535));
        gun_poll();
        // Clears moved, so the 0 expected after the failure means that the failed read added
        // nothing.
        take();
        int dirfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        // Puts a folder behind the device's own descriptor number. Reading a folder fails with
        // EISDIR, which plays the part of an unplugged device without touching the gun code.
        child_check(dup2(dirfd, gun_device_at(0)->fd) >= 0, "dup2");
        gun_poll();  // reads fail now
        const GunDevice *d = gun_device_at(0);
        child_check(d->fd == -1 && d->readable == 0, "still open: fd %d readable %d", d->fd, d->readable);
        Take t = take();
        child_check(t.x > 0.24f && t.x < 0.26f && t.y == 1.0f && t.moved == 0, "take %f %f %d", t.x, t.y, t.moved);
        // The failed device keeps its place in the table and stays selected, only with fd -1 and
        // readable 0.
        child_check(gun_selected() == 0, "selection lost");

        // A folder as the device: it opens, its first read fails.
        child_check(gun_select(dir.c_str()) == 1, "folder not opened");
        gun_poll();
        child_check(gun_device_at(1)->fd == -1, "folder still open");
        gun_select("nothing like it");
        // _exit does not flush stdio, so anything still buffered would be lost to the parent.
        fflush(stderr);
        _exit(0);
    }
    ChildRun r = run_self_child("unplug", {"QP7_GUNLOG=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string p = "/unplug";
    EXPECT_NE(r.err.find("/unplug: \"unplug\" absolute (assumed) id "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("/unplug (named)\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[GUN] using \"unplug\" ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("/unplug: Is a directory (unplugged?)\n"), std::string::npos) << r.err;
    // The first and the last match differ only when the line occurs at least twice: once for the
    // FIFO and once for the folder.
    EXPECT_NE(r.err.find(": Is a directory (unplugged?)\n"), r.err.rfind(": Is a directory (unplugged?)\n"))
        << "the folder's own failure line: " << r.err;
    EXPECT_NE(r.err.find("[GUN] no device matches \"nothing like it\": the system pointer\n"), std::string::npos)
        << r.err;
}

TEST_F(Gun, SelectionByNumberNameAndId) {
    // The three devices cover the order in which an id is chosen: uniq if there is one, else phys,
    // else the name.
    caps_table["event0"] = caps_of("gun", "Alpha Gun", "u-0");
    caps_table["event1"] = caps_of("tablet", "Beta Tablet", "", "usb-1/input0");
    caps_table["event2"] = caps_of("mouse", "Gamma Mouse 4");
    for (int i = 0; i < 3; i++) fifo(dir + "/event" + std::to_string(i));
    gun_rescan();
    ASSERT_EQ(gun_count(), 3);
    EXPECT_STREQ(gun_device_at(0)->id, "evdev:u-0");
    EXPECT_STREQ(gun_device_at(1)->id, "evdev:usb-1/input0");
    EXPECT_STREQ(gun_device_at(2)->id, "evdev:Gamma Mouse 4");
    EXPECT_EQ(gun_device_at(3), nullptr);
    EXPECT_EQ(gun_device_at(-1), nullptr);

    // Numbers count from 1, so "2" is index 1. Other text is looked for in names, ids and paths
    // without regard to case, and the first device that matches wins, as "evdev" shows. "04" is
    // read as the number 4, and a number too large for an int must not wrap round to a valid one.
    struct {
        std::string text;
        int index;
    } cases[] = {
        {"2", 1},         {"beta", 1},       {"GAMMA mouse", 2}, {"evdev:Gamma Mouse 4", 2}, {"U-0", 0},
        {"USB-1", 1},
        {"0", 0},  // not a device number: the first id with a 0
        // A device number beyond the table selects nothing, even where a
        // name or id holds those digits.
        {"4", -1},        {"04", -1},        {"", -1},           {"2x", -1},
        {dir + "/event2", 2}, {"evdev", 0},  {"99999999999999999999", -1},
    };
    for (auto &c : cases) {
        EXPECT_EQ(gun_select(c.text.c_str()), c.index) << c.text;
        EXPECT_EQ(gun_selected(), c.index) << c.text;
        EXPECT_STREQ(gun_selected_id(), c.index >= 0 ? gun_device_at(c.index)->id : "") << c.text;
    }
    EXPECT_EQ(gun_select(nullptr), -1);

    // "4" is remembered and taken when a fourth device shows up.
    EXPECT_EQ(gun_select("4"), -1);
    caps_table["event3"] = caps_of("gun", "Delta Gun");
    fifo(dir + "/event3");
    gun_rescan();
    EXPECT_EQ(gun_selected(), 3);
    EXPECT_STREQ(gun_selected_id(), "evdev:Delta Gun");
    // From then on the device's id is what is remembered.
    unlink((dir + "/event0").c_str());
    gun_rescan();
    EXPECT_EQ(gun_selected(), 2);
    EXPECT_STREQ(gun_selected_id(), "evdev:Delta Gun");
    // The empty text forgets it.
    gun_select("");
    gun_rescan();
    EXPECT_EQ(gun_selected(), -1);

    // The text searched comes first and the part looked for second. An empty part and a null name
    // both give false.
    EXPECT_TRUE(gun_name_contains("Beta Tablet", "TAB"));
    EXPECT_FALSE(gun_name_contains("Beta Tablet", ""));
    EXPECT_FALSE(gun_name_contains("Beta", "Betamax"));
    EXPECT_FALSE(gun_name_contains(nullptr, "x"));
}

TEST_F(Gun, RescanKeepsSixteenPointersInTextOrder) {
    for (int i = 0; i < 20; i++) {
        std::string name = "event" + std::to_string(i);
        // Entries 11 and 12 are refused kinds and take no slot. In text order event10 to event19
        // come before event2, so the 16 slots end at event7, and event8 and event9 are left out.
        caps_table[name] = caps_of(i == 11 ? "gamepad" : i == 12 ? "joystick" : i % 2 ? "mouse" : "gun",
                                   ("Dev " + std::to_string(i)).c_str());
        fifo(dir + "/" + name);
    }
    caps_table["mouse0"] = caps_of("mouse", "Not an event entry");
    fifo(dir + "/mouse0");
    gun_rescan();
    const char *want[] = {"event0", "event1", "event10", "event13", "event14", "event15", "event16", "event17",
                          "event18", "event19", "event2", "event3", "event4", "event5", "event6", "event7"};
    ASSERT_EQ(gun_count(), 16);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(gun_device_at(i)->path, dir + "/" + want[i]) << i;
        EXPECT_EQ(gun_device_at(i)->opened_by_name, 0);
        EXPECT_EQ(gun_device_at(i)->readable, 1);
    }
    EXPECT_EQ(gun_device_at(1)->absolute, 0);
    EXPECT_EQ(gun_device_at(0)->absolute, 1);
    // Full: a path cannot be added.
    EXPECT_EQ(gun_select((dir + "/event11").c_str()), -1);
    EXPECT_STREQ(gun_last_error(), "");
}

TEST_F(Gun, GamepadsAndJoysticksOnlyWhenNamed) {
    caps_table["event0"] = caps_of("mouse", "Kit Mouse");
    caps_table["event1"] = caps_of("gamepad", "Kit Pad");
    caps_table["event2"] = caps_of("joystick", "Kit Stick");
    for (int i = 0; i < 3; i++) fifo(dir + "/event" + std::to_string(i));
    gun_rescan();
    ASSERT_EQ(gun_count(), 1);
    // A path bypasses the pointer test that kept the pad out of the scan, and the device is added
    // at the end of the table.
    EXPECT_EQ(gun_select((dir + "/event1").c_str()), 1);
    EXPECT_EQ(gun_device_at(1)->opened_by_name, 1);
    EXPECT_STREQ(gun_device_at(1)->id, "evdev:Kit Pad");
    EXPECT_EQ(gun_select((dir + "/event2").c_str()), 2);
    EXPECT_EQ(gun_select((dir + "/event1").c_str()), 1);  // already in the table
    EXPECT_EQ(gun_count(), 3);
    gun_rescan();  // the named ones come back, after those found
    ASSERT_EQ(gun_count(), 3);
    EXPECT_EQ(gun_device_at(2)->path, dir + "/event2");
    EXPECT_EQ(gun_selected(), 1);
    EXPECT_STREQ(gun_selected_id(), "evdev:Kit Pad");
}

TEST_F(Gun, RescanLooksAtSixtyFourEntries) {
    for (int i = 0; i < 70; i++) {
        std::string name = "event" + std::to_string(i);
        caps_table[name] = caps_of("joystick");
        fifo(dir + "/" + name);
    }
    caps_reads = 0;
    gun_rescan();
    EXPECT_EQ(gun_count(), 0);
    // The limit counts entries looked at, not devices accepted: 64 of the 70 are probed though
    // none is taken.
    EXPECT_EQ(caps_reads, 64);
    // The same files become guns, so the 16 slots now run out before the limit of 64 does.
    for (auto &e : caps_table) e.second = caps_of("gun");
    caps_reads = 0;
    gun_rescan();
    EXPECT_EQ(gun_count(), 16);
    EXPECT_EQ(caps_reads, 16);  // probing stops when the table is full
}

TEST_F(Gun, OverLongPathIsRefusedNotCut) {
    // Keeps the size subtraction below from wrapping: a folder path of 69 characters still leaves
    // 79 - 69 - 1 = 9 letters for the name.
    ASSERT_LT(dir.size(), 70u);
    std::string p79 = dir + "/" + std::string(79 - dir.size() - 1, 'g');
    ASSERT_EQ(p79.size(), 79u);
    fifo(p79);
    // The 79-character file exists, so a path cut to fit would open it and return 0. Only a real
    // refusal gives -1 and the full 80-character path in the message.
    EXPECT_EQ(gun_select((p79 + "x").c_str()), -1);
    EXPECT_EQ(gun_count(), 0);
    EXPECT_EQ(std::string(gun_last_error()), "cannot open " + p79 + "x: File name too long");
    EXPECT_EQ(gun_select(p79.c_str()), 0);
    EXPECT_EQ(gun_device_at(0)->path, p79);

    gun_rescan();
    EXPECT_EQ(gun_select((dir + "/missing").c_str()), -1);
    EXPECT_EQ(std::string(gun_last_error()), "cannot open " + dir + "/missing: No such file or directory");
}

TEST_F(Gun, PermissionMessageForAnUnprivilegedUser) {
    // Root can read a file whatever its mode, so the child needs root first, to own the locked
    // file and then to give up its rights.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make an unreadable device";
    if (test_child_mode()) {
        // Others need search permission on the folder, or the scan itself would fail after the
        // user change.
        chmod(dir.c_str(), 0755);
        std::string locked = dir + "/event0";
        write_file(locked, record(EV_ABS, ABS_X, 1));
        chmod(locked.c_str(), 0600);
        std::string open_one = dir + "/event1";
        child_check(mkfifo(open_one.c_str(), 0666) == 0, "mkfifo");  // no capabilities yet: not taken
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups.
        child_check(setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0, "cannot drop to nobody");
        std::string msg = "no permission to read " + locked +
                          ": add your user to the 'input' group (sudo usermod -aG input $USER, then log in again)";
        gun_rescan();
        child_check(gun_count() == 0, "opened");
        child_check(msg == gun_last_error(), "probe: [%s]", gun_last_error());
        // Fails like the scan did, but the path is now remembered as the wanted device, which the
        // next rescan depends on.
        child_check(gun_select(locked.c_str()) == -1, "selected");
        child_check(msg == gun_last_error(), "named: [%s]", gun_last_error());
        // With one device that can be read, the message goes away.
        // Another device can be read: the message stays only while the
        // wanted device is the unreadable one.
        caps_table["event1"] = caps_of("gun");
        gun_rescan();
        // The readable gun is listed but not selected in place of the wanted one.
        child_check(gun_count() == 1 && gun_selected() == -1, "count %d", gun_count());
        child_check(msg == gun_last_error(), "wanted: [%s]", gun_last_error());
        // With no wanted device left, one readable gun is enough for the rescan to clear the
        // message.
        gun_select("");
        gun_rescan();
        child_check(gun_count() == 1, "count %d", gun_count());
        child_check(gun_last_error()[0] == 0, "kept: [%s]", gun_last_error());
        _exit(0);
    }
    ChildRun r = run_self_child("perm", {});
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
