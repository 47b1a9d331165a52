/*
 * Checks the flat-look popup menu from its arithmetic up to a tracked popup. The first tests call
 * the measuring, layout, gradient and text-splitting functions directly, with no widget. The
 * MenuTest cases then build real menus, ask Layout() where the items lie and compare pixels of a
 * grabbed picture at those places, so the painting is held to the same rectangles as the
 * arithmetic. The last test drives TrackPopupMenu() with key events sent from inside its own event
 * loop. Widgets need the application object, which the fixture makes sure of before each case.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <memory>

#include "roomclient/controls/menuxp.h"
#include "roomclient/controls/menuxplayout.h"
#include "roomclient/qtcolour.h"
#include "support/qt/qt_app.h"

namespace {

// ---- arithmetic ------------------------------------------------------------------------

TEST(MenuMeasure, ItemSizesAsTheMenuAddsTheCheckWidthBack) {
    // LayoutMenu() adds the check width to every column, so the measured width has it taken off
    // beforehand. A text item with icon size 16 and text width 50 thus ends up 32 + 50 + 13 = 95
    // wide. The side bar measures no height because the layout stretches it.
    struct Case {
        MenuItemKind kind;
        int size, text_width, text_height;
        MenuItemSize want;
    } cases[] = {
        // Low font: icon size + 4 decides the height.
        {MenuItemKind::kText, 16, 50, 13, {2 * 16 + 50 + 12 + 1 - kMenuCheckWidth, 20}},
        // A tall font decides it.
        {MenuItemKind::kText, 16, 50, 25, {2 * 16 + 50 + 12 + 1 - kMenuCheckWidth, 25}},
        {MenuItemKind::kButton, 16, 0, 13, {20 + 1 - kMenuCheckWidth, 20}},
        {MenuItemKind::kButton, 32, 0, 13, {36 + 1 - kMenuCheckWidth, 36}},
        {MenuItemKind::kSideBar, 20, 0, 0, {20 + 1 - kMenuCheckWidth, 0}},
    };
    for (const Case& c : cases) {
        MenuItemSize s = MeasureMenuItem(c.kind, c.size, c.text_width, c.text_height);
        EXPECT_EQ(s.width, c.want.width) << static_cast<int>(c.kind) << " " << c.size;
        EXPECT_EQ(s.height, c.want.height) << static_cast<int>(c.kind) << " " << c.size;
    }
}

MenuLayoutInput Item(MenuItemKind kind, int width, int height, MenuBreak brk = MenuBreak::kNone) {
    return {kind, {width, height}, brk};
}

TEST(MenuLayout, PenWidthMenuStandsInASideBarAndFourColumnsOfFive) {
    std::vector<MenuLayoutInput> in;
    in.push_back(Item(MenuItemKind::kSideBar, 8, 0));
    // The break on the first button closes the side bar's column, so the bar stands alone; buttons
    // 5, 10 and 15 open the other columns.
    for (int i = 0; i < 20; ++i)
        in.push_back(Item(MenuItemKind::kButton, 8, 20, i % 5 == 0 ? MenuBreak::kColumn : MenuBreak::kNone));
    MenuLayout l = LayoutMenu(in, 13, 1);
    // Each entry is the index of a column's first item. A column is 8 + 13 = 21 wide with the
    // check width, and the frame of 1 is counted on both sides of the menu.
    ASSERT_EQ(l.columns, (std::vector<int>{0, 1, 6, 11, 16}));
    EXPECT_EQ(l.height, 2 + 5 * 20);
    EXPECT_EQ(l.width, 2 + 5 * 21);
    // The side bar spans the whole height whatever it measured.
    EXPECT_EQ(l.items[0].x, 1);
    EXPECT_EQ(l.items[0].y, 1);
    EXPECT_EQ(l.items[0].height, 100);
    EXPECT_EQ(l.items[0].width, 21);
    // Item 306 (the seventh button) is the second of the second column.
    const MenuRect& seventh = l.items[7];
    // Index 7 is the seventh button because the side bar is item 0. Its left edge lies after the
    // frame and two columns, at 43, and its top after the frame and one button, at 21.
    EXPECT_EQ(seventh.x, 1 + 21 + 21);
    EXPECT_EQ(seventh.y, 1 + 20);
    EXPECT_EQ(l.ItemAt(seventh.x + 3, seventh.y + 3), 7);
    // The corner belongs to the frame, so it hits no item.
    EXPECT_EQ(l.ItemAt(0, 0), -1);
}

TEST(MenuLayout, ColumnsTakeTheirWidestItemSeparatorsAndBarBreaks) {
    std::vector<MenuLayoutInput> in = {
        Item(MenuItemKind::kText, 40, 20),
        Item(MenuItemKind::kSeparator, 0, 0),
        Item(MenuItemKind::kText, 70, 22),
        Item(MenuItemKind::kText, 30, 20, MenuBreak::kBar),
    };
    MenuLayout l = LayoutMenu(in, 10, 1);
    ASSERT_EQ(l.columns.size(), 2u);
    // The narrower item gets the column's full width too, 70 + 10, so the highlight and the hit
    // area reach across the column.
    EXPECT_EQ(l.items[0].width, 80);  // the widest item plus the check width
    EXPECT_EQ(l.items[1].y, 21);
    EXPECT_EQ(l.items[1].height, kMenuSeparatorHeight);
    EXPECT_EQ(l.items[2].y, 21 + kMenuSeparatorHeight);
    ASSERT_EQ(l.bar_lines.size(), 1u);
    // A bar break leaves room for its line between the columns, and the new column starts again at
    // the top.
    EXPECT_EQ(l.items[3].x, 1 + 80 + kMenuBarBreakWidth);
    EXPECT_EQ(l.items[3].y, 1);
    // The tallest column decides the height: the first holds two items and a separator, the second
    // only one item.
    EXPECT_EQ(l.height, 2 + 20 + kMenuSeparatorHeight + 22);
    // A break on the very first item opens no empty column.
    MenuLayout first = LayoutMenu({Item(MenuItemKind::kText, 10, 20, MenuBreak::kColumn)}, 10, 1);
    EXPECT_EQ(first.columns.size(), 1u);
}

TEST(MenuSideBar, GradientRunsFromBottomToTopAndTheTopRowIsTheTopColour) {
    // A ColorRef keeps blue in its high byte and red in its low byte, so 0xFF0000 is blue.
    const ColorRef blue = 0xFF0000, black = 0;
    auto table = SideBarGradient(blue, black);
    EXPECT_EQ(table[0], blue);
    EXPECT_EQ(table[255], black);
    EXPECT_EQ(table[128], MakeColorRef(0, 0, 127));  // 255 - 255 * 128 / 255 rounded
    // Rows count from the bottom, and the entry is row * 256 / height cut to a whole number: 99 *
    // 256 / 100 gives 253, and 511 * 256 / 512 gives 255. A height of 0 yields entry 0 instead of
    // a division by zero.
    struct Row {
        int row, height, entry;
    } rows[] = {{0, 100, 0}, {50, 100, 128}, {99, 100, 253}, {511, 512, 255}, {599, 600, 255},
                {0, 0, 0}};
    for (const Row& r : rows)
        EXPECT_EQ(SideBarRowEntry(r.row, r.height), r.entry) << r.row << "/" << r.height;
}

TEST(MenuText, ATabSplitsTheTextUnlessItComesFirst) {
    MenuTextParts both = SplitMenuText(u"Copy\tCtrl+C");
    EXPECT_EQ(both.left, u"Copy");
    EXPECT_TRUE(both.has_right);
    EXPECT_EQ(both.right, u"Ctrl+C");
    MenuTextParts plain = SplitMenuText(u"Dismiss");
    EXPECT_EQ(plain.left, u"Dismiss");
    EXPECT_FALSE(plain.has_right);
    // With the tab in first place there is neither a left nor a right part, so the shortcut text
    // is not shown on its own.
    MenuTextParts leading = SplitMenuText(u"\tCtrl+C");
    EXPECT_TRUE(leading.left.empty());
    EXPECT_FALSE(leading.has_right);
}

// ---- the menu ---------------------------------------------------------------------------

int g_deleted = 0;
// Counts its own destruction, which shows that items held by the menu as base class pointers are
// destroyed through the virtual destructor.
struct CountedText : CMenuXPText {
    using CMenuXPText::CMenuXPText;
    ~CountedText() override { ++g_deleted; }
};

class MenuTest : public ::testing::Test {
protected:
    void SetUp() override { TestApp(); }

    // sendEvent() delivers at once, so ActiveItem() is already up to date when this returns.
    static void Hover(CMenuXP& menu, QPoint at) {
        QMouseEvent move(QEvent::MouseMove, QPointF(at), menu.mapToGlobal(QPointF(at)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&menu, &move);
    }
    static QColor At(const QImage& shot, QPoint p) { return shot.pixelColor(p); }
};

TEST_F(MenuTest, DeletingTheMenuDeletesEveryItem) {
    // The counter is shared by the whole process, so it is set back before the menu is built.
    g_deleted = 0;
    {
        auto menu = std::make_unique<CMenuXP>();
        menu->AppendXPMenuItem(std::make_unique<CountedText>("a", 300));
        menu->AppendSeparator();
        menu->AppendXPMenuItem(std::make_unique<CountedText>("b", 301));
        EXPECT_EQ(menu->ItemCount(), 3);
    }
    // The menu held three items, but the separator is not a CountedText and does not count.
    EXPECT_EQ(g_deleted, 2);
}

TEST_F(MenuTest, SideBarMenuLaysItsButtonsInColumnsAndPaintsTheGradient) {
    CMenuXP menu;
    menu.SetRoomColours();
    menu.AppendXPMenuItem(std::make_unique<CMenuXPSideBar>("width"));
    menu.SetSideBarColours(0xFF0000, 0);
    for (int w = 1; w <= 20; ++w) {
        // The flag applies to the next item appended and must be cleared by that append; if it
        // stayed set, each button would open a column and the count of five below would fail.
        if ((w - 1) % 5 == 0) menu.column_break = true;
        menu.AppendXPMenuItem(std::make_unique<CMenuXPButton>(140 + w, 299 + w));
    }
    EXPECT_FALSE(menu.IsItemEnabled(0));
    MenuLayout l = menu.Layout();
    ASSERT_EQ(l.columns.size(), 5u);
    EXPECT_EQ(l.items[0].height, l.height - 2 * kMenuFrame);
    // The buttons use the pictures 141 to 160, so 161 is the first number past them and gives a
    // null icon.
    EXPECT_FALSE(LoadMenuIcon(147).isNull());
    EXPECT_TRUE(LoadMenuIcon(161).isNull());

    // The menu is never shown here, so it must be given its size before the grab, or the picture
    // would not match the layout.
    menu.resize(menu.sizeHint());
    QImage shot = menu.grab().toImage();
    const MenuRect bar = l.items[0];
    EXPECT_EQ(ToColorRef(At(shot, {bar.x, bar.y + bar.height - 1})), 0xFF0000u);  // bottom: blue
    const QColor top = At(shot, {bar.x, bar.y});
    // The last row does not quite reach the end of the table: in a bar 100 rows high it takes
    // entry 253, which still has a blue of 2.
    EXPECT_LT(top.blue(), 8);  // near the top colour (black)
    // Buttons stand on the icon column's colour (the system's) with the menu colour beyond.
    const MenuRect b = l.items[7];
    EXPECT_EQ(ToColorRef(At(shot, {b.x + 1, b.y + 1})), menu.icon_column);
    EXPECT_EQ(ToColorRef(At(shot, {b.x + b.width - 1, b.y + 1})), MakeColorRef(242, 242, 242));
}

TEST_F(MenuTest, CheckedItemsSelectionAndGreyedItemsDrawAsTheFlatLookGivesThem) {
    CMenuXP menu;
    menu.SetRoomColours();
    menu.AppendXPMenuItem(std::make_unique<CMenuXPText>("Page one", 300));
    menu.AppendXPMenuItem(std::make_unique<CMenuXPText>("Page two", 301));
    menu.AppendXPMenuItem(std::make_unique<CMenuXPText>("Dismiss", 302));
    ASSERT_TRUE(menu.CheckMenuItem(300, true));
    ASSERT_TRUE(menu.EnableMenuItem(302, false));
    // No item has this id, so the call reports failure.
    EXPECT_FALSE(menu.CheckMenuItem(999, true));
    menu.resize(menu.sizeHint());
    const MenuLayout l = menu.Layout();
    const QColor selection = ToQColor(menu.selection);
    const QColor back = ToQColor(menu.background);

    // Checked, not selected: a selection-coloured, black-framed square at the left.
    QImage shot = menu.grab().toImage();
    const MenuRect checked = l.items[0];
    EXPECT_EQ(At(shot, {checked.x, checked.y}), QColor(Qt::black));
    EXPECT_EQ(At(shot, {checked.x + 1, checked.y + 1}), selection);
    // The check square is as wide as the item is high, so 4 pixels beyond that width the plain
    // menu colour must show.
    EXPECT_EQ(At(shot, {checked.x + checked.height + 4, checked.y + 1}), back);

    // Selected: the whole item is selection-coloured and framed.
    Hover(menu, {l.items[1].x + 30, l.items[1].y + 5});
    EXPECT_EQ(menu.ActiveItem(), 1);
    shot = menu.grab().toImage();
    const MenuRect sel = l.items[1];
    EXPECT_EQ(At(shot, {sel.x + sel.width - 1, sel.y + sel.height - 1}), QColor(Qt::black));
    EXPECT_EQ(At(shot, {sel.x + sel.width - 2, sel.y + 1}), selection);

    // Greyed and selected: the menu colour, no frame.
    Hover(menu, {l.items[2].x + 30, l.items[2].y + 5});
    // A greyed item still becomes the active one under the mouse; only its drawing ignores the
    // selection.
    EXPECT_EQ(menu.ActiveItem(), 2);
    shot = menu.grab().toImage();
    const MenuRect grey = l.items[2];
    EXPECT_EQ(At(shot, {grey.x, grey.y}), ToQColor(menu.icon_column));
    EXPECT_EQ(At(shot, {grey.x + grey.width - 1, grey.y}), back);
    EXPECT_EQ(At(shot, {grey.x + grey.width - 2, grey.y + 1}), back);
}

TEST_F(MenuTest, TrackingReturnsTheChosenCommandAndNothingForGreyedOrDismissed) {
    auto run = [](const std::vector<int>& keys, bool grey_second) {
        CMenuXP menu;
        menu.SetRoomColours();
        menu.AppendXPMenuItem(std::make_unique<CMenuXPText>("on", 400));
        menu.AppendXPMenuItem(std::make_unique<CMenuXPText>("off", 401));
        if (grey_second) menu.EnableMenuItem(401, false);
        int signalled = 0;
        QObject::connect(&menu, &CMenuXP::commandChosen, [&](int id) { signalled = id; });
        // TrackPopupMenu() blocks in its own event loop, so the keys are scheduled beforehand and
        // arrive once that loop runs. The key list is copied into the callback; the menu can be
        // held by reference because it outlives the call.
        QTimer::singleShot(0, &menu, [&menu, keys] {
            // The popup takes the size of its own layout.
            EXPECT_EQ(menu.size(), menu.sizeHint());
            // QRect's bottom edge is the last row inside, 299 here, so one is added to reach the
            // point the popup was aligned to.
            EXPECT_EQ(menu.geometry().bottomLeft() + QPoint(0, 1), QPoint(100, 300));
            for (int k : keys) {
                QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
                QApplication::sendEvent(&menu, &press);
            }
            // Return on a greyed item leaves the menu open, and without this close the tracking
            // loop would never end.
            if (menu.isVisible()) menu.close();
        });
        const int chosen = menu.TrackPopupMenu(QPoint(100, 300), CMenuXP::kAlignBottomLeft);
        // A chosen command must be signalled with the same id that is returned; when 0 comes back,
        // the signal is not compared.
        EXPECT_EQ(chosen == 0 ? 0 : signalled, chosen);
        return chosen;
    };
    // No item is active at first, so the first Down goes to the first item and the second Down to
    // 401.
    EXPECT_EQ(run({Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}, false), 401);
    EXPECT_EQ(run({Qt::Key_Down, Qt::Key_Return}, false), 400);
    // The second Down stops on the greyed item instead of skipping it, so Return chooses nothing
    // and the result is 0.
    EXPECT_EQ(run({Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}, true), 0);
    EXPECT_EQ(run({Qt::Key_Down, Qt::Key_Escape}, false), 0);
}

}  // namespace
