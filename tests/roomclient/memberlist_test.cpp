// The member list's widget: its four columns at their widths, the rows and cell images it shows
// as the room changes, images that keep their places when a skin picture is missing, and the
// member menu's items.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "proto/codec.h"
#include "roomclient/controls/listctrlex.h"
#include "roomclient/controls/menuxp.h"
#include "roomclient/panels/memberlist/memberlistpanel.h"
#include "roomclient/room/roomrouter.h"
#include "roomclient/room/roomsender.h"
#include "roomclient/room/roomsession.h"
#include "roomclient/skin/imagecache.h"
#include "roomclient/support/skin_fixture.h"
#include "roommodels/support/fakeroom.h"
#include "support/qt/qt_app.h"

namespace {

using namespace proto::to_client;

// Feeds a real session through the router with encoded enter, leave and login messages and checks
// the rows and images that CLeftDlg shows for the resulting members. Names are made from ids, "m3"
// for 3, so a row's text identifies its member. A test calls Skin before Make, so that the
// pictures are loaded when the list is built. The fixture's own id is 2, and its model works on
// the same session that Enter changes, so rows can be read straight after a message.
proto::MemberInfo Info(uint32_t id, uint32_t rights) {
    proto::MemberInfo info{};
    info.user_id = id;
    info.rights = rights;
    std::snprintf(info.name, sizeof info.name, "m%u", id);
    return info;
}

class MemberList : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        session_.SetOwnIds(2, 100);
        session_.Wire(router_);
        context_.pictures = &cache_;
        context_.text = [](const char* key) { return std::string(key); };
        context_.language = [] { return 0; };
    }
    // The skin holds every picture but those named.
    void Skin(const std::vector<std::string>& missing) {
        const char* names[] = {"teacher.bmp",      "student.bmp",     "list_microphone.bmp",
                               "list_microphoned.bmp", "list_camera.bmp", "list_camerad.bmp"};
        int shade = 10;
        for (const char* name : names) {
            // Raised before the check for missing names, so leaving one picture out does not
            // change the colours of the others: teacher 40, student 70, list_microphone 100.
            shade += 30;
            if (std::find(missing.begin(), missing.end(), name) == missing.end())
                skin_.Bitmap(name, QSize(16, 16), QColor(shade, 0, 0));
        }
        if (std::find(missing.begin(), missing.end(), "hand.ico") == missing.end())
            skin_.Icon("hand.ico", QColor(0, 200, 0));
        cache_.Load(skin_.path());
    }
    std::unique_ptr<CLeftDlg> Make() {
        auto list = std::make_unique<CLeftDlg>(nullptr, model_, context_);
        list->resize(182, 300);
        return list;
    }
    void Enter(uint32_t id, uint32_t rights) {
        router_.Dispatch(UserEnter::kType, proto::ToBytes(Info(id, rights)));
    }

    SkinFolder skin_;
    ImageCache cache_;
    RoomContext context_;
    RoomRouter router_;
    RoomSession session_;
    FakeRoom link_;
    RoomSender sender_{link_};
    // Declared last, since it is built from the session, the sender and the link above it.
    MemberListModel model_{session_, sender_, link_};
};

TEST_F(MemberList, FourColumnsAtTheirWidths) {
    Skin({});
    auto list = Make();
    list->show();
    QHeaderView* header = list->List()->header();
    ASSERT_EQ(list->List()->columnCount(), 4);
    EXPECT_EQ(header->sectionSize(0), 120);
    EXPECT_EQ(header->sectionSize(1), 20);
    EXPECT_EQ(header->sectionSize(2), 20);
    EXPECT_EQ(header->sectionSize(3), 16);
    // The list begins 29 pixels down and takes the rest of the panel's height: 300 - 29 = 271.
    EXPECT_EQ(list->List()->geometry(), QRect(0, 29, 182, 271));
    // An empty room still has one row, a placeholder for the teacher with the teacher image and no
    // microphone.
    EXPECT_EQ(list->RowTexts(), std::vector<std::string>{"kpc_msg_47"});
    EXPECT_EQ(list->CellImage(0, 0), kImageTeacher);
    EXPECT_EQ(list->CellImage(0, 2), kImageNone);
}

