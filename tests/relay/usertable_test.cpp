/*
 * Drives a member table keyed by user and room, first through short scripted operation sequences
 * and later from three threads at once. Each script runs on a fresh table through Apply, which
 * checks the answer to every step; the test then compares both lists, their order, the counts and
 * the lookups with what the script should leave. Further tests cover growth, odd size settings,
 * copies, protection of the key and the choice of send address. The threaded test cannot predict
 * exact contents, so it stores ports derived from addresses and counts records whose pairs do not
 * match.
 */
#include "relay/usertable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "common/kvfile.h"

namespace {

// The port follows the user number (user 7 gets 5007), so records of different users differ in
// more than the key; above user 60535 it would wrap. The name has to start with 'm', because
// PairsConsistent tests that letter.
MemberRecord Member(uint32_t user, uint32_t room, uint32_t rights = 0) {
    MemberRecord r{};
    r.user_id = user;
    r.room_id = room;
    r.rights = rights;
    r.public_address = 0x0100007f;
    r.public_port = uint16_t(5000 + user);
    r.SetName("member");
    return r;
}

// ---- Operation sequences and the state they leave -------------------------------------------

enum Kind { Add, Remove, RemoveAll, Watch, Unwatch, ClearWatchers, Drop, ClearRights, Grant, Deny };

// The defaults keep the scripts short: {Add, 1} adds user 1 to room 1 without rights and expects
// success. Scripts fill the fields by position, so reordering them changes what existing cases
// mean. The last field is 64 bits wide so that -1 stays apart from every possible 32-bit rights
// value.
struct Op {
    Kind kind;
    uint32_t user = 0, room = 1;
    uint32_t arg = 0;  // Add: rights; ClearRights, Grant, Deny: mask
    bool result = true;
    // Watch: first watcher; Unwatch: now empty; Remove: the rights handed back; -1 = not checked.
    int64_t out = -1;
};

using Row = std::tuple<uint32_t, uint32_t, uint32_t>;  // user, room, rights
using Key = std::pair<uint32_t, uint32_t>;

struct Case {
    const char* name;
    std::vector<Op> ops;
    std::vector<Row> members;   // in the order they were added
    std::vector<Key> watchers;  // in the order they started watching
};

// Some answers differ in ways that are easy to miss. Watching twice succeeds but reports "first"
// only once; Unwatch succeeds for a member that is not watching, while Drop refuses it; all three
// refuse an absent member. Clearing mask 4 for everyone turns rights 6 into 2 and 4 into 0, but
// leaves 5 alone because bit 1 is set. Deny has no such exception: 1 granted 6 becomes 7, and
// denying 3 leaves 4.
const Case kCases[] = {
    {"same user in two rooms is two members",
     {{Add, 7, 1}, {Add, 7, 2}},
     {{7, 1, 0}, {7, 2, 0}},
     {}},
    {"second add of a member is refused and keeps the first data",
     {{Add, 7, 1, 6}, {Add, 7, 1, 1, false}},
     {{7, 1, 6}},
     {}},
    {"remove hands back the rights; absent member is refused",
     {{Add, 1, 1, 4},
      {Add, 2, 1, 5},
      {Remove, 1, 1, 0, true, 4},
      {Remove, 1, 1, 0, false},
      {Remove, 2, 9, 0, false}},
     {{2, 1, 5}},
     {}},
    {"removed and added again goes to the end",
     {{Add, 1}, {Add, 2}, {Add, 3}, {Remove, 1}, {Add, 1, 1, 2}},
     {{2, 1, 0}, {3, 1, 0}, {1, 1, 2}},
     {}},
    {"first watcher is reported once",
     {{Add, 1},
      {Add, 2},
      {Watch, 1, 1, 0, true, 1},
      {Watch, 1, 1, 0, true, 0},
      {Watch, 2, 1, 0, true, 0},
      {Watch, 3, 1, 0, false, 0}},
     {{1, 1, 0}, {2, 1, 0}},
     {{1, 1}, {2, 1}}},
    {"last watcher leaving is reported once",
     {{Add, 1},
      {Add, 2},
      {Watch, 2},
      {Watch, 1},
      {Unwatch, 3, 1, 0, false, 0},
      {Unwatch, 2, 1, 0, true, 0},
      {Unwatch, 2, 1, 0, true, 0},
      {Unwatch, 1, 1, 0, true, 1}},
     {{1, 1, 0}, {2, 1, 0}},
     {}},
    {"a removed member gets no more video",
     {{Add, 1}, {Add, 2}, {Add, 3}, {Watch, 3}, {Watch, 2}, {Watch, 1}, {Remove, 2}},
     {{1, 1, 0}, {3, 1, 0}},
     {{3, 1}, {1, 1}}},
    {"watching again after removal starts the list afresh",
     {{Add, 1}, {Watch, 1}, {Remove, 1}, {Add, 1}, {Watch, 1, 1, 0, true, 1}},
     {{1, 1, 0}},
     {{1, 1}}},
    {"drop and clear take members off the watcher list only",
     {{Add, 1},
      {Add, 2},
      {Add, 3},
      {Watch, 1},
      {Watch, 2},
      {Watch, 3},
      {Drop, 2},
      {Drop, 2, 1, 0, false},
      {Drop, 9, 1, 0, false}},
     {{1, 1, 0}, {2, 1, 0}, {3, 1, 0}},
     {{1, 1}, {3, 1}}},
    {"clear watchers",
     {{Add, 1}, {Add, 2}, {Watch, 1}, {Watch, 2}, {ClearWatchers}, {Watch, 2, 1, 0, true, 1}},
     {{1, 1, 0}, {2, 1, 0}},
     {{2, 1}}},
    {"remove all empties both lists",
     {{Add, 1}, {Add, 2}, {Watch, 1}, {RemoveAll}, {Watch, 1, 1, 0, false}},
     {},
     {}},
    {"remove all, then members come back",
     {{Add, 1}, {Add, 2}, {Watch, 2}, {RemoveAll}, {Add, 2}, {Add, 1}, {Watch, 1, 1, 0, true, 1}},
     {{2, 1, 0}, {1, 1, 0}},
     {{1, 1}}},
    {"clearing the speak right spares the teacher",
     {{Add, 1, 1, 5}, {Add, 2, 1, 6}, {Add, 3, 1, 4}, {ClearRights, 0, 0, 4}},
     {{1, 1, 5}, {2, 1, 2}, {3, 1, 0}},
     {}},
    {"rights granted and withdrawn",
     {{Add, 1, 1, 1}, {Grant, 1, 1, 6}, {Deny, 1, 1, 3}, {Grant, 4, 1, 2, false}},
     {{1, 1, 4}},
     {}},
};

// Runs one step and compares its answer with the script. Calls that return nothing leave result at
// true, which matches the default in Op.
void Apply(UserTable& t, const Op& op) {
    MemberKey key{op.user, op.room};
    bool flag = false;
    // Starts at a value no script expects, so a remove that succeeds without writing the rights
    // fails the comparison below.
    uint32_t rights = 0xFFFFFFFF;
    bool result = true;
    switch (op.kind) {
        case Add:
            result = t.add_user(Member(op.user, op.room, op.arg));
            break;
        case Remove:
            result = t.remove_user(key, &rights);
            break;
        case RemoveAll:
            t.remove_all_users();
            break;
        case Watch:
            result = t.add_watcher(key, &flag);
            break;
        case Unwatch:
            result = t.remove_watcher(key, &flag);
            break;
        case ClearWatchers:
            t.clear_watchers();
            break;
        case Drop:
            result = t.drop_watcher(key);
            break;
        case ClearRights:
            t.clear_right_all(op.arg);
            break;
        case Grant:
            result = t.change_rights(key, op.arg, true);
            break;
        case Deny:
            result = t.change_rights(key, op.arg, false);
            break;
    }
    // EXPECT rather than ASSERT lets the remaining steps run, so one wrong answer still shows what
    // state the sequence ends in.
    EXPECT_EQ(result, op.result);
    // The flag means "first watcher" for Watch and "now empty" for Unwatch. For a refused call
    // with out 0 it has to be false, whether the table wrote it or not.
    if (op.out >= 0 && (op.kind == Watch || op.kind == Unwatch)) {
        EXPECT_EQ(flag, op.out == 1);
    }
    if (op.out >= 0 && op.kind == Remove) {
        EXPECT_EQ(rights, uint32_t(op.out));
    }
}

TEST(UserTable, OperationSequences) {
    // A new table for each case keeps one script's leftovers out of the next; the two traces name
    // the case and the step in a failure message.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        UserTable t;
        for (size_t i = 0; i < c.ops.size(); ++i) {
            SCOPED_TRACE("operation " + std::to_string(i));
            Apply(t, c.ops[i]);
        }
        std::vector<Row> members;
        t.for_each_user(
            [&](const MemberRecord& r) { members.emplace_back(r.user_id, r.room_id, r.rights); });
        // Comparing vectors checks the order as well as the contents, which is how a member added
        // again is seen to have moved to the end.
        EXPECT_EQ(members, c.members);
        EXPECT_EQ(t.member_count(), c.members.size());
        std::vector<Key> watchers;
        t.for_each_watcher(
            [&](const MemberRecord& r) { watchers.emplace_back(r.user_id, r.room_id); });
        EXPECT_EQ(watchers, c.watchers);
        EXPECT_EQ(t.watcher_count(), c.watchers.size());
        // Asks for each expected member by key, so the lookup and the watcher flag must agree with
        // what the two iterations gave. Members not on the watcher list must answer false.
        for (const Row& m : c.members) {
            MemberKey key{std::get<0>(m), std::get<1>(m)};
            EXPECT_TRUE(t.find_user(key));
            bool watching = false;
            for (const Key& w : c.watchers) watching |= (w == Key{key.user_id, key.room_id});
            EXPECT_EQ(t.is_watcher(key), watching);
        }
        MemberKey first;
        // An empty table has no first user, so the call must fail exactly when no members are
        // expected; first is read only after a success.
        ASSERT_EQ(t.first_user(first), !c.members.empty());
        if (!c.members.empty()) {
            EXPECT_EQ(first, (MemberKey{std::get<0>(c.members[0]), std::get<1>(c.members[0])}));
        }
        EXPECT_TRUE(t.self_check());
    }
}

