// The directory client's small windows, registration and meeting entry against a real dirserver
// process: a double click or Enter on a meeting starts a recording stand-in of the room client
// with the launch text (or shows why not), the password change reaches the server and the
// automatic login follows it, the registration creates an organisation whose administrator is
// offered at login, and the options and the close prompt write their settings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/launchparams.h"
#include "common/md5.h"
#include "dirclient/forms/login/tloginfrm.h"
#include "dirclient/forms/main/tpvmainfrm.h"
#include "dirclient/forms/reg/tregfrm.h"
#include "dirclient/forms/smalldlg/smalldialogs.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "support/links/progdir.h"
#include "support/qt/qt_app.h"
#include "testbed/dirserver/launcher.h"

using namespace dirclient;
namespace fs = std::filesystem;

namespace {

// The test data leans on these rows: ann (101) is a member of meeting 500, which has a password,
// and hosts 501, which has none, so she reaches both kinds of entry. The name of 501 mixes
// separators of the launch text with shell syntax. It also contains `)"`, which would end a plain
// raw string early, hence the SEED delimiter.
const char kSeed[] = R"SEED(
codepage 1252
company 1 name="Acme Trading"
depart 10 company=1 name="Head office"
user 100 company=1 depart=10 name=boss password=b0ss role=1 display="The Boss"
user 101 company=1 depart=10 name=ann password=ann1 display="Ann Lee" sex=1 phone=555-1
meeting 500 company=1 name="Weekly" password=m33t host=100 members=100,101
meeting 501 company=1 name="Q&A ?x; $(id)" host=101
)SEED";

// Reads in binary so that the NUL bytes of argv.bin survive in the returned string. A file that
// can't be opened gives an empty string, not an error.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Waits by running the Qt event loop rather than sleeping, so the windows under test can handle
// server replies meanwhile. A false result means that the condition did not come true within the
// timeout, 20 seconds by default.
bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 20000) {
    return ProcessEventsUntil(done, timeout_ms);
}

class Env {
public:
    Env() {
        TestApp();
        dir_.WriteFile("pvim.txt", ReadText(KATO_SOURCE_DIR "/assets/pvim.txt"));
        fs::create_directories(fs::path(dir_.path()) / "user");
    }
    // The settings file is written only after the server has started, because the address in it
    // comes from the running process. A main window must therefore be created after this call. The
    // language=2 set here reappears in the tests as langid=2 in the launch text and as index 2 in
    // the options window.
    bool StartServer(std::string& error) {
        std::string server_dir = JoinPath(dir_.path(), "server");
        fs::create_directories(server_dir);
        if (!server_.Start(JoinPath(KATO_PROG_DIR, "dirserver"), server_dir, kSeed, error))
            return false;
        dir_.WriteFile("pv_meeting.txt",
                       "[set]\nserver=" + server_.address_text() + "\nlanguage=2\n");
        return true;
    }
    // A room client stand-in that writes its arguments, NUL-terminated, to argv.bin.
    void AddStandIn() {
        const std::string path = JoinPath(dir_.path(), "katopc");
        // The script writes to argv.tmp and renames it, so argv.bin appears only when it is
        // complete and TakeArgv can't read half a list. The stream is a temporary that closes at
        // the end of the statement, before the script can be run.
        std::ofstream(path) << "#!/bin/sh\nd=$(dirname \"$0\")\n"
                               "printf '%s\\0' \"$0\" \"$@\" > \"$d/argv.tmp\"\n"
                               "mv \"$d/argv.tmp\" \"$d/argv.bin\"\n";
        // A file created through a stream has no execute permission, and the client could not
        // start it without this.
        chmod(path.c_str(), 0755);
    }
    // Returns the arguments of one launch, the program's own path first, or an empty list if no
    // launch shows up in time. Callers check the size before they index.
    std::vector<std::string> TakeArgv() {
        const std::string path = JoinPath(dir_.path(), "argv.bin");
        if (!WaitUntil([&] { return fs::exists(path); })) return {};
        // Each NUL opens a new string, so "a", NUL, "b", NUL gives "a", "b" and an empty one,
        // which the pop_back below drops. An empty argument in the middle is kept.
        std::vector<std::string> out(1);
        for (char c : ReadText(path)) {
            if (c)
                out.back() += c;
            else
                out.emplace_back();
        }
        out.pop_back();
        // Removing the file makes the next call wait for a new launch, and lets a test check that
        // nothing was started since.
        fs::remove(path);
        return out;
    }
    const std::string& path() const { return dir_.path(); }
    dirserver::DirServerProcess& server() { return server_; }

private:
    // Members are destroyed in reverse order, so server_ goes before dir_, whose path holds the
    // server's working directory.
    TempProgramDir dir_;
    dirserver::DirServerProcess server_;
};

