// The directory server's record of every message it receives and sends (bodies after
// decryption, with passwords, digests and key material blanked) and of its decisions, for tests
// to assert on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "testbed/support/recordlog.h"

namespace dirserver {

using ConnId = uint64_t;

struct RecordEntry {
    enum Kind { kIn, kOut, kNote };
    Kind kind = kNote;
    ConnId conn = 0;
    uint32_t user_id = 0;  // 0 before a login
    uint16_t type = 0;
    uint8_t flags = 0;
    size_t length = 0;           // the whole body length
    std::vector<uint8_t> body;   // cut to kRecordBodyCap, secrets blanked
    std::string text;            // notes only
};

inline constexpr size_t kRecordBodyCap = 512;

// "in conn=3 user=7 type=3004 flags=1 len=12 body=0000..." or "note conn=3 user=7 refused ...".
std::string FormatRecord(const RecordEntry& entry);

// Zeroes the parts of a body of `type` that must not be written down: passwords, password
// digests and the login reply's key material.
void BlankSecrets(uint16_t type, std::vector<uint8_t>& body);

class Recorder {
public:
    virtual ~Recorder() = default;
    virtual void Record(const RecordEntry& entry) = 0;
};

// Appends each record as a line to a file (readable by its owner only) and flushes it.
class FileRecorder : public Recorder {
public:
    bool Open(const std::string& path) { return log_.Open(path); }
    void Record(const RecordEntry& entry) override { log_.Write(FormatRecord(entry)); }

private:
    testbed::RecordLog log_;
};

class MemoryRecorder : public Recorder, public testbed::MemoryLog<RecordEntry> {
public:
    void Record(const RecordEntry& entry) override { MemoryLog::Record(entry); }
    std::vector<std::string> Lines() const;
};

}  // namespace dirserver
