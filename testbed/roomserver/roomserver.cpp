/*
 * Admits members to rooms, forwards their messages, hands out documents and brings members
 * together over UDP. Packets enter through OnTcpPacket and OnUdpPacket, which record them and
 * dispatch by type; the handlers answer through Send, SendToRoom and SendUdp. Sessions hold the
 * state of one connection, while rooms list connection ids that are looked up again on each use.
 * One mutex guards this state: the callbacks take it, and the private handlers and lookups expect
 * it to be held. A login must succeed before any other TCP message is acted on.
 */
#include "testbed/roomserver/roomserver.h"

#include <algorithm>
#include <cstring>

#include "proto/bytes.h"
#include "proto/codec.h"

namespace roomserver {

namespace {

// Bounds probes_, since the report for a token may never arrive.
const size_t kMaxPendingProbes = 1024;
// A chat target that stands for the whole room, even when the message is marked private.
const uint32_t kEverybody = 0xFFFFFFFF;
// Byte positions in the chat body: the target is the 32-bit word at bytes 8 to 11, the private
// mark the 16-bit word at bytes 14 and 15.
const size_t kChatTargetOffset = 8;
const size_t kChatPrivateOffset = 14;
const uint32_t kAddPeerNotFound = 1;

// The caller has to know that the body reaches past offset; OnChat checks the whole body before it
// reads a field this way.
uint32_t ReadU32At(const uint8_t* body, size_t len, size_t offset) {
    ByteReader r(body, len);
    r.Skip(offset);
    return r.U32();
}

uint16_t ReadU16At(const uint8_t* body, size_t len, size_t offset) {
    ByteReader r(body, len);
    r.Skip(offset);
    return r.U16();
}

bool KeyMatches(const MeetingKey& want, const std::array<uint8_t, kKeySize>& got) {
    return !want || std::memcmp(want->data(), got.data(), want->size()) == 0;
}

}  // namespace

// The state of one TCP connection. The connection fields are set at connect and the rest by Join.
// The user and room ids keep their values after Leave, so in_room decides whether they still
// count.
struct RoomServer::Session {
    ConnId conn = 0;
    uint32_t tcp_addr = 0;
    uint16_t tcp_port = 0;
    bool in_room = false;
    uint32_t user_id = 0;
    uint32_t room_id = 0;
    // Points into config_.users, so that map must stay unchanged while sessions exist.
    const UserConfig* user = nullptr;
    // Starts as the configured rights and then follows speak control and mute-all; a new login
    // goes back to the configured value.
    uint32_t rights = 0;
    ServerLoginRequest login;
    bool udp_known = false;  // the endpoint saw its AddressRegister
    uint32_t udp_addr = 0;
    uint16_t udp_port = 0;
    VideoStreamInfo video;
    bool mic_on = false;
    // Kept on the sending side, because OnVideo walks it for every frame; being a set, it gives a
    // member that asks twice only one copy.
    std::set<uint32_t> watchers;  // user ids of the members that watch its video
    // Held from an offer the store cannot answer until the last piece; resetting it earlier
    // deletes the part file.
    std::unique_ptr<DocUpload> upload;
};

// Members are held by connection id and not by pointer, so each use goes through a lookup that may
// find nothing.
struct RoomServer::Room {
    const RoomConfig* config = nullptr;
    std::vector<ConnId> members;  // in order of arrival
    // The live state, which begins with the configured flag and then follows the teachers.
    bool teacher_control = false;
    std::optional<FileId> document;
};

// All rooms are made here, and CheckLogin admits only to configured ones, so Join never creates a
// room. The rooms point into config_, which therefore has to stay in place.
RoomServer::RoomServer(ServerConfig config, ServerLinks& links, Recorder* recorder)
    : config_(std::move(config)), links_(links), recorder_(recorder) {
    for (auto& [id, rc] : config_.rooms) {
        Room& room = rooms_[id];
        room.config = &rc;
        room.teacher_control = (rc.flags & kRoomFlagTeacherControl) != 0;
    }
}

// Defined here because destroying the sessions needs the complete Session type, which only this
// file has.
RoomServer::~RoomServer() = default;

bool RoomServer::Init(std::string& error) {
    if (!store_.Init(config_.store)) {
        error = "cannot use the document store folder " + config_.store;
        return false;
    }
    return true;
}

// OnLogin passes this port on in the room information, so it has to be set before the first login.
void RoomServer::SetUdpPort(uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    udp_port_ = port;
}

// ---------------------------------------------------------------------------------------------
// Connections

void RoomServer::OnTcpConnect(ConnId conn, uint32_t addr, uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto s = std::make_unique<Session>();
    s->conn = conn;
    s->tcp_addr = addr;
    s->tcp_port = port;
    Session* raw = s.get();
    sessions_[conn] = std::move(s);
    Note(raw, "connect from " + EndpointText(addr, port));
}

void RoomServer::OnTcpClosed(ConnId conn) {
    std::lock_guard<std::mutex> lock(mutex_);
    Session* s = SessionOf(conn);
    if (!s) return;
    Note(s, "connection closed");
    // Leave needs the session's ids to tell the room, so it runs before the erase. A session
    // replaced by a reconnecting login has left already, and the room is not told twice.
    if (s->in_room) Leave(*s);
    sessions_.erase(conn);
}

// Only notes the reason; the session stays until OnTcpClosed removes it.
void RoomServer::OnTcpRefused(ConnId conn, const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Session* s = SessionOf(conn)) Note(s, "closing: " + why);
}

