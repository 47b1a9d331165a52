// The router: each record decoded once and handed to its owners; the messages several owners
// handle run their steps in one fixed order whatever order the owners registered in, a refused
// login reaches nobody but the window, and the session's own steps see the room as the steps
// before them left it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "proto/codec.h"
#include "roomclient/room/roomrouter.h"
#include "roomclient/room/roomsession.h"

namespace {

using namespace proto::to_client;

std::vector<uint8_t> Member(uint32_t id, uint32_t rights, const char* name) {
    proto::MemberInfo info{};
    info.user_id = id;
    info.rights = rights;
    std::snprintf(info.name, sizeof info.name, "%s", name);
    return proto::ToBytes(info);
}

std::vector<uint8_t> Login(uint32_t result, uint32_t rights, const char* name) {
    proto::LoginResult m;
    m.result = result;
    m.rights = rights;
    m.name = name;
    return proto::ToBytes(m);
}

std::vector<uint8_t> Leave(uint32_t id, uint32_t rights) {
    return proto::ToBytes(proto::UserLeave{id, rights});
}

std::vector<uint8_t> Info(uint32_t flags) {
    proto::RoomInfo m;
    m.flags = flags;
    return proto::ToBytes(m);
}

// The steps each shared message runs, in the order the room window acted on it.
struct Expected {
    uint16_t type;
    std::vector<Step> steps;
    std::vector<uint8_t> body;
};

const std::vector<Expected>& ExpectedOrders() {
    static const std::vector<Expected> table = {
        {LoginResult::kType,
         {Step::kLogin, Step::kRoster, Step::kMemberCount, Step::kTeacherName, Step::kMediaVolume,
          Step::kChat},
         Login(0, proto::kRightTeacher, "Teacher")},
        {UserEnter::kType,
         {Step::kRoster, Step::kChat, Step::kTeacherName, Step::kMemberCount,
          Step::kNewMemberSound},
         Member(3, 0, "Three")},
        {UserPresent::kType,
         {Step::kRoster, Step::kChat, Step::kTeacherName, Step::kMemberCount},
         Member(4, 0, "Four")},
        {UserLeave::kType,
         {Step::kChat, Step::kMemberCount, Step::kRoster, Step::kVideoCell, Step::kTeacherLeft},
         Leave(3, 0)},
        {RoomInfo::kType, {Step::kRoomEntered, Step::kRoomFlags},
         Info(proto::kRoomFlagDocument | proto::kRoomFlagTeacherControl)},
    };
    return table;
}

// Registers a recorder of its step for every step of the message, last step first.
template <class M>
void RecordSteps(RoomRouter& router, const std::vector<Step>& steps, std::vector<Step>& ran) {
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        const Step step = *it;
        ASSERT_TRUE(router.On<M>(step, [&ran, step](const M&) { ran.push_back(step); }));
    }
}

void RecordAll(RoomRouter& router, uint16_t type, const std::vector<Step>& steps,
               std::vector<Step>& ran) {
    switch (type) {
        case LoginResult::kType: return RecordSteps<LoginResult>(router, steps, ran);
        case UserEnter::kType: return RecordSteps<UserEnter>(router, steps, ran);
        case UserPresent::kType: return RecordSteps<UserPresent>(router, steps, ran);
        case UserLeave::kType: return RecordSteps<UserLeave>(router, steps, ran);
        case RoomInfo::kType: return RecordSteps<RoomInfo>(router, steps, ran);
    }
    FAIL() << "no shared message " << type;
}

TEST(RoomRouterOrder, SharedMessagesRunTheirStepsInTheFixedOrder) {
    ASSERT_EQ(SharedMessageSteps().size(), ExpectedOrders().size());
    for (const Expected& want : ExpectedOrders()) {
        SCOPED_TRACE(want.type);
        const StepOrder* order = FindStepOrder(want.type);
        ASSERT_NE(order, nullptr);
        EXPECT_EQ(order->steps, want.steps);

        RoomRouter router;
        std::vector<Step> ran;
        RecordAll(router, want.type, want.steps, ran);
        EXPECT_TRUE(router.Dispatch(want.type, want.body));
        EXPECT_EQ(ran, want.steps);

        // A body its record refuses reaches nobody.
        ran.clear();
        std::vector<uint8_t> short_body(want.body.begin(), want.body.end() - 1);
        EXPECT_FALSE(router.Dispatch(want.type, short_body));
        EXPECT_TRUE(ran.empty());
    }
}

