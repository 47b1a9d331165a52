// Every request of the directory protocol against the testbed server, over the real link with
// the real session and body key.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/linkhub/linkframe.h"
#include "common/md5.h"
#include "common/sysutil.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "proto/codec.h"
#include "support/dirclient_fixture.h"
#include "testbed/dirserver/seed.h"

using namespace proto;

namespace {

// Google Test builds a new fixture object for each test, so each one here starts its own server
// and may change or delete rows without upsetting the ids and counts another test expects.
class DirServerLink : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes Google Test skip the test's body, so no test goes on with the
    // port of a server that did not start.
    void SetUp() override { ASSERT_TRUE(server.Start()) << server.error; }

    std::unique_ptr<TestClient> Client() { return std::make_unique<TestClient>(server.port()); }
    // Takes both answers of a good login off the queue: Login consumes the login reply and the
    // Next call the done notice, so later waits meet only the replies to the test's own requests.
    // The checks are EXPECT because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    std::unique_ptr<TestClient> LoggedIn(const std::string& name, const std::string& password) {
        auto c = Client();
        EXPECT_EQ(c->Login(name, password), 0) << name;
        GotReply done;
        EXPECT_TRUE(c->Next(kDirLoginDone, done)) << name;
        return c;
    }
    // Matches part of a line anywhere in what the recorder has collected so far, so a line written
    // by an earlier step counts as well.
    bool Recorded(const std::string& part) {
        for (const std::string& line : server.recorder().Lines())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

    DirServerFixture server;
};

}  // namespace

TEST_F(DirServerLink, LoginResults) {
    auto c = Client();
    // Login hands back the result field of the reply, or -1 when no reply comes in time, so these
    // three compare with the exact ground of refusal.
    EXPECT_EQ(c->Login("nobody", "x"), int(kDirLoginNoUser));
    EXPECT_EQ(c->Login("ann", "wrong"), int(kDirLoginBadPassword));
    EXPECT_EQ(c->Login("locked", "lock"), int(kDirLoginDenied));
    // The same connection may try again after a refusal.
    DirLoginReply reply;
    // The request is built by hand because Login returns only the result, while the checks below
    // need the whole reply. "Boss" against the seed's "boss" also shows that login names compare
    // without case.
    DirLoginRequest r;
    r.flags = 0x44;
    r.user_name = "Boss";
    Md5Digest("b0ss", 4, r.digest.data());
    c->Send(r);
    ASSERT_TRUE(c->NextAs(reply));
    EXPECT_EQ(reply.result, kDirLoginOk);
    EXPECT_EQ(reply.user_id, 100u);
    EXPECT_EQ(reply.company_id, 1u);
    EXPECT_EQ(reply.depart_id, 0u);  // an administrator's console asks for every department
    EXPECT_EQ(reply.role, 1u);
    EXPECT_EQ(reply.display_name, "The Boss");
    EXPECT_EQ(reply.address, htonl(0x7F000001));
    GotReply done;
    ASSERT_TRUE(c->Next(kDirLoginDone, done));
    EXPECT_TRUE(done.body.empty());
    // The login reply goes in the clear, the done notice flagged; key material is not recorded.
    EXPECT_TRUE(Recorded("out conn=1 user=0 type=4000 flags=0 len=82"));
    EXPECT_TRUE(Recorded("type=4001 flags=1 len=0"));
    for (const std::string& line : server.recorder().Lines())
        EXPECT_EQ(line.find(HexString(reply.key_material.data(), 16)), std::string::npos);

    // A department manager gets its department; the same user twice is refused.
    auto m = Client();
    // m has to stay connected until the end of the test, since the second login is refused because
    // the first session still runs. "DEPT" shows that the check goes by the user and not by the
    // spelling.
    ASSERT_EQ(m->Login("dept", "dept"), 0);
    auto again = Client();
    EXPECT_EQ(again->Login("DEPT", "dept"), int(kDirLoginAlreadyIn));
}

