// The room server link: login, the room information and member events that follow it, the
// relay of room messages to the room client, voice in both directions and the lost link.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "relay/hostinfo.h"
#include "relay/localmessages.h"
#include "relay/relayservice.h"
#include "relay/usertable.h"

namespace {

// Login request from the room client and the one this service sends to the room server.
constexpr size_t kMeetingKeySize = 20;
constexpr uint32_t kServerLoginRequestSize = 102;
constexpr size_t kServicePackSize = 36;
constexpr uint32_t kLoginFlagReconnect = 4;
constexpr uint32_t kLoginFlagDialup = 2;
constexpr uint32_t kLoginFlagTransferMode = 8;
constexpr uint32_t kOsFieldMask = 0xFFFF;  // build and platform go out as their low 16 bits

// Login reply and the result the room client is told.
constexpr uint32_t kServerLoginReplyMin = 50;
constexpr size_t kReplyReservedSize = 6;
constexpr size_t kNameFieldSize = 20;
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
constexpr uint32_t kPcmBytesPerFrame = 160;  // 80 samples of 16 bits make one coded frame
constexpr uint32_t kCodedFrameBytes = 10;
// The longest block: 1600 PCM bytes, ten coded frames.
constexpr uint32_t kMaxBlockPcmBytes = kVoiceRate / 1000 * kMaxBlockMs * (kVoiceBits / 8);
constexpr uint32_t kMaxCodedBlockBytes = kMaxBlockPcmBytes / kPcmBytesPerFrame * kCodedFrameBytes;

// VoiceData: user id, room id, sequence, signed 16-bit length, then the frames.
constexpr uint32_t kVoiceHeaderSize = 14;

// RoomInfo.
constexpr uint32_t kRoomInfoMin = 10;
constexpr uint32_t kFileIdSize = 28;
constexpr uint32_t kRoomInfoFileIdOffset = 10;
constexpr uint32_t kRoomInfoWithDocumentMin = kRoomInfoFileIdOffset + kFileIdSize;

// Fixed parts of the other room server messages.
constexpr uint32_t kMemberKeyBodySize = 8;  // {user id, room id}
constexpr uint32_t kVideoLengthOffset = 8;
constexpr uint32_t kHandRaiseSize = 8;
constexpr uint32_t kRightsChangeMin = 16;
constexpr uint32_t kWatchVideoSize = 10;
constexpr uint32_t kDocShareStateSize = 6;
constexpr uint32_t kResultSize = 4;
constexpr uint32_t kAddPeerReplyWithMemberMin = kResultSize + kMemberRecordSize;

constexpr uint16_t kRightsOpGrant = 21;
constexpr uint16_t kWatchStart = 1;
constexpr uint16_t kDocSharingStarted = 1;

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
    return static_cast<uint32_t>(block_bytes / kPcmBytesPerFrame * kCodedFrameBytes);
}

uint32_t ReadU32At(const uint8_t* body, uint32_t offset) {
    ByteReader in(body + offset, 4);
    return in.U32();
}

}  // namespace

// ---- login

