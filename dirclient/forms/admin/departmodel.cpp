// Departments: the editor, the two trees, the list and the choice boxes.
#include <algorithm>
#include <unordered_set>

#include "common/phrasebank.h"
#include "dirclient/forms/admin/managemodel.h"

namespace dirclient {

void ManageModel::BeginDepartAdd() { depart_add_mode_ = true; }

std::optional<DepartEditor> ManageModel::BeginDepartModify(uint32_t depart_id) {
    std::optional<DepartRecord> d = FindDepart(depart_id);
    depart_add_mode_ = false;
    edit_depart_id_ = d ? d->id : 0;
    if (!d) return std::nullopt;
    DepartEditor e;
    e.name = d->name;
    e.info = d->description;
    e.parent_id = d->parent_id && FindDepart(d->parent_id) ? d->parent_id : 0;
    return e;
}

bool ManageModel::SaveDepart(const DepartEditor& editor) {
    if (editor.name.empty()) {
        prompts_.Box(BoxKind::kError, LangKey("msg_departnameempty"), false);
        return false;
    }
    std::optional<DepartRecord> parent =
        editor.parent_id ? FindDepart(editor.parent_id) : std::nullopt;
    // A department is not its own parent, by name (as typed) or by record.
    if ((parent && parent->name == editor.name) ||
        (!depart_add_mode_ && editor.parent_id && editor.parent_id == edit_depart_id_)) {
        prompts_.Box(BoxKind::kError, LangKey("msg_parentdepartself"), false);
        return false;
    }
    DepartEditor sent = editor;
    sent.name = CutToWireBytes(editor.name, kMaxDepartName);
    sent.info = CutToWireBytes(editor.info, kMaxDepartInfo);
    sent.parent_id = parent ? parent->id : 0;
    bool ok;
    if (depart_add_mode_) {
        proto::AddDepartRequest r;
        r.company_id = Ids().company_id;
        r.creator_id = Ids().admin_user_id;
        r.parent_id = sent.parent_id;
        r.name = Utf8ToWireText(sent.name);
        r.description = Utf8ToWireText(sent.info);
        ok = Send(r);
        if (ok) pending_depart_adds_.push_back(sent);
    } else {
        proto::ModifyDepartRequest r;
        r.depart_id = edit_depart_id_;
        r.parent_id = sent.parent_id;
        r.name = Utf8ToWireText(sent.name);
        r.description = Utf8ToWireText(sent.info);
        ok = Send(r);
        if (ok) pending_depart_mods_[edit_depart_id_] = sent;
    }
    return true;
}

size_t ManageModel::DeleteCheckedDeparts() {
    RowSink* list = views_.org_list;
    if (!list || list->RowCount() == 0) return 0;
    if (!prompts_.Confirm(LangKey("msg_comfirmdeldep"))) return 0;
    size_t sent = 0;
    for (uint32_t id : list->CheckedKeys())
        if (Send(proto::DeleteDepartRequest{0, id})) ++sent;
    return sent;
}

std::vector<std::string> ManageModel::DepartCells(const DepartRecord& d) {
    std::string parent_name;
    if (d.parent_id) {
        std::optional<DepartRecord> p = FindDepart(d.parent_id);
        if (p) parent_name = p->name;
    }
    return {d.name, d.description, parent_name, text_(LangKey("modify"))};
}

void ManageModel::AddDepartRow(const DepartRecord& d) {
    if (views_.org_list) views_.org_list->AddRow(d.id, DepartCells(d));
}

// With the department lock held.
void ManageModel::AddDepartNodes(DepartRecord& d) {
    NodeId parent_org = 0, parent_user = 0;
    if (d.parent_id) {
        const DepartRecord* p = stores_.departs->Find(d.parent_id, Ids().company_id);
        if (p && p != &d) {
            if (org_.parent.count(p->node)) parent_org = p->node;
            if (user_.parent.count(p->node2)) parent_user = p->node2;
        }
    }
    d.node = NewNode(org_, parent_org, d.name, kPicCollapsed);
    d.node2 = NewNode(user_, parent_user, d.name, kPicCollapsed);
    stores_.departs->Enter(&d);
    if (parent_org) {
        if (org_.sink) org_.sink->Expand(parent_org);
        SetPicture(org_, parent_org, kPicExpanded);
    }
    if (parent_user) {
        if (user_.sink) user_.sink->Expand(parent_user);
        SetPicture(user_, parent_user, kPicExpanded);
    }
}

void ManageModel::BuildDepartTrees() {
    auto lock = stores_.departs->Lock();
    std::unordered_map<uint32_t, std::vector<DepartRecord*>> by_parent;
    for (const auto& r : stores_.departs->Records()) by_parent[r->parent_id].push_back(r);
    // Every id and every record at most once: a parent chain that loops, or a department that
    // names itself as parent, ends the walk instead of repeating it.
    std::unordered_set<uint32_t> visited{0};
    std::unordered_set<const DepartRecord*> placed;
    std::unordered_map<const DepartRecord*, size_t> order;
    for (const auto& r : stores_.departs->Records()) order.emplace(r, order.size());
    std::vector<uint32_t> level{0};
    while (!level.empty()) {
        std::vector<DepartRecord*> batch;
        for (uint32_t parent : level) {
            auto it = by_parent.find(parent);
            if (it != by_parent.end()) batch.insert(batch.end(), it->second.begin(), it->second.end());
        }
        // Within a level the list order decides, as a walk of the whole list would.
        std::stable_sort(batch.begin(), batch.end(),
                         [&](const DepartRecord* a, const DepartRecord* b) {
                             return order[a] < order[b];
                         });
        std::vector<uint32_t> next;
        for (DepartRecord* r : batch) {
            if (!placed.insert(r).second) continue;
            AddDepartNodes(*r);
            if (visited.insert(r->id).second) next.push_back(r->id);
        }
        level = std::move(next);
    }
    lock.unlock();
    if (org_.sink) org_.sink->ExpandAll();
    if (user_.sink) user_.sink->ExpandAll();
}

void ManageModel::PlaceAllUsers() {
    auto lock = stores_.users->Lock();
    for (const auto& r : stores_.users->Records()) {
        r->node = 0;
        PlaceUserNode(*r);
    }
    lock.unlock();
    if (user_.sink) user_.sink->ExpandAll();
}

void ManageModel::RebuildTrees() {
    ClearTree(org_);
    ClearTree(user_);
    user_of_node_.clear();
    {
        // Emptied trees: no record keeps a node.
        auto lock = stores_.users->Lock();
        for (const auto& r : stores_.users->Records()) r->node = 0;
    }
    {
        auto lock = stores_.departs->Lock();
        for (const auto& r : stores_.departs->Records()) r->node = r->node2 = 0;
    }
    BuildDepartTrees();
    PlaceAllUsers();
}

void ManageModel::MoveUsersToParent(uint32_t id, uint32_t parent_id) {
    auto lock = stores_.users->Lock();
    for (const auto& r : stores_.users->Records()) {
        if (r->depart_id != id) continue;
        r->depart_id = parent_id;
        if (r->node) {
            std::vector<NodeId> gone = DeleteNode(user_, r->node);
            for (NodeId n : gone) user_of_node_.erase(n);
        }
        r->node = 0;
        PlaceUserNode(*r);
    }
}

void ManageModel::OnDepartArrived(uint32_t id, const std::string& name) {
    if (views_.org_parent) views_.org_parent->Append(id, name);
    if (views_.user_org) views_.user_org->Append(id, name);
}

void ManageModel::OnDepartEvent(uint32_t code, int64_t lparam) {
    const uint32_t id = uint32_t(lparam);
    switch (code) {
        case 1: {
            if (pending_depart_adds_.empty()) return;
            DepartEditor e = pending_depart_adds_.front();
            pending_depart_adds_.pop_front();
            DepartRecord copy;
            {
                auto lock = stores_.departs->Lock();
                DepartRecord* d = stores_.departs->Append();
                if (!d) return;
                d->id = id;
                d->company_id = Ids().company_id;
                d->creator_id = Ids().admin_user_id;
                d->parent_id = e.parent_id;
                d->name = e.name;
                d->description = e.info;
                AddDepartNodes(*d);
                copy = *d;
            }
            OnDepartArrived(id, copy.name);
            AddDepartRow(copy);
            prompts_.Box(BoxKind::kInformation, LangKey("msg_adddepartsuc"), true);
            if (views_.clear_depart_name) views_.clear_depart_name();
            return;
        }
        case 2: {
            auto pending = pending_depart_mods_.find(id);
            if (pending == pending_depart_mods_.end()) return;
            DepartEditor e = pending->second;
            pending_depart_mods_.erase(pending);
            bool parent_changed = false;
            DepartRecord copy;
            {
                auto lock = stores_.departs->Lock();
                DepartRecord* d = stores_.departs->Find(id, Ids().company_id);
                if (!d) return;
                d->creator_id = Ids().admin_user_id;
                parent_changed = d->parent_id != e.parent_id;
                d->parent_id = e.parent_id;
                d->name = e.name;
                d->description = e.info;
                copy = *d;
            }
            if (views_.org_parent) views_.org_parent->Replace(id, copy.name);
            if (views_.user_org) views_.user_org->Replace(id, copy.name);
            if (parent_changed) {
                RebuildTrees();
            } else {
                SetNodeText(org_, copy.node, copy.name,
                            org_.children.count(copy.node) && !org_.children[copy.node].empty()
                                ? kPicExpanded
                                : kPicCollapsed);
                SetNodeText(user_, copy.node2, copy.name,
                            user_.children.count(copy.node2) && !user_.children[copy.node2].empty()
                                ? kPicExpanded
                                : kPicCollapsed);
            }
            if (views_.org_list) views_.org_list->SetRow(id, DepartCells(copy));
            // Rows naming this department as parent show its new name.
            {
                std::vector<DepartRecord> children;
                {
                    auto lock = stores_.departs->Lock();
                    for (const auto& r : stores_.departs->Records())
                        if (r->parent_id == id && r->id != id) children.push_back(*r);
                }
                for (const DepartRecord& c : children)
                    if (views_.org_list) views_.org_list->SetRow(c.id, DepartCells(c));
            }
            prompts_.Box(BoxKind::kInformation, LangKey("msg_moddepsuc"), true);
            return;
        }
        case 3: {
            RebuildTrees();
            if (views_.org_list) {
                views_.org_list->Clear();
                std::vector<DepartRecord> all;
                {
                    auto lock = stores_.departs->Lock();
                    for (const auto& r : stores_.departs->Records()) all.push_back(*r);
                }
                for (const DepartRecord& d : all) AddDepartRow(d);
            }
            return;
        }
        case 4: {
            std::optional<DepartRecord> d = FindDepart(id);
            if (!d) return;
            if (views_.org_list) views_.org_list->RemoveRow(id);
            if (views_.org_parent) views_.org_parent->Remove(id);
            if (views_.user_org) views_.user_org->Remove(id);
            std::vector<NodeId> gone = DeleteNode(org_, d->node);
            std::vector<NodeId> gone2 = DeleteNode(user_, d->node2);
            gone.insert(gone.end(), gone2.begin(), gone2.end());
            ForgetNodes(gone);
            {
                auto lock = stores_.departs->Lock();
                if (auto* gone = stores_.departs->Find(id, Ids().company_id)) stores_.departs->Remove(gone);
            }
            MoveUsersToParent(d->id, d->parent_id);
            if (user_.sink) user_.sink->ExpandAll();
            return;
        }
        case 5:
            if (!pending_depart_adds_.empty()) pending_depart_adds_.pop_front();
            prompts_.Box(BoxKind::kError, LangKey("msg_adddepfail"), false);
            return;
        case 6:
            pending_depart_mods_.erase(id);
            prompts_.Box(BoxKind::kError, LangKey("msg_moddepfail"), false);
            return;
        case 8:
            prompts_.Box(BoxKind::kError, LangKey("msg_deldepfail"), false);
            return;
        case 9:
            if (views_.org_parent) views_.org_parent->Clear();
            if (views_.user_org) views_.user_org->Clear();
            return;
        default:  // 7: a list reply flagged as an error
            return;
    }
}

}  // namespace dirclient