void RoomServer::OnTcpPacket(ConnId conn, uint16_t type, const uint8_t* body, size_t len) {
    std::lock_guard<std::mutex> lock(mutex_);
    Session* s = SessionOf(conn);
    if (!s) return;
    // Recorded before any check, so messages that are dropped or refused show up too.
    RecordMessage(RecordEntry::kIn, RecordEntry::kTcp, s, 0, 0, type, body, len);
    if (type == kServerLoginRequest) {
        OnLogin(*s, body, len);
        return;
    }
    // A connection that has left its room counts as one that never logged in, and may log in
    // again.
    Room* room = s->in_room ? RoomOf(*s) : nullptr;
    if (!room) {
        Note(s, "dropped " + std::to_string(type) + ": not logged in");
        return;
    }
    OnRoomMessage(*s, *room, type, body, len);
}

// ---------------------------------------------------------------------------------------------
// Login and membership

uint32_t RoomServer::CheckLogin(const ServerLoginRequest& req, const UserConfig*& user,
                                Session*& replaced) const {
    // The first check that fails decides the result. Nothing is changed here: OnLogin acts on user
    // and replaced, and only when the result is kLoginOk.
    replaced = nullptr;
    auto u = config_.users.find(req.user_id);
    if (u == config_.users.end()) return kLoginNoSuchUser;
    user = &u->second;
    if (!KeyMatches(user->key, req.key)) return kLoginWrongPassword;
    auto r = config_.rooms.find(req.room_id);
    if (r == config_.rooms.end()) return kLoginNoSuchRoom;
    // The request carries one key for both checks, so where the user and the room each have a key
    // configured, a login succeeds only if the two are equal.
    if (!KeyMatches(r->second.key, req.key)) return kLoginWrongPassword;
    if (user->room && *user->room != req.room_id) return kLoginAccessDenied;
    // A user may be in one room at a time over the whole server: while user 7 is in room 100, a
    // plain login of 7 to room 200 is refused as well.
    for (const auto& [conn, other] : sessions_) {
        if (other->in_room && other->user_id == req.user_id) {
            // A relay that lost its link logs in again before the server noticed the old one.
            if (!(req.flags & kLoginFlagReconnect)) return kLoginAlreadyIn;
            replaced = other.get();
        }
    }
    return kLoginOk;
}

void RoomServer::OnLogin(Session& s, const uint8_t* body, size_t len) {
    if (s.in_room) {
        Note(&s, "dropped 1000: already logged in on this connection");
        return;
    }
    ServerLoginRequest req;
    if (!Decode(body, len, req)) {
        Note(&s, "dropped 1000: body of " + std::to_string(len) + " bytes");
        return;
    }
    const UserConfig* user = nullptr;
    Session* replaced = nullptr;
    uint32_t result = CheckLogin(req, user, replaced);
    ServerLoginReply reply;
    reply.result = result;
    reply.voice = config_.voice;
    // A refused login leaves the connection open and outside any room, so another attempt can
    // follow on it.
    if (result != kLoginOk) {
        Note(&s, "login of user " + std::to_string(req.user_id) + " to room " +
                     std::to_string(req.room_id) + " refused with " + std::to_string(result));
        Send(s, kServerLoginReply, Encode(reply));
        return;
    }
    // The old session leaves before the new one joins, so no room lists the user twice, and the
    // others see the user leave and then enter.
    if (replaced) {
        Note(replaced, "replaced by a reconnecting login");
        Leave(*replaced);
        links_.CloseTcp(replaced->conn);
    }
    reply.rights = user->rights;
    reply.name = user->name;
    links_.AdmitTcp(s.conn);
    Join(s, req, *user);
    Send(s, kServerLoginReply, Encode(reply));

    // Join has just put the session into a configured room, so RoomOf cannot return null here.
    Room& room = *RoomOf(s);
    RoomInfo info;
    info.flags = RoomFlags(room);
    info.udp_port = udp_port_;
    if (room.document) info.document = *room.document;
    Send(s, kRoomInfo, Encode(info));

    Bytes own = RecordOf(s);
    // The newcomer is already in the list and is skipped. With users 7 and 8 present and 9
    // arriving, 9 gets two kExistingUser records, and 7 and 8 get one kNewUserEnter each.
    for (ConnId c : room.members) {
        Session* m = SessionOf(c);
        if (!m || m == &s) continue;
        Send(s, kExistingUser, RecordOf(*m));
        Send(*m, kNewUserEnter, own);
    }
}

