// The small windows' logic without widgets: the options and the close prompt (their writes to
// pv_meeting.txt and the saved login), the about text, the user details' values and the
// password change (its checks, its request and its answer).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dirclient/core/dirrecords.h"
#include "dirclient/forms/login/loginmodel.h"
#include "proto/directory.h"

namespace dirclient {

// A UTF-8 text in the wire code page.
using WireText = std::function<std::string(const std::string&)>;

// Characters (code points) of a UTF-8 text.
size_t TextChars(const std::string& utf8);

// ---- Options (optionFrm) ----

struct OptionValues {
    bool has_saved_login = false;  // user/exp.dbf holds a whole first record
    bool auto_login = false;       // its automatic-login flag
    int language = 0;
    bool tips_exit = true;         // tipclose of [set] is not 0
};

// FormCreate: what the window shows.
OptionValues LoadOptionValues(const std::string& program_dir, int lang_index);

// btnokClick: rewrites the saved login (an unchecked box clears the automatic flag and the
// digest with it; a checked box keeps what the record had, and never sets a flag it did not
// have), then writes language and tipclose. False when a write failed.
bool ApplyOptionValues(const std::string& program_dir, const OptionValues& chosen);

// ---- Close prompt (qtipsFrm) ----

// btn_okClick: 0 to the tray, 1 exit; writes tipclose (the always-ask box) and closetray.
int ApplyCloseAnswer(const std::string& program_dir, bool to_tray, bool always_ask);

// ---- About (aboutFrm) ----

// Every backslash followed by "n" becomes a blank and a line break.
std::string AboutText(const std::string& text);

// ---- User details (pvUInfoFrm) ----

struct UserDetails {
    std::string user_name;      // at most 34 characters
    std::string nick_num;       // display name (at most 28 characters), a blank, the id
    std::string depart;         // empty without a department
    int sex = 0, state = 0, role = 0, level = 0;  // list selections (-1: none fits)
    std::string phone, email, description;
};
UserDetails MakeUserDetails(const UserRecord& user, const DepartRecord* depart);

// ---- Password change (chgpswFrm) ----

class ChgPswModel {
public:
    using Sender = std::function<bool(const proto::ChangePasswordRequest&)>;

    // store: the saved login whose digest follows a successful change.
    ChgPswModel(uint32_t user_id, WireText to_wire, Sender sender, SavedLogins store);

    // btnokClick: null when the request went out (the window waits), else the message key.
    // Passwords longer than their field in the wire code page are refused, never cut.
    const char* Submit(const std::string& old_pw, const std::string& new1,
                       const std::string& new2);

    // WMPasswordResult: true closes the window (done); false shows "msg_oripwderr".
    bool OnResult(uint32_t result);

    size_t sent_count() const { return sent_; }

private:
    uint32_t user_id_;
    WireText to_wire_;
    Sender sender_;
    SavedLogins store_;
    std::string pending_new_;  // wire text of the new password last sent
    size_t sent_ = 0;
};

}  // namespace dirclient
