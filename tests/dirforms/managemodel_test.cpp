// The console's management of departments, users and meetings without widgets: the requests'
// bytes, the limits, the trees, rows by id, and the replies' effects.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <variant>

#include "common/codepage.h"
#include "proto/codec.h"
#include "dirclient/forms/admin/departmodel.h"
#include "dirclient/forms/admin/managemodel.h"
#include "dirclient/forms/admin/meetingmodel.h"
#include "dirclient/forms/admin/usermodel.h"
#include "support/bytebuilder.h"
#include "tests/support/wirecodepage.h"

using namespace dirclient;
using testsupport::B;
using testsupport::Bytes;

namespace {

// Drives the department, user and meeting models through in-memory sinks and checks both the bytes
// they send and what the sinks show afterwards. Console ties the parts together: the three models
// share one set of stores, trees and prompts, and each request passes through Requests, which
// encodes and keeps it. A typical test appends records, calls Complete to fill the sinks, begins
// an edit, saves it, inspects the request or the box, then plays the server's reply through an
// event call. That order matters: a Begin call decides whether the next save adds or modifies, and
// lists and trees change on the reply, not on the save.
class FakeTree : public TreeSink {
public:
    struct Node {
        // 0 means the top level: Path stops there and AddNode skips its parent check.
        NodeId parent = 0;
        std::string text;
        int picture = 0;
    };
    void Clear() override { nodes.clear(), order.clear(); }
    void AddNode(NodeId node, NodeId parent, const std::string& text, int picture) override {
        // A parent has to be in the tree before its children, so a model that builds in the wrong
        // order fails here and not later in some path comparison.
        if (parent) {
            EXPECT_TRUE(nodes.count(parent)) << "parent " << parent << " missing";
        }
        nodes[node] = {parent, text, picture};
        order.push_back(node);
    }
    // Removes the node with everything below it, using a worklist instead of recursion. Taking out
    // Head erases Head, queues Sales and Works, then erases those and queues their users. The scan
    // over the map only collects ids and erasing waits for the next round, so the map isn't
    // changed while it is being iterated.
    void DeleteNode(NodeId node) override {
        std::vector<NodeId> todo{node};
        while (!todo.empty()) {
            NodeId n = todo.back();
            todo.pop_back();
            nodes.erase(n);
            for (auto& [id, v] : nodes)
                if (v.parent == n) todo.push_back(id);
        }
    }
    // at() throws for an id that isn't in the tree, so a model that touches a deleted node breaks
    // the test; operator[] would quietly create an empty node instead.
    void SetPicture(NodeId node, int picture) override { nodes.at(node).picture = picture; }
    void SetText(NodeId node, const std::string& text) override { nodes.at(node).text = text; }
    void Expand(NodeId) override {}
    void ExpandAll() override {}

    // Climbs from the node to the top level and puts each text in front, so ann below Sales below
    // Head gives "/Head/Sales/ann". Node 0 gives an empty string.
    std::string Path(NodeId node) const {
        std::string p;
        for (NodeId n = node; n; n = nodes.at(n).parent) p = "/" + nodes.at(n).text + p;
        return p;
    }
    std::vector<std::string> Paths() const {
        std::vector<std::string> out;
        for (NodeId n : order)
            if (nodes.count(n)) out.push_back(Path(n));
        return out;
    }
    // Returns the lowest matching id, as the map is ordered by id, or 0 if no node has the text.
    // The tests use that 0 as "not in the tree"; with duplicate texts it can't tell which node was
    // meant.
    NodeId Find(const std::string& text) const {
        for (auto& [id, v] : nodes)
            if (v.text == text) return id;
        return 0;
    }

    std::map<NodeId, Node> nodes;
    // Ids in the order they were added. DeleteNode leaves its ids in here, which is why Paths
    // skips those no longer in nodes.
    std::vector<NodeId> order;
};

// Keeps rows in the order they were added and addresses them by key, so two rows with the same
// caption stay distinct.
class FakeRows : public RowSink {
public:
    struct Row {
        uint32_t key;
        std::vector<std::string> cells;
        bool checked = false;
    };
    void Clear() override { rows.clear(); }
    void AddRow(uint32_t key, const std::vector<std::string>& cells) override {
        rows.push_back({key, cells, false});
    }
    // Overwrites the leading cells and keeps the rest of the row: cells beyond those given and the
    // check mark survive. Passing more cells than the row has throws through at(), and an unknown
    // key changes nothing.
    void SetRow(uint32_t key, const std::vector<std::string>& cells) override {
        for (Row& r : rows)
            if (r.key == key) {
                for (size_t i = 0; i < cells.size(); ++i) r.cells.at(i) = cells[i];
                return;
            }
    }
    // Has to return right after the erase, since erasing from the vector invalidates the iterator
    // the loop would go on with.
    void RemoveRow(uint32_t key) override {
        for (auto it = rows.begin(); it != rows.end(); ++it)
            if (it->key == key) {
                rows.erase(it);
                return;
            }
    }
    size_t RowCount() const override { return rows.size(); }
    // The keys come in row order, not in the order the rows were checked.
    std::vector<uint32_t> CheckedKeys() const override {
        std::vector<uint32_t> out;
        for (const Row& r : rows)
            if (r.checked) out.push_back(r.key);
        return out;
    }
    std::vector<std::string> Captions() const {
        std::vector<std::string> out;
        for (const Row& r : rows) out.push_back(r.cells.at(0));
        return out;
    }
    void Check(uint32_t key) {
        for (Row& r : rows)
            if (r.key == key) r.checked = true;
    }

