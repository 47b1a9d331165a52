// The room server's record of every message it receives and sends, and of its decisions
// (refusals, drops), for tests to assert on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "testbed/roomserver/protocol.h"
#include "testbed/support/recordlog.h"

namespace roomserver {

using ConnId = uint64_t;

struct RecordEntry {
    enum Kind { kIn, kOut, kNote };
    enum Link { kTcp, kUdp, kNone };
    Kind kind = kNote;
    Link link = kNone;
    ConnId conn = 0;  // TCP connection, 0 for UDP
    uint32_t user_id = 0;
    uint32_t room_id = 0;
    uint32_t addr = 0;  // UDP source or destination, network order
    uint16_t port = 0;
    uint16_t type = 0;
    size_t length = 0;  // the whole body length
    Bytes body;         // the body, cut to kRecordBodyCap bytes
    std::string text;   // notes only
};

inline constexpr size_t kRecordBodyCap = 256;

// One line of text: "in tcp conn=3 user=7 room=100 type=1012 len=81 body=0700..." and
// "note conn=3 user=7 room=100 refused 1035: not a teacher".
std::string FormatRecord(const RecordEntry& entry);

class Recorder {
public:
    virtual ~Recorder() = default;
    virtual void Record(const RecordEntry& entry) = 0;
};

// Appends each record as a line to a file and flushes it, so a test can read it at any time.
class FileRecorder : public Recorder {
public:
    bool Open(const std::string& path) { return log_.Open(path); }
    void Record(const RecordEntry& entry) override { log_.Write(FormatRecord(entry)); }

private:
    testbed::RecordLog log_;
};

// Keeps the records in memory (tests in the same process).
class MemoryRecorder : public Recorder, public testbed::MemoryLog<RecordEntry> {
public:
    void Record(const RecordEntry& entry) override { MemoryLog::Record(entry); }
};

}  // namespace roomserver
