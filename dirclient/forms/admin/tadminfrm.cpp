/*
 * Builds the administration window and routes events between its side bar, tab stack, pages and
 * AdminModel. The constructor creates the widgets first, then the tree sinks, then the pages, and
 * loads the texts last because the pages add widgets of their own. Choosing a side bar entry or a
 * button ends in ShowTab, which sets the location line and tells each page. Notices wait in the
 * model's queue until a posted event lets the UI thread drain them; pages see a notice before any
 * records retired with it are freed.
 */
#include "dirclient/forms/admin/tadminfrm.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include "common/phrasebank.h"
#include "dirclient/controls/dxoutlookbar.h"
#include "dirclient/controls/listviewex.h"
#include "dirclient/forms/main/formcommon.h"
#include "dirclient/forms/main/tpvmainfrm.h"
#include "platform/qt/uipost.h"

namespace dirclient {

namespace {

constexpr int kDesignWidth = 731;
constexpr int kDesignHeight = 458;
constexpr int kLeftWidth = 180;
constexpr int kTopHeight = 27;
// MeetingPages reads the same role to tell users from departments, so both definitions must agree.
constexpr int kPictureRole = Qt::UserRole + 1;  // where QtTreeSink keeps a node's picture

const QColor kTitleFontColour(0, 28, 48);

// The location key of each tab sheet, in the order of the tabs.
constexpr const char* kLocationKeys[] = {
    "pos_depart",  "pos_depart_new", "pos_user_manage", "pos_user_new",
    "pos_admin_info", "pos_depart_admin", "pos_meetroom", "pos_meetinfo",
    "pos_add_meetu", "pos_operalog", "pos_meetlog"};
// Both tables are indexed by tab number, as are tabs_ and the stack, so a new tab needs its entry
// at the same position in each. The names become object names.
constexpr const char* kTabNames[] = {"Tab_OrgList",  "Tab_OrgEdit",  "Tab_UserList",
                                     "Tab_UserEdit", "Tab_Admin",    "Tab_OrgAdmin",
                                     "Tab_MeetList", "Tab_MeetEdit", "Tab_MeetUser",
                                     "Tab_OperaLog", "Tab_MeetLog"};

// The components whose captions come from "adminFrm.<name>".
constexpr const char* kCaptionNames[] = {
    "chk_orgall",  "btn_OrgDel",    "btn_OrgAdd",      "btn_orgedit",    "btn_orgback",
    "chk_userall", "btn_useradd",   "btn_userdel",     "btn_useredit",   "btn_userback",
    "btn_adminedit", "btn_adminreset", "chk_meetall",  "btn_meetadd",    "btn_meetdel",
    "btn_meetedit", "btn_meetback", "btn_addmeetuser", "btn_musercancel", "chk_operalog",
    "btn_logdel",  "chk_meetlog",   "btn_delmlog",   "chk_audioinit",
    "chk_videoproxy", "chk_meetpsw", "Label28"};

// lines chooses between a real tree, with expanders and small icons, and a flat menu such as the
// administrator and log entries. The caller places the tree in a layout later.
QTreeWidget* MakeSideTree(QWidget* parent, const char* name, bool lines) {
    auto* tree = MakeNamed<QTreeWidget>(parent, name);
    tree->setHeaderHidden(true);
    tree->setColumnCount(1);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setFrameShape(QFrame::NoFrame);
    tree->setIndentation(lines ? 19 : 30);
    tree->setRootIsDecorated(lines);
    if (lines) tree->setIconSize(QSize(16, 16));
    return tree;
}

}  // namespace

QIcon AdminTreeIcon(int picture) {
    static const QColor colours[] = {QColor(200, 160, 60), QColor(230, 190, 80),
                                     QColor(60, 110, 200), QColor(200, 80, 140)};
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Numbers outside 0 to 3 take the first colour instead of reading past the table. The shape is
    // chosen separately below: -1 draws a department and 4 a person.
    p.setBrush(colours[picture >= 0 && picture < 4 ? picture : 0]);
    if (picture <= kAdminPicDepartOpen) {
        // The folder's body and its tab; an open one gets a lighter front on top, drawn last so
        // that it covers the body.
        p.drawRect(1, 5, 14, 9);
        p.drawRect(1, 3, 6, 3);
        if (picture == kAdminPicDepartOpen) {
            p.setBrush(QColor(250, 230, 150));
            p.drawRect(3, 8, 12, 6);
        }
    } else {
        // A round head over a rounded body stands for a user.
        p.drawEllipse(5, 1, 6, 6);
        p.drawRoundedRect(3, 8, 10, 7, 2, 2);
    }
    return QIcon(pm);
}

// ---- Creation ----------------------------------------------------------------------------

TadminFrm::TadminFrm(AdminSender sender, LanguageFile* texts, int lang_index, QWidget* owner)
    : QDialog(owner),
      model_(std::make_unique<AdminModel>(std::move(sender))),
      texts_(texts),
      lang_(lang_index) {
    setObjectName("adminFrm");
    setWindowFlag(Qt::Window, true);
    setModal(true);
    resize(kDesignWidth, kDesignHeight);

    // The link's thread only posts a wake-up; the notices wait in the model's queue.
    model_->on_notice = [this] { PostToUi(this, kAdminNoticesPosted); };

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    left_panel_ = MakeNamed<QWidget>(this, "left_panel");
    left_panel_->setFixedWidth(kLeftWidth);
    right_panel_ = MakeNamed<QWidget>(this, "right_panel");
    outer->addWidget(left_panel_);
    outer->addWidget(right_panel_, 1);

    auto* right = new QVBoxLayout(right_panel_);
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    top_panel_ = MakeNamed<QWidget>(right_panel_, "top_panel");
    top_panel_->setFixedHeight(kTopHeight);
    auto* top = new QHBoxLayout(top_panel_);
    top->setContentsMargins(6, 0, 6, 0);
    lab_location_ = MakeNamed<QLabel>(top_panel_, "lab_location");
    top->addWidget(lab_location_, 1);
    mid_panel_ = MakeNamed<QWidget>(right_panel_, "mid_panel");
    right->addWidget(top_panel_);
    right->addWidget(mid_panel_, 1);
    auto* mid = new QVBoxLayout(mid_panel_);
    mid->setContentsMargins(0, 0, 0, 0);
    // The tab sheets change only through the side bar and the buttons: a stack without tabs.
    PageCtl_Set_ = MakeNamed<QStackedWidget>(mid_panel_, "PageCtl_Set");
    mid->addWidget(PageCtl_Set_);

    // The side trees start on the left panel and are moved into their side bar pages by
    // BuildSideBar.
    Tree_Org_ = MakeSideTree(left_panel_, "Tree_Org", true);
    Tree_User_ = MakeSideTree(left_panel_, "Tree_User", true);
    Tree_Meet_ = MakeSideTree(left_panel_, "Tree_Meet", true);
    Tree_Admin_ = MakeSideTree(left_panel_, "Tree_Admin", false);
    Tree_Log_ = MakeSideTree(left_panel_, "Tree_Log", false);
    Tree_Admin_->setMouseTracking(true);  // hot tracking
    Tree_Admin_->setStyleSheet(
        "QTreeWidget::item:hover { background: rgb(57, 145, 205); }");
    // PreventContextMenu makes the widget take right clicks itself instead of passing the menu
    // request to its parent.
    for (QTreeWidget* tree : {Tree_Admin_, Tree_Log_})
        tree->setContextMenuPolicy(Qt::PreventContextMenu);

    // Comes before SetupPanels, which looks up the button panels by name, and before the sinks,
    // one of which needs the Tree_AllUser_ created here.
    BuildTabs();
    SetupPanels();
    setWindowTitle(Text("adminFrm.Caption"));
    BuildSideBar();

    // Made after SetupPanels has cleared the trees, so that the sinks start with empty ones.
    org_sink_ = std::make_unique<QtTreeSink>(Tree_Org_);
    user_sink_ = std::make_unique<QtTreeSink>(Tree_User_);
    alluser_sink_ = std::make_unique<QtTreeSink>(Tree_AllUser_);
    // One function draws the nodes of all three sinks, and the expand handler below uses it too,
    // so a department looks the same however its icon was set.
    org_sink_->icon = user_sink_->icon = alluser_sink_->icon = &AdminTreeIcon;

    // A department's picture follows its node: open when expanded, closed when collapsed.
    for (QTreeWidget* tree : {Tree_Org_, Tree_User_, Tree_Meet_, Tree_AllUser_}) {
        // Rewrites both the stored picture and the icon; changing just one would leave them apart.
        // For example, expanding a node marked kAdminPicDepartClosed stores kAdminPicDepartOpen
        // and draws the open folder.
        auto follow = [](QTreeWidgetItem* item, bool open) {
            const int picture = item->data(0, kPictureRole).toInt();
            // Users and other nodes keep their picture, whatever the tree does with them.
            if (picture != kAdminPicDepartClosed && picture != kAdminPicDepartOpen) return;
            const int now = open ? kAdminPicDepartOpen : kAdminPicDepartClosed;
            item->setData(0, kPictureRole, now);
            item->setIcon(0, AdminTreeIcon(now));
        };
        connect(tree, &QTreeWidget::itemExpanded, this,
                [follow](QTreeWidgetItem* i) { follow(i, true); });
        connect(tree, &QTreeWidget::itemCollapsed, this,
                [follow](QTreeWidgetItem* i) { follow(i, false); });
    }
    connect(Tree_Admin_, &QTreeWidget::itemClicked, this, [this] { Tree_AdminClick(); });
    connect(Tree_Log_, &QTreeWidget::itemClicked, this, [this] { Tree_LogClick(); });
    // Connected after the tabs were added, because a stack reports a change as soon as it receives
    // its first widget, when no page could react yet.
    connect(PageCtl_Set_, &QStackedWidget::currentChanged, this, [this](int index) {
        // The stack reports -1 when it has no widget left, which would be no valid index into the
        // tables.
        if (index < 0 || index >= kTabCount) return;
        lab_location_->setText(Text(kLocationKeys[index]));
        for (auto& p : pages_) p->OnTabShown(tabs_[index]);
    });

    // The pages look up tabs, lists and sinks by name or accessor, so all of these must exist by
    // now.
    WireAdminPages(*this);
    // Follows the pages, since combo boxes such as combox_mstate are created by them and would be
    // skipped if the texts were loaded earlier.
    LoadTexts();
    // InitData: the stores exist with the model; the editors' state starts cleared.
    LeftBarChanged();
}

TadminFrm::~TadminFrm() {
    // The side bar and its pages go first, without telling this half-destroyed window.
    if (LeftBar_) {
        // Without this, a page change during the deletion would call LeftBarChanged on a window
        // being taken apart.
        LeftBar_->OnChanged = nullptr;
        delete LeftBar_;
        LeftBar_ = nullptr;
    }
    // The pages hold references to this window and use its sinks and model, so they go before
    // those do.
    pages_.clear();
    // Records still referenced by tree nodes go with the model; the trees go with the window.
    org_sink_.reset();
    user_sink_.reset();
    alluser_sink_.reset();
    // The model goes after the sinks and pages that work with its records.
    model_.reset();
}

void TadminFrm::SetupPanels() {
    for (QWidget* w : {top_panel_, mid_panel_}) SetFormColour(w);
    // The names cover the button panels made by BuildTabs; a name that is not found is passed
    // over.
    for (const char* name : {"OrgList_Panel", "OrgEdit_Panel", "UserList_Panel", "UserEdit_Panel",
                             "Admin_Panel", "MeetList_Panel", "MeetEdit_Panel", "MeetUser_Panel",
                             "OperaLog_Panel", "MeetLog_Panel"})
        if (QWidget* w = Named(name)) SetFormColour(w);
    Tree_Org_->clear();
    Tree_User_->clear();
    Tree_Admin_->clear();
    Tree_Log_->clear();
    // The order of these entries matters: Tree_AdminClick goes by position, 0 for the
    // administrator and 1 for the department managers.
    Tree_Admin_->addTopLevelItem(new QTreeWidgetItem(QStringList{Text("Administrator")}));
    Tree_Admin_->addTopLevelItem(new QTreeWidgetItem(QStringList{Text("Department manager")}));
    // Likewise, Tree_LogClick takes entry 0 as the operation log and entry 1 as the meeting log.
    Tree_Log_->addTopLevelItem(new QTreeWidgetItem(QStringList{Text("OperationLog")}));
    Tree_Log_->addTopLevelItem(new QTreeWidgetItem(QStringList{Text("MeetingLog")}));
}

void TadminFrm::BuildSideBar() {
    LeftBar_ = new TDxOutLookBar(left_panel_);
    LeftBar_->setObjectName("LeftBar");
    auto* l = new QVBoxLayout(left_panel_);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(LeftBar_);
    LeftBar_->OnChanged = [this](TDxOutLookBar*) { LeftBarChanged(); };
    // The position in this table is the page index that LeftBarChanged maps to a tab, so both
    // tables must keep the same order.
    const std::pair<const char*, QTreeWidget*> pages[] = {{"departments", Tree_Org_},
                                                          {"usermanagement", Tree_User_},
                                                          {"adminuser", Tree_Admin_},
                                                          {"meetingroom", Tree_Meet_},
                                                          {"log", Tree_Log_}};
    for (const auto& [key, tree] : pages) {
        auto* page = new TDxOutLookPage(left_panel_);
        page->SetOutLookBar(LeftBar_);
        page->SetTitleFontColor(kTitleFontColour);
        page->SetCaption(Text(key));
        // Adding the tree to the page's layout also moves it out of left_panel_ and makes the page
        // its parent.
        page->layout()->addWidget(tree);
    }
    LeftBar_->SetActivePageIndex(0);
}

// The number of widths sets the number of columns. A width of 0 leaves that column at the default:
// {120, 100, 150, 0} makes four columns and sizes the first three. The tab must already have a
// layout.
TListViewEx* TadminFrm::MakeList(QWidget* tab, const char* name, const std::vector<int>& widths) {
    auto* list = MakeNamed<TListViewEx>(tab, name);
    list->setColumnCount(int(widths.size()));
    for (int c = 0; c < int(widths.size()); ++c)
        if (widths[c] > 0) list->setColumnWidth(c, widths[c]);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setFrameShape(QFrame::NoFrame);
    list->setMouseTracking(true);
    list->setStyleSheet("QTreeView::item { border-right: 1px solid #d0d0d0; "
                        "border-bottom: 1px solid #d0d0d0; }");  // grid lines
    QFont header("MS Sans Serif");
    header.setPixelSize(11);
    list->SetHeaderFont(header);
    // Each page hears of each click and compares the list with its own, as
    // MeetingPages::OnLinkClick does. The pages are looked up at click time, so those added later
    // are reached as well.
    list->OnLinkClick = [this, list](QTreeWidgetItem* item, int column) {
        for (auto& p : pages_) p->OnLinkClick(list, item, column);
    };
    tab->layout()->addWidget(list);
    return list;
}

// Check boxes stand at the left and buttons at the right, with the stretch between them. The
// controls are not returned; other code finds them by the names given here.
QWidget* TadminFrm::MakeButtonPanel(QWidget* tab, const char* name,
                                    const std::vector<const char*>& checks,
                                    const std::vector<const char*>& buttons) {
    auto* panel = MakeNamed<QWidget>(tab, name);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(6, 4, 6, 4);
    for (const char* c : checks) row->addWidget(MakeNamed<QCheckBox>(panel, c));
    row->addStretch(1);
    for (const char* b : buttons) row->addWidget(MakeNamed<QPushButton>(panel, b));
    tab->layout()->addWidget(panel);
    return panel;
}

void TadminFrm::BuildTabs() {
    // Position i is at once the Tab value, the index in the stack and the index in both name
    // tables. The layout made here is what MakeList and MakeButtonPanel add to.
    for (int i = 0; i < kTabCount; ++i) {
        tabs_[i] = MakeNamed<QWidget>(PageCtl_Set_, kTabNames[i]);
        auto* l = new QVBoxLayout(tabs_[i]);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        PageCtl_Set_->addWidget(tabs_[i]);
    }
    // Each list is added before its button panel, which puts the buttons below it.
    List_OrgList_ = MakeList(tabs_[kOrgList], "List_OrgList", {120, 100, 150, 0});
    MakeButtonPanel(tabs_[kOrgList], "OrgList_Panel", {"chk_orgall"}, {"btn_OrgAdd", "btn_OrgDel"});
    MakeButtonPanel(tabs_[kOrgEdit], "OrgEdit_Panel", {}, {"btn_orgedit", "btn_orgback"});
    List_UserList_ = MakeList(tabs_[kUserList], "List_UserList", {100, 100, 120, 100});
    MakeButtonPanel(tabs_[kUserList], "UserList_Panel", {"chk_userall"},
                    {"btn_useradd", "btn_userdel"});
    MakeButtonPanel(tabs_[kUserEdit], "UserEdit_Panel", {}, {"btn_useredit", "btn_userback"});
    MakeButtonPanel(tabs_[kAdmin], "Admin_Panel", {}, {"btn_adminedit", "btn_adminreset"});
    List_AdminList_ = MakeList(tabs_[kOrgAdmin], "List_AdminList", {100, 100, 100, 100});
    // The third column has no width of its own. Columns 3 and 4, counted from 0, are the links
    // enabled further down.
    List_MeetList_ = MakeList(tabs_[kMeetList], "List_MeetList", {120, 120, 0, 60, 70, 100});
    MakeButtonPanel(tabs_[kMeetList], "MeetList_Panel", {"chk_meetall"},
                    {"btn_meetadd", "btn_meetdel"});
    MakeButtonPanel(tabs_[kMeetEdit], "MeetEdit_Panel", {}, {"btn_meetedit", "btn_meetback"});

    // The member editor: every user to tick on the left, the chosen ones on the right.
    QWidget* mu = tabs_[kMeetUser];
    auto* body = new QWidget(mu);
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    Tree_AllUser_ = MakeSideTree(body, "Tree_AllUser", true);
    // Every item of the member tree carries a check box.
    connect(Tree_AllUser_->model(), &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex& parent, int first, int last) {
                // The range first to last is inclusive, and parent tells whose children were
                // inserted; it is invalid for top-level rows.
                for (int r = first; r <= last; ++r) {
                    QTreeWidgetItem* item =
                        Tree_AllUser_->itemFromIndex(Tree_AllUser_->model()->index(r, 0, parent));
                    if (!item) continue;
                    // This flag lets the user toggle the box; the box itself appears only once the
                    // item has a check state, which is set next.
                    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                    // An item that arrives with a state keeps it, so a tick is not lost on
                    // insertion.
                    if (item->data(0, Qt::CheckStateRole).isNull())
                        item->setCheckState(0, Qt::Unchecked);
                }
            });
    auto* panel_mu = MakeNamed<QWidget>(body, "panel_mu");
    auto* right = new QVBoxLayout(panel_mu);
    right->setContentsMargins(0, 0, 0, 0);
    right->addWidget(MakeNamed<QLabel>(panel_mu, "Label28"));
    // MeetingPages finds this list by its name and fills it through SelectRows.
    right->addWidget(MakeNamed<QListWidget>(panel_mu, "List_SelectUser"), 1);
    row->addWidget(Tree_AllUser_, 1);
    row->addWidget(panel_mu, 1);
    mu->layout()->addWidget(body);
    MakeButtonPanel(mu, "MeetUser_Panel", {}, {"btn_addmeetuser", "btn_musercancel"});

