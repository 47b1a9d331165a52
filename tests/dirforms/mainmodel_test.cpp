// The main window's trees built from the lists, the list events and the close answer.
#include <gtest/gtest.h>

#include <map>

#include "dirclient/forms/main/mainmodel.h"

using namespace dirclient;

namespace {

// A tree kept as the window would show it.
class FakeTree : public TreeSink {
public:
    struct Node {
        NodeId parent = 0;
        std::string text;
        int picture = 0;
        bool expanded = false;
    };
    void Clear() override { nodes.clear(); order.clear(); }
    void AddNode(NodeId node, NodeId parent, const std::string& text, int picture) override {
        if (parent) {
            EXPECT_TRUE(nodes.count(parent)) << "parent " << parent << " missing";
        }
        nodes[node] = {parent, text, picture, false};
        order.push_back(node);
    }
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
    void SetPicture(NodeId node, int picture) override { nodes.at(node).picture = picture; }
    void SetText(NodeId node, const std::string& text) override { nodes.at(node).text = text; }
    void Expand(NodeId node) override { nodes.at(node).expanded = true; }
    void ExpandAll() override { ++expand_all; }

    // "parent/child" paths of the nodes in insertion order.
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
    NodeId Find(const std::string& text) const {
        for (auto& [id, v] : nodes)
            if (v.text == text) return id;
        return 0;
    }

    std::map<NodeId, Node> nodes;
    std::vector<NodeId> order;
    int expand_all = 0;
};

struct Fixture {
    DirLists lists;
    LoginValues login{7, 1, 0, 0, "Me"};
    FakeTree org, meet;
    std::vector<uint32_t> depart_queries, user_queries, meeting_queries;
    std::string own_name;
    MainModel model{lists, [this] { return login; }, Requests(), org, meet, "Meeting rooms"};

    Fixture() {
        model.on_own_name = [this](const std::string& n) { own_name = n; };
    }
    MainRequests Requests() {
        MainRequests r;
        r.departs = [this](const proto::QueryDepartsRequest& q) {
            EXPECT_EQ(q.company_id, 1u);
            depart_queries.push_back(q.depart_id);
            return true;
        };
        r.users = [this](const proto::QueryUsersRequest& q) {
            user_queries.push_back(q.user_id);
            return true;
        };
        r.meetings = [this](const proto::QueryMeetingsRequest& q) {
            meeting_queries.push_back(q.meeting_id);
            return true;
        };
        return r;
    }
    void Depart(uint32_t id, uint32_t parent, const std::string& name) {
        auto lock = lists.departs.Lock();
        DepartRecord* r = lists.departs.Append();
        r->id = id;
        r->company_id = 1;
        r->parent_id = parent;
        r->name = name;
    }
    void User(uint32_t id, uint32_t depart, const std::string& name, uint8_t sex = 0) {
        auto lock = lists.users.Lock();
        UserRecord* r = lists.users.Append();
        r->id = id;
        r->company_id = 1;
        r->depart_id = depart;
        r->display_name = name;
        r->sex = sex;
    }
    void Meeting(uint32_t id, const std::string& name, uint32_t flags) {
        auto lock = lists.meetings.Lock();
        MeetingRecord* r = lists.meetings.Append();
        r->id = id;
        r->company_id = 1;
        r->name = name;
        r->flags = flags;
    }
};

using Paths = std::vector<std::string>;

}  // namespace

