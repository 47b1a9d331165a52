#include "common/fingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "common/sysutil.h"
#include "platform/paths.h"

namespace {

// Reads exactly count bytes at offset; a short read means the file changed under us.
bool ReadExactly(int fd, uint8_t* buffer, size_t count, uint64_t offset) {
    while (count > 0) {
        ssize_t n = pread(fd, buffer, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer += n;
        count -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// Opens for reading without blocking on special files; -1 on failure.
int OpenForDigest(const std::string& path) {
    return open(NormalizeSeparators(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

// Size of an open regular file; false for anything else.
bool RegularFileSize(int fd, uint64_t* size) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

}  // namespace

int DigestOpenFile(int fd, uint64_t size, uint8_t out[kFingerprintSize]) {
    if (fd < 0 || size == 0) return 0;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kSampleWindow]);
    if (!buffer) return 0;

    // Offsets in 64 bits: below 2 GiB they equal the 32-bit ones, above they stay inside the file.
    uint64_t offsets[3] = {0, size / 3, size - kSampleWindow};
    size_t windows = 3;
    size_t length = kSampleWindow;
    if (size < kSampleTotal) {
        windows = 1;
        length = static_cast<size_t>(size);
    }

    Sha1Context context;
    Sha1Reset(&context);
    for (size_t i = 0; i < windows; ++i) {
        // A small file is read in window-sized steps.
        for (size_t done = 0; done < length;) {
            size_t step = length - done < kSampleWindow ? length - done : kSampleWindow;
            if (!ReadExactly(fd, buffer.get(), step, offsets[i] + done)) return 0;
            Sha1Input(&context, buffer.get(), step);
            done += step;
        }
    }
    uint8_t digest[kSha1DigestSize];
    if (Sha1Result(&context, digest) != kSha1Success) return 0;
    std::memcpy(out, digest, kFingerprintSize);
    return 1;
}

int DigestFileSample(const std::string& path, uint8_t out[kFingerprintSize]) {
    int fd = OpenForDigest(path);
    if (fd < 0) return 0;
    uint64_t size = 0;
    int result = RegularFileSize(fd, &size) ? DigestOpenFile(fd, size, out) : 0;
    close(fd);
    return result;
}

bool MakeFileId(const std::string& path, FileId* id) {
    *id = FileId{};
    int fd = OpenForDigest(path);
    if (fd < 0) {
        id->size = FileSize(path);
        return false;
    }
    bool done = false;
    uint64_t size = 0;
    if (RegularFileSize(fd, &size)) {
        id->size = size;
        done = DigestOpenFile(fd, size, id->fingerprint) == 1;
    }
    close(fd);
    return done;
}

bool FileMatchesId(const std::string& path, const FileId& id) {
    FileId found;
    return MakeFileId(path, &found) && found == id;
}

std::string FingerprintName(const uint8_t fingerprint[kFingerprintSize]) {
    return HexString(fingerprint, kFingerprintSize);
}
