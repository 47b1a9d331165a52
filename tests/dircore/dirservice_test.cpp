// The reply handlers: the login and its body key, the three lists over DirListFlags sequences,
// the change replies, and what is posted to which window.
#include "dirclient/core/dirservice.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "common/linkhub/linkcipher.h"
#include "common/md5.h"
#include "linkhub/support/linkpeer.h"
#include "proto/codec.h"

using namespace dirclient;
using namespace proto;

namespace {

// The mutex is needed because DirService may post from the link's thread while the test thread
// reads. Poster() captures this, so a Posted must outlive the service that holds its poster; the
// tests declare it first, which makes it the last of the two to be destroyed.
struct Posted {
    std::mutex mu;
    std::vector<DirNotice> notices;
    DirPoster Poster() {
        return [this](const DirNotice& n) {
            std::lock_guard<std::mutex> lock(mu);
            notices.push_back(n);
        };
    }
    // Swaps the collected notices out under the lock, so each call returns just what was posted
    // since the previous one. Tests also call it and drop the result, to start the next step with
    // an empty collection.
    std::vector<DirNotice> Take() {
        std::lock_guard<std::mutex> lock(mu);
        std::vector<DirNotice> out;
        out.swap(notices);
        return out;
    }
};

bool Same(const DirNotice& n, DirWindow w, uint32_t message, uint32_t wparam, int64_t lparam) {
    return n.window == w && n.message == message && n.wparam == wparam && n.lparam == lparam;
}

// Encodes the record as it travels on the wire and hands it to OnReply on the calling thread, with
// no link in between. The handler has therefore finished when Feed returns, and its effects can be
// checked at once without waiting.
template <class R>
void Feed(DirService& s, uint16_t type, const R& record) {
    std::vector<uint8_t> body = ToBytes(record);
    s.OnReply(type, body.data(), uint32_t(body.size()));
}

// Takes raw bytes for bodies that no record would encode to: short forms, unknown results,
// overfull texts. The vector is passed by value because OnReply wants a writable pointer, and the
// caller's bytes must stay as they were.
void FeedBytes(DirService& s, uint16_t type, std::vector<uint8_t> body) {
    s.OnReply(type, body.data(), uint32_t(body.size()));
}

DirUserRecord User(uint32_t flags, uint32_t id, const char* name, uint32_t company = 1) {
    DirUserRecord u;
    u.flags = flags;
    u.user_id = id;
    u.company_id = company;
    u.user_name = name;
    u.display_name = name;
    return u;
}

DirLoginReply LoginOk(uint32_t company, uint32_t role) {
    DirLoginReply r;
    r.user_id = 100;
    r.company_id = company;
    r.role = role;
    r.display_name = "Boss";
    uint8_t a[4] = {10, 1, 2, 3};
    std::memcpy(&r.address, a, 4);
    for (size_t i = 0; i < 16; ++i) r.key_material[i] = uint8_t(0xA0 + i);
    return r;
}

// Copies the names in list order while holding the list's lock, so callers can compare the result
// after the lock is gone. It reads records(), not the id table, and so shows placed and unplaced
// records alike.
std::vector<std::string> UserNames(DirService& s) {
    auto lock = s.lists().users.Lock();
    std::vector<std::string> out;
    for (const auto& r : s.lists().users.records()) out.push_back(r->user_name);
    return out;
}

}  // namespace

