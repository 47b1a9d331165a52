// The administration console's management of departments, users, the administrator account,
// department administrators, meetings and meeting members, without widgets.
//
// The console's record stores (one lock per kind) are handed in; the model keeps the shape of
// the two department trees, the rows of the lists and the items of the choice boxes by record
// id, so that two records of one name never stand in for each other. Texts are UTF-8 inside;
// every text that goes out is cut to its wire field in the wire code page, on a character
// boundary. Everything here runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dirclient/core/dirrecords.h"
#include "dirclient/forms/admin/adminmodel.h"
#include "dirclient/forms/main/mainmodel.h"
#include "proto/directory.h"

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

// ---- The console's stores ----------------------------------------------------------------

// One kind's records as the console keeps them: a list in arrival order and a table of the
// placed ones under {id, company id}, behind one re-entrant lock. Every member but Lock() is
// called while holding it.
template <class R>
class ManageStore {
public:
    virtual std::unique_lock<std::recursive_mutex> Lock() = 0;
    virtual std::vector<R*> Records() = 0;                      // list order
    virtual R* Find(uint32_t id, uint32_t company_id) = 0;     // placed records only
    virtual bool Enter(R* record) = 0;                          // an entry of that key stays
    virtual R* Append() = 0;                                    // a new empty record, last
    virtual void Remove(R* record) = 0;                         // out of list and table, freed

protected:
    ~ManageStore() = default;
};

struct ManageStores {
    ManageStore<DepartRecord>* departs = nullptr;
    ManageStore<UserRecord>* users = nullptr;
    ManageStore<MeetingRecord>* meetings = nullptr;
};

// ---- What the model drives ----------------------------------------------------------------

// One tree: the main window's tree operations and a rename.
class ManageTreeSink : public TreeSink {
public:
    virtual void SetText(NodeId node, const std::string& text) = 0;

    virtual ~ManageTreeSink() = default;
};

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

struct ManageViews {
    ManageTreeSink* tree_org = nullptr;    // Tree_Org
    ManageTreeSink* tree_user = nullptr;   // Tree_User
    RowSink* org_list = nullptr;     // List_OrgList
    RowSink* user_list = nullptr;    // List_UserList
    RowSink* meet_list = nullptr;    // List_MeetList
    RowSink* select_user = nullptr;  // List_SelectUser (one cell: the user name)
    ChoiceSink* org_parent = nullptr;  // combox_orgparent
    ChoiceSink* user_org = nullptr;    // combox_uorg
    // The name box of an editor is emptied after its addition succeeded.
    std::function<void()> clear_depart_name;
    std::function<void()> clear_user_name;
    std::function<void()> clear_meeting_name;
};

struct ConsoleIds {
    uint32_t admin_user_id = 0;  // FAdminUserId
    uint32_t company_id = 0;     // FCompanyId
    uint32_t login_depart_id = 0;
};

// ---- Editor contents ----------------------------------------------------------------------

struct DepartEditor {
    std::string name;         // txt_orgname
    std::string info;         // txt_orginfo
    uint32_t parent_id = 0;   // the record chosen in combox_orgparent; 0 none
};

struct UserEditor {
    std::string user_name;   // txt_uname
    std::string password;    // txt_upass
    std::string display;     // txt_unick
    uint8_t sex = 0;         // combox_usex
    uint32_t depart_id = 0;  // combox_uorg's record; 0 none
    std::string phone;       // txt_uphone
    std::string email;       // txt_umail
    uint8_t role = 0;        // combox_urole
};

struct AdminEditor {
    std::string user_name;  // txt_adminname
    std::string password;   // txt_adminpass
    std::string display;    // txt_adminnick
    uint8_t sex = 0;        // combox_adminsex
    std::string email;      // txt_adminmail
    std::string phone;      // txt_adminphone
};

struct MeetingEditor {
    std::string name;             // txt_mname
    bool has_password = false;    // chk_meetpsw
    std::string password;         // txt_mpass
    uint8_t state = 0;            // combox_mstate
    std::string max_persons;      // txt_mpeoples
    uint32_t host_id = 0;         // the user chosen in combox_ulist; 0 none
    std::string start;            // d1 and t1: "yyyy-mm-dd hh:MM:ss"
    std::string end;              // d2 and t2
    bool mic_open = false;        // chk_audioinit
    bool video_via_server = false;  // chk_videoproxy
    std::string info;             // txt_minfo
};