void RelayService::OnLoginRequest(const uint8_t* body, uint32_t length) {
    if (length < kLoginRequestSize) return;
    ByteReader in(body, length);
    uint32_t flags = in.U32();
    uint32_t app_type = in.U32();
    uint32_t user_id = in.U32();
    uint32_t room_id = in.U32();
    uint8_t key[kMeetingKeySize];
    in.Bytes(key, sizeof key);
    uint64_t time_stamp = in.U64();
    uint32_t window = in.U32();
    uint32_t address = in.Raw32();
    uint16_t port = in.U16();
    uint32_t transfer_mode = in.U32();
    if (!in.ok()) return;

    {
        std::lock_guard<std::mutex> guard(login_lock_);
        login_flags_ = flags;
        app_type_ = app_type;
        std::memcpy(meeting_key_, key, sizeof key);
        time_stamp_ = time_stamp;
        window_handle_ = window;
    }
    own_user_id_ = user_id;
    own_room_id_ = room_id;
    // Replacements stay for later logins that leave the fields at 0.
    if (address != 0) server_address_ = address;
    if (port != 0) server_port_ = port;

    // Once the old connection is dropped no callback of it can run, so every close from here
    // on belongs to the connection being made.
    server_.Drop();
    link_state_ = kLinkConnecting;
    if (flags & kLoginFlagReconnect) ClearMembersForReconnect();

    if (!server_.Connect(server_address_, server_port_)) {
        link_state_ = kLinkNone;  // never reported: the room client was not in a room yet
        return;
    }
    int expected = kLinkConnecting;
    if (!link_state_.compare_exchange_strong(expected, kLinkUp)) {
        // The new connection closed before the login could use it.
        link_state_ = kLinkNone;
        ToClient(local_out::kServerLinkLost, nullptr, 0);
        return;
    }

    // The process hands in DefaultHostInfoSource, which reads the interface setting.
    HostInfo host = config_.host_info ? config_.host_info() : ReadHostInfo(false);
    private_address_ = host.private_address;
    gateway_ = host.gateway;

    uint32_t server_flags = flags;
    if (host.dialup) server_flags |= kLoginFlagDialup;
    if (transfer_mode != 0) server_flags |= kLoginFlagTransferMode;

    uint8_t out[kServerLoginRequestSize];
    ByteWriter w(out, sizeof out);
    w.U32(server_flags);
    w.U32(app_type);
    w.Raw32(host.gateway);
    w.Raw32(host.private_address);
    w.U16(config_.own_udp_port);
    w.U32(user_id);
    w.Bytes(key, sizeof key);
    w.U32(room_id);
    w.U64(time_stamp);
    w.U16(host.os_major);
    w.U16(host.os_minor);
    w.U32(host.os_build & kOsFieldMask);
    w.U32(host.os_platform & kOsFieldMask);
    // Cut to the field and not terminated when it fills it.
    size_t sp = std::min(host.os_service_pack.size(), kServicePackSize);
    w.Bytes(host.os_service_pack.data(), sp);
    w.Zeros(kServicePackSize - sp);
    if (w.ok()) ToServer(server::kServerLoginRequest, out, sizeof out);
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
        auto body = EncodeWatcherState(false);
        ToClient(local_out::kWatcherState, body.data(), body.size());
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
    if (length < kServerLoginReplyMin) return;
    ByteReader in(body, length);
    uint32_t result = in.U32();
    uint32_t rights = in.U32();
    in.Skip(kReplyReservedSize);
    std::string name = in.FixedText(kNameFieldSize);
    AudioFormat format;
    format.bits_per_sample = kVoiceBits;
    format.channels = kVoiceChannels;
    format.sample_rate = in.U16();
    format.block_ms = in.U16();
    format.capture_blocks = in.U16();
    format.playback_blocks = in.U16();
    int agc_level = in.U16();
    // Gain steps and the suppression in dB are signed values.
    int agc_increment = in.I16();
    int agc_decrement = in.I16();
    int noise_suppress = in.I16();
    if (!in.ok()) return;

    int volume = 0;
    if (result == 0) {
        own_rights_ = rights;
        volume = SetUpVoice(format, noise_suppress, agc_level, agc_increment, agc_decrement);
    }

    auto out = EncodeLoginResult(result, rights, name, static_cast<uint32_t>(volume));
    ToClient(local_out::kLoginResult, out.data(), out.size());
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
        case server::kRoomInfo:
            OnRoomInfo(body, length);
            break;
        case server::kServerLoginReply:
            OnServerLoginReply(body, length);
            break;
        case server::kNewUserEnter:
            OnNewUserEnter(body, length);
            break;
        case server::kExistingUser:
            OnExistingUser(body, length);
            break;
        case server::kUserLeft:
            OnUserLeftMessage(body, length);
            break;
        case server::kChatRelay:
            if (length < kChatHeaderSize) break;
            RelayToClient(local_out::kChatReceive, body, length,
                          uint64_t{kChatHeaderSize} + ReadU32At(body, kChatTextLengthOffset));
            break;
        case server::kWhiteboardRelay:
            RelayToClient(local_out::kWhiteboardReceive, body, length, kWhiteboardHeaderSize);
            break;
        case server::kVoiceData:
            OnVoiceData(body, length);
            break;
        case server::kVideoRelay:
            if (length < kVideoFrameHeaderSize) break;
            // The frame must lie inside the body: the room client trusts its length field.
            RelayToClient(local_out::kVideoFrame, body, length,
                          uint64_t{kVideoFrameHeaderSize} + ReadU32At(body, kVideoLengthOffset));
            break;
        case server::kStreamInfoRelay:
            RelayToClient(local_out::kVideoStreamInfo, body, length, kVideoStreamInfoSize);
            break;
        case server::kDocShareState:
            OnDocShareState(body, length);
            break;
        case server::kDocViewRelay:
            RelayToClient(local_out::kDocViewSync, body, length, kDocViewSyncSize);
            break;
        case server::kHandRaiseRelay:
            RelayToClient(local_out::kHandRaise, body, length, kHandRaiseSize);
            break;
        case server::kViewControlRelay:
            RelayToClient(local_out::kViewControl, body, length, kViewControlSize);
            break;
        case server::kWatchVideo:
            OnWatchVideo(body, length);
            break;
        case server::kRightsUpdate:
            OnRightsUpdate(body, length);
            break;
        case server::kLeaveRoomReply:
            OnLeaveRoomReply(body, length);
            break;
        case server::kAddressInfo:
            OnAddressInfo(body, length);
            break;
        case server::kFileOfferReply:
        case server::kFileUploadAck:
        case server::kFileDownloadReply:
        case server::kFileDownloadData:
            OnFileMessage(type, body, length);
            break;
        case server::kDismissNotice:
            ToClient(local_out::kDismissed, nullptr, 0);
            break;
        case server::kMuteAllNotice:
            OnMuteAllNotice();
            break;
        case server::kAddPeerReply:
            OnAddPeerReply(body, length);
            break;
        case server::kPeerAddedNotice:
            OnPeerAddedNotice(body, length);
            break;
        case server::kFirstPeerRemovedNotice:
            OnFirstPeerRemovedNotice();
            break;
        default:
            break;
    }
    return 0;
}

