// The administration console without widgets: its stores keyed by {id, company id}, the
// lookups, the three initial queries, and the reply intake's notices and records, also with
// the link's thread and the user-interface thread at work together.
#include "dirclient/forms/admin/adminmodel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "proto/codec.h"
#include "tests/support/wirecodepage.h"

using namespace dirclient;
using namespace proto;

namespace {

template <class R>
void Feed(AdminModel& m, uint16_t type, const R& record) {
    std::vector<uint8_t> body = ToBytes(record);
    m.OnConsoleReply(type, body.data(), uint32_t(body.size()));
}

// The defaults make an ordinary user of company 7, the one the console is logged in to. The
// display name and the description differ from the name, so the tests can see which text was
// stored where and that the description is left out.
DirUserRecord User(uint32_t flags, uint32_t id, const std::string& name, uint32_t company = 7,
                   uint8_t role = 0) {
    DirUserRecord u;
    u.flags = flags;
    u.user_id = id;
    u.company_id = company;
    u.role = role;
    u.user_name = name;
    u.display_name = name + " D";
    u.description = "not kept";
    u.password_length = 6;
    return u;
}

DirDepartRecord Depart(uint32_t flags, uint32_t id, const std::string& name, uint32_t parent = 0) {
    DirDepartRecord d;
    d.flags = flags;
    d.company_id = 7;
    d.depart_id = id;
    d.creator_id = 1;
    d.parent_id = parent;
    d.name = name;
    d.description = name + " desc";
    return d;
}

// The numbers all differ from the stored defaults the tests look at, and the password is left
// empty unless a test needs its length.
DirMeetingRecord Meeting(uint32_t flags, uint32_t id, const std::string& name,
                         const std::string& password = "") {
    DirMeetingRecord m;
    m.flags = flags;
    m.meeting_id = id;
    m.company_id = 7;
    m.host_id = 3;
    m.max_persons = 10;
    m.state = 1;
    m.second = 9;
    m.name = name;
    m.password = password;
    m.start = "2026-01-02 03:04:05";
    m.meeting_flags = kMeetingMicOpen;
    return m;
}

// The comparable part of a notice, without the records that it may carry. Tests compare whole
// sequences of these, so that a missing, extra or misplaced notice shows.
struct Code {
    uint32_t message, code;
    int64_t lparam;
    bool operator==(const Code&) const = default;
};

// Lets a failed comparison print the values instead of raw bytes. The message number is shown in
// hexadecimal, and the stream is set back to decimal for the other two.
std::ostream& operator<<(std::ostream& os, const Code& c) {
    return os << "{" << std::hex << c.message << std::dec << ", " << c.code << ", " << c.lparam
              << "}";
}

// Empties the model's queue. Records that travel in the notices are destroyed here with them, so a
// test that needs one must call TakeNotices itself.
std::vector<Code> Codes(AdminModel& m) {
    std::vector<Code> out;
    for (const AdminNotice& n : m.TakeNotices()) out.push_back({n.message, n.code, n.lparam});
    return out;
}

// Members are built in this order and destroyed in reverse. The code page is in force before the
// model exists, and sent is there before the model whose callback writes to it.
struct Console {
    ScopedWireCodePage western{kCodePageWestern};
    std::vector<AdminRequest> sent;
    AdminModel model{[this](const AdminRequest& r) { sent.push_back(r); }};
    // Makes 7 the console's company. The id lookups and the initial queries use it, so a record of
    // another company isn't found by id.
    Console() { model.SetLoginInfo(5, 7, 0); }
};

}  // namespace

