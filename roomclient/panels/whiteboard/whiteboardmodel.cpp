/*
 * Turns mouse drags, typed text and received operations into one list of shapes, and sends what
 * was done locally to the other members. A drag runs through Press, Move and Release; its result
 * is appended to the list first, which fires on_change, and is sent afterwards if the own member
 * holds the whiteboard right. Received operations are decoded in two steps and change the same
 * list without being sent on. Since undo takes the newest shape, whoever drew it, boards agree
 * only while they apply the same operations in the same order.
 */
#include "roomclient/panels/whiteboard/whiteboardmodel.h"

#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "common/codepage.h"
#include "platform/debuglog.h"
#include "proto/codec.h"
#include "proto/linkmessages.h"
#include "proto/values.h"
#include "roomclient/room/roomservices.h"
#include "roomclient/room/roomrouter.h"
#include "roomclient/room/roomsender.h"
#include "roomclient/room/roomsession.h"

namespace {

// Other boards see the low 16 bits of this board's coordinates.
proto::BoardPoint16 ToWire(BoardPoint p) {
    // The detour through uint16_t keeps the value modulo 65536 before it is read as signed: 300
    // stays 300, while 40000 becomes -25536.
    return {static_cast<int16_t>(static_cast<uint16_t>(p.x)),
            static_cast<int16_t>(static_cast<uint16_t>(p.y))};
}

BoardPoint FromWire(proto::BoardPoint16 p) {
    return {p.x, p.y};
}

// The first max_chars characters of a UTF-8 text.
std::string_view FirstChars(std::string_view utf8, size_t max_chars) {
    size_t chars = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
        // A byte of the form 10xxxxxx continues a character and is not counted: a two-byte
        // character such as C3 A9 counts once, at C3.
        if ((static_cast<uint8_t>(utf8[i]) & 0xC0) == 0x80) continue;  // continuation byte
        // The cut is made only at the first byte of the character that would be one too many, so
        // no character is split. A text of exactly max_chars characters never gets here and is
        // returned whole.
        if (chars == max_chars) return utf8.substr(0, i);
        ++chars;
    }
    return utf8;
}

}  // namespace

const char* DefaultBoardFace(bool chinese_prc) {
    return chinese_prc ? "宋体" : "Fixedsys";
}

ClearAction DecideClear(bool board_empty, const BoardRoom& room) {
    // Emptiness is tested first, so a member who may not clear is not refused over a board that
    // has nothing on it.
    if (board_empty) return ClearAction::kNothing;
    if (room.TeacherPresent() && !room.IsOwnTeacher()) return ClearAction::kRefused;
    return ClearAction::kConfirm;
}

WhiteboardModel::WhiteboardModel(BoardRoom& room, BoardSender& out) : room_(room), out_(out) {}

bool WhiteboardModel::SetTool(int32_t tool) {
    // Checked as a number before the cast, so tool_ holds only values from the pointer to the
    // eraser, and a refused call leaves the previous tool in place.
    if (tool < static_cast<int32_t>(BoardTool::kPointer) ||
        tool > static_cast<int32_t>(BoardTool::kEraser))
        return false;
    tool_ = static_cast<BoardTool>(tool);
    return true;
}

bool WhiteboardModel::SetPenWidth(int32_t width) {
    if (width < kBoardMinPenWidth || width > kBoardMaxPenWidth) return false;
    width_ = width;
    return true;
}

bool WhiteboardModel::SetColorIndex(int32_t index) {
    // Colour() indexes the palette with this value unchecked, so this test is what keeps that
    // access in range.
    if (index < 0 || index >= static_cast<int32_t>(proto::kBoardColourCount)) return false;
    colour_index_ = index;
    return true;
}

void WhiteboardModel::SetStyleBit(uint32_t bit, bool on) {
    style_ = on ? (style_ | bit) : (style_ & ~bit);
}

// ---------------------------------------------------------------------------------------------
// The mouse

