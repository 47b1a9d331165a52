// The room window's layout engine and view pages over a recording panel host.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "roomclient/room/roomlayout.h"

namespace {

using P = PanelId;

// Answers the layout code's questions from plain fields and records what it is told to do, so a
// test can set up a window, run LayoutPanels or SetViewPage, and read the outcome back. The const
// queries leave no trace, while each override that changes the window also raises calls. The maps
// keep the last order given to a panel; the vectors keep the whole sequence, so a repeated press
// or switch shows up as an extra element.
class FakeHost : public PanelHost {
public:
    PanelSize client{1024, 700};
    bool minimised = false;
    int32_t left_border = 4;
    int32_t right_border = 4;
    std::vector<int32_t> chat_heights = {26, 24, 22, 22};  // the chat panel's button slots

    // A panel missing from these maps was not touched since the last Forget(), which is how the
    // tests tell "left alone" from "moved to the same place" or "hidden".
    std::map<P, PanelRect> rects;
    std::map<P, bool> shown;
    std::vector<int> presses;
    std::vector<int32_t> columns;
    std::vector<int32_t> view_items;
    std::vector<bool> chat_expanded;
    std::vector<bool> full_screen;
    // Counts the changing calls of all kinds together, so a single check for 0 proves that nothing
    // at all was asked of the window.
    int calls = 0;

    // Forgets what was recorded, keeping the set-up.
    void Forget() {
        rects.clear();
        shown.clear();
        presses.clear();
        columns.clear();
        view_items.clear();
        chat_expanded.clear();
        full_screen.clear();
        calls = 0;
    }

    PanelSize ClientSize() const override { return client; }
    bool Minimised() const override { return minimised; }
    int32_t LeftBorderWidth() const override { return left_border; }
    int32_t RightBorderWidth() const override { return right_border; }
    int ChatButtonSlots() const override { return static_cast<int>(chat_heights.size()); }
    int32_t ChatButtonHeight(int slot) const override {
        // at() throws for a slot past the end, so layout code that skips the ChatButtonSlots()
        // check fails the one-slot and no-slot rows instead of reading stray memory.
        return chat_heights.at(static_cast<size_t>(slot));
    }
    void MovePanel(PanelId p, const PanelRect& r) override {
        ++calls;
        rects[p] = r;
    }
    void ShowPanel(PanelId p, bool show) override {
        ++calls;
        shown[p] = show;
    }
    void PressPageButton(int n) override {
        ++calls;
        presses.push_back(n);
    }
    void SetVideoColumns(int32_t c) override {
        ++calls;
        columns.push_back(c);
    }
    void SetMarkedViewItem(int32_t item) override {
        ++calls;
        view_items.push_back(item);
    }
    void SetChatStripExpanded(bool e) override {
        ++calls;
        chat_expanded.push_back(e);
    }
    void SetFullScreenState(bool on) override {
        ++calls;
        full_screen.push_back(on);
    }
};

// Rectangles are compared as text so that a failed check prints its four numbers, for example
// "(186, 29, 652, 475)".
std::string Show(const PanelRect& r) {
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) +
           ", " + std::to_string(r.height) + ")";
}

// A panel's expected outcome: where it went (none: not moved) and whether it was shown or
// hidden (none: visibility untouched).
struct Expect {
    std::optional<PanelRect> rect;
    std::optional<bool> shown;
};

// Checks just the panels named in want; a row may leave out panels it has no opinion on. To demand
// that a panel was left alone, name it with kUntouched.
void CheckPanels(const FakeHost& host, const std::map<P, Expect>& want, const std::string& row) {
    for (const auto& [panel, e] : want) {
        SCOPED_TRACE(row + ", panel " + std::to_string(static_cast<int>(panel)));
        auto r = host.rects.find(panel);
        if (e.rect) {
            // An ASSERT leaves this function but not the calling test, so a missing panel skips
            // the row's remaining panels while its button presses and the later rows are still
            // checked.
            ASSERT_NE(r, host.rects.end()) << "not moved";
            EXPECT_EQ(Show(r->second), Show(*e.rect));
        } else {
            // The streamed text is evaluated only when the check fails, which means r is then a
            // real entry and the end iterator is not dereferenced.
            EXPECT_EQ(r, host.rects.end()) << "moved to " << Show(r->second);
        }
        auto s = host.shown.find(panel);
        if (e.shown) {
            ASSERT_NE(s, host.shown.end()) << "visibility not set";
            EXPECT_EQ(s->second, *e.shown);
        } else {
            EXPECT_EQ(s, host.shown.end());
        }
    }
}

