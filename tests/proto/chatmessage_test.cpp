// ChatMessage as a room client receives it: the text length L at offset 64 is checked against
// the body in 64-bit arithmetic, so that no count makes the decoder read past the body, and
// the counted text keeps the zero bytes of its face markers.
#include <gtest/gtest.h>

#include <string>

#include "proto/codec.h"
#include "proto/locallink.h"
#include "tests/support/bytebuilder.h"

namespace {

using namespace proto;
using testsupport::B;
using testsupport::Bytes;

Bytes ChatBody(uint32_t length, size_t text_bytes) {
    B b;
    b.u32(7).u32(9).u32(kChatEverybody).u16(0).u16(0).zeros(16).text("Sans", 24);
    b.u16(0).u16(200).u32(0).u32(length);
    b.fill(text_bytes, 'a');
    return b.v;
}

TEST(ChatMessageWire, TextLengthIsCheckedAgainstTheBody) {
    struct Row {
        const char* name;
        uint32_t length;
        size_t text_bytes;  // after offset 68
        bool shown;
    } rows[] = {
        {"L = body - 69", 10, 11, true},
        {"L = body - 68", 10, 10, false},
        {"L = 0, closing byte only", 0, 1, true},
        {"L = 0, nothing after the count", 0, 0, false},
        {"L = 0xFFFFFFFF", 0xFFFFFFFF, 32, false},
        {"L = 0x7FFFFFFF", 0x7FFFFFFF, 32, false},
        {"L = 0xFFFFFFBB wraps 69 + L", 0xFFFFFFBB, 32, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes body = ChatBody(row.length, row.text_bytes);
        ChatMessage m;
        ASSERT_EQ(Decode(body, m), row.shown);
        if (row.shown) {
            EXPECT_EQ(m.text.size(), static_cast<size_t>(row.length));
            EXPECT_EQ(m.sender, 7u);
            EXPECT_EQ(m.font_face, "Sans");
        }
    }
    // A body shorter than the fixed part.
    ChatMessage m;
    EXPECT_FALSE(Decode(Bytes(67, 0), m));
}

TEST(ChatMessageWire, FaceMarkersAndDoubleByteTextTravelWhole) {
    // "你" in code page 936, a face marker for face 34, and the NUL: L = 2 + 6 + 1.
    const std::string coded("\xC4\xE3\x01\x00\x22\x00\x00\x00", 8);
    ChatMessage m;
    m.target = 12;
    m.private_flag = 1;
    m.font_face = "\xCB\xCE\xCC\xE5";  // the PRC chat face in code page 936
    m.style = kChatUnderline;
    m.height = 180;
    m.colour = 0x00123456;
    m.text = coded;
    const Bytes golden =
        B().u32(0)
            .u32(0)
            .u32(12)
            .u16(0)
            .u16(1)
            .zeros(16)
            .text("\xCB\xCE\xCC\xE5", 24)
            .u16(4)
            .u16(180)
            .u32(0x00123456)
            .u32(9)
            .bytes(std::span(reinterpret_cast<const uint8_t*>(coded.data()), coded.size()))
            .u8(0)
            .u8(0)
            .v;
    EXPECT_EQ(ToBytes(m), golden);
    ChatMessage back;
    ASSERT_TRUE(Decode(golden, back));
    EXPECT_EQ(back.text, coded);
    EXPECT_EQ(back.target, 12u);
    EXPECT_EQ(back.private_flag, 1);
    EXPECT_EQ(back.font_face, m.font_face);
    EXPECT_EQ(back.style, kChatUnderline);
    EXPECT_EQ(back.height, 180);
    EXPECT_EQ(back.colour, 0x00123456u);
}

}  // namespace