// The date and time of a start or end text: the part before the first blank is the date, the
// rest the time; without a blank the whole text is the date and the time 00:00:00. False when
// either part is not "yyyy-mm-dd" or "hh:MM:ss" with valid values.
struct DateTimeParts {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
bool SplitDateTime(const std::string& text, DateTimeParts& out);
std::string FormatDateTime(const DateTimeParts& parts);

// ---- The model ----------------------------------------------------------------------------

class ManageModel {
public:
    using TextFn = std::function<std::string(const char* key)>;

    ManageModel(ManageStores stores, std::function<ConsoleIds()> ids, AdminSender send,
                PromptSink& prompts, ManageViews views, TextFn text);

    // The logged-in administrator's ids, read when needed (the console learns them after it
    // was made).
    ConsoleIds Ids() const { return ids_ ? ids_() : ConsoleIds{}; }

    // Gives a tree (Tree_AllUser) a copy of Tree_User: the same node ids, texts and pictures.
    void CopyUserTree(TreeSink& to) const;
    // Records a fresh list retired: their nodes leave the trees (the records are still alive).
    void DropRetired(const AdminRetired& retired);

    // Lookups (each takes its kind's lock).
    std::optional<DepartRecord> FindDepart(uint32_t id);
    std::optional<UserRecord> FindUser(uint32_t id);
    std::optional<MeetingRecord> FindMeeting(uint32_t id);
    uint32_t FindDepartByName(const std::string& name);
    uint32_t FindUserIdByName(const std::string& name);
    uint32_t FindMeetingIdByName(const std::string& name);
    // Every department, user or meeting in list order: {id, name}.
    std::vector<std::pair<uint32_t, std::string>> DepartChoices();
    std::vector<std::pair<uint32_t, std::string>> UserChoices();

    // ---- Departments
    void BeginDepartAdd();
    // The editor's contents for the row's department; none when the console lacks it.
    std::optional<DepartEditor> BeginDepartModify(uint32_t depart_id);
    bool depart_add_mode() const { return depart_add_mode_; }
    uint32_t edit_depart_id() const { return edit_depart_id_; }
    // Checks the editor and sends the add or modify request; false when a check refused.
    bool SaveDepart(const DepartEditor& editor);
    // Confirmation, then one request per checked row. The number of requests sent.
    size_t DeleteCheckedDeparts();
    // WM_DEPART_EVENT: code and id (codes 1, 2, 4 to 9).
    void OnDepartEvent(uint32_t code, int64_t id);
    // Code 10: one department of a fresh list arrived.
    void OnDepartArrived(uint32_t id, const std::string& name);
    // Places every department of the list in both trees, level by level; a department is
    // placed at most once, whatever loops its parents form.
    void BuildDepartTrees();

    // ---- Users
    void BeginUserAdd();
    std::optional<UserEditor> BeginUserModify(uint32_t user_id);
    // The editor's fields of a stored user (a department it no longer finds reads as none).
    UserEditor UserEditorOf(const UserRecord& u);
    bool user_add_mode() const { return user_add_mode_; }
    bool password_changed() const { return password_changed_; }
    // The password box's events in the user editor; each returns the text the box must then
    // show (its change event detached), or none to leave it.
    void UserPasswordChanged();
    std::optional<std::string> UserPasswordEntered();
    std::optional<std::string> UserPasswordLeft();
    bool SaveUser(const UserEditor& editor);
    size_t DeleteCheckedUsers();
    void OnUserEvent(uint32_t code, int64_t id);
    // Places the user's node under its department's Tree_User node (top level without one).
    void PlaceUserNode(UserRecord& user);  // with the user lock held

    // The administrator account: the logged-in administrator's own record.
    std::optional<AdminEditor> AdminAccount();
    bool SaveAdmin(const AdminEditor& editor);

    // Department administrators: rows {user name, department, role text, "modify"}.
    void FillDepartAdmins(RowSink& list);
    // The user editor for a department administrator: an empty password box that counts as
    // changed.
    std::optional<UserEditor> BeginDepartAdminModify(uint32_t user_id);

    // ---- Meetings
    void BeginMeetingAdd();
    std::optional<MeetingEditor> BeginMeetingModify(uint32_t meeting_id);
    bool meeting_add_mode() const { return meeting_add_mode_; }
    uint32_t edit_meeting_id() const { return edit_meeting_id_; }
    void MeetingPasswordChanged();
    std::optional<std::string> MeetingPasswordEntered();
    std::optional<std::string> MeetingPasswordLeft();
    bool SaveMeeting(const MeetingEditor& editor);
    size_t DeleteCheckedMeetings();
    void OnMeetingEvent(uint32_t code, int64_t id);

