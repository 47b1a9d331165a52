// The whiteboard's control bar with the shipped skin: tools, colour, sizes, switches, the
// pen-width menu, and who may clear.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>

#include "roomclient/controlid.h"
#include "roomclient/controls/colorpicker.h"
#include "roomclient/controls/menuxp.h"
#include "roomclient/panels/whiteboard/ctlboard.h"
#include "roomclient/panels/whiteboard/penwidthmenu.h"
#include "roomclient/panels/whiteboard/wbtextindlg.h"
#include "roomclient/panels/whiteboard/whiteboardpanel.h"
#include "roomclient/skin/imagecache.h"
#include "roommodels/support/boardfakes.h"
#include "support/qt/qt_app.h"

namespace {

// Drives the whiteboard's control bar by button clicks, combo box signals and menu commands, then
// reads the outcome from the model, the text box and a recording sender. Each test starts with a
// Bar, which joins a fake room, a model, a board and the control bar in one shown window. Outgoing
// operations collect in out.sent, so a test counts them there. Message boxes and popup menus hold
// up the click that opens them, so their answers are queued on a zero timer before that click.
const std::string kUi = std::string(KATO_PROG_DIR) + "/ui";

// Members are built from top to bottom and destroyed in reverse. The window therefore goes first
// and takes its child widgets with it, while the model and cache they refer to are still alive.
struct Bar {
    QApplication& app = TestApp();  // before the first widget
    FakeBoardRoom room;
    RecordingBoardSender out;
    WhiteboardModel model{room, out};
    ImageCache cache;
    QWidget window;
    CWhiteBoard* board;
    CCtlboard* bar;

    Bar() {
        cache.Load(kUi);
        WhiteboardContext context;
        context.skin_folder = kUi;
        context.cache = &cache;
        // Returns the key itself behind a prefix, so a test can tell which phrase was asked for
        // without a language file.
        context.text = [](const char* key) { return std::string("text:") + key; };
        board = new CWhiteBoard(&window, model, context);
        board->setGeometry(0, 32, 640, 400);
        bar = new CCtlboard(&window, context);
        bar->setGeometry(0, 0, 640, 32);
        bar->SetBoard(board);
        bar->SetRoom(&room);
        window.resize(640, 432);
        window.show();
    }
    // click() runs the button's handlers before it returns, so the result can be checked on the
    // next line. A failed ASSERT leaves only this function, and the test goes on.
    void Click(int id) {
        auto* button = qobject_cast<QPushButton*>(FindControl(bar, id));
        ASSERT_NE(button, nullptr) << id;
        button->click();
    }
    bool Down(int slot) const { return SkinButtonDown(slot, bar->Buttons()); }
    // Draws through the model, without mouse events: one line from (1,1) to (5,5). The sent list
    // is emptied afterwards, so later counts hold only what the test itself causes.
    void DrawSomething() {
        model.SetTool(2);
        model.Press({1, 1});
        model.Release({5, 5});
        out.sent.clear();
    }
};

// Answers the next modal message box with `button` and keeps what it showed.
struct BoxAnswer {
    QString title, text;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool shown = false;

    // Call this before the click that opens the box. The click does not return while the box is
    // open, and the zero timer fires inside the box's own event loop. The timer keeps a pointer to
    // this object, which must live until then; if no box is found, shown stays false.
    void Arm(QMessageBox::StandardButton button) {
        QTimer::singleShot(0, [this, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            shown = true;
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            default_button = box->standardButton(box->defaultButton());
            // This ends the box, so everything to be checked is copied out of it first.
            box->button(button)->click();
        });
    }
};

}  // namespace

TEST(WhiteboardControlBar, ToolButtonsSelectTheToolAndStayPressed) {
    Bar b;
    // Slots do not follow the tool numbers: the pointer is tool 0 but slot 7, while the pencil is
    // tool 1 and slot 0.
    struct Row {
        int id, tool, slot;
    } rows[] = {
        {CCtlboard::kPointerId, 0, 7}, {CCtlboard::kPencilId, 1, 0}, {CCtlboard::kLineId, 2, 1},
        {CCtlboard::kRectId, 3, 2},    {CCtlboard::kCircleId, 4, 3}, {CCtlboard::kTextId, 5, 4},
    };
    for (const Row& r : rows) {
        b.Click(r.id);
        EXPECT_EQ(static_cast<int>(b.model.Tool()), r.tool) << r.id;
        // Looks at all six slots after each click. After the line button, slot 1 must be down and
        // the other five up, which shows that the previous tool was released.
        for (const Row& other : rows) EXPECT_EQ(b.Down(other.slot), other.id == r.id) << r.id;
    }
    // The eraser is not offered.
    EXPECT_FALSE(FindControl(b.bar, CCtlboard::kEraserId)->isVisible());
    EXPECT_TRUE(FindControl(b.bar, CCtlboard::kPencilId)->isVisible());
}

