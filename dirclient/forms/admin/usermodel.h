// The console's user management without widgets: the user editor, the users' nodes in
// Tree_User, the user list, the administrator account, the department administrators, and the
// replies to WM_USER_EVENT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "dirclient/forms/admin/managemodel.h"

namespace dirclient {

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

struct UserViews {
    RowSink* user_list = nullptr;  // List_UserList
    // The name box is emptied after an addition succeeded.
    std::function<void()> clear_name;
};

class UserManageModel {
public:
    UserManageModel(ManageShared& shared, UserViews views);

    void BeginUserAdd();
    std::optional<UserEditor> BeginUserModify(uint32_t user_id);
    // The editor's fields of a stored user (a department it no longer finds reads as none).
    UserEditor UserEditorOf(const UserRecord& u);
    bool user_add_mode() const { return add_mode_; }
    bool password_changed() const { return shared_.password_changed; }
    // The password box's events in the user editor; each returns the text the box must then
    // show (its change event detached), or none to leave it.
    void UserPasswordChanged();
    std::optional<std::string> UserPasswordEntered();
    std::optional<std::string> UserPasswordLeft();
    bool SaveUser(const UserEditor& editor);
    size_t DeleteCheckedUsers();
    // WM_USER_EVENT: an AdminEventCode and the id.
    void OnUserEvent(uint32_t code, int64_t id);

    // The administrator account: the logged-in administrator's own record.
    std::optional<AdminEditor> AdminAccount();
    bool SaveAdmin(const AdminEditor& editor);

    // Department administrators: rows {user name, department, role text, "modify"}.
    void FillDepartAdmins(RowSink& list);
    // The user editor for a department administrator: an empty password box that counts as
    // changed.
    std::optional<UserEditor> BeginDepartAdminModify(uint32_t user_id);

    // The role column's text (also for tests).
    std::string RoleText(uint8_t role) const;

private:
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

    std::vector<std::string> UserCells(const UserRecord& u) const;
    void AddUserRow(const UserRecord& u);
    bool CheckUserTexts(const std::string& name, const std::string& password);

    ManageShared& shared_;
    UserViews views_;
    bool add_mode_ = false;   // FUserAddMode
    uint32_t edit_id_ = 0;    // FEditUserId
    uint32_t loaded_id_ = 0;  // FLoadedUser, by id
    uint32_t loaded_length_ = 0;
    std::deque<PendingUser> pending_adds_;
    std::unordered_map<uint32_t, PendingUser> pending_mods_;
};

}  // namespace dirclient
