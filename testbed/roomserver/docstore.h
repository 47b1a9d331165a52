// The room server's document store: one file per document, named by the 40 hexadecimal digits
// of its fingerprint, in a folder of its own. Uploads are written to a part file and moved into
// place only when every byte arrived and the fingerprint matches, so a half or wrongly named
// upload is never served.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "testbed/roomserver/protocol.h"

namespace roomserver {

class DocUpload {
public:
    ~DocUpload();
    DocUpload(const DocUpload&) = delete;
    DocUpload& operator=(const DocUpload&) = delete;

    const FileId& file() const { return file_; }
    uint64_t received() const { return received_; }
    bool complete() const { return received_ == file_.size; }
    // False when the bytes would pass the announced size or cannot be written.
    bool Append(const uint8_t* data, size_t len);
    // Checks the fingerprint and moves the complete file into the store; false and the reason
    // when it is incomplete, does not match its FileId, or cannot be moved.
    bool Finish(std::string& why);

private:
    friend class DocStore;
    DocUpload(FileId file, std::string part, std::string final_path, int fd);

    FileId file_;
    std::string part_path_;
    std::string final_path_;
    int fd_;
    uint64_t received_ = 0;
};

class DocStore {
public:
    // Creates the folder when missing; false when it is not a usable folder then.
    bool Init(const std::string& folder);
    const std::string& folder() const { return folder_; }
    std::string PathOf(const FileId& file) const;
    // True when the store holds a file of that fingerprint with the FileId's size.
    bool Has(const FileId& file) const;
    // Up to len bytes from offset; false when the document is not held or offset passes its end.
    bool Read(const FileId& file, uint64_t offset, uint32_t len, Bytes& out) const;
    // A new part file for the document; tag keeps concurrent uploads of one document apart.
    std::unique_ptr<DocUpload> BeginUpload(const FileId& file, uint64_t tag) const;

private:
    std::string folder_;
};

}  // namespace roomserver
