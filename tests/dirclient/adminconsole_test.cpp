// The administration console against a real dirserver process: the administrator opens it from
// the main window and its stores fill from the three queries; a plain user has no console.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "dirclient/controls/ximage.h"
#include "dirclient/forms/admin/tadminfrm.h"
#include "dirclient/forms/login/tloginfrm.h"
#include "dirclient/forms/main/tpvmainfrm.h"
#include "platform/paths.h"
#include "support/links/progdir.h"
#include "support/qt/qt_app.h"
#include "testbed/dirserver/launcher.h"

using namespace dirclient;
namespace fs = std::filesystem;

namespace {

// Company 1 has two departments, three users and two meetings, the counts the first test waits
// for. Company 2's records must not show up in the lists of company 1's administrator. Only boss
// (role 1) may open the console; ann has no role here and dept has role 2.
const char kSeed[] = R"(
codepage 1252
company 1 name="Acme Trading"
depart 10 company=1 name="Head office"
depart 11 company=1 parent=10 name="Sales"
user 100 company=1 depart=10 name=boss password=b0ss role=1 display="The Boss"
user 101 company=1 depart=11 name=ann password=ann1 display="Ann Lee"
user 102 company=1 depart=11 name=dept password=dept role=2 display="Dee"
meeting 500 company=1 name="Weekly" host=100 members=100,101
meeting 501 company=1 name="Open" host=101
company 2 name="Other"
depart 20 company=2 name="Elsewhere"
user 200 company=2 name=other password=oth3r role=1
)";

// Keeps processing Qt events while it waits, so replies and posted notices can arrive; false means
// the time ran out.
bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 20000) {
    return ProcessEventsUntil(done, timeout_ms);
}

// A file that cannot be opened reads as an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Copies one field of the records, in the store's order, with the lock held until the return, so a
// caller compares plain strings while the link may go on changing the store.
template <class R>
std::vector<std::string> Names(AdminStore<R>& store, std::string R::*field) {
    auto lock = store.Lock();
    std::vector<std::string> out;
    for (const auto& r : store.records()) out.push_back((*r).*field);
    return out;
}

class AdminEnv {
public:
    AdminEnv() {
        TestApp();
        dir_.WriteFile("pvim.txt", ReadText(KATO_SOURCE_DIR "/assets/pvim.txt"));
        fs::create_directories(fs::path(dir_.path()) / "user");
    }
    // The server has to start first, because the settings file written afterwards needs its
    // address.
    bool Start(std::string& error) {
        const std::string server_dir = JoinPath(dir_.path(), "server");
        fs::create_directories(server_dir);
        if (!server_.Start(JoinPath(KATO_PROG_DIR, "dirserver"), server_dir, kSeed, error))
            return false;
        dir_.WriteFile("pv_meeting.txt",
                       "[set]\nserver=" + server_.address_text() + "\nlanguage=2\n");
        return true;
    }
    // The main window logged in as the user.
    std::unique_ptr<TpvMainFrm> LoggedIn(const char* name, const char* password) {
        auto frm = std::make_unique<TpvMainFrm>(dir_.path());
        frm->SetQuietMessages(true);
        // Set before Start, which shows the login window: the hook then types the name and
        // password and clicks in place of a user. It captures the two pointers, so the strings
        // must live until Start returns.
        frm->on_login_shown = [=](TloginFrm& login) {
            login.combox_user()->setEditText(name);
            login.txtpwd()->setText(password);
            login.imgx_loginClick();
        };
        // Null tells the caller that the window did not start.
        if (!frm->Start()) return nullptr;
        return frm;
    }
    dirserver::DirServerProcess& server() { return server_; }

private:
    // Declared before the server, so it is destroyed after it and the folder outlives the process
    // that works in it.
    TempProgramDir dir_;
    dirserver::DirServerProcess server_;
};

}  // namespace

