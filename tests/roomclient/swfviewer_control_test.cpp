// The document viewer's movie control: where it stands in a movie, what moves it, what it
// reports, and what it shows for a movie it cannot read.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWheelEvent>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "common/swfmovie.h"
#include "relay/support/tempdir.h"
#include "roomclient/controls/swfviewer.h"
#include "roomclient/controls/swfviewstate.h"
#include "support/qt/qt_app.h"

namespace {

// Leading blanks and one sign are accepted and reading stops at the first character that is no
// digit. Without digits the result is 0, and a number too large for int stops at the nearest limit
// instead of wrapping.
TEST(SwfViewState, NumbersReadAsTheMovieVariablesReadThem) {
    const std::pair<const char*, int> rows[] = {
        {"12", 12}, {"  7", 7}, {"-3", -3}, {"+4", 4}, {"5 pages", 5}, {"abc", 0},
        {"", 0},    {"-", 0},   {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
    };
    for (const auto& [text, value] : rows) EXPECT_EQ(SwfViewState::ParseNumber(text), value) << text;
}

// SetPage and SetZoom clamp what they are asked instead of refusing it: pages to 1 up to the page
// count, zoom to 25 up to 400. Asking for page 4 of 3 therefore shows page 3, not the page shown
// before.
TEST(SwfViewState, TheRoomsMovesStayWithinTheMovie) {
    SwfViewState v;
    v.Reset(3);
    EXPECT_EQ(v.page(), 1);
    EXPECT_EQ(v.zoom(), 100);
    const std::pair<int, int> pages[] = {{2, 2}, {3, 3}, {4, 3}, {1000, 3}, {0, 1}, {-5, 1}};
    for (const auto& [asked, shown] : pages) {
        v.SetPage(asked);
        EXPECT_EQ(v.page(), shown) << asked;
    }
    const std::pair<int, int> zooms[] = {{150, 150}, {10, 25}, {1000, 400}, {-1, 25}, {100, 100}};
    for (const auto& [asked, shown] : zooms) {
        v.SetZoom(asked);
        EXPECT_EQ(v.zoom(), shown) << asked;
    }
    // With no pages the state still says page 1, and a user's step has nowhere to go.
    SwfViewState blank;
    blank.Reset(0);
    blank.SetPage(2);
    EXPECT_EQ(blank.page(), 1);
    EXPECT_FALSE(blank.UserPage(1));
}

// The bool tells whether the page or zoom really changed; a step against either end returns false.
TEST(SwfViewState, TheUsersMovesSayWhenTheyChangedSomething) {
    SwfViewState v;
    v.Reset(2);
    EXPECT_FALSE(v.UserPage(-1));
    EXPECT_TRUE(v.UserPage(1));
    EXPECT_FALSE(v.UserPage(1));
    EXPECT_EQ(v.page(), 2);
    EXPECT_TRUE(v.UserZoom(1));
    EXPECT_EQ(v.zoom(), 110);
    // Steps count rungs, not percent: two down from 110 pass 100 and land on 90.
    EXPECT_TRUE(v.UserZoom(-2));
    EXPECT_EQ(v.zoom(), 90);
    v.SetZoom(130);  // between two rungs of the ladder
    // A zoom off the ladder goes to the neighbouring rung in the asked direction, so 130 becomes
    // 150 upwards and 125 downwards.
    EXPECT_TRUE(v.UserZoom(1));
    EXPECT_EQ(v.zoom(), 150);
    v.SetZoom(130);
    EXPECT_TRUE(v.UserZoom(-1));
    EXPECT_EQ(v.zoom(), 125);
    v.SetZoom(400);
    EXPECT_FALSE(v.UserZoom(3));
    v.SetZoom(25);
    EXPECT_FALSE(v.UserZoom(-1));
}

TEST(SwfViewState, PagesFitTheViewAndScrollWhenZoomedIn) {
    SwfViewState v;
    v.Reset(3);
    // A portrait page in a landscape view: fitted by height, centred across.
    ViewRect r = v.PageRect(800, 400, 1000, 2000);
    // The height sets the scale: 400 / 2000 = 0.2, so the width is 1000 * 0.2 = 200 and x is (800
    // - 200) / 2 = 300.
    EXPECT_EQ(r.width, 200);
    EXPECT_EQ(r.height, 400);
    EXPECT_EQ(r.x, 300);
    EXPECT_EQ(r.y, 0);
    // While the page fits, a scroll step turns the page.
    EXPECT_TRUE(v.UserScroll(1, 50, 800, 400, 1000, 2000));
    EXPECT_EQ(v.page(), 2);
    // Twice the size: scrolls down to the page's end first, then turns.
    v.SetZoom(200);
    r = v.PageRect(800, 400, 1000, 2000);
    EXPECT_EQ(r.height, 800);
    EXPECT_EQ(r.y, 0);
    // The page is 800 high in a view of 400, which leaves 400 to scroll. Eight steps of 50 use
    // that up and return false, because the page stays the same; the ninth turns it.
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(v.UserScroll(1, 50, 800, 400, 1000, 2000)) << i;
    EXPECT_EQ(v.PageRect(800, 400, 1000, 2000).y, -400);
    EXPECT_TRUE(v.UserScroll(1, 50, 800, 400, 1000, 2000));
    EXPECT_EQ(v.page(), 3);
    // A page reached going forward starts at its top, even though the last one was left at its
    // end.
    EXPECT_EQ(v.PageRect(800, 400, 1000, 2000).y, 0);
    // Back up: the previous page arrives at its end.
    EXPECT_TRUE(v.UserScroll(-1, 50, 800, 400, 1000, 2000));
    EXPECT_EQ(v.page(), 2);
    EXPECT_EQ(v.PageRect(800, 400, 1000, 2000).y, -400);
    // Dragging stays within the page.
    v.Pan(0, 1000, 800, 400, 1000, 2000);
    // The drag of 1000 from y = -400 would pull the page below the view's top, so it stops at 0.
    EXPECT_EQ(v.PageRect(800, 400, 1000, 2000).y, 0);
    // A view without width yields an empty rectangle.
    EXPECT_EQ(v.PageRect(0, 400, 1000, 2000).width, 0);
}

// Movies of pages in plain colours.
std::vector<uint8_t> ColourMovie(const std::vector<uint32_t>& colours) {
    std::vector<SwfPagePicture> pages;
    for (uint32_t c : colours) {
        // Every pixel of a page has the same colour, so one sampled pixel tells which page is on
        // screen.
        std::vector<uint32_t> px(40 * 60, c);
        SwfPagePicture page;
        EXPECT_TRUE(EncodeSwfPage(px.data(), 40, 60, 40, 400, 600, &page));
        pages.push_back(std::move(page));
    }
    return BuildSwfMovie(pages);
}

// Shows a red, a green and a blue page in a 300 by 300 control and collects its reports as
// "command argument" strings, so a test can compare the picture, the view state and the reports
// after each input.
class SwfViewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        viewer_.resize(300, 300);
        viewer_.on_fs_command = [this](const std::string& c, const std::string& a) {
            commands_.push_back(c + " " + a);
        };
        WriteBytes(dir_ / "three.swf", ColourMovie({0xffff0000, 0xff00ff00, 0xff0000ff}));
        viewer_.SetMovie(dir_ / "three.swf");
    }
    // Grabbing paints the control. The mask drops the alpha byte, so the opaque red 0xffff0000
    // compares as 0xff0000.
    QRgb Centre() { return viewer_.grab().toImage().pixel(150, 150) & 0xffffff; }
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent e(QEvent::KeyPress, key, mods);
        // sendEvent handles the event before it returns, so the result can be checked straight
        // away.
        QApplication::sendEvent(&viewer_, &e);
    }
    void Wheel(int delta, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        // The delta goes in as Qt's angle delta, where 120 is one notch of a common wheel; a
        // negative one moves forward through the movie.
        QWheelEvent e(QPointF(150, 150), QPointF(150, 150), QPoint(), QPoint(0, delta),
                      Qt::NoButton, mods, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&viewer_, &e);
    }

    // Members are initialised in the order they are declared, so below viewer_ this would come too
    // late.
    QApplication& app_ = TestApp();  // before any widget
    TempDir dir_;
    CShockwaveflash1 viewer_;
    std::vector<std::string> commands_;
};

