// The console's management pages: the department pages (departpages.h), the user pages
// (userpages.h) and the meeting pages (meetingpages.h), each driving its kind's model on the
// console's tab sheets, and ManagePages, the one page the console holds for them. ManagePages
// owns what the kinds share (ManageShared over the console's stores and trees, the message
// boxes) and hands the kinds every notice, shown tab and link click. Widgets carry their form
// names.
#pragma once

#include <QAbstractButton>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dirclient/forms/admin/managemodel.h"
#include "dirclient/forms/admin/tadminfrm.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QTreeWidget;
class QVBoxLayout;

namespace dirclient {

// ---- What the kind pages share --------------------------------------------------------------

constexpr int kKeyRole = Qt::UserRole + 20;  // a row's or item's record id

inline QString ToQ(const std::string& s) { return QString::fromStdString(s); }
inline std::string FromQ(const QString& s) { return s.toStdString(); }

// A list of the console: one checkable row per record, the id beside it.
class ListRows final : public RowSink {
public:
    explicit ListRows(QTreeWidget* list) : list_(list) {}
    void Clear() override;
    void AddRow(uint32_t key, const std::vector<std::string>& cells) override;
    void SetRow(uint32_t key, const std::vector<std::string>& cells) override;
    void RemoveRow(uint32_t key) override;
    size_t RowCount() const override;
    std::vector<uint32_t> CheckedKeys() const override;

private:
    void Fill(QTreeWidgetItem* item, const std::vector<std::string>& cells);
    QTreeWidgetItem* Find(uint32_t key) const;
    QTreeWidget* list_;
};

// A choice box of records, the id beside each name.
class ComboChoices final : public ChoiceSink {
public:
    explicit ComboChoices(QComboBox* box) : box_(box) {}
    void Clear() override;
    void Append(uint32_t key, const std::string& text) override;
    void Replace(uint32_t key, const std::string& text) override;
    void Remove(uint32_t key) override;

private:
    QComboBox* box_;
};

// An editor's form on a tab sheet, in front of the tab's button panel.
QWidget* EditorOn(QWidget* tab);
// Selects the item of that record (none for 0).
void Select(QComboBox* box, uint32_t key);
// The record of the chosen item; 0 for none.
uint32_t Chosen(const QComboBox* box);
// The chosen item's index as a code (0 for none).
uint8_t Index(const QComboBox* box);
// Connects a button of the console to a handler.
template <class Page>
void OnClick(TadminFrm& frm, Page* page, const char* name, void (Page::*handler)()) {
    if (auto* b = frm.Named<QAbstractButton>(name))
        QObject::connect(b, &QAbstractButton::clicked, page,
                         [page, handler] { (page->*handler)(); });
}
// A back button shows a tab sheet.
void OnBack(TadminFrm& frm, QObject* page, const char* name, QWidget* tab);

// A password box of an editor: entering and leaving it put in the text the model gives (none:
// the box stays), without a change event. Owned by the page, whose end removes it.
class PasswordFocus final : public QObject {
public:
    using TextFn = std::function<std::optional<std::string>()>;
    PasswordFocus(QObject* page, QLineEdit* box, TextFn entered, TextFn left);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* box_;
    TextFn entered_, left_;
};

class DepartPages;
class UserPages;
class MeetingPages;

// ---- The console's page for all three -------------------------------------------------------

class ManagePages : public AdminPage, private PromptSink {
public:
    explicit ManagePages(TadminFrm& frm);
    ~ManagePages() override;

    ManageShared& shared() { return shared_; }
    // Confirmation boxes answer this without showing (tests); none shows them.
    void SetConfirmAnswer(std::optional<bool> answer) { confirm_answer_ = answer; }

    // AdminPage.
    void LoadTexts() override;
    void OnNotice(const AdminNotice& notice) override;
    void OnTabShown(QWidget* tab) override;
    void OnLinkClick(TListViewEx* list, QTreeWidgetItem* item, int column) override;

private:
    void Box(BoxKind kind, const char* key, bool titled) override;
    bool Confirm(const char* key) override;

    TadminFrm& frm_;
    std::optional<bool> confirm_answer_;
    ManageShared shared_;
    std::vector<std::unique_ptr<AdminPage>> kinds_;  // users, departments, meetings
};

}  // namespace dirclient
