// The console's meeting pages: the meeting list, the meeting editor and the member editor,
// driven by MeetingManageModel.
#pragma once

#include <QObject>

#include "dirclient/forms/admin/managepages.h"
#include "dirclient/forms/admin/meetingmodel.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QTimeEdit;

namespace dirclient {

// List_SelectUser: the chosen users' names.
class SelectRows final : public RowSink {
public:
    explicit SelectRows(QListWidget* list) : list_(list) {}
    void Clear() override;
    void AddRow(uint32_t key, const std::vector<std::string>& cells) override;
    void SetRow(uint32_t, const std::vector<std::string>&) override {}
    void RemoveRow(uint32_t key) override;
    size_t RowCount() const override;
    std::vector<uint32_t> CheckedKeys() const override { return {}; }

private:
    QListWidget* list_;
};

class MeetingPages : public QObject, public AdminPage {
public:
    MeetingPages(TadminFrm& frm, ManageShared& shared);

    MeetingManageModel& model() { return model_; }

    // AdminPage.
    void OnNotice(const AdminNotice& notice) override;
    void OnTabShown(QWidget* tab) override;
    void OnLinkClick(TListViewEx* list, QTreeWidgetItem* item, int column) override;

    // The handlers, named after their components.
    void btn_meetaddClick();
    void btn_meeteditClick();
    void btn_meetdelClick();
    void chk_meetpswClick(bool by_user);
    void btn_addmeetuserClick();
    // A press on a node of the member tree: the nodes below take its check state, and the
    // chosen users become the checked user nodes.
    void Tree_AllUserMouseDown(QTreeWidgetItem* item);

private:
    void BuildMeetingEditor();
    void FillMeetingEditor(const MeetingEditor& e);
    MeetingEditor ReadMeetingEditor() const;
    void OpenMembers(QTreeWidgetItem* row, uint32_t meeting_id);

    TadminFrm& frm_;
    ManageShared& shared_;
    ListRows meet_list_;
    SelectRows select_user_;
    MeetingManageModel model_;
    bool checking_ = false;  // the member tree's checks are being set by the page itself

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
};

}  // namespace dirclient
