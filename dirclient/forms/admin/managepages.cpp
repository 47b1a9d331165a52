/*
 * Puts the management models on Qt widgets. ListRows and ComboChoices turn the models' row and
 * choice calls into list rows and combo items, found again by the record id kept as item data, not
 * by their text. ManagePages builds the user, department and meeting pages around one ManageShared
 * and passes notices, shown tabs and link clicks to each of them in turn. It is also the prompt
 * side through which the models show their message boxes.
 */
#include "dirclient/forms/admin/managepages.h"

#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/phrasebank.h"
#include "dirclient/forms/admin/departpages.h"
#include "dirclient/forms/admin/meetingpages.h"
#include "dirclient/forms/admin/userpages.h"
#include "dirclient/forms/main/tpvmainfrm.h"

namespace dirclient {

// ---- Lists and choice boxes ---------------------------------------------------------------

void ListRows::Clear() { list_->clear(); }

void ListRows::AddRow(uint32_t key, const std::vector<std::string>& cells) {
    // Constructing the item with the list as parent already appends it as the last top-level row.
    auto* item = new QTreeWidgetItem(list_);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    item->setData(0, kKeyRole, key);
    Fill(item, cells);
}

void ListRows::SetRow(uint32_t key, const std::vector<std::string>& cells) {
    if (QTreeWidgetItem* item = Find(key)) Fill(item, cells);
}

// Deleting an item takes it out of its tree; for an unknown key Find() gives null and the delete
// does nothing.
void ListRows::RemoveRow(uint32_t key) { delete Find(key); }

size_t ListRows::RowCount() const { return size_t(list_->topLevelItemCount()); }

std::vector<uint32_t> ListRows::CheckedKeys() const {
    std::vector<uint32_t> out;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        if (item->checkState(0) == Qt::Checked) out.push_back(item->data(0, kKeyRole).toUInt());
    }
    return out;
}

void ListRows::Fill(QTreeWidgetItem* item, const std::vector<std::string>& cells) {
    // Stops at the shorter of cells and columns: two cells on a list of five columns set columns 0
    // and 1 and leave 2 to 4 as they were.
    for (size_t c = 0; c < cells.size() && int(c) < list_->columnCount(); ++c)
        item->setText(int(c), ToQ(cells[c]));
}

QTreeWidgetItem* ListRows::Find(uint32_t key) const {
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        if (item->data(0, kKeyRole).toUInt() == key) return item;
    }
    return nullptr;
}

void ComboChoices::Clear() { box_->clear(); }

void ComboChoices::Append(uint32_t key, const std::string& text) { box_->addItem(ToQ(text), key); }

void ComboChoices::Replace(uint32_t key, const std::string& text) {
    // findData() gives -1 for an id that has no item; the call then changes nothing.
    int i = box_->findData(key);
    if (i >= 0) box_->setItemText(i, ToQ(text));
}

void ComboChoices::Remove(uint32_t key) {
    int i = box_->findData(key);
    if (i >= 0) box_->removeItem(i);
}

QWidget* EditorOn(QWidget* tab) {
    auto* form = new QWidget(tab);
    // The cast is unchecked: the tab must already have a QVBoxLayout. The form goes to position 0
    // and the stretch to 1, which pushes what was there before to the bottom.
    auto* layout = static_cast<QVBoxLayout*>(tab->layout());
    layout->insertWidget(0, form);
    layout->insertStretch(1, 1);
    return form;
}

// Index -1 clears the selection. An id without an item ends there too, since findData() returns -1
// for it.
void Select(QComboBox* box, uint32_t key) { box->setCurrentIndex(key ? box->findData(key) : -1); }

uint32_t Chosen(const QComboBox* box) {
    return box->currentIndex() >= 0 ? box->currentData().toUInt() : 0;
}

uint8_t Index(const QComboBox* box) {
    // No selection (-1) and the first item (0) both give 0, so the caller cannot tell them apart.
    return uint8_t(box->currentIndex() > 0 ? box->currentIndex() : 0);
}

void OnBack(TadminFrm& frm, QObject* page, const char* name, QWidget* tab) {
    // A name without a button is skipped. With page as the connection's context, the connection
    // ends when the page is destroyed.
    if (auto* b = frm.Named<QAbstractButton>(name))
        QObject::connect(b, &QAbstractButton::clicked, page, [&frm, tab] { frm.ShowTab(tab); });
}

PasswordFocus::PasswordFocus(QObject* page, QLineEdit* box, TextFn entered, TextFn left)
    : QObject(page), box_(box), entered_(std::move(entered)), left_(std::move(left)) {
    box_->installEventFilter(this);
}

bool PasswordFocus::eventFilter(QObject* watched, QEvent* event) {
    // Returns false on every path, so the box still handles its own focus events.
    if (watched != box_) return false;
    if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut) return false;
    std::optional<std::string> text = event->type() == QEvent::FocusIn ? entered_() : left_();
    // setText() does not emit textEdited, unlike typing; an empty optional leaves the box as it
    // is, while an empty string clears it.
    if (text) box_->setText(ToQ(*text));
    return false;
}

// ---- The console's page -------------------------------------------------------------------

ManagePages::ManagePages(TadminFrm& frm)
    : frm_(frm),
      shared_(frm.model(), *this, &frm.OrgSink(), &frm.UserSink(),
              [&frm](const char* key) { return FromQ(frm.Text(key)); }) {
    // The user editor holds the department box the department pages fill.
    auto users = std::make_unique<UserPages>(frm_, shared_);
    // The combo box must be fetched before users is moved into kinds_ below, which leaves the
    // local pointer null.
    auto departs = std::make_unique<DepartPages>(frm_, shared_, users->combox_uorg());
    kinds_.push_back(std::move(users));
    kinds_.push_back(std::move(departs));
    kinds_.push_back(std::make_unique<MeetingPages>(frm_, shared_));
}

ManagePages::~ManagePages() = default;

void ManagePages::LoadTexts() {
    for (auto& k : kinds_) k->LoadTexts();
}

void ManagePages::OnNotice(const AdminNotice& n) {
    // Nodes of retired records leave the trees before the pages see the notice, while those
    // records are still alive to name their nodes.
    if (!n.retired.empty()) shared_.DropRetired(n.retired);
    for (auto& k : kinds_) k->OnNotice(n);
}

void ManagePages::OnTabShown(QWidget* tab) {
    for (auto& k : kinds_) k->OnTabShown(tab);
}

void ManagePages::OnLinkClick(TListViewEx* list, QTreeWidgetItem* item, int column) {
    if (!item) return;
    for (auto& k : kinds_) k->OnLinkClick(list, item, column);
}

void ManagePages::Box(BoxKind kind, const char* key, bool titled) {
    frm_.Box(frm_.Text(key),
             kind == BoxKind::kError ? QMessageBox::Critical : QMessageBox::Information, titled);
}

bool ManagePages::Confirm(const char* key) {
    // A preset answer returns at once, without opening the modal box that would wait for a click.
    if (confirm_answer_) return *confirm_answer_;
    QMessageBox box(QMessageBox::Information, frm_.Text(LangKey("s_tips")), frm_.Text(key),
                    QMessageBox::Ok | QMessageBox::Cancel, &frm_);
    // Pressing Enter without choosing cancels, so a confirmation takes a deliberate OK.
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

}  // namespace dirclient