    std::vector<Row> rows;
};

class FakeChoice : public ChoiceSink {
public:
    void Clear() override { items.clear(); }
    void Append(uint32_t key, const std::string& text) override { items.push_back({key, text}); }
    // Goes through the whole list and changes each entry with the key, while Remove stops at the
    // first one it finds.
    void Replace(uint32_t key, const std::string& text) override {
        for (auto& i : items)
            if (i.first == key) i.second = text;
    }
    void Remove(uint32_t key) override {
        for (auto it = items.begin(); it != items.end(); ++it)
            if (it->first == key) {
                items.erase(it);
                return;
            }
    }
    std::vector<std::pair<uint32_t, std::string>> items;
};

class FakePrompts : public PromptSink {
public:
    // Turns a box into one comparable string: an error box without title becomes "error
    // msg_adddepfail", a titled information box "info msg_moddepsuc titled". A kind other than
    // kError is written as "info".
    void Box(BoxKind kind, const char* key, bool titled) override {
        boxes.push_back(std::string(kind == BoxKind::kError ? "error " : "info ") + key +
                        (titled ? " titled" : ""));
    }
    // Records the question and returns the preset answer. It is true by default, so deletions go
    // through unless a test sets it to false first.
    bool Confirm(const char* key) override {
        boxes.push_back(std::string("confirm ") + key);
        return answer;
    }
    // Gives an empty string when nothing was shown, which lets a test expect "no box" with the
    // same comparison as a box.
    std::string Last() const { return boxes.empty() ? "" : boxes.back(); }
    std::vector<std::string> boxes;
    bool answer = true;
};

// Encodes every request into a body full of 0xAA, as a reused send buffer might be, and keeps
// what went out.
class Requests {
public:
    struct Sent {
        uint16_t type;
        Bytes body;
        bool encrypted;
    };
    void operator()(const AdminRequest& request) {
        // The generic lambda is compiled once per request type, so size, type number and
        // encryption flag come from constants of R. A new request type needs no change here as
        // long as it has these constants and EncodeInto accepts it.
        std::visit(
            [this](const auto& r) {
                using R = std::decay_t<decltype(r)>;
                Bytes body(R::kSize, 0xAA);
                EXPECT_TRUE(proto::EncodeInto(r, body.data(), body.size()));
                sent.push_back({R::kType, body, R::kEncrypted});
            },
            request);
    }
    std::vector<Sent> sent;
};

// Reads four bytes, lowest first: 0B 00 00 00 gives 11. Each byte is widened to uint32_t before
// the shift, as a plain int could overflow at 24 bits. A body that is too short throws through
// at().
uint32_t U32(const Bytes& b, size_t at) {
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}

// The members are built from top to bottom and depend on that order: the stores are references
// into console, shared takes console, the prompts and the trees, and the three models take shared.
// Moving one of them up would hand out a reference to something not yet constructed.
struct Console {
    FakeTree tree_org, tree_user;
    FakeRows org_list, user_list, meet_list, select_user;
    FakeChoice org_parent, user_org;
    ScopedWireCodePage code_page;
    FakePrompts prompts;
    Requests requests;
    // Counts the calls of the one callback that the three models each receive, so it can't tell
    // which model made the call.
    int cleared = 0;
    AdminModel console{[this](const AdminRequest& r) { requests(r); }};
    AdminStore<DepartRecord>& departs = console.FDepartList();
    AdminStore<UserRecord>& users = console.FUserList();
    AdminStore<MeetingRecord>& meetings = console.FMeetingList();
    // The translation function only puts "T:" in front of the key. A cell such as "T:modify" thus
    // shows that the text went through translation, while names must appear without it.
    ManageShared shared{console, prompts, &tree_org, &tree_user,
                        [](const char* key) { return std::string("T:") + key; }};
    DepartManageModel depart{shared, {&org_list, &org_parent, &user_org, [this] { ++cleared; }}};
    UserManageModel user{shared, {&user_list, [this] { ++cleared; }}};
    MeetingManageModel meeting{shared, {&meet_list, &select_user, [this] { ++cleared; }}};

    // Administrator 100 of company 1; code page 1252 unless told.
    explicit Console(int wire_code_page = kCodePageWestern) : code_page(wire_code_page) {
        // These ids come back in the requests: an added department or meeting starts with company
        // 1 and then administrator 100.
        console.SetLoginInfo(100, 1, 0);
    }

    // As the intake leaves them: appended, not placed; then the list-complete notices.
    void Depart(uint32_t id, uint32_t parent, const std::string& name) {
        auto r = std::make_unique<DepartRecord>();
        r->id = id, r->company_id = 1, r->parent_id = parent, r->name = name;
        departs.Append(std::move(r));
    }
    void User(uint32_t id, uint32_t depart, const std::string& name, uint8_t role = 0,
              uint32_t password_length = 6, uint8_t sex = 0) {
        auto r = std::make_unique<UserRecord>();
        r->id = id, r->company_id = 1, r->depart_id = depart, r->user_name = name;
        // The "D" keeps the display name apart from the login name: the user tree shows "li", the
        // host column of the meeting list "Dli". The record holds just the length of the password,
        // from which the editor makes its asterisks.
        r->display_name = "D" + name, r->role = role, r->password_length = password_length;
        r->sex = sex;
        users.Append(std::move(r));
    }
    void Meeting(uint32_t id, const std::string& name, uint32_t password_length = 0,
                 uint32_t host = 100) {
        auto r = std::make_unique<MeetingRecord>();
        // Unless told otherwise, the logged-in administrator 100 is the host.
        r->id = id, r->company_id = 1, r->name = name, r->host_id = host;
        r->max_persons = 8, r->password_length = password_length;
        r->start = "2024-05-01 09:00:00", r->end = "2024-05-01 10:00:00";
        meetings.Append(std::move(r));
    }
    void Complete() {
        // The intake's notices of a fresh department list: reset, one per department, done.
        depart.OnDepartEvent(9, 0);
        for (const auto& d : departs.records()) depart.OnDepartArrived(d->id, d->name);
        depart.OnDepartEvent(3, 0);
        // In these event calls 3 reports a complete list, 1 an addition, 2 a modification, 4 a
        // deletion and 5 a failed addition. Departments are completed before users because a
        // user's node may stand below a department's, and FakeTree demands that the parent is
        // there.
        user.OnUserEvent(3, 0);
        meeting.OnMeetingEvent(3, 0);
    }
    // The standard organisation.
    void Standard() {
        Depart(10, 0, "Head");
        Depart(11, 10, "Sales");
        Depart(12, 10, "Works");
        // This is the logged-in account itself. Role 1 is an administrator, 2 a department manager
        // and 0 a general user. ann has sex 1 and a stored password of length 4, which the
        // placeholder tests rely on.
        User(100, 0, "boss", 1);
        User(101, 11, "ann", 0, 4, 1);
        User(102, 12, "li", 2);
        Meeting(500, "Weekly", 4);
        Complete();
    }
};

}  // namespace

