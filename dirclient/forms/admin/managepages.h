// The console's management pages: the department editor, the user editor, the administrator
// account, the department administrators, the meeting editor and the member editor, built on
// the console's tab sheets and driven by ManageModel. Widgets carry their form names.
#pragma once

#include <QObject>
#include <memory>
#include <optional>

#include "dirclient/forms/admin/managemodel.h"
#include "dirclient/forms/admin/storeadapter.h"
#include "dirclient/forms/admin/tadminfrm.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTimeEdit;

namespace dirclient {

class ManagePages : public QObject, public AdminPage, private PromptSink {
public:
    explicit ManagePages(TadminFrm& frm);
    ~ManagePages() override;

    ManageModel& model() { return *model_; }
    // Confirmation boxes answer this without showing (tests); none shows them.
    void SetConfirmAnswer(std::optional<bool> answer) { confirm_answer_ = answer; }

    // AdminPage.
    void LoadTexts() override;
    void OnNotice(const AdminNotice& notice) override;
    void OnTabShown(QWidget* tab) override;
    void OnLinkClick(TListViewEx* list, QTreeWidgetItem* item, int column) override;

    // The handlers, named after their components.
    void btn_OrgAddClick();
    void btn_orgeditClick();
    void btn_OrgDelClick();
    void btn_useraddClick();
    void btn_usereditClick();
    void btn_userdelClick();
    void btn_admineditClick();
    void btn_adminresetClick();
    void btn_meetaddClick();
    void btn_meeteditClick();
    void btn_meetdelClick();
    void chk_meetpswClick(bool by_user);
    void btn_addmeetuserClick();
    // A press on a node of the member tree: the nodes below take its check state, and the
    // chosen users become the checked user nodes.
    void Tree_AllUserMouseDown(QTreeWidgetItem* item);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Box(BoxKind kind, const char* key, bool titled) override;
    bool Confirm(const char* key) override;

    void BuildDepartEditor();
    void BuildUserEditor();
    void BuildAdminEditor();
    void BuildMeetingEditor();
    void FillUserEditor(const UserEditor& e);
    void FillMeetingEditor(const MeetingEditor& e);
    UserEditor ReadUserEditor() const;
    MeetingEditor ReadMeetingEditor() const;
    void OpenMembers(QTreeWidgetItem* row, uint32_t meeting_id);

    TadminFrm& frm_;
    std::optional<bool> confirm_answer_;
    bool checking_ = false;  // the member tree's checks are being set by the page itself

    StoreAdapter<DepartRecord, AdminStore<DepartRecord>> departs_;
    StoreAdapter<UserRecord, AdminStore<UserRecord>> users_;
    StoreAdapter<MeetingRecord, AdminStore<MeetingRecord>> meetings_;
    std::unique_ptr<ManageTreeSink> tree_org_;
    std::unique_ptr<ManageTreeSink> tree_user_;
    std::unique_ptr<RowSink> org_list_;
    std::unique_ptr<RowSink> user_list_;
    std::unique_ptr<RowSink> admin_list_;
    std::unique_ptr<RowSink> meet_list_;
    std::unique_ptr<RowSink> select_user_;
    std::unique_ptr<ChoiceSink> org_parent_;
    std::unique_ptr<ChoiceSink> user_org_;
    std::unique_ptr<ManageModel> model_;

    // Department editor.
    QLineEdit* txt_orgname = nullptr;
    QLineEdit* txt_orginfo = nullptr;
    QComboBox* combox_orgparent = nullptr;
    // User editor.
    QLineEdit* txt_uname = nullptr;
    QLineEdit* txt_upass = nullptr;
    QLineEdit* txt_unick = nullptr;
    QComboBox* combox_usex = nullptr;
    QComboBox* combox_uorg = nullptr;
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
    // Meeting editor.
    QLineEdit* txt_mname = nullptr;
    QCheckBox* chk_meetpsw = nullptr;
    QLineEdit* txt_mpass = nullptr;
    QComboBox* combox_mstate = nullptr;
    QLineEdit* txt_mpeoples = nullptr;
    QComboBox* combox_ulist = nullptr;
    QDateEdit* d1 = nullptr;
    QTimeEdit* t1 = nullptr;
    QDateEdit* d2 = nullptr;
    QTimeEdit* t2 = nullptr;
    QCheckBox* chk_audioinit = nullptr;
    QCheckBox* chk_videoproxy = nullptr;
    QPlainTextEdit* txt_minfo = nullptr;
    QListWidget* List_SelectUser = nullptr;
};

}  // namespace dirclient
