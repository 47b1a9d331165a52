// The media panel and the status bar between real room clients: a student who may speak finds
// the microphone open at entry, closes and opens it again with the media panel's button (the
// relay tells the room server each time), and the status bar counts the members and names the
// teacher until the teacher leaves.
#include <gtest/gtest.h>

#include <QPushButton>
#include <algorithm>
#include <string>

#include "roomclient/controlid.h"
#include "roomclient/controls/lxstatic.h"
#include "roomclient/panels/status/statuspanel.h"
#include "roomclient/panels/video/mediapanel.h"
#include "support/roomrig.h"

namespace {

int MicOnRecords(RoomRig& rig) {
    const auto lines = rig.Server().RecordLines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("user=2 ") != std::string::npos &&
               l.find("microphone on") != std::string::npos;
    }));
}

TEST(MediaAndStatus, TheMicButtonReachesTheRelayAndTheStatusBarFollowsTheRoom) {
    RoomRig rig;
    ASSERT_TRUE(rig.StartServer());
    RigWindow& window = rig.OpenWindow(2);  // Student Two, who may speak
    ASSERT_TRUE(rig.WaitWindowEvent("login ok"));
    ASSERT_TRUE(rig.WaitWindowEvent("mic open")) << "a student who may speak starts open";

    auto* media = window.findChild<CMediaDlg*>("CMediaDlg");
    auto* status = window.findChild<CStatusDlg*>("CStatusDlg");
    ASSERT_NE(media, nullptr);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(media->Buttons().buttons[CMediaDlg::kMicSlot].state, 0) << "the open look";
    auto label = [status](int id) { return status->Label(id)->text().toStdString(); };
    EXPECT_EQ(label(CStatusDlg::kCountId), "Members online: 1");

    RoomClient& teacher = rig.StartClient("teacher", 1);
    ASSERT_TRUE(teacher.WaitEvent("login ok"));
    ASSERT_TRUE(RoomRig::Pump([&] { return label(CStatusDlg::kCountId) == "Members online: 2"; }));
    EXPECT_EQ(label(CStatusDlg::kTeacherId), "Teacher: Teacher One");

    ASSERT_TRUE(RoomRig::Pump([&] { return MicOnRecords(rig) >= 1; }));
    auto* mic = qobject_cast<QPushButton*>(FindControl(media, CMediaDlg::kMicId));
    ASSERT_NE(mic, nullptr);
    int from = static_cast<int>(rig.WindowEvents().size());
    mic->click();
    ASSERT_TRUE(rig.WaitWindowEvent("mic closed", from));
    EXPECT_EQ(media->Buttons().buttons[CMediaDlg::kMicSlot].state, 1);
    from = static_cast<int>(rig.WindowEvents().size());
    mic->click();
    ASSERT_TRUE(rig.WaitWindowEvent("mic open", from));
    EXPECT_EQ(media->Buttons().buttons[CMediaDlg::kMicSlot].state, 0);
    EXPECT_TRUE(RoomRig::Pump([&] { return MicOnRecords(rig) >= 2; }))
        << "the relay did not open the microphone again";

    // The teacher's client ends: one member, no teacher.
    // Its relay service ends with the link to it, and the room server tells the others.
    teacher.process.Terminate();
    ASSERT_TRUE(RoomRig::Pump([&] { return label(CStatusDlg::kCountId) == "Members online: 1"; }));
    EXPECT_EQ(label(CStatusDlg::kTeacherId), "Teacher: ");
}

}  // namespace
