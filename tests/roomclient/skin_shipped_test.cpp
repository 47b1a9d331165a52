// Checks the skin that the build puts into the program directory: layout files, pictures,
// tooltip keys and colours, as the panels rely on them.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/kvfile.h"
#include "common/phrasebank.h"
#include "platform/profile.h"
#include "roomclient/skin/colortext.h"
#include "roomclient/skin/imagecache.h"
#include "roomclient/skin/skinbuttons.h"
#include "support/qt/qt_app.h"

namespace {

const std::string kUi = std::string(KATO_PROG_DIR) + "/ui";

// What one panel expects of its layout file. The entries in fixed and the ids in free_ids together
// must come to slot_count, or the comparison of the leftover ids fails: wboard.txt has 10 + 3 =
// 13.
struct Panel {
    const char* file;
    int slot_count;
    // Slot index -> control id where the panel relies on the index; -1 lists ids whose slot_count
    // may come in any order among the remaining ones.
    std::map<int, int> fixed;
    // These ids may sit in any slot that fixed does not list; in wboard.txt that is slots 6, 8 and
    // 9.
    std::set<int> free_ids;
};

// Built on the first call and then shared by reference, so the loops in several tests walk one
// table.
const std::vector<Panel>& Panels() {
    static const std::vector<Panel> panels = {
        {"chat.txt", 4, {{0, 1019}, {1, 1026}, {2, 1016}, {3, 1015}}, {}},
        {"wboard.txt",
         13,
         {{0, 1039},
          {1, 1040},
          {2, 1041},
          {3, 1042},
          {4, 1043},
          {5, 1046},
          {7, 1038},
          {10, 1051},
          {11, 1052},
          {12, 1053}},
         {1044, 1045, 1047}},
        {"docview.txt", 3, {{2, 1057}}, {1055, 1056}},
        {"media.txt", 5, {{0, 1033}, {1, 1034}}, {1002, 1004, 1072}},
        {"status.txt", 7, {{5, 1010}, {6, 1011}}, {1005, 1006, 1007, 1008, 1009}},
        {"tool.txt",
         9,
         {{0, 1024},
          {1, 1020},
          {2, 1021},
          {3, 1022},
          {4, 1023},
          {5, 1066},
          {6, 1082},
          {7, 1083},
          {8, 1084}},
         {}},
        {"vitem.txt", 3, {}, {1002, 1004, 1072}},
        {"vzoom.txt", 3, {}, {1067, 1068, 1069}},
    };
    return panels;
}

// A failed load is reported with EXPECT, as gtest's ASSERT macros need a void function. The caller
// then carries on with the profile it gets, so its own checks may fail as well.
PrivateProfile Layout(const char* name) {
    PrivateProfile p;
    EXPECT_TRUE(p.Load(kUi + "/" + name)) << name;
    return p;
}

// Name of slot i's section in language 0, for example 3002 for slot 2 when the base is 3000.
// Sizes, groups and captions are read from here; other languages add a stride.
std::string Base(int i) {
    return std::to_string(kSkinBaseSection + i);
}

// Shares one picture cache across the suite: it is filled once and the tests just look pictures up
// in it.
class ShippedSkin : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TestApp();
        cache_ = new ImageCache;
        cache_->Load(kUi);
    }
    static void TearDownTestSuite() {
        delete cache_;
        cache_ = nullptr;
    }
    // A pointer, so the cache is made after TestApp() has run and not during static
    // initialisation, and is deleted in the suite's teardown.
    static ImageCache* cache_;
};
ImageCache* ShippedSkin::cache_ = nullptr;

TEST_F(ShippedSkin, EveryLayoutFileHasTheSlotsItsPanelReliesOn) {
    for (const Panel& panel : Panels()) {
        SCOPED_TRACE(panel.file);
        PrivateProfile p = Layout(panel.file);
        // ASSERT ends the whole test at a wrong count, since the loop below would walk slots that
        // do not match the panel.
        ASSERT_EQ(p.GetInt("ui", "buttons", 0), panel.slot_count);
        // A multiset, so a free id used twice shows up: docview.txt must leave {1055, 1056}, and
        // {1055, 1055} would differ.
        std::multiset<int> rest;
        for (int i = 0; i < panel.slot_count; ++i) {
            int id = p.GetInt(Base(i), "ID", 0);
            EXPECT_NE(id, 0) << "slot " << i;
            auto f = panel.fixed.find(i);
            if (f != panel.fixed.end())
                EXPECT_EQ(id, f->second) << "slot " << i;
            else
                rest.insert(id);
            EXPECT_GT(p.GetInt(Base(i), "WIDTH", 0), 0) << "slot " << i;
            EXPECT_GT(p.GetInt(Base(i), "HEIGHT", 0), 0) << "slot " << i;
        }
        EXPECT_EQ(rest, std::multiset<int>(panel.free_ids.begin(), panel.free_ids.end()));
    }
}

