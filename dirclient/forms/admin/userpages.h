// The console's user pages: the user list, the user editor, the administrator account and the
// department administrators, driven by UserManageModel.
#pragma once

#include <QObject>

#include "dirclient/forms/admin/managepages.h"
#include "dirclient/forms/admin/usermodel.h"

class QComboBox;
class QLineEdit;

namespace dirclient {

class UserPages : public QObject, public AdminPage {
public:
    UserPages(TadminFrm& frm, ManageShared& shared);

    UserManageModel& model() { return model_; }
    // The user editor's department box (the department pages fill it).
    QComboBox* combox_uorg() const { return combox_uorg_; }

    // AdminPage.
    void OnNotice(const AdminNotice& notice) override;
    void OnTabShown(QWidget* tab) override;
    void OnLinkClick(TListViewEx* list, QTreeWidgetItem* item, int column) override;

    // The handlers, named after their components.
    void btn_useraddClick();
    void btn_usereditClick();
    void btn_userdelClick();
    void btn_admineditClick();
    void btn_adminresetClick();

private:
    void BuildUserEditor();
    void BuildAdminEditor();
    void FillUserEditor(const UserEditor& e);
    UserEditor ReadUserEditor() const;
    void OpenEditor(const std::optional<UserEditor>& e);

    TadminFrm& frm_;
    ListRows user_list_;
    ListRows admin_list_;
    UserManageModel model_;

    // User editor.
    QLineEdit* txt_uname = nullptr;
    QLineEdit* txt_upass = nullptr;
    QLineEdit* txt_unick = nullptr;
    QComboBox* combox_usex = nullptr;
    QComboBox* combox_uorg_ = nullptr;
    QLineEdit* txt_uphone = nullptr;
    QLineEdit* txt_umail = nullptr;
    QComboBox* combox_urole = nullptr;
    // Administrator account.
    QLineEdit* txt_adminname = nullptr;
    QLineEdit* txt_adminpass = nullptr;
    QLineEdit* txt_adminnick = nullptr;
    QComboBox* combox_adminsex = nullptr;
    QLineEdit* txt_adminmail = nullptr;
    QLineEdit* txt_adminphone = nullptr;
};

}  // namespace dirclient
