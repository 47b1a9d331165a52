// What the three management models share: text limits, lookups, the trees.
#include "dirclient/forms/admin/managemodel.h"

#include "common/codepage.h"

namespace dirclient {

namespace {

// Only code 1 gives the female picture; 0 and unknown codes give the male one.
int UserPicture(uint8_t sex) { return sex == 1 ? kPicFemale : kPicMale; }

}  // namespace

size_t WireBytes(std::string_view utf8) { return Utf8ToWire(utf8).size(); }

// Converts one character at a time and adds up its wire bytes, so the cut never splits a
// character. With a limit of 65 and characters of two wire bytes each, 32 fit (64 bytes); the next
// would make 66 and is left out whole.
std::string CutToWireBytes(std::string_view utf8, size_t max_bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    size_t at = 0, used = 0;
    while (at < utf8.size()) {
        size_t n = Utf8SequenceLength(p + at, utf8.size() - at);
        size_t bytes = Utf8ToWire(utf8.substr(at, n)).size();
        // Stops at the first character that does not fit, even if a later, shorter one would,
        // because the result must be a plain start of the text.
        if (used + bytes > max_bytes) break;
        used += bytes;
        at += n;
    }
    return std::string(utf8.substr(0, at));
}

ManageShared::ManageShared(AdminModel& console, PromptSink& prompts, TreeSink* tree_org,
                           TreeSink* tree_user, TextFn text)
    : console_(console),
      prompts_(prompts),
      text_(std::move(text)),
      org_(tree_org, ids_),
      user_(tree_user, ids_) {}

std::string ManageShared::Placeholder(uint32_t length) const {
    // A stored length from the server is shown, not trusted to be small.
    return std::string(length > 64 ? 64 : length, '*');
}

// ---- Lookups ------------------------------------------------------------------------------

std::optional<DepartRecord> ManageShared::FindDepart(uint32_t id) const {
    auto lock = departs().Lock();
    const DepartRecord* r = departs().Find(id, company_id());
    // The copy is made while the lock is held, so the caller may keep it after the record changes
    // or goes.
    return r ? std::optional<DepartRecord>(*r) : std::nullopt;
}

std::optional<UserRecord> ManageShared::FindUser(uint32_t id) const {
    auto lock = users().Lock();
    const UserRecord* r = users().Find(id, company_id());
    return r ? std::optional<UserRecord>(*r) : std::nullopt;
}

std::optional<MeetingRecord> ManageShared::FindMeeting(uint32_t id) const {
    auto lock = meetings().Lock();
    const MeetingRecord* r = meetings().Find(id, company_id());
    return r ? std::optional<MeetingRecord>(*r) : std::nullopt;
}

// ---- Trees --------------------------------------------------------------------------------

// With the user lock held; takes the department lock.
void ManageShared::PlaceUserNode(UserRecord& u) {
    // A user who already has a node loses it first, so a change of department moves the node
    // instead of leaving a second one behind.
    if (u.node) {
        DeleteUserNode(u.node);
        u.node = 0;
    }
    // A department has two nodes: node in Tree_Org and node2 in Tree_User. Users hang under node2.
    const NodeId depart = DepartNode(departs(), u.depart_id, u.company_id, &DepartRecord::node2);
    u.node = user_.Add(depart, u.user_name, UserPicture(u.sex));
    user_of_node_[u.node] = u.id;
    users().Enter(&u);
}

void ManageShared::RenameUserNode(const UserRecord& u) {
    user_.SetText(u.node, u.user_name, UserPicture(u.sex));
}

void ManageShared::DeleteUserNode(NodeId node) {
    // Delete() reports the ids it removed; each must leave the map too, or UserOfNode() would
    // still answer for it.
    for (NodeId n : user_.Delete(node)) user_of_node_.erase(n);
}

void ManageShared::ClearTrees() {
    org_.Clear();
    user_.Clear();
    user_of_node_.clear();
    {
        // The inner block releases the user lock before the department lock is taken.
        auto lock = users().Lock();
        for (const auto& r : users().records()) r->node = 0;
    }
    auto lock = departs().Lock();
    for (const auto& r : departs().records()) r->node = r->node2 = 0;
}

void ManageShared::ForgetNodes(const std::vector<NodeId>& gone) {
    if (gone.empty()) return;
    // Both trees draw their ids from the one ids_, so a single set serves for node and node2
    // alike.
    const NodeSet set(gone.begin(), gone.end());
    for (NodeId n : gone) user_of_node_.erase(n);
    dirclient::ForgetNodes(users(), set, &UserRecord::node);
    dirclient::ForgetNodes(departs(), set, &DepartRecord::node, &DepartRecord::node2);
}

void ManageShared::DropRetired(const AdminRetired& retired) {
    // Collects the removed ids from both trees and clears them from the records in one pass at the
    // end, which also reaches records still in the stores.
    std::vector<NodeId> gone;
    auto drop = [&](NodeTree& tree, NodeId node) {
        std::vector<NodeId> g = tree.Delete(node);
        gone.insert(gone.end(), g.begin(), g.end());
    };
    for (const auto& d : retired.departs) {
        if (d->node) drop(org_, d->node);
        if (d->node2) drop(user_, d->node2);
    }
    for (const auto& u : retired.users)
        if (u->node) drop(user_, u->node);
    ForgetNodes(gone);
}

uint32_t ManageShared::UserOfNode(NodeId node) const {
    auto it = user_of_node_.find(node);
    return it == user_of_node_.end() ? 0 : it->second;
}

}  // namespace dirclient
