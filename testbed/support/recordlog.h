// The testbed servers' records: one line per event, appended and flushed at once so a test can
// read the file at any time, or kept in memory for tests in the same process.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace testbed {

class RecordLog {
public:
    RecordLog() = default;
    ~RecordLog();
    RecordLog(const RecordLog&) = delete;
    RecordLog& operator=(const RecordLog&) = delete;

    // Opens the file for appending; a new file is readable by its owner only.
    bool Open(const std::string& path);
    void Write(const std::string& line);

private:
    std::mutex mutex_;
    FILE* file_ = nullptr;
};

template <class Entry>
class MemoryLog {
public:
    void Record(const Entry& entry) {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(entry);
    }
    std::vector<Entry> Entries() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

// The lines of a record file.
std::vector<std::string> ReadRecordLines(const std::string& path);
// Waits until a line of the file holds every one of the parts; true when one did in time.
bool WaitRecordLine(const std::string& path, const std::vector<std::string>& parts,
                    int timeout_ms);

}  // namespace testbed