// The login over the link: the request as sent, then the body key from the reply, used on the
// three list queries that the login's completion sends, in their order.
TEST(DirService, LoginKeyAndTheThreeQueries) {
    LinkPeer peer;
    peer.Listen();
    Posted posted;
    SessionOptions o;
    o.server_port = peer.port();
    o.interval_ms = 50;
    DirService s(posted.Poster(), o);
    ASSERT_TRUE(s.session().StartSessionTo("127.0.0.1"));
    s.SetLoginWindowOpen(true);
    LoginInfo info;
    // 40 characters are more than the request's name field carries; the check on the decoded
    // request below expects the first 31 of them.
    info.user_name = std::string(40, 'u');
    info.password = "b0ss";
    ASSERT_TRUE(s.SendDirLogin(info));
    // A successful SendDirLogin doesn't mean that the frame has arrived yet, so the peer's frames
    // may be read only after this wait.
    ASSERT_TRUE(peer.WaitFrames(1));
    PeerFrame login = peer.Frames()[0];
    EXPECT_EQ(login.type, kDirLoginRequest);
    // The login itself goes out plain: the body key is derived from its reply, so at this point
    // there is none to encrypt with.
    EXPECT_EQ(login.flags, 0);
    DirLoginRequest sent;
    ASSERT_TRUE(Decode(login.body, sent));
    EXPECT_EQ(sent.flags, 0x44u);
    EXPECT_EQ(sent.address, htonl(0x7F000001));
    EXPECT_EQ(sent.mask, htonl(0xFF000000));
    EXPECT_EQ(sent.port, 5266);
    EXPECT_EQ(sent.user_name, std::string(31, 'u'));
    EXPECT_EQ(DigestToHex(sent.digest.data()), MD5Hex("b0ss"));

    // The golden key, by the rule: 16 bytes of 0x36, "10.1.2.3" and its NUL over their start,
    // exclusive-or the key material A0 A1 ... AF.
    uint8_t golden[16];
    const char text[] = "10.1.2.3";
    // For i = 0 the character '1' (0x31) with 0xA0 gives 0x91; for i = 8 the NUL leaves 0xA8; from
    // i = 9 on the padding is used, 0x36 with 0xA9 giving 0x9F. The test on 9 also keeps the index
    // inside text, which has 8 characters and its NUL.
    for (int i = 0; i < 16; ++i)
        golden[i] = uint8_t((i < 9 ? uint8_t(text[i]) : 0x36) ^ (0xA0 + i));
    // The reply must come before the completion: it brings the key material and company 7, and the
    // queries sent on completion need both. The reply is plain, while the completion is flagged as
    // encrypted with an empty body, for which there is nothing to decrypt.
    peer.Send(kDirLoginReply, 0, ToBytes(LoginOk(7, 1)));
    peer.Send(kDirLoginDone, kLinkFlagEncrypted, {});
    // Four frames are the login and the three queries, which is why the queries are found at f[1]
    // to f[3] below.
    ASSERT_TRUE(peer.WaitFrames(4));
    DirSessionKey key = s.session().SessionKey();
    EXPECT_EQ(0, std::memcmp(key.data(), golden, 16));
    std::vector<PeerFrame> f = peer.Frames();
    uint16_t types[] = {kQueryDepartsRequest, kQueryMeetingsRequest, kQueryUsersRequest};
    // The only value in each request is the company id 7 from the login reply, but its place
    // differs: first for departments, third for meetings, second for users. The zeros name no
    // single record.
    std::vector<std::vector<uint8_t>> plain = {ToBytes(QueryDepartsRequest{7, 0}),
                                               ToBytes(QueryMeetingsRequest{0, 0, 7}),
                                               ToBytes(QueryUsersRequest{0, 7, 0})};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f[1 + i].type, types[i]);
        EXPECT_EQ(f[1 + i].flags, kLinkFlagEncrypted);
        std::vector<uint8_t> body = f[1 + i].body;
        // Decrypts with the key computed in the test, not with the one read from the session, so
        // the check also fails if the session encrypts with something other than the key it
        // reports.
        aes_cfb128(body.data(), uint32_t(body.size()), kCipherDecrypt, golden, body.data());
        EXPECT_EQ(body, plain[i]);
    }
    LoginValues v = s.login();
    EXPECT_EQ(v.company_id, 7u);
    EXPECT_EQ(v.display_name, "Boss");
    auto notices = posted.Take();
    ASSERT_EQ(notices.size(), 1u);  // an administrator keeps the button
    EXPECT_TRUE(Same(notices[0], DirWindow::kLogin, WM_LOGIN_RESULT, 0, 0));

    // After the login the link's failure changes nothing on screen.
    s.SetLoginWindowOpen(false);
    peer.DropConnection();
    // That nothing is posted can't be waited for, so the test allows the dropped connection a
    // fixed time, four of the session's 50 ms intervals, to show an effect.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(posted.Take().empty());
}

