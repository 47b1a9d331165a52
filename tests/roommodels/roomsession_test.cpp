// The room state the panels share: its members and their rows, the notices its watchers get and
// in which order, leaving the room, and the panel interface's commands that read it (the view
// commands it refuses under teacher control: roomflows_test.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "proto/codec.h"
#include "roomclient/room/roomcommands.h"
#include "roomclient/room/roomlink.h"
#include "roomclient/room/roomparts.h"
#include "roomclient/room/roomrouter.h"
#include "roomclient/room/roomsession.h"

namespace {

using namespace proto::to_client;
using proto::kRightSpeak;
using proto::kRightTeacher;

proto::MemberInfo Info(uint32_t id, uint32_t rights, const char* name = nullptr) {
    proto::MemberInfo info{};
    info.user_id = id;
    info.rights = rights;
    // The fallback name is a temporary string that lives until the end of the whole call, so its
    // c_str() is still valid while snprintf copies it. A name too long for the array is cut and
    // still terminated.
    std::snprintf(info.name, sizeof info.name, "%s", name ? name : ("m" + std::to_string(id)).c_str());
    return info;
}

proto::LoginResult Login(uint32_t rights, const char* name) {
    proto::LoginResult m;
    m.rights = rights;
    m.name = name;
    return m;
}

// The notices a watcher got, as text.
struct Log {
    // Declared before the watch, so it is destroyed after it and the callback never writes to a
    // vector that is already gone.
    std::vector<std::string> lines;
    SessionWatch watch;

