// The login window's logic: the saved-login record files, the checks before a login goes out,
// the automatic login's digest and the answer to each result.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/md5.h"
#include "common/recstore.h"
#include "dirclient/forms/login/loginmodel.h"
#include "proto/codec.h"
#include "proto/savedlogin.h"
#include "tests/support/wirecodepage.h"

using namespace dirclient;
namespace fs = std::filesystem;

namespace {

class Dir {
public:
    Dir() {
        char tmpl[] = "/tmp/loginmodel_XXXXXX";
        path_ = mkdtemp(tmpl);
        fs::create_directory(path_ + "/user");
    }
    ~Dir() { fs::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::array<uint8_t, 16> Md5Of(const std::string& text) {
    std::array<uint8_t, 16> d{};
    Md5Digest(text.data(), text.size(), d.data());
    return d;
}

// Writes records as they stand into a record file.
void WriteRecords(const std::string& path, const std::vector<std::vector<uint8_t>>& records) {
    RecStore* s = recstore_open(path, kRecStoreCreate);
    ASSERT_TRUE(s);
    for (const auto& r : records) ASSERT_TRUE(recstore_putItem(s, r.data(), r.size()));
    recstore_close(s);
}

std::vector<uint8_t> LoginBytes(uint32_t flags, const std::string& name,
                                const std::array<uint8_t, 16>& digest) {
    proto::SavedLogin r;
    r.flags = flags;
    r.user_name = name;
    r.digest = digest;
    return proto::ToBytes(r);
}

struct Sent {
    std::vector<LoginInfo> infos;
    bool accept = true;
    LoginModel::Sender Sender() {
        return [this](const LoginInfo& i) {
            infos.push_back(i);
            return accept;
        };
    }
};

}  // namespace

TEST(SavedLoginRecords, GoldenBytesAndRefusals) {
    proto::SavedLogin r;
    r.flags = proto::kSavedKeepName | proto::kSavedAutoLogin;
    r.user_name = "ann";
    r.digest = Md5Of("ann1");
    std::vector<uint8_t> b = proto::ToBytes(r);
    ASSERT_EQ(b.size(), 216u);
    EXPECT_EQ(b[0], 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[4])), "ann");
    EXPECT_EQ(0, memcmp(&b[68], r.digest.data(), 16));
    for (size_t i = 84; i < 216; ++i) ASSERT_EQ(b[i], 0) << i;

    proto::SavedLogin back;
    ASSERT_TRUE(proto::Decode(b, back));
    EXPECT_EQ(back.user_name, "ann");
    EXPECT_EQ(back.digest, r.digest);

    // Fields the flags do not announce are neither written nor read.
    r.flags = 0;
    b = proto::ToBytes(r);
    for (size_t i = 4; i < 216; ++i) ASSERT_EQ(b[i], 0) << i;
    std::vector<uint8_t> stray = LoginBytes(3, "zed", Md5Of("x"));
    stray[0] = 0;
    ASSERT_TRUE(proto::Decode(stray, back));
    EXPECT_EQ(back.user_name, "");
    EXPECT_EQ(back.digest, (std::array<uint8_t, 16>{}));

    // One byte short or long, and a name without its NUL, are refused.
    std::vector<uint8_t> good = LoginBytes(1, "ann", {});
    EXPECT_FALSE(proto::Decode(std::span(good).first(215), back));
    good.push_back(0);
    EXPECT_FALSE(proto::Decode(good, back));
    std::vector<uint8_t> garbled = LoginBytes(1, "", {});
    std::fill(garbled.begin() + 4, garbled.begin() + 68, 'a');
    EXPECT_FALSE(proto::Decode(garbled, back));

    proto::SavedUserName n;
    n.user_name = std::string(80, 'q');  // cut to 63
    std::vector<uint8_t> nb = proto::ToBytes(n);
    ASSERT_EQ(nb.size(), 68u);
    proto::SavedUserName nback;
    ASSERT_TRUE(proto::Decode(nb, nback));
    EXPECT_EQ(nback.user_name, std::string(63, 'q'));
    EXPECT_FALSE(proto::Decode(std::span(nb).first(67), nback));
    std::fill(nb.begin() + 4, nb.end(), 'q');
    EXPECT_FALSE(proto::Decode(nb, nback));
}

