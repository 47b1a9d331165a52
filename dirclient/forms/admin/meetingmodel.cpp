// Meetings and their members.
#include <algorithm>
#include <charconv>
#include <tuple>

#include "common/phrasebank.h"
#include "dirclient/forms/admin/managemodel.h"

namespace dirclient {

namespace {

// The maximum number of persons: a whole, non-negative number that fits the wire's 32 bits.
bool ReadPersons(const std::string& text, uint32_t& out) {
    size_t a = text.find_first_not_of(" \t");
    size_t b = text.find_last_not_of(" \t");
    if (a == std::string::npos) return false;
    const char* first = text.data() + a;
    const char* last = text.data() + b + 1;
    if (*first == '+') ++first;
    auto [end, ec] = std::from_chars(first, last, out);
    return ec == std::errc() && end == last && first != last;
}

bool Later(const DateTimeParts& a, const DateTimeParts& b) {
    auto key = [](const DateTimeParts& p) {
        return std::tuple(p.year, p.month, p.day, p.hour, p.minute, p.second);
    };
    return key(a) > key(b);
}

}  // namespace

std::vector<std::string> ManageModel::MeetingCells(const MeetingRecord& m) {
    std::optional<UserRecord> host = FindUser(m.host_id);
    return {m.name,
            m.start,
            StateText(m.state),
            text_(LangKey("modify")),
            text_(LangKey("manage")),
            host ? host->display_name : std::string()};
}

uint32_t ManageModel::HostOrAdmin(uint32_t host_id) {
    return host_id && FindUser(host_id) ? host_id : Ids().admin_user_id;
}

void ManageModel::BeginMeetingAdd() { meeting_add_mode_ = true; }

std::optional<MeetingEditor> ManageModel::BeginMeetingModify(uint32_t meeting_id) {
    std::optional<MeetingRecord> m = FindMeeting(meeting_id);
    if (!m) return std::nullopt;
    edit_meeting_id_ = m->id;
    MeetingEditor e;
    e.name = m->name;
    e.host_id = FindUser(m->host_id) ? m->host_id : 0;
    e.state = m->state;
    e.max_persons = std::to_string(m->max_persons);
    e.start = m->start;
    e.end = m->end;
    DateTimeParts check;
    if (!SplitDateTime(m->start, check) || !SplitDateTime(m->end, check))
        prompts_.Box(BoxKind::kError, LangKey("msg_timeconverterr"), false);
    e.info = m->description;
    e.mic_open = m->flags & proto::kMeetingMicOpen;
    e.video_via_server = m->flags & proto::kMeetingVideoViaServer;
    e.has_password = m->password_length != 0;
    e.password = Placeholder(m->password_length);
    password_changed_ = false;
    loaded_meeting_id_ = m->id;
    loaded_meeting_length_ = m->password_length;
    meeting_add_mode_ = false;
    return e;
}

void ManageModel::MeetingPasswordChanged() {
    if (!meeting_add_mode_) password_changed_ = true;
}

std::optional<std::string> ManageModel::MeetingPasswordEntered() {
    if (meeting_add_mode_ || password_changed_) return std::nullopt;
    return std::string();
}

std::optional<std::string> ManageModel::MeetingPasswordLeft() {
    if (meeting_add_mode_ || password_changed_ || !loaded_meeting_id_) return std::nullopt;
    return Placeholder(loaded_meeting_length_);
}

bool ManageModel::CheckMeeting(const MeetingEditor& editor) {
    if (editor.name.empty()) {
        prompts_.Box(BoxKind::kInformation, LangKey("msg_meetcntempty"), true);
        return false;
    }
    uint32_t persons = 0;
    if (!ReadPersons(editor.max_persons, persons)) {
        prompts_.Box(BoxKind::kError, LangKey("msg_peoplecnterr"), false);
        return false;
    }
    DateTimeParts start, end;
    if (!SplitDateTime(editor.start, start) || !SplitDateTime(editor.end, end) ||
        Later(start, end)) {
        prompts_.Box(BoxKind::kError, LangKey("msg_endtmstartt"), false);
        return false;
    }
    const bool new_password = meeting_add_mode_ || password_changed_;
    // A cut password would not match what members type.
    if (editor.has_password && new_password && WireBytes(editor.password) > kMaxPassword) {
        prompts_.Box(BoxKind::kInformation, LangKey("msg_pwdtoolong"), true);
        return false;
    }
    return true;
}

bool ManageModel::SaveMeeting(const MeetingEditor& editor) {
    if (!CheckMeeting(editor)) return false;
    PendingMeeting p;
    ReadPersons(editor.max_persons, p.max_persons);
    p.host_id = HostOrAdmin(editor.host_id);
    p.state = editor.state;
    p.flags = (editor.mic_open ? uint32_t(proto::kMeetingMicOpen) : 0u) |
              (editor.video_via_server ? uint32_t(proto::kMeetingVideoViaServer) : 0u);
    p.name = CutToWireBytes(editor.name, kMaxMeetingName);
    p.description = CutToWireBytes(editor.info, kMaxMeetingInfo);
    DateTimeParts start, end;
    SplitDateTime(editor.start, start);
    SplitDateTime(editor.end, end);
    p.start = FormatDateTime(start);
    p.end = FormatDateTime(end);
    std::string password;
    if (editor.has_password)
        password = meeting_add_mode_ || password_changed_ ? editor.password
                                                          : Placeholder(loaded_meeting_length_);
    p.password_length = uint32_t(WireBytes(password));
    p.password_new = meeting_add_mode_ || password_changed_;

    proto::MeetingFields f;
    f.company_id = Ids().company_id;
    f.creator_id = Ids().admin_user_id;
    f.host_id = p.host_id;
    f.max_persons = p.max_persons;
    f.state = p.state;
    f.name = Utf8ToWireText(p.name);
    f.password = Utf8ToWireText(password);
    f.start = p.start;
    f.end = p.end;
    f.description = Utf8ToWireText(p.description);
    f.flags = p.flags;
    if (meeting_add_mode_) {
        proto::AddMeetingRequest r;
        static_cast<proto::MeetingFields&>(r) = f;
        if (Send(r)) pending_meeting_adds_.push_back(p);
    } else {
        proto::ModifyMeetingRequest r;
        static_cast<proto::MeetingFields&>(r) = f;
        r.meeting_id = edit_meeting_id_;
        if (password_changed_) r.flags |= proto::kMeetingPasswordChanged;
        p.id = edit_meeting_id_;
        if (Send(r)) pending_meeting_mods_[edit_meeting_id_] = p;
    }
    return true;
}

size_t ManageModel::DeleteCheckedMeetings() {
    RowSink* list = views_.meet_list;
    if (!list || list->RowCount() == 0) return 0;
    if (!prompts_.Confirm(LangKey("msg_comfirmdelmeet"))) return 0;
    size_t sent = 0;
    for (uint32_t id : list->CheckedKeys())
        if (Send(proto::DeleteMeetingRequest{id, 0})) ++sent;
    return sent;
}

void ManageModel::OnMeetingEvent(uint32_t code, int64_t lparam) {
    const uint32_t id = uint32_t(lparam);
    auto fill = [this](MeetingRecord& m, const PendingMeeting& p) {
        m.creator_id = Ids().admin_user_id;
        m.host_id = p.host_id;
        m.max_persons = p.max_persons;
        m.state = p.state;
        m.name = p.name;
        m.start = p.start;
        m.end = p.end;
        m.description = p.description;
        m.flags = (m.flags & ~uint32_t(proto::kMeetingMicOpen | proto::kMeetingVideoViaServer)) |
                  p.flags;
        m.password_length = p.password_length;
    };
    switch (code) {
        case 1: {
            if (pending_meeting_adds_.empty()) return;
            PendingMeeting p = pending_meeting_adds_.front();
            pending_meeting_adds_.pop_front();
            MeetingRecord copy;
            {
                auto lock = stores_.meetings->Lock();
                MeetingRecord* m = stores_.meetings->Append();
                if (!m) return;
                m->id = id;
                m->company_id = Ids().company_id;
                fill(*m, p);
                stores_.meetings->Enter(m);
                copy = *m;
            }
            if (views_.meet_list) views_.meet_list->AddRow(id, MeetingCells(copy));
            prompts_.Box(BoxKind::kInformation, LangKey("msg_addmeetsuc"), true);
            if (views_.clear_meeting_name) views_.clear_meeting_name();
            return;
        }
        case 2: {
            auto pending = pending_meeting_mods_.find(id);
            if (pending == pending_meeting_mods_.end()) return;
            PendingMeeting p = pending->second;
            pending_meeting_mods_.erase(pending);
            MeetingRecord copy;
            {
                auto lock = stores_.meetings->Lock();
                MeetingRecord* m = stores_.meetings->Find(id, Ids().company_id);
                if (!m) return;
                fill(*m, p);
                copy = *m;
            }
            if (views_.meet_list) views_.meet_list->SetRow(id, MeetingCells(copy));
            if (loaded_meeting_id_ == id) loaded_meeting_length_ = copy.password_length;
            password_changed_ = false;
            prompts_.Box(BoxKind::kInformation, LangKey("msg_modmeetsuc"), true);
            return;
        }
        case 3: {
            if (views_.meet_list) views_.meet_list->Clear();
            std::vector<MeetingRecord> all;
            {
                auto lock = stores_.meetings->Lock();
                for (const auto& r : stores_.meetings->Records()) {
                    stores_.meetings->Enter(r);
                    all.push_back(*r);
                }
            }
            for (const MeetingRecord& m : all)
                if (views_.meet_list) views_.meet_list->AddRow(m.id, MeetingCells(m));
            return;
        }
        case 4: {
            std::optional<MeetingRecord> m = FindMeeting(id);
            if (!m) return;
            if (views_.meet_list) views_.meet_list->RemoveRow(id);
            {
                auto lock = stores_.meetings->Lock();
                if (auto* gone = stores_.meetings->Find(id, Ids().company_id)) stores_.meetings->Remove(gone);
            }
            if (loaded_meeting_id_ == id) loaded_meeting_id_ = 0;
            return;
        }
        case 5:
            if (!pending_meeting_adds_.empty()) pending_meeting_adds_.pop_front();
            prompts_.Box(BoxKind::kError, LangKey("msg_addmeetfail"), false);
            return;
        case 6:
            pending_meeting_mods_.erase(id);
            prompts_.Box(BoxKind::kError, LangKey("msg_modmeetfail"), false);
            return;
        case 8:
            prompts_.Box(BoxKind::kError, LangKey("msg_delmeetfail"), false);
            return;
        default:
            return;
    }
}

bool ManageModel::BeginMembers(uint32_t meeting_id) {
    std::optional<MeetingRecord> m = FindMeeting(meeting_id);
    if (!m) return false;
    selected_.clear();
    if (views_.select_user) views_.select_user->Clear();
    edit_meeting_id_ = m->id;
    Send(proto::QueryMeetingUsersRequest{m->id, 0});
    return true;
}

void ManageModel::OnMeetingUserEvent(uint32_t user_id) {
    std::optional<UserRecord> u = FindUser(user_id);
    if (!u) return;
    selected_.push_back(u->id);
    if (views_.select_user) views_.select_user->AddRow(u->id, {u->user_name});
}

void ManageModel::SetCheckedNodes(const std::vector<NodeId>& nodes) {
    selected_.clear();
    if (views_.select_user) views_.select_user->Clear();
    for (NodeId node : nodes) {
        uint32_t id = UserOfNode(node);
        if (!id) continue;
        std::optional<UserRecord> u = FindUser(id);
        if (!u) continue;
        selected_.push_back(id);
        if (views_.select_user) views_.select_user->AddRow(id, {u->user_name});
    }
}

bool ManageModel::ConfirmMembers() {
    if (selected_.empty()) return false;
    Send(proto::ClearMeetingUsersRequest{edit_meeting_id_, 0});
    for (uint32_t user : selected_)
        Send(proto::AddMeetingUserRequest{edit_meeting_id_, user});
    return true;
}

}  // namespace dirclient
