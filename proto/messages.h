// Message numbers of the local link (room client and relay service), the room server's TCP link
// and the UDP link between relay services and to the room server's UDP endpoint.
#pragma once

#include <array>
#include <cstdint>

namespace proto {

// Local link, room client to relay service.
namespace local_in {
inline constexpr uint16_t kLoginRequest = 1;
inline constexpr uint16_t kChatSend = 2;
inline constexpr uint16_t kWhiteboardSend = 3;
inline constexpr uint16_t kLogoutRequest = 6;
inline constexpr uint16_t kVideoFrame = 10;
inline constexpr uint16_t kVideoStreamInfo = 11;
inline constexpr uint16_t kMicOpenRequest = 12;
inline constexpr uint16_t kMicCloseRequest = 13;
inline constexpr uint16_t kDocViewSync = 14;
inline constexpr uint16_t kDocShareStart = 15;
inline constexpr uint16_t kDocShareStop = 16;
inline constexpr uint16_t kSpeakerVolume = 21;
inline constexpr uint16_t kHandRaise = 22;
inline constexpr uint16_t kViewControl = 23;
inline constexpr uint16_t kWatchVideoRequest = 25;
inline constexpr uint16_t kSpeakControl = 27;
inline constexpr uint16_t kDismissMember = 29;
inline constexpr uint16_t kMuteAll = 30;
inline constexpr uint16_t kAddPeerRequest = 31;
inline constexpr uint16_t kRemovePeerRequest = 32;
inline constexpr uint16_t kRemoveFirstPeerRequest = 33;

// Every number the relay service handles; others are ignored.
inline constexpr std::array<uint16_t, 21> kAll = {
    kLoginRequest,           kChatSend,       kWhiteboardSend,  kLogoutRequest,  kVideoFrame,
    kVideoStreamInfo,        kMicOpenRequest, kMicCloseRequest, kDocViewSync,    kDocShareStart,
    kDocShareStop,           kSpeakerVolume,  kHandRaise,       kViewControl,    kWatchVideoRequest,
    kSpeakControl,           kDismissMember,  kMuteAll,         kAddPeerRequest, kRemovePeerRequest,
    kRemoveFirstPeerRequest,
};
}  // namespace local_in

// Local link, relay service to room client. Events that mirror a request reuse its number;
// those that carry a room server reply take the server's number.
namespace local_out {
inline constexpr uint16_t kUserEnter = 4;
inline constexpr uint16_t kUserPresent = 5;
inline constexpr uint16_t kUserLeave = 7;
inline constexpr uint16_t kServerLinkLost = 8;
inline constexpr uint16_t kRelayNotice = 9;
inline constexpr uint16_t kVideoFrame = 10;
inline constexpr uint16_t kVideoStreamInfo = 11;
inline constexpr uint16_t kDocViewSync = 14;
inline constexpr uint16_t kDocShareStart = 15;
inline constexpr uint16_t kDocShareStop = 16;
inline constexpr uint16_t kHandRaise = 22;
inline constexpr uint16_t kViewControl = 23;
inline constexpr uint16_t kSpeakingState = 24;
inline constexpr uint16_t kWatcherState = 26;
inline constexpr uint16_t kRightsChange = 28;
inline constexpr uint16_t kMuteAll = 30;
inline constexpr uint16_t kRoomInfo = 999;
inline constexpr uint16_t kLoginResult = 1001;
inline constexpr uint16_t kChatReceive = 1002;
inline constexpr uint16_t kWhiteboardReceive = 1003;
inline constexpr uint16_t kLogoutResult = 1006;
inline constexpr uint16_t kDismissed = 1029;
inline constexpr uint16_t kAddPeerResult = 1031;
inline constexpr uint16_t kPeerAdded = 1032;
inline constexpr uint16_t kFirstPeerRemoved = 1033;

// Every number the relay service sends.
inline constexpr std::array<uint16_t, 25> kAll = {
    kUserEnter,    kUserPresent,     kUserLeave,     kServerLinkLost, kRelayNotice,
    kVideoFrame,   kVideoStreamInfo, kDocViewSync,   kDocShareStart,  kDocShareStop,
    kHandRaise,    kViewControl,     kSpeakingState, kWatcherState,   kRightsChange,
    kMuteAll,      kRoomInfo,        kLoginResult,   kChatReceive,    kWhiteboardReceive,
    kLogoutResult, kDismissed,       kAddPeerResult, kPeerAdded,      kFirstPeerRemoved,
};
}  // namespace local_out

// Room server TCP link. A reply carries its request's number plus 1000; 999 and 1001 to 1029
// are room events and relayed messages under the same number both ways.
namespace server {
inline constexpr uint16_t kRoomInfo = 999;
inline constexpr uint16_t kServerLoginRequest = 1000;
inline constexpr uint16_t kNewUserEnter = 1001;
inline constexpr uint16_t kExistingUser = 1002;
inline constexpr uint16_t kLeaveRoom = 1010;
inline constexpr uint16_t kUserLeft = 1011;
inline constexpr uint16_t kChatRelay = 1012;
inline constexpr uint16_t kWhiteboardRelay = 1013;
inline constexpr uint16_t kVoiceData = 1014;
inline constexpr uint16_t kVideoRelay = 1015;
inline constexpr uint16_t kStreamInfoRelay = 1016;
inline constexpr uint16_t kDocShareState = 1018;
inline constexpr uint16_t kDocViewRelay = 1019;
inline constexpr uint16_t kMicState = 1024;
inline constexpr uint16_t kHandRaiseRelay = 1025;
inline constexpr uint16_t kViewControlRelay = 1026;
inline constexpr uint16_t kWatchVideo = 1027;
inline constexpr uint16_t kSpeakControlRelay = 1028;
inline constexpr uint16_t kRightsUpdate = 1029;
inline constexpr uint16_t kFileOffer = 1031;
inline constexpr uint16_t kFileUploadChunk = 1032;
inline constexpr uint16_t kFileDownloadRequest = 1033;
inline constexpr uint16_t kFileDownloadNext = 1034;
inline constexpr uint16_t kDismissRequest = 1035;
inline constexpr uint16_t kMuteAllRequest = 1036;
inline constexpr uint16_t kAddPeerRelay = 1037;
inline constexpr uint16_t kRemovePeerRelay = 1038;
inline constexpr uint16_t kRemoveFirstPeerRelay = 1039;
inline constexpr uint16_t kServerLoginReply = 2000;
inline constexpr uint16_t kLeaveRoomReply = 2010;
inline constexpr uint16_t kAddressInfo = 2030;
inline constexpr uint16_t kFileOfferReply = 2031;
inline constexpr uint16_t kFileUploadAck = 2032;
inline constexpr uint16_t kFileDownloadReply = 2033;
inline constexpr uint16_t kFileDownloadData = 2034;
inline constexpr uint16_t kDismissNotice = 2035;
inline constexpr uint16_t kMuteAllNotice = 2036;
inline constexpr uint16_t kAddPeerReply = 2037;
inline constexpr uint16_t kPeerAddedNotice = 2038;
inline constexpr uint16_t kFirstPeerRemovedNotice = 2039;

// Every number the room server sends to the relay service.
inline constexpr std::array<uint16_t, 27> kToRelay = {
    kRoomInfo,         kServerLoginReply, kNewUserEnter,
    kExistingUser,     kUserLeft,         kChatRelay,
    kWhiteboardRelay,  kVoiceData,        kVideoRelay,
    kStreamInfoRelay,  kDocShareState,    kDocViewRelay,
    kHandRaiseRelay,   kViewControlRelay, kWatchVideo,
    kRightsUpdate,     kLeaveRoomReply,   kAddressInfo,
    kFileOfferReply,   kFileUploadAck,    kFileDownloadReply,
    kFileDownloadData, kDismissNotice,    kMuteAllNotice,
    kAddPeerReply,     kPeerAddedNotice,  kFirstPeerRemovedNotice,
};
}  // namespace server

// UDP messages between relay services and to the room server's UDP endpoint.
namespace peer {
inline constexpr uint16_t kPunchRequest = 1003;
inline constexpr uint16_t kProbeRequest = 1004;
inline constexpr uint16_t kProbeReply = 1005;
inline constexpr uint16_t kProbeReport = 1006;
inline constexpr uint16_t kHelloRequest = 1007;
inline constexpr uint16_t kHello = 1008;
inline constexpr uint16_t kHelloAck = 1009;
inline constexpr uint16_t kPeerVideoFrame = 1015;
inline constexpr uint16_t kAddressRegister = 1030;
}  // namespace peer

}  // namespace proto
