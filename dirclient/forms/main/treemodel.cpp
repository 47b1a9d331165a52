/*
 * Keeps the shape of a tree in maps keyed by node id and passes each change on to the sink, when
 * there is one. The maps are the record: lookups and CopyTo read only them, so a tree without a
 * sink answers the same. Top-level nodes are listed as children of 0, though 0 itself is never
 * held. The department placing at the end touches no tree; it only decides the order in which its
 * callback runs.
 */
#include "dirclient/forms/main/treemodel.h"

#include <algorithm>

namespace dirclient {

// False for 0 even when top-level nodes exist, because 0 has no entry in parent_.
bool NodeTree::HasChildren(NodeId node) const {
    auto kids = children_.find(node);
    return Holds(node) && kids != children_.end() && !kids->second.empty();
}

NodeId NodeTree::Add(NodeId parent, const std::string& text, int picture) {
    if (!Holds(parent)) parent = 0;
    NodeId node = ids_.Next();
    parent_[node] = parent;
    children_[parent].push_back(node);
    shown_[node] = {text, picture};
    if (sink_) sink_->AddNode(node, parent, text, picture);
    if (parent) {
        // Expanding comes after AddNode, so the sink already has a child under the parent.
        if (sink_) sink_->Expand(parent);
        SetPicture(parent, kPicExpanded);
    }
    return node;
}

std::vector<NodeId> NodeTree::Delete(NodeId node) {
    std::vector<NodeId> gone;
    auto at = parent_.find(node);
    if (at == parent_.end()) return gone;
    // The node leaves its parent's list first, while `at` is valid; the walk below erases that
    // entry.
    auto& siblings = children_[at->second];
    siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
    // One call is enough, since the sink removes the whole subtree itself.
    if (sink_) sink_->DeleteNode(node);
    std::vector<NodeId> todo{node};
    while (!todo.empty()) {
        NodeId n = todo.back();
        todo.pop_back();
        gone.push_back(n);
        parent_.erase(n);
        shown_.erase(n);
        auto kids = children_.find(n);
        if (kids != children_.end()) {
            // The children's ids are copied to the stack before their list is erased.
            todo.insert(todo.end(), kids->second.begin(), kids->second.end());
            children_.erase(kids);
        }
    }
    return gone;
}

void NodeTree::Clear() {
    if (sink_) sink_->Clear();
    parent_.clear();
    children_.clear();
    // The id counter is not reset, so an id from before the clear never names a later node.
    shown_.clear();
}

void NodeTree::SetPicture(NodeId node, int picture) {
    auto it = shown_.find(node);
    if (it == shown_.end()) return;
    it->second.second = picture;
    if (sink_) sink_->SetPicture(node, picture);
}

void NodeTree::SetText(NodeId node, const std::string& text, int picture) {
    if (!Holds(node)) return;
    shown_[node] = {text, picture};
    if (!sink_) return;
    sink_->SetText(node, text);
    sink_->SetPicture(node, picture);
}

void NodeTree::ExpandAll() {
    if (sink_) sink_->ExpandAll();
}

void NodeTree::CopyTo(TreeSink& to) const {
    to.Clear();
    std::vector<NodeId> todo;
    auto push_children = [&](NodeId parent) {
        auto it = children_.find(parent);
        if (it == children_.end()) return;
        // Pushed in reverse because the stack pops from the back: children 1, 2, 3 go in as 3, 2,
        // 1 and come out as 1, 2, 3.
        for (auto c = it->second.rbegin(); c != it->second.rend(); ++c) todo.push_back(*c);
    };
    push_children(0);
    while (!todo.empty()) {
        NodeId n = todo.back();
        todo.pop_back();
        auto shown = shown_.find(n);
        auto parent = parent_.find(n);
        if (shown == shown_.end() || parent == parent_.end()) continue;
        to.AddNode(n, parent->second, shown->second.first, shown->second.second);
        push_children(n);
    }
    to.ExpandAll();
}

void PlaceDepartsByLevel(const std::vector<DepartRecord*>& list,
                         const std::function<void(DepartRecord&)>& place) {
    // Children by parent id, and each record's place in the list: a level is gathered from
    // its parents' children and put back in list order, the order a walk of the whole list per
    // level gives, without its cost on a deep tree.
    std::unordered_map<uint32_t, std::vector<DepartRecord*>> by_parent;
    std::unordered_map<const DepartRecord*, size_t> order;
    for (DepartRecord* r : list) {
        by_parent[r->parent_id].push_back(r);
        // A record listed twice keeps its first position: A, B, A gives A 0 and B 1.
        order.emplace(r, order.size());
    }
    std::unordered_set<uint32_t> visited{0};
    std::unordered_set<const DepartRecord*> placed;
    std::vector<uint32_t> level{0};
    while (!level.empty()) {
        std::vector<DepartRecord*> batch;
        for (uint32_t parent : level) {
            auto it = by_parent.find(parent);
            if (it == by_parent.end()) continue;
            batch.insert(batch.end(), it->second.begin(), it->second.end());
        }
        // The batch is grouped by parent until here. With parents 5 and 7, a child of 7 listed
        // before a child of 5 is gathered second and moved back to first.
        std::stable_sort(batch.begin(), batch.end(),
                         [&](const DepartRecord* a, const DepartRecord* b) {
                             return order[a] < order[b];
                         });
        std::vector<uint32_t> next;
        for (DepartRecord* r : batch) {
            if (!placed.insert(r).second) continue;
            place(*r);
            // Records sharing an id are each placed, but only the first opens the level below.
            // With id 3 under 0 and another id 3 under 3, the second is placed one level down and
            // the walk ends.
            if (visited.insert(r->id).second) next.push_back(r->id);
        }
        level = std::move(next);
    }
}

}  // namespace dirclient