TEST(DirService, LoginResultsAndTheLoginDone) {
    Posted posted;
    DirService s(posted.Poster());
    s.SetLoginWindowOpen(true);
    // The result is a little-endian 32-bit word, here 2, and a refusal needs no more than these
    // four bytes. It reaches the login window unchanged as wparam.
    FeedBytes(s, kDirLoginReply, {2, 0, 0, 0});
    FeedBytes(s, kDirLoginReply, {6, 0, 0, 0});  // unknown results are dropped
    // A link event during the login is reported with the fixed code kLoginTimedOut, and the
    // event's own number, 3, travels in lparam.
    s.OnLinkEvent(3);
    auto n = posted.Take();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_TRUE(Same(n[0], DirWindow::kLogin, WM_LOGIN_RESULT, 2, 0));
    EXPECT_TRUE(Same(n[1], DirWindow::kLogin, WM_LOGIN_RESULT, kLoginTimedOut, 3));
    DirSessionKey zero{};
    // Neither the refused login nor the link event may leave a key behind; it is still 16 zero
    // bytes.
    EXPECT_EQ(s.session().SessionKey(), zero);

    // Company 0: the login's completion sends nothing and leaves the button alone.
    Feed(s, kDirLoginReply, LoginOk(0, 0));
    s.OnReply(kDirLoginDone, nullptr, 0);
    n = posted.Take();
    // The one notice is the login result itself. With company 0 the role isn't acted on either:
    // role 0 would otherwise have hidden the button, as the next step shows for company 5.
    ASSERT_EQ(n.size(), 1u);
    // A role other than administrator hides the administration button.
    Feed(s, kDirLoginReply, LoginOk(5, 0));
    s.OnReply(kDirLoginDone, nullptr, 0);
    n = posted.Take();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_TRUE(Same(n[1], DirWindow::kMain, WM_HIDE_ADMIN, 0, 0));
    // A closed login window is told nothing.
    s.SetLoginWindowOpen(false);
    FeedBytes(s, kDirLoginReply, {1, 0, 0, 0});
    s.OnLinkEvent(4);
    EXPECT_TRUE(posted.Take().empty());
}

