/*
 * Runs the client's main window and the program around it. MainProgram lets one copy run, opens
 * the window object, has Start show the login, and enters the event loop if the login succeeded.
 * Notices from the link's thread are posted to the window and handled in event(), which passes
 * them to the open login or password window or to the model; the model then changes the two trees
 * through QtTreeSink. Dialogs run modally on the stack, and pointers such as login_ and chgpsw_
 * are set just while their window lives, so a late notice finds null and is dropped.
 */
#include "dirclient/forms/main/tpvmainfrm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUrl>
#include <QVBoxLayout>

#include "common/codepage.h"
#include "common/phrasebank.h"
#include "dirclient/controls/ximage.h"
#include "dirclient/forms/admin/tadminfrm.h"
#include "dirclient/forms/login/tloginfrm.h"
#include "dirclient/forms/main/formcommon.h"
// >>> meeting entry and small windows (direntry)
#include "dirclient/forms/reg/tregfrm.h"
#include "dirclient/forms/smalldlg/smalldialogs.h"
// <<< meeting entry and small windows (direntry)
#include "platform/debuglog.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "platform/qt/instancewatch.h"
#include "platform/qt/taskbar.h"
#include "platform/qt/uipost.h"
#include "platform/singleinstance.h"

namespace dirclient {

namespace {

constexpr int kMinWidth = 275;
constexpr int kMinHeight = 600;

// The image list's six pictures, drawn here (32 x 32): folder closed and open, a man, a woman,
// a meeting and a meeting with a password.
QIcon TreeIcon(int picture) {
    // Indexed by the picture number, so the order must match the kPic constants.
    static const QColor colours[] = {QColor(200, 160, 60), QColor(230, 190, 80),
                                     QColor(60, 110, 200), QColor(200, 80, 140),
                                     QColor(70, 160, 90), QColor(170, 70, 60)};
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // A number outside 0 to 5 takes the first colour, so a bad value cannot read past the array.
    p.setBrush(colours[picture >= 0 && picture < 6 ? picture : 0]);
    p.setPen(Qt::NoPen);
    // The comparisons rely on the order of the constants: folders first, then people, then
    // meetings.
    if (picture <= kPicExpanded) {
        p.drawRect(4, 10, 24, 16);
        p.drawRect(4, 7, 10, 4);
    } else if (picture <= kPicFemale) {
        p.drawEllipse(11, 4, 10, 10);
        p.drawRoundedRect(7, 16, 18, 13, 4, 4);
    } else {
        p.drawRoundedRect(4, 6, 24, 20, 3, 3);
        if (picture == kPicMeetingLocked) {
            p.setBrush(Qt::white);
            p.drawRect(13, 14, 6, 6);
        }
    }
    return QIcon(pm);
}

QTreeWidget* MakeTree(QWidget* parent, const char* name) {
    auto* tree = MakeNamed<QTreeWidget>(parent, name);
    tree->setHeaderHidden(true);
    tree->setColumnCount(1);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setMouseTracking(true);
    tree->setRootIsDecorated(false);
    // There are no arrows to click, so a branch opens by double click or keyboard; this setting
    // keeps that possible.
    tree->setItemsExpandable(true);
    tree->setIndentation(35);
    tree->setIconSize(QSize(32, 32));
    tree->setContextMenuPolicy(Qt::PreventContextMenu);
    // No buttons and no lines: the pictures show what is open.
    tree->setStyleSheet("QTreeView::branch { image: none; border-image: none; }");
    return tree;
}

TXImage* MakeButton(QWidget* parent, const char* name, const std::string& dir,
                    const char* const pictures[3]) {
    auto* b = MakeNamed<TXImage>(parent, name);
    LoadButtonPictures(b, dir, pictures);
    b->SetXActive(true);
    // A missing picture would give the button no size, so it gets 24 x 24 and can still be
    // clicked.
    b->setFixedSize(b->XLeavePicture().isNull() ? QSize(24, 24) : b->XLeavePicture().size());
    return b;
}

}  // namespace

// ---- the tree sink ----

void QtTreeSink::Clear() {
    // The tree widget frees its items here, so both maps must be emptied with it or they would
    // keep dangling pointers.
    tree_->clear();
    items_.clear();
    nodes_.clear();
}

// A parent that is 0 or unknown has no item, and the node then goes to the top level. The two maps
// are inverses of one another and must be changed together.
void QtTreeSink::AddNode(NodeId node, NodeId parent, const std::string& text, int picture) {
    QTreeWidgetItem* up = Item(parent);
    auto* item = up ? new QTreeWidgetItem(up) : new QTreeWidgetItem(tree_);
    item->setText(0, QString::fromStdString(text));
    if (icon) item->setIcon(0, icon(picture));
    // The picture number is kept beside the icon because OnTreeActivated reads it back to tell a
    // department from a user.
    item->setData(0, Qt::UserRole + 1, picture);
    items_[node] = item;
    nodes_[item] = node;
}

void QtTreeSink::DeleteNode(NodeId node) {
    QTreeWidgetItem* item = Item(node);
    if (!item) return;
    // Deleting an item also deletes its children, so the whole branch is first walked with a stack
    // and taken out of both maps. For a department with two users, three entries leave each map
    // before the single delete below.
    std::vector<QTreeWidgetItem*> todo{item};
    while (!todo.empty()) {
        QTreeWidgetItem* i = todo.back();
        todo.pop_back();
        auto at = nodes_.find(i);
        if (at != nodes_.end()) {
            items_.erase(at->second);
            nodes_.erase(at);
        }
        for (int c = 0; c < i->childCount(); ++c) todo.push_back(i->child(c));
    }
    delete item;
}

void QtTreeSink::SetPicture(NodeId node, int picture) {
    if (QTreeWidgetItem* item = Item(node)) {
        if (icon) item->setIcon(0, icon(picture));
        item->setData(0, Qt::UserRole + 1, picture);
    }
}

void QtTreeSink::SetText(NodeId node, const std::string& text) {
    if (QTreeWidgetItem* item = Item(node)) item->setText(0, QString::fromStdString(text));
}

void QtTreeSink::Expand(NodeId node) {
    if (QTreeWidgetItem* item = Item(node)) item->setExpanded(true);
}

void QtTreeSink::ExpandAll() { tree_->expandAll(); }

QTreeWidgetItem* QtTreeSink::Item(NodeId node) const {
    auto it = items_.find(node);
    return it == items_.end() ? nullptr : it->second;
}

// An item that is not in the map gives 0, which the model's lookups treat as nothing found.
NodeId QtTreeSink::Node(const QTreeWidgetItem* item) const {
    auto it = nodes_.find(item);
    return it == nodes_.end() ? 0 : it->second;
}

// ---- the window ----

TpvMainFrm::TpvMainFrm(std::string program_dir, SessionOptions options)
    : program_dir_(std::move(program_dir)) {
    // The link's thread posts; what it posts is handled here on the user-interface thread.
    service_ = std::make_unique<DirService>(
        [this](const DirNotice& n) {
            // Posting returns without waiting for the window, so the link's thread does not run
            // any code that touches widgets.
            PostToUi(this, int(n.message), intptr_t(n.wparam), intptr_t(n.lparam));
        },
        options);
    setObjectName("pvMainFrm");
    QApplication::setApplicationDisplayName(QString());
    setWindowTitle(kAppTitle);
    // The menu entries have no text yet; ApplyLanguage fills them at the end of InitForm, once the
    // language file is loaded.
    AddTrayIcon();
    // The program lives in the tray: none of its windows has a task bar button.
    new NoTaskbarButtons(this);
    // Needs service_, because the model made inside takes references to the service's lists.
    InitForm();
}

TpvMainFrm::~TpvMainFrm() {
    // The link ends first, so that its thread never reaches the lists or this window again.
    if (service_) {
        service_->session().CloseLink();
        service_->session().CloseSession();
    }
    {
        DirLists& lists = service_->lists();
        // The three locks last until the end of this block. They must be released before service_
        // is reset below, since they belong to lists the service owns.
        auto a = lists.departs.Lock();
        lists.departs.Clear();
        auto b = lists.users.Lock();
        lists.users.Clear();
        auto c = lists.meetings.Lock();
        lists.meetings.Clear();
    }
    if (tray_) tray_->hide();
    // The model refers to the service's lists, so it goes before the service.
    model_.reset();
    service_.reset();
    free_lang(texts_);
}

// Builds in dependency order: widgets, then texts and language, then the model on top of the
// trees, then the handlers. ApplyLanguage comes after all of these because it uses the widgets and
// the model without testing them for null.
void TpvMainFrm::InitForm() {
    resize(kMinWidth, kMinHeight);
    setMinimumSize(kMinWidth, kMinHeight);

    static const char* const kHelp[] = {"help1.bmp", "help2.bmp", "help3.bmp"};
    static const char* const kChgPwd[] = {"chgpwd1.bmp", "chgpwd2.bmp", "chgpwd3.bmp"};
    static const char* const kSetup[] = {"setup1.bmp", "setup2.bmp", "setup3.bmp"};
    static const char* const kSearch[] = {"search1.bmp", "search2.bmp", "search3.bmp"};
    static const char* const kStruct[] = {"struct1.bmp", "struct2.bmp", "struct3.bmp"};
    static const char* const kMeet[] = {"meet1.bmp", "meet2.bmp", "meet3.bmp"};
    static const char* const kAdmin[] = {"admin1.bmp", "admin2.bmp", "admin3.bmp"};

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Header.
    top_panel_ = MakeNamed<QWidget>(this, "top_panel");
    auto* top = new QVBoxLayout(top_panel_);
    top->setContentsMargins(4, 4, 4, 4);
    auto* row1 = new QHBoxLayout();
    img_top_ = MakeNamed<QLabel>(top_panel_, "img_top");
    img_top_->setPixmap(QPixmap(QString::fromStdString(ResourcePath(program_dir_, "top_left.bmp"))));
    img_topright_ = MakeNamed<QLabel>(top_panel_, "img_topright");
    img_topright_->setPixmap(
        QPixmap(QString::fromStdString(ResourcePath(program_dir_, "top_right.bmp"))));
    lab_name_ = MakeNamed<QLabel>(top_panel_, "lab_name");
    imgx_chgpwd_ = MakeButton(top_panel_, "imgx_chgpwd", program_dir_, kChgPwd);
    imgx_setup_ = MakeButton(top_panel_, "imgx_setup", program_dir_, kSetup);
    imgx_help_ = MakeButton(top_panel_, "imgx_help", program_dir_, kHelp);
    for (TXImage* b : {imgx_chgpwd_, imgx_setup_, imgx_help_}) {
        b->SetTransparent(true);
        b->SetTransparentCorner(0);
    }
    row1->addWidget(img_top_);
    row1->addWidget(lab_name_, 1);
    row1->addWidget(imgx_chgpwd_);
    row1->addWidget(imgx_setup_);
    row1->addWidget(imgx_help_);
    row1->addWidget(img_topright_);
    auto* row2 = new QHBoxLayout();
    txt_search_ = MakeNamed<QLineEdit>(top_panel_, "txt_search");
    imgx_search_ = MakeButton(top_panel_, "imgx_search", program_dir_, kSearch);
    imgx_search_->SetTransparent(true);
    imgx_search_->SetTransparentCorner(2);
    row2->addWidget(txt_search_, 1);
    row2->addWidget(imgx_search_);
    top->addLayout(row1);
    top->addLayout(row2);
    outer->addWidget(top_panel_);

    // Middle: the tool strip and the two pages.
    mid_panel_ = MakeNamed<QWidget>(this, "mid_panel");
    auto* mid = new QVBoxLayout(mid_panel_);
    mid->setContentsMargins(0, 0, 0, 0);
    mid->setSpacing(0);
    pnl_midtool_ = MakeNamed<QWidget>(mid_panel_, "pnl_midtool");
    SetFormColour(pnl_midtool_);
    auto* tools = new QHBoxLayout(pnl_midtool_);
    tools->setContentsMargins(2, 2, 2, 2);
    imgx_orgstruct_ = MakeButton(pnl_midtool_, "imgx_orgstruct", program_dir_, kStruct);
    imgx_meetlist_ = MakeButton(pnl_midtool_, "imgx_meetlist", program_dir_, kMeet);
    imgx_admin_ = MakeButton(pnl_midtool_, "imgx_admin", program_dir_, kAdmin);
    // Matches the page made current below; from then on ShowPage keeps button and page together.
    imgx_orgstruct_->SetXDowned(true);
    tools->addWidget(imgx_orgstruct_);
    tools->addWidget(imgx_meetlist_);
    tools->addWidget(imgx_admin_);
    tools->addStretch(1);
    mid->addWidget(pnl_midtool_);
    Panel_Meet_ = MakeNamed<QWidget>(mid_panel_, "Panel_Meet");
    auto* pages = new QVBoxLayout(Panel_Meet_);
    pages->setContentsMargins(0, 0, 0, 0);
    // The pages switch only by the two tool buttons: a stack without tabs.
    PageCtl_Meet_ = MakeNamed<QStackedWidget>(Panel_Meet_, "PageCtl_Meet");
    Tab_OrgStruct_ = MakeNamed<QWidget>(PageCtl_Meet_, "Tab_OrgStruct");
    Tab_MeetList_ = MakeNamed<QWidget>(PageCtl_Meet_, "Tab_MeetList");
    Tree_OrgShow_ = MakeTree(Tab_OrgStruct_, "Tree_OrgShow");
    Tree_MeetList_ = MakeTree(Tab_MeetList_, "Tree_MeetList");
    for (auto [tab, tree] : {std::pair<QWidget*, QTreeWidget*>{Tab_OrgStruct_, Tree_OrgShow_},
                             {Tab_MeetList_, Tree_MeetList_}}) {
        auto* l = new QVBoxLayout(tab);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(tree);
        PageCtl_Meet_->addWidget(tab);
    }
    PageCtl_Meet_->setCurrentWidget(Tab_OrgStruct_);
    pages->addWidget(PageCtl_Meet_);
    mid->addWidget(Panel_Meet_, 1);
    outer->addWidget(mid_panel_, 1);

    // The language and its texts.
    const std::string settings = JoinPath(program_dir_, "pv_meeting.txt");
    // Loaded before the model is made, because the model takes the translated name of the meeting
    // root.
    texts_ = load_lang(JoinPath(program_dir_, "pvim.txt").c_str());
    lang_ = ProfileGetInt("set", "language", 0, settings);
    // One code page for every text on the wire and in the saved logins, whatever the language.
    StartWireCodePage(settings);

    // The trees and the model behind them.
    org_sink_ = std::make_unique<QtTreeSink>(Tree_OrgShow_);
    meet_sink_ = std::make_unique<QtTreeSink>(Tree_MeetList_);
    // Set before the first rebuild, since AddNode gives an item no icon while this is empty.
    org_sink_->icon = meet_sink_->icon = &TreeIcon;
    DirService* service = service_.get();
    // The login is passed as a function, not as values: at this point nobody has logged in, and
    // the model must see the company and user that the later login brings.
    model_ = std::make_unique<MainModel>(
        service->lists(), [service] { return service->login(); }, MainRequests::Through(*service),
        *org_sink_, *meet_sink_, Text("meeting room").toStdString());
    model_->on_own_name = [this](const std::string& name) {
        lab_name_->setText(QString::fromStdString(name));
    };
    txt_search_->clear();
    model_->RebuildMeetingTree();  // the root alone
    // Also gives the meeting tree the root item that ApplyLanguage renames and
    // Tree_MeetListDblClick excludes.
    model_->RebuildOrgTree();

    // Handlers.
    imgx_orgstruct_->OnClick = [this](TXImage*) { ShowPage(true); };
    imgx_meetlist_->OnClick = [this](TXImage*) { ShowPage(false); };
    imgx_admin_->OnClick = [this](TXImage*) { imgx_adminClick(); };
    imgx_search_->OnClick = [this](TXImage*) { imgx_searchClick(); };
    // Searches again at every change of the text, so the selection follows the typing; the button
    // repeats the same search.
    connect(txt_search_, &QLineEdit::textChanged, this, [this] { imgx_searchClick(); });
    // >>> meeting entry and small windows (direntry)
    imgx_setup_->OnClick = [this](TXImage*) { imgx_setupClick(); };
    imgx_chgpwd_->OnClick = [this](TXImage*) { imgx_chgpwdClick(); };
    {
        MeetEntryModel::Inputs in;
        in.find = [this](NodeId node, MeetingRecord* out) {
            return model_->FindMeetingByNode(node, out);
        };
        // No value means the user cancelled, which is different from an empty password that was
        // confirmed.
        in.ask_password = [this]() -> std::optional<std::string> {
            TMeetPswFrm frm(texts_, lang_, this);
            if (RunDialog(frm) != QDialog::Accepted) return std::nullopt;
            return frm.password().toStdString();
        };
        in.to_wire = [this](const std::string& s) { return service_->ToWire(s); };
        // A start_room_client function, when set, replaces the real start of the program.
        in.start = [this](const std::vector<std::string>& argv) {
            if (start_room_client) return start_room_client(argv);
            return starter_.Start(argv, program_dir_);
        };
        // User and language are asked for at the moment of entry, because both can change after
        // this setup; the program directory is fixed and simply copied.
        in.user_id = [this] { return service_->login().user_id; };
        in.language = [this] { return int32_t(lang_); };
        in.program_dir = program_dir_;
        meet_entry_ = std::make_unique<MeetEntryModel>(std::move(in));
    }
    // <<< meeting entry and small windows (direntry)
    imgx_help_->OnClick = [this](TXImage*) { imgx_helpClick(); };
    for (QTreeWidget* tree : {Tree_OrgShow_, Tree_MeetList_}) {
        connect(tree, &QTreeWidget::itemDoubleClicked, this,
                [this, tree](QTreeWidgetItem* item) { OnTreeActivated(tree, item); });
        connect(tree, &QTreeWidget::itemExpanded, this, [this, tree](QTreeWidgetItem* item) {
            // Items are known just to the sink of their own tree, so the sink has to be chosen
            // before the item can be turned into a node.
            QtTreeSink& sink = tree == Tree_OrgShow_ ? *org_sink_ : *meet_sink_;
            model_->OnExpanded(sink.Node(item), true);
        });
        connect(tree, &QTreeWidget::itemCollapsed, this, [this, tree](QTreeWidgetItem* item) {
            QtTreeSink& sink = tree == Tree_OrgShow_ ? *org_sink_ : *meet_sink_;
            model_->OnExpanded(sink.Node(item), false);
        });
        // Lets eventFilter see the Enter key before the tree does.
        tree->installEventFilter(this);
    }
    ApplyLanguage();
    // Docked once its size is settled; the user may move it from there.
    if (layout()) layout()->activate();
    DockRight(this);
}

// Reads lang_ at every call, so texts fetched after a language change are in the new language
// without further steps.
QString TpvMainFrm::Text(const char* key) const {
    return QString::fromUtf8(get_lang(texts_, key, lang_));
}

void TpvMainFrm::Box(const char* key, bool error) {
    // Stored before the quiet test, so the text can be read even when no box appears.
    last_message_ = Text(key);
    if (quiet_) return;
    QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Information, Text("s_tips"),
                    last_message_, QMessageBox::Ok, this);
    box.exec();
}

