/*
 * Checks how colour texts from the skin files become colour values: ParseColor takes hex or
 * decimal, ParseHexColor hex alone.
 */
#include <gtest/gtest.h>

#include "roomclient/skin/colortext.h"

namespace {

TEST(SkinColourText, ParseColorReadsBothForms) {
    // Decimal parts keep their low byte: 300 gives 300 - 256 = 44 and -1 gives 255. Hex reading
    // stops at the first bad digit, so 12zz56 keeps red alone.
    struct Case {
        const char* text;
        uint32_t r, g, b;
    } cases[] = {
        {"ebebeb", 0xEB, 0xEB, 0xEB},
        {"6894B9", 0x68, 0x94, 0xB9},
        {"104,148,185", 104, 148, 185},
        {" 104, 148, 185", 104, 148, 185},
        {"255,0", 255, 0, 0},
        {"1,2,3,4", 1, 2, 3},
        {"300,20,10", 44, 20, 10},
        {"-1,+2,3x", 255, 2, 3},
        {"12zz56", 0x12, 0, 0},
        {"abc", 0, 0, 0},
        {"", 0, 0, 0},
        {"1234567", 0, 0, 0},
        {",", 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseColor(c.text), MakeColorRef(c.r, c.g, c.b)) << '"' << c.text << '"';
}

TEST(SkinColourText, KeyColoursTakeOnlyTheHexForm) {
    EXPECT_EQ(ParseHexColor("00ff00"), MakeColorRef(0, 255, 0));
    EXPECT_EQ(ParseHexColor("0,255,0"), 0u);
    EXPECT_EQ(ParseHexColor("ff00f"), 0u);
    EXPECT_EQ(ParseHexColor("FF0000"), 0x0000FFu);  // red sits in the low byte
}

}  // namespace