TEST_F(ShippedSkin, GroupsAreAsThePanelsNeed) {
    auto group = [](const PrivateProfile& p, int i) { return p.GetInt(Base(i), "groupid", 0); };
    PrivateProfile board = Layout("wboard.txt");
    // Pressing a button releases the rest of its group, so the tools in slots 0 to 5 and 7 must
    // share one to be exclusive.
    for (int tool : {1, 2, 3, 4, 5, 7}) EXPECT_EQ(group(board, tool), group(board, 0)) << tool;
    std::set<int> groups;
    for (int i = 0; i < 13; ++i) groups.insert(group(board, i));
    // Slots 10 to 12 are each alone in their group: pressing one must not release a tool or
    // another of the three.
    for (int sw : {10, 11, 12}) {
        for (int i = 0; i < 13; ++i)
            if (i != sw) {
                EXPECT_NE(group(board, i), group(board, sw)) << sw << " " << i;
            }
    }
    PrivateProfile tool = Layout("tool.txt");
    // Slots 1 to 4 form one group and 6 to 8 another; slots 0 and 5 have groups apart from these,
    // which makes the four distinct values below.
    for (int page : {2, 3, 4}) EXPECT_EQ(group(tool, page), group(tool, 1));
    for (int lang : {7, 8}) EXPECT_EQ(group(tool, lang), group(tool, 6));
    std::set<int> distinct{group(tool, 0), group(tool, 1), group(tool, 5), group(tool, 6)};
    EXPECT_EQ(distinct.size(), 4u);
}

TEST_F(ShippedSkin, EveryNamedPictureExistsAtTheButtonsSize) {
    // Names without a suffix are for state 0, those ending in 1 for state 1.
    static const char* const kKeys[] = {"Normal_fn",  "Over_fn",  "Down_fn",
                                        "Normal_fn1", "Over_fn1", "Down_fn1"};
    for (const Panel& panel : Panels()) {
        PrivateProfile p = Layout(panel.file);
        for (int i = 0; i < panel.slot_count; ++i) {
            int id = p.GetInt(Base(i), "ID", 0);
            // Read from the base section alone, so a language's pictures must have the same size
            // as the base ones.
            QSize size(p.GetInt(Base(i), "WIDTH", 0), p.GetInt(Base(i), "HEIGHT", 0));
            for (int lang = 0; lang < kSkinLanguageCount; ++lang) {
                // With a stride of 1000 and a base of 3000, slot 2 in language 1 is section 4002.
                std::string section =
                    std::to_string(lang * kSkinLanguageStride + kSkinBaseSection + i);
                // Language sections are optional, the base section is not: language 0 is checked
                // even without an ID.
                if (lang > 0 && !p.HasKey(section, "ID")) continue;
                // A language section with another ID would be passed over at load and the base
                // pictures shown instead.
                EXPECT_EQ(p.GetInt(section, "ID", 0), id) << panel.file << " " << section;
                for (const char* key : kKeys) {
                    std::string name = p.GetString(section, key, "");
                    if (name.empty()) continue;
                    const SkinImage* picture = cache_->Find(name);
                    // ASSERT, because picture is dereferenced next.
                    ASSERT_NE(picture, nullptr) << panel.file << " " << section << " " << name;
                    EXPECT_EQ(picture->image.size(), size) << name;
                    // A 30 by 20 button needs a 60 by 40 companion.
                    EXPECT_EQ(picture->HighResolution().size(), size * 2) << name;
                }
            }
        }
    }
}