    List_LogList_ = MakeList(tabs_[kOperaLog], "List_LogList", {100, 250, 150});
    MakeButtonPanel(tabs_[kOperaLog], "OperaLog_Panel", {"chk_operalog"}, {"btn_logdel"});
    List_MeetLog_ = MakeList(tabs_[kMeetLog], "List_MeetLog", {100, 100, 120, 120, 120});
    MakeButtonPanel(tabs_[kMeetLog], "MeetLog_Panel", {"chk_meetlog"}, {"btn_delmlog"});

    // Link columns: the operation column, and the participants column of the meetings.
    for (TListViewEx* l : {List_OrgList_, List_UserList_, List_AdminList_})
        l->SetLinkColumns({3});
    // MeetingPages::OnLinkClick expects exactly these numbers: 3 for editing and 4 for the
    // participants.
    List_MeetList_->SetLinkColumns({3, 4});

    // Select all; the log lists are never filled and their delete buttons do nothing.
    const std::pair<const char*, TListViewEx*> checks[] = {{"chk_orgall", List_OrgList_},
                                                           {"chk_userall", List_UserList_},
                                                           {"chk_meetall", List_MeetList_},
                                                           {"chk_operalog", List_LogList_},
                                                           {"chk_meetlog", List_MeetLog_}};
    for (const auto& [name, list] : checks) {
        auto* box = Named<QCheckBox>(name);
        // clicked is raised by the user only, so changing the box from code does not touch the
        // rows. The copy "list = list" is needed because C++17 does not let a lambda capture a
        // structured binding directly.
        connect(box, &QCheckBox::clicked, this,
                [box, list = list] { CheckAllItems(list, box->isChecked()); });
    }
}

