/*
 * Writes event lines to an append-only file and reads them back for tests. Write flushes each line
 * under the mutex, so WaitRecordLine can find it by rereading the file, even from another process.
 */
#include "testbed/support/recordlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace testbed {

RecordLog::~RecordLog() {
    if (file_) fclose(file_);
}

bool RecordLog::Open(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (file_) fclose(file_);
    file_ = nullptr;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    file_ = fdopen(fd, "a");
    // fdopen takes over the descriptor only when it succeeds; otherwise it must be closed here.
    if (!file_) ::close(fd);
    return file_ != nullptr;
}

void RecordLog::Write(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_) return;
    fprintf(file_, "%s\n", line.c_str());
    fflush(file_);
}

std::vector<std::string> ReadRecordLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// All parts must occur in the same line, in whatever order. The file is read at least once, even
// with a timeout of 0, and one that does not exist yet simply has no lines.
bool WaitRecordLine(const std::string& path, const std::vector<std::string>& parts,
                    int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    do {
        for (const std::string& line : ReadRecordLines(path)) {
            bool all = true;
            for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
            if (all) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

}  // namespace testbed