// ---- Limits ---------------------------------------------------------------------------------

TEST(ManageLimits, CountBytesOfTheWireCodePageAndCutBetweenCharacters) {
    const std::string han = "\xE4\xB8\xAD";  // one character, two bytes in code page 936
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // The last mixed cases show that the cut depends on where a character starts. "a" and 32
    // two-byte characters make 1 + 64 = 65 bytes and fit. With "ab" it is 66, and a cut at 65
    // would split the last character, so 31 remain: 2 + 62 = 64 bytes.
    struct Case {
        std::string text;
        int code_page;
        size_t max;
        size_t bytes;       // of the text
        size_t kept_bytes;  // of the cut text
    } cases[] = {
        {std::string(65, 'a'), kCodePageWestern, 65, 65, 65},
        {std::string(66, 'a'), kCodePageWestern, 65, 66, 65},
        {repeat(han, 32), kCodePageSimplifiedChinese, 65, 64, 64},
        // The 33rd would be cut in half: it goes whole.
        {repeat(han, 33), kCodePageSimplifiedChinese, 65, 66, 64},
        {repeat(han, 65), kCodePageSimplifiedChinese, 65, 130, 64},
        {"a" + repeat(han, 32), kCodePageSimplifiedChinese, 65, 65, 65},
        {"ab" + repeat(han, 32), kCodePageSimplifiedChinese, 65, 66, 64},
        {repeat(han, 10) + "x", kCodePageSimplifiedChinese, 21, 21, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Has to be set before the first count, because WireBytes and the conversions depend on
        // the code page in force. It ends with the loop's round, so the cases don't affect each
        // other.
        ScopedWireCodePage code_page(c.code_page);
        EXPECT_EQ(WireBytes(c.text), c.bytes);
        std::string cut = CutToWireBytes(c.text, c.max);
        EXPECT_EQ(WireBytes(cut), c.kept_bytes);
        EXPECT_EQ(c.text.compare(0, cut.size(), cut), 0);  // a start of the text
        // Whole characters only: the cut text converts back unchanged.
        EXPECT_EQ(WireToUtf8(Utf8ToWire(cut)), cut);
    }
}

// Checks the cut in an encoded body, not just in the helper. The name has 65 characters, which is
// 130 bytes in code page 936 and far more than its field of 66 bytes holds.
TEST(ManageLimits, LongNamesAreCutInTheRequestWithoutHalfCharacters) {
    Console c(kCodePageSimplifiedChinese);
    c.Standard();
    std::string name;
    for (int i = 0; i < 65; ++i) name += "\xE4\xB8\xAD";
    c.depart.BeginDepartAdd();
    ASSERT_TRUE(c.depart.SaveDepart({name, name, 0}));
    ASSERT_EQ(c.requests.sent.size(), 1u);
    const Bytes& b = c.requests.sent[0].body;
    // Name at 12 and description at 78, 66 bytes each: 32 characters, then zeros.
    for (size_t field : {12u, 78u}) {
        // Built with an explicit length, as the field contains zeros and a plain C string would
        // end at the first one.
        std::string wire(reinterpret_cast<const char*>(&b[field]), 66);
        EXPECT_EQ(wire.find('\0'), 64u);
        // The lengths differ by encoding: 32 characters are 64 bytes on the wire but 96 in UTF-8,
        // hence the factor 3.
        EXPECT_EQ(WireToUtf8(wire.substr(0, 64)), name.substr(0, 32 * 3));
        // Looks for a byte other than zero from position 64 to the field's end. Leftover 0xAA from
        // the buffer would be found here.
        EXPECT_EQ(wire.find_first_not_of('\0', 64), std::string::npos);
    }
}

// Unlike department names, which are cut and sent, an overlong user name or password stops the
// save with a box. The limits count wire bytes, not characters: a name passes at 31 and fails at
// 32, a password passes from 4 to 21.
TEST(ManageLimits, UserNamesAndPasswordsPastTheirLimitAreRefused) {
    const std::string han = "\xE4\xB8\xAD";
    std::string han11;
    for (int i = 0; i < 11; ++i) han11 += han;
    struct Case {
        std::string name, password;
        const char* box;  // empty: sent
    } cases[] = {
        {std::string(31, 'n'), "pass", ""},
        {std::string(32, 'n'), "pass", "info msg_usernametoolong titled"},
        {"", "pass", "info msg_usercntempty titled"},
        {"n", std::string(21, 'p'), ""},
        {"n", std::string(22, 'p'), "info msg_pwdtoolong titled"},
        {"n", han11, "info msg_pwdtoolong titled"},  // 11 characters, 22 bytes
        {"n", "ppp", "info msg_pwdlenmorefour titled"},
        {"n", han + han, ""},  // 2 characters, 4 bytes
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name + "/" + k.password);
        // A new console for each case, so that the request count and the last box belong to this
        // case alone.
        Console c(kCodePageSimplifiedChinese);
        c.user.BeginUserAdd();
        UserEditor e;
        e.user_name = k.name;
        e.password = k.password;
        // An empty box text marks a case that must pass: the save returns true, one request goes
        // out and no box appears.
        EXPECT_EQ(c.user.SaveUser(e), *k.box == 0);
        EXPECT_EQ(c.requests.sent.size(), *k.box == 0 ? 1u : 0u);
        EXPECT_EQ(c.prompts.Last(), k.box);
    }
}

