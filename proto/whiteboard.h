// The drawing payload of the shared whiteboard's operations: what follows the 5-byte header of
// WhiteboardOp (sender, operation; locallink.h) when the operation is a draw. Offsets are
// those of the whole body:
//   5 tool, 6 pen width (for text the font size), 7 palette index, then by tool
//   line, rectangle, circle   x1 y1 x2 y2, i16 each, from offset 8               body 16 bytes
//   pencil                    n points (x, y, i16 each) from offset 8; n is not sent but
//                             follows from the body's length                   body 8 + 4n bytes
//   text                      x, y (i16) at 8; style (u32) at 12; face (24-byte field) at 16;
//                             text length L (u32) at 40; L bytes of text at 44   body 44 + L bytes
// Undo and clear bodies end after the header (5 bytes). Coordinates are the board's pixels; a
// sender writes the low 16 bits of its coordinates. Texts are in the wire code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "proto/bytes.h"
#include "proto/locallink.h"
#include "proto/packetheader.h"
#include "proto/values.h"

namespace proto {

// The board's tools; only pencil to text make shapes (the pointer and the eraser draw nothing).
enum class BoardTool : uint8_t {
    kPointer = 0,
    kPencil = 1,
    kLine = 2,
    kRect = 3,
    kCircle = 4,
    kText = 5,
    kEraser = 6,
};

// Body sizes.
inline constexpr size_t kBoardDrawHeadSize = 8;  // header, tool, width, palette index
inline constexpr size_t kBoardFigureSize = 16;
inline constexpr size_t kBoardPointSize = 4;
inline constexpr size_t kBoardTextHeadSize = 44;
inline constexpr size_t kBoardFaceField = 24;
inline constexpr uint32_t kBoardColourCount = 16;
// A text is at most 259 characters; four bytes each covers every code page the wire may use.
inline constexpr size_t kBoardTextMaxChars = 259;
inline constexpr uint32_t kBoardTextMaxBytes = 4 * kBoardTextMaxChars;
// The most points one stroke can carry on the link.
inline constexpr size_t kBoardMaxStrokePoints =
    (kMaxPacketBody - kBoardDrawHeadSize) / kBoardPointSize;

// Style bits of a text.
inline constexpr uint32_t kBoardBold = 1;
inline constexpr uint32_t kBoardItalic = 2;
inline constexpr uint32_t kBoardUnderline = 4;

struct BoardPoint16 {
    int16_t x = 0;
    int16_t y = 0;
    bool operator==(const BoardPoint16&) const = default;
};

// A line, a rectangle (two opposite corners) or a circle (a the centre, b a point on the rim).
struct BoardFigure {
    BoardTool tool = BoardTool::kLine;
    uint8_t width = 1;
    uint8_t colour = 0;  // palette index, 0 to 15
    BoardPoint16 a, b;
    bool operator==(const BoardFigure&) const = default;
};

// A pencil stroke.
struct BoardStroke {
    uint8_t width = 1;
    uint8_t colour = 0;
    std::vector<BoardPoint16> points;
    bool operator==(const BoardStroke&) const = default;
};

// A text with its top-left corner at `at`; size is the character cell height in pixels.
struct BoardText {
    uint8_t size = 20;
    uint8_t colour = 0;
    BoardPoint16 at;
    uint32_t style = 0;
    std::string face;  // wire code page; at most 23 bytes are sent
    std::string text;  // wire code page, at most kBoardTextMaxBytes
    bool operator==(const BoardText&) const = default;
};

// Each decodes a draw's payload (the body after WhiteboardOp's header) and checks its tool
// byte, so that it accepts only its own kind; a palette index above 15 is refused. A payload
// longer than its record ignores the rest (a stroke's one to three spare bytes included).
bool Decode(std::span<const uint8_t> payload, BoardFigure& out);
bool Decode(std::span<const uint8_t> payload, BoardStroke& out);
bool Decode(std::span<const uint8_t> payload, BoardText& out);
// The payload's sizes and bytes. Encode is false for a record no receiver would take (a tool
// of another kind, a palette index above 15, too many points, too long a text).
size_t EncodedSize(const BoardFigure& r);
size_t EncodedSize(const BoardStroke& r);
size_t EncodedSize(const BoardText& r);
bool Encode(const BoardFigure& r, ByteWriter& w);
bool Encode(const BoardStroke& r, ByteWriter& w);
bool Encode(const BoardText& r, ByteWriter& w);

using BoardDrawing = std::variant<BoardFigure, BoardStroke, BoardText>;
bool Decode(std::span<const uint8_t> payload, BoardDrawing& out);  // by the tool byte
size_t EncodedSize(const BoardDrawing& r);
bool Encode(const BoardDrawing& r, ByteWriter& w);

// A whole operation as the board takes it: undo, clear, or a draw with its drawing.
struct BoardOp {
    uint32_t sender = 0;  // 0 when sent; the relay writes the sender's id
    WhiteboardOperation operation = WhiteboardOperation::kDraw;
    BoardDrawing drawing;  // a draw's only
    bool operator==(const BoardOp&) const = default;
};
// False for an unknown operation or a draw whose payload is refused.
bool Decode(const WhiteboardOp& envelope, BoardOp& out);
bool Decode(std::span<const uint8_t> body, BoardOp& out);
size_t EncodedSize(const BoardOp& r);
bool Encode(const BoardOp& r, ByteWriter& w);

}  // namespace proto
