// The administration console's window: its components under their names and texts, the side
// bar's navigation, link clicks and select-all, and the notices of the reply intake reaching
// the window from another thread, also while consoles close under a running link.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <atomic>
#include <thread>

#include "common/phrasebank.h"
#include "dirclient/controls/dxoutlookbar.h"
#include "dirclient/controls/listviewex.h"
#include "dirclient/forms/admin/tadminfrm.h"
#include "dirclient/forms/main/tpvmainfrm.h"
#include "dircontrols/events.h"
#include "proto/codec.h"
#include "support/qt/qt_app.h"

using namespace dirclient;
using namespace proto;

namespace {

// A management page that records what the console hands it.
struct RecordingPage : AdminPage {
    std::vector<std::pair<uint32_t, uint32_t>> notices;  // message, code
    std::vector<uint32_t> departs;                       // ids of code 10
    std::vector<QWidget*> tabs;
    std::vector<std::pair<TListViewEx*, int>> links;
    int texts = 0;
    void LoadTexts() override { ++texts; }
    // Not every notice carries a department, hence the test for null. The id is stored and not the
    // pointer, because a fresh list may free the record later.
    void OnNotice(const AdminNotice& n) override {
        notices.push_back({n.message, n.code});
        if (n.depart) departs.push_back(n.depart->id);
    }
    void OnTabShown(QWidget* tab) override { tabs.push_back(tab); }
    void OnLinkClick(TListViewEx* list, QTreeWidgetItem*, int column) override {
        links.push_back({list, column});
    }
};

// A console with its requests collected in a vector instead of being sent, and with one recording
// page added. It is set up without being shown, so a test decides when the opening queries go out.
struct ConsoleFixture {
    ConsoleFixture() {
        TestApp();
        texts = load_lang(KATO_SOURCE_DIR "/assets/pvim.txt");
        frm = std::make_unique<TadminFrm>([this](const AdminRequest& r) { sent.push_back(r); },
                                          texts, 2);
        frm->SetQuietMessages(true);
        // The 7 is the company that Depart puts into its records.
        frm->SetLoginInfo(5, 7, 0);
        auto p = std::make_unique<RecordingPage>();
        // The console takes ownership of the page; this pointer is only borrowed and is valid as
        // long as frm is.
        page = p.get();
        frm->AddPage(std::move(p));
    }
    ~ConsoleFixture() {
        // The console uses the loaded texts, so it has to go before they are freed.
        frm.reset();
        free_lang(texts);
    }
    std::string Location() const { return frm->lab_location()->text().toStdString(); }