// Runs at start and again after a language change, so it must set texts without adding anything.
void TpvMainFrm::ApplyLanguage() {
    imgx_chgpwd_->setToolTip(Text("pvMainFrm.imgx_chgpwd"));
    imgx_setup_->setToolTip(Text("pvMainFrm.imgx_setup"));
    imgx_help_->setToolTip(Text("pvMainFrm.imgx_help"));
    imgx_search_->setToolTip(Text("pvMainFrm.imgx_search"));
    imgx_orgstruct_->setToolTip(Text("pvMainFrm.imgx_orgstruct"));
    imgx_meetlist_->setToolTip(Text("pvMainFrm.imgx_meetlist"));
    imgx_admin_->setToolTip(Text("pvMainFrm.imgx_admin"));
    Tree_OrgShow_->setToolTip(Text("userlist"));
    Tree_MeetList_->setToolTip(Text("meetlist"));
    txt_search_->setPlaceholderText(Text("pvMainFrm.txt_search"));
    // The model's copy serves the next rebuild, while the item already on screen is renamed
    // separately below; doing one without the other would show the old language now or later.
    model_->SetMeetingRootText(Text("meeting room").toStdString());
    if (QTreeWidgetItem* root = Tree_MeetList_->topLevelItem(0))
        root->setText(0, Text("meeting room"));
    if (tray_menu_) {
        // The positions follow the order in AddTrayIcon: 0 is about, 1 the separator, 2 exit. A
        // new entry there shifts these numbers.
        tray_menu_->actions().value(0)->setText(Text("menuabout"));
        tray_menu_->actions().value(2)->setText(Text("menuexit"));
    }
}

