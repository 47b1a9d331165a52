// The console's department pages: the department list and the department editor, driven by
// DepartManageModel (which also fills the user editor's department box and both trees).
#pragma once

#include <QObject>
#include <memory>

#include "dirclient/forms/admin/departmodel.h"
#include "dirclient/forms/admin/managepages.h"

class QComboBox;
class QLineEdit;

namespace dirclient {

class DepartPages : public QObject, public AdminPage {
public:
    // user_org: the user editor's department box.
    DepartPages(TadminFrm& frm, ManageShared& shared, QComboBox* user_org);
    ~DepartPages() override;

    DepartManageModel& model() { return *model_; }

    // AdminPage.
    void OnNotice(const AdminNotice& notice) override;
    void OnLinkClick(TListViewEx* list, QTreeWidgetItem* item, int column) override;

    // The handlers, named after their components.
    void btn_OrgAddClick();
    void btn_orgeditClick();
    void btn_OrgDelClick();

private:
    void BuildDepartEditor();

    TadminFrm& frm_;
    QLineEdit* txt_orgname = nullptr;
    QLineEdit* txt_orginfo = nullptr;
    QComboBox* combox_orgparent = nullptr;
    ListRows org_list_;
    std::unique_ptr<ComboChoices> org_parent_;
    ComboChoices user_org_;
    std::unique_ptr<DepartManageModel> model_;
};

}  // namespace dirclient
