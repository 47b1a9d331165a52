/*
 * Checks how skin buttons are loaded from a layout text and then driven by slot index. The fixture
 * writes pictures and a layout into a folder, fills an image cache from it, builds plain push
 * buttons with control ids, and hands these to one SkinButtonSet. Loading joins a slot to the
 * control with its ID; later calls change state, press, move or relabel by index. The tests
 * compare the slot record, the CWINButton and the Qt widget, since a call may change one and leave
 * another.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <QWidget>
#include <memory>

#include "roomclient/controlid.h"
#include "roomclient/skin/imagecache.h"
#include "roomclient/skin/skinbuttons.h"
#include "roomclient/support/skin_fixture.h"
#include "support/qt/qt_app.h"

namespace {

// Texts "key/language", so tests see which key and language a tooltip came from.
class FakeTexts : public SkinTexts {
public:
    // A test sets this before Load to choose the language sections; ReloadSkinButton takes its
    // language as an argument instead.
    int language = 0;
    int LanguageIndex() const override { return language; }
    QString Text(const std::string& key, int lang) const override {
        return QString::fromStdString(key + "/" + std::to_string(lang));
    }
};

// Slot i reads section 3000 + i, and each further language adds 1000, so 4000 and 5000 are slot 0
// in languages 1 and 2. Slot 1 has no ID and stays empty, slot 3 names a control the fixture does
// not build, slots 0 and 2 share group 0, and slot 4 sits in group 5.
constexpr const char* kLayout = R"(
[ui]
buttons=5

[3000]
ID=101
LEFT=1
TOP=2
WIDTH=30
HEIGHT=20
groupid=0
CAPTION=tip_a
CAPTION2=tip_a2
Normal_fn=A_N.BMP
Over_fn=a_h.bmp
Down_fn=a_d.bmp
Normal_fn1=b_n.bmp
Over_fn1=
UseClrKey=1
normal_clrkey=00ff00
hover_clrkey=
down_clrkey=0,255,0

[4000]
ID=101
Normal_fn=tt_n.bmp
UseClrKey=0

[5000]
ID=999
Normal_fn=en_n.bmp

[3001]
LEFT=5

[3002]
ID=103
groupid=0
Normal_fn=c_n.bmp

[3003]
ID=104
WIDTH=7
HEIGHT=9
Normal_fn=c_n.bmp

[3004]
ID=105
groupid=5
Normal_fn=c_n.bmp
)";

class SkinButtonsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before the first widget is built.
        TestApp();
        for (const char* name :
             {"A_N.bmp", "a_h.bmp", "a_d.bmp", "b_n.bmp", "tt_n.bmp", "en_n.bmp", "c_n.bmp"})
            folder_.Bitmap(name, {8, 8}, Qt::gray);
        folder_.Text("layout.txt", kLayout);
        cache_.Load(folder_.path());
        owner_ = std::make_unique<QWidget>();
        // Control 104 is missing on purpose.
        for (int id : {101, 102, 103, 105}) {
            // The owner deletes these as its children. The caption "text" is there for the load to
            // clear.
            auto* b = new QPushButton("text", owner_.get());
            SetControlId(b, id);
        }
        set_.owner = owner_.get();
        set_.folder = folder_.path();
        set_.texts = &texts_;
        set_.cache = &cache_;
    }
    int Load() { return LoadSkinButtons(folder_.path() + "/layout.txt", set_); }
    // Null for a slot without a button. The index is not checked here, so call it after Load with
    // a value below Count().
    CWINButton* Button(int i) { return set_.buttons[static_cast<size_t>(i)].button.get(); }
    // Gives the cache's own pointer, so picture checks compare identity and not pixels.
    const SkinImage* Pic(const char* name) { return cache_.Find(name); }

    SkinFolder folder_;
    ImageCache cache_;
    FakeTexts texts_;
    std::unique_ptr<QWidget> owner_;
    // Declared last and so destroyed first, while the owner, cache and texts it was given still
    // exist.
    SkinButtonSet set_;
};

TEST_F(SkinButtonsTest, LoadsSlotsAndSkipsEmptyOnesAndMissingControls) {
    EXPECT_EQ(Load(), 3);  // slots 0, 2, 4
    ASSERT_EQ(set_.Count(), 5);
    EXPECT_EQ(set_.buttons[1].id, 0);
    EXPECT_EQ(Button(1), nullptr);
    // A control the panel lacks makes no button, but the slot keeps what the file says.
    EXPECT_EQ(set_.buttons[3].id, 104);
    EXPECT_EQ(set_.buttons[3].height, 9);
    EXPECT_EQ(Button(3), nullptr);

    const SkinButton& s = set_.buttons[0];
    EXPECT_EQ(s.section, 3000);
    EXPECT_EQ(s.state, 0);
    QWidget* control = FindControl(owner_.get(), 101);
    EXPECT_EQ(Button(0)->GetItemHandle(), control);
    EXPECT_EQ(control->geometry(), QRect(1, 2, 30, 20));
    EXPECT_TRUE(static_cast<QPushButton*>(control)->text().isEmpty());
    EXPECT_EQ(control->toolTip(), "tip_a/0");
    // The layout says A_N.BMP, the file is A_N.bmp and the test asks for a_n.bmp: case folding
    // leads them to one picture.
    EXPECT_EQ(s.pictures[SkinButton::kNormal0], Pic("a_n.bmp"));
    EXPECT_EQ(s.pictures[SkinButton::kNormal1], Pic("b_n.bmp"));
    EXPECT_EQ(s.pictures[SkinButton::kHover1], nullptr);
    EXPECT_EQ(Button(0)->Picture(CWINButton::kNormalLook), Pic("a_n.bmp"));
    // Key colours: hex only, an empty text means none, the decimal form reads as black.
    EXPECT_TRUE(Button(0)->KeyOn());
    EXPECT_EQ(Button(0)->Key(CWINButton::kNormalLook), MakeColorRef(0, 255, 0));
    EXPECT_EQ(Button(0)->Key(CWINButton::kHoverLook), kNoColor);
    EXPECT_EQ(Button(0)->Key(CWINButton::kPressedLook), 0u);
    EXPECT_FALSE(Button(2)->KeyOn());
}

TEST_F(SkinButtonsTest, LanguageSectionServesOnlyWhenItNamesTheSameControl) {
    texts_.language = 1;
    Load();
    // Language 1 looks in 1000 + 3000 + 0 = 4000, whose ID 101 matches the base section, so its
    // picture and its UseClrKey=0 apply.
    EXPECT_EQ(set_.buttons[0].pictures[SkinButton::kNormal0], Pic("tt_n.bmp"));
    EXPECT_FALSE(Button(0)->KeyOn());
    EXPECT_EQ(Button(0)->ToolTip(), "tip_a/1");  // captions always come from the base section

    texts_.language = 2;  // section 5000 names another control: the base pictures serve
    Load();
    EXPECT_EQ(set_.buttons[0].pictures[SkinButton::kNormal0], Pic("a_n.bmp"));
    EXPECT_TRUE(Button(0)->KeyOn());
}

TEST_F(SkinButtonsTest, StateSwitchSwapsKeysOnlyOnARealChange) {
    Load();
    // The flag runs against the state number: false shows state 1, true shows state 0.
    ASSERT_TRUE(SetSkinButtonState(0, set_, false));
    EXPECT_EQ(set_.buttons[0].state, 1);
    EXPECT_EQ(Button(0)->Picture(CWINButton::kNormalLook), Pic("b_n.bmp"));
    EXPECT_EQ(Button(0)->ToolTip(), "tip_a2/0");
    EXPECT_EQ(Button(0)->Key(CWINButton::kNormalLook), kNoColor);
    // Choosing state 1 again must not bring the state-0 keys back.
    ASSERT_TRUE(SetSkinButtonState(0, set_, false));
    EXPECT_EQ(Button(0)->Key(CWINButton::kNormalLook), kNoColor);
    ASSERT_TRUE(SetSkinButtonState(0, set_, true));
    EXPECT_EQ(Button(0)->Key(CWINButton::kNormalLook), MakeColorRef(0, 255, 0));
    ASSERT_TRUE(SetSkinButtonState(0, set_, true));
    EXPECT_EQ(Button(0)->Key(CWINButton::kNormalLook), MakeColorRef(0, 255, 0));
    // Key and Key2 trade places on a real change: (green, none) became (none, green) and is now
    // back, with the repeated calls trading nothing.
    EXPECT_EQ(Button(0)->Key2(CWINButton::kNormalLook), kNoColor);
    EXPECT_EQ(Button(0)->ToolTip(), "tip_a/0");
}

TEST_F(SkinButtonsTest, OperationsCheckTheIndexAndSkipEmptySlots) {
    Load();
    for (int bad : {-1, 5, 1000}) {
        EXPECT_FALSE(SetSkinButtonState(bad, set_, true));
        EXPECT_FALSE(PressSkinButton(true, set_, bad));
        EXPECT_FALSE(ReloadSkinButton(bad, set_, 0));
        EXPECT_FALSE(MoveSkinButton(bad, set_, 0, 0, 1, 1));
    }
    // Slots without a button accept state, press and reload and do nothing, but a move reports
    // that nothing was moved.
    for (int empty : {1, 3}) {
        EXPECT_TRUE(SetSkinButtonState(empty, set_, false));
        EXPECT_TRUE(PressSkinButton(true, set_, empty));
        EXPECT_TRUE(ReloadSkinButton(empty, set_, 1));
        EXPECT_FALSE(MoveSkinButton(empty, set_, 0, 0, 1, 1));
        EXPECT_FALSE(SkinButtonDown(empty, set_));
    }
    ASSERT_TRUE(MoveSkinButton(0, set_, 40, 3, 12, 11));
    EXPECT_EQ(FindControl(owner_.get(), 101)->geometry(), QRect(40, 3, 12, 11));
    EXPECT_EQ(set_.buttons[0].left, 1);  // the stored rectangle stays
    ASSERT_TRUE(ShowSkinButton(2, set_, false));
    // isHidden and not isVisible: the owner is never shown, so isVisible would be false for a
    // shown button too.
    EXPECT_TRUE(FindControl(owner_.get(), 103)->isHidden());
}

TEST_F(SkinButtonsTest, PressingReleasesTheRestOfItsGroupOnly) {
    Load();
    PressSkinButton(true, set_, 0);  // group 0
    PressSkinButton(true, set_, 4);  // group 5
    EXPECT_TRUE(SkinButtonDown(0, set_));
    EXPECT_TRUE(SkinButtonDown(4, set_));
    PressSkinButton(true, set_, 2);  // group 0 again: releases slot 0
    EXPECT_FALSE(SkinButtonDown(0, set_));
    EXPECT_TRUE(SkinButtonDown(2, set_));
    EXPECT_TRUE(SkinButtonDown(4, set_));
    PressSkinButton(false, set_, 2);  // a release touches nobody else
    EXPECT_FALSE(SkinButtonDown(2, set_));
    EXPECT_TRUE(SkinButtonDown(4, set_));
    EXPECT_EQ(Button(2)->CurrentLook(), CWINButton::kNormalLook);
    EXPECT_EQ(Button(4)->CurrentLook(), CWINButton::kPressedLook);
}

TEST_F(SkinButtonsTest, RelabellingFollowsTheLanguage) {
    Load();
    ASSERT_TRUE(ReloadSkinButton(0, set_, 1));
    EXPECT_EQ(Button(0)->Picture(CWINButton::kNormalLook), Pic("tt_n.bmp"));
    EXPECT_FALSE(Button(0)->KeyOn());
    EXPECT_EQ(Button(0)->ToolTip(), "tip_a/1");
    // Section 5000 names another control: the pictures shown stay, only the tooltip changes.
    ASSERT_TRUE(ReloadSkinButton(0, set_, 2));
    EXPECT_EQ(Button(0)->Picture(CWINButton::kNormalLook), Pic("tt_n.bmp"));
    EXPECT_EQ(Button(0)->ToolTip(), "tip_a/2");
    // Back to language 0 while showing state 1: state-1 pictures and keys again.
    SetSkinButtonState(0, set_, false);
    ASSERT_TRUE(ReloadSkinButton(0, set_, 0));
    EXPECT_EQ(Button(0)->Picture(CWINButton::kNormalLook), Pic("b_n.bmp"));
    EXPECT_EQ(Button(0)->Key(CWINButton::kNormalLook), kNoColor);
    // The base key 00ff00 belongs to state 0, so with state 1 on show it is put in Key2 and the
    // shown key is none.
    EXPECT_EQ(Button(0)->Key2(CWINButton::kNormalLook), MakeColorRef(0, 255, 0));
    EXPECT_EQ(Button(0)->ToolTip(), "tip_a2/0");
}

TEST_F(SkinButtonsTest, NoLayoutOrNoButtonsMakesNothing) {
    EXPECT_EQ(LoadSkinButtons(folder_.path() + "/missing.txt", set_), 0);
    EXPECT_EQ(set_.Count(), 0);
    // A negative count must act as no buttons and not be taken as a size.
    folder_.Text("none.txt", "[ui]\nbuttons=-3\n");
    EXPECT_EQ(LoadSkinButtons(folder_.path() + "/none.txt", set_), 0);
    EXPECT_EQ(set_.Count(), 0);
}

TEST_F(SkinButtonsTest, APanelDestroyedBeforeItsSetLeavesNoDanglingWindow) {
    Load();
    owner_.reset();  // the controls go first, as when a panel dies before its set
    EXPECT_EQ(Button(0)->GetItemHandle(), nullptr);
    EXPECT_FALSE(MoveSkinButton(0, set_, 0, 0, 5, 5));
    EXPECT_TRUE(SetSkinButtonState(0, set_, false));
    EXPECT_TRUE(PressSkinButton(true, set_, 0));
    // Destroying the buttons after their controls is part of the check: it must not touch the
    // deleted widgets.
    set_.buttons.clear();
}

}  // namespace
