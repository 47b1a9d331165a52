/*
 * Turns the contents of the user editors into add, modify and delete requests, and applies the
 * answers to the user store, the user tree and the list rows. A save only sends a request and
 * parks a PendingUser; the store changes later, when OnUserEvent gets the answer. Waiting adds
 * form a queue matched by order, because a new user has no id yet, while waiting modifies sit in a
 * map under the user id. One of the Begin methods has to run before SaveUser, since they choose
 * between add and modify and, for a modify, set the edited id and the shared password flag.
 */
#include "dirclient/forms/admin/usermodel.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "common/codepage.h"
#include "common/phrasebank.h"

namespace dirclient {

namespace {

// The fields an add and a modify request share, from what is sent.
template <class Request, class Pending>
void FillUserRequest(Request& r, const Pending& p, uint32_t company_id,
                     const std::string& password) {
    // Texts are converted to the wire encoding only here, so the pending record keeps UTF-8 for
    // the store. The password is a separate argument because the callers put just its byte length
    // into the pending record.
    r.sex = p.sex;
    r.role = p.role;
    r.depart_id = p.depart_id;
    r.company_id = company_id;
    r.user_name = Utf8ToWire(p.user_name);
    r.password = Utf8ToWire(password);
    r.display_name = Utf8ToWire(p.display);
    r.phone = Utf8ToWire(p.phone);
    r.email = Utf8ToWire(p.email);
}

}  // namespace

UserManageModel::UserManageModel(ManageShared& shared, UserViews views)
    : shared_(shared), views_(std::move(views)) {}

// The role code is the index, so the table order must match the codes: 0 gives General User, 2
// gives Department manager. A code of 3 or more gives an empty text instead of reading past the
// table.
std::string UserManageModel::RoleText(uint8_t role) const {
    static const char* const kRoles[] = {LangKey("General User"), LangKey("Administrator"),
                                         LangKey("Department manager")};
    return role < 3 ? shared_.Text(kRoles[role]) : std::string();
}

// The order is the column order of the list. The last cell is column 3, the link cell whose clicks
// the console passes to the pages.
std::vector<std::string> UserManageModel::UserCells(const UserRecord& u) const {
    return {u.user_name, u.display_name, RoleText(u.role), shared_.Text(LangKey("modify"))};
}

// The user id is the row key; SetRow, RemoveRow and CheckedKeys depend on it later.
void UserManageModel::AddUserRow(const UserRecord& u) {
    if (views_.user_list) views_.user_list->AddRow(u.id, UserCells(u));
}

// In this mode SaveUser ignores edit_id_ and treats the password as new, whatever the shared flag
// says.
void UserManageModel::BeginUserAdd() { add_mode_ = true; }

UserEditor UserManageModel::UserEditorOf(const UserRecord& u) {
    UserEditor e;
    e.user_name = u.user_name;
    e.display = u.display_name;
    e.sex = u.sex;
    // A department that is no longer in the store is shown as 0, the same as no department.
    e.depart_id = u.depart_id && shared_.FindDepart(u.depart_id) ? u.depart_id : 0;
    e.phone = u.phone;
    e.email = u.email;
    e.role = u.role;
    return e;
}

// The password box gets a placeholder made from the stored length, since the record offers no
// password text to show. An unknown id gives nullopt and leaves the mode and the edited id as they
// were.
std::optional<UserEditor> UserManageModel::BeginUserModify(uint32_t user_id) {
    std::optional<UserRecord> u = shared_.FindUser(user_id);
    if (!u) return std::nullopt;
    UserEditor e = UserEditorOf(*u);
    e.password = shared_.Placeholder(u->password_length);
    edit_id_ = u->id;
    shared_.password_changed = false;
    loaded_id_ = u->id;
    loaded_length_ = u->password_length;
    add_mode_ = false;
    return e;
}

std::optional<UserEditor> UserManageModel::BeginDepartAdminModify(uint32_t user_id) {
    std::optional<UserRecord> u = shared_.FindUser(user_id);
    if (!u) return std::nullopt;
    UserEditor e = UserEditorOf(*u);
    edit_id_ = u->id;
    add_mode_ = false;
    // The empty password box counts as changed: saving asks for a new password.
    shared_.password_changed = true;
    return e;
}

// Add mode needs no flag, because SaveUser takes the typed password there anyway.
void UserManageModel::UserPasswordChanged() {
    if (!add_mode_) shared_.password_changed = true;
}

// An empty string means the box is to be emptied, nullopt that it stays as it is. Emptying an
// untouched placeholder keeps typed characters from mixing with it.
std::optional<std::string> UserManageModel::UserPasswordEntered() {
    if (add_mode_ || shared_.password_changed) return std::nullopt;
    return std::string();
}

// Counterpart of UserPasswordEntered: if nothing was typed, the placeholder comes back. A
// loaded_id_ of 0 means there is no loaded user to build it for, for example after that user was
// deleted.
std::optional<std::string> UserManageModel::UserPasswordLeft() {
    if (add_mode_ || shared_.password_changed || !loaded_id_) return std::nullopt;
    return shared_.Placeholder(loaded_length_);
}

// Lengths are counted in wire bytes, not characters, and both password limits are themselves
// allowed. The first failed check shows its box and ends the checking.
bool UserManageModel::CheckUserTexts(const std::string& name, const std::string& password) {
    if (name.empty()) {
        shared_.prompts().Box(BoxKind::kInformation, LangKey("msg_usercntempty"), true);
        return false;
    }
    // A cut name or password would not match what the user types at the login.
    if (WireBytes(name) > kMaxUserName) {
        shared_.prompts().Box(BoxKind::kInformation, LangKey("msg_usernametoolong"), true);
        return false;
    }
    size_t bytes = WireBytes(password);
    if (bytes < kMinPassword) {
        shared_.prompts().Box(BoxKind::kInformation, LangKey("msg_pwdlenmorefour"), true);
        return false;
    }
    if (bytes > kMaxPassword) {
        shared_.prompts().Box(BoxKind::kInformation, LangKey("msg_pwdtoolong"), true);
        return false;
    }
    return true;
}

// True means the request was sent, not that the service accepted it. False means a check failed,
// its box was shown and nothing was sent.
bool UserManageModel::SaveUser(const UserEditor& editor) {
    const bool new_password = add_mode_ || shared_.password_changed;
    // An unchanged password is the placeholder: only its length counts.
    if (!CheckUserTexts(editor.user_name,
                        new_password ? editor.password : std::string(std::min<size_t>(editor.password.size(), kMaxPassword), '*')))
        return false;
    PendingUser p;
    p.id = add_mode_ ? 0 : edit_id_;
    p.sex = editor.sex;
    p.role = editor.role;
    // Looked up again because the department may have left the store while the editor was open;
    // the user is then saved with 0.
    p.depart_id = editor.depart_id && shared_.FindDepart(editor.depart_id) ? editor.depart_id : 0;
    p.user_name = editor.user_name;
    // These three are shortened without a message, while a long name or password is refused.
    // Cutting them before they enter the pending record makes the store end up with the same text
    // that was sent.
    p.display = CutToWireBytes(editor.display, kMaxDisplayName);
    p.phone = CutToWireBytes(editor.phone, kMaxPhone);
    p.email = CutToWireBytes(editor.email, kMaxEmail);
    // An unchanged password goes out as the placeholder with password_changed 0, so that flag is
    // what tells the two cases apart.
    std::string password =
        new_password ? editor.password : shared_.Placeholder(loaded_length_);
    p.password_length = uint32_t(WireBytes(password));
    p.password_new = new_password;
    if (add_mode_) {
        proto::AddUserRequest r;
        FillUserRequest(r, p, shared_.company_id(), password);
        shared_.Send(r);
        // Must be queued in sending order, since the answer carries only the new id.
        pending_adds_.push_back(p);
    } else {
        proto::ModifyUserRequest r;
        r.user_id = edit_id_;
        r.password_changed = new_password ? 1 : 0;
        FillUserRequest(r, p, shared_.company_id(), password);
        shared_.Send(r);
        // There is one entry per user, so a later save of the same user replaces the waiting one.
        pending_mods_[edit_id_] = p;
    }
    return true;
}

// Returns how many requests were sent, and 0 without a list, without rows or after a refusal. The
// rows stay until kAdminDeleted arrives for each id.
size_t UserManageModel::DeleteCheckedUsers() {
    RowSink* list = views_.user_list;
    if (!list || list->RowCount() == 0) return 0;
    if (!shared_.prompts().Confirm(LangKey("msg_comfirmdeluser"))) return 0;
    const std::vector<uint32_t> checked = list->CheckedKeys();
    for (uint32_t id : checked) shared_.Send(proto::DeleteUserRequest{id, 0, 0});
    return checked.size();
}

// The password is left out of the editor, so it has to be typed before SaveAdmin passes its length
// check.
std::optional<AdminEditor> UserManageModel::AdminAccount() {
    // The account of the administrator who is logged in, not merely the first one listed.
    std::optional<UserRecord> u = shared_.FindUser(shared_.admin_user_id());
    if (!u) return std::nullopt;
    AdminEditor e;
    e.user_name = u->user_name;
    e.display = u->display_name;
    e.sex = u->sex;
    e.email = u->email;
    e.phone = u->phone;
    return e;
}

bool UserManageModel::SaveAdmin(const AdminEditor& editor) {
    if (!CheckUserTexts(editor.user_name, editor.password)) return false;
    std::optional<UserRecord> a = shared_.FindUser(shared_.admin_user_id());
    if (!a) return false;
    PendingUser p;
    p.id = a->id;
    p.admin_tab = true;
    p.sex = editor.sex;
    p.role = proto::kDirRoleAdministrator;
    p.depart_id = a->depart_id;
    // This editor offers no department. The request still carries the stored one, but the answer
    // must not write it back over the record.
    p.keep_depart = true;
    p.user_name = editor.user_name;
    p.display = CutToWireBytes(editor.display, kMaxDisplayName);
    p.phone = CutToWireBytes(editor.phone, kMaxPhone);
    p.email = CutToWireBytes(editor.email, kMaxEmail);
    p.password_length = uint32_t(WireBytes(editor.password));
    p.password_new = true;
    proto::ModifyUserRequest r;
    r.user_id = a->id;
    r.password_changed = 1;  // a typed password is always a new one here
    FillUserRequest(r, p, shared_.company_id(), editor.password);
    shared_.Send(r);
    pending_mods_[a->id] = p;
    return true;
}

void UserManageModel::FillDepartAdmins(RowSink& list) {
    list.Clear();
    std::vector<UserRecord> admins;
    {
        auto lock = shared_.users().Lock();
        for (const auto& r : shared_.users().records())
            if (r->role == proto::kDirRoleDepartManager) admins.push_back(*r);
    }
    for (const UserRecord& u : admins) {
        std::optional<DepartRecord> d =
            u.depart_id ? shared_.FindDepart(u.depart_id) : std::nullopt;
        list.AddRow(u.id, {u.user_name, d ? d->name : std::string(), RoleText(u.role),
                           shared_.Text(LangKey("modify"))});
    }
}

void UserManageModel::OnUserEvent(uint32_t code, int64_t lparam) {
    // The meaning depends on the code: the new user's id or 0 for an add, an error code for a
    // failed add, otherwise the user the answer is about.
    const uint32_t id = uint32_t(lparam);
    switch (code) {
        case kAdminAdded: {
            if (pending_adds_.empty()) return;
            PendingUser p = pending_adds_.front();
            // Removed before the result is looked at, to keep the queue in step. With adds A and B
            // waiting, an answer of 0 drops A, so a following answer of 57 gives that id to B.
            pending_adds_.pop_front();
            if (id == 0) {
                shared_.prompts().Box(BoxKind::kInformation, LangKey("msg_adduserexist"), true);
                return;
            }
            UserRecord copy;
            {
                auto lock = shared_.users().Lock();
                UserRecord* u = shared_.users().Append(std::make_unique<UserRecord>());
                u->id = id;
                u->company_id = shared_.company_id();
                u->sex = p.sex;
                u->role = p.role;
                u->depart_id = p.depart_id;
                u->user_name = p.user_name;
                u->display_name = p.display;
                u->phone = p.phone;
                u->email = p.email;
                u->password_length = p.password_length;
                shared_.PlaceUserNode(*u);
                // The copy serves the list row after the lock is released, so the lock is not held
                // while the message box is shown.
                copy = *u;
            }
            AddUserRow(copy);
            shared_.prompts().Box(BoxKind::kInformation, LangKey("msg_addusersuc"), true);
            if (views_.clear_name) views_.clear_name();
            return;
        }
        case kAdminModified: {
            auto pending = pending_mods_.find(id);
            if (pending == pending_mods_.end()) return;
            PendingUser p = pending->second;
            pending_mods_.erase(pending);
            UserRecord copy;
            {
                auto lock = shared_.users().Lock();
                UserRecord* u = shared_.users().Find(id, shared_.company_id());
                if (!u) return;
                // Must be worked out before depart_id is overwritten below. With 4 stored and 9
                // saved the user has moved and the node is placed anew; with keep_depart it never
                // counts as moved.
                bool moved = !p.keep_depart && u->depart_id != p.depart_id;
                u->sex = p.sex;
                u->role = p.role;
                if (!p.keep_depart) u->depart_id = p.depart_id;
                u->company_id = shared_.company_id();
                if (p.password_new || !p.admin_tab) u->password_length = p.password_length;
                u->user_name = p.user_name;
                u->display_name = p.display;
                u->phone = p.phone;
                u->email = p.email;
                // A node the tree no longer holds cannot be renamed, so it is placed again even if
                // the department stayed the same.
                if (moved || !shared_.user().Holds(u->node)) {
                    shared_.PlaceUserNode(*u);
                } else {
                    shared_.RenameUserNode(*u);
                }
                copy = *u;
            }
            if (views_.user_list) views_.user_list->SetRow(id, UserCells(copy));
            // Keeps the placeholder in step for the loaded user: after a change from 6 to 9 bytes,
            // the next one is built from 9.
            if (loaded_id_ == id) loaded_length_ = copy.password_length;
            shared_.password_changed = false;
            shared_.prompts().Box(BoxKind::kInformation, LangKey("msg_modusersuc"), true);
            return;
        }
        case kAdminListComplete: {
            if (views_.user_list) views_.user_list->Clear();
            std::vector<UserRecord> all;
            {
                auto lock = shared_.users().Lock();
                for (const auto& r : shared_.users().records()) {
                    shared_.PlaceUserNode(*r);
                    all.push_back(*r);
                }
            }
            for (const UserRecord& u : all) AddUserRow(u);
            // Comes last, when the nodes it opens have been placed.
            shared_.user().ExpandAll();
            return;
        }
        case kAdminDeleted: {
            std::optional<UserRecord> u = shared_.FindUser(id);
            if (!u) return;
            if (views_.user_list) views_.user_list->RemoveRow(id);
            // The node goes while its record still exists. The record is then looked up again
            // under the lock, because u is only a copy and Take needs the stored one.
            if (u->node) shared_.DeleteUserNode(u->node);
            {
                auto lock = shared_.users().Lock();
                if (UserRecord* r = shared_.users().Find(id, shared_.company_id()))
                    shared_.users().Take(r);
            }
            // Makes UserPasswordLeft return nothing for the deleted user.
            if (loaded_id_ == id) loaded_id_ = 0;
            std::vector<uint32_t>& members = shared_.chosen_members;
            members.erase(std::remove(members.begin(), members.end(), id), members.end());
            return;
        }
        // The id is not a user here, so the oldest waiting add is dropped by position, as with a
        // successful answer.
        case kAdminAddFailed:
            if (!pending_adds_.empty()) pending_adds_.pop_front();
            if (id == proto::kAddUserLimitReached)
                shared_.prompts().Box(BoxKind::kError, LangKey("msg_outmaxuser"), true);
            else
                shared_.prompts().Box(BoxKind::kError, LangKey("msg_adduserfail"), false);
            return;
        case kAdminModifyFailed:
            // The store was not touched by the save, so dropping the waiting entry is enough and
            // nothing has to be undone.
            pending_mods_.erase(id);
            shared_.prompts().Box(BoxKind::kError, LangKey("msg_moduserfail"), false);
            return;
        case kAdminDeleteFailed:
            shared_.prompts().Box(BoxKind::kError, LangKey("msg_deluserfail"), false);
            return;
        default:  // kAdminRecordError: a list reply flagged as an error
            return;
    }
}

}  // namespace dirclient
