// Bodies of the room server's TCP link: the login, the room information, voice, the room's own
// messages and the shared-document exchange. Bodies relayed from the local link (chat,
// whiteboard, video, stream information, view sync and control, speak control, rights changes,
// dismissal) are the records of locallink.h; member reports carry a MemberRecord.
//
// The rules of locallink.h hold here too: the record is read from the start of the body, bytes
// after it are ignored, and a short body, a count past the body or a body above kMaxPacketBody
// is refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "proto/bytes.h"
#include "proto/fileid.h"
#include "proto/locallink.h"
#include "proto/memberrecord.h"
#include "proto/values.h"

namespace proto {

// ServerLoginRequest (1000, relay to room server).
inline constexpr size_t kServerLoginRequestSize = 102;
inline constexpr size_t kServicePackSize = 36;
struct ServerLoginRequest {
    uint32_t flags = 0;  // LoginFlags
    uint32_t app_type = 0;
    uint32_t gateway = 0;          // network order; 0 when none
    uint32_t private_address = 0;  // network order: the chosen interface's address
    uint16_t udp_port = 0;         // the relay's own UDP port
    uint32_t user_id = 0;
    std::array<uint8_t, kMeetingKeySize> key{};
    uint32_t room_id = 0;
    uint64_t time_stamp = 0;
    uint16_t os_major = 0;
    uint16_t os_minor = 0;
    uint32_t os_build = 0;
    uint32_t os_platform = 0;
    // Cut to its 36-byte field and not terminated when it fills it.
    std::string service_pack;
};
bool Decode(std::span<const uint8_t> body, ServerLoginRequest& out);
inline size_t EncodedSize(const ServerLoginRequest&) {
    return kServerLoginRequestSize;
}
bool Encode(const ServerLoginRequest& m, ByteWriter& w);

// The voice format and preprocessing of ServerLoginReply. The relay takes the gain steps and
// the noise suppression as signed values.
struct VoiceSettings {
    uint16_t sample_rate = 0;  // Hz
    uint16_t block_ms = 0;
    uint16_t capture_blocks = 0;
    uint16_t playback_blocks = 0;
    uint16_t agc_level = 0;
    uint16_t agc_increment = 0;
    uint16_t agc_decrement = 0;
    uint16_t noise_db = 0;
    bool operator==(const VoiceSettings&) const = default;
};

// ServerLoginReply (2000): at least 50 bytes.
inline constexpr size_t kServerLoginReplySize = 50;
inline constexpr size_t kServerLoginNameSize = 20;
struct ServerLoginReply {
    uint32_t result = 0;  // LoginResultCode
    uint32_t rights = 0;  // RightsFlags
    std::string name;     // at most 19 bytes go out
    VoiceSettings voice;
};
bool Decode(std::span<const uint8_t> body, ServerLoginReply& out);
inline size_t EncodedSize(const ServerLoginReply&) {
    return kServerLoginReplySize;
}
bool Encode(const ServerLoginReply& m, ByteWriter& w);

// RoomInfo (999, room server to relay, passed on to the room client unchanged): 10 bytes, 38
// when the document flag says a FileId follows. It always goes out whole (38 bytes).
inline constexpr size_t kRoomInfoMinSize = 10;
inline constexpr size_t kRoomInfoSize = kRoomInfoMinSize + kFileIdSize;
inline constexpr size_t kRoomInfoFlagsOffset = 4;
struct RoomInfo {
    uint32_t flags = 0;     // RoomFlags
    uint16_t udp_port = 0;  // of the room server's UDP endpoint
    FileId document;        // zero unless kRoomFlagDocument
};
bool Decode(std::span<const uint8_t> body, RoomInfo& out);
inline size_t EncodedSize(const RoomInfo&) {
    return kRoomInfoSize;
}
bool Encode(const RoomInfo& m, ByteWriter& w);

// VoiceData (1014, both ways): 14 bytes, then n bytes of coded frames; n is signed 16-bit.
// Sequence 0 is the stop mark: the speaker stopped.
inline constexpr size_t kVoiceDataHeaderSize = 14;
inline constexpr size_t kVoiceMaxFrames = 0x7FFF;
struct VoiceData {
    uint32_t user_id = 0;
    uint32_t room_id = 0;
    uint32_t sequence = 0;
    std::span<const uint8_t> frames;
};
// Also false for a negative length.
bool Decode(std::span<const uint8_t> body, VoiceData& out);
size_t EncodedSize(const VoiceData& m);
bool Encode(const VoiceData& m, ByteWriter& w);

// {user id, room id}: LeaveRoom (1010), UserLeft (1011), HandRaiseRelay (1025),
// MuteAllRequest (1036), DismissRequest (1035), AddPeerRelay (1037, the body of local 31),
// and what the room server sends with DismissNotice (2035) and MuteAllNotice (2036).
using LeaveRoom = MemberKey;
using UserLeft = MemberKey;

// LeaveRoomReply (2010) and RemovePeerRelay (1038): one word (locallink.h).
using LeaveRoomReply = Word;
using RemovePeerRelay = Word;

// DocShareState (1018).
inline constexpr size_t kDocShareStateSize = 6;
struct DocShareState {
    uint32_t room_id = 0;
    ShareState state = ShareState::kStopped;
};
bool Decode(std::span<const uint8_t> body, DocShareState& out);
inline size_t EncodedSize(const DocShareState&) {
    return kDocShareStateSize;
}
bool Encode(const DocShareState& m, ByteWriter& w);

// MicState (1024): {user id, room id, 4, on or off}.
inline constexpr size_t kMicStateSize = 14;
struct MicState {
    uint32_t user_id = 0;
    uint32_t room_id = 0;
    MicSwitch state = MicSwitch::kOn;
};
bool Decode(std::span<const uint8_t> body, MicState& out);
inline size_t EncodedSize(const MicState&) {
    return kMicStateSize;
}
bool Encode(const MicState& m, ByteWriter& w);

// WatchVideo (1027): a member starts or stops watching another's video.
inline constexpr size_t kWatchVideoSize = 10;
struct WatchVideo {
    uint32_t watcher = 0;
    uint32_t watched = 0;
    WatchAction action = WatchAction::kStart;
};
bool Decode(std::span<const uint8_t> body, WatchVideo& out);
inline size_t EncodedSize(const WatchVideo&) {
    return kWatchVideoSize;
}
bool Encode(const WatchVideo& m, ByteWriter& w);

// AddPeerReply (2037): the result, and with result 0 the member's record (102 bytes then).
inline constexpr size_t kAddPeerReplyMinSize = kWordSize;
inline constexpr size_t kAddPeerReplyWithMemberSize = kWordSize + kMemberRecordSize;
struct AddPeerReply {
    uint32_t result = 0;
    MemberRecord member{};  // meaningful with result 0
};
bool Decode(std::span<const uint8_t> body, AddPeerReply& out);
size_t EncodedSize(const AddPeerReply& m);
bool Encode(const AddPeerReply& m, ByteWriter& w);

// AddressInfo (2030): the room server reports a member's public address.
inline constexpr size_t kAddressInfoSize = 18;
struct AddressInfo {
    uint32_t user_id = 0;
    uint32_t room_id = 0;
    AddressKind kind = AddressKind::kConnect;
    uint32_t address = 0;  // network order
    uint16_t port = 0;
};
bool Decode(std::span<const uint8_t> body, AddressInfo& out);
inline size_t EncodedSize(const AddressInfo&) {
    return kAddressInfoSize;
}
bool Encode(const AddressInfo& m, ByteWriter& w);

// ---- shared documents

// Pieces of FileUploadChunk (1032) and FileDownloadData (2034) are the document's bytes, at
// most kFilePiece a piece; their body is the piece.
inline constexpr uint32_t kFilePiece = 8192;
// Download offsets travel as 32-bit words: a larger document cannot be exchanged.
inline constexpr uint64_t kMaxDocumentSize = 0xFFFFFFFF;

// FileOffer (1031): {1, FileId, then the path as DocShareStart carries it}.
inline constexpr size_t kFileOfferFixedSize = 4 + kFileIdSize + kDocSharePathHeaderSize;
struct FileOffer {
    FileId file;
    std::string path;  // the sharer's path, up to its NUL
};
// Also false for a path that DocSharePath refuses.
bool Decode(std::span<const uint8_t> body, FileOffer& out);
size_t EncodedSize(const FileOffer& m);
bool Encode(const FileOffer& m, ByteWriter& w);

// A word and a FileId (32 bytes): FileOfferReply (2031, the word an OfferKind),
// FileDownloadRequest (1033, the word 0), FileDownloadReply (2033, the word kDownloadStarts or
// a refusal) and the testbed's FileUploadAck (2032, the bytes received; the relay reads none of
// its body).
inline constexpr size_t kWordAndFileSize = 4 + kFileIdSize;
struct WordAndFile {
    uint32_t word = 0;
    FileId file;
};
bool Decode(std::span<const uint8_t> body, WordAndFile& out);
inline size_t EncodedSize(const WordAndFile&) {
    return kWordAndFileSize;
}
bool Encode(const WordAndFile& m, ByteWriter& w);
using FileOfferReply = WordAndFile;
using FileDownloadRequest = WordAndFile;
using FileDownloadReply = WordAndFile;
using FileUploadAck = WordAndFile;

// FileDownloadNext (1034): the next piece wanted.
inline constexpr size_t kFileDownloadNextSize = 8 + kFileIdSize;
struct FileDownloadNext {
    uint32_t offset = 0;  // the bytes received so far
    uint32_t length = kFilePiece;
    FileId file;
};
bool Decode(std::span<const uint8_t> body, FileDownloadNext& out);
inline size_t EncodedSize(const FileDownloadNext&) {
    return kFileDownloadNextSize;
}
bool Encode(const FileDownloadNext& m, ByteWriter& w);

}  // namespace proto