TEST(WhiteboardControlBar, ColourWidthAndTextSettingsReachTheBoard) {
    Bar b;
    // Colour entry 12: index 12, typed text in blue.
    ASSERT_EQ(b.bar->ColourBox().count(), 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(b.bar->ColourBox().ItemColor(i), BoardPalette[i]);
    EXPECT_EQ(b.bar->ColourBox().currentIndex(), 0);
    // Emitting the signal directly runs the bar's handler as a user's choice would, without
    // opening the list.
    b.bar->ColourBox().activated(12);
    EXPECT_EQ(b.model.ColorIndex(), 12);
    EXPECT_EQ(b.board->TextBox().TextColor(), MakeColorRef(0, 0, 255));

    // Width 7 is command 306.
    b.bar->OnCommand(306);
    EXPECT_EQ(b.model.PenWidth(), 7);
    b.bar->OnCommand(319);
    // The width is the command less 299, so 306 gives 7 and 319 gives 20, the widest.
    EXPECT_EQ(b.model.PenWidth(), 20);

    // Sizes 15 to 98, 20 chosen at start; entry 0 is 15, entry 83 is 98.
    QComboBox& sizes = b.bar->SizeBox();
    // Entry i stands for size 15 + i: 98 - 15 + 1 makes 84 entries, and the starting size 20 is
    // entry 5.
    ASSERT_EQ(sizes.count(), 84);
    EXPECT_EQ(sizes.currentText(), "20");
    sizes.activated(0);
    EXPECT_EQ(b.board->TextBox().FontSize(), 15);
    sizes.activated(83);
    EXPECT_EQ(b.board->TextBox().FontSize(), 98);

    // A face from the list goes to the board and the text box.
    QComboBox& faces = b.bar->FaceBox();
    ASSERT_GT(faces.count(), 0);
    faces.activated(0);
    EXPECT_EQ(b.model.Face(), faces.itemText(0).toStdString());
    EXPECT_EQ(b.board->TextBox().Face(), b.model.Face());

    // Bold twice: on, then off, with the pressed look following.
    b.Click(CCtlboard::kBoldId);
    EXPECT_TRUE(b.model.Style() & proto::kBoardBold);
    EXPECT_TRUE(b.Down(CCtlboard::kBoldSlot));
    // Italic goes on between the two bold clicks, so that turning bold off would show up if it
    // cleared the other style bits as well.
    b.Click(CCtlboard::kItalicId);
    b.Click(CCtlboard::kBoldId);
    EXPECT_FALSE(b.model.Style() & proto::kBoardBold);
    EXPECT_FALSE(b.Down(CCtlboard::kBoldSlot));
    EXPECT_TRUE(b.Down(CCtlboard::kItalicSlot));  // switches of their own
    EXPECT_EQ(b.board->TextBox().Style(), proto::kBoardItalic);
    b.Click(CCtlboard::kUnderlineId);
    EXPECT_EQ(b.model.Style(), proto::kBoardItalic | proto::kBoardUnderline);
}

TEST(WhiteboardControlBar, BoxesStartWithTheBoardsDefaultsAndIgnoreTyping) {
    Bar b;
    // Nothing is applied until the user chooses: the board keeps its own defaults.
    EXPECT_EQ(b.model.Face(), "Fixedsys");
    EXPECT_EQ(b.board->TextBox().FontSize(), 20);
    EXPECT_EQ(b.model.ColorIndex(), 0);

    QComboBox& sizes = b.bar->SizeBox();
    sizes.setFocus();
    // 40 is a size the list does offer, so a box that accepted typing would change the font size
    // here. It has to stay at 20.
    sizes.lineEdit()->setText("40");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(sizes.lineEdit(), &enter);
    EXPECT_EQ(b.board->TextBox().FontSize(), 20);

    // The face list is sorted, each face once.
    QComboBox& faces = b.bar->FaceBox();
    for (int i = 1; i < faces.count(); ++i)
        EXPECT_LE(QString::compare(faces.itemText(i - 1), faces.itemText(i), Qt::CaseInsensitive),
                  0);
}

TEST(WhiteboardControlBar, ClearIsConfirmedAndOnlyTheTeacherClearsWhileOneIsPresent) {
    Bar b;
    // An empty board: nothing asked, nothing sent.
    b.Click(CCtlboard::kClearId);
    EXPECT_TRUE(b.out.sent.empty());

    b.DrawSomething();
    BoxAnswer cancel;
    cancel.Arm(QMessageBox::Cancel);
    b.Click(CCtlboard::kClearId);
    ASSERT_TRUE(cancel.shown);
    EXPECT_EQ(cancel.title, "text:kpc_msg_1");
    EXPECT_EQ(cancel.text, "text:kpc_msg_16");
    EXPECT_EQ(cancel.icon, QMessageBox::Information);
    // With Cancel as the default, pressing Enter by reflex keeps the drawing.
    EXPECT_EQ(cancel.default_button, QMessageBox::Cancel);
    EXPECT_FALSE(b.model.IsEmpty());
    EXPECT_TRUE(b.out.sent.empty());

    // A teacher is present and this member is not the teacher: a system line instead.
    b.room.teacher_present = true;
    // Again no answer is armed: the refusal has to come before any confirmation is asked.
    b.Click(CCtlboard::kClearId);
    EXPECT_EQ(b.room.lines, std::vector<std::string>{"text:kpc_msg_15"});
    EXPECT_FALSE(b.model.IsEmpty());

    // The teacher may, after confirming.
    b.room.own_teacher = true;
    BoxAnswer ok;
    ok.Arm(QMessageBox::Ok);
    b.Click(CCtlboard::kClearId);
    ASSERT_TRUE(ok.shown);
    EXPECT_TRUE(b.model.IsEmpty());
    ASSERT_EQ(b.out.sent.size(), 1u);
    // Four zero bytes for the sender, then the operation byte, which is 2 for a clear.
    EXPECT_EQ(b.out.sent[0], (std::vector<uint8_t>{0, 0, 0, 0, 2}));
}

TEST(WhiteboardControlBar, UndoIsNeverRefusedByTheBar) {
    Bar b;
    // The same room state in which the bar refuses a clear: a teacher is present and this member
    // is not the teacher.
    b.room.teacher_present = true;
    b.DrawSomething();
    b.Click(CCtlboard::kUndoId);
    EXPECT_TRUE(b.model.IsEmpty());
    EXPECT_EQ(b.out.sent.size(), 1u);
    b.Click(CCtlboard::kUndoId);  // an empty board: nothing sent
    EXPECT_EQ(b.out.sent.size(), 1u);
}

TEST(WhiteboardControlBar, PenWidthMenuOffersTwentyWidthsInFourColumns) {
    Bar b;
    // Clicks the item of `command` in the open menu, or dismisses it for 0.
    auto choose = [](int command) {
        // Has to be queued before the menu opens, because the call that opens it returns only once
        // the menu is closed.
        QTimer::singleShot(0, [command] {
            auto* menu = qobject_cast<CMenuXP*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            EXPECT_EQ(menu->objectName(), "PenWidthMenu");
            const MenuLayout l = menu->Layout();
            EXPECT_EQ(menu->background, MakeColorRef(242, 242, 242));
            EXPECT_EQ(menu->selection, MakeColorRef(102, 153, 255));
            EXPECT_EQ(menu->side_bar_bottom, MakeColorRef(0, 0, 255));
            EXPECT_EQ(menu->side_bar_top, 0u);
            // The side bar, then four columns of five: 300, 305, 310 and 315 head them.
            ASSERT_EQ(menu->ItemCount(), 21);
            EXPECT_TRUE(menu->ItemAt(0)->side_bar);
            EXPECT_EQ(menu->ItemAt(0)->text, "text:kpc_msg_17");
            // Each number is the index of a column's first item: the side bar is item 0, and the
            // widths start at items 1, 6, 11 and 16.
            EXPECT_EQ(l.columns, (std::vector<int>{0, 1, 6, 11, 16}));
            for (int w = 1; w <= 20; ++w) {
                EXPECT_TRUE(menu->ItemAt(w)->button) << w;
                EXPECT_EQ(menu->ItemAt(w)->id, 299 + w) << w;
            }
            if (command == 0) {
                menu->close();
                return;
            }
            // Item w carries command 299 + w, so command 306 is found at item 7. The click lands
            // in the middle of its rectangle.
            const MenuRect r = l.items[static_cast<size_t>(command - 299)];
            const QPointF at(r.x + r.width / 2, r.y + r.height / 2);
            for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                QMouseEvent e(t, at, menu->mapToGlobal(at), Qt::LeftButton,
                              t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                              Qt::NoModifier);
                QApplication::sendEvent(menu, &e);
            }
        });
    };
    choose(306);
    b.Click(CCtlboard::kPenWidthId);
    EXPECT_EQ(b.model.PenWidth(), 7);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    choose(0);
    b.Click(CCtlboard::kPenWidthId);
    // A dismissed menu leaves the width chosen before.
    EXPECT_EQ(b.model.PenWidth(), 7);

    choose(319);
    // Called directly, the menu only returns the chosen command; no width is set on the board by
    // this line.
    EXPECT_EQ(RunPenWidthMenu(b.bar, QPoint(100, 300), "text:kpc_msg_17"), 319);
}