// ---- Texts -------------------------------------------------------------------------------

QString TadminFrm::Text(const char* key) const {
    // The language texts are taken as UTF-8.
    return QString::fromUtf8(get_lang(texts_, key, lang_));
}

// Can run again at any time: each text is set anew and the combo boxes are emptied before they are
// filled. Their choice then returns to the first entry.
void TadminFrm::LoadTexts() {
    const std::string form = "adminFrm.";
    auto fill = [this](const char* name, std::initializer_list<const char*> keys) {
        auto* box = Named<QComboBox>(name);
        // These boxes belong to the pages, so one that has not been created is passed over.
        if (!box) return;
        box->clear();
        for (const char* k : keys) box->addItem(Text(k));
        box->setCurrentIndex(0);
    };
    fill("combox_usex", {"male", "female"});
    fill("combox_adminsex", {"male", "female"});
    fill("combox_urole", {"General User", "Administrator", "Department manager"});
    // The order is the meaning here: the meeting editor uses the state as the item index, so
    // "normal" must stay 0 and "locked" 1.
    fill("combox_mstate", {"normal", "locked"});
    for (const char* name : kCaptionNames) {
        QWidget* w = Named(name);
        // Check boxes count as buttons too; Label28 is the entry that needs the label branch.
        // Casting a null widget gives null, so a missing name has no effect.
        if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(Text(form + name));
        else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(Text(form + name));
    }
    // The labels of the four editors.
    for (Tab t : {kOrgEdit, kUserEdit, kAdmin, kMeetEdit}) {
        // Labels are found by their name's start instead of a table, so a new label called
        // "Label..." on one of these tabs only needs a text under "adminFrm.".
        for (QLabel* l : tabs_[t]->findChildren<QLabel*>()) {
            const QString name = l->objectName();
            if (name.startsWith("Label") || name == "lab_meetadmin")
                l->setText(Text(form + name.toStdString()));
        }
    }
    for (TListViewEx* list : {List_OrgList_, List_UserList_, List_AdminList_, List_MeetList_,
                              List_LogList_, List_MeetLog_}) {
        QStringList titles;
        // Keys count columns from 1: column 0 of List_OrgList takes its title from
        // "adminFrm.List_OrgList1".
        for (int c = 0; c < list->columnCount(); ++c)
            titles << Text(form + list->objectName().toStdString() + std::to_string(c + 1));
        list->setHeaderLabels(titles);
    }
    const int tab = PageCtl_Set_->currentIndex();
    // The location line is otherwise written only on a tab change, so it is renewed here in the
    // loaded language.
    if (tab >= 0 && tab < kTabCount) lab_location_->setText(Text(kLocationKeys[tab]));
    for (auto& p : pages_) p->LoadTexts();
}

