// Every message of the local link as a type of its own: its number (kType) bound to the record
// its body carries, for code that dispatches or sends by type. Each derives from its record, so
// Decode, EncodedSize, Encode and ToBytes of the record apply to it.
//
//   proto::to_client::ChatReceive m;
//   if (!Decode(body, m)) return;  // a ChatMessage from local 1002
#pragma once

#include "proto/locallink.h"
#include "proto/memberrecord.h"
#include "proto/messages.h"
#include "proto/roomlink.h"

namespace proto {

template <uint16_t N, class Record>
struct Message : Record {
    static constexpr uint16_t kType = N;
    using Body = Record;
};

// Room client to relay service.
namespace to_relay {
struct LoginRequest : Message<local_in::kLoginRequest, proto::LoginRequest> {};
struct ChatSend : Message<local_in::kChatSend, ChatMessage> {};
struct WhiteboardSend : Message<local_in::kWhiteboardSend, WhiteboardOp> {};
struct LogoutRequest : Message<local_in::kLogoutRequest, Empty> {};
struct VideoFrame : Message<local_in::kVideoFrame, proto::VideoFrame> {};
struct VideoStreamInfo : Message<local_in::kVideoStreamInfo, proto::VideoStreamInfo> {};
struct MicOpenRequest : Message<local_in::kMicOpenRequest, proto::MicOpenRequest> {};
struct MicCloseRequest : Message<local_in::kMicCloseRequest, Empty> {};
struct DocViewSync : Message<local_in::kDocViewSync, proto::DocViewSync> {};
struct DocShareStart : Message<local_in::kDocShareStart, DocSharePath> {};
struct DocShareStop : Message<local_in::kDocShareStop, Empty> {};
struct SpeakerVolume : Message<local_in::kSpeakerVolume, proto::SpeakerVolume> {};
struct HandRaise : Message<local_in::kHandRaise, Empty> {};
struct ViewControl : Message<local_in::kViewControl, proto::ViewControl> {};
struct WatchVideoRequest : Message<local_in::kWatchVideoRequest, proto::WatchVideoRequest> {};
struct SpeakControl : Message<local_in::kSpeakControl, proto::SpeakControl> {};
struct DismissMember : Message<local_in::kDismissMember, proto::DismissMember> {};
struct MuteAll : Message<local_in::kMuteAll, Empty> {};
struct RemovePeerRequest : Message<local_in::kRemovePeerRequest, proto::RemovePeerRequest> {};
struct RemoveFirstPeerRequest : Message<local_in::kRemoveFirstPeerRequest, Empty> {};
// AddPeerRequest (31) carries any body, passed on unchanged; nothing in the system sends it.
}  // namespace to_relay

// Relay service to room client.
namespace to_client {
struct UserEnter : Message<local_out::kUserEnter, MemberInfo> {};
struct UserPresent : Message<local_out::kUserPresent, MemberInfo> {};
struct UserLeave : Message<local_out::kUserLeave, proto::UserLeave> {};
struct ServerLinkLost : Message<local_out::kServerLinkLost, Empty> {};
struct RelayNotice : Message<local_out::kRelayNotice, proto::RelayNotice> {};
struct VideoFrame : Message<local_out::kVideoFrame, proto::VideoFrame> {};
struct VideoStreamInfo : Message<local_out::kVideoStreamInfo, proto::VideoStreamInfo> {};
struct DocViewSync : Message<local_out::kDocViewSync, proto::DocViewSync> {};
// A document ready in the cache. The relay also sends an empty DocShareStart when the room
// server reports a share that started; that body does not decode here, and the room client
// ignores it.
struct DocShareStart : Message<local_out::kDocShareStart, DocSharePath> {};
struct DocShareStop : Message<local_out::kDocShareStop, Empty> {};
struct HandRaise : Message<local_out::kHandRaise, proto::HandRaise> {};
struct ViewControl : Message<local_out::kViewControl, proto::ViewControl> {};
struct SpeakingState : Message<local_out::kSpeakingState, proto::SpeakingState> {};
struct WatcherState : Message<local_out::kWatcherState, proto::WatcherState> {};
struct RightsChange : Message<local_out::kRightsChange, proto::RightsChange> {};
struct MuteAll : Message<local_out::kMuteAll, Empty> {};
struct RoomInfo : Message<local_out::kRoomInfo, proto::RoomInfo> {};
struct LoginResult : Message<local_out::kLoginResult, proto::LoginResult> {};
struct ChatReceive : Message<local_out::kChatReceive, ChatMessage> {};
struct WhiteboardReceive : Message<local_out::kWhiteboardReceive, WhiteboardOp> {};
struct LogoutResult : Message<local_out::kLogoutResult, proto::LogoutResult> {};
struct Dismissed : Message<local_out::kDismissed, Empty> {};
struct AddPeerResult : Message<local_out::kAddPeerResult, proto::AddPeerResult> {};
struct PeerAdded : Message<local_out::kPeerAdded, proto::PeerAdded> {};
struct FirstPeerRemoved : Message<local_out::kFirstPeerRemoved, Empty> {};
}  // namespace to_client

}  // namespace proto
