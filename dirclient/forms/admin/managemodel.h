// What the administration console's management models (departments, users, meetings) share,
// without widgets: the text limits, the views they drive, and ManageShared, the console as the
// three see it.
//
// The models keep the shape of the two department trees, the rows of the lists and the items of
// the choice boxes by record id, so that two records of one name never stand in for each other.
// Texts are UTF-8 inside; every text that goes out is cut to its wire field in the wire code
// page, on a character boundary. Everything here runs on the user-interface thread and takes a
// kind's lock for every walk or change of that kind's records.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dirclient/core/dirrecords.h"
#include "dirclient/forms/admin/adminmodel.h"
#include "dirclient/forms/main/treemodel.h"

namespace dirclient {

// ---- Text limits --------------------------------------------------------------------------

// The number of bytes utf8 takes in the wire code page.
size_t WireBytes(std::string_view utf8);
// The longest start of utf8 whose wire form takes at most max_bytes, cut between characters.
std::string CutToWireBytes(std::string_view utf8, size_t max_bytes);

// Longest texts (bytes in the wire code page) the editors send.
constexpr size_t kMaxDepartName = 65;
constexpr size_t kMaxDepartInfo = 65;
constexpr size_t kMaxUserName = 31;  // longer names could never log in: refused
constexpr size_t kMaxPassword = 21;  // longer passwords would not match what is typed: refused
constexpr size_t kMinPassword = 4;
constexpr size_t kMaxDisplayName = 27;
constexpr size_t kMaxPhone = 19;
constexpr size_t kMaxEmail = 65;
constexpr size_t kMaxMeetingName = 65;
constexpr size_t kMaxMeetingInfo = 65;

// ---- What the models drive ----------------------------------------------------------------

// A list of records, one row per record, keyed by the record's id. Cells: the caption, then
// the sub-items in column order.
class RowSink {
public:
    virtual void Clear() = 0;
    virtual void AddRow(uint32_t key, const std::vector<std::string>& cells) = 0;
    // The first row of that key; cells past the given ones (link texts) stay.
    virtual void SetRow(uint32_t key, const std::vector<std::string>& cells) = 0;
    virtual void RemoveRow(uint32_t key) = 0;
    virtual size_t RowCount() const = 0;
    // Keys of the checked rows, top to bottom.
    virtual std::vector<uint32_t> CheckedKeys() const = 0;

    virtual ~RowSink() = default;
};

// A choice box of records keyed by id.
class ChoiceSink {
public:
    virtual void Clear() = 0;
    virtual void Append(uint32_t key, const std::string& text) = 0;
    virtual void Replace(uint32_t key, const std::string& text) = 0;
    virtual void Remove(uint32_t key) = 0;

    virtual ~ChoiceSink() = default;
};

enum class BoxKind { kInformation, kError };

// Message boxes with a language key's text.
class PromptSink {
public:
    // titled: the caption is the text of "s_tips"; otherwise none.
    virtual void Box(BoxKind kind, const char* key, bool titled) = 0;
    // OK and Cancel (Cancel the default): true for OK.
    virtual bool Confirm(const char* key) = 0;

protected:
    ~PromptSink() = default;
};

// ---- The shared piece ---------------------------------------------------------------------

// The console as its management models share it: its record stores with their locks and the
// logged-in administrator's ids (AdminModel), the requests, the message boxes and texts, the two
// trees (Tree_Org: the departments; Tree_User: the departments and their users), and the editor
// state that the user and meeting editors have in common.
class ManageShared {
public:
    using TextFn = std::function<std::string(const char* key)>;

    ManageShared(AdminModel& console, PromptSink& prompts, TreeSink* tree_org, TreeSink* tree_user,
                 TextFn text);

    // The stores; every call but Lock() with the kind's lock held.
    AdminStore<DepartRecord>& departs() const { return console_.FDepartList(); }
    AdminStore<UserRecord>& users() const { return console_.FUserList(); }
    AdminStore<MeetingRecord>& meetings() const { return console_.FMeetingList(); }
    // The logged-in administrator's ids, read when needed (the console learns them after it
    // was made).
    uint32_t admin_user_id() const { return console_.FAdminUserId(); }
    uint32_t company_id() const { return console_.FCompanyId(); }

    template <class R>
    void Send(const R& request) const {
        console_.Send(AdminRequest(request));
    }
    PromptSink& prompts() const { return prompts_; }
    std::string Text(const char* key) const { return text_ ? text_(key) : std::string(); }
    // A stored password's stand-in in an editor: one asterisk per byte.
    std::string Placeholder(uint32_t length) const;

    // Copies of the records of {id, FCompanyId}, each taken under its kind's lock.
    std::optional<DepartRecord> FindDepart(uint32_t id) const;
    std::optional<UserRecord> FindUser(uint32_t id) const;
    std::optional<MeetingRecord> FindMeeting(uint32_t id) const;

    // ---- The trees
    NodeTree& org() { return org_; }
    NodeTree& user() { return user_; }
    // Places the user's node under its department's Tree_User node (top level without one) and
    // enters the user in its table. With the user lock held; takes the department lock.
    void PlaceUserNode(UserRecord& user);
    // The user's Tree_User node takes its user name and picture.
    void RenameUserNode(const UserRecord& user);
    // A user's node leaves Tree_User.
    void DeleteUserNode(NodeId node);
    // Empties both trees; no record keeps a node.
    void ClearTrees();
    // The records that held one of the deleted nodes forget them.
    void ForgetNodes(const std::vector<NodeId>& gone);
    // Records a fresh list retired: their nodes leave the trees (the records are still alive).
    void DropRetired(const AdminRetired& retired);
    // Gives a tree (Tree_AllUser) a copy of Tree_User: the same node ids, texts and pictures.
    void CopyUserTree(TreeSink& to) const { user_.CopyTo(to); }
    // The user a Tree_User node stands for; 0 for a department node or none.
    uint32_t UserOfNode(NodeId node) const;

    // ---- Editor state across the kinds
    // FPasswordChanged: the password box of the user or the meeting editor was edited since a
    // record was loaded into it.
    bool password_changed = false;
    // List_SelectUser's users, the members the member editor would send; a deleted user leaves.
    std::vector<uint32_t> chosen_members;

private:
    AdminModel& console_;
    PromptSink& prompts_;
    TextFn text_;
    NodeIds ids_;
    NodeTree org_;
    NodeTree user_;
    std::unordered_map<NodeId, uint32_t> user_of_node_;
};

}  // namespace dirclient
