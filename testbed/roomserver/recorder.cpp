#include "testbed/roomserver/recorder.h"

#include "common/sysutil.h"

namespace roomserver {

std::string FormatRecord(const RecordEntry& e) {
    static const char* const kKinds[] = {"in", "out", "note"};
    static const char* const kLinks[] = {"tcp", "udp", ""};
    std::string line = kKinds[e.kind];
    if (e.link != RecordEntry::kNone) line += std::string(" ") + kLinks[e.link];
    if (e.conn) line += " conn=" + std::to_string(e.conn);
    line += " user=" + std::to_string(e.user_id) + " room=" + std::to_string(e.room_id);
    if (e.addr || e.port)
        line += (e.kind == RecordEntry::kOut ? " to=" : " from=") + EndpointText(e.addr, e.port);
    if (e.kind == RecordEntry::kNote) return line + " " + e.text;
    line += " type=" + std::to_string(e.type) + " len=" + std::to_string(e.length);
    line += " body=" + HexString(e.body.data(), e.body.size());
    if (e.length > e.body.size()) line += "...";
    return line;
}

FileRecorder::~FileRecorder() {
    if (file_) fclose(file_);
}

bool FileRecorder::Open(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_) fclose(file_);
    file_ = fopen(path.c_str(), "a");
    return file_ != nullptr;
}

void FileRecorder::Record(const RecordEntry& entry) {
    std::string line = FormatRecord(entry);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_) return;
    fprintf(file_, "%s\n", line.c_str());
    fflush(file_);
}

void MemoryRecorder::Record(const RecordEntry& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
}

std::vector<RecordEntry> MemoryRecorder::Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
}

void MemoryRecorder::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

}  // namespace roomserver