void TpvMainFrm::AddTrayIcon() {
    if (tray_) return;
    tray_ = new QSystemTrayIcon(TreeIcon(kPicMeeting), this);
    // The tip is cut to 63 characters; the present title has 15 and passes unchanged.
    tray_->setToolTip(QString::fromLatin1(kAppTitle).left(63));
    tray_menu_ = new QMenu(this);
    QAction* about = tray_menu_->addAction(QString());
    about->setObjectName("m_about");
    tray_menu_->addSeparator();
    QAction* exit = tray_menu_->addAction(QString());
    exit->setObjectName("m_exit");
    connect(about, &QAction::triggered, this, [this] { ShowAbout(); });  // direntry
    connect(exit, &QAction::triggered, this, [this] {
        // Must be set before close(), because closeEvent reads it to skip the question and leave
        // at once.
        exiting_ = true;
        close();
    });
    tray_->setContextMenu(tray_menu_);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick) TrayDoubleClick();
    });
    tray_->show();
}

// Opens the session if it is not open yet, then asks for the login. False means the program should
// end: either the session could not start or the login window closed without success.
bool TpvMainFrm::Start() {
    if (!service_->session().IsSessionOpen() && !service_->session().StartSession(program_dir_)) {
        if (!quiet_) {
            QMessageBox box(QMessageBox::Critical, QString(), Text("msg_initfail"),
                            QMessageBox::Ok, this);
            box.exec();
        }
        last_message_ = Text("msg_initfail");
        return false;
    }
    if (!ShowLogin()) return false;
    // Shows the name from the login right away; the model sets it again when it places the user's
    // own record in the tree.
    lab_name_->setText(QString::fromStdString(service_->login().display_name));
    setWindowTitle(kAppTitle);
    DebugLog("pv_meeting: logged in as %s", service_->login().display_name.c_str());
    return true;
}

