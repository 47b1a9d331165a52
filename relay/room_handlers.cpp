// The room server link: login, the room information and member events that follow it, the
// relay of room messages to the room client, voice in both directions and the lost link.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "proto/bytes.h"
#include "proto/codec.h"
#include "proto/locallink.h"
#include "proto/peerlink.h"
#include "proto/roomlink.h"
#include "relay/hostinfo.h"
#include "relay/relayservice.h"
#include "relay/usertable.h"
#include "relay/voicemath.h"

namespace {

constexpr uint32_t kOsFieldMask = 0xFFFF;  // build and platform go out as their low 16 bits
constexpr int kMaxVolume = 100;

// Voice formats the engine and the codec can run; anything else leaves the room without voice.
constexpr uint32_t kVoiceRate = 8000;
constexpr uint16_t kVoiceBits = 16;
constexpr uint16_t kVoiceChannels = 1;
constexpr uint32_t kMinBlockMs = 10;
constexpr uint32_t kMaxBlockMs = 100;
constexpr uint32_t kBlockMsStep = 10;
constexpr uint32_t kMinBlockCount = 2;
constexpr uint32_t kMaxBlockCount = 64;
// The longest block: 1600 PCM bytes, ten coded frames.
constexpr uint32_t kMaxBlockPcmBytes = kVoiceRate / 1000 * kMaxBlockMs * (kVoiceBits / 8);
constexpr uint32_t kMaxCodedBlockBytes = kMaxBlockPcmBytes / kG729FramePcmBytes * kG729FrameBytes;

constexpr const char* kAddUserFailedText = "OnNewUserEnter add_user failed";

bool VoiceFormatAcceptable(const AudioFormat& f) {
    auto count_ok = [](uint32_t n) { return n >= kMinBlockCount && n <= kMaxBlockCount; };
    return f.bits_per_sample == kVoiceBits && f.channels == kVoiceChannels &&
           f.sample_rate == kVoiceRate && f.block_ms >= kMinBlockMs && f.block_ms <= kMaxBlockMs &&
           f.block_ms % kBlockMsStep == 0 && count_ok(f.playback_blocks) &&
           count_ok(f.capture_blocks);
}

// Coded bytes of one block, as the engine sizes it.
uint32_t CodedBlockBytes(const AudioFormat& f) {
    uint64_t block_bytes =
        uint64_t(f.bits_per_sample / 8) * f.channels * f.sample_rate * f.block_ms / 1000;
    return static_cast<uint32_t>(block_bytes / kG729FramePcmBytes * kG729FrameBytes);
}

}  // namespace

// ---- login

void RelayService::OnLoginRequest(const uint8_t* body, uint32_t length) {
    proto::LoginRequest login;
    if (!proto::Decode({body, length}, login)) return;

    {
        std::lock_guard<std::mutex> guard(login_lock_);
        login_flags_ = login.flags;
        app_type_ = login.app_type;
        std::memcpy(meeting_key_, login.key.data(), login.key.size());
        time_stamp_ = login.time_stamp;
        window_handle_ = login.window;
    }
    own_user_id_ = login.user_id;
    own_room_id_ = login.room_id;
    // Replacements stay for later logins that leave the fields at 0.
    if (login.server_address != 0) server_address_ = login.server_address;
    if (login.server_port != 0) server_port_ = login.server_port;

    // Once the old connection is dropped no callback of it can run, so every close from here
    // on belongs to the connection being made.
    server_.Drop();
    link_state_ = kLinkConnecting;
    if (login.flags & proto::kLoginFlagReconnect) ClearMembersForReconnect();

    if (!server_.Connect(server_address_, server_port_)) {
        link_state_ = kLinkNone;  // never reported: the room client was not in a room yet
        return;
    }
    int expected = kLinkConnecting;
    if (!link_state_.compare_exchange_strong(expected, kLinkUp)) {
        // The new connection closed before the login could use it.
        link_state_ = kLinkNone;
        ToClient(proto::local_out::kServerLinkLost, nullptr, 0);
        return;
    }

    // The process hands in DefaultHostInfoSource, which reads the interface setting.
    HostInfo host = config_.host_info ? config_.host_info() : ReadHostInfo(false);
    private_address_ = host.private_address;
    gateway_ = host.gateway;

    proto::ServerLoginRequest request;
    request.flags = login.flags;
    if (host.dialup) request.flags |= proto::kLoginFlagDialup;
    if (login.transfer_mode != 0) request.flags |= proto::kLoginFlagTransferMode;
    request.app_type = login.app_type;
    request.gateway = host.gateway;
    request.private_address = host.private_address;
    request.udp_port = config_.own_udp_port;
    request.user_id = login.user_id;
    request.key = login.key;
    request.room_id = login.room_id;
    request.time_stamp = login.time_stamp;
    request.os_major = host.os_major;
    request.os_minor = host.os_minor;
    request.os_build = host.os_build & kOsFieldMask;
    request.os_platform = host.os_platform & kOsFieldMask;
    request.service_pack = host.os_service_pack;
    const auto out = proto::ToBytes(request);
    if (!out.empty()) ToServer(proto::server::kServerLoginRequest, out.data(), uint32_t(out.size()));
}

