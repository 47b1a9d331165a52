// Messages from the room client, all on the local dispatch thread in arrival order. Most of them
// go on to the room server with the own user id and room id filled in.
#include <algorithm>
#include <vector>

#include "common/bytes.h"
#include "platform/debuglog.h"
#include "relay/localmessages.h"
#include "relay/relayservice.h"
#include "relay/usertable.h"

namespace {

constexpr unsigned kFillNone = 0;
constexpr unsigned kFillUser = 1;  // own user id at 0
constexpr unsigned kFillRoom = 2;  // own room id at 4

constexpr uint32_t kMicStateKind = 4;
constexpr uint16_t kMicOn = 1;
constexpr uint16_t kMicOff = 2;
constexpr size_t kMicStateSize = 14;
constexpr size_t kOwnIdsSize = 8;
constexpr size_t kDocShareStateSize = 6;
constexpr uint16_t kDocShareStopped = 0;
constexpr size_t kWatchVideoSize = 10;
constexpr uint16_t kWatchStart = 1;
constexpr uint16_t kWatchStop = 2;
constexpr size_t kRemovePeerRelaySize = 4;
constexpr uint32_t kMaxVolume = 100;

void PutU32(std::vector<uint8_t>& body, uint32_t offset, uint32_t value) {
    if (body.size() < size_t{offset} + 4) return;
    ByteWriter out(body.data() + offset, body.size() - offset);
    out.U32(value);
}

}  // namespace

