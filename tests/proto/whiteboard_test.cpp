// Whiteboard operation bodies: the bytes of each kind laid out field by field at their offsets,
// and the bodies a receiver must refuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "proto/codec.h"
#include "proto/whiteboard.h"

using namespace proto;

namespace {

using Bytes = std::vector<uint8_t>;

// Writes little-endian values at given offsets of a body, as the layout tables give them.
struct Body {
    explicit Body(size_t n) : b(n, 0) {}
    Body& u8(size_t at, uint8_t v) {
        b.at(at) = v;
        return *this;
    }
    Body& u16(size_t at, uint16_t v) {
        u8(at, uint8_t(v));
        return u8(at + 1, uint8_t(v >> 8));
    }
    Body& u32(size_t at, uint32_t v) {
        u16(at, uint16_t(v));
        return u16(at + 2, uint16_t(v >> 16));
    }
    Body& text(size_t at, const std::string& s) {
        std::memcpy(b.data() + at, s.data(), s.size());
        return *this;
    }
    Bytes b;
};

Bytes BodyOf(BoardDrawing d, uint32_t sender = 0) {
    return ToBytes(BoardOp{sender, WhiteboardOperation::kDraw, std::move(d)});
}

// The drawing of a whole body.
template <class R>
R Decoded(const Bytes& body) {
    BoardOp op;
    EXPECT_TRUE(Decode(body, op));
    EXPECT_EQ(op.operation, WhiteboardOperation::kDraw);
    const R* r = std::get_if<R>(&op.drawing);
    EXPECT_NE(r, nullptr);
    return r ? *r : R{};
}

}  // namespace

TEST(BoardOpCodec, UndoAndClearAreFiveBytes) {
    EXPECT_EQ(ToBytes(BoardOp{0, WhiteboardOperation::kUndo, {}}), Body(5).u8(4, 1).b);
    EXPECT_EQ(ToBytes(BoardOp{0, WhiteboardOperation::kClear, {}}), Body(5).u8(4, 2).b);
    BoardOp e;
    ASSERT_TRUE(Decode(Body(5).u32(0, 0x01020304).u8(4, 2).b, e));
    EXPECT_EQ(e.sender, 0x01020304u);
    EXPECT_EQ(e.operation, WhiteboardOperation::kClear);
}

TEST(BoardOpCodec, FigureBytesAtTheirOffsets) {
    BoardFigure f{BoardTool::kCircle, 7, 12, {100, 100}, {-10, 104}};
    Bytes want = Body(16)
                     .u8(4, 0)
                     .u8(5, 4)
                     .u8(6, 7)
                     .u8(7, 12)
                     .u16(8, 100)
                     .u16(10, 100)
                     .u16(12, 0xFFF6)
                     .u16(14, 104)
                     .b;
    EXPECT_EQ(BodyOf(f), want);
    EXPECT_EQ(Decoded<BoardFigure>(want), f);
    for (BoardTool t : {BoardTool::kLine, BoardTool::kRect}) {
        f.tool = t;
        EXPECT_EQ(Decoded<BoardFigure>(BodyOf(f)), f);
    }
}

TEST(BoardOpCodec, StrokeCountFollowsFromTheLength) {
    BoardStroke s{3, 9, {{1, 2}, {-3, 4}, {32767, -32768}}};
    Bytes want = Body(8 + 4 * 3)
                     .u8(5, 1)
                     .u8(6, 3)
                     .u8(7, 9)
                     .u16(8, 1)
                     .u16(10, 2)
                     .u16(12, 0xFFFD)
                     .u16(14, 4)
                     .u16(16, 0x7FFF)
                     .u16(18, 0x8000)
                     .b;
    EXPECT_EQ(BodyOf(s), want);
    EXPECT_EQ(Decoded<BoardStroke>(want), s);

    // An 8-byte body is a stroke of no points, 12 bytes one point; spare bytes are no point.
    EXPECT_TRUE(Decoded<BoardStroke>(Body(8).u8(5, 1).b).points.empty());
    EXPECT_EQ(Decoded<BoardStroke>(Body(12).u8(5, 1).u16(8, 5).b).points.size(), 1u);
    EXPECT_EQ(Decoded<BoardStroke>(Body(15).u8(5, 1).b).points.size(), 1u);
}

TEST(BoardOpCodec, TextBytesAtTheirOffsets) {
    BoardText t{40, 3, {-10, 20}, kBoardBold | kBoardUnderline, "Fixedsys", "hello"};
    Bytes want = Body(44 + 5)
                     .u8(5, 5)
                     .u8(6, 40)
                     .u8(7, 3)
                     .u16(8, 0xFFF6)
                     .u16(10, 20)
                     .u32(12, 5)
                     .text(16, "Fixedsys")
                     .u32(40, 5)
                     .text(44, "hello")
                     .b;
    EXPECT_EQ(BodyOf(t), want);
    EXPECT_EQ(Decoded<BoardText>(want), t);

    // The face is sent cut to 23 bytes and its terminator; a received field without one is
    // read no further than the field.
    t.face = std::string(30, 'F');
    Bytes cut = BodyOf(t);
    EXPECT_EQ(cut[16 + 22], 'F');
    EXPECT_EQ(cut[16 + 23], 0);
    Bytes full = Body(44).u8(5, 5).text(16, std::string(24, 'G')).u32(40, 0).b;
    EXPECT_EQ(Decoded<BoardText>(full).face, std::string(24, 'G'));
}