TEST(RoomRouterOrder, ARefusedLoginReachesOnlyTheWindow) {
    RoomRouter router;
    std::vector<Step> ran;
    RecordAll(router, LoginResult::kType, FindStepOrder(LoginResult::kType)->steps, ran);
    EXPECT_TRUE(router.Dispatch(LoginResult::kType, Login(2, 0, "")));
    EXPECT_EQ(ran, std::vector<Step>{Step::kLogin});

    // Also when the window's step is not there.
    RoomRouter without_window;
    ran.clear();
    RecordSteps<LoginResult>(without_window, {Step::kRoster, Step::kChat}, ran);
    without_window.Dispatch(LoginResult::kType, Login(5, 0, ""));
    EXPECT_TRUE(ran.empty());
}

TEST(RoomRouterOrder, EachStepHasOneOwnerAndOnlyItsMessagesSteps) {
    RoomRouter router;
    auto noop_enter = [](const UserEnter&) {};
    EXPECT_TRUE(router.On<UserEnter>(Step::kChat, noop_enter));
    EXPECT_FALSE(router.On<UserEnter>(Step::kChat, noop_enter)) << "a step taken twice";
    EXPECT_FALSE(router.On<UserEnter>(Step::kVideoCell, noop_enter)) << "not a step of UserEnter";
    EXPECT_FALSE(router.On<UserEnter>(noop_enter)) << "a shared message needs its step";
    EXPECT_FALSE(router.On<UserEnter>(Step::kChat, nullptr));

    auto noop_chat = [](const ChatReceive&) {};
    EXPECT_FALSE(router.On<ChatReceive>(Step::kChat, noop_chat)) << "one owner, no steps";
    EXPECT_TRUE(router.On<ChatReceive>(noop_chat));
    EXPECT_FALSE(router.On<ChatReceive>(noop_chat));
    EXPECT_TRUE(router.Handles(ChatReceive::kType));
    EXPECT_FALSE(router.Dispatch(WhiteboardReceive::kType, std::vector<uint8_t>(8, 0)))
        << "nobody handles it";
}

// What the room looks like at a step, as the session left it.
struct Seen {
    bool member_there = false;
    int32_t count = 0;
    std::string teacher;
};

TEST(RoomRouterOrder, TheSessionsStepsFrameTheOthers) {
    RoomRouter router;
    RoomSession session;
    session.SetOwnIds(7, 3);
    session.Wire(router);
    Seen at_chat, at_video;
    router.On<LoginResult>(Step::kChat, [&](const LoginResult&) {
        at_chat = {session.Own() != nullptr, session.MemberCount(), session.TeacherName()};
    });
    router.On<UserEnter>(Step::kChat, [&](const UserEnter& m) {
        at_chat = {session.FindMemberById(m.user_id) != nullptr, session.MemberCount(),
                   session.TeacherName()};
    });
    router.On<UserLeave>(Step::kChat, [&](const UserLeave& m) {
        at_chat = {session.FindMemberById(m.user_id) != nullptr, session.MemberCount(),
                   session.TeacherName()};
    });
    router.On<UserLeave>(Step::kVideoCell, [&](const UserLeave& m) {
        at_video = {session.FindMemberById(m.user_id) != nullptr, session.MemberCount(), ""};
    });

    // The login's line comes after the own member, the count and the teacher's name.
    router.Dispatch(LoginResult::kType, Login(0, proto::kRightTeacher, "Teacher"));
    EXPECT_TRUE(at_chat.member_there);
    EXPECT_EQ(at_chat.count, 1);
    EXPECT_EQ(at_chat.teacher, "Teacher");
    EXPECT_EQ(session.Own()->info.user_id, 7u);

    // The chat names a member who entered before it is counted.
    router.Dispatch(UserEnter::kType, Member(9, 0, "Nine"));
    EXPECT_TRUE(at_chat.member_there);
    EXPECT_EQ(at_chat.count, 1);
    EXPECT_EQ(session.MemberCount(), 2);

    // The chat still finds the leaver's name; the video wall sees the member gone.
    router.Dispatch(UserLeave::kType, Leave(9, 0));
    EXPECT_TRUE(at_chat.member_there);
    EXPECT_EQ(at_chat.count, 2);
    EXPECT_FALSE(at_video.member_there);
    EXPECT_EQ(at_video.count, 1);
}

}  // namespace
