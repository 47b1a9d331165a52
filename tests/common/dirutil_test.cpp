/*
 * Pins down small text and layout helpers, mostly by the inputs on either side of each rule.
 */
#include "common/dirutil.h"

#include <gtest/gtest.h>

#include <vector>

TEST(DirUtil, PhoneText) {
    EXPECT_TRUE(IsPhoneText("010-1234 5678#12"));
    EXPECT_TRUE(IsPhoneText("1.2"));
    EXPECT_TRUE(IsPhoneText(""));
    EXPECT_FALSE(IsPhoneText("+86 10 1234"));
    EXPECT_FALSE(IsPhoneText("12a"));
}

TEST(DirUtil, EmailText) {
    struct Row {
        const char* text;
        bool ok;
    } rows[] = {
        {"a@b.cd", true},       {"first.last@example.com", false},  // a '.' before the '@'
        {"@b.cd", false},       {"a@.cd", false},
        {"a@bcd", false},       {"ab", false},
        {"", false},            {"someone@mail.example.org", true},
    };
    for (const Row& r : rows) EXPECT_EQ(IsEmailText(r.text), r.ok) << r.text;
}

TEST(DirUtil, RepeatChar) {
    EXPECT_EQ(RepeatChar('*', 0), "");
    EXPECT_EQ(RepeatChar('*', -3), "");
    EXPECT_EQ(RepeatChar('*', 4), "****");
}

TEST(DirUtil, DockRightPosition) {
    // 739 + 275 = 1014 leaves 10 free on the right; 42 is a quarter of the spare height, 768 - 600
    // = 168.
    ScreenPoint p = DockRightPosition(1024, 768, 275, 600);
    EXPECT_EQ(p.x, 739);
    EXPECT_EQ(p.y, 42);
}

TEST(DirUtil, ListColumnAt) {
    std::vector<int> widths = {100, 80};
    EXPECT_EQ(ListColumnAt(widths, 0, 0), 0);
    EXPECT_EQ(ListColumnAt(widths, 0, 100), 0);
    // A column includes its right edge: 100 is still column 0 and 101 is column 1. Past the last
    // edge, 180, the result is the number of columns.
    EXPECT_EQ(ListColumnAt(widths, 0, 101), 1);
    EXPECT_EQ(ListColumnAt(widths, 0, 180), 1);
    EXPECT_EQ(ListColumnAt(widths, 0, 181), 2);
    // Scrolled 50 to the right: the first column ends at 50 on screen.
    EXPECT_EQ(ListColumnAt(widths, 50, 51), 1);
    // With no columns that count is 0, the same value as a hit on the first column.
    EXPECT_EQ(ListColumnAt({}, 0, 5), 0);
}
