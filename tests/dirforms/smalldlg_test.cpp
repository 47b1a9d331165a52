// The small windows' logic: the options' and the close prompt's writes to pv_meeting.txt and the
// saved login, the about text, the user details, and the password change with its answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/md5.h"
#include "dirclient/forms/smalldlg/smalldlgmodel.h"
#include "platform/profile.h"
#include "proto/codec.h"

using namespace dirclient;
namespace fs = std::filesystem;

namespace {

// Owns a scratch program directory for one test and reads back the settings file the windows write
// into it. The destructor removes the whole tree.
class Dir {
public:
    Dir() {
        char tmpl[] = "/tmp/smalldlg_XXXXXX";
        path_ = mkdtemp(tmpl);
        // The saved login is kept in user/exp.dbf, so its directory is made before a test writes
        // one.
        fs::create_directory(path_ + "/user");
    }
    ~Dir() { fs::remove_all(path_); }
    const std::string& path() const { return path_; }
    std::string settings() const { return path_ + "/pv_meeting.txt"; }
    // The default of -9 is a value no test expects, so a key that was never written cannot pass
    // for a stored 0 or 1.
    int Get(const char* key, int def = -9) const {
        return ProfileGetInt("set", key, def, settings());
    }

private:
    std::string path_;
};

std::array<uint8_t, 16> Md5Of(const std::string& text) {
    std::array<uint8_t, 16> d{};
    Md5Digest(text.data(), text.size(), d.data());
    return d;
}

constexpr int kEnglish = 2;

}  // namespace

TEST(OptionsWindow, ApplyWritesLanguageAndTipcloseEvenUnchanged) {
    Dir dir;
    // The directory holds no settings yet: the language is the one passed in, and the tip setting
    // falls back to its default.
    OptionValues v = LoadOptionValues(dir.path(), 1);
    EXPECT_FALSE(v.has_saved_login);
    EXPECT_FALSE(v.auto_login);
    EXPECT_EQ(v.language, 1);
    EXPECT_TRUE(v.tips_exit);  // tipclose defaults to 1
    // Applied without a change on purpose. Both keys must still be written, so the values no
    // longer depend on defaults.
    ASSERT_TRUE(ApplyOptionValues(dir.path(), v));
    EXPECT_EQ(dir.Get("language"), 1);
    EXPECT_EQ(dir.Get("tipclose"), 1);
    EXPECT_FALSE(fs::exists(dir.path() + "/user/exp.dbf"));  // no record: left alone

    v.language = 2;
    v.tips_exit = false;
    ASSERT_TRUE(ApplyOptionValues(dir.path(), v));
    EXPECT_EQ(dir.Get("language"), 2);
    EXPECT_EQ(dir.Get("tipclose"), 0);
    // Loads again from the directory, which proves that the cleared box was stored and not just
    // kept in v.
    EXPECT_FALSE(LoadOptionValues(dir.path(), 2).tips_exit);
}

// Turning automatic login off clears the flag and the digest in the file; leaving it on keeps
// both; the box never adds a flag the record did not have.
TEST(OptionsWindow, SavedLoginFollowsTheBox) {
    struct Case {
        uint32_t flags;
        bool box;
        uint32_t want_flags;
        bool digest_kept;
    } cases[] = {
        {proto::kSavedKeepName | proto::kSavedAutoLogin, false, proto::kSavedKeepName, false},
        {proto::kSavedKeepName | proto::kSavedAutoLogin, true,
         proto::kSavedKeepName | proto::kSavedAutoLogin, true},
        {proto::kSavedKeepName, true, proto::kSavedKeepName, false},
    };
    for (const Case& c : cases) {
        // Packs the row into one number for the failure message: the flags times ten, plus one if
        // the box is on.
        SCOPED_TRACE(c.flags * 10 + c.box);
        Dir dir;
        // The store and the option functions share nothing but the directory, so what is checked
        // at the end has gone through the file.
        SavedLogins store(dir.path());
        // A digest goes with the automatic login flag only; a record without the flag carries
        // zeros.
        const auto digest = c.flags & proto::kSavedAutoLogin ? Md5Of("ann1")
                                                             : std::array<uint8_t, 16>{};
        ASSERT_TRUE(store.WriteLogin(c.flags, "ann", digest));
        OptionValues v = LoadOptionValues(dir.path(), kEnglish);
        EXPECT_TRUE(v.has_saved_login);
        EXPECT_EQ(v.auto_login, bool(c.flags & proto::kSavedAutoLogin));
        // In the third row this ticks the box for a record that lacks the flag. Applying it must
        // leave the flags and the zero digest alone.
        v.auto_login = c.box;
        ASSERT_TRUE(ApplyOptionValues(dir.path(), v));
        std::string name;
        auto saved = store.LoadLogin(&name);
        ASSERT_TRUE(saved);
        EXPECT_EQ(name, "ann");
        EXPECT_EQ(saved->flags, c.want_flags);
        const std::array<uint8_t, 16> want = c.digest_kept ? digest : std::array<uint8_t, 16>{};
        EXPECT_EQ(saved->digest, want);
    }
}

TEST(ClosePrompt, AnswersAndWrites) {
    struct Case {
        bool tray, always;
        int answer, tipclose, closetray;
    } cases[] = {{true, true, 0, 1, 1}, {false, false, 1, 0, 0}, {false, true, 1, 1, 0},
                 {true, false, 0, 0, 1}};
    for (const Case& c : cases) {
        Dir dir;
        // The tray choice returns 0 and stores closetray as 1, while the other choice returns 1
        // and stores 0, so the answer and the setting are opposites. The second box decides
        // tipclose alone, in either case.
        EXPECT_EQ(ApplyCloseAnswer(dir.path(), c.tray, c.always), c.answer);
        EXPECT_EQ(dir.Get("tipclose"), c.tipclose);
        EXPECT_EQ(dir.Get("closetray"), c.closetray);
    }
}

