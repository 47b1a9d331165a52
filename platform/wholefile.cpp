/*
 * Replaces and reads files as a unit. WriteFileAtomically builds the new contents under a
 * temporary name and lets rename make the switch, so a failure before that leaves the old file
 * alone. ReadWholeFile takes the size once and fails when fewer bytes arrive.
 */
#include "platform/wholefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

mode_t SharedMode() {
    // The umask as the kernel reports it; setting it to read it would race with other threads.
    static const mode_t mask = [] {
        mode_t m = 022;
        if (FILE* f = std::fopen("/proc/self/status", "re")) {
            char line[128];
            while (std::fgets(line, sizeof line, f))
                if (std::strncmp(line, "Umask:", 6) == 0) {
                    // Octal: "0022" gives 022, hence mode 0644. Read once per process, so later
                    // umask changes go unnoticed.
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

bool WriteFileAtomically(const std::string& path, const void* data, size_t size,
                         bool private_file) {
    if (path.empty() || path.back() == '/') return false;
    // In the same folder, so the rename stays within one file system, where it replaces in one
    // step.
    std::string temp = path + ".tmp-XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // mkostemp makes the file 0600, so the mode is widened only after the contents are written.
    // The fsync precedes the rename so that a crash does not leave path naming data that never
    // reached the disk.
    bool ok = WriteAll(fd, data, size) && fchmod(fd, private_file ? 0600 : SharedMode()) == 0 &&
              fsync(fd) == 0;
    // close stands first so that it runs even when ok is already false.
    ok = (close(fd) == 0) && ok;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
    return ok;
}

bool ReadWholeFile(const std::string& path, uint64_t max_size, std::vector<uint8_t>* out) {
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting; the S_ISREG test then
    // refuses it.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
              static_cast<uint64_t>(st.st_size) <= max_size;
    if (ok) {
        // Our writers replace files whole, so a size does not change while it is read.
        out->resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < out->size()) {
            ssize_t n = read(fd, out->data() + got, out->size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        ok = got == out->size();
    }
    close(fd);
    if (!ok) out->clear();
    return ok;
}