// ---- Navigation --------------------------------------------------------------------------

void TadminFrm::ShowTab(QWidget* tab) {
    // The stack raises no change for the tab it already shows, so the work of the currentChanged
    // handler is repeated here. Pressing "add" twice, for instance, resets the host list both
    // times.
    if (PageCtl_Set_->currentWidget() == tab) {
        // Showing the shown tab still runs its show handling.
        const int index = PageCtl_Set_->currentIndex();
        lab_location_->setText(Text(kLocationKeys[index]));
        for (auto& p : pages_) p->OnTabShown(tab);
        return;
    }
    // The currentChanged handler runs inside this call. When ShowTab returns, the pages have
    // prepared the tab and the caller may fill its fields or replace the location text.
    PageCtl_Set_->setCurrentWidget(tab);
}

QWidget* TadminFrm::CurrentTab() const { return PageCtl_Set_->currentWidget(); }

void TadminFrm::LeftBarChanged() {
    if (!LeftBar_) return;
    // One tab for each side bar page, in the order of BuildSideBar. The remaining tabs are reached
    // through links, buttons or the entries of the flat trees.
    static constexpr Tab kPageTabs[] = {kOrgList, kUserList, kAdmin, kMeetList, kOperaLog};
    const int index = LeftBar_->GetActivePageIndex();
    // Covers a bar with no active page as well as an index beyond the table.
    if (index < 0 || index >= int(std::size(kPageTabs))) return;
    ShowTab(tabs_[kPageTabs[index]]);
    if (index == 3) {
        // The meetings page shows the departments as they stand now.
        Tree_Meet_->clear();
        // An item can belong to one tree only, so the departments are copied. clone takes the
        // children and their data along; later changes in Tree_Org_ do not reach the copies until
        // this page is opened again.
        for (int i = 0; i < Tree_Org_->topLevelItemCount(); ++i)
            Tree_Meet_->addTopLevelItem(Tree_Org_->topLevelItem(i)->clone());
        // Expanding comes after the copy, since clone does not carry over which nodes were open.
        // It also gives the departments that have children the open picture.
        Tree_Meet_->expandAll();
    }
}