// A connection can leave and log in again, so whatever an earlier membership left in the session
// is reset here; the upload was already dropped by Leave.
void RoomServer::Join(Session& s, const ServerLoginRequest& req, const UserConfig& user) {
    s.in_room = true;
    s.user_id = req.user_id;
    s.room_id = req.room_id;
    s.user = &user;
    s.rights = user.rights;
    s.login = req;
    s.udp_known = false;
    s.video = VideoStreamInfo{};
    s.mic_on = false;
    s.watchers.clear();
    rooms_[req.room_id].members.push_back(s.conn);
}

// Takes the member out of its room and clears what others hold about it: watch entries, teacher
// control and pending probes. The session itself remains, and OnTcpClosed erases it.
void RoomServer::Leave(Session& s) {
    // Looked up first, because RoomOf returns null once in_room is false.
    Room* room = RoomOf(s);
    s.in_room = false;
    s.upload.reset();
    // The UDP connection is left to natlink's keep-alive: closing it here would race with the
    // same relay registering again after a reconnection.
    if (!room) return;
    room->members.erase(std::remove(room->members.begin(), room->members.end(), s.conn),
                        room->members.end());
    bool teacher_remains = false;
    for (ConnId c : room->members) {
        Session* m = SessionOf(c);
        if (!m) continue;
        // A user id left in these sets would send video to a later member with the same id that
        // never asked for it.
        m->watchers.erase(s.user_id);
        if (IsTeacher(*m)) teacher_remains = true;
    }
    // With no teacher left nobody can release the control, so it ends with the last one.
    if (!teacher_remains) room->teacher_control = false;
    // The leaver is no longer in the list, so nobody has to be excepted.
    SendToRoom(*room, kUserLeft, Encode(MemberKey{s.user_id, s.room_id}), nullptr);
    // A report that arrives later for one of these probes finds no token and is dropped.
    for (auto it = probes_.begin(); it != probes_.end();) {
        if (it->second.requester == s.conn || it->second.target == s.conn)
            it = probes_.erase(it);
        else
            ++it;
    }
}

// Builds what the other members see. The public address is the configured one if given, else the
// one observed at registration, else the TCP address with the port named at login; address and
// port are overridden separately. With port 5000 in the login and 6000 observed, the port shown
// changes from 5000 to 6000 on registration, while a configured 7000 replaces both.
MemberRecord RoomServer::ViewOf(const Session& s) const {
    MemberRecord r{};
    r.user_id = s.user_id;
    r.room_id = s.room_id;
    r.public_address = s.udp_known ? s.udp_addr : s.tcp_addr;
    r.public_port = s.udp_known ? s.udp_port : s.login.udp_port;
    if (s.user && s.user->public_addr) r.public_address = *s.user->public_addr;
    if (s.user && s.user->public_port) r.public_port = *s.user->public_port;
    r.gateway = s.login.gateway;
    r.private_address = s.login.private_address;
    r.private_port = s.login.udp_port;
    r.rights = s.rights;
    r.video_fourcc = s.video.fourcc;
    r.video_width = s.video.width;
    r.video_height = s.video.height;
    r.video_bits = s.video.bits;
    if (s.user) r.SetName(s.user->name);
    return r;
}

// Sends out the same view that OnPunchRequest later compares a requested address with.
Bytes RoomServer::RecordOf(const Session& s) const {
    Bytes out = proto::ToBytes(ViewOf(s));
    return out;
}

uint32_t RoomServer::RoomFlags(const Room& room) const {
    uint32_t flags = room.config ? room.config->flags : 0;
    // Both bits describe live state, so the configured values are masked out and set again from
    // the room. A room configured with teacher control thus shows the bit clear once its last
    // teacher has left.
    flags &= ~(kRoomFlagDocument | kRoomFlagTeacherControl);
    if (room.document) flags |= kRoomFlagDocument;
    if (room.teacher_control) flags |= kRoomFlagTeacherControl;
    return flags;
}

// ---------------------------------------------------------------------------------------------
// Room messages

