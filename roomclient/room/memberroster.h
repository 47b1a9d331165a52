// The room's members as the room client keeps them: one node per member, the own member
// included, with the row of the member list that shows it. The teacher always has row 0
// (without a teacher that row shows a placeholder); every other member gets the next row in
// order of arrival. Only the user-interface thread reads or changes them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "proto/memberrecord.h"

// The member's state word (MemberInfo's state field), this client's own, never sent.
inline constexpr uint32_t kMemberSpeaking = 1;
inline constexpr uint32_t kMemberWatched = 2;
inline constexpr uint32_t kMemberHandRaised = 0x20;
// The own member only: the own camera is on; capture devices exist (the camera cell shows it).
inline constexpr uint32_t kMemberCameraOn = 0x40;
inline constexpr uint32_t kMemberCameraReady = 0x80;

struct UserNode {
    int32_t row = -1;  // -1 until shown
    proto::MemberInfo info{};
    std::string name;  // the wire name as UTF-8, as shown and as found by name
};

class MemberRoster {
public:
    // Takes the node and gives it its row; a member who may speak starts with the speaking bit.
    const UserNode* Add(std::unique_ptr<UserNode> node, bool own);
    // Frees the member's node; the rows below a removed student's move up by one (row 0 never
    // moves). False for an unknown user id.
    bool Remove(uint32_t user_id);
    void ClearMemberList();

    // The member's node to change in place (its row stays); null for an unknown user id.
    UserNode* Edit(uint32_t user_id);

    const UserNode* FindMemberById(uint32_t user_id) const;
    // Exact, case-sensitive.
    const UserNode* FindMemberByName(std::string_view name) const;
    const UserNode* FindMemberByRow(int32_t row) const;
    const UserNode* Own() const { return own_; }
    bool OwnIsTeacher() const;
    // A member with the teacher right holds row 0.
    bool TeacherPresent() const { return teacher_present_; }
    size_t size() const { return nodes_.size(); }
    // Rows of the list, row 0 included.
    int32_t RowCount() const { return rows_; }
    // In order of arrival.
    const std::vector<std::unique_ptr<UserNode>>& Nodes() const { return nodes_; }

private:
    std::vector<std::unique_ptr<UserNode>> nodes_;
    // The first node of each user id, so that a large room finds its members quickly.
    std::unordered_map<uint32_t, UserNode*> by_id_;
    UserNode* own_ = nullptr;
    bool teacher_present_ = false;
    int32_t rows_ = 1;
};
