// One running copy per name: an flock on "<dir>/<name>.lock" held for the life of the object,
// and a local socket "<dir>/<name>.sock" through which a later start asks the running one to
// bring its window forward. dir is the user's runtime folder ($XDG_RUNTIME_DIR, else
// /tmp/kato-<uid>), private to the user.
//
// The lock is the only arbiter: the socket path is bound and unlinked only by the lock's holder,
// so a socket left behind by a crashed holder is simply replaced.
#pragma once

#include <string>

// Longest name accepted: letters, digits, '_', '-' and '.', not starting with '.'.
inline constexpr size_t kMaxInstanceNameLength = 64;
// The request a later start sends, and the answer of the running copy.
inline constexpr char kRaiseRequest[] = "raise\n";
inline constexpr char kRaiseAnswer[] = "ok\n";

class SingleInstance {
public:
    enum class Result {
        kFirst,    // this process holds the lock now
        kRunning,  // another process holds it
        kFailed,   // no lock could be taken (bad name, unusable folder): run as a first copy
    };

    // dir empty: InstanceDir().
    explicit SingleInstance(std::string name, std::string dir = {});
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the lock; the first holder also starts listening for raise requests (a first copy
    // whose socket cannot be made still counts as first, it just cannot be asked).
    Result Acquire();
    bool Held() const { return lock_fd_ >= 0; }
    // The listening socket (non-blocking) to watch for readability; -1 when there is none.
    int RequestFd() const { return listen_fd_; }
    // Accepts one waiting connection, reads its request (waiting at most timeout_ms for it) and
    // answers it. True when it was a raise request from a process of this user.
    bool TakeRaiseRequest(int timeout_ms = 500);
    // Stops listening, removes the socket and gives the lock up.
    void Release();

    // The folder in use (filled by Acquire when none was given).
    const std::string& Dir() const { return dir_; }
    const std::string& LockPath() const { return lock_path_; }
    const std::string& SocketPath() const { return socket_path_; }

    // A later start: asks the holder of name to bring its window forward. Retries while the
    // holder is not listening yet; true when the holder answered within timeout_ms.
    static bool AskToRaise(const std::string& name, const std::string& dir, int timeout_ms);

private:
    std::string name_;
    std::string dir_;
    std::string lock_path_;
    std::string socket_path_;
    int lock_fd_ = -1;
    int listen_fd_ = -1;
};

// The user's runtime folder for lock files and sockets, without a trailing '/': $XDG_RUNTIME_DIR
// when it is an absolute path to a directory of this user that nobody else may write, else
// /tmp/kato-<uid> (made with mode 0700, refused when it is a link, another user's or open to
// others). Empty when neither can be used.
std::string InstanceDir();

// True for names usable as file names in that folder (see kMaxInstanceNameLength).
bool ValidInstanceName(const std::string& name);
