// Users, the administrator account and the department administrators.
#include "common/phrasebank.h"
#include "dirclient/forms/admin/managemodel.h"

namespace dirclient {

namespace {

int UserPicture(uint8_t sex) { return sex == 1 ? kPicFemale : kPicMale; }

}  // namespace

std::string ManageModel::Placeholder(uint32_t length) const {
    // A stored length from the server is shown, not trusted to be small.
    return std::string(length > 64 ? 64 : length, '*');
}

// With the user lock held; takes the department lock.
void ManageModel::PlaceUserNode(UserRecord& u) {
    if (u.node) {
        std::vector<NodeId> gone = DeleteNode(user_, u.node);
        for (NodeId n : gone) user_of_node_.erase(n);
        u.node = 0;
    }
    NodeId parent = 0;
    {
        auto lock = stores_.departs->Lock();
        const DepartRecord* d = stores_.departs->Find(u.depart_id, u.company_id);
        if (d && user_.parent.count(d->node2)) parent = d->node2;
    }
    u.node = NewNode(user_, parent, u.user_name, UserPicture(u.sex));
    user_of_node_[u.node] = u.id;
    stores_.users->Enter(&u);
    if (parent) {
        if (user_.sink) user_.sink->Expand(parent);
        SetPicture(user_, parent, kPicExpanded);
    }
}

std::vector<std::string> ManageModel::UserCells(const UserRecord& u) const {
    return {u.user_name, u.display_name, RoleText(u.role), text_(LangKey("modify"))};
}

void ManageModel::AddUserRow(const UserRecord& u) {
    if (views_.user_list) views_.user_list->AddRow(u.id, UserCells(u));
}

void ManageModel::BeginUserAdd() { user_add_mode_ = true; }

UserEditor ManageModel::UserEditorOf(const UserRecord& u) {
    UserEditor e;
    e.user_name = u.user_name;
    e.display = u.display_name;
    e.sex = u.sex;
    e.depart_id = u.depart_id && FindDepart(u.depart_id) ? u.depart_id : 0;
    e.phone = u.phone;
    e.email = u.email;
    e.role = u.role;
    return e;
}

std::optional<UserEditor> ManageModel::BeginUserModify(uint32_t user_id) {
    std::optional<UserRecord> u = FindUser(user_id);
    if (!u) return std::nullopt;
    UserEditor e = UserEditorOf(*u);
    e.password = Placeholder(u->password_length);
    edit_user_id_ = u->id;
    password_changed_ = false;
    loaded_user_id_ = u->id;
    loaded_user_length_ = u->password_length;
    user_add_mode_ = false;
    return e;
}

std::optional<UserEditor> ManageModel::BeginDepartAdminModify(uint32_t user_id) {
    std::optional<UserRecord> u = FindUser(user_id);
    if (!u) return std::nullopt;
    UserEditor e = UserEditorOf(*u);
    edit_user_id_ = u->id;
    user_add_mode_ = false;
    // The empty password box counts as changed: saving asks for a new password.
    password_changed_ = true;
    return e;
}

void ManageModel::UserPasswordChanged() {
    if (!user_add_mode_) password_changed_ = true;
}

std::optional<std::string> ManageModel::UserPasswordEntered() {
    if (user_add_mode_ || password_changed_) return std::nullopt;
    return std::string();
}

std::optional<std::string> ManageModel::UserPasswordLeft() {
    if (user_add_mode_ || password_changed_ || !loaded_user_id_) return std::nullopt;
    return Placeholder(loaded_user_length_);
}

bool ManageModel::CheckUserTexts(const std::string& name, const std::string& password) {
    if (name.empty()) {
        prompts_.Box(BoxKind::kInformation, LangKey("msg_usercntempty"), true);
        return false;
    }
    // A cut name or password would not match what the user types at the login.
    if (WireBytes(name) > kMaxUserName) {
        prompts_.Box(BoxKind::kInformation, LangKey("msg_usernametoolong"), true);
        return false;
    }
    size_t bytes = WireBytes(password);
    if (bytes < kMinPassword) {
        prompts_.Box(BoxKind::kInformation, LangKey("msg_pwdlenmorefour"), true);
        return false;
    }
    if (bytes > kMaxPassword) {
        prompts_.Box(BoxKind::kInformation, LangKey("msg_pwdtoolong"), true);
        return false;
    }
    return true;
}

bool ManageModel::SaveUser(const UserEditor& editor) {
    const bool new_password = user_add_mode_ || password_changed_;
    // An unchanged password is the placeholder: only its length counts.
    if (!CheckUserTexts(editor.user_name,
                        new_password ? editor.password : std::string(std::min<size_t>(editor.password.size(), kMaxPassword), '*')))
        return false;
    PendingUser p;
    p.id = user_add_mode_ ? 0 : edit_user_id_;
    p.sex = editor.sex;
    p.role = editor.role;
    p.depart_id = editor.depart_id && FindDepart(editor.depart_id) ? editor.depart_id : 0;
    p.user_name = editor.user_name;
    p.display = CutToWireBytes(editor.display, kMaxDisplayName);
    p.phone = CutToWireBytes(editor.phone, kMaxPhone);
    p.email = CutToWireBytes(editor.email, kMaxEmail);
    std::string password =
        new_password ? editor.password : Placeholder(loaded_user_length_);
    p.password_length = uint32_t(WireBytes(password));
    p.password_new = new_password;
    if (user_add_mode_) {
        proto::AddUserRequest r;
        r.sex = p.sex;
        r.role = p.role;
        r.depart_id = p.depart_id;
        r.company_id = Ids().company_id;
        r.user_name = Utf8ToWireText(p.user_name);
        r.password = Utf8ToWireText(password);
        r.display_name = Utf8ToWireText(p.display);
        r.phone = Utf8ToWireText(p.phone);
        r.email = Utf8ToWireText(p.email);
        if (Send(r)) pending_user_adds_.push_back(p);
    } else {
        proto::ModifyUserRequest r;
        r.user_id = edit_user_id_;
        r.sex = p.sex;
        r.role = p.role;
        r.depart_id = p.depart_id;
        r.company_id = Ids().company_id;
        r.password_changed = new_password ? 1 : 0;
        r.user_name = Utf8ToWireText(p.user_name);
        r.password = Utf8ToWireText(password);
        r.display_name = Utf8ToWireText(p.display);
        r.phone = Utf8ToWireText(p.phone);
        r.email = Utf8ToWireText(p.email);
        if (Send(r)) pending_user_mods_[edit_user_id_] = p;
    }
    return true;
}

size_t ManageModel::DeleteCheckedUsers() {
    RowSink* list = views_.user_list;
    if (!list || list->RowCount() == 0) return 0;
    if (!prompts_.Confirm(LangKey("msg_comfirmdeluser"))) return 0;
    size_t sent = 0;
    for (uint32_t id : list->CheckedKeys())
        if (Send(proto::DeleteUserRequest{id, 0, 0})) ++sent;
    return sent;
}

std::optional<AdminEditor> ManageModel::AdminAccount() {
    // The account of the administrator who is logged in, not merely the first one listed.
    std::optional<UserRecord> u = FindUser(Ids().admin_user_id);
    if (!u) return std::nullopt;
    AdminEditor e;
    e.user_name = u->user_name;
    e.display = u->display_name;
    e.sex = u->sex;
    e.email = u->email;
    e.phone = u->phone;
    return e;
}

bool ManageModel::SaveAdmin(const AdminEditor& editor) {
    if (!CheckUserTexts(editor.user_name, editor.password)) return false;
    std::optional<UserRecord> a = FindUser(Ids().admin_user_id);
    if (!a) return false;
    PendingUser p;
    p.id = a->id;
    p.admin_tab = true;
    p.sex = editor.sex;
    p.role = proto::kDirRoleAdministrator;
    p.depart_id = a->depart_id;
    p.keep_depart = true;
    p.user_name = editor.user_name;
    p.display = CutToWireBytes(editor.display, kMaxDisplayName);
    p.phone = CutToWireBytes(editor.phone, kMaxPhone);
    p.email = CutToWireBytes(editor.email, kMaxEmail);
    p.password_length = uint32_t(WireBytes(editor.password));
    p.password_new = true;
    proto::ModifyUserRequest r;
    r.user_id = a->id;
    r.sex = p.sex;
    r.role = p.role;
    r.depart_id = a->depart_id;
    r.company_id = Ids().company_id;
    r.password_changed = 1;  // a typed password is always a new one here
    r.user_name = Utf8ToWireText(p.user_name);
    r.password = Utf8ToWireText(editor.password);
    r.display_name = Utf8ToWireText(p.display);
    r.phone = Utf8ToWireText(p.phone);
    r.email = Utf8ToWireText(p.email);
    if (Send(r)) pending_user_mods_[a->id] = p;
    return true;
}

void ManageModel::FillDepartAdmins(RowSink& list) {
    list.Clear();
    std::vector<UserRecord> admins;
    {
        auto lock = stores_.users->Lock();
        for (const auto& r : stores_.users->Records())
            if (r->role == proto::kDirRoleDepartManager) admins.push_back(*r);
    }
    for (const UserRecord& u : admins) {
        std::optional<DepartRecord> d = u.depart_id ? FindDepart(u.depart_id) : std::nullopt;
        list.AddRow(u.id, {u.user_name, d ? d->name : std::string(), RoleText(u.role),
                           text_(LangKey("modify"))});
    }
}

void ManageModel::OnUserEvent(uint32_t code, int64_t lparam) {
    const uint32_t id = uint32_t(lparam);
    switch (code) {
        case 1: {
            if (pending_user_adds_.empty()) return;
            PendingUser p = pending_user_adds_.front();
            pending_user_adds_.pop_front();
            if (id == 0) {
                prompts_.Box(BoxKind::kInformation, LangKey("msg_adduserexist"), true);
                return;
            }
            UserRecord copy;
            {
                auto lock = stores_.users->Lock();
                UserRecord* u = stores_.users->Append();
                if (!u) return;
                u->id = id;
                u->company_id = Ids().company_id;
                u->sex = p.sex;
                u->role = p.role;
                u->depart_id = p.depart_id;
                u->user_name = p.user_name;
                u->display_name = p.display;
                u->phone = p.phone;
                u->email = p.email;
                u->password_length = p.password_length;
                PlaceUserNode(*u);
                copy = *u;
            }
            AddUserRow(copy);
            prompts_.Box(BoxKind::kInformation, LangKey("msg_addusersuc"), true);
            if (views_.clear_user_name) views_.clear_user_name();
            return;
        }
        case 2: {
            auto pending = pending_user_mods_.find(id);
            if (pending == pending_user_mods_.end()) return;
            PendingUser p = pending->second;
            pending_user_mods_.erase(pending);
            UserRecord copy;
            {
                auto lock = stores_.users->Lock();
                UserRecord* u = stores_.users->Find(id, Ids().company_id);
                if (!u) return;
                bool moved = !p.keep_depart && u->depart_id != p.depart_id;
                u->sex = p.sex;
                u->role = p.role;
                if (!p.keep_depart) u->depart_id = p.depart_id;
                u->company_id = Ids().company_id;
                if (p.password_new || !p.admin_tab) u->password_length = p.password_length;
                u->user_name = p.user_name;
                u->display_name = p.display;
                u->phone = p.phone;
                u->email = p.email;
                if (moved || !user_.parent.count(u->node)) {
                    PlaceUserNode(*u);
                } else {
                    SetNodeText(user_, u->node, u->user_name, UserPicture(u->sex));
                }
                copy = *u;
            }
            if (views_.user_list) views_.user_list->SetRow(id, UserCells(copy));
            if (loaded_user_id_ == id) loaded_user_length_ = copy.password_length;
            password_changed_ = false;
            prompts_.Box(BoxKind::kInformation, LangKey("msg_modusersuc"), true);
            return;
        }
        case 3: {
            if (views_.user_list) views_.user_list->Clear();
            std::vector<UserRecord> all;
            {
                auto lock = stores_.users->Lock();
                for (const auto& r : stores_.users->Records()) {
                    PlaceUserNode(*r);
                    all.push_back(*r);
                }
            }
            for (const UserRecord& u : all) AddUserRow(u);
            if (user_.sink) user_.sink->ExpandAll();
            return;
        }
        case 4: {
            std::optional<UserRecord> u = FindUser(id);
            if (!u) return;
            if (views_.user_list) views_.user_list->RemoveRow(id);
            if (u->node) {
                std::vector<NodeId> gone = DeleteNode(user_, u->node);
                for (NodeId n : gone) user_of_node_.erase(n);
            }
            {
                auto lock = stores_.users->Lock();
                if (auto* gone = stores_.users->Find(id, Ids().company_id)) stores_.users->Remove(gone);
            }
            if (loaded_user_id_ == id) loaded_user_id_ = 0;
            selected_.erase(std::remove(selected_.begin(), selected_.end(), id), selected_.end());
            return;
        }
        case 5:
            if (!pending_user_adds_.empty()) pending_user_adds_.pop_front();
            if (int32_t(id) == -1)
                prompts_.Box(BoxKind::kError, LangKey("msg_outmaxuser"), true);
            else
                prompts_.Box(BoxKind::kError, LangKey("msg_adduserfail"), false);
            return;
        case 6:
            pending_user_mods_.erase(id);
            prompts_.Box(BoxKind::kError, LangKey("msg_moduserfail"), false);
            return;
        case 8:
            prompts_.Box(BoxKind::kError, LangKey("msg_deluserfail"), false);
            return;
        default:
            return;
    }
}

}  // namespace dirclient
