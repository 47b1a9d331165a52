// The room state that several panels share: the members (the own member among them), the own
// rights, teacher control, the member count and the teacher's name. Panels read it and watch it
// for changes; it changes only through its own calls, from the router's steps and the room
// flows. No panel keeps a pointer into it: a node found here is valid only until the next
// change. Everything runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "proto/linkmessages.h"
#include "roomclient/room/memberroster.h"

class RoomRouter;

enum class SessionChange : uint8_t {
    kRoomLeft,        // the room was left (the relay lost the room server); the others follow
    kMembers,         // a member came or went, or the room was left (user_id 0)
    kMemberUpdated,   // a member's rights, state or video format changed
    kMemberCount,
    kTeacherName,
    kTeacherControl,
};

struct SessionNotice {
    SessionChange change;
    uint32_t user_id = 0;  // the member concerned, where there is one
};

// The watchers of a session (shared with their registrations, so that either may go first).
struct SessionWatchers {
    struct Watcher {
        int id;
        std::function<void(const SessionNotice&)> notice;
    };
    std::vector<Watcher> list;
    int next_id = 1;
};

// A watcher's registration; it ends with this object.
class SessionWatch {
public:
    SessionWatch() = default;
    SessionWatch(SessionWatch&& other) noexcept = default;
    SessionWatch& operator=(SessionWatch&& other) noexcept;
    SessionWatch(const SessionWatch&) = delete;
    SessionWatch& operator=(const SessionWatch&) = delete;
    ~SessionWatch() { End(); }
    void End();

private:
    friend class RoomSession;
    SessionWatch(std::weak_ptr<SessionWatchers> watchers, int id)
        : watchers_(std::move(watchers)), id_(id) {}
    std::weak_ptr<SessionWatchers> watchers_;
    int id_ = 0;
};

class RoomSession {
public:
    // Turns a name field of the wire into UTF-8 (from the wire code page); without one the bytes
    // are taken as they are.
    using NameReader = std::function<std::string(const char* field, size_t size)>;
    explicit RoomSession(NameReader read_name = {});
    RoomSession(const RoomSession&) = delete;
    RoomSession& operator=(const RoomSession&) = delete;
    ~RoomSession();

    // Registers the session's steps of the shared messages (the members, their count and the
    // teacher's name) with the router.
    void Wire(RoomRouter& router);

    // The launch's user and room.
    void SetOwnIds(uint32_t user_id, uint32_t room_id);
    uint32_t OwnUserId() const { return own_user_id_; }
    uint32_t OwnRoomId() const { return own_room_id_; }

    // ---- the members
    // The own member from an accepted login; another member from UserEnter or UserPresent.
    const UserNode* AddOwnMember(const proto::LoginResult& login);
    const UserNode* AddMember(const proto::MemberInfo& info);
    bool RemoveMember(uint32_t user_id);
    // The room was left (the relay lost the room server): no members, no count, no teacher.
    // Teacher control stays as it was.
    void LeaveRoom();

    const UserNode* FindMemberById(uint32_t user_id) const {
        return roster_.FindMemberById(user_id);
    }
    const UserNode* FindMemberByName(std::string_view name) const {
        return roster_.FindMemberByName(name);
    }
    const UserNode* FindMemberByRow(int32_t row) const { return roster_.FindMemberByRow(row); }
    const UserNode* Own() const { return roster_.Own(); }
    const MemberRoster& Members() const { return roster_; }
    bool TeacherPresent() const { return roster_.TeacherPresent(); }

    // ---- the own rights
    bool IsOwnTeacher() const { return roster_.OwnIsTeacher(); }
    // The own member exists and holds a bit of the mask.
    bool OwnHoldsAny(uint32_t rights_mask) const;

    // ---- a member's own bits and rights (the room flows and the member list)
    // Sets or clears bits of the member's state word; false for an unknown member.
    bool SetMemberState(uint32_t user_id, uint32_t bits, bool on);
    bool SetMemberVideo(const proto::VideoStreamInfo& stream);
    // Grants or withdraws the mask's rights; false for an unknown member.
    bool ChangeMemberRights(uint32_t user_id, uint32_t mask, bool grant);

    // ---- the status bar's counts and teacher control
    int32_t MemberCount() const { return member_count_; }
    void CountIn();
    void CountOut();
    const std::string& TeacherName() const { return teacher_name_; }
    void SetTeacherName(std::string name);
    // While on, the view commands of a member who is not the teacher are refused.
    bool TeacherControlOn() const { return teacher_control_; }
    void SetTeacherControl(bool on);

    // Calls `notice` after every change, in the order the changes happen, until the returned
    // registration ends. Watchers are told in the order they registered.
    [[nodiscard]] SessionWatch Watch(std::function<void(const SessionNotice&)> notice) const;

private:
    void Notify(SessionChange change, uint32_t user_id = 0);
    std::string ReadName(const char* field, size_t size) const;

    NameReader read_name_;
    uint32_t own_user_id_ = 0;
    uint32_t own_room_id_ = 0;
    MemberRoster roster_;
    int32_t member_count_ = 0;
    std::string teacher_name_;
    bool teacher_control_ = false;
    std::shared_ptr<SessionWatchers> watchers_ = std::make_shared<SessionWatchers>();
};
