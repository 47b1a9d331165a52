// The whiteboard without windows: what a drag stores and sends, undo and clear, operations
// from other members, texts, and who may clear.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proto/codec.h"
#include "roomclient/panels/whiteboard/whiteboardmodel.h"
#include "roommodels/support/boardfakes.h"
#include "tests/support/wirecodepage.h"

using proto::BoardDrawing;
using proto::BoardFigure;
using proto::BoardStroke;
using proto::BoardText;
using proto::WhiteboardOperation;

namespace {

using Bytes = std::vector<uint8_t>;

// The room and the sender are declared before the model, which is built on them. The change
// callback captures this, so a Board must not be copied or moved once made.
struct Board {
    FakeBoardRoom room;
    RecordingBoardSender out;
    WhiteboardModel model{room, out};
    std::vector<BoardChange> changes;
    Board() {
        model.on_change = [this](BoardChange c) { changes.push_back(c); };
    }
    // The moves come before the press in the argument list, but the model gets press, moves and
    // release in that order.
    void Drag(int tool, std::vector<BoardPoint> moves, BoardPoint press, BoardPoint release) {
        model.SetTool(tool);
        model.Press(press);
        for (BoardPoint p : moves) model.Move(p);
        model.Release(release);
    }
};

ShapeRecord Figure(BoardTool tool, ColorRef colour, int width, std::vector<BoardPoint> points,
                   int radius = 0) {
    ShapeRecord s;
    s.tool = tool;
    s.colour = colour;
    s.width = width;
    s.points = std::move(points);
    s.radius = radius;
    return s;
}

}  // namespace

TEST(WhiteboardModel, DragsStoreAndSendTheirShapes) {
    // The tools differ in what ends a shape: a line takes the last move, a rectangle and a circle
    // take the release, and a pencil takes every point, repeats included. The circle's rim lies 3
    // and 4 away from its centre, so the radius is 5; the record keeps the centre and the radius,
    // the message the two points. In the last row the record keeps the full numbers, while the
    // message has 65543 - 65536 = 7, -65546 + 65536 = -10 and 40000 - 65536 = -25536.
    struct Row {
        const char* what;
        int tool;
        BoardPoint press;
        std::vector<BoardPoint> moves;
        BoardPoint release;
        ShapeRecord stored;
        BoardDrawing sent;
    } rows[] = {
        {"a click with the line tool: a line of length 0",
         2,
         {40, 50},
         {},
         {40, 50},
         Figure(BoardTool::kLine, BoardPalette[12], 7, {{40, 50}, {40, 50}}),
         BoardFigure{BoardTool::kLine, 7, 12, {40, 50}, {40, 50}}},
        {"a line ends at the last move, not the release",
         2,
         {0, 0},
         {{10, 10}, {20, 30}},
         {90, 90},
         Figure(BoardTool::kLine, BoardPalette[12], 7, {{0, 0}, {20, 30}}),
         BoardFigure{BoardTool::kLine, 7, 12, {0, 0}, {20, 30}}},
        {"a rectangle ends at the release",
         3,
         {5, 6},
         {{10, 10}},
         {70, 80},
         Figure(BoardTool::kRect, BoardPalette[12], 7, {{5, 6}, {70, 80}}),
         BoardFigure{BoardTool::kRect, 7, 12, {5, 6}, {70, 80}}},
        {"a circle keeps its radius and sends the rim point",
         4,
         {100, 100},
         {{101, 101}},
         {103, 104},
         Figure(BoardTool::kCircle, BoardPalette[12], 7, {{100, 100}}, 5),
         BoardFigure{BoardTool::kCircle, 7, 12, {100, 100}, {103, 104}}},
        {"a pencil stroke without moves keeps press and release",
         1,
         {3, 4},
         {},
         {3, 4},
         Figure(BoardTool::kPencil, BoardPalette[12], 7, {{3, 4}, {3, 4}}),
         BoardStroke{7, 12, {{3, 4}, {3, 4}}}},
        {"a pencil stroke keeps every point",
         1,
         {0, 0},
         {{1, 1}, {1, 1}, {-5, 2}},
         {9, 9},
         Figure(BoardTool::kPencil, BoardPalette[12], 7, {{0, 0}, {1, 1}, {1, 1}, {-5, 2}, {9, 9}}),
         BoardStroke{7, 12, {{0, 0}, {1, 1}, {1, 1}, {-5, 2}, {9, 9}}}},
        {"coordinates beyond 16 bits go out as their low 16 bits",
         2,
         {65536 + 7, -65536 - 10},
         {{40000, 3}},
         {0, 0},
         Figure(BoardTool::kLine, BoardPalette[12], 7, {{65543, -65546}, {40000, 3}}),
         BoardFigure{BoardTool::kLine, 7, 12, {7, -10}, {-25536, 3}}},
    };
    // Width 7 and colour 12 differ from a new board's settings, so a shape made with the defaults
    // would not match. The record holds the palette's colour and the message its index. A drag
    // raises one change, when the shape is stored; the moves raise none.
    for (const Row& r : rows) {
        Board b;
        b.model.SetPenWidth(7);
        b.model.SetColorIndex(12);
        b.Drag(r.tool, r.moves, r.press, r.release);
        ASSERT_EQ(b.model.Shapes().size(), 1u) << r.what;
        EXPECT_EQ(b.model.Shapes()[0], r.stored) << r.what;
        ASSERT_EQ(b.out.sent.size(), 1u) << r.what;
        EXPECT_EQ(b.out.Last(), (proto::BoardOp{0, WhiteboardOperation::kDraw, r.sent})) << r.what;
        EXPECT_EQ(b.changes, std::vector<BoardChange>{BoardChange::kAdded}) << r.what;
    }
    // A stroke without moves is a 16-byte body.
    Board b;
    b.Drag(1, {}, {1, 1}, {1, 1});
    EXPECT_EQ(b.out.sent.at(0).size(), 16u);
}

