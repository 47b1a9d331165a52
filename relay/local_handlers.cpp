// Messages from the room client, all on the local dispatch thread in arrival order. Most of them
// go on to the room server with the own user id and room id filled in.
#include <algorithm>
#include <span>
#include <vector>

#include "platform/debuglog.h"
#include "proto/bytes.h"
#include "proto/codec.h"
#include "proto/locallink.h"
#include "proto/roomlink.h"
#include "relay/relayservice.h"
#include "relay/usertable.h"

namespace {

constexpr unsigned kFillNone = 0;
constexpr unsigned kFillUser = 1;  // own user id in the record's first word
constexpr unsigned kFillRoom = 2;  // own room id in its second word
// The relayed records that carry the sender's ids keep them in their first two words.
constexpr uint32_t kSenderIdOffset = 0;
constexpr uint32_t kRoomIdOffset = 4;

constexpr uint32_t kMaxVolume = 100;

void PutU32(std::vector<uint8_t>& body, uint32_t offset, uint32_t value) {
    if (body.size() < size_t{offset} + 4) return;
    ByteWriter out(body.data() + offset, body.size() - offset);
    out.U32(value);
}

// Whether the body holds the record `R`; the room client always sends whole records, and
// anything else is not acted on, so no handler reads past a body or passes stale bytes on.
template <class R>
bool Holds(uint16_t type, std::span<const uint8_t> body) {
    R record;
    if (proto::Decode(body, record)) return true;
    DebugLog("local message %u dropped: %zu bytes do not hold its record\n", unsigned(type),
             body.size());
    return false;
}

}  // namespace

int RelayService::OnLocalPacket(uint16_t type, const uint8_t* body, uint32_t length) {
    if (!body) length = 0;
    const std::span<const uint8_t> bytes(body, length);
    switch (type) {
        case proto::local_in::kLoginRequest:
            if (!Holds<proto::LoginRequest>(type, bytes)) return 0;
            OnLoginRequest(body, length);
            break;
        case proto::local_in::kChatSend:
            if (!Holds<proto::ChatMessage>(type, bytes)) return 0;
            PassOn(proto::server::kChatRelay, body, length, kFillUser | kFillRoom);
            break;
        case proto::local_in::kWhiteboardSend:
            if (!Holds<proto::WhiteboardOp>(type, bytes)) return 0;
            PassOn(proto::server::kWhiteboardRelay, body, length, kFillUser);
            break;
        case proto::local_in::kLogoutRequest:
            OnLogoutRequest();
            break;
        case proto::local_in::kVideoFrame:
            if (!Holds<proto::VideoFrame>(type, bytes)) return 0;
            OnVideoFrame(body, length);
            break;
        case proto::local_in::kVideoStreamInfo:
            OnVideoStreamInfo(body, length);
            break;
        case proto::local_in::kMicOpenRequest:
            if (!Holds<proto::MicOpenRequest>(type, bytes)) return 0;
            OnMicOpen();
            break;
        case proto::local_in::kMicCloseRequest:
            OnMicClose();
            break;
        case proto::local_in::kDocViewSync:
            if (!Holds<proto::DocViewSync>(type, bytes)) return 0;
            PassOn(proto::server::kDocViewRelay, body, length, kFillNone);
            break;
        case proto::local_in::kDocShareStart:
            if (!Holds<proto::DocSharePath>(type, bytes)) return 0;
            OnDocShareStart(body, length);
            break;
        case proto::local_in::kDocShareStop:
            OnDocShareStop();
            break;
        case proto::local_in::kSpeakerVolume:
            OnSpeakerVolume(body, length);
            break;
        case proto::local_in::kHandRaise:
            SendOwnIds(proto::server::kHandRaiseRelay);
            break;
        case proto::local_in::kViewControl:
            if (!Holds<proto::ViewControl>(type, bytes)) return 0;
            // No sender field: the room server decides who may steer the view.
            PassOn(proto::server::kViewControlRelay, body, length, kFillNone);
            break;
        case proto::local_in::kWatchVideoRequest:
            OnWatchVideoRequest(body, length);
            break;
        case proto::local_in::kSpeakControl:
            if (!Holds<proto::SpeakControl>(type, bytes)) return 0;
            PassOn(proto::server::kSpeakControlRelay, body, length, kFillRoom);
            break;
        case proto::local_in::kDismissMember:
            if (!Holds<proto::DismissMember>(type, bytes)) return 0;
            PassOn(proto::server::kDismissRequest, body, length, kFillRoom);
            break;
        case proto::local_in::kMuteAll:
            SendOwnIds(proto::server::kMuteAllRequest);
            break;
        case proto::local_in::kAddPeerRequest:
            PassOn(proto::server::kAddPeerRelay, body, length, kFillNone);
            break;
        case proto::local_in::kRemovePeerRequest:
            OnRemovePeerRequest(body, length);
            break;
        case proto::local_in::kRemoveFirstPeerRequest:
            OnRemoveFirstPeerRequest();
            break;
        default:
            break;
    }
    return 0;
}

void RelayService::PassOn(uint16_t server_type, const uint8_t* body, uint32_t length,
                          unsigned fill) {
    std::vector<uint8_t> out(length);
    if (length) std::copy(body, body + length, out.begin());
    if (fill & kFillUser) PutU32(out, kSenderIdOffset, own_user_id_);
    if (fill & kFillRoom) PutU32(out, kRoomIdOffset, own_room_id_);
    ToServer(server_type, out.data(), length);
}