// What the window offers and applies from files in every state.
TEST(SavedLogins, MissingShortAndGarbledFilesAreIgnored) {
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> list;
        std::vector<std::vector<uint8_t>> exp;
        std::vector<std::string> names;
        bool keep;
        bool automatic;
    };
    proto::SavedUserName ann{"ann"}, bob{"bob"};
    std::vector<uint8_t> garbled_name = proto::ToBytes(ann);
    std::fill(garbled_name.begin() + 4, garbled_name.end(), 'x');
    const std::vector<Case> cases = {
        {"missing", {}, {}, {}, false, false},
        {"good", {proto::ToBytes(ann), proto::ToBytes(bob)}, {LoginBytes(3, "bob", Md5Of("b"))},
         {"ann", "bob"}, true, true},
        {"short records",
         {std::vector<uint8_t>(10, 1), proto::ToBytes(bob)},
         {std::vector<uint8_t>(100, 3)}, {"bob"}, false, false},
        {"garbled", {garbled_name, proto::ToBytes(ann)}, {[] {
             auto b = LoginBytes(3, "", {});
             std::fill(b.begin() + 4, b.begin() + 68, 'y');
             return b;
         }()},
         {"ann"}, false, false},
        {"name only", {}, {LoginBytes(1, "carl", {})}, {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dir dir;
        SavedLogins store(dir.path());
        if (!c.list.empty()) WriteRecords(store.ListPath(), c.list);
        if (!c.exp.empty()) WriteRecords(store.LoginPath(), c.exp);
        LoginModel model(store, {});
        EXPECT_EQ(model.OfferedNames(), c.names);
        LoginModel::Kept kept = model.ApplySavedLogin();
        EXPECT_EQ(kept.keep_name, c.keep);
        EXPECT_EQ(kept.auto_login, c.automatic);
        EXPECT_EQ(model.UsesSavedDigest(), c.automatic);
    }
    // A file that is not a record file at all.
    Dir dir;
    SavedLogins store(dir.path());
    std::ofstream(store.LoginPath()) << "KREC garbage";
    std::ofstream(store.ListPath()) << std::string(3, '\0');
    LoginModel model(store, {});
    EXPECT_TRUE(model.OfferedNames().empty());
    EXPECT_FALSE(model.ApplySavedLogin().auto_login);
}

TEST(LoginModel, ChecksBeforeSending) {
    Dir dir;
    LoginModel model(SavedLogins(dir.path()), {});
    Sent sent;
    model.SetSender(sent.Sender());
    using A = LoginModel::Attempt;
    EXPECT_EQ(model.Login("", "pw"), A::kNameEmpty);
    EXPECT_EQ(model.Login("ann", ""), A::kPasswordEmpty);
    EXPECT_EQ(model.Login(std::string(32, 'a'), "pw"), A::kNameTooLong);
    EXPECT_EQ(model.Login("ann", std::string(22, 'p')), A::kPasswordTooLong);
    // The limits are bytes of the wire code page: 16 CJK characters are 32 bytes in code page
    // 936 (48 in UTF-8), 15 are 30.
    ScopedWireCodePage chinese(kCodePageSimplifiedChinese);
    Dir cjk_dir;
    LoginModel cjk(SavedLogins(cjk_dir.path()), {});
    cjk.SetSender(sent.Sender());
    std::string fifteen, sixteen;
    for (int i = 0; i < 15; ++i) fifteen += "\xe5\x90\x8d";  // 名
    sixteen = fifteen + "\xe5\x90\x8d";
    EXPECT_EQ(cjk.Login(sixteen, "pw"), A::kNameTooLong);
    EXPECT_TRUE(sent.infos.empty());
    EXPECT_EQ(cjk.Login(fifteen, "pw"), A::kSent);
    EXPECT_EQ(model.Login(std::string(31, 'a'), std::string(21, 'p')), A::kSent);
    ASSERT_EQ(sent.infos.size(), 2u);
    EXPECT_EQ(sent.infos[1].password, std::string(21, 'p'));
    EXPECT_EQ(sent.infos[1].flags, uint32_t(proto::kDirLoginWindow));
}

TEST(LoginModel, AutomaticLoginAndItsDigest) {
    Dir dir;
    SavedLogins store(dir.path());
    const auto digest = Md5Of("ann1");
    WriteRecords(store.LoginPath(), {LoginBytes(3, "ann", digest)});

    // Sent with flag 1 and the saved digest; the empty password box is not looked at.
    {
        LoginModel model(store, {});
        Sent sent;
        model.SetSender(sent.Sender());
        ASSERT_TRUE(model.ApplySavedLogin().auto_login);
        ASSERT_EQ(model.Login("ann", ""), LoginModel::Attempt::kSent);
        EXPECT_EQ(sent.infos[0].flags, uint32_t(proto::kDirLoginWindow | proto::kDirLoginSavedDigest));
        EXPECT_EQ(sent.infos[0].saved_digest, digest);
        // Results 3 to 6 keep the flag and the digest (the next click sends it again).
        for (uint32_t code : {3u, 4u, 5u, 6u}) {
            auto a = model.OnLoginResult(code);
            EXPECT_FALSE(a.ask_password);
            EXPECT_TRUE(model.UsesSavedDigest()) << code;
        }
        EXPECT_STREQ(model.OnLoginResult(kLoginTimedOut).message_key, "msg_logintimeout");
        EXPECT_EQ(store.LoadLogin()->flags, 3u);
        // The login succeeds: the file stays as it was.
        EXPECT_TRUE(model.OnLoginResult(0).logged_in);
        model.SaveLoginInfo("ann", {"ann"}, false, false, "");
        EXPECT_EQ(store.LoadLogin()->flags, 3u);
        EXPECT_EQ(store.LoadLogin()->digest, digest);
    }
    // A refused digest (results 1 and 2) leaves the file and asks for the password.
    for (uint32_t code : {1u, 2u}) {
        WriteRecords(store.LoginPath(), {LoginBytes(3, "ann", digest)});
        LoginModel model(store, {});
        Sent sent;
        model.SetSender(sent.Sender());
        model.ApplySavedLogin();
        model.Login("ann", "");
        auto a = model.OnLoginResult(code);
        EXPECT_TRUE(a.ask_password);
        EXPECT_NE(a.message_key, nullptr);
        EXPECT_FALSE(model.UsesSavedDigest());
        auto saved = store.LoadLogin();
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->flags, uint32_t(proto::kSavedKeepName));
        EXPECT_EQ(saved->user_name, "ann");
        EXPECT_EQ(saved->digest, (std::array<uint8_t, 16>{}));
        // The next click needs a typed password.
        EXPECT_EQ(model.Login("ann", ""), LoginModel::Attempt::kPasswordEmpty);
    }
    // A typed login that is refused keeps nothing away.
    {
        LoginModel model(store, {});
        auto a = model.OnLoginResult(2);
        EXPECT_FALSE(a.ask_password);
        EXPECT_STREQ(a.message_key, "msg_erruserorpwd");
    }
    // A refused send clears flag 1 without a message.
    {
        WriteRecords(store.LoginPath(), {LoginBytes(3, "ann", digest)});
        LoginModel model(store, {});
        Sent sent;
        sent.accept = false;
        model.SetSender(sent.Sender());
        model.ApplySavedLogin();
        EXPECT_EQ(model.Login("ann", ""), LoginModel::Attempt::kSendFailed);
        EXPECT_FALSE(model.UsesSavedDigest());
    }
    // Editing the password box or turning automatic login off drops the digest; turning it off
    // also takes it out of the file.
    {
        WriteRecords(store.LoginPath(), {LoginBytes(3, "ann", digest)});
        LoginModel model(store, {});
        model.ApplySavedLogin();
        model.OnPasswordEdited();
        EXPECT_FALSE(model.UsesSavedDigest());
        EXPECT_EQ(store.LoadLogin()->flags, 3u);
        model.OnAutoLoginOff();
        EXPECT_EQ(store.LoadLogin()->flags, 1u);
        EXPECT_EQ(store.LoadLogin()->digest, (std::array<uint8_t, 16>{}));
    }
}

