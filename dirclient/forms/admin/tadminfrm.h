// The administration console (form "adminFrm"): a modal window with the side bar on the left,
// the location line and the hidden tab sheets on the right, the console's own record stores
// (AdminModel) filled by the reply intake, and the management pages that plug into it.
//
// How a management page plugs in (departments, users, meetings):
// - WireAdminPages (adminpages.cpp) creates the pages on a new console, after every component
//   named below exists and before the texts are loaded. A page builds its editor widgets on the
//   tab sheets: each tab sheet has a QVBoxLayout holding its list (if any) and then its button
//   panel; editor contents go in front of the panel (insertWidget(0, ...)). Widgets take their
//   names as object names, so LoadTexts finds the boxes, labels and check boxes it fills.
// - The console hands each page every notice of the intake (OnNotice, in posting order), every
//   shown tab sheet (OnTabShown) and every click on a link cell (OnLinkClick).
// - Tree nodes: the trees Tree_Org, Tree_User and Tree_AllUser are driven through their
//   QtTreeSink (OrgSink, UserSink, AllUserSink); a department keeps its Tree_Org node in `node`
//   and its Tree_User node in `node2`, a user its Tree_User node in `node`. When a fresh list
//   retires records, the console deletes those nodes after the pages saw the notice, then
//   frees the records. EmptyTree clears a tree and the records' references into it.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QMessageBox>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dirclient/forms/admin/adminmodel.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TDxOutLookBar;
class TListViewEx;
struct LanguageFile;

namespace dirclient {

class QtTreeSink;
class TadminFrm;

// Id of the posted wake-up that makes the console drain its notice queue (ours).
constexpr int kAdminNoticesPosted = 0x4f1;

class AdminPage {
public:
    virtual ~AdminPage() = default;
    // The page's own texts (after the console's, and again on a language change).
    virtual void LoadTexts() {}
    // One notice of the intake. Records that the notice retires are still alive here.
    virtual void OnNotice(const AdminNotice&) {}
    // A tab sheet became the shown one (after the location line changed).
    virtual void OnTabShown(QWidget*) {}
    // A click on a link cell (column 3, or 4 in List_MeetList) of one of the lists.
    virtual void OnLinkClick(TListViewEx*, QTreeWidgetItem*, int) {}
};

// Creates the management pages on a new console (adminpages.cpp).
void WireAdminPages(TadminFrm& frm);

// Pictures of ImageList_Tree.
enum AdminTreePicture : int {
    kAdminPicDepartClosed = 0,
    kAdminPicDepartOpen = 1,
    kAdminPicMale = 2,    // a user node shows its sex code plus 2
    kAdminPicFemale = 3,
};
QIcon AdminTreeIcon(int picture);

class TadminFrm : public QDialog {
    Q_OBJECT
public:
    // FormCreate. texts: the language file (may be null); lang_index: the main window's.
    TadminFrm(AdminSender sender, LanguageFile* texts, int lang_index, QWidget* owner = nullptr);
    // FormDestroy: the side bar with its pages first, then the stores.
    ~TadminFrm() override;

    void SetLoginInfo(uint32_t user_id, uint32_t company_id, uint32_t depart_id);
    AdminModel& model() { return *model_; }
    // What the intake is published as in the service's console slot.
    DirConsoleIntake& intake() { return *model_; }

    // A page plugs in (WireAdminPages); the console owns it.
    void AddPage(std::unique_ptr<AdminPage> page);

    void LoadTexts();
    QString Text(const char* key) const;
    QString Text(const std::string& key) const { return Text(key.c_str()); }

    // Shows a tab sheet (the location line follows).
    void ShowTab(QWidget* tab);
    QWidget* CurrentTab() const;
    // LeftBarChanged: the tab of the open side-bar page.
    void LeftBarChanged();
    // Sets the check box of every row of the list.
    static void CheckAllItems(TListViewEx* list, bool checked);
    // Clears a tree and every record's reference to its nodes.
    void EmptyTree(QTreeWidget* tree);

    // A message box on the console with the text as it stands; skipped (only remembered) when
    // quiet, for tests.
    void Box(const QString& text, QMessageBox::Icon icon, bool with_title = true);
    void SetQuietMessages(bool quiet) { quiet_ = quiet; }
    const QString& last_message() const { return last_message_; }

    // Handles the queued notices now (the posted wake-up does the same).
    void DrainNotices();