TEST_F(DirServerLink, RequestsNeedALoginAndTheKey) {
    auto c = Client();
    c->Send(QueryUsersRequest{0, 1, 0});  // encrypted under a key that does not exist yet
    // Quiet also gives the server time to handle the request, so the drop is on record when the
    // next line looks for it.
    EXPECT_TRUE(c->Quiet());
    EXPECT_TRUE(Recorded("dropped 3004: encrypted before a login"));

    // Logged in, a request the clients always encrypt comes plain: not theirs, dropped.
    RawLinkClient raw(server.port());
    // A TestClient leaves the encryption to its session; on a bare socket the test sets the flags
    // byte itself and can send the query plain.
    ASSERT_TRUE(raw.connected());
    DirLoginRequest login;
    login.user_name = "ann";
    Md5Digest("ann1", 4, login.digest.data());
    raw.Send(kDirLoginRequest, 0, ToBytes(login));
    uint16_t type = 0;
    std::vector<uint8_t> body;
    ASSERT_TRUE(raw.Read(type, body));
    EXPECT_EQ(type, kDirLoginReply);
    // Both login answers must be read off first, or the silence check below would get the done
    // notice instead of nothing.
    ASSERT_TRUE(raw.Read(type, body));
    EXPECT_EQ(type, kDirLoginDone);
    raw.Send(kQueryUsersRequest, 0, ToBytes(QueryUsersRequest{0, 1, 0}));
    EXPECT_FALSE(raw.Read(type, body, 300));
    EXPECT_TRUE(Recorded("dropped 3004: not encrypted"));
}

TEST_F(DirServerLink, TheThreeListsAfterTheLogin) {
    // ann has no role in the seed, so this test also shows that reading the lists takes a login
    // but no right to administer.
    auto c = LoggedIn("ann", "ann1");
    c->Send(QueryDepartsRequest{1, 0});
    auto departs = c->List<DirDepartRecord>();
    ASSERT_EQ(departs.size(), 3u);
    // The flags mark a record's place in its list: fresh on the first, nothing in between, last on
    // the final one. For departments 10, 11 and 12 that gives fresh, 0, last.
    EXPECT_EQ(departs[0].flags, kDirListFresh);
    EXPECT_EQ(departs[1].flags, 0u);
    EXPECT_EQ(departs[2].flags, kDirListLast);
    EXPECT_EQ(departs[1].name, "Sales");
    EXPECT_EQ(departs[1].parent_id, 10u);

    c->Send(QueryMeetingsRequest{0, 0, 1});
    auto meetings = c->List<DirMeetingRecord>();
    ASSERT_EQ(meetings.size(), 2u);
    EXPECT_EQ(meetings[0].password, "m33t");
    // meeting_flags is the seed's flags=3 of meeting 500, a different field from flags, which
    // holds the place in the list.
    EXPECT_EQ(meetings[0].meeting_flags, 3u);
    EXPECT_EQ(meetings[1].flags, kDirListLast);

    c->Send(QueryUsersRequest{0, 1, 0});
    auto users = c->List<DirUserRecord>();
    // Users 100 to 103 and the guests 900, 901 and 902 make seven. They are expected in order of
    // id, which puts ann at index 1 and the locked user, state 1, at index 2.
    ASSERT_EQ(users.size(), 7u);
    EXPECT_EQ(users[1].user_name, "ann");
    EXPECT_EQ(users[1].display_name, "Ann Lee");
    EXPECT_EQ(users[1].password_length, 4u);
    EXPECT_EQ(users[2].state, 1);

    // One record by id: flags 8 | 4.
    c->Send(QueryUsersRequest{103, 1, 0});
    DirUserRecord one;
    ASSERT_TRUE(c->NextAs(one));
    EXPECT_EQ(one.flags, kDirListKeep | kDirListLast);
    EXPECT_EQ(one.role, 2);

    // Another organisation's lists: an error reply.
    c->Send(QueryMeetingsRequest{0, 0, 2});
    DirMeetingRecord refused;
    ASSERT_TRUE(c->NextAs(refused));
    EXPECT_EQ(refused.flags, kDirListError);
    // Another organisation's record by id: nothing.
    c->Send(QueryUsersRequest{200, 1, 0});
    EXPECT_TRUE(c->Quiet());
}