void RoomServer::OnRoomMessage(Session& s, Room& room, uint16_t type, const uint8_t* body,
                               size_t len) {
    // Passes a body on unchanged to everybody but the sender after checking only its length; a
    // minimum of 0 accepts an empty body.
    auto relay = [&](size_t minimum) {
        if (len < minimum) {
            Note(&s,
                 "dropped " + std::to_string(type) + ": body of " + std::to_string(len) + " bytes");
            return;
        }
        SendToRoom(room, type, Bytes(body, body + len), &s);
    };
    switch (type) {
        case kRoomInfo:
            break;  // the relay's acknowledgement of the room information
        case kLeaveRoom:
            // The leaver gets its answer before the others hear of it, and its connection stays
            // open.
            Send(s, kLeaveRoomReply, EncodeWord(0));
            Leave(s);
            break;
        case kChatRelay:
            OnChat(s, room, body, len);
            break;
        case kWhiteboardRelay:
            relay(kWhiteboardMinSize);
            break;
        case kVoiceData:
            if (VoiceBodyComplete(body, len))
                SendToRoom(room, type, Bytes(body, body + len), &s);
            else
                Note(&s, "dropped 1014: voice length does not match the body");
            break;
        case kVideoRelay:
            OnVideo(s, room, body, len);
            break;
        case kStreamInfoRelay:
            OnStreamInfo(s, room, body, len);
            break;
        case kDocShareState:
            OnDocShareState(s, room, body, len);
            break;
        case kDocViewRelay:
            relay(kDocViewSize);
            break;
        case kMicState: {
            MicState mic;
            if (!Decode(body, len, mic)) {
                Note(&s, "dropped 1024: short body");
                break;
            }
            // Only kept and noted: no message about it goes to the other members.
            s.mic_on = mic.state == proto::MicSwitch::kOn;
            Note(&s, std::string("microphone ") + (s.mic_on ? "on" : "off"));
            break;
        }
        case kHandRaiseRelay:
            relay(0);
            break;
        case kViewControlRelay:
            OnViewControl(s, room, body, len);
            break;
        case kWatchVideo:
            OnWatchVideo(s, room, body, len);
            break;
        case kSpeakControlRelay:
            OnSpeakControl(s, room, body, len);
            break;
        case kFileOffer:
            OnFileOffer(s, room, body, len);
            break;
        case kFileUploadChunk:
            OnFileChunk(s, room, body, len);
            break;
        case kFileDownloadRequest:
            OnDownloadRequest(s, body, len);
            break;
        case kFileDownloadNext:
            OnDownloadNext(s, body, len);
            break;
        case kDismissRequest:
            OnDismiss(s, room, body, len);
            break;
        case kMuteAllRequest:
            OnMuteAll(s, room);
            break;
        case kAddPeerRelay:
            OnAddPeer(s, body, len);
            break;
        case kRemovePeerRelay:
            Note(&s, "remove peer recorded");
            break;
        case kRemoveFirstPeerRelay:
            Send(s, kFirstPeerRemovedNotice, Bytes());
            break;
        default:
            Note(&s, "ignored unknown message " + std::to_string(type));
            break;
    }
}

void RoomServer::OnChat(Session& s, Room& room, const uint8_t* body, size_t len) {
    if (!ChatBodyComplete(body, len)) {
        Note(&s, "dropped 1012: text length does not match the body");
        return;
    }
    Bytes copy(body, body + len);
    // The two fields can be read by position now that the body is known to be whole; the body
    // itself is passed on as it came.
    uint32_t target = ReadU32At(body, len, kChatTargetOffset);
    bool priv = ReadU16At(body, len, kChatPrivateOffset) == 1;
    // With mark 1 and target 7 only user 7 gets the text; with mark 0, or with mark 1 and
    // kEverybody, the whole room does.
    if (!priv || target == kEverybody) {
        SendToRoom(room, kChatRelay, copy, &s);
        return;
    }
    Session* to = MemberOfRoom(room, target);
    // A private message to oneself is dropped like one to an unknown member.
    if (!to || to == &s) {
        Note(&s, "dropped private 1012: no member " + std::to_string(target));
        return;
    }
    Send(*to, kChatRelay, copy);
}

void RoomServer::OnVideo(Session& s, Room& room, const uint8_t* body, size_t len) {
    // This bit comes straight from the configuration, so it stays the same for the life of the
    // room.
    if (!(RoomFlags(room) & kRoomFlagVideoViaServer)) {
        Note(&s, "dropped 1015: the room's video does not go through the server");
        return;
    }
    if (!VideoBodyComplete(body, len)) {
        Note(&s, "dropped 1015: frame length does not match the body");
        return;
    }
    Bytes copy(body, body + len);
    // Frames go only to members that asked for them through OnWatchVideo, and an id without a
    // member is skipped.
    for (uint32_t watcher : s.watchers)
        if (Session* m = MemberOfRoom(room, watcher)) Send(*m, kVideoRelay, copy);
}

void RoomServer::OnStreamInfo(Session& s, Room& room, const uint8_t* body, size_t len) {
    VideoStreamInfo info;
    if (!Decode(body, len, info)) {
        Note(&s, "dropped 1016: short body");
        return;
    }
    // Kept so that ViewOf shows the current format to members that arrive later.
    s.video = info;
    // A camera that went off has no watchers until they ask again (as the sender does).
    if (info.fourcc == 0) s.watchers.clear();
    SendToRoom(room, kStreamInfoRelay, Bytes(body, body + len), &s);
}

// Keeps the server's copy of the control state in step with the teachers. The message is passed on
// in any case, whatever its kind and whoever sent it; other values leave the state alone.
void RoomServer::OnViewControl(Session& s, Room& room, const uint8_t* body, size_t len) {
    ViewControl view;
    if (Decode(body, len, view) && view.kind == proto::ViewKind::kTeacherControl && IsTeacher(s)) {
        // Value 0 takes control; 1 and 2 release it. New members learn it from RoomInfo.
        if (view.value == 0) room.teacher_control = true;
        if (view.value == 1 || view.value == 2) room.teacher_control = false;
    }
    SendToRoom(room, kViewControlRelay, Bytes(body, body + len), &s);
}

