/*
 * Validates the registration boxes, turns them into a request in the wire code page and maps the
 * server's result to a message. Register runs Check first and calls Build only when it passes,
 * which matters because Build copies the password uncut and relies on Check for its length. Texts
 * stay UTF-8 until they are converted through to_wire_; without that callback they go out
 * unchanged.
 */
#include "dirclient/forms/reg/regmodel.h"

#include "common/dirutil.h"

namespace dirclient {

namespace {

constexpr size_t kAdminPasswordMinChars = 4;

// Counts code points by skipping continuation bytes (10xxxxxx): "é1" is three bytes but two
// characters.
size_t Chars(const std::string& utf8) {
    size_t n = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

std::string RegModel::CutToWire(const std::string& utf8, size_t bytes) const {
    std::string text = utf8;
    for (;;) {
        // The limit applies to the converted text, and cutting converted bytes could split a
        // character, so the UTF-8 source is shortened instead. With a limit of 4 and two-byte wire
        // characters, three characters give 6 bytes, one is dropped, and the remaining two fit.
        std::string wire = to_wire_ ? to_wire_(text) : text;
        if (wire.size() <= bytes) return wire;
        // Drop the last whole character and convert again.
        size_t end = text.size();
        while (end > 0 && (static_cast<unsigned char>(text[end - 1]) & 0xC0) == 0x80) --end;
        text.resize(end > 0 ? end - 1 : 0);
    }
}

const char* RegModel::Check(const RegFields& f) const {
    // The order decides which message appears when several boxes are wrong, as only the first
    // failure is reported.
    if (f.admin.empty()) return "msg_adminuserempty";
    if (Chars(f.pwd) < kAdminPasswordMinChars) return "msg_adminpwdlen";
    if (f.pwd != f.pwd2) return "msg_pwdcomfirm";
    if (f.orgname.empty()) return "msg_companynameempty";
    if (!IsPhoneText(f.phone)) return "msg_companyphoneerr";
    if (!IsEmailText(f.email)) return "msg_companyemailerr";
    if (f.contact.empty()) return "msg_companycontacterr";
    // A cut password would register an account nobody can log in to.
    const std::string wire_pwd = to_wire_ ? to_wire_(f.pwd) : f.pwd;
    if (wire_pwd.size() > proto::kDirPasswordField - 1) return "msg_pwdtoolong";
    // The login window sends at most this many bytes of a name; a longer administrator name
    // would register an account nobody can log in to.
    const std::string wire_admin = to_wire_ ? to_wire_(f.admin) : f.admin;
    if (wire_admin.size() > proto::kDirLoginNameChars) return "msg_usernametoolong";
    return nullptr;
}

proto::RegisterCompanyRequest RegModel::Build(const RegFields& f) const {
    proto::RegisterCompanyRequest r;
    r.company_name = CutToWire(f.orgname, proto::kDirCompanyNameField - 1);
    r.admin_name = CutToWire(f.admin, proto::kDirUserNameField - 1);
    r.admin_password = to_wire_ ? to_wire_(f.pwd) : f.pwd;
    r.address = CutToWire(f.addr, proto::kDirAddressField - 1);
    r.contact = CutToWire(f.contact, proto::kDirDisplayNameField - 1);
    r.phone = CutToWire(f.phone, proto::kDirPhoneField - 1);
    r.email = CutToWire(f.email, proto::kDirEmailField - 1);
    return r;
}

const char* RegModel::Register(const RegFields& f) {
    if (const char* key = Check(f)) return key;
    // A null return does not tell a sent request from a failed one; only sent_ does, as it grows
    // just when the sender reports success.
    if (sender_ && sender_(Build(f))) ++sent_;
    return nullptr;
}

RegModel::Answer RegModel::OnResult(uint32_t result) {
    switch (result) {
        case proto::kRegisterCompanyNameExists: return {"msg_cmpnameexist", false};
        case proto::kRegisterAdminNameExists: return {"msg_adminnameexist", false};
        default: return {"msg_regsuccess", true};
    }
}

}  // namespace dirclient