// The setting asks for 50 and the test adds ten times as many, so the size acts as a hint and not
// as a limit.
TEST(UserTable, GrowsPastItsExpectedSize) {
    KeyValueFile settings(4);
    settings.LoadText("user_hash_size 50\n");
    UserTable t(settings);
    for (uint32_t u = 1; u <= 500; ++u) ASSERT_TRUE(t.add_user(Member(u, 3)));
    EXPECT_EQ(t.member_count(), 500u);
    // Taking out the odd users leaves gaps throughout the table; the 250 even ones must still be
    // found and the removed ones must not.
    for (uint32_t u = 1; u <= 500; u += 2) ASSERT_TRUE(t.remove_user(MemberKey{u, 3}));
    for (uint32_t u = 1; u <= 500; ++u) EXPECT_EQ(t.find_user(MemberKey{u, 3}), u % 2 == 0);
    EXPECT_TRUE(t.self_check());
}

// Zero, a negative number and the largest signed 32-bit value: none may stop the table from
// storing and finding a member, and the last cannot be taken literally without asking for an
// enormous table.
TEST(UserTable, OddSizeSettingsStillGiveAWorkingTable) {
    for (const char* text :
         {"user_hash_size 0\n", "user_hash_size -3\n", "user_hash_size 2147483647\n"}) {
        SCOPED_TRACE(text);
        KeyValueFile settings(4);
        settings.LoadText(text);
        UserTable t(settings);
        ASSERT_TRUE(t.add_user(Member(1, 1)));
        EXPECT_TRUE(t.find_user(MemberKey{1, 1}));
    }
}

