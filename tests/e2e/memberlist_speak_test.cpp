// The member list between real room clients: the teacher gives a student who may not speak the
// right to speak with a click on the student's microphone cell; the student's room client opens
// its microphone, and its relay service reports it to the room server.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QApplication>
#include <QMouseEvent>
#include <QTreeWidget>

#include "roomclient/controls/listctrlex.h"
#include "roomclient/panels/memberlist/memberlistpanel.h"
#include "support/roomrig.h"

namespace {

constexpr char kRoom[] =
    "room 100\n"
    "user 1 rights=95 room=100 name=Teacher One\n"
    "user 2 rights=90 room=100 name=Student Two\n";

TEST(MemberListSpeak, TheTeacherGrantsSpeechAndTheStudentsMicrophoneOpens) {
    RoomRig rig;
    ASSERT_TRUE(rig.StartServer(kRoom));
    RigWindow& teacher = rig.OpenWindow(1);
    ASSERT_TRUE(rig.WaitWindowEvent("login ok"));
    RoomClient& student = rig.StartClient("student", 2);
    ASSERT_TRUE(student.WaitEvent("login ok"));
    ASSERT_TRUE(rig.WaitWindowEvent("members Teacher One|Student Two"));
    ASSERT_TRUE(student.WaitEvent("members Teacher One|Student Two"));
    // Without the right the student's microphone stays closed at entry.
    EXPECT_EQ(student.Find("mic open"), -1);

    auto* list = teacher.findChild<CLeftDlg*>("CLeftDlg");
    ASSERT_NE(list, nullptr);
    std::string asked;
    list->Model().ask = [&asked](const std::string& text, const std::string&) {
        asked = text;
        return true;
    };
    QTreeWidget* tree = list->List();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    const QRect row = tree->visualItemRect(tree->topLevelItem(1));
    const int x = tree->header()->sectionViewportPosition(2) + 10;
    const QPointF at(x, row.center().y());
    const QPointF global = tree->viewport()->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &press);
    QApplication::sendEvent(tree->viewport(), &release);
    EXPECT_EQ(asked, "Give Student Two the right to speak?");
    EXPECT_EQ(list->CellImage(1, 2), kImageMicOn);

    ASSERT_TRUE(student.WaitEvent("mic open")) << "the student's microphone did not open";
    EXPECT_GE(student.Find("system Your microphone is on."), 0);
    // The teacher's own choice is not announced as an answer to a raised hand.
    EXPECT_EQ(student.Find("system The teacher lets you speak."), -1);
    EXPECT_TRUE(rig.Server().WaitRecord({"user=2 ", "microphone on"}))
        << "the student's relay did not open the microphone";
}

}  // namespace