TEST(WhiteboardModel, PointerEraserAndTextDrawNothing) {
    for (int tool : {0, 6}) {
        Board b;
        b.Drag(tool, {{5, 5}, {9, 9}}, {1, 1}, {9, 9});
        EXPECT_TRUE(b.model.IsEmpty()) << tool;
        EXPECT_TRUE(b.out.sent.empty()) << tool;
        EXPECT_TRUE(b.changes.empty()) << tool;
    }
    Board b;
    b.model.SetTool(5);
    b.model.Press({1, 1});
    EXPECT_EQ(b.model.Move({2, 2}).kind, MoveEffect::kNone);
    // The text tool's drag only reports where to ask for a text. Nothing is stored until
    // CommitText is called with it.
    EXPECT_EQ(b.model.Release({3, 3}), ReleaseEffect::kTextClick);
    EXPECT_TRUE(b.model.IsEmpty());
}

TEST(WhiteboardModel, MovesActOnlyDuringADrag) {
    Board b;
    b.model.SetTool(1);
    // Without a press there is no start point, so a move or a release has nothing to act on.
    EXPECT_EQ(b.model.Move({1, 1}).kind, MoveEffect::kNone);
    EXPECT_EQ(b.model.Release({1, 1}), ReleaseEffect::kNone);
    b.model.Press({0, 0});
    MoveEffect seg = b.model.Move({4, 5});
    // A pencil move returns just the new piece, from the previous point to this one, to be drawn
    // on top of what is there. A line's move returns a rubber band, since its far end still
    // changes.
    EXPECT_EQ(seg.kind, MoveEffect::kSegment);
    EXPECT_EQ(seg.from, (BoardPoint{0, 0}));
    EXPECT_EQ(seg.to, (BoardPoint{4, 5}));
    b.model.SetTool(2);
    b.model.Press({0, 0});
    MoveEffect band = b.model.Move({7, 7});
    EXPECT_EQ(band.kind, MoveEffect::kRubberBand);
    EXPECT_EQ(b.model.DragCurrent(), (BoardPoint{7, 7}));
    EXPECT_TRUE(b.model.Dragging());
}

TEST(WhiteboardModel, WithoutTheRightNothingIsSent) {
    Board b;
    // The right governs sending only. The two drags and the text are still stored here, and undo
    // and clear still act on this board even though they are asked to send.
    b.room.right = false;
    b.Drag(2, {{5, 5}}, {0, 0}, {5, 5});
    b.Drag(1, {}, {0, 0}, {1, 1});
    EXPECT_TRUE(b.model.CommitText({0, 0}, "hi", 20));
    EXPECT_EQ(b.model.Shapes().size(), 3u);
    EXPECT_TRUE(b.model.Undo(true));
    EXPECT_TRUE(b.model.Clear(true));
    EXPECT_TRUE(b.model.IsEmpty());
    EXPECT_TRUE(b.out.sent.empty());
}

