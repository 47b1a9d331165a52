#include "roomclient/panels/memberlist/memberlistmodel.h"

MemberListModel::MemberListModel(const RoomSession& room, RoomSender& out)
    : room_(room), out_(out) {
    watch_ = room_.Watch([this](const SessionNotice& n) { OnNotice(n); });
}

std::vector<const UserNode*> MemberListModel::Rows() const {
    const MemberRoster& members = room_.Members();
    std::vector<const UserNode*> rows(static_cast<size_t>(members.RowCount()), nullptr);
    // In order of arrival, so that of two teachers the later one holds row 0.
    for (const auto& node : members.Nodes())
        if (node->row >= 0 && node->row < members.RowCount())
            rows[static_cast<size_t>(node->row)] = node.get();
    return rows;
}

void MemberListModel::OnNotice(const SessionNotice& notice) {
    if (notice.change != SessionChange::kMembers && notice.change != SessionChange::kMemberUpdated)
        return;
    if (on_rows) on_rows();
}
