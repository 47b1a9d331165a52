/*
 * Owns the room's member nodes in order of arrival and keeps an index by user id, the own member
 * and the row numbers in step with them. Adding and removing change all of these together, because
 * the index and own_ hold bare pointers to nodes that the vector owns. Look-ups by id go through
 * the index; those by name or row scan the nodes and give the earliest match.
 */
#include "roomclient/room/memberroster.h"

#include <algorithm>

#include "proto/values.h"

const UserNode* MemberRoster::Add(std::unique_ptr<UserNode> node, bool own) {
    if (!node) return nullptr;
    if (node->info.rights & proto::kRightTeacher) {
        teacher_present_ = true;
        node->row = 0;
    } else {
        // rows_ starts at 1, so the first student gets row 1 and rows_ becomes 2; a teacher uses
        // up no row.
        node->row = rows_++;
    }
    if (node->info.rights & proto::kRightSpeak) node->info.state |= kMemberSpeaking;
    UserNode* added = node.get();
    // emplace leaves an existing entry alone, so for a repeated id the index keeps the earlier
    // node, the same one Remove finds first.
    by_id_.emplace(added->info.user_id, added);
    nodes_.push_back(std::move(node));
    if (own) own_ = added;
    return added;
}

bool MemberRoster::Remove(uint32_t user_id) {
    auto it = std::find_if(nodes_.begin(), nodes_.end(),
                           [user_id](const auto& n) { return n->info.user_id == user_id; });
    if (it == nodes_.end()) return false;
    // The row decides, not the rights: they may have changed since the member came.
    const int32_t row = (*it)->row;
    if (own_ == it->get()) own_ = nullptr;
    nodes_.erase(it);
    // Another node of the same id (a member reported twice) is found from now on.
    by_id_.erase(user_id);
    for (const auto& n : nodes_)
        if (n->info.user_id == user_id) {
            by_id_.emplace(user_id, n.get());
            break;
        }
    if (row == 0) {
        // A second teacher still holds row 0.
        teacher_present_ = std::any_of(nodes_.begin(), nodes_.end(),
                                       [](const auto& n) { return n->row == 0; });
        return true;
    }
    --rows_;
    // With rows 1, 2 and 3 and row 2 removed, 3 becomes 2 and the next student gets 3.
    for (auto& n : nodes_)
        if (n->row > row) --n->row;
    return true;
}

void MemberRoster::ClearMemberList() {
    nodes_.clear();
    by_id_.clear();
    own_ = nullptr;
    teacher_present_ = false;
    rows_ = 1;
}

UserNode* MemberRoster::Edit(uint32_t user_id) {
    const auto it = by_id_.find(user_id);
    return it == by_id_.end() ? nullptr : it->second;
}

const UserNode* MemberRoster::FindMemberById(uint32_t user_id) const {
    const auto it = by_id_.find(user_id);
    return it == by_id_.end() ? nullptr : it->second;
}

const UserNode* MemberRoster::FindMemberByName(std::string_view name) const {
    for (const auto& n : nodes_)
        if (n->name == name) return n.get();
    return nullptr;
}

const UserNode* MemberRoster::FindMemberByRow(int32_t row) const {
    for (const auto& n : nodes_)
        if (n->row == row) return n.get();
    return nullptr;
}

bool MemberRoster::OwnIsTeacher() const {
    return own_ && (own_->info.rights & proto::kRightTeacher) != 0;
}
