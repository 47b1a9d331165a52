// The member list's model as a view of the room: whatever order members enter, are reported
// present and leave in, its rows are the teacher in row 0 and the others in order of arrival,
// found by id; it is told of every change and of nothing else, and sends nothing by itself.
#include <gtest/gtest.h>

#include <algorithm>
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

struct Event {
    enum Kind { kEnter, kPresent, kLeave } kind;
    uint32_t id;
    uint32_t rights;
};

std::vector<uint8_t> Body(const Event& e) {
    if (e.kind == Event::kLeave) return proto::ToBytes(proto::UserLeave{e.id, e.rights});
    proto::MemberInfo info{};
    info.user_id = e.id;
    info.rights = e.rights;
    std::snprintf(info.name, sizeof info.name, "m%u", e.id);
    return proto::ToBytes(info);
}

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
        auto it = std::find_if(in_.begin(), in_.end(), [&](const Event& m) { return m.id == e.id; });
        if (e.kind == Event::kLeave) {
            if (it == in_.end()) return false;
            in_.erase(it);
            return true;
        }
        in_.push_back(e);
        return true;
    }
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
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.id * 4 + a.kind < b.id * 4 + b.kind; });
    int orders = 0;
    do {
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
            told = 0;
            ASSERT_TRUE(router.Dispatch(Type(e), Body(e)));
            ASSERT_EQ(Shown(model), want.Rows()) << "order " << orders << ", event " << i;
            ASSERT_EQ(told > 0, changes) << "order " << orders << ", event " << i;
            // Each member is found by its id in the row that shows it.
            const std::vector<const UserNode*> rows = model.Rows();
            for (size_t r = 0; r < rows.size(); ++r) {
                if (rows[r]) {
                    ASSERT_EQ(session.FindById(rows[r]->info.user_id)->row, int32_t(r));
                }
            }
        }
        EXPECT_TRUE(link.TakeSent().empty());
        ++orders;
    } while (std::next_permutation(events.begin(), events.end(), [](const Event& a, const Event& b) {
        return a.id * 4 + a.kind < b.id * 4 + b.kind;
    }));
    EXPECT_EQ(orders, 720);
}

TEST(MemberListModel, LeavingTheRoomLeavesThePlaceholderRow) {
    RoomRouter router;
    RoomSession session;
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
    EXPECT_EQ(Shown(model), (std::vector<std::string>{"m1", "m2"}));
    int told = 0;
    model.on_rows = [&told](const SessionNotice&) { ++told; };
    session.LeaveRoom();
    EXPECT_EQ(Shown(model), std::vector<std::string>{"-"});
    EXPECT_GT(told, 0);
}

}  // namespace
