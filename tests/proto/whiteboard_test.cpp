// Whiteboard operation bodies: the bytes of each kind laid out field by field at their offsets,
// and the bodies a receiver must refuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "proto/codec.h"
#include "proto/whiteboard.h"
#include "tests/support/bytebuilder.h"

using namespace proto;

namespace {

using testsupport::B;
using Bytes = std::vector<uint8_t>;

// The header of a body: sender and operation.
B Head(uint8_t operation, uint32_t sender = 0) {
    // The sender takes bytes 0 to 3, low byte first, and the operation byte 4, so a body without a
    // drawing is 5 bytes long.
    return B().u32(sender).u8(operation);
}
// A draw's header with tool, width and palette index.
B DrawHead(uint8_t tool, uint8_t width = 1, uint8_t colour = 0) {
    // Tool, width and colour land at offsets 5, 6 and 7, which makes the drawing head 8 bytes. The
    // offsets used with With() below rely on this layout.
    return Head(0).u8(tool).u8(width).u8(colour);
}
// A byte or word put at an offset of a body.
Bytes With(Bytes b, size_t at, uint8_t v) {
    // The body is taken by value, so the caller's bytes stay intact for the next case. at() throws
    // on an offset outside the body instead of writing past it.
    b.at(at) = v;
    return b;
}
Bytes WithU32(Bytes b, size_t at, uint32_t v) {
    // Low byte first, as on the wire: 0xFFFFFFD4 at offset 40 becomes D4 FF FF FF in bytes 40 to
    // 43.
    for (int i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
    return b;
}

Bytes BodyOf(BoardDrawing d, uint32_t sender = 0) {
    return ToBytes(BoardOp{sender, WhiteboardOperation::kDraw, std::move(d)});
}

// The drawing of a whole body.
template <class R>
R Decoded(const Bytes& body) {
    BoardOp op;
    // EXPECT is used because ASSERT can only return from a void function. When the body holds
    // another kind, the caller gets an empty R and its comparison fails, with no null pointer
    // followed.
    EXPECT_TRUE(Decode(body, op));
    EXPECT_EQ(op.operation, WhiteboardOperation::kDraw);
    const R* r = std::get_if<R>(&op.drawing);
    EXPECT_NE(r, nullptr);
    return r ? *r : R{};
}

}  // namespace

TEST(BoardOpCodec, UndoAndClearAreFiveBytes) {
    EXPECT_EQ(ToBytes(BoardOp{0, WhiteboardOperation::kUndo, {}}), Bytes(Head(1)));
    EXPECT_EQ(ToBytes(BoardOp{0, WhiteboardOperation::kClear, {}}), Bytes(Head(2)));
    BoardOp e;
    // The sender's four bytes all differ, so a swapped byte order would show.
    ASSERT_TRUE(Decode(Bytes(Head(2, 0x01020304)), e));
    EXPECT_EQ(e.sender, 0x01020304u);
    EXPECT_EQ(e.operation, WhiteboardOperation::kClear);
}

TEST(BoardOpCodec, FigureBytesAtTheirOffsets) {
    // A negative coordinate travels as 16-bit two's complement: -10 is 0xFFF6. Two points of 4
    // bytes after the 8-byte head give the 16 bytes checked below.
    BoardFigure f{BoardTool::kCircle, 7, 12, {100, 100}, {-10, 104}};
    Bytes want = DrawHead(4, 7, 12).u16(100).u16(100).u16(0xFFF6).u16(104);
    ASSERT_EQ(want.size(), 16u);
    EXPECT_EQ(BodyOf(f), want);
    EXPECT_EQ(Decoded<BoardFigure>(want), f);
    // Line and rectangle share the circle's layout, so only the tool changes and a round trip is
    // enough.
    for (BoardTool t : {BoardTool::kLine, BoardTool::kRect}) {
        f.tool = t;
        EXPECT_EQ(Decoded<BoardFigure>(BodyOf(f)), f);
    }
}

TEST(BoardOpCodec, StrokeCountFollowsFromTheLength) {
    // The last point holds both ends of the 16-bit range, 0x7FFF and 0x8000, to catch a lost sign.
    BoardStroke s{3, 9, {{1, 2}, {-3, 4}, {32767, -32768}}};
    Bytes want = DrawHead(1, 3, 9).u16(1).u16(2).u16(0xFFFD).u16(4).u16(0x7FFF).u16(0x8000);
    ASSERT_EQ(want.size(), 8u + 4 * 3);
    EXPECT_EQ(BodyOf(s), want);
    EXPECT_EQ(Decoded<BoardStroke>(want), s);

    // An 8-byte body is a stroke of no points, 12 bytes one point; spare bytes are no point.
    EXPECT_TRUE(Decoded<BoardStroke>(DrawHead(1)).points.empty());
    EXPECT_EQ(Decoded<BoardStroke>(DrawHead(1).u16(5).u16(5)).points.size(), 1u);
    // Seven bytes follow the head: 7 / 4 is one point, and the 3 left over are dropped without
    // refusing the body.
    EXPECT_EQ(Decoded<BoardStroke>(DrawHead(1).zeros(7)).points.size(), 1u);
}

TEST(BoardOpCodec, TextBytesAtTheirOffsets) {
    // Position is at 8, style at 12, the face field at 16 to 39, the text length at 40 and the
    // text at 44. The first u32(5) below is the style flags, the second the length of "hello".
    BoardText t{40, 3, {-10, 20}, kBoardBold | kBoardUnderline, "Fixedsys", "hello"};
    Bytes want =
        DrawHead(5, 40, 3).u16(0xFFF6).u16(20).u32(5).text("Fixedsys", 24).u32(5).text("hello", 5);
    ASSERT_EQ(want.size(), 44u + 5);
    EXPECT_EQ(BodyOf(t), want);
    EXPECT_EQ(Decoded<BoardText>(want), t);

    // The face is sent cut to 23 bytes and its terminator; a received field without one is
    // read no further than the field.
    t.face = std::string(30, 'F');
    // The face field starts at 16, so its 23rd character is at 38 and the terminator at 39, the
    // last byte before the text length.
    Bytes cut = BodyOf(t);
    EXPECT_EQ(cut[16 + 22], 'F');
    EXPECT_EQ(cut[16 + 23], 0);
    Bytes full = DrawHead(5).zeros(8).text(std::string(24, 'G'), 24).u32(0);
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
        // The encoder reports a refusal as an empty vector, so this tells a refused operation from
        // one that fails to decode.
        ASSERT_FALSE(bytes.empty()) << bytes.size();
        BoardOp back;
        ASSERT_TRUE(Decode(bytes, back)) << bytes.size();
        EXPECT_EQ(back, op);
    }
}