void RelayService::RelayToClient(uint16_t local_type, const uint8_t* body, uint32_t length,
                                 uint64_t minimum) {
    if (length < minimum) return;
    ToClient(local_type, body, length);
}

void RelayService::OnRoomInfo(const uint8_t* body, uint32_t length) {
    if (length < kRoomInfoMin) return;
    ByteReader in(body, length);
    in.Skip(4);
    uint32_t flags = in.U32();
    uint16_t udp_port = in.U16();
    if ((flags & kRoomFlagDocument) && length < kRoomInfoWithDocumentMin) return;

    ToClient(local_out::kRoomInfo, body, length);
    ToServer(server::kRoomInfo, nullptr, 0);
    RegisterWithEndpoint(udp_port);

    room_flags_ = flags;
    if (flags & kRoomFlagDocument) OnDocumentPresent(body + kRoomInfoFileIdOffset, kFileIdSize);
}

// ---- members

bool RelayService::AddReportedMember(const MemberRecord& record) {
    MemberRecord r = record;
    r.local_flags = 0;  // ours alone: what the server sends there means nothing here
    return users_.add_user(r);
}

void RelayService::OnNewUserEnter(const uint8_t* body, uint32_t length) {
    MemberRecord r;
    if (!DecodeMemberRecord(body, length, r)) return;
    if (AddReportedMember(r)) {
        SendMemberInfo(local_out::kUserEnter, r);
    } else {
        auto out = EncodeRelayNotice(kAddUserFailedText);
        ToClient(local_out::kRelayNotice, out.data(), static_cast<uint32_t>(out.size()));
    }
    if (own_rights_ & kRightSpeak) UpdateCapture();
}

void RelayService::OnExistingUser(const uint8_t* body, uint32_t length) {
    MemberRecord r;
    if (!DecodeMemberRecord(body, length, r)) return;
    if (!AddReportedMember(r)) return;
    SendMemberInfo(local_out::kUserPresent, r);
    // The room gained a member, as with a new one.
    if (own_rights_ & kRightSpeak) UpdateCapture();
}

void RelayService::OnUserLeftMessage(const uint8_t* body, uint32_t length) {
    if (length < kMemberKeyBodySize) return;
    ByteReader in(body, length);
    uint32_t user_id = in.U32();
    uint32_t room_id = in.U32();
    OnUserLeft(user_id, room_id);
}

void RelayService::OnUserLeft(uint32_t user_id, uint32_t room_id) {
    MemberRecord removed;
    if (users_.remove_user(MemberKey{user_id, room_id}, removed)) {
        // By the rule that chose where to send, so the connection in use is the one dropped.
        for (const MemberAddress& to : MemberCloseAddresses(removed, own_public_address_))
            peers_.CloseConn(to.address, to.port);
        auto out = EncodeUserLeave(user_id, removed.rights);
        ToClient(local_out::kUserLeave, out.data(), out.size());
    }
    if (voice_ && voice_running_) voice_->RemoveSpeaker(user_id);
    if (users_.member_count() == 0) UpdateCapture();
}

void RelayService::OnAddPeerReply(const uint8_t* body, uint32_t length) {
    if (length < kResultSize) return;
    uint32_t result = ReadU32At(body, 0);
    if (result == 0) {
        if (length < kAddPeerReplyWithMemberMin) return;
        const uint8_t* record = body + kResultSize;
        OnNewUserEnter(record, length - kResultSize);
        MemberRecord r;
        if (DecodeMemberRecord(record, length - kResultSize, r) && users_.find_user(r.key(), &r))
            ConnectMember(r);
    }
    auto out = EncodeAddPeerResult(result);
    ToClient(local_out::kAddPeerResult, out.data(), out.size());
}

void RelayService::OnPeerAddedNotice(const uint8_t* body, uint32_t length) {
    if (length < kMemberKeyBodySize) return;
    OnExistingUser(body, length);
    ToClient(local_out::kPeerAdded, body, kMemberKeyBodySize);
}