TEST(WhiteboardModel, UndoAndClearSendOnlyWhenTheyActed) {
    Board b;
    // On an empty board both return false, send nothing and raise no change, even when asked to
    // send.
    EXPECT_FALSE(b.model.Undo(true));
    EXPECT_FALSE(b.model.Clear(true));
    EXPECT_TRUE(b.out.sent.empty());
    EXPECT_TRUE(b.changes.empty());

    b.Drag(2, {{5, 5}}, {0, 0}, {5, 5});
    b.Drag(3, {}, {0, 0}, {8, 8});
    b.Drag(4, {}, {0, 0}, {8, 8});
    // Both logs are emptied so that the counts below start after the three drags.
    b.out.sent.clear();
    b.changes.clear();

    // The circle was drawn last and goes first, which leaves the line and the rectangle. The last
    // byte of the body is the operation: 1 for undo, 2 for clear.
    EXPECT_TRUE(b.model.Undo(true));
    ASSERT_EQ(b.model.Shapes().size(), 2u);
    EXPECT_EQ(b.model.Shapes().back().tool, BoardTool::kRect);
    EXPECT_EQ(b.out.sent.back(), (Bytes{0, 0, 0, 0, 1}));

    // The argument decides about sending only: the rectangle goes and the change is raised, but
    // the log stays at one message.
    EXPECT_TRUE(b.model.Undo(false));
    EXPECT_EQ(b.out.sent.size(), 1u);

    EXPECT_TRUE(b.model.Clear(true));
    EXPECT_TRUE(b.model.IsEmpty());
    EXPECT_EQ(b.out.sent.back(), (Bytes{0, 0, 0, 0, 2}));
    EXPECT_EQ(b.changes, (std::vector<BoardChange>{BoardChange::kRemoved, BoardChange::kRemoved,
                                                   BoardChange::kCleared}));
    EXPECT_FALSE(b.model.Clear(true));
    EXPECT_EQ(b.out.sent.size(), 2u);
}

TEST(WhiteboardModel, ReceivedOperationsApplyInArrivalOrderAndAreNotSentOn) {
    Board b;
    b.Drag(2, {{5, 5}}, {0, 0}, {5, 5});  // shape a, drawn here
    b.out.sent.clear();

    // Shape b arrives; an undo then removes b, the newest, whoever drew it.
    BoardFigure rect{BoardTool::kRect, 3, 3, {-10, 2}, {30, 40}};
    // Apply takes either raw bytes or a decoded message. It never sends, or two boards would pass
    // an operation back and forth. The colour arrives as an index, and 3 is looked up in the
    // palette as 128, 128, 0.
    ASSERT_TRUE(b.model.Apply(DrawBody(rect)));
    ASSERT_EQ(b.model.Shapes().size(), 2u);
    EXPECT_EQ(b.model.Shapes()[1],
              Figure(BoardTool::kRect, MakeColorRef(128, 128, 0), 3, {{-10, 2}, {30, 40}}));
    // The router hands over the decoded message.
    proto::WhiteboardOp undo;
    const Bytes undo_body = EditBody(WhiteboardOperation::kUndo);
    ASSERT_TRUE(proto::Decode(undo_body, undo));
    ASSERT_TRUE(b.model.Apply(undo));
    ASSERT_EQ(b.model.Shapes().size(), 1u);
    EXPECT_EQ(b.model.Shapes()[0].tool, BoardTool::kLine);

    // Strokes of no and one point are kept; a received circle keeps its radius.
    ASSERT_TRUE(b.model.Apply(DrawBody(BoardStroke{2, 0, {}})));
    ASSERT_TRUE(b.model.Apply(DrawBody(BoardStroke{2, 0, {{4, 4}}})));
    ASSERT_TRUE(
        b.model.Apply(DrawBody(BoardFigure{BoardTool::kCircle, 1, 0, {100, 100}, {103, 104}})));
    ASSERT_EQ(b.model.Shapes().size(), 4u);
    EXPECT_TRUE(b.model.Shapes()[1].points.empty());
    EXPECT_EQ(b.model.Shapes()[2].points.size(), 1u);
    EXPECT_EQ(b.model.Shapes()[3].radius, 5);

    // Refused bodies change nothing.
    Bytes colour16 = DrawBody(rect);
    // Byte 7 of the rectangle's body is its colour index, and the palette ends at 15. The two
    // bodies below fail for other reasons: 3 is no known operation, and four bytes end before the
    // operation.
    colour16[7] = 16;
    EXPECT_FALSE(b.model.Apply(colour16));
    EXPECT_FALSE(b.model.Apply(Bytes{0, 0, 0, 0, 3}));
    EXPECT_FALSE(b.model.Apply(Bytes{0, 0, 0, 0}));
    EXPECT_EQ(b.model.Shapes().size(), 4u);

    // Apply returns whether the body was valid, not whether the board changed. The second clear is
    // therefore true as well, where Clear on an empty board returns false.
    ASSERT_TRUE(b.model.Apply(EditBody(WhiteboardOperation::kClear)));
    EXPECT_TRUE(b.model.IsEmpty());
    // An undo or clear arriving at an empty board does nothing.
    EXPECT_TRUE(b.model.Apply(EditBody(WhiteboardOperation::kClear)));
    EXPECT_TRUE(b.out.sent.empty());
}

