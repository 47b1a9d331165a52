// The room window's settings: user.txt with its defaults and ranges, the colours of ui/cfg.txt.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "roomclient/roomsettings.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a directory of its own under the system's temporary path. Tests write a settings
// file there, hand the returned path to LoadUserSettings or LoadColourSettings, and compare the
// result; the directory goes when the test ends.
class SettingsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name are both in the path, so test programs running side
        // by side do not share files.
        dir_ = fs::temp_directory_path() /
               ("kato_roomsettings_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // An existing file of that name is replaced. The stream is a temporary that closes at the end
    // of its statement, so the text is on disk before the path is returned.
    std::string Write(const std::string& name, const std::string& text) {
        std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Nothing writes a file of this name, so the path stands for a file that cannot be opened.
    std::string Missing() const { return (dir_ / "missing.txt").string(); }

    fs::path dir_;
};

struct UserRow {
    const char* name;
    const char* text;
    UserSettings want;
};

// help_url is left as UserSettings has it; the table does not compare it, as it has a test of its
// own.
UserSettings Make(int32_t rec, int32_t play, int32_t cam, bool trans, int32_t port, bool inback) {
    UserSettings s;
    s.record_device = rec;
    s.play_device = play;
    s.camera_device = cam;
    s.camera_trans = trans;
    s.RelayPort = port;
    s.cc_inback = inback;
    return s;
}

TEST_F(SettingsFiles, UserSettingsTable) {
    const UserSettings defaults = Make(0, 0, -1, false, 5288, true);
    // A value outside its range falls back to the default and is not clamped: port 70000 gives
    // 5288, not 65500, and a camera of -5 gives -1. cc_inback is true for 1 or when absent, and
    // false for 0 and 2, while camera_trans takes 7 as true. A number is read up to the first
    // other character, so "3 (usb)" is 3.
    const UserRow rows[] = {
        {"empty file", "", defaults},
        {"port too high", "[network]\nport=70000\n", defaults},
        {"port 0", "[network]\nport=0\n", defaults},
        {"port at the top of the range", "[network]\nport=65500\n",
         Make(0, 0, -1, false, 65500, true)},
        {"port 1", "[network]\nport=1\n", Make(0, 0, -1, false, 1, true)},
        {"negative port", "[network]\nport=-5288\n", defaults},
        {"cc_inback 1", "[set]\ncc_inback=1\n", defaults},
        {"cc_inback 2", "[set]\ncc_inback=2\n", Make(0, 0, -1, false, 5288, false)},
        {"cc_inback 0", "[set]\ncc_inback=0\n", Make(0, 0, -1, false, 5288, false)},
        {"devices below their floors",
         "[media]\nrecord_deviceid=-3\nplay_deviceid=-3\ncamera_deviceid=-5\n", defaults},
        {"camera -1 is the first camera", "[media]\ncamera_deviceid=-1\n", defaults},
        {"devices in range",
         "[media]\nrecord_deviceid=2\nplay_deviceid=1\ncamera_deviceid=0\ncamera_trans=7\n",
         Make(2, 1, 0, true, 5288, true)},
        {"names match without case, values with trailing text",
         "[MEDIA]\nRecord_DeviceID=3 (usb)\n[Network]\nPORT=6000\n",
         Make(3, 0, -1, false, 6000, true)},
        {"everything set",
         "[media]\nrecord_deviceid=1\nplay_deviceid=2\ncamera_deviceid=3\ncamera_trans=1\n"
         "[network]\nport=5300\n[set]\ncc_inback=1\n",
         Make(1, 2, 3, true, 5300, true)},
    };
    for (const UserRow& row : rows) {
        SCOPED_TRACE(row.name);
        // All rows reuse the one file name, each overwriting the text of the row before.
        UserSettings got = LoadUserSettings(Write("user.txt", row.text));
        EXPECT_EQ(got.record_device, row.want.record_device);
        EXPECT_EQ(got.play_device, row.want.play_device);
        EXPECT_EQ(got.camera_device, row.want.camera_device);
        EXPECT_EQ(got.camera_trans, row.want.camera_trans);
        EXPECT_EQ(got.RelayPort, row.want.RelayPort);
        EXPECT_EQ(got.cc_inback, row.want.cc_inback);
    }
    // A missing file must give the same defaults as an empty one.
    UserSettings none = LoadUserSettings(Missing());
    EXPECT_EQ(none.help_url, "");
    EXPECT_EQ(none.RelayPort, 5288);
    EXPECT_EQ(none.camera_device, -1);
    EXPECT_TRUE(none.cc_inback);
}

TEST_F(SettingsFiles, HelpAddressIsADeploymentsSettingWithoutADefault) {
    EXPECT_EQ(LoadUserSettings(Write("user.txt", "[set]\ncc_inback=0\n")).help_url, "");
    // The blanks around the equals sign and the enclosing quotes are dropped, while the blank
    // inside the address is kept.
    EXPECT_EQ(LoadUserSettings(Write("user.txt", "[SET]\nHelp_URL = \"https://help.test/a b\"\n"))
                  .help_url,
              "https://help.test/a b");
    // Set but empty: the deployment offers no help page.
    EXPECT_EQ(LoadUserSettings(Write("user.txt", "[set]\nhelp_url=\n")).help_url, "");
}

TEST_F(SettingsFiles, ColoursKeepTheirDefaultsWhereTheFileIsSilent) {
    const ColourSettings defaults;
    EXPECT_EQ(defaults.toolcolor, MakeColorRef(0xd6, 0xd6, 0xd6));
    EXPECT_EQ(defaults.vback_color, MakeColorRef(104, 148, 185));
    EXPECT_EQ(defaults.chatback_color, MakeColorRef(71, 117, 166));
    EXPECT_EQ(defaults.chattips_color, MakeColorRef(61, 113, 137));

    // A missing file leaves every colour as it was.
    ColourSettings untouched;
    // A colour unlike the default shows that a failed load neither changes nor resets the caller's
    // settings.
    untouched.toolcolor = MakeColorRef(1, 2, 3);
    EXPECT_FALSE(LoadColourSettings(Missing(), untouched));
    EXPECT_EQ(untouched.toolcolor, MakeColorRef(1, 2, 3));

    // A partial file: the keys it has, in either colour form; the others their defaults (not
    // the values they had before).
    ColourSettings partial;
    // This key is absent from the file below, so a successful load must replace the 9,9,9 with the
    // default.
    partial.lefttxt_color = MakeColorRef(9, 9, 9);
    std::string path = Write("cfg.txt",
                             "# colours\n"
                             "toolcolor 102030\n"
                             "chatback_color 10,20\n"
                             "vtext_color = ffffff\n"
                             "boardcolor nonsense\n");
    ASSERT_TRUE(LoadColourSettings(path, partial));
    // Six hex digits are read as red, green and blue pairs. The comma form is decimal, and a part
    // left out counts as 0, so "10,20" becomes 10, 20, 0.
    EXPECT_EQ(partial.toolcolor, MakeColorRef(0x10, 0x20, 0x30));
    EXPECT_EQ(partial.chatback_color, MakeColorRef(10, 20, 0));
    // "= ffffff" is the value of a key followed by a blank: not a colour, so black.
    EXPECT_EQ(partial.vtext_color, MakeColorRef(0, 0, 0));
    // A key that is present with an unreadable value gives black; the default is for absent keys.
    EXPECT_EQ(partial.boardcolor, MakeColorRef(0, 0, 0));
    EXPECT_EQ(partial.lefttxt_color, defaults.lefttxt_color);
    EXPECT_EQ(partial.listcolor, defaults.listcolor);
    EXPECT_EQ(partial.vback_color, defaults.vback_color);
}

// Key number i gets the red value i + 1, so the fourteen colours all differ and two keys swapped
// or sharing a field cannot pass unnoticed.
TEST_F(SettingsFiles, EveryColourKeyFillsItsOwnField) {
    // Pointers to members tie each name in the file to its field, so one loop can check them all.
    // A new colour needs a row here to be covered.
    const std::pair<const char*, ColorRef ColourSettings::*> keys[] = {
        {"toolcolor", &ColourSettings::toolcolor},
        {"listcolor", &ColourSettings::listcolor},
        {"boardcolor", &ColourSettings::boardcolor},
        {"chatcolor1", &ColourSettings::chatcolor1},
        {"chatcolor2", &ColourSettings::chatcolor2},
        {"chatinput", &ColourSettings::chatinput},
        {"vtext_color", &ColourSettings::vtext_color},
        {"vback_color", &ColourSettings::vback_color},
        {"chattips_color", &ColourSettings::chattips_color},
        {"chatmy_color", &ColourSettings::chatmy_color},
        {"chatchk_color", &ColourSettings::chatchk_color},
        {"chatback_color", &ColourSettings::chatback_color},
        {"leftbk_color", &ColourSettings::leftbk_color},
        {"lefttxt_color", &ColourSettings::lefttxt_color},
    };
    std::string text;
    for (size_t i = 0; i < std::size(keys); ++i)
        text += std::string(keys[i].first) + " " + std::to_string(i + 1) + ",0,0\n";
    ColourSettings colours;
    // The loop below would compare leftover defaults if the file had not been read, so a failed
    // load stops the test.
    ASSERT_TRUE(LoadColourSettings(Write("cfg.txt", text), colours));
    for (size_t i = 0; i < std::size(keys); ++i)
        EXPECT_EQ(colours.*keys[i].second, MakeColorRef(static_cast<uint32_t>(i + 1), 0, 0))
            << keys[i].first;
}

}  // namespace
