/*
 * Carries a meeting from the editor to the server and back into the store and the list.
 * SaveMeeting() checks and sends the values but leaves the record alone; they wait as pending
 * until OnMeetingEvent() brings the answer and either writes them to record and row or drops them.
 * The Begin methods set add_mode_ and edit_id_, which decide whether a save adds or modifies and
 * which meeting the save or ConfirmMembers() addresses, so one of them must run first. The
 * password flag and the chosen members live in ManageShared, where the other editors reach them
 * too.
 */
#include "dirclient/forms/admin/meetingmodel.h"

#include <charconv>
#include <cstdio>
#include <memory>
#include <tuple>

#include "common/codepage.h"
#include "common/phrasebank.h"

namespace dirclient {

namespace {

// Reads exactly the given count of digits; a sign, a blank or a text that ends too soon fails.
// From "2024-03-15", at 5 with 2 digits gives 3. After a failure out may hold a partial value.
bool ReadNumber(const std::string& s, size_t at, size_t digits, int& out) {
    if (at + digits > s.size()) return false;
    out = 0;
    for (size_t i = 0; i < digits; ++i) {
        char c = s[at + i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

// 2024 and 2000 are leap years; 1900 is not, being divisible by 100 but not by 400.
bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The maximum number of persons: a whole, non-negative number that fits the wire's 32 bits.
bool ReadPersons(const std::string& text, uint32_t& out) {
    size_t a = text.find_first_not_of(" \t");
    size_t b = text.find_last_not_of(" \t");
    if (a == std::string::npos) return false;
    const char* first = text.data() + a;
    const char* last = text.data() + b + 1;
    // from_chars() takes no plus sign, so one is skipped here: " +25 " gives 25.
    if (*first == '+') ++first;
    auto [end, ec] = std::from_chars(first, last, out);
    // The whole text must be used up: "12a" fails because end stops before last, "-1" because the
    // target is unsigned, and 4294967296 because it is out of range.
    return ec == std::errc() && end == last && first != last;
}

// Compares from year down to second, the first difference deciding. Equal times are not later.
bool Later(const DateTimeParts& a, const DateTimeParts& b) {
    auto key = [](const DateTimeParts& p) {
        return std::tuple(p.year, p.month, p.day, p.hour, p.minute, p.second);
    };
    return key(a) > key(b);
}

}  // namespace

// Accepts only "YYYY-MM-DD", alone or followed by one blank and "HH:MM:SS". The parts are gathered
// in p, so out stays untouched on failure.
bool SplitDateTime(const std::string& text, DateTimeParts& out) {
    size_t blank = text.find(' ');
    std::string date = blank == std::string::npos ? text : text.substr(0, blank);
    // A date alone means midnight. Anything after the first blank counts as the time, so a second
    // blank makes it too long and fails the size check.
    std::string time = blank == std::string::npos ? "00:00:00" : text.substr(blank + 1);
    DateTimeParts p;
    if (date.size() != 10 || date[4] != '-' || date[7] != '-' || time.size() != 8 ||
        time[2] != ':' || time[5] != ':')
        return false;
    if (!ReadNumber(date, 0, 4, p.year) || !ReadNumber(date, 5, 2, p.month) ||
        !ReadNumber(date, 8, 2, p.day) || !ReadNumber(time, 0, 2, p.hour) ||
        !ReadNumber(time, 3, 2, p.minute) || !ReadNumber(time, 6, 2, p.second))
        return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must be checked before it indexes kDays.
    if (p.year < 1 || p.month < 1 || p.month > 12 || p.day < 1) return false;
    // For 2024-02-29 this gives 28 + 1 = 29 and the date passes; for 2023-02-29 it gives 28 and
    // the date is refused.
    int days = kDays[p.month - 1] + (p.month == 2 && IsLeap(p.year) ? 1 : 0);
    if (p.day > days || p.hour > 23 || p.minute > 59 || p.second > 59) return false;
    out = p;
    return true;
}

std::string FormatDateTime(const DateTimeParts& p) {
    char buf[40];
    // The remainders bound each field's width, so parts from SplitDateTime() always give 19
    // characters.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year % 10000, p.month % 100,
                  p.day % 100, p.hour % 100, p.minute % 100, p.second % 100);
    return buf;
}

MeetingManageModel::MeetingManageModel(ManageShared& shared, MeetingViews views)
    : shared_(shared), views_(std::move(views)) {}

std::string MeetingManageModel::StateText(uint8_t state) const {
    static const char* const kStates[] = {LangKey("normal"), LangKey("locked")};
    // Only codes 0 and 1 have a text; higher ones show an empty cell instead of reading past the
    // table.
    return state < 2 ? shared_.Text(kStates[state]) : std::string();
}

std::vector<std::pair<uint32_t, std::string>> MeetingManageModel::UserChoices() {
    std::vector<std::pair<uint32_t, std::string>> out;
    auto lock = shared_.users().Lock();
    for (const auto& r : shared_.users().records()) out.emplace_back(r->id, r->user_name);
    return out;
}

// The cells follow the list's column order, with the two link texts fourth and fifth. FindUser()
// takes the user lock, so callers build the cells after releasing the meeting lock, from a copy of
// the record.
std::vector<std::string> MeetingManageModel::MeetingCells(const MeetingRecord& m) {
    std::optional<UserRecord> host = shared_.FindUser(m.host_id);
    return {m.name,
            m.start,
            StateText(m.state),
            shared_.Text(LangKey("modify")),
            shared_.Text(LangKey("manage")),
            host ? host->display_name : std::string()};
}

uint32_t MeetingManageModel::HostOrAdmin(uint32_t host_id) {
    // No host chosen (0), or one who is no longer in the store, makes the logged-in administrator
    // the host.
    return host_id && shared_.FindUser(host_id) ? host_id : shared_.admin_user_id();
}

void MeetingManageModel::BeginMeetingAdd() { add_mode_ = true; }

std::optional<MeetingEditor> MeetingManageModel::BeginMeetingModify(uint32_t meeting_id) {
    std::optional<MeetingRecord> m = shared_.FindMeeting(meeting_id);
    if (!m) return std::nullopt;
    edit_id_ = m->id;
    MeetingEditor e;
    e.name = m->name;
    // A host who no longer exists is loaded as no choice; saving like that goes through
    // HostOrAdmin().
    e.host_id = shared_.FindUser(m->host_id) ? m->host_id : 0;
    e.state = m->state;
    e.max_persons = std::to_string(m->max_persons);
    e.start = m->start;
    e.end = m->end;
    // The parts are read only to test the stored times. Unreadable ones bring up a message, but
    // the editor still opens with the texts as stored.
    DateTimeParts check;
    if (!SplitDateTime(m->start, check) || !SplitDateTime(m->end, check))
        shared_.prompts().Box(BoxKind::kError, LangKey("msg_timeconverterr"), false);
    e.info = m->description;
    e.mic_open = m->flags & proto::kMeetingMicOpen;
    e.video_via_server = m->flags & proto::kMeetingVideoViaServer;
    e.has_password = m->password_length != 0;
    e.password = shared_.Placeholder(m->password_length);
    // The flag is shared with the user editor, so it may still be set from there; a freshly loaded
    // meeting starts as unedited.
    shared_.password_changed = false;
    loaded_id_ = m->id;
    loaded_length_ = m->password_length;
    add_mode_ = false;
    return e;
}

void MeetingManageModel::MeetingPasswordChanged() {
    // Adding needs no flag, because the password of a new meeting always counts as new.
    if (!add_mode_) shared_.password_changed = true;
}

std::optional<std::string> MeetingManageModel::MeetingPasswordEntered() {
    // The empty string below clears the asterisks so that typing starts in an empty box. Once the
    // password was edited, or while adding, the box holds real input and must stay.
    if (add_mode_ || shared_.password_changed) return std::nullopt;
    return std::string();
}

std::optional<std::string> MeetingManageModel::MeetingPasswordLeft() {
    // Leaving without an edit puts the asterisks back. loaded_id_ is 0 once the loaded meeting was
    // deleted, and then there is no length to show.
    if (add_mode_ || shared_.password_changed || !loaded_id_) return std::nullopt;
    return shared_.Placeholder(loaded_length_);
}

bool MeetingManageModel::CheckMeeting(const MeetingEditor& editor) {
    if (editor.name.empty()) {
        shared_.prompts().Box(BoxKind::kInformation, LangKey("msg_meetcntempty"), true);
        return false;
    }
    uint32_t persons = 0;
    if (!ReadPersons(editor.max_persons, persons)) {
        shared_.prompts().Box(BoxKind::kError, LangKey("msg_peoplecnterr"), false);
        return false;
    }
    DateTimeParts start, end;
    // Later() runs only when both texts were read, as || stops at the first failure. A meeting
    // that ends at the second it starts is accepted.
    if (!SplitDateTime(editor.start, start) || !SplitDateTime(editor.end, end) ||
        Later(start, end)) {
        shared_.prompts().Box(BoxKind::kError, LangKey("msg_endtmstartt"), false);
        return false;
    }
    // An unedited password is not measured: the box holds asterisks or nothing, not the password,
    // and up to 64 asterisks could exceed the limit of 21.
    const bool new_password = add_mode_ || shared_.password_changed;
    // A cut password would not match what members type.
    if (editor.has_password && new_password && WireBytes(editor.password) > kMaxPassword) {
        shared_.prompts().Box(BoxKind::kInformation, LangKey("msg_pwdtoolong"), true);
        return false;
    }
    return true;
}

bool MeetingManageModel::SaveMeeting(const MeetingEditor& editor) {
    // CheckMeeting() has already read the number and both times with the same functions, so their
    // results below need no second check.
    if (!CheckMeeting(editor)) return false;
    PendingMeeting p;
    ReadPersons(editor.max_persons, p.max_persons);
    p.host_id = HostOrAdmin(editor.host_id);
    p.state = editor.state;
    p.flags = (editor.mic_open ? uint32_t(proto::kMeetingMicOpen) : 0u) |
              (editor.video_via_server ? uint32_t(proto::kMeetingVideoViaServer) : 0u);
    // The cut texts are kept in p and sent from there, so the record later shows what the server
    // was given and not the longer input.
    p.name = CutToWireBytes(editor.name, kMaxMeetingName);
    p.description = CutToWireBytes(editor.info, kMaxMeetingInfo);
    DateTimeParts start, end;
    SplitDateTime(editor.start, start);
    SplitDateTime(editor.end, end);
    p.start = FormatDateTime(start);
    p.end = FormatDateTime(end);
    std::string password;
    if (editor.has_password)
        password = add_mode_ || shared_.password_changed ? editor.password
                                                          : shared_.Placeholder(loaded_length_);
    p.password_length = uint32_t(WireBytes(password));
    p.password_new = add_mode_ || shared_.password_changed;

    proto::MeetingFields f;
    f.company_id = shared_.company_id();
    f.creator_id = shared_.admin_user_id();
    f.host_id = p.host_id;
    f.max_persons = p.max_persons;
    f.state = p.state;
    f.name = Utf8ToWire(p.name);
    f.password = Utf8ToWire(password);
    f.start = p.start;
    f.end = p.end;
    f.description = Utf8ToWire(p.description);
    f.flags = p.flags;
    if (add_mode_) {
        proto::AddMeetingRequest r;
        // Copies only the fields common to both requests; the meeting id of a modification is set
        // separately.
        static_cast<proto::MeetingFields&>(r) = f;
        shared_.Send(r);
        // A new meeting has no id yet to be found by, so adds wait in the order sent and each
        // answer takes the oldest.
        pending_adds_.push_back(p);
    } else {
        proto::ModifyMeetingRequest r;
        static_cast<proto::MeetingFields&>(r) = f;
        r.meeting_id = edit_id_;
        // The bit goes only into the request. p.flags stays without it, or the record would store
        // it as a property of the meeting.
        if (shared_.password_changed) r.flags |= proto::kMeetingPasswordChanged;
        p.id = edit_id_;
        shared_.Send(r);
        // Changes wait by meeting id, one for each meeting: a newer save replaces the one still
        // waiting.
        pending_mods_[edit_id_] = p;
    }
    return true;
}

size_t MeetingManageModel::DeleteCheckedMeetings() {
    RowSink* list = views_.meet_list;
    if (!list || list->RowCount() == 0) return 0;
    if (!shared_.prompts().Confirm(LangKey("msg_comfirmdelmeet"))) return 0;
    // The checked rows are read after the confirmation, so the requests match the list as it
    // stands then.
    const std::vector<uint32_t> checked = list->CheckedKeys();
    for (uint32_t id : checked) shared_.Send(proto::DeleteMeetingRequest{id, 0});
    // Counts the requests sent, not the meetings deleted: rows and records go only when
    // kAdminDeleted arrives.
    return checked.size();
}

void MeetingManageModel::OnMeetingEvent(uint32_t code, int64_t lparam) {
    // For the answers to a single request this is the meeting's id; kAdminListComplete does not
    // use it.
    const uint32_t id = uint32_t(lparam);
    auto fill = [this](MeetingRecord& m, const PendingMeeting& p) {
        m.creator_id = shared_.admin_user_id();
        m.host_id = p.host_id;
        m.max_persons = p.max_persons;
        m.state = p.state;
        m.name = p.name;
        m.start = p.start;
        m.end = p.end;
        m.description = p.description;
        // Replaces just the two bits the editor controls and keeps the record's other flags.
        m.flags = (m.flags & ~uint32_t(proto::kMeetingMicOpen | proto::kMeetingVideoViaServer)) |
                  p.flags;
        m.password_length = p.password_length;
    };
    switch (code) {
        case kAdminAdded: {
            if (pending_adds_.empty()) return;
            PendingMeeting p = pending_adds_.front();
            pending_adds_.pop_front();
            MeetingRecord copy;
            {
                auto lock = shared_.meetings().Lock();
                MeetingRecord* m = shared_.meetings().Append(std::make_unique<MeetingRecord>());
                m->id = id;
                m->company_id = shared_.company_id();
                fill(*m, p);
                // Entered only after id and company are set, since Find() looks records up by
                // these two.
                shared_.meetings().Enter(m);
                // The copy lets the row and the message box below work without the lock; a modal
                // box must not hold it while waiting for the user.
                copy = *m;
            }
            if (views_.meet_list) views_.meet_list->AddRow(id, MeetingCells(copy));
            shared_.prompts().Box(BoxKind::kInformation, LangKey("msg_addmeetsuc"), true);
            if (views_.clear_name) views_.clear_name();
            return;
        }
        case kAdminModified: {
            auto pending = pending_mods_.find(id);
            // An answer with no waiting change is ignored, without a message.
            if (pending == pending_mods_.end()) return;
            PendingMeeting p = pending->second;
            pending_mods_.erase(pending);
            MeetingRecord copy;
            {
                auto lock = shared_.meetings().Lock();
                MeetingRecord* m = shared_.meetings().Find(id, shared_.company_id());
                // The record may have gone while the request was under way; its pending entry is
                // already dropped by then.
                if (!m) return;
                fill(*m, p);
                copy = *m;
            }
            if (views_.meet_list) views_.meet_list->SetRow(id, MeetingCells(copy));
            // If this meeting is the one last loaded, its placeholder must take the new length, or
            // MeetingPasswordLeft() would restore the old number of asterisks.
            if (loaded_id_ == id) loaded_length_ = copy.password_length;
            shared_.password_changed = false;
            shared_.prompts().Box(BoxKind::kInformation, LangKey("msg_modmeetsuc"), true);
            return;
        }
        case kAdminListComplete: {
            if (views_.meet_list) views_.meet_list->Clear();
            std::vector<MeetingRecord> all;
            {
                auto lock = shared_.meetings().Lock();
                for (const auto& r : shared_.meetings().records()) {
                    shared_.meetings().Enter(r.get());
                    // Copies everything first, because MeetingCells() takes the user lock and
                    // should not run inside the meeting lock.
                    all.push_back(*r);
                }
            }
            for (const MeetingRecord& m : all)
                if (views_.meet_list) views_.meet_list->AddRow(m.id, MeetingCells(m));
            return;
        }
        case kAdminDeleted: {
            std::optional<MeetingRecord> m = shared_.FindMeeting(id);
            if (!m) return;
            if (views_.meet_list) views_.meet_list->RemoveRow(id);
            {
                auto lock = shared_.meetings().Lock();
                // Looked up again under the lock, since FindMeeting() gave only a copy and Take()
                // needs the stored record.
                if (MeetingRecord* r = shared_.meetings().Find(id, shared_.company_id()))
                    shared_.meetings().Take(r);
            }
            if (loaded_id_ == id) loaded_id_ = 0;
            return;
        }
        case kAdminAddFailed:
            // A failed add uses up its entry too, to keep the queue in step. With A and B waiting
            // and A refused, dropping A lets the next success fill in B.
            if (!pending_adds_.empty()) pending_adds_.pop_front();
            shared_.prompts().Box(BoxKind::kError, LangKey("msg_addmeetfail"), false);
            return;
        case kAdminModifyFailed:
            // Erasing an id that is not waiting does nothing.
            pending_mods_.erase(id);
            shared_.prompts().Box(BoxKind::kError, LangKey("msg_modmeetfail"), false);
            return;
        case kAdminDeleteFailed:
            shared_.prompts().Box(BoxKind::kError, LangKey("msg_delmeetfail"), false);
            return;
        default:  // kAdminRecordError: a list reply flagged as an error
            return;
    }
}

bool MeetingManageModel::BeginMembers(uint32_t meeting_id) {
    std::optional<MeetingRecord> m = shared_.FindMeeting(meeting_id);
    if (!m) return false;
    // Both the member list and its view are emptied before the query, since OnMeetingUserEvent()
    // only appends and would otherwise add to the previous meeting's members.
    shared_.chosen_members.clear();
    if (views_.select_user) views_.select_user->Clear();
    edit_id_ = m->id;
    shared_.Send(proto::QueryMeetingUsersRequest{m->id, 0});
    return true;
}

void MeetingManageModel::OnMeetingUserEvent(uint32_t user_id) {
    std::optional<UserRecord> u = shared_.FindUser(user_id);
    // A member without a user record in this company is left out of the list, and so also out of
    // what ConfirmMembers() sends.
    if (!u) return;
    shared_.chosen_members.push_back(u->id);
    if (views_.select_user) views_.select_user->AddRow(u->id, {u->user_name});
}

void MeetingManageModel::SetCheckedNodes(const std::vector<NodeId>& nodes) {
    // The checked nodes replace the whole selection, including members loaded from the server.
    shared_.chosen_members.clear();
    if (views_.select_user) views_.select_user->Clear();
    for (NodeId node : nodes) {
        uint32_t id = shared_.UserOfNode(node);
        // Department nodes give 0 and are skipped; their users count only if their own nodes are
        // in the list.
        if (!id) continue;
        std::optional<UserRecord> u = shared_.FindUser(id);
        if (!u) continue;
        shared_.chosen_members.push_back(id);
        if (views_.select_user) views_.select_user->AddRow(id, {u->user_name});
    }
}

bool MeetingManageModel::ConfirmMembers() {
    // With nobody chosen nothing is sent, so the members on the server stay as they are.
    if (shared_.chosen_members.empty()) return false;
    // The clearing request must go out before the adds, or it would remove the members just added.
    // For three members this makes four requests.
    shared_.Send(proto::ClearMeetingUsersRequest{edit_id_, 0});
    for (uint32_t user : shared_.chosen_members)
        shared_.Send(proto::AddMeetingUserRequest{edit_id_, user});
    return true;
}

}  // namespace dirclient
