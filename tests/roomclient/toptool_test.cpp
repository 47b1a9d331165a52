// The top tool bar's widget: its skinned buttons, their looks and what they ask of the room
// window.
#include <gtest/gtest.h>

#include <QPushButton>
#include <string>
#include <vector>

#include "roomclient/controlid.h"
#include "roomclient/panels/toptool/toptoolmodel.h"
#include "roomclient/panels/toptool/toptoolpanel.h"
#include "roomclient/room/callback.h"
#include "roomclient/skin/imagecache.h"
#include "roommodels/support/fakeroom.h"
#include "support/qt/qt_app.h"
#include "support/qt/urlcatcher.h"

namespace {

const std::string kUi = std::string(KATO_PROG_DIR) + "/ui";

class FakeTexts : public SkinTexts {
public:
    explicit FakeTexts(const int& language) : language_(language) {}
    int LanguageIndex() const override { return language_; }
    QString Text(const std::string& key, int lang) const override {
        return QString::fromStdString(key + "/" + std::to_string(lang));
    }

private:
    const int& language_;
};

// The bar over the shipped skin, with its own language index and picture cache.
class TopTool : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        ASSERT_GT(cache_.Load(kUi), 0);
    }

    std::unique_ptr<CTopTool> Make(std::string help_url = "https://help.test/room") {
        TopToolContext context;
        context.skin_folder = kUi;
        context.cache = &cache_;
        context.skin_texts = &texts_;
        context.help_url = std::move(help_url);
        context.text = [this](const char* key) {
            return std::string("text:") + key + "/" + std::to_string(language_);
        };
        context.language.get = [this] { return language_; };
        context.language.set = [this](int n) {
            language_ = n;
            ++language_sets_;
        };
        auto bar = std::make_unique<CTopTool>(nullptr, room_, context);
        bar->resize(652, 29);
        bar->show();  // a hidden widget gets its resize only when shown
        return bar;
    }

    static QPushButton* Button(CTopTool& bar, int id) {
        return qobject_cast<QPushButton*>(FindControl(&bar, id));
    }
    static std::vector<int> Pressed(CTopTool& bar) {
        std::vector<int> down;
        for (int i = 0; i < bar.Buttons().Count(); ++i)
            if (SkinButtonDown(i, bar.Buttons())) down.push_back(i);
        return down;
    }

    ImageCache cache_;
    int language_ = 1;
    int language_sets_ = 0;
    FakeTexts texts_{language_};
    FakeRoom room_;
};

TEST_F(TopTool, StartsWithItsLanguagePressedTheFolderPageHiddenAndButtonsPlaced) {
    auto bar = Make();
    ASSERT_EQ(bar->Buttons().Count(), 9);
    EXPECT_EQ(Pressed(*bar), (std::vector<int>{7}));
    EXPECT_FALSE(Button(*bar, CTopTool::kFolderId)->isVisibleTo(bar.get()));
    EXPECT_TRUE(Button(*bar, CTopTool::kHallId)->isVisibleTo(bar.get()));
    EXPECT_EQ(Button(*bar, CTopTool::kFullScreenId)->geometry(), QRect(628, 2, 24, 24));
    EXPECT_EQ(Button(*bar, CTopTool::kSimplifiedId)->geometry(), QRect(520, 4, 28, 20));
    bar->resize(900, 29);
    EXPECT_EQ(Button(*bar, CTopTool::kFullScreenId)->geometry(), QRect(876, 2, 24, 24));
    EXPECT_EQ(Button(*bar, CTopTool::kHelpId)->geometry(), QRect(852, 2, 24, 24));
    // The page buttons keep the place the layout file gives them.
    EXPECT_EQ(Button(*bar, CTopTool::kHallId)->geometry(), QRect(8, 4, 100, 25));
    EXPECT_TRUE(room_.calls.empty());
}

TEST_F(TopTool, LanguageButtons) {
    auto bar = Make();
    // The current language: nothing at all, not even a refresh.
    Button(*bar, CTopTool::kTraditionalId)->click();
    EXPECT_TRUE(room_.calls.empty());
    EXPECT_EQ(language_sets_, 0);
    EXPECT_EQ(Pressed(*bar), (std::vector<int>{7}));

    // Another: the index, one refresh, then its button pressed and the others up.
    Button(*bar, CTopTool::kEnglishId)->click();
    ASSERT_EQ(room_.calls.size(), 1u);
    EXPECT_EQ(room_.calls[0].code, cmd::kRefreshTexts);
    EXPECT_EQ(language_, 2);
    EXPECT_EQ(language_sets_, 1);
    EXPECT_EQ(Pressed(*bar), (std::vector<int>{8}));

    // Reloading shows the tooltips in the new language.
    bar->RefreshTexts();
    EXPECT_EQ(Button(*bar, CTopTool::kHelpId)->toolTip().toStdString(), "kpc_tip_help/2");

    Button(*bar, CTopTool::kSimplifiedId)->click();
    EXPECT_EQ(language_, 0);
    EXPECT_EQ(room_.Count(cmd::kRefreshTexts), 2);
    EXPECT_EQ(Pressed(*bar), (std::vector<int>{6}));
}

