/*
 * Builds the user editor and the administrator form on the admin window's tabs and carries data
 * between those widgets and the user model. Clicks and list links enter through handlers that read
 * the boxes into an editor struct and pass it to the model, or ask the model for a struct and fill
 * the boxes from it. User event notices go to the model too, which writes rows through the list
 * adapters it was given. The form holds no id of the user being edited, so a Begin call on the
 * model has to come before a save.
 */
#include "dirclient/forms/admin/userpages.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "common/phrasebank.h"
#include "dirclient/controls/listviewex.h"
#include "dirclient/forms/main/formcommon.h"

namespace dirclient {

// The row adapters are declared before model_, so they exist when the model receives the address
// of user_list_. The lambda reads txt_uname only when it is called; at this point the box has not
// been built yet.
UserPages::UserPages(TadminFrm& frm, ManageShared& shared)
    : frm_(frm),
      user_list_(frm.List_UserList()),
      admin_list_(frm.List_AdminList()),
      model_(shared, UserViews{&user_list_, [this] { txt_uname->clear(); }}) {
    // Both editors must be built before the connections below, since those use the txt_upass
    // pointer, which is null until BuildUserEditor has run.
    BuildUserEditor();
    BuildAdminEditor();
    OnClick(frm_, this, "btn_useradd", &UserPages::btn_useraddClick);
    OnClick(frm_, this, "btn_useredit", &UserPages::btn_usereditClick);
    OnClick(frm_, this, "btn_userdel", &UserPages::btn_userdelClick);
    OnClick(frm_, this, "btn_adminedit", &UserPages::btn_admineditClick);
    OnClick(frm_, this, "btn_adminreset", &UserPages::btn_adminresetClick);
    OnBack(frm_, this, "btn_userback", frm_.Tab_UserList());
    // textEdited reports typing but not setText or clear, so filling the form from code does not
    // count as a password change.
    connect(txt_upass, &QLineEdit::textEdited, this, [this] { model_.UserPasswordChanged(); });
    // On entering or leaving the box the model may hand back a text that replaces what is shown;
    // an empty optional leaves the box as it is.
    new PasswordFocus(
        this, txt_upass, [this] { return model_.UserPasswordEntered(); },
        [this] { return model_.UserPasswordLeft(); });
}

void UserPages::BuildUserEditor() {
    QWidget* form = EditorOn(frm_.Tab_UserEdit());
    auto* grid = new QFormLayout(form);
    txt_uname = MakeNamed<QLineEdit>(form, "txt_uname");
    txt_upass = MakeNamed<QLineEdit>(form, "txt_upass");
    txt_upass->setEchoMode(QLineEdit::Password);
    txt_unick = MakeNamed<QLineEdit>(form, "txt_unick");
    combox_usex = MakeNamed<QComboBox>(form, "combox_usex");
    // The box is created without entries; its departments are filled in from outside through
    // combox_uorg().
    combox_uorg_ = MakeNamed<QComboBox>(form, "combox_uorg");
    txt_uphone = MakeNamed<QLineEdit>(form, "txt_uphone");
    txt_umail = MakeNamed<QLineEdit>(form, "txt_umail");
    combox_urole = MakeNamed<QComboBox>(form, "combox_urole");
    grid->addRow(MakeNamed<QLabel>(form, "Label4"), txt_uname);
    grid->addRow(MakeNamed<QLabel>(form, "Label5"), txt_upass);
    grid->addRow(MakeNamed<QLabel>(form, "Label6"), txt_unick);
    grid->addRow(MakeNamed<QLabel>(form, "Label7"), combox_usex);
    grid->addRow(MakeNamed<QLabel>(form, "Label8"), combox_uorg_);
    grid->addRow(MakeNamed<QLabel>(form, "Label9"), txt_uphone);
    grid->addRow(MakeNamed<QLabel>(form, "Label10"), txt_umail);
    grid->addRow(MakeNamed<QLabel>(form, "Label12"), combox_urole);
}

void UserPages::BuildAdminEditor() {
    QWidget* form = EditorOn(frm_.Tab_Admin());
    auto* grid = new QFormLayout(form);
    txt_adminname = MakeNamed<QLineEdit>(form, "txt_adminname");
    txt_adminpass = MakeNamed<QLineEdit>(form, "txt_adminpass");
    txt_adminpass->setEchoMode(QLineEdit::Password);
    txt_adminnick = MakeNamed<QLineEdit>(form, "txt_adminnick");
    combox_adminsex = MakeNamed<QComboBox>(form, "combox_adminsex");
    txt_adminmail = MakeNamed<QLineEdit>(form, "txt_adminmail");
    txt_adminphone = MakeNamed<QLineEdit>(form, "txt_adminphone");
    grid->addRow(MakeNamed<QLabel>(form, "Label13"), txt_adminname);
    grid->addRow(MakeNamed<QLabel>(form, "Label14"), txt_adminpass);
    grid->addRow(MakeNamed<QLabel>(form, "Label15"), txt_adminnick);
    grid->addRow(MakeNamed<QLabel>(form, "Label16"), combox_adminsex);
    grid->addRow(MakeNamed<QLabel>(form, "Label17"), txt_adminmail);
    grid->addRow(MakeNamed<QLabel>(form, "Label19"), txt_adminphone);
}

// ---- Notices, tabs, links ---------------------------------------------------------------

void UserPages::OnNotice(const AdminNotice& n) {
    // Notices with kAdminRecordsRetired stop here; for the other user events lparam is the id
    // handed to the model.
    if (n.message == WM_USER_EVENT && n.code != kAdminRecordsRetired)
        model_.OnUserEvent(n.code, n.lparam);
}

void UserPages::OnTabShown(QWidget* tab) {
    // The account is read again each time the tab is shown, which overwrites unsaved edits in
    // these fields. If the model returns no account, the boxes keep what they held.
    if (tab == frm_.Tab_Admin()) {
        if (std::optional<AdminEditor> a = model_.AdminAccount()) {
            txt_adminname->setText(ToQ(a->user_name));
            txt_adminnick->setText(ToQ(a->display));
            combox_adminsex->setCurrentIndex(a->sex);
            txt_adminmail->setText(ToQ(a->email));
            txt_adminphone->setText(ToQ(a->phone));
        }
    } else if (tab == frm_.Tab_OrgAdmin()) {
        model_.FillDepartAdmins(admin_list_);
    }
}

void UserPages::OnLinkClick(TListViewEx* list, QTreeWidgetItem* item, int column) {
    // The record id is kept on column 0, whichever column was clicked. Columns count from 0, so
    // column 3 is the fourth one, which holds "modify" in the administrator list.
    const uint32_t key = item->data(0, kKeyRole).toUInt();
    if (list == frm_.List_UserList() && column == 3) {
        OpenEditor(model_.BeginUserModify(key));
    } else if (list == frm_.List_AdminList() && column == 3) {
        OpenEditor(model_.BeginDepartAdminModify(key));
    }
}

void UserPages::OpenEditor(const std::optional<UserEditor>& e) {
    // Without an editor from the model nothing happens: the current tab stays and the form keeps
    // its contents.
    if (!e) return;
    frm_.ShowTab(frm_.Tab_UserEdit());
    // The same button serves adding and saving, so its caption is set each time the editor opens;
    // btn_useraddClick sets the other one.
    frm_.Named<QPushButton>("btn_useredit")->setText(frm_.Text(LangKey("save")));
    FillUserEditor(*e);
}

// ---- The user editor --------------------------------------------------------------------

void UserPages::FillUserEditor(const UserEditor& e) {
    txt_uname->setText(ToQ(e.user_name));
    txt_upass->setText(ToQ(e.password));  // no textEdited: not a change
    txt_unick->setText(ToQ(e.display));
    // A stored value beyond the entries selects nothing instead of a wrong entry: with two
    // entries, 1 selects the second and 5 gives -1. The role below is treated the same way.
    combox_usex->setCurrentIndex(e.sex < combox_usex->count() ? e.sex : -1);
    Select(combox_uorg_, e.depart_id);
    txt_uphone->setText(ToQ(e.phone));
    txt_umail->setText(ToQ(e.email));
    combox_urole->setCurrentIndex(e.role < combox_urole->count() ? e.role : -1);
}

UserEditor UserPages::ReadUserEditor() const {
    UserEditor e;
    e.user_name = FromQ(txt_uname->text());
    e.password = FromQ(txt_upass->text());
    e.display = FromQ(txt_unick->text());
    e.sex = Index(combox_usex);
    e.depart_id = Chosen(combox_uorg_);
    e.phone = FromQ(txt_uphone->text());
    e.email = FromQ(txt_umail->text());
    e.role = Index(combox_urole);
    return e;
}

void UserPages::btn_useraddClick() {
    frm_.ShowTab(frm_.Tab_UserEdit());
    frm_.Named<QPushButton>("btn_useredit")->setText(frm_.Text(LangKey("add")));
    // clear() emits no textEdited, so the model hears of the new entry only through BeginUserAdd.
    // The combo boxes keep their last choice here.
    for (QLineEdit* box : {txt_uname, txt_upass, txt_unick, txt_uphone, txt_umail}) box->clear();
    model_.BeginUserAdd();
}

// Serves both modes: the editor struct carries no id or mode, so the model decides from its own
// state whether this adds or modifies.
void UserPages::btn_usereditClick() { model_.SaveUser(ReadUserEditor()); }

void UserPages::btn_userdelClick() { model_.DeleteCheckedUsers(); }

// ---- The administrator account ----------------------------------------------------------

void UserPages::btn_admineditClick() {
    AdminEditor e;
    e.user_name = FromQ(txt_adminname->text());
    e.password = FromQ(txt_adminpass->text());
    e.display = FromQ(txt_adminnick->text());
    e.sex = Index(combox_adminsex);
    e.email = FromQ(txt_adminmail->text());
    e.phone = FromQ(txt_adminphone->text());
    model_.SaveAdmin(e);
}

// Empties the widgets only; the model is not called, and showing the tab again brings back the
// stored name, display name, sex, mail and phone.
void UserPages::btn_adminresetClick() {
    for (QLineEdit* box : {txt_adminname, txt_adminpass, txt_adminnick, txt_adminmail,
                           txt_adminphone})
        box->clear();
    combox_adminsex->setCurrentIndex(0);
}

}  // namespace dirclient
