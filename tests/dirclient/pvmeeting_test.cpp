// The directory client against a real dirserver process: the main window's creation opens the
// link, the login window logs in (typed, automatic, as a guest), and the window shows the
// organisation and the meetings; wrong passwords and a silent server end in their texts; GB
// names read and go out in the machine's code page whatever the language. Then pv_meeting
// itself as a process: a second start hands over to the first.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/codepage.h"
#include "common/launchparams.h"
#include "common/md5.h"
#include "common/sysutil.h"
#include "dirclient/controls/ximage.h"
#include "dirclient/forms/login/tloginfrm.h"
#include "dirclient/forms/main/tpvmainfrm.h"
#include "dirclient/forms/smalldlg/smalldialogs.h"
#include "platform/paths.h"
#include "support/links/progdir.h"
#include "support/qt/qt_app.h"
#include "testbed/dirserver/launcher.h"

using namespace dirclient;
namespace fs = std::filesystem;

namespace {

const char kSeed[] = R"(
codepage 1252
company 1 name="Acme Trading"
depart 11 company=1 parent=10 name="Sales"
depart 10 company=1 name="Head office"
user 100 company=1 depart=10 name=boss password=b0ss role=1 display="The Boss"
user 101 company=1 depart=11 name=ann password=ann1 display="Ann Lee"
meeting 500 company=1 name="Weekly" password=m33t host=100 members=100,101
meeting 501 company=1 name="Open" host=101
guests company=1 first_id=900 count=2 stem=visit password=come
)";

// An organisation whose texts the server keeps and sends in code page 936.
const char kGbSeed[] = R"(
codepage 936
company 1 name="东方贸易"
depart 10 company=1 name="总部"
depart 11 company=1 parent=10 name="销售部"
user 100 company=1 depart=11 name="张三" password="密码一" display="张三丰"
meeting 500 company=1 name="周会" password="会议" host=100 members=100
)";

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 20000) {
    return ProcessEventsUntil(done, timeout_ms);
}

// "/parent/child" of every node in display order.
std::vector<std::string> TreePaths(QTreeWidget* tree) {
    std::vector<std::string> out;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        std::string p;
        for (QTreeWidgetItem* i = *it; i; i = i->parent()) p = "/" + i->text(0).toStdString() + p;
        out.push_back(p);
    }
    return out;
}

// A program directory with the language file and a dirserver behind its settings.
class DirClientEnv {
public:
    DirClientEnv() {
        TestApp();
        dir_.WriteFile("pvim.txt", ReadText(KATO_SOURCE_DIR "/assets/pvim.txt"));
        fs::create_directories(fs::path(dir_.path()) / "user");
    }
    bool StartServer(std::string& error, const char* seed = kSeed) {
        std::string server_dir = JoinPath(dir_.path(), "server");
        fs::create_directories(server_dir);
        if (!server_.Start(JoinPath(KATO_PROG_DIR, "dirserver"), server_dir, seed, error))
            return false;
        Settings("server=" + server_.address_text() +
                 "\nlanguage=2\nguest_name_stem=visit\nguest_password=come\n");
        return true;
    }
    void Settings(const std::string& set) { dir_.WriteFile("pv_meeting.txt", "[set]\n" + set); }
    const std::string& path() const { return dir_.path(); }
    dirserver::DirServerProcess& server() { return server_; }

private:
    TempProgramDir dir_;
    dirserver::DirServerProcess server_;
};

std::unique_ptr<TpvMainFrm> MakeMain(const std::string& dir, SessionOptions options = {}) {
    auto frm = std::make_unique<TpvMainFrm>(dir, options);
    frm->SetQuietMessages(true);
    return frm;
}

void Type(TloginFrm& login, const char* name, const char* password) {
    login.combox_user()->setEditText(name);
    login.txtpwd()->setText(password);
    login.imgx_loginClick();
}

const std::vector<std::string> kOrgTree = {"/Head office", "/Head office/Sales",
                                           "/Head office/Sales/Ann Lee",
                                           "/Head office/The Boss", "/visit1", "/visit2"};

}  // namespace

