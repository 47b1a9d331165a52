/*
 * Sends the directory login and queries, and turns the server's replies into list records, login
 * values and window notices. OnReply picks a handler by type; the record and change handlers first
 * pass the raw body to the console, then decode it, update state under a lock and post after
 * releasing it. The login reply stores the company id that the later queries and list lookups
 * depend on, so it has to come before them.
 */
#include "dirclient/core/dirservice.h"

#include "common/codepage.h"
#include "common/md5.h"
#include "platform/debuglog.h"

namespace dirclient {

using namespace proto;

namespace {

// A wire text cut to its field's width less the NUL.
std::string_view Cut(std::string_view text, size_t field_width) {
    // A width of 32 keeps at most 31 bytes. Zero is tested first because 0 - 1 would wrap to the
    // largest size and leave the text uncut.
    return text.substr(0, field_width ? field_width - 1 : 0);
}

// The list handlers' shared steps on one kind's list. `apply` copies the changeable fields;
// `make` sets the fixed words of a new record. Returns the events to post after the lock.
template <class R, class Make, class Apply>
void AssembleList(RecordList<R>& list, uint32_t flags, uint32_t id, uint32_t company_id,
                  Make make, Apply apply) {
    // Held until return, so make and apply run under it and must not lock the same list again.
    // Callers post their notices after this returns.
    auto lock = list.Lock();
    // The keep flag overrides both fresh flags. Clearing comes before the lookup, so the first
    // record of a fresh list is appended, not matched to one about to be freed.
    if (!(flags & kDirListKeep) && (flags & (kDirListFresh | kDirListFreshAlt))) list.Clear();
    // Finds placed records alone. A new record is appended without entering the table, since that
    // happens when the view gives it a node.
    R* record = list.Find(id, company_id);
    if (!record) {
        record = list.Append();
        if (!record) return;  // no memory: the record is dropped
        make(*record);
    }
    apply(*record);
}

}  // namespace

DirService::DirService(DirPoster poster, SessionOptions options)
    : poster_(std::move(poster)), session_(*this, options) {}

DirService::~DirService() {
    // The link's thread ends before the lists and locks it uses go.
    session_.CloseSession();
}

std::string DirService::ToWire(std::string_view utf8) const {
    return Utf8ToWire(utf8);
}

std::string DirService::FromWire(std::string_view wire, size_t field_width) const {
    return WireToUtf8(Cut(wire, field_width));
}

void DirService::SetConsole(DirConsoleIntake* console) {
    std::lock_guard<std::mutex> lock(console_lock_);
    console_ = console;
}

void DirService::Post(DirWindow window, uint32_t message, uint32_t wparam, int64_t lparam) {
    // Without a poster the notice is dropped.
    if (poster_) poster_(DirNotice{window, message, wparam, lparam});
}

void DirService::ToConsole(uint16_t type, const uint8_t* body, uint32_t length) {
    // Held through the call, so once SetConsole returns, no call into the previous console is
    // still running. The console must not call SetConsole from inside OnConsoleReply, as this
    // mutex is not recursive.
    std::lock_guard<std::mutex> lock(console_lock_);
    if (console_) console_->OnConsoleReply(type, body, length);
}

LoginValues DirService::login() const {
    // The values are copied out under the lock, so the caller reads a consistent set, display name
    // included, even if another login reply arrives.
    std::lock_guard<std::mutex> lock(login_lock_);
    return login_;
}

uint32_t DirService::CompanyId() const {
    std::lock_guard<std::mutex> lock(login_lock_);
    return login_.company_id;
}

bool DirService::SendDirLogin(const LoginInfo& info) {
    DirLoginRequest r;
    uint32_t dial_up = 0;
    // Comes before the flags are built, because dial_up is filled here and decides the dial-up
    // flag.
    r.address = session_.LocalAddress(&dial_up, &r.mask);
    r.flags = info.flags | (dial_up ? uint32_t(kDirLoginDialUp) : 0u) | kDirLoginAlways;
    r.port = session_.local_port();
    r.user_name = ToWire(info.user_name);
    if (info.flags & kDirLoginSavedDigest) {
        r.digest = info.saved_digest;
    } else {
        // The digest is taken over the wire encoding, not the UTF-8 text; for characters that the
        // two encode differently, hashing the UTF-8 would give another digest.
        std::string password = ToWire(info.password);
        Md5Digest(password.data(), password.size(), r.digest.data());
    }
    r.last_word = info.last_word;
    return session_.Send(r) == 1;
}

void DirService::OnReply(uint16_t type, uint8_t* body, uint32_t length) {
    // The span only views the caller's buffer, so handlers copy out what they keep.
    std::span<const uint8_t> b(body, length);
    switch (type) {
        case kDirLoginReply: HandleLoginReply(b); break;
        case kDirLoginDone: HandleLoginDone(); break;
        case kUserRecordReply: HandleUserRecord(b); break;
        case kDepartRecordReply: HandleDepartRecord(b); break;
        case kMeetingRecordReply: HandleMeetingRecord(b); break;
        case kAddUserReply:
        case kModifyUserReply:
        case kDeleteUserReply:
        case kAddDepartReply:
        case kModifyDepartReply:
        case kDeleteDepartReply:
        case kAddMeetingReply:
        case kModifyMeetingReply:
        case kDeleteMeetingReply:
            HandleChangeReply(type, b);
            break;
        // These replies concern the console alone: they are passed on undecoded and leave the
        // lists untouched.
        case kAddMeetingUserReply:
        case kUnpairedMeetingReply:
        case kMeetingUserRecordReply:
        case kClearMeetingUsersReply:
            ToConsole(type, body, length);
            break;
        case kRegisterCompanyReply: HandleRegisterCompanyReply(b); break;
        case kChangePasswordReply: HandleChangePasswordReply(b); break;
        default: break;  // 4006 to 4009: accepted, no effect
    }
}

void DirService::OnLinkEvent(uint32_t connection_id) {
    // Before the login a failed link ends the attempt; afterwards it is neither shown nor
    // repaired.
    if (login_open_.load()) Post(DirWindow::kLogin, WM_LOGIN_RESULT, kLoginTimedOut, connection_id);
}

void DirService::HandleLoginReply(std::span<const uint8_t> body) {
    DirLoginReply r;
    // A result above the last known code is dropped like a body that fails to decode, so the login
    // window gets no notice of it.
    if (!Decode(body, r) || r.result > kDirLoginAlreadyIn) return;
    if (r.result == kDirLoginOk) {
        {
            std::lock_guard<std::mutex> lock(login_lock_);
            login_.user_id = r.user_id;
            login_.company_id = r.company_id;
            login_.depart_id = r.depart_id;
            login_.role = r.role;
            login_.display_name = FromWire(r.display_name, kDirDisplayNameField);
        }
        // The key is whole before the login window hears of the success.
        session_.SetSessionKey(MakeSessionKey(r.key_material, r.address));
    }
    if (login_open_.load()) Post(DirWindow::kLogin, WM_LOGIN_RESULT, r.result, 0);
}

void DirService::HandleLoginDone() {
    // Works on a copy, so the login lock is not held while the requests are sent. A company id of
    // 0 means no login has been stored, and nothing is asked for.
    LoginValues values = login();
    if (values.company_id == 0) return;
    Send(QueryDepartsRequest{values.company_id, 0});
    Send(QueryMeetingsRequest{0, 0, values.company_id});
    Send(QueryUsersRequest{0, values.company_id, 0});
    if (values.role != kDirRoleAdministrator) Post(DirWindow::kMain, WM_HIDE_ADMIN, 0, 0);
}

void DirService::HandleUserRecord(std::span<const uint8_t> body) {
    // The console gets the body before it is decoded here, so it also sees records that fail to
    // decode or carry the error flag.
    ToConsole(kUserRecordReply, body.data(), uint32_t(body.size()));
    DirUserRecord w;
    if (!Decode(body, w)) return;
    if (w.flags & kDirListError) {
        {
            auto lock = lists_.users.Lock();
            // Frees the records, so pointers taken from the list earlier are dead from here on.
            // The inner block releases the lock before the window is told.
            lists_.users.Clear();
        }
        Post(DirWindow::kMain, WM_USER_EVENT, kListEmptied, 0);
        return;
    }
    // The first function sets the identity of a new record; the second runs for new and known
    // records alike, so a repeated reply refreshes a placed user without touching its node.
    AssembleList(
        lists_.users, w.flags, w.user_id, CompanyId(),
        [&](UserRecord& r) {
            r.id = w.user_id;
            r.company_id = w.company_id;
        },
        [&](UserRecord& r) {
            r.depart_id = w.depart_id;
            r.sex = w.sex;
            r.state = w.state;
            r.role = w.role;
            r.level = w.level;
            r.password_length = w.password_length;
            r.user_name = FromWire(w.user_name, kDirUserNameField);
            r.display_name = FromWire(w.display_name, kDirDisplayNameField);
            r.phone = FromWire(w.phone, kDirPhoneField);
            r.email = FromWire(w.email, kDirEmailField);
            r.description = FromWire(w.description, kDirLongTextField);
        });
    // Posted once the last record has been handled and the list lock released, so a window that
    // reacts by reading the list finds that record in it, unless memory ran short.
    if (w.flags & kDirListLast) Post(DirWindow::kMain, WM_USER_EVENT, kListComplete, 0);
}

void DirService::HandleDepartRecord(std::span<const uint8_t> body) {
    ToConsole(kDepartRecordReply, body.data(), uint32_t(body.size()));
    DirDepartRecord w;
    if (!Decode(body, w)) return;
    // An error empties the departments as it does the users, whereas the meeting handler keeps its
    // list.
    if (w.flags & kDirListError) {
        {
            auto lock = lists_.departs.Lock();
            lists_.departs.Clear();
        }
        Post(DirWindow::kMain, WM_DEPART_EVENT, kListEmptied, 0);
        return;
    }
    // The creator is set once, when the record is made; parent, name and description follow later
    // replies, so a department can move in the tree.
    AssembleList(
        lists_.departs, w.flags, w.depart_id, CompanyId(),
        [&](DepartRecord& r) {
            r.id = w.depart_id;
            r.company_id = w.company_id;
            r.creator_id = w.creator_id;
        },
        [&](DepartRecord& r) {
            r.parent_id = w.parent_id;
            r.name = FromWire(w.name, kDirLongTextField);
            r.description = FromWire(w.description, kDirLongTextField);
        });
    if (w.flags & kDirListLast) Post(DirWindow::kMain, WM_DEPART_EVENT, kListComplete, 0);
}

void DirService::HandleMeetingRecord(std::span<const uint8_t> body) {
    ToConsole(kMeetingRecordReply, body.data(), uint32_t(body.size()));
    DirMeetingRecord w;
    if (!Decode(body, w)) return;
    if (w.flags & kDirListError) return;  // meetings stay as they are
    AssembleList(
        lists_.meetings, w.flags, w.meeting_id, CompanyId(),
        [&](MeetingRecord& r) {
            r.id = w.meeting_id;
            r.company_id = w.company_id;
            r.creator_id = w.creator_id;
            r.host_id = w.host_id;
        },
        [&](MeetingRecord& r) {
            r.max_persons = w.max_persons;
            r.state = w.state;
            r.second = w.second;
            // Assigned before the password bit is added, as the assignment would otherwise wipe
            // it.
            r.flags = w.meeting_flags;
            std::string_view password = Cut(w.password, kDirPasswordField);
            // Counts bytes of the cut wire text, not characters. The text itself is not stored,
            // just this length and the digest.
            r.password_length = uint32_t(password.size());
            if (!password.empty()) {
                r.flags |= kMeetingHasPassword;
                Md5Digest(password.data(), password.size(), r.digest.data());
            }
            r.name = FromWire(w.name, kDirLongTextField);
            r.start = FromWire(w.start, kDirTimeField);
            r.end = FromWire(w.end, kDirTimeField);
            r.description = FromWire(w.description, kDirLongTextField);
        });
    if (w.flags & kDirListLast) Post(DirWindow::kMain, WM_MEETING_EVENT, kListComplete, 0);
}

void DirService::HandleChangeReply(uint16_t type, std::span<const uint8_t> body) {
    ToConsole(type, body.data(), uint32_t(body.size()));
    uint32_t flags = 0, id = 0;
    // This reply has its own layout; the other eight types share one. Both paths end in the same
    // flags and id, so the checks below serve all nine.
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
    if (flags & kDirListError) return;
    // In a user-add reply this id is a refusal code and not a user, so it must not reach the
    // window as a new id.
    if (type == kAddUserReply && id == kAddUserLimitReached) return;
    uint32_t message = 0, code = 0;
    switch (type) {
        case kAddUserReply: message = WM_USER_EVENT; code = kListAdded; break;
        case kModifyUserReply: message = WM_USER_EVENT; code = kListChanged; break;
        case kDeleteUserReply: message = WM_USER_EVENT; code = kListDeleted; break;
        case kAddDepartReply: message = WM_DEPART_EVENT; code = kListAdded; break;
        case kModifyDepartReply: message = WM_DEPART_EVENT; code = kListChanged; break;
        case kDeleteDepartReply: message = WM_DEPART_EVENT; code = kListDeleted; break;
        case kAddMeetingReply: message = WM_MEETING_EVENT; code = kListAdded; break;
        case kModifyMeetingReply: message = WM_MEETING_EVENT; code = kListChanged; break;
        // Stands for the meeting deletion, the one type left of the nine that OnReply sends here.
        // A new type routed to this handler needs its own case, or it would be reported as that.
        default: message = WM_MEETING_EVENT; code = kListDeleted; break;
    }
    // The lists are not changed here; the window learns the kind of change and the id.
    Post(DirWindow::kMain, message, code, id);
}

void DirService::HandleRegisterCompanyReply(std::span<const uint8_t> body) {
    RegisterCompanyReply r;
    if (!Decode(body, r)) return;
    // Shares the login window's message: kRegisterResult marks it as a registration answer and the
    // server's result travels in the last argument.
    if (login_open_.load()) Post(DirWindow::kLogin, WM_LOGIN_RESULT, kRegisterResult, r.result);
}

void DirService::HandleChangePasswordReply(std::span<const uint8_t> body) {
    ChangePasswordReply r;
    if (!Decode(body, r)) return;
    // Posted only while the password window is open; otherwise the answer is dropped.
    if (password_open_.load()) Post(DirWindow::kPassword, WM_PASSWORD_RESULT, r.word, r.result);
}

}  // namespace dirclient