    // Members: opens the member editor of a meeting (the selection empties; the member query
    // goes out). False without the meeting.
    bool BeginMembers(uint32_t meeting_id);
    // WM_MEETING_USER_EVENT: one member the server listed.
    void OnMeetingUserEvent(uint32_t user_id);
    // The checked user nodes of the member tree (a copy of Tree_User), in tree order.
    void SetCheckedNodes(const std::vector<NodeId>& nodes);
    const std::vector<uint32_t>& selected_users() const { return selected_; }
    // Clears the meeting's members, then adds the selected ones; false (nothing sent) with an
    // empty selection.
    bool ConfirmMembers();
    // The user a Tree_User node stands for; 0 for a department node or none.
    uint32_t UserOfNode(NodeId node) const;

    // The row texts (also for tests).
    std::string RoleText(uint8_t role) const;
    std::string StateText(uint8_t state) const;

private:
    struct Tree {
        ManageTreeSink* sink = nullptr;
        std::unordered_map<NodeId, NodeId> parent;
        std::unordered_map<NodeId, std::vector<NodeId>> children;
        std::unordered_map<NodeId, std::pair<std::string, int>> shown;  // text, picture
    };
    void SetPicture(Tree& tree, NodeId node, int picture);
    NodeId NewNode(Tree& tree, NodeId parent, const std::string& text, int picture);
    std::vector<NodeId> DeleteNode(Tree& tree, NodeId node);
    void ClearTree(Tree& tree);
    void SetNodeText(Tree& tree, NodeId node, const std::string& text, int picture);

    std::string Wire(const std::string& utf8, size_t max_bytes) const;
    std::string Utf8ToWireText(const std::string& utf8) const;
    // The department's nodes and hash entry (department lock held).
    void AddDepartNodes(DepartRecord& d);
    void AddDepartRow(const DepartRecord& d);
    std::vector<std::string> DepartCells(const DepartRecord& d);
    void RebuildTrees();
    void PlaceAllUsers();
    void MoveUsersToParent(uint32_t id, uint32_t parent_id);
    void ForgetNodes(const std::vector<NodeId>& gone);

    std::vector<std::string> UserCells(const UserRecord& u) const;
    void AddUserRow(const UserRecord& u);
    std::string Placeholder(uint32_t length) const;
    bool CheckUserTexts(const std::string& name, const std::string& password);

    std::vector<std::string> MeetingCells(const MeetingRecord& m);
    uint32_t HostOrAdmin(uint32_t host_id);
    bool CheckMeeting(const MeetingEditor& editor);

    // What was sent and not yet answered: replies take their record from here rather than
    // from editors that may have changed meanwhile.
    struct PendingUser {
        uint32_t id = 0;
        bool admin_tab = false;
        uint8_t sex = 0, role = 0;
        uint32_t depart_id = 0;
        bool keep_depart = false;
        uint32_t password_length = 0;
        bool password_new = false;
        std::string user_name, display, phone, email;
    };
    struct PendingMeeting {
        uint32_t id = 0;
        uint32_t host_id = 0, max_persons = 0;
        uint8_t state = 0;
        uint32_t flags = 0;
        bool password_new = false;
        uint32_t password_length = 0;
        std::string name, start, end, description;
    };

    ManageStores stores_;
    std::function<ConsoleIds()> ids_;
    AdminSender send_;
    template <class R>
    bool Send(const R& r) {
        if (send_) send_(AdminRequest(r));
        return true;
    }
    PromptSink& prompts_;
    ManageViews views_;
    TextFn text_;

    Tree org_;
    Tree user_;
    NodeId next_node_ = 0;
    std::unordered_map<NodeId, uint32_t> user_of_node_;

    bool depart_add_mode_ = false;
    uint32_t edit_depart_id_ = 0;
    std::deque<DepartEditor> pending_depart_adds_;
    std::unordered_map<uint32_t, DepartEditor> pending_depart_mods_;

    bool user_add_mode_ = false;
    uint32_t edit_user_id_ = 0;
    uint32_t loaded_user_id_ = 0;   // FLoadedUser, by id
    uint32_t loaded_user_length_ = 0;
    bool password_changed_ = false;  // FPasswordChanged (user and meeting editors)
    std::deque<PendingUser> pending_user_adds_;
    std::unordered_map<uint32_t, PendingUser> pending_user_mods_;

    bool meeting_add_mode_ = false;
    uint32_t edit_meeting_id_ = 0;
    uint32_t loaded_meeting_id_ = 0;  // FLoadedMeeting, by id
    uint32_t loaded_meeting_length_ = 0;
    std::deque<PendingMeeting> pending_meeting_adds_;
    std::unordered_map<uint32_t, PendingMeeting> pending_meeting_mods_;
    std::vector<uint32_t> selected_;  // List_SelectUser's users
};

}  // namespace dirclient
