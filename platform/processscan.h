// Running processes as /proc shows them, and a hold on one process that outlives the reuse of
// its id: whatever later runs under the same id is never signalled through the hold.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ProcessInfo {
    pid_t pid = 0;
    uid_t uid = 0;         // real user id
    std::string exe_path;  // the executable (/proc/<pid>/exe); empty when it cannot be read
    std::string argv0;     // the first word of its command line; empty when it has none

    friend bool operator==(const ProcessInfo&, const ProcessInfo&) = default;
};

// The ids of every process now, in /proc's order.
std::vector<pid_t> ProcessIds();

// Reads one process. False when it is gone, or shows neither an executable nor a command
// line (a zombie, a kernel thread).
bool ReadProcessInfo(pid_t pid, ProcessInfo& info);

// Every process that ReadProcessInfo can read now.
std::vector<ProcessInfo> ListProcesses();

// The file name after the last '/' or '\' of a path (the whole text when it has neither):
// programs under a Windows compatibility layer carry Windows paths in their argv[0].
std::string_view ProgramFileName(std::string_view path);

class HeldProcess {
public:
    // Holds the process with this id and reads it while held, so that what was read belongs to
    // the held process. None when it has ended, cannot be read or cannot be held.
    static std::optional<HeldProcess> Hold(pid_t pid);

    HeldProcess(HeldProcess&& other) noexcept;
    HeldProcess& operator=(HeldProcess&& other) noexcept;
    HeldProcess(const HeldProcess&) = delete;
    HeldProcess& operator=(const HeldProcess&) = delete;
    ~HeldProcess();

    // What was read when the hold was taken.
    const ProcessInfo& Info() const { return info_; }
    bool Ended() const;

    enum class EndResult {
        kEnded,    // killed
        kGone,     // it had ended already
        kChanged,  // it runs another program now, or as another user: left alone
        kRefused,  // the system refused (another user's process)
    };
    // Ends the held process at once (SIGKILL), unless it has ended or changed: unchanged
    // judges what the process shows now against what was found.
    EndResult End(const std::function<bool(const ProcessInfo& now)>& unchanged);
    // The same, unchanged meaning the same executable and user as when the hold was taken.
    EndResult End();
    // Waits up to the time for the held process to end; true when it has.
    bool WaitEnded(int milliseconds) const;

private:
    HeldProcess(int pidfd, ProcessInfo info) : pidfd_(pidfd), info_(std::move(info)) {}

    int pidfd_ = -1;
    ProcessInfo info_;
};