// The strips of a 1024 x 700 client area with every strip shown and borders of 4.
std::map<P, Expect> Strips() {
    // The bar takes the bottom 36 pixels: 700 - 36 = 664. Above it the media panel takes 211 (664
    // - 211 = 453) and the chat 160 (664 - 160 = 504). The side columns are 182 wide, so the right
    // one starts at 1024 - 182 = 842. The centre starts at 182 + 4 = 186 and is 842 - 4 - 186 =
    // 652 wide.
    return {
        {P::kStatusBar, {PanelRect{0, 664, 1024, 36}, true}},
        {P::kMemberList, {PanelRect{0, 0, 182, 453}, std::nullopt}},
        {P::kMedia, {PanelRect{0, 453, 182, 211}, std::nullopt}},
        {P::kTopTool, {PanelRect{186, 0, 652, 29}, std::nullopt}},
        {P::kChat, {PanelRect{186, 504, 652, 160}, std::nullopt}},
    };
}

// An entry in more replaces the whole Expect of that panel, rectangle and visibility together; the
// two are not merged field by field.
std::map<P, Expect> With(std::map<P, Expect> base, const std::map<P, Expect>& more) {
    for (const auto& [p, e] : more) base[p] = e;
    return base;
}

// The empty rectangle is a demand too: a panel being hidden must not be moved as well.
const Expect kHidden{std::nullopt, false};
const Expect kUntouched{std::nullopt, std::nullopt};

// height, mode and width stand in the order LayoutPanels takes them. The last two fields have
// defaults, so a row names them just when its window or borders differ from the usual ones.
struct LayoutRow {
    const char* name;
    LayoutState state;
    std::vector<int32_t> chat_heights;
    int32_t height, mode, width;
    std::map<P, Expect> panels;
    std::vector<int> presses;
    PanelSize client{1024, 700};
    int32_t borders = 4;
};

// The other flags keep LayoutState's defaults, under which the strips are shown.
LayoutState Collapsed() {
    LayoutState s;
    s.ChatStripShown = false;
    return s;
}

LayoutState NoStatus() {
    LayoutState s;
    s.StatusStripShown = false;
    return s;
}

// Only slot 1 is 24 high, so a collapsed chat of 24 pixels proves which slot was measured.
const std::vector<int32_t> kFourSlots = {26, 24, 22, 22};