    LanguageFile* texts = nullptr;
    // Declared before frm, so the vector outlives the console whose callback writes to it.
    std::vector<AdminRequest> sent;
    std::unique_ptr<TadminFrm> frm;
    RecordingPage* page = nullptr;
};

// Encodes the record as it would arrive from the server and hands it to the model on the calling
// thread. The window learns of it only when the notices are handled, by DrainNotices or by
// processing events.
template <class R>
void Feed(AdminModel& m, uint16_t type, const R& record) {
    std::vector<uint8_t> body = ToBytes(record);
    m.OnConsoleReply(type, body.data(), uint32_t(body.size()));
}

// The flags place the record in its list: kDirListFresh starts a new list, kDirListLast ends it,
// and one record may carry both. A parent of 0 makes it a top department; the name follows the id,
// such as "d20".
DirDepartRecord Depart(uint32_t flags, uint32_t id, uint32_t parent = 0) {
    DirDepartRecord d;
    d.flags = flags;
    d.company_id = 7;
    d.depart_id = id;
    d.parent_id = parent;
    d.name = "d" + std::to_string(id);
    return d;
}

// A generous bound only against a hang: a loaded machine may take long.
bool WaitUntil(const std::function<bool()>& done, int limit_ms = 120000) {
    QElapsedTimer t;
    t.start();
    // The condition is tested first, so one that already holds returns without processing any
    // event.
    while (!done()) {
        if (t.elapsed() > limit_ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::yield();
    }
    return true;
}

}  // namespace

TEST(AdminWindow, ComponentsNamesAndTexts) {
    ConsoleFixture f;
    TadminFrm& w = *f.frm;
    EXPECT_EQ(w.objectName(), "adminFrm");
    EXPECT_EQ(w.windowTitle(), "Administration");
    ASSERT_EQ(w.LeftBar()->objectName(), "LeftBar");
    ASSERT_EQ(w.LeftBar()->GetPageCount(), 5);
    // Captions and trees share the index of their side bar page, so entry i of both arrays must
    // belong to page i.
    const char* captions[] = {"Departments", "Users", "Administrators", "Meeting rooms", "Logs"};
    QTreeWidget* trees[] = {w.Tree_Org(), w.Tree_User(), w.Tree_Admin(), w.Tree_Meet(),
                            w.Tree_Log()};
    for (int i = 0; i < 5; ++i) {
        TDxOutLookPage* page = w.LeftBar()->GetPage(i);
        EXPECT_EQ(page->Caption(), captions[i]);
        EXPECT_EQ(page->GetTitleFontColor(), QColor(0, 28, 48));
        EXPECT_EQ(trees[i]->parentWidget(), page) << i;
    }
    // Creation ends on page 0 with the department list showing.
    EXPECT_EQ(w.LeftBar()->GetActivePageIndex(), 0);
    EXPECT_EQ(w.CurrentTab(), w.Tab_OrgList());
    EXPECT_EQ(f.Location(), "Location: departments");
    EXPECT_EQ(w.PageCtl_Set()->count(), 11);
    for (const char* name :
         {"left_panel", "right_panel", "top_panel", "mid_panel", "OrgList_Panel", "OrgEdit_Panel",
          "UserList_Panel", "UserEdit_Panel", "Admin_Panel", "MeetList_Panel", "MeetEdit_Panel",
          "MeetUser_Panel", "OperaLog_Panel", "MeetLog_Panel", "Tree_AllUser", "panel_mu",
          "List_SelectUser", "Tab_MeetUser", "Tab_OrgAdmin"})
        EXPECT_NE(w.Named(name), nullptr) << name;
    EXPECT_EQ(w.Named<QPushButton>("btn_OrgAdd")->text(), "Add");
    EXPECT_EQ(w.Named<QPushButton>("btn_musercancel")->text(), "Back");
    EXPECT_EQ(w.Named<QCheckBox>("chk_meetall")->text(), "Select all");
    EXPECT_EQ(w.Named<QLabel>("Label28")->text(), "Chosen participants");
    // The order of these entries matters: the navigation test clicks them by position.
    EXPECT_EQ(w.Tree_Admin()->topLevelItem(0)->text(0), "Administrator");
    EXPECT_EQ(w.Tree_Admin()->topLevelItem(1)->text(0), "Department manager");
    EXPECT_EQ(w.Tree_Log()->topLevelItem(1)->text(0), "Meeting log");

    struct List {
        TListViewEx* list;
        QStringList titles;
    };
    const List lists[] = {
        {w.List_OrgList(), {"Department", "Description", "Parent department", "Operation"}},
        {w.List_UserList(), {"User name", "Display name", "Role", "Operation"}},
        {w.List_AdminList(), {"User name", "Department", "Role", "Operation"}},
        {w.List_MeetList(),
         {"Meeting", "Start", "State", "Operation", "Participants", "Host"}},
        {w.List_LogList(), {"User name", "Operation", "Time"}},
        {w.List_MeetLog(), {"Meeting", "User name", "Logged in", "Logged out", "Event"}},
    };
    // The whole title row is compared, so a missing, extra or moved column fails too.
    for (const List& l : lists) {
        QStringList titles;
        for (int c = 0; c < l.list->columnCount(); ++c) titles << l.list->headerItem()->text(c);
        EXPECT_EQ(titles, l.titles) << l.list->objectName().toStdString();
        EXPECT_EQ(l.list->HeaderFont().pixelSize(), 11);
        EXPECT_EQ(l.list->topLevelItemCount(), 0);  // nothing before any reply
    }
    EXPECT_EQ(w.List_OrgList()->columnWidth(2), 150);
    // Columns count from zero: 3 is "Operation" and, in the meeting list, 4 is "Participants".
    // Clicks in other columns are no links.
    EXPECT_EQ(w.List_MeetList()->LinkColumns(), (std::set<int>{3, 4}));
    EXPECT_EQ(w.List_UserList()->LinkColumns(), (std::set<int>{3}));
    // The fixture adds its page after the console's constructor has set the texts, so the page
    // first hears LoadTexts from the explicit call below.
    EXPECT_EQ(f.page->texts, 0);  // added after the creation's texts
    w.LoadTexts();
    EXPECT_EQ(f.page->texts, 1);
}

TEST(AdminWindow, SideBarAndTreesNavigate) {
    ConsoleFixture f;
    TadminFrm& w = *f.frm;
    struct Step {
        int page;
        QWidget* tab;
        const char* location;
    };
    // Page 0 is already active after creation, so it comes last and each step is a real change.
    const Step steps[] = {{1, w.Tab_UserList(), "Location: users"},
                          {2, w.Tab_Admin(), "Location: administrator"},
                          {3, w.Tab_MeetList(), "Location: meeting rooms"},
                          {4, w.Tab_OperaLog(), "Location: operation log"},
                          {0, w.Tab_OrgList(), "Location: departments"}};
    for (const Step& s : steps) {
        w.LeftBar()->SetActivePageIndex(s.page);
        EXPECT_EQ(w.CurrentTab(), s.tab) << s.page;
        EXPECT_EQ(f.Location(), s.location);
        // The page must hear of the tab as well, and the latest entry belongs to this step.
        EXPECT_EQ(f.page->tabs.back(), s.tab);
    }
    // No open page changes nothing.
    w.LeftBar()->SetActivePageIndex(-1);
    EXPECT_EQ(w.CurrentTab(), w.Tab_OrgList());

    // Setting the current item does not raise itemClicked, which Qt sends for mouse clicks, so the
    // signal is emitted by hand.
    auto click = [](QTreeWidget* tree, int entry) {
        tree->setCurrentItem(tree->topLevelItem(entry));
        emit tree->itemClicked(tree->topLevelItem(entry), 0);
    };
    click(w.Tree_Admin(), 1);
    EXPECT_EQ(w.CurrentTab(), w.Tab_OrgAdmin());
    EXPECT_EQ(f.Location(), "Location: department managers");
    click(w.Tree_Admin(), 0);
    EXPECT_EQ(w.CurrentTab(), w.Tab_Admin());
    click(w.Tree_Log(), 1);
    EXPECT_EQ(w.CurrentTab(), w.Tab_MeetLog());
    click(w.Tree_Log(), 0);
    EXPECT_EQ(w.CurrentTab(), w.Tab_OperaLog());
    EXPECT_EQ(w.List_LogList()->topLevelItemCount(), 0);
    w.Named<QPushButton>("btn_logdel")->click();  // does nothing
    EXPECT_EQ(w.CurrentTab(), w.Tab_OperaLog());

    // The meetings page copies the department tree as it stands when the page opens.
    w.OrgSink().AddNode(1, 0, "Head", kAdminPicDepartClosed);
    // The second argument is the parent node, so "Sales" goes below "Head" and the copy must show
    // one top entry with one child.
    w.OrgSink().AddNode(2, 1, "Sales", kAdminPicDepartClosed);
    w.LeftBar()->SetActivePageIndex(3);
    ASSERT_EQ(w.Tree_Meet()->topLevelItemCount(), 1);
    QTreeWidgetItem* head = w.Tree_Meet()->topLevelItem(0);
    EXPECT_EQ(head->text(0), "Head");
    ASSERT_EQ(head->childCount(), 1);
    EXPECT_TRUE(head->isExpanded());
    // Added while the meetings page is open, so its copy stays at one top entry until the page is
    // left and opened again.
    w.OrgSink().AddNode(3, 0, "Later", kAdminPicDepartClosed);
    EXPECT_EQ(w.Tree_Meet()->topLevelItemCount(), 1);
    w.LeftBar()->SetActivePageIndex(0);
    w.LeftBar()->SetActivePageIndex(3);
    EXPECT_EQ(w.Tree_Meet()->topLevelItemCount(), 2);

    // A department's picture follows its node.
    QTreeWidgetItem* org_head = w.OrgSink().Item(1);
    // Works because node 1 has a child. The picture number sits in the item's data under
    // Qt::UserRole + 1 and must change in both directions.
    org_head->setExpanded(true);
    EXPECT_EQ(org_head->data(0, Qt::UserRole + 1).toInt(), kAdminPicDepartOpen);
    org_head->setExpanded(false);
    EXPECT_EQ(org_head->data(0, Qt::UserRole + 1).toInt(), kAdminPicDepartClosed);
}

TEST(AdminWindow, LinkClicksAndSelectAll) {
    ConsoleFixture f;
    TadminFrm& w = *f.frm;
    w.resize(900, 500);
    // Item rectangles and column positions are meaningful only once the window is shown and laid
    // out, hence also the processing of events.
    w.show();
    QApplication::processEvents();
    for (TListViewEx* list : {w.List_OrgList(), w.List_MeetList()}) {
        for (int i = 0; i < 3; ++i) {
            // The list owns the item. The department list has four columns, so there the fifth
            // text is not shown; in the meeting list it fills the second link column.
            auto* item = new QTreeWidgetItem(list, QStringList{"a", "b", "c", "modify", "manage"});
            item->setCheckState(0, Qt::Unchecked);
        }
    }
    // A point just inside the cell, 4 pixels from the column's left edge and 2 below the row's
    // top, in the coordinates of the viewport that receives the click.
    auto at = [](TListViewEx* list, int row, int column) {
        return QPoint(list->header()->sectionViewportPosition(column) + 4,
                      list->visualItemRect(list->topLevelItem(row)).top() + 2);
    };
    SendClick(w.List_OrgList()->viewport(), at(w.List_OrgList(), 1, 3));
    SendClick(w.List_OrgList()->viewport(), at(w.List_OrgList(), 1, 0));  // not a link
    // The meeting list lies on another tab, so that tab must be open and laid out before a point
    // in it can be computed.
    w.LeftBar()->SetActivePageIndex(3);
    QApplication::processEvents();
    SendClick(w.List_MeetList()->viewport(), at(w.List_MeetList(), 2, 4));
    // Three clicks but two links: the one on column 0 must not be reported.
    ASSERT_EQ(f.page->links.size(), 2u);
    EXPECT_EQ(f.page->links[0], std::make_pair(w.List_OrgList(), 3));
    EXPECT_EQ(f.page->links[1], std::make_pair(w.List_MeetList(), 4));

    w.Named<QCheckBox>("chk_meetall")->click();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(w.List_MeetList()->topLevelItem(i)->checkState(0), Qt::Checked);
    // The check box acts on the list of its own tab; the departments keep their state.
    EXPECT_EQ(w.List_OrgList()->topLevelItem(0)->checkState(0), Qt::Unchecked);
    w.Named<QCheckBox>("chk_meetall")->click();
    EXPECT_EQ(w.List_MeetList()->topLevelItem(2)->checkState(0), Qt::Unchecked);
    w.Named<QCheckBox>("chk_operalog")->click();  // the empty log list
    EXPECT_EQ(w.List_LogList()->topLevelItemCount(), 0);

    // Showing sends the three queries, once.
    ASSERT_EQ(f.sent.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<QueryDepartsRequest>(f.sent[0]));
    EXPECT_TRUE(std::holds_alternative<QueryUsersRequest>(f.sent[1]));
    EXPECT_TRUE(std::holds_alternative<QueryMeetingsRequest>(f.sent[2]));
    // Showing the window again must not repeat the queries.
    w.hide();
    w.show();
    EXPECT_EQ(f.sent.size(), 3u);
}

// 10,000 departments in one burst from another thread: the window hears the reset, every
// department in order and the end of the list.
TEST(AdminWindow, BurstOfNoticesReachesTheWindowInOrder) {
    constexpr uint32_t kCount = 10000;
    ConsoleFixture f;
    AdminModel& m = f.frm->model();
    // Plays the part of the network thread. The first record opens the list, the last one closes
    // it and those between carry no flag.
    std::thread link([&] {
        for (uint32_t i = 0; i < kCount; ++i) {
            uint32_t flags = (i == 0 ? uint32_t(kDirListFresh) : 0u) |
                             (i + 1 == kCount ? uint32_t(kDirListLast) : 0u);
            Feed(m, kDepartRecordReply, Depart(flags, 100 + i));
        }
    });
    // The page's vectors are read without a lock, which relies on notices being handled on this
    // thread, from the events that WaitUntil processes.
    const bool complete = WaitUntil([&] {
        return !f.page->notices.empty() && f.page->notices.back().second == kAdminListComplete;
    });
    // Joined before the assertions: a failing ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the process.
    link.join();
    ASSERT_TRUE(complete);
    // One notice for each department, the reset before them and the completion after them: 10002.
    ASSERT_EQ(f.page->notices.size(), kCount + 2);
    EXPECT_EQ(f.page->notices.front(), std::make_pair(uint32_t(WM_DEPART_EVENT), 9u));
    ASSERT_EQ(f.page->departs.size(), kCount);
    for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(f.page->departs[i], 100 + i);
}

// Records that a fresh list retires lose their tree nodes before they are freed; emptying a
// tree clears the records' references into it.
TEST(AdminWindow, RetiredRecordsLoseTheirNodes) {
    ConsoleFixture f;
    TadminFrm& w = *f.frm;
    AdminModel& m = w.model();
    // Two replies form one list: department 1 opens it, and department 2, a child of 1, ends it.
    Feed(m, kDepartRecordReply, Depart(kDirListFresh, 1));
    Feed(m, kDepartRecordReply, Depart(kDirListLast, 2, 1));
    w.DrainNotices();
    {
        // The lock ends with this block, so that the reply fed in later can change the store.
        auto lock = m.FDepartList().Lock();
        // The first record gets nodes 1 and 2, the second 3 and 4. The department tree thus holds
        // 1 with 3 below it, and the user tree holds 2 and 4 side by side.
        NodeId next = 1;
        for (const auto& d : m.FDepartList().records()) {
            d->node = next++;
            w.OrgSink().AddNode(d->node, d->parent_id ? 1 : 0, d->name, kAdminPicDepartClosed);
            d->node2 = next++;
            w.UserSink().AddNode(d->node2, 0, d->name, kAdminPicDepartClosed);
            m.FDepartList().Enter(d.get());
        }
    }
    // Belongs to no record, so retiring the departments must leave it alone.
    w.OrgSink().AddNode(99, 0, "kept", kAdminPicDepartClosed);
    EXPECT_EQ(w.Tree_User()->topLevelItemCount(), 2);
    // A list of one record, both first and last, replaces the two departments.
    Feed(m, kDepartRecordReply, Depart(kDirListFresh | kDirListLast, 3));
    EXPECT_EQ(m.FindDepart(1), nullptr);  // out of the store at once
    // The lookup fails at once, but the tree nodes go only when the notices are handled in the
    // window.
    w.DrainNotices();
    ASSERT_EQ(w.Tree_Org()->topLevelItemCount(), 1);
    EXPECT_EQ(w.Tree_Org()->topLevelItem(0)->text(0), "kept");
    EXPECT_EQ(w.Tree_User()->topLevelItemCount(), 0);

    {
        auto lock = m.FDepartList().Lock();
        // Ties the remaining record to the "kept" node, to have a reference that emptying the tree
        // must reset to 0.
        m.FDepartList().records()[0]->node = 99;
    }
    w.EmptyTree(w.Tree_Org());
    EXPECT_EQ(w.Tree_Org()->topLevelItemCount(), 0);
    // Declared after the fixture, so the lock is released before the console and its model are
    // destroyed.
    auto lock = m.FDepartList().Lock();
    EXPECT_EQ(m.FDepartList().records()[0]->node, 0u);
}

// Consoles open and close while the link's thread keeps delivering through the service: a
// console withdrawn from the service hears nothing more, and one freed with notices and
// wake-ups still pending takes them with it.
TEST(AdminWindow, RepliesAfterClosingAreDroppedHarmlessly) {
    ConsoleFixture keep;  // the language file and the application
    DirService service([](const DirNotice&) {});
    std::atomic<bool> stop{false};
    std::thread link([&] {
        // The reply bodies are encoded once, outside the loop, so the thread delivers as fast as
        // it can.
        std::vector<uint8_t> depart = ToBytes(Depart(kDirListFresh | kDirListLast, 20));
        std::vector<uint8_t> change = ToBytes(DirChangeReply{0, 12});
        while (!stop.load()) {
            service.OnReply(kDepartRecordReply, depart.data(), uint32_t(depart.size()));
            service.OnReply(kAddUserReply, change.data(), uint32_t(change.size()));
        }
    });
    for (int i = 0; i < 30; ++i) {
        // The console is never shown, so it can do without a request callback.
        auto frm = std::make_unique<TadminFrm>(nullptr, keep.texts, 2);
        frm->SetLoginInfo(5, 7, 0);
        service.SetConsole(&frm->intake());
        while (frm->model().PendingNotices() == 0) std::this_thread::yield();
        // Odd rounds handle what has arrived; even rounds free the console with its notices still
        // pending.
        if (i % 2) QApplication::processEvents();  // sometimes handled, sometimes not
        // Withdrawing has to come before freeing: the link's thread keeps calling the service and
        // could otherwise reach a console that no longer exists.
        service.SetConsole(nullptr);
        frm.reset();
        QApplication::processEvents();  // wake-ups posted to the freed console go nowhere
    }
    // The thread uses the service and the flag by reference, so it is stopped and joined before
    // either goes out of scope.
    stop = true;
    link.join();
}
