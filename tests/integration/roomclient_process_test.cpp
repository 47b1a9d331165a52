// Room clients as processes (katopc without a screen) in a room of the testbed room server, each
// starting its own relay service from its program directory. What a client's member list shows
// and what it tells its user are read from its room events on standard output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "support/progdir.h"
#include "testbed/roomserver/launcher.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 90000;  // generous: sanitizers and parallel runs are slow

bool WaitFor(const std::function<bool()>& done, int timeout_ms = kWaitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// One room client: its program directory with katopc, katops and the language file, its
// settings on free ports, and the process with its events.
struct Client {
    std::string name;
    std::unique_ptr<TempProgramDir> dir;
    std::string events_path;
    ProcessHandle process;

    std::vector<std::string> Events() const {
        std::vector<std::string> lines;
        std::ifstream in(events_path);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("room ", 0) == 0) lines.push_back(line.substr(5));
        return lines;
    }
    // The index of the first event at or after `from` that equals `line` (or starts with it,
    // when `prefix`); -1 when none.
    int Find(const std::string& line, int from = 0, bool prefix = false) const {
        std::vector<std::string> lines = Events();
        for (int i = from; i < static_cast<int>(lines.size()); ++i)
            if (prefix ? lines[i].rfind(line, 0) == 0 : lines[i] == line) return i;
        return -1;
    }
    bool WaitEvent(const std::string& line, int from = 0, bool prefix = false) const {
        return WaitFor([&] { return Find(line, from, prefix) >= 0; });
    }
    // The relay services it started, by process id, in order.
    std::vector<pid_t> RelaysStarted() const {
        std::vector<pid_t> pids;
        for (const std::string& line : Events())
            if (line.rfind("relay started ", 0) == 0) pids.push_back(std::stoi(line.substr(14)));
        return pids;
    }
};

class RoomClients : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(fs::path(KATO_PROG_DIR) / "katopc"))
            GTEST_SKIP() << "the room client is not built";
        std::string error;
        ASSERT_TRUE(server_.Start(std::string(KATO_PROG_DIR) + "/roomserver", serverdir_.path(),
                                  "room 100\n"
                                  "user 1 rights=95 room=100 name=Teacher One\n"
                                  "user 2 rights=94 room=100 name=Student Two\n",
                                  error))
            << error;
    }

    void TearDown() override {
        for (auto& c : clients_) {
            if (c->process.valid() && c->process.Running()) kill(c->process.pid(), SIGTERM);
            if (!c->process.Wait(20000)) c->process.Terminate();
        }
        // A relay service ends with its room client's link.
        for (auto& c : clients_)
            EXPECT_TRUE(WaitFor([&] { return !RelayOf(*c); }, 30000))
                << "the relay of " << c->name << " outlived its room client";
    }

    static bool RelayOf(const Client& c) {
        for (pid_t pid : FindProcessesByName("katops"))
            if (ProcessImagePath(pid) == c.dir->path() + "/katops") return true;
        return false;
    }

    Client& Start(const std::string& name, const std::string& launch) {
        auto c = std::make_unique<Client>();
        c->name = name;
        c->dir = std::make_unique<TempProgramDir>();
        const std::string& path = c->dir->path();
        c->dir->AddProgram("katopc");
        c->dir->AddProgram("katops");
        c->dir->AddProgram("katopc.txt");
        const uint16_t relay = FreePort(SOCK_STREAM), udp = FreePort(SOCK_DGRAM);
        c->dir->WriteFile("user.txt", "[network]\nport=" + std::to_string(relay) + "\n");
        c->dir->WriteFile("katops.txt", "katops_tcp_port " + std::to_string(relay) +
                                            "\nkatops_udp_port " + std::to_string(udp) +
                                            "\nmeridan_server 127.0.0.1\nmeridan_port " +
                                            std::to_string(server_.tcp_port()) + "\n");
        // A runtime folder of its own, so that its single-instance lock is its own.
        fs::create_directories(path + "/run");
        chmod((path + "/run").c_str(), 0700);
        c->events_path = path + "/events.txt";
        c->process = StartProgram("/usr/bin/env",
                                  {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + path + "/run",
                                   "KATOPC_ROOM_EVENTS=1", "LC_ALL=C", path + "/katopc", launch},
                                  path, &c->events_path);
        EXPECT_TRUE(c->process.valid());
        clients_.push_back(std::move(c));
        return *clients_.back();
    }

    TempProgramDir serverdir_;
    roomserver::RoomServerProcess server_;
    std::vector<std::unique_ptr<Client>> clients_;
};