TEST(AdminStore, KeysAreIdAndCompany) {
    // Starts with room for 4, far fewer than the 299 entries made below, so that the table has to
    // grow with its entries kept.
    AdminStore<UserRecord> store(4);
    auto lock = store.Lock();
    auto make = [](uint32_t id, uint32_t company) {
        auto r = std::make_unique<UserRecord>();
        r->id = id;
        r->company_id = company;
        return r;
    };
    // The store owns the record and returns a plain pointer to it, valid until the record is taken
    // out. Append puts it in the list only; Enter is the separate step that makes it findable by
    // key.
    UserRecord* a = store.Append(make(1, 7));
    UserRecord* b = store.Append(make(1, 8));  // same id, another company
    UserRecord* c = store.Append(make(1, 7));  // same key as a
    EXPECT_EQ(store.Find(1, 7), nullptr);      // the list alone does not make a key
    EXPECT_TRUE(store.Enter(a));
    EXPECT_TRUE(store.Enter(b));
    EXPECT_FALSE(store.Enter(c));  // its key is taken
    UserRecord stranger;
    // A record that was never appended is refused, so the table never points to something the
    // store doesn't own.
    EXPECT_FALSE(store.Enter(&stranger));
    EXPECT_EQ(store.Find(1, 7), a);
    EXPECT_EQ(store.Find(1, 8), b);
    EXPECT_EQ(store.Find(2, 7), nullptr);

    // Taking a record that shares a key with the placed one leaves the placed one found.
    EXPECT_NE(store.Take(c), nullptr);
    EXPECT_EQ(store.Find(1, 7), a);
    EXPECT_NE(store.Take(a), nullptr);
    EXPECT_EQ(store.Find(1, 7), nullptr);
    // The record was freed at the end of the earlier Take, as its returned owner was not kept. The
    // pointer is now no more than an address to compare, and the store must not read through it.
    EXPECT_EQ(store.Take(a), nullptr);  // gone already
    for (uint32_t i = 2; i < 300; ++i) store.Enter(store.Append(make(i, 7)));  // grows
    // The loop adds ids 2 to 299, which is 298 records, and b is still there from before; a and c
    // have been taken out.
    EXPECT_EQ(store.TableCount(), 299u);
    EXPECT_EQ(store.TakeAll().size(), 299u);
    EXPECT_EQ(store.TableCount(), 0u);
    EXPECT_EQ(store.Find(1, 8), nullptr);
}

TEST(AdminModel, LookupsAndInitialQueries) {
    Console c;
    AdminModel& m = c.model;
    Feed(m, kUserRecordReply, User(kDirListFresh, 10, "ann"));
    Feed(m, kUserRecordReply, User(0, 11, "boss", 7, kDirRoleAdministrator));
    Feed(m, kUserRecordReply, User(0, 12, "ann"));  // a second "ann": the first one counts
    // The last record is an administrator too, but of company 8. It serves to check that the id
    // lookup further down keeps to the console's company.
    Feed(m, kUserRecordReply, User(kDirListLast, 13, "chef", 8, kDirRoleAdministrator));
    Feed(m, kDepartRecordReply, Depart(kDirListFresh | kDirListLast, 20, "Sales"));
    Feed(m, kMeetingRecordReply, Meeting(kDirListFresh | kDirListLast, 30, "Weekly"));
    // The name lookups walk the list in order and need no placing, so they find ann before any
    // record is entered. With two users of that name the earlier one, 10, is returned; 0 means
    // that none was found.
    EXPECT_EQ(m.FindUserIdByName("ann"), 10u);
    EXPECT_EQ(m.FindUserIdByName("An"), 0u);  // exact, byte for byte
    EXPECT_EQ(m.FindUserIdByName("ANN"), 0u);
    ASSERT_NE(m.FindAdministrator(), nullptr);
    EXPECT_EQ(m.FindAdministrator()->id, 11u);
    EXPECT_EQ(m.FindDepartByName("Sales"), 20u);
    EXPECT_EQ(m.FindMeetingIdByName("Weekly"), 30u);
    EXPECT_EQ(m.FindMeetingByName("weekly"), nullptr);
    // The id lookups find placed records only, under the console's company.
    EXPECT_EQ(m.FindUser(10), nullptr);
    {
        auto lock = m.FUserList().Lock();
        // Enters the records as the window would. The block gives the lock back before the lookups
        // that follow.
        for (const auto& r : m.FUserList().records()) m.FUserList().Enter(r.get());
    }
    ASSERT_NE(m.FindUser(10), nullptr);
    EXPECT_EQ(m.FindUser(13), nullptr);  // company 8 is not the console's

    // The order is departments, users, meetings. An id of 0 in a request asks for no single
    // record, and the company id restricts the answer to company 7.
    m.SendInitialQueries();
    ASSERT_EQ(c.sent.size(), 3u);
    // get_if gives null when the request is of another type, so the check that all three pointers
    // are set also checks the order of the queries.
    auto* d = std::get_if<QueryDepartsRequest>(&c.sent[0]);
    auto* u = std::get_if<QueryUsersRequest>(&c.sent[1]);
    auto* q = std::get_if<QueryMeetingsRequest>(&c.sent[2]);
    ASSERT_TRUE(d && u && q);
    EXPECT_EQ(d->company_id, 7u);
    EXPECT_EQ(d->depart_id, 0u);
    EXPECT_EQ(u->user_id, 0u);
    EXPECT_EQ(u->company_id, 7u);
    EXPECT_EQ(q->meeting_id, 0u);
    EXPECT_EQ(q->company_id, 7u);
}

