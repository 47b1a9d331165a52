// The main window (form "pvMainFrm"): its creation prepares the process's state, opens the
// directory link and runs the login window; once logged in it shows the organisation and the
// meetings as two trees and lives in the tray.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "dirclient/core/dirservice.h"
#include "dirclient/forms/main/mainmodel.h"
// >>> meeting entry and small windows (direntry)
#include "dirclient/forms/meeting/meetentrymodel.h"
// <<< meeting entry and small windows (direntry)

class QDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QSystemTrayIcon;
class QTreeWidget;
class QTreeWidgetItem;
class TXImage;
struct LanguageFile;

namespace dirclient {

class TloginFrm;
class TadminFrm;
class TchgpswFrm;  // direntry

// A QTreeWidget driven by the model.
class QtTreeSink : public TreeSink {
public:
    explicit QtTreeSink(QTreeWidget* tree) : tree_(tree) {}
    void Clear() override;
    void AddNode(NodeId node, NodeId parent, const std::string& text, int picture) override;
    void DeleteNode(NodeId node) override;
    void SetPicture(NodeId node, int picture) override;
    void SetText(NodeId node, const std::string& text) override;
    void Expand(NodeId node) override;
    void ExpandAll() override;

    QTreeWidgetItem* Item(NodeId node) const;
    NodeId Node(const QTreeWidgetItem* item) const;
    std::function<QIcon(int)> icon;

private:
    QTreeWidget* tree_;
    std::unordered_map<NodeId, QTreeWidgetItem*> items_;
    std::unordered_map<const QTreeWidgetItem*, NodeId> nodes_;
};

class TpvMainFrm : public QWidget {
    Q_OBJECT
public:
    // FormCreate's steps up to the link: program directory, lists, title, tray icon, InitForm.
    explicit TpvMainFrm(std::string program_dir, SessionOptions options = {});
    // FormDestroy.
    ~TpvMainFrm() override;

    // FormCreate's remaining steps: opens the link and runs the login window. False: the
    // program ends without showing this window.
    bool Start();
    bool ShowLogin();

    // A later start of the program asks for a window: the login window while it is open, else
    // this one (an open console is not looked for).
    void RaiseFromSecondStart();
    // The tray icon's double click: the login window while it is open, else the open console,
    // else this window; shown and brought to the front.
    void TrayDoubleClick();
    void imgx_helpClick();
    void imgx_searchClick();
    void imgx_adminClick();
    void ApplyLanguage();
    // -1 keep the window, 0 to the tray, 1 exit.
    int AskClose();

    DirService& service() { return *service_; }
    MainModel& model() { return *model_; }
    TloginFrm* login_window() const { return login_; }
    QTreeWidget* Tree_OrgShow() const { return Tree_OrgShow_; }
    QTreeWidget* Tree_MeetList() const { return Tree_MeetList_; }
    TXImage* imgx_admin() const { return imgx_admin_; }
    QLineEdit* txt_search() const { return txt_search_; }
    QLabel* lab_name() const { return lab_name_; }
    int language() const { return lang_; }

    // Tests drive the login window from here (and keep message boxes from blocking).
    std::function<void(TloginFrm&)> on_login_shown;
    void SetQuietMessages(bool quiet) { quiet_ = quiet; }
    const QString& last_message() const { return last_message_; }
    // -- administration console --
    // Tests drive the open console from here; the console exists only during its modal run.
    std::function<void(TadminFrm&)> on_console_shown;
    TadminFrm* console() const { return console_; }
    // -- end administration console --

    // >>> meeting entry and small windows (direntry)
    // Tree_MeetListDblClick: by mouse on `item`, or by keyboard (null: the selected node).
    MeetEntryResult Tree_MeetListDblClick(QTreeWidgetItem* item);
    void ShowUserInfo(QTreeWidgetItem* item);
    void imgx_setupClick();
    void imgx_chgpwdClick();
    void ShowAbout();
    // Tests drive every small window the main window opens from here (called once it is up).
    std::function<void(QDialog&)> on_dialog_shown;
    // The starts of the room client (tests may replace the real start).
    std::function<bool(const std::vector<std::string>& argv)> start_room_client;
    MeetEntryModel& meet_entry() { return *meet_entry_; }
    // <<< meeting entry and small windows (direntry)

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void InitForm();
    void AddTrayIcon();
    void Box(const char* key, bool error);
    QString Text(const char* key) const;
    void ShowPage(bool org);
    void OnTreeActivated(QTreeWidget* tree, QTreeWidgetItem* item);

    std::string program_dir_;
    LanguageFile* texts_ = nullptr;
    int lang_ = 0;
    bool quiet_ = false;
    bool exiting_ = false;
    QString last_message_;

    std::unique_ptr<DirService> service_;
    TloginFrm* login_ = nullptr;  // the login slot
    TadminFrm* console_ = nullptr;  // the open administration console (administration console)

    QWidget* top_panel_;
    QLabel* img_top_;
    QLabel* img_topright_;
    QLabel* lab_name_;
    TXImage* imgx_chgpwd_;
    TXImage* imgx_setup_;
    TXImage* imgx_help_;
    QLineEdit* txt_search_;
    TXImage* imgx_search_;
    QWidget* mid_panel_;
    QWidget* pnl_midtool_;
    TXImage* imgx_orgstruct_;
    TXImage* imgx_meetlist_;
    TXImage* imgx_admin_;
    QWidget* Panel_Meet_;
    QStackedWidget* PageCtl_Meet_;
    QWidget* Tab_OrgStruct_;
    QWidget* Tab_MeetList_;
    QTreeWidget* Tree_OrgShow_;
    QTreeWidget* Tree_MeetList_;
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* tray_menu_ = nullptr;

    std::unique_ptr<QtTreeSink> org_sink_;
    std::unique_ptr<QtTreeSink> meet_sink_;
    std::unique_ptr<MainModel> model_;
    // >>> meeting entry and small windows (direntry)
    int RunDialog(QDialog& dialog);
    std::unique_ptr<MeetEntryModel> meet_entry_;
    RoomClientStarter starter_;
    TchgpswFrm* chgpsw_ = nullptr;  // the password slot
    // <<< meeting entry and small windows (direntry)
};

// The process entry: one running copy ("PVIM2011"); a later start raises the first one's
// login window or main window and ends. Returns the exit code.
int MainProgram(int argc, char** argv);

}  // namespace dirclient
