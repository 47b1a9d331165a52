/*
 * Runs a whole meeting room for a test: a room server process, room clients in processes of their
 * own, and one room window inside the test process. StartServer has to come first, because the
 * member directories are written with the server's port. Every member gets a private copy of the
 * programs, so its processes can be told from the others' by their path. Room events are the
 * shared way to look inside: a client process prints them to a file that is read again at each
 * query, while the window hands them to a hook that fills window_events_. Waiting on the window
 * needs Pump, which runs Qt's event loop; waiting on a client process can simply sleep.
 */
#include "support/roomrig.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "common/launchparams.h"
#include "roomclient/katopcapp.h"
#include "roomclient/roomevents.h"
#include "support/qt/qt_app.h"

namespace fs = std::filesystem;

namespace {

// Programs of the build that a room member's directory does not need (and that are large under
// the sanitizers).
bool Needed(const fs::path& name) {
    // Whole file names are compared, so a "roomserver.txt" would still be copied.
    static const char* const kOthers[] = {"roomserver", "dirserver", "katoup", "pv_meeting"};
    for (const char* other : kOthers)
        if (name == other) return false;
    return true;
}

// Asks done() before looking at the clock, so a condition that already holds succeeds even with a
// time-out of 0. No Qt events run here, so the window of this process stands still meanwhile.
bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A negative start counts as 0. That lets a caller pass Find(x) + 1 or the -1 of a failed search
// without a check of its own; a start past the end finds nothing.
int FindIn(const std::vector<std::string>& lines, const std::string& line, int from, bool prefix) {
    for (int i = std::max(from, 0); i < static_cast<int>(lines.size()); ++i)
        if (prefix ? lines[i].rfind(line, 0) == 0 : lines[i] == line) return i;
    return -1;
}

// User 2 in room 100 gives "userid=2&roomid=100".
std::string LaunchText(uint32_t user, uint32_t room) {
    return "userid=" + std::to_string(user) + "&roomid=" + std::to_string(room);
}

// The processes running the program file.
std::vector<pid_t> ProcessesOf(const std::string& program) {
    std::vector<pid_t> pids;
    std::error_code error;
    for (const fs::directory_entry& e : fs::directory_iterator("/proc", error)) {
        const std::string name = e.path().filename();
        // Only all-digit entries of /proc are processes, and std::stoi below relies on that.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ignored;
        // A process that has just ended, or whose link may not be read, yields an empty path and
        // so does not match.
        if (fs::read_symlink(e.path() / "exe", ignored) == fs::path(program))
            pids.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return pids;
}

}  // namespace

std::unique_ptr<TempProgramDir> MakeMemberDir(uint16_t server_port, uint16_t* relay_port) {
    auto dir = std::make_unique<TempProgramDir>();
    for (const fs::directory_entry& e : fs::directory_iterator(KATO_PROG_DIR)) {
        if (!Needed(e.path().filename())) continue;
        fs::copy(e.path(), fs::path(dir->path()) / e.path().filename(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    // The TCP number goes into both files, since the room client and its relay service must agree
    // on it. They are written after the copying, which would otherwise overwrite them.
    const uint16_t relay = FreePort(SOCK_STREAM), udp = FreePort(SOCK_DGRAM);
    dir->WriteFile("user.txt", "[network]\nport=" + std::to_string(relay) + "\n");
    dir->WriteFile("katops.txt", "katops_tcp_port " + std::to_string(relay) +
                                     "\nkatops_udp_port " + std::to_string(udp) +
                                     "\nmeridan_server 127.0.0.1\nmeridan_port " +
                                     std::to_string(server_port) + "\n");
    // A runtime folder of its own, so that its single-instance lock is its own.
    fs::create_directories(dir->path() + "/run");
    // A runtime directory must be open to its owner alone, and the umask usually leaves a new one
    // readable by others.
    chmod((dir->path() + "/run").c_str(), 0700);
    if (relay_port) *relay_port = relay;
    return dir;
}

// ---- RoomClient

std::vector<std::string> RoomClient::Events() const {
    // A file that does not exist yet gives an empty list. Lines without the "room " mark are
    // skipped, and the mark is cut off: "room login ok" becomes "login ok". Indexes therefore
    // count events, not lines of the file.
    std::vector<std::string> lines;
    std::ifstream in(events_path);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("room ", 0) == 0) lines.push_back(line.substr(5));
    return lines;
}

int RoomClient::Find(const std::string& line, int from, bool prefix) const {
    return FindIn(Events(), line, from, prefix);
}

bool RoomClient::WaitEvent(const std::string& line, int from, bool prefix, int timeout_ms) const {
    return WaitFor([&] { return Find(line, from, prefix) >= 0; }, timeout_ms);
}

// In starting order and with ended ones included, so a second entry means that the relay was
// replaced. "relay started 4321" gives 4321.
std::vector<pid_t> RoomClient::RelaysStarted() const {
    std::vector<pid_t> pids;
    for (const std::string& line : Events())
        if (line.rfind("relay started ", 0) == 0) pids.push_back(std::stoi(line.substr(14)));
    return pids;
}

std::vector<pid_t> RoomClient::RoomClientProcesses() const {
    return ProcessesOf(dir->path() + "/katopc");
}

// ---- RigWindow

void RigWindow::ShowMessageBox(const std::string& text, const std::string& caption, bool error) {
    // Kept in a list instead of opening a modal box, which would hold up the test until somebody
    // answered it.
    boxes.push_back({text, caption, error});
    ReportRoomEvent("message", text);
}

// ---- RoomRig

RoomRig::RoomRig() {
    TestApp();
}

RoomRig::~RoomRig() {
    CloseWindow();
    for (auto& c : clients_) {
        // A room client that pv_meeting started is not its child: it is found by its program.
        if (c->started_by_directory)
            for (pid_t pid : c->RoomClientProcesses()) {
                kill(pid, SIGTERM);
                WaitProcessEnd(pid, 20000);
            }
        if (c->process.valid() && c->process.Running()) kill(c->process.pid(), SIGTERM);
        if (!c->process.Wait(20000)) c->process.Terminate();
    }
    // A relay service ends with its room client's link; give them the time before the server
    // goes, so that they do not spend it reconnecting.
    for (auto& c : clients_)
        for (pid_t pid : c->RelaysStarted()) WaitProcessEnd(pid, 10000);
    // Not earlier, because RelaysStarted reads the events file inside the client's directory.
    clients_.clear();
    server_.Stop();
}

bool RoomRig::StartServer(const std::string& config) {
    server_dir_ = std::make_unique<TempProgramDir>();
    std::string error;
    if (!server_.Start(std::string(KATO_PROG_DIR) + "/roomserver", server_dir_->path(), config,
                       error)) {
        std::cerr << "room server: " << error << "\n";
        return false;
    }
    return true;
}

RigWindow& RoomRig::OpenWindow(uint32_t user, uint32_t room) {
    return OpenWindow(LaunchText(user, room));
}

RigWindow& RoomRig::OpenWindow(const std::string& launch_text) {
    // There is one window at a time, so a reference from an earlier call is dead after this.
    CloseWindow();
    window_dir_ = MakeMemberDir(server_.tcp_port());
    SetRoomProgramDir(window_dir_->path());
    texts_ = load_lang((window_dir_->path() + "/katopc.txt").c_str());
    SetRoomLanguage(texts_);
    skin_texts_ = std::make_unique<LangFileSkinTexts>(texts_);
    SetSkinTexts(skin_texts_.get());
    SetCurrentLangIndex(kLangEnglish);
    window_events_.clear();
    // Set before the window is made, so that its first events are caught too. Kind and text are
    // joined with a space, which lets a test look for the same line here as in a client's
    // Events().
    SetRoomEventHook([this](std::string_view kind, std::string_view text) {
        window_events_.push_back(std::string(kind) + " " + std::string(text));
    });
    window_ = std::make_unique<RigWindow>();
    ReadLaunchParams(launch_text.c_str(), window_->Params());
    window_->OnInitDialog();
    window_->show();
    return *window_;
}

void RoomRig::CloseWindow() {
    if (window_) {
        // Asked for now, as the window can't tell once it is gone. The relay runs from
        // window_dir_, so its end is awaited before that directory is dropped.
        const pid_t relay = window_->RelayProcessId();
        window_->OnDestroy();
        window_.reset();
        if (relay > 0) WaitProcessEnd(relay, 10000);
    }
    // This part also runs when no window is open. Each global pointer is cleared before the object
    // behind it is freed, and the hook goes because it holds this rig.
    SetRoomEventHook({});
    SetSkinTexts(nullptr);
    skin_texts_.reset();
    SetRoomLanguage(nullptr);
    if (texts_) free_lang(texts_);
    texts_ = nullptr;
    SetRoomProgramDir(KATO_PROG_DIR);
    window_dir_.reset();
}

int RoomRig::FindWindowEvent(const std::string& line, int from, bool prefix) const {
    return FindIn(window_events_, line, from, prefix);
}

bool RoomRig::WaitWindowEvent(const std::string& line, int from, bool prefix, int timeout_ms) {
    return Pump([&] { return FindWindowEvent(line, from, prefix) >= 0; }, timeout_ms);
}

RoomClient& RoomRig::StartClient(const std::string& name, uint32_t user, uint32_t room) {
    return StartClient(name, LaunchText(user, room), {});
}

RoomClient& RoomRig::StartClient(const std::string& name, const std::string& launch_text,
                                 const std::vector<std::string>& env,
                                 const std::string& more_user_txt) {
    auto c = std::make_unique<RoomClient>();
    c->name = name;
    uint16_t relay = 0;
    c->dir = MakeMemberDir(server_.tcp_port(), &relay);
    const std::string& path = c->dir->path();
    // The port line is repeated because the file is written anew with the extra settings after it.
    if (!more_user_txt.empty())
        c->dir->WriteFile("user.txt",
                          "[network]\nport=" + std::to_string(relay) + "\n" + more_user_txt);
    c->events_path = path + "/events.txt";
    std::vector<std::string> args = {"XDG_RUNTIME_DIR=" + path + "/run", "KATOPC_ROOM_EVENTS=1",
                                     "LC_ALL=C"};
    // env applies assignments from left to right, so the caller's values win over the defaults
    // above.
    args.insert(args.end(), env.begin(), env.end());
    args.push_back(path + "/katopc");
    args.push_back(launch_text);
    // Without a display of the test's own, the processes draw offscreen.
    if (!std::getenv("DISPLAY")) args.insert(args.begin(), "QT_QPA_PLATFORM=offscreen");
    // env replaces itself with the program, so the process id is katopc's own and a signal sent to
    // it reaches the room client.
    c->process = StartProgram("/usr/bin/env", args, path, &c->events_path);
    // The list holds pointers, so references handed out earlier stay good as it grows.
    clients_.push_back(std::move(c));
    return *clients_.back();
}

RoomClient& RoomRig::StartThroughDirectory(const std::string& name, const std::string& driver,
                                           const std::string& address,
                                           const std::vector<std::string>& login,
                                           const std::vector<std::string>& env,
                                           const std::string& more_user_txt) {
    auto c = std::make_unique<RoomClient>();
    c->name = name;
    uint16_t relay = 0;
    c->dir = MakeMemberDir(server_.tcp_port(), &relay);
    const std::string& path = c->dir->path();
    c->dir->WriteFile("user.txt", "[network]\nport=" + std::to_string(relay) + "\n" + more_user_txt);
    c->dir->WriteFile("pv_meeting.txt",
                      "[set]\nserver=" + address + "\nlanguage=2\ntipclose=0\n");
    fs::create_directories(path + "/user");
    c->events_path = path + "/events.txt";
    std::vector<std::string> args = {"XDG_RUNTIME_DIR=" + path + "/run", "KATOPC_ROOM_EVENTS=1",
                                     "LC_ALL=C"};
    args.insert(args.end(), env.begin(), env.end());
    // The driver gets the member directory as its first argument and the login values after it.
    args.push_back(driver);
    args.push_back(path);
    args.insert(args.end(), login.begin(), login.end());
    if (!std::getenv("DISPLAY")) args.insert(args.begin(), "QT_QPA_PLATFORM=offscreen");
    c->process = StartProgram("/usr/bin/env", args, path, &c->events_path);
    // Here the process id is the driver's, so the destructor has to look for katopc by its path.
    c->started_by_directory = true;
    clients_.push_back(std::move(c));
    return *clients_.back();
}

// The condition is tested again after each round of events, before the deadline is. The short
// sleep leaves the processor to the other processes.
bool RoomRig::Pump(const std::function<bool()>& done, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
