/*
 * Checks a sortable list at two levels: plain functions for sort state, row order, header arrow
 * and background tiles run on numbers alone, and a fixture then drives a shown TListViewEx with
 * mouse events and grabs its pixels. The fixture fills rows, clicks header sections and reads a
 * column back as one joined string, so a whole row order compares at once. The sort state carries
 * over from click to click, so the order of steps within a test is part of what it expects.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <QPainter>
#include <QScrollBar>
#include <memory>
#include <string>
#include <vector>

#include "dirclient/controls/listviewex.h"
#include "dirclient/controls/listviewexlogic.h"
#include "events.h"
#include "support/qt/qt_app.h"

namespace {

TEST(ListSort, HeaderClicksPickColumnAndDirection) {
    struct Case {
        std::vector<int> clicks;
        int column;
        bool ascending;
    };
    // Only the state after the last click is compared. In the final case column 1 runs descending,
    // then ascending; column 4 takes over ascending, flips to descending on its second click and
    // back to ascending on its third.
    const Case cases[] = {
        {{0}, 0, true},           // the first sort of column 0 runs ascending
        {{3}, 3, false},          // of any other column descending
        {{3, 3}, 3, true},        // the same column again reverses
        {{0, 0}, 0, false},
        {{0, 2}, 2, true},        // another column keeps the last direction
        {{1, 1, 4, 4, 4}, 4, true},
    };
    for (const auto& c : cases) {
        ListSortState s;
        bool last = false;
        // Click returns the direction it has just chosen, which must agree with what Ascending()
        // reports afterwards.
        for (int col : c.clicks) last = s.Click(col);
        EXPECT_EQ(s.Column(), c.column);
        EXPECT_EQ(s.Ascending(), c.ascending);
        EXPECT_EQ(last, c.ascending);
    }
}

// The result lists row indexes, here with ties in the pairs 1 and 4, 2 and 5, 0 and 3. The
// descending order is not the ascending one read backwards: that would give 3, 0, 5, 2, 4, 1 and
// turn every tie round.
TEST(ListSort, EqualRowsKeepTheirOrderBothWays) {
    const std::vector<std::string> keys = {"b", "", "a", "b", "", "a"};
    auto cmp = [&](size_t x, size_t y) { return keys[x].compare(keys[y]); };
    EXPECT_EQ(SortedRowOrder(keys.size(), true, cmp), (std::vector<size_t>{1, 4, 2, 5, 0, 3}));
    EXPECT_EQ(SortedRowOrder(keys.size(), false, cmp), (std::vector<size_t>{0, 3, 2, 5, 1, 4}));
    EXPECT_TRUE(SortedRowOrder(0, true, cmp).empty());
}

TEST(ListHeader, ArrowPointsUpWhenAscending) {
    // Caption 30 wide in an item from x 100, y 0 to 20: the arrow starts at 100 + 30 + 15.
    using L = HeaderArrowLine;
    // The three lines chain into a closed triangle, each starting where the one before ends: 8
    // wide, from y 5 to 15, with its tip at x 149. Turning the direction swaps the y values and
    // the flag of the flat side; the flag stays true on the right slope and false on the left one.
    EXPECT_EQ(HeaderArrowLines(100, 0, 20, 30, true),
              (std::array<L, 3>{L{145, 15, 153, 15, true}, L{153, 15, 149, 5, true},
                                L{149, 5, 145, 15, false}}));
    EXPECT_EQ(HeaderArrowLines(100, 0, 20, 30, false),
              (std::array<L, 3>{L{145, 5, 153, 5, false}, L{153, 5, 149, 15, true},
                                L{149, 15, 145, 5, false}}));
}

TEST(ListBackground, TilePlansForOddSizesAndEmptyPictures) {
    struct Case {
        const char* name;
        int ox, oy, w, h, cw, ch;
        TilePlan want;
    };
    // The last two numbers say how far into the picture the first tile starts. For "scrolled" the
    // origin lies 11 left and 9 above the client, so a 3 by 5 picture starts at 11 % 3 = 2 and 9 %
    // 5 = 4. An origin inside the client moves the start there with no offset. A left origin equal
    // to the client width already counts as past it and gives the default plan, as do sizes of
    // zero or less.
    const Case cases[] = {
        {"at the top", 0, -2, 7, 3, 100, 50, {true, 0, 0, 100, 50, 0, 2}},
        {"scrolled", -11, -9, 3, 5, 100, 50, {true, 0, 0, 100, 50, 2, 4}},
        {"one pixel", -5, -3, 1, 1, 10, 10, {true, 0, 0, 10, 10, 0, 0}},
        {"bigger than the client", -1, -2, 400, 300, 100, 50, {true, 0, 0, 100, 50, 1, 2}},
        {"origin inside", 6, 4, 7, 3, 100, 50, {true, 6, 4, 100, 50, 0, 0}},
        {"far down a long list", -100, -2000000002, 7, 13, 100, 50,
         {true, 0, 0, 100, 50, 2, 2000000002 % 13}},
        {"origin past the client", 100, 0, 7, 3, 100, 50, {}},
        {"zero wide", 0, -2, 0, 3, 100, 50, {}},
        {"zero high", 0, -2, 7, 0, 100, 50, {}},
        {"negative size", 0, -2, -7, 3, 100, 50, {}},
        {"no client", 0, -2, 7, 3, 0, 0, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlanBackgroundTiles(c.ox, c.oy, c.w, c.h, c.cw, c.ch), c.want) << c.name;
}

class ListViewExTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        // Text order depends on the locale, so it is pinned here; otherwise the expected orders
        // would vary with the machine running the tests.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        list_ = std::make_unique<TListViewEx>();
        list_->resize(700, 200);
        list_->setFocusPolicy(Qt::NoFocus);  // no focus frame in the pictures
        list_->setHeaderLabels({"meeting name", "start time", "state", "operation",
                                "participants", "host"});
        list_->show();
    }
    // The default locale belongs to the whole process, so later tests would inherit the American
    // one without this.
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    // Constructing the item with the list as parent appends it and makes the list its owner, so
    // the returned pointer must not be deleted. Fewer cells than columns are allowed; a missing
    // one reads as empty text.
    QTreeWidgetItem* Row(const QStringList& cells) {
        auto* item = new QTreeWidgetItem(list_.get(), cells);
        return item;
    }
    // The rows are picked for their edge cases: two names differ only in case, and "Board" and
    // "audit" share a start time, which shows whether equal rows keep their order.
    void FillMeetings() {
        Row({"weekly", "2024-03-01 09:00", "normal", "modify", "manage", "li"});
        Row({"Board", "2024-01-15 14:00", "locked", "modify", "manage", "Zhang"});
        Row({"board", "2024-02-20 10:00", "normal", "modify", "manage"});  // no host
        Row({"audit", "2024-01-15 14:00", "normal", "modify", "manage", "wang"});
    }
    std::string Column(int c) const {
        QStringList out;
        for (int i = 0; i < list_->topLevelItemCount(); ++i)
            out << list_->topLevelItem(i)->text(c);
        return out.join(",").toStdString();
    }
    // Aims at the middle of the section, away from the edges where a press would begin a column
    // resize. The header is a scroll area too, so its viewport is what takes the mouse.
    void ClickHeader(int column) {
        auto* header = list_->header();
        const int x = header->sectionViewportPosition(column) + header->sectionSize(column) / 2;
        SendClick(header->viewport(), {x, 5});
    }

    std::unique_ptr<TListViewEx> list_;
};

TEST_F(ListViewExTest, HeaderClicksSortByEachColumn) {
    FillMeetings();
    struct Step {
        int column;
        std::string names;
    };
    // Case-sensitive collation puts lower case first within a letter; the missing host
    // sorts as the empty text; equal times keep their order.
    const Step steps[] = {
        {0, "audit,board,Board,weekly"},
        {0, "weekly,Board,board,audit"},
        {5, "Board,audit,weekly,board"},  // descending, as column 0 last ran
        {5, "board,weekly,audit,Board"},
        {1, "audit,Board,board,weekly"},
        {1, "weekly,board,audit,Board"},
        {2, "weekly,board,audit,Board"},  // descending: normal before locked
    };
    for (const auto& s : steps) {
        ClickHeader(s.column);
        EXPECT_EQ(list_->SortColumn(), s.column);
        EXPECT_EQ(Column(0), s.names) << "after a click on column " << s.column;
    }
}

TEST_F(ListViewExTest, CompareItemsFollowsTheDirection) {
    auto* a = Row({"a"});
    auto* b = Row({"B", "x"});
    list_->SortByColumn(0);  // ascending
    // A plain byte comparison would put "B" (66) before "a" (97); the negative result shows that
    // letters are collated by locale.
    EXPECT_LT(list_->CompareItems(a, b, 0), 0);
    EXPECT_LT(list_->CompareItems(a, b, 1), 0);  // a's missing cell is the empty text
    list_->SortByColumn(0);  // descending
    // The sign itself flips with the direction, so a caller gets display order without reversing
    // anything. Equal items stay at 0 either way.
    EXPECT_GT(list_->CompareItems(a, b, 0), 0);
    EXPECT_EQ(list_->CompareItems(a, a, 0), 0);
}

TEST_F(ListViewExTest, SortKeepsSelectionCurrentAndChecks) {
    FillMeetings();
    // This is "Board", the second row added. Ascending names run audit, board, Board, weekly, so
    // it moves from index 1 to 2. The sort has to move the same item object: the pointer is used
    // again afterwards, and the check mark lives in the item.
    auto* board = list_->topLevelItem(1);
    board->setCheckState(0, Qt::Checked);
    list_->setCurrentItem(board);
    list_->SortByColumn(0);
    EXPECT_EQ(list_->currentItem(), board);
    EXPECT_TRUE(board->isSelected());
    EXPECT_EQ(list_->selectedItems().size(), 1);
    EXPECT_EQ(board->checkState(0), Qt::Checked);
    EXPECT_EQ(list_->indexOfTopLevelItem(board), 2);
}

TEST_F(ListViewExTest, LinkCellsAnswerLeftClicks) {
    FillMeetings();
    list_->SetLinkColumns({3, 4});
    std::vector<std::pair<QTreeWidgetItem*, int>> clicks;
    list_->OnLinkClick = [&](QTreeWidgetItem* item, int column) {
        clicks.push_back({item, column});
    };
    auto cell = [&](int row, int column) {
        return list_->visualItemRect(list_->topLevelItem(row)).top() + 2;
    };
    // Gives a viewport point 4 pixels in from the cell's left edge and 2 below its top, following
    // the current scroll position.
    auto at = [&](int row, int column) {
        return QPoint(list_->header()->sectionViewportPosition(column) + 4, cell(row, column));
    };
    auto* viewport = list_->viewport();
    SendClick(viewport, at(1, 3));
    SendClick(viewport, at(2, 4));
    SendClick(viewport, at(2, 0));                   // not a link column
    SendClick(viewport, at(0, 3), Qt::RightButton);  // not a left click
    // The x still lies in link column 3, so only the lack of an item at that height can keep the
    // handler from running.
    SendClick(viewport, {at(0, 3).x(), viewport->height() - 3});  // below every item
    // Stops the test on a wrong count, as the lines below index both entries.
    ASSERT_EQ(clicks.size(), 2u);
    EXPECT_EQ(clicks[0], std::make_pair(list_->topLevelItem(1), 3));
    EXPECT_EQ(clicks[1], std::make_pair(list_->topLevelItem(2), 4));
}

TEST_F(ListViewExTest, LinkCellsAreDrawnBlue) {
    FillMeetings();
    list_->SetLinkColumns({3});
    const QImage shot = list_->viewport()->grab().toImage();
    // Counts clearly blue pixels in the first row's cell of a column. The limits leave out black
    // text, white background and the paler blends at glyph edges, so a handful of hits is enough
    // to prove blue text. The cell is taken from y 0, which holds while the list is not scrolled
    // down.
    auto blue_in = [&](int column) {
        const QRect cell(list_->header()->sectionViewportPosition(column), 0,
                         list_->header()->sectionSize(column),
                         list_->visualItemRect(list_->topLevelItem(0)).height());
        int blue = 0;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c.blue() > 150 && c.red() < 100 && c.green() < 100) ++blue;
            }
        return blue;
    };
    EXPECT_GT(blue_in(3), 5);
    EXPECT_EQ(blue_in(0), 0);
    EXPECT_EQ(blue_in(4), 0);
}

// Tiles the picture exactly as a plain walk from the first item's position would.
QImage ReferenceTiles(const QImage& picture, int x0, int y0, QSize client, QColor under) {
    QImage out(client, QImage::Format_RGB32);
    out.fill(under);
    QPainter p(&out);
    // The start must be at or before the corner, or a strip of the fill colour stays uncovered.
    // The picture needs a width and height above zero, or the loops would never advance. Tiles
    // reaching past the client are clipped by the painter.
    for (int y = y0; y <= client.height(); y += picture.height())
        for (int x = x0; x <= client.width(); x += picture.width()) p.drawImage(x, y, picture);
    return out;
}

TEST_F(ListViewExTest, BackgroundTilesFollowTheFirstItemForOddPictureSizes) {
    // Scrolling by item would move whole rows and columns; offsets of 7 and 11 pixels need
    // per-pixel mode.
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Six sections of 120 make 720, wider than the 700 of the list, so the horizontal bar has room
    // for the value 11.
    for (int c = 0; c < 6; ++c) list_->header()->resizeSection(c, 120);
    for (int i = 0; i < 40; ++i) Row({});  // empty rows: only the picture shows
    QApplication::processEvents();          // the view lays its rows out and sets its ranges
    list_->verticalScrollBar()->setValue(7);
    list_->horizontalScrollBar()->setValue(11);
    const QSize sizes[] = {{3, 5}, {7, 1}, {1, 1}, {13, 11}, {500, 300}};
    for (QSize size : sizes) {
        QImage picture(size, QImage::Format_RGB32);
        // Neighbouring pixels get different colours, such as (37, 0, 11) at (1, 0) and (0, 53, 11)
        // at (0, 1), so a tile shifted by one pixel shows up as a mismatch.
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                picture.setPixel(x, y, qRgb(x * 37 % 256, y * 53 % 256, (x + y) * 11 % 256));
        list_->SetBackPicture(picture);
        const QRect first = list_->visualItemRect(list_->topLevelItem(0));
        EXPECT_EQ(first.left(), -11);
        EXPECT_EQ(first.top(), -7);
        const QImage shot = list_->viewport()->grab().toImage().convertToFormat(
            QImage::Format_RGB32);
        // Tiling starts two pixels above the first row, hence -7 - 2 = -9, while across it starts
        // exactly at the row's left edge, -11.
        const QImage want = ReferenceTiles(picture, -11, -9, shot.size(), Qt::black);
        // Mismatches are summed so that a bad tile gives one failure per picture size instead of
        // one for each pixel.
        int wrong = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) wrong += shot.pixel(x, y) != want.pixel(x, y);
        EXPECT_EQ(wrong, 0) << size.width() << "x" << size.height();
    }
    list_->SetBackPicture(QImage());  // a plain list again
    EXPECT_EQ(list_->viewport()->grab().toImage().pixelColor(5, 5),
              list_->palette().color(QPalette::Base));
}

TEST_F(ListViewExTest, EmptyListTilesFromTheCorner) {
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    picture.setPixel(0, 0, qRgb(0, 0, 255));
    list_->SetBackPicture(picture);
    const QImage shot = list_->viewport()->grab().toImage();
    // With no first item the origin is (0, 0) itself, without the two-pixel lift. The blue pixel
    // of the 4 by 4 picture therefore repeats at multiples of 4, such as (8, 4), and its right
    // neighbour is red.
    EXPECT_EQ(shot.pixelColor(0, 0), QColor(0, 0, 255));
    EXPECT_EQ(shot.pixelColor(8, 4), QColor(0, 0, 255));
    EXPECT_EQ(shot.pixelColor(9, 4), QColor(Qt::red));
}

TEST_F(ListViewExTest, HeaderFontIsTheHeadersOwn) {
    QFont f("Sans");
    f.setPixelSize(11);
    list_->SetHeaderFont(f);
    // Both the getter and the real header are asked, so a font that was stored but not applied
    // would fail.
    EXPECT_EQ(list_->HeaderFont(), f);
    EXPECT_EQ(list_->header()->font().pixelSize(), 11);
    f.setPixelSize(20);  // a copy
    EXPECT_EQ(list_->HeaderFont().pixelSize(), 11);
}

}  // namespace