TEST_F(TopTool, PageButtonsAskForTheirModeAndStayUpWhenRefused) {
    auto bar = Make();
    bar->OnCommand(CTopTool::kHallId);
    ASSERT_EQ(room_.calls.size(), 1u);
    EXPECT_EQ(room_.calls[0].code, cmd::kLayoutMode);
    EXPECT_EQ(room_.calls[0].value, 0);
    EXPECT_EQ(Pressed(*bar), (std::vector<int>{1, 7}));

    // Teacher control refuses a non-teacher: the board button is not pressed, the hall stays.
    room_.refuse = true;
    Button(*bar, CTopTool::kBoardId)->click();
    EXPECT_EQ(room_.calls.back().value, 2);
    EXPECT_EQ(Pressed(*bar), (std::vector<int>{1, 7}));

    room_.refuse = false;
    Button(*bar, CTopTool::kDocId)->click();
    EXPECT_EQ(room_.calls.back().value, 3);
    EXPECT_EQ(Pressed(*bar), (std::vector<int>{3, 7}));
    // The folder page, hidden by the bar, still selects the videos-right mode when pressed.
    bar->OnCommand(CTopTool::kFolderId);
    EXPECT_EQ(room_.calls.back().value, 5);
    EXPECT_EQ(Pressed(*bar), (std::vector<int>{4, 7}));
}

TEST_F(TopTool, FullScreenSwitchesOnlyWhenTheRoomWindowAgrees) {
    auto bar = Make();
    const SkinButton& full = bar->Buttons().buttons[toptool::kFullScreenSlot];
    Button(*bar, CTopTool::kFullScreenId)->click();
    EXPECT_EQ(room_.calls.back().code, cmd::kFullScreen);
    EXPECT_EQ(room_.calls.back().value, 1);
    EXPECT_TRUE(bar->Model().FullScreen());
    EXPECT_EQ(full.state, 1);
    EXPECT_EQ(Button(*bar, CTopTool::kFullScreenId)->toolTip().toStdString(),
              "kpc_tip_exitfull/1");

    room_.refuse = true;
    Button(*bar, CTopTool::kFullScreenId)->click();
    EXPECT_EQ(room_.calls.back().value, 0);
    EXPECT_TRUE(bar->Model().FullScreen());
    EXPECT_EQ(full.state, 1);

    room_.refuse = false;
    Button(*bar, CTopTool::kFullScreenId)->click();
    EXPECT_FALSE(bar->Model().FullScreen());
    EXPECT_EQ(full.state, 0);

    // The room window's view pages set the flag and the look without a command.
    const size_t before = room_.calls.size();
    bar->SetFullScreen(true);
    EXPECT_TRUE(bar->Model().FullScreen());
    EXPECT_EQ(full.state, 1);
    EXPECT_EQ(room_.calls.size(), before);
}

TEST_F(TopTool, HelpOpensTheSettingsAddressOrSaysThereIsNone) {
    UrlCatcher catcher;
    auto bar = Make("https://help.test/room?lang=en");
    Button(*bar, CTopTool::kHelpId)->click();
    ASSERT_EQ(catcher.urls.size(), 1u);
    EXPECT_EQ(catcher.urls[0], "https://help.test/room?lang=en");
    EXPECT_TRUE(room_.calls.empty());

    // No address set: nothing opens, and the chat gets the system line in the current language.
    auto none = Make("");
    Button(*none, CTopTool::kHelpId)->click();
    EXPECT_EQ(catcher.urls.size(), 1u);
    ASSERT_EQ(room_.calls.size(), 1u);
    EXPECT_EQ(room_.calls[0].code, cmd::kSystemLine);
    const std::string line = "text:kpc_no_helppage/1";
    EXPECT_EQ(room_.calls[0].text, line);
}

TEST_F(TopTool, WithoutALayoutFileTheButtonsStayPlainAndUnplaced) {
    TopToolContext context;
    context.skin_folder = "/nonexistent";
    context.cache = &cache_;
    context.language.get = [this] { return language_; };
    context.text = [](const char* key) { return std::string("text:") + key; };
    CTopTool bar(nullptr, room_, context);
    bar.resize(652, 29);
    EXPECT_EQ(bar.Buttons().Count(), 0);
    EXPECT_EQ(Button(bar, CTopTool::kHelpId)->text().toStdString(), "text:kpc_tip_help");
    // Every command still reaches the room window.
    bar.OnCommand(CTopTool::kEnglishId);
    EXPECT_EQ(room_.Count(cmd::kRefreshTexts), 1);
}

}  // namespace
