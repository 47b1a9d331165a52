/*
 * Replaces a file by writing a uniquely named temporary in the same folder and renaming it over
 * the target. WriteFileAtomically runs create, write and commit in turn; a caller producing data
 * in pieces calls the first and last itself. The temporary sits beside the target because rename
 * cannot cross file systems.
 */
#include "platform/atomicfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

mode_t SharedMode() {
    // The umask as the kernel reports it; setting it to read it would race with other threads.
    static const mode_t mask = [] {
        // Used when the status file cannot be opened or has no Umask line; the shared mode is then
        // 0644.
        mode_t m = 022;
        if (FILE* f = std::fopen("/proc/self/status", "re")) {
            char line[128];
            while (std::fgets(line, sizeof line, f))
                if (std::strncmp(line, "Umask:", 6) == 0) {
                    m = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8)) & 0777;
                    break;
                }
            std::fclose(f);
        }
        return m;
    }();
    return 0666 & ~mask;
}

bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

int CreateTempBeside(const std::string& path, std::string* temp_path) {
    if (path.empty() || path.back() == '/') return -1;
    std::string pattern = path + ".tmp-XXXXXX";
    // mkostemp writes the chosen name over the six X's in place, so it needs a writable string.
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    *temp_path = pattern;
    return fd;
}

bool CommitTempFile(int fd, const std::string& temp_path, const std::string& path,
                    bool private_file) {
    // The temporary starts as 0600, and fchmod ignores the umask, hence the subtraction in
    // SharedMode. The mode is set before the rename so the target never appears with the wrong
    // one.
    bool ok = fchmod(fd, private_file ? 0600 : SharedMode()) == 0;
    ok = ok && fsync(fd) == 0;
    // close stands on the left so that it runs even after a failed step.
    ok = (close(fd) == 0) && ok;
    ok = ok && rename(temp_path.c_str(), path.c_str()) == 0;
    if (!ok) unlink(temp_path.c_str());
    return ok;
}

bool WriteFileAtomically(const std::string& path, const void* data, size_t size,
                         bool private_file) {
    std::string temp;
    int fd = CreateTempBeside(path, &temp);
    if (fd < 0) return false;
    if (!WriteAll(fd, data, size)) {
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    return CommitTempFile(fd, temp, path, private_file);
}