void TadminFrm::Tree_AdminClick() {
    QTreeWidgetItem* item = Tree_Admin_->currentItem();
    if (!item) return;
    // Anything but the two entries set up in SetupPanels is ignored.
    const int entry = Tree_Admin_->indexOfTopLevelItem(item);
    if (entry == 0) {
        ShowTab(tabs_[kAdmin]);
    } else if (entry == 1) {
        ShowTab(tabs_[kOrgAdmin]);
        List_AdminList_->header()->viewport()->update();
    }
}

void TadminFrm::Tree_LogClick() {
    QTreeWidgetItem* item = Tree_Log_->currentItem();
    // Nothing is current until an entry has been chosen or after the tree was cleared.
    if (!item) return;
    const int entry = Tree_Log_->indexOfTopLevelItem(item);
    if (entry == 0) ShowTab(tabs_[kOperaLog]);
    else if (entry == 1) ShowTab(tabs_[kMeetLog]);
}

void TadminFrm::CheckAllItems(TListViewEx* list, bool checked) {
    // Visits top-level rows only, which is enough for these flat lists; the check box sits in
    // column 0.
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        list->topLevelItem(i)->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
}

void TadminFrm::EmptyTree(QTreeWidget* tree) {
    if (tree == Tree_Org_) {
        // Clearing deletes the nodes, so the model must then drop the pointers its records keep to
        // them, or a later DeleteNode would use a node that is gone. The flag tells the department
        // nodes of the user tree, true, from those of this one, false.
        org_sink_->Clear();
        model_->ForgetDepartNodes(false);
    } else if (tree == Tree_User_) {
        user_sink_->Clear();
        model_->ForgetDepartNodes(true);
        // The user tree holds both departments and users, so both kinds of pointers have to be
        // dropped.
        model_->ForgetUserNodes();
    } else if (tree == Tree_AllUser_) {
        alluser_sink_->Clear();
    } else {
        tree->clear();
    }
}