// ---- Requests -------------------------------------------------------------------------------

TEST(ManageRequests, EveryOperationSendsTheBytesOfItsTable) {
    Console c;
    c.Standard();
    // Each step below adds its expected message right after the call that should send it, and the
    // two lists are compared by position at the end. A new step must keep this order, or the
    // entries after it are compared with the wrong requests.
    struct Golden {
        const char* what;
        uint16_t type;
        Bytes body;
    };
    std::vector<Golden> want;

    // The Begin call selects the message: the same SaveDepart sends type 3010 after this one and
    // 3011 after BeginDepartModify.
    c.depart.BeginDepartAdd();
    c.depart.SaveDepart({"East", "far", 11});
    // Company 1, administrator 100 and parent 11 take 12 bytes, so the name starts at 12 and the
    // description at 78.
    want.push_back({"add department", 3010,
                    B().u32(1).u32(100).u32(11).text("East", 66).text("far", 66)});
    ASSERT_TRUE(c.depart.BeginDepartModify(12));
    c.depart.SaveDepart({"Workshop", "", 10});
    want.push_back({"modify department", 3011,
                    B().u32(12).u32(10).text("Workshop", 66).text("", 66)});
    c.org_list.Check(12);
    c.depart.DeleteCheckedDeparts();
    // A department's id is the second word of its delete request, while users and meetings carry
    // theirs in the first.
    want.push_back({"delete department", 3013, B().u32(0).u32(12)});

    c.user.BeginUserAdd();
    UserEditor u;
    u.user_name = "carl";
    u.password = "c4rl";
    u.display = "Carl";
    u.sex = 0;
    u.role = 2;
    u.depart_id = 11;
    u.phone = "555";
    u.email = "c@x";
    c.user.SaveUser(u);
    // The four leading bytes hold the sex in the first and the role, here 2, in the third;
    // department 11 and company 1 follow.
    want.push_back({"add user", 3002,
                    B().u8(0).u8(0).u8(2).u8(0).u32(11).u32(1).text("carl", 34)
                        .text("c4rl", 22).text("Carl", 28).text("555", 20).text("c@x", 66)
                        .zeros(198)});
    std::optional<UserEditor> ann = c.user.BeginUserModify(101);
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->password, "****");
    ann->display = "Ann L";
    c.user.SaveUser(*ann);  // the password untouched: the placeholder, word 0
    // The id comes first and moves the role to byte 6. The word at 16, after department and
    // company, tells whether the password is new; 0 here, so the asterisks in the password field
    // don't count as one.
    want.push_back({"modify user", 3003,
                    B().u32(101).u8(1).u8(0).u8(0).u8(0).u32(11).u32(1).u32(0)
                        .text("ann", 34).text("****", 22).text("Ann L", 28).text("", 20)
                        .text("", 66).zeros(198)});
    c.user_list.Check(102);
    c.user.DeleteCheckedUsers();
    want.push_back({"delete user", 3005, B().u32(102).u32(0).u32(0)});

    c.meeting.BeginMeetingAdd();
    MeetingEditor m;
    m.name = "Plan";
    m.has_password = true;
    m.password = "pl4n";
    m.state = 1;
    m.max_persons = "12";
    m.host_id = 101;
    m.start = "2024-05-01 09:00:00";
    m.end = "2024-05-01 09:00:00";
    m.mic_open = true;
    m.info = "about";
    c.meeting.SaveMeeting(m);
    // The number of persons is typed as text, "12", and goes out as the number 12. The last word
    // collects options: the open microphone gives 1, video via the server gives 2 in the
    // modification below.
    want.push_back({"add meeting", 3014,
                    B().u32(1).u32(100).u32(101).u32(12).u8(1).u8(0).text("Plan", 66)
                        .text("pl4n", 22).text("2024-05-01 09:00:00", 20)
                        .text("2024-05-01 09:00:00", 20).text("about", 66).u32(1)});
    std::optional<MeetingEditor> weekly = c.meeting.BeginMeetingModify(500);
    ASSERT_TRUE(weekly);
    weekly->video_via_server = true;
    c.meeting.SaveMeeting(*weekly);  // password untouched: asterisks, bit 3 clear
    // With the meeting's id in front, the password starts at 4 × 5 + 2 + 66 = 88 and the option
    // word at 216. The meeting tests further down read these two offsets.
    want.push_back({"modify meeting", 3015,
                    B().u32(500).u32(1).u32(100).u32(100).u32(8).u8(0).u8(0)
                        .text("Weekly", 66).text("****", 22).text("2024-05-01 09:00:00", 20)
                        .text("2024-05-01 10:00:00", 20).text("", 66).u32(2)});
    c.meet_list.Check(500);
    c.meeting.DeleteCheckedMeetings();
    want.push_back({"delete meeting", 3017, B().u32(500).u32(0)});

    ASSERT_TRUE(c.meeting.BeginMembers(500));
    want.push_back({"query members", 3020, B().u32(500).u32(0)});
    // The selection follows the order of the nodes passed in, and Sales drops out because it is a
    // department.
    c.meeting.SetCheckedNodes({c.tree_user.Find("li"), c.tree_user.Find("Sales"),
                              c.tree_user.Find("ann")});
    EXPECT_EQ(c.select_user.Captions(), (std::vector<std::string>{"li", "ann"}));
    ASSERT_TRUE(c.meeting.ConfirmMembers());
    // Confirming sends one clear and then one message for each selected user in list order. The
    // clear has to come first, since it would otherwise remove the members just added.
    want.push_back({"clear members", 3021, B().u32(500).u32(0)});
    want.push_back({"add member li", 3018, B().u32(500).u32(102).zeros(43)});
    want.push_back({"add member ann", 3018, B().u32(500).u32(101).zeros(43)});

    // Must stop the test if the counts differ, because the loop indexes the sent requests by the
    // expected ones.
    ASSERT_EQ(c.requests.sent.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].what);
        EXPECT_EQ(c.requests.sent[i].type, want[i].type);
        EXPECT_EQ(c.requests.sent[i].body, want[i].body);
        EXPECT_TRUE(c.requests.sent[i].encrypted);
        // Every byte written: nothing of the reused buffer's old contents goes out.
        EXPECT_EQ(std::count(c.requests.sent[i].body.begin(), c.requests.sent[i].body.end(),
                             uint8_t(0xAA)),
                  0);
    }
}

