// A client session logs in to real dirserver processes, each on a loopback address of its own
// at the directory port, and receives the three lists.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "dirclient/core/dirservice.h"
#include "common/sysutil.h"
#include "platform/paths.h"
#include "support/links/progdir.h"
#include "testbed/dirserver/launcher.h"

using namespace dirclient;

namespace {

// Both servers load this same seed, so one set of expectations serves both. The checks on counts,
// names and flags below rest on these lines and must change with them.
const char kSeed[] = R"(
codepage 1252
company 1 name="Acme Trading"
depart 10 company=1 name="Head office"
depart 11 company=1 parent=10 name="Sales"
user 100 company=1 name=boss password=b0ss role=1 display="The Boss"
user 101 company=1 depart=11 name=ann password=ann1 display="Ann Lee"
meeting 500 company=1 name="Weekly" password=m33t host=100 members=100,101
meeting 501 company=1 name="Open" host=101
guests company=1 first_id=900 count=2 stem=visit password=come
)";

// Collects what the handlers post, as a window layer would queue it.
class Window {
public:
    // The poster keeps a pointer to this Window, so the Window must outlive the service that posts
    // to it. The test declares it before the service, so it is destroyed after it.
    DirPoster Poster() {
        return [this](const DirNotice& n) {
            std::lock_guard<std::mutex> lock(mu_);
            notices_.push_back(n);
            changed_.notify_all();
        };
    }
    // Looks through the whole queue each time and removes nothing, so a notice that arrived before
    // the call still counts. The order between different messages is therefore not checked.
    bool WaitFor(uint32_t message, uint32_t wparam, int timeout_ms = 20000) {
        std::unique_lock<std::mutex> lock(mu_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
            for (const DirNotice& n : notices_)
                if (n.message == message && n.wparam == wparam) return true;
            return false;
        });
    }

private:
    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<DirNotice> notices_;
};

}  // namespace

TEST(DirServerProcess, LoginReceivesTheThreeLists) {
    TempProgramDir dir;
    std::string program = JoinPath(KATO_PROG_DIR, "dirserver");
    // Two servers side by side, each on its own loopback address at port 5277.
    dirserver::DirServerProcess first, second;
    std::string error;
    ASSERT_TRUE(first.Start(program, dir.path(), kSeed, error)) << error;
    // The second server gets a folder of its own, so the two processes do not share one working
    // folder.
    std::string second_dir = JoinPath(dir.path(), "second");
    MakeDirs(second_dir);
    ASSERT_TRUE(second.Start(program, second_dir, kSeed, error)) << error;
    EXPECT_EQ(first.port(), 5277);
    EXPECT_NE(first.address(), second.address());

    for (dirserver::DirServerProcess* server : {&first, &second}) {
        // A fresh window for each server keeps the first server's notices from satisfying the
        // waits on the second.
        Window window;
        DirService service(window.Poster());
        ASSERT_TRUE(service.session().StartSessionTo(server->address_text()));
        service.SetLoginWindowOpen(true);

        // The bad password goes first on the same session, so the login after it also shows that a
        // refusal leaves the session usable. The two results differ in wparam, so neither wait can
        // match the other's notice.
        LoginInfo wrong;
        wrong.user_name = "ann";
        wrong.password = "nope";
        ASSERT_TRUE(service.SendDirLogin(wrong));
        ASSERT_TRUE(window.WaitFor(WM_LOGIN_RESULT, proto::kDirLoginBadPassword));

        LoginInfo info;
        info.user_name = "ann";
        info.password = "ann1";
        ASSERT_TRUE(service.SendDirLogin(info));
        ASSERT_TRUE(window.WaitFor(WM_LOGIN_RESULT, proto::kDirLoginOk));
        service.SetLoginWindowOpen(false);
        // The lists are read only after their completion notices, since a count taken earlier
        // could see a list still filling.
        ASSERT_TRUE(window.WaitFor(WM_DEPART_EVENT, kListComplete));
        ASSERT_TRUE(window.WaitFor(WM_MEETING_EVENT, kListComplete));
        ASSERT_TRUE(window.WaitFor(WM_USER_EVENT, kListComplete));
        ASSERT_TRUE(window.WaitFor(WM_HIDE_ADMIN, 0));  // ann is no administrator

        EXPECT_EQ(service.login().display_name, "Ann Lee");
        {
            // Each list is locked in a scope of its own, so one lock is released before the next
            // is taken.
            auto lock = service.lists().departs.Lock();
            ASSERT_EQ(service.lists().departs.records().size(), 2u);
            EXPECT_EQ(service.lists().departs.records()[1]->name, "Sales");
        }
        {
            auto lock = service.lists().meetings.Lock();
            ASSERT_EQ(service.lists().meetings.records().size(), 2u);
            EXPECT_TRUE(service.lists().meetings.records()[0]->flags & proto::kMeetingHasPassword);
        }
        {
            auto lock = service.lists().users.Lock();
            // The two named users plus the two that count=2 on the guests line adds.
            EXPECT_EQ(service.lists().users.records().size(), 4u);
        }
        EXPECT_TRUE(server->WaitRecord({"note", "login 'ann'", "result=0"}));
        service.session().CloseLink();
    }
    EXPECT_EQ(first.Stop(), 0);
    EXPECT_EQ(second.Stop(), 0);
}
