// The hand-over from the directory to the room, end to end: log in to a real dirserver in the
// login window, enter the meeting with its password from the meeting tree, and the katopc that
// pv_meeting starts from its program directory joins that room on the testbed room server (which
// checks the meeting key the launch text carried).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/md5.h"
#include "dirclient/forms/login/tloginfrm.h"
#include "dirclient/forms/main/tpvmainfrm.h"
#include "dirclient/forms/smalldlg/smalldialogs.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support/links/progdir.h"
#include "support/qt/qt_app.h"
#include "testbed/dirserver/launcher.h"
#include "testbed/roomserver/launcher.h"

using namespace dirclient;
namespace fs = std::filesystem;

namespace {

constexpr int kWaitMs = 90000;  // sanitizers and parallel runs are slow

const char kSeed[] = R"SEED(
codepage 1252
company 1 name="Acme Trading"
depart 10 company=1 name="Head office"
user 100 company=1 depart=10 name=boss password=b0ss role=1 display="The Boss"
user 101 company=1 depart=10 name=ann password=ann1 display="Ann Lee"
meeting 500 company=1 name="Weekly" password=m33t host=100 members=100,101
)SEED";

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool Pump(const std::function<bool()>& done, int timeout_ms = kWaitMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeout_ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A line that starts with `prefix` and holds `part`.
bool HasLine(const std::string& path, const std::string& prefix, const std::string& part = "") {
    std::istringstream in(ReadText(path));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0 && line.find(part) != std::string::npos) return true;
    return false;
}

// Ends the room clients started from this program directory (their relays end with them).
void EndRoomClients(const std::string& dir) {
    const std::string program = JoinPath(dir, "katopc");
    for (pid_t pid : FindProcessesByName("katopc")) {
        if (GetProcessImagePath(pid) != program) continue;
        kill(pid, SIGTERM);
        if (!WaitProcessEnd(pid, 10000)) kill(pid, SIGKILL);
        WaitProcessEnd(pid, 10000);
    }
}

}  // namespace

TEST(DirectoryToRoom, LoginEnterMeetingAndJoinTheRoom) {
    TestApp();
    // The room server: the meeting's room with its password's digest as the key.
    TempProgramDir server_dir;
    roomserver::RoomServerProcess room;
    std::string error;
    ASSERT_TRUE(room.Start(JoinPath(KATO_PROG_DIR, "roomserver"), server_dir.path(),
                           "room 500 key=" + MD5Hex("m33t") +
                               "\nuser 100 rights=95 room=500 name=The Boss"
                               "\nuser 101 rights=94 room=500 name=Ann Lee\n",
                           error))
        << error;
    dirserver::DirServerProcess directory;
    const std::string dir_server_dir = JoinPath(server_dir.path(), "dir");
    fs::create_directories(dir_server_dir);
    ASSERT_TRUE(directory.Start(JoinPath(KATO_PROG_DIR, "dirserver"), dir_server_dir, kSeed, error))
        << error;

    // One program directory for both clients, as installed.
    TempProgramDir prog;
    for (const fs::directory_entry& e : fs::directory_iterator(KATO_PROG_DIR)) {
        const std::string name = e.path().filename().string();
        if (name == "roomserver" || name == "dirserver" || name == "katoup" || name == "pv_meeting")
            continue;
        fs::copy(e.path(), fs::path(prog.path()) / name,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    fs::create_directories(JoinPath(prog.path(), "user"));
    const uint16_t relay = FreePort(SOCK_STREAM), udp = FreePort(SOCK_DGRAM);
    prog.WriteFile("user.txt", "[network]\nport=" + std::to_string(relay) + "\n");
    prog.WriteFile("katops.txt", "katops_tcp_port " + std::to_string(relay) +
                                     "\nkatops_udp_port " + std::to_string(udp) +
                                     "\nmeridan_server 127.0.0.1\nmeridan_port " +
                                     std::to_string(room.tcp_port()) + "\n");
    prog.WriteFile("pv_meeting.txt",
                   "[set]\nserver=" + directory.address_text() + "\nlanguage=2\n");
    const std::string runtime = JoinPath(prog.path(), "run");
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    // What the started room client inherits: its own lock folder, its room events.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("KATOPC_ROOM_EVENTS", "1", 1);

    auto frm = std::make_unique<TpvMainFrm>(prog.path());
    frm->SetQuietMessages(true);
    frm->on_login_shown = [](TloginFrm& login) {
        login.combox_user()->setEditText("ann");
        login.txtpwd()->setText("ann1");
        login.imgx_loginClick();
    };
    ASSERT_TRUE(frm->Start());
    frm->show();
    QTreeWidgetItem* weekly = nullptr;
    ASSERT_TRUE(Pump([&] {
        QTreeWidgetItem* root = frm->Tree_MeetList()->topLevelItem(0);
        weekly = root && root->childCount() ? root->child(0) : nullptr;
        return weekly != nullptr;
    }));
    frm->on_dialog_shown = [](QDialog& d) {
        auto* f = qobject_cast<TMeetPswFrm*>(&d);
        ASSERT_TRUE(f);
        f->txt_psw()->setText("m33t");
        f->btn_ok()->click();
    };

    // The room client's standard output (its room events) goes to a file while it is started.
    const std::string events = JoinPath(prog.path(), "events.txt");
    fflush(stdout);
    const int saved = dup(1);
    const int file = open(events.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    dup2(file, 1);
    const MeetEntryResult entered = frm->Tree_MeetListDblClick(weekly);
    dup2(saved, 1);
    close(saved);
    close(file);
    ASSERT_EQ(entered, MeetEntryResult::kStarted);

    const bool joined = Pump([&] { return HasLine(events, "room login ok"); });
    EXPECT_TRUE(joined) << ReadText(events);
    if (joined) {
        EXPECT_TRUE(room.WaitRecord({"user=101", "room=500"}, kWaitMs));
        // Its member list shows the user who logged in to the directory.
        EXPECT_TRUE(Pump([&] { return HasLine(events, "room members ", "Ann Lee"); }))
            << ReadText(events);
    }
    EndRoomClients(prog.path());
    frm.reset();
    EXPECT_EQ(directory.Stop(), 0);
    room.Stop();
}