TEST_F(DirServerLink, AnEmptyListIsOneErrorReply) {
    auto o = LoggedIn("other", "oth3");
    // Department 20 is the only one of organisation 2 and user 200 is in no department, so nothing
    // holds the deletion back and an empty list is left to ask for.
    o->Send(DeleteDepartRequest{0, 20});
    DeleteDepartReply deleted;
    ASSERT_TRUE(o->NextAs(deleted));
    EXPECT_EQ(deleted.flags, 0u);
    EXPECT_EQ(deleted.depart_id, 20u);
    o->Send(QueryDepartsRequest{2, 0});
    auto departs = o->List<DirDepartRecord>();
    ASSERT_EQ(departs.size(), 1u);
    EXPECT_EQ(departs[0].flags, kDirListError);
}

TEST_F(DirServerLink, UsersAreAdministeredByAdministratorsOnly) {
    auto a = LoggedIn("boss", "b0ss");
    // The organisation begins with 7 users and a limit of 9, so the adds below are counted: newbie
    // is the 8th, ninth the 9th, and tenth would go over.
    AddUserRequest add;
    add.company_id = 1;
    add.depart_id = 11;
    add.user_name = "newbie";
    add.password = "n3wbie";
    add.display_name = "New Bie";
    a->Send(add);
    DirChangeReply added;
    ASSERT_TRUE(a->NextAs(added, kAddUserReply));
    EXPECT_EQ(added.flags, 0u);
    ASSERT_NE(added.id, 0u);
    // Logging in proves that the new row works with its password. The session stays open for the
    // refused deletion further down.
    auto newbie = LoggedIn("newbie", "n3wbie");

    add.user_name = "ANN";  // the name exists: flags 0, id 0
    a->Send(add);
    DirChangeReply exists;
    ASSERT_TRUE(a->NextAs(exists, kAddUserReply));
    EXPECT_EQ(exists.flags, 0u);
    EXPECT_EQ(exists.id, 0u);

    add.user_name = "ninth";  // 8 users, limit 9: this one fits, the next does not
    a->Send(add);
    ASSERT_TRUE(a->NextAs(added, kAddUserReply));
    EXPECT_NE(added.id, 0u);
    add.user_name = "tenth";
    a->Send(add);
    DirChangeReply limit;
    ASSERT_TRUE(a->NextAs(limit, kAddUserReply));
    EXPECT_EQ(limit.id, kAddUserLimitReached);

    add.user_name = "elsewhere";
    add.depart_id = 20;  // another organisation's department
    a->Send(add);
    ASSERT_TRUE(a->NextAs(limit, kAddUserReply));
    EXPECT_EQ(limit.flags, kDirListError);

    // Modify: the asterisk placeholder keeps the password; a typed one replaces it.
    ModifyUserRequest mod;
    mod.user_id = 101;
    mod.company_id = 1;
    mod.depart_id = 10;
    mod.role = 2;
    mod.user_name = "ann";
    mod.password = "****";
    mod.display_name = "Ann L.";
    a->Send(mod);
    DirChangeReply modified;
    ASSERT_TRUE(a->NextAs(modified, kModifyUserReply));
    EXPECT_EQ(modified.flags, 0u);
    // The store is looked at only after the reply has come; looking straight after Send would race
    // with the server's work.
    EXPECT_EQ(server.store().User(101)->display, "Ann L.");
    EXPECT_EQ(DigestToHex(server.store().User(101)->password_md5.data()), MD5Hex("ann1"));
    mod.password = "fresh1";
    a->Send(mod);
    ASSERT_TRUE(a->NextAs(modified, kModifyUserReply));
    EXPECT_EQ(DigestToHex(server.store().User(101)->password_md5.data()), MD5Hex("fresh1"));
    // The stored length follows the new password, from 4 for "ann1" to 6 for "fresh1".
    EXPECT_EQ(server.store().User(101)->password_length, 6u);
    mod.user_name = "boss";  // taken by another user
    a->Send(mod);
    ASSERT_TRUE(a->NextAs(modified, kModifyUserReply));
    EXPECT_EQ(modified.flags, kDirListError);
    mod.user_id = 200;  // another organisation's user
    // "other" is the name user 200 already has, so the name cannot be the ground of this refusal.
    mod.user_name = "other";
    a->Send(mod);
    ASSERT_TRUE(a->NextAs(modified, kModifyUserReply));
    EXPECT_EQ(modified.flags, kDirListError);

    // A user who is no administrator is refused, and the store stays as it was.
    newbie->Send(DeleteUserRequest{101, 0, 0});
    DirChangeReply refused;
    ASSERT_TRUE(newbie->NextAs(refused, kDeleteUserReply));
    EXPECT_EQ(refused.flags, kDirListError);
    EXPECT_TRUE(server.store().User(101));
    EXPECT_TRUE(Recorded("refused 3005: not an administrator"));

    a->Send(DeleteUserRequest{100, 0, 0});  // not the account the session runs under
    ASSERT_TRUE(a->NextAs(refused, kDeleteUserReply));
    EXPECT_EQ(refused.flags, kDirListError);
    a->Send(DeleteUserRequest{101, 0, 0});
    DirChangeReply deleted;
    ASSERT_TRUE(a->NextAs(deleted, kDeleteUserReply));
    EXPECT_EQ(deleted.flags, 0u);
    EXPECT_EQ(deleted.id, 101u);
    EXPECT_FALSE(server.store().User(101));
    // Meeting 500 had members 100 and 101 in the seed. Deleting user 101 must take its memberships
    // along, which leaves 100 alone.
    EXPECT_EQ(server.store().Members(500), std::vector<uint32_t>{100});

    // Passwords never reach the record.
    for (const std::string& line : server.recorder().Lines()) {
        EXPECT_EQ(line.find(HexString("n3wbie", 6)), std::string::npos) << line;
        EXPECT_EQ(line.find(HexString("fresh1", 6)), std::string::npos) << line;
    }
}

