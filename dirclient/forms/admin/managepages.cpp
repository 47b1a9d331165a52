#include "dirclient/forms/admin/managepages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include "common/phrasebank.h"
#include "dirclient/controls/listviewex.h"
#include "dirclient/forms/main/formcommon.h"
#include "dirclient/forms/main/tpvmainfrm.h"

namespace dirclient {

namespace {

constexpr int kKeyRole = Qt::UserRole + 20;      // a row's or item's record id
constexpr int kPictureRole = Qt::UserRole + 1;   // where QtTreeSink keeps a node's picture
constexpr char kDateFormat[] = "yyyy-MM-dd";
constexpr char kTimeFormat[] = "HH:mm:ss";

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// A console tree through its QtTreeSink, with a rename.
class TreeAdapter final : public ManageTreeSink {
public:
    explicit TreeAdapter(QtTreeSink& sink) : sink_(sink) {}
    void Clear() override { sink_.Clear(); }
    void AddNode(NodeId node, NodeId parent, const std::string& text, int picture) override {
        sink_.AddNode(node, parent, text, picture);
    }
    void DeleteNode(NodeId node) override { sink_.DeleteNode(node); }
    void SetPicture(NodeId node, int picture) override { sink_.SetPicture(node, picture); }
    void Expand(NodeId node) override { sink_.Expand(node); }
    void ExpandAll() override { sink_.ExpandAll(); }
    void SetText(NodeId node, const std::string& text) override {
        if (QTreeWidgetItem* item = sink_.Item(node)) item->setText(0, Q(text));
    }

private:
    QtTreeSink& sink_;
};

// A list of the console: one checkable row per record, the id beside it.
class ListRows final : public RowSink {
public:
    explicit ListRows(QTreeWidget* list) : list_(list) {}
    void Clear() override { list_->clear(); }
    void AddRow(uint32_t key, const std::vector<std::string>& cells) override {
        auto* item = new QTreeWidgetItem(list_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
        item->setData(0, kKeyRole, key);
        Fill(item, cells);
    }
    void SetRow(uint32_t key, const std::vector<std::string>& cells) override {
        if (QTreeWidgetItem* item = Find(key)) Fill(item, cells);
    }
    void RemoveRow(uint32_t key) override { delete Find(key); }
    size_t RowCount() const override { return size_t(list_->topLevelItemCount()); }
    std::vector<uint32_t> CheckedKeys() const override {
        std::vector<uint32_t> out;
        for (int i = 0; i < list_->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = list_->topLevelItem(i);
            if (item->checkState(0) == Qt::Checked) out.push_back(item->data(0, kKeyRole).toUInt());
        }
        return out;
    }

private:
    void Fill(QTreeWidgetItem* item, const std::vector<std::string>& cells) {
        for (size_t c = 0; c < cells.size() && int(c) < list_->columnCount(); ++c)
            item->setText(int(c), Q(cells[c]));
    }
    QTreeWidgetItem* Find(uint32_t key) const {
        for (int i = 0; i < list_->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = list_->topLevelItem(i);
            if (item->data(0, kKeyRole).toUInt() == key) return item;
        }
        return nullptr;
    }
    QTreeWidget* list_;
};

// List_SelectUser: the chosen users' names.
class SelectRows final : public RowSink {
public:
    explicit SelectRows(QListWidget* list) : list_(list) {}
    void Clear() override { list_->clear(); }
    void AddRow(uint32_t key, const std::vector<std::string>& cells) override {
        auto* item = new QListWidgetItem(cells.empty() ? QString() : Q(cells[0]), list_);
        item->setData(kKeyRole, key);
    }
    void SetRow(uint32_t, const std::vector<std::string>&) override {}
    void RemoveRow(uint32_t key) override {
        for (int i = 0; i < list_->count(); ++i)
            if (list_->item(i)->data(kKeyRole).toUInt() == key) {
                delete list_->takeItem(i);
                return;
            }
    }
    size_t RowCount() const override { return size_t(list_->count()); }
    std::vector<uint32_t> CheckedKeys() const override { return {}; }

private:
    QListWidget* list_;
};

// A choice box of departments, the id beside each name.
class ComboChoices final : public ChoiceSink {
public:
    explicit ComboChoices(QComboBox* box) : box_(box) {}
    void Clear() override { box_->clear(); }
    void Append(uint32_t key, const std::string& text) override { box_->addItem(Q(text), key); }
    void Replace(uint32_t key, const std::string& text) override {
        int i = box_->findData(key);
        if (i >= 0) box_->setItemText(i, Q(text));
    }
    void Remove(uint32_t key) override {
        int i = box_->findData(key);
        if (i >= 0) box_->removeItem(i);
    }

private:
    QComboBox* box_;
};

QWidget* EditorOn(QWidget* tab) {
    auto* form = new QWidget(tab);
    auto* layout = static_cast<QVBoxLayout*>(tab->layout());
    layout->insertWidget(0, form);
    layout->insertStretch(1, 1);
    return form;
}

void Select(QComboBox* box, uint32_t key) { box->setCurrentIndex(key ? box->findData(key) : -1); }

uint32_t Chosen(const QComboBox* box) {
    return box->currentIndex() >= 0 ? box->currentData().toUInt() : 0;
}

uint8_t Index(const QComboBox* box) {
    return uint8_t(box->currentIndex() > 0 ? box->currentIndex() : 0);
}

void SetDateTime(const std::string& text, QDateEdit* date, QTimeEdit* time) {
    DateTimeParts p;
    if (!SplitDateTime(text, p)) return;
    date->setDate(QDate(p.year, p.month, p.day));
    time->setTime(QTime(p.hour, p.minute, p.second));
}

std::string DateTimeText(const QDateEdit* date, const QTimeEdit* time) {
    return S(date->date().toString(kDateFormat) + " " + time->time().toString(kTimeFormat));
}

}  // namespace

ManagePages::ManagePages(TadminFrm& frm)
    : frm_(frm),
      departs_(frm.model().FDepartList()),
      users_(frm.model().FUserList()),
      meetings_(frm.model().FMeetingList()) {
    BuildDepartEditor();
    BuildUserEditor();
    BuildAdminEditor();
    BuildMeetingEditor();
    List_SelectUser = frm_.Named<QListWidget>("List_SelectUser");

    tree_org_ = std::make_unique<TreeAdapter>(frm_.OrgSink());
    tree_user_ = std::make_unique<TreeAdapter>(frm_.UserSink());
    org_list_ = std::make_unique<ListRows>(frm_.List_OrgList());
    user_list_ = std::make_unique<ListRows>(frm_.List_UserList());
    admin_list_ = std::make_unique<ListRows>(frm_.List_AdminList());
    meet_list_ = std::make_unique<ListRows>(frm_.List_MeetList());
    select_user_ = std::make_unique<SelectRows>(List_SelectUser);
    org_parent_ = std::make_unique<ComboChoices>(combox_orgparent);
    user_org_ = std::make_unique<ComboChoices>(combox_uorg);

    ManageViews v;
    v.tree_org = tree_org_.get();
    v.tree_user = tree_user_.get();
    v.org_list = org_list_.get();
    v.user_list = user_list_.get();
    v.meet_list = meet_list_.get();
    v.select_user = select_user_.get();
    v.org_parent = org_parent_.get();
    v.user_org = user_org_.get();
    v.clear_depart_name = [this] { txt_orgname->clear(); };
    v.clear_user_name = [this] { txt_uname->clear(); };
    v.clear_meeting_name = [this] { txt_mname->clear(); };
    AdminModel* admin = &frm_.model();
    model_ = std::make_unique<ManageModel>(
        ManageStores{&departs_, &users_, &meetings_},
        [admin] {
            return ConsoleIds{admin->FAdminUserId(), admin->FCompanyId(), admin->FLoginDepartId()};
        },
        [admin](const AdminRequest& r) { admin->Send(r); },
        static_cast<PromptSink&>(*this), v,
        [this](const char* key) { return S(frm_.Text(key)); });

    auto click = [this](const char* name, auto handler) {
        if (auto* b = frm_.Named<QAbstractButton>(name))
            connect(b, &QAbstractButton::clicked, this, [this, handler] { (this->*handler)(); });
    };
    click("btn_OrgAdd", &ManagePages::btn_OrgAddClick);
    click("btn_orgedit", &ManagePages::btn_orgeditClick);
    click("btn_OrgDel", &ManagePages::btn_OrgDelClick);
    click("btn_useradd", &ManagePages::btn_useraddClick);
    click("btn_useredit", &ManagePages::btn_usereditClick);
    click("btn_userdel", &ManagePages::btn_userdelClick);
    click("btn_adminedit", &ManagePages::btn_admineditClick);
    click("btn_adminreset", &ManagePages::btn_adminresetClick);
    click("btn_meetadd", &ManagePages::btn_meetaddClick);
    click("btn_meetedit", &ManagePages::btn_meeteditClick);
    click("btn_meetdel", &ManagePages::btn_meetdelClick);
    click("btn_addmeetuser", &ManagePages::btn_addmeetuserClick);
    auto back = [this](const char* name, QWidget* tab) {
        if (auto* b = frm_.Named<QAbstractButton>(name))
            connect(b, &QAbstractButton::clicked, this, [this, tab] { frm_.ShowTab(tab); });
    };
    back("btn_orgback", frm_.Tab_OrgList());
    back("btn_userback", frm_.Tab_UserList());
    back("btn_meetback", frm_.Tab_MeetList());
    back("btn_musercancel", frm_.Tab_MeetList());
    connect(chk_meetpsw, &QCheckBox::clicked, this, [this] { chk_meetpswClick(true); });
    connect(txt_upass, &QLineEdit::textEdited, this, [this] { model_->UserPasswordChanged(); });
    connect(txt_mpass, &QLineEdit::textEdited, this,
            [this] { model_->MeetingPasswordChanged(); });
    txt_upass->installEventFilter(this);
    txt_mpass->installEventFilter(this);
    QTreeWidget* all = frm_.Tree_AllUser();
    connect(all, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { Tree_AllUserMouseDown(item); });
    connect(all, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
        if (!checking_) Tree_AllUserMouseDown(item);
    });
}

ManagePages::~ManagePages() = default;

// ---- Building ---------------------------------------------------------------------------

void ManagePages::BuildDepartEditor() {
    QWidget* form = EditorOn(frm_.Tab_OrgEdit());
    auto* grid = new QFormLayout(form);
    txt_orgname = MakeNamed<QLineEdit>(form, "txt_orgname");
    txt_orginfo = MakeNamed<QLineEdit>(form, "txt_orginfo");
    combox_orgparent = MakeNamed<QComboBox>(form, "combox_orgparent");
    grid->addRow(MakeNamed<QLabel>(form, "Label1"), txt_orgname);
    grid->addRow(MakeNamed<QLabel>(form, "Label2"), txt_orginfo);
    grid->addRow(MakeNamed<QLabel>(form, "Label3"), combox_orgparent);
}

void ManagePages::BuildUserEditor() {
    QWidget* form = EditorOn(frm_.Tab_UserEdit());
    auto* grid = new QFormLayout(form);
    txt_uname = MakeNamed<QLineEdit>(form, "txt_uname");
    txt_upass = MakeNamed<QLineEdit>(form, "txt_upass");
    txt_upass->setEchoMode(QLineEdit::Password);
    txt_unick = MakeNamed<QLineEdit>(form, "txt_unick");
    combox_usex = MakeNamed<QComboBox>(form, "combox_usex");
    combox_uorg = MakeNamed<QComboBox>(form, "combox_uorg");
    txt_uphone = MakeNamed<QLineEdit>(form, "txt_uphone");
    txt_umail = MakeNamed<QLineEdit>(form, "txt_umail");
    combox_urole = MakeNamed<QComboBox>(form, "combox_urole");
    grid->addRow(MakeNamed<QLabel>(form, "Label4"), txt_uname);
    grid->addRow(MakeNamed<QLabel>(form, "Label5"), txt_upass);
    grid->addRow(MakeNamed<QLabel>(form, "Label6"), txt_unick);
    grid->addRow(MakeNamed<QLabel>(form, "Label7"), combox_usex);
    grid->addRow(MakeNamed<QLabel>(form, "Label8"), combox_uorg);
    grid->addRow(MakeNamed<QLabel>(form, "Label9"), txt_uphone);
    grid->addRow(MakeNamed<QLabel>(form, "Label10"), txt_umail);
    grid->addRow(MakeNamed<QLabel>(form, "Label12"), combox_urole);
}

void ManagePages::BuildAdminEditor() {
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

void ManagePages::BuildMeetingEditor() {
    QWidget* form = EditorOn(frm_.Tab_MeetEdit());
    auto* grid = new QFormLayout(form);
    txt_mname = MakeNamed<QLineEdit>(form, "txt_mname");
    chk_meetpsw = MakeNamed<QCheckBox>(form, "chk_meetpsw");
    txt_mpass = MakeNamed<QLineEdit>(form, "txt_mpass");
    txt_mpass->setEchoMode(QLineEdit::Password);
    combox_mstate = MakeNamed<QComboBox>(form, "combox_mstate");
    txt_mpeoples = MakeNamed<QLineEdit>(form, "txt_mpeoples");
    txt_mpeoples->setText("10");
    combox_ulist = MakeNamed<QComboBox>(form, "combox_ulist");
    d1 = MakeNamed<QDateEdit>(form, "d1");
    t1 = MakeNamed<QTimeEdit>(form, "t1");
    d2 = MakeNamed<QDateEdit>(form, "d2");
    t2 = MakeNamed<QTimeEdit>(form, "t2");
    for (QDateEdit* d : {d1, d2}) d->setDisplayFormat(kDateFormat), d->setCalendarPopup(true);
    for (QTimeEdit* t : {t1, t2}) t->setDisplayFormat(kTimeFormat);
    chk_audioinit = MakeNamed<QCheckBox>(form, "chk_audioinit");
    chk_videoproxy = MakeNamed<QCheckBox>(form, "chk_videoproxy");
    txt_minfo = MakeNamed<QPlainTextEdit>(form, "txt_minfo");
    txt_minfo->setMaximumHeight(60);
    auto pair = [form](QWidget* a, QWidget* b) {
        auto* w = new QWidget(form);
        auto* row = new QHBoxLayout(w);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(a);
        row->addWidget(b, 1);
        return w;
    };
    grid->addRow(MakeNamed<QLabel>(form, "Label20"), txt_mname);
    grid->addRow(chk_meetpsw, txt_mpass);
    grid->addRow(MakeNamed<QLabel>(form, "Label22"), combox_mstate);
    grid->addRow(MakeNamed<QLabel>(form, "Label23"), txt_mpeoples);
    grid->addRow(MakeNamed<QLabel>(form, "lab_meetadmin"), combox_ulist);
    grid->addRow(MakeNamed<QLabel>(form, "Label25"), pair(d1, t1));
    grid->addRow(MakeNamed<QLabel>(form, "Label26"), pair(d2, t2));
    grid->addRow(chk_audioinit, chk_videoproxy);
    grid->addRow(MakeNamed<QLabel>(form, "Label27"), txt_minfo);
    chk_meetpswClick(false);
}

void ManagePages::LoadTexts() {}

// ---- Messages ---------------------------------------------------------------------------

void ManagePages::Box(BoxKind kind, const char* key, bool titled) {
    frm_.Box(frm_.Text(key),
             kind == BoxKind::kError ? QMessageBox::Critical : QMessageBox::Information, titled);
}

bool ManagePages::Confirm(const char* key) {
    if (confirm_answer_) return *confirm_answer_;
    QMessageBox box(QMessageBox::Information, frm_.Text(LangKey("s_tips")), frm_.Text(key),
                    QMessageBox::Ok | QMessageBox::Cancel, &frm_);
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

// ---- Notices, tabs, links ---------------------------------------------------------------

void ManagePages::OnNotice(const AdminNotice& n) {
    if (!n.retired.empty()) model_->DropRetired(n.retired);
    switch (n.message) {
        case WM_DEPART_EVENT:
            if (n.code == kAdminDepartArrived) {
                if (n.depart) model_->OnDepartArrived(n.depart->id, n.depart->name);
            } else {
                model_->OnDepartEvent(n.code, n.lparam);
            }
            break;
        case WM_USER_EVENT:
            if (n.code != kAdminRecordsRetired) model_->OnUserEvent(n.code, n.lparam);
            break;
        case WM_MEETING_EVENT:
            if (n.code != kAdminRecordsRetired) model_->OnMeetingEvent(n.code, n.lparam);
            break;
        case WM_MEETING_USER_EVENT:
            if (n.code == kAdminListComplete) model_->OnMeetingUserEvent(uint32_t(n.lparam));
            break;
        default:
            break;
    }
}

void ManagePages::OnTabShown(QWidget* tab) {
    if (tab == frm_.Tab_Admin()) {
        if (std::optional<AdminEditor> a = model_->AdminAccount()) {
            txt_adminname->setText(Q(a->user_name));
            txt_adminnick->setText(Q(a->display));
            combox_adminsex->setCurrentIndex(a->sex);
            txt_adminmail->setText(Q(a->email));
            txt_adminphone->setText(Q(a->phone));
        }
    } else if (tab == frm_.Tab_OrgAdmin()) {
        model_->FillDepartAdmins(*admin_list_);
    } else if (tab == frm_.Tab_MeetEdit()) {
        combox_ulist->clear();
        for (const auto& [id, name] : model_->UserChoices()) combox_ulist->addItem(Q(name), id);
        combox_ulist->setCurrentIndex(-1);
    } else if (tab == frm_.Tab_MeetUser()) {
        checking_ = true;
        model_->CopyUserTree(frm_.AllUserSink());
        checking_ = false;
    }
}

void ManagePages::OnLinkClick(TListViewEx* list, QTreeWidgetItem* item, int column) {
    if (!item) return;
    const uint32_t key = item->data(0, kKeyRole).toUInt();
    if (list == frm_.List_OrgList() && column == 3) {
        std::optional<DepartEditor> e = model_->BeginDepartModify(key);
        if (!e) return;
        frm_.ShowTab(frm_.Tab_OrgEdit());
        frm_.Named<QPushButton>("btn_orgedit")->setText(frm_.Text(LangKey("save")));
        txt_orgname->setText(Q(e->name));
        txt_orginfo->setText(Q(e->info));
        Select(combox_orgparent, e->parent_id);
    } else if (list == frm_.List_UserList() && column == 3) {
        std::optional<UserEditor> e = model_->BeginUserModify(key);
        if (!e) return;
        frm_.ShowTab(frm_.Tab_UserEdit());
        frm_.Named<QPushButton>("btn_useredit")->setText(frm_.Text(LangKey("save")));
        FillUserEditor(*e);
    } else if (list == frm_.List_AdminList() && column == 3) {
        std::optional<UserEditor> e = model_->BeginDepartAdminModify(key);
        if (!e) return;
        frm_.ShowTab(frm_.Tab_UserEdit());
        frm_.Named<QPushButton>("btn_useredit")->setText(frm_.Text(LangKey("save")));
        FillUserEditor(*e);
    } else if (list == frm_.List_MeetList() && column == 3) {
        std::optional<MeetingEditor> e = model_->BeginMeetingModify(key);
        if (!e) return;
        frm_.ShowTab(frm_.Tab_MeetEdit());
        frm_.Named<QPushButton>("btn_meetedit")->setText(frm_.Text(LangKey("save")));
        FillMeetingEditor(*e);
    } else if (list == frm_.List_MeetList() && column == 4) {
        OpenMembers(item, key);
    }
}

// ---- Departments ------------------------------------------------------------------------

void ManagePages::btn_OrgAddClick() {
    frm_.ShowTab(frm_.Tab_OrgEdit());
    frm_.Named<QPushButton>("btn_orgedit")->setText(frm_.Text(LangKey("add")));
    model_->BeginDepartAdd();
}

void ManagePages::btn_orgeditClick() {
    model_->SaveDepart({S(txt_orgname->text()), S(txt_orginfo->text()), Chosen(combox_orgparent)});
}

void ManagePages::btn_OrgDelClick() { model_->DeleteCheckedDeparts(); }

// ---- Users ------------------------------------------------------------------------------

void ManagePages::FillUserEditor(const UserEditor& e) {
    txt_uname->setText(Q(e.user_name));
    txt_upass->setText(Q(e.password));  // no textEdited: not a change
    txt_unick->setText(Q(e.display));
    combox_usex->setCurrentIndex(e.sex < combox_usex->count() ? e.sex : -1);
    Select(combox_uorg, e.depart_id);
    txt_uphone->setText(Q(e.phone));
    txt_umail->setText(Q(e.email));
    combox_urole->setCurrentIndex(e.role < combox_urole->count() ? e.role : -1);
}

UserEditor ManagePages::ReadUserEditor() const {
    UserEditor e;
    e.user_name = S(txt_uname->text());
    e.password = S(txt_upass->text());
    e.display = S(txt_unick->text());
    e.sex = Index(combox_usex);
    e.depart_id = Chosen(combox_uorg);
    e.phone = S(txt_uphone->text());
    e.email = S(txt_umail->text());
    e.role = Index(combox_urole);
    return e;
}

void ManagePages::btn_useraddClick() {
    frm_.ShowTab(frm_.Tab_UserEdit());
    frm_.Named<QPushButton>("btn_useredit")->setText(frm_.Text(LangKey("add")));
    for (QLineEdit* box : {txt_uname, txt_upass, txt_unick, txt_uphone, txt_umail}) box->clear();
    model_->BeginUserAdd();
}

void ManagePages::btn_usereditClick() { model_->SaveUser(ReadUserEditor()); }

void ManagePages::btn_userdelClick() { model_->DeleteCheckedUsers(); }

void ManagePages::btn_admineditClick() {
    AdminEditor e;
    e.user_name = S(txt_adminname->text());
    e.password = S(txt_adminpass->text());
    e.display = S(txt_adminnick->text());
    e.sex = Index(combox_adminsex);
    e.email = S(txt_adminmail->text());
    e.phone = S(txt_adminphone->text());
    model_->SaveAdmin(e);
}

void ManagePages::btn_adminresetClick() {
    for (QLineEdit* box : {txt_adminname, txt_adminpass, txt_adminnick, txt_adminmail,
                           txt_adminphone})
        box->clear();
    combox_adminsex->setCurrentIndex(0);
}

bool ManagePages::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut) return false;
    const bool in = event->type() == QEvent::FocusIn;
    std::optional<std::string> text;
    if (watched == txt_upass)
        text = in ? model_->UserPasswordEntered() : model_->UserPasswordLeft();
    else if (watched == txt_mpass)
        text = in ? model_->MeetingPasswordEntered() : model_->MeetingPasswordLeft();
    if (text) static_cast<QLineEdit*>(watched)->setText(Q(*text));
    return false;
}

// ---- Meetings ---------------------------------------------------------------------------

void ManagePages::chk_meetpswClick(bool by_user) {
    const bool on = chk_meetpsw->isChecked();
    txt_mpass->setEnabled(on);
    if (!on) {
        txt_mpass->clear();
        if (by_user) model_->MeetingPasswordChanged();
    }
}

void ManagePages::FillMeetingEditor(const MeetingEditor& e) {
    txt_mname->setText(Q(e.name));
    if (e.host_id) combox_ulist->setCurrentIndex(combox_ulist->findData(e.host_id));
    combox_mstate->setCurrentIndex(e.state < combox_mstate->count() ? e.state : -1);
    txt_mpeoples->setText(Q(e.max_persons));
    SetDateTime(e.start, d1, t1);
    SetDateTime(e.end, d2, t2);
    txt_minfo->setPlainText(Q(e.info));
    chk_audioinit->setChecked(e.mic_open);
    chk_videoproxy->setChecked(e.video_via_server);
    chk_meetpsw->setChecked(e.has_password);
    chk_meetpswClick(false);
    txt_mpass->setText(Q(e.password));
}

MeetingEditor ManagePages::ReadMeetingEditor() const {
    MeetingEditor e;
    e.name = S(txt_mname->text());
    e.has_password = chk_meetpsw->isChecked();
    e.password = S(txt_mpass->text());
    e.state = Index(combox_mstate);
    e.max_persons = S(txt_mpeoples->text());
    e.host_id = Chosen(combox_ulist);
    e.start = DateTimeText(d1, t1);
    e.end = DateTimeText(d2, t2);
    e.mic_open = chk_audioinit->isChecked();
    e.video_via_server = chk_videoproxy->isChecked();
    e.info = S(txt_minfo->toPlainText());
    return e;
}

void ManagePages::btn_meetaddClick() {
    frm_.ShowTab(frm_.Tab_MeetEdit());
    frm_.Named<QPushButton>("btn_meetedit")->setText(frm_.Text(LangKey("add")));
    model_->BeginMeetingAdd();
    const QDateTime now = QDateTime::currentDateTime();
    d1->setDate(now.date());
    d2->setDate(now.date());
    t1->setTime(now.time());
    t2->setTime(now.time());
}

void ManagePages::btn_meeteditClick() { model_->SaveMeeting(ReadMeetingEditor()); }

void ManagePages::btn_meetdelClick() { model_->DeleteCheckedMeetings(); }

void ManagePages::OpenMembers(QTreeWidgetItem* row, uint32_t meeting_id) {
    if (!model_->FindMeeting(meeting_id)) return;
    frm_.ShowTab(frm_.Tab_MeetUser());
    QString location = frm_.Text(LangKey("pos_meetusers"));
    location.replace("%s", row->text(0));
    frm_.lab_location()->setText(location);
    model_->BeginMembers(meeting_id);
}

void ManagePages::Tree_AllUserMouseDown(QTreeWidgetItem* item) {
    if (!item) return;
    QTreeWidget* tree = frm_.Tree_AllUser();
    tree->setCurrentItem(item);
    const Qt::CheckState state = item->checkState(0);
    checking_ = true;
    std::vector<QTreeWidgetItem*> todo;
    for (int c = 0; c < item->childCount(); ++c) todo.push_back(item->child(c));
    while (!todo.empty()) {
        QTreeWidgetItem* i = todo.back();
        todo.pop_back();
        i->setCheckState(0, state);
        for (int c = 0; c < i->childCount(); ++c) todo.push_back(i->child(c));
    }
    checking_ = false;
    std::vector<NodeId> checked;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->checkState(0) == Qt::Checked && (*it)->data(0, kPictureRole).toInt() > 1)
            checked.push_back(frm_.AllUserSink().Node(*it));
    model_->SetCheckedNodes(checked);
}

void ManagePages::btn_addmeetuserClick() {
    if (model_->ConfirmMembers()) frm_.ShowTab(frm_.Tab_MeetList());
}

}  // namespace dirclient