TEST(WhiteboardModel, TextsAreStoredAndSentInTheWireCodePage) {
    // The code page is set for this scope, and both the sending and the receiving board below
    // convert with it.
    ScopedWireCodePage chinese(kCodePageSimplifiedChinese);
    Board b;
    b.model.SetColorIndex(9);
    b.model.SetFace("宋体");
    b.model.SetStyleBit(proto::kBoardBold, true);
    b.model.SetStyleBit(proto::kBoardUnderline, true);
    EXPECT_FALSE(b.model.CommitText({5, 6}, "", 40));
    EXPECT_TRUE(b.out.sent.empty());

    ASSERT_TRUE(b.model.CommitText({5, 6}, "白板", 40));
    // A reference into the board's own list, used only up to the next CommitText, which may move
    // the records.
    const ShapeRecord& t = b.model.Shapes().at(0);
    EXPECT_EQ(t.tool, BoardTool::kText);
    EXPECT_EQ(t.colour, MakeColorRef(255, 0, 0));
    // A text's record keeps the text size in width; the message has a size field for it.
    EXPECT_EQ(t.width, 40);
    EXPECT_EQ(t.text, "白板");
    EXPECT_EQ(t.face, "宋体");
    EXPECT_EQ(t.style, proto::kBoardBold | proto::kBoardUnderline);
    // Code page 936: two bytes a character.
    BoardText sent = std::get<BoardText>(b.out.Last().drawing);
    EXPECT_EQ(sent.text, "\xB0\xD7\xB0\xE5");
    EXPECT_EQ(sent.face, "\xCB\xCE\xCC\xE5");
    EXPECT_EQ(sent.size, 40);
    EXPECT_EQ(sent.colour, 9);
    EXPECT_EQ(sent.style, 5u);

    // The receiving board turns it back into the same record.
    Board other;
    ASSERT_TRUE(other.model.Apply(b.out.sent.back()));
    // Equal to the sender's own record: the texts survive the way to the code page and back, and
    // index 9 gives the same red.
    EXPECT_EQ(other.model.Shapes().at(0), t);

    // At most 259 characters are taken; the face keeps what its field holds, cut on a character.
    std::string long_text;
    // 300 characters, cut to 259: 777 bytes in the record's UTF-8, where this one takes 3 bytes,
    // and 518 in the code page.
    for (int i = 0; i < 300; ++i) long_text += "字";
    b.model.SetFace(std::string(12, 'x') + "宋体宋体宋体");
    ASSERT_TRUE(b.model.CommitText({0, 0}, long_text, 20));
    const ShapeRecord& l = b.model.Shapes().at(1);
    EXPECT_EQ(l.text.size(), 259u * 3);
    // 12 letters and five characters of 2 bytes make 22 bytes in the code page; the sixth would
    // need 24 and is dropped whole. The record is cut like the message, so sender and receivers
    // hold the same face.
    EXPECT_EQ(l.face, std::string(12, 'x') + "宋体宋体宋");
    EXPECT_EQ(std::get<BoardText>(b.out.Last().drawing).text.size(), 259u * 2);
}

TEST(WhiteboardModel, AStrokeTooLongForOneOperationGoesOnAsANewStroke) {
    Board b;
    b.model.SetTool(1);
    b.model.Press({0, 0});
    const size_t moves = proto::kBoardMaxStrokePoints + 9;
    // With n as the limit this makes n + 9 moves. The first stroke is full at n points and is
    // stored and sent, and the drag goes on in a second one.
    for (size_t i = 1; i <= moves; ++i) b.model.Move({int32_t(i % 1000), 1});
    b.model.Release({5, 5});
    ASSERT_EQ(b.model.Shapes().size(), 2u);
    ASSERT_EQ(b.out.sent.size(), 2u);
    const auto& first = b.model.Shapes()[0].points;
    const auto& second = b.model.Shapes()[1].points;
    EXPECT_EQ(first.size(), proto::kBoardMaxStrokePoints);
    EXPECT_EQ(second.front(), first.back());  // the stroke goes on without a gap
    // Press, moves and release are n + 11 points, and the point where the strokes meet is stored
    // in both, so the sum is n + 12 and the second stroke has 12.
    EXPECT_EQ(first.size() + second.size(), 1 + moves + 1 + 1);
    EXPECT_EQ(std::get<BoardStroke>(b.out.Last().drawing).points.size(), second.size());
}