TEST_F(DirServerLink, Departments) {
    auto a = LoggedIn("boss", "b0ss");
    // The second field claims 999 as the creator, an id that no user of the seed has.
    a->Send(AddDepartRequest{1, 999, 11, "Sales East", "east"});
    DirChangeReply added;
    ASSERT_TRUE(a->NextAs(added, kAddDepartReply));
    ASSERT_EQ(added.flags, 0u);
    std::optional<dirserver::DepartRow> d = server.store().Depart(added.id);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->creator, 100u);  // the session's user, not what the request claimed
    EXPECT_EQ(d->parent, 11u);

    DirChangeReply r;
    // The new department lies under 11, and 11 lies under 10. Making it the parent of 10 would
    // close the ring 10, new, 11, 10, and a walk up the tree would never end.
    a->Send(ModifyDepartRequest{10, added.id, "Head office", ""});  // under its own child
    ASSERT_TRUE(a->NextAs(r, kModifyDepartReply));
    EXPECT_EQ(r.flags, kDirListError);
    // A parent of 0 puts the department at the top level, where no ring can arise.
    a->Send(ModifyDepartRequest{added.id, 0, "East", "moved up"});
    ASSERT_TRUE(a->NextAs(r, kModifyDepartReply));
    EXPECT_EQ(r.flags, 0u);
    EXPECT_EQ(server.store().Depart(added.id)->name, "East");
    // Department 20 belongs to organisation 2; an administrator's right ends at the organisation's
    // own rows.
    a->Send(ModifyDepartRequest{20, 0, "Mine now", ""});
    ASSERT_TRUE(a->NextAs(r, kModifyDepartReply));
    EXPECT_EQ(r.flags, kDirListError);

    DeleteDepartReply del;
    a->Send(DeleteDepartRequest{0, 10});  // still holds departments and users
    ASSERT_TRUE(a->NextAs(del));
    EXPECT_EQ(del.flags, kDirListError);
    // Department 12 has no users and no departments below it, so it may go, unlike 10, which holds
    // 11, 12 and user 103.
    a->Send(DeleteDepartRequest{0, 12});
    ASSERT_TRUE(a->NextAs(del));
    EXPECT_EQ(del.flags, 0u);
    EXPECT_EQ(del.depart_id, 12u);
}