TEST(AdminConsole, AdministratorSeesTheThreeLists) {
    AdminEnv env;
    std::string error;
    ASSERT_TRUE(env.Start(error)) << error;
    auto frm = env.LoggedIn("boss", "b0ss");
    ASSERT_TRUE(frm);
    frm->show();
    EXPECT_FALSE(frm->imgx_admin()->isHidden());

    std::vector<std::string> departs, users, meetings;
    int opened = 0;
    // Runs inside imgx_adminClick, which does not return before the console closes. The console's
    // checks therefore sit in here, and the names are copied out for the comparisons after it has
    // gone.
    frm->on_console_shown = [&](TadminFrm& console) {
        ++opened;
        EXPECT_EQ(frm->console(), &console);
        EXPECT_TRUE(console.isVisible());
        AdminModel& m = console.model();
        EXPECT_EQ(m.FAdminUserId(), 100u);
        EXPECT_EQ(m.FCompanyId(), 1u);
        // Full lists alone are not enough: the count of pending notices must also be zero, so that
        // the window has handled what the replies announced.
        EXPECT_TRUE(WaitUntil([&] {
            return Names(m.FDepartList(), &DepartRecord::name).size() == 2 &&
                   Names(m.FUserList(), &UserRecord::user_name).size() == 3 &&
                   Names(m.FMeetingList(), &MeetingRecord::name).size() == 2 &&
                   m.PendingNotices() == 0;
        }));
        departs = Names(m.FDepartList(), &DepartRecord::name);
        users = Names(m.FUserList(), &UserRecord::user_name);
        meetings = Names(m.FMeetingList(), &MeetingRecord::name);
        EXPECT_EQ(m.FindAdministrator() ? m.FindAdministrator()->id : 0u, 100u);
        // Without this the click below would never return.
        console.close();
    };
    frm->imgx_adminClick();  // returns when the console closed
    EXPECT_EQ(opened, 1);
    // The main window must not keep a pointer to the closed console.
    EXPECT_EQ(frm->console(), nullptr);
    EXPECT_EQ(departs, (std::vector<std::string>{"Head office", "Sales"}));
    EXPECT_EQ(users, (std::vector<std::string>{"boss", "ann", "dept"}));
    EXPECT_EQ(meetings, (std::vector<std::string>{"Weekly", "Open"}));

    // Each opening queries again into a new console; replies after it closed reach only the
    // main window.
    frm->on_console_shown = [&](TadminFrm& console) {
        ++opened;
        // Closes at once, without waiting for the replies to this console's queries.
        console.close();
    };
    frm->imgx_adminClick();
    EXPECT_EQ(opened, 2);
    EXPECT_TRUE(WaitUntil([&] {
        // Counts afresh on each poll, since the whole record is read again each time.
        int queries = 0;
        for (const std::string& line : env.server().RecordLines())
            if (line.find("type=3012") != std::string::npos) ++queries;
        return queries >= 3;  // the login's and the two consoles'
    }));
    // Lets replies that are already waiting reach the main window while it still exists.
    QApplication::processEvents();
    // The client goes before the server is asked to stop, so the exit code is taken with no window
    // connected.
    frm.reset();
    EXPECT_EQ(env.server().Stop(), 0);
}

TEST(AdminConsole, OthersHaveNoConsole) {
    AdminEnv env;
    std::string error;
    ASSERT_TRUE(env.Start(error)) << error;
    // One user without a role and one with role 2: neither is an administrator.
    for (auto [name, password] : {std::pair{"ann", "ann1"}, std::pair{"dept", "dept"}}) {
        auto frm = env.LoggedIn(name, password);
        ASSERT_TRUE(frm) << name;
        frm->show();
        ASSERT_TRUE(WaitUntil([&] { return frm->imgx_admin()->isHidden(); })) << name;
        bool opened = false;
        frm->on_console_shown = [&](TadminFrm&) { opened = true; };
        // Calls the click handler directly although the button is hidden, so the handler itself
        // has to refuse and not rely on the hidden button.
        frm->imgx_adminClick();
        EXPECT_FALSE(opened);
        EXPECT_EQ(frm->last_message(), "You are not allowed to do this.");
    }
    EXPECT_EQ(env.server().Stop(), 0);
}
