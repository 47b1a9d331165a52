// What the three management parts share: text limits, lookups, the trees' shape, dates.
#include "dirclient/forms/admin/managemodel.h"

#include <algorithm>
#include <cstdio>

#include "common/codepage.h"
#include "common/phrasebank.h"

namespace dirclient {

namespace {

bool ReadNumber(const std::string& s, size_t at, size_t digits, int& out) {
    if (at + digits > s.size()) return false;
    out = 0;
    for (size_t i = 0; i < digits; ++i) {
        char c = s[at + i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

size_t WireBytes(std::string_view utf8) { return Utf8ToWire(utf8).size(); }

std::string CutToWireBytes(std::string_view utf8, size_t max_bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    size_t at = 0, used = 0;
    while (at < utf8.size()) {
        size_t n = Utf8SequenceLength(p + at, utf8.size() - at);
        size_t bytes = Utf8ToWire(utf8.substr(at, n)).size();
        if (used + bytes > max_bytes) break;
        used += bytes;
        at += n;
    }
    return std::string(utf8.substr(0, at));
}

bool SplitDateTime(const std::string& text, DateTimeParts& out) {
    size_t blank = text.find(' ');
    std::string date = blank == std::string::npos ? text : text.substr(0, blank);
    std::string time = blank == std::string::npos ? "00:00:00" : text.substr(blank + 1);
    DateTimeParts p;
    if (date.size() != 10 || date[4] != '-' || date[7] != '-' || time.size() != 8 ||
        time[2] != ':' || time[5] != ':')
        return false;
    if (!ReadNumber(date, 0, 4, p.year) || !ReadNumber(date, 5, 2, p.month) ||
        !ReadNumber(date, 8, 2, p.day) || !ReadNumber(time, 0, 2, p.hour) ||
        !ReadNumber(time, 3, 2, p.minute) || !ReadNumber(time, 6, 2, p.second))
        return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (p.year < 1 || p.month < 1 || p.month > 12 || p.day < 1) return false;
    int days = kDays[p.month - 1] + (p.month == 2 && IsLeap(p.year) ? 1 : 0);
    if (p.day > days || p.hour > 23 || p.minute > 59 || p.second > 59) return false;
    out = p;
    return true;
}

std::string FormatDateTime(const DateTimeParts& p) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year % 10000, p.month % 100,
                  p.day % 100, p.hour % 100, p.minute % 100, p.second % 100);
    return buf;
}

ManageModel::ManageModel(ManageStores stores, std::function<ConsoleIds()> ids, AdminSender send,
                         PromptSink& prompts, ManageViews views, TextFn text)
    : stores_(stores),
      ids_(std::move(ids)),
      send_(std::move(send)),
      prompts_(prompts),
      views_(views),
      text_(std::move(text)) {
    org_.sink = views_.tree_org;
    user_.sink = views_.tree_user;
}

std::string ManageModel::Wire(const std::string& utf8, size_t max_bytes) const {
    return Utf8ToWire(CutToWireBytes(utf8, max_bytes));
}

std::string ManageModel::Utf8ToWireText(const std::string& utf8) const {
    return Utf8ToWire(utf8);
}

std::string ManageModel::RoleText(uint8_t role) const {
    static const char* const kRoles[] = {LangKey("General User"), LangKey("Administrator"),
                                         LangKey("Department manager")};
    return role < 3 ? text_(kRoles[role]) : std::string();
}

std::string ManageModel::StateText(uint8_t state) const {
    static const char* const kStates[] = {LangKey("normal"), LangKey("locked")};
    return state < 2 ? text_(kStates[state]) : std::string();
}

// ---- Lookups ------------------------------------------------------------------------------

std::optional<DepartRecord> ManageModel::FindDepart(uint32_t id) {
    auto lock = stores_.departs->Lock();
    const DepartRecord* r = stores_.departs->Find(id, Ids().company_id);
    return r ? std::optional<DepartRecord>(*r) : std::nullopt;
}

std::optional<UserRecord> ManageModel::FindUser(uint32_t id) {
    auto lock = stores_.users->Lock();
    const UserRecord* r = stores_.users->Find(id, Ids().company_id);
    return r ? std::optional<UserRecord>(*r) : std::nullopt;
}

std::optional<MeetingRecord> ManageModel::FindMeeting(uint32_t id) {
    auto lock = stores_.meetings->Lock();
    const MeetingRecord* r = stores_.meetings->Find(id, Ids().company_id);
    return r ? std::optional<MeetingRecord>(*r) : std::nullopt;
}

uint32_t ManageModel::FindDepartByName(const std::string& name) {
    auto lock = stores_.departs->Lock();
    for (const auto& r : stores_.departs->Records())
        if (r->name == name) return r->id;
    return 0;
}

uint32_t ManageModel::FindUserIdByName(const std::string& name) {
    auto lock = stores_.users->Lock();
    for (const auto& r : stores_.users->Records())
        if (r->user_name == name) return r->id;
    return 0;
}

uint32_t ManageModel::FindMeetingIdByName(const std::string& name) {
    auto lock = stores_.meetings->Lock();
    for (const auto& r : stores_.meetings->Records())
        if (r->name == name) return r->id;
    return 0;
}

std::vector<std::pair<uint32_t, std::string>> ManageModel::DepartChoices() {
    std::vector<std::pair<uint32_t, std::string>> out;
    auto lock = stores_.departs->Lock();
    for (const auto& r : stores_.departs->Records()) out.emplace_back(r->id, r->name);
    return out;
}

std::vector<std::pair<uint32_t, std::string>> ManageModel::UserChoices() {
    std::vector<std::pair<uint32_t, std::string>> out;
    auto lock = stores_.users->Lock();
    for (const auto& r : stores_.users->Records()) out.emplace_back(r->id, r->user_name);
    return out;
}

// ---- Trees --------------------------------------------------------------------------------

NodeId ManageModel::NewNode(Tree& tree, NodeId parent, const std::string& text, int picture) {
    NodeId node = ++next_node_;
    tree.parent[node] = parent;
    tree.children[parent].push_back(node);
    tree.shown[node] = {text, picture};
    if (tree.sink) tree.sink->AddNode(node, parent, text, picture);
    return node;
}

std::vector<NodeId> ManageModel::DeleteNode(Tree& tree, NodeId node) {
    std::vector<NodeId> gone;
    auto at = tree.parent.find(node);
    if (at == tree.parent.end()) return gone;
    auto& siblings = tree.children[at->second];
    siblings.erase(std::remove(siblings.begin(), siblings.end(), node), siblings.end());
    if (tree.sink) tree.sink->DeleteNode(node);
    std::vector<NodeId> todo{node};
    while (!todo.empty()) {
        NodeId n = todo.back();
        todo.pop_back();
        gone.push_back(n);
        tree.parent.erase(n);
        tree.shown.erase(n);
        auto kids = tree.children.find(n);
        if (kids != tree.children.end()) {
            todo.insert(todo.end(), kids->second.begin(), kids->second.end());
            tree.children.erase(kids);
        }
    }
    return gone;
}

void ManageModel::ClearTree(Tree& tree) {
    if (tree.sink) tree.sink->Clear();
    tree.parent.clear();
    tree.children.clear();
    tree.shown.clear();
}

void ManageModel::SetPicture(Tree& tree, NodeId node, int picture) {
    auto it = tree.shown.find(node);
    if (it == tree.shown.end()) return;
    it->second.second = picture;
    if (tree.sink) tree.sink->SetPicture(node, picture);
}

void ManageModel::CopyUserTree(TreeSink& to) const {
    to.Clear();
    // Parents before their children, siblings in their order.
    std::vector<NodeId> todo;
    auto push_children = [&](NodeId parent) {
        auto it = user_.children.find(parent);
        if (it == user_.children.end()) return;
        for (auto c = it->second.rbegin(); c != it->second.rend(); ++c) todo.push_back(*c);
    };
    push_children(0);
    while (!todo.empty()) {
        NodeId n = todo.back();
        todo.pop_back();
        auto shown = user_.shown.find(n);
        auto parent = user_.parent.find(n);
        if (shown == user_.shown.end() || parent == user_.parent.end()) continue;
        to.AddNode(n, parent->second, shown->second.first, shown->second.second);
        push_children(n);
    }
    to.ExpandAll();
}

void ManageModel::DropRetired(const AdminRetired& retired) {
    std::vector<NodeId> gone;
    auto drop = [&](Tree& tree, NodeId node) {
        std::vector<NodeId> g = DeleteNode(tree, node);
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

void ManageModel::SetNodeText(Tree& tree, NodeId node, const std::string& text, int picture) {
    if (!tree.parent.count(node) || !tree.sink) return;
    tree.shown[node] = {text, picture};
    tree.sink->SetText(node, text);
    tree.sink->SetPicture(node, picture);
}

void ManageModel::ForgetNodes(const std::vector<NodeId>& gone) {
    if (gone.empty()) return;
    std::unordered_set<NodeId> set(gone.begin(), gone.end());
    for (NodeId n : gone) user_of_node_.erase(n);
    {
        auto lock = stores_.users->Lock();
        for (const auto& r : stores_.users->Records())
            if (set.count(r->node)) r->node = 0;
    }
    auto lock = stores_.departs->Lock();
    for (const auto& r : stores_.departs->Records()) {
        if (set.count(r->node)) r->node = 0;
        if (set.count(r->node2)) r->node2 = 0;
    }
}

uint32_t ManageModel::UserOfNode(NodeId node) const {
    auto it = user_of_node_.find(node);
    return it == user_of_node_.end() ? 0 : it->second;
}

}  // namespace dirclient