TEST_F(DirServerLink, MeetingsAndMembers) {
    auto a = LoggedIn("boss", "b0ss");
    AddMeetingRequest add;
    add.company_id = 1;
    add.creator_id = 100;
    add.host_id = 101;
    add.max_persons = 12;
    add.name = "Planning";
    add.password = "pl4n";
    add.start = "2024-05-01 09:00:00";
    add.end = "2024-05-01 10:00:00";
    add.flags = kMeetingMicOpen | kMeetingHasPassword;
    a->Send(add);
    DirChangeReply added;
    ASSERT_TRUE(a->NextAs(added, kAddMeetingReply));
    ASSERT_EQ(added.flags, 0u);
    // The request carried two flags and one is kept: kMeetingHasPassword is dropped on the way
    // into the store.
    EXPECT_EQ(server.store().Meeting(added.id)->flags, kMeetingMicOpen);

    ModifyMeetingRequest mod;
    // Copies the fields the two requests share in one go, so each change below differs from the
    // added meeting just where the test sets something. The flags come along too, without
    // kMeetingPasswordChanged.
    static_cast<MeetingFields&>(mod) = add;
    mod.meeting_id = added.id;
    mod.password = "****";  // unchanged: flag 8 clear
    mod.name = "Planning 2";
    a->Send(mod);
    DirChangeReply r;
    ASSERT_TRUE(a->NextAs(r, kModifyMeetingReply));
    EXPECT_EQ(r.flags, 0u);
    EXPECT_EQ(server.store().Meeting(added.id)->password, "pl4n");
    // An empty text means removal only together with the flag. With the flag clear the password
    // field is ignored, as the asterisks were above.
    mod.password = "";
    mod.flags = kMeetingPasswordChanged;  // the password taken away
    a->Send(mod);
    ASSERT_TRUE(a->NextAs(r, kModifyMeetingReply));
    EXPECT_EQ(server.store().Meeting(added.id)->password, "");
    mod.host_id = 200;  // a host from another organisation
    a->Send(mod);
    ASSERT_TRUE(a->NextAs(r, kModifyMeetingReply));
    EXPECT_EQ(r.flags, kDirListError);

    // Members: cleared, then added one by one; a user of another organisation is refused.
    a->Send(ClearMeetingUsersRequest{500, 0});
    GotReply g;
    ASSERT_TRUE(a->Next(kClearMeetingUsersReply, g));
    EXPECT_TRUE(g.body.empty());
    a->Send(QueryMeetingUsersRequest{500, 0});
    auto none = a->List<MeetingUserRecordReply>();
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].flags, kDirListError);
    // 103 goes in before 101, so the list can show the order of adding and not that of the ids.
    // Each request gets a reply, the refused one for 200 too, which is why the outcome is read
    // from the list and the record.
    for (uint32_t user : {103u, 101u, 200u}) {
        a->Send(AddMeetingUserRequest{500, user});
        ASSERT_TRUE(a->Next(kAddMeetingUserReply, g));
    }
    a->Send(QueryMeetingUsersRequest{500, 0});
    auto members = a->List<MeetingUserRecordReply>();
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].user_id, 103u);
    EXPECT_EQ(members[0].flags, kDirListFresh);
    EXPECT_EQ(members[1].user_id, 101u);
    EXPECT_EQ(members[1].flags, kDirListLast);
    EXPECT_TRUE(Recorded("refused 3018: meeting 500 user 200"));

    a->Send(DeleteMeetingRequest{502, 0});  // another organisation's
    ASSERT_TRUE(a->NextAs(r, kDeleteMeetingReply));
    EXPECT_EQ(r.flags, kDirListError);
    a->Send(DeleteMeetingRequest{500, 0});
    ASSERT_TRUE(a->NextAs(r, kDeleteMeetingReply));
    EXPECT_EQ(r.flags, 0u);
    // The member rows must go with their meeting; the store is asked for them by the old id.
    EXPECT_TRUE(server.store().Members(500).empty());

    // A member of the organisation who is no administrator: refused, nothing changes.
    auto ann = LoggedIn("ann", "ann1");
    ann->Send(AddMeetingRequest(add));
    ASSERT_TRUE(ann->NextAs(r, kAddMeetingReply));
    EXPECT_EQ(r.flags, kDirListError);
    ann->Send(ClearMeetingUsersRequest{501, 0});
    ann->Send(QueryMeetingUsersRequest{501, 0});
    auto refused = ann->List<MeetingUserRecordReply>();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].flags, kDirListError);
    // Next leaves replies of other types in the queue, so an answer to the clear request that came
    // before the list's would still be found here. A late one gets another 200 ms.
    EXPECT_FALSE(ann->Next(kClearMeetingUsersReply, g, 200));
}

