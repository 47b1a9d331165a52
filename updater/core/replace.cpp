/*
 * Installs a file by building a complete copy next to the target and then renaming it into place.
 * ReplaceFile settles the mode first, lets CopyAll move the bytes, and flushes and closes the copy
 * before the rename. Until that rename the target is untouched, and a failure on the way removes
 * the copy.
 */
#include "updater/core/replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool Close() {
        int fd = fd_;
        // Clearing the field first keeps the destructor from closing the same number twice.
        fd_ = -1;
        return close(fd) == 0;
    }

private:
    int fd_;
};

bool CopyAll(int from, int to) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t n = read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        // write may take fewer bytes than offered, so the rest is offered again from done onwards.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(to, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

}  // namespace

bool ReplaceFile(const std::string& source, const std::string& target, bool program) {
    const size_t slash = target.rfind('/');
    if (slash == std::string::npos || slash + 1 == target.size()) return false;

    mode_t mode = program ? 0755 : 0644;
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return false;
        mode = st.st_mode & 07777;
    }
    // Shifts each read bit onto its execute bit: 0640 gives 0440 >> 2 = 0110, so the mode becomes
    // 0750.
    if (program) mode |= (mode & 0444) >> 2;

    Fd in(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return false;
    // Hidden and unique, so no other file of the folder is touched.
    std::string temp = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".XXXXXX";
    Fd out(mkostemp(temp.data(), O_CLOEXEC));
    if (out.get() < 0) return false;
    bool ok = CopyAll(in.get(), out.get()) && fchmod(out.get(), mode) == 0 &&
              fsync(out.get()) == 0;
    // Close stands first so that it runs even after a failure; its result counts because some file
    // systems report write errors only then.
    ok = out.Close() && ok;
    if (ok) ok = rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
    return ok;
}