TEST(UserTable, RecordsGoOutAsCopies) {
    UserTable t;
    MemberRecord in = Member(4, 2, 6);
    in.video_fourcc = 0x44495658;
    ASSERT_TRUE(t.add_user(in));
    MemberRecord copy;
    ASSERT_TRUE(t.find_user(MemberKey{4, 2}, &copy));
    EXPECT_EQ(copy.video_fourcc, in.video_fourcc);
    EXPECT_EQ(copy.Name(), "member");
    copy.rights = 0;  // changing the copy leaves the table alone
    MemberRecord removed;
    // This overload hands back the whole record. Its rights are still 6, which shows that zeroing
    // the copy above did not reach the stored member.
    ASSERT_TRUE(t.remove_user(MemberKey{4, 2}, removed));
    EXPECT_EQ(removed.rights, 6u);
    EXPECT_EQ(removed.public_port, in.public_port);
    EXPECT_FALSE(t.find_user(MemberKey{4, 2}, &copy));
}

TEST(UserTable, UpdatesKeepTheMemberItsKey) {
    UserTable t;
    ASSERT_TRUE(t.add_user(Member(1, 1)));
    // The callback may write to the whole record, but the key must survive: a record carrying user
    // 99 while filed under user 1 could not be found consistently. The other changes made in the
    // same callback stay.
    ASSERT_TRUE(t.update_user(MemberKey{1, 1}, [](MemberRecord& r) {
        r.user_id = 99;
        r.alt_private_address = 0x0a000009;
        r.alt_private_port = 7000;
    }));
    MemberRecord r;
    ASSERT_TRUE(t.find_user(MemberKey{1, 1}, &r));
    EXPECT_EQ(r.user_id, 1u);
    EXPECT_EQ(r.alt_private_port, 7000);
    EXPECT_FALSE(t.find_user(MemberKey{99, 1}));
    // For an absent member the callback must not run at all; FAIL() inside it turns a stray call
    // into a test failure.
    EXPECT_FALSE(t.update_user(MemberKey{2, 1}, [](MemberRecord&) { FAIL(); }));
    EXPECT_FALSE(t.with_user(MemberKey{2, 1}, [](const MemberRecord&) { FAIL(); }));
    EXPECT_TRUE(t.self_check());
}

