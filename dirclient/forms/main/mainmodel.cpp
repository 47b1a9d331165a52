#include "dirclient/forms/main/mainmodel.h"

#include <algorithm>
#include <unordered_set>

#include "platform/paths.h"
#include "platform/profile.h"

namespace dirclient {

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
      org_{org, {}, {}},
      meetings_{meetings, {}, {}},
      meeting_root_text_(std::move(meeting_root_text)) {}

NodeId MainModel::NewNode(Tree& tree, NodeId parent, const std::string& text, int picture) {
    NodeId node = ++next_node_;
    tree.parent[node] = parent;
    tree.children[parent].push_back(node);
    tree.sink.AddNode(node, parent, text, picture);
    return node;
}

std::vector<NodeId> MainModel::DeleteNode(Tree& tree, NodeId node) {
    std::vector<NodeId> gone;
    auto at = tree.parent.find(node);
    if (at == tree.parent.end()) return gone;
    auto& siblings = tree.children[at->second];
    siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
    tree.sink.DeleteNode(node);
    // Iterative: a deep tree does not deepen the stack.
    std::vector<NodeId> todo{node};
    while (!todo.empty()) {
        NodeId n = todo.back();
        todo.pop_back();
        gone.push_back(n);
        tree.parent.erase(n);
        auto kids = tree.children.find(n);
        if (kids != tree.children.end()) {
            todo.insert(todo.end(), kids->second.begin(), kids->second.end());
            tree.children.erase(kids);
        }
    }
    return gone;
}

void MainModel::ClearTree(Tree& tree) {
    tree.sink.Clear();
    tree.parent.clear();
    tree.children.clear();
}

void MainModel::ForgetNodes(const std::vector<NodeId>& gone) {
    if (gone.empty()) return;
    std::unordered_set<NodeId> set(gone.begin(), gone.end());
    {
        auto lock = lists_.departs.Lock();
        for (const auto& r : lists_.departs.records())
            if (set.count(r->node)) r->node = 0;
    }
    {
        auto lock = lists_.users.Lock();
        for (const auto& r : lists_.users.records())
            if (set.count(r->node)) r->node = 0;
    }
    {
        auto lock = lists_.meetings.Lock();
        for (const auto& r : lists_.meetings.records())
            if (set.count(r->node)) r->node = 0;
    }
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
                auto lock = lists_.departs.Lock();
                DepartRecord* r = lists_.departs.Find(id, company);
                if (!r) return;
                node = r->node;
                lists_.departs.Remove(id, company);
            }
            if (node) ForgetNodes(DeleteNode(org_, node));
            break;
        }
        case kListEmptied: {
            ClearTree(org_);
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
            if (node) ForgetNodes(DeleteNode(org_, node));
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
            if (node) DeleteNode(meetings_, node);
            break;
        }
        default: break;
    }
}

void MainModel::RebuildOrgTree() {
    ClearTree(org_);
    BuildOrgTree();
    const LoginValues login = login_();
    auto lock = lists_.users.Lock();
    for (const auto& r : lists_.users.records()) {
        r->node = 0;
        AddUserNode(*r, login);
    }
    lock.unlock();
    org_.sink.ExpandAll();
}

void MainModel::BuildOrgTree() {
    const uint32_t company = login_().company_id;
    auto lock = lists_.departs.Lock();
    // Nodes of the cleared tree are gone.
    for (const auto& r : lists_.departs.records()) r->node = 0;
    // Children by parent id, in list order: the same sibling order as walking the whole list
    // once per level, without its cost on a deep tree.
    std::unordered_map<uint32_t, std::vector<DepartRecord*>> by_parent;
    for (const auto& r : lists_.departs.records()) by_parent[r->parent_id].push_back(r.get());
    std::unordered_set<uint32_t> visited{0};
    std::unordered_set<const DepartRecord*> placed;
    std::vector<uint32_t> level{0};
    while (!level.empty()) {
        // Within a level, list order decides which department of a repeated id comes first.
        std::vector<DepartRecord*> batch;
        for (uint32_t parent : level) {
            auto it = by_parent.find(parent);
            if (it == by_parent.end()) continue;
            batch.insert(batch.end(), it->second.begin(), it->second.end());
        }
        std::vector<uint32_t> next;
        for (DepartRecord* r : batch) {
            if (!placed.insert(r).second) continue;
            AddDepartNode(*r, company);
            if (visited.insert(r->id).second) next.push_back(r->id);
        }
        level = std::move(next);
    }
    lock.unlock();
    org_.sink.ExpandAll();
}

// Called with the department lock held.
void MainModel::AddDepartNode(DepartRecord& r, uint32_t company_id) {
    DepartRecord* parent = lists_.departs.Find(r.parent_id, company_id);
    NodeId parent_node = parent ? parent->node : 0;
    if (parent_node && !org_.parent.count(parent_node)) parent_node = 0;
    r.node = NewNode(org_, parent_node, r.name, kPicCollapsed);
    lists_.departs.Enter(&r);
    if (parent_node) {
        org_.sink.Expand(parent_node);
        org_.sink.SetPicture(parent_node, kPicExpanded);
    }
}

// Called with the user lock held; takes the department lock inside it.
void MainModel::AddUserNode(UserRecord& r, const LoginValues& login) {
    if (r.node) {
        DeleteNode(org_, r.node);  // a user's node has nothing below it
        r.node = 0;
    }
    if (r.id == login.user_id && on_own_name) on_own_name(r.display_name);
    NodeId depart_node = 0;
    {
        auto lock = lists_.departs.Lock();
        DepartRecord* d = lists_.departs.Find(r.depart_id, login.company_id);
        if (d && d->node && org_.parent.count(d->node)) depart_node = d->node;
    }
    r.node = NewNode(org_, depart_node, r.display_name, kPicMale + (r.sex ? 1 : 0));
    lists_.users.Enter(&r);
    if (depart_node) {
        org_.sink.Expand(depart_node);
        org_.sink.SetPicture(depart_node, kPicExpanded);
    }
}

void MainModel::RebuildMeetingTree() {
    ClearTree(meetings_);
    meeting_root_ = NewNode(meetings_, 0, meeting_root_text_, kPicCollapsed);
    {
        auto lock = lists_.meetings.Lock();
        for (const auto& r : lists_.meetings.records()) AddMeetingNode(*r);
    }
    meetings_.sink.ExpandAll();
}

// Called with the meeting lock held.
void MainModel::AddMeetingNode(MeetingRecord& r) {
    const bool locked = r.flags & proto::kMeetingHasPassword;
    r.node = NewNode(meetings_, meeting_root_, r.name, locked ? kPicMeetingLocked : kPicMeeting);
    lists_.meetings.Enter(&r);
    meetings_.sink.Expand(meeting_root_);
    meetings_.sink.SetPicture(meeting_root_, kPicExpanded);
}

bool MainModel::FindUserByNode(NodeId node, UserRecord* user, DepartRecord* depart,
                               bool* has_depart) {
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
    Tree& tree = org_.parent.count(node) ? org_ : meetings_;
    auto kids = tree.children.find(node);
    if (tree.parent.count(node) && kids != tree.children.end() && !kids->second.empty())
        tree.sink.SetPicture(node, expanded ? kPicExpanded : kPicCollapsed);
}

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
    const std::string path = JoinPath(program_dir, "pv_meeting.txt");
    return DecideClose(ProfileGetInt("set", "tipclose", 1, path),
                       ProfileGetInt("set", "closetray", 1, path));
}

}  // namespace dirclient
