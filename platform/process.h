// Starting and supervising other programs: an argument vector, never a shell.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

class ProcessHandle {
public:
    ProcessHandle() = default;
    ~ProcessHandle();
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    bool valid() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // True when the process ended within the time (reaping it); its exit code in *code.
    bool Wait(int milliseconds, int* code = nullptr);
    bool Running();
    // Ends the process at once (SIGKILL) and reaps it.
    void Terminate();
    // For a process started as a group leader: true once it has ended within the time, left
    // unreaped so that its group id stays its own until TerminateGroup.
    bool WaitEnded(int milliseconds);
    // Ends every process left in the group this process leads (SIGKILL), then reaps the leader.
    void TerminateGroup();

private:
    friend ProcessHandle SpawnProgram(const std::string&, const std::vector<std::string>&,
                                      const std::string&, const std::vector<std::string>&,
                                      const std::string*, bool, bool);
    void Reset();
    // Sleeps until the process may have changed state or the deadline; false once it passed.
    bool PauseUntil(std::chrono::steady_clock::time_point deadline);
    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool reaped_ = false;
    int exit_code_ = -1;
};

// Starts `path` with `args` (argv[1..]) in `workdir` (empty: the current one), inheriting only
// the standard descriptors; `stdout_file` when given receives its standard output.
ProcessHandle StartProgram(const std::string& path, const std::vector<std::string>& args,
                           const std::string& workdir, const std::string* stdout_file = nullptr);
// The same with extra environment entries ("NAME=value"), each replacing an inherited entry of
// that name.
ProcessHandle StartProgram(const std::string& path, const std::vector<std::string>& args,
                           const std::string& workdir, const std::vector<std::string>& extra_env,
                           const std::string* stdout_file = nullptr);

// The same, started as the leader of a process group of its own, so that it can be ended
// together with everything it starts (TerminateGroup); `output_file` when given receives both
// its standard output and its standard error.
ProcessHandle StartProgramGroup(const std::string& path, const std::vector<std::string>& args,
                                const std::string& workdir,
                                const std::vector<std::string>& extra_env,
                                const std::string* output_file = nullptr);

// The pids of running processes whose executable file name is `name` (from /proc).
std::vector<pid_t> FindProcessesByName(const std::string& name);

// The path of a process's executable (without the " (deleted)" of a replaced file); empty when
// it cannot be read (ended, or another user's).
std::string GetProcessImagePath(pid_t pid);

// Waits up to the time for any process (not only a child) to end; true when it has ended or
// does not exist. Nothing is reaped: a child is still waited for through its handle.
bool WaitProcessEnd(pid_t pid, int milliseconds);
