// The member list's model as a view of the room: whatever order members enter, are reported
// present and leave in, its rows are the teacher in row 0 and the others in order of arrival,
// found by id; it is told of every change and of nothing else, and sends nothing by itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "proto/codec.h"
#include "roomclient/panels/memberlist/memberlistmodel.h"
#include "roomclient/room/roomrouter.h"
#include "roomclient/room/roomsender.h"
#include "roomclient/room/roomsession.h"
#include "support/fakeroom.h"

namespace {

using namespace proto::to_client;

// The values of Kind run from 0 to 2, which the sort key id * 4 + kind relies on to stay unique
// for each pair of id and kind.
struct Event {
    enum Kind { kEnter, kPresent, kLeave } kind;
    uint32_t id;
    uint32_t rights;
};

// Entering and being present share one body, so only the message type tells them apart. The name
// is made from the id, "m3" for 3, which lets the shown rows be compared with Reference without a
// lookup.
std::vector<uint8_t> Body(const Event& e) {
    if (e.kind == Event::kLeave) return proto::ToBytes(proto::UserLeave{e.id, e.rights});
    proto::MemberInfo info{};
    info.user_id = e.id;
    info.rights = e.rights;
    std::snprintf(info.name, sizeof info.name, "m%u", e.id);
    return proto::ToBytes(info);
}

// Must be used with Body on the same event, since the type decides how the router's receivers read
// the bytes.
uint16_t Type(const Event& e) {
    return e.kind == Event::kEnter     ? UserEnter::kType
           : e.kind == Event::kPresent ? UserPresent::kType
                                       : UserLeave::kType;
}

// The rows as the list must show them: "-" for an empty row 0.
class Reference {
public:
    // True when the rows change.
    bool Apply(const Event& e) {
        // A leave for an id that has not arrived changes nothing and is not remembered. If member
        // 2's leave comes before its arrival, m2 is still in the list at the end.
        auto it = std::find_if(in_.begin(), in_.end(), [&](const Event& m) { return m.id == e.id; });
        if (e.kind == Event::kLeave) {
            if (it == in_.end()) return false;
            in_.erase(it);
            return true;
        }
        in_.push_back(e);
        return true;
    }
    // Builds the rows anew from the arrivals on each call, so erasing a member closes its gap and
    // moves the later ones up. The teacher goes to row 0 whenever it arrives and takes no place
    // among the others.
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows{"-"};
        for (const Event& m : in_) {
            if (m.rights & proto::kRightTeacher)
                rows[0] = "m" + std::to_string(m.id);
            else
                rows.push_back("m" + std::to_string(m.id));
        }
        return rows;
    }

private:
    std::vector<Event> in_;  // in order of arrival
};

// A null node is the placeholder of a row without a member and is shown as "-", the same mark
// Reference uses.
std::vector<std::string> Shown(const MemberListModel& model) {
    std::vector<std::string> rows;
    for (const UserNode* node : model.Rows()) rows.push_back(node ? node->name : "-");
    return rows;
}

