// The node trees of the directory client without widgets, shared by the main window's model and
// the administration console's models: the shape of a tree as the model keeps it (parents,
// children, texts and pictures by node id), the sink that shows it, the level-by-level placing
// of departments, and the lookups every placing needs.
//
// Everything here runs on the user-interface thread. The record lists belong to the reply
// handlers too: the callers hold or take the kind's lock as each function says.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dirclient/core/dirrecords.h"

namespace dirclient {

// Pictures of the trees' image lists.
enum TreePicture : int {
    kPicCollapsed = 0,
    kPicExpanded = 1,
    kPicMale = 2,
    kPicFemale = 3,
    kPicMeeting = 4,
    kPicMeetingLocked = 5,
};

// One tree as a model drives it. Node ids are the model's; 0 is the top level.
class TreeSink {
public:
    virtual void Clear() = 0;
    virtual void AddNode(NodeId node, NodeId parent, const std::string& text, int picture) = 0;
    virtual void DeleteNode(NodeId node) = 0;  // with the nodes below it
    virtual void SetPicture(NodeId node, int picture) = 0;
    virtual void SetText(NodeId node, const std::string& text) = 0;
    virtual void Expand(NodeId node) = 0;
    virtual void ExpandAll() = 0;

protected:
    ~TreeSink() = default;
};

// The ids of one model's nodes: one counter for all its trees, so that an id names one node
// in any of them.
class NodeIds {
public:
    NodeId Next() { return ++last_; }

private:
    NodeId last_ = 0;
};

using NodeSet = std::unordered_set<NodeId>;

// One tree's shape and the sink that shows it (none: the shape alone is kept).
class NodeTree {
public:
    NodeTree(TreeSink* sink, NodeIds& ids) : sink_(sink), ids_(ids) {}

    bool Holds(NodeId node) const { return parent_.count(node) != 0; }
    bool HasChildren(NodeId node) const;
    // A new node, the last child of parent. A parent this tree does not hold (0 among them)
    // stands for the top level; a held parent is expanded and shows kPicExpanded.
    NodeId Add(NodeId parent, const std::string& text, int picture);
    // Deletes the node with every node below it; returns all of them (none when not held).
    // Iterative: a deep tree does not deepen the stack.
    std::vector<NodeId> Delete(NodeId node);
    void Clear();
    void SetPicture(NodeId node, int picture);
    void SetText(NodeId node, const std::string& text, int picture);
    void ExpandAll();
    // Gives `to` the same nodes (ids, texts, pictures), parents before their children and
    // siblings in their order, then expands it.
    void CopyTo(TreeSink& to) const;

private:
    TreeSink* sink_;
    NodeIds& ids_;
    std::unordered_map<NodeId, NodeId> parent_;
    std::unordered_map<NodeId, std::vector<NodeId>> children_;
    std::unordered_map<NodeId, std::pair<std::string, int>> shown_;  // text, picture
};

// Places departments from the top level down, level by level: `place` runs for every
// department whose chain of parents leads to parent id 0, parents before their children and,
// within a level, in list order. Each record is placed at most once and each id opens at most
// one level, so loops of parents and self-parents end the walk; a level has no size limit.
// With the department lock held.
void PlaceDepartsByLevel(const std::vector<DepartRecord*>& list,
                         const std::function<void(DepartRecord&)>& place);

template <class List>
void PlaceDepartsByLevel(const List& list, const std::function<void(DepartRecord&)>& place) {
    std::vector<DepartRecord*> records;
    records.reserve(list.size());
    for (const auto& r : list) records.push_back(&*r);
    PlaceDepartsByLevel(records, place);
}

// The node kept in `member` by the department {id, company id} of the list's table; 0 without
// one. Takes the department lock.
template <class Departs>
NodeId DepartNode(Departs& departs, uint32_t id, uint32_t company_id,
                  NodeId DepartRecord::*member) {
    auto lock = departs.Lock();
    const DepartRecord* d = departs.Find(id, company_id);
    return d ? d->*member : 0;
}

// Every record of the list whose node in one of the members is among the deleted nodes
// forgets it. Takes the list's lock.
template <class Records, class R, class... More>
void ForgetNodes(Records& list, const NodeSet& gone, NodeId R::*member, More... more) {
    if (gone.empty()) return;
    auto lock = list.Lock();
    for (const auto& r : list.records()) {
        for (NodeId R::*m : {member, more...})
            if (gone.count((*r).*m)) (*r).*m = 0;
    }
}

}  // namespace dirclient
