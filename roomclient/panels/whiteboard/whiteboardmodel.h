// The shared whiteboard without its windows: the drawing settings, the drag of the mouse, the
// list of shapes with undo and clear, what is sent for each, and the operations that arrive
// from the other members. Everything runs on the user-interface thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "proto/whiteboard.h"
#include "roomclient/skin/colortext.h"

using proto::BoardTool;

// The fixed colours that a palette index selects; the control bar's colour box lists them in
// the same order.
inline constexpr ColorRef BoardPalette[proto::kBoardColourCount] = {
    MakeColorRef(0, 0, 0),       MakeColorRef(128, 0, 0),     MakeColorRef(0, 128, 0),
    MakeColorRef(128, 128, 0),   MakeColorRef(0, 0, 128),     MakeColorRef(128, 0, 128),
    MakeColorRef(0, 128, 128),   MakeColorRef(128, 128, 128), MakeColorRef(192, 192, 192),
    MakeColorRef(255, 0, 0),     MakeColorRef(0, 255, 0),     MakeColorRef(255, 255, 0),
    MakeColorRef(0, 0, 255),     MakeColorRef(255, 0, 255),   MakeColorRef(0, 255, 255),
    MakeColorRef(255, 255, 255),
};

inline constexpr int32_t kBoardMinPenWidth = 1;
inline constexpr int32_t kBoardMaxPenWidth = 20;
inline constexpr int32_t kBoardMinFontSize = 15;
inline constexpr int32_t kBoardMaxFontSize = 98;
inline constexpr int32_t kBoardDefaultFontSize = 20;

// The face of text: "宋体" where the system's default locale is Chinese (PRC), else "Fixedsys".
const char* DefaultBoardFace(bool chinese_prc);

struct BoardPoint {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const BoardPoint&) const = default;
};

// One shape of the board.
struct ShapeRecord {
    BoardTool tool = BoardTool::kPencil;  // pencil to text
    ColorRef colour = 0;
    int32_t width = 1;  // the pen width; for text the font size
    // Pencil: the stroke's points; line and rectangle: the two points; circle: the centre;
    // text: the top-left corner.
    std::vector<BoardPoint> points;
    int32_t radius = 0;  // circle
    std::string face;    // text, UTF-8
    uint32_t style = 0;  // text: proto::kBoardBold, kBoardItalic, kBoardUnderline
    std::string text;    // text, UTF-8
    bool operator==(const ShapeRecord&) const = default;
};

// The board's one way out: sends an operation body as WhiteboardSend.
class BoardSender {
public:
    // False when it could not be queued (no send buffer, link down).
    virtual bool SendBoardOp(std::span<const uint8_t> body) = 0;

protected:
    ~BoardSender() = default;
};

// What the board and its control bar read of the room, and the one line they write to it.
class BoardRoom {
public:
    // The own member holds the whiteboard right.
    virtual bool HoldsWhiteboardRight() const = 0;
    // A teacher is in the member list.
    virtual bool TeacherPresent() const = 0;
    // The own member is the teacher.
    virtual bool IsOwnTeacher() const = 0;
    // Writes a system line into the chat.
    virtual void AddSystemLine(const std::string& utf8) = 0;

protected:
    ~BoardRoom() = default;
};

// What the control bar's clear button does: nothing on an empty board; with a teacher present
// only the teacher may clear (the others are told so); everyone else is asked to confirm.
enum class ClearAction { kNothing, kRefused, kConfirm };
ClearAction DecideClear(bool board_empty, const BoardRoom& room);

// What a mouse move asks the view to draw.
struct MoveEffect {
    enum Kind { kNone, kSegment, kRubberBand } kind = kNone;
    BoardPoint from, to;  // the pencil's new segment, or the band's previous and new end
};

enum class ReleaseEffect {
    kNone,       // nothing finished
    kShape,      // a shape was stored (and told through on_change)
    kTextClick,  // the text tool was clicked at the release point
};

enum class BoardChange {
    kAdded,    // a shape was appended: draw the newest on top
    kRemoved,  // the newest shape went: repaint from the list
    kCleared,  // the list is empty: repaint
};

class WhiteboardModel {
public:
    WhiteboardModel(BoardRoom& room, BoardSender& out);

