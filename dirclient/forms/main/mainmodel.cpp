/*
 * Keeps the organisation tree and the meeting tree in step with the department, user and meeting
 * lists. An added or changed entry leads to a query; the trees themselves change when a list
 * reports complete, which rebuilds the tree, or when an entry is deleted. Records and trees are
 * tied by the node number held in the record, where 0 means not placed, so nodes that go away must
 * be wiped from the records too. Departments are placed before users, because a user's parent node
 * is read from its department.
 */
#include "dirclient/forms/main/mainmodel.h"

#include "platform/paths.h"
#include "platform/profile.h"

namespace dirclient {

// The three functions hold a reference to the service, so it must outlive the returned object and
// its copies.
MainRequests MainRequests::Through(DirService& service) {
    MainRequests r;
    r.departs = [&service](const proto::QueryDepartsRequest& q) { return service.Send(q); };
    r.users = [&service](const proto::QueryUsersRequest& q) { return service.Send(q); };
    r.meetings = [&service](const proto::QueryMeetingsRequest& q) { return service.Send(q); };
    return r;
}

MainModel::MainModel(DirLists& lists, std::function<LoginValues()> login, MainRequests requests,
                     TreeSink& org, TreeSink& meetings, std::string meeting_root_text)
    : lists_(lists),
      login_(std::move(login)),
      requests_(std::move(requests)),
      org_(&org, ids_),
      meetings_(&meetings, ids_),
      meeting_root_text_(std::move(meeting_root_text)) {}

// Deleting a department's node takes the nodes below it along, which may belong to other
// departments and to users; a record keeping such a number would point at nothing.
void MainModel::ForgetNodes(const std::vector<NodeId>& gone) {
    const NodeSet set(gone.begin(), gone.end());
    dirclient::ForgetNodes(lists_.departs, set, &DepartRecord::node);
    dirclient::ForgetNodes(lists_.users, set, &UserRecord::node);
    dirclient::ForgetNodes(lists_.meetings, set, &MeetingRecord::node);
}

void MainModel::OnDepartEvent(uint32_t code, uint32_t id) {
    const uint32_t company = login_().company_id;
    switch (code) {
        case kListAdded:
        case kListChanged:
            if (requests_.departs) requests_.departs(proto::QueryDepartsRequest{company, id});
            break;
        case kListComplete: RebuildOrgTree(); break;
        case kListDeleted: {
            NodeId node = 0;
            {
                // The node number is copied before Remove, since the record may not be used
                // afterwards, and the lock ends with this block, before the tree is touched.
                auto lock = lists_.departs.Lock();
                DepartRecord* r = lists_.departs.Find(id, company);
                if (!r) return;
                node = r->node;
                lists_.departs.Remove(id, company);
            }
            if (node) ForgetNodes(org_.Delete(node));
            break;
        }
        case kListEmptied: {
            // Clearing the tree removes the user nodes as well, although the user list stays, so
            // the user records must drop their numbers here.
            org_.Clear();
            auto lock = lists_.users.Lock();
            for (const auto& r : lists_.users.records()) r->node = 0;
            break;
        }
        default: break;
    }
}

void MainModel::OnUserEvent(uint32_t code, uint32_t id) {
    const uint32_t company = login_().company_id;
    switch (code) {
        case kListAdded:
        case kListChanged:
            if (requests_.users) requests_.users(proto::QueryUsersRequest{id, company, 0});
            break;
        case kListComplete: RebuildOrgTree(); break;
        case kListDeleted: {
            NodeId node = 0;
            {
                auto lock = lists_.users.Lock();
                UserRecord* r = lists_.users.Find(id, company);
                if (!r) return;
                node = r->node;
                lists_.users.Remove(id, company);
            }
            if (node) ForgetNodes(org_.Delete(node));
            break;
        }
        default: break;  // a user list error leaves the tree until the next rebuild
    }
}

void MainModel::OnMeetingEvent(uint32_t code, uint32_t id) {
    const uint32_t company = login_().company_id;
    switch (code) {
        case kListAdded:
        case kListChanged:
            if (requests_.meetings) requests_.meetings(proto::QueryMeetingsRequest{id, 0, company});
            break;
        case kListComplete: RebuildMeetingTree(); break;
        case kListDeleted: {
            NodeId node = 0;
            {
                auto lock = lists_.meetings.Lock();
                MeetingRecord* r = lists_.meetings.Find(id, company);
                if (!r) return;
                node = r->node;
                lists_.meetings.Remove(id, company);
            }
            // Meeting nodes stand directly under the root with nothing below them, so no other
            // record can hold a number that goes away here.
            if (node) meetings_.Delete(node);
            break;
        }
        default: break;
    }
}

// The order matters: the department nodes must exist before AddUserNode looks them up.
void MainModel::RebuildOrgTree() {
    org_.Clear();
    BuildOrgTree();
    const LoginValues login = login_();
    auto lock = lists_.users.Lock();
    for (const auto& r : lists_.users.records()) {
        // The old number belongs to the cleared tree. Left in place, it would make AddUserNode try
        // to delete that node.
        r->node = 0;
        AddUserNode(*r, login);
    }
    lock.unlock();
    org_.ExpandAll();
}

void MainModel::BuildOrgTree() {
    const uint32_t company = login_().company_id;
    auto lock = lists_.departs.Lock();
    // Nodes of the cleared tree are gone.
    for (const auto& r : lists_.departs.records()) r->node = 0;
    PlaceDepartsByLevel(lists_.departs.records(),
                        [&](DepartRecord& r) { AddDepartNode(r, company); });
    lock.unlock();
    org_.ExpandAll();
}

// Called with the department lock held.
void MainModel::AddDepartNode(DepartRecord& r, uint32_t company_id) {
    // Placing goes level by level, so a parent already has its node here. A department without a
    // parent record is added under node 0, the top level.
    const DepartRecord* parent = lists_.departs.Find(r.parent_id, company_id);
    r.node = org_.Add(parent ? parent->node : 0, r.name, kPicCollapsed);
    lists_.departs.Enter(&r);
}

// Called with the user lock held; takes the department lock inside it.
void MainModel::AddUserNode(UserRecord& r, const LoginValues& login) {
    if (r.node) {
        org_.Delete(r.node);  // a user's node has nothing below it
        r.node = 0;
    }
    // The callback runs while the user lock is held, so it should be short and leave the user list
    // alone.
    if (r.id == login.user_id && on_own_name) on_own_name(r.display_name);
    const NodeId depart =
        DepartNode(lists_.departs, r.depart_id, login.company_id, &DepartRecord::node);
    // A sex of 0 gives kPicMale, and any other value gives the picture after it.
    r.node = org_.Add(depart, r.display_name, kPicMale + (r.sex ? 1 : 0));
    lists_.users.Enter(&r);
}

void MainModel::RebuildMeetingTree() {
    meetings_.Clear();
    // The root gets a new node at every rebuild, so it has to be stored before the meetings are
    // added under it.
    meeting_root_ = meetings_.Add(0, meeting_root_text_, kPicCollapsed);
    {
        auto lock = lists_.meetings.Lock();
        for (const auto& r : lists_.meetings.records()) AddMeetingNode(*r);
    }
    meetings_.ExpandAll();
}

// Called with the meeting lock held.
void MainModel::AddMeetingNode(MeetingRecord& r) {
    const bool locked = r.flags & proto::kMeetingHasPassword;
    r.node = meetings_.Add(meeting_root_, r.name, locked ? kPicMeetingLocked : kPicMeeting);
    lists_.meetings.Enter(&r);
}

bool MainModel::FindUserByNode(NodeId node, UserRecord* user, DepartRecord* depart,
                               bool* has_depart) {
    // Node 0 marks records that have no place in the tree, so searching for it would match any of
    // them.
    if (!node) return false;
    uint32_t depart_id = 0;
    {
        auto lock = lists_.users.Lock();
        const UserRecord* found = nullptr;
        for (const auto& r : lists_.users.records())
            if (r->node == node) found = r.get();
        if (!found) return false;
        if (user) *user = *found;
        depart_id = found->depart_id;
    }
    bool have = false;
    {
        // The user lock is already released, so the two locks are not nested. If the department is
        // gone by now, the call still succeeds and has_depart is false.
        auto lock = lists_.departs.Lock();
        for (const auto& r : lists_.departs.records()) {
            if (r->id == depart_id) {
                if (depart) *depart = *r;
                have = true;
                break;
            }
        }
    }
    if (has_depart) *has_depart = have;
    return true;
}

bool MainModel::FindMeetingByNode(NodeId node, MeetingRecord* meeting) {
    if (!node) return false;
    auto lock = lists_.meetings.Lock();
    for (const auto& r : lists_.meetings.records()) {
        if (r->node == node) {
            if (meeting) *meeting = *r;
            return true;
        }
    }
    return false;
}

void MainModel::OnExpanded(NodeId node, bool expanded) {
    // Only a node with something below it opens and closes; a user or meeting keeps its picture.
    NodeTree& tree = org_.Holds(node) ? org_ : meetings_;
    if (tree.HasChildren(node)) tree.SetPicture(node, expanded ? kPicExpanded : kPicCollapsed);
}

// With tipclose 0, closetray 1 gives answer 0 (to the tray) and closetray 0 gives answer 1 (exit).
// With any other tipclose the prompt decides, and closetray just sets its starting choice.
CloseChoice DecideClose(int32_t tipclose, int32_t closetray) {
    CloseChoice c;
    c.tray_default = closetray != 0;
    if (tipclose == 0) {
        c.answer = closetray != 0 ? 0 : 1;
    } else {
        c.prompt = true;
    }
    return c;
}

CloseChoice ReadCloseChoice(const std::string& program_dir) {
    // With no settings stored, both values default to 1, so the prompt appears with the tray
    // preselected.
    const std::string path = JoinPath(program_dir, "pv_meeting.txt");
    return DecideClose(ProfileGetInt("set", "tipclose", 1, path),
                       ProfileGetInt("set", "closetray", 1, path));
}

}  // namespace dirclient