TEST(BoardOpCodec, EveryKindComesBackAsItWent) {
    std::vector<BoardOp> all = {
        {9, WhiteboardOperation::kUndo, {}},
        {9, WhiteboardOperation::kClear, {}},
        {9, WhiteboardOperation::kDraw, BoardFigure{BoardTool::kRect, 20, 15, {1, 1}, {2, 2}}},
        {9, WhiteboardOperation::kDraw, BoardStroke{1, 0, {{0, 0}}}},
        {9, WhiteboardOperation::kDraw,
         BoardText{98, 0, {0, 0}, 0, "x", std::string(kBoardTextMaxBytes, 'a')}},
    };
    for (const BoardOp& op : all) {
        Bytes bytes = ToBytes(op);
        ASSERT_FALSE(bytes.empty()) << bytes.size();
        BoardOp back;
        ASSERT_TRUE(Decode(bytes, back)) << bytes.size();
        EXPECT_EQ(back, op);
    }
}

TEST(BoardOpCodec, EncoderRefusesWhatNoReceiverTakes) {
    EXPECT_TRUE(BodyOf(BoardFigure{BoardTool::kLine, 1, 16, {}, {}}).empty());
    EXPECT_TRUE(BodyOf(BoardFigure{BoardTool::kPencil, 1, 0, {}, {}}).empty());
    EXPECT_TRUE(BodyOf(BoardText{20, 0, {}, 0, "", std::string(kBoardTextMaxBytes + 1, 'a')}).empty());
    EXPECT_TRUE(ToBytes(BoardOp{0, WhiteboardOperation(3), {}}).empty());
    BoardStroke big{1, 0, std::vector<BoardPoint16>(kBoardMaxStrokePoints + 1)};
    EXPECT_TRUE(BodyOf(big).empty());
    big.points.pop_back();
    EXPECT_EQ(BodyOf(big).size(), 8 + 4 * kBoardMaxStrokePoints);
}

TEST(BoardOpCodec, HostileBodiesAreRefused) {
    const Bytes line = BodyOf(BoardFigure{BoardTool::kLine, 2, 1, {1, 2}, {3, 4}});
    const Bytes text = BodyOf(BoardText{20, 1, {5, 5}, 0, "Fixedsys", "abc"});
    auto with = [](Bytes b, size_t at, uint8_t v) {
        b.at(at) = v;
        return b;
    };
    auto text_length = [&text](uint32_t l) {
        Body b(text.size());
        b.b = text;
        return b.u32(40, l).b;
    };
    auto shorter = [](Bytes b) {
        b.pop_back();
        return b;
    };

    struct Row {
        const char* what;
        Bytes body;
    } rows[] = {
        {"empty", {}},
        {"undo short by one", Body(4).b},
        {"operation 3", Body(5).u8(4, 3).b},
        {"operation 255", Body(16).u8(4, 255).u8(5, 2).b},
        {"draw without a tool", Body(5).b},
        {"draw head short by one", Body(7).u8(5, 1).b},
        {"line short by one", shorter(line)},
        {"text head short by one", Body(43).u8(5, 5).b},
        {"text short by one", shorter(text)},
        {"text length past the body", text_length(4)},
        {"text length that wraps 32 bits", text_length(0xFFFFFFFFu)},
        {"text length that wraps with the head", text_length(0xFFFFFFFFu - 43)},
        {"text length above the cap", text_length(kBoardTextMaxBytes + 1)},
        {"pointer tool", with(line, 5, 0)},
        {"eraser tool", with(line, 5, 6)},
        {"tool 7", with(line, 5, 7)},
        {"colour 16", with(line, 7, 16)},
        {"colour 255", with(line, 7, 255)},
        {"text colour 16", with(text, 7, 16)},
        {"stroke colour 255", Body(12).u8(5, 1).u8(7, 255).b},
        {"stroke above the link's limit", Body(kMaxPacketBody + 4).u8(5, 1).b},
        {"undo above the link's limit", Body(kMaxPacketBody + 1).u8(4, 1).b},
    };
    for (const Row& r : rows) {
        BoardOp out;
        EXPECT_FALSE(Decode(r.body, out)) << r.what;
    }

    // A body longer than a fixed record keeps its record and ignores the rest.
    Bytes longer = line;
    longer.resize(40, 0xEE);
    BoardOp out;
    ASSERT_TRUE(Decode(longer, out));
    EXPECT_EQ(std::get<BoardFigure>(out.drawing).b, (BoardPoint16{3, 4}));
    Bytes longer_text = text;
    longer_text.push_back('!');
    ASSERT_TRUE(Decode(longer_text, out));
    EXPECT_EQ(std::get<BoardText>(out.drawing).text, "abc");
    // The largest stroke the link carries.
    EXPECT_TRUE(Decode(Body(kMaxPacketBody).u8(5, 1).b, out));
    EXPECT_EQ(std::get<BoardStroke>(out.drawing).points.size(), kBoardMaxStrokePoints);
}