// Gives a shown main window with the user logged in, or null if Start fails. The login hook has to
// be set before Start, which runs it. The hook stays in the window and holds the two bare
// pointers, so name and password must outlive it; string literals do.
std::unique_ptr<TpvMainFrm> LoggedIn(Env& env, const char* name, const char* password) {
    auto frm = std::make_unique<TpvMainFrm>(env.path());
    frm->SetQuietMessages(true);
    frm->on_login_shown = [name, password](TloginFrm& login) {
        login.combox_user()->setEditText(name);
        login.txtpwd()->setText(password);
        login.imgx_loginClick();
    };
    if (!frm->Start()) return nullptr;
    frm->show();
    return frm;
}

// Looks only at the direct children of the first top-level item and returns the first match. An
// empty tree gives null, so it can be polled while the meeting list is still loading.
QTreeWidgetItem* Meeting(TpvMainFrm& frm, const char* prefix) {
    QTreeWidgetItem* root = frm.Tree_MeetList()->topLevelItem(0);
    for (int i = 0; root && i < root->childCount(); ++i)
        if (root->child(i)->text(0).startsWith(prefix)) return root->child(i);
    return nullptr;
}

}  // namespace

TEST(DirEntry, EnteringMeetingsFromTheTree) {
    Env env;
    std::string error;
    ASSERT_TRUE(env.StartServer(error)) << error;
    env.AddStandIn();
    auto frm = LoggedIn(env, "ann", "ann1");
    ASSERT_TRUE(frm);
    // Start can return before the meetings have arrived, so both items are awaited before any is
    // used.
    ASSERT_TRUE(WaitUntil([&] { return Meeting(*frm, "Weekly") && Meeting(*frm, "Q"); }));

    // The root: nothing.
    EXPECT_EQ(frm->Tree_MeetListDblClick(frm->Tree_MeetList()->topLevelItem(0)),
              MeetEntryResult::kNothing);

    // Enter on a meeting without password starts the room client with the two arguments.
    QTreeWidgetItem* open = Meeting(*frm, "Q");
    EXPECT_EQ(open->text(0).toStdString(), "Q&A ?x; $(id)");
    // The key event names no item, so the meeting to enter has to be the current one. sendEvent
    // delivers straight away, which is why the event can live on the stack.
    frm->Tree_MeetList()->setCurrentItem(open);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(frm->Tree_MeetList(), &enter);
    std::vector<std::string> argv = env.TakeArgv();
    // The program path and a single launch text: the blanks, the semicolon and the `$(id)` in the
    // meeting's name did not split the argument.
    ASSERT_EQ(argv.size(), 2u);
    EXPECT_EQ(argv[0], JoinPath(env.path(), "katopc"));
    EXPECT_EQ(argv[1], frm->meet_entry().last_launch_text());
    LaunchParams p;
    ReadLaunchParams(argv[1].c_str(), p);
    // '&' and '?' are each replaced by a blank, so "A ?x" becomes "A  x" with two blanks. The
    // semicolon and `$(id)` come through as plain text, not run by a shell.
    EXPECT_EQ(p.subject, "Q A  x; $(id)");
    EXPECT_EQ(p.userId, 101u);
    EXPECT_EQ(p.roomId, 501u);
    EXPECT_EQ(p.keyId, MD5Hex(""));
    EXPECT_TRUE(argv[1].ends_with("&langid=2\""));

    // The password window: cancel, a wrong text, then the right one (always an empty box).
    std::vector<std::string> box_texts;
    // One answer for each password window, used in this order. "M33T" differs from the seeded
    // "m33t" only in case, so the comparison must be case-sensitive.
    std::vector<std::function<void(TMeetPswFrm&)>> answers = {
        [](TMeetPswFrm& f) { f.btn_cancel()->click(); },
        [](TMeetPswFrm& f) { f.txt_psw()->setText("M33T"); f.btn_ok()->click(); },
        [](TMeetPswFrm& f) { f.txt_psw()->setText("m33t"); f.btn_ok()->click(); },
    };
    size_t next = 0;
    frm->on_dialog_shown = [&](QDialog& d) {
        auto* f = qobject_cast<TMeetPswFrm*>(&d);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->objectName(), "MeetPswFrm");
        box_texts.push_back(f->txt_psw()->text().toStdString());
        // A window beyond the three expected makes at() throw instead of reading past the end.
        answers.at(next++)(*f);
    };
    QTreeWidgetItem* weekly = Meeting(*frm, "Weekly");
    EXPECT_EQ(frm->Tree_MeetListDblClick(weekly), MeetEntryResult::kCancelled);
    EXPECT_EQ(frm->Tree_MeetListDblClick(weekly), MeetEntryResult::kWrongPassword);
    EXPECT_EQ(frm->last_message(), "Wrong meeting password.");
    // This can only hold because TakeArgv removed the file of the earlier launch; it shows that
    // neither the cancel nor the wrong password started the program.
    EXPECT_FALSE(fs::exists(JoinPath(env.path(), "argv.bin")));
    EXPECT_EQ(frm->Tree_MeetListDblClick(weekly), MeetEntryResult::kStarted);
    EXPECT_EQ(box_texts, (std::vector<std::string>{"", "", ""}));
    argv = env.TakeArgv();
    ASSERT_EQ(argv.size(), 2u);
    ReadLaunchParams(argv[1].c_str(), p);
    // The launch text carries the MD5 of the password that was typed, not the password.
    EXPECT_EQ(p.keyId, MD5Hex("m33t"));
    EXPECT_EQ(p.roomId, 500u);

    // Without the program: the start fails with its text.
    frm->on_dialog_shown = nullptr;
    fs::remove(JoinPath(env.path(), "katopc"));
    // The meeting without a password is used here, so the start is reached with no window to
    // answer.
    EXPECT_EQ(frm->Tree_MeetListDblClick(open), MeetEntryResult::kStartFailed);
    EXPECT_EQ(frm->last_message(), "The meeting room program could not be started.");
    // The client goes first, so it is no longer there when the server is stopped and its result
    // checked.
    frm.reset();
    EXPECT_EQ(env.server().Stop(), 0);
}