std::vector<LayoutRow> LayoutRows() {
    // The whiteboard and document panels with their bars, which must be hidden in each mode that
    // shows neither.
    const std::map<P, Expect> centre_hidden = {{P::kWhiteboard, kHidden},
                                               {P::kWhiteboardBar, kHidden},
                                               {P::kDocViewer, kHidden},
                                               {P::kDocBar, kHidden}};
    // In the right column the video wall runs from the top down to the status bar (664), past the
    // level where the chat begins at 504.
    const Expect right_wall{PanelRect{842, 0, 182, 664}, std::nullopt};
    // The centre lies between the 29-pixel top tool and the chat: 504 - 29 = 475. A bar at its
    // foot is taken off first, so the whiteboard gets 504 - 32 - 29 = 443 and the document 504 -
    // 30 - 29 = 445. A width of 0 asks for a full layout, which also presses the mode's page
    // button; any real width is a resize and presses none. Modes 1 and 4 have no button to press.
    return {
        {"hall, full layout",
         {},
         kFourSlots,
         0,
         0,
         0,
         With(With(Strips(), centre_hidden),
              {{P::kHall, {PanelRect{186, 29, 652, 475}, true}}, {P::kVideoWall, right_wall}}),
         {1}},
        {"hall, resize",
         {},
         kFourSlots,
         700,
         0,
         1024,
         With(With(Strips(), centre_hidden),
              {{P::kHall, {PanelRect{186, 29, 652, 475}, true}}, {P::kVideoWall, right_wall}}),
         {}},
        {"full layout from a 0 width only",
         {},
         kFourSlots,
         500,
         0,
         0,
         With(Strips(), {{P::kHall, {PanelRect{186, 29, 652, 475}, true}}}),
         {1}},
        {"status strip hidden",
         NoStatus(),
         kFourSlots,
         0,
         0,
         0,
         {{P::kStatusBar, kHidden},
          {P::kMemberList, {PanelRect{0, 0, 182, 489}, std::nullopt}},
          {P::kMedia, {PanelRect{0, 489, 182, 211}, std::nullopt}},
          {P::kChat, {PanelRect{186, 540, 652, 160}, std::nullopt}},
          {P::kHall, {PanelRect{186, 29, 652, 511}, true}},
          {P::kVideoWall, {PanelRect{842, 0, 182, 700}, std::nullopt}}},
         {1}},
        {"chat collapsed to its 24-pixel slot",
         Collapsed(),
         kFourSlots,
         0,
         0,
         0,
         {{P::kChat, {PanelRect{186, 640, 652, 24}, std::nullopt}},
          {P::kHall, {PanelRect{186, 29, 652, 611}, true}}},
         {1}},
        {"chat collapsed, one-slot button set",
         Collapsed(),
         {26},
         0,
         0,
         0,
         {{P::kChat, {PanelRect{186, 664, 652, 0}, std::nullopt}},
          {P::kHall, {PanelRect{186, 29, 652, 635}, true}}},
         {1}},
        {"chat collapsed, no button set",
         Collapsed(),
         {},
         0,
         0,
         0,
         {{P::kChat, {PanelRect{186, 664, 652, 0}, std::nullopt}}},
         {1}},
        {"video wall",
         {},
         kFourSlots,
         0,
         1,
         0,
         With(With(Strips(), centre_hidden),
              {{P::kHall, kHidden}, {P::kVideoWall, {PanelRect{186, 29, 652, 475}, std::nullopt}}}),
         {}},
        {"whiteboard",
         {},
         kFourSlots,
         0,
         2,
         0,
         With(Strips(), {{P::kHall, kHidden},
                         {P::kVideoWall, right_wall},
                         {P::kWhiteboardBar, {PanelRect{186, 472, 652, 32}, true}},
                         {P::kWhiteboard, {PanelRect{186, 29, 652, 443}, true}},
                         {P::kDocViewer, kHidden},
                         {P::kDocBar, kHidden}}),
         {2}},
        {"whiteboard, resize",
         {},
         kFourSlots,
         700,
         2,
         1024,
         {{P::kWhiteboard, {PanelRect{186, 29, 652, 443}, true}}},
         {}},
        {"document",
         {},
         kFourSlots,
         0,
         3,
         0,
         With(Strips(), {{P::kHall, kHidden},
                         {P::kVideoWall, right_wall},
                         {P::kWhiteboard, kHidden},
                         {P::kWhiteboardBar, kHidden},
                         {P::kDocBar, {PanelRect{186, 474, 652, 30}, true}},
                         {P::kDocViewer, {PanelRect{186, 29, 652, 445}, true}}}),
         {3}},
        {"videos on the right only",
         {},
         kFourSlots,
         0,
         5,
         0,
         With(With(Strips(), centre_hidden), {{P::kHall, kHidden}, {P::kVideoWall, right_wall}}),
         {4}},
        {"mode 4 moves only the strips",
         {},
         kFourSlots,
         0,
         4,
         0,
         With(With(Strips(), centre_hidden), {{P::kHall, kUntouched},
                                              {P::kVideoWall, kUntouched},
                                              {P::kWhiteboard, kUntouched},
                                              {P::kWhiteboardBar, kUntouched},
                                              {P::kDocViewer, kUntouched},
                                              {P::kDocBar, kUntouched}}),
         {}},
        {"missing border pictures count 0",
         {},
         kFourSlots,
         0,
         0,
         0,
         {{P::kTopTool, {PanelRect{182, 0, 660, 29}, std::nullopt}},
          {P::kHall, {PanelRect{182, 29, 660, 475}, true}}},
         {1},
         {1024, 700},
         0},
    };
}