// List assembly over DirListFlags sequences.
TEST(DirService, UserListFlags) {
    Posted posted;
    DirService s(posted.Poster());
    Feed(s, kDirLoginReply, LoginOk(1, 1));
    // Drops whatever the login has posted, so that the indexes into the notices below count from
    // the first list reply.
    posted.Take();

    Feed(s, kUserRecordReply, User(kDirListFresh, 1, "a"));
    Feed(s, kUserRecordReply, User(0, 2, "b"));
    Feed(s, kUserRecordReply, User(kDirListLast, 3, "c"));
    EXPECT_EQ(UserNames(s), (std::vector<std::string>{"a", "b", "c"}));
    auto n = posted.Take();
    // Three records give one notice: the window is told when the record with the last flag has
    // been stored, not for each record.
    ASSERT_EQ(n.size(), 1u);
    EXPECT_TRUE(Same(n[0], DirWindow::kMain, WM_USER_EVENT, kListComplete, 0));

    // Unplaced records are not in the table: the same id again is appended once more.
    Feed(s, kUserRecordReply, User(kDirListKeep | kDirListLast, 2, "b2"));
    EXPECT_EQ(UserNames(s), (std::vector<std::string>{"a", "b", "c", "b2"}));
    // Placed, it is updated in place.
    {
        // Does what the window does when it shows a record: gives it a non-zero node and enters it
        // in the id table. Only after Enter can a later record with id 2 find this one. The block
        // ends the lock before the next reply, which changes the same list.
        auto lock = s.lists().users.Lock();
        UserRecord* b = s.lists().users.records()[1].get();
        b->node = 77;
        ASSERT_TRUE(s.lists().users.Enter(b));
    }
    // The flags and id are those of the \"b2\" record above, yet now the reply finds the entered
    // record and renames it. The list stays at four, and \"b2\", which shares the id but was not
    // entered, keeps its name.
    Feed(s, kUserRecordReply, User(kDirListKeep | kDirListLast, 2, "bee"));
    EXPECT_EQ(UserNames(s), (std::vector<std::string>{"a", "bee", "c", "b2"}));

    // 1 with 8 keeps the list; 2 alone starts afresh.
    Feed(s, kUserRecordReply, User(kDirListFresh | kDirListKeep, 9, "keep"));
    // The four records from before and the new one: id 9 is unknown to the table, so it is
    // appended.
    EXPECT_EQ(UserNames(s).size(), 5u);
    Feed(s, kUserRecordReply, User(kDirListFreshAlt, 10, "fresh"));
    EXPECT_EQ(UserNames(s), std::vector<std::string>{"fresh"});
    posted.Take();

    // The error flag empties the list and says so; the short form of 8 bytes suffices.
    FeedBytes(s, kUserRecordReply, {0x10, 0, 0, 0, 5, 0, 0, 0});
    EXPECT_TRUE(UserNames(s).empty());
    n = posted.Take();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_TRUE(Same(n[0], DirWindow::kMain, WM_USER_EVENT, kListEmptied, 0));

    // Texts that fill their fields stay inside the record's width.
    DirUserRecord wide = User(kDirListFresh | kDirListLast, 11, "");
    std::vector<uint8_t> body = ToBytes(wide);
    // Overwrites the 34 bytes of the name field, which starts at offset 20, leaving no NUL in it.
    // The decoder must stop by the width of the field: it keeps 33 characters and doesn't run on
    // into the next text.
    std::memset(body.data() + 20, 'W', 34);
    FeedBytes(s, kUserRecordReply, body);
    EXPECT_EQ(UserNames(s), std::vector<std::string>{std::string(33, 'W')});
}