TEST(UserTable, AddressAccessorsChangeWholePairs) {
    // The member's public address is compared with own. If they differ, video goes to the public
    // side; if they are equal, both sit behind the same NAT and the private pair is used.
    const uint32_t own = 0x01010101, other = 0x02020202, priv = 0x0500000a;
    UserTable t;
    MemberRecord m = Member(8, 1);
    m.private_address = priv;
    m.private_port = 5288;
    ASSERT_TRUE(t.add_user(m));
    MemberKey key{8, 1};

    MemberRecord after;
    // The updated record comes back from the same call, so the caller needs no second lookup
    // during which another thread could change it.
    ASSERT_TRUE(t.set_public_address(key, other, 5288, &after));
    EXPECT_EQ(after.public_address, other);
    EXPECT_EQ(after.public_port, 5288);
    EXPECT_EQ(after.local_flags & kMemberAnswered, 0u);

    // A member behind another NAT answers from port 40001: video then goes there.
    ASSERT_TRUE(t.learn_peer_source(key, own, other, 40001));
    MemberAddress to;
    ASSERT_TRUE(t.send_address(key, own, to));
    EXPECT_EQ(to, (MemberAddress{other, 40001}));
    ASSERT_TRUE(t.find_user(key, &after));
    EXPECT_NE(after.local_flags & kMemberAnswered, 0u);

    // A probe from the reported port changes nothing; from another port it is kept.
    ASSERT_TRUE(t.note_public_port(key, other, 5288));
    ASSERT_TRUE(t.find_user(key, &after));
    EXPECT_EQ(after.alt_public_port, 40001);
    // Replaces the learned port 40001 with 40002, while the reported public port stays 5288.
    ASSERT_TRUE(t.note_public_port(key, other, 40002));
    ASSERT_TRUE(t.send_address(key, own, to));
    EXPECT_EQ(to, (MemberAddress{other, 40002}));

    // Behind the own NAT the private side counts.
    ASSERT_TRUE(t.set_public_address(key, own, 5288));
    ASSERT_TRUE(t.send_address(key, own, to));
    EXPECT_EQ(to, (MemberAddress{priv, 5288}));

    // Each accessor has to refuse an unknown member and not create one.
    MemberKey absent{9, 1};
    EXPECT_FALSE(t.set_public_address(absent, other, 1));
    EXPECT_FALSE(t.note_public_port(absent, other, 1));
    EXPECT_FALSE(t.learn_peer_source(absent, own, other, 1));
    EXPECT_FALSE(t.send_address(absent, own, to));
}

