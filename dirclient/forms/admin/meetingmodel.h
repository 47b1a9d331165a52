// The console's meeting management without widgets: the meeting editor, the meeting list, the
// member editor, and the replies to WM_MEETING_EVENT and WM_MEETING_USER_EVENT.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dirclient/forms/admin/managemodel.h"

namespace dirclient {

// The date and time of a start or end text: the part before the first blank is the date, the
// rest the time; without a blank the whole text is the date and the time 00:00:00. False when
// either part is not "yyyy-mm-dd" or "hh:MM:ss" with valid values.
struct DateTimeParts {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
bool SplitDateTime(const std::string& text, DateTimeParts& out);
std::string FormatDateTime(const DateTimeParts& parts);

struct MeetingEditor {
    std::string name;               // txt_mname
    bool has_password = false;      // chk_meetpsw
    std::string password;           // txt_mpass
    uint8_t state = 0;              // combox_mstate
    std::string max_persons;        // txt_mpeoples
    uint32_t host_id = 0;           // the user chosen in combox_ulist; 0 none
    std::string start;              // d1 and t1: "yyyy-mm-dd hh:MM:ss"
    std::string end;                // d2 and t2
    bool mic_open = false;          // chk_audioinit
    bool video_via_server = false;  // chk_videoproxy
    std::string info;               // txt_minfo
};

struct MeetingViews {
    RowSink* meet_list = nullptr;    // List_MeetList
    RowSink* select_user = nullptr;  // List_SelectUser (one cell: the user name)
    // The name box is emptied after an addition succeeded.
    std::function<void()> clear_name;
};

class MeetingManageModel {
public:
    MeetingManageModel(ManageShared& shared, MeetingViews views);

    void BeginMeetingAdd();
    std::optional<MeetingEditor> BeginMeetingModify(uint32_t meeting_id);
    bool meeting_add_mode() const { return add_mode_; }
    uint32_t edit_meeting_id() const { return edit_id_; }
    // The password box's events, as in the user editor.
    void MeetingPasswordChanged();
    std::optional<std::string> MeetingPasswordEntered();
    std::optional<std::string> MeetingPasswordLeft();
    bool SaveMeeting(const MeetingEditor& editor);
    size_t DeleteCheckedMeetings();
    // WM_MEETING_EVENT: an AdminEventCode and the id.
    void OnMeetingEvent(uint32_t code, int64_t id);
    // The hosts combox_ulist offers: every user in list order, {id, user name}.
    std::vector<std::pair<uint32_t, std::string>> UserChoices();

    // Members: opens the member editor of a meeting (the selection empties; the member query
    // goes out). False without the meeting.
    bool BeginMembers(uint32_t meeting_id);
    // WM_MEETING_USER_EVENT: one member the server listed.
    void OnMeetingUserEvent(uint32_t user_id);
    // The checked user nodes of the member tree (a copy of Tree_User), in tree order.
    void SetCheckedNodes(const std::vector<NodeId>& nodes);
    const std::vector<uint32_t>& selected_users() const { return shared_.chosen_members; }
    // Clears the meeting's members, then adds the selected ones; false (nothing sent) with an
    // empty selection.
    bool ConfirmMembers();

    // The state column's text (also for tests).
    std::string StateText(uint8_t state) const;

private:
    // What was sent and not yet answered: replies take their record from here rather than
    // from an editor that may have changed meanwhile.
    struct PendingMeeting {
        uint32_t id = 0;
        uint32_t host_id = 0, max_persons = 0;
        uint8_t state = 0;
        uint32_t flags = 0;
        bool password_new = false;
        uint32_t password_length = 0;
        std::string name, start, end, description;
    };

    std::vector<std::string> MeetingCells(const MeetingRecord& m);
    uint32_t HostOrAdmin(uint32_t host_id);
    bool CheckMeeting(const MeetingEditor& editor);

    ManageShared& shared_;
    MeetingViews views_;
    bool add_mode_ = false;   // FMeetingAddMode
    uint32_t edit_id_ = 0;    // FEditMeetingId, also the member editor's meeting
    uint32_t loaded_id_ = 0;  // FLoadedMeeting, by id
    uint32_t loaded_length_ = 0;
    std::deque<PendingMeeting> pending_adds_;
    std::unordered_map<uint32_t, PendingMeeting> pending_mods_;
};

}  // namespace dirclient