    // ---- Components ----
    template <class W = QWidget>
    W* Named(const char* name) const {
        return findChild<W*>(QString::fromLatin1(name));
    }
    TDxOutLookBar* LeftBar() const { return LeftBar_; }
    QTreeWidget* Tree_Org() const { return Tree_Org_; }
    QTreeWidget* Tree_User() const { return Tree_User_; }
    QTreeWidget* Tree_Admin() const { return Tree_Admin_; }
    QTreeWidget* Tree_Meet() const { return Tree_Meet_; }
    QTreeWidget* Tree_Log() const { return Tree_Log_; }
    QTreeWidget* Tree_AllUser() const { return Tree_AllUser_; }
    QLabel* lab_location() const { return lab_location_; }
    QStackedWidget* PageCtl_Set() const { return PageCtl_Set_; }
    QWidget* Tab_OrgList() const { return tabs_[kOrgList]; }
    QWidget* Tab_OrgEdit() const { return tabs_[kOrgEdit]; }
    QWidget* Tab_UserList() const { return tabs_[kUserList]; }
    QWidget* Tab_UserEdit() const { return tabs_[kUserEdit]; }
    QWidget* Tab_Admin() const { return tabs_[kAdmin]; }
    QWidget* Tab_OrgAdmin() const { return tabs_[kOrgAdmin]; }
    QWidget* Tab_MeetList() const { return tabs_[kMeetList]; }
    QWidget* Tab_MeetEdit() const { return tabs_[kMeetEdit]; }
    QWidget* Tab_MeetUser() const { return tabs_[kMeetUser]; }
    QWidget* Tab_OperaLog() const { return tabs_[kOperaLog]; }
    QWidget* Tab_MeetLog() const { return tabs_[kMeetLog]; }
    TListViewEx* List_OrgList() const { return List_OrgList_; }
    TListViewEx* List_UserList() const { return List_UserList_; }
    TListViewEx* List_AdminList() const { return List_AdminList_; }
    TListViewEx* List_MeetList() const { return List_MeetList_; }
    TListViewEx* List_LogList() const { return List_LogList_; }
    TListViewEx* List_MeetLog() const { return List_MeetLog_; }
    QtTreeSink& OrgSink() { return *org_sink_; }
    QtTreeSink& UserSink() { return *user_sink_; }
    QtTreeSink& AllUserSink() { return *alluser_sink_; }

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    enum Tab {
        kOrgList, kOrgEdit, kUserList, kUserEdit, kAdmin, kOrgAdmin,
        kMeetList, kMeetEdit, kMeetUser, kOperaLog, kMeetLog, kTabCount
    };
    void SetupPanels();
    void BuildSideBar();
    void BuildTabs();
    TListViewEx* MakeList(QWidget* tab, const char* name, const std::vector<int>& widths);
    QWidget* MakeButtonPanel(QWidget* tab, const char* name,
                             const std::vector<const char*>& checks,
                             const std::vector<const char*>& buttons);
    void Tree_AdminClick();
    void Tree_LogClick();
    void FormShow();
    void HandleNotice(AdminNotice& notice);

    std::unique_ptr<AdminModel> model_;
    LanguageFile* texts_;
    int lang_;
    bool quiet_ = false;
    bool shown_ = false;
    QString last_message_;
    std::vector<std::unique_ptr<AdminPage>> pages_;

    QWidget* left_panel_ = nullptr;
    QWidget* right_panel_ = nullptr;
    QWidget* top_panel_ = nullptr;
    QWidget* mid_panel_ = nullptr;
    TDxOutLookBar* LeftBar_ = nullptr;
    QTreeWidget* Tree_Org_ = nullptr;
    QTreeWidget* Tree_User_ = nullptr;
    QTreeWidget* Tree_Admin_ = nullptr;
    QTreeWidget* Tree_Meet_ = nullptr;
    QTreeWidget* Tree_Log_ = nullptr;
    QTreeWidget* Tree_AllUser_ = nullptr;
    QLabel* lab_location_ = nullptr;
    QStackedWidget* PageCtl_Set_ = nullptr;
    QWidget* tabs_[kTabCount] = {};
    TListViewEx* List_OrgList_ = nullptr;
    TListViewEx* List_UserList_ = nullptr;
    TListViewEx* List_AdminList_ = nullptr;
    TListViewEx* List_MeetList_ = nullptr;
    TListViewEx* List_LogList_ = nullptr;
    TListViewEx* List_MeetLog_ = nullptr;
    std::unique_ptr<QtTreeSink> org_sink_;
    std::unique_ptr<QtTreeSink> user_sink_;
    std::unique_ptr<QtTreeSink> alluser_sink_;
};

}  // namespace dirclient