TEST(UserTable, WatcherCopiesFollowTheListOrder) {
    UserTable t;
    for (uint32_t u = 1; u <= 4; ++u) ASSERT_TRUE(t.add_user(Member(u, 1)));
    // Watching starts in the order 3, 1, 4, which differs from the order of adding, so a copy made
    // by walking the member list would fail. User 2 never watches and must not appear.
    for (uint32_t u : {3u, 1u, 4u}) ASSERT_TRUE(t.add_watcher(MemberKey{u, 1}));
    std::vector<uint32_t> users;
    for (const MemberRecord& r : t.copy_watchers()) users.push_back(r.user_id);
    EXPECT_EQ(users, (std::vector<uint32_t>{3, 1, 4}));
    t.clear_watchers();
    EXPECT_TRUE(t.copy_watchers().empty());
}

// ---- Threads -----------------------------------------------------------------------------------

// Every writer keeps each pair in step (port derived from address), so a reader that ever sees
// a mismatch has seen half an update.
uint16_t PortFor(uint32_t address) {
    // The product wraps at 32 bits and the shift keeps its upper half, so address 0 gives port 0,
    // 1 gives 40503 and 2 gives 15470. Neighbouring addresses thus get ports far apart, and a
    // mixed pair is very unlikely to match by chance.
    return uint16_t((address * 2654435761u) >> 16);
}

// Checks the two pairs that the threads rewrite, plus the name, which no thread changes after a
// member is added.
bool PairsConsistent(const MemberRecord& r) {
    return r.public_port == PortFor(r.public_address) &&
           r.alt_private_port == PortFor(r.alt_private_address) && r.name[0] == 'm';
}

