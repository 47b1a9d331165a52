/*
 * Holds the room's shared state and tells watchers of a change after it is made. Router steps and
 * direct calls edit the roster, the count or the teacher's name, then Notify walks the watcher
 * list. The member count has its own steps and is not derived from the roster, so the two agree
 * only while both steps run for an arrival or departure. SetOwnIds has to come before the login
 * result, because the own member is stored under that id.
 */
#include "roomclient/room/roomsession.h"

#include <algorithm>
#include <cstring>

#include "proto/values.h"
#include "roomclient/room/roomrouter.h"

using namespace proto::to_client;

// The registration held so far ends first; otherwise its watcher would stay in the list with no
// object left to remove it.
SessionWatch& SessionWatch::operator=(SessionWatch&& other) noexcept {
    if (this != &other) {
        End();
        watchers_ = std::move(other.watchers_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

// Works in either order of destruction: once the session is gone, lock() yields null and only the
// fields are reset. A second call finds the pointer empty.
void SessionWatch::End() {
    if (auto watchers = watchers_.lock())
        std::erase_if(watchers->list, [this](const auto& w) { return w.id == id_; });
    watchers_.reset();
    id_ = 0;
}

RoomSession::RoomSession(NameReader read_name) : read_name_(std::move(read_name)) {}

RoomSession::~RoomSession() = default;

// The handlers capture this, so the session must outlive their stay in the router. The order of
// the calls here is free, since the router sorts by step.
void RoomSession::Wire(RoomRouter& router) {
    router.On<LoginResult>(Step::kRoster, [this](const LoginResult& m) { AddOwnMember(m); });
    router.On<LoginResult>(Step::kMemberCount, [this](const LoginResult&) { CountIn(); });
    router.On<LoginResult>(Step::kTeacherName, [this](const LoginResult& m) {
        // kRoster comes earlier in the login's steps, so Own() can already find the member added
        // there.
        if (m.rights & proto::kRightTeacher)
            if (const UserNode* own = Own()) SetTeacherName(own->name);
    });
    // Present when this member came, or entering later: the same steps.
    auto add = [this](const proto::MemberInfo& m) { AddMember(m); };
    auto teacher = [this](const proto::MemberInfo& m) {
        if (!(m.rights & proto::kRightTeacher)) return;
        if (const UserNode* node = FindMemberById(m.user_id)) SetTeacherName(node->name);
    };
    auto count_in = [this](const proto::MemberInfo&) { CountIn(); };
    router.On<UserEnter>(Step::kRoster, add);
    router.On<UserEnter>(Step::kTeacherName, teacher);
    router.On<UserEnter>(Step::kMemberCount, count_in);
    router.On<UserPresent>(Step::kRoster, add);
    router.On<UserPresent>(Step::kTeacherName, teacher);
    router.On<UserPresent>(Step::kMemberCount, count_in);
    router.On<UserLeave>(Step::kMemberCount, [this](const UserLeave&) { CountOut(); });
    router.On<UserLeave>(Step::kRoster, [this](const UserLeave& m) { RemoveMember(m.user_id); });
}

void RoomSession::SetOwnIds(uint32_t user_id, uint32_t room_id) {
    own_user_id_ = user_id;
    own_room_id_ = room_id;
}

std::string RoomSession::ReadName(const char* field, size_t size) const {
    if (read_name_) return read_name_(field, size);
    // A name that fills the whole field has no terminator; strnlen stops at size.
    return std::string(field, strnlen(field, size));
}

const UserNode* RoomSession::AddOwnMember(const proto::LoginResult& login) {
    auto node = std::make_unique<UserNode>();
    node->info.user_id = own_user_id_;
    node->info.rights = login.rights;
    node->info.video_bits = 16;
    // A longer name is cut to leave the field's last byte for the terminator.
    const size_t n = std::min(login.name.size(), sizeof node->info.name - 1);
    std::memcpy(node->info.name, login.name.data(), n);
    node->name = ReadName(node->info.name, sizeof node->info.name);
    const UserNode* added = roster_.Add(std::move(node), true);
    Notify(SessionChange::kMembers, own_user_id_);
    return added;
}

const UserNode* RoomSession::AddMember(const proto::MemberInfo& info) {
    auto node = std::make_unique<UserNode>();
    node->info = info;
    // State bits are not taken from the message; a member starts with none set.
    node->info.state = 0;
    node->name = ReadName(info.name, sizeof info.name);
    const UserNode* added = roster_.Add(std::move(node), false);
    Notify(SessionChange::kMembers, info.user_id);
    return added;
}

bool RoomSession::RemoveMember(uint32_t user_id) {
    const UserNode* node = roster_.FindMemberById(user_id);
    // Read before the removal, after which node must not be used.
    const bool teacher = node && (node->info.rights & proto::kRightTeacher) != 0;
    if (!roster_.Remove(user_id)) return false;
    Notify(SessionChange::kMembers, user_id);
    // The status bar names a teacher who is present: another one that stays, else nobody.
    if (teacher) {
        std::string name;
        for (const auto& other : roster_.Nodes())
            if (other->info.rights & proto::kRightTeacher) {
                name = other->name;
                break;
            }
        // With teachers A and B present and B's name shown, A's leaving finds B and sends no name
        // notice.
        if (name != teacher_name_) SetTeacherName(std::move(name));
    }
    return true;
}

void RoomSession::LeaveRoom() {
    roster_.ClearMemberList();
    member_count_ = 0;
    teacher_name_.clear();
    // Members, count and name are cleared before the first notice, so a watcher told of kRoomLeft
    // already reads an empty room.
    Notify(SessionChange::kRoomLeft);
    Notify(SessionChange::kMembers);
    Notify(SessionChange::kMemberCount);
    Notify(SessionChange::kTeacherName);
}

bool RoomSession::OwnHoldsAny(uint32_t rights_mask) const {
    const UserNode* own = roster_.Own();
    return own && (own->info.rights & rights_mask) != 0;
}

bool RoomSession::SetMemberState(uint32_t user_id, uint32_t bits, bool on) {
    UserNode* node = roster_.Edit(user_id);
    if (!node) return false;
    if (on)
        node->info.state |= bits;
    else
        node->info.state &= ~bits;
    Notify(SessionChange::kMemberUpdated, user_id);
    return true;
}

bool RoomSession::SetMemberVideo(const proto::VideoStreamInfo& stream) {
    UserNode* node = roster_.Edit(stream.user_id);
    if (!node) return false;
    node->info.video_fourcc = stream.fourcc;
    node->info.video_width = stream.width;
    node->info.video_height = stream.height;
    node->info.video_bits = stream.bits;
    // A camera that stopped is watched no longer.
    if (stream.fourcc == 0) node->info.state &= ~kMemberWatched;
    Notify(SessionChange::kMemberUpdated, stream.user_id);
    return true;
}

// The mask may hold several bits: rights 6 with mask 3 become 7 when granted and 4 when withdrawn.
// The notice goes out even if no bit changed.
bool RoomSession::ChangeMemberRights(uint32_t user_id, uint32_t mask, bool grant) {
    UserNode* node = roster_.Edit(user_id);
    if (!node) return false;
    if (grant)
        node->info.rights |= mask;
    else
        node->info.rights &= ~mask;
    Notify(SessionChange::kMemberUpdated, user_id);
    return true;
}

void RoomSession::CountIn() {
    ++member_count_;
    Notify(SessionChange::kMemberCount);
}

// In a leave this step precedes the roster's removal, so a watcher told of the new count can still
// look the leaver up.
void RoomSession::CountOut() {
    // Never below zero: a leave the relay reports twice does not count twice.
    if (member_count_ > 0) --member_count_;
    Notify(SessionChange::kMemberCount);
}

void RoomSession::SetTeacherName(std::string name) {
    teacher_name_ = std::move(name);
    Notify(SessionChange::kTeacherName);
}

void RoomSession::SetTeacherControl(bool on) {
    if (teacher_control_ == on) return;
    teacher_control_ = on;
    Notify(SessionChange::kTeacherControl);
}

// The returned object must be kept: dropping it ends the registration at once. Ids only rise and
// new watchers go to the back, which keeps the list sorted as Notify needs.
SessionWatch RoomSession::Watch(std::function<void(const SessionNotice&)> notice) const {
    if (!notice) return {};
    const int id = watchers_->next_id++;
    watchers_->list.push_back({id, std::move(notice)});
    return SessionWatch(watchers_, id);
}

void RoomSession::Notify(SessionChange change, uint32_t user_id) {
    const SessionNotice notice{change, user_id};
    // A watcher may end its own or another's registration, or start one, while it is told: each
    // step finds the next watcher after the one told last (the list keeps the rising order of
    // the ids), and one that started during the round is not told. Nothing is allocated: a
    // large room's members each bring a notice.
    const int end = watchers_->next_id;
    int told = -1;
    for (;;) {
        auto& list = watchers_->list;
        auto it =
            std::find_if(list.begin(), list.end(), [told](const auto& w) { return w.id > told; });
        // With ids 1 and 2 at the start, end is 3: a watcher added meanwhile gets id 3 and stops
        // the loop.
        if (it == list.end() || it->id >= end) return;
        told = it->id;
        auto call = it->notice;  // the registration may end during the call
        call(notice);
    }
}
