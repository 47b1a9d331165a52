/*
 * Turns widget values into files, requests and display texts. The options and the close prompt
 * share the [set] section of one settings file, so the tipclose that either writes is what the
 * options window loads next. The password change takes two steps: Submit checks and sends the
 * passwords and keeps the new one in wire form, and OnResult later uses that kept text to renew
 * the saved login's digest. The about text and the user details are plain conversions that write
 * nothing.
 */
#include "dirclient/forms/smalldlg/smalldlgmodel.h"

#include "common/md5.h"
#include "platform/paths.h"
#include "platform/profile.h"

namespace dirclient {

namespace {

constexpr size_t kPasswordMinChars = 4;  // "3 characters or fewer" is refused
constexpr size_t kUserNameShown = 34;
constexpr size_t kDisplayNameShown = 28;

std::string SettingsPath(const std::string& program_dir) {
    return JoinPath(program_dir, "pv_meeting.txt");
}

// UTF-8 bytes after the first of a character have the form 10xxxxxx. Counting only the other bytes
// therefore counts code points.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first `chars` code points of a UTF-8 text.
std::string FirstChars(const std::string& utf8, size_t chars) {
    size_t i = 0, n = 0;
    while (i < utf8.size()) {
        if (!IsContinuation(utf8[i])) {
            // Stops at the first byte of the character after the last one wanted, so a kept
            // character is never split. With "aéb" and chars 2, n reaches 2 at the first byte of
            // é, its second byte still passes, and the loop ends at b with i = 3.
            if (n == chars) break;
            ++n;
        }
        ++i;
    }
    return utf8.substr(0, i);
}

}  // namespace

size_t TextChars(const std::string& utf8) {
    size_t n = 0;
    for (char c : utf8)
        if (!IsContinuation(c)) ++n;
    return n;
}

// ---- Options ----

OptionValues LoadOptionValues(const std::string& program_dir, int lang_index) {
    OptionValues v;
    SavedLogins store(program_dir);
    if (std::optional<proto::SavedLogin> saved = store.LoadLogin()) {
        v.has_saved_login = true;
        v.auto_login = saved->flags & proto::kSavedAutoLogin;
    }
    v.language = lang_index;
    v.tips_exit = ProfileGetInt("set", "tipclose", 1, SettingsPath(program_dir)) != 0;
    return v;
}

bool ApplyOptionValues(const std::string& program_dir, const OptionValues& chosen) {
    bool ok = true;
    SavedLogins store(program_dir);
    if (std::optional<proto::SavedLogin> saved = store.LoadLogin()) {
        if (!chosen.auto_login) {
            // The digest stands for the password only while automatic login uses it.
            saved->flags &= ~uint32_t(proto::kSavedAutoLogin);
            saved->digest = {};
        }
        ok = store.WriteLogin(*saved) && ok;
    }
    const std::string path = SettingsPath(program_dir);
    // Each write stands to the left of "&& ok", so an earlier failure doesn't skip the later ones.
    // A false result can thus mean that some settings were stored.
    ok = ProfileWriteString("set", "language", std::to_string(chosen.language).c_str(), path) && ok;
    ok = ProfileWriteString("set", "tipclose", chosen.tips_exit ? "1" : "0", path) && ok;
    return ok;
}

// ---- Close prompt ----

int ApplyCloseAnswer(const std::string& program_dir, bool to_tray, bool always_ask) {
    const std::string path = SettingsPath(program_dir);
    ProfileWriteString("set", "tipclose", always_ask ? "1" : "0", path);
    ProfileWriteString("set", "closetray", to_tray ? "1" : "0", path);
    return to_tray ? 0 : 1;
}

// ---- About ----

std::string AboutText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // The length test comes before text[i + 1] is read; a backslash at the very end is copied
        // as it is.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += " \n";
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// ---- User details ----

UserDetails MakeUserDetails(const UserRecord& user, const DepartRecord* depart) {
    UserDetails d;
    d.user_name = FirstChars(user.user_name, kUserNameShown);
    d.nick_num = FirstChars(user.display_name, kDisplayNameShown) + " " + std::to_string(user.id);
    if (depart) d.depart = depart->name;
    // Keeps a value only if the list has an entry for it: with count 3, role 2 stays 2 and role 3
    // becomes -1. The level list has one entry, so only 0 fits.
    auto pick = [](uint8_t value, int count) { return value < count ? int(value) : -1; };
    d.sex = pick(user.sex, 2);
    d.state = pick(user.state, 2);
    d.role = pick(user.role, 3);
    d.level = pick(user.level, 1);
    d.phone = user.phone;
    d.email = user.email;
    d.description = user.description;
    return d;
}

// ---- Password change ----

ChgPswModel::ChgPswModel(uint32_t user_id, WireText to_wire, Sender sender, SavedLogins store)
    : user_id_(user_id), to_wire_(std::move(to_wire)), sender_(std::move(sender)),
      store_(std::move(store)) {}

// The checks run in order and the first that fails names the message. Lengths and equality are
// judged on the UTF-8 input, before conversion.
const char* ChgPswModel::Submit(const std::string& old_pw, const std::string& new1,
                                const std::string& new2) {
    if (TextChars(old_pw) < kPasswordMinChars) return "msg_oripwdlength";
    if (TextChars(new1) < kPasswordMinChars) return "msg_curpwdlength";
    if (new1 != new2) return "msg_pwdcomfirm";
    if (old_pw == new1) return "msg_samepwd";
    proto::ChangePasswordRequest r;
    r.user_id = user_id_;
    r.old_password = to_wire_ ? to_wire_(old_pw) : old_pw;
    r.new_password = to_wire_ ? to_wire_(new1) : new1;
    // A cut password would be stored as something the user never typed.
    const size_t limit = proto::kDirPasswordField - 1;
    // Measured in bytes after conversion, since the field holds wire text and one character may
    // take several bytes.
    if (r.old_password.size() > limit || r.new_password.size() > limit) return "msg_pwdtoolong";
    if (!sender_ || !sender_(r)) return nullptr;  // no link: nothing to show, the user may retry
    // Reached only once the sender took the request, so a refused or unsent attempt leaves the
    // earlier text in place.
    pending_new_ = r.new_password;
    ++sent_;
    return nullptr;
}

bool ChgPswModel::OnResult(uint32_t result) {
    // Another result leaves both the kept text and the saved login untouched, and the user can
    // submit again.
    if (result != proto::kChangePasswordDone) return false;
    // The automatic login keeps working with the new password.
    std::optional<proto::SavedLogin> saved = store_.LoadLogin();
    // Without the automatic flag the record is left alone. The digest is taken over the wire text,
    // not the UTF-8 input.
    if (saved && (saved->flags & proto::kSavedAutoLogin) && !pending_new_.empty()) {
        Md5Digest(pending_new_.data(), pending_new_.size(), saved->digest.data());
        store_.WriteLogin(*saved);
    }
    return true;
}

}  // namespace dirclient