// ---- Departments ----------------------------------------------------------------------------

TEST(ManageDeparts, TreesStopOnLoopsAndSelfParentsAndTakeWideLevels) {
    Console c;
    c.Depart(1, 0, "Top");
    // A walk down from the top level never reaches 2, 3 or 4, as none of them leads to parent 0.
    // The record with id 0 is the opposite trap: looking for its children means looking for parent
    // 0, which is the top level again.
    c.Depart(2, 3, "LoopA");   // 2 and 3 name each other
    c.Depart(3, 2, "LoopB");
    c.Depart(4, 4, "Self");    // its own parent
    c.Depart(0, 0, "Zero");    // an id of 0 under the top level
    c.Depart(5, 1, "Child");
    for (uint32_t i = 0; i < 100; ++i) c.Depart(1000 + i, 1, "Wide" + std::to_string(i));
    c.User(7, 4, "inloop");
    c.User(8, 5, "deep");
    c.Complete();
    EXPECT_EQ(c.tree_org.nodes.size(), 103u);  // Top, Zero, Child and the hundred
    EXPECT_EQ(c.tree_org.Path(c.tree_org.Find("Child")), "/Top/Child");
    EXPECT_EQ(c.tree_org.Path(c.tree_org.Find("Wide99")), "/Top/Wide99");
    EXPECT_EQ(c.tree_org.Find("LoopA"), 0u);
    EXPECT_EQ(c.tree_org.Find("Self"), 0u);
    // A user of an unplaced department stands at the top level of the user tree.
    EXPECT_EQ(c.tree_user.Path(c.tree_user.Find("inloop")), "/inloop");
    EXPECT_EQ(c.tree_user.Path(c.tree_user.Find("deep")), "/Top/Child/deep");
    // The list has a row for each of the 6 + 100 departments, including the three that found no
    // place in the tree.
    EXPECT_EQ(c.org_list.rows.size(), 106u);
}

// Two departments share a name, so a lookup by name would hit the first. The test edits the second
// and deletes the first to show that the id decides.
TEST(ManageDeparts, SameNamesActOnTheRowsOwnRecord) {
    Console c;
    c.Depart(10, 0, "Sales");
    c.Depart(11, 0, "Sales");
    c.Depart(12, 11, "Team");
    c.Complete();
    EXPECT_EQ(c.org_list.rows[2].cells[2], "Sales");

    // The second "Sales" row: its modification names department 11.
    std::optional<DepartEditor> e = c.depart.BeginDepartModify(11);
    ASSERT_TRUE(e);
    e->name = "Sales North";
    c.depart.SaveDepart(*e);
    EXPECT_EQ(U32(c.requests.sent.back().body, 0), 11u);
    c.depart.OnDepartEvent(2, 11);
    EXPECT_EQ(c.org_list.Captions(), (std::vector<std::string>{"Sales", "Sales North", "Team"}));
    // The third column shows the parent's name, so renaming 11 must also refresh the row of its
    // child Team.
    EXPECT_EQ(c.org_list.rows[2].cells[2], "Sales North");
    ASSERT_EQ(c.org_parent.items.size(), 3u);
    EXPECT_EQ(c.org_parent.items[1].second, "Sales North");
    EXPECT_EQ(c.org_parent.items[0].second, "Sales");
    EXPECT_EQ(c.prompts.Last(), "info msg_moddepsuc titled");

    // Deleting the first "Sales" by its row leaves the other.
    c.org_list.Check(10);
    EXPECT_EQ(c.depart.DeleteCheckedDeparts(), 1u);
    EXPECT_EQ(U32(c.requests.sent.back().body, 4), 10u);
    // The row goes only with this reply; the delete call above merely sent the request and
    // returned how many went out.
    c.depart.OnDepartEvent(4, 10);
    EXPECT_EQ(c.org_list.Captions(), (std::vector<std::string>{"Sales North", "Team"}));
    EXPECT_EQ(c.org_parent.items.size(), 2u);
    EXPECT_TRUE(c.tree_org.Find("Sales North"));
}