TEST_F(DirServerLink, RegistrationAndPasswordChange) {
    auto c = Client();
    // No login comes first: an organisation registers on a bare connection, and its
    // administrator's account is made along with it.
    RegisterCompanyRequest reg{"New Co", "founder", "f0under", "1 Road", "Fay", "12", "f@n.co"};
    c->Send(reg);
    RegisterCompanyReply result;
    ASSERT_TRUE(c->NextAs(result));
    EXPECT_EQ(result.result, 0u);
    // Both names are taken by now, and the result names the company, so that check has precedence.
    c->Send(reg);
    ASSERT_TRUE(c->NextAs(result));
    EXPECT_EQ(result.result, kRegisterCompanyNameExists);
    reg.company_name = "Newer Co";
    // "boss" belongs to organisation 1. User names are unique across the organisations and without
    // regard to case.
    reg.admin_name = "BOSS";
    c->Send(reg);
    ASSERT_TRUE(c->NextAs(result));
    EXPECT_EQ(result.result, kRegisterAdminNameExists);

    auto f = LoggedIn("founder", "f0under");
    // The old password given for user 100 is the right one, so the refusal rests on the id not
    // being the session's own.
    f->Send(ChangePasswordRequest{100, "b0ss", "stolen"});  // someone else's
    ChangePasswordReply changed;
    ASSERT_TRUE(f->NextAs(changed));
    EXPECT_NE(changed.result, kChangePasswordDone);
    // The next requests need the founder's id, which the test takes from the store. The role shows
    // that registration made an administrator.
    std::optional<dirserver::UserRow> founder = server.store().UserByName("founder");
    ASSERT_TRUE(founder);
    EXPECT_EQ(founder->role, kDirRoleAdministrator);
    f->Send(ChangePasswordRequest{founder->id, "wrong", "n3w"});
    ASSERT_TRUE(f->NextAs(changed));
    EXPECT_NE(changed.result, kChangePasswordDone);
    f->Send(ChangePasswordRequest{founder->id, "f0under", "n3w"});
    ASSERT_TRUE(f->NextAs(changed));
    EXPECT_EQ(changed.result, kChangePasswordDone);
    EXPECT_EQ(changed.word, founder->id);
    // Closes the first session before the new login, since a user who is still logged in is
    // answered with kDirLoginAlreadyIn.
    f.reset();
    auto again = Client();
    EXPECT_EQ(again->Login("founder", "n3w"), 0);
}

TEST_F(DirServerLink, OversizedFrameClosesOnlyThatConnection) {
    auto b = LoggedIn("boss", "b0ss");
    RawLinkClient raw(server.port());
    ASSERT_TRUE(raw.connected());
    uint8_t header[kLinkHeaderSize];
    // Announces one byte more than the limit, 1048577 for 1 MiB, and sends no body at all. The
    // server has to refuse on the header alone, without waiting for the bytes.
    LinkHeader{kDirLoginRequest, 0, kLinkMaxBody + 1}.Encode(header);
    raw.SendBytes(std::vector<uint8_t>(header, header + kLinkHeaderSize));
    EXPECT_TRUE(raw.Closed());
    EXPECT_TRUE(Recorded("refused: a body above 1 MiB"));
    // This session was open before the bad frame arrived and must still answer, with the seed's
    // three departments.
    b->Send(QueryDepartsRequest{1, 0});
    EXPECT_EQ(b->List<DirDepartRecord>().size(), 3u);
}

