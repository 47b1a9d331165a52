/*
 * Checks the directory store and its seed text without a server or a network. ParseSeed turns text
 * into a Seed, ApplySeed writes that into an open DirStore, and DumpSeed turns a store back into
 * text; the tests run this chain forwards, then round in a full circle, then into the parser's
 * refusals. The last test leaves the seed aside and works the store's own add, update and delete
 * methods, whose add calls return the new id, or 0 on failure.
 */
#include <gtest/gtest.h>

#include "common/md5.h"
#include "support/dirclient_fixture.h"
#include "testbed/dirserver/seed.h"
#include "testbed/dirserver/store.h"

using namespace dirserver;

TEST(DirSeed, TheSharedSeedFillsTheStore) {
    Seed seed;
    std::string error;
    ASSERT_TRUE(ParseSeed(kTestSeed, seed, error)) << error;
    EXPECT_EQ(seed.codepage, 1252);
    DirStore store;
    ASSERT_TRUE(store.Open(":memory:", error)) << error;
    ASSERT_TRUE(ApplySeed(seed, store, error)) << error;

    std::optional<UserRow> ann = store.UserByName("ANN");  // names compare without case
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->id, 101u);
    EXPECT_EQ(ann->display, "Ann Lee");
    EXPECT_EQ(ann->depart, 11u);
    EXPECT_EQ(DigestToHex(ann->password_md5.data()), MD5Hex("ann1"));
    EXPECT_EQ(ann->password_length, 4u);
    // The guests line has first_id=900, count=3 and stem=visit, which makes visit1 to visit3 with
    // ids 900 to 902. The third is thus 902, and visit4 must not exist.
    std::optional<UserRow> guest = store.UserByName("visit3");
    ASSERT_TRUE(guest);
    EXPECT_EQ(guest->id, 902u);
    EXPECT_EQ(DigestToHex(guest->password_md5.data()), MD5Hex("come"));
    EXPECT_FALSE(store.UserByName("visit4"));

    // Four named users and three guests; those of organisation 2 are not counted.
    EXPECT_EQ(store.Users(1).size(), 7u);
    EXPECT_EQ(store.Departs(1).size(), 3u);
    std::vector<MeetingRow> meetings = store.Meetings(1);
    ASSERT_EQ(meetings.size(), 2u);
    EXPECT_EQ(meetings[0].password, "m33t");
    EXPECT_EQ(meetings[0].flags, 3u);
    EXPECT_EQ(store.Members(500), (std::vector<uint32_t>{100, 101}));
}

// A dump is a seed: read back it fills an empty store with the same rows, even texts that use
// the seed's own syntax (quotes, backslashes, '#', '=', line breaks).
TEST(DirSeed, TheDumpReadsBackAsTheSameStore) {
    Seed seed;
    std::string error;
    ASSERT_TRUE(ParseSeed(kTestSeed, seed, error)) << error;
    DirStore store;
    ASSERT_TRUE(store.Open(":memory:", error)) << error;
    ASSERT_TRUE(ApplySeed(seed, store, error)) << error;
    MeetingRow m;
    m.company = 1;
    m.host = 101;
    m.max_persons = 4;
    // The three texts together hold what could break a line of the seed: a quote, '#', '=', a
    // space, a backslash and both kinds of line break.
    m.name = "Say \"hi\" # now; a=b";
    m.password = "p w\\d";
    m.description = "line one\nline two\r\nC:\\dir";
    m.flags = proto::kMeetingVideoViaServer;
    uint32_t id = store.AddMeeting(m);
    ASSERT_NE(id, 0u);
    // The higher id goes in first, so the order of adding can be told from the order of ids after
    // the round trip.
    ASSERT_TRUE(store.AddMember(id, 902));
    ASSERT_TRUE(store.AddMember(id, 101));

    const std::string dump = DumpSeed(store, seed.codepage);
    Seed again;
    ASSERT_TRUE(ParseSeed(dump, again, error)) << error << "\n" << dump;
    EXPECT_EQ(again.codepage, 1252);
    DirStore copy;
    ASSERT_TRUE(copy.Open(":memory:", error)) << error;
    ASSERT_TRUE(ApplySeed(again, copy, error)) << error;
    // Equal dumps compare the dumped rows all at once. The field checks below are still needed,
    // because something lost by the dump would be missing from both texts alike.
    EXPECT_EQ(DumpSeed(copy, again.codepage), dump);
    std::optional<MeetingRow> back = copy.Meeting(id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, m.name);
    EXPECT_EQ(back->password, m.password);
    EXPECT_EQ(back->description, m.description);
    EXPECT_EQ(back->max_persons, 4u);
    EXPECT_EQ(copy.Members(id), (std::vector<uint32_t>{902, 101}));  // in the order added
    EXPECT_EQ(copy.Members(500), (std::vector<uint32_t>{100, 101}));
    // Passwords travel as digests: guests and users log in as before.
    EXPECT_EQ(DigestToHex(copy.UserByName("visit3")->password_md5.data()), MD5Hex("come"));
    // A digest does not tell how long the password was, so the dump has to carry the length as
    // well.
    EXPECT_EQ(copy.UserByName("ann")->password_length, 4u);
    EXPECT_EQ(copy.UserByName("locked")->state, 1);
    EXPECT_EQ(copy.Companies().size(), 2u);
    EXPECT_EQ(copy.Company(1)->max_users, 9u);

    // Other backslashes in a hand-written seed stay as they are.
    ASSERT_TRUE(ParseSeed("company 1 name=\"C:\\dir \\\"x\\\" \\\\ end\"\n", again, error))
        << error;
    EXPECT_EQ(again.companies[0].name, "C:\\dir \"x\" \\ end");
}