void WhiteboardModel::Press(BoardPoint p) {
    // Set for every tool, also those that draw nothing: Release needs it to report a click of the
    // text tool.
    dragging_ = true;
    switch (tool_) {
        case BoardTool::kPencil:
            stroke_.clear();
            // The press itself is the first point, so a stroke has a start even if the mouse never
            // moves.
            stroke_.push_back(p);
            [[fallthrough]];
        case BoardTool::kLine:
        case BoardTool::kRect:
        case BoardTool::kCircle:
            start_ = current_ = p;
            break;
        default:
            break;
    }
}

MoveEffect WhiteboardModel::Move(BoardPoint p) {
    MoveEffect effect;
    if (!dragging_) return effect;
    switch (tool_) {
        case BoardTool::kPencil:
            AddStrokePoint(p);
            // The effect takes the old current_ as its start, so it must be built before current_
            // moves on to p.
            effect = {MoveEffect::kSegment, current_, p};
            current_ = p;
            break;
        case BoardTool::kLine:
        case BoardTool::kRect:
        case BoardTool::kCircle:
            effect = {MoveEffect::kRubberBand, current_, p};
            current_ = p;
            break;
        default:
            break;
    }
    return effect;
}

ReleaseEffect WhiteboardModel::Release(BoardPoint p) {
    if (!dragging_) return ReleaseEffect::kNone;
    // Closed before the shape is stored, so whoever hears on_change already finds no drag open.
    dragging_ = false;
    switch (tool_) {
        case BoardTool::kPencil:
            // The release point is added even when it equals the last one: a click without a move
            // stores a stroke of two equal points.
            AddStrokePoint(p);
            current_ = p;
            FinishStroke();
            return ReleaseEffect::kShape;
        case BoardTool::kLine:
            // The line ends where the mouse was last seen moving, not where it was let go.
            FinishFigure(current_);
            return ReleaseEffect::kShape;
        case BoardTool::kRect:
        case BoardTool::kCircle:
            FinishFigure(p);
            return ReleaseEffect::kShape;
        case BoardTool::kText:
            return ReleaseEffect::kTextClick;
        default:
            return ReleaseEffect::kNone;
    }
}

// A stroke longer than one operation can carry is finished where it reaches that length and
// goes on as a new stroke from its last point, so that every board holds the same shapes.
void WhiteboardModel::AddStrokePoint(BoardPoint p) {
    // Checked before the new point is added, so stroke_ never exceeds the limit. With a full
    // stroke, the point after it starts a stroke of two points, the old last one and p, and the
    // drawn line has no gap. The last point is copied first because FinishStroke empties stroke_.
    if (stroke_.size() >= proto::kBoardMaxStrokePoints) {
        BoardPoint last = stroke_.back();
        FinishStroke();
        stroke_.push_back(last);
    }
    stroke_.push_back(p);
}

void WhiteboardModel::FinishStroke() {
    proto::BoardStroke drawing;
    drawing.width = static_cast<uint8_t>(width_);
    drawing.colour = static_cast<uint8_t>(colour_index_);
    drawing.points.reserve(stroke_.size());
    // The wire points are made before stroke_ is moved into the record below.
    for (BoardPoint q : stroke_) drawing.points.push_back(ToWire(q));

    ShapeRecord shape;
    shape.tool = BoardTool::kPencil;
    shape.colour = Colour();
    shape.width = width_;
    shape.points = std::move(stroke_);
    // A moved-from vector has no promised content; the clear makes it empty for AddStrokePoint,
    // which goes on filling it in the same drag.
    stroke_.clear();
    Append(std::move(shape));
    SendDrawing(std::move(drawing));
}

void WhiteboardModel::FinishFigure(BoardPoint end) {
    ShapeRecord shape;
    shape.tool = tool_;
    shape.colour = Colour();
    shape.width = width_;
    if (tool_ == BoardTool::kCircle) {
        // Only the centre is kept as a point; the rim point is reduced to the radius. A drag from
        // (0, 0) to (3, 4) gives centre (0, 0) and radius 5.
        shape.points = {start_};
        shape.radius = Radius(start_, end);
    } else {
        shape.points = {start_, end};
    }
    Append(std::move(shape));
    // The circle goes out as its centre and the point on the rim, not the radius.
    SendDrawing(proto::BoardFigure{tool_, static_cast<uint8_t>(width_),
                                   static_cast<uint8_t>(colour_index_), ToWire(start_),
                                   ToWire(end)});
}

