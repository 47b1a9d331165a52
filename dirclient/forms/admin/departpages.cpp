/*
 * Connects the department widgets to DepartManageModel. Clicks are passed to the model, which does
 * the checking, sending and prompting, and department notices are routed to its event handlers.
 * Add and modify share one editor tab and one save button; the model's mode, set when the tab is
 * opened, decides which request goes out.
 */
#include "dirclient/forms/admin/departpages.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "common/phrasebank.h"
#include "dirclient/controls/listviewex.h"
#include "dirclient/forms/main/formcommon.h"

namespace dirclient {

DepartPages::DepartPages(TadminFrm& frm, ManageShared& shared, QComboBox* user_org)
    : frm_(frm), org_list_(frm.List_OrgList()), user_org_(user_org) {
    // The editor comes first because ComboChoices wraps the combo box created there. The model
    // gets raw pointers to the three adapters, so they must stay alive while it uses them.
    BuildDepartEditor();
    org_parent_ = std::make_unique<ComboChoices>(combox_orgparent);
    DepartViews v;
    v.org_list = &org_list_;
    v.org_parent = org_parent_.get();
    v.user_org = &user_org_;
    v.clear_name = [this] { txt_orgname->clear(); };
    model_ = std::make_unique<DepartManageModel>(shared, std::move(v));
    OnClick(frm_, this, "btn_OrgAdd", &DepartPages::btn_OrgAddClick);
    OnClick(frm_, this, "btn_orgedit", &DepartPages::btn_orgeditClick);
    OnClick(frm_, this, "btn_OrgDel", &DepartPages::btn_OrgDelClick);
    OnBack(frm_, this, "btn_orgback", frm_.Tab_OrgList());
}

DepartPages::~DepartPages() = default;

void DepartPages::BuildDepartEditor() {
    QWidget* form = EditorOn(frm_.Tab_OrgEdit());
    auto* grid = new QFormLayout(form);
    txt_orgname = MakeNamed<QLineEdit>(form, "txt_orgname");
    txt_orginfo = MakeNamed<QLineEdit>(form, "txt_orginfo");
    combox_orgparent = MakeNamed<QComboBox>(form, "combox_orgparent");
    grid->addRow(MakeNamed<QLabel>(form, "Label1"), txt_orgname);
    grid->addRow(MakeNamed<QLabel>(form, "Label2"), txt_orginfo);
    grid->addRow(MakeNamed<QLabel>(form, "Label3"), combox_orgparent);
}

void DepartPages::OnNotice(const AdminNotice& n) {
    if (n.message != WM_DEPART_EVENT) return;
    if (n.code == kAdminDepartArrived) {
        // An arrival is served from the copy inside the notice, so it needs no store lookup;
        // without a copy it is skipped.
        if (n.depart) model_->OnDepartArrived(n.depart->id, n.depart->name);
    } else {
        model_->OnDepartEvent(n.code, n.lparam);
    }
}

void DepartPages::OnLinkClick(TListViewEx* list, QTreeWidgetItem* item, int column) {
    if (list != frm_.List_OrgList() || column != 3) return;
    std::optional<DepartEditor> e = model_->BeginDepartModify(item->data(0, kKeyRole).toUInt());
    // When the console no longer has the department, the list tab stays in front and the editor is
    // left as it was.
    if (!e) return;
    frm_.ShowTab(frm_.Tab_OrgEdit());
    frm_.Named<QPushButton>("btn_orgedit")->setText(frm_.Text(LangKey("save")));
    txt_orgname->setText(ToQ(e->name));
    txt_orginfo->setText(ToQ(e->info));
    Select(combox_orgparent, e->parent_id);
}

void DepartPages::btn_OrgAddClick() {
    frm_.ShowTab(frm_.Tab_OrgEdit());
    // The button's caption is changed here and in OnLinkClick to match the mode; its click handler
    // is the same for both.
    frm_.Named<QPushButton>("btn_orgedit")->setText(frm_.Text(LangKey("add")));
    model_->BeginDepartAdd();
}

void DepartPages::btn_orgeditClick() {
    // The result is not needed: a refused save has already shown its message, and the editor stays
    // open with its text.
    model_->SaveDepart(
        {FromQ(txt_orgname->text()), FromQ(txt_orginfo->text()), Chosen(combox_orgparent)});
}

void DepartPages::btn_OrgDelClick() { model_->DeleteCheckedDeparts(); }

}  // namespace dirclient