const std::string kBoth = "members Teacher One|Student Two";

TEST_F(RoomClients, TwoClientsInOneRoomSeeEachOther) {
    Client& a = Start("teacher", "userid=1&roomid=100&timestamp=1700000000");
    ASSERT_TRUE(a.WaitEvent("login ok")) << "the teacher did not enter";
    EXPECT_TRUE(a.WaitEvent("members Teacher One"));
    Client& b = Start("student", "userid=2&roomid=100&timestamp=1700000001");

    ASSERT_TRUE(a.WaitEvent(kBoth)) << "the teacher does not see the student";
    ASSERT_TRUE(b.WaitEvent(kBoth)) << "the student does not see the teacher";
    // Who entered later is announced with a line and the sound; who was there is not.
    EXPECT_GE(a.Find("system Student Two entered the meeting room"), 0);
    EXPECT_GE(a.Find("sound " + a.dir->path() + "/sound/newuser.wav"), 0);
    EXPECT_EQ(b.Find("system Teacher One entered the meeting room"), -1);
    EXPECT_EQ(b.Find("sound", 0, true), -1);
    EXPECT_GE(b.Find("teacher Teacher One"), 0);
    EXPECT_GE(b.Find("count 2"), 0);

    // Each started its own relay service, from its own program directory.
    ASSERT_EQ(a.RelaysStarted().size(), 1u);
    ASSERT_EQ(b.RelaysStarted().size(), 1u);
    EXPECT_EQ(ProcessImagePath(a.RelaysStarted()[0]), a.dir->path() + "/katops");
    EXPECT_EQ(ProcessImagePath(b.RelaysStarted()[0]), b.dir->path() + "/katops");

    // The student closes its window: the teacher sees it go.
    kill(b.process.pid(), SIGTERM);
    ASSERT_TRUE(b.process.Wait(30000));
    EXPECT_TRUE(a.WaitEvent("members Teacher One", a.Find(kBoth) + 1));
    EXPECT_GE(a.Find("system Student Two left the meeting room"), 0);
}

TEST_F(RoomClients, ClientsRecoverWhenTheRoomServerDropsTheirLinks) {
    Client& a = Start("teacher", "userid=1&roomid=100");
    ASSERT_TRUE(a.WaitEvent("login ok"));
    Client& b = Start("student", "userid=2&roomid=100");
    ASSERT_TRUE(a.WaitEvent(kBoth));
    ASSERT_TRUE(b.WaitEvent(kBoth));
    const pid_t first_relay = a.RelaysStarted().at(0);

    // The room server goes away; the clients start new relay services, which find it still
    // down. Then it comes back on its port, and a login sent again brings them in.
    server_.Stop();
    ASSERT_TRUE(a.WaitEvent("relay lost")) << "the teacher was not told of the lost link";
    ASSERT_TRUE(b.WaitEvent("relay lost"));
    ASSERT_TRUE(a.WaitEvent("login sent again", a.Find("relay lost")));
    ASSERT_TRUE(b.WaitEvent("login sent again", b.Find("relay lost")));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the new relays try and fail
    std::string error;
    ASSERT_TRUE(server_.Restart(error)) << error;

    for (Client* c : {&a, &b}) {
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

}  // namespace