TEST(MainModel, OrgTreeLevelByLevel) {
    Fixture f;
    // Child before parent, a user without a department, a department whose parent is missing.
    f.Depart(11, 10, "Sales");
    f.Depart(10, 0, "Head");
    f.Depart(12, 10, "Stock");
    f.Depart(20, 99, "Orphan");
    f.User(7, 11, "Me");
    f.User(8, 42, "Nobody", 1);
    f.User(9, 10, "Boss");
    f.model.OnDepartEvent(kListComplete, 0);
    EXPECT_EQ(f.org.Paths(), (Paths{"/Head", "/Head/Sales", "/Head/Stock", "/Head/Sales/Me",
                                    "/Nobody", "/Head/Boss"}));
    EXPECT_EQ(f.own_name, "Me");
    EXPECT_EQ(f.org.nodes.at(f.org.Find("Nobody")).picture, kPicFemale);
    EXPECT_EQ(f.org.nodes.at(f.org.Find("Me")).picture, kPicMale);
    EXPECT_EQ(f.org.nodes.at(f.org.Find("Head")).picture, kPicExpanded);
    EXPECT_EQ(f.org.nodes.at(f.org.Find("Stock")).picture, kPicCollapsed);
    // Opening and closing changes a department's picture, never a user's.
    f.model.OnExpanded(f.org.Find("Me"), true);
    EXPECT_EQ(f.org.nodes.at(f.org.Find("Me")).picture, kPicMale);
    f.model.OnExpanded(f.org.Find("Head"), false);
    EXPECT_EQ(f.org.nodes.at(f.org.Find("Head")).picture, kPicCollapsed);
    {
        auto lock = f.lists.departs.Lock();
        EXPECT_EQ(f.lists.departs.Find(20, 1), nullptr);  // never placed, never entered
        EXPECT_NE(f.lists.departs.Find(11, 1), nullptr);
    }

    // Users completed before any department: all at the top; the departments' completion puts
    // them under their departments.
    Fixture g;
    g.User(7, 11, "Me");
    g.model.OnUserEvent(kListComplete, 0);
    EXPECT_EQ(g.org.Paths(), (Paths{"/Me"}));
    g.Depart(11, 0, "Sales");
    g.model.OnDepartEvent(kListComplete, 0);
    EXPECT_EQ(g.org.Paths(), (Paths{"/Sales", "/Sales/Me"}));
}

TEST(MainModel, OrgTreeSurvivesCyclesDepthAndWideLevels) {
    // A cycle, a self-parent and a repeated id: nothing loops, each record placed at most once.
    Fixture f;
    f.Depart(1, 2, "A");
    f.Depart(2, 1, "B");
    f.Depart(3, 3, "Self");
    f.Depart(4, 0, "Top");
    f.Depart(5, 4, "Child");
    f.Depart(4, 5, "Top again");  // same id, parent below it
    f.model.BuildOrgTree();
    EXPECT_EQ(f.org.Paths(), (Paths{"/Top", "/Top/Child", "/Top/Child/Top again"}));

    // A repeated id on one level, listed against the order of its parents: the list order
    // decides which one the table keeps, and so where the users of that id go.
    Fixture twice;
    twice.Depart(1, 0, "A");
    twice.Depart(2, 0, "B");
    twice.Depart(30, 2, "X of B");
    twice.Depart(30, 1, "X of A");
    twice.User(7, 30, "Me");
    twice.model.RebuildOrgTree();
    EXPECT_EQ(twice.org.Path(twice.org.Find("Me")), "/B/X of B/Me");
    EXPECT_TRUE(twice.org.Find("X of A"));

    // 10,000 levels deep, listed deepest first.
    Fixture deep;
    const uint32_t n = 10000;
    for (uint32_t i = n; i >= 1; --i) deep.Depart(i, i - 1, "d" + std::to_string(i));
    deep.User(7, n, "Me");
    deep.model.RebuildOrgTree();
    ASSERT_EQ(deep.org.nodes.size(), n + 1);
    NodeId me = deep.org.Find("Me");
    int depth = 0;
    for (NodeId x = me; x; x = deep.org.nodes.at(x).parent) ++depth;
    EXPECT_EQ(depth, int(n) + 1);
    // Deleting the top department takes the whole chain and its user with it.
    deep.model.OnDepartEvent(kListDeleted, 1);
    EXPECT_TRUE(deep.org.nodes.empty());
    {
        auto lock = deep.lists.users.Lock();
        EXPECT_EQ(deep.lists.users.records()[0]->node, 0u);
    }

    // 200 departments on one level: all shown.
    Fixture wide;
    for (uint32_t i = 1; i <= 200; ++i) wide.Depart(i, 0, "w" + std::to_string(i));
    wide.model.BuildOrgTree();
    EXPECT_EQ(wide.org.nodes.size(), 200u);
    EXPECT_EQ(wide.org.Paths().back(), "/w200");
}

