/*
 * Keeps the room client connected to its relay with a small state machine that is driven by time.
 * Connect and OnRelayLost set step_ and a deadline and make a first attempt at once; when there is
 * something to wait for, the attempt sets poll_at_ and returns. The window must therefore read
 * Due() and call Tick(), which enters TryConnect or StepRecovery again. StepRecovery ends in
 * Connect(true), so a recovery runs through the same connection code as a start. relogin_at_ is a
 * second timer beside the steps, and Shutdown stops both.
 */
#include "roomclient/room/relaysupervisor.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>

#include "common/phrasebank.h"
#include "platform/debuglog.h"
#include "platform/tcplisteners.h"

// Compares the full executable path: "/opt/room" and "/opt/room/" both look for
// "/opt/room/katops". A process whose path cannot be read is passed over even without a directory,
// and *out is written only on a match.
bool FindRelayProcess(RelayProcessInfo* out, std::string_view program_dir) {
    std::string wanted;
    if (!program_dir.empty()) {
        wanted.assign(program_dir);
        if (wanted.back() != '/') wanted.push_back('/');
        wanted += kRelayProgramName;
    }
    for (pid_t pid : FindProcessesByName(kRelayProgramName)) {
        std::string path = GetProcessImagePath(pid);
        if (path.empty() || (!wanted.empty() && path != wanted)) continue;
        if (out) {
            out->pid = pid;
            out->path = std::move(path);
        }
        return true;
    }
    return false;
}

const char* LoginFailureReasonKey(int64_t code) {
    switch (code) {
        case 0:
            return LangKey("Success");
        case 1:
            return LangKey("kpc_user_dontexist");
        case 2:
            return LangKey("kpc_invalidpwd");
        case 3:
            return LangKey("kpc_room_dontexist");
        case 4:
            return LangKey("kpc_access_denied");
        case 5:
            return LangKey("kpc_already_login");
        default:
            return nullptr;
    }
}

// ---- the real process calls

bool SystemRelayProcesses::Listening(pid_t* owner) {
    // Stays 0 unless the lookup fills it in, which the supervisor reads as an unknown owner.
    pid_t pid = 0;
    const bool found = FindTcpListener(port_, htonl(INADDR_LOOPBACK), &pid);
    if (owner) *owner = pid;
    return found;
}

bool SystemRelayProcesses::FindRelay(pid_t* pid) {
    RelayProcessInfo found;
    if (!FindRelayProcess(&found, dir_)) return false;
    if (pid) *pid = found.pid;
    return true;
}

bool SystemRelayProcesses::StartRelay() {
    // The name is appended to dir_ as it stands, so dir_ needs its trailing '/': "/opt/room" would
    // give "/opt/roomkatops".
    held_ = StartProgram(dir_ + kRelayProgramName, {}, dir_);
    if (!held_.valid()) {
        DebugLog("katopc: cannot start %s%s\n", dir_.c_str(), kRelayProgramName);
        return false;
    }
    return true;
}

void SystemRelayProcesses::TerminateHeld() {
    // The handle is kept here; Holds() turns false only after ForgetHeld or EndHeld.
    if (held_.valid()) held_.Terminate();
}

void SystemRelayProcesses::EndHeld(int wait_ms) {
    if (!held_.valid()) return;
    if (!held_.Wait(wait_ms)) held_.Terminate();
    held_ = ProcessHandle{};
}

bool SystemRelayProcesses::Ended(pid_t pid) {
    return WaitProcessEnd(pid, 0);
}

// ---- the supervisor

namespace {

std::chrono::milliseconds Ms(int n) {
    return std::chrono::milliseconds(n);
}

}  // namespace

RelaySupervisor::RelaySupervisor(Host& host, RelayProcesses& processes,
                                 std::function<Clock::time_point()> now)
    : host_(host), processes_(processes), now_(std::move(now)) {}

bool RelaySupervisor::EnsureRunning() {
    // A relay that already listens is used and left running when the window closes.
    if (processes_.Listening(nullptr)) return true;
    if (!processes_.StartRelay()) return false;
    host_.Report("started " + std::to_string(processes_.HeldPid()));
    return true;
}

void RelaySupervisor::Connect(bool reconnect) {
    if (ended_) return;
    reconnect_ = reconnect;
    step_ = StepKind::kWaitListening;
    // Set once for all attempts: 8000 ms in steps of 50 ms leaves room for about 160 polls, and a
    // poll does not extend it.
    step_deadline_ = now_() + Ms(kRelayListenWaitMs);
    TryConnect();
}

