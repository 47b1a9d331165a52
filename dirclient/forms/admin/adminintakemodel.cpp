// The console's reply intake, on the link's thread: short replies become notices, record
// replies become console records (appended under their kind's lock) and notices. Nothing here
// waits for the user-interface thread, and no record handed to the console is freed here.
#include "common/codepage.h"
#include "dirclient/forms/admin/adminmodel.h"

namespace dirclient {

using namespace proto;

namespace {

// Only the low byte of a reply's flags counts.
constexpr uint32_t kFlagMask = 0xFF;

// The keep flag wins: a reply that carries it together with a fresh flag adds to the current list
// instead of replacing it.
bool FreshList(uint32_t flags) {
    return (flags & (kDirListFresh | kDirListFreshAlt)) && !(flags & kDirListKeep);
}

// Keeps at most field_width - 1 bytes and stops at the first NUL. With a width of 8, "abc"
// followed by a NUL gives "abc", while eight non-zero bytes give the first seven. A width of 0
// gives an empty text instead of wrapping round to a huge count.
std::string_view Cut(std::string_view text, size_t field_width) {
    text = text.substr(0, field_width ? field_width - 1 : 0);
    return text.substr(0, text.find('\0'));
}

}  // namespace

// The cut comes before the conversion because the width counts bytes of the wire code page, and
// the UTF-8 text can be longer.
std::string AdminModel::FromWire(std::string_view wire, size_t field_width) const {
    return WireToUtf8(Cut(wire, field_width));
}

// on_notice runs on the calling thread, and only when Push returns true. The record intakes call
// this while holding a list's lock, so the callback must be short and must not wait for a thread
// that needs that lock.
void AdminModel::Post(AdminNotice notice) {
    if (notices_.Push(std::move(notice)) && on_notice) on_notice();
}

void AdminModel::PostCode(uint32_t message, uint32_t code, int64_t lparam) {
    AdminNotice n;
    n.message = message;
    n.code = code;
    n.lparam = lparam;
    Post(std::move(n));
}

// The span only borrows the link's buffer, which is valid during the call, so whatever must
// outlive it has to be copied into a record or a notice before returning.
void AdminModel::OnConsoleReply(uint16_t type, const uint8_t* body, uint32_t length) {
    std::span<const uint8_t> b(body, length);
    switch (type) {
        case kUserRecordReply: UserRecordIntake(b); break;
        case kDepartRecordReply: DepartRecordIntake(b); break;
        case kMeetingRecordReply: MeetingRecordIntake(b); break;
        case kAddUserReply:
        case kModifyUserReply:
        case kDeleteUserReply:
        case kAddDepartReply:
        case kModifyDepartReply:
        case kDeleteDepartReply:
        case kAddMeetingReply:
        case kModifyMeetingReply:
        case kDeleteMeetingReply:
            ShortReply(type, b);
            break;
        case kMeetingUserRecordReply: {
            MeetingUserRecordReply r;
            // An error reply is dropped here without a notice, unlike the other record replies,
            // which report kAdminRecordError.
            if (!Decode(b, r) || (r.flags & kFlagMask & kDirListError)) return;
            PostCode(WM_MEETING_USER_EVENT, kAdminListComplete, r.user_id);
            break;
        }
        // kAddMeetingUserReply, kUnpairedMeetingReply, kClearMeetingUsersReply: nothing; the
        // login range never comes here.
        default: break;
    }
}

// Turns an add, modify or delete reply into one notice. The reply type selects the message and a
// pair of codes, and the error flag then picks between the two. The deletion of a department is
// decoded separately because it has its own record layout.
void AdminModel::ShortReply(uint16_t type, std::span<const uint8_t> body) {
    uint32_t flags = 0, id = 0;
    if (type == kDeleteDepartReply) {
        DeleteDepartReply r;
        if (!Decode(body, r)) return;
        flags = r.flags;
        id = r.depart_id;
    } else {
        DirChangeReply r;
        if (!Decode(body, r)) return;
        flags = r.flags;
        id = r.id;
    }
    const bool failed = (flags & kFlagMask & kDirListError) != 0;
    uint32_t message = 0, ok = 0, bad = 0;
    switch (type) {
        case kAddUserReply: message = WM_USER_EVENT; ok = kAdminAdded; bad = kAdminAddFailed; break;
        case kModifyUserReply:
            message = WM_USER_EVENT; ok = kAdminModified; bad = kAdminModifyFailed; break;
        case kDeleteUserReply:
            message = WM_USER_EVENT; ok = kAdminDeleted; bad = kAdminDeleteFailed; break;
        case kAddDepartReply:
            message = WM_DEPART_EVENT; ok = kAdminAdded; bad = kAdminAddFailed; break;
        case kModifyDepartReply:
            message = WM_DEPART_EVENT; ok = kAdminModified; bad = kAdminModifyFailed; break;
        case kDeleteDepartReply:
            message = WM_DEPART_EVENT; ok = kAdminDeleted; bad = kAdminDeleteFailed; break;
        case kAddMeetingReply:
            message = WM_MEETING_EVENT; ok = kAdminAdded; bad = kAdminAddFailed; break;
        case kModifyMeetingReply:
            message = WM_MEETING_EVENT; ok = kAdminModified; bad = kAdminModifyFailed; break;
        // Stands for kDeleteMeetingReply, the one type left of those OnConsoleReply routes here. A
        // new type routed here needs its own case, or it would be reported as a meeting deletion.
        default: message = WM_MEETING_EVENT; ok = kAdminDeleted; bad = kAdminDeleteFailed; break;
    }
    // An added user's id of -1 without the error flag: the organisation's user limit.
    const bool limit = type == kAddUserReply && id == kAddUserLimitReached;
    // The id is sign-extended on purpose of the limit value: 0xFFFFFFFF arrives as -1, not
    // 4294967295, while 42 stays 42. An add-user reply with that id and no error flag therefore
    // posts kAdminAddFailed with -1.
    PostCode(message, failed || limit ? bad : ok, int64_t(int32_t(id)));
}

// An error reply leaves the list untouched and reports the user id. Otherwise the record is built
// in full, text conversion included, before the lock is taken, which keeps the locked part short.
void AdminModel::UserRecordIntake(std::span<const uint8_t> body) {
    DirUserRecord w;
    if (!Decode(body, w)) return;
    const uint32_t flags = w.flags & kFlagMask;
    if (flags & kDirListError) return PostCode(WM_USER_EVENT, kAdminRecordError, w.user_id);
    auto r = std::make_unique<UserRecord>();
    r->id = w.user_id;
    r->sex = w.sex;
    r->state = w.state;
    r->role = w.role;
    r->level = w.level;
    r->depart_id = w.depart_id;
    r->company_id = w.company_id;
    r->password_length = w.password_length;
    r->user_name = FromWire(w.user_name, kDirUserNameField);
    r->display_name = FromWire(w.display_name, kDirDisplayNameField);
    r->phone = FromWire(w.phone, kDirPhoneField);
    r->email = FromWire(w.email, kDirEmailField);
    {
        // Emptying the list, looking for a duplicate and appending happen under one lock, so
        // another holder of it cannot see the list between these steps. A record whose user and
        // company ids are already listed is discarded and the stored one stays.
        auto lock = users_.Lock();
        if (FreshList(flags)) {
            AdminNotice n;
            n.message = WM_USER_EVENT;
            n.code = kAdminRecordsRetired;
            // The old records move into the notice, which owns them from here on, so they are not
            // destroyed under the list's lock. An already empty list posts nothing.
            n.retired.users = users_.TakeAll();
            if (!n.retired.empty()) Post(std::move(n));
        }
        if (users_.Find(w.user_id, w.company_id)) return;
        users_.Append(std::move(r));
    }
    if (flags & kDirListLast) PostCode(WM_USER_EVENT, kAdminListComplete, 0);
}

// Unlike users and meetings, each department that is added gets its own notice, and a fresh list
// posts its reset even when there was nothing to retire. Both are posted under the lock, so
// notices follow the order of the list changes.
void AdminModel::DepartRecordIntake(std::span<const uint8_t> body) {
    DirDepartRecord w;
    if (!Decode(body, w)) return;
    const uint32_t flags = w.flags & kFlagMask;
    if (flags & kDirListError) return PostCode(WM_DEPART_EVENT, kAdminRecordError, w.company_id);
    auto r = std::make_unique<DepartRecord>();
    r->id = w.depart_id;
    r->company_id = w.company_id;
    r->creator_id = w.creator_id;
    r->parent_id = w.parent_id;
    r->name = FromWire(w.name, kDirLongTextField);
    r->description = FromWire(w.description, kDirLongTextField);
    {
        auto lock = departs_.Lock();
        if (FreshList(flags)) {
            // The reset goes ahead of the fresh list's records, with the records it replaces.
            AdminNotice n;
            n.message = WM_DEPART_EVENT;
            n.code = kAdminDepartReset;
            n.retired.departs = departs_.TakeAll();
            Post(std::move(n));
        }
        if (departs_.Find(w.depart_id, FCompanyId())) return;
        AdminNotice n;
        n.message = WM_DEPART_EVENT;
        n.code = kAdminDepartArrived;
        // Copied before Append takes the record, because r is null after the move. The notice can
        // then be read without the list's lock.
        n.depart = *r;
        departs_.Append(std::move(r));
        Post(std::move(n));
    }
    if (flags & kDirListLast) PostCode(WM_DEPART_EVENT, kAdminListComplete, 0);
}

// Follows the same steps as the user intake. The flags in w.flags only steer the list, while the
// meeting's own flags come from w.meeting_flags and are stored with the record.
void AdminModel::MeetingRecordIntake(std::span<const uint8_t> body) {
    DirMeetingRecord w;
    if (!Decode(body, w)) return;
    const uint32_t flags = w.flags & kFlagMask;
    if (flags & kDirListError)
        return PostCode(WM_MEETING_EVENT, kAdminRecordError, w.meeting_id);
    auto r = std::make_unique<MeetingRecord>();
    r->id = w.meeting_id;
    r->company_id = w.company_id;
    r->creator_id = w.creator_id;
    r->host_id = w.host_id;
    r->max_persons = w.max_persons;
    r->state = w.state;
    r->second = w.second;
    r->flags = w.meeting_flags;
    // Only the length of the password is kept, not its text. It counts wire bytes up to the first
    // NUL, so "abc" gives 3.
    r->password_length = uint32_t(Cut(w.password, kDirPasswordField).size());
    r->name = FromWire(w.name, kDirLongTextField);
    r->start = FromWire(w.start, kDirTimeField);
    r->end = FromWire(w.end, kDirTimeField);
    r->description = FromWire(w.description, kDirLongTextField);
    {
        auto lock = meetings_.Lock();
        if (FreshList(flags)) {
            AdminNotice n;
            n.message = WM_MEETING_EVENT;
            n.code = kAdminRecordsRetired;
            n.retired.meetings = meetings_.TakeAll();
            if (!n.retired.empty()) Post(std::move(n));
        }
        if (meetings_.Find(w.meeting_id, w.company_id)) return;
        meetings_.Append(std::move(r));
    }
    // Posted after the block has released the lock, so on_notice does not run with the meeting
    // list locked for this notice.
    if (flags & kDirListLast) PostCode(WM_MEETING_EVENT, kAdminListComplete, 0);
}

}  // namespace dirclient