// A refused change keeps the window with its text; an accepted one closes it, and the next
// automatic login works with the new password's digest.
TEST(DirEntry, PasswordChangeAndTheNextAutomaticLogin) {
    Env env;
    std::string error;
    ASSERT_TRUE(env.StartServer(error)) << error;
    {
        // This window lives in its own block so that it is gone before the saved login is read
        // back and a second client starts in the same directory.
        auto frm = std::make_unique<TpvMainFrm>(env.path());
        frm->SetQuietMessages(true);
        frm->on_login_shown = [](TloginFrm& login) {
            login.combox_user()->setEditText("ann");
            login.txtpwd()->setText("ann1");
            // Both boxes are ticked so that a login is stored on disk; the password change then
            // has a saved digest to replace.
            login.chk_saveinfo()->setChecked(true);
            login.chk_autologin()->setChecked(true);
            login.imgx_loginClick();
        };
        ASSERT_TRUE(frm->Start());
        std::vector<std::string> texts;
        frm->on_dialog_shown = [&](QDialog& d) {
            auto* f = qobject_cast<TchgpswFrm*>(&d);
            ASSERT_TRUE(f);
            f->txt_old()->setText("ann1");
            f->txt_n1()->setText("ann1");
            f->txt_n2()->setText("ann1");
            f->btnokClick();
            // Read without waiting: a new password equal to the old one is refused within the
            // click itself.
            texts.push_back(f->last_message().toStdString());
            f->txt_old()->setText("wrong");
            f->txt_n1()->setText("new-pass");
            f->txt_n2()->setText("new-pass");
            f->btnokClick();
            // The server's answer is recognised by the text changing, which works because this
            // refusal reads differently from the one before.
            EXPECT_TRUE(WaitUntil([&] { return f->last_message() != texts.back().c_str(); }));
            texts.push_back(f->last_message().toStdString());
            EXPECT_TRUE(f->isVisible());
            // Only the old password is typed again; the two new ones must still be in their boxes
            // after the refusal.
            f->txt_old()->setText("ann1");
            f->btnokClick();
            // If the window doesn't close by itself, it is rejected so that imgx_chgpwdClick can
            // return and the test fails on its checks instead of hanging.
            if (!WaitUntil([&] { return !f->isVisible(); })) f->reject();
        };
        frm->imgx_chgpwdClick();
        EXPECT_EQ(texts, (std::vector<std::string>{
                             "The new password must differ from the old one.",
                             "The old password is wrong; the password was not changed."}));
    }
    std::array<uint8_t, 16> want{};
    Md5Digest("new-pass", 8, want.data());
    auto saved = SavedLogins(env.path()).LoadLogin();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->digest, want);
    auto again = std::make_unique<TpvMainFrm>(env.path());
    again->SetQuietMessages(true);
    ASSERT_TRUE(again->Start());  // nobody types: the automatic login with the new digest
    EXPECT_EQ(again->service().login().user_id, 101u);
    again.reset();
    EXPECT_EQ(env.server().Stop(), 0);
}