// The short replies and their notices.
TEST(AdminIntake, ShortReplies) {
    struct Case {
        uint16_t type;
        std::vector<uint8_t> body;
        std::vector<Code> want;
    };
    auto change = [](uint32_t flags, uint32_t id) { return ToBytes(DirChangeReply{flags, id}); };
    // Successes give code 1 for added, 2 for modified and 4 for deleted, and an error adds 4 to
    // it, giving 5, 6 and 8. Only the low byte of the flags counts: 0x1000 has a low byte of 0 and
    // is a success, while E with 0x100 is still an error. A reached user limit is a failed
    // addition with -1 in place of an id.
    const uint32_t E = kDirListError;
    const std::vector<Case> cases = {
        {kAddUserReply, change(0, 12), {{WM_USER_EVENT, 1, 12}}},
        {kAddUserReply, change(E, 12), {{WM_USER_EVENT, 5, 12}}},
        {kAddUserReply, change(0, kAddUserLimitReached), {{WM_USER_EVENT, 5, -1}}},
        {kModifyUserReply, change(0, 12), {{WM_USER_EVENT, 2, 12}}},
        {kModifyUserReply, change(E | 0x100, 12), {{WM_USER_EVENT, 6, 12}}},
        {kModifyUserReply, change(0x1000, 12), {{WM_USER_EVENT, 2, 12}}},  // low byte only
        {kDeleteUserReply, change(0, 12), {{WM_USER_EVENT, 4, 12}}},
        {kDeleteUserReply, change(E, 12), {{WM_USER_EVENT, 8, 12}}},
        {kAddDepartReply, change(0, 20), {{WM_DEPART_EVENT, 1, 20}}},
        {kAddDepartReply, change(E, 20), {{WM_DEPART_EVENT, 5, 20}}},
        {kModifyDepartReply, change(E, 20), {{WM_DEPART_EVENT, 6, 20}}},
        {kDeleteDepartReply, ToBytes(DeleteDepartReply{0, 99, 20}), {{WM_DEPART_EVENT, 4, 20}}},
        {kDeleteDepartReply, ToBytes(DeleteDepartReply{E, 99, 20}), {{WM_DEPART_EVENT, 8, 20}}},
        {kAddMeetingReply, change(0, 30), {{WM_MEETING_EVENT, 1, 30}}},
        {kModifyMeetingReply, change(0, 30), {{WM_MEETING_EVENT, 2, 30}}},
        {kDeleteMeetingReply, change(E, 30), {{WM_MEETING_EVENT, 8, 30}}},
        {kAddMeetingUserReply, {}, {}},
        {kUnpairedMeetingReply, {}, {}},
        {kClearMeetingUsersReply, {}, {}},
        {kMeetingUserRecordReply, ToBytes(MeetingUserRecordReply{4, 30, 101}),
         {{WM_MEETING_USER_EVENT, 3, 101}}},
        {kMeetingUserRecordReply, {0x10, 0, 0, 0}, {}},
        {kAddUserReply, {0, 0, 0}, {}},  // short: refused
        {kDirLoginReply, change(0, 1), {}},
    };
    for (const Case& k : cases) {
        // Each case has a new model, so that no record or notice of an earlier case can affect it.
        Console c;
        c.model.OnConsoleReply(k.type, k.body.data(), uint32_t(k.body.size()));
        EXPECT_EQ(Codes(c.model), k.want) << k.type;
    }
}

