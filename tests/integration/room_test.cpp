// Relay services in one room on the testbed room server, their local links driven as the room
// client drives them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/room/relaymember.h"

namespace {

const uint32_t kRoom = 100;

using Member = RelayMember;

class Room : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(room.Start(RoomConfig(6, kRoom)), ""); }

    // Starts a relay for the user, connects its local link and logs in.
    Member& Enter(uint32_t user_id) {
        auto m = std::make_unique<Member>();
        EXPECT_TRUE(m->Start(server.tcp_port()));
        EXPECT_EQ(m->Enter(user_id, kRoom), "");
        members.push_back(std::move(m));
        return *members.back();
    }

    static auto From(uint32_t user_id) {
        return [user_id](const LinkMessage& m) { return U32At(m.body, 0) == user_id; };
    }

    // The record text of a member's UDP registration: {user id, room id, 0}.
    static std::string RegistrationBody(uint32_t user_id) {
        char hex[25];
        const uint32_t words[3] = {user_id, kRoom, 0};
        for (int w = 0; w < 3; ++w)
            for (int i = 0; i < 4; ++i)
                std::snprintf(hex + w * 8 + i * 2, 3, "%02X", (words[w] >> (8 * i)) & 0xFF);
        return std::string("body=") + hex;
    }
    // Waits until every user's registration reached the endpoint at or after record line `from`.
    bool AllRegisteredSince(const std::vector<uint32_t>& users, size_t from, int timeout_ms) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            std::vector<std::string> lines = server.RecordLines();
            size_t found = 0;
            for (uint32_t u : users) {
                std::string body = RegistrationBody(u);
                for (size_t i = from; i < lines.size(); ++i) {
                    const std::string& l = lines[i];
                    if (l.starts_with("in udp") && l.find("type=1030") != std::string::npos &&
                        l.find(body) != std::string::npos) {
                        ++found;
                        break;
                    }
                }
            }
            if (found == users.size()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    TestRoomServer room;
    roomserver::RoomServerProcess& server = room.process;
    std::vector<std::unique_ptr<Member>> members;
};

TEST_F(Room, ThreeMembersSeeEachOtherAndExchangeChatAndBoard) {
    Member& a = Enter(1);
    Member& b = Enter(2);
    Member& c = Enter(3);
    // Earlier members hear of later ones; later ones are told who is present.
    EXPECT_TRUE(a.link().WaitFor(4, nullptr, 10000, From(2)));
    EXPECT_TRUE(a.link().WaitFor(4, nullptr, 10000, From(3)));
    EXPECT_TRUE(b.link().WaitFor(5, nullptr, 10000, From(1)));
    EXPECT_TRUE(b.link().WaitFor(4, nullptr, 10000, From(3)));
    EXPECT_TRUE(c.link().WaitFor(5, nullptr, 10000, From(1)));
    EXPECT_TRUE(c.link().WaitFor(5, nullptr, 10000, From(2)));

    // A chat line goes out with zero ids and arrives with the sender's ids, otherwise unchanged.
    std::vector<uint8_t> chat = ChatBody("hello room");
    ASSERT_TRUE(a.link().Send(2, chat));
    for (Member* m : {&b, &c}) {
        LinkMessage got;
        ASSERT_TRUE(m->link().WaitFor(1002, &got)) << "chat did not reach " << m->user_id();
        std::vector<uint8_t> expected = chat;
        expected[0] = 1;
        expected[4] = kRoom;
        EXPECT_EQ(got.body, expected);
    }

    // A whiteboard operation takes the sender's id and nothing else changes.
    std::vector<uint8_t> op = {0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7};
    ASSERT_TRUE(b.link().Send(3, op));
    for (Member* m : {&a, &c}) {
        LinkMessage got;
        ASSERT_TRUE(m->link().WaitFor(1003, &got)) << "board did not reach " << m->user_id();
        std::vector<uint8_t> expected = op;
        expected[0] = 2;
        EXPECT_EQ(got.body, expected);
    }
    EXPECT_FALSE(a.link().WaitFor(1002, nullptr, 300)) << "the sender got its own chat back";

    // A member whose room client goes away leaves the room for the others.
    c.link().Close();
    EXPECT_TRUE(c.relay().Wait(10000));
    for (Member* m : {&a, &b}) EXPECT_TRUE(m->link().WaitFor(7, nullptr, 10000, From(3)));
}

TEST_F(Room, EveryRelayRegistersAgainAfterAQuickServerRestart) {
    const std::vector<uint32_t> users = {1, 2, 3, 4, 5, 6};
    for (uint32_t u : users) Enter(u);
    ASSERT_TRUE(AllRegisteredSince(users, 0, 20000));

    // Killed and at once back on its ports: everyone reconnects and registers with the new
    // endpoint, on which the old UDP connections mean nothing.
    std::string error;
    ASSERT_TRUE(server.Restart(error)) << error;
    const size_t restarted_at = server.RecordLines().size();
    for (auto& m : members) {
        ASSERT_TRUE(m->link().WaitFor(8)) << "no link-lost report for " << m->user_id();
        LoginWait again;
        again.flags = 4;
        ASSERT_EQ(m->LogIn(m->user_id(), kRoom, again), "");
    }
    EXPECT_TRUE(AllRegisteredSince(users, restarted_at, 20000));
}

TEST_F(Room, LostServerLinkIsReportedOnceAndTheRelayStays) {
    Member& a = Enter(1);
    server.Stop();
    EXPECT_TRUE(a.link().WaitFor(8, nullptr, 10000));
    EXPECT_FALSE(a.link().WaitFor(8, nullptr, 1000)) << "a second link-lost report";
    EXPECT_TRUE(a.relay().Running());
}

}  // namespace