TEST(BoardOpCodec, EncoderRefusesWhatNoReceiverTakes) {
    // One refusal per line: a palette index past 15, a pencil sent as a figure, a text one byte
    // over the cap, and an unknown operation.
    EXPECT_TRUE(BodyOf(BoardFigure{BoardTool::kLine, 1, 16, {}, {}}).empty());
    EXPECT_TRUE(BodyOf(BoardFigure{BoardTool::kPencil, 1, 0, {}, {}}).empty());
    EXPECT_TRUE(BodyOf(BoardText{20, 0, {}, 0, "", std::string(kBoardTextMaxBytes + 1, 'a')}).empty());
    EXPECT_TRUE(ToBytes(BoardOp{0, WhiteboardOperation(3), {}}).empty());
    // One point too many gives no bytes at all, not a shortened stroke. With that point removed,
    // the same stroke encodes at its full size.
    BoardStroke big{1, 0, std::vector<BoardPoint16>(kBoardMaxStrokePoints + 1)};
    EXPECT_TRUE(BodyOf(big).empty());
    big.points.pop_back();
    EXPECT_EQ(BodyOf(big).size(), 8 + 4 * kBoardMaxStrokePoints);
}

TEST(BoardOpCodec, HostileBodiesAreRefused) {
    // Two valid bodies serve as the base for the rows below, so each altered row differs from an
    // accepted body in one respect.
    const Bytes line = BodyOf(BoardFigure{BoardTool::kLine, 2, 1, {1, 2}, {3, 4}});
    const Bytes text = BodyOf(BoardText{20, 1, {5, 5}, 0, "Fixedsys", "abc"});
    auto text_length = [&text](uint32_t l) { return WithU32(text, 40, l); };
    auto shorter = [](Bytes b) {
        b.pop_back();
        return b;
    };

    // The length rows aim at the bounds check. The text head is 44 bytes, so a length of
    // 0xFFFFFFFF - 43 plus the head is 0 in 32 bits, and a check that adds the two would accept
    // it. A length of 4 is one more than the bytes "abc" supplies.
    struct Row {
        const char* what;
        Bytes body;
    } rows[] = {
        {"empty", {}},
        {"undo short by one", shorter(Head(1))},
        {"operation 3", Head(3)},
        {"operation 255", With(line, 4, 255)},
        {"draw without a tool", Head(0)},
        {"draw head short by one", shorter(DrawHead(1))},
        {"line short by one", shorter(line)},
        {"text head short by one", shorter(DrawHead(5).zeros(36))},
        {"text short by one", shorter(text)},
        {"text length past the body", text_length(4)},
        {"text length that wraps 32 bits", text_length(0xFFFFFFFFu)},
        {"text length that wraps with the head", text_length(0xFFFFFFFFu - 43)},
        {"text length above the cap", text_length(kBoardTextMaxBytes + 1)},
        {"pointer tool", With(line, 5, 0)},
        {"eraser tool", With(line, 5, 6)},
        {"tool 7", With(line, 5, 7)},
        {"colour 16", With(line, 7, 16)},
        {"colour 255", With(line, 7, 255)},
        {"text colour 16", With(text, 7, 16)},
        {"stroke colour 255", DrawHead(1, 1, 255).zeros(4)},
        {"stroke above the link's limit", DrawHead(1).zeros(kMaxPacketBody - 8 + 4)},
        {"undo above the link's limit", Head(1).zeros(kMaxPacketBody - 5 + 1)},
    };
    for (const Row& r : rows) {
        BoardOp out;
        EXPECT_FALSE(Decode(r.body, out)) << r.what;
    }

    // A body longer than a fixed record keeps its record and ignores the rest.
    Bytes longer = line;
    // The line is 16 bytes long, so 24 filler bytes follow it. The second point is checked because
    // it lies right before them.
    longer.resize(40, 0xEE);
    BoardOp out;
    ASSERT_TRUE(Decode(longer, out));
    EXPECT_EQ(std::get<BoardFigure>(out.drawing).b, (BoardPoint16{3, 4}));
    Bytes longer_text = text;
    // The length field still says 3, so the added byte must not become part of the text.
    longer_text.push_back('!');
    ASSERT_TRUE(Decode(longer_text, out));
    EXPECT_EQ(std::get<BoardText>(out.drawing).text, "abc");
    // The largest stroke the link carries.
    EXPECT_TRUE(Decode(Bytes(DrawHead(1).zeros(kMaxPacketBody - 8)), out));
    // The point count is derived from the largest body, so this ties kBoardMaxStrokePoints to
    // kMaxPacketBody.
    EXPECT_EQ(std::get<BoardStroke>(out.drawing).points.size(), kBoardMaxStrokePoints);
}