// Keeps the login window on the stack and publishes it through login_ while it runs. Its result
// arrives as a posted message to this main window, which hands it on, so the pointer must be set
// before exec() and cleared before the function returns.
bool TpvMainFrm::ShowLogin() {
    LoginModel model(SavedLogins(program_dir_), ReadGuestSettings(program_dir_));
    // The model and the form both live in this function; the model is declared first because the
    // form holds a reference to it and must be destroyed before it.
    model.SetSender([this](const LoginInfo& info) { return service_->SendDirLogin(info); });
    TloginFrm frm(model, program_dir_, texts_, lang_, this);
    frm.setWindowFlag(Qt::Window, true);
    frm.SetQuietMessages(quiet_);
    // >>> registration (direntry)
    frm.register_sender = [this](const proto::RegisterCompanyRequest& r) {
        return service_->Send(r);
    };
    frm.to_wire = [this](const std::string& s) { return service_->ToWire(s); };
    // <<< registration (direntry)
    login_ = &frm;
    service_->SetLoginWindowOpen(true);
    // A zero timer fires once exec() below runs its event loop, so the callback sees the window
    // open. With the form as context, the call is dropped if the form is gone first.
    if (on_login_shown) QTimer::singleShot(0, &frm, [this, &frm] { on_login_shown(frm); });
    // The nested loop keeps delivering events to this window, which is how the login result gets
    // through while the dialog is open.
    frm.exec();
    service_->SetLoginWindowOpen(false);
    login_ = nullptr;
    // Success is read from the form's own flag, not from the value exec() returned.
    return frm.result_ok();
}

