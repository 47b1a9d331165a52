/*
 * Turns one record into one line of text, leaving out the parts that do not apply to it.
 */
#include "testbed/roomserver/recorder.h"

#include "common/sysutil.h"

namespace roomserver {

std::string FormatRecord(const RecordEntry& e) {
    // Both tables are indexed by the enums of RecordEntry, so their order must follow Kind and
    // Link.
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
    // The dots mark a cut body, for example len=300 with 256 bytes kept.
    if (e.length > e.body.size()) line += "...";
    return line;
}

}  // namespace roomserver