TEST(MemberListModel, RowsFollowTheRoomInAnyOrder) {
    std::vector<Event> events = {
        {Event::kPresent, 1, proto::kRightTeacher | proto::kRightSpeak},
        {Event::kPresent, 2, 0},
        {Event::kEnter, 3, proto::kRightSpeak},
        {Event::kEnter, 4, 0},
        {Event::kLeave, 2, 0},
        {Event::kLeave, 1, proto::kRightTeacher},
    };
    // next_permutation steps upwards and ends after the last order, so it visits all of them only
    // when it starts from the sorted one.
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.id * 4 + a.kind < b.id * 4 + b.kind; });
    int orders = 0;
    do {
        // Everything is built afresh for each order, so no member or row carries over from the one
        // before.
        RoomRouter router;
        RoomSession session;
        session.Wire(router);
        FakeRoom link;
        RoomSender sender(link);
        MemberListModel model(session, sender, link);
        int told = 0;
        model.on_rows = [&told](const SessionNotice&) { ++told; };
        Reference want;
        for (size_t i = 0; i < events.size(); ++i) {
            const Event& e = events[i];
            const bool changes = want.Apply(e);
            // Reset before each event, so that told speaks of this event alone. The check asks for
            // at least one notice on a change and none otherwise, without fixing how many a change
            // brings.
            told = 0;
            ASSERT_TRUE(router.Dispatch(Type(e), Body(e)));
            ASSERT_EQ(Shown(model), want.Rows()) << "order " << orders << ", event " << i;
            ASSERT_EQ(told > 0, changes) << "order " << orders << ", event " << i;
            // Each member is found by its id in the row that shows it.
            const std::vector<const UserNode*> rows = model.Rows();
            for (size_t r = 0; r < rows.size(); ++r) {
                if (rows[r]) {
                    // The row stored in the member's node has to match its position in Rows(),
                    // because other calls find the row through the node.
                    ASSERT_EQ(session.FindMemberById(rows[r]->info.user_id)->row, int32_t(r));
                }
            }
        }
        EXPECT_TRUE(link.TakeSent().empty());
        ++orders;
    } while (std::next_permutation(events.begin(), events.end(), [](const Event& a, const Event& b) {
        // Has to be the same ordering as in the sort above, or the walk would end early or skip
        // orders.
        return a.id * 4 + a.kind < b.id * 4 + b.kind;
    }));
    // Six distinct events have 6! = 720 orders, which proves that the loop went through all of
    // them.
    EXPECT_EQ(orders, 720);
}

TEST(MemberListModel, LeavingTheRoomLeavesThePlaceholderRow) {
    RoomRouter router;
    RoomSession session;
    // The login built below sets only rights and a name; the own id, 2, is given here, before the
    // login arrives.
    session.SetOwnIds(2, 100);
    session.Wire(router);
    FakeRoom link;
    RoomSender sender(link);
    MemberListModel model(session, sender, link);
    proto::LoginResult login;
    login.rights = proto::kRightSpeak;
    login.name = "m2";
    router.Dispatch(LoginResult::kType, proto::ToBytes(login));
    router.Dispatch(UserPresent::kType, Body({Event::kPresent, 1, proto::kRightTeacher}));
    // The login was dispatched before the teacher's arrival, yet the teacher is in row 0 and the
    // own member in row 1.
    EXPECT_EQ(Shown(model), (std::vector<std::string>{"m1", "m2"}));
    int told = 0;
    // Hooked up after the arrivals, so only notices caused by leaving the room are counted.
    model.on_rows = [&told](const SessionNotice&) { ++told; };
    session.LeaveRoom();
    EXPECT_EQ(Shown(model), std::vector<std::string>{"-"});
    EXPECT_GT(told, 0);
}

// A room seen from one member (own id 2) with the teacher 1 and students 3 and 4.
struct ListRoom {
    RoomRouter router;
    RoomSession session;
    FakeRoom link;
    RoomSender sender{link};
    MemberListModel model{session, sender, link};
    std::vector<std::string> asked;
    // The answer that the next question gets.
    bool yes = true;

    explicit ListRoom(uint32_t own_rights) {
        session.SetOwnIds(2, 100);
        session.Wire(router);
        // Records each question as "caption: text" before answering it. The lambda holds this, so
        // a ListRoom must not be copied or moved once built.
        model.ask = [this](const std::string& text, const std::string& caption) {
            asked.push_back(caption + ": " + text);
            return yes;
        };
        // Format keys get a " %s" so that the member's name has a place to go: kpc_fmt_letsay for
        // member 3 becomes "kpc_fmt_letsay m3".
        model.text = [](const char* key) {
            const std::string k = key;
            return k.starts_with("kpc_fmt_") ? k + " %s" : k;
        };
        // With a teacher as the own member, member 1 is left out and the rows are m2, m3, m4.
        // Otherwise they are m1, m2, m3, m4, so the same id has a different row depending on the
        // own rights.
        if (!(own_rights & proto::kRightTeacher))
            router.Dispatch(UserPresent::kType, Body({Event::kPresent, 1, proto::kRightTeacher}));
        proto::LoginResult login;
        login.rights = own_rights;
        login.name = "m2";
        router.Dispatch(LoginResult::kType, proto::ToBytes(login));
        router.Dispatch(UserPresent::kType, Body({Event::kPresent, 3, 0}));
        router.Dispatch(UserPresent::kType, Body({Event::kPresent, 4, proto::kRightSpeak}));
    }
    // The id must belong to a member in the room, as the node found is used directly.
    int RowOf(uint32_t id) const { return session.FindMemberById(id)->row; }
    uint32_t State(uint32_t id) const { return session.FindMemberById(id)->info.state; }
};

