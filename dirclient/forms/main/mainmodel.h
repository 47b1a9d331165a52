// The main window's logic without widgets: turning the department, user and meeting lists into
// the two trees (through a sink the window implements), the list events, finding a user by
// node, and the close answer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "dirclient/core/dirrecords.h"
#include "dirclient/core/dirservice.h"
#include "dirclient/forms/main/treemodel.h"

namespace dirclient {

// The queries the list events send.
struct MainRequests {
    std::function<bool(const proto::QueryDepartsRequest&)> departs;
    std::function<bool(const proto::QueryUsersRequest&)> users;
    std::function<bool(const proto::QueryMeetingsRequest&)> meetings;
    static MainRequests Through(DirService& service);
};

class MainModel {
public:
    MainModel(DirLists& lists, std::function<LoginValues()> login, MainRequests requests,
              TreeSink& org, TreeSink& meetings, std::string meeting_root_text);

    // The list messages (wParam, lParam) of the three kinds.
    void OnDepartEvent(uint32_t code, uint32_t id);
    void OnUserEvent(uint32_t code, uint32_t id);
    void OnMeetingEvent(uint32_t code, uint32_t id);

    void RebuildOrgTree();
    void RebuildMeetingTree();
    // Places every department whose parents lead to the top level, level by level. Each
    // department is placed once however the parents loop, and a level has no size limit.
    void BuildOrgTree();

    // The user whose node this is, copied (none for a department or a removed user).
    bool FindUserByNode(NodeId node, UserRecord* user, DepartRecord* depart, bool* has_depart);
    // The meeting whose node this is, copied.
    bool FindMeetingByNode(NodeId node, MeetingRecord* meeting);

    // The expanded or collapsed picture follows the node.
    void OnExpanded(NodeId node, bool expanded);

    // The display name lab_name shows: set when the logged-in user is placed.
    std::function<void(const std::string&)> on_own_name;

    void SetMeetingRootText(std::string text) { meeting_root_text_ = std::move(text); }
    NodeId meeting_root() const { return meeting_root_; }

private:
    void AddDepartNode(DepartRecord& r, uint32_t company_id);
    void AddUserNode(UserRecord& r, const LoginValues& login);
    void AddMeetingNode(MeetingRecord& r);
    // The records that held one of the deleted nodes forget them.
    void ForgetNodes(const std::vector<NodeId>& gone);

    DirLists& lists_;
    std::function<LoginValues()> login_;
    MainRequests requests_;
    NodeIds ids_;
    NodeTree org_;
    NodeTree meetings_;
    std::string meeting_root_text_;
    NodeId meeting_root_ = 0;
};

// TpvMainFrm.AskClose without the prompt: -1 keep, 0 to the tray, 1 exit.
struct CloseChoice {
    bool prompt = false;      // the close prompt decides
    bool tray_default = true;  // the prompt's choice made in advance
    int answer = 0;           // without a prompt
};
CloseChoice DecideClose(int32_t tipclose, int32_t closetray);
CloseChoice ReadCloseChoice(const std::string& program_dir);

}  // namespace dirclient
