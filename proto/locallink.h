// Bodies of the local link between the room client and its relay service. Several of them also
// travel on the room server link unchanged but for the ids the relay writes in (chat,
// whiteboard, video frames and stream information, view sync and control, speak control,
// rights changes, dismissal).
//
// Every decoder reads the record from the start of the body and ignores bytes after it; it
// refuses a body shorter than the fixed part, a count that reaches past the body, and a body
// above kMaxPacketBody. Opaque payloads are views into the decoded body: copy what outlives it.
// Every encoder writes exactly EncodedSize bytes, reserved bytes as zeros; it fails for a record
// that would not fit the link's frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "proto/bytes.h"
#include "proto/memberrecord.h"
#include "proto/values.h"

namespace proto {

// A message without a body (ServerLinkLost, DocShareStop, MuteAll, Dismissed, LogoutRequest,
// MicCloseRequest, HandRaise from the room client and the like): any body up to the frame limit
// is taken, and its bytes are ignored.
struct Empty {};
bool Decode(std::span<const uint8_t> body, Empty& out);
inline size_t EncodedSize(const Empty&) {
    return 0;
}
inline bool Encode(const Empty&, ByteWriter& w) {
    return w.ok();
}

// ---- room client to relay service

// LoginRequest (local 1).
inline constexpr size_t kLoginRequestSize = 58;
inline constexpr size_t kMeetingKeySize = 20;
struct LoginRequest {
    uint32_t flags = 0;     // LoginFlags: kLoginFlagReconnect
    uint32_t app_type = 0;  // apptype of the launch parameters
    uint32_t user_id = 0;
    uint32_t room_id = 0;
    std::array<uint8_t, kMeetingKeySize> key{};  // keyid decoded from hexadecimal, zero-filled
    uint64_t time_stamp = 0;
    uint32_t window = 0;          // the room window, for the sound device
    uint32_t server_address = 0;  // network order; 0: the relay's setting
    uint16_t server_port = 0;     // 0: the relay's setting
    uint32_t transfer_mode = 0;   // not 0: ask the room server for its transfer mode
};
bool Decode(std::span<const uint8_t> body, LoginRequest& out);
inline size_t EncodedSize(const LoginRequest&) {
    return kLoginRequestSize;
}
bool Encode(const LoginRequest& m, ByteWriter& w);

// ChatMessage (local 2 and 1002, room server 1012): 68 bytes up to the text length L, the L
// bytes of coded text ending in its NUL, then one more 0: 69 + L bytes. The room server link
// passes bodies of 68 + L bytes on; a room client drops them (nothing is read past a body).
// The coded text carries face markers, which hold zero bytes: it is kept whole.
inline constexpr size_t kChatFixedSize = 68;
inline constexpr size_t kChatTextLengthOffset = 64;
inline constexpr size_t kChatFontFaceSize = 24;
inline constexpr size_t kChatMaxText = 4096;  // L at most, the NUL included
struct ChatMessage {
    uint32_t sender = 0;   // written by the relay
    uint32_t room_id = 0;  // written by the relay
    uint32_t target = kChatEverybody;
    uint16_t private_flag = 0;  // 1: a private message to the target
    std::string font_face;      // at most 23 bytes go out
    uint16_t style = 0;         // ChatStyle bits
    uint16_t height = 0;        // character height in twips
    uint32_t colour = 0;        // 0x00BBGGRR
    // The coded text in the wire code page without its closing NUL (L = size + 1 goes out);
    // received, all L bytes but a NUL at their end.
    std::string text;
};
bool Decode(std::span<const uint8_t> body, ChatMessage& out);
// The room server link's rule: the body holds its fixed part and the L bytes of text (68 + L),
// within the frame limit. What the relay passes on to its room client.
bool ChatTextFits(std::span<const uint8_t> body);
size_t EncodedSize(const ChatMessage& m);
bool Encode(const ChatMessage& m, ByteWriter& w);

// WhiteboardOp (local 3 and 1003, room server 1013): the sender and the operation; a drawing
// operation carries its payload after them, which the relay passes on as it is.
inline constexpr size_t kWhiteboardHeaderSize = 5;
struct WhiteboardOp {
    uint32_t sender = 0;  // written by the relay
    WhiteboardOperation operation = WhiteboardOperation::kDraw;
    std::span<const uint8_t> payload;  // everything after the header
};
bool Decode(std::span<const uint8_t> body, WhiteboardOp& out);
size_t EncodedSize(const WhiteboardOp& m);
bool Encode(const WhiteboardOp& m, ByteWriter& w);

// VideoFrame (local 10 both ways, room server 1015, peer 1015): 20 bytes, then n bytes of
// compressed frame.
inline constexpr size_t kVideoFrameHeaderSize = 20;
inline constexpr size_t kVideoFrameLengthOffset = 8;
inline constexpr uint32_t kVideoKeyFrame = 1;  // bit 0 of the flags
struct VideoFrame {
    uint32_t sender = 0;    // written by the relay
    uint32_t room_id = 0;   // written by the relay
    uint32_t raw_size = 0;  // bytes of the uncompressed frame
    uint32_t flags = 0;     // kVideoKeyFrame
    std::span<const uint8_t> data;
};
bool Decode(std::span<const uint8_t> body, VideoFrame& out);
size_t EncodedSize(const VideoFrame& m);
bool Encode(const VideoFrame& m, ByteWriter& w);

// VideoStreamInfo (local 11 both ways, room server 1016). A fourcc of 0: the camera is off.
inline constexpr size_t kVideoStreamInfoSize = 18;
inline constexpr size_t kVideoFourccOffset = 8;
struct VideoStreamInfo {
    uint32_t user_id = 0;  // written by the relay
    uint32_t room_id = 0;  // written by the relay
    uint32_t fourcc = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t bits = 0;
};
bool Decode(std::span<const uint8_t> body, VideoStreamInfo& out);
inline size_t EncodedSize(const VideoStreamInfo&) {
    return kVideoStreamInfoSize;
}
bool Encode(const VideoStreamInfo& m, ByteWriter& w);

// MicOpenRequest (local 12): the capture device and five values sent as given; the relay does
// not read them.
inline constexpr size_t kMicOpenRequestSize = 20;
struct MicOpenRequest {
    uint32_t device = 0;
    std::array<uint32_t, 3> words{30, 8, 8000};
    std::array<uint16_t, 2> halves{16, 2};
};
bool Decode(std::span<const uint8_t> body, MicOpenRequest& out);
inline size_t EncodedSize(const MicOpenRequest&) {
    return kMicOpenRequestSize;
}
bool Encode(const MicOpenRequest& m, ByteWriter& w);

// DocViewSync (local 14 both ways, room server 1019).
inline constexpr size_t kDocViewSyncSize = 8;
struct DocViewSync {
    DocViewKind kind = DocViewKind::kPage;
    uint32_t value = 0;
};
bool Decode(std::span<const uint8_t> body, DocViewSync& out);
inline size_t EncodedSize(const DocViewSync&) {
    return kDocViewSyncSize;
}
bool Encode(const DocViewSync& m, ByteWriter& w);

// DocShareStart (local 15 both ways): u32 n, then n bytes of path ending in its NUL. The room
// client sends the converted document; the relay answers with the cache path of a document that
// is ready. (The relay's empty DocShareStart, a share that started elsewhere, has no record.)
inline constexpr size_t kDocSharePathHeaderSize = 4;
struct DocSharePath {
    std::string path;  // up to the NUL
};
// Also false for n = 0 or no NUL among the n bytes.
bool Decode(std::span<const uint8_t> body, DocSharePath& out);
size_t EncodedSize(const DocSharePath& m);  // 4 + the path + its NUL
bool Encode(const DocSharePath& m, ByteWriter& w);

// SpeakerVolume (local 21): volume 0 to 100 (0 mutes), applied only when `apply` is not 0.
inline constexpr size_t kSpeakerVolumeSize = 8;
struct SpeakerVolume {
    uint32_t apply = 1;
    uint32_t volume = 0;
};
bool Decode(std::span<const uint8_t> body, SpeakerVolume& out);
inline size_t EncodedSize(const SpeakerVolume&) {
    return kSpeakerVolumeSize;
}
bool Encode(const SpeakerVolume& m, ByteWriter& w);

// ViewControl (local 23 both ways, room server 1026).
inline constexpr size_t kViewControlSize = 2;
struct ViewControl {
    ViewKind kind = ViewKind::kLayout;
    uint8_t value = 0;  // for kTeacherControl a TeacherControlValue
};
bool Decode(std::span<const uint8_t> body, ViewControl& out);
inline size_t EncodedSize(const ViewControl&) {
    return kViewControlSize;
}
bool Encode(const ViewControl& m, ByteWriter& w);

// WatchVideoRequest (local 25): start or stop watching a member's video.
inline constexpr size_t kWatchVideoRequestSize = 6;
struct WatchVideoRequest {
    uint32_t user_id = 0;  // the member whose video is wanted
    WatchRequest value = WatchRequest::kStart;
};
bool Decode(std::span<const uint8_t> body, WatchVideoRequest& out);
inline size_t EncodedSize(const WatchVideoRequest&) {
    return kWatchVideoRequestSize;
}
bool Encode(const WatchVideoRequest& m, ByteWriter& w);

// SpeakControl (local 27, room server 1028): the teacher grants or withdraws a member's right
// to speak.
inline constexpr size_t kSpeakControlSize = 12;
struct SpeakControl {
    uint32_t user_id = 0;  // the member concerned
    uint32_t room_id = 0;  // written by the relay
    SpeakGrant grant = SpeakGrant::kGrant;
    SpeakReason reason = SpeakReason::kAnswerToHand;
};
bool Decode(std::span<const uint8_t> body, SpeakControl& out);
inline size_t EncodedSize(const SpeakControl&) {
    return kSpeakControlSize;
}
bool Encode(const SpeakControl& m, ByteWriter& w);

// DismissMember (local 29, room server 1035): {member's user id, room id written by the relay}.
using DismissMember = MemberKey;

// RemovePeerRequest (local 32).
inline constexpr size_t kRemovePeerRequestSize = 12;
struct RemovePeerRequest {
    uint32_t flag = 0;  // not 0: the member counts as one that left
    MemberKey member;
};
bool Decode(std::span<const uint8_t> body, RemovePeerRequest& out);
inline size_t EncodedSize(const RemovePeerRequest&) {
    return kRemovePeerRequestSize;
}
bool Encode(const RemovePeerRequest& m, ByteWriter& w);

// ---- relay service to room client

// UserEnter (4) and UserPresent (5) carry a MemberInfo (memberrecord.h).

// UserLeave (7): the member, the rights it held, then 1.
inline constexpr size_t kUserLeaveSize = 12;
struct UserLeave {
    uint32_t user_id = 0;
    uint32_t rights = 0;
};
bool Decode(std::span<const uint8_t> body, UserLeave& out);
inline size_t EncodedSize(const UserLeave&) {
    return kUserLeaveSize;
}
bool Encode(const UserLeave& m, ByteWriter& w);

// RelayNotice (9): u32 n + 1, then the text and its NUL; the text goes out cut to 259 bytes.
inline constexpr size_t kRelayNoticeHeaderSize = 4;
inline constexpr size_t kRelayNoticeMaxText = 259;
struct RelayNotice {
    std::string text;  // up to its NUL
};
bool Decode(std::span<const uint8_t> body, RelayNotice& out);
size_t EncodedSize(const RelayNotice& m);
bool Encode(const RelayNotice& m, ByteWriter& w);

// HandRaise (22) and PeerAdded (1032): {user id, room id}.
using HandRaise = MemberKey;
using PeerAdded = MemberKey;

// SpeakingState (24): a speaker started or stopped.
inline constexpr size_t kSpeakingStateSize = 6;
struct SpeakingState {
    uint32_t user_id = 0;
    uint8_t mark = kSpeakingMark;  // the room client acts only when it is 1
    SpeakingChange change = SpeakingChange::kStarted;
};
bool Decode(std::span<const uint8_t> body, SpeakingState& out);
inline size_t EncodedSize(const SpeakingState&) {
    return kSpeakingStateSize;
}
bool Encode(const SpeakingState& m, ByteWriter& w);

// WatcherState (26): the first member started, or the last one stopped, watching this member.
inline constexpr size_t kWatcherStateSize = 2;
struct WatcherState {
    Watchers value = Watchers::kNone;
};
bool Decode(std::span<const uint8_t> body, WatcherState& out);
inline size_t EncodedSize(const WatcherState&) {
    return kWatcherStateSize;
}
bool Encode(const WatcherState& m, ByteWriter& w);

// RightsChange (28, room server 1029): 16 bytes or more.
inline constexpr size_t kRightsChangeSize = 16;
struct RightsChange {
    uint32_t user_id = 0;
    uint32_t room_id = 0;
    uint32_t mask = 0;  // RightsFlags
    RightsOperation operation = RightsOperation::kGrant;
    uint16_t flags = 0;  // kRightsByTeacher
};
bool Decode(std::span<const uint8_t> body, RightsChange& out);
inline size_t EncodedSize(const RightsChange&) {
    return kRightsChangeSize;
}
bool Encode(const RightsChange& m, ByteWriter& w);

// LoginResult (1001).
inline constexpr size_t kLoginResultSize = 32;
inline constexpr size_t kLoginResultNameSize = 20;
struct LoginResult {
    uint32_t result = 0;  // LoginResultCode
    uint32_t rights = 0;  // own RightsFlags
    std::string name;     // own name, at most 19 bytes go out
    uint32_t volume = 0;  // playback volume 0 to 100
};
bool Decode(std::span<const uint8_t> body, LoginResult& out);
inline size_t EncodedSize(const LoginResult&) {
    return kLoginResultSize;
}
bool Encode(const LoginResult& m, ByteWriter& w);

// One 32-bit word: LogoutResult (1006, always 0), AddPeerResult (1031), and on the room server
// link LeaveRoomReply (2010) and RemovePeerRelay (1038).
inline constexpr size_t kWordSize = 4;
struct Word {
    uint32_t value = 0;
};
bool Decode(std::span<const uint8_t> body, Word& out);
inline size_t EncodedSize(const Word&) {
    return kWordSize;
}
bool Encode(const Word& m, ByteWriter& w);
using LogoutResult = Word;
using AddPeerResult = Word;

}  // namespace proto
