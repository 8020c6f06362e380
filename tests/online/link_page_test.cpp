// The link id, the cabinet id and the Cabinet page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/cpu_state.h"
#include "base/settings.h"
#include "menu/menu.h"
#include "online/link.h"
#include "online/link_page.h"

namespace {

// Checks which cabinet side the program takes and how the Cabinet page shows and changes it. The
// side comes from a switch, the saved setting or a flip at a given frame; a running session
// overrides it, and a game that is not linked is always the left cabinet. The fixture gives each
// test its own settings file and a linked game without a session. After changing a switch or the
// setting, tests call link_id_reset so that the next link_get_id looks again.
std::vector<std::string> help_lines;
// Stands in for the menu's print function. It is passed as a plain function and can carry no data
// of its own, so the formatted lines go into the shared help_lines.
void collect_line(const char *fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    help_lines.push_back(buf);
}

class LinkPage : public ::testing::Test {
protected:
    std::string cfg;
    void SetUp() override {
        // mkdtemp writes the final name into this array, so it has to be writable and not a string
        // literal.
        char tmpl[] = "/tmp/qp7-linkpage-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        cfg = std::string(tmpl) + "/game.cfg";
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // cfg_load reads it.
        std::ofstream(cfg) << "# settings\nlink_id = 0\n";
        cfg_load(cfg.c_str());
        unsetenv("QP7_LINKID");
        unsetenv("QP7_LINKID_FLIP");
        board_frame_counter = 0;
        link_state()->session_slot = -1;
        link_page_set_linked(1);
        link_id_reset();
    }
    void TearDown() override {
        unsetenv("QP7_LINKID");
        unsetenv("QP7_LINKID_FLIP");
        link_state()->session_slot = -1;
        link_page_set_linked(-1);
        link_id_reset();
        cfg_load(nullptr);
        std::string dir = cfg.substr(0, cfg.rfind('/'));
        // The file goes first, because rmdir removes only an empty directory.
        unlink(cfg.c_str());
        rmdir(dir.c_str());
    }
    std::string value() {
        char name[64], v[96];
        link_page_item_text(0, name, sizeof name, v, sizeof v);
        EXPECT_STREQ(name, "Cabinet (player)");
        return v;
    }
    // Reads the file from disk, so a match proves that a change was saved and not just kept in
    // memory.
    std::string file() {
        std::ifstream f(cfg);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

TEST_F(LinkPage, SwitchAndSettingGiveTheId) {
    struct Case {
        const char *env;
        const char *setting;
        int id;
    } cases[] = {{"5", "0", 1}, {"0", "1", 0}, {"1", "0", 1}, {nullptr, "1", 1}, {nullptr, "0", 0}, {nullptr, "7", 1}};
    // The switch wins over the setting whenever it is present, even as 0. Any other number tried
    // counts as 1: 5 from the switch, 7 from the setting.
    for (const Case &c : cases) {
        if (c.env) setenv("QP7_LINKID", c.env, 1);
        else unsetenv("QP7_LINKID");
        cfg_set_mem("link_id", c.setting);
        link_id_reset();
        EXPECT_EQ(link_get_id(), c.id) << (c.env ? c.env : "unset") << " / " << c.setting;
        EXPECT_EQ(link_cabinet_id(), c.id);
    }
}

TEST_F(LinkPage, FlipAtAFrameIsLoggedOnce) {
    setenv("QP7_LINKID_FLIP", "600", 1);
    testing::internal::CaptureStderr();
    board_frame_counter = 599;
    EXPECT_EQ(link_get_id(), 0);
    board_frame_counter = 600;
    EXPECT_EQ(link_get_id(), 1);
    // A later frame must neither flip the id back nor log a second line.
    board_frame_counter = 700;
    EXPECT_EQ(link_get_id(), 1);
    EXPECT_EQ(link_cabinet_id(), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[LINK] f600 Link ID flipped to 1\n");
}

TEST_F(LinkPage, SessionSlotOverridesAndLocksThePage) {
    EXPECT_TRUE(link_page_item_enabled(0));
    EXPECT_EQ(value(), "Left / Red (player 1)");
    link_state()->session_slot = 1;
    EXPECT_FALSE(link_page_item_enabled(0));
    EXPECT_EQ(value(), "Right / Blue (player 2) -- set by the online session");
    EXPECT_EQ(link_cabinet_id(), 1);
    // While a session sets the side, both kinds of change are ignored: the own id stays 0 in
    // memory and in the file, and shows again when the session ends.
    link_page_item_change(0, 1);
    link_page_item_change(0, 0);
    EXPECT_EQ(link_get_id(), 0);
    EXPECT_NE(file().find("link_id = 0"), std::string::npos);
    link_state()->session_slot = -1;
    EXPECT_EQ(link_cabinet_id(), 0);
    EXPECT_EQ(value(), "Left / Red (player 1)");
}

TEST_F(LinkPage, ChangeFlipsTheSideAndSavesIt) {
    // The direction does not matter: each call swaps the side, so the id goes 0, 1, 0, 1 and ends
    // on the right cabinet.
    for (int delta : {-1, 1, 0}) {
        int before = link_get_id();
        link_page_item_change(0, delta);
        EXPECT_EQ(link_get_id(), 1 - before);
        EXPECT_NE(file().find("link_id = " + std::to_string(1 - before)), std::string::npos) << file();
    }
    EXPECT_EQ(value(), "Right / Blue (player 2)");
    // Read again from the file: the stored side holds.
    cfg_load(cfg.c_str());
    link_id_reset();
    EXPECT_EQ(link_get_id(), 1);
}

TEST_F(LinkPage, PageRecordAndHelp) {
    const MenuPage *p = link_page();
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->title, "Cabinet");
    EXPECT_EQ(p->width, 420);
    EXPECT_EQ(p->label_width, 140);
    EXPECT_EQ(p->item_count(), 1);
    help_lines.clear();
    p->draw_extra(collect_line);
    ASSERT_EQ(help_lines.size(), 5u);
    EXPECT_EQ(help_lines[0], "Two cabinets side by side: Left/Red (Oskarin)");
    EXPECT_EQ(help_lines[4], "this PC: Online > Second player on this computer.");
}

// The shipped game is not a linked one: the left cabinet always, and no
// second copy.
TEST_F(LinkPage, NotLinkedGame) {
    link_page_set_linked(-1);
    setenv("QP7_LINKID", "1", 1);
    link_state()->session_slot = 1;
    EXPECT_EQ(link_cabinet_id(), 0);
    link_state()->session_slot = -1;
    EXPECT_EQ(link_cabinet_id(), 0);
    EXPECT_EQ(value(), "Left / Red (player 1)");
    // Here the game is marked as not linked outright. link_get_id still answers 1 and logs the
    // flip; it is link_cabinet_id that holds the side at 0.
    link_page_set_linked(0);
    setenv("QP7_LINKID_FLIP", "10", 1);
    board_frame_counter = 10;
    link_id_reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(link_get_id(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[LINK] f10 Link ID flipped to 1\n");
    EXPECT_EQ(link_cabinet_id(), 0);
    char msg[64];
    // Even a started link does not help: the hook refuses and puts the reason in msg.
    link_state()->link_started = 1;
    EXPECT_FALSE(link_second_player_hook(msg, sizeof msg));
    EXPECT_STREQ(msg, "not a twin-cabinet game");
    link_state()->link_started = 0;
}

}  // namespace
