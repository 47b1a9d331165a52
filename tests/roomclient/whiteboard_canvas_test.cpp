// The whiteboard's window: mouse drags become shapes, two boards fed the same operations show
// the same picture, the rubber band, and the text box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <memory>

#include "proto/codec.h"
#include "roomclient/panels/whiteboard/boardpaint.h"
#include "roomclient/panels/whiteboard/wbtextindlg.h"
#include "roomclient/panels/whiteboard/whiteboardpanel.h"
#include "roomclient/qtcolour.h"
#include "support/qt/qt_app.h"
#include "roommodels/support/boardfakes.h"

namespace {

constexpr ColorRef kBoardColour = MakeColorRef(0xEB, 0xEB, 0xEB);

struct Board {
    FakeBoardRoom room;
    RecordingBoardSender out;
    WhiteboardModel model{room, out};
    std::unique_ptr<CWhiteBoard> view;

    Board() {
        TestApp();
        WhiteboardContext context;
        context.board_colour = kBoardColour;
        view = std::make_unique<CWhiteBoard>(nullptr, model, context);
        view->resize(400, 300);
        view->show();
    }

    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButtons held) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, QPointF(at), view->mapToGlobal(QPointF(at)), button, held,
                      Qt::NoModifier);
        QApplication::sendEvent(view.get(), &e);
    }
    void Drag(int tool, QPoint from, std::vector<QPoint> moves, QPoint to) {
        view->SetTool(tool);
        Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
        for (QPoint p : moves) Mouse(QEvent::MouseMove, p, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
    }
    // A click with the current tool.
    void Click(QPoint at) {
        Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, at, Qt::NoButton);
    }
    void Key(QWidget* target, int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
    }
    QColor At(QPoint p) const { return view->Picture().pixelColor(p); }
};

}  // namespace

TEST(WhiteboardCanvas, TwoBoardsShowTheSamePicture) {
    Board a, b;
    b.room.right = false;
    a.view->SetColorIndex(9);
    a.view->SetPenWidth(4);
    a.Drag(1, {10, 10}, {{20, 15}, {40, 40}, {60, 30}}, {80, 50});
    a.view->SetColorIndex(2);
    a.Drag(2, {100, 20}, {{150, 80}}, {300, 290});
    a.Drag(3, {-20, 200}, {{0, 0}}, {120, 260});  // partly outside: kept whole, drawn clipped
    a.view->SetPenWidth(1);
    a.Drag(4, {250, 150}, {{260, 160}}, {280, 190});
    a.view->SetBold(true);
    a.view->SetUnderline(true);
    a.Drag(5, {200, 100}, {}, {200, 100});
    a.view->TextBox().Edit().setText("Board");
    a.view->CommitBoardText();
    a.Drag(2, {0, 299}, {{399, 0}}, {399, 0});
    a.view->Undo(true);
    ASSERT_EQ(a.model.Shapes().size(), 5u);

    for (const auto& op : a.out.sent) b.view->ApplyWhiteboardOp(op);
    EXPECT_EQ(b.model.Shapes(), a.model.Shapes());
    EXPECT_EQ(a.view->Picture(), b.view->Picture());
    // Drawn piece by piece as it was made, the board looks as it does drawn from its list.
    EXPECT_EQ(a.view->Picture().convertToFormat(QImage::Format_RGB32),
              RenderBoard(a.view->size(), kBoardColour, a.model.Shapes()));
    EXPECT_EQ(a.At({60, 30}), QColor(255, 0, 0));  // on the stroke
    EXPECT_EQ(a.At({5, 5}), ToQColor(kBoardColour));

    a.view->Clear(true);
    b.view->ApplyWhiteboardOp(a.out.sent.back());
    EXPECT_EQ(b.view->Picture(), RenderBoard(b.view->size(), kBoardColour, {}));
}

TEST(WhiteboardCanvas, ReceivedShapesAreDrawnInTheirPaletteColour) {
    Board b;
    b.view->ApplyWhiteboardOp(DrawBody(proto::BoardFigure{BoardTool::kLine, 3, 3, {10, 50}, {200, 50}}));
    EXPECT_EQ(b.At({100, 50}), QColor(128, 128, 0));
    // A coordinate field of 0xFFF6 is -10: the rectangle's left side lies outside the board.
    b.view->ApplyWhiteboardOp(DrawBody(proto::BoardFigure{BoardTool::kRect, 1, 12, {-10, 100}, {50, 150}}));
    EXPECT_EQ(b.model.Shapes().back().points[0], (BoardPoint{-10, 100}));
    EXPECT_EQ(b.At({50, 120}), QColor(0, 0, 255));
    EXPECT_EQ(b.At({0, 120}), ToQColor(kBoardColour));
}

TEST(WhiteboardCanvas, TheRubberBandInvertsAndLeavesNoTrace) {
    Board a;
    a.view->SetTool(2);
    a.Mouse(QEvent::MouseButtonPress, {20, 100}, Qt::LeftButton);
    a.Mouse(QEvent::MouseMove, {300, 100}, Qt::LeftButton);
    QImage shown = a.view->grab().toImage();
    const QColor inverted(255 - 0xEB, 255 - 0xEB, 255 - 0xEB);
    EXPECT_EQ(shown.pixelColor(150, 100), inverted);
    EXPECT_EQ(a.At({150, 100}), ToQColor(kBoardColour));
    EXPECT_TRUE(a.model.IsEmpty());
    a.Mouse(QEvent::MouseButtonRelease, {300, 100}, Qt::NoButton);
    EXPECT_EQ(a.At({150, 100}), QColor(0, 0, 0));
}