TEST(AdminIntake, FirstLoadFillsTheStoresInOrder) {
    Console c;
    AdminModel& m = c.model;
    Feed(m, kDepartRecordReply, Depart(kDirListFresh, 20, "Head"));
    Feed(m, kDepartRecordReply, Depart(0, 21, "Sales", 20));
    Feed(m, kDepartRecordReply, Depart(kDirListLast, 22, "Caf\xe9", 20));  // code page 1252
    // The alternative fresh flag starts a list just as the ordinary one does. Nothing was stored
    // yet, so no notice about retired records comes before the completion.
    Feed(m, kUserRecordReply, User(kDirListFreshAlt, 10, "ann"));
    Feed(m, kUserRecordReply, User(kDirListLast, 11, "boss"));
    Feed(m, kMeetingRecordReply, Meeting(kDirListFresh | kDirListLast, 30, "Weekly", "m33t"));
    // Taken directly and not through Codes, because the department carried in one of the notices
    // is looked at below.
    std::deque<AdminNotice> notices = m.TakeNotices();
    std::vector<Code> codes;
    for (const AdminNotice& n : notices) codes.push_back({n.message, n.code, n.lparam});
    // Departments are announced one by one: 9 for the reset, 10 for each of the three, then 3 for
    // the complete list. Users and meetings give only the 3, since the window reads those from the
    // stores when the list is complete.
    EXPECT_EQ(codes, (std::vector<Code>{{WM_DEPART_EVENT, 9, 0},
                                        {WM_DEPART_EVENT, 10, 0},
                                        {WM_DEPART_EVENT, 10, 0},
                                        {WM_DEPART_EVENT, 10, 0},
                                        {WM_DEPART_EVENT, 3, 0},
                                        {WM_USER_EVENT, 3, 0},
                                        {WM_MEETING_EVENT, 3, 0}}));
    // Index 0 is the reset, so index 3 is the third department. Its byte E9 is an e with acute
    // accent in code page 1252 and has been converted to Unicode, which depends on the code page
    // that Console sets.
    ASSERT_TRUE(notices[3].depart);
    EXPECT_EQ(notices[3].depart->name, "Caf\u00e9");
    EXPECT_EQ(notices[3].depart->parent_id, 20u);

    auto lock = m.FDepartList().Lock();
    ASSERT_EQ(m.FDepartList().records().size(), 3u);
    EXPECT_EQ(m.FDepartList().records()[1]->name, "Sales");
    EXPECT_EQ(m.FDepartList().records()[1]->description, "Sales desc");
    auto ulock = m.FUserList().Lock();
    ASSERT_EQ(m.FUserList().records().size(), 2u);
    const UserRecord& ann = *m.FUserList().records()[0];
    EXPECT_EQ(ann.user_name, "ann");
    EXPECT_EQ(ann.display_name, "ann D");
    EXPECT_EQ(ann.company_id, 7u);
    EXPECT_EQ(ann.password_length, 6u);
    // A user's description isn't stored, while a department's is, as checked above.
    EXPECT_EQ(ann.description, "");
    EXPECT_EQ(ann.node, 0u);
    auto mlock = m.FMeetingList().Lock();
    ASSERT_EQ(m.FMeetingList().records().size(), 1u);
    const MeetingRecord& w = *m.FMeetingList().records()[0];
    EXPECT_EQ(w.password_length, 4u);
    // Unlike the lists of DirService, this store adds no flag for the password: the flags stay as
    // they were received, and the length of 4 alone tells that there is one.
    EXPECT_EQ(w.flags, uint32_t(kMeetingMicOpen));
    EXPECT_EQ(w.state, 1u);
    EXPECT_EQ(w.second, 9u);
    EXPECT_EQ(w.start, "2026-01-02 03:04:05");
}