TEST(WhiteboardModel, SettingsOutsideTheirRangeAreRefused) {
    Board b;
    EXPECT_FALSE(b.model.SetTool(7));
    EXPECT_FALSE(b.model.SetTool(-1));
    EXPECT_FALSE(b.model.SetPenWidth(0));
    EXPECT_FALSE(b.model.SetPenWidth(21));
    EXPECT_FALSE(b.model.SetColorIndex(16));
    // A refused value leaves the setting as it was: here still the pointer, width 1 and black, a
    // new board's settings. The limits themselves, width 20 and colour 15, are accepted.
    EXPECT_EQ(b.model.Tool(), BoardTool::kPointer);
    EXPECT_EQ(b.model.PenWidth(), 1);
    EXPECT_EQ(b.model.Colour(), MakeColorRef(0, 0, 0));
    EXPECT_TRUE(b.model.SetPenWidth(20));
    EXPECT_TRUE(b.model.SetColorIndex(15));
    EXPECT_EQ(b.model.Colour(), MakeColorRef(255, 255, 255));
}

TEST(WhiteboardModel, CircleRadiusIsTruncated) {
    // The distance is cut, not rounded: 1.41 gives 1 and 2.83 gives 2. Across the full 16-bit
    // range the sum of squares is about 8.6 billion, too much for 32 bits, and the root 92680.49
    // gives 92680. A distance beyond the int32_t range is held at INT32_MAX.
    EXPECT_EQ(WhiteboardModel::Radius({100, 100}, {103, 104}), 5);
    EXPECT_EQ(WhiteboardModel::Radius({0, 0}, {1, 1}), 1);
    EXPECT_EQ(WhiteboardModel::Radius({0, 0}, {-2, 2}), 2);
    EXPECT_EQ(WhiteboardModel::Radius({-32768, -32768}, {32767, 32767}), 92680);
    EXPECT_EQ(WhiteboardModel::Radius({INT32_MIN, 0}, {INT32_MAX, 0}), INT32_MAX);
}

TEST(WhiteboardModel, OnlyTheTeacherClearsWhileATeacherIsPresent) {
    // Emptiness is looked at first, so a member who would be refused gets kNothing on an empty
    // board. With shapes there, a present teacher keeps the others from clearing; without one, a
    // member is asked to confirm like the teacher.
    struct Row {
        bool empty, teacher_present, own_teacher;
        ClearAction action;
    } rows[] = {
        {true, false, false, ClearAction::kNothing},
        {true, true, false, ClearAction::kNothing},
        {false, false, false, ClearAction::kConfirm},
        {false, true, false, ClearAction::kRefused},
        {false, true, true, ClearAction::kConfirm},
    };
    for (const Row& r : rows) {
        FakeBoardRoom room;
        room.teacher_present = r.teacher_present;
        room.own_teacher = r.own_teacher;
        EXPECT_EQ(DecideClear(r.empty, room), r.action)
            << r.empty << r.teacher_present << r.own_teacher;
    }
}

TEST(WhiteboardModel, TwoBoardsFedTheSameOperationsHoldTheSameShapes) {
    Board a, c;
    // The right is needed for sending, not for receiving: c still applies everything.
    c.room.right = false;
    a.model.SetColorIndex(4);
    a.model.SetPenWidth(3);
    a.Drag(1, {{1, 2}, {3, 4}}, {0, 0}, {5, 6});
    a.Drag(2, {{9, 9}}, {0, 0}, {9, 9});
    a.Drag(3, {}, {-5, -5}, {20, 30});
    a.Drag(4, {}, {50, 50}, {60, 70});
    a.model.CommitText({10, 10}, "text", 30);
    // Removes "text" on both boards. Seven operations leave five shapes, the four drags and
    // "again", and the boards match only if c applies them in the order they were sent. The
    // coordinates all fit 16 bits; larger ones would reach c cut and the records would differ.
    a.model.Undo(true);
    a.model.CommitText({11, 12}, "again", 25);
    for (const Bytes& op : a.out.sent) ASSERT_TRUE(c.model.Apply(op));
    EXPECT_EQ(c.model.Shapes(), a.model.Shapes());
}