TEST(WhiteboardCanvas, WhatHappensOutsideTheBoardDoesNotReachIt) {
    Board a;
    // A release outside leaves the drag open; the next release inside ends it.
    a.view->SetTool(3);
    a.Mouse(QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    a.Mouse(QEvent::MouseMove, {500, 500}, Qt::LeftButton);
    a.Mouse(QEvent::MouseButtonRelease, {500, 500}, Qt::NoButton);
    EXPECT_TRUE(a.model.IsEmpty());
    EXPECT_TRUE(a.model.Dragging());
    a.Mouse(QEvent::MouseButtonRelease, {50, 60}, Qt::NoButton);
    ASSERT_EQ(a.model.Shapes().size(), 1u);
    EXPECT_EQ(a.model.Shapes()[0].points[1], (BoardPoint{50, 60}));

    // The second press of a double click begins nothing.
    a.Mouse(QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
    a.Mouse(QEvent::MouseButtonRelease, {5, 5}, Qt::NoButton);
    a.Mouse(QEvent::MouseButtonDblClick, {5, 5}, Qt::LeftButton);
    a.Mouse(QEvent::MouseButtonRelease, {5, 5}, Qt::NoButton);
    EXPECT_EQ(a.model.Shapes().size(), 2u);

    // The eraser changes nothing.
    QImage before = a.view->Picture();
    a.Drag(6, {5, 5}, {{100, 100}}, {100, 100});
    EXPECT_EQ(a.model.Shapes().size(), 2u);
    EXPECT_EQ(a.view->Picture(), before);
}

TEST(WhiteboardCanvas, TheTextBoxOpensWhereClickedAndCommitsOnEnter) {
    Board a;
    a.view->SetColorIndex(9);
    a.view->SetTextColor(BoardPalette[9]);
    a.Drag(5, {30, 40}, {}, {30, 40});
    CWBTextInDlg& box = a.view->TextBox();
    ASSERT_TRUE(box.isVisible());
    EXPECT_EQ(box.pos(), QPoint(30, 40));
    EXPECT_EQ(box.height(), kBoardDefaultFontSize);

    // Typed text shows in red on the board's colour.
    const QPalette pal = box.Edit().palette();
    EXPECT_EQ(pal.color(QPalette::Active, QPalette::Text), QColor(255, 0, 0));
    EXPECT_EQ(pal.color(QPalette::Active, QPalette::Base), ToQColor(kBoardColour));

    // From 20 to 40 pixels: the box keeps its corner and width.
    const int width = box.width();
    a.view->SetFontSize(40);
    EXPECT_EQ(box.geometry(), QRect(30, 40, width, 40));
    EXPECT_EQ(box.Edit().geometry(), QRect(0, 0, width, 40));

    box.Edit().setText("hello");
    a.view->SetBold(true);  // the font is rebuilt at once; the text stays
    EXPECT_TRUE(box.TextFont().bold());
    EXPECT_EQ(box.Edit().font(), box.TextFont());
    a.Key(&box.Edit(), Qt::Key_Escape);  // neither closes nor clears
    EXPECT_TRUE(box.isVisible());
    EXPECT_EQ(box.Text(), "hello");

    // A text that arrives meanwhile is drawn; the open box keeps its text.
    a.view->ApplyWhiteboardOp(DrawBody(proto::BoardText{30, 0, {200, 200}, 0, "Fixedsys", "other"}));
    EXPECT_TRUE(box.isVisible());
    EXPECT_EQ(box.Text(), "hello");

    a.Key(&box.Edit(), Qt::Key_Return);
    EXPECT_TRUE(box.isVisible());  // posted: committed once the key is done
    QApplication::processEvents();
    EXPECT_FALSE(box.isVisible());
    ASSERT_EQ(a.model.Shapes().size(), 2u);
    const ShapeRecord& t = a.model.Shapes()[1];
    EXPECT_EQ(t.text, "hello");
    EXPECT_EQ(t.width, 40);
    EXPECT_EQ(t.points[0], (BoardPoint{30, 40}));
    EXPECT_EQ(t.style, proto::kBoardBold);
    EXPECT_EQ(t.colour, MakeColorRef(255, 0, 0));

    // Shown again, the box starts empty; a second click with the text tool commits it, and a
    // change of tool drops what was typed.
    a.Click({10, 10});
    EXPECT_EQ(box.Text(), "");
    box.Edit().setText("second");
    a.Click({300, 10});
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(a.model.Shapes().back().text, "second");
    EXPECT_EQ(a.model.Shapes().back().points[0], (BoardPoint{10, 10}));
    a.Click({10, 10});
    box.Edit().setText("dropped");
    a.view->SetTool(1);
    EXPECT_FALSE(box.isVisible());
    EXPECT_EQ(a.model.Shapes().size(), 3u);
    // An empty box commits nothing.
    a.Drag(5, {10, 10}, {}, {10, 10});
    ASSERT_TRUE(box.isVisible());
    a.view->CommitBoardText();
    EXPECT_EQ(a.model.Shapes().size(), 3u);
}

TEST(WhiteboardCanvas, TextFontsFillTheirCell) {
    TestApp();
    for (int size : {15, 20, 40, 98}) {
        QFont f = MakeBoardFont("Fixedsys", size, 0);
        const int height = QFontMetrics(f).height();
        EXPECT_LE(height, size) << size;
        EXPECT_GE(height, size - size / 8 - 2) << size;
    }
    QFont styled = MakeBoardFont("Fixedsys", 40, proto::kBoardBold | proto::kBoardUnderline);
    EXPECT_EQ(styled.weight(), QFont::Bold);
    EXPECT_TRUE(styled.underline());
    EXPECT_FALSE(styled.italic());
}