TEST(AboutWindow, BackslashNBreaksTheLine) {
    // The input holds a backslash and an n as two characters; together they become a space and a
    // real line break.
    EXPECT_EQ(AboutText("Kato\\nversion 1"), "Kato \nversion 1");
    // The text is a, two backslashes, n, b, backslash. Only the second backslash pairs with the n;
    // the first, and the one at the end with nothing after it, stay as they are.
    EXPECT_EQ(AboutText("a\\\\nb\\"), "a\\ \nb\\");
    EXPECT_EQ(AboutText("plain"), "plain");
}

TEST(UserDetailsWindow, FieldsAndDepartment) {
    UserRecord u;
    u.id = 101;
    u.user_name = "ann";
    u.display_name = std::string(40, 'x');
    u.sex = 1;
    u.role = 2;
    u.state = 7;  // no entry for it
    u.phone = "555";
    // A null department is allowed and gives an empty department text.
    UserDetails d = MakeUserDetails(u, nullptr);
    // The 40-letter name is cut to 28, then a space and the id are added, 32 characters in all.
    EXPECT_EQ(d.nick_num, std::string(28, 'x') + " 101");
    EXPECT_EQ(d.depart, "");
    EXPECT_EQ(d.sex, 1);
    EXPECT_EQ(d.role, 2);
    // A state without an entry becomes -1, which keeps it apart from real entries.
    EXPECT_EQ(d.state, -1);
    EXPECT_EQ(d.phone, "555");
    DepartRecord dep;
    dep.name = "Sales";
    EXPECT_EQ(MakeUserDetails(u, &dep).depart, "Sales");
}

TEST(PasswordChange, ChecksInOrderAndSendsNothingOnFailure) {
    Dir dir;
    std::vector<proto::ChangePasswordRequest> sent;
    // The conversion returns its input, so the lengths checked here are plain byte counts. The
    // sender records each request, which lets the test show that a refusal sent none.
    ChgPswModel m(
        101, [](const std::string& s) { return s; },
        [&](const proto::ChangePasswordRequest& r) {
            sent.push_back(r);
            return true;
        },
        SavedLogins(dir.path()));
    struct Case {
        const char *old_pw, *n1, *n2, *key;
    } cases[] = {
        {"abc", "x", "y", "msg_oripwdlength"},
        {"abcd", "xyz", "xyz", "msg_curpwdlength"},
        {"abcd", "wxyz", "wxyZ", "msg_pwdcomfirm"},
        {"abcd", "abcd", "abcd", "msg_samepwd"},
        {"abcd", "0123456789012345678901", "0123456789012345678901", "msg_pwdtoolong"},
        {"0123456789012345678901", "wxyz", "wxyz", "msg_pwdtoolong"},
    };
    // The first row breaks three rules at once, and the old password's length is reported first.
    // In the row with three equal passwords, length and repeat are in order, so only the sameness
    // check can refuse it. The last two rows exceed the limit by one byte, first in the new
    // password and then in the old.
    for (const Case& c : cases) EXPECT_STREQ(m.Submit(c.old_pw, c.n1, c.n2), c.key) << c.key;
    EXPECT_TRUE(sent.empty());
    // Exactly 21 bytes and four characters pass.
    EXPECT_EQ(m.Submit("abcd", "012345678901234567890", "012345678901234567890"), nullptr);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].user_id, 101u);
    EXPECT_EQ(sent[0].old_password, "abcd");
    EXPECT_EQ(sent[0].new_password, "012345678901234567890");
    // The encoded size is fixed, however short the texts are.
    EXPECT_EQ(proto::ToBytes(sent[0]).size(), proto::ChangePasswordRequest::kSize);
}

// A refused change keeps the window; a done change closes it and the saved digest follows the
// new password when automatic login is on (and only then).
TEST(PasswordChange, ResultsAndSavedDigest) {
    for (uint32_t flags : {uint32_t(proto::kSavedKeepName | proto::kSavedAutoLogin),
                           uint32_t(proto::kSavedKeepName)}) {
        Dir dir;
        // Handed to the model below and also used directly, so the test can look at the stored
        // record after each answer.
        SavedLogins store(dir.path());
        const auto old_digest =
            flags & proto::kSavedAutoLogin ? Md5Of("ann1") : std::array<uint8_t, 16>{};
        ASSERT_TRUE(store.WriteLogin(flags, "ann", old_digest));
        ChgPswModel m(
            101, [](const std::string& s) { return s; },
            [](const proto::ChangePasswordRequest&) { return true; }, store);
        // Must come before OnResult, which receives only a code: the new password whose digest is
        // saved later has to be remembered from here.
        ASSERT_EQ(m.Submit("ann1", "ann2pw", "ann2pw"), nullptr);
        // Codes 0 and 3 are refusals. False keeps the window open, and the stored digest must
        // still be the old one.
        EXPECT_FALSE(m.OnResult(0));
        EXPECT_FALSE(m.OnResult(3));
        EXPECT_EQ(store.LoadLogin()->digest, old_digest);
        EXPECT_TRUE(m.OnResult(proto::kChangePasswordDone));
        auto saved = store.LoadLogin();
        ASSERT_TRUE(saved);
        // A finished change may replace the digest but must not touch the flags.
        EXPECT_EQ(saved->flags, flags);
        // Without automatic login the digest stays zero, so changing the password does not begin
        // to store one.
        const std::array<uint8_t, 16> want =
            flags & proto::kSavedAutoLogin ? Md5Of("ann2pw") : std::array<uint8_t, 16>{};
        EXPECT_EQ(saved->digest, want);
    }
}