void RelayService::ClearMembersForReconnect() {
    std::vector<uint32_t> members;
    members.reserve(users_.member_count());
    users_.for_each_user([&](const MemberRecord& r) { members.push_back(r.user_id); });
    bool watched = users_.watcher_count() > 0;
    users_.remove_all_users();
    if (voice_ && voice_running_)
        for (uint32_t id : members) voice_->RemoveSpeaker(id);
    if (watched) {
        const auto body = proto::ToBytes(proto::WatcherState{proto::Watchers::kNone});
        ToClient(proto::local_out::kWatcherState, body.data(), body.size());
    }
    {
        // The room client closed its microphone when it lost the link; so does the service,
        // or capture would start with the first member that the server reports again.
        std::lock_guard<std::mutex> guard(capture_lock_);
        mic_open_flag_ = false;
        mic_open_ = false;
    }
    UpdateCapture();
}

void RelayService::OnServerLoginReply(const uint8_t* body, uint32_t length) {
    proto::ServerLoginReply reply;
    if (!proto::Decode({body, length}, reply)) return;
    AudioFormat format;
    format.bits_per_sample = kVoiceBits;
    format.channels = kVoiceChannels;
    format.sample_rate = reply.voice.sample_rate;
    format.block_ms = reply.voice.block_ms;
    format.capture_blocks = reply.voice.capture_blocks;
    format.playback_blocks = reply.voice.playback_blocks;
    int agc_level = reply.voice.agc_level;
    // Gain steps and the suppression in dB are signed values.
    int agc_increment = int16_t(reply.voice.agc_increment);
    int agc_decrement = int16_t(reply.voice.agc_decrement);
    int noise_suppress = int16_t(reply.voice.noise_db);

    int volume = 0;
    if (reply.result == 0) {
        own_rights_ = reply.rights;
        volume = SetUpVoice(format, noise_suppress, agc_level, agc_increment, agc_decrement);
    }

    proto::LoginResult result;
    result.result = reply.result;
    result.rights = reply.rights;
    result.name = reply.name;
    result.volume = static_cast<uint32_t>(volume);
    const auto out = proto::ToBytes(result);
    ToClient(proto::local_out::kLoginResult, out.data(), out.size());
}

int RelayService::SetUpVoice(const AudioFormat& format, int noise_suppress, int agc_level,
                             int agc_increment, int agc_decrement) {
    if (!voice_) return 0;
    auto volume = [this] { return std::clamp(voice_->GetVolume(), 0, kMaxVolume); };
    // A running engine is never set up again under its threads; a later login reply (after a
    // lost link) finds it as it is.
    if (voice_setup_tried_) return voice_running_ ? volume() : 0;
    if (!VoiceFormatAcceptable(format)) return 0;
    voice_setup_tried_ = true;
    if (!voice_->SetupAudio(format)) return 0;
    voice_->SetPreprocessSettings(noise_suppress, agc_level, agc_increment, agc_decrement);
    // Known before the encode thread starts handing blocks over.
    voice_block_coded_bytes_ = CodedBlockBytes(format);
    if (!voice_->StartAudio()) {
        voice_->StopAudio();  // whatever part of it started
        voice_block_coded_bytes_ = 0;
        return 0;
    }
    voice_running_ = true;
    return volume();
}

// ---- room server messages