// The hooks are nested: the login hook opens the registration, whose own hook makes four attempts
// in one window, mending one value each time. After that the login goes on with the new
// administrator.
TEST(DirEntry, RegistrationThroughTheLoginWindow) {
    Env env;
    std::string error;
    ASSERT_TRUE(env.StartServer(error)) << error;
    auto frm = std::make_unique<TpvMainFrm>(env.path());
    frm->SetQuietMessages(true);
    std::vector<std::string> texts;
    std::string offered;
    frm->on_login_shown = [&](TloginFrm& login) {
        login.on_register_shown = [&](TRegFrm& reg) {
            EXPECT_EQ(reg.objectName(), "RegFrm");
            // "boss" and "Acme Trading" are both taken in kSeed on purpose. With both clashing,
            // the company name is reported first, and the user name only once the company is
            // changed to "New Co".
            const char* values[8] = {"boss", "f0under", "f0under", "Acme Trading",
                                     "555 1",  "1 Road",  "Fay",     "f@new.example"};
            for (int i = 0; i < 8; ++i) reg.box(i)->setText(values[i]);
            reg.box(7)->setText("bad-mail");
            reg.btn_regClick();
            texts.push_back(reg.last_message().toStdString());
            reg.box(7)->setText("f@new.example");
            reg.btn_regClick();  // the company name exists
            // Each wait compares with the last text collected, so two successive attempts must not
            // end in the same message.
            EXPECT_TRUE(WaitUntil([&] { return reg.last_message() != texts.back().c_str(); }));
            texts.push_back(reg.last_message().toStdString());
            reg.box(3)->setText("New Co");
            reg.btn_regClick();  // now the administrator's name exists
            EXPECT_TRUE(WaitUntil([&] { return reg.last_message() != texts.back().c_str(); }));
            texts.push_back(reg.last_message().toStdString());
            reg.box(0)->setText("founder");
            reg.btn_regClick();
            if (!WaitUntil([&] { return !reg.isVisible(); })) reg.reject();
            texts.push_back(reg.last_message().toStdString());
        };
        login.lab_regClick();
        // lab_regClick returns once the registration window has closed, so the box already holds
        // the name that was just registered.
        offered = login.combox_user()->currentText().toStdString();
        login.txtpwd()->setText("f0under");
        login.imgx_loginClick();
    };
    ASSERT_TRUE(frm->Start());
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "The e-mail address is not valid.",
                         "An organisation of this name exists already.",
                         "This administrator's user name is taken.",
                         "The organisation is registered. Log in with the administrator's "
                         "user name."}));
    EXPECT_EQ(offered, "founder");
    EXPECT_EQ(frm->service().login().role, uint32_t(proto::kDirRoleAdministrator));
    frm.reset();
    EXPECT_EQ(env.server().Stop(), 0);
}