// Moves that come in through SetVariable change the view but must not be reported back;
// on_fs_command is for the user's own moves.
TEST_F(SwfViewerTest, TheRoomPagesAndZoomsWithoutAnyReport) {
    ASSERT_FALSE(viewer_.Unreadable());
    EXPECT_EQ(viewer_.View().page_count(), 3);
    EXPECT_EQ(Centre(), 0xff0000u);
    const std::pair<const char*, int> rows[] = {{"2", 2}, {"3", 3}, {"9", 3}, {"0", 1},
                                                {"-4", 1}, {"2 ", 2}, {"abc", 1}};
    for (const auto& [value, page] : rows) {
        // Values are parsed first and then clamped: "abc" reads as 0 and so ends on page 1, while
        // "2 " is still 2.
        viewer_.SetVariable("vCurrentPage", value);
        EXPECT_EQ(viewer_.View().page(), page) << value;
    }
    viewer_.SetVariable("vCurrentPage", "3");
    EXPECT_EQ(Centre(), 0x0000ffu);
    viewer_.SetVariable("vCurrentZoom", "150");
    EXPECT_EQ(viewer_.View().zoom(), 150);
    viewer_.SetVariable("vcurrentpage", "1");  // names are exact
    EXPECT_EQ(viewer_.View().page(), 3);
    EXPECT_TRUE(commands_.empty());
}

