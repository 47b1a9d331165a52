/*
 * Decides which process is the first copy under a name, and carries a one-line request to it from
 * a later copy. Acquire takes the file lock first and only then replaces the socket; a process
 * told kRunning can call AskToRaise, whose connection the holder picks up in TakeRaiseRequest.
 * Both ends use non-blocking sockets and share ReadLine and SendAll, each end with one deadline
 * for its whole exchange. Release goes backwards, socket before lock.
 */
#include "platform/singleinstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/debuglog.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kListenBacklog = 8;
// A request or answer is one short line; anything longer is not ours.
constexpr size_t kMaxLine = 32;
// How often a later start tries again while the holder has the lock but no socket yet.
constexpr int kConnectRetryMs = 50;
constexpr char kLockSuffix[] = ".lock";
constexpr char kSocketSuffix[] = ".sock";

// The longest folder that still leaves room for every valid name in a socket address.
constexpr size_t MaxDirLength() {
    // With the 108 bytes Linux gives sun_path: 108 less 1 for the end zero, 1 for the '/', 64 for
    // the name and 5 for ".sock" leaves 37.
    return sizeof(sockaddr_un{}.sun_path) - 1 - 1 - kMaxInstanceNameLength -
           (sizeof(kSocketSuffix) - 1);
}

bool PrivateDir(const std::string& path, bool follow_links) {
    struct stat st {};
    // stat judges the target of a link, lstat the link itself, which then fails the S_ISDIR test.
    // Mode 0755 passes, 0775 does not.
    int rc = follow_links ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
    if (rc != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    // Others must not be able to plant or replace our lock and socket.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool MakeAddress(const std::string& path, sockaddr_un& addr) {
    if (path.size() >= sizeof(addr.sun_path)) return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Never negative, as poll takes a negative timeout as no limit. Less than a millisecond left
    // counts as 0, with which poll only looks and returns.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads one line (up to kMaxLine bytes) before the deadline; the line without its end is not
// accepted.
bool ReadLine(int fd, Clock::time_point deadline, std::string& line) {
    line.clear();
    char buf[kMaxLine];
    while (line.size() < kMaxLine) {
        pollfd p{fd, POLLIN, 0};
        int rc = poll(&p, 1, RemainingMs(deadline));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return false;
        // Asking only for the room left keeps line within kMaxLine. Bytes after the newline stay
        // in line, so "raise\nx" received in one piece fails the caller's exact comparison.
        ssize_t n = recv(fd, buf, kMaxLine - line.size(), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        line.append(buf, static_cast<size_t>(n));
        if (line.find('\n') != std::string::npos) return true;
    }
    return false;
}

bool SendAll(int fd, const char* text, Clock::time_point deadline) {
    size_t left = std::strlen(text);
    while (left > 0) {
        // Without MSG_NOSIGNAL a peer that has hung up would raise SIGPIPE, which by default ends
        // the process. The deadline matters only once the socket's buffer is full.
        ssize_t n = send(fd, text, left, MSG_NOSIGNAL);
        if (n > 0) {
            text += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, RemainingMs(deadline)) <= 0) return false;
            continue;
        }
        return false;
    }
    return true;
}

void CloseSocket(int fd) {
    if (fd < 0) return;
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

}  // namespace

bool ValidInstanceName(const std::string& name) {
    // Barring a leading '.' rules out "." and "..", and the set below has no '/', so the name
    // cannot lead out of the folder.
    if (name.empty() || name.size() > kMaxInstanceNameLength || name[0] == '.') return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

std::string InstanceDir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        std::string dir = runtime;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        if (dir.size() <= MaxDirLength() && PrivateDir(dir, true)) return dir;
    }
    std::string dir = "/tmp/kato-" + std::to_string(geteuid());
    // EEXIST is the normal case after the first run; the check below decides whether the folder is
    // fit.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    // Not followed: a link planted in /tmp by someone else must not be taken for our folder.
    if (!PrivateDir(dir, false)) {
        DebugLog("single instance: %s is not a private folder\n", dir.c_str());
        return {};
    }
    return dir;
}

SingleInstance::SingleInstance(std::string name, std::string dir)
    : name_(std::move(name)), dir_(std::move(dir)) {}