void TpvMainFrm::RaiseFromSecondStart() {
    // Before the login is done the main window must stay hidden, so a second start brings the
    // login window forward instead.
    if (login_) {
        RaiseWindow(login_);
        return;
    }
    show();
    RaiseWindow(this);
}

void TpvMainFrm::TrayDoubleClick() {
    // An open modal window blocks this one, so it is the one to raise: the login first, then the
    // console, otherwise the main window.
    QWidget* target = this;
    if (login_)
        target = login_;
    else if (console_)
        target = console_;
    target->show();
    RaiseWindow(target);
}

void TpvMainFrm::imgx_helpClick() {
    const std::string page =
        ProfileGetString("set", "help_page", "", JoinPath(program_dir_, "pv_meeting.txt"));
    if (page.empty()) {
        Box(LangKey("msg_nohelppage"), false);
        return;
    }
    // A bare host name is completed to a web address, while a file path gets the file scheme.
    // Anything but http and https is ignored without a message.
    const QUrl url = QUrl::fromUserInput(QString::fromStdString(page));
    if (url.scheme() == "http" || url.scheme() == "https") QDesktopServices::openUrl(url);
}

// Takes the messages posted by the link's thread and returns true for them, known or not; other
// events go on to QWidget.
bool TpvMainFrm::event(QEvent* e) {
    if (e->type() != UiMessageEvent::EventType()) return QWidget::event(e);
    auto* m = static_cast<UiMessageEvent*>(e);
    // The list events carry 32-bit codes and ids. The login and password results are given the
    // full lParam from the message instead of the shortened one.
    const uint32_t wparam = uint32_t(m->wparam());
    const uint32_t lparam = uint32_t(m->lparam());
    switch (m->id()) {
        case WM_LOGIN_RESULT:
            // A result that arrives after the login window has closed finds null here and is
            // dropped.
            if (login_) login_->WMLoginResult(wparam, m->lparam());
            break;
        case WM_DEPART_EVENT: model_->OnDepartEvent(wparam, lparam); break;
        case WM_USER_EVENT: model_->OnUserEvent(wparam, lparam); break;
        case WM_MEETING_EVENT: model_->OnMeetingEvent(wparam, lparam); break;
        case WM_HIDE_ADMIN: imgx_admin_->hide(); break;
        // >>> small windows (direntry)
        case WM_PASSWORD_RESULT:
            if (chgpsw_) chgpsw_->WMPasswordResult(wparam, m->lparam());
            break;
        // <<< small windows (direntry)
        default: break;
    }
    // Stands after the switch, so the tree counts describe the rebuilt tree.
    if (wparam == kListComplete && DebugEnabled()) {
        DirLists& lists = service_->lists();
        size_t departs = 0, users = 0, meetings = 0;
        {
            // The lists are locked one after another, so no two locks are held together and the
            // three counts may come from slightly different moments.
            auto lock = lists.departs.Lock();
            departs = lists.departs.records().size();
        }
        {
            auto lock = lists.users.Lock();
            users = lists.users.records().size();
        }
        {
            auto lock = lists.meetings.Lock();
            meetings = lists.meetings.records().size();
        }
        DebugLog("pv_meeting: lists: %zu departments, %zu users, %zu meetings; trees: %d, %d",
                 departs, users, meetings, Tree_OrgShow_->topLevelItemCount(),
                 Tree_MeetList_->topLevelItem(0) ? Tree_MeetList_->topLevelItem(0)->childCount()
                                                 : 0);
    }
    return true;
}