// Each row gets a new host and state, so no row depends on the one before it.
TEST(RoomLayout, TableOfLayouts) {
    for (const LayoutRow& row : LayoutRows()) {
        SCOPED_TRACE(row.name);
        FakeHost host;
        host.client = row.client;
        host.left_border = host.right_border = row.borders;
        host.chat_heights = row.chat_heights;
        // LayoutPanels writes its results into the state, so it works on a copy of the row's.
        LayoutState state = row.state;
        EXPECT_TRUE(LayoutPanels(state, host, row.height, row.mode, row.width));
        // The mode passed in must also be stored, because a later resize passes the stored mode
        // back.
        EXPECT_EQ(state.LayoutMode, row.mode);
        CheckPanels(host, row.panels, row.name);
        EXPECT_EQ(host.presses, row.presses);
    }
}

// The call leaves its main measures in the state: the left column's 182, the right column's start
// at 1024 - 182 = 842, and the bar's 36.
TEST(RoomLayout, KeepsTheLastLayoutForTheBorders) {
    FakeHost host;
    LayoutState state;
    LayoutPanels(state, host, 0, kModeHall, 0);
    EXPECT_EQ(state.left_width, 182);
    EXPECT_EQ(state.right_x, 842);
    EXPECT_EQ(state.status_height, 36);
}

// Minimising reports an empty client area: nothing may move and no page button is pressed, but
// the mode is kept for the layout that follows the restore.
TEST(RoomLayout, NothingMovesWhileMinimised) {
    FakeHost host;
    LayoutState state;
    LayoutPanels(state, host, 0, kModeHall, 0);
    // The first layout fills in real measures; clearing its record makes the count of 0 below
    // speak for the minimised calls alone.
    host.Forget();
    host.minimised = true;
    host.client = {0, 0};

    // Both calls report success although they move nothing. Two different modes are given to show
    // that the latest one is kept.
    EXPECT_TRUE(LayoutPanels(state, host, 0, kModeWhiteboard, 0));
    EXPECT_TRUE(LayoutPanels(state, host, 0, kModeDocument, 0));
    EXPECT_EQ(host.calls, 0);
    EXPECT_EQ(state.LayoutMode, kModeDocument);
    EXPECT_EQ(state.right_x, 842);  // the borders keep the last real layout

    host.minimised = false;
    host.client = {1024, 700};
    // The real width makes this a resize, so the document appears without a press of its page
    // button, even though the mode changed while the window was minimised.
    LayoutPanels(state, host, 700, state.LayoutMode, 1024);
    EXPECT_EQ(Show(host.rects.at(P::kDocViewer)), Show({186, 29, 652, 445}));
    EXPECT_TRUE(host.presses.empty());
}