// ---------------------------------------------------------------------------------------------
// Text

bool WhiteboardModel::CommitText(BoardPoint at, std::string_view utf8, int32_t size) {
    // Cut before the record and the wire drawing are built, so both carry the same characters.
    utf8 = FirstChars(utf8, proto::kBoardTextMaxChars);
    if (utf8.empty()) return false;
    // The face as a record keeps it: cut on a character to what its wire field holds.
    char field[proto::kBoardFaceField];
    Utf8ToWireField(face_, field, sizeof field);

    ShapeRecord shape;
    shape.tool = BoardTool::kText;
    shape.colour = Colour();
    // For text this field holds the font size, not the pen width, and the drawing code must read
    // it that way.
    shape.width = size;
    shape.points = {at};
    shape.face = WireFieldToUtf8(field, sizeof field);
    shape.style = style_;
    shape.text = std::string(utf8);
    Append(std::move(shape));

    proto::BoardText drawing;
    // The size travels in one byte, which has room for kBoardMaxFontSize, 98.
    drawing.size = static_cast<uint8_t>(size);
    drawing.colour = static_cast<uint8_t>(colour_index_);
    drawing.at = ToWire(at);
    drawing.style = style_;
    drawing.face = std::string(field);
    drawing.text = Utf8ToWire(utf8);
    SendDrawing(std::move(drawing));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Undo and clear

bool WhiteboardModel::Undo(bool send) {
    // Leaving here on an empty board also keeps the undo from being sent, where it could remove a
    // shape that another board still has.
    if (shapes_.empty()) return false;
    shapes_.pop_back();
    // Told after the shape has gone, because the listener repaints from the list as it then
    // stands.
    Changed(BoardChange::kRemoved);
    if (send) SendIfRight({0, proto::WhiteboardOperation::kUndo, {}});
    return true;
}

bool WhiteboardModel::Clear(bool send) {
    if (shapes_.empty()) return false;
    shapes_.clear();
    Changed(BoardChange::kCleared);
    if (send) SendIfRight({0, proto::WhiteboardOperation::kClear, {}});
    return true;
}

// ---------------------------------------------------------------------------------------------
// Operations of the other members

bool WhiteboardModel::Apply(std::span<const uint8_t> body) {
    // The body is first split into operation and payload; the overload for the envelope then
    // decodes the payload, so both entry points share one set of checks.
    proto::WhiteboardOp envelope;
    if (!proto::Decode(body, envelope)) {
        DebugLog("whiteboard: dropped an operation of %zu bytes", body.size());
        return false;
    }
    return Apply(envelope);
}

bool WhiteboardModel::Apply(const proto::WhiteboardOp& envelope) {
    proto::BoardOp op;
    if (!proto::Decode(envelope, op)) {
        DebugLog("whiteboard: dropped operation %u with %zu bytes of drawing",
                 unsigned(envelope.operation), envelope.payload.size());
        return false;
    }
    if (op.operation == proto::WhiteboardOperation::kUndo) {
        // The result is ignored on purpose of the return value: an undo that finds an empty board
        // is still a valid operation and counts as applied. Passing false keeps it from going back
        // out.
        Undo(false);
        return true;
    }
    if (op.operation == proto::WhiteboardOperation::kClear) {
        Clear(false);
        return true;
    }
    ShapeRecord shape;
    // Rebuilds the record in the form the local tools store, so drawing and undo need not know
    // where a shape came from. The colour is set once after the branches, which requires every
    // kind of drawing to have a colour field.
    std::visit(
        [&shape](const auto& r) {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, proto::BoardStroke>) {
                shape.tool = BoardTool::kPencil;
                shape.width = r.width;
                shape.points.reserve(r.points.size());
                for (proto::BoardPoint16 p : r.points) shape.points.push_back(FromWire(p));
            } else if constexpr (std::is_same_v<R, proto::BoardFigure>) {
                shape.tool = r.tool;
                shape.width = r.width;
                if (r.tool == BoardTool::kCircle) {
                    shape.points = {FromWire(r.a)};
                    // Computed from centre and rim with the same function the sender used, so the
                    // radii agree as long as the coordinates fit 16 bits.
                    shape.radius = Radius(FromWire(r.a), FromWire(r.b));
                } else {
                    shape.points = {FromWire(r.a), FromWire(r.b)};
                }
            } else if constexpr (std::is_same_v<R, proto::BoardText>) {
                shape.tool = BoardTool::kText;
                shape.width = r.size;
                shape.points = {FromWire(r.at)};
                shape.face = WireToUtf8(r.face);
                shape.style = r.style;
                shape.text = WireToUtf8(r.text);
            }
            // The decoder has refused indexes outside the palette.
            shape.colour = BoardPalette[r.colour];
        },
        op.drawing);
    Append(std::move(shape));
    return true;
}