    // Drawing settings. Values outside their range are refused (false) and change nothing.
    bool SetTool(int32_t tool);
    bool SetPenWidth(int32_t width);
    bool SetColorIndex(int32_t index);
    void SetFace(std::string utf8) { face_ = std::move(utf8); }
    void SetStyleBit(uint32_t bit, bool on);
    BoardTool Tool() const { return tool_; }
    int32_t PenWidth() const { return width_; }
    int32_t ColorIndex() const { return colour_index_; }
    ColorRef Colour() const { return BoardPalette[colour_index_]; }
    const std::string& Face() const { return face_; }
    uint32_t Style() const { return style_; }

    // The left button in the board: pressed, moved, released. A release that follows no press
    // finishes nothing.
    void Press(BoardPoint p);
    MoveEffect Move(BoardPoint p);
    ReleaseEffect Release(BoardPoint p);
    bool Dragging() const { return dragging_; }
    BoardPoint DragStart() const { return start_; }
    BoardPoint DragCurrent() const { return current_; }

    // Stores the typed text (at most 259 characters are taken) at `at` in the current colour,
    // face and style; false, and nothing happens, for an empty text.
    bool CommitText(BoardPoint at, std::string_view utf8, int32_t size);

    // Remove the newest shape / every shape; false on an empty board, where nothing is sent.
    // With send, the operation goes to the other members when the own member holds the right.
    bool Undo(bool send);
    bool Clear(bool send);
    bool IsEmpty() const { return shapes_.empty(); }

    // An operation of another member (WhiteboardReceive), applied in arrival order; nothing is
    // sent on. False when it is refused.
    bool Apply(const proto::WhiteboardOp& op);
    bool Apply(std::span<const uint8_t> body);

    const std::vector<ShapeRecord>& Shapes() const { return shapes_; }
    // The circle's radius: the distance from centre to rim, truncated toward zero.
    static int32_t Radius(BoardPoint centre, BoardPoint rim);

    std::function<void(BoardChange)> on_change;

private:
    void Append(ShapeRecord shape);
    void AddStrokePoint(BoardPoint p);
    void FinishStroke();
    void FinishFigure(BoardPoint end);
    void SendDrawing(proto::BoardDrawing drawing);
    void SendIfRight(const proto::BoardOp& op);
    void Changed(BoardChange c);

    BoardRoom& room_;
    BoardSender& out_;

    BoardTool tool_ = BoardTool::kPointer;
    int32_t width_ = 1;
    int32_t colour_index_ = 0;
    std::string face_;
    uint32_t style_ = 0;

    bool dragging_ = false;
    BoardPoint start_, current_;
    std::vector<BoardPoint> stroke_;

    std::vector<ShapeRecord> shapes_;  // oldest first
};

class RoomRouter;
class RoomSender;
class RoomSession;
class RoomServices;

// The room as the board and its bar see it: rights and the teacher from the session, system
// lines through the room's services (the chat shows them).
class SessionBoardRoom : public BoardRoom {
public:
    SessionBoardRoom(const RoomSession& session, RoomServices& services)
        : session_(session), services_(services) {}
    bool HoldsWhiteboardRight() const override;
    bool TeacherPresent() const override;
    bool IsOwnTeacher() const override;
    void AddSystemLine(const std::string& utf8) override;

private:
    const RoomSession& session_;
    RoomServices& services_;
};

// The board's operations out through the room's sender.
class RoomBoardSender : public BoardSender {
public:
    explicit RoomBoardSender(RoomSender& sender) : sender_(sender) {}
    bool SendBoardOp(std::span<const uint8_t> body) override;
    // Hears each operation that went out.
    std::function<void(std::span<const uint8_t> body)> on_sent;

private:
    RoomSender& sender_;
};

// The board's model in the room, as the room wires it.
struct RoomWhiteboard {
    RoomWhiteboard(const RoomSession& session, RoomServices& services, RoomSender& sender)
        : room(session, services), out(sender), model(room, out) {}
    // Other members' operations (WhiteboardReceive) reach the model from the router, in the
    // order they arrived.
    void Register(RoomRouter& router);

    SessionBoardRoom room;
    RoomBoardSender out;
    WhiteboardModel model;
    // Hears each received operation that the model applied.
    std::function<void(const proto::WhiteboardOp& op)> on_applied;
};