// Moves the page and both button states together, so exactly one of the two buttons looks pressed.
void TpvMainFrm::ShowPage(bool org) {
    PageCtl_Meet_->setCurrentWidget(org ? Tab_OrgStruct_ : Tab_MeetList_);
    imgx_orgstruct_->SetXDowned(org);
    imgx_meetlist_->SetXDowned(!org);
}

void TpvMainFrm::imgx_adminClick() {
    if (service_->login().role != proto::kDirRoleAdministrator) {
        Box("msg_noauthopedeny", false);
        return;
    }
    // -- administration console --
    // Each opening makes a new console with empty stores. It is published to the link's
    // thread only once it knows the login, and withdrawn (under the console lock, so that no
    // intake is running) before it is freed.
    const LoginValues login = service_->login();
    auto frm = std::make_unique<TadminFrm>(AdminSenderThrough(*service_), texts_, lang_, this);
    frm->SetQuietMessages(quiet_);
    frm->SetLoginInfo(login.user_id, login.company_id, login.depart_id);
    // While set, a double click on the tray icon raises the console instead of the blocked main
    // window.
    console_ = frm.get();
    service_->SetConsole(&frm->intake());
    if (on_console_shown)
        QTimer::singleShot(0, frm.get(), [this, f = frm.get()] { on_console_shown(*f); });
    frm->exec();
    // Runs as soon as the dialog ends and while the form still exists, so the link's thread loses
    // the intake before reset() frees it.
    service_->SetConsole(nullptr);
    console_ = nullptr;
    frm.reset();
    // -- end administration console --
}