void RoomServer::OnWatchVideo(Session& s, Room& room, const uint8_t* body, size_t len) {
    WatchVideo watch;
    if (!Decode(body, len, watch)) {
        Note(&s, "dropped 1027: short body");
        return;
    }
    Session* watched = MemberOfRoom(room, watch.watched);
    if (!watched || watched == &s) {
        Note(&s, "dropped 1027: no member " + std::to_string(watch.watched));
        return;
    }
    // The entry is made in the watched member's set, as that member's frames are the ones to
    // forward. Any action other than kStart ends the watching.
    if (watch.action == proto::WatchAction::kStart)
        watched->watchers.insert(s.user_id);
    else
        watched->watchers.erase(s.user_id);
    // Only the watched member is told, not the room.
    Send(*watched, kWatchVideo, Bytes(body, body + len));
}

void RoomServer::OnSpeakControl(Session& s, Room& room, const uint8_t* body, size_t len) {
    SpeakControl ctl;
    if (!Decode(body, len, ctl)) {
        Note(&s, "dropped 1028: short body");
        return;
    }
    if (!IsTeacher(s)) {
        Note(&s, "refused 1028: not a teacher");
        return;
    }
    Session* target = MemberOfRoom(room, ctl.user_id);
    if (!target) {
        Note(&s, "dropped 1028: no member " + std::to_string(ctl.user_id));
        return;
    }
    RightsChange change;
    change.user_id = target->user_id;
    change.room_id = target->room_id;
    change.mask = proto::kRightSpeak;
    // Any value other than kGrant counts as a withdrawal.
    change.operation = ctl.grant == proto::SpeakGrant::kGrant ? proto::RightsOperation::kGrant
                                                           : proto::RightsOperation::kWithdraw;
    // Of the reason, only the bits in kRightsByTeacher pass into the announced flags.
    change.flags = uint16_t(ctl.reason) & proto::kRightsByTeacher;
    // The server's copy changes along with the announcement, so the record a later member receives
    // carries the same rights. The update goes to everybody, the target and the teacher included.
    if (change.operation == proto::RightsOperation::kGrant)
        target->rights |= proto::kRightSpeak;
    else
        target->rights &= ~proto::kRightSpeak;
    SendToRoom(room, kRightsUpdate, Encode(change), nullptr);
}

void RoomServer::OnDismiss(Session& s, Room& room, const uint8_t* body, size_t len) {
    MemberKey who;
    if (!Decode(body, len, who)) {
        Note(&s, "dropped 1035: short body");
        return;
    }
    if (!IsTeacher(s)) {
        Note(&s, "refused 1035: not a teacher");
        return;
    }
    Session* target = MemberOfRoom(room, who.user_id);
    if (!target || target == &s) {
        Note(&s, "dropped 1035: no member " + std::to_string(who.user_id));
        return;
    }
    // This only sends the notice: the member stays in the room until it leaves or its connection
    // closes.
    Send(*target, kDismissNotice, Encode(MemberKey{target->user_id, target->room_id}));
}

void RoomServer::OnMuteAll(Session& s, Room& room) {
    if (!IsTeacher(s)) {
        Note(&s, "refused 1036: not a teacher");
        return;
    }
    // Teachers keep their speak right: with teacher 1 and students 7 and 8, only 7 and 8 lose it.
    for (ConnId c : room.members)
        if (Session* m = SessionOf(c); m && !IsTeacher(*m)) m->rights &= ~proto::kRightSpeak;
    // The teacher gets it too: its relay clears the students' speak rights in its own table.
    SendToRoom(room, kMuteAllNotice, Encode(MemberKey{s.user_id, s.room_id}), nullptr);
}

void RoomServer::OnAddPeer(Session& s, const uint8_t* body, size_t len) {
    MemberKey who;
    // The request names the room too, so the peer may be in a different room from the sender.
    Session* peer = Decode(body, len, who) ? MemberOf(who.user_id, who.room_id) : nullptr;
    if (!peer || peer == &s) {
        Note(&s, "add peer: no member " + std::to_string(who.user_id) + " in room " +
                     std::to_string(who.room_id));
        Send(s, kAddPeerReply, EncodeWord(kAddPeerNotFound));
        return;
    }
    // On success the result word 0 is followed by the peer's whole record, while a failure is the
    // result word alone.
    Bytes reply = EncodeWord(0);
    Bytes record = RecordOf(*peer);
    reply.insert(reply.end(), record.begin(), record.end());
    Send(s, kAddPeerReply, reply);
    // The peer gets the asker's record in return, so each side learns the other's address.
    Send(*peer, kPeerAddedNotice, RecordOf(s));
}

void RoomServer::OnDocShareState(Session& s, Room& room, const uint8_t* body, size_t len) {
    DocShareState state;
    if (!Decode(body, len, state) || state.room_id != s.room_id) {
        Note(&s, "dropped 1018: short body or another room");
        return;
    }
    // A start has to come through OnFileOffer, since this message does not tell the server which
    // document is meant.
    if (state.state == proto::ShareState::kStarted) {
        Note(&s, "dropped 1018: sharing starts with an offer");
        return;
    }
    // Later members are no longer told of the document, but its file stays in the store.
    room.document.reset();
    SendToRoom(room, kDocShareState, Encode(DocShareState{room.config->id, proto::ShareState::kStopped}), &s);
}

