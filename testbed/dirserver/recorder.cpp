/*
 * Turns record entries into text lines and blanks the secret fields of message bodies. The two
 * steps are separate: FormatRecord prints the body as it stands, so BlankSecrets has to run on it
 * first.
 */
#include "testbed/dirserver/recorder.h"

#include <algorithm>
#include <cstring>

#include "common/sysutil.h"
#include "proto/directory.h"

namespace dirserver {

namespace {

// One byte range to blank, counted from the start of the body. The search does not stop at a
// match, so a type may have several ranges.
struct Secret {
    uint16_t type;
    size_t offset;
    size_t length;
};

// Offsets from the message tables.
constexpr Secret kSecrets[] = {
    {proto::kDirLoginRequest, 52, 16},       // password digest
    {proto::kDirLoginReply, 38, 16},         // key material
    {proto::kAddUserRequest, 46, 22},        // password
    {proto::kModifyUserRequest, 54, 22},
    {proto::kAddMeetingRequest, 84, 22},     // meeting password
    {proto::kModifyMeetingRequest, 88, 22},
    {proto::kMeetingRecordReply, 92, 22},
    {proto::kRegisterCompanyRequest, 164, 22},
    {proto::kChangePasswordRequest, 4, 44},  // old and new
};

}  // namespace

void BlankSecrets(uint16_t type, std::vector<uint8_t>& body) {
    for (const Secret& s : kSecrets) {
        // Skipping bodies that end before the field also keeps the subtraction below from
        // wrapping.
        if (s.type != type || s.offset >= body.size()) continue;
        // A short body is blanked to its end: of a 60-byte login request, bytes 52 to 59 are
        // zeroed.
        size_t n = std::min(s.length, body.size() - s.offset);
        std::memset(body.data() + s.offset, 0, n);
    }
}

std::string FormatRecord(const RecordEntry& e) {
    // Indexed by RecordEntry::Kind, so the order must follow that enum.
    static const char* const kKinds[] = {"in", "out", "note"};
    std::string line = kKinds[e.kind];
    line += " conn=" + std::to_string(e.conn) + " user=" + std::to_string(e.user_id);
    if (e.kind == RecordEntry::kNote) return line + " " + e.text;
    line += " type=" + std::to_string(e.type) + " flags=" + std::to_string(e.flags) +
            " len=" + std::to_string(e.length) + " body=" + HexString(e.body.data(), e.body.size());
    // The dots mark a cut body: len=2000 with 512 bytes kept.
    if (e.length > e.body.size()) line += "...";
    return line;
}

std::vector<std::string> MemoryRecorder::Lines() const {
    std::vector<std::string> out;
    for (const RecordEntry& e : Entries()) out.push_back(FormatRecord(e));
    return out;
}

}  // namespace dirserver
