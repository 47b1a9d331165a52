/*
 * Starts child programs with posix_spawn and follows them through ProcessHandle, which holds the
 * pid, an optional pidfd and the exit status once collected. The Start functions all lead to
 * SpawnProgram, which returns an invalid handle on failure. Waiting alternates a non-blocking
 * check with PauseUntil, which sleeps on the pidfd or, without one, for short intervals. The free
 * functions at the end deal with processes known only by pid or name and never reap them.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "platform/processscan.h"

extern char** environ;

namespace {

int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    return -1;
#endif
}

}  // namespace

ProcessHandle SpawnProgram(const std::string& path, const std::vector<std::string>& args,
                           const std::string& workdir, const std::vector<std::string>& extra_env,
                           const std::string* stdout_file, bool own_group, bool stderr_too);

ProcessHandle::~ProcessHandle() {
    Reset();
}

ProcessHandle::ProcessHandle(ProcessHandle&& o) noexcept
    : pid_(o.pid_), pidfd_(o.pidfd_), reaped_(o.reaped_), exit_code_(o.exit_code_) {
    // The emptied source owns nothing, so its destructor neither waits for the child nor closes
    // the pidfd now held here.
    o.pid_ = -1;
    o.pidfd_ = -1;
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& o) noexcept {
    if (this != &o) {
        Reset();
        pid_ = o.pid_;
        pidfd_ = o.pidfd_;
        reaped_ = o.reaped_;
        exit_code_ = o.exit_code_;
        o.pid_ = -1;
        o.pidfd_ = -1;
    }
    return *this;
}

// Neither kills nor blocks: a child still running is let go and carries on without a handle.
void ProcessHandle::Reset() {
    // A child that is not waited for would stay a zombie; reap it if it has already ended.
    if (pid_ > 0 && !reaped_) {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
    }
    if (pidfd_ >= 0) close(pidfd_);
    pidfd_ = -1;
    pid_ = -1;
    reaped_ = false;
}

bool ProcessHandle::PauseUntil(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Less than a whole millisecond left is cut to 0 and counts as passed.
    if (left.count() <= 0) return false;
    if (pidfd_ >= 0) {
        pollfd p{pidfd_, POLLIN, 0};
        // The result is not needed: whether the poll woke, timed out or was interrupted, the
        // caller checks the child again.
        poll(&p, 1, static_cast<int>(left.count()));
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

bool ProcessHandle::Wait(int milliseconds, int* code) {
    if (pid_ <= 0) return false;
    if (!reaped_) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            int status = 0;
            // Checked before the deadline is looked at, so Wait(0) still notices a child that has
            // already ended.
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                reaped_ = true;
                // Death by a signal is reported the way shells do it: SIGKILL, number 9, gives
                // 137.
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (r < 0 && errno != EINTR) return false;
            if (!PauseUntil(deadline)) return false;
        }
    }
    // Once reaped, later calls answer from the stored code; the pid may belong to another process
    // by then.
    if (code) *code = exit_code_;
    return true;
}

bool ProcessHandle::Running() {
    // This check reaps a child that has ended; its exit code stays available through Wait.
    return pid_ > 0 && !Wait(0);
}

void ProcessHandle::Terminate() {
    // A reaped pid can be reused by the system, so no signal may be sent to it.
    if (pid_ <= 0 || reaped_) return;
    kill(pid_, SIGKILL);
    Wait(INT_MAX);
}

ProcessHandle StartProgram(const std::string& path, const std::vector<std::string>& args,
                           const std::string& workdir, const std::string* stdout_file) {
    return StartProgram(path, args, workdir, std::vector<std::string>(), stdout_file);
}

bool ProcessHandle::WaitEnded(int milliseconds) {
    if (pid_ <= 0) return false;
    if (reaped_) return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // With WNOHANG waitid also returns 0 when nothing has ended; the zeroed si_pid tells the
        // two cases apart.
        siginfo_t info{};
        // WNOWAIT: the process stays a zombie, so its id cannot go to another process.
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid_)
            return true;
        if (!PauseUntil(deadline)) return false;
    }
}

void ProcessHandle::TerminateGroup() {
    // Once Wait or Running has reaped the leader this does nothing, so to end leftover group
    // members, watch the leader with WaitEnded instead.
    if (pid_ <= 0 || reaped_) return;
    // A negative pid addresses the whole process group, so the child must have been started
    // through StartProgramGroup.
    kill(-pid_, SIGKILL);
    Wait(INT_MAX);
}

ProcessHandle StartProgram(const std::string& path, const std::vector<std::string>& args,
                           const std::string& workdir, const std::vector<std::string>& extra_env,
                           const std::string* stdout_file) {
    return SpawnProgram(path, args, workdir, extra_env, stdout_file, false, false);
}

ProcessHandle StartProgramGroup(const std::string& path, const std::vector<std::string>& args,
                                const std::string& workdir,
                                const std::vector<std::string>& extra_env,
                                const std::string* output_file) {
    return SpawnProgram(path, args, workdir, extra_env, output_file, true, true);
}

ProcessHandle SpawnProgram(const std::string& path, const std::vector<std::string>& args,
                           const std::string& workdir, const std::vector<std::string>& extra_env,
                           const std::string* stdout_file, bool own_group, bool stderr_too) {
    ProcessHandle handle;
    std::vector<char*> envp;
    // Copies the inherited entries except those being replaced. Names must match in full: an extra
    // "PATH=/x" drops "PATH=/bin" but leaves "PATHEXT=y".
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        const size_t name_length = eq ? static_cast<size_t>(eq - *e) : std::strlen(*e);
        bool replaced = false;
        for (const std::string& extra : extra_env)
            if (extra.size() > name_length && extra[name_length] == '=' &&
                extra.compare(0, name_length, *e, name_length) == 0)
                replaced = true;
        if (!replaced) envp.push_back(*e);
    }
    // Entries without '=' are skipped. The array borrows the strings' memory, so extra_env must
    // stay unchanged until the spawn call returns.
    for (const std::string& extra : extra_env)
        if (extra.find('=') != std::string::npos) envp.push_back(const_cast<char*>(extra.c_str()));
    envp.push_back(nullptr);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child performs these actions in the order added, so a relative output path is resolved
    // inside workdir.
    if (!workdir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());
    if (stdout_file) {
        posix_spawn_file_actions_addopen(&actions, 1, stdout_file->c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Duplicating the opened descriptor makes both streams share one file offset, so they do
        // not overwrite each other.
        if (stderr_too) posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    // Only the standard descriptors pass to the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A fresh signal mask and default handlers, whatever the parent's threads changed.
    sigset_t empty, all;
    sigemptyset(&empty);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_group) {
        // Group 0 means a new group whose id is the child's own pid, which TerminateGroup relies
        // on.
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    // The mask, signal defaults and group set above take effect only through these flags.
    posix_spawnattr_setflags(&attr, flags);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return handle;
    handle.pid_ = pid;
    handle.pidfd_ = OpenPidfd(pid);
    return handle;
}

namespace {

const char kDeletedSuffix[] = " (deleted)";

std::string ReadExeLink(long pid) {
    char link[64], target[PATH_MAX + 1];
    snprintf(link, sizeof link, "/proc/%ld/exe", pid);
    ssize_t n = readlink(link, target, PATH_MAX);
    if (n <= 0) return {};
    std::string path(target, static_cast<size_t>(n));
    // An executable replaced while running reads as "path (deleted)".
    const size_t cut = sizeof kDeletedSuffix - 1;
    if (path.size() > cut && path.compare(path.size() - cut, cut, kDeletedSuffix) == 0)
        path.resize(path.size() - cut);
    return path;
}

}  // namespace

std::vector<pid_t> FindProcessesByName(const std::string& name) {
    std::vector<pid_t> out;
    for (pid_t pid : ProcessIds()) {
        std::string path = ReadExeLink(pid);
        if (path.empty()) continue;
        size_t slash = path.rfind('/');
        // Compares the whole file name, so "foo" does not match "foobar".
        if (path.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, name) == 0)
            out.push_back(pid);
    }
    return out;
}

std::string GetProcessImagePath(pid_t pid) {
    return pid > 0 ? ReadExeLink(pid) : std::string();
}

bool WaitProcessEnd(pid_t pid, int milliseconds) {
    // No process can have such an id, so it counts as ended; kill would read it as a group.
    if (pid <= 0) return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    auto left_ms = [&deadline] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        // Clamped to 0 because poll takes a negative timeout as waiting forever.
        return static_cast<int>(left > 0 ? left : 0);
    };
    // A pidfd turns readable when the process ends, child or not, reaped or not.
    int fd = OpenPidfd(pid);
    if (fd < 0) {
        if (errno == ESRCH) return true;
        // Without pidfds: look every few milliseconds (a zombie still counts as running).
        for (;;) {
            // Signal 0 only tests for existence. A refusal for lack of permission means the
            // process exists, so only ESRCH counts as ended.
            if (kill(pid, 0) != 0 && errno == ESRCH) return true;
            int left = left_ms();
            if (left <= 0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 20)));
        }
    }
    bool ended = false;
    for (;;) {
        int left = left_ms();
        pollfd p{fd, POLLIN, 0};
        // Runs at least once even with no time left, so a zero timeout still detects a process
        // that has ended.
        int r = poll(&p, 1, left);
        if (r > 0) {
            ended = true;
            break;
        }
        if ((r < 0 && errno != EINTR) || left <= 0) break;
    }
    close(fd);
    return ended;
}