TEST_F(SwfViewerTest, TheUsersPagingAndZoomingIsReportedOncePerChange) {
    Key(Qt::Key_PageDown);
    EXPECT_EQ(commands_, std::vector<std::string>{"onPageChanged 2"});
    EXPECT_EQ(Centre(), 0x00ff00u);
    Key(Qt::Key_Right);
    Key(Qt::Key_PageDown);  // already at the last page: nothing to report
    // At zoom 100 the whole page fits, so the wheel and the arrow keys turn pages instead of
    // scrolling. Here the last page is already shown and nothing happens.
    Wheel(-120);
    Key(Qt::Key_Up);
    Wheel(120);
    Key(Qt::Key_Left);
    Wheel(-60);  // half a notch does nothing yet
    Wheel(-60);
    // The eight inputs after the first report give four more reports: Right to 3, Up to 2, the
    // wheel to 1, and the two half notches together to 2. Left on page 1 adds none.
    EXPECT_EQ(commands_, (std::vector<std::string>{"onPageChanged 2", "onPageChanged 3",
                                                   "onPageChanged 2", "onPageChanged 1",
                                                   "onPageChanged 2"}));
    commands_.clear();
    Wheel(120, Qt::ControlModifier);
    Key(Qt::Key_Plus, Qt::ControlModifier);
    Key(Qt::Key_Minus, Qt::ControlModifier);
    Key(Qt::Key_Minus);  // without Ctrl: not a zoom
    EXPECT_EQ(commands_, (std::vector<std::string>{"onZoomChanged 110", "onZoomChanged 125",
                                                   "onZoomChanged 110"}));
    // The zoom keys and the wheel with Ctrl held leave the page alone.
    EXPECT_EQ(viewer_.View().page(), 2);
}

TEST_F(SwfViewerTest, MoviesItCannotReadShowTheErrorPage) {
    const std::vector<uint8_t> good = ColourMovie({0xffff0000, 0xff00ff00});
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() * 2 / 3))},
        {"garbage", Pattern(5000, 3)},
        {"empty", {}},
    };
    viewer_.SetUnreadableText(QStringLiteral("cannot show this document"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The row's name serves as both file name and trace label.
        WriteBytes(dir_ / row.name, row.bytes);
        viewer_.SetMovie(dir_ / row.name);
        EXPECT_TRUE(viewer_.Unreadable());
        EXPECT_EQ(viewer_.View().page_count(), 0);
        EXPECT_EQ(Centre(), 0xf5f5f5u);  // the error page, not a page of the movie
        // There is no page to turn to, so neither this key nor the variable below may cause a
        // report; the check after the loop covers every row.
        Key(Qt::Key_PageDown);
        viewer_.SetVariable("vCurrentPage", "2");
    }
    // A file that does not exist is treated like one that cannot be parsed.
    viewer_.SetMovie(dir_ / "missing.swf");
    EXPECT_TRUE(viewer_.Unreadable());
    EXPECT_TRUE(commands_.empty());

    // The blank movie and no movie are not errors.
    WriteBytes(dir_ / "blank.swf", BuildSwfMovie({}));
    // A well-formed movie with no pages shows plain white, which tells it from the grey error
    // page.
    viewer_.SetMovie(dir_ / "blank.swf");
    EXPECT_FALSE(viewer_.Unreadable());
    EXPECT_EQ(Centre(), 0xffffffu);
    viewer_.SetMovie("");
    EXPECT_FALSE(viewer_.Unreadable());
    // And a good movie shows again.
    viewer_.SetMovie(dir_ / "three.swf");
    // The unreadable state ends with the next movie that can be read.
    EXPECT_EQ(Centre(), 0xff0000u);
}

}  // namespace