TEST(ManageDeparts, ChecksBeforeSaving) {
    Console c;
    c.Standard();
    // None of the three refused saves below may send anything, which is checked once after the
    // last of them.
    c.depart.BeginDepartAdd();
    EXPECT_FALSE(c.depart.SaveDepart({"", "x", 0}));
    EXPECT_EQ(c.prompts.Last(), "error msg_departnameempty");
    EXPECT_FALSE(c.depart.SaveDepart({"Sales", "x", 11}));  // its parent's name
    EXPECT_EQ(c.prompts.Last(), "error msg_parentdepartself");
    ASSERT_TRUE(c.depart.BeginDepartModify(11));
    EXPECT_FALSE(c.depart.SaveDepart({"Sales 2", "x", 11}));  // itself as parent
    EXPECT_EQ(c.prompts.Last(), "error msg_parentdepartself");
    EXPECT_TRUE(c.requests.sent.empty());

    // Deleting asks first; Cancel sends nothing, and an empty list asks nothing.
    c.org_list.Check(12);
    c.prompts.answer = false;
    EXPECT_EQ(c.depart.DeleteCheckedDeparts(), 0u);
    EXPECT_EQ(c.prompts.Last(), "confirm msg_comfirmdeldep");
    Console empty;
    EXPECT_EQ(empty.depart.DeleteCheckedDeparts(), 0u);
    EXPECT_TRUE(empty.prompts.boxes.empty());
}

TEST(ManageDeparts, RepliesApplyWhatWasSentAndMoveUsersUp) {
    Console c;
    c.Standard();
    c.depart.BeginDepartAdd();
    c.depart.SaveDepart({"East", "far", 11});
    // The reply comes after the editor changed: the record is what the server got.
    c.depart.OnDepartEvent(1, 13);
    // The reply brought only the new id 13. Name, description and parent 11 come from the request
    // that was sent, which puts East below Sales.
    EXPECT_EQ(c.tree_org.Path(c.tree_org.Find("East")), "/Head/Sales/East");
    EXPECT_EQ(c.org_list.rows.back().cells,
              (std::vector<std::string>{"East", "far", "Sales", "T:modify"}));
    EXPECT_EQ(c.user_org.items.back(), (std::pair<uint32_t, std::string>{13, "East"}));
    EXPECT_EQ(c.prompts.Last(), "info msg_adddepartsuc titled");
    EXPECT_EQ(c.cleared, 1);
    EXPECT_EQ(c.shared.FindDepart(13)->creator_id, 100u);

    // A new parent rebuilds both trees with the users in place.
    ASSERT_TRUE(c.depart.BeginDepartModify(11));
    c.depart.SaveDepart({"Sales", "", 0});
    c.depart.OnDepartEvent(2, 11);
    // Sales moved to the top level and took East along, as East still names 11 as its parent.
    EXPECT_EQ(c.tree_org.Path(c.tree_org.Find("East")), "/Sales/East");
    EXPECT_EQ(c.tree_user.Path(c.tree_user.Find("ann")), "/Sales/ann");

    // Deleting Sales: its user goes up (here to the top), its sub-department leaves the trees.
    c.depart.OnDepartEvent(4, 11);
    // Sales had parent 0 by now, so ann's department becomes 0 and her node moves to the top. East
    // keeps naming the deleted 11 as its parent and so has no place in either tree.
    EXPECT_EQ(c.tree_user.Path(c.tree_user.Find("ann")), "/ann");
    EXPECT_EQ(c.shared.FindUser(101)->depart_id, 0u);
    EXPECT_EQ(c.tree_org.Find("East"), 0u);
    EXPECT_EQ(c.tree_user.Find("East"), 0u);
    EXPECT_FALSE(c.shared.FindDepart(11));

    // Failures show their box and change nothing; an unknown id changes nothing.
    c.depart.OnDepartEvent(5, 0);
    EXPECT_EQ(c.prompts.Last(), "error msg_adddepfail");
    size_t rows = c.org_list.rows.size();
    c.depart.OnDepartEvent(4, 999);
    c.depart.OnDepartEvent(2, 999);
    EXPECT_EQ(c.org_list.rows.size(), rows);

    // A fresh list empties both boxes, then fills them as departments arrive.
    c.depart.OnDepartEvent(9, 0);
    EXPECT_TRUE(c.org_parent.items.empty());
    c.depart.OnDepartArrived(10, "Head");
    EXPECT_EQ(c.user_org.items.size(), 1u);
}

// ---- Users ----------------------------------------------------------------------------------

TEST(ManageUsers, PasswordPlaceholderAndItsEvents) {
    Console c;
    c.Standard();
    // Stored length 4: untouched, the placeholder goes out with word 0.
    ASSERT_TRUE(c.user.BeginUserModify(101));
    // The two calls follow the focus of the password box and return the text it should show: empty
    // on entering, the asterisks again on leaving without typing. No value means the box stays as
    // it is.
    EXPECT_EQ(c.user.UserPasswordEntered(), std::optional<std::string>(""));
    EXPECT_EQ(c.user.UserPasswordLeft(), std::optional<std::string>("****"));
    EXPECT_FALSE(c.user.password_changed());
    // Typing counts; the box is then left alone.
    c.user.UserPasswordChanged();
    EXPECT_TRUE(c.user.password_changed());
    EXPECT_FALSE(c.user.UserPasswordLeft());

    // Stored length 3: a new password is needed.
    c.User(103, 0, "short", 0, 3);
    // The record was appended after Complete, so the list-complete notice has to be repeated for
    // the model to take it in.
    c.user.OnUserEvent(3, 0);
    std::optional<UserEditor> e = c.user.BeginUserModify(103);
    ASSERT_TRUE(e);
    EXPECT_FALSE(c.user.SaveUser(*e));
    EXPECT_EQ(c.prompts.Last(), "info msg_pwdlenmorefour titled");
    c.user.UserPasswordChanged();
    e->password = "l0nger";
    EXPECT_TRUE(c.user.SaveUser(*e));
    EXPECT_EQ(U32(c.requests.sent.back().body, 16), 1u);
    c.user.OnUserEvent(2, 103);
    // The stored length follows the password that was sent, "l0nger" with 6 characters, once the
    // reply confirms it.
    EXPECT_EQ(c.shared.FindUser(103)->password_length, 6u);

    // A department administrator's editor starts with an empty box that counts as new.
    e = c.user.BeginDepartAdminModify(102);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->password.empty());
    EXPECT_FALSE(c.user.SaveUser(*e));
    e->password = "n3wpw";
    // Passes without a UserPasswordChanged call, since this editor treats its password as new from
    // the start.
    EXPECT_TRUE(c.user.SaveUser(*e));
    EXPECT_EQ(U32(c.requests.sent.back().body, 16), 1u);
}