TEST(MainModel, ListEvents) {
    Fixture f;
    f.Depart(10, 0, "Head");
    f.User(7, 10, "Me");
    f.User(8, 10, "You");
    f.Meeting(500, "Weekly", proto::kMeetingHasPassword);
    f.Meeting(501, "Open", 0);
    f.model.OnDepartEvent(kListComplete, 0);
    f.model.OnMeetingEvent(kListComplete, 0);
    EXPECT_EQ(f.meet.Paths(), (Paths{"/Meeting rooms", "/Meeting rooms/Weekly",
                                     "/Meeting rooms/Open"}));
    EXPECT_EQ(f.meet.nodes.at(f.meet.Find("Weekly")).picture, kPicMeetingLocked);
    EXPECT_EQ(f.meet.nodes.at(f.meet.Find("Open")).picture, kPicMeeting);
    EXPECT_EQ(f.meet.nodes.at(f.model.meeting_root()).picture, kPicExpanded);

    // Added and changed items are queried by id with the login's company.
    f.model.OnDepartEvent(kListAdded, 11);
    f.model.OnUserEvent(kListChanged, 8);
    f.model.OnMeetingEvent(kListAdded, 502);
    EXPECT_EQ(f.depart_queries, std::vector<uint32_t>{11});
    EXPECT_EQ(f.user_queries, std::vector<uint32_t>{8});
    EXPECT_EQ(f.meeting_queries, std::vector<uint32_t>{502});

    // Removals take the record and its node.
    f.model.OnUserEvent(kListDeleted, 8);
    f.model.OnMeetingEvent(kListDeleted, 500);
    f.model.OnMeetingEvent(kListDeleted, 999);  // unknown: nothing
    EXPECT_EQ(f.org.Paths(), (Paths{"/Head", "/Head/Me"}));
    EXPECT_EQ(f.meet.Paths(), (Paths{"/Meeting rooms", "/Meeting rooms/Open"}));
    {
        auto lock = f.lists.users.Lock();
        EXPECT_EQ(f.lists.users.records().size(), 1u);
    }

    // Finding a user by node gives copies of the user and the department.
    UserRecord u;
    DepartRecord d;
    bool has = false;
    ASSERT_TRUE(f.model.FindUserByNode(f.org.Find("Me"), &u, &d, &has));
    EXPECT_EQ(u.display_name, "Me");
    EXPECT_TRUE(has);
    EXPECT_EQ(d.name, "Head");
    EXPECT_FALSE(f.model.FindUserByNode(f.org.Find("Head"), &u, &d, &has));

    // A department list error empties the tree, users included; the users lose their nodes.
    f.model.OnDepartEvent(kListEmptied, 0);
    EXPECT_TRUE(f.org.nodes.empty());
    EXPECT_FALSE(f.model.FindUserByNode(1, &u, &d, &has));
    // A user list error leaves the tree as it is.
    f.model.OnDepartEvent(kListComplete, 0);
    size_t before = f.org.nodes.size();
    f.model.OnUserEvent(kListEmptied, 0);
    EXPECT_EQ(f.org.nodes.size(), before);
}

TEST(MainModel, CloseAnswerFromTheSettings) {
    struct Case {
        int32_t tipclose, closetray;
        bool prompt;
        bool tray_default;
        int answer;
    };
    for (const Case& c : std::vector<Case>{{0, 1, false, true, 0},
                                           {0, 0, false, false, 1},
                                           {1, 1, true, true, 0},
                                           {1, 0, true, false, 0},
                                           {5, 7, true, true, 0}}) {
        CloseChoice got = DecideClose(c.tipclose, c.closetray);
        EXPECT_EQ(got.prompt, c.prompt) << c.tipclose << "," << c.closetray;
        EXPECT_EQ(got.tray_default, c.tray_default);
        if (!c.prompt) {
            EXPECT_EQ(got.answer, c.answer);
        }
    }
    CloseChoice none = ReadCloseChoice("/nonexistent");
    EXPECT_TRUE(none.prompt);
    EXPECT_TRUE(none.tray_default);
}