TEST_F(MemberList, RowsAndImagesFollowTheRoom) {
    Skin({});
    auto list = Make();
    Enter(3, 0);
    Enter(4, proto::kRightSpeak);
    Enter(1, proto::kRightTeacher);
    // The teacher moves to the top although that member entered last.
    EXPECT_EQ(list->RowTexts(), (std::vector<std::string>{"m1", "m3", "m4"}));
    EXPECT_EQ(list->CellImage(1, 0), kImageStudent);
    // The microphone image follows the right to speak, which member 4 has and member 3 does not.
    EXPECT_EQ(list->CellImage(2, 2), kImageMicOn);
    EXPECT_EQ(list->CellImage(1, 2), kImageMicOff);
    session_.SetMemberState(3, kMemberHandRaised, true);
    session_.SetMemberVideo({4, 100, 0x44495658, 320, 240, 24});
    EXPECT_EQ(list->CellImage(1, 1), kImageHand);
    EXPECT_EQ(list->CellImage(2, 3), kImageCamera);
    router_.Dispatch(UserLeave::kType, proto::ToBytes(proto::UserLeave{3, 0}));
    EXPECT_EQ(list->RowTexts(), (std::vector<std::string>{"m1", "m4"}));
    // Member 4 moved up from row 2 to row 1 and its camera image moved along.
    EXPECT_EQ(list->CellImage(1, 3), kImageCamera);
    router_.Dispatch(UserLeave::kType, proto::ToBytes(proto::UserLeave{1, proto::kRightTeacher}));
    // The placeholder takes row 0 again when the teacher leaves, so the students' rows do not
    // shift.
    EXPECT_EQ(list->RowTexts(), (std::vector<std::string>{"kpc_msg_47", "m4"}));
    EXPECT_EQ(list->CellImage(0, 2), kImageNone);
    session_.LeaveRoom();
    EXPECT_EQ(list->RowTexts(), std::vector<std::string>{"kpc_msg_47"});
}

TEST_F(MemberList, AMissingPictureKeepsTheOthersInTheirPlaces) {
    Skin({"student.bmp"});
    auto list = Make();
    // Six bitmaps and the icon; the missing one keeps an empty place, so image numbers stay valid.
    ASSERT_EQ(list->Images().Count(), 7);
    EXPECT_EQ(list->Images().Source(1), nullptr);
    EXPECT_EQ(QColor(list->Images().Image(2).pixel(8, 8)), QColor(100, 0, 0));
    EXPECT_EQ(QColor(list->Images().Image(6).pixel(8, 8)), QColor(0, 200, 0));
}

TEST_F(MemberList, TheMenuOffersTheTeachersItems) {
    Skin({});
    proto::LoginResult login;
    login.rights = proto::kRightTeacher;
    login.name = "m2";
    // Makes the own member the teacher, which the menu items depend on.
    router_.Dispatch(LoginResult::kType, proto::ToBytes(login));
    Enter(3, 0);
    auto list = Make();
    list->show();
    std::vector<std::vector<bool>> seen;
    list->menu_shown = [&seen](CMenuXP& menu) {
        seen.push_back({menu.IsItemEnabled(kMenuDismiss), menu.IsItemEnabled(kMenuUnused),
                        menu.IsItemEnabled(kMenuMuteAll)});
        // The close is queued, so it happens after this hook returns, and it is dropped if the
        // menu is destroyed first.
        QTimer::singleShot(0, &menu, [&menu] { menu.close(); });
    };
    // A click on no row: mute-all only.
    list->ShowMemberMenu(QPoint(5, 250));
    // On the selected student's row: dismiss too.
    list->List()->setCurrentItem(list->List()->topLevelItem(1));
    const QRect row = list->List()->visualItemRect(list->List()->topLevelItem(1));
    list->ShowMemberMenu(row.center());
    EXPECT_EQ(seen, (std::vector<std::vector<bool>>{{false, false, true}, {true, false, true}}));
    // Opening the menu and closing it without a choice must send nothing.
    EXPECT_TRUE(link_.TakeSent().empty());
}

}  // namespace
