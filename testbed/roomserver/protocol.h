// The room server's view of the wire: the messages the relay service exchanges with it, on TCP
// (PacketHeader framing) and on the UDP endpoint (PeerHeader framing). Numbers, sizes and records
// are proto's; this header only names them for the server and adds its own helpers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "proto/codec.h"
#include "proto/fileid.h"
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
inline constexpr proto::RightsOperation kRightsGrant = proto::RightsOperation::kGrant;
inline constexpr proto::RightsOperation kRightsWithdraw = proto::RightsOperation::kWithdraw;
inline constexpr proto::AddressKind kAddressKindConnect = proto::AddressKind::kConnect;
inline constexpr proto::AddressKind kAddressKindUpdate = proto::AddressKind::kUpdate;
inline constexpr uint32_t kOfferKindUpload = uint32_t(proto::OfferKind::kUpload);
inline constexpr uint32_t kOfferKindFetch = uint32_t(proto::OfferKind::kFetch);
inline constexpr proto::ViewKind kViewKindTeacherControl = proto::ViewKind::kTeacherControl;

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

// A shared document is named by its FileId (size and fingerprint, 28 bytes).
using proto::FileId;
// The file name of a document in a store: the fingerprint as 40 upper-case hex digits.
std::string StoreName(const FileId& file);

// The records are proto's: the server reads and writes them with proto's one decoder and
// encoder each. The handlers hold a body as pointer and length, hence these two doors.
template <class R>
bool Decode(const uint8_t* body, size_t len, R& out) {
    return proto::Decode(std::span<const uint8_t>(body, len), out);
}
template <class R>
Bytes Encode(const R& record) {
    return proto::ToBytes(record);
}

using proto::AddressInfo;
using proto::AddressRegister;
using proto::DocShareState;
using proto::FileDownloadNext;
using proto::FileOffer;
using proto::HelloRequest;
using proto::MemberKey;
using proto::MicState;
using proto::ProbeReport;
using proto::ProbeRequest;
using proto::PunchRequest;
using proto::RightsChange;
using proto::RoomInfo;
using proto::ServerLoginReply;
using proto::ServerLoginRequest;
using proto::SpeakControl;
using proto::VideoStreamInfo;
using proto::ViewControl;
using proto::VoiceSettings;
using proto::WatchVideo;
using proto::Word;
using proto::WordAndFile;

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