TEST(ManageUsers, RepliesAddMoveAndRemove) {
    Console c;
    c.Standard();
    c.user.BeginUserAdd();
    UserEditor u;
    u.user_name = "ann";
    u.password = "pass";
    c.user.SaveUser(u);
    // The id of the reply tells the outcomes apart: event 1 with 0 means that the name is taken,
    // with a real id that the user was added. Event 5 with -1 reports too many users, with 0 a
    // general failure.
    c.user.OnUserEvent(1, 0);  // the name exists
    EXPECT_EQ(c.prompts.Last(), "info msg_adduserexist titled");
    EXPECT_EQ(c.user_list.rows.size(), 3u);
    c.user.SaveUser(u);
    c.user.OnUserEvent(5, -1);
    EXPECT_EQ(c.prompts.Last(), "error msg_outmaxuser titled");
    c.user.SaveUser(u);
    c.user.OnUserEvent(5, 0);
    EXPECT_EQ(c.prompts.Last(), "error msg_adduserfail");

    u.user_name = "carl";
    u.sex = 1;
    u.depart_id = 12;
    c.user.SaveUser(u);
    c.user.OnUserEvent(1, 104);
    EXPECT_EQ(c.tree_user.Path(c.tree_user.Find("carl")), "/Head/Works/carl");
    EXPECT_EQ(c.tree_user.nodes.at(c.tree_user.Find("carl")).picture, kPicFemale);
    // The second cell is the display name, empty because the editor never set one.
    EXPECT_EQ(c.user_list.rows.back().cells,
              (std::vector<std::string>{"carl", "", "T:General User", "T:modify"}));
    EXPECT_EQ(c.prompts.Last(), "info msg_addusersuc titled");

    // A move to another department places the node there.
    std::optional<UserEditor> e = c.user.BeginUserModify(104);
    ASSERT_TRUE(e);
    e->depart_id = 11;
    e->role = 2;
    c.user.SaveUser(*e);
    c.user.OnUserEvent(2, 104);
    EXPECT_EQ(c.tree_user.Path(c.tree_user.Find("carl")), "/Head/Sales/carl");
    EXPECT_EQ(c.user_list.rows.back().cells[2], "T:Department manager");

    FakeRows admins;
    // Takes the users with role 2: li from the start and carl since his modification. boss, with
    // role 1, isn't among them.
    c.user.FillDepartAdmins(admins);
    EXPECT_EQ(admins.Captions(), (std::vector<std::string>{"li", "carl"}));
    EXPECT_EQ(admins.rows[1].cells[1], "Sales");

    c.user.OnUserEvent(4, 104);
    EXPECT_EQ(c.tree_user.Find("carl"), 0u);
    EXPECT_EQ(c.user_list.rows.size(), 3u);
    EXPECT_FALSE(c.shared.FindUser(104));
}

// The account is chosen by the login id 100. Picking the first record with role 1 would load user
// 99, whose display name must be unchanged at the end.
TEST(ManageUsers, TheAdministratorTabEditsTheOwnAccount) {
    Console c;
    c.User(99, 0, "other_admin", 1);  // listed first, also an administrator
    c.Standard();
    std::optional<AdminEditor> a = c.user.AdminAccount();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->user_name, "boss");
    a->display = "Chief";
    EXPECT_FALSE(c.user.SaveAdmin(*a));  // no password typed
    EXPECT_EQ(c.prompts.Last(), "info msg_pwdlenmorefour titled");
    a->password = "s3cret";
    ASSERT_TRUE(c.user.SaveAdmin(*a));
    const Bytes& b = c.requests.sent.back().body;
    EXPECT_EQ(U32(b, 0), 100u);
    EXPECT_EQ(b[6], 1);             // role 1
    EXPECT_EQ(U32(b, 16), 1u);      // a new password
    c.user.OnUserEvent(2, 100);
    EXPECT_EQ(c.shared.FindUser(100)->display_name, "Chief");
    EXPECT_EQ(c.shared.FindUser(100)->password_length, 6u);
    EXPECT_EQ(c.shared.FindUser(99)->display_name, "Dother_admin");
}

// ---- Meetings -------------------------------------------------------------------------------

TEST(ManageMeetings, ChecksOfTheEditor) {
    Console c;
    c.Standard();
    c.meeting.BeginMeetingAdd();
    // A meeting that passes each check. The cases copy it and spoil one field, and saving it
    // unspoiled at the end shows that the spoiled field caused the refusal.
    MeetingEditor m;
    m.name = "M";
    m.max_persons = "10";
    m.start = "2024-05-01 09:00:00";
    m.end = "2024-05-01 09:00:00";
    // "2024-04-31" is no real date, as April has 30 days, and gets the same box as an end one
    // second before the start. "99999999999" consists of digits but doesn't fit in 32 bits.
    struct Case {
        const char* field;
        std::string value;
        const char* box;
    } cases[] = {
        {"name", "", "info msg_meetcntempty titled"},
        {"persons", "ten", "error msg_peoplecnterr"},
        {"persons", "1.5", "error msg_peoplecnterr"},
        {"persons", "-1", "error msg_peoplecnterr"},
        {"persons", "99999999999", "error msg_peoplecnterr"},
        {"end", "2024-05-01 08:59:59", "error msg_endtmstartt"},
        {"end", "2024-04-31 10:00:00", "error msg_endtmstartt"},
        {"password", std::string(22, 'p'), "info msg_pwdtoolong titled"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.field) + "=" + k.value);
        MeetingEditor e = m;
        if (std::string(k.field) == "name") e.name = k.value;
        if (std::string(k.field) == "persons") e.max_persons = k.value;
        if (std::string(k.field) == "end") e.end = k.value;
        if (std::string(k.field) == "password") e.has_password = true, e.password = k.value;
        EXPECT_FALSE(c.meeting.SaveMeeting(e));
        EXPECT_EQ(c.prompts.Last(), k.box);
    }
    EXPECT_TRUE(c.requests.sent.empty());
    EXPECT_TRUE(c.meeting.SaveMeeting(m));  // start equal to end passes
    // No host chosen: the administrator hosts.
    EXPECT_EQ(U32(c.requests.sent.back().body, 8), 100u);
}