// ---------------------------------------------------------------------------------------------
// Documents

void RoomServer::OnFileOffer(Session& s, Room& room, const uint8_t* body, size_t len) {
    FileOffer offer;
    if (!Decode(body, len, offer)) {
        Note(&s, "dropped 1031: short body or path past its end");
        return;
    }
    // Checked before the store is touched, so no part file is made for it: 2147483647 bytes pass
    // and 2147483648 do not.
    if (offer.file.size > kMaxDocumentSize) {
        Note(&s, "dropped 1031: a document of " + std::to_string(offer.file.size) + " bytes");
        return;
    }
    // A document already held is not uploaded again. The offerer gets the fetch reply directly and
    // is therefore left out of the announcement.
    if (store_.Has(offer.file)) {
        Send(s, kFileOfferReply, Encode(WordAndFile{uint32_t(proto::OfferKind::kFetch), offer.file}));
        AnnounceDocument(room, offer.file, s.conn);
        return;
    }
    // The fresh tag matters when a session offers again before it has finished: the assignment
    // destroys the old upload, which deletes its own part file and not the new one.
    s.upload = store_.BeginUpload(offer.file, next_upload_tag_++);
    if (!s.upload) {
        Note(&s, "dropped 1031: cannot create the upload file");
        return;
    }
    Send(s, kFileOfferReply, Encode(WordAndFile{uint32_t(proto::OfferKind::kUpload), offer.file}));
}

void RoomServer::OnFileChunk(Session& s, Room& room, const uint8_t* body, size_t len) {
    if (!s.upload) {
        Note(&s, "dropped 1032: no upload was asked for");
        return;
    }
    // Pieces carry no offset and are appended as they come, so after a failed one the upload
    // cannot go on and the connection is ended.
    if (len > kFilePiece || !s.upload->Append(body, len)) {
        Note(&s, "closing: piece of " + std::to_string(len) + " bytes at " +
                     std::to_string(s.upload->received()) + " of " +
                     std::to_string(s.upload->file().size));
        s.upload.reset();
        links_.CloseTcp(s.conn);
        return;
    }
    // Copied, because it is still needed after the upload is reset.
    FileId file = s.upload->file();
    // Acknowledges the total so far and not the piece: two pieces of 100 bytes are answered with
    // 100 and 200. The cast loses nothing, as OnFileOffer limits the size to 31 bits.
    Send(s, kFileUploadAck, Encode(WordAndFile{static_cast<uint32_t>(s.upload->received()), file}));
    // An empty document is complete from the start, but it is stored only once a first, empty
    // piece arrives.
    if (!s.upload->complete()) return;
    std::string why;
    bool stored = s.upload->Finish(why);
    s.upload.reset();
    if (!stored) {
        Note(&s, "upload of " + StoreName(file) + " not stored: " + why);
        return;
    }
    Note(&s, "stored " + StoreName(file));
    AnnounceDocument(room, file, s.conn);
}

// Makes the file the room's current document in place of any earlier one, so that OnLogin names it
// to newcomers. Each member is told first that sharing has started and then which file to fetch.
void RoomServer::AnnounceDocument(Room& room, const FileId& file, ConnId except) {
    room.document = file;
    Bytes state = Encode(DocShareState{room.config->id, proto::ShareState::kStarted});
    Bytes fetch = Encode(WordAndFile{uint32_t(proto::OfferKind::kFetch), file});
    for (ConnId c : room.members) {
        Session* m = SessionOf(c);
        if (!m || c == except) continue;
        Send(*m, kDocShareState, state);
        Send(*m, kFileOfferReply, fetch);
    }
}

void RoomServer::OnDownloadRequest(Session& s, const uint8_t* body, size_t len) {
    WordAndFile req;
    if (!Decode(body, len, req)) {
        Note(&s, "dropped 1033: short body");
        return;
    }
    // 0 means that the store holds the document at the requested size, 1 that it does not. The
    // data itself is sent only in answer to kFileDownloadNext.
    uint32_t result = store_.Has(req.file) ? 0 : 1;
    Send(s, kFileDownloadReply, Encode(WordAndFile{result, req.file}));
}

void RoomServer::OnDownloadNext(Session& s, const uint8_t* body, size_t len) {
    FileDownloadNext next;
    if (!Decode(body, len, next)) {
        Note(&s, "dropped 1034: short body");
        return;
    }
    // A longer request is cut to the largest piece, and Read cuts it again at the end of the
    // document; a request exactly at the end is answered with an empty piece.
    uint32_t want = next.length < kFilePiece ? next.length : static_cast<uint32_t>(kFilePiece);
    Bytes piece;
    if (!store_.Read(next.file, next.offset, want, piece)) {
        Note(&s, "dropped 1034: " + StoreName(next.file) + " at " + std::to_string(next.offset) +
                     " is not held");
        return;
    }
    Send(s, kFileDownloadData, piece);
}

// ---------------------------------------------------------------------------------------------
// UDP endpoint