void RelaySupervisor::TryConnect() {
    poll_at_.reset();
    // After a failed initialisation no connection is tried.
    const bool ready = host_.LinkReady();
    if (ready && host_.ConnectLink()) {
        step_ = StepKind::kIdle;
        in_room_ = false;
        host_.Report(reconnect_ ? "reconnected" : "connected");
        host_.SendLogin(reconnect_);
        // Only a login after a lost link is repeated; the first login at start gets no timer.
        if (reconnect_) relogin_at_ = now_() + Ms(kReloginWaitMs);
        return;
    }
    // Only a relay that this window started and that still runs is worth waiting for.
    if (ready && processes_.Holds() && processes_.HeldRunning() && now_() < step_deadline_) {
        poll_at_ = now_() + Ms(kRelayPollMs);
        return;
    }
    // Idle again before the failure is shown, so a later OnRelayLost or Connect can start afresh.
    step_ = StepKind::kIdle;
    if (reconnect_)
        host_.SystemLine("kpc_msg_68");
    else
        host_.ShowNotice("kpc_msg_68", "kpc_msg_1");
}

void RelaySupervisor::OnRelayLost() {
    // A loss reported while a recovery or a connection wait is under way is ignored, so the
    // running step keeps its deadline.
    if (ended_ || step_ != StepKind::kIdle) return;
    // The relay that lost the room server ends once this connection drops. One this window did
    // not start is found before that, so that the new one is started only after it has gone.
    old_relay_ = 0;
    // The port's owner is preferred, then a search by program name. This process itself is ruled
    // out, since waiting for its own end could not succeed. 0 means that there is nothing to wait
    // for.
    if (!processes_.Holds()) {
        pid_t pid = 0;
        if (processes_.Listening(&pid) && pid > 0 && pid != getpid())
            old_relay_ = pid;
        else if (processes_.FindRelay(&pid))
            old_relay_ = pid;
    }
    host_.DropLink();
    relogin_at_.reset();
    in_room_ = false;
    host_.Report("lost");
    host_.SystemLine("kpc_disconn_tips");
    // The room is rebuilt by the next login.
    host_.LeaveRoom();

    step_ = StepKind::kWaitOldRelay;
    step_deadline_ = now_() + Ms(kRelayEndWaitMs);
    StepRecovery();
}

void RelaySupervisor::StepRecovery() {
    poll_at_.reset();
    const bool held = processes_.Holds();
    // A held relay is judged by its handle, another one by its process id.
    const bool ended = held ? processes_.HeldEnded()
                            : (old_relay_ == 0 || processes_.Ended(old_relay_));
    // Past the deadline a relay that was not started here is left alone; if it still listens,
    // EnsureRunning uses it again.
    if (!ended && now_() < step_deadline_) {
        poll_at_ = now_() + Ms(kRelayPollMs);
        return;
    }
    if (held) {
        // Ours and still running after the wait: ended by force.
        if (!ended) {
            processes_.TerminateHeld();
            host_.Report("ended by force");
        }
        processes_.ForgetHeld();
    }
    old_relay_ = 0;
    // The connection is tried even when the start failed. With nothing held, TryConnect then makes
    // one attempt and gives up without polling.
    if (!EnsureRunning()) host_.SystemLine("kpc_msg_71");
    Connect(true);
}

void RelaySupervisor::OnLoginAccepted() {
    relogin_at_.reset();
    in_room_ = true;
}

// Clears both timers, so a refused login is not sent again by itself.
void RelaySupervisor::OnLoginRefused() {
    step_ = StepKind::kIdle;
    poll_at_.reset();
    relogin_at_.reset();
    in_room_ = false;
}

std::optional<RelaySupervisor::Clock::time_point> RelaySupervisor::Due() const {
    if (ended_) return std::nullopt;
    // The earlier timer wins: with a poll due in 50 ms and a login in 12000 ms, the window is
    // asked to come back in 50 ms.
    if (poll_at_ && relogin_at_) return std::min(*poll_at_, *relogin_at_);
    return poll_at_ ? poll_at_ : relogin_at_;
}

void RelaySupervisor::Tick() {
    if (ended_) return;
    const Clock::time_point now = now_();
    // Calling too early does no harm, as each timer is compared with the clock. A poll left over
    // in the idle step is cleared, or Due() would go on returning a time already past.
    if (poll_at_ && now >= *poll_at_) {
        if (step_ == StepKind::kWaitOldRelay)
            StepRecovery();
        else if (step_ == StepKind::kWaitListening)
            TryConnect();
        else
            poll_at_.reset();
    }
    if (relogin_at_ && now >= *relogin_at_) {
        // Cleared first, so the repeats stop once the room is entered, the link is gone or the
        // send fails.
        relogin_at_.reset();
        // The relay could not reach the room server: it tries again on a new request.
        if (!in_room_ && host_.LinkConnected() && host_.SendLogin(true))
            relogin_at_ = now_() + Ms(kReloginWaitMs);
    }
}

void RelaySupervisor::Shutdown() {
    // Set before the wait below, which can hold the caller for up to 4000 ms; from here on
    // Connect, OnRelayLost and Tick return at once.
    ended_ = true;
    step_ = StepKind::kIdle;
    poll_at_.reset();
    relogin_at_.reset();
    processes_.EndHeld(kRelayEndWaitMs);
}
