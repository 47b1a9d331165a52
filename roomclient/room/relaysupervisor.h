// Start and recovery of the relay service: it is started when nothing listens on the relay port,
// connected to (waiting, in steps, for one this window has just started to listen), logged in
// to, and after it lost the room server ended (by force when it was started here and does not
// end by itself), started again when none is left, and logged in to with the reconnection flag;
// a login again that brings no answer is repeated. The clock and the process calls are
// injected, so that the machine runs without a window, a relay or real time. Everything runs
// on the user-interface thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

// The relay service's program, in the room client's program directory.
inline constexpr char kRelayProgramName[] = "katops";

struct RelayProcessInfo {
    pid_t pid = 0;
    std::string path;  // its executable
};
// The first running relay service (of program_dir only, when given); false when none runs.
bool FindRelayProcess(RelayProcessInfo* out, std::string_view program_dir = {});

// The language key of a login refusal's reason: "Success" for 0, the five reasons for 1 to 5,
// null (an empty reason) for any other code.
const char* LoginFailureReasonKey(int64_t code);

// How long a relay service this window started may take to end before it is ended by force.
inline constexpr int kRelayEndWaitMs = 4000;
// How long a relay service this window started may take to listen before the connection is
// given up, and the step in which the window looks again.
inline constexpr int kRelayListenWaitMs = 8000;
inline constexpr int kRelayPollMs = 50;
// A login again after a lost link that brings no answer in this time is sent once more (the
// relay may have found the room server still down). Longer than the relay's own connect limit,
// so that no more than one attempt waits in the relay at a time.
inline constexpr int kReloginWaitMs = 12000;

// The process calls the supervisor makes. "Held" is a relay service this window started and
// keeps the handle of; one that ran before is never held.
class RelayProcesses {
public:
    virtual ~RelayProcesses() = default;
    // Something listens on 127.0.0.1 at the relay port; *owner receives its process (0 when
    // unknown).
    virtual bool Listening(pid_t* owner) = 0;
    // A relay service of the program directory runs; *pid receives it.
    virtual bool FindRelay(pid_t* pid) = 0;
    // Starts the relay service and holds it; false when it could not start.
    virtual bool StartRelay() = 0;
    virtual bool Holds() const = 0;
    virtual pid_t HeldPid() const = 0;
    virtual bool HeldRunning() = 0;
    // The held service has ended (looked at without waiting).
    virtual bool HeldEnded() = 0;
    // Ends the held service at once.
    virtual void TerminateHeld() = 0;
    virtual void ForgetHeld() = 0;
    // Waits up to the time for the held service to end, ends it by force after that, and
    // forgets it.
    virtual void EndHeld(int wait_ms) = 0;
    // A process that is not held has ended (looked at without waiting).
    virtual bool Ended(pid_t pid) = 0;
};

// The real calls: katops of the program directory, the relay port on 127.0.0.1.
class SystemRelayProcesses : public RelayProcesses {
public:
    SystemRelayProcesses() = default;
    SystemRelayProcesses(std::string program_dir, uint16_t port)
        : dir_(std::move(program_dir)), port_(port) {}
    // The program directory (with its trailing '/') and the relay port.
    void Configure(std::string program_dir, uint16_t port) {
        dir_ = std::move(program_dir);
        port_ = port;
    }

    bool Listening(pid_t* owner) override;
    bool FindRelay(pid_t* pid) override;
    bool StartRelay() override;
    bool Holds() const override { return held_.valid(); }
    pid_t HeldPid() const override { return held_.valid() ? held_.pid() : 0; }
    bool HeldRunning() override { return held_.valid() && held_.Running(); }
    bool HeldEnded() override { return !held_.valid() || held_.Wait(0); }
    void TerminateHeld() override;
    void ForgetHeld() override { held_ = ProcessHandle{}; }
    void EndHeld(int wait_ms) override;
    bool Ended(pid_t pid) override;

private:
    std::string dir_;
    uint16_t port_ = 0;
    ProcessHandle held_;
};

class RelaySupervisor {
public:
    using Clock = std::chrono::steady_clock;

    // What the supervisor asks of the window and its link.
    class Host {
    public:
        virtual ~Host() = default;
        // The link client runs (its initialisation did not fail).
        virtual bool LinkReady() const = 0;
        // Connects to the relay port; true when connected.
        virtual bool ConnectLink() = 0;
        virtual bool LinkConnected() const = 0;
        // Drops the connection; what it sent and was not handled yet is dropped too.
        virtual void DropLink() = 0;
        virtual bool SendLogin(bool reconnect) = 0;
        // A notice about the start: a message box (an error box without a caption key).
        virtual void ShowNotice(const char* text_key, const char* caption_key) = 0;
        // A system line of the chat.
        virtual void SystemLine(const char* text_key) = 0;
        // The room was left: its members, counts and media go.
        virtual void LeaveRoom() = 0;
        // For the room's watchers: starts, losses and reconnections.
        virtual void Report(std::string_view text) = 0;
    };

    RelaySupervisor(Host& host, RelayProcesses& processes,
                    std::function<Clock::time_point()> now = &Clock::now);

    // Starts the relay service unless something listens on the port; false when it could not
    // be started.
    bool EnsureRunning();
    // Connects and logs in; a failure is shown as a box at start and as a system line after a
    // lost link.
    void Connect(bool reconnect);
    // The relay service lost the room server.
    void OnRelayLost();
    // The login's answer on the current connection.
    void OnLoginAccepted();
    void OnLoginRefused();
    // Runs what is due; the window calls it when Due() has come.
    void Tick();
    // When Tick is wanted next; none while nothing waits.
    std::optional<Clock::time_point> Due() const;
    // The window closes: nothing more happens, and the held relay service is ended (waiting up
    // to kRelayEndWaitMs for it to end by itself).
    void Shutdown();

    bool Recovering() const { return step_ != StepKind::kIdle; }
    bool InRoom() const { return in_room_; }

private:
    enum class StepKind { kIdle, kWaitOldRelay, kWaitListening };
    void TryConnect();
    void StepRecovery();

    Host& host_;
    RelayProcesses& processes_;
    std::function<Clock::time_point()> now_;
    StepKind step_ = StepKind::kIdle;
    Clock::time_point step_deadline_{};
    std::optional<Clock::time_point> poll_at_;
    std::optional<Clock::time_point> relogin_at_;
    pid_t old_relay_ = 0;  // a relay this window did not start, ending after a lost link
    bool reconnect_ = false;
    bool in_room_ = false;  // a login was accepted on the current connection
    bool ended_ = false;
};