// ---- Messages ----------------------------------------------------------------------------

void TadminFrm::Box(const QString& text, QMessageBox::Icon icon, bool with_title) {
    // Kept before the quiet check, so the text can still be read when no box appears.
    last_message_ = text;
    if (quiet_) return;
    QMessageBox box(icon, with_title ? Text("s_tips") : QString(), text, QMessageBox::Ok, this);
    // Blocks the caller until the box is closed, but events go on being handled meanwhile, so
    // notices may be drained and records change before the next statement of the caller.
    box.exec();
}

// ---- Showing and the notices -------------------------------------------------------------

void TadminFrm::SetLoginInfo(uint32_t user_id, uint32_t company_id, uint32_t depart_id) {
    model_->SetLoginInfo(user_id, company_id, depart_id);
}

void TadminFrm::AddPage(std::unique_ptr<AdminPage> page) {
    // Pages receive notices and tab changes in the order they were added. The window takes
    // ownership, and a null page is ignored.
    if (page) pages_.push_back(std::move(page));
}

void TadminFrm::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored. Together with shown_ this makes FormShow run once in the window's life, so the
    // first queries are not sent again.
    if (e->spontaneous() || shown_) return;
    shown_ = true;
    FormShow();
}

void TadminFrm::FormShow() {
    // 10 pixels from the right edge of the screen, a quarter of its height down.
    if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // right() is the last pixel inside the area, hence the 1. With an area 1920 wide and 1040
        // high from 0, 0 and a frame 731 wide, x is 1919 + 1 - 731 - 10 = 1179 and y is 260.
        move(area.right() + 1 - frameGeometry().width() - 10, area.top() + area.height() / 4);
    }
    // Sent only now, when the pages are in place to receive the answers.
    model_->SendInitialQueries();
}