int RelayService::OnServerPacket(uint16_t type, const uint8_t* body, uint32_t length) {
    if (!body) length = 0;
    switch (type) {
        case proto::server::kRoomInfo:
            OnRoomInfo(body, length);
            break;
        case proto::server::kServerLoginReply:
            OnServerLoginReply(body, length);
            break;
        case proto::server::kNewUserEnter:
            OnNewUserEnter(body, length);
            break;
        case proto::server::kExistingUser:
            OnExistingUser(body, length);
            break;
        case proto::server::kUserLeft:
            OnUserLeftMessage(body, length);
            break;
        case proto::server::kChatRelay:
            // The room client asks one byte more of a chat body; it is its check to make.
            if (proto::ChatTextFits({body, length}))
                ToClient(proto::local_out::kChatReceive, body, length);
            break;
        case proto::server::kWhiteboardRelay:
            RelayToClient<proto::WhiteboardOp>(proto::local_out::kWhiteboardReceive, body, length);
            break;
        case proto::server::kVoiceData:
            OnVoiceData(body, length);
            break;
        case proto::server::kVideoRelay:
            // The frame must lie inside the body: the room client trusts its length field.
            RelayToClient<proto::VideoFrame>(proto::local_out::kVideoFrame, body, length);
            break;
        case proto::server::kStreamInfoRelay:
            RelayToClient<proto::VideoStreamInfo>(proto::local_out::kVideoStreamInfo, body, length);
            break;
        case proto::server::kDocShareState:
            OnDocShareState(body, length);
            break;
        case proto::server::kDocViewRelay:
            RelayToClient<proto::DocViewSync>(proto::local_out::kDocViewSync, body, length);
            break;
        case proto::server::kHandRaiseRelay:
            RelayToClient<proto::HandRaise>(proto::local_out::kHandRaise, body, length);
            break;
        case proto::server::kViewControlRelay:
            RelayToClient<proto::ViewControl>(proto::local_out::kViewControl, body, length);
            break;
        case proto::server::kWatchVideo:
            OnWatchVideo(body, length);
            break;
        case proto::server::kRightsUpdate:
            OnRightsUpdate(body, length);
            break;
        case proto::server::kLeaveRoomReply:
            OnLeaveRoomReply(body, length);
            break;
        case proto::server::kAddressInfo:
            OnAddressInfo(body, length);
            break;
        case proto::server::kFileOfferReply:
        case proto::server::kFileUploadAck:
        case proto::server::kFileDownloadReply:
        case proto::server::kFileDownloadData:
            OnFileMessage(type, body, length);
            break;
        case proto::server::kDismissNotice:
            ToClient(proto::local_out::kDismissed, nullptr, 0);
            break;
        case proto::server::kMuteAllNotice:
            OnMuteAllNotice();
            break;
        case proto::server::kAddPeerReply:
            OnAddPeerReply(body, length);
            break;
        case proto::server::kPeerAddedNotice:
            OnPeerAddedNotice(body, length);
            break;
        case proto::server::kFirstPeerRemovedNotice:
            OnFirstPeerRemovedNotice();
            break;
        default:
            break;
    }
    return 0;
}


void RelayService::OnRoomInfo(const uint8_t* body, uint32_t length) {
    proto::RoomInfo info;
    if (!proto::Decode({body, length}, info)) return;

    ToClient(proto::local_out::kRoomInfo, body, length);
    ToServer(proto::server::kRoomInfo, nullptr, 0);
    RegisterWithEndpoint(info.udp_port);

    room_flags_ = info.flags;
    if (info.flags & proto::kRoomFlagDocument)
        OnDocumentPresent(body + proto::kRoomInfoMinSize, proto::kFileIdSize);
}

// ---- members

bool RelayService::AddReportedMember(const MemberRecord& record) {
    MemberRecord r = record;
    r.local_flags = 0;  // ours alone: what the server sends there means nothing here
    return users_.add_user(r);
}

void RelayService::OnNewUserEnter(const uint8_t* body, uint32_t length) {
    MemberRecord r;
    if (!proto::Decode({body, length}, r)) return;
    if (AddReportedMember(r)) {
        SendMemberInfo(proto::local_out::kUserEnter, r);
    } else {
        const auto out = proto::ToBytes(proto::RelayNotice{kAddUserFailedText});
        ToClient(proto::local_out::kRelayNotice, out.data(), static_cast<uint32_t>(out.size()));
    }
    if (own_rights_ & proto::kRightSpeak) UpdateCapture();
}