TEST(PvMeeting, TypedLoginShowsTheOrganisationAndMeetings) {
    DirClientEnv env;
    std::string error;
    ASSERT_TRUE(env.StartServer(error)) << error;
    auto frm = MakeMain(env.path());
    EXPECT_EQ(frm->objectName(), "pvMainFrm");
    std::string wrong_text;
    frm->on_login_shown = [&](TloginFrm& login) {
        // A wrong password first: its text, and the window stays.
        Type(login, "ann", "nope");
        EXPECT_TRUE(WaitUntil([&] { return !login.last_message().isEmpty(); }));
        wrong_text = login.last_message().toStdString();
        login.chk_saveinfo()->setChecked(true);
        Type(login, "ann", "ann1");
    };
    ASSERT_TRUE(frm->Start());
    EXPECT_EQ(wrong_text, "Wrong user name or password.");
    frm->show();
    ASSERT_TRUE(WaitUntil([&] { return TreePaths(frm->Tree_OrgShow()) == kOrgTree; }))
        << ::testing::PrintToString(TreePaths(frm->Tree_OrgShow()));
    ASSERT_TRUE(WaitUntil([&] { return TreePaths(frm->Tree_MeetList()).size() == 3; }));
    EXPECT_EQ(TreePaths(frm->Tree_MeetList()),
              (std::vector<std::string>{"/Meeting rooms", "/Meeting rooms/Weekly",
                                        "/Meeting rooms/Open"}));
    EXPECT_EQ(frm->lab_name()->text(), "Ann Lee");
    ASSERT_TRUE(WaitUntil([&] { return frm->imgx_admin()->isHidden(); }));
    frm->imgx_adminClick();
    EXPECT_EQ(frm->last_message(), "You are not allowed to do this.");

    // The search selects the first node containing the text.
    frm->txt_search()->setText("Sal");
    ASSERT_TRUE(frm->Tree_OrgShow()->currentItem());
    EXPECT_EQ(frm->Tree_OrgShow()->currentItem()->text(0), "Sales");
    frm->txt_search()->setText("The B");
    EXPECT_EQ(frm->Tree_OrgShow()->currentItem()->text(0), "The Boss");

    // The name is kept and offered; the password is not.
    SavedLogins store(env.path());
    EXPECT_EQ(store.LoadNames(), std::vector<std::string>{"ann"});
    auto saved = store.LoadLogin();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->flags, uint32_t(proto::kSavedKeepName));
    EXPECT_EQ(ReadText(store.LoginPath()).find("ann1"), std::string::npos);
    frm.reset();
    EXPECT_EQ(env.server().Stop(), 0);
}

TEST(PvMeeting, AutomaticAndGuestLogins) {
    DirClientEnv env;
    std::string error;
    ASSERT_TRUE(env.StartServer(error)) << error;
    SavedLogins store(env.path());
    std::array<uint8_t, 16> digest{};
    Md5Digest("b0ss", 4, digest.data());
    ASSERT_TRUE(store.WriteLogin(proto::kSavedKeepName | proto::kSavedAutoLogin, "boss", digest));
    {
        auto frm = MakeMain(env.path());
        ASSERT_TRUE(frm->Start());  // nobody types anything
        ASSERT_TRUE(WaitUntil([&] { return TreePaths(frm->Tree_OrgShow()) == kOrgTree; }));
        EXPECT_FALSE(frm->imgx_admin()->isHidden());  // the boss administrates
        EXPECT_EQ(frm->lab_name()->text(), "The Boss");
    }
    EXPECT_EQ(store.LoadLogin()->flags, 3u);  // an automatic login leaves the file

    // The saved digest goes stale (another password): refused once, then the password is asked.
    Md5Digest("old!", 4, digest.data());
    ASSERT_TRUE(store.WriteLogin(3, "boss", digest));
    {
        auto frm = MakeMain(env.path());
        frm->on_login_shown = [&](TloginFrm& login) {
            EXPECT_TRUE(WaitUntil([&] { return !login.last_message().isEmpty(); }));
            EXPECT_EQ(login.last_message(), "Wrong user name or password.");
            EXPECT_FALSE(login.chk_autologin()->isChecked());
            // The guest entry logs in instead.
            login.lab_setClick();
            login.imgx_loginClick();
            if (!WaitUntil([&] { return login.result_ok(); })) login.reject();
        };
        ASSERT_TRUE(frm->Start());
        EXPECT_EQ(frm->service().login().user_id, 900u);
        ASSERT_TRUE(WaitUntil([&] { return TreePaths(frm->Tree_MeetList()).size() == 3; }));
    }
    auto saved = store.LoadLogin();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->flags & proto::kSavedAutoLogin, 0u);
    EXPECT_EQ(saved->digest, (std::array<uint8_t, 16>{}));
    EXPECT_EQ(env.server().Stop(), 0);
}

