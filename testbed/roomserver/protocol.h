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

namespace roomserver {

using Bytes = std::vector<uint8_t>;

// Message numbers on the TCP link. Requests from the relay and their replies (+1000).
enum TcpMessage : uint16_t {
    kRoomInfo = 999,
    kServerLoginRequest = 1000,
    kNewUserEnter = 1001,
    kExistingUser = 1002,
    kLeaveRoom = 1010,
    kUserLeft = 1011,
    kChatRelay = 1012,
    kWhiteboardRelay = 1013,
    kVoiceData = 1014,
    kVideoRelay = 1015,
    kStreamInfoRelay = 1016,
    kDocShareState = 1018,
    kDocViewRelay = 1019,
    kMicState = 1024,
    kHandRaiseRelay = 1025,
    kViewControlRelay = 1026,
    kWatchVideo = 1027,
    kSpeakControlRelay = 1028,
    kRightsUpdate = 1029,
    kFileOffer = 1031,
    kFileUploadChunk = 1032,
    kFileDownloadRequest = 1033,
    kFileDownloadNext = 1034,
    kDismissRequest = 1035,
    kMuteAllRequest = 1036,
    kAddPeerRelay = 1037,
    kRemovePeerRelay = 1038,
    kRemoveFirstPeerRelay = 1039,
    kServerLoginReply = 2000,
    kLeaveRoomReply = 2010,
    kAddressInfo = 2030,
    kFileOfferReply = 2031,
    kFileUploadAck = 2032,
    kFileDownloadReply = 2033,
    kFileDownloadData = 2034,
    kDismissNotice = 2035,
    kMuteAllNotice = 2036,
    kAddPeerReply = 2037,
    kPeerAddedNotice = 2038,
    kFirstPeerRemovedNotice = 2039,
};

// Message numbers on UDP (the endpoint and between relay services).
enum UdpMessage : uint16_t {
    kPunchRequest = 1003,
    kProbeRequest = 1004,
    kProbeReply = 1005,
    kProbeReport = 1006,
    kHelloRequest = 1007,
    kHello = 1008,
    kHelloAck = 1009,
    kPeerVideoFrame = 1015,
    kAddressRegister = 1030,
};

// Result codes of ServerLoginReply.
enum LoginResultCode : uint32_t {
    kLoginOk = 0,
    kLoginNoSuchUser = 1,
    kLoginWrongPassword = 2,
    kLoginNoSuchRoom = 3,
    kLoginAccessDenied = 4,
    kLoginAlreadyIn = 5,
};

// RightsFlags and RoomFlags bits the server acts on (the member record's codec, with the
// teacher and speak rights, is the relay's own: relay/memberrecord.h).
inline constexpr uint32_t kRoomFlagDocument = 1;
inline constexpr uint32_t kRoomFlagTeacherControl = 4;
inline constexpr uint32_t kRoomFlagVideoViaServer = 8;

inline constexpr uint32_t kLoginFlagReconnect = 4;
inline constexpr uint16_t kRightsGrant = 21;
inline constexpr uint16_t kRightsWithdraw = 22;
inline constexpr uint32_t kAddressKindConnect = 1;
inline constexpr uint32_t kAddressKindUpdate = 3;
inline constexpr uint32_t kOfferKindUpload = 0;
inline constexpr uint32_t kOfferKindFetch = 2;
inline constexpr uint8_t kViewKindTeacherControl = 4;

// Fixed sizes of the records.
inline constexpr size_t kKeySize = 20;
inline constexpr size_t kNameSize = 20;
inline constexpr size_t kServicePackSize = 36;
inline constexpr size_t kLoginRequestSize = 102;
inline constexpr size_t kLoginReplySize = 50;
inline constexpr size_t kRoomInfoMinSize = 10;
inline constexpr size_t kRoomInfoSize = 38;
inline constexpr size_t kIdPairSize = 8;
inline constexpr size_t kAddressRegisterSize = 12;
inline constexpr size_t kAddressInfoSize = 18;
inline constexpr size_t kPunchRequestSize = 18;
inline constexpr size_t kProbeRequestSize = 10;
inline constexpr size_t kProbeReplySize = 14;
inline constexpr size_t kProbeReportSize = 18;
inline constexpr size_t kHelloRequestSize = 10;
inline constexpr size_t kChatFixedSize = 68;
inline constexpr size_t kChatLengthOffset = 64;
inline constexpr size_t kWhiteboardMinSize = 5;
inline constexpr size_t kVideoFixedSize = 20;
inline constexpr size_t kStreamInfoSize = 18;
inline constexpr size_t kDocShareStateSize = 6;
inline constexpr size_t kDocViewSize = 8;
inline constexpr size_t kMicStateSize = 14;
inline constexpr size_t kViewControlSize = 2;
inline constexpr size_t kWatchVideoSize = 10;
inline constexpr size_t kSpeakControlSize = 12;
inline constexpr size_t kRightsChangeSize = 16;
inline constexpr size_t kVoiceFixedSize = 14;
inline constexpr size_t kFileOfferFixedSize = 36;
inline constexpr size_t kFileOfferReplySize = 32;
inline constexpr size_t kFileDownloadRequestSize = 32;
inline constexpr size_t kFileDownloadReplySize = 32;
inline constexpr size_t kFileDownloadNextSize = 36;
inline constexpr size_t kFileUploadAckSize = 32;
inline constexpr size_t kLeaveRoomReplySize = 4;
inline constexpr size_t kAddPeerReplyFailSize = 4;
inline constexpr size_t kFilePiece = 8192;  // the largest upload or download piece
// Piece offsets travel as 32-bit values: a larger document cannot be exchanged.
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
