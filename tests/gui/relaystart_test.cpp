// The room window starting its relay service, or using one that already listens, with the real
// katops logging in to the testbed room server (the window in process, without a screen).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/launchparams.h"
#include "common/phrasebank.h"
#include "platform/process.h"
#include "platform/tcplisteners.h"
#include "roomclient/katopcapp.h"
#include "roomclient/room/katopcdlg.h"
#include "roomclient/room/relaysupervisor.h"
#include "roomclient/roomevents.h"
#include "support/qt/qt_app.h"
#include "support/links/progdir.h"
#include "testbed/roomserver/launcher.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWaitMs = 60000;

// The condition is tested before the clock, so one that already holds succeeds even with a limit
// of 0. The window lives on this thread, so sleeping alone would not move it on: each round
// handles its pending events, then rests 5 ms.
bool PumpUntil(const std::function<bool()>& done, int timeout_ms = kWaitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Each test gets a temporary root with `prog` for the window and its relay, and `server` for the
// room server. Language, program directory and event hook are set through global functions, so
// SetUp installs them before a window exists and TearDown takes them back.
class RelayStart : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        texts_ = load_lang((std::string(KATO_PROG_DIR) + "/katopc.txt").c_str());
        SetRoomLanguage(texts_);
        SetCurrentLangIndex(kLangEnglish);
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/kato-relaystart-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        dir_ = root_ / "prog";
        fs::create_directories(dir_);
        fs::create_directories(root_ / "server");
        std::string error;
        ASSERT_TRUE(server_.Start(std::string(KATO_PROG_DIR) + "/roomserver",
                                  (root_ / "server").string(),
                                  "room 100\nuser 2 rights=94 room=100 name=Student Two\n", error))
            << error;
        // A copy of its own gives the relay an image path inside this test's directory, which the
        // tests use to tell it from another katops.
        fs::copy_file(fs::path(KATO_PROG_DIR) / "katops", dir_ / "katops");
        port_ = FreePort(SOCK_STREAM);
        // The same port goes into user.txt and katops.txt; if they differed, the window and the
        // relay would not meet.
        std::ofstream(dir_ / "user.txt") << "[network]\nport=" << port_ << "\n";
        // Written after the server has started, because its TCP port is known only then.
        std::ofstream(dir_ / "katops.txt")
            << "katops_tcp_port " << port_ << "\nkatops_udp_port " << FreePort(SOCK_DGRAM)
            << "\nmeridan_server 127.0.0.1\nmeridan_port " << server_.tcp_port() << "\n";
        SetRoomProgramDir(dir_.string());
        // Kind and text are joined with one space, so "login" and "ok" are stored as "login ok".
        // The hook captures this fixture and must be cleared before the fixture goes away.
        SetRoomEventHook([this](std::string_view kind, std::string_view text) {
            events_.push_back(std::string(kind) + " " + std::string(text));
        });
    }
    // Runs even when an assertion in SetUp failed, hence the check for an empty root. The language
    // is detached before its texts are freed, and the server stops before its directory is
    // removed.
    void TearDown() override {
        SetRoomEventHook({});
        SetRoomProgramDir(KATO_PROG_DIR);
        SetRoomLanguage(nullptr);
        free_lang(texts_);
        server_.Stop();
        if (!root_.empty()) fs::remove_all(root_);
    }

    bool Saw(const std::string& event) const {
        for (const std::string& e : events_)
            if (e == event) return true;
        return false;
    }
    // The address is passed in network byte order, the port in host order.
    bool Listening() const { return FindTcpListener(port_, htonl(INADDR_LOOPBACK)); }

    LanguageFile* texts_ = nullptr;
    fs::path root_, dir_;
    uint16_t port_ = 0;
    roomserver::RoomServerProcess server_;
    std::vector<std::string> events_;
};

TEST_F(RelayStart, StartsTheRelayWhenNothingListensAndEndsItWithTheWindow) {
    // With a listener already on the port, the window would use that one and the test would prove
    // nothing.
    ASSERT_FALSE(Listening());
    CkatopcDlg dlg;
    ReadLaunchParams("userid=2&roomid=100", dlg.Params());
    ASSERT_TRUE(dlg.OnInitDialog());
    const pid_t relay = dlg.RelayProcessId();
    ASSERT_NE(relay, 0) << "no relay service was started";
    EXPECT_EQ(GetProcessImagePath(relay), (dir_ / "katops").string());
    RelayProcessInfo found;
    ASSERT_TRUE(FindRelayProcess(&found, dir_.string()));
    EXPECT_EQ(found.pid, relay);
    EXPECT_EQ(found.path, (dir_ / "katops").string());

    ASSERT_TRUE(PumpUntil([&] { return Saw("login ok"); })) << "not in the room";
    // The server's configuration has only user 2, a student, so the teacher's place before the bar
    // holds the placeholder text.
    EXPECT_TRUE(Saw("members No teacher in the room yet|Student Two"));
    pid_t owner = 0;
    EXPECT_TRUE(FindTcpListener(port_, htonl(INADDR_LOOPBACK), &owner));
    EXPECT_EQ(owner, relay);

    // Called directly while the window object still exists; the wait of 0 then requires the relay
    // to be gone by the time this returns.
    dlg.OnDestroy();
    EXPECT_TRUE(WaitProcessEnd(relay, 0)) << "the window left its relay service running";
    EXPECT_FALSE(FindRelayProcess(nullptr, dir_.string()));
}

TEST_F(RelayStart, UsesARelayThatAlreadyListensAndLeavesItToItself) {
    ProcessHandle relay = StartProgram((dir_ / "katops").string(), {}, dir_.string());
    ASSERT_TRUE(relay.valid());
    // The relay must be listening before the window opens, or the window could find the port free
    // and start its own.
    ASSERT_TRUE(PumpUntil([&] { return Listening(); })) << "katops does not listen";

    {
        // The inner scope destroys the window before the wait for the relay below, which ends only
        // after its client has left.
        CkatopcDlg dlg;
        ReadLaunchParams("userid=2&roomid=100", dlg.Params());
        ASSERT_TRUE(dlg.OnInitDialog());
        EXPECT_EQ(dlg.RelayProcessId(), 0) << "a second relay service was started";
        ASSERT_TRUE(PumpUntil([&] { return Saw("login ok"); })) << "not in the room";
        EXPECT_TRUE(Saw("relay connected"));
        // rfind from position 0 returns 0 only for a text that begins with "relay started", so
        // whatever follows the prefix is caught too.
        for (const std::string& e : events_) EXPECT_NE(e.rfind("relay started", 0), 0u) << e;
    }
    // The window is gone; the relay ends by itself once its room client's link has gone, and
    // is not ended by force.
    int code = -1;
    ASSERT_TRUE(relay.Wait(kWaitMs, &code));
    EXPECT_EQ(code, 0);
}

}  // namespace