void RoomServer::OnUdpPacket(uint32_t addr, uint16_t port, uint16_t type, const uint8_t* body,
                             size_t len) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The sender is known only by its address at this point, so no session is recorded; the
    // handlers find the member by the ids or the token in the body.
    RecordMessage(RecordEntry::kIn, RecordEntry::kUdp, nullptr, addr, port, type, body, len);
    switch (type) {
        case kAddressRegister:
            OnAddressRegister(addr, port, body, len);
            break;
        case kPunchRequest:
            OnPunchRequest(addr, port, body, len);
            break;
        case kProbeReport:
            OnProbeReport(addr, port, body, len);
            break;
        default:
            Note(nullptr, "ignored udp message " + std::to_string(type) + " from " +
                              EndpointText(addr, port));
            break;
    }
}

void RoomServer::OnAddressRegister(uint32_t addr, uint16_t port, const uint8_t* body, size_t len) {
    AddressRegister reg;
    Session* s = Decode(body, len, reg) ? MemberOf(reg.user_id, reg.room_id) : nullptr;
    if (!s) {
        Note(nullptr, "dropped 1030 from " + EndpointText(addr, port) + ": no such member");
        return;
    }
    // Each registration overwrites the last, so a member whose address has changed is reached at
    // the new one.
    s->udp_known = true;
    s->udp_addr = addr;
    s->udp_port = port;
    // Built after the fields above are set, so it carries the new address unless a configured one
    // takes its place.
    MemberRecord view = ViewOf(*s);
    AddressInfo info{s->user_id, s->room_id, proto::AddressKind::kConnect, view.public_address,
                     view.public_port};
    // The member learns its own public address; the others make contact with it.
    Room* room = RoomOf(*s);
    if (room) SendToRoom(*room, kAddressInfo, Encode(info), nullptr);
}

void RoomServer::OnPunchRequest(uint32_t addr, uint16_t port, const uint8_t* body, size_t len) {
    PunchRequest req;
    Session* from = Decode(body, len, req) ? MemberOf(req.user_id, req.room_id) : nullptr;
    Room* room = from ? RoomOf(*from) : nullptr;
    if (!room) {
        Note(nullptr, "dropped 1003 from " + EndpointText(addr, port) + ": no such member");
        return;
    }
    // The target is the member the requester knows under that public address and port.
    Session* target = nullptr;
    for (ConnId c : room->members) {
        Session* m = SessionOf(c);
        if (!m || m == from) continue;
        MemberRecord v = ViewOf(*m);
        // A configured public address can differ from the observed one, and the requester may know
        // either. With 7000 configured and 6000 observed on the same address, a request for either
        // port finds the member.
        bool reported = v.public_address == req.address && v.public_port == req.port;
        bool observed = m->udp_known && m->udp_addr == req.address && m->udp_port == req.port;
        if (reported || observed) {
            target = m;
            break;
        }
    }
    // A member can match by its TCP address before it has registered, but then there is no UDP
    // address to send to.
    if (!target || !target->udp_known) {
        Note(from, "dropped 1003: no registered member at " + EndpointText(req.address, req.port));
        return;
    }
    if (!config_.punch_probe) {
        SendHelloRequests(*from, addr, port, *target);
        return;
    }
    uint32_t token = next_token_++;
    // Zero is skipped when the counter wraps, so numbering goes on at 1.
    if (next_token_ == 0) next_token_ = 1;
    // Holds connection ids and not pointers, as either session may be gone by the time the report
    // comes. The address is the one this request was sent from.
    probes_[token] = PendingProbe{from->conn, addr, port, target->conn};
    if (probes_.size() > kMaxPendingProbes) probes_.erase(probes_.begin());
    // The exchange goes on in OnProbeReport when the target's report brings the token back.
    SendUdp(target, target->udp_addr, target->udp_port, kProbeRequest,
            Encode(ProbeRequest{token, addr, port}));
}

void RoomServer::OnProbeReport(uint32_t addr, uint16_t port, const uint8_t* body, size_t len) {
    ProbeReport report;
    if (!Decode(body, len, report)) {
        Note(nullptr, "dropped 1006 from " + EndpointText(addr, port) + ": short body");
        return;
    }
    auto it = probes_.find(report.probe.token);
    if (it == probes_.end()) {
        Note(nullptr, "dropped 1006: unknown token " + std::to_string(report.probe.token));
        return;
    }
    // Copied out and erased first, so a token works once and a repeated report is dropped as
    // unknown.
    PendingProbe probe = it->second;
    probes_.erase(it);
    Session* from = SessionOf(probe.requester);
    Session* target = SessionOf(probe.target);
    // Leave removes the probes of a leaving member; this check also covers a session that is gone
    // or outside a room.
    if (!from || !target || !from->in_room || !target->in_room) return;
    // A known token is enough to go on: nothing else in the report is looked at.
    SendHelloRequests(*from, probe.requester_addr, probe.requester_port, *target);
}