// Only an administrator changes anything: a plain user and a department manager get every
// change refused (the client's hidden button is no protection), and nothing moves.
TEST_F(DirServerLink, AdministrationNeedsTheAdministratorsRight) {
    // One pass for each kind of user short of administrator: ann has role 0 and dept has role 2.
    // The second pass finds the same rows only if the first changed nothing.
    for (auto [name, password] : {std::pair{"ann", "ann1"}, std::pair{"dept", "dept"}}) {
        auto c = LoggedIn(name, password);
        // The requests name the sender's own organisation and rows that exist in it, so the
        // sender's role is what stands in their way.
        AddUserRequest add_user;
        add_user.company_id = 1;
        add_user.depart_id = 11;
        add_user.user_name = "intruder";
        add_user.password = "x";
        ModifyUserRequest mod_user;
        // In ann's own pass this is an attempt to make herself an administrator; the role check
        // after the loop shows that it failed.
        mod_user.user_id = 101;
        mod_user.company_id = 1;
        mod_user.role = kDirRoleAdministrator;
        mod_user.user_name = "ann";
        AddMeetingRequest add_meeting;
        add_meeting.company_id = 1;
        add_meeting.name = "Mine";
        ModifyMeetingRequest mod_meeting;
        mod_meeting.meeting_id = 500;
        mod_meeting.company_id = 1;
        mod_meeting.name = "Taken";
        // Pairs a request with the type of its reply. The closures capture by reference, so they
        // must run while the requests of this pass are alive.
        struct Case {
            std::function<void()> send;
            uint16_t reply;
        };
        const Case cases[] = {
            {[&] { c->Send(add_user); }, kAddUserReply},
            {[&] { c->Send(mod_user); }, kModifyUserReply},
            {[&] { c->Send(DeleteUserRequest{102, 0, 0}); }, kDeleteUserReply},
            {[&] { c->Send(AddDepartRequest{1, 0, 10, "Rogue", ""}); }, kAddDepartReply},
            {[&] { c->Send(ModifyDepartRequest{11, 0, "Renamed", ""}); }, kModifyDepartReply},
            {[&] { c->Send(DeleteDepartRequest{0, 12}); }, kDeleteDepartReply},
            {[&] { c->Send(add_meeting); }, kAddMeetingReply},
            {[&] { c->Send(mod_meeting); }, kModifyMeetingReply},
            {[&] { c->Send(DeleteMeetingRequest{501, 0}); }, kDeleteMeetingReply},
        };
        for (const Case& k : cases) {
            k.send();
            GotReply g;
            ASSERT_TRUE(c->Next(k.reply, g)) << name << " " << k.reply;
            // The cases have different reply types, so the flag is read from the body's first byte
            // instead of decoding each one. The size check is an ASSERT because indexing an empty
            // vector is undefined.
            ASSERT_GE(g.body.size(), 4u);
            EXPECT_EQ(g.body[0] & kDirListError, kDirListError) << name << " " << k.reply;
        }
        // The member requests are dropped without a reply.
        c->Send(AddMeetingUserRequest{501, 102});
        c->Send(ClearMeetingUsersRequest{500, 0});
        EXPECT_TRUE(c->Quiet());
        EXPECT_TRUE(Recorded("refused 3002: not an administrator"));
        EXPECT_TRUE(Recorded("refused 3013: not an administrator"));
        EXPECT_TRUE(Recorded("refused 3021: not an administrator"));
    }
    // After both passes the store must still hold the seed's values: 7 users, 3 departments and 2
    // meetings, with their names and members.
    EXPECT_EQ(server.store().Users(1).size(), 7u);
    EXPECT_EQ(server.store().User(101)->role, 0u);
    EXPECT_EQ(server.store().Departs(1).size(), 3u);
    EXPECT_EQ(server.store().Depart(11)->name, "Sales");
    EXPECT_EQ(server.store().Meetings(1).size(), 2u);
    EXPECT_EQ(server.store().Meeting(500)->name, "Weekly");
    EXPECT_EQ(server.store().Members(500), (std::vector<uint32_t>{100, 101}));
    EXPECT_TRUE(server.store().Members(501).empty());
}