bool TadminFrm::event(QEvent* e) {
    if (e->type() != UiMessageEvent::EventType()) return QDialog::event(e);
    // A posted message with another id is consumed without effect, while all other event types go
    // to QDialog above.
    if (static_cast<UiMessageEvent*>(e)->id() == kAdminNoticesPosted) DrainNotices();
    return true;
}

void TadminFrm::DrainNotices() {
    // Notices queued meanwhile post a new wake-up and are taken by the next round.
    std::deque<AdminNotice> notices = model_->TakeNotices();
    // Handled in the order they were queued. The deque is a local one, so notices arriving during
    // the loop do not disturb it.
    for (AdminNotice& n : notices) HandleNotice(n);
}

void TadminFrm::HandleNotice(AdminNotice& notice) {
    // Runs first, while retired records and their nodes still exist, so a page can still look at
    // them.
    for (auto& p : pages_) p->OnNotice(notice);
    if (notice.retired.empty()) return;
    // The retired records' nodes go before the records do.
    for (const auto& d : notice.retired.departs) {
        // A department may have a node in the department tree and another in the user tree; each
        // pointer is null when there is none. Users have just the one in the user tree.
        if (d->node) org_sink_->DeleteNode(d->node);
        if (d->node2) user_sink_->DeleteNode(d->node2);
    }
    for (const auto& u : notice.retired.users)
        if (u->node) user_sink_->DeleteNode(u->node);
    // Last, because a tree node may refer to its record until it has been deleted.
    model_->FreeRetired(notice.retired);
}

}  // namespace dirclient