// With an English interface and codepage=936 the GB organisation reads as Chinese, and neither
// the options' language nor the language of the next start changes a byte that goes out: the
// user name of the login, the password digests of the login and of the meeting entry.
TEST(PvMeeting, OneCodePageForTheMachineWhateverTheLanguage) {
    DirClientEnv env;
    std::string error;
    ASSERT_TRUE(env.StartServer(error, kGbSeed)) << error;
    env.Settings("server=" + env.server().address_text() + "\nlanguage=2\ncodepage=936\n");
    const std::string gb_password = Utf8ToCodePage("会议", kCodePageSimplifiedChinese);
    // A refused login closes the window.
    auto log_in = [](TloginFrm& login) {
        Type(login, "张三", "密码一");
        if (!WaitUntil([&] { return login.result_ok(); })) login.reject();
    };
    {
        auto frm = MakeMain(env.path());
        frm->on_login_shown = log_in;
        ASSERT_TRUE(frm->Start());
        EXPECT_EQ(frm->lab_name()->text(), "张三丰");
        ASSERT_TRUE(WaitUntil([&] { return TreePaths(frm->Tree_OrgShow()).size() == 3; }));
        EXPECT_EQ(TreePaths(frm->Tree_OrgShow()),
                  (std::vector<std::string>{"/总部", "/总部/销售部", "/总部/销售部/张三丰"}));
        ASSERT_TRUE(WaitUntil([&] { return TreePaths(frm->Tree_MeetList()).size() == 2; }));
        EXPECT_EQ(TreePaths(frm->Tree_MeetList()).back(), "/Meeting rooms/周会");

        // The meeting's password in each language: the key is the digest of the same bytes.
        frm->start_room_client = [](const std::vector<std::string>&) { return true; };
        auto enter = [&] {
            frm->on_dialog_shown = [](QDialog& d) {
                auto* f = qobject_cast<TMeetPswFrm*>(&d);
                ASSERT_TRUE(f);
                f->txt_psw()->setText("会议");
                f->btn_ok()->click();
            };
            QTreeWidgetItem* root = frm->Tree_MeetList()->topLevelItem(0);
            EXPECT_EQ(frm->Tree_MeetListDblClick(root ? root->child(0) : nullptr),
                      MeetEntryResult::kStarted);
            LaunchParams p;
            ReadLaunchParams(frm->meet_entry().last_launch_text().c_str(), p);
            return p.keyId;
        };
        EXPECT_EQ(enter(), MD5Hex(gb_password.c_str()));
        for (int language : {0, 1}) {
            frm->on_dialog_shown = [language](QDialog& d) {
                auto* f = qobject_cast<ToptionFrm*>(&d);
                ASSERT_TRUE(f);
                f->cbb1()->setCurrentIndex(language);
                f->btnok()->click();
            };
            frm->imgx_setupClick();
            ASSERT_EQ(frm->language(), language);
            EXPECT_EQ(enter(), MD5Hex(gb_password.c_str())) << language;
        }
    }
    // The next start in Traditional Chinese logs in with the same name and password.
    {
        auto frm = MakeMain(env.path());
        EXPECT_EQ(frm->language(), 1);
        frm->on_login_shown = log_in;
        ASSERT_TRUE(frm->Start());
        EXPECT_EQ(frm->lab_name()->text(), "张三丰");
    }
    // Both logins carried the GB name (offset 18 of the request, 34 bytes).
    std::string name_field = Utf8ToCodePage("张三", kCodePageSimplifiedChinese);
    name_field.resize(34, '\0');
    const std::string want = HexString(name_field.data(), name_field.size());
    std::vector<std::string> names;
    for (const std::string& line : env.server().RecordLines()) {
        const size_t body = line.find(" body=");
        if (line.starts_with("in ") && line.find(" type=3000 ") != std::string::npos &&
            body != std::string::npos)
            names.push_back(line.substr(body + 6 + 2 * 18, 2 * 34));
    }
    EXPECT_EQ(names, (std::vector<std::string>{want, want}));
    EXPECT_EQ(env.server().Stop(), 0);
}

TEST(PvMeeting, SilentServerEndsInTheTimeOut) {
    DirClientEnv env;
    env.Settings("server=127.0.0.1\nlanguage=2\n");
    SessionOptions options;
    options.server_port = FreePort(SOCK_STREAM);  // nobody listens
    options.tries = 2;
    options.interval_ms = 50;
    auto frm = MakeMain(env.path(), options);
    frm->on_login_shown = [&](TloginFrm& login) {
        Type(login, "ann", "ann1");
        EXPECT_TRUE(WaitUntil([&] { return !login.last_message().isEmpty(); }));
        EXPECT_NE(login.last_message().toStdString().find("connection"), std::string::npos);
        EXPECT_FALSE(login.waiting());
        login.reject();  // closing the login window ends the program
    };
    EXPECT_FALSE(frm->Start());
}

TEST(PvMeeting, SecondStartRaisesTheFirst) {
    TempProgramDir dir;
    dir.AddProgram("pv_meeting");
    dir.WriteFile("pvim.txt", ReadText(KATO_SOURCE_DIR "/assets/pvim.txt"));
    dir.WriteFile("pv_meeting.txt", "[set]\nserver=127.0.0.1\n");
    const std::string runtime = JoinPath(dir.path(), "run");
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime};
    ProcessHandle first = dir.StartWithEnv("pv_meeting", env);
    ASSERT_TRUE(first.valid());
    const std::string socket = JoinPath(runtime, "PVIM2011.sock");
    for (int i = 0; i < 400 && !fs::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(socket));
    ProcessHandle second = dir.StartWithEnv("pv_meeting", env);
    int code = -1;
    ASSERT_TRUE(second.Wait(30000, &code));
    EXPECT_EQ(code, 0);  // the first copy answered the raise request
    EXPECT_TRUE(first.Running());
    first.Terminate();
}