// ---------------------------------------------------------------------------------------------

int32_t WhiteboardModel::Radius(BoardPoint centre, BoardPoint rim) {
    using Wide = unsigned __int128;  // holds the square of any distance between two points
    // Widened before the subtraction: two int32_t coordinates can lie up to 4294967295 apart,
    // which would overflow 32 bits.
    const uint64_t dx = static_cast<uint64_t>(std::llabs(int64_t(rim.x) - centre.x));
    const uint64_t dy = static_cast<uint64_t>(std::llabs(int64_t(rim.y) - centre.y));
    const Wide square = Wide(dx) * dx + Wide(dy) * dy;
    // The conversion drops the fraction: for (0, 0) and (10, 10) the square is 200, the root 14.14
    // and the radius 14.
    auto r = static_cast<uint64_t>(std::sqrt(static_cast<double>(square)));
    // The floating root may be one off for large squares; settle it on the integer root.
    while (r > 0 && Wide(r) * r > square) --r;
    while (Wide(r + 1) * (r + 1) <= square) ++r;
    // The distance between far corners of the coordinate range can exceed INT32_MAX, so the result
    // is held at that value.
    return r > INT32_MAX ? INT32_MAX : static_cast<int32_t>(r);
}

void WhiteboardModel::Append(ShapeRecord shape) {
    // The shape must be in the list before the change is told, since the listener draws the last
    // entry.
    shapes_.push_back(std::move(shape));
    Changed(BoardChange::kAdded);
}

void WhiteboardModel::SendDrawing(proto::BoardDrawing drawing) {
    SendIfRight({0, proto::WhiteboardOperation::kDraw, std::move(drawing)});
}

void WhiteboardModel::SendIfRight(const proto::BoardOp& op) {
    // Without the right the operation stays local: the list has already changed and is not rolled
    // back.
    if (!room_.HoldsWhiteboardRight()) return;
    std::vector<uint8_t> body = proto::ToBytes(op);
    // An operation that encodes to nothing is not handed on.
    if (!body.empty()) out_.SendBoardOp(body);
}

void WhiteboardModel::Changed(BoardChange c) {
    if (on_change) on_change(c);
}

bool SessionBoardRoom::HoldsWhiteboardRight() const {
    return session_.OwnHoldsAny(proto::kRightWhiteboard);
}

bool SessionBoardRoom::TeacherPresent() const {
    return session_.TeacherPresent();
}

bool SessionBoardRoom::IsOwnTeacher() const {
    return session_.IsOwnTeacher();
}

void SessionBoardRoom::AddSystemLine(const std::string& utf8) {
    services_.AddSystemMessage(utf8);
}

bool RoomBoardSender::SendBoardOp(std::span<const uint8_t> body) {
    // on_sent is called only for an operation the sender accepted, so its listener never hears of
    // one that was turned down.
    if (sender_.SendBody(proto::to_relay::WhiteboardSend::kType, body) != SendOutcome::kSent)
        return false;
    if (on_sent) on_sent(body);
    return true;
}

void RoomWhiteboard::Register(RoomRouter& router) {
    // The handler captures this, so the object must stay at its address for as long as the router
    // may call it.
    router.On<proto::to_client::WhiteboardReceive>(
        [this](const proto::to_client::WhiteboardReceive& r) {
            const auto& op = static_cast<const proto::WhiteboardOp&>(r);
            // Refused operations end here; on_applied also comes after the model has told its own
            // on_change.
            if (model.Apply(op) && on_applied) on_applied(op);
        });
}