TEST(ManageMeetings, PasswordChangesAndReplies) {
    Console c;
    c.Standard();
    std::optional<MeetingEditor> e = c.meeting.BeginMeetingModify(500);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->has_password);
    EXPECT_EQ(e->password, "****");
    EXPECT_EQ(e->host_id, 100u);
    // Unchecking the password box empties it, which counts as a change.
    e->has_password = false;
    e->password.clear();
    // The editor's fields alone don't mark a change; this call does, and it sets the bit in the
    // option word that is checked below.
    c.meeting.MeetingPasswordChanged();
    e->name = "Weekly 2";
    c.meeting.SaveMeeting(*e);
    const Bytes& b = c.requests.sent.back().body;
    EXPECT_EQ(b[88], 0);  // empty password
    EXPECT_EQ(U32(b, 216), uint32_t(proto::kMeetingPasswordChanged));
    c.meeting.OnMeetingEvent(2, 500);
    EXPECT_EQ(c.meet_list.rows[0].cells[0], "Weekly 2");
    EXPECT_EQ(c.shared.FindMeeting(500)->password_length, 0u);
    EXPECT_EQ(c.prompts.Last(), "info msg_modmeetsuc titled");

    // A meeting without password loads unchecked and empty.
    e = c.meeting.BeginMeetingModify(500);
    EXPECT_FALSE(e->has_password);
    EXPECT_TRUE(e->password.empty());

    c.meeting.BeginMeetingAdd();
    MeetingEditor m;
    m.name = "Weekly";  // a second meeting of an existing name
    m.max_persons = "5";
    m.host_id = 102;
    m.start = m.end = "2024-06-01 08:00:00";
    c.meeting.SaveMeeting(m);
    c.meeting.OnMeetingEvent(1, 501);
    // The last cell is the display name of host 102, looked up from the user records, and not the
    // id.
    EXPECT_EQ(c.meet_list.rows.back().cells,
              (std::vector<std::string>{"Weekly", "2024-06-01 08:00:00", "T:normal", "T:modify",
                                        "T:manage", "Dli"}));
    EXPECT_EQ(c.prompts.Last(), "info msg_addmeetsuc titled");
    c.meeting.OnMeetingEvent(4, 501);
    EXPECT_EQ(c.meet_list.Captions(), (std::vector<std::string>{"Weekly 2"}));
    EXPECT_TRUE(c.shared.FindMeeting(500));
}

TEST(ManageMeetings, MembersFromTheServerAndFromTheTree) {
    Console c;
    c.Standard();
    ASSERT_TRUE(c.meeting.BeginMembers(500));
    // The server names members by id alone and the row's text comes from the user records, so an
    // id without a record has nothing to show.
    c.meeting.OnMeetingUserEvent(101);
    c.meeting.OnMeetingUserEvent(777);  // not held: not listed
    EXPECT_EQ(c.select_user.Captions(), (std::vector<std::string>{"ann"}));
    // The tree's checks replace it; department nodes add nobody.
    c.meeting.SetCheckedNodes({c.tree_user.Find("Head"), c.tree_user.Find("boss")});
    EXPECT_EQ(c.select_user.Captions(), (std::vector<std::string>{"boss"}));
    c.meeting.SetCheckedNodes({});
    size_t before = c.requests.sent.size();
    EXPECT_FALSE(c.meeting.ConfirmMembers());  // an empty selection sends nothing
    EXPECT_EQ(c.requests.sent.size(), before);
    EXPECT_FALSE(c.meeting.BeginMembers(999));
}

TEST(ManageTrees, TheMemberTreeCopiesTheUserTreeAndRetiredRecordsLeaveIt) {
    Console c;
    c.Standard();
    FakeTree all;
    c.shared.CopyUserTree(all);
    // The copy may add its nodes in another order than the tree it came from, so the paths are
    // compared sorted. The order that matters, parents first, is checked separately.
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(all.Paths()), sorted(c.tree_user.Paths()));
    EXPECT_EQ(all.Paths().front(), "/Head");  // parents come before their children
    // Works on nodes of the copy as well, which is how checked nodes of a member tree become
    // users. A department's node gives 0.
    EXPECT_EQ(c.shared.UserOfNode(all.Find("ann")), 101u);
    EXPECT_EQ(c.shared.UserOfNode(all.Find("Sales")), 0u);

    // A fresh user list retires the records: their nodes go, the departments stay.
    AdminRetired retired;
    {
        // The lock covers only the taking of the records and is released at the end of the block,
        // before the trees are changed.
        auto lock = c.users.Lock();
        // retired now holds the records, so they still exist while DropRetired looks up and
        // removes their nodes.
        retired.users = c.users.TakeAll();
    }
    c.shared.DropRetired(retired);
    EXPECT_EQ(c.tree_user.Find("ann"), 0u);
    EXPECT_TRUE(c.tree_user.Find("Sales"));
    // Copies into a tree that still holds the first copy. ann can only disappear if the copy
    // empties its target first.
    c.shared.CopyUserTree(all);
    EXPECT_EQ(all.Find("ann"), 0u);
}
