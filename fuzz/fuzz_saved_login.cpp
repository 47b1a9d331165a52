// The login window's saved-login files read back: the record file reader and the two record
// decoders behind the offered names and the kept login. The first byte picks the file
// (bit 0: user/list.dbf, else user/exp.dbf) and the code page; the rest is the file's bytes.
// Invariants: nothing crashes, a decoded name stays within its field, an automatic login only
// comes with a digest read from the file.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "common/codepage.h"
#include "dirclient/forms/login/loginmodel.h"
#include "fuzz/support/scratchdir.h"
#include "proto/savedlogin.h"

using namespace dirclient;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = [] {
        std::string d = FuzzScratchDir("saved_login");
        std::filesystem::create_directory(d + "/user");
        return d;
    }();
    if (size < 1) return 0;
    const bool list = data[0] & 1;
    static const int kCodePages[] = {kCodePageSimplifiedChinese, kCodePageTraditionalChinese,
                                     kCodePageWestern};
    SetWireCodePage(kCodePages[(data[0] >> 1) % 3]);
    std::span<const uint8_t> rest(data + 1, size - 1);

    // The decoders on the bytes as one record.
    proto::SavedLogin login;
    if (proto::Decode(rest, login) && login.user_name.size() > proto::kSavedNameChars) std::abort();
    proto::SavedUserName name;
    if (proto::Decode(rest, name) && name.user_name.size() > proto::kSavedNameChars) std::abort();

    // The same bytes as a record file.
    SavedLogins store(dir);
    std::filesystem::remove(store.ListPath());
    std::filesystem::remove(store.LoginPath());
    {
        std::ofstream out(list ? store.ListPath() : store.LoginPath(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(rest.data()), std::streamsize(rest.size()));
    }
    LoginModel model(store, {});
    for (const std::string& n : model.OfferedNames())
        if (n.empty() || n.size() > 4 * proto::kSavedNameChars) std::abort();
    LoginModel::Kept kept = model.ApplySavedLogin();
    if (kept.auto_login != model.UsesSavedDigest()) std::abort();
    if (list && (kept.auto_login || kept.keep_name)) std::abort();
    return 0;
}