// Selects the first item, from the top of the tree, whose text contains the search text with
// matching case. Departments count as well as users, and repeating the search finds the same item.
// With an empty text or no match the selection stays.
void TpvMainFrm::imgx_searchClick() {
    const QString needle = txt_search_->text();
    if (needle.isEmpty()) return;
    for (QTreeWidgetItemIterator it(Tree_OrgShow_); *it; ++it) {
        if ((*it)->text(0).contains(needle, Qt::CaseSensitive)) {
            Tree_OrgShow_->setCurrentItem(*it);
            Tree_OrgShow_->scrollToItem(*it);
            return;
        }
    }
}

void TpvMainFrm::OnTreeActivated(QTreeWidget* tree, QTreeWidgetItem* item) {
    // Enter in a tree without a current item comes here with null.
    if (!item) return;
    if (tree == Tree_OrgShow_) {
        const int picture = item->data(0, Qt::UserRole + 1).toInt();
        // A double click on a department just opens or closes it, which the tree widget does
        // itself.
        if (picture == kPicCollapsed || picture == kPicExpanded) return;  // a department
        ShowUserInfo(item);  // direntry
        return;
    }
    Tree_MeetListDblClick(item);  // direntry
}

int TpvMainFrm::AskClose() {
    CloseChoice c = ReadCloseChoice(program_dir_);
    if (!c.prompt) return c.answer;
    // >>> small windows (direntry)
    if (quiet_ && !on_dialog_shown) return c.tray_default ? 0 : 1;
    TqtipsFrm frm(program_dir_, c.tray_default, texts_, lang_, this);
    RunDialog(frm);
    return frm.answer();
    // <<< small windows (direntry)
}

void TpvMainFrm::closeEvent(QCloseEvent* e) {
    // Exit from the tray menu counts as answer 1 without asking.
    const int answer = exiting_ ? 1 : AskClose();
    if (answer == 1) {
        e->accept();
        // Closing the window does not end the event loop, because MainProgram turned off quitting
        // with the last window.
        QApplication::quit();
        return;
    }
    // Both remaining answers keep the program alive: 0 hides the window in the tray, and -1 leaves
    // it on screen.
    e->ignore();
    if (answer == 0) hide();
}

bool TpvMainFrm::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::KeyPress && (watched == Tree_OrgShow_ || watched == Tree_MeetList_)) {
        auto* key = static_cast<QKeyEvent*>(e);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            auto* tree = static_cast<QTreeWidget*>(watched);
            OnTreeActivated(tree, tree->currentItem());
            // The key is used up here, so the tree does not act on it a second time.
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void TpvMainFrm::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    // Hiding waits until the state change has been handled. The minimized flag is cleared first,
    // so that the next show() from the tray brings back a normal window.
    if (e->type() == QEvent::WindowStateChange && isMinimized())
        QTimer::singleShot(0, this, [this] {
            setWindowState(windowState() & ~Qt::WindowMinimized);
            hide();
        });
}