// The files follow the machine's code page. A digest kept under another one stands for other
// password bytes: the server refuses it like a wrong password and it is dropped; everything
// else in the files stays byte for byte.
TEST(LoginModel, ALoginKeptUnderAnotherCodePageLosesOnlyItsDigest) {
    Dir dir;
    SavedLogins store(dir.path());
    const std::string name = "张三", password = "密码";
    auto file = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    {
        ScopedWireCodePage big5(kCodePageTraditionalChinese);
        LoginModel model(store, {});
        model.SaveLoginInfo(name, {}, true, true, password);
    }
    const std::string big5_name = Utf8ToCodePage(name, kCodePageTraditionalChinese);
    const auto big5_digest = Md5Of(Utf8ToCodePage(password, kCodePageTraditionalChinese));
    ASSERT_EQ(store.LoadLogin()->user_name, big5_name);
    ASSERT_EQ(store.LoadLogin()->digest, big5_digest);
    const std::string list_before = file(store.ListPath());

    ScopedWireCodePage gb(kCodePageSimplifiedChinese);
    LoginModel model(store, {});
    Sent sent;
    model.SetSender(sent.Sender());
    const LoginModel::Kept kept = model.ApplySavedLogin();
    ASSERT_TRUE(kept.auto_login);
    ASSERT_EQ(model.Login(kept.user_name, ""), LoginModel::Attempt::kSent);
    EXPECT_EQ(sent.infos[0].saved_digest, big5_digest);
    const auto refused = model.OnLoginResult(proto::kDirLoginBadPassword);
    EXPECT_STREQ(refused.message_key, "msg_erruserorpwd");
    EXPECT_TRUE(refused.ask_password);
    auto saved = store.LoadLogin();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->flags, uint32_t(proto::kSavedKeepName));
    EXPECT_EQ(saved->user_name, big5_name);
    EXPECT_EQ(saved->digest, (std::array<uint8_t, 16>{}));
    EXPECT_EQ(file(store.ListPath()), list_before);

    // Typed again, the login is kept in the machine's code page.
    ASSERT_EQ(model.Login(name, password), LoginModel::Attempt::kSent);
    ASSERT_TRUE(model.OnLoginResult(proto::kDirLoginOk).logged_in);
    model.SaveLoginInfo(name, model.OfferedNames(), true, true, password);
    saved = store.LoadLogin();
    EXPECT_EQ(saved->user_name, Utf8ToCodePage(name, kCodePageSimplifiedChinese));
    EXPECT_EQ(saved->digest, Md5Of(Utf8ToCodePage(password, kCodePageSimplifiedChinese)));
}