int RelayService::OnLocalPacket(uint16_t type, const uint8_t* body, uint32_t length) {
    if (!body) length = 0;
    // The room client always sends whole fixed parts; anything shorter is not acted on, so no
    // handler reads past a body or passes stale pool bytes on.
    uint32_t minimum = MinimumLocalBody(type);
    if (length < minimum) {
        DebugLog("local message %u dropped: %u bytes, needs %u\n", unsigned(type), unsigned(length),
                 unsigned(minimum));
        return 0;
    }
    switch (type) {
        case local_in::kLoginRequest:
            OnLoginRequest(body, length);
            break;
        case local_in::kChatSend:
            PassOn(server::kChatRelay, body, length, kFillUser | kFillRoom);
            break;
        case local_in::kWhiteboardSend:
            PassOn(server::kWhiteboardRelay, body, length, kFillUser);
            break;
        case local_in::kLogoutRequest:
            OnLogoutRequest();
            break;
        case local_in::kVideoFrame:
            OnVideoFrame(body, length);
            break;
        case local_in::kVideoStreamInfo:
            OnVideoStreamInfo(body, length);
            break;
        case local_in::kMicOpenRequest:
            OnMicOpen();
            break;
        case local_in::kMicCloseRequest:
            OnMicClose();
            break;
        case local_in::kDocViewSync:
            PassOn(server::kDocViewRelay, body, length, kFillNone);
            break;
        case local_in::kDocShareStart: {
            DocSharePath path;
            if (DecodeDocSharePath(body, length, path)) {
                OnDocShareStart(body, length);
            } else {
                DebugLog("local DocShareStart dropped: path length or NUL missing\n");
            }
            break;
        }
        case local_in::kDocShareStop:
            OnDocShareStop();
            break;
        case local_in::kSpeakerVolume:
            OnSpeakerVolume(body, length);
            break;
        case local_in::kHandRaise:
            SendOwnIds(server::kHandRaiseRelay);
            break;
        case local_in::kViewControl:
            // No sender field: the room server decides who may steer the view.
            PassOn(server::kViewControlRelay, body, length, kFillNone);
            break;
        case local_in::kWatchVideoRequest:
            OnWatchVideoRequest(body, length);
            break;
        case local_in::kSpeakControl:
            PassOn(server::kSpeakControlRelay, body, length, kFillRoom);
            break;
        case local_in::kDismissMember:
            PassOn(server::kDismissRequest, body, length, kFillRoom);
            break;
        case local_in::kMuteAll:
            SendOwnIds(server::kMuteAllRequest);
            break;
        case local_in::kAddPeerRequest:
            PassOn(server::kAddPeerRelay, body, length, kFillNone);
            break;
        case local_in::kRemovePeerRequest:
            OnRemovePeerRequest(body, length);
            break;
        case local_in::kRemoveFirstPeerRequest:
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
    uint8_t body[kOwnIdsSize];
    ByteWriter out(body, sizeof body);
    out.U32(own_user_id_);
    out.U32(own_room_id_);
    ToServer(server_type, body, sizeof body);
}

void RelayService::OnLogoutRequest() {
    // The table is empty before the room server hears of the leave, so nothing that arrives in
    // between is sent to a member of the room just left.
    users_.remove_all_users();
    UpdateCapture();
    SendOwnIds(server::kLeaveRoom);
}

void RelayService::OnVideoFrame(const uint8_t* body, uint32_t length) {
    if (users_.watcher_count() == 0) return;
    std::vector<uint8_t> frame(body, body + length);
    PutU32(frame, kSenderIdOffset, own_user_id_);
    PutU32(frame, kRoomIdOffset, own_room_id_);
    if (room_flags_ & kRoomFlagVideoViaServer) {
        ToServer(server::kVideoRelay, frame.data(), length);
        return;
    }
    const uint32_t own_public = own_public_address_;
    // Under the watcher list's lock, so a member that stops watching or leaves gets no copy
    // after it is off the list; the peer link only queues.
    users_.for_each_watcher([&](const MemberRecord& watcher) {
        MemberAddress to = MemberSendAddress(watcher, own_public);
        peers_.SendToPeer(to.address, to.port, peer::kPeerVideoFrame, frame.data(), length);
    });
}

void RelayService::OnVideoStreamInfo(const uint8_t* body, uint32_t length) {
    ByteReader in(body, length);
    in.Skip(kVideoFourccOffset);
    // Camera off: nobody receives frames until members ask again.
    if (in.U32() == 0) users_.clear_watchers();
    PassOn(server::kStreamInfoRelay, body, length, kFillUser | kFillRoom);
}

void RelayService::OnMicOpen() {
    if (!(own_rights_ & kRightSpeak)) return;
    {
        std::lock_guard<std::mutex> guard(capture_lock_);
        mic_open_flag_ = true;
        mic_open_ = true;
    }
    // Alone in the room capture stays off; member arrivals and departures decide again.
    UpdateCapture();
    SendMicState(kMicOn);
}

void RelayService::OnMicClose() {
    {
        std::lock_guard<std::mutex> guard(capture_lock_);
        mic_open_flag_ = false;
        mic_open_ = false;
    }
    UpdateCapture();
    SendMicState(kMicOff);
    // The stop mark goes out from the encode thread once every block captured so far has been
    // sent, so no voice of this speech follows it.
    if (voice_) {
        voice_->MarkEndOfSpeech();
    } else {
        OnSpeechEnded();
    }
}

void RelayService::SendMicState(uint16_t state) {
    uint8_t body[kMicStateSize];
    ByteWriter out(body, sizeof body);
    out.U32(own_user_id_);
    out.U32(own_room_id_);
    out.U32(kMicStateKind);
    out.U16(state);
    ToServer(server::kMicState, body, sizeof body);
}

void RelayService::OnDocShareStop() {
    uint8_t body[kDocShareStateSize];
    ByteWriter out(body, sizeof body);
    out.U32(own_room_id_);
    out.U16(kDocShareStopped);
    ToServer(server::kDocShareState, body, sizeof body);
}

void RelayService::OnSpeakerVolume(const uint8_t* body, uint32_t length) {
    ByteReader in(body, length);
    uint32_t apply = in.U32();
    uint32_t volume = in.U32();
    if (!in.ok() || apply == 0 || !voice_) return;
    voice_->SetSpeakerVolume(static_cast<int>(std::min(volume, kMaxVolume)));
}

void RelayService::OnWatchVideoRequest(const uint8_t* body, uint32_t length) {
    ByteReader in(body, length);
    uint32_t member = in.U32();
    uint16_t value = in.U16();
    if (!in.ok()) return;
    uint8_t out_body[kWatchVideoSize];
    ByteWriter out(out_body, sizeof out_body);
    out.U32(own_user_id_);
    out.U32(member);
    out.U16(value == 1 ? kWatchStart : kWatchStop);
    ToServer(server::kWatchVideo, out_body, sizeof out_body);
}

void RelayService::OnRemovePeerRequest(const uint8_t* body, uint32_t length) {
    ByteReader in(body, length);
    uint32_t flag = in.U32();
    uint32_t user_id = in.U32();
    uint32_t room_id = in.U32();
    if (!in.ok()) return;
    uint8_t out_body[kRemovePeerRelaySize];
    ByteWriter out(out_body, sizeof out_body);
    out.U32(flag);
    ToServer(server::kRemovePeerRelay, out_body, sizeof out_body);
    if (flag != 0) OnUserLeft(user_id, room_id);
}

void RelayService::OnRemoveFirstPeerRequest() {
    MemberKey first;
    if (users_.first_user(first)) OnUserLeft(first.user_id, first.room_id);
    ToServer(server::kRemoveFirstPeerRelay, nullptr, 0);
}
