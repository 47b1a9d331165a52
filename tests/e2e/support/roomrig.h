// Rooms of the testbed room server with real members, for end-to-end tests of the room client.
//
// A member is either
//  - the room window of this test process (`RoomRig::OpenWindow`): a real CkatopcDlg that starts
//    its own katops from a program directory of its own, driven with QTest and read through its
//    widgets and its room events; or
//  - a katopc process (`RoomRig::StartClient`) with its own program directory and katops, read
//    through the room events it prints (KATOPC_ROOM_EVENTS).
// One window per process: the room client keeps its program directory and language process-wide.
// The test program runs on an Xvfb display of its own (tests/support/run_xvfb.sh); the katopc
// processes show their windows there too.
//
//   RoomRig rig;                                  // room 100: user 1 teacher, 2 and 3 students
//   ASSERT_TRUE(rig.StartServer());
//   CkatopcDlg& teacher = rig.OpenWindow(1);
//   ASSERT_TRUE(rig.WaitWindowEvent("login", "ok"));
//   RoomClient& student = rig.StartClient("student", 2);
//   ASSERT_TRUE(student.WaitEvent("login ok"));
//   ... QTest on teacher.findChild<...>("CChatDlg") ...
//   ASSERT_TRUE(rig.Pump([&] { return student.Find("system ...") >= 0; }));
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/phrasebank.h"
#include "platform/process.h"
#include "roomclient/room/katopcdlg.h"
#include "roomclient/skin/skinbuttons.h"
#include "support/links/progdir.h"
#include "testbed/roomserver/launcher.h"

// Generous: sanitizers and parallel runs are slow.
inline constexpr int kRigWaitMs = 90000;

// The rig's room (the testbed room server's configuration): room 100 with a teacher and two
// students.
inline constexpr char kRigRoomConfig[] =
    "room 100\n"
    "user 1 rights=95 room=100 name=Teacher One\n"
    "user 2 rights=94 room=100 name=Student Two\n"
    "user 3 rights=94 room=100 name=Student Three\n";

// A program directory with the room client's programs and files (katopc, katops, languages,
// skin, faces, sounds), and settings that put its relay service on free ports talking to the
// room server.
std::unique_ptr<TempProgramDir> MakeMemberDir(uint16_t server_port, uint16_t* relay_port = nullptr);

// A katopc process in the room.
struct RoomClient {
    std::string name;
    std::unique_ptr<TempProgramDir> dir;
    std::string events_path;
    ProcessHandle process;
    bool started_by_directory = false;  // process is the directory client's driver

    // Its room events ("kind text"), in order.
    std::vector<std::string> Events() const;
    // The index of the first event at or after `from` that equals `line` (or starts with it,
    // when `prefix`); -1 when none.
    int Find(const std::string& line, int from = 0, bool prefix = false) const;
    // Waits (without pumping this process's events) for the event.
    bool WaitEvent(const std::string& line, int from = 0, bool prefix = false,
                   int timeout_ms = kRigWaitMs) const;
    // The relay services it started, by process id, in order.
    std::vector<pid_t> RelaysStarted() const;
    // The katopc processes running from its directory (also the one pv_meeting started).
    std::vector<pid_t> RoomClientProcesses() const;
};

// The room window of this process, with its message boxes taken instead of shown.
class RigWindow : public CkatopcDlg {
public:
    struct Box {
        std::string text, caption;
        bool error;
    };
    std::vector<Box> boxes;

protected:
    void ShowMessageBox(const std::string& text, const std::string& caption, bool error) override;
};

class RoomRig {
public:
    RoomRig();
    // Ends the window (and the relay it started), the clients (and theirs), then the server.
    ~RoomRig();
    RoomRig(const RoomRig&) = delete;
    RoomRig& operator=(const RoomRig&) = delete;

    // Starts the testbed room server with the configuration; false (and a message on stderr)
    // when it does not come up.
    bool StartServer(const std::string& config = kRigRoomConfig);
    roomserver::RoomServerProcess& Server() { return server_; }

    // Opens this process's room window as `user` of `room`, shown, in English. It starts its
    // relay service from its own program directory and logs in.
    RigWindow& OpenWindow(uint32_t user, uint32_t room = 100);
    // The same with the launch text as the room client is handed it.
    RigWindow& OpenWindow(const std::string& launch_text);
    RigWindow* Window() { return window_.get(); }
    const std::string& WindowDir() const { return window_dir_->path(); }
    // Closes the window (its relay service ends with it).
    void CloseWindow();

    // The window's room events, "kind text", in order.
    const std::vector<std::string>& WindowEvents() const { return window_events_; }
    int FindWindowEvent(const std::string& line, int from = 0, bool prefix = false) const;
    // Pumps this process's events until the window reported the event.
    bool WaitWindowEvent(const std::string& line, int from = 0, bool prefix = false,
                         int timeout_ms = kRigWaitMs);

    // Starts a katopc process as `user` of `room`.
    RoomClient& StartClient(const std::string& name, uint32_t user, uint32_t room = 100);
    // Starts a katopc process with the launch text as it is handed over, extra environment
    // entries ("NAME=value") and lines added to its user.txt.
    RoomClient& StartClient(const std::string& name, const std::string& launch_text,
                            const std::vector<std::string>& env,
                            const std::string& more_user_txt = "");
    // Starts the directory client on a member directory, played by the testbed's driver
    // (`driver`: the pvdrive program): it logs in to the directory server at `address` as
    // `user`, enters `meeting` from the meeting tree with its password, and pv_meeting starts
    // katopc from that directory; katopc's room events land in the client's events file.
    RoomClient& StartThroughDirectory(const std::string& name, const std::string& driver,
                                      const std::string& address,
                                      const std::vector<std::string>& login,
                                      const std::vector<std::string>& env,
                                      const std::string& more_user_txt = "");

    // Pumps this process's events (the window's) until `done` holds; false at the time limit.
    static bool Pump(const std::function<bool()>& done, int timeout_ms = kRigWaitMs);

private:
    std::unique_ptr<TempProgramDir> server_dir_;
    roomserver::RoomServerProcess server_;
    std::unique_ptr<TempProgramDir> window_dir_;
    std::unique_ptr<RigWindow> window_;
    std::vector<std::string> window_events_;
    std::vector<std::unique_ptr<RoomClient>> clients_;
    LanguageFile* texts_ = nullptr;
    std::unique_ptr<LangFileSkinTexts> skin_texts_;
};
