/*
 * Keeps each document as one file named by its fingerprint, and lets new bytes in only through a
 * part file beside it. BeginUpload opens the part file, Append grows it in order, and Finish
 * closes, checks and renames it, after which Has and Read find it under its final name. An upload
 * destroyed before a successful Finish removes its part file.
 */
#include "testbed/roomserver/docstore.h"

#include "common/fingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/sysutil.h"
#include "platform/paths.h"

namespace roomserver {

DocUpload::DocUpload(FileId file, std::string part, std::string final_path, int fd)
    : file_(file), part_path_(std::move(part)), final_path_(std::move(final_path)), fd_(fd) {}

DocUpload::~DocUpload() {
    if (fd_ >= 0) close(fd_);
    if (!part_path_.empty()) unlink(part_path_.c_str());
}

bool DocUpload::Append(const uint8_t* data, size_t len) {
    // Subtracting cannot wrap, since received_ stays within the size: with size 100 and 90
    // received, 10 bytes fit and 11 are refused.
    if (fd_ < 0 || len > file_.size - received_) return false;
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd_, data + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    received_ += len;
    return true;
}

bool DocUpload::Finish(std::string& why) {
    if (fd_ < 0 || !complete()) {
        why = "incomplete";
        return false;
    }
    // Closing comes first so that a write error reported only by close still counts, and fd_
    // becomes -1 so the destructor does not close it again.
    bool ok = close(fd_) == 0;
    fd_ = -1;
    if (!ok) {
        why = "cannot write the part file";
        return false;
    }
    // An empty document has no fingerprint to check (its sender cannot compute one either).
    if (file_.size > 0 && !FileMatchesId(part_path_, file_)) {
        why = "the fingerprint does not match the content";
        return false;
    }
    if (rename(part_path_.c_str(), final_path_.c_str()) != 0) {
        why = std::string("cannot move it into the store: ") + strerror(errno);
        return false;
    }
    // The empty path tells the destructor that there is nothing left to unlink.
    part_path_.clear();
    return true;
}

bool DocStore::Init(const std::string& folder) {
    folder_ = folder;
    if (!IsDirectory(folder_)) MakeDirs(folder_);
    return IsDirectory(folder_);
}

std::string DocStore::PathOf(const FileId& file) const {
    return JoinPath(folder_, StoreName(file));
}

bool DocStore::Has(const FileId& file) const {
    struct stat st {};
    if (stat(PathOf(file).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return static_cast<uint64_t>(st.st_size) == file.size;
}

bool DocStore::Read(const FileId& file, uint64_t offset, uint32_t len, Bytes& out) const {
    out.clear();
    if (!Has(file) || offset > file.size) return false;
    // Cuts the request at the end of the document: size 100, offset 90 and len 50 give 10 bytes,
    // and offset 100 gives an empty piece.
    uint64_t want = file.size - offset < len ? file.size - offset : len;
    int fd = open(PathOf(file).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.resize(want);
    size_t done = 0;
    while (done < want) {
        ssize_t n = pread(fd, out.data() + done, want - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    out.resize(done);
    return done == want;
}

std::unique_ptr<DocUpload> DocStore::BeginUpload(const FileId& file, uint64_t tag) const {
    // The part file lies in the store folder itself, so Finish can rename it without crossing file
    // systems.
    std::string part = PathOf(file) + ".part" + std::to_string(tag);
    int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    return std::unique_ptr<DocUpload>(new DocUpload(file, part, PathOf(file), fd));
}

}  // namespace roomserver
