// Named values of the flag words and kind fields that travel on the local link, the room server
// link and the UDP peer link, and of the room client's media events. Flag words stay plain
// 32-bit fields on the wire (unknown bits pass through unchanged); their bits are named here.
#pragma once

#include <cstdint>

namespace proto {

// RightsFlags: a member's rights.
enum RightsFlags : uint32_t {
    kRightTeacher = 1,
    kRightVideo = 2,  // may send its camera's frames
    kRightSpeak = 4,
    kRightWhiteboard = 8,
    kRightDocument = 16,
    kRightChat = 64,
};

// RoomFlags of RoomInfo.
enum RoomFlags : uint32_t {
    kRoomFlagDocument = 1,        // a shared document is present; RoomInfo carries its FileId
    kRoomFlagTeacherControl = 4,  // teacher control is on at entry
    kRoomFlagVideoViaServer = 8,  // video goes through the room server, not peer to peer
};

// Flags of LoginRequest and ServerLoginRequest.
enum LoginFlags : uint32_t {
    kLoginFlagDialup = 2,        // added by the relay: its interface is a dial-up link
    kLoginFlagReconnect = 4,     // a login again after the relay lost the room server
    kLoginFlagTransferMode = 8,  // added by the relay when the room client asked for it
};

// The room server's answer to a login (ServerLoginReply, LoginResult).
enum class LoginResultCode : uint32_t {
    kOk = 0,
    kNoSuchUser = 1,
    kWrongPassword = 2,
    kNoSuchRoom = 3,
    kAccessDenied = 4,
    kAlreadyLoggedIn = 5,
};

// ChatMessage: style bits and the target that means everybody.
enum ChatStyle : uint16_t {
    kChatBold = 1,
    kChatItalic = 2,
    kChatUnderline = 4,
};
inline constexpr uint32_t kChatEverybody = 0xFFFFFFFF;

enum class WhiteboardOperation : uint8_t {
    kDraw = 0,  // a drawing payload follows
    kUndo = 1,  // undo the last shape
    kClear = 2,
};

// ViewControl: what the teacher's view change is about, and the values of kTeacherControl.
enum class ViewKind : uint8_t {
    kLayout = 0,
    kChatStrip = 1,
    kFullScreen = 2,
    kViewPage = 3,
    kTeacherControl = 4,
};
enum class TeacherControlValue : uint8_t {
    kOn = 0,
    kOff = 1,
    kTeacherLeft = 2,  // ends the control only while it is on
};

enum class DocViewKind : uint32_t {
    kPage = 1,
    kZoom = 2,
};

// WatchVideoRequest from the room client: 1 start watching, 0 (or anything else) stop.
enum class WatchRequest : uint16_t {
    kStop = 0,
    kStart = 1,
};
// WatchVideo on the room server link: 1 start, 2 (or anything else) stop.
enum class WatchAction : uint16_t {
    kStart = 1,
    kStop = 2,
};
// WatcherState: whether anybody watches this member's video now.
enum class Watchers : uint16_t {
    kNone = 0,
    kFirst = 1,  // the first member started watching
};

enum class MicSwitch : uint16_t {
    kOn = 1,
    kOff = 2,
};
// The word before the switch in MicState.
inline constexpr uint32_t kMicStateKind = 4;

// SpeakingState: the fixed mark before the change, and the change.
inline constexpr uint8_t kSpeakingMark = 1;
enum class SpeakingChange : uint8_t {
    kStarted = 0,
    kStopped = 1,
};

// DocShareState: 1 sharing started; every other value means stopped.
enum class ShareState : uint16_t {
    kStopped = 0,
    kStarted = 1,
};

// RightsChange operation: 21 grants the mask, anything else withdraws it.
enum class RightsOperation : uint16_t {
    kGrant = 21,
    kWithdraw = 22,
};
// RightsChange's last field: bit 0 set when the change is the teacher's own choice rather than
// the answer to a raised hand (for the speak right the room client then announces nothing).
inline constexpr uint16_t kRightsByTeacher = 1;

// SpeakControl: grant or withdraw the speak right, as an answer to a raised hand or by choice.
enum class SpeakGrant : uint16_t {
    kWithdraw = 0,
    kGrant = 1,
};
enum class SpeakReason : uint16_t {
    kAnswerToHand = 0,
    kTeacherChoice = 1,
};

// AddressInfo kinds: 1 the member's public address is confirmed (make contact), 3 it is known.
enum class AddressKind : uint32_t {
    kConnect = 1,
    kUpdate = 3,
};

// FileOfferReply kinds: upload the offered document now, or fetch the one the server holds.
enum class OfferKind : uint32_t {
    kUpload = 0,
    kFetch = 2,
};
// The first word of FileOffer.
inline constexpr uint32_t kFileOfferMark = 1;
// FileDownloadReply result that starts a download; anything else means nothing happens.
inline constexpr uint32_t kDownloadStarts = 0;

// UserLeave's last word.
inline constexpr uint32_t kUserLeaveMark = 1;

// The room client's media events (posted on the user-interface thread with a value).
enum class MediaEvent : uint32_t {
    kRoomEntered = 1,
    kOwnRightChanged = 2,  // value: (c << 16) | operation; c 0/1 speak right, 2/3 document right
    kRoomFlags = 3,        // value: the RoomFlags of RoomInfo
};

}  // namespace proto
