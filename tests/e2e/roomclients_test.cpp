// Room clients in a room of the testbed room server, each with its own relay service: katopc
// processes, read from the room events they print, and the room window of this process.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "support/roomrig.h"

namespace {

const std::string kBoth = "members Teacher One|Student Two";

class RoomClients : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rig_.StartServer()); }

    static bool RelayOf(const RoomClient& c) {
        for (pid_t pid : FindProcessesByName("katops"))
            if (GetProcessImagePath(pid) == c.dir->path() + "/katops") return true;
        return false;
    }

    RoomRig rig_;
};

TEST_F(RoomClients, TwoClientsInOneRoomSeeEachOther) {
    RoomClient& a = rig_.StartClient("teacher", 1);
    ASSERT_TRUE(a.WaitEvent("login ok")) << "the teacher did not enter";
    EXPECT_TRUE(a.WaitEvent("members Teacher One"));
    RoomClient& b = rig_.StartClient("student", 2);

    ASSERT_TRUE(a.WaitEvent(kBoth)) << "the teacher does not see the student";
    ASSERT_TRUE(b.WaitEvent(kBoth)) << "the student does not see the teacher";
    // Who entered later is announced with a line and the sound; who was there is not. The steps
    // of one member message report one by one after the member list, so each line is waited
    // for. The student's count is the last step of the teacher's presence: after it, what the
    // student must not show can be looked for.
    EXPECT_TRUE(a.WaitEvent("system Student Two entered the meeting room"));
    EXPECT_TRUE(a.WaitEvent("sound " + a.dir->path() + "/sound/newuser.wav"));
    EXPECT_TRUE(b.WaitEvent("teacher Teacher One"));
    EXPECT_TRUE(b.WaitEvent("count 2"));
    EXPECT_EQ(b.Find("system Teacher One entered the meeting room"), -1);
    EXPECT_EQ(b.Find("sound", 0, true), -1);

    // Each started its own relay service, from its own program directory.
    ASSERT_EQ(a.RelaysStarted().size(), 1u);
    ASSERT_EQ(b.RelaysStarted().size(), 1u);
    EXPECT_EQ(GetProcessImagePath(a.RelaysStarted()[0]), a.dir->path() + "/katops");
    EXPECT_EQ(GetProcessImagePath(b.RelaysStarted()[0]), b.dir->path() + "/katops");

    // The student closes its window: the teacher sees it go, and the student's relay ends.
    kill(b.process.pid(), SIGTERM);
    ASSERT_TRUE(b.process.Wait(30000));
    EXPECT_TRUE(a.WaitEvent("members Teacher One", a.Find(kBoth) + 1));
    EXPECT_TRUE(a.WaitEvent("system Student Two left the meeting room", a.Find(kBoth) + 1));
    EXPECT_TRUE(WaitProcessEnd(b.RelaysStarted()[0], 30000))
        << "the student's relay outlived its room client";
    EXPECT_FALSE(RelayOf(b));
}

TEST_F(RoomClients, ClientsRecoverWhenTheRoomServerDropsTheirLinks) {
    RoomClient& a = rig_.StartClient("teacher", 1);
    ASSERT_TRUE(a.WaitEvent("login ok"));
    RoomClient& b = rig_.StartClient("student", 2);
    ASSERT_TRUE(a.WaitEvent(kBoth));
    ASSERT_TRUE(b.WaitEvent(kBoth));
    const pid_t first_relay = a.RelaysStarted().at(0);

    // The room server goes away; the clients start new relay services, which find it still
    // down. Then it comes back on its port, and a login sent again brings them in.
    rig_.Server().Stop();
    ASSERT_TRUE(a.WaitEvent("relay lost")) << "the teacher was not told of the lost link";
    ASSERT_TRUE(b.WaitEvent("relay lost"));
    ASSERT_TRUE(a.WaitEvent("login sent again", a.Find("relay lost")));
    ASSERT_TRUE(b.WaitEvent("login sent again", b.Find("relay lost")));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the new relays try and fail
    std::string error;
    ASSERT_TRUE(rig_.Server().Restart(error)) << error;

    for (RoomClient* c : {&a, &b}) {
        SCOPED_TRACE(c->name);
        const int lost = c->Find("relay lost");
        // The room is emptied at once, then rebuilt by a new relay service's login.
        EXPECT_GE(c->Find("count 0", lost), 0);
        ASSERT_TRUE(c->WaitEvent("relay reconnected", lost));
        ASSERT_TRUE(c->WaitEvent("login ok", lost)) << "not in the room again";
        ASSERT_TRUE(c->WaitEvent(kBoth, lost));
        const std::vector<pid_t> relays = c->RelaysStarted();
        ASSERT_EQ(relays.size(), 2u) << "no new relay service";
        EXPECT_NE(relays[1], relays[0]);
        EXPECT_TRUE(WaitProcessEnd(relays[0], 10000)) << "the old relay service still runs";
        EXPECT_EQ(c->Find("relay ended by force"), -1);
        int again = 0;
        for (const std::string& line : c->Events()) again += line == "login sent again";
        EXPECT_GE(again, 2) << "the login was not sent again while the room server was down";
    }
    EXPECT_NE(a.RelaysStarted()[1], first_relay);
    // Counted once after the new login, not on top of the old count.
    EXPECT_EQ(a.Find("count 3"), -1);
    EXPECT_EQ(b.Find("count 3"), -1);
}

// The window of this process and a katopc process: both see the room, and the window's
// relay service is its own and ends with it.
TEST_F(RoomClients, TheTestsWindowMeetsAClientProcess) {
    RigWindow& teacher = rig_.OpenWindow(1);
    ASSERT_TRUE(rig_.WaitWindowEvent("login ok")) << "the window did not enter";
    const pid_t relay = teacher.RelayProcessId();
    ASSERT_GT(relay, 0) << "the window did not start its own relay service";
    EXPECT_EQ(GetProcessImagePath(relay), rig_.WindowDir() + "/katops");

    RoomClient& student = rig_.StartClient("student", 2);
    ASSERT_TRUE(student.WaitEvent(kBoth));
    ASSERT_TRUE(rig_.WaitWindowEvent(kBoth));
    EXPECT_TRUE(teacher.isVisible());

    rig_.CloseWindow();
    EXPECT_TRUE(WaitProcessEnd(relay, 1000));
    EXPECT_TRUE(student.WaitEvent("members No teacher in the room yet|Student Two"));
}

}  // namespace