TEST(MemberListModel, CellClicks) {
    // Columns 1, 2 and 3 are the hand, the microphone and the camera; column 0 is the name and
    // does nothing. Member 4 joined with kRightSpeak and member 3 without it, so the same click on
    // the microphone asks to withdraw for 4 and to grant for 3. A declined question sends nothing
    // and leaves the hand raised.
    struct Case {
        const char* what;
        uint32_t own_rights;
        uint32_t target;
        int column;
        uint32_t state_before;  // bits set on the target first
        uint32_t fourcc;
        bool yes;
        std::vector<std::string> asked;
        std::vector<std::vector<uint8_t>> sent;  // type, then body
        uint32_t state_after;
    } cases[] = {
        {"teacher answers a hand", proto::kRightTeacher, 3, 1, kMemberHandRaised, 0, true,
         {"kpc_msg_29: kpc_fmt_allowapply m3"},
         {{27, 3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}}, 0},
        {"teacher declines a hand", proto::kRightTeacher, 3, 1, kMemberHandRaised, 0, false,
         {"kpc_msg_29: kpc_fmt_allowapply m3"}, {}, kMemberHandRaised},
        {"no hand raised", proto::kRightTeacher, 3, 1, 0, 0, true, {}, {}, 0},
        {"student on a hand", 0, 3, 1, kMemberHandRaised, 0, true, {}, {}, kMemberHandRaised},
        {"teacher lets speak", proto::kRightTeacher, 3, 2, 0, 0, true,
         {"kpc_msg_1: kpc_fmt_letsay m3"}, {{27, 3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0}},
         kMemberSpeaking},
        {"teacher withdraws", proto::kRightTeacher, 4, 2, 0, 0, true,
         {"kpc_msg_1: kpc_fmt_cancelsay m4"}, {{27, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}}, 0},
        {"student on a microphone", 0, 3, 2, 0, 0, true, {}, {}, 0},
        {"camera of a member without one", 0, 3, 3, 0, 0, true, {}, {}, 0},
        {"watch a camera", 0, 3, 3, 0, 0x44495658, true, {}, {{25, 3, 0, 0, 0, 1, 0}},
         kMemberWatched},
        {"stop watching", 0, 3, 3, kMemberWatched, 0x44495658, true, {},
         {{25, 3, 0, 0, 0, 0, 0}}, 0},
        {"name column", proto::kRightTeacher, 3, 0, kMemberHandRaised, 0, true, {}, {},
         kMemberHandRaised},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListRoom room(c.own_rights);
        room.yes = c.yes;
        room.session.SetMemberState(c.target, c.state_before, true);
        // Only the cases with a fourcc give the target a camera; a click on the camera column of a
        // member without one has no effect.
        if (c.fourcc) room.session.SetMemberVideo({c.target, 100, c.fourcc, 320, 240, 24});
        // Setting up the room may have left messages and calls behind; they are dropped so that
        // only the click's own remain.
        room.link.TakeSent();
        room.link.calls.clear();
        room.model.OnCellClick(room.RowOf(c.target), c.column);
        EXPECT_EQ(room.asked, c.asked);
        std::vector<std::vector<uint8_t>> sent;
        for (const auto& m : room.link.TakeSent()) {
            // The type is squeezed into one byte to keep the table short, which is enough for the
            // values 25 and 27 used there.
            std::vector<uint8_t> row{static_cast<uint8_t>(m.type)};
            row.insert(row.end(), m.body.begin(), m.body.end());
            sent.push_back(row);
        }
        EXPECT_EQ(sent, c.sent);
        // Joining or having a camera may set other state bits, so only the three that a click can
        // change are compared.
        const uint32_t bits = kMemberHandRaised | kMemberWatched | kMemberSpeaking;
        EXPECT_EQ(room.State(c.target) & bits, c.state_after);
    }
}