TEST(DirService, DepartAndMeetingLists) {
    Posted posted;
    DirService s(posted.Poster());
    Feed(s, kDirLoginReply, LoginOk(1, 1));
    posted.Take();

    Feed(s, kDepartRecordReply, DirDepartRecord{kDirListFresh, 1, 10, 100, 0, "Top", ""});
    // Department 11 names 10 as its parent. The fields are given in wire order, so the differing
    // values 100 and 10 would show a mix-up of creator and parent in the checks below.
    Feed(s, kDepartRecordReply, DirDepartRecord{kDirListLast, 1, 11, 100, 10, "Sub", ""});
    {
        auto lock = s.lists().departs.Lock();
        ASSERT_EQ(s.lists().departs.records().size(), 2u);
        EXPECT_EQ(s.lists().departs.records()[1]->parent_id, 10u);
        EXPECT_EQ(s.lists().departs.records()[1]->creator_id, 100u);
    }
    FeedBytes(s, kDepartRecordReply, {0x10, 0, 0, 0, 0, 0, 0, 0});
    {
        auto lock = s.lists().departs.Lock();
        EXPECT_TRUE(s.lists().departs.records().empty());
    }
    auto n = posted.Take();
    // One notice for the completed list and one for the emptied one; record 10 alone, without the
    // last flag, posted nothing.
    ASSERT_EQ(n.size(), 2u);
    EXPECT_TRUE(Same(n[0], DirWindow::kMain, WM_DEPART_EVENT, kListComplete, 0));
    EXPECT_TRUE(Same(n[1], DirWindow::kMain, WM_DEPART_EVENT, kListEmptied, 0));

    DirMeetingRecord m;
    m.flags = kDirListFresh | kDirListLast;
    m.meeting_id = 500;
    m.company_id = 1;
    m.name = "Weekly";
    m.password = "m33t";
    m.meeting_flags = kMeetingMicOpen;
    Feed(s, kMeetingRecordReply, m);
    {
        auto lock = s.lists().meetings.Lock();
        MeetingRecord* r = s.lists().meetings.records()[0].get();
        // The reply carried only kMeetingMicOpen. The handler adds kMeetingHasPassword because the
        // password isn't empty, and what it checks against later is the length, 4, and the MD5
        // digest.
        EXPECT_EQ(r->flags, kMeetingMicOpen | kMeetingHasPassword);
        EXPECT_EQ(r->password_length, 4u);
        EXPECT_EQ(DigestToHex(r->digest.data()), MD5Hex("m33t"));
        // Enters the meeting as placed, so that the next record with id 500 updates it. Without
        // this it would be appended as a second record and the size check below would find 2.
        r->node = 1;
        s.lists().meetings.Enter(r);
    }
    // Without a password: no flag 4; the old digest stays but is not used.
    m.flags = kDirListKeep | kDirListLast;
    m.password = "";
    Feed(s, kMeetingRecordReply, m);
    // The error flag leaves the meetings as they are.
    FeedBytes(s, kMeetingRecordReply, {0x10, 0, 0, 0, 0, 0, 0, 0});
    {
        auto lock = s.lists().meetings.Lock();
        ASSERT_EQ(s.lists().meetings.records().size(), 1u);
        MeetingRecord* r = s.lists().meetings.records()[0].get();
        EXPECT_EQ(r->flags, kMeetingMicOpen);
        EXPECT_EQ(r->password_length, 0u);
        EXPECT_EQ(DigestToHex(r->digest.data()), MD5Hex("m33t"));
    }
    n = posted.Take();
    // Both notices come from the two records with the last flag. The error reply in between posted
    // nothing, unlike the one for users or departments.
    ASSERT_EQ(n.size(), 2u);
    EXPECT_TRUE(Same(n[1], DirWindow::kMain, WM_MEETING_EVENT, kListComplete, 0));
}

// Notes only the type of each reply passed on. It has no lock, because in this test the replies
// are fed from the test's own thread.
struct RecordingConsole : DirConsoleIntake {
    std::vector<uint16_t> types;
    void OnConsoleReply(uint16_t type, const uint8_t*, uint32_t) override { types.push_back(type); }
};

