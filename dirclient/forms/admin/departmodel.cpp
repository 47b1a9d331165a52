/*
 * Carries a department edit from the editor to the server and back into the console's store,
 * trees, list and choice boxes. Saving changes nothing locally: it sends a request and remembers
 * the sent values, and the matching event later applies them. Additions are matched to replies by
 * order, modifications by department id. Store changes happen under the department lock, and
 * records are copied out so that list rows, choice boxes and message boxes are handled after it is
 * released. Both trees are rebuilt when a fresh list is complete or a parent changes.
 */
#include "dirclient/forms/admin/departmodel.h"

#include <memory>
#include <utility>

#include "common/codepage.h"
#include "common/phrasebank.h"

namespace dirclient {

DepartManageModel::DepartManageModel(ManageShared& shared, DepartViews views)
    : shared_(shared), views_(std::move(views)) {}

// The id of an earlier edit stays in edit_id_; SaveDepart ignores it while add mode is on.
void DepartManageModel::BeginDepartAdd() { add_mode_ = true; }

std::optional<DepartEditor> DepartManageModel::BeginDepartModify(uint32_t depart_id) {
    std::optional<DepartRecord> d = shared_.FindDepart(depart_id);
    add_mode_ = false;
    // An unknown id also ends add mode and leaves 0 here, so no earlier department remains
    // selected for editing.
    edit_id_ = d ? d->id : 0;
    if (!d) return std::nullopt;
    DepartEditor e;
    e.name = d->name;
    e.info = d->description;
    // A parent id that the store cannot resolve is shown as no parent.
    e.parent_id = d->parent_id && shared_.FindDepart(d->parent_id) ? d->parent_id : 0;
    return e;
}

bool DepartManageModel::SaveDepart(const DepartEditor& editor) {
    if (editor.name.empty()) {
        shared_.prompts().Box(BoxKind::kError, LangKey("msg_departnameempty"), false);
        return false;
    }
    // The chosen parent may have gone since the editor was filled; it then resolves to none and 0
    // is sent.
    std::optional<DepartRecord> parent =
        editor.parent_id ? shared_.FindDepart(editor.parent_id) : std::nullopt;
    // A department is not its own parent, by name (as typed) or by record.
    if ((parent && parent->name == editor.name) ||
        (!add_mode_ && editor.parent_id && editor.parent_id == edit_id_)) {
        shared_.prompts().Box(BoxKind::kError, LangKey("msg_parentdepartself"), false);
        return false;
    }
    // The shortened copy is both sent and remembered, so the record written on the reply has the
    // same text as the request.
    DepartEditor sent = editor;
    sent.name = CutToWireBytes(editor.name, kMaxDepartName);
    sent.info = CutToWireBytes(editor.info, kMaxDepartInfo);
    sent.parent_id = parent ? parent->id : 0;
    if (add_mode_) {
        proto::AddDepartRequest r;
        r.company_id = shared_.company_id();
        r.creator_id = shared_.admin_user_id();
        r.parent_id = sent.parent_id;
        r.name = Utf8ToWire(sent.name);
        r.description = Utf8ToWire(sent.info);
        shared_.Send(r);
        // The new id is known only from the reply, so additions are answered first in, first out:
        // after sending A and then B, the first success gives its id to A.
        pending_adds_.push_back(sent);
    } else {
        proto::ModifyDepartRequest r;
        r.depart_id = edit_id_;
        r.parent_id = sent.parent_id;
        r.name = Utf8ToWire(sent.name);
        r.description = Utf8ToWire(sent.info);
        shared_.Send(r);
        // Keyed by id, so saving the same department again before the reply replaces the
        // remembered values.
        pending_mods_[edit_id_] = sent;
    }
    return true;
}

size_t DepartManageModel::DeleteCheckedDeparts() {
    RowSink* list = views_.org_list;
    if (!list || list->RowCount() == 0) return 0;
    if (!shared_.prompts().Confirm(LangKey("msg_comfirmdeldep"))) return 0;
    // Rows stay in the list for now; a row is removed when its kAdminDeleted event comes in.
    const std::vector<uint32_t> checked = list->CheckedKeys();
    for (uint32_t id : checked) shared_.Send(proto::DeleteDepartRequest{0, id});
    return checked.size();
}

std::vector<std::string> DepartManageModel::DepartCells(const DepartRecord& d) {
    std::string parent_name;
    if (d.parent_id) {
        std::optional<DepartRecord> p = shared_.FindDepart(d.parent_id);
        if (p) parent_name = p->name;
    }
    // The cell order is a contract with DepartPages::OnLinkClick, which treats column 3, this last
    // cell, as the link that opens the editor.
    return {d.name, d.description, parent_name, shared_.Text(LangKey("modify"))};
}

void DepartManageModel::AddDepartRow(const DepartRecord& d) {
    if (views_.org_list) views_.org_list->AddRow(d.id, DepartCells(d));
}

// With the department lock held.
void DepartManageModel::AddDepartNodes(DepartRecord& d) {
    // The parent is found through the key table, so it must have been entered before its children
    // are placed; otherwise the child lands at the top level.
    const DepartRecord* parent =
        d.parent_id ? shared_.departs().Find(d.parent_id, shared_.company_id()) : nullptr;
    // During a rebuild the record is already in the table and can find itself as parent; its own
    // node would then be a stale one.
    if (parent == &d) parent = nullptr;
    d.node = shared_.org().Add(parent ? parent->node : 0, d.name, kPicCollapsed);
    d.node2 = shared_.user().Add(parent ? parent->node2 : 0, d.name, kPicCollapsed);
    // Entering makes the department findable for children placed next. On a rebuild the key is
    // already taken and Enter just returns false.
    shared_.departs().Enter(&d);
}

void DepartManageModel::BuildDepartTrees() {
    auto lock = shared_.departs().Lock();
    // Level order matters because AddDepartNodes reads the parent's node ids, which have to be set
    // for the current trees by then.
    PlaceDepartsByLevel(shared_.departs().records(),
                        [this](DepartRecord& d) { AddDepartNodes(d); });
    lock.unlock();
    shared_.org().ExpandAll();
    shared_.user().ExpandAll();
}

void DepartManageModel::PlaceAllUsers() {
    auto lock = shared_.users().Lock();
    for (const auto& r : shared_.users().records()) {
        // The old tree nodes are already gone here, so the id is reset before PlaceUserNode, which
        // would otherwise try to remove a stale node.
        r->node = 0;
        shared_.PlaceUserNode(*r);
    }
    lock.unlock();
    shared_.user().ExpandAll();
}

// Departments go in before users, since a user is placed according to its depart_id.
void DepartManageModel::RebuildTrees() {
    shared_.ClearTrees();
    BuildDepartTrees();
    PlaceAllUsers();
}

void DepartManageModel::MoveUsersToParent(uint32_t id, uint32_t parent_id) {
    auto lock = shared_.users().Lock();
    for (const auto& r : shared_.users().records()) {
        if (r->depart_id != id) continue;
        r->depart_id = parent_id;
        shared_.PlaceUserNode(*r);  // its old node goes first
    }
}

void DepartManageModel::OnDepartArrived(uint32_t id, const std::string& name) {
    if (views_.org_parent) views_.org_parent->Append(id, name);
    if (views_.user_org) views_.user_org->Append(id, name);
}

void DepartManageModel::OnDepartEvent(uint32_t code, int64_t lparam) {
    const uint32_t id = uint32_t(lparam);
    switch (code) {
        case kAdminAdded: {
            // A success with no remembered addition has no values to build a record from and is
            // ignored.
            if (pending_adds_.empty()) return;
            DepartEditor e = pending_adds_.front();
            pending_adds_.pop_front();
            DepartRecord copy;
            {
                auto lock = shared_.departs().Lock();
                DepartRecord* d = shared_.departs().Append(std::make_unique<DepartRecord>());
                d->id = id;
                d->company_id = shared_.company_id();
                d->creator_id = shared_.admin_user_id();
                d->parent_id = e.parent_id;
                d->name = e.name;
                d->description = e.info;
                AddDepartNodes(*d);
                // Copied after AddDepartNodes so that the copy includes the new node ids; the
                // block then ends and frees the lock before views and the message box are used.
                copy = *d;
            }
            OnDepartArrived(id, copy.name);
            AddDepartRow(copy);
            shared_.prompts().Box(BoxKind::kInformation, LangKey("msg_adddepartsuc"), true);
            if (views_.clear_name) views_.clear_name();
            return;
        }
        case kAdminModified: {
            auto pending = pending_mods_.find(id);
            if (pending == pending_mods_.end()) return;
            DepartEditor e = pending->second;
            // The entry is used up even when the record has since left the store and the event
            // ends below.
            pending_mods_.erase(pending);
            bool parent_changed = false;
            DepartRecord copy;
            {
                auto lock = shared_.departs().Lock();
                DepartRecord* d = shared_.departs().Find(id, shared_.company_id());
                if (!d) return;
                d->creator_id = shared_.admin_user_id();
                // Compared before the assignment that follows, which would hide the change. Moving
                // from parent 3 to 7 rebuilds the trees; staying under 3 just renames two nodes.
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
                auto rename = [&copy](NodeTree& tree, NodeId node) {
                    tree.SetText(node, copy.name,
                                 tree.HasChildren(node) ? kPicExpanded : kPicCollapsed);
                };
                rename(shared_.org(), copy.node);
                rename(shared_.user(), copy.node2);
            }
            if (views_.org_list) views_.org_list->SetRow(id, DepartCells(copy));
            // Rows naming this department as parent show its new name.
            {
                // Children are copied under the lock and their rows set afterwards, when
                // DepartCells looks up the parent and finds its new name.
                std::vector<DepartRecord> children;
                {
                    auto lock = shared_.departs().Lock();
                    for (const auto& r : shared_.departs().records())
                        if (r->parent_id == id && r->id != id) children.push_back(*r);
                }
                for (const DepartRecord& c : children)
                    if (views_.org_list) views_.org_list->SetRow(c.id, DepartCells(c));
            }
            shared_.prompts().Box(BoxKind::kInformation, LangKey("msg_moddepsuc"), true);
            return;
        }
        case kAdminListComplete: {
            RebuildTrees();
            if (views_.org_list) {
                views_.org_list->Clear();
                std::vector<DepartRecord> all;
                {
                    auto lock = shared_.departs().Lock();
                    for (const auto& r : shared_.departs().records()) all.push_back(*r);
                }
                for (const DepartRecord& d : all) AddDepartRow(d);
            }
            return;
        }
        case kAdminDeleted: {
            // This copy outlives the record: the node ids and parent id are still needed after
            // Take, whose discarded result frees the record.
            std::optional<DepartRecord> d = shared_.FindDepart(id);
            if (!d) return;
            if (views_.org_list) views_.org_list->RemoveRow(id);
            if (views_.org_parent) views_.org_parent->Remove(id);
            if (views_.user_org) views_.user_org->Remove(id);
            std::vector<NodeId> gone = shared_.org().Delete(d->node);
            std::vector<NodeId> gone2 = shared_.user().Delete(d->node2);
            gone.insert(gone.end(), gone2.begin(), gone2.end());
            // Records must drop the ids of deleted nodes before users are placed again below, or
            // they would refer to nodes that no longer exist.
            shared_.ForgetNodes(gone);
            {
                auto lock = shared_.departs().Lock();
                if (DepartRecord* r = shared_.departs().Find(id, shared_.company_id()))
                    shared_.departs().Take(r);
            }
            // For a deleted department 12 under parent 3, users with depart_id 12 get 3 and a new
            // node there.
            MoveUsersToParent(d->id, d->parent_id);
            shared_.user().ExpandAll();
            return;
        }
        case kAdminAddFailed:
            // A failure also uses up the oldest addition; left in place, it would be taken for the
            // next success and pair that id with the wrong name.
            if (!pending_adds_.empty()) pending_adds_.pop_front();
            shared_.prompts().Box(BoxKind::kError, LangKey("msg_adddepfail"), false);
            return;
        case kAdminModifyFailed:
            pending_mods_.erase(id);
            shared_.prompts().Box(BoxKind::kError, LangKey("msg_moddepfail"), false);
            return;
        case kAdminDeleteFailed:
            shared_.prompts().Box(BoxKind::kError, LangKey("msg_deldepfail"), false);
            return;
        case kAdminDepartReset:
            // The boxes are refilled one department at a time by OnDepartArrived, while the list
            // and trees wait for kAdminListComplete.
            if (views_.org_parent) views_.org_parent->Clear();
            if (views_.user_org) views_.user_org->Clear();
            return;
        default:  // kAdminRecordError: a list reply flagged as an error
            return;
    }
}

}  // namespace dirclient
