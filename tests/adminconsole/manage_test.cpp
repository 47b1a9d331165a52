// The console's management pages end to end: an administrator logged in to a real directory
// server adds a department, a user and a meeting with two members through the console's
// widgets, and the server's store holds them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <chrono>
#include <cstdlib>
#include <functional>

#include "common/phrasebank.h"
#include "dirclient/controls/listviewex.h"
#include "dirclient/core/dirservice.h"
#include "dirclient/forms/admin/tadminfrm.h"
#include "support/dirclient_fixture.h"
#include "support/qt/qt_app.h"

using namespace dirclient;

namespace {

// Runs Qt's event loop while it waits, since the widgets change only when their events are handled
// on this thread. The condition is tested before the clock, so it gets at least one try, and the
// wait ends as soon as it holds.
bool Until(const std::function<bool()>& done, int ms = 8000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Looks only at top-level rows and compares the first column; null when no row matches.
QTreeWidgetItem* Row(TListViewEx* list, const QString& caption) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == caption) return list->topLevelItem(i);
    return nullptr;
}

// Walks the whole tree at every depth, so a user is found below a department. The first match
// wins.
QTreeWidgetItem* Node(QTreeWidget* tree, const QString& text) {
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0) == text) return *it;
    return nullptr;
}

// Holds a running directory server, a client session to it and the console form. Login must come
// before Open, because the form is given the ids the login brought.
struct Console {
    Console() {
        // Without a session bus, Qt's accessibility bridge may wait for one to be started on
        // the X display; a bus address that fails at once keeps the test from hanging there.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kato-no-bus", 0);
        TestApp();
        EXPECT_TRUE(server.Start()) << server.error;
        texts = load_lang(KATO_SOURCE_DIR "/assets/pvim.txt");
        SessionOptions o{server.port(), 0, 5266, 100, 10000, 5};
        service = std::make_unique<DirService>([](const DirNotice&) {}, o);
        service->session().StartSessionTo("127.0.0.1");
    }
    ~Console() {
        // The form sends through the service and the service holds a pointer to the form's intake.
        // So the service is detached first, then the form goes, then the service. The texts are
        // freed once the form that was given them is gone, and the server member outlives them
        // all.
        if (frm) {
            service->SetConsole(nullptr);
            frm.reset();
        }
        service.reset();
        free_lang(texts);
    }
    bool Login(const std::string& name, const std::string& password) {
        LoginInfo info;
        info.user_name = name;
        info.password = password;
        if (!service->SendDirLogin(info)) return false;
        // The user id turns non-zero when the server's answer has been handled; a login that never
        // gets one fails after the full 8 seconds.
        return Until([&] { return service->login().user_id != 0; });
    }
    void Open() {
        const LoginValues login = service->login();
        frm = std::make_unique<TadminFrm>(AdminSenderThrough(*service), texts, 2);
        frm->SetQuietMessages(true);
        frm->SetLoginInfo(login.user_id, login.company_id, login.depart_id);
        // Connected before the form is shown, and undone in the destructor before the form is
        // destroyed.
        service->SetConsole(&frm->intake());
        frm->show();
    }
    template <class W = QWidget>
    W* N(const char* name) {
        // A missing widget is reported by name. EXPECT is used because a function that returns a
        // value cannot contain ASSERT.
        W* w = frm->Named<W>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void Click(const char* name) { N<QPushButton>(name)->click(); }
    void Choose(const char* box, const QString& text) {
        QComboBox* b = N<QComboBox>(box);
        // findText gives -1 for an unknown text, which clears the selection and makes the check
        // below fail. That ASSERT leaves only Choose; the test itself goes on.
        b->setCurrentIndex(b->findText(text));
        ASSERT_GE(b->currentIndex(), 0) << box << " lacks " << text.toStdString();
    }

    DirServerFixture server;
    LanguageFile* texts = nullptr;
    std::unique_ptr<DirService> service;
    std::unique_ptr<TadminFrm> frm;
};

}  // namespace