TEST(DirService, ChangeRepliesAndTheConsole) {
    Posted posted;
    DirService s(posted.Poster());
    RecordingConsole console;
    s.SetConsole(&console);
    Feed(s, kAddUserReply, DirChangeReply{0, 12});
    // The error flag is clear here: the limit is signalled by a special value in the id field, so
    // the handler must test both before it reports an added user.
    Feed(s, kAddUserReply, DirChangeReply{0, kAddUserLimitReached});  // failure: nothing posted
    Feed(s, kModifyDepartReply, DirChangeReply{kDirListError, 3});     // failure
    // The department's id is the third field: the notice below carries 4, not 99.
    Feed(s, kDeleteDepartReply, DeleteDepartReply{0, 99, 4});
    Feed(s, kDeleteMeetingReply, DirChangeReply{0, 500});
    FeedBytes(s, kAddMeetingUserReply, {});
    // Three words, of which the last, 101, is the user. This reply goes to the console and has no
    // notice for the main window.
    FeedBytes(s, kMeetingUserRecordReply, {4, 0, 0, 0, 0, 0, 0, 0, 101, 0, 0, 0});
    FeedBytes(s, 4007, {});
    auto n = posted.Take();
    ASSERT_EQ(n.size(), 3u);
    EXPECT_TRUE(Same(n[0], DirWindow::kMain, WM_USER_EVENT, kListAdded, 12));
    EXPECT_TRUE(Same(n[1], DirWindow::kMain, WM_DEPART_EVENT, kListDeleted, 4));
    EXPECT_TRUE(Same(n[2], DirWindow::kMain, WM_MEETING_EVENT, kListDeleted, 500));
    // Eight replies were fed and seven reached the console: failures are passed on as well, since
    // the console reports them itself, but type 4007 isn't. The order is that of arrival.
    EXPECT_EQ(console.types, (std::vector<uint16_t>{4002, 4002, 4011, 4013, 4017, 4018, 4020}));
    // The service keeps a plain pointer to the console. The console is declared after the service
    // and so is destroyed before it; withdrawing it here keeps the service from holding a dead
    // pointer.
    s.SetConsole(nullptr);
    Feed(s, kAddUserReply, DirChangeReply{0, 13});
    EXPECT_EQ(console.types.size(), 7u);

    // Registration and password results go to their windows while these are open.
    Feed(s, kRegisterCompanyReply, RegisterCompanyReply{2});
    Feed(s, kChangePasswordReply, ChangePasswordReply{4, 100});
    // Clears the notices so far, among them any for user 13 above, so that the two results sent
    // next are counted alone.
    posted.Take();
    s.SetLoginWindowOpen(true);
    s.SetPasswordWindowOpen(true);
    Feed(s, kRegisterCompanyReply, RegisterCompanyReply{2});
    Feed(s, kChangePasswordReply, ChangePasswordReply{4, 100});
    n = posted.Take();
    ASSERT_EQ(n.size(), 2u);
    // The two results are laid out differently. Registration uses wparam for the fixed code
    // kRegisterResult and lparam for the result 2; the password reply puts the user id 100 in
    // wparam and its result 4 in lparam.
    EXPECT_TRUE(Same(n[0], DirWindow::kLogin, WM_LOGIN_RESULT, kRegisterResult, 2));
    EXPECT_TRUE(Same(n[1], DirWindow::kPassword, WM_PASSWORD_RESULT, 100, 4));
}

// The link's thread fills the lists while the user-interface thread walks and places them.
TEST(DirService, ListsSharedBetweenThreads) {
    Posted posted;
    DirService s(posted.Poster());
    Feed(s, kDirLoginReply, LoginOk(1, 1));
    std::atomic<bool> done{false};
    std::thread link([&] {
        // Each round begins with a fresh record, so the list is emptied and refilled again and
        // again while the other thread walks it. That is the case in which a record could vanish
        // under a reader without the lock.
        for (uint32_t round = 0; round < 300; ++round) {
            Feed(s, kUserRecordReply, User(kDirListFresh, 1, "a"));
            for (uint32_t id = 2; id < 20; ++id) Feed(s, kUserRecordReply, User(0, id, "x"));
            Feed(s, kUserRecordReply, User(kDirListLast, 20, "z"));
        }
        done = true;
    });
    size_t walks = 0;
    while (!done) {
        // Held for the whole walk: the raw pointers given to Enter stay valid only as long as the
        // link's thread can't empty the list. It is released at the end of each pass so that the
        // link's thread can go on.
        auto lock = s.lists().users.Lock();
        for (const auto& r : s.lists().users.records()) {
            // A node of 0 marks a record that isn't placed yet. Setting it to the running count,
            // which starts at 1, means that each record is entered once and skipped on later
            // passes.
            if (!r->node) {
                r->node = ++walks;
                s.lists().users.Enter(r.get());
            }
        }
    }
    link.join();
    EXPECT_GT(walks, 0u);
    auto lock = s.lists().users.Lock();
    // A round sends ids 1 to 20 and the next one starts afresh, so more than 20 records would mean
    // that an old round was not cleared.
    EXPECT_LE(s.lists().users.records().size(), 20u);
}
