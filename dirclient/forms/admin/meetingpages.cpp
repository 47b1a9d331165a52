/*
 * Binds the widgets of the meeting list, meeting editor and member editor to a MeetingManageModel.
 * Clicks are turned into model calls, the editor's fields travel in both directions as a
 * MeetingEditor value, and notices from the window are passed on to the model. The model writes
 * its rows back through the two row sinks handed to it at construction. A tab has to be shown
 * before its fields are filled, because showing it rebuilds its host list or its user tree. The
 * flag checking_ keeps the page's own changes to the member tree from being taken for the user's.
 */
#include "dirclient/forms/admin/meetingpages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "common/phrasebank.h"
#include "dirclient/controls/listviewex.h"
#include "dirclient/forms/main/formcommon.h"
#include "dirclient/forms/main/tpvmainfrm.h"

namespace dirclient {

namespace {

// tadminfrm.cpp declares the same number and rewrites this role when a department opens or closes,
// so the two constants must stay equal.
constexpr int kPictureRole = Qt::UserRole + 1;  // where QtTreeSink keeps a node's picture
// In Qt's formats MM is the month, mm the minute and HH the 24-hour clock. Joined by one blank
// they give texts such as "2024-03-05 09:07:00", the form SplitDateTime takes apart.
constexpr char kDateFormat[] = "yyyy-MM-dd";
constexpr char kTimeFormat[] = "HH:mm:ss";

// Sets both widgets or neither: a text that does not parse leaves the date and time they already
// show.
void SetDateTime(const std::string& text, QDateEdit* date, QTimeEdit* time) {
    DateTimeParts p;
    if (!SplitDateTime(text, p)) return;
    date->setDate(QDate(p.year, p.month, p.day));
    time->setTime(QTime(p.hour, p.minute, p.second));
}

std::string DateTimeText(const QDateEdit* date, const QTimeEdit* time) {
    return FromQ(date->date().toString(kDateFormat) + " " + time->time().toString(kTimeFormat));
}

}  // namespace

void SelectRows::Clear() { list_->clear(); }

void SelectRows::AddRow(uint32_t key, const std::vector<std::string>& cells) {
    // Passing list_ as the parent appends the item and gives the list its ownership. A row without
    // cells is still added, with a blank text, so that its key can be found later.
    auto* item = new QListWidgetItem(cells.empty() ? QString() : ToQ(cells[0]), list_);
    item->setData(kKeyRole, key);
}

void SelectRows::RemoveRow(uint32_t key) {
    for (int i = 0; i < list_->count(); ++i)
        if (list_->item(i)->data(kKeyRole).toUInt() == key) {
            // takeItem hands the item back to the caller, hence the delete. The loop ends here
            // because the later rows have moved up by one; just the first row with the key goes.
            delete list_->takeItem(i);
            return;
        }
}

size_t SelectRows::RowCount() const { return size_t(list_->count()); }

// The window's tabs must already exist, since the lists are looked up here. The two sinks are
// declared before model_ and so are built before it receives their addresses. The lambda reads
// txt_mname when it is called, which lets it be handed over while that pointer is still null.
MeetingPages::MeetingPages(TadminFrm& frm, ManageShared& shared)
    : frm_(frm),
      shared_(shared),
      meet_list_(frm.List_MeetList()),
      select_user_(frm.Named<QListWidget>("List_SelectUser")),
      model_(shared, MeetingViews{&meet_list_, &select_user_, [this] { txt_mname->clear(); }}) {
    // Creates chk_meetpsw and txt_mpass, which the connections below dereference.
    BuildMeetingEditor();
    OnClick(frm_, this, "btn_meetadd", &MeetingPages::btn_meetaddClick);
    OnClick(frm_, this, "btn_meetedit", &MeetingPages::btn_meeteditClick);
    OnClick(frm_, this, "btn_meetdel", &MeetingPages::btn_meetdelClick);
    OnClick(frm_, this, "btn_addmeetuser", &MeetingPages::btn_addmeetuserClick);
    OnBack(frm_, this, "btn_meetback", frm_.Tab_MeetList());
    OnBack(frm_, this, "btn_musercancel", frm_.Tab_MeetList());
    // clicked and textEdited report user actions only. setChecked and setText, as used when the
    // editor is filled, do not raise them, so loading a meeting does not count as a password
    // change.
    connect(chk_meetpsw, &QCheckBox::clicked, this, [this] { chk_meetpswClick(true); });
    connect(txt_mpass, &QLineEdit::textEdited, this, [this] { model_.MeetingPasswordChanged(); });
    new PasswordFocus(
        this, txt_mpass, [this] { return model_.MeetingPasswordEntered(); },
        [this] { return model_.MeetingPasswordLeft(); });
    QTreeWidget* all = frm_.Tree_AllUser();
    connect(all, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { Tree_AllUserMouseDown(item); });
    // Catches check changes made without a mouse click, such as with the keyboard. The guard skips
    // the changes that the page makes itself while it copies the tree or passes a state down.
    connect(all, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
        if (!checking_) Tree_AllUserMouseDown(item);
    });
}

