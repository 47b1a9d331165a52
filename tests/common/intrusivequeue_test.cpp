/*
 * Runs short scripts of queue operations against an intrusive queue and a std::deque model side by
 * side. Each script is split into steps; a step is applied to both, and the queue's links are then
 * walked and compared with the model. The queue links the items themselves through their next
 * field, so the items live in an array that outlasts the steps. Two queues, a and b, take part so
 * that moving whole chains can be tested too.
 */
#include "common/intrusivequeue.h"

#include <gtest/gtest.h>

#include <deque>
#include <sstream>
#include <string>

namespace {

// The default link is neither null nor a real address, so a push that forgot to end the chain
// would send the walk in Contents to a bad pointer instead of passing unnoticed.
struct Item {
    Item* next = reinterpret_cast<Item*>(0x1);  // a stale link, as a recycled buffer has
    int id = 0;
};

using Queue = IntrusiveQueue<Item>;

// The queue's items by walking the links, checked against the ends it reports.
std::string Contents(const Queue& q) {
    std::string out;
    const Item* last = nullptr;
    for (const Item* i = q.front(); i; i = i->next) {
        // Ids run from 0 to 9, so each item adds exactly one character and the text shows the
        // order directly.
        out += char('0' + i->id);
        last = i;
    }
    // For an empty queue last is still null, so back() must return null as well.
    EXPECT_EQ(q.back(), last);
    EXPECT_EQ(q.empty(), q.front() == nullptr);
    return out;
}

std::string Text(const std::deque<int>& d) {
    std::string out;
    for (int id : d) out += char('0' + id);
    return out;
}

// Steps, space-separated: "a5"/"b5" push item 5 on a/b; "pa"/"pb" pop (checked against a
// model); "s" moves all of b behind a; "t" moves all of a into b (b must be empty); "e-" erases
// a's first item, "e5" the one after item 5.
struct Case {
    const char* name;
    const char* steps;
    const char* a;  // what each queue holds at the end
    const char* b;
};

// For example, "a1 a2 e1 e- b3 s" removes item 2 (the one after 1), then item 1, and then splices
// item 3 into the emptied a, which ends as "3".
const Case kCases[] = {
    {"pop from empty", "pa pa", "", ""},
    {"fifo order", "a1 a2 a3 pa", "23", ""},
    {"pop to empty then reuse", "a1 pa a1 a2", "12", ""},
    {"splice empty into empty", "s", "", ""},
    {"splice empty into full", "a1 a2 s", "12", ""},
    {"splice into empty", "b1 b2 s", "12", ""},
    {"splice keeps order", "a1 b2 b3 s a4", "1234", ""},
    {"splice then pop through", "a1 b2 s pa pa pa", "", ""},
    {"take all", "a1 a2 t a3", "3", "12"},
    {"take all of empty", "t", "", ""},
    {"erase only item", "a1 e-", "", ""},
    {"erase head", "a1 a2 a3 e-", "23", ""},
    {"erase middle", "a1 a2 a3 e1", "13", ""},
    {"erase tail then push", "a1 a2 a3 e2 a4", "124", ""},
    {"erase to empty then splice", "a1 a2 e1 e- b3 s", "3", ""},
};

class IntrusiveQueueCases : public ::testing::TestWithParam<Case> {};

TEST_P(IntrusiveQueueCases, MatchesModel) {
    const Case& c = GetParam();
    // Item n sits at index n, so a step's digit serves as both array index and id. A script should
    // push an item only while it is in neither queue, since it has just one link.
    Item items[10];
    for (int i = 0; i < 10; ++i) items[i].id = i;
    Queue a, b;
    std::deque<int> ma, mb;
    std::istringstream steps(c.steps);
    for (std::string step; steps >> step;) {
        SCOPED_TRACE(step);
        // "a5" gives 5, while "e-" and one-letter steps give -1. For "pa" the number is
        // meaningless, and the pop branch does not use it.
        const int id = step.size() > 1 && step[1] != '-' ? step[1] - '0' : -1;
        switch (step[0]) {
            case 'a':
                a.push_back(&items[id]);
                ma.push_back(id);
                break;
            case 'b':
                b.push_back(&items[id]);
                mb.push_back(id);
                break;
            case 'p': {
                Queue& q = step[1] == 'a' ? a : b;
                std::deque<int>& m = step[1] == 'a' ? ma : mb;
                Item* got = q.pop_front();
                if (m.empty()) {
                    EXPECT_EQ(got, nullptr);
                } else {
                    ASSERT_NE(got, nullptr);
                    EXPECT_EQ(got->id, m.front());
                    m.pop_front();
                }
                break;
            }
            case 's':
                a.splice_back(b);
                ma.insert(ma.end(), mb.begin(), mb.end());
                mb.clear();
                break;
            case 't':
                // Assigning over a filled b would lose its items; an empty mb is also what makes
                // the swap below match the move.
                ASSERT_TRUE(b.empty());
                b = a.take_all();
                mb.swap(ma);
                break;
            case 'e': {
                Item* prev = id < 0 ? nullptr : &items[id];
                Item* gone = a.erase_after(prev);
                auto at = ma.begin();
                if (prev)
                    while (*at++ != id) {
                    }
                EXPECT_EQ(gone->id, *at);
                ma.erase(at);
                break;
            }
            default:
                FAIL() << "bad step";
        }
        // Comparing after each step stops the test at the step that broke a link, which
        // SCOPED_TRACE names.
        ASSERT_EQ(Contents(a), Text(ma));
        ASSERT_EQ(Contents(b), Text(mb));
    }
    EXPECT_EQ(Contents(a), c.a);
    EXPECT_EQ(Contents(b), c.b);
}

INSTANTIATE_TEST_SUITE_P(Steps, IntrusiveQueueCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so "pop
                             // from empty" becomes "pop_from_empty". Case names must stay distinct
                             // after this change.
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
