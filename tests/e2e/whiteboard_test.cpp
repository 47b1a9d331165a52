// The shared whiteboard end to end: a drag on the canvas of this process's room window goes
// through its relay service and the testbed room server to a katopc process, whose board
// applies the same operation; an undo follows the same way.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <string>

#include "roomclient/panels/whiteboard/ctlboard.h"
#include "roomclient/panels/whiteboard/whiteboardpanel.h"
#include "support/roomrig.h"

namespace {

const std::string kBoth = "members Teacher One|Student Two";

void Mouse(QWidget* w, QEvent::Type type, QPoint at) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

TEST(WhiteboardEndToEnd, ADragOnOneBoardArrivesAsTheSameOperationAtTheOther) {
    RoomRig rig;
    ASSERT_TRUE(rig.StartServer());
    RigWindow& teacher = rig.OpenWindow(1);
    ASSERT_TRUE(rig.WaitWindowEvent("login ok")) << "the window did not enter";
    RoomClient& student = rig.StartClient("student", 2);
    ASSERT_TRUE(student.WaitEvent(kBoth));
    ASSERT_TRUE(rig.WaitWindowEvent(kBoth));

    teacher.LayoutPanels(0, kModeWhiteboard, 0);
    auto* board = qobject_cast<CWhiteBoard*>(teacher.Panel(PanelId::kWhiteboard));
    auto* bar = qobject_cast<CCtlboard*>(teacher.Panel(PanelId::kWhiteboardBar));
    ASSERT_NE(board, nullptr) << "the whiteboard is not in the window";
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(board->isVisible());

    // A pencil stroke (the tool a board starts with) and a rectangle.
    Mouse(board, QEvent::MouseButtonPress, {40, 50});
    for (QPoint p : {QPoint(60, 55), QPoint(80, 70), QPoint(100, 65)})
        Mouse(board, QEvent::MouseMove, p);
    Mouse(board, QEvent::MouseButtonRelease, {110, 60});
    bar->OnCommand(CCtlboard::kRectId);
    Mouse(board, QEvent::MouseButtonPress, {150, 120});
    Mouse(board, QEvent::MouseMove, {200, 160});
    Mouse(board, QEvent::MouseButtonRelease, {260, 200});
    ASSERT_EQ(board->Model().Shapes().size(), 2u);

    // What went out, from the operation byte on, is what the other board applied.
    std::vector<std::string> sent;
    for (const std::string& e : rig.WindowEvents())
        if (e.rfind("board sent ", 0) == 0) sent.push_back(e.substr(11));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].substr(0, 8), "00010100");  // draw, pencil, width 1, black
    EXPECT_EQ(sent[0].size(), 8u + 8u * 5);       // press, three moves, release
    EXPECT_EQ(sent[1], "00030100" "96007800" "0401c800");
    ASSERT_TRUE(student.WaitEvent("board received " + sent[0]))
        << "the stroke did not reach the other board";
    const int stroke = student.Find("board received " + sent[0]);
    ASSERT_TRUE(student.WaitEvent("board received " + sent[1], stroke + 1))
        << "the rectangle did not follow the stroke";

    // Undo takes the rectangle here and there.
    bar->OnCommand(CCtlboard::kUndoId);
    EXPECT_EQ(board->Model().Shapes().size(), 1u);
    EXPECT_TRUE(student.WaitEvent("board received 01", stroke + 2));
}

}  // namespace
