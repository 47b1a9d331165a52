// The login window's logic without widgets: the saved logins of user/list.dbf and
// user/exp.dbf, the checks before a login is sent, the window's DirLoginFlags and saved digest,
// the answer to each login result, and the guest entry.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dirclient/core/dirservice.h"
#include "proto/savedlogin.h"

namespace dirclient {

// The guest entry's settings (pv_meeting.txt [set]).
struct GuestSettings {
    std::string GuestNameStem = "desk";
    std::string GuestPassword = "tour";
};
GuestSettings ReadGuestSettings(const std::string& program_dir);

// Longest user name and password in the wire code page; a longer text is refused, never cut.
constexpr size_t kUserNameLimit = proto::kDirLoginNameChars;         // 31
constexpr size_t kPasswordLimit = proto::kDirPasswordField - 1;      // 21

// The two record files. Texts are handed in and out in UTF-8; the files keep the wire code page.
// Records that do not decode are skipped; the files are the owner's only.
class SavedLogins {
public:
    explicit SavedLogins(std::string program_dir);

    std::string ListPath() const;
    std::string LoginPath() const;

    // Every decodable name of user/list.dbf in file order (none when the file is missing).
    std::vector<std::string> LoadNames() const;
    // Appends a name; false when the file cannot be opened or created.
    bool AppendName(const std::string& name) const;
    // The first record of user/exp.dbf when it decodes.
    std::optional<proto::SavedLogin> LoadLogin(std::string* name_utf8 = nullptr) const;
    // Replaces user/exp.dbf with this one record (name in UTF-8).
    bool WriteLogin(uint32_t flags, const std::string& name_utf8,
                    const std::array<uint8_t, 16>& digest) const;
    // Replaces user/exp.dbf with this record as it stands.
    bool WriteLogin(const proto::SavedLogin& record) const;

    std::string ToWire(const std::string& utf8) const;
    std::string FromWire(const std::string& wire) const;

private:
    std::string dir_;
};

class LoginModel {
public:
    using Sender = std::function<bool(const LoginInfo&)>;

    LoginModel(SavedLogins store, GuestSettings guest);

    void SetSender(Sender sender) { sender_ = std::move(sender); }

    // FormCreate: the names offered by the combo box.
    std::vector<std::string> OfferedNames() const { return store_.LoadNames(); }

    // FormShow: what the kept login asks for.
    struct Kept {
        bool keep_name = false;
        bool auto_login = false;
        std::string user_name;
    };
    Kept ApplySavedLogin();

    enum class Attempt {
        kSent,              // waiting for the result
        kNameEmpty,         // "msg_usernameempty"
        kNameTooLong,       // "msg_usernametoolong"
        kPasswordEmpty,     // "msg_pwdempty"
        kPasswordTooLong,   // "msg_pwdtoolong"
        kSendFailed,        // no message; the automatic flag was cleared
    };
    // The login button (also Enter in the password box and the automatic login).
    Attempt Login(const std::string& user_name, const std::string& password);

    // What the window does for a WM_LOGIN_RESULT code 0 to 6.
    struct ResultAction {
        bool logged_in = false;
        const char* message_key = nullptr;  // the box to show, or none
        bool ask_password = false;          // the saved digest was dropped: focus the password
    };
    ResultAction OnLoginResult(uint32_t code);

    // SaveLoginInfo after a successful login: the combo box's text and items, both check boxes
    // and the password box's text.
    void SaveLoginInfo(const std::string& combo_text, const std::vector<std::string>& items,
                       bool keep_name, bool auto_login, const std::string& password);

    // The password box was edited: the saved digest no longer stands for what the box shows.
    void OnPasswordEdited();
    // Automatic login was turned off: the digest leaves the file too.
    void OnAutoLoginOff();

    // The guest entry: {user name, password}; the counter runs 1 to 20 and starts again.
    std::pair<std::string, std::string> NextGuest();

    uint32_t flags() const { return flags_; }
    bool UsesSavedDigest() const { return flags_ & proto::kDirLoginSavedDigest; }
    int guest_counter() const { return guest_counter_; }
    const SavedLogins& store() const { return store_; }

private:
    void DropSavedDigest();

    SavedLogins store_;
    GuestSettings guest_;
    Sender sender_;
    uint32_t flags_ = proto::kDirLoginWindow;
    std::array<uint8_t, 16> saved_digest_{};
    int guest_counter_ = 1;
};

}  // namespace dirclient