void RelayService::OnExistingUser(const uint8_t* body, uint32_t length) {
    MemberRecord r;
    if (!proto::Decode({body, length}, r)) return;
    if (!AddReportedMember(r)) return;
    SendMemberInfo(proto::local_out::kUserPresent, r);
    // The room gained a member, as with a new one.
    if (own_rights_ & proto::kRightSpeak) UpdateCapture();
}

void RelayService::OnUserLeftMessage(const uint8_t* body, uint32_t length) {
    proto::UserLeft who;
    if (!proto::Decode({body, length}, who)) return;
    OnUserLeft(who.user_id, who.room_id);
}

void RelayService::OnUserLeft(uint32_t user_id, uint32_t room_id) {
    MemberRecord removed;
    if (users_.remove_user(MemberKey{user_id, room_id}, removed)) {
        // By the rule that chose where to send, so the connection in use is the one dropped.
        for (const MemberAddress& to : MemberCloseAddresses(removed, own_public_address_))
            peers_.CloseConn(to.address, to.port);
        const auto out = proto::ToBytes(proto::UserLeave{user_id, removed.rights});
        ToClient(proto::local_out::kUserLeave, out.data(), out.size());
    }
    if (voice_ && voice_running_) voice_->RemoveSpeaker(user_id);
    if (users_.member_count() == 0) UpdateCapture();
}

void RelayService::OnAddPeerReply(const uint8_t* body, uint32_t length) {
    proto::AddPeerReply reply;
    if (!proto::Decode({body, length}, reply)) return;
    if (reply.result == 0) {
        // Without the member's record the reply is not whole.
        if (length < proto::kAddPeerReplyWithMemberSize) return;
        OnNewUserEnter(body + proto::kWordSize, length - uint32_t(proto::kWordSize));
        MemberRecord r = reply.member;
        if (users_.find_user(r.key(), &r)) ConnectMember(r);
    }
    const auto out = proto::ToBytes(proto::AddPeerResult{reply.result});
    ToClient(proto::local_out::kAddPeerResult, out.data(), out.size());
}

void RelayService::OnPeerAddedNotice(const uint8_t* body, uint32_t length) {
    proto::MemberKey key;
    if (!proto::Decode({body, length}, key)) return;
    OnExistingUser(body, length);
    const auto out = proto::ToBytes(proto::PeerAdded{key});
    ToClient(proto::local_out::kPeerAdded, out.data(), out.size());
}

void RelayService::OnFirstPeerRemovedNotice() {
    MemberKey first;
    if (users_.first_user(first)) OnUserLeft(first.user_id, first.room_id);
    ToClient(proto::local_out::kFirstPeerRemoved, nullptr, 0);
}

// ---- rights, watchers, documents

void RelayService::OnRightsUpdate(const uint8_t* body, uint32_t length) {
    proto::RightsChange change;
    if (!proto::Decode({body, length}, change)) return;
    const bool grant = change.operation == proto::RightsOperation::kGrant;
    if (!users_.change_rights(MemberKey{change.user_id, change.room_id}, change.mask, grant)) {
        if (change.user_id != own_user_id_ || change.room_id != own_room_id_) return;
        if (grant)
            own_rights_.fetch_or(change.mask);
        else
            own_rights_.fetch_and(~change.mask);
    }
    ToClient(proto::local_out::kRightsChange, body, length);
}

void RelayService::OnWatchVideo(const uint8_t* body, uint32_t length) {
    proto::WatchVideo watch;
    if (!proto::Decode({body, length}, watch)) return;
    // The watched member is always this one.
    MemberKey key{watch.watcher, own_room_id_};
    // Only the edges between nobody and somebody watching are reported.
    bool edge = false;
    bool watched = watch.action == proto::WatchAction::kStart;
    if (watched) {
        users_.add_watcher(key, &edge);
    } else {
        users_.remove_watcher(key, &edge);
    }
    if (!edge) return;
    const auto out = proto::ToBytes(
        proto::WatcherState{watched ? proto::Watchers::kFirst : proto::Watchers::kNone});
    ToClient(proto::local_out::kWatcherState, out.data(), out.size());
}