void RelayService::OnFirstPeerRemovedNotice() {
    MemberKey first;
    if (users_.first_user(first)) OnUserLeft(first.user_id, first.room_id);
    ToClient(local_out::kFirstPeerRemoved, nullptr, 0);
}

// ---- rights, watchers, documents

void RelayService::OnRightsUpdate(const uint8_t* body, uint32_t length) {
    if (length < kRightsChangeMin) return;
    ByteReader in(body, length);
    uint32_t user_id = in.U32();
    uint32_t room_id = in.U32();
    uint32_t mask = in.U32();
    bool grant = in.U16() == kRightsOpGrant;
    if (!users_.change_rights(MemberKey{user_id, room_id}, mask, grant)) {
        if (user_id != own_user_id_ || room_id != own_room_id_) return;
        if (grant)
            own_rights_.fetch_or(mask);
        else
            own_rights_.fetch_and(~mask);
    }
    ToClient(local_out::kRightsChange, body, length);
}

void RelayService::OnWatchVideo(const uint8_t* body, uint32_t length) {
    if (length < kWatchVideoSize) return;
    ByteReader in(body, length);
    uint32_t watcher = in.U32();
    in.Skip(4);  // the watched member: always this one
    uint16_t value = in.U16();
    MemberKey key{watcher, own_room_id_};
    // Only the edges between nobody and somebody watching are reported.
    bool edge = false;
    bool watched = value == kWatchStart;
    if (watched) {
        users_.add_watcher(key, &edge);
    } else {
        users_.remove_watcher(key, &edge);
    }
    if (!edge) return;
    auto out = EncodeWatcherState(watched);
    ToClient(local_out::kWatcherState, out.data(), out.size());
}

void RelayService::OnDocShareState(const uint8_t* body, uint32_t length) {
    if (length < kDocShareStateSize) return;
    ByteReader in(body, length);
    uint32_t room_id = in.U32();
    uint16_t state = in.U16();
    if (room_id != own_room_id_) return;
    ToClient(state == kDocSharingStarted ? local_out::kDocShareStart : local_out::kDocShareStop,
             nullptr, 0);
}

void RelayService::OnLeaveRoomReply(const uint8_t* body, uint32_t length) {
    if (length < kResultSize) return;
    if (ReadU32At(body, 0) != 0) return;
    auto out = EncodeLogoutResult();
    ToClient(local_out::kLogoutResult, out.data(), out.size());
}

void RelayService::OnMuteAllNotice() {
    // A teacher keeps the right to speak; everyone else loses it.
    uint32_t rights = own_rights_;
    while (!(rights & kRightTeacher) &&
           !own_rights_.compare_exchange_weak(rights, rights & ~kRightSpeak)) {
    }
    users_.clear_right_all(kRightSpeak);
    ToClient(local_out::kMuteAll, nullptr, 0);
}

// ---- voice

void RelayService::OnVoiceData(const uint8_t* body, uint32_t length) {
    if (length < kVoiceHeaderSize) return;
    ByteReader in(body, length);
    uint32_t user_id = in.U32();
    in.Skip(4);  // room id
    uint32_t sequence = in.U32();
    int32_t n = in.I16();
    // Without a running engine there is no block size and nowhere to play the frames.
    if (!voice_ || !voice_running_) return;
    // Whole frames of at most one block: the engine's frame items hold one block each.
    if (n < 0 || n % kCodedFrameBytes != 0 || uint32_t(n) > voice_block_coded_bytes_) return;
    if (uint64_t{kVoiceHeaderSize} + uint64_t(n) > length) return;

    bool stopped = sequence == 0;
    if (!stopped) {
        if (voice_->QueueSpeakerFrames(user_id, body + kVoiceHeaderSize, n) != 0) return;
    } else {
        voice_->RemoveSpeaker(user_id);
    }
    auto out = EncodeSpeakingState(user_id, stopped);
    ToClient(local_out::kSpeakingState, out.data(), out.size());
}

void RelayService::SendVoiceData(uint32_t sequence, const uint8_t* bytes, uint16_t length) {
    uint8_t out[kVoiceHeaderSize + kMaxCodedBlockBytes];
    if (length > kMaxCodedBlockBytes) return;
    ByteWriter w(out, sizeof out);
    w.U32(own_user_id_);
    w.U32(own_room_id_);
    w.U32(sequence);
    w.U16(length);
    w.Bytes(bytes, length);
    if (w.ok()) ToServer(server::kVoiceData, out, kVoiceHeaderSize + length);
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
            ToClient(local_out::kServerLinkLost, nullptr, 0);
        } else if (state == kLinkConnecting) {
            // The login that is connecting reports it once it sees the connection stand.
            if (!link_state_.compare_exchange_weak(state, kLinkLostWhileConnecting)) continue;
        }
        return 0;
    }
}