// The options and the close prompt through the main window; the user details of a user.
TEST(DirEntry, OptionsClosePromptAndUserDetails) {
    Env env;
    std::string error;
    ASSERT_TRUE(env.StartServer(error)) << error;
    auto frm = LoggedIn(env, "ann", "ann1");
    ASSERT_TRUE(frm);
    const std::string settings = JoinPath(env.path(), "pv_meeting.txt");

    frm->on_dialog_shown = [](QDialog& d) {
        auto* f = qobject_cast<ToptionFrm*>(&d);
        ASSERT_TRUE(f);
        // Index 2 is the language=2 that StartServer wrote, and automatic login is off because
        // LoggedIn ticks no box.
        EXPECT_EQ(f->cbb1()->currentIndex(), 2);
        EXPECT_FALSE(f->chk_autologin()->isChecked());
        f->cbb1()->setCurrentIndex(1);
        f->chk_tipsexit()->setChecked(false);
        f->btnok()->click();
    };
    frm->imgx_setupClick();
    EXPECT_EQ(frm->language(), 1);
    // The file itself is read, with -1 as the default, so a key that was never written fails the
    // check instead of passing by chance.
    EXPECT_EQ(ProfileGetInt("set", "language", -1, settings), 1);
    EXPECT_EQ(ProfileGetInt("set", "tipclose", -1, settings), 0);
    EXPECT_EQ(frm->AskClose(), 0);  // no prompt any more: closetray (default 1) decides

    // Turns the prompt on again behind the window's back; AskClose picks the change up without a
    // restart.
    ProfileWriteString("set", "tipclose", "1", settings);
    frm->on_dialog_shown = [](QDialog& d) {
        auto* f = qobject_cast<TqtipsFrm*>(&d);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->objectName(), "qtipsFrm");
        f->rb2()->setChecked(true);
        f->chk_always()->setChecked(false);
        f->btn_ok()->click();
    };
    // The second choice returns 1 and is stored as closetray=0, while the unticked box stores
    // tipclose=0. Without a prompt, closetray=1 gave 0 above.
    EXPECT_EQ(frm->AskClose(), 1);
    EXPECT_EQ(ProfileGetInt("set", "tipclose", -1, settings), 0);
    EXPECT_EQ(ProfileGetInt("set", "closetray", -1, settings), 0);

    ProfileWriteString("set", "tipclose", "1", settings);
    frm->on_dialog_shown = [](QDialog& d) {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&d, &esc);
    };
    // Escape gives a third result, distinct from both choices.
    EXPECT_EQ(frm->AskClose(), -1);

    QTreeWidgetItem* ann = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        // MatchRecursive is needed because users sit below the top level of the tree. With no
        // other flag the whole text must match, and the item stays null until the list has
        // arrived.
        auto found = frm->Tree_OrgShow()->findItems("Ann Lee", Qt::MatchRecursive);
        ann = found.isEmpty() ? nullptr : found[0];
        return ann != nullptr;
    }));
    std::string shown;
    frm->on_dialog_shown = [&](QDialog& d) {
        auto* f = qobject_cast<TpvUInfoFrm*>(&d);
        ASSERT_TRUE(f);
        // Joins four fields for one comparison. For ann the second holds the display name and the
        // user id, "Ann Lee 101", and the last is the list index 1, matching sex=1 in kSeed.
        shown = f->txt_user()->text().toStdString() + "|" + f->txt_nick_num()->text().toStdString() +
                "|" + f->txt_depart()->text().toStdString() + "|" +
                std::to_string(f->combox_sex()->currentIndex());
        d.accept();
    };
    frm->ShowUserInfo(ann);
    EXPECT_EQ(shown, "ann|Ann Lee 101|Head office|1");
    frm.reset();
    EXPECT_EQ(env.server().Stop(), 0);
}
