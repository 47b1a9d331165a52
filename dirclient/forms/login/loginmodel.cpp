/*
 * Keeps the login window's state and its two record files, one with the names used so far and one
 * with a single kept login. ApplySavedLogin loads a kept digest and sets the saved-digest flag;
 * while that flag is set, Login sends the digest in place of a password. OnLoginResult turns the
 * server's code into what the window must do and drops a digest that was refused. After a success
 * the window calls SaveLoginInfo, which reads the same flag to decide whether the kept login is
 * rewritten. Names are UTF-8 in memory and converted at the edge to the files.
 */
#include "dirclient/forms/login/loginmodel.h"

#include <algorithm>

#include "common/codepage.h"
#include "common/md5.h"
#include "common/recstore.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "proto/codec.h"

namespace dirclient {

namespace {

// With the counter's two digits, a stem of 20 makes a guest name of at most 22 bytes, which for an
// ASCII stem is within the 31 that Login accepts.
constexpr size_t kGuestStemChars = 20;
constexpr int kGuestCount = 20;

// Runs f on every record of an open store file, in order.
template <class F>
void EachRecord(const std::string& path, F f) {
    RecStore* store = recstore_open(path, kRecStoreRead);
    // A store that cannot be opened counts as one without records: f is not called and the
    // caller's result stays empty.
    if (!store) return;
    for (int i = 0, n = recstore_getCount(store); i < n; ++i) {
        const uint8_t* record = nullptr;
        int length = recstore_getItem(store, i, &record);
        // Empty or unreadable entries are passed over without calling f. False from f ends the
        // loop with a break, not a return, so the store is still closed below.
        if (length > 0 && record && !f(std::span<const uint8_t>(record, size_t(length)))) break;
    }
    recstore_close(store);
}

}  // namespace

GuestSettings ReadGuestSettings(const std::string& program_dir) {
    GuestSettings s;
    const std::string path = JoinPath(program_dir, "pv_meeting.txt");
    // The values already in s go in as the defaults for settings the file does not have.
    s.GuestNameStem = ProfileGetString("set", "guest_name_stem", s.GuestNameStem, path);
    s.GuestPassword = ProfileGetString("set", "guest_password", s.GuestPassword, path);
    if (s.GuestNameStem.size() > kGuestStemChars) s.GuestNameStem.resize(kGuestStemChars);
    return s;
}

SavedLogins::SavedLogins(std::string program_dir) : dir_(std::move(program_dir)) {}

std::string SavedLogins::ListPath() const { return JoinPath(dir_, "user/list.dbf"); }
std::string SavedLogins::LoginPath() const { return JoinPath(dir_, "user/exp.dbf"); }

std::string SavedLogins::ToWire(const std::string& utf8) const { return Utf8ToWire(utf8); }
std::string SavedLogins::FromWire(const std::string& wire) const { return WireToUtf8(wire); }

std::vector<std::string> SavedLogins::LoadNames() const {
    std::vector<std::string> names;
    EachRecord(ListPath(), [&](std::span<const uint8_t> bytes) {
        proto::SavedUserName r;
        // An empty name is skipped like a record that does not decode. The lambda returns true in
        // both cases, so one bad record does not hide the names after it.
        if (proto::Decode(bytes, r) && !r.user_name.empty()) names.push_back(FromWire(r.user_name));
        return true;
    });
    return names;
}

bool SavedLogins::AppendName(const std::string& name) const {
    proto::SavedUserName r;
    r.user_name = ToWire(name);
    std::vector<uint8_t> bytes = proto::ToBytes(r);
    // Append comes first because opening with kRecStoreCreate starts the file anew; create is
    // tried only when the append open fails, as on the first login.
    RecStore* store = recstore_open(ListPath(), kRecStoreAppend | kRecStorePrivate);
    if (!store) store = recstore_open(ListPath(), kRecStoreCreate | kRecStorePrivate);
    if (!store) return false;
    bool ok = recstore_putItem(store, bytes.data(), bytes.size());
    recstore_close(store);
    return ok;
}

std::optional<proto::SavedLogin> SavedLogins::LoadLogin(std::string* name_utf8) const {
    std::optional<proto::SavedLogin> out;
    EachRecord(LoginPath(), [&](std::span<const uint8_t> bytes) {
        proto::SavedLogin r;
        // Decoding goes into a local record, so a first record that fails to decode leaves out
        // empty instead of half filled; later records are not tried.
        if (proto::Decode(bytes, r)) out = r;
        return false;  // only the first record counts
    });
    // Without a record the caller's string is left untouched.
    if (out && name_utf8) *name_utf8 = FromWire(out->user_name);
    return out;
}

bool SavedLogins::WriteLogin(uint32_t flags, const std::string& name_utf8,
                             const std::array<uint8_t, 16>& digest) const {
    proto::SavedLogin r;
    r.flags = flags;
    r.user_name = ToWire(name_utf8);
    r.digest = digest;
    return WriteLogin(r);
}

bool SavedLogins::WriteLogin(const proto::SavedLogin& record) const {
    std::vector<uint8_t> bytes = proto::ToBytes(record);
    // Create instead of append keeps the file at one record, the only one LoadLogin looks at.
    RecStore* store = recstore_open(LoginPath(), kRecStoreCreate | kRecStorePrivate);
    if (!store) return false;
    bool ok = recstore_putItem(store, bytes.data(), bytes.size());
    recstore_close(store);
    return ok;
}

LoginModel::LoginModel(SavedLogins store, GuestSettings guest)
    : store_(std::move(store)), guest_(std::move(guest)) {}

LoginModel::Kept LoginModel::ApplySavedLogin() {
    Kept kept;
    std::string name;
    std::optional<proto::SavedLogin> saved = store_.LoadLogin(&name);
    if (!saved) return kept;
    if (saved->flags & proto::kSavedKeepName) {
        kept.keep_name = true;
        kept.user_name = name;
    }
    // The two bits are independent. The name is handed to the window, while the digest stays in
    // the model; setting the flag is what lets Login pass with an empty password box.
    if (saved->flags & proto::kSavedAutoLogin) {
        kept.auto_login = true;
        saved_digest_ = saved->digest;
        flags_ |= proto::kDirLoginSavedDigest;
    }
    return kept;
}

LoginModel::Attempt LoginModel::Login(const std::string& user_name, const std::string& password) {
    if (user_name.empty()) return Attempt::kNameEmpty;
    // Lengths are measured after conversion, in the bytes that get sent: a name of 31 wire bytes
    // passes and one of 32 is refused. For passwords the limit is 21.
    if (store_.ToWire(user_name).size() > kUserNameLimit) return Attempt::kNameTooLong;
    // With a saved digest the password argument is neither checked nor sent.
    const bool saved = UsesSavedDigest();
    if (!saved) {
        if (password.empty()) return Attempt::kPasswordEmpty;
        if (store_.ToWire(password).size() > kPasswordLimit) return Attempt::kPasswordTooLong;
    }
    LoginInfo info;
    info.user_name = user_name;
    if (saved)
        info.saved_digest = saved_digest_;
    else
        info.password = password;
    info.flags = flags_;
    if (!sender_ || !sender_(info)) {
        // Clearing the flag makes the next attempt ask for a typed password instead of repeating
        // the digest. The file is not touched, so the kept login is applied again at the next
        // start.
        flags_ &= ~uint32_t(proto::kDirLoginSavedDigest);
        return Attempt::kSendFailed;
    }
    return Attempt::kSent;
}

LoginModel::ResultAction LoginModel::OnLoginResult(uint32_t code) {
    ResultAction a;
    switch (code) {
        case proto::kDirLoginOk: a.logged_in = true; return a;
        case proto::kDirLoginNoUser: a.message_key = "msg_usernotexist"; break;
        case proto::kDirLoginBadPassword: a.message_key = "msg_erruserorpwd"; break;
        case proto::kDirLoginDenied: a.message_key = "msg_userdenylogin"; break;
        case proto::kDirLoginTryLater: a.message_key = "msg_logerrtrylater"; break;
        case proto::kDirLoginAlreadyIn: a.message_key = "msg_userhaslogin"; break;
        case kLoginTimedOut: a.message_key = "msg_logintimeout"; break;
        // An unknown code gives an empty action and returns before the digest check below.
        default: return a;
    }
    // A saved digest the server refuses (the password changed elsewhere) would refuse every
    // later automatic login as well: it is dropped and the password asked for.
    if (UsesSavedDigest() &&
        (code == proto::kDirLoginNoUser || code == proto::kDirLoginBadPassword)) {
        // The other refusals, such as a denied login or a timeout, do not speak against the
        // password, so they leave the digest in place.
        DropSavedDigest();
        a.ask_password = true;
    }
    return a;
}

void LoginModel::DropSavedDigest() {
    flags_ &= ~uint32_t(proto::kDirLoginSavedDigest);
    saved_digest_ = {};
    // The kept name stays byte for byte, whatever code page it was written in.
    std::optional<proto::SavedLogin> saved = store_.LoadLogin();
    // The file is rewritten only if it still asks for automatic login, so a second call writes
    // nothing. The keep-name bit survives, and the name is offered again.
    if (saved && (saved->flags & proto::kSavedAutoLogin)) {
        saved->flags &= ~uint32_t(proto::kSavedAutoLogin);
        saved->digest = {};
        store_.WriteLogin(*saved);
    }
}

void LoginModel::SaveLoginInfo(const std::string& combo_text,
                               const std::vector<std::string>& items, bool keep_name,
                               bool auto_login, const std::string& password) {
    // The comparison is exact, so "Ann" and "ann" become two entries, while a name already offered
    // is not appended again.
    if (std::find(items.begin(), items.end(), combo_text) == items.end())
        store_.AppendName(combo_text);
    if (UsesSavedDigest()) return;  // an automatic login leaves the kept login as it was
    uint32_t flags = 0;
    std::array<uint8_t, 16> digest{};
    if (keep_name) flags |= proto::kSavedKeepName;
    if (auto_login) {
        flags |= proto::kSavedAutoLogin;
        // The digest is taken over the password's wire bytes, not its UTF-8 form, and only when
        // automatic login is wanted.
        std::string wire = store_.ToWire(password);
        Md5Digest(wire.data(), wire.size(), digest.data());
    }
    store_.WriteLogin(flags, keep_name ? combo_text : std::string(), digest);
}

void LoginModel::OnPasswordEdited() {
    // Only the memory is changed here; the file keeps its digest until a successful login rewrites
    // it. DropSavedDigest changes both.
    flags_ &= ~uint32_t(proto::kDirLoginSavedDigest);
    saved_digest_ = {};
}

void LoginModel::OnAutoLoginOff() { DropSavedDigest(); }

std::pair<std::string, std::string> LoginModel::NextGuest() {
    // The name uses the counter before it advances: with the stem "desk" the first call gives
    // desk1, the twentieth desk20, and the next desk1 again.
    std::pair<std::string, std::string> out{guest_.GuestNameStem + std::to_string(guest_counter_),
                                            guest_.GuestPassword};
    guest_counter_ = guest_counter_ >= kGuestCount ? 1 : guest_counter_ + 1;
    return out;
}

}  // namespace dirclient