SingleInstance::~SingleInstance() {
    Release();
}

SingleInstance::Result SingleInstance::Acquire() {
    if (lock_fd_ >= 0) return Result::kFirst;
    if (!ValidInstanceName(name_)) return Result::kFailed;
    if (dir_.empty()) dir_ = InstanceDir();
    if (dir_.empty()) return Result::kFailed;
    lock_path_ = dir_ + "/" + name_ + kLockSuffix;
    socket_path_ = dir_ + "/" + name_ + kSocketSuffix;

    // O_CLOEXEC matters for the lock: flock belongs to the open file, so a program started from
    // here that inherited the descriptor would keep the lock after this process ends.
    int fd = open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        DebugLog("single instance: cannot open %s: %s\n", lock_path_.c_str(), strerror(errno));
        return Result::kFailed;
    }
    int rc;
    do {
        // LOCK_NB makes a held lock fail at once with EWOULDBLOCK. A second SingleInstance in this
        // same process gets that too, as it opens the file anew.
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int err = errno;
        close(fd);
        return err == EWOULDBLOCK ? Result::kRunning : Result::kFailed;
    }
    // From here on the result is kFirst whatever becomes of the socket; listen_fd_ stays -1 when
    // it cannot be made.
    lock_fd_ = fd;

    sockaddr_un addr{};
    if (!MakeAddress(socket_path_, addr)) return Result::kFirst;
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return Result::kFirst;
    // Whoever bound it before is gone: the lock was free.
    unlink(socket_path_.c_str());
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(s, kListenBacklog) != 0) {
        DebugLog("single instance: cannot listen on %s: %s\n", socket_path_.c_str(),
                 strerror(errno));
        close(s);
        return Result::kFirst;
    }
    listen_fd_ = s;
    return Result::kFirst;
}

bool SingleInstance::TakeRaiseRequest(int timeout_ms) {
    if (listen_fd_ < 0) return false;
    int fd;
    do {
        fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;

    bool raise = false;
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel fills in the uid of the process that connected, so the check does not rest on
    // anything the peer sends.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid()) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        std::string line;
        if (ReadLine(fd, deadline, line) && line == kRaiseRequest) {
            // The request counts even when the answer cannot be delivered, so the result of
            // SendAll is not looked at.
            raise = true;
            SendAll(fd, kRaiseAnswer, deadline);
        }
    }
    CloseSocket(fd);
    return raise;
}

void SingleInstance::Release() {
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        listen_fd_ = -1;
        // Must come before the lock is given up: afterwards a new holder may have bound its own
        // socket at this path, and this would remove it.
        unlink(socket_path_.c_str());
    }
    if (lock_fd_ >= 0) {
        // The lock file stays: removing it would let two starts lock two different files.
        close(lock_fd_);
        lock_fd_ = -1;
    }
}

bool SingleInstance::AskToRaise(const std::string& name, const std::string& dir_in,
                                int timeout_ms) {
    if (!ValidInstanceName(name)) return false;
    std::string dir = dir_in.empty() ? InstanceDir() : dir_in;
    sockaddr_un addr{};
    if (dir.empty() || !MakeAddress(dir + "/" + name + kSocketSuffix, addr)) return false;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);

    for (;;) {
        // A fresh socket for each try, as POSIX leaves a socket's state unspecified after a failed
        // connect.
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return false;
        int rc;
        do {
            rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            std::string answer;
            bool ok = SendAll(fd, kRaiseRequest, deadline) && ReadLine(fd, deadline, answer) &&
                      answer == kRaiseAnswer;
            CloseSocket(fd);
            return ok;
        }
        int err = errno;
        close(fd);
        // Not listening yet (or its backlog is full): the holder may be starting up.
        bool retry = err == ENOENT || err == ECONNREFUSED || err == EAGAIN;
        // Checked after the attempt, so even a timeout of 0 tries once. With 120 ms and nobody
        // listening the tries fall at about 0, 50, 100 and 120 ms.
        if (!retry || RemainingMs(deadline) <= 0) return false;
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min(kConnectRetryMs, RemainingMs(deadline))));
    }
}
