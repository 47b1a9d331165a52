// The console's department management without widgets: the department editor, the two
// department trees, the department list and the two department choice boxes, and the replies
// to WM_DEPART_EVENT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "dirclient/forms/admin/managemodel.h"

namespace dirclient {

struct DepartEditor {
    std::string name;        // txt_orgname
    std::string info;        // txt_orginfo
    uint32_t parent_id = 0;  // the record chosen in combox_orgparent; 0 none
};

struct DepartViews {
    RowSink* org_list = nullptr;       // List_OrgList
    ChoiceSink* org_parent = nullptr;  // combox_orgparent
    ChoiceSink* user_org = nullptr;    // combox_uorg
    // The name box is emptied after an addition succeeded.
    std::function<void()> clear_name;
};

class DepartManageModel {
public:
    DepartManageModel(ManageShared& shared, DepartViews views);

    void BeginDepartAdd();
    // The editor's contents for the row's department; none when the console lacks it.
    std::optional<DepartEditor> BeginDepartModify(uint32_t depart_id);
    bool depart_add_mode() const { return add_mode_; }
    uint32_t edit_depart_id() const { return edit_id_; }
    // Checks the editor and sends the add or modify request; false when a check refused.
    bool SaveDepart(const DepartEditor& editor);
    // Confirmation, then one request per checked row. The number of requests sent.
    size_t DeleteCheckedDeparts();
    // WM_DEPART_EVENT: an AdminEventCode and the id.
    void OnDepartEvent(uint32_t code, int64_t id);
    // kAdminDepartArrived: one department of a fresh list arrived.
    void OnDepartArrived(uint32_t id, const std::string& name);
    // Places every department of the list in both trees, level by level; a department is
    // placed at most once, whatever loops its parents form.
    void BuildDepartTrees();

private:
    // The department's nodes and table entry (department lock held).
    void AddDepartNodes(DepartRecord& d);
    void AddDepartRow(const DepartRecord& d);
    std::vector<std::string> DepartCells(const DepartRecord& d);
    void RebuildTrees();
    void PlaceAllUsers();
    void MoveUsersToParent(uint32_t id, uint32_t parent_id);

    ManageShared& shared_;
    DepartViews views_;
    bool add_mode_ = false;  // FDepartAddMode
    uint32_t edit_id_ = 0;   // FEditDepartId
    // What was sent and not yet answered: replies take their record from here rather than
    // from an editor that may have changed meanwhile.
    std::deque<DepartEditor> pending_adds_;
    std::unordered_map<uint32_t, DepartEditor> pending_mods_;
};

}  // namespace dirclient