// Pages 1 to 4 switch to the video wall with one more column than the page number, so page 1 gives
// 2 columns and page 4 gives 5. The left column and the status bar stay.
TEST(RoomViewPage, GridPagesCollapseTheRightColumnAndTheChat) {
    for (int32_t page = 1; page <= 4; ++page) {
        SCOPED_TRACE(page);
        FakeHost host;
        LayoutState state;
        // Starting from the hall means the switch has a visible centre panel to hide.
        LayoutPanels(state, host, 0, kModeHall, 0);
        host.Forget();

        EXPECT_TRUE(SetViewPage(state, host, page));
        EXPECT_EQ(state.ViewPage, page);
        // The marked item is 300 plus the page. The braces make a one-element list, so these
        // comparisons also fail if the host is told twice.
        EXPECT_EQ(host.view_items, std::vector<int32_t>{300 + page});
        EXPECT_EQ(host.columns, std::vector<int32_t>{page + 1});
        EXPECT_TRUE(state.LeftColumnShown);
        EXPECT_TRUE(state.StatusStripShown);
        EXPECT_FALSE(state.RightColumnShown);
        EXPECT_FALSE(state.ChatStripShown);
        EXPECT_EQ(host.chat_expanded, std::vector<bool>{false});
        EXPECT_EQ(host.full_screen, std::vector<bool>{true});
        EXPECT_EQ(state.LayoutMode, kModeVideoWall);
        // The video wall fills the centre, which now reaches the right edge; the chat strip is
        // its fold button's row.
        EXPECT_EQ(Show(host.rects.at(P::kVideoWall)), Show({186, 29, 834, 611}));
        // Without the right column the centre ends at the border, 1024 - 4 = 1020, so its width is
        // 1020 - 186 = 834. The chat's row starts at 664 - 24 = 640, leaving the wall 640 - 29 =
        // 611.
        EXPECT_EQ(Show(host.rects.at(P::kChat)), Show({186, 640, 834, 24}));
        EXPECT_FALSE(host.shown.at(P::kHall));
        // The video wall has no page button, so this holds for a full layout too.
        EXPECT_TRUE(host.presses.empty());
    }
}

// The hall shown before the grid page is not remembered: leaving the video wall through page 0
// leads to the whiteboard.
TEST(RoomViewPage, BackToPageZeroFromTheVideoWallEndsOnTheWhiteboard) {
    FakeHost host;
    LayoutState state;
    LayoutPanels(state, host, 0, kModeHall, 0);
    SetViewPage(state, host, 2);
    host.Forget();

    EXPECT_TRUE(SetViewPage(state, host, 0));
    EXPECT_EQ(state.ViewPage, 0);
    EXPECT_EQ(state.LayoutMode, kModeWhiteboard);
    EXPECT_TRUE(state.ChatStripShown && state.LeftColumnShown && state.RightColumnShown &&
                state.StatusStripShown);
    EXPECT_EQ(host.columns, std::vector<int32_t>{0});
    EXPECT_EQ(host.view_items, std::vector<int32_t>{300});
    EXPECT_EQ(host.chat_expanded, std::vector<bool>{true});
    EXPECT_EQ(host.full_screen, std::vector<bool>{false});
    // Button 2 belongs to the whiteboard, and pressing it shows that the return runs a full
    // layout.
    EXPECT_EQ(host.presses, std::vector<int>{2});
    EXPECT_TRUE(host.shown.at(P::kWhiteboard));
    EXPECT_EQ(Show(host.rects.at(P::kVideoWall)), Show({842, 0, 182, 664}));
}

// None of these modes is the video wall, so page 0 has no reason to replace them.
TEST(RoomViewPage, PageZeroKeepsAnyOtherMode) {
    for (int32_t mode : {kModeHall, kModeWhiteboard, kModeDocument, kModeVideosRight}) {
        SCOPED_TRACE(mode);
        FakeHost host;
        LayoutState state;
        LayoutPanels(state, host, 0, mode, 0);
        host.Forget();
        SetViewPage(state, host, 0);
        EXPECT_EQ(state.LayoutMode, mode);
    }
}

// -1 and 5 lie just outside the range. 300 is the marked item of page 0, so passing an item where
// a page belongs is refused as well.
TEST(RoomViewPage, PagesOutsideZeroToFourChangeNothing) {
    for (int32_t page : {-1, 5, 300}) {
        SCOPED_TRACE(page);
        FakeHost host;
        LayoutState state;
        // Page and mode start away from their usual values, so a reset would be noticed as well as
        // a change.
        state.ViewPage = 3;
        state.LayoutMode = kModeDocument;
        EXPECT_FALSE(SetViewPage(state, host, page));
        EXPECT_EQ(state.ViewPage, 3);
        EXPECT_EQ(state.LayoutMode, kModeDocument);
        EXPECT_EQ(host.calls, 0);
    }
}

}  // namespace