    explicit Log(const RoomSession& session) {
        // The callback keeps the address of this Log, so a Log has to stay where it was built; a
        // copy or a move would leave the callback writing to the old object.
        watch = session.Watch([this](const SessionNotice& n) {
            // Indexed by the numeric value of the change, so the names must stand in the order of
            // the enum's values. A new kind of change needs its name here, or the index runs past
            // the array.
            static const char* kNames[] = {"left", "members", "updated", "count", "teacher",
                                           "control"};
            // A notice with user id 0 concerns no single member and shows as the bare word, as in
            // "members"; one about member 7 reads "members 7".
            lines.push_back(std::string(kNames[static_cast<int>(n.change)]) +
                            (n.user_id ? " " + std::to_string(n.user_id) : ""));
        });
    }
    // The swap leaves the log empty, so each expectation sees just the notices since the previous
    // Take.
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
};

using Lines = std::vector<std::string>;

TEST(RoomSessionMembers, TeacherHoldsRowZeroAndStudentsMoveUp) {
    RoomSession session;
    session.SetOwnIds(2, 100);
    // The login made here has no user id; the member is found as 2 because SetOwnIds named that id
    // beforehand.
    session.AddOwnMember(Login(kRightSpeak, "m2"));
    session.AddMember(Info(3, 0));
    // Joining last, the teacher still gets row 0, and the students keep their order behind: member
    // 2 in row 1, member 3 in row 2.
    session.AddMember(Info(1, kRightTeacher));  // the teacher, after two students
    EXPECT_EQ(session.FindMemberById(1)->row, 0);
    EXPECT_EQ(session.FindMemberById(2)->row, 1);
    EXPECT_EQ(session.FindMemberById(3)->row, 2);
    EXPECT_TRUE(session.FindMemberById(2)->info.state & kMemberSpeaking);  // may speak at entry
    EXPECT_FALSE(session.FindMemberById(3)->info.state & kMemberSpeaking);
    EXPECT_EQ(session.FindMemberById(2)->info.video_bits, 16u);  // the own node's format
    EXPECT_EQ(session.Members().RowCount(), 3);

    EXPECT_TRUE(session.RemoveMember(2));
    EXPECT_EQ(session.Own(), nullptr);
    // Member 3 closes the gap left in row 1, while the teacher's row stays as it was.
    EXPECT_EQ(session.FindMemberById(3)->row, 1);
    EXPECT_EQ(session.FindMemberById(1)->row, 0);
    EXPECT_FALSE(session.RemoveMember(2));
    EXPECT_TRUE(session.RemoveMember(1));
    EXPECT_FALSE(session.TeacherPresent());
    // Row 0 is kept for a teacher even when none is present, so the remaining student does not
    // move up. That is why one member gives a row count of 2 just below.
    EXPECT_EQ(session.FindMemberById(3)->row, 1);
    EXPECT_EQ(session.Members().RowCount(), 2);
}

TEST(RoomSessionNotices, EveryChangeIsToldInTheOrderItHappens) {
    RoomRouter router;
    RoomSession session;
    session.SetOwnIds(7, 3);
    session.Wire(router);
    // The second log is not read until the end, so it piles up every notice of the test, while the
    // first is emptied step by step.
    Log first(session), second(session);

    router.Dispatch(LoginResult::kType, proto::ToBytes(Login(kRightSpeak, "Own")));
    EXPECT_EQ(first.Take(), (Lines{"members 7", "count"}));
    router.Dispatch(UserPresent::kType, proto::ToBytes(Info(1, kRightTeacher, "Teacher")));
    // On entry the member is told before the teacher's name, and the count comes last. On leaving,
    // further down, the count comes first.
    EXPECT_EQ(first.Take(), (Lines{"members 1", "teacher", "count"}));
    EXPECT_EQ(session.TeacherName(), "Teacher");
    router.Dispatch(UserLeave::kType, proto::ToBytes(proto::UserLeave{1, kRightTeacher}));
    // The teacher's name goes with the teacher.
    EXPECT_EQ(first.Take(), (Lines{"count", "members 1", "teacher"}));
    EXPECT_EQ(session.TeacherName(), "");
    // Unknown members change nothing and tell nothing.
    router.Dispatch(UserLeave::kType, proto::ToBytes(proto::UserLeave{42, 0}));
    // The count is kept apart from the member list: the leave of the unlisted 42 still takes it
    // from 1 to 0, and the count is the only thing told.
    EXPECT_EQ(first.Take(), (Lines{"count"}));
    EXPECT_EQ(session.MemberCount(), 0);
    session.CountOut();
    EXPECT_EQ(session.MemberCount(), 0) << "a count never goes below zero";
    // Drops the notice that CountOut gives even at zero, so that the next check starts from an
    // empty log.
    first.Take();
    EXPECT_FALSE(session.SetMemberState(42, kMemberHandRaised, true));
    EXPECT_TRUE(first.Take().empty());

    session.SetTeacherControl(true);
    // Setting the value it already has gives no second notice, hence the single "control" below.
    session.SetTeacherControl(true);
    EXPECT_EQ(first.Take(), (Lines{"control"}));
    // Login 2, teacher in 3, teacher out 3, unknown leave 1, CountOut 1, control 1: together 11.
    EXPECT_EQ(second.Take().size(), 11u) << "every watcher hears everything";
}

TEST(RoomSessionNotices, LeavingTheRoomEmptiesItButKeepsTeacherControl) {
    RoomSession session;
    session.SetOwnIds(7, 3);
    session.AddOwnMember(Login(kRightTeacher, "Own"));
    // Gives LeaveRoom a count above zero to clear; the same goes for the teacher's name set next.
    session.CountIn();
    session.SetTeacherName("Own");
    session.SetTeacherControl(true);
    // Watching starts after the setup, so the log holds the notices of LeaveRoom alone.
    Log log(session);
    session.LeaveRoom();
    // "left" comes before the notices about what was emptied, and "members" has no id because the
    // whole list changed.
    EXPECT_EQ(log.Take(), (Lines{"left", "members", "count", "teacher"}));
    EXPECT_EQ(session.Own(), nullptr);
    EXPECT_EQ(session.Members().size(), 0u);
    EXPECT_EQ(session.MemberCount(), 0);
    EXPECT_EQ(session.TeacherName(), "");
    // Teacher control is the one piece of state set above that outlives the room.
    EXPECT_TRUE(session.TeacherControlOn());
}

TEST(RoomSessionNotices, MembersChangeInPlace) {
    RoomSession session;
    session.AddMember(Info(5, 0));
    session.SetMemberState(5, kMemberWatched | kMemberHandRaised, true);
    Log log(session);
    proto::VideoStreamInfo stream{.user_id = 5, .fourcc = 0};  // the camera stopped
    EXPECT_TRUE(session.SetMemberVideo(stream));
    // Fourcc 0 clears the watched bit only; the raised hand, set in the same call, must survive.
    EXPECT_EQ(session.FindMemberById(5)->info.state, kMemberHandRaised) << "no longer watched";
    EXPECT_TRUE(session.ChangeMemberRights(5, kRightSpeak | 16, true));
    // Rights are changed bit by bit: 0 gains speak and 16, then loses 16, which leaves speak
    // alone.
    EXPECT_TRUE(session.ChangeMemberRights(5, 16, false));
    EXPECT_EQ(session.FindMemberById(5)->info.rights, kRightSpeak);
    EXPECT_EQ(log.Take(), (Lines{"updated 5", "updated 5", "updated 5"}));
}

TEST(RoomSessionNotices, AWatchEndsWithItsObjectAndMayEndWhileTold) {
    // Held by pointer so that the session can be destroyed before one of its registrations, at the
    // end of the test.
    auto session = std::make_unique<RoomSession>();
    int told = 0;
    SessionWatch once;
    once = session->Watch([&](const SessionNotice&) {
        ++told;
        once.End();  // from inside its own notice
    });
    {
        // Its destructor has to end the watch. Otherwise the CountIn calls below would write into
        // a log that no longer exists.
        Log gone(*session);
    }
    session->CountIn();
    session->CountIn();
    // Two notices were given, but the watch ended itself during the first, so it was told once.
    EXPECT_EQ(told, 1);

    // A registration may outlive its session.
    SessionWatch late = session->Watch([](const SessionNotice&) {});
    session.reset();
    // With the session gone, ending the watch must do nothing rather than reach into the destroyed
    // object.
    late.End();
}

TEST(RoomSessionNotices, WatchersAreToldInOrderAndChangesDuringANoticeCountFromTheNextOne) {
    RoomSession session;
    std::vector<std::string> told;
    SessionWatch first, second, third, added;
    bool changed = false;
    first = session.Watch([&](const SessionNotice&) {
        told.push_back("first");
        // The exchange returns false on the first notice only, so the watchers are rearranged
        // once, not on each notice.
        if (!std::exchange(changed, true)) {
            // During the first notice: a later watcher ends, a new one starts.
            third.End();
            added = session.Watch([&](const SessionNotice&) { told.push_back("added"); });
        }
    });
    second = session.Watch([&](const SessionNotice&) { told.push_back("second"); });
    third = session.Watch([&](const SessionNotice&) { told.push_back("third"); });
    session.CountIn();
    // "third" was still registered when this notice began, yet it is skipped because it ended
    // before its turn. "added" has to wait for the next notice.
    EXPECT_EQ(told, (std::vector<std::string>{"first", "second"}));
    told.clear();
    second.End();
    session.CountIn();
    EXPECT_EQ(told, (std::vector<std::string>{"first", "added"}));
}

// ---- the panel interface's commands

class SessionCommands : public ::testing::Test {
protected:
    // The link is built without a connection and the hooks stay at their defaults, so codes that
    // need another owner find none. The commands take the other three members, which is why they
    // are declared last.
    SessionCommands() : link_(nullptr), commands_(session_, link_, hooks_) {
        session_.SetOwnIds(2, 100);
    }
    RoomSession session_;
    RoomLink link_;
    PanelHooks hooks_;
    RoomCommands commands_;
};

TEST_F(SessionCommands, FindMembersAndReadTheOwnRights) {
    session_.AddOwnMember(Login(kRightSpeak, "Student Two"));
    session_.AddMember(Info(3, 94, "Student Three"));

    FindMemberRequest by_id;
    by_id.user_id = 3;
    EXPECT_EQ(commands_.Command(cmd::kFindMemberById, &by_id, sizeof by_id), 1);
    ASSERT_TRUE(by_id.found);
    EXPECT_EQ(by_id.node.name, "Student Three");
    // The request is reused with found still true from the last search, so a miss has to write
    // false into it.
    by_id.user_id = 9;
    // The return value says that the request was accepted, not that a member was found; callers
    // must look at found.
    EXPECT_EQ(commands_.Command(cmd::kFindMemberById, &by_id, sizeof by_id), 1);
    EXPECT_FALSE(by_id.found);
    EXPECT_EQ(commands_.Command(cmd::kFindMemberById, &by_id, 4), 0) << "argument too short";

    FindMemberByNameRequest by_name;
    by_name.name = "student three";
    commands_.Command(cmd::kFindMemberByName, &by_name, sizeof by_name);
    EXPECT_FALSE(by_name.found) << "names match exactly";

    // Command 21 answers for any bit of the mask.
    struct Row {
        uint32_t mask;
        int32_t answer;
    };
    // The own member holds speak only. The first mask shares that bit and answers 1; the second
    // shares none and answers 0.
    for (Row row : {Row{kRightTeacher | kRightSpeak, 1}, Row{kRightTeacher | 2, 0}}) {
        EXPECT_EQ(commands_.Command(cmd::kOwnRights, &row.mask, sizeof row.mask), row.answer);
    }
    // Without a mask to test, the answer is 0, the same as for a right not held.
    EXPECT_EQ(commands_.Command(cmd::kOwnRights, nullptr, 0), 0);
    EXPECT_EQ(commands_.Command(cmd::kOwnTeacher, nullptr, 0), 0);
    EXPECT_EQ(commands_.Command(cmd::kTeacherPresent, nullptr, 0), 0);
    session_.AddMember(Info(1, kRightTeacher, "Teacher"));
    EXPECT_EQ(commands_.Command(cmd::kTeacherPresent, nullptr, 0), 1);
}

TEST_F(SessionCommands, CodesWithoutTheirOwnerAnswerOne) {
    // No flows, no chat, no media panel: their codes, and any other code, answer 1 and do
    // nothing; the session's and the link's answer as ever.
    EXPECT_EQ(commands_.Command(cmd::kSystemLine, nullptr, 0), 1) << "nobody serves it";
    EXPECT_EQ(commands_.Command(cmd::kLayoutMode, nullptr, 0), 1);
    EXPECT_EQ(commands_.Command(cmd::kSoundsOff, nullptr, 0), 1);
    // Since 1 is also the answer to an unknown code, it does not prove that a command was carried
    // out.
    EXPECT_EQ(commands_.Command(99, nullptr, 0), 1);
    EXPECT_EQ(commands_.Command(0, nullptr, 0), 1);
    EXPECT_EQ(commands_.Command(cmd::kLinkUp, nullptr, 0), 0) << "never connected";
    EXPECT_EQ(commands_.Command(cmd::kOwnTeacher, nullptr, 0), 0);
}

}  // namespace
