// The room server's messages as the relay service exchanges them, on TCP (PacketHeader framing)
// and on the UDP endpoint (PeerHeader framing). Each record has a decoder for what arrives and an
// encoder for what leaves; both directions exist so that tests can play the relay's side too.
// Decoders refuse a body shorter than the record's fixed part; longer bodies are accepted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/fileid.h"
#include "proto/locallink.h"
#include "proto/memberrecord.h"
#include "proto/messages.h"
#include "proto/peerlink.h"
#include "proto/roomlink.h"
#include "proto/values.h"

namespace roomserver {

using Bytes = std::vector<uint8_t>;

// Message numbers, sizes and flag values are the wire's own (proto/); the server names them
// here only so its code reads as the exchange it plays.
using namespace proto::server;  // the TCP link's message numbers
using namespace proto::peer;    // the UDP link's

// Result codes of ServerLoginReply.
inline constexpr uint32_t kLoginOk = uint32_t(proto::LoginResultCode::kOk);
inline constexpr uint32_t kLoginNoSuchUser = uint32_t(proto::LoginResultCode::kNoSuchUser);
inline constexpr uint32_t kLoginWrongPassword = uint32_t(proto::LoginResultCode::kWrongPassword);
inline constexpr uint32_t kLoginNoSuchRoom = uint32_t(proto::LoginResultCode::kNoSuchRoom);
inline constexpr uint32_t kLoginAccessDenied = uint32_t(proto::LoginResultCode::kAccessDenied);
inline constexpr uint32_t kLoginAlreadyIn = uint32_t(proto::LoginResultCode::kAlreadyLoggedIn);

// RightsFlags and RoomFlags bits the server acts on.
using proto::kRightSpeak;
using proto::kRightTeacher;
using proto::kRoomFlagDocument;
using proto::kRoomFlagTeacherControl;
using proto::kRoomFlagVideoViaServer;

using proto::kLoginFlagReconnect;
inline constexpr uint16_t kRightsGrant = uint16_t(proto::RightsOperation::kGrant);
inline constexpr uint16_t kRightsWithdraw = uint16_t(proto::RightsOperation::kWithdraw);
inline constexpr uint32_t kAddressKindConnect = uint32_t(proto::AddressKind::kConnect);
inline constexpr uint32_t kAddressKindUpdate = uint32_t(proto::AddressKind::kUpdate);
inline constexpr uint32_t kOfferKindUpload = uint32_t(proto::OfferKind::kUpload);
inline constexpr uint32_t kOfferKindFetch = uint32_t(proto::OfferKind::kFetch);
inline constexpr uint8_t kViewKindTeacherControl = uint8_t(proto::ViewKind::kTeacherControl);

// Fixed sizes of the records.
inline constexpr size_t kKeySize = proto::kMeetingKeySize;
inline constexpr size_t kNameSize = proto::kServerLoginNameSize;
using proto::kServicePackSize;
inline constexpr size_t kLoginRequestSize = proto::kServerLoginRequestSize;
inline constexpr size_t kLoginReplySize = proto::kServerLoginReplySize;
using proto::kRoomInfoMinSize;
using proto::kRoomInfoSize;
inline constexpr size_t kIdPairSize = proto::kMemberKeySize;
using proto::kAddressInfoSize;
using proto::kAddressRegisterSize;
using proto::kHelloRequestSize;
using proto::kProbeReplySize;
using proto::kProbeReportSize;
using proto::kProbeRequestSize;
using proto::kPunchRequestSize;
using proto::kChatFixedSize;
inline constexpr size_t kChatLengthOffset = proto::kChatTextLengthOffset;
inline constexpr size_t kWhiteboardMinSize = proto::kWhiteboardHeaderSize;
inline constexpr size_t kVideoFixedSize = proto::kVideoFrameHeaderSize;
inline constexpr size_t kStreamInfoSize = proto::kVideoStreamInfoSize;
using proto::kDocShareStateSize;
inline constexpr size_t kDocViewSize = proto::kDocViewSyncSize;
using proto::kMicStateSize;
using proto::kRightsChangeSize;
using proto::kSpeakControlSize;
using proto::kViewControlSize;
using proto::kWatchVideoSize;
inline constexpr size_t kVoiceFixedSize = proto::kVoiceDataHeaderSize;
using proto::kFileDownloadNextSize;
using proto::kFileOfferFixedSize;
inline constexpr size_t kFileOfferReplySize = proto::kWordAndFileSize;
inline constexpr size_t kFileDownloadRequestSize = proto::kWordAndFileSize;
inline constexpr size_t kFileDownloadReplySize = proto::kWordAndFileSize;
inline constexpr size_t kFileUploadAckSize = proto::kWordAndFileSize;
inline constexpr size_t kLeaveRoomReplySize = proto::kWordSize;
inline constexpr size_t kAddPeerReplyFailSize = proto::kAddPeerReplyMinSize;
inline constexpr size_t kFilePiece = proto::kFilePiece;  // the largest upload or download piece
// The store keeps documents whose piece offsets fit a signed 32-bit value, half of what the
// wire could name (proto::kMaxDocumentSize).
inline constexpr uint64_t kMaxDocumentSize = 0x7FFFFFFF;

// A shared document is named by the common FileId (size and fingerprint, 28 bytes).
using ::FileId;
// The file name of a document in a store: the fingerprint as 40 upper-case hex digits.
std::string StoreName(const FileId& file);

// {user id, room id}: LeaveRoom, UserLeft, HandRaiseRelay, MuteAllRequest, DismissRequest,
// Hello and HelloAck, MuteAllNotice, DismissNotice, PeerAdded.
struct IdPair {
    uint32_t user_id = 0;
    uint32_t room_id = 0;
};
bool Decode(const uint8_t* body, size_t len, IdPair& out);
Bytes Encode(const IdPair& m);

struct LoginRequest {  // ServerLoginRequest, 1000
    uint32_t flags = 0;
    uint32_t app_type = 0;
    uint32_t gateway = 0;       // network order
    uint32_t private_addr = 0;  // network order
    uint16_t udp_port = 0;
    uint32_t user_id = 0;
    std::array<uint8_t, kKeySize> key{};
    uint32_t room_id = 0;
    uint64_t timestamp = 0;
    uint16_t os_major = 0;
    uint16_t os_minor = 0;
    uint32_t os_build = 0;
    uint32_t os_platform = 0;
    std::string service_pack;
};
bool Decode(const uint8_t* body, size_t len, LoginRequest& out);
Bytes Encode(const LoginRequest& m);

struct VoiceParams {
    uint16_t sample_rate = 8000;
    uint16_t block_ms = 20;
    uint16_t capture_blocks = 10;
    uint16_t playback_blocks = 10;
    uint16_t agc_level = 24000;
    uint16_t agc_increment = 12;
    uint16_t agc_decrement = 40;
    uint16_t noise_db = 15;
    bool operator==(const VoiceParams&) const = default;
};

struct LoginReply {  // ServerLoginReply, 2000
    uint32_t result = 0;
    uint32_t rights = 0;
    std::string name;
    VoiceParams voice;
};
bool Decode(const uint8_t* body, size_t len, LoginReply& out);
Bytes Encode(const LoginReply& m);

struct RoomInfo {  // 999
    uint32_t flags = 0;
    uint16_t udp_port = 0;
    FileId document;  // meaningful with kRoomFlagDocument
};
bool Decode(const uint8_t* body, size_t len, RoomInfo& out);
Bytes Encode(const RoomInfo& m);

struct AddressInfo {  // 2030, over TCP
    uint32_t user_id = 0;
    uint32_t room_id = 0;
    uint32_t kind = 0;
    uint32_t addr = 0;  // network order
    uint16_t port = 0;
};
bool Decode(const uint8_t* body, size_t len, AddressInfo& out);
Bytes Encode(const AddressInfo& m);

struct AddressRegister {  // 1030, over UDP
    uint32_t user_id = 0;
    uint32_t room_id = 0;
};
bool Decode(const uint8_t* body, size_t len, AddressRegister& out);
Bytes Encode(const AddressRegister& m);

struct PunchRequest {  // 1003
    uint32_t user_id = 0;
    uint32_t room_id = 0;
    uint32_t gateway = 0;
    uint32_t addr = 0;
    uint16_t port = 0;
};
bool Decode(const uint8_t* body, size_t len, PunchRequest& out);
Bytes Encode(const PunchRequest& m);

struct ProbeRequest {  // 1004
    uint32_t token = 0;
    uint32_t addr = 0;
    uint16_t port = 0;
};
bool Decode(const uint8_t* body, size_t len, ProbeRequest& out);
Bytes Encode(const ProbeRequest& m);

struct ProbeReport {  // 1006: the reporter and the probe it answered
    uint32_t user_id = 0;
    uint32_t room_id = 0;
    ProbeRequest probe;
};
bool Decode(const uint8_t* body, size_t len, ProbeReport& out);
Bytes Encode(const ProbeReport& m);

struct HelloRequest {  // 1007
    uint32_t user_id = 0;
    uint32_t addr = 0;
    uint16_t port = 0;
};
bool Decode(const uint8_t* body, size_t len, HelloRequest& out);
Bytes Encode(const HelloRequest& m);

struct StreamInfo {  // 1016
    uint32_t user_id = 0;
    uint32_t room_id = 0;
    uint32_t fourcc = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t bits = 0;
};
bool Decode(const uint8_t* body, size_t len, StreamInfo& out);
Bytes Encode(const StreamInfo& m);

struct DocShareState {  // 1018
    uint32_t room_id = 0;
    uint16_t state = 0;  // 1 started, other values stopped
};
bool Decode(const uint8_t* body, size_t len, DocShareState& out);
Bytes Encode(const DocShareState& m);

struct MicState {  // 1024
    uint32_t user_id = 0;
    uint32_t room_id = 0;
    uint16_t state = 0;  // 1 on, 2 off
};
bool Decode(const uint8_t* body, size_t len, MicState& out);
Bytes Encode(const MicState& m);

struct ViewControl {  // 1026
    uint8_t kind = 0;
    uint8_t value = 0;
};
bool Decode(const uint8_t* body, size_t len, ViewControl& out);
Bytes Encode(const ViewControl& m);

struct WatchVideo {  // 1027
    uint32_t watcher = 0;
    uint32_t watched = 0;
    uint16_t value = 0;  // 1 start, other values stop
};
bool Decode(const uint8_t* body, size_t len, WatchVideo& out);
Bytes Encode(const WatchVideo& m);

struct SpeakControl {  // 1028
    uint32_t user_id = 0;
    uint32_t room_id = 0;
    uint16_t grant = 0;  // 1 grant, 0 withdraw
    uint16_t kind = 0;   // 0 answer to a raised hand, 1 the teacher's own choice
};
bool Decode(const uint8_t* body, size_t len, SpeakControl& out);
Bytes Encode(const SpeakControl& m);

struct RightsChange {  // 1029
    uint32_t user_id = 0;
    uint32_t room_id = 0;
    uint32_t mask = 0;
    uint16_t operation = 0;
    uint16_t kind = 0;
};
bool Decode(const uint8_t* body, size_t len, RightsChange& out);
Bytes Encode(const RightsChange& m);

struct FileOffer {  // 1031
    FileId file;
    std::string path;  // as the relay sent it, without its NUL
};
bool Decode(const uint8_t* body, size_t len, FileOffer& out);
Bytes Encode(const FileOffer& m);

// FileOfferReply 2031, FileDownloadRequest 1033, FileDownloadReply 2033 and the server's
// FileUploadAck 2032: a 32-bit word and a FileId.
struct WordAndFile {
    uint32_t word = 0;
    FileId file;
};
bool Decode(const uint8_t* body, size_t len, WordAndFile& out);
Bytes Encode(const WordAndFile& m);

struct FileDownloadNext {  // 1034
    uint32_t offset = 0;
    uint32_t length = 0;
    FileId file;
};
bool Decode(const uint8_t* body, size_t len, FileDownloadNext& out);
Bytes Encode(const FileDownloadNext& m);

// Bodies whose fixed part the server checks before it relays them; true when the body is whole.
bool ChatBodyComplete(const uint8_t* body, size_t len);
bool VideoBodyComplete(const uint8_t* body, size_t len);
bool VoiceBodyComplete(const uint8_t* body, size_t len);

// A 32-bit word at the start of a body (LeaveRoomReply, AddPeerReply's result).
bool DecodeWord(const uint8_t* body, size_t len, uint32_t& out);
Bytes EncodeWord(uint32_t word);

// Dotted text of an address in network order, and "a.b.c.d:port".
std::string AddressText(uint32_t addr);
std::string EndpointText(uint32_t addr, uint16_t port);
// Dotted text to network order; false when it does not parse.
bool ParseAddress(const std::string& text, uint32_t& out);

}  // namespace roomserver