// What the demo does after the console has made a meeting: the program dumps the file a running
// server holds open, and the demo's generator makes the room server's rooms of it; the new
// meeting is a room keyed by its password's digest.
TEST(DirServerDump, AMeetingAddedOverTheLinkBecomesARoom) {
    // mkdtemp writes the real name over the X's, so it needs a writable array. When it fails, path
    // stays empty and the destructor deletes nothing. dir is declared first and so destroyed last,
    // after the server that uses the database inside.
    struct TempDir {
        std::string path;
        TempDir() {
            char name[] = "/tmp/kato-dirdump-XXXXXX";
            if (mkdtemp(name)) path = name;
        }
        ~TempDir() {
            if (!path.empty()) std::filesystem::remove_all(path);
        }
    } dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string db = JoinPath(dir.path, "store.db"), seed = JoinPath(dir.path, "seed.txt"),
                      dumped = JoinPath(dir.path, "dump.txt"),
                      rooms = JoinPath(dir.path, "rooms.txt");
    // The unnamed stream is closed at the end of this statement, so the text is in the file before
    // the program is started with it.
    std::ofstream(seed) << kTestSeed;
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };

    DirServerFixture server;
    // The database is a file here because a second process has to open it.
    ASSERT_TRUE(server.Start(kTestSeed, 0, db)) << server.error;
    TestClient boss(server.port());
    ASSERT_EQ(boss.Login("boss", "b0ss"), 0);
    GotReply g;
    ASSERT_TRUE(boss.Next(kDirLoginDone, g));
    AddMeetingRequest add;
    add.company_id = 1;
    add.creator_id = 100;
    add.host_id = 100;
    add.max_persons = 8;
    add.name = "Design review";
    add.password = "d3sign";
    boss.Send(add);
    DirChangeReply added;
    ASSERT_TRUE(boss.NextAs(added, kAddMeetingReply));
    ASSERT_EQ(added.flags, 0u);
    for (uint32_t user : {101u, 103u}) {
        boss.Send(AddMeetingUserRequest{added.id, user});
        ASSERT_TRUE(boss.Next(kAddMeetingUserReply, g));
    }

    int code = -1;
    // The fixture's server is still running, so the program opens the database while it is in use.
    // What it prints goes to dumped.
    ProcessHandle dump = StartProgram(JoinPath(KATO_PROG_DIR, "dirserver"),
                                      {seed, "--db", db, "--dump"}, dir.path, &dumped);
    ASSERT_TRUE(dump.Wait(30000, &code));
    ASSERT_EQ(code, 0);
    dirserver::Seed got;
    std::string error;
    ASSERT_TRUE(dirserver::ParseSeed(read(dumped), got, error)) << error;
    // The server chose the id, so the meeting is looked up by it and not by its place in the dump.
    auto meeting =
        std::find_if(got.meetings.begin(), got.meetings.end(),
                     [&](const dirserver::SeedMeeting& m) { return m.row.id == added.id; });
    ASSERT_NE(meeting, got.meetings.end()) << read(dumped);
    EXPECT_EQ(meeting->row.name, "Design review");
    EXPECT_EQ(meeting->row.password, "d3sign");
    EXPECT_EQ(meeting->row.creator, 100u);
    EXPECT_EQ(meeting->members, (std::vector<uint32_t>{101, 103}));

    // env looks python3 up on the PATH, so the test is not tied to one install location.
    ProcessHandle generator = StartProgram(
        "/usr/bin/env", {"python3", JoinPath(KATO_SOURCE_DIR, "scripts/seed_rooms.py"), dumped},
        dir.path, &rooms);
    ASSERT_TRUE(generator.Wait(30000, &code));
    ASSERT_EQ(code, 0);
    std::string key = MD5Hex("d3sign");
    // The rooms file has the key in capitals. toupper is undefined for negative values other than
    // EOF, hence the cast to unsigned char.
    for (char& ch : key) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    const std::string text = read(rooms);
    // The line break is part of the text looked for, so a line with anything after the key would
    // not match.
    EXPECT_NE(text.find("room " + std::to_string(added.id) + " key=" + key + "\n"),
              std::string::npos)
        << text;
    // Meeting 501 has no password in the seed, and its room gets key=any instead of a digest.
    EXPECT_NE(text.find("room 501 key=any\n"), std::string::npos) << text;
    // User 103 has no display name, so the login name stands in, while 100 appears as The Boss.
    // The rights differ with the role: 2 gives 94 here and 1 gives 95.
    EXPECT_NE(text.find("user 103 rights=94 room=* name=dept\n"), std::string::npos) << text;
    EXPECT_NE(text.find("user 100 rights=95 room=* name=The Boss\n"), std::string::npos) << text;
}
