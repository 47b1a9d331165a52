// The member list's records: one node per member of the room, the own member included, with
// the row that shows it. The teacher always has row 0 (without a teacher that row shows a
// placeholder); every other member gets the next row in order of arrival. Only the
// user-interface thread reads or changes them: the link's handlers reach them through posted
// copies of their messages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "relay/memberrecord.h"

// The member's state word (MemberInfo's state field), this client's own, never sent.
inline constexpr uint32_t kMemberSpeaking = 1;
inline constexpr uint32_t kMemberWatched = 2;
inline constexpr uint32_t kMemberHandRaised = 0x20;

struct UserNode {
    int32_t row = -1;  // -1 until shown
    MemberInfo info{};
    std::string name;  // the wire name as UTF-8, as shown and as found by name
};

// A node for a member the relay reported, its state word cleared.
std::unique_ptr<UserNode> MakeUserNode(const MemberInfo& info, int lang_index);

class MemberRoster {
public:
    // Takes the node and gives it its row; a member who may speak starts with the speaking bit.
    UserNode* Add(std::unique_ptr<UserNode> node, bool own);
    // Frees the member's node; the rows below a removed student's move up by one (row 0 never
    // moves). False for an unknown user id.
    bool Remove(uint32_t user_id);
    void Clear();

    UserNode* FindById(uint32_t user_id) const;
    // Exact, case-sensitive.
    UserNode* FindByName(std::string_view name) const;
    UserNode* FindByRow(int32_t row) const;
    UserNode* Own() const { return own_; }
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
    UserNode* own_ = nullptr;
    bool teacher_present_ = false;
    int32_t rows_ = 1;
};

// What the room window needs of the member list panel.
class MemberListPanel {
public:
    // The own node (own) or another member's; the panel owns the node from here.
    virtual void OnMemberAdd(std::unique_ptr<UserNode> node, bool own) = 0;
    virtual void OnMemberRemove(uint32_t user_id) = 0;
    // Frees every node; only the placeholder row stays.
    virtual void ClearMemberList() = 0;
    virtual const MemberRoster& Members() const = 0;

protected:
    ~MemberListPanel() = default;
};