void MeetingPages::BuildMeetingEditor() {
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
    // Puts two widgets in one form field. The layout moves both into the new container, and the
    // second takes the spare width.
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
    // Starts with the password box disabled to match the unticked check box; false keeps the model
    // from hearing of a change.
    chk_meetpswClick(false);
}

// ---- Notices, tabs, links ---------------------------------------------------------------

void MeetingPages::OnNotice(const AdminNotice& n) {
    // Retirement notices are left to TadminFrm::HandleNotice, which removes the records' nodes and
    // frees them after the pages have seen the notice.
    if (n.message == WM_MEETING_EVENT && n.code != kAdminRecordsRetired) {
        model_.OnMeetingEvent(n.code, n.lparam);
    } else if (n.message == WM_MEETING_USER_EVENT && n.code == kAdminListComplete) {
        model_.OnMeetingUserEvent(uint32_t(n.lparam));
    }
}

void MeetingPages::OnTabShown(QWidget* tab) {
    if (tab == frm_.Tab_MeetEdit()) {
        // The hosts are read afresh on each showing, so users added or removed since then are
        // reflected.
        combox_ulist->clear();
        for (const auto& [id, name] : model_.UserChoices()) combox_ulist->addItem(ToQ(name), id);
        // A combo box selects the first item added to it when empty; this undoes that, so no host
        // is chosen until the user or FillMeetingEditor picks one.
        combox_ulist->setCurrentIndex(-1);
    } else if (tab == frm_.Tab_MeetUser()) {
        // New nodes receive a check state as they are inserted, and each would otherwise run
        // Tree_AllUserMouseDown in the middle of the copy.
        checking_ = true;
        shared_.CopyUserTree(frm_.AllUserSink());
        checking_ = false;
    }
}

void MeetingPages::OnLinkClick(TListViewEx* list, QTreeWidgetItem* item, int column) {
    if (list != frm_.List_MeetList()) return;
    const uint32_t key = item->data(0, kKeyRole).toUInt();
    // Columns 3 and 4 are the link columns that BuildTabs sets for this list: 3 opens the editor,
    // 4 the members.
    if (column == 3) {
        std::optional<MeetingEditor> e = model_.BeginMeetingModify(key);
        if (!e) return;
        // Must come before FillMeetingEditor: showing the tab refills combox_ulist and clears its
        // choice, which would lose the host just set.
        frm_.ShowTab(frm_.Tab_MeetEdit());
        frm_.Named<QPushButton>("btn_meetedit")->setText(frm_.Text(LangKey("save")));
        FillMeetingEditor(*e);
    } else if (column == 4) {
        OpenMembers(item, key);
    }
}

// ---- The meeting editor -----------------------------------------------------------------

void MeetingPages::chk_meetpswClick(bool by_user) {
    const bool on = chk_meetpsw->isChecked();
    txt_mpass->setEnabled(on);
    if (!on) {
        txt_mpass->clear();
        // Only a click by the user counts as a change of password; the calls made while building
        // or filling the editor pass false.
        if (by_user) model_.MeetingPasswordChanged();
    }
}

void MeetingPages::FillMeetingEditor(const MeetingEditor& e) {
    txt_mname->setText(ToQ(e.name));
    // Host 0 keeps the empty choice left by OnTabShown. A host no longer in the list gives -1 from
    // findData, which also means no choice.
    if (e.host_id) combox_ulist->setCurrentIndex(combox_ulist->findData(e.host_id));
    // The state is used as the item index. With two items, 0 and 1 select an entry and 2 selects
    // none.
    combox_mstate->setCurrentIndex(e.state < combox_mstate->count() ? e.state : -1);
    txt_mpeoples->setText(ToQ(e.max_persons));
    SetDateTime(e.start, d1, t1);
    SetDateTime(e.end, d2, t2);
    txt_minfo->setPlainText(ToQ(e.info));
    chk_audioinit->setChecked(e.mic_open);
    chk_videoproxy->setChecked(e.video_via_server);
    chk_meetpsw->setChecked(e.has_password);
    // setChecked does not raise clicked, so the password box is enabled or disabled by hand. The
    // text follows afterwards because this call empties the box when the check is off.
    chk_meetpswClick(false);
    txt_mpass->setText(ToQ(e.password));
}