TEST(LoginModel, SaveLoginInfoRewritesTheFilesPrivately) {
    Dir dir;
    SavedLogins store(dir.path());
    LoginModel model(store, {});
    Sent sent;
    model.SetSender(sent.Sender());

    model.SaveLoginInfo("ann", {}, true, true, "ann1");
    auto saved = store.LoadLogin();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->flags, 3u);
    EXPECT_EQ(saved->user_name, "ann");
    EXPECT_EQ(saved->digest, Md5Of("ann1"));
    EXPECT_EQ(store.LoadNames(), std::vector<std::string>{"ann"});
    // A name already offered is not appended again.
    model.SaveLoginInfo("ann", {"ann"}, false, false, "ann1");
    EXPECT_EQ(store.LoadNames(), std::vector<std::string>{"ann"});
    saved = store.LoadLogin();
    EXPECT_EQ(saved->flags, 0u);
    EXPECT_EQ(saved->user_name, "");

    for (const std::string& path : {store.ListPath(), store.LoginPath()}) {
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    }
    // No user folder: nothing is kept, nothing fails.
    Dir bare;
    fs::remove(bare.path() + "/user");
    LoginModel none(SavedLogins(bare.path()), {});
    none.SaveLoginInfo("ann", {}, true, true, "x");
    EXPECT_FALSE(fs::exists(bare.path() + "/user"));
}

TEST(LoginModel, GuestEntryCountsOneToTwenty) {
    Dir dir;
    std::ofstream(dir.path() + "/pv_meeting.txt")
        << "[set]\nguest_name_stem=visit\nguest_password=come\n";
    LoginModel model(SavedLogins(dir.path()), ReadGuestSettings(dir.path()));
    std::vector<std::string> names;
    for (int i = 0; i < 21; ++i) {
        auto [name, password] = model.NextGuest();
        EXPECT_EQ(password, "come");
        names.push_back(name);
    }
    EXPECT_EQ(names[0], "visit1");
    EXPECT_EQ(names[19], "visit20");
    EXPECT_EQ(names[20], "visit1");
    // Without the settings: two four-letter words of our own.
    GuestSettings d = ReadGuestSettings("/nonexistent");
    EXPECT_EQ(d.GuestNameStem.size(), 4u);
    EXPECT_EQ(d.GuestPassword.size(), 4u);
}
