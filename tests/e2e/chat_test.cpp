// The chat end to end: a line typed into the input box of this process's room window and sent
// with Enter goes through its relay service and the testbed room server to a katopc process,
// whose chat view shows it under the sender's header, its face included; a private line to
// that member arrives marked private. A private line to a chosen member who has left goes to
// nobody.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <string>

#include "roomclient/controls/lxstatic.h"
#include "roomclient/panels/chat/chatpanel.h"
#include "support/roomrig.h"

namespace {

const std::string kBoth = "members Teacher One|Student Two";

void Type(QWidget* w, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
    }
}

void Enter(QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(w, &press);
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Waits until the client shows a chat line whose header and text end with `tail`.
bool WaitChat(const RoomClient& c, const std::string& tail) {
    return RoomRig::Pump([&] {
        for (const std::string& e : c.Events())
            if (e.rfind("chat ", 0) == 0 && EndsWith(e, tail)) return true;
        return false;
    });
}

TEST(ChatEndToEnd, ATypedLineAndEnterArriveAtTheOtherChatView) {
    RoomRig rig;
    ASSERT_TRUE(rig.StartServer());
    RigWindow& teacher = rig.OpenWindow(1);
    ASSERT_TRUE(rig.WaitWindowEvent("login ok")) << "the window did not enter";
    RoomClient& student = rig.StartClient("student", 2);
    ASSERT_TRUE(student.WaitEvent(kBoth));
    ASSERT_TRUE(rig.WaitWindowEvent(kBoth));

    auto* chat = qobject_cast<CChatDlg*>(teacher.Panel(PanelId::kChat));
    ASSERT_NE(chat, nullptr) << "the chat panel is not in the window";
    CRichEditCtrlEx& input = chat->Input();
    input.setFocus();
    Type(&input, "Good morning ");
    input.InsertFace(7, true);
    Type(&input, "!");
    Enter(&input);
    EXPECT_TRUE(input.toPlainText().isEmpty()) << "the input was not sent";
    ASSERT_TRUE(WaitChat(student, " Teacher One says to everyone: Good morning [7]!"))
        << "the line did not reach the other chat view";
    // The own history shows the echo with the face found again.
    ASSERT_EQ(chat->History().FaceObjects().size(), 1u);
    EXPECT_EQ(chat->History().FaceObjects()[0].face, 7);

    // A private line to the student, chosen in the recipient box.
    QComboBox& to = chat->RecipientBox();
    const int entry = to.findText("Student Two");
    ASSERT_GT(entry, 0);
    to.setCurrentIndex(entry);
    chat->PrivateBox().setChecked(true);
    Type(&input, "psst");
    Enter(&input);
    ASSERT_TRUE(WaitChat(student, " Teacher One says to you (private): psst"))
        << "the private line did not arrive";
}

TEST(ChatEndToEnd, APrivateLineToAMemberWhoLeftGoesToNobody) {
    RoomRig rig;
    ASSERT_TRUE(rig.StartServer());
    RigWindow& teacher = rig.OpenWindow(1);
    ASSERT_TRUE(rig.WaitWindowEvent("login ok")) << "the window did not enter";
    RoomClient& two = rig.StartClient("two", 2);
    ASSERT_TRUE(rig.WaitWindowEvent("system Student Two entered the meeting room"));
    RoomClient& three = rig.StartClient("three", 3);
    ASSERT_TRUE(rig.WaitWindowEvent("system Student Three entered the meeting room"));
    ASSERT_TRUE(three.WaitEvent("login ok"));

    auto* chat = qobject_cast<CChatDlg*>(teacher.Panel(PanelId::kChat));
    ASSERT_NE(chat, nullptr) << "the chat panel is not in the window";
    QComboBox& to = chat->RecipientBox();
    const int entry = to.findText("Student Two");
    ASSERT_GT(entry, 0);
    to.setCurrentIndex(entry);
    chat->PrivateBox().setChecked(true);

    kill(two.process.pid(), SIGTERM);
    ASSERT_TRUE(two.process.Wait(30000));
    ASSERT_TRUE(rig.WaitWindowEvent("system Student Two left the meeting room"));
    EXPECT_EQ(to.currentIndex(), -1) << "the box still shows an entry";

    CRichEditCtrlEx& input = chat->Input();
    input.setFocus();
    Type(&input, "psst");
    Enter(&input);
    EXPECT_EQ(input.toPlainText(), "psst") << "the private line left the input";
    EXPECT_GE(rig.FindWindowEvent("system The member you chose has left the meeting room; the "
                                  "private message was not sent."),
              0);

    // Unchecked, the same input goes to everybody; the private line never came before it.
    chat->PrivateBox().setChecked(false);
    Enter(&input);
    EXPECT_TRUE(input.toPlainText().isEmpty());
    ASSERT_TRUE(WaitChat(three, " Teacher One says to everyone: psst"));
    int lines = 0;
    for (const std::string& e : three.Events()) lines += e.rfind("chat ", 0) == 0;
    EXPECT_EQ(lines, 1);
}

}  // namespace