// Collects the fields as they stand without judging them; max_persons stays the typed text.
MeetingEditor MeetingPages::ReadMeetingEditor() const {
    MeetingEditor e;
    e.name = FromQ(txt_mname->text());
    e.has_password = chk_meetpsw->isChecked();
    e.password = FromQ(txt_mpass->text());
    e.state = Index(combox_mstate);
    e.max_persons = FromQ(txt_mpeoples->text());
    e.host_id = Chosen(combox_ulist);
    e.start = DateTimeText(d1, t1);
    e.end = DateTimeText(d2, t2);
    e.mic_open = chk_audioinit->isChecked();
    e.video_via_server = chk_videoproxy->isChecked();
    e.info = FromQ(txt_minfo->toPlainText());
    return e;
}

void MeetingPages::btn_meetaddClick() {
    // Shown first, so that the host list is refilled and without a choice before the new meeting
    // begins.
    frm_.ShowTab(frm_.Tab_MeetEdit());
    frm_.Named<QPushButton>("btn_meetedit")->setText(frm_.Text(LangKey("add")));
    model_.BeginMeetingAdd();
    // The clock is read once, so start and end are equal and a date cannot be paired with a time
    // from the other side of midnight.
    const QDateTime now = QDateTime::currentDateTime();
    d1->setDate(now.date());
    d2->setDate(now.date());
    t1->setTime(now.time());
    t2->setTime(now.time());
}

// Serves both adding and modifying; BeginMeetingAdd or BeginMeetingModify has told the model
// beforehand which one is under way.
void MeetingPages::btn_meeteditClick() { model_.SaveMeeting(ReadMeetingEditor()); }

void MeetingPages::btn_meetdelClick() { model_.DeleteCheckedMeetings(); }

// ---- The member editor ------------------------------------------------------------------

void MeetingPages::OpenMembers(QTreeWidgetItem* row, uint32_t meeting_id) {
    // Checked before the tab changes, so a row whose meeting is gone leaves the user on the list.
    if (!shared_.FindMeeting(meeting_id)) return;
    frm_.ShowTab(frm_.Tab_MeetUser());
    QString location = frm_.Text(LangKey("pos_meetusers"));
    // Has to follow ShowTab, which writes the tab's general location text. With "Users of %s" and
    // a row named "Weekly" the label reads "Users of Weekly".
    location.replace("%s", row->text(0));
    frm_.lab_location()->setText(location);
    model_.BeginMembers(meeting_id);
}

void MeetingPages::Tree_AllUserMouseDown(QTreeWidgetItem* item) {
    if (!item) return;
    QTreeWidget* tree = frm_.Tree_AllUser();
    tree->setCurrentItem(item);
    const Qt::CheckState state = item->checkState(0);
    // Each setCheckState below raises itemChanged, which would start this method again for every
    // node beneath.
    checking_ = true;
    std::vector<QTreeWidgetItem*> todo;
    for (int c = 0; c < item->childCount(); ++c) todo.push_back(item->child(c));
    // Walks the descendants with a stack instead of recursion. Ticking a department with two users
    // sets both; the nodes above the pressed one keep their state.
    while (!todo.empty()) {
        QTreeWidgetItem* i = todo.back();
        todo.pop_back();
        i->setCheckState(0, state);
        for (int c = 0; c < i->childCount(); ++c) todo.push_back(i->child(c));
    }
    checking_ = false;
    std::vector<NodeId> checked;
    // Collects the ticks from the whole tree, not just the pressed branch, in tree order. Picture
    // numbers 0 and 1 are left out, so a ticked department contributes its users but not itself.
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->checkState(0) == Qt::Checked && (*it)->data(0, kPictureRole).toInt() > 1)
            checked.push_back(frm_.AllUserSink().Node(*it));
    model_.SetCheckedNodes(checked);
}

void MeetingPages::btn_addmeetuserClick() {
    // With nothing selected the model sends nothing and the member editor stays open.
    if (model_.ConfirmMembers()) frm_.ShowTab(frm_.Tab_MeetList());
}

}  // namespace dirclient
