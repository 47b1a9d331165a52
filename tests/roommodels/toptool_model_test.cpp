// The top tool bar's plain half: where its buttons go and what each button asks of the room
// window.
#include <gtest/gtest.h>

#include <vector>

#include "roomclient/panels/toptool/toptoolmodel.h"
#include "roommodels/support/fakeroom.h"

namespace {

// Slot 0 stands against the right edge, then slot 5, then the slots from 8 down to 6, each
// button's left edge being the previous left edge minus its own width. The height is centred as
// (bar - button) / 2, so 40x24 in a 652x29 bar gives x = 652 - 40 = 612 and y = 5 / 2 = 2. Slots 1
// to 4, the pages, take up a size but get no place in the result.
TEST(TopToolPlacement, RightAlignedFromTheSlotSizes) {
    struct Row {
        const char* name;
        int32_t width, height;
        std::vector<ButtonSize> sizes;
        std::vector<ButtonPlace> want;
    };
    const ButtonSize b40{40, 24};
    const ButtonSize page{100, 25};
    // The halving cuts towards zero: (30 - 27) / 2 is 1 and (30 - 9) / 2 is 10. An empty slot
    // still gets an entry: slot 5 stands at 612 with width 0, so slot 8 follows at 612 - 40 = 572
    // as if it were not there.
    const Row rows[] = {
        {"nine slots of 40",
         652,
         29,
         std::vector<ButtonSize>(9, b40),
         {{0, 612, 2, 40, 24},
          {5, 572, 2, 40, 24},
          {8, 532, 2, 40, 24},
          {7, 492, 2, 40, 24},
          {6, 452, 2, 40, 24}}},
        {"six slots: full screen and help only",
         652,
         29,
         {b40, page, page, page, page, b40},
         {{0, 612, 2, 40, 24}, {5, 572, 2, 40, 24}}},
        {"the shipped sizes land where the layout file puts them at 652",
         652,
         29,
         {{24, 24}, page, page, page, page, {24, 24}, {28, 20}, {28, 20}, {28, 20}},
         {{0, 628, 2, 24, 24},
          {5, 604, 2, 24, 24},
          {8, 576, 4, 28, 20},
          {7, 548, 4, 28, 20},
          {6, 520, 4, 28, 20}}},
        {"a wider bar moves them all, odd heights centre truncating",
         1000,
         30,
         {{30, 27}, page, page, page, page, {20, 20}, {10, 9}, {10, 9}, {10, 9}},
         {{0, 970, 1, 30, 27},
          {5, 950, 5, 20, 20},
          {8, 940, 10, 10, 9},
          {7, 930, 10, 10, 9},
          {6, 920, 10, 10, 9}}},
        {"a button taller than the bar starts above it", 100, 29, {{40, 31}}, {{0, 60, -1, 40, 31}}},
        {"seven slots: the first language left of help", 652, 29,
         std::vector<ButtonSize>(7, b40), {{0, 612, 2, 40, 24}, {5, 572, 2, 40, 24},
                                           {6, 532, 2, 40, 24}}},
        {"an empty slot takes no room", 652, 29,
         {b40, page, page, page, page, {0, 0}, b40, b40, b40},
         {{0, 612, 2, 40, 24}, {5, 612, 14, 0, 0}, {8, 572, 2, 40, 24},
          {7, 532, 2, 40, 24}, {6, 492, 2, 40, 24}}},
        {"no slots: nothing", 652, 29, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PlaceTopToolButtons(row.width, row.height, row.sizes), row.want);
    }
}

// The four page slots map to modes 0, 2, 3 and 5, which are not consecutive, so a mode can't be
// computed from the slot number. Slots outside the pages give -1.
TEST(TopToolPlacement, PageSlotsSelectTheirLayoutModes) {
    EXPECT_EQ(PageSlotMode(toptool::kHallSlot), 0);
    EXPECT_EQ(PageSlotMode(toptool::kBoardSlot), 2);
    EXPECT_EQ(PageSlotMode(toptool::kDocSlot), 3);
    EXPECT_EQ(PageSlotMode(toptool::kFolderSlot), 5);
    for (int slot : {toptool::kFullScreenSlot, toptool::kHelpSlot, 6, 8, -1, 9})
        EXPECT_EQ(PageSlotMode(slot), -1) << slot;
}

class TopToolIntents : public ::testing::Test {
protected:
    // The model's two callbacks read and write language_ through the fixture, so a model must not
    // outlive it; each test keeps its model as a local.
    TopToolModel Make() {
        return TopToolModel(room_, {[this] { return language_; }, [this](int n) { language_ = n; }});
    }
    FakeRoom room_;
    int language_ = 1;
};

TEST_F(TopToolIntents, LanguageButtonSetsTheIndexBeforeTheRefresh) {
    TopToolModel model = Make();
    EXPECT_EQ(model.OnLanguage(1), -1);
    EXPECT_TRUE(room_.calls.empty());

    // -1 is no language index, so the check below also fails if the refresh never came.
    int at_refresh = -1;
    room_.on_command = [&](int32_t) { at_refresh = language_; };
    EXPECT_EQ(model.OnLanguage(2), toptool::kFirstLanguageSlot + 2);
    ASSERT_EQ(room_.calls.size(), 1u);
    EXPECT_EQ(room_.calls[0].code, cmd::kRefreshTexts);
    EXPECT_EQ(at_refresh, 2);
    EXPECT_EQ(model.OnLanguage(0), toptool::kFirstLanguageSlot);
    EXPECT_EQ(language_, 0);
    // Teacher control has no say over the language.
    room_.refuse = true;
    // The index is 0 by now, so 1 is a real change and the refusing room still gets its refresh.
    // That makes three refreshes, for 2, 0 and 1; choosing the current language or an index
    // outside 0 to 2 adds none.
    EXPECT_EQ(model.OnLanguage(1), toptool::kFirstLanguageSlot + 1);
    for (int bad : {-1, 3}) EXPECT_EQ(model.OnLanguage(bad), -1);
    EXPECT_EQ(room_.Count(cmd::kRefreshTexts), 3);
}

TEST_F(TopToolIntents, PageAndFullScreenFollowTheRoomWindowsAnswer) {
    TopToolModel model = Make();
    EXPECT_EQ(model.OnPage(toptool::kFolderSlot), toptool::kFolderSlot);
    EXPECT_EQ(room_.calls.back().code, cmd::kLayoutMode);
    EXPECT_EQ(room_.calls.back().value, 5);
    EXPECT_EQ(model.OnPage(toptool::kHelpSlot), -1);
    EXPECT_EQ(room_.calls.size(), 1u);

    // The button asks for the opposite of the present state and keeps it only if the room accepts.
    // Refused below, it has asked for 0 but stays at full screen, and its false means "not
    // accepted", not "windowed".
    EXPECT_TRUE(model.OnFullScreen());
    EXPECT_EQ(room_.calls.back().value, 1);
    EXPECT_TRUE(model.FullScreen());

    room_.refuse = true;
    EXPECT_EQ(model.OnPage(toptool::kBoardSlot), -1);
    EXPECT_EQ(room_.calls.back().value, 2);
    EXPECT_FALSE(model.OnFullScreen());
    EXPECT_EQ(room_.calls.back().value, 0);
    EXPECT_TRUE(model.FullScreen());
}

}  // namespace