TEST(AdminIntake, ErrorsUpdatesAndFreshLists) {
    Console c;
    AdminModel& m = c.model;
    Feed(m, kUserRecordReply, User(kDirListFresh | kDirListLast, 10, "ann"));
    Feed(m, kMeetingRecordReply, Meeting(kDirListFresh | kDirListLast, 30, "Weekly"));
    UserRecord* ann = nullptr;
    {
        auto lock = m.FUserList().Lock();
        ann = m.FUserList().records()[0].get();
        m.FUserList().Enter(ann);  // placed by the window
    }
    // Marks the record as the one loaded in the window, to see below that this pointer is cleared
    // when the record is freed.
    m.FLoadedUser = ann;
    m.TakeNotices();

    // A single-record update of a placed record is dropped without a notice, last flag or not.
    Feed(m, kUserRecordReply, User(kDirListKeep | kDirListLast | kDirListFresh, 10, "ann2"));
    EXPECT_TRUE(Codes(m).empty());
    // An error reply: code 7 with the second word; the stores stay.
    Feed(m, kUserRecordReply, User(kDirListError, 77, ""));
    // A department's second word is its company id, so the 7 in lparam below is the company and
    // only by chance equal to the error code 7. For a user the second word is the user id, 77.
    Feed(m, kDepartRecordReply, Depart(kDirListError, 0, ""));
    std::vector<uint8_t> short_error = {0x10, 0, 0, 0, 55, 0, 0, 0};
    m.OnConsoleReply(kMeetingRecordReply, short_error.data(), 8);
    EXPECT_EQ(Codes(m), (std::vector<Code>{{WM_USER_EVENT, 7, 77},
                                           {WM_DEPART_EVENT, 7, 7},
                                           {WM_MEETING_EVENT, 7, 55}}));

    // A fresh list retires the old records: they travel in a notice, leave the stores at once
    // and are freed by the window, which forgets its loaded record with them.
    Feed(m, kUserRecordReply, User(kDirListFresh, 10, "ann"));
    Feed(m, kUserRecordReply, User(kDirListLast, 11, "bob"));
    Feed(m, kMeetingRecordReply, Meeting(kDirListFresh | kDirListLast, 31, "Daily"));
    std::deque<AdminNotice> notices = m.TakeNotices();
    // The order is the retired users, the user list complete, the retired meetings, the meeting
    // list complete. Each list sends its old records before its completion.
    ASSERT_EQ(notices.size(), 4u);
    EXPECT_EQ(notices[0].code, uint32_t(kAdminRecordsRetired));
    ASSERT_EQ(notices[0].retired.users.size(), 1u);
    // The same object as before, handed over and not copied. The window may still point to it, so
    // it has to stay alive until the window has handled the notice.
    EXPECT_EQ(notices[0].retired.users[0].get(), ann);
    EXPECT_EQ(notices[1].code, uint32_t(kAdminListComplete));
    EXPECT_EQ(notices[2].retired.meetings.size(), 1u);
    EXPECT_EQ(m.FindUser(10), nullptr);  // the new ann is not placed yet
    EXPECT_EQ(m.FindUserIdByName("bob"), 11u);
    // Frees the records and clears FLoadedUser if it points to one of them. After this call ann is
    // a dead pointer and isn't used again.
    m.FreeRetired(notices[0].retired);
    EXPECT_EQ(m.FLoadedUser, nullptr);
    EXPECT_TRUE(notices[0].retired.empty());
    // The fresh department list's reset comes even when there was nothing to retire.
    Feed(m, kDepartRecordReply, Depart(kDirListFresh | kDirListLast, 20, "Head"));
    EXPECT_EQ(Codes(m), (std::vector<Code>{{WM_DEPART_EVENT, 9, 0},
                                           {WM_DEPART_EVENT, 10, 0},
                                           {WM_DEPART_EVENT, 3, 0}}));
}

TEST(AdminIntake, NodeReferencesAreForgotten) {
    Console c;
    AdminModel& m = c.model;
    Feed(m, kDepartRecordReply, Depart(kDirListFresh | kDirListLast, 20, "Head"));
    Feed(m, kUserRecordReply, User(kDirListFresh | kDirListLast, 10, "ann"));
    {
        // Departments are locked before users, here and at the end of the test. Holding to one
        // order keeps two threads that need both locks from waiting for each other. The block
        // releases both before the Forget calls.
        auto a = m.FDepartList().Lock();
        auto b = m.FUserList().Lock();
        m.FDepartList().records()[0]->node = 1;
        m.FDepartList().records()[0]->node2 = 2;
        m.FUserList().records()[0]->node = 3;
    }
    // With false only node is cleared and node2 keeps its value, as the checks of 0 and 2 below
    // show.
    m.ForgetDepartNodes(false);
    m.ForgetUserNodes();
    auto a = m.FDepartList().Lock();
    auto b = m.FUserList().Lock();
    EXPECT_EQ(m.FDepartList().records()[0]->node, 0u);
    EXPECT_EQ(m.FDepartList().records()[0]->node2, 2u);
    EXPECT_EQ(m.FUserList().records()[0]->node, 0u);
}