// >>> meeting entry and small windows (direntry)
int TpvMainFrm::RunDialog(QDialog& dialog) {
    // The quiet setting goes to dialogs derived from SmallDialog; others run unchanged.
    if (auto* small = qobject_cast<SmallDialog*>(&dialog)) small->SetQuietMessages(quiet_);
    // Same timing as in ShowLogin: the callback fires inside exec(), with the dialog already open.
    if (on_dialog_shown)
        QTimer::singleShot(0, &dialog, [this, &dialog] { on_dialog_shown(dialog); });
    return dialog.exec();
}

MeetEntryResult TpvMainFrm::Tree_MeetListDblClick(QTreeWidgetItem* item) {
    if (!item) item = Tree_MeetList_->currentItem();
    // The top item is the heading above the meetings, not a meeting, so nothing is entered.
    if (!item || item == Tree_MeetList_->topLevelItem(0)) return MeetEntryResult::kNothing;
    const MeetEntryResult r =
        meet_entry_->Enter(meet_sink_->Node(item), item->text(0).toStdString());
    // Results that need no message give a null key.
    if (const char* key = MeetEntryMessage(r)) Box(key, false);
    // The launch text passes through LaunchTextForLog before it is written, so the raw text is not
    // what gets logged.
    if (r == MeetEntryResult::kStarted)
        DebugLog("pv_meeting: entering %s",
                 LaunchTextForLog(meet_entry_->last_launch_text()).c_str());
    return r;
}

void TpvMainFrm::ShowUserInfo(QTreeWidgetItem* item) {
    UserRecord user;
    DepartRecord depart;
    bool has_depart = false;
    // Nothing opens if the item no longer belongs to a known user, for instance after the record
    // was removed.
    if (!item || !model_->FindUserByNode(org_sink_->Node(item), &user, &depart, &has_depart))
        return;
    // The details are made from the copies filled above, so no list lock is held while the dialog
    // is open. A missing department is passed as null.
    TpvUInfoFrm frm(MakeUserDetails(user, has_depart ? &depart : nullptr), texts_, lang_, this);
    RunDialog(frm);
}

void TpvMainFrm::imgx_setupClick() {
    ToptionFrm frm(program_dir_, texts_, lang_, this);
    // Returns on cancel or an unchanged language; a new language takes effect at once, without a
    // restart.
    if (RunDialog(frm) != QDialog::Accepted || frm.chosen_language() == lang_) return;
    lang_ = frm.chosen_language();
    ApplyLanguage();
}

void TpvMainFrm::imgx_chgpwdClick() {
    // The model is declared before the form that refers to it, so it is destroyed after the form.
    ChgPswModel model(
        service_->login().user_id, [this](const std::string& s) { return service_->ToWire(s); },
        [this](const proto::ChangePasswordRequest& r) { return service_->Send(r); },
        SavedLogins(program_dir_));
    TchgpswFrm frm(model, texts_, lang_, this);
    chgpsw_ = &frm;
    // Set together with chgpsw_ for the time the dialog runs, so the server's answer, which comes
    // through event(), can reach it.
    service_->SetPasswordWindowOpen(true);
    RunDialog(frm);
    service_->SetPasswordWindowOpen(false);
    chgpsw_ = nullptr;
}

void TpvMainFrm::ShowAbout() {
    const std::string page =
        ProfileGetString("set", "home_page", "", JoinPath(program_dir_, "pv_meeting.txt"));
    TaboutFrm frm(page, texts_, lang_, this);
    RunDialog(frm);
}
// <<< meeting entry and small windows (direntry)

int MainProgram(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("pv_meeting");
    // The main window is often hidden in the tray, and closing a dialog then would otherwise end
    // the program.
    QApplication::setQuitOnLastWindowClosed(false);
    SingleInstance instance("PVIM2011");
    // Other results let this copy carry on; just a running copy makes it stop, returning 0 if that
    // copy answered and 3 if not.
    if (instance.Acquire() == SingleInstance::Result::kRunning) {
        // 0 when the running copy answered; it brings its window forward.
        return SingleInstance::AskToRaise("PVIM2011", instance.Dir(), 5000) ? 0 : 3;
    }
    int code = 0;
    {
        // The block destroys the watcher and the window before the instance is released and while
        // the application object still exists, which widgets need.
        TpvMainFrm frm(ProgramDir());
        // Connected before Start, so a second start can already raise the login window.
        InstanceRaiseWatcher watcher(instance);
        QObject::connect(&watcher, &InstanceRaiseWatcher::raiseRequested, &frm,
                         [&frm] { frm.RaiseFromSecondStart(); });
        // If the start fails or the login is given up, the loop is not entered and the exit code
        // stays 0.
        if (frm.Start()) {
            frm.show();
            code = app.exec();
        }
    }
    // Given up last, so a new copy cannot begin while this one is still closing its link.
    instance.Release();
    return code;
}

}  // namespace dirclient