void RelayService::OnDocShareState(const uint8_t* body, uint32_t length) {
    proto::DocShareState share;
    if (!proto::Decode({body, length}, share)) return;
    if (share.room_id != own_room_id_) return;
    ToClient(share.state == proto::ShareState::kStarted ? proto::local_out::kDocShareStart
                                                        : proto::local_out::kDocShareStop,
             nullptr, 0);
}

void RelayService::OnLeaveRoomReply(const uint8_t* body, uint32_t length) {
    proto::LeaveRoomReply reply;
    if (!proto::Decode({body, length}, reply)) return;
    if (reply.value != 0) return;
    const auto out = proto::ToBytes(proto::LogoutResult{0});
    ToClient(proto::local_out::kLogoutResult, out.data(), out.size());
}

void RelayService::OnMuteAllNotice() {
    // A teacher keeps the right to speak; everyone else loses it.
    uint32_t rights = own_rights_;
    while (!(rights & proto::kRightTeacher) &&
           !own_rights_.compare_exchange_weak(rights, rights & ~proto::kRightSpeak)) {
    }
    users_.clear_right_all(proto::kRightSpeak);
    ToClient(proto::local_out::kMuteAll, nullptr, 0);
}

// ---- voice

void RelayService::OnVoiceData(const uint8_t* body, uint32_t length) {
    proto::VoiceData voice;
    if (!proto::Decode({body, length}, voice)) return;
    // Without a running engine there is no block size and nowhere to play the frames.
    if (!voice_ || !voice_running_) return;
    // Whole frames of at most one block: the engine's frame items hold one block each.
    const size_t n = voice.frames.size();
    if (n % kG729FrameBytes != 0 || n > voice_block_coded_bytes_) return;

    bool stopped = voice.sequence == 0;
    if (!stopped) {
        if (voice_->QueueSpeakerFrames(voice.user_id, voice.frames.data(), int(n)) != 0) return;
    } else {
        voice_->RemoveSpeaker(voice.user_id);
    }
    proto::SpeakingState state;
    state.user_id = voice.user_id;
    state.change = stopped ? proto::SpeakingChange::kStopped : proto::SpeakingChange::kStarted;
    const auto out = proto::ToBytes(state);
    ToClient(proto::local_out::kSpeakingState, out.data(), out.size());
}

void RelayService::SendVoiceData(uint32_t sequence, const uint8_t* bytes, uint16_t length) {
    if (length > kMaxCodedBlockBytes) return;
    proto::VoiceData voice;
    voice.user_id = own_user_id_;
    voice.room_id = own_room_id_;
    voice.sequence = sequence;
    voice.frames = std::span<const uint8_t>(bytes, length);
    uint8_t out[proto::kVoiceDataHeaderSize + kMaxCodedBlockBytes];
    const size_t size = proto::EncodedSize(voice);
    if (proto::EncodeInto(voice, out, size)) ToServer(proto::server::kVoiceData, out, uint32_t(size));
}

void RelayService::OnEncodedAudio(const uint8_t* bytes, int length) {
    // The engine hands over the frames of one block; anything else is not ours to send.
    if (!bytes || length <= 0 || uint32_t(length) > voice_block_coded_bytes_) return;
    // Counted over the service's life; 0 is the stop mark, so the counter skips it on wrap.
    uint32_t sequence = ++voice_sequence_;
    if (sequence == 0) sequence = ++voice_sequence_;
    SendVoiceData(sequence, bytes, static_cast<uint16_t>(length));
}

void RelayService::OnSpeechEnded() {
    SendVoiceData(0, nullptr, 0);
}

// ---- lost link

int RelayService::OnServerClosed() {
    // The endpoint's side of the UDP connection may be gone with the server: the next room
    // information registers afresh.
    EndRegistration(true);
    int state = link_state_;
    for (;;) {
        if (state == kLinkUp) {
            if (!link_state_.compare_exchange_weak(state, kLinkNone)) continue;
            ToClient(proto::local_out::kServerLinkLost, nullptr, 0);
        } else if (state == kLinkConnecting) {
            // The login that is connecting reports it once it sees the connection stand.
            if (!link_state_.compare_exchange_weak(state, kLinkLostWhileConnecting)) continue;
        }
        return 0;
    }
}