// Each step builds on the one before: the department takes the user, the user hosts the meeting,
// and the meeting gets the members. The steps check both what the console shows and what the
// server's store holds.
TEST(AdminConsoleManage, DepartmentUserAndMeetingWithMembersReachTheServer) {
    Console c;
    ASSERT_TRUE(c.Login("boss", "b0ss"));
    c.Open();
    TadminFrm& f = *c.frm;
    // The three lists of the organisation (departments, its 7 users, its 2 meetings).
    ASSERT_TRUE(Until([&] {
        return f.List_OrgList()->topLevelItemCount() == 3 &&
               f.List_UserList()->topLevelItemCount() == 7 &&
               f.List_MeetList()->topLevelItemCount() == 2;
    }));
    // Checked with ASSERT because the next line dereferences the node.
    ASSERT_TRUE(Node(f.Tree_User(), "ann"));
    EXPECT_EQ(Node(f.Tree_User(), "ann")->parent()->text(0), "Sales");

    // A department under the head office.
    c.Click("btn_OrgAdd");
    EXPECT_EQ(f.CurrentTab(), f.Tab_OrgEdit());
    c.N<QLineEdit>("txt_orgname")->setText("Support");
    c.N<QLineEdit>("txt_orginfo")->setText("help desk");
    c.Choose("combox_orgparent", "Head office");
    c.Click("btn_orgedit");
    // The list grows from 3 to 4 only after the server has answered, so the checks that follow
    // need this wait.
    ASSERT_TRUE(Until([&] { return f.List_OrgList()->topLevelItemCount() == 4; }));
    EXPECT_EQ(f.last_message(), "The department was added.");
    EXPECT_TRUE(c.N<QLineEdit>("txt_orgname")->text().isEmpty());
    ASSERT_TRUE(Node(f.Tree_Org(), "Support"));
    EXPECT_EQ(Node(f.Tree_Org(), "Support")->parent()->text(0), "Head office");
    // Found by name because the server assigns the id; it stays 0 if the store has no such
    // department.
    uint32_t support = 0;
    for (const auto& d : c.server.store().Departs(1))
        if (d.name == "Support") {
            support = d.id;
            // 10 is the id of the head office chosen as the parent above.
            EXPECT_EQ(d.parent, 10u);
        }
    ASSERT_NE(support, 0u);

    // A user in it.
    c.Click("btn_useradd");
    c.N<QLineEdit>("txt_uname")->setText("zoe");
    c.N<QLineEdit>("txt_upass")->setText("z0e!");
    c.N<QLineEdit>("txt_unick")->setText("Zoe Park");
    // The box must already offer the department added in the previous step, or Choose fails.
    c.Choose("combox_uorg", "Support");
    c.Choose("combox_usex", "Female");
    c.Click("btn_useredit");
    ASSERT_TRUE(Until([&] { return f.List_UserList()->topLevelItemCount() == 8; }));
    EXPECT_EQ(f.last_message(), "The user was added.");
    std::optional<dirserver::UserRow> zoe = c.server.store().UserByName("zoe");
    // The optional is dereferenced from here on, so an absent user has to end the test.
    ASSERT_TRUE(zoe);
    EXPECT_EQ(zoe->depart, support);
    // The choice "Female" is stored as 1.
    EXPECT_EQ(zoe->sex, 1);
    EXPECT_EQ(zoe->display, "Zoe Park");
    ASSERT_TRUE(Node(f.Tree_User(), "zoe"));
    EXPECT_EQ(Node(f.Tree_User(), "zoe")->parent()->text(0), "Support");

    // A meeting hosted by her.
    c.Click("btn_meetadd");
    EXPECT_EQ(f.CurrentTab(), f.Tab_MeetEdit());
    c.N<QLineEdit>("txt_mname")->setText("Review");
    c.N<QLineEdit>("txt_mpeoples")->setText("6");
    c.Choose("combox_ulist", "zoe");
    c.Click("btn_meetedit");
    ASSERT_TRUE(Until([&] { return f.List_MeetList()->topLevelItemCount() == 3; }));
    EXPECT_EQ(f.last_message(), "The meeting was added.");
    // The same row pointer serves both link clicks below, so the item has to stay in the list
    // until then.
    QTreeWidgetItem* review = Row(f.List_MeetList(), "Review");
    ASSERT_TRUE(review);
    // The host column shows the display name, though the host was chosen by login name.
    EXPECT_EQ(review->text(5), "Zoe Park");
    uint32_t meeting = 0;
    for (const auto& m : c.server.store().Meetings(1))
        if (m.name == "Review") {
            meeting = m.id;
            EXPECT_EQ(m.host, zoe->id);
        }
    ASSERT_NE(meeting, 0u);

    // Two members ticked in the member tree.
    f.List_MeetList()->OnLinkClick(review, 4);
    EXPECT_EQ(f.CurrentTab(), f.Tab_MeetUser());
    EXPECT_TRUE(f.lab_location()->text().contains("Review"));
    for (const char* name : {"ann", "zoe"}) {
        QTreeWidgetItem* n = Node(f.Tree_AllUser(), name);
        ASSERT_TRUE(n) << name;
        n->setCheckState(0, Qt::Checked);
    }
    auto* chosen = c.N<QListWidget>("List_SelectUser");
    // Ticking fills the list at once, without a round trip to the server, so no wait is needed.
    // The entries are in the order ann, zoe.
    ASSERT_EQ(chosen->count(), 2);
    EXPECT_EQ(chosen->item(0)->text(), "ann");
    EXPECT_EQ(chosen->item(1)->text(), "zoe");
    c.Click("btn_addmeetuser");
    EXPECT_EQ(f.CurrentTab(), f.Tab_MeetList());
    // The page has already changed when the click returns, so only the store can tell when the
    // server has taken the members.
    ASSERT_TRUE(Until([&] { return c.server.store().Members(meeting).size() == 2; }));
    // Compared as a vector, so the order counts too: 101 is ann, followed by the id the server
    // gave zoe.
    EXPECT_EQ(c.server.store().Members(meeting), (std::vector<uint32_t>{101, zoe->id}));

    // Opening the members again lists what the server keeps.
    f.List_MeetList()->OnLinkClick(review, 4);
    ASSERT_TRUE(Until([&] { return chosen->count() == 2; }));
    EXPECT_EQ(chosen->item(1)->text(), "zoe");
}