void RelayService::SendOwnIds(uint16_t server_type) {
    const auto body = proto::ToBytes(proto::MemberKey{own_user_id_, own_room_id_});
    ToServer(server_type, body.data(), uint32_t(body.size()));
}

void RelayService::OnLogoutRequest() {
    // The table is empty before the room server hears of the leave, so nothing that arrives in
    // between is sent to a member of the room just left.
    users_.remove_all_users();
    UpdateCapture();
    SendOwnIds(proto::server::kLeaveRoom);
}

void RelayService::OnVideoFrame(const uint8_t* body, uint32_t length) {
    if (users_.watcher_count() == 0) return;
    // Kept between frames: a running meeting allocates nothing per frame.
    std::vector<uint8_t>& frame = video_frame_;
    frame.assign(body, body + length);
    PutU32(frame, kSenderIdOffset, own_user_id_);
    PutU32(frame, kRoomIdOffset, own_room_id_);
    if (room_flags_ & proto::kRoomFlagVideoViaServer) {
        ToServer(proto::server::kVideoRelay, frame.data(), length);
        return;
    }
    const uint32_t own_public = own_public_address_;
    // The copies leave together (one wakeup of the send thread and one system call for them
    // all) once the last is queued.
    struct Hold {
        PeerLink& peers;
        explicit Hold(PeerLink& p) : peers(p) { peers.HoldSends(); }
        ~Hold() { peers.ReleaseSends(); }
    } hold(peers_);
    // Under the watcher list's lock, so a member that stops watching or leaves gets no copy
    // after it is off the list; the peer link only queues.
    users_.for_each_watcher([&](const MemberRecord& watcher) {
        MemberAddress to = MemberSendAddress(watcher, own_public);
        peers_.SendToPeer(to.address, to.port, proto::peer::kPeerVideoFrame, frame.data(), length);
    });
}

void RelayService::OnVideoStreamInfo(const uint8_t* body, uint32_t length) {
    proto::VideoStreamInfo info;
    if (!proto::Decode({body, length}, info)) return;
    // Camera off: nobody receives frames until members ask again.
    if (info.fourcc == 0) users_.clear_watchers();
    PassOn(proto::server::kStreamInfoRelay, body, length, kFillUser | kFillRoom);
}

void RelayService::OnMicOpen() {
    if (!(own_rights_ & proto::kRightSpeak)) return;
    {
        std::lock_guard<std::mutex> guard(capture_lock_);
        mic_open_flag_ = true;
        mic_open_ = true;
    }
    // Alone in the room capture stays off; member arrivals and departures decide again.
    UpdateCapture();
    SendMicState(proto::MicSwitch::kOn);
}

void RelayService::OnMicClose() {
    {
        std::lock_guard<std::mutex> guard(capture_lock_);
        mic_open_flag_ = false;
        mic_open_ = false;
    }
    UpdateCapture();
    SendMicState(proto::MicSwitch::kOff);
    // The stop mark goes out from the encode thread once every block captured so far has been
    // sent, so no voice of this speech follows it.
    if (voice_) {
        voice_->MarkEndOfSpeech();
    } else {
        OnSpeechEnded();
    }
}

void RelayService::SendMicState(proto::MicSwitch state) {
    proto::MicState m;
    m.user_id = own_user_id_;
    m.room_id = own_room_id_;
    m.state = state;
    const auto body = proto::ToBytes(m);
    ToServer(proto::server::kMicState, body.data(), uint32_t(body.size()));
}

void RelayService::OnDocShareStop() {
    proto::DocShareState state;
    state.room_id = own_room_id_;
    state.state = proto::ShareState::kStopped;
    const auto body = proto::ToBytes(state);
    ToServer(proto::server::kDocShareState, body.data(), uint32_t(body.size()));
}

void RelayService::OnSpeakerVolume(const uint8_t* body, uint32_t length) {
    proto::SpeakerVolume m;
    if (!proto::Decode({body, length}, m)) return;
    if (m.apply == 0 || !voice_) return;
    voice_->SetSpeakerVolume(static_cast<int>(std::min(m.volume, kMaxVolume)));
}

void RelayService::OnWatchVideoRequest(const uint8_t* body, uint32_t length) {
    proto::WatchVideoRequest request;
    if (!proto::Decode({body, length}, request)) return;
    proto::WatchVideo watch;
    watch.watcher = own_user_id_;
    watch.watched = request.user_id;
    watch.action = request.value == proto::WatchRequest::kStart ? proto::WatchAction::kStart
                                                                : proto::WatchAction::kStop;
    const auto out = proto::ToBytes(watch);
    ToServer(proto::server::kWatchVideo, out.data(), uint32_t(out.size()));
}

void RelayService::OnRemovePeerRequest(const uint8_t* body, uint32_t length) {
    proto::RemovePeerRequest request;
    if (!proto::Decode({body, length}, request)) return;
    const auto out = proto::ToBytes(proto::RemovePeerRelay{request.flag});
    ToServer(proto::server::kRemovePeerRelay, out.data(), uint32_t(out.size()));
    if (request.flag != 0) OnUserLeft(request.member.user_id, request.member.room_id);
}

void RelayService::OnRemoveFirstPeerRequest() {
    MemberKey first;
    if (users_.first_user(first)) OnUserLeft(first.user_id, first.room_id);
    ToServer(proto::server::kRemoveFirstPeerRelay, nullptr, 0);
}