TEST(MemberListModel, OwnCameraCellAndMissesAskTheRoom) {
    ListRoom room(0);
    room.model.OnCellClick(room.RowOf(2), 3);
    // The own camera is switched through the room, while a click on another member's camera asks
    // to watch it.
    EXPECT_EQ(room.link.Count(cmd::kToggleCamera), 1);
    // Rows before the first and past the last are ignored, so the count stays at 1.
    room.model.OnCellClick(-1, 3);
    room.model.OnCellClick(40, 3);
    EXPECT_EQ(room.link.Count(cmd::kToggleCamera), 1);
    // A watched camera opens a video cell with the member's record first.
    room.session.SetMemberVideo({3, 100, 0x44495658, 320, 240, 24});
    room.model.OnCellClick(room.RowOf(3), 3);
    EXPECT_EQ(room.link.Count(cmd::kAttachVideo), 1);
}

TEST(MemberListModel, MenuAndItsCommands) {
    // Dismissing needs the teacher right and a click on the selected row, so -1, or row 2 with row
    // 1 selected, does not offer it. Muting everyone depends on the right alone.
    struct Case {
        uint32_t own_rights;
        int row, selected;
        bool dismiss, mute_all;
    } cases[] = {
        {proto::kRightTeacher, 2, 2, true, true},
        {proto::kRightTeacher, -1, 2, false, true},
        {proto::kRightTeacher, 2, 1, false, true},
        {0, 2, 2, false, false},
    };
    for (const Case& c : cases) {
        ListRoom room(c.own_rights);
        const auto state = room.model.MenuFor(c.row, c.selected);
        EXPECT_EQ(state.dismiss, c.dismiss);
        EXPECT_EQ(state.mute_all, c.mute_all);
    }
    ListRoom teacher(proto::kRightTeacher);
    teacher.link.TakeSent();
    // Of these five commands only this one and the mute-all send anything. The own member, the row
    // -1 and the unused command are passed over silently.
    teacher.model.OnCommand(kMenuDismiss, teacher.RowOf(3));
    teacher.model.OnCommand(kMenuDismiss, teacher.RowOf(2));  // not the own member
    teacher.model.OnCommand(kMenuDismiss, -1);
    teacher.model.OnCommand(kMenuMuteAll, -1);
    teacher.model.OnCommand(kMenuUnused, 1);
    auto sent = teacher.link.TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, 29);
    // The member's id goes out low byte first, followed by four zero bytes.
    EXPECT_EQ(sent[0].body, (std::vector<uint8_t>{3, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sent[1].type, 30);
    EXPECT_TRUE(sent[1].body.empty());
    ListRoom student(0);
    student.link.TakeSent();
    // The commands are called directly, without the menu, so the model itself has to check the
    // teacher right.
    student.model.OnCommand(kMenuDismiss, student.RowOf(3));
    student.model.OnCommand(kMenuMuteAll, -1);
    EXPECT_TRUE(student.link.TakeSent().empty());
}

TEST(MemberListModel, RowsFollowTheRowNotTheRightsWhenMembersLeave) {
    // A student made teacher later keeps its row, and leaving frees that row.
    ListRoom room(0);
    room.session.ChangeMemberRights(3, proto::kRightTeacher, true);
    EXPECT_EQ(room.RowOf(3), 2);
    // The leave message says teacher, but member 3 sits in row 2. Going by the rights would clear
    // row 0 and lose m1; going by the stored row removes m3 and moves m4 up.
    room.router.Dispatch(UserLeave::kType, Body({Event::kLeave, 3, proto::kRightTeacher}));
    EXPECT_EQ(Shown(room.model), (std::vector<std::string>{"m1", "m2", "m4"}));
    // A teacher whose teacher right went leaves row 0 to the placeholder; nobody moves.
    room.session.ChangeMemberRights(1, proto::kRightTeacher, false);
    // The reverse case: the rights say student, but the member sits in row 0. Treating it as a
    // student would remove a row and shift m2 and m4.
    room.router.Dispatch(UserLeave::kType, Body({Event::kLeave, 1, 0}));
    EXPECT_EQ(Shown(room.model), (std::vector<std::string>{"-", "m2", "m4"}));
    // Whether a teacher is present has to follow the emptied row 0, although the member who left
    // no longer had the right.
    EXPECT_FALSE(room.session.TeacherPresent());
    EXPECT_EQ(room.RowOf(2), 1);
    EXPECT_EQ(room.RowOf(4), 2);
}

TEST(MemberListModel, OwnRowAfterARightsChange) {
    // The own member is a student in row 1; given the teacher right it stays there, and its
    // cells are still the own row's.
    ListRoom room(0);
    ASSERT_EQ(room.RowOf(2), 1);
    room.session.ChangeMemberRights(2, proto::kRightTeacher | proto::kRightSpeak, true);
    room.session.SetMemberState(2, kMemberSpeaking | kMemberCameraOn, true);
    const std::vector<const UserNode*> rows = room.model.Rows();
    ASSERT_TRUE(room.model.IsOwn(rows[1]));
    // The second argument marks the own row. There a running camera shows the watching image,
    // although kMemberWatched was never set by this test.
    const auto images = MemberListModel::CellImages(rows[1], true);
    EXPECT_EQ(images[2], kImageMicOn);
    EXPECT_EQ(images[3], kImageWatching);
    EXPECT_EQ(MemberListModel::CellImages(rows[0], false)[0], kImageTeacher);
    // The placeholder for an absent teacher keeps the teacher image in the first column and leaves
    // the others empty.
    EXPECT_EQ(MemberListModel::CellImages(nullptr, false),
              (std::array<int, 4>{kImageTeacher, kImageNone, kImageNone, kImageNone}));
}

TEST(MemberListModel, DuplicateNamesKeepTheirOwnRows) {
    RoomRouter router;
    RoomSession session;
    session.Wire(router);
    FakeRoom link;
    RoomSender sender(link);
    MemberListModel model(session, sender, link);
    // Two ids share one name, so anything that looked members up by name would mix their rows up.
    for (uint32_t id : {5u, 6u}) {
        proto::MemberInfo info{};
        info.user_id = id;
        std::snprintf(info.name, sizeof info.name, "same");
        router.Dispatch(UserEnter::kType, proto::ToBytes(info));
    }
    EXPECT_EQ(Shown(model), (std::vector<std::string>{"-", "same", "same"}));
    // The lookup by name finds the first to arrive and respects upper and lower case, so "Same"
    // finds nobody.
    EXPECT_EQ(session.FindMemberByName("same")->info.user_id, 5u);
    EXPECT_EQ(session.FindMemberByName("Same"), nullptr);
    router.Dispatch(UserLeave::kType, Body({Event::kLeave, 5, 0}));
    // The leave goes by id: member 5 is removed and member 6 moves from row 2 to row 1.
    EXPECT_EQ(session.FindMemberById(6)->row, 1);
}

TEST(MemberListModel, SpeakingStateMarksTheSpeaker) {
    ListRoom room(0);
    room.model.OnSpeakingState({3, proto::kSpeakingMark, proto::SpeakingChange::kStarted});
    EXPECT_TRUE(room.State(3) & kMemberSpeaking);
    room.model.OnSpeakingState({3, 0, proto::SpeakingChange::kStopped});  // no mark: ignored
    EXPECT_TRUE(room.State(3) & kMemberSpeaking);
    room.model.OnSpeakingState({3, proto::kSpeakingMark, proto::SpeakingChange::kStopped});
    EXPECT_FALSE(room.State(3) & kMemberSpeaking);
    // No member has id 55, so the notice must pass without effect; the test only needs the call to
    // return.
    room.model.OnSpeakingState({55, proto::kSpeakingMark, proto::SpeakingChange::kStarted});
}

}  // namespace