TEST(UserTable, ConcurrentUseStaysConsistent) {
    // Few keys make the threads keep meeting on the same members. The fixed seeds repeat each
    // thread's choices, but not how the threads interleave.
    constexpr uint32_t kKeys = 24;
    constexpr int kRounds = 6000;
    UserTable t(8);  // small, so the pool and the key table grow while threads run
    std::atomic<int> bad{0};
    std::atomic<bool> go{false};
    // Users 0, 3, 6 and so on are teachers. The public pair is replaced to fit PortFor, since the
    // port from Member would count as a mismatch from the start.
    auto member = [](uint32_t u) {
        MemberRecord r = Member(u, 1, u % 3 == 0 ? proto::kRightTeacher | proto::kRightSpeak : proto::kRightSpeak);
        r.public_address = u;
        r.public_port = PortFor(u);
        r.alt_private_port = PortFor(0);
        return r;
    };
    // Holds each thread until all three exist; otherwise the first could finish much of its work
    // alone.
    auto wait = [&] {
        while (!go.load()) std::this_thread::yield();
    };

    std::vector<std::thread> threads;
    // Room server link: members come and go, addresses get confirmed, rights change.
    threads.emplace_back([&] {
        wait();
        std::mt19937 rng(1);
        for (int i = 0; i < kRounds; ++i) {
            uint32_t u = rng() % kKeys;
            // Adding has two of the eight outcomes and removing one, so the table tends to stay
            // populated.
            switch (rng() % 8) {
                case 0:
                case 1:
                    t.add_user(member(u));
                    break;
                case 2: {
                    MemberRecord gone;
                    if (t.remove_user(MemberKey{u, 1}, gone) && !PairsConsistent(gone)) ++bad;
                    break;
                }
                case 3: {
                    uint32_t a = rng();
                    MemberRecord after;
                    if (t.set_public_address(MemberKey{u, 1}, a, PortFor(a), &after) &&
                        !PairsConsistent(after))
                        ++bad;
                    break;
                }
                case 4:
                    t.clear_right_all(proto::kRightSpeak);
                    break;
                case 5:
                    t.change_rights(MemberKey{u, 1}, proto::kRightSpeak, true);
                    break;
                case 6:
                    // Emptying the table happens in about one round of 400, some 15 times in the
                    // run, so the other operations usually find members.
                    if (rng() % 50 == 0) t.remove_all_users();
                    break;
                default: {
                    bool first;
                    t.add_watcher(MemberKey{u, 1}, &first);
                }
            }
        }
    });
    // Peer messages: members answer from learned addresses.
    threads.emplace_back([&] {
        wait();
        std::mt19937 rng(2);
        for (int i = 0; i < kRounds; ++i) {
            uint32_t u = rng() % kKeys;
            uint32_t a = rng();
            // Between the two address writes the pair is out of step. The count can stay at zero
            // only if no other thread reads the record while this callback runs.
            t.update_user(MemberKey{u, 1}, [&](MemberRecord& r) {
                if (!PairsConsistent(r)) ++bad;
                r.alt_private_address = a;
                r.alt_private_port = PortFor(a);
                r.local_flags |= kMemberAnswered;
            });
            MemberRecord copy;
            if (t.find_user(MemberKey{u, 1}, &copy) && !PairsConsistent(copy)) ++bad;
        }
    });
    // Local link: video fan-out, watcher changes, counts.
    threads.emplace_back([&] {
        wait();
        std::mt19937 rng(3);
        for (int i = 0; i < kRounds; ++i) {
            uint32_t u = rng() % kKeys;
            t.for_each_watcher([&](const MemberRecord& r) {
                if (!PairsConsistent(r)) ++bad;
            });
            switch (rng() % 5) {
                case 0:
                    t.remove_watcher(MemberKey{u, 1});
                    break;
                case 1:
                    t.drop_watcher(MemberKey{u, 1});
                    break;
                case 2:
                    if (i % 100 == 0) t.clear_watchers();
                    break;
                case 3: {
                    MemberKey first;
                    // The first user may be removed before with_user runs. That call then does
                    // nothing, so its answer is ignored.
                    if (t.first_user(first))
                        t.with_user(first, [&](const MemberRecord& r) {
                            if (!PairsConsistent(r)) ++bad;
                        });
                    break;
                }
                default:
                    for (const MemberRecord& r : t.copy_watchers())
                        if (!PairsConsistent(r)) ++bad;
            }
            // Only 24 different keys are ever added, so neither count can exceed that. The two are
            // not compared with each other, because the table may change between the calls.
            if (t.watcher_count() > kKeys || t.member_count() > kKeys) ++bad;
        }
    });
    go = true;
    for (std::thread& th : threads) th.join();

    // Read after the joins, when no thread can still add to it.
    EXPECT_EQ(bad.load(), 0);
    EXPECT_TRUE(t.self_check());
    size_t members = 0;
    t.for_each_user([&](const MemberRecord& r) {
        ++members;
        if (!(r.rights & proto::kRightTeacher) && r.user_id % 3 == 0) ++bad;  // teachers stay teachers
    });
    EXPECT_EQ(members, t.member_count());
    // Checked again because the loop above may have counted teachers who lost their right.
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
