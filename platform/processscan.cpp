#include "platform/processscan.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"

namespace {

// Enough for the status file and for a first argument of any sensible length.
constexpr size_t kMaxProcFileBytes = 16384;

std::string ProcPath(pid_t pid, const char* file) {
    return "/proc/" + std::to_string(pid) + "/" + file;
}

// The first bytes of a /proc file; false when it cannot be opened.
bool ReadProcFile(const std::string& path, std::string& out) {
    out.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    while (out.size() < kMaxProcFileBytes) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    if (out.size() > kMaxProcFileBytes) out.resize(kMaxProcFileBytes);
    return true;
}

// The real user id of the status file's "Uid:" line.
bool ParseRealUid(const std::string& status, uid_t& uid) {
    size_t at = status.rfind("\nUid:");
    if (at == std::string::npos) return false;
    const char* p = status.c_str() + at + 5;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(p, &end, 10);
    if (end == p || errno != 0) return false;
    uid = static_cast<uid_t>(value);
    return true;
}

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

int PidfdKill(int pidfd) {
#ifdef SYS_pidfd_send_signal
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0));
#else
    (void)pidfd;
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

std::vector<pid_t> ProcessIds() {
    std::vector<pid_t> out;
    DIR* proc = opendir("/proc");
    if (!proc) return out;
    while (dirent* e = readdir(proc)) {
        char* end;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end == '\0' && pid > 0) out.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return out;
}

bool ReadProcessInfo(pid_t pid, ProcessInfo& info) {
    if (pid <= 0) return false;
    std::string status;
    ProcessInfo read;
    read.pid = pid;
    if (!ReadProcFile(ProcPath(pid, "status"), status) || !ParseRealUid(status, read.uid))
        return false;
    read.exe_path = GetProcessImagePath(pid);
    std::string cmdline;
    if (ReadProcFile(ProcPath(pid, "cmdline"), cmdline))
        read.argv0.assign(cmdline.c_str(), strnlen(cmdline.data(), cmdline.size()));
    if (read.exe_path.empty() && read.argv0.empty()) return false;
    info = std::move(read);
    return true;
}

std::vector<ProcessInfo> ListProcesses() {
    std::vector<ProcessInfo> out;
    for (pid_t pid : ProcessIds()) {
        ProcessInfo info;
        if (ReadProcessInfo(pid, info)) out.push_back(std::move(info));
    }
    return out;
}

std::string_view ProgramFileName(std::string_view path) {
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::optional<HeldProcess> HeldProcess::Hold(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const int fd = PidfdOpen(pid);
    if (fd < 0) return std::nullopt;
    // Read only after the hold is taken, and check that the held process still runs: had it
    // ended before the read, the id might already name another process.
    ProcessInfo info;
    HeldProcess held(fd, {});
    if (!ReadProcessInfo(pid, info) || held.Ended()) return std::nullopt;
    held.info_ = std::move(info);
    return held;
}

HeldProcess::HeldProcess(HeldProcess&& other) noexcept
    : pidfd_(other.pidfd_), info_(std::move(other.info_)) {
    other.pidfd_ = -1;
}

HeldProcess& HeldProcess::operator=(HeldProcess&& other) noexcept {
    if (this != &other) {
        if (pidfd_ >= 0) close(pidfd_);
        pidfd_ = other.pidfd_;
        info_ = std::move(other.info_);
        other.pidfd_ = -1;
    }
    return *this;
}

HeldProcess::~HeldProcess() {
    if (pidfd_ >= 0) close(pidfd_);
}

bool HeldProcess::Ended() const {
    return WaitEnded(0);
}

bool HeldProcess::WaitEnded(int milliseconds) const {
    if (pidfd_ < 0) return true;
    // A process's pidfd turns readable when it ends (zombie or reaped).
    pollfd p{pidfd_, POLLIN, 0};
    for (;;) {
        const int r = poll(&p, 1, milliseconds);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

HeldProcess::EndResult HeldProcess::End() {
    return End([this](const ProcessInfo& now) {
        return now.exe_path == info_.exe_path && now.uid == info_.uid;
    });
}

HeldProcess::EndResult HeldProcess::End(
    const std::function<bool(const ProcessInfo& now)>& unchanged) {
    if (Ended()) return EndResult::kGone;
    // What the id shows now; if the held process ended meanwhile, the signal below fails
    // whatever this read found.
    ProcessInfo now;
    if (!ReadProcessInfo(info_.pid, now)) return Ended() ? EndResult::kGone : EndResult::kRefused;
    if (!unchanged(now)) return EndResult::kChanged;
    if (PidfdKill(pidfd_) == 0) return EndResult::kEnded;
    return errno == ESRCH ? EndResult::kGone : EndResult::kRefused;
}