TEST_F(ShippedSkin, EveryPictureThePanelsNameExists) {
    const char* names[] = {"left_border.bmp",
                           "right_border.bmp",
                           "teacher.bmp",
                           "student.bmp",
                           "list_microphone.bmp",
                           "list_microphoned.bmp",
                           "list_camera.bmp",
                           "list_camerad.bmp",
                           "hand.ico",
                           "users_headback.bmp",
                           "users_headback_tt.bmp",
                           "users_headback_en.bmp",
                           "foot_back.bmp",
                           "status_back.bmp",
                           "rec_back.bmp",
                           "signal.bmp",
                           "tool_back.bmp",
                           "hall_back.bmp",
                           "hall_lt.bmp",
                           "hall_lt_tt.bmp",
                           "hall_lt_en.bmp",
                           "hall_rt.bmp",
                           "hall_center.bmp",
                           "hall_rb.bmp",
                           "hall_rb_tt.bmp",
                           "hall_rb_en.bmp",
                           "chatmsg.bmp",
                           "chat_top_border.bmp",
                           "videoback.bmp",
                           "videotool.bmp",
                           "vol_back.bmp",
                           "volume1.bmp",
                           "volume2.bmp",
                           "thumb.bmp"};
    for (const char* name : names) {
        const SkinImage* picture = cache_->Find(name);
        ASSERT_NE(picture, nullptr) << name;
        // Here any companion will do; its size is not compared.
        EXPECT_FALSE(picture->HighResolution().isNull()) << name;
    }
    // Sizes the layouts depend on.
    EXPECT_EQ(cache_->Find("tool_back.bmp")->image.height(), 29);
    EXPECT_EQ(cache_->Find("foot_back.bmp")->image.height(), 36);
    EXPECT_EQ(cache_->Find("vol_back.bmp")->image.height(), 48);
    EXPECT_EQ(cache_->Find("users_headback.bmp")->image.size(), QSize(182, 29));
    for (const char* name : {"teacher.bmp", "student.bmp", "list_camera.bmp", "hand.ico"})
        EXPECT_EQ(cache_->Find(name)->image.size(), QSize(16, 16)) << name;
    // The media panel's sliders fit beside their buttons, and the thumb inside its channel
    // below the one-pixel top margin.
    PrivateProfile media = Layout("media.txt");
    int channel = cache_->Find("volume1.bmp")->image.width();
    for (int slot : {0, 1}) {
        // The slider starts 3 pixels after its button. A button with LEFT 10 and WIDTH 20 gives
        // 33, which leaves up to 182 - 33 = 149 for the channel.
        int right = media.GetInt(Base(slot), "LEFT", 0) + media.GetInt(Base(slot), "WIDTH", 0) + 3;
        EXPECT_LE(right + channel, 182);
    }
    EXPECT_EQ(cache_->Find("volume2.bmp")->image.size(), cache_->Find("volume1.bmp")->image.size());
    EXPECT_LE(cache_->Find("thumb.bmp")->image.height() + 1,
              cache_->Find("volume1.bmp")->image.height());
}

TEST_F(ShippedSkin, EveryCaptionKeyHasItsThreeTexts) {
    LanguageFile* texts = load_lang((std::string(KATO_PROG_DIR) + "/katopc.txt").c_str());
    for (const Panel& panel : Panels()) {
        PrivateProfile p = Layout(panel.file);
        for (int i = 0; i < panel.slot_count; ++i)
            for (const char* key : {"CAPTION", "CAPTION2"}) {
                std::string caption = p.GetString(Base(i), key, "");
                if (caption.empty()) continue;
                EXPECT_LE(caption.size(), kSkinCaptionChars) << caption;
                EXPECT_TRUE(has_lang_key(texts, caption.c_str())) << panel.file << " " << caption;
                for (int lang = 0; lang < kLangCount; ++lang) {
                    std::string text = get_lang(texts, caption.c_str(), lang);
                    // A text equal to its key counts as missing, so a caption without a
                    // translation cannot pass.
                    EXPECT_FALSE(text.empty() || text == caption) << caption << " " << lang;
                }
            }
    }
    // Reached even after failures, because the checks above are EXPECTs and do not leave the
    // function.
    free_lang(texts);
}

TEST_F(ShippedSkin, ColourSettingsHoldTheDefaults) {
    KeyValueFile cfg(32);
    ASSERT_TRUE(cfg.Load(kUi + "/cfg.txt"));
    const std::pair<const char*, const char*> keys[] = {
        {"toolcolor", "d6d6d6"},          {"listcolor", "6894b9"},
        {"boardcolor", "ebebeb"},         {"chatcolor1", "ebebeb"},
        {"chatcolor2", "ebebeb"},         {"chatinput", "ebebeb"},
        {"vtext_color", "ffffff"},        {"vback_color", "104,148,185"},
        {"chattips_color", "61,113,137"}, {"chatmy_color", "255,255,255"},
        {"chatchk_color", "255,255,255"}, {"chatback_color", "71,117,166"},
        {"leftbk_color", "104,148,185"},  {"lefttxt_color", "255,255,255"}};
    for (const auto& [key, def] : keys) {
        std::string value;
        EXPECT_TRUE(cfg.GetString(key, value, def)) << key;
        // Compares colours, not spelling: 6894b9 and 104,148,185 are equal, as 0x68 = 104, 0x94 =
        // 148 and 0xb9 = 185.
        EXPECT_EQ(ParseColor(value), ParseColor(def)) << key;
    }
}

}  // namespace