// Tells each side the other's user id and address. The address of a is the one its request came
// from, while that of b is the registered one, so b must have registered before.
void RoomServer::SendHelloRequests(Session& a, uint32_t a_addr, uint16_t a_port, Session& b) {
    // Both sides say hello, so whichever direction the NATs let through makes the contact.
    SendUdp(&b, b.udp_addr, b.udp_port, kHelloRequest,
            Encode(HelloRequest{a.user_id, a_addr, a_port}));
    SendUdp(&a, a_addr, a_port, kHelloRequest,
            Encode(HelloRequest{b.user_id, b.udp_addr, b.udp_port}));
}

// ---------------------------------------------------------------------------------------------
// Lookups

RoomServer::Session* RoomServer::SessionOf(ConnId conn) {
    // The result may be null, and the pointer holds only until OnTcpClosed erases the session.
    auto it = sessions_.find(conn);
    return it == sessions_.end() ? nullptr : it->second.get();
}

RoomServer::Session* RoomServer::MemberOf(uint32_t user_id, uint32_t room_id) {
    // Uses find because the index operator would create a room for an unknown id taken from a
    // message.
    auto r = rooms_.find(room_id);
    return r == rooms_.end() ? nullptr : MemberOfRoom(r->second, user_id);
}

RoomServer::Session* RoomServer::MemberOfRoom(Room& room, uint32_t user_id) {
    for (ConnId c : room.members)
        if (Session* m = SessionOf(c); m && m->user_id == user_id) return m;
    return nullptr;
}

RoomServer::Room* RoomServer::RoomOf(const Session& s) {
    // The room id outlives the membership, so it is not looked up for a session that has left.
    if (!s.in_room) return nullptr;
    auto r = rooms_.find(s.room_id);
    return r == rooms_.end() ? nullptr : &r->second;
}

bool RoomServer::IsTeacher(const Session& s) const {
    return (s.rights & proto::kRightTeacher) != 0;
}

std::vector<uint32_t> RoomServer::MembersOf(uint32_t room_id) const {
    // Takes the lock itself, so a handler that already holds it must not call this. The ids come
    // in order of arrival, and an unknown room gives an empty list.
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint32_t> out;
    auto r = rooms_.find(room_id);
    if (r == rooms_.end()) return out;
    for (ConnId c : r->second.members)
        if (auto s = sessions_.find(c); s != sessions_.end()) out.push_back(s->second->user_id);
    return out;
}

std::optional<uint32_t> RoomServer::RightsOf(uint32_t user_id, uint32_t room_id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Takes the lock as MembersOf does. No value means that the user is not in that room, which
    // differs from a member with rights 0.
    for (const auto& [conn, s] : sessions_)
        if (s->in_room && s->user_id == user_id && s->room_id == room_id) return s->rights;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Sending and recording

void RoomServer::Send(Session& to, uint16_t type, const Bytes& body) {
    // The record shows what was handed to the link, in that order, and not what arrived.
    RecordMessage(RecordEntry::kOut, RecordEntry::kTcp, &to, 0, 0, type, body.data(), body.size());
    links_.SendTcp(to.conn, type, body);
}

void RoomServer::SendToRoom(Room& room, uint16_t type, const Bytes& body, const Session* except) {
    // The exception is compared by session, and null leaves nobody out.
    for (ConnId c : room.members) {
        Session* m = SessionOf(c);
        if (m && m != except) Send(*m, type, body);
    }
}

void RoomServer::SendUdp(const Session* to, uint32_t addr, uint16_t port, uint16_t type,
                         const Bytes& body) {
    // The destination is given by addr and port alone; the session only puts user and room into
    // the record and may be null.
    RecordMessage(RecordEntry::kOut, RecordEntry::kUdp, to, addr, port, type, body.data(),
                  body.size());
    links_.SendUdp(addr, port, type, body);
}

void RoomServer::RecordMessage(RecordEntry::Kind kind, RecordEntry::Link link, const Session* s,
                               uint32_t addr, uint16_t port, uint16_t type, const uint8_t* body,
                               size_t len) {
    if (!recorder_) return;
    RecordEntry e;
    e.kind = kind;
    e.link = link;
    if (s) {
        // A UDP entry keeps connection 0 even when the member is known.
        e.conn = link == RecordEntry::kTcp ? s->conn : 0;
        e.user_id = s->user_id;
        e.room_id = s->room_id;
    }
    e.addr = addr;
    e.port = port;
    e.type = type;
    e.length = len;
    // A body of 1000 bytes is stored as its first 256 while length stays 1000, from which
    // FormatRecord sees that it was cut.
    size_t keep = len < kRecordBodyCap ? len : kRecordBodyCap;
    if (keep) e.body.assign(body, body + keep);
    recorder_->Record(e);
}

void RoomServer::Note(const Session* s, const std::string& text) {
    if (!recorder_) return;
    RecordEntry e;
    e.kind = RecordEntry::kNote;
    // Without a session, as for UDP senders that match no member, the note shows user 0 and room
    // 0.
    if (s) {
        e.conn = s->conn;
        e.user_id = s->user_id;
        e.room_id = s->room_id;
    }
    e.text = text;
    recorder_->Record(e);
}

}  // namespace roomserver