TEST(DirSeed, MistakesNameTheirLine) {
    // Each text has a mistake and a part of the message it must give. In the user name case "A"
    // repeats "a", since case does not count. In the loop case department 3 names parent 4 before
    // 4 is declared, and the answer is the loop, so parents are judged once the later lines are
    // known.
    struct Row {
        const char* text;
        const char* message;
    } rows[] = {
        {"company 1\n", "line 1: missing name"},
        {"company 0 name=x\n", "bad id"},
        {"company 1 name=x\ncompany 1 name=y\n", "company id repeated"},
        {"user 5 company=1 name=a password=p\n", "unknown company"},
        {"company 1 name=x\nuser 5 company=1 name=a\n", "either password or md5"},
        {"company 1 name=x\nuser 5 company=1 name=a password=p\nuser 6 company=1 name=A password=q\n",
         "user name repeated"},
        {"company 1 name=x\nuser 5 company=1 name=a password=p colour=red\n", "unknown key colour"},
        {"company 1 name=x\ndepart 3 company=1 parent=4\ndepart 4 company=1 parent=3 name=b\n",
         "missing name"},
        {"company 1 name=x\ndepart 3 company=1 parent=4 name=a\ndepart 4 company=1 parent=3 name=b\n",
         "loop"},
        {"company 1 name=x\ncompany 2 name=y\nuser 7 company=2 name=u password=p\n"
         "meeting 9 company=1 name=m members=7\n",
         "member 7 not of its company"},
        {"company 1 name=\"unterminated\n", "unterminated quote"},
        {"codepage 437\n", "codepage"},
        {"room 1\n", "unknown keyword"},
    };
    for (const Row& r : rows) {
        // A new Seed and error for each row keep an earlier message from satisfying a later check.
        Seed seed;
        std::string error;
        EXPECT_FALSE(ParseSeed(r.text, seed, error)) << r.text;
        EXPECT_NE(error.find(r.message), std::string::npos) << r.text << " gave: " << error;
    }
}

TEST(DirStore, RowsChangeAndGo) {
    DirStore store;
    std::string error;
    ASSERT_TRUE(store.Open(":memory:", error));
    CompanyRow c;
    // Pasted into an SQL statement, these quotes and the semicolon would end the text early and
    // begin another statement.
    c.name = "Quote's \"Co\"; DROP TABLE user; --";
    uint32_t company = store.AddCompany(c);
    ASSERT_NE(company, 0u);
    EXPECT_EQ(store.Company(company)->name, c.name);  // stored as it stands

    UserRow u;
    u.company = company;
    u.name = "zed";
    uint32_t id = store.AddUser(u);
    ASSERT_NE(id, 0u);
    u.name = "ZED";
    EXPECT_EQ(store.AddUser(u), 0u);  // the name is taken, whatever its case
    // UpdateUser finds the row by id, so u takes the id of the stored user before it changes name
    // and role.
    u.id = id;
    u.name = "zed2";
    u.role = 2;
    EXPECT_TRUE(store.UpdateUser(u));
    EXPECT_EQ(store.User(id)->role, 2);

    DepartRow d{0, company, id, 0, "Top", ""};
    uint32_t top = store.AddDepart(d);
    DepartRow child{0, company, id, top, "Child", ""};
    uint32_t below = store.AddDepart(child);
    // top counts as in use because child names it as its parent; no user is in either department.
    EXPECT_TRUE(store.DepartInUse(top));
    EXPECT_FALSE(store.DepartInUse(below));
    EXPECT_TRUE(store.DeleteDepart(below));
    // Deleting a row that is already gone reports false.
    EXPECT_FALSE(store.DeleteDepart(below));

    MeetingRow m;
    m.company = company;
    m.name = "M";
    uint32_t meeting = store.AddMeeting(m);
    EXPECT_TRUE(store.AddMember(meeting, id));
    // Adding a member again succeeds and leaves a single row.
    EXPECT_TRUE(store.AddMember(meeting, id));  // once only
    EXPECT_EQ(store.Members(meeting).size(), 1u);
    EXPECT_TRUE(store.DeleteUser(id));
    // Deleting the user also removes its memberships, while the meeting itself stays until it is
    // deleted below.
    EXPECT_TRUE(store.Members(meeting).empty());
    EXPECT_TRUE(store.DeleteMeeting(meeting));
    EXPECT_FALSE(store.Meeting(meeting));

    // Ids stay inside the wire's range: 0xFFFFFFFF means a failure there.
    UserRow high;
    high.company = company;
    high.id = 0xFFFFFFFEu;
    high.name = "high";
    // An id given by the caller is kept, here the highest one allowed. The next free id would be
    // 0xFFFFFFFF, so the add with id 0 fails and must leave no row behind.
    EXPECT_EQ(store.AddUser(high), 0xFFFFFFFEu);
    high.id = 0;
    high.name = "next";
    EXPECT_EQ(store.AddUser(high), 0u);
    EXPECT_FALSE(store.UserByName("next"));
}