// 10,000 departments in one burst from the link's thread while the window drains, places and
// looks up: every record and every notice arrives, in order, with one wake-up per empty queue.
TEST(AdminIntake, BurstFromTheLinkThread) {
    constexpr uint32_t kCount = 10000;
    Console c;
    AdminModel& m = c.model;
    std::atomic<int> wakes{0};
    // Runs on the link's thread, hence the atomic counter. It is captured by reference, so the
    // thread has to be joined before the counter goes out of scope.
    m.on_notice = [&] { wakes.fetch_add(1); };
    std::thread link([&] {
        for (uint32_t i = 0; i < kCount; ++i) {
            // Record 0 carries the fresh flag and record 9999 the last flag; those between have
            // none. Each list is thus sent as one long sequence, with departments and users
            // alternating.
            uint32_t flags = (i == 0 ? uint32_t(kDirListFresh) : 0u) |
                             (i + 1 == kCount ? uint32_t(kDirListLast) : 0u);
            Feed(m, kDepartRecordReply, Depart(flags, 1000 + i, "d" + std::to_string(i)));
            Feed(m, kUserRecordReply, User(flags, 1000 + i, "u" + std::to_string(i)));
        }
    });
    std::vector<uint32_t> arrived;
    bool depart_done = false, user_done = false;
    int rounds = 0;
    // Ends when the completion of both lists has been seen. Since a completion is queued after its
    // records, no department notice can be left by then.
    while (!(depart_done && user_done)) {
        for (AdminNotice& n : m.TakeNotices()) {
            if (n.message == WM_DEPART_EVENT && n.code == kAdminDepartArrived) {
                arrived.push_back(n.depart->id);
                DepartRecord* r = nullptr;
                {
                    auto lock = m.FDepartList().Lock();
                    for (const auto& d : m.FDepartList().records())
                        if (d->id == n.depart->id) r = d.get();
                    // A department must be in the store before its notice is queued, otherwise the
                    // window could be told of a record that it can't find. The store may already
                    // hold later records whose notices are still to come.
                    ASSERT_NE(r, nullptr);
                    EXPECT_TRUE(m.FDepartList().Enter(r));
                }
                EXPECT_EQ(m.FindDepart(n.depart->id), r);
            }
            // The conditional picks one of the two flags and sets it; only departments and users
            // are sent here, so anything that isn't a department event belongs to the users.
            if (n.code == kAdminListComplete) (n.message == WM_DEPART_EVENT ? depart_done : user_done) = true;
        }
        ++rounds;
        std::this_thread::yield();
    }
    link.join();
    ASSERT_EQ(arrived.size(), kCount);
    // The ids 1000 to 10999 must arrive in the order they were sent, with none lost or doubled
    // while the queue was being emptied from the other thread.
    for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(arrived[i], 1000 + i);
    // How many wake-ups there are depends on timing: notices that join a queue that isn't empty
    // cause none, so only the first one is certain.
    EXPECT_GE(wakes.load(), 1);
    auto lock = m.FUserList().Lock();
    EXPECT_EQ(m.FUserList().records().size(), kCount);
    EXPECT_EQ(m.FDepartList().records().size(), kCount);
}

// The service hands replies to the console only while it is published; withdrawing it waits
// for a running intake, so a console freed afterwards is never reached. Consoles come and go
// while the link's thread keeps delivering.
TEST(AdminIntake, RepliesAfterClosingAreDropped) {
    DirService service([](const DirNotice&) {});
    std::atomic<bool> stop{false};
    std::thread link([&] {
        // Both bodies are encoded once and sent over and over. The department reply starts and
        // completes a list each time, so the stores are replaced as well as the queue filled while
        // consoles change.
        std::vector<uint8_t> body = ToBytes(Depart(kDirListFresh | kDirListLast, 20, "Head"));
        std::vector<uint8_t> change = ToBytes(DirChangeReply{0, 12});
        while (!stop.load()) {
            service.OnReply(kDepartRecordReply, body.data(), uint32_t(body.size()));
            service.OnReply(kAddUserReply, change.data(), uint32_t(change.size()));
        }
    });
    size_t reached = 0;
    for (int i = 0; i < 200; ++i) {
        // No request callback is given; the model only receives in this test and sends no queries.
        auto console = std::make_unique<AdminModel>(nullptr);
        console->SetLoginInfo(5, 7, 0);
        std::atomic<int> wakes{0};
        console->on_notice = [&wakes] { wakes.fetch_add(1); };
        // From here the link's thread may enter the model at any time, so the login info and the
        // callback had to be set before. The loop that follows waits until at least one notice has
        // come in.
        service.SetConsole(console.get());
        while (console->PendingNotices() == 0) std::this_thread::yield();
        service.SetConsole(nullptr);
        // Once the withdrawal has returned no intake is running, so this number is final. The
        // yield after it gives the link's thread a chance to deliver something, which the
        // comparison would then show.
        const size_t pending = console->PendingNotices();
        std::this_thread::yield();
        EXPECT_EQ(console->PendingNotices(), pending);  // nothing arrives after the withdrawal
        reached += pending;
        console.reset();  // with notices never handled and records in the stores
    }
    // The thread must have ended before the service is destroyed, because it calls the service
    // until it sees this flag.
    stop = true;
    link.join();
    EXPECT_GT(reached, 0u);
}
