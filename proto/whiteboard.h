// The drawing operations of the shared whiteboard: the body of WhiteboardSend (local 3),
// WhiteboardReceive (local 1003) and the room server's WhiteboardRelay (1013).
//
// Every body starts with the sender's user id (u32, 0 when sent; the relay service writes it)
// and the operation byte at offset 4. Undo and clear end there (5 bytes). A draw goes on with
// the tool (5), the pen width or font size (6) and the palette index (7), then:
//   line, rectangle, circle   x1 y1 x2 y2, i16 each, from offset 8            16 bytes
//   pencil                    n points (x, y, i16 each) from offset 8; n is not sent but
//                             follows from the body's length                8 + 4n bytes
//   text                      x, y (i16) at 8; style (u32) at 12; face (24-byte field) at 16;
//                             text length L (u32) at 40; L bytes of text at 44    44 + L bytes
// Coordinates are the board's pixels; a sender writes the low 16 bits of its coordinates.
// Texts are in the wire code page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/bytes.h"
#include "common/packetheader.h"

namespace proto {

enum class BoardOperation : uint8_t { kDraw = 0, kUndo = 1, kClear = 2 };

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

inline constexpr size_t kBoardEditSize = 5;
inline constexpr size_t kBoardDrawHeadSize = 8;
inline constexpr size_t kBoardFigureSize = 16;
inline constexpr size_t kBoardPointSize = 4;
inline constexpr size_t kBoardTextHeadSize = 44;
inline constexpr size_t kBoardFaceField = 24;
inline constexpr uint32_t kBoardColourCount = 16;
// A text is at most 259 characters; four bytes each covers every code page the wire may use.
inline constexpr size_t kBoardTextMaxChars = 259;
inline constexpr uint32_t kBoardTextMaxBytes = 4 * kBoardTextMaxChars;
// The most points one stroke body can carry on the link.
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

// Undo or clear (5 bytes).
struct BoardEdit {
    uint32_t sender = 0;
    BoardOperation operation = BoardOperation::kUndo;
    bool operator==(const BoardEdit&) const = default;
};

// A line, a rectangle (two opposite corners) or a circle (a the centre, b a point on the rim).
struct BoardFigure {
    uint32_t sender = 0;
    BoardTool tool = BoardTool::kLine;
    uint8_t width = 1;
    uint8_t colour = 0;  // palette index, 0 to 15
    BoardPoint16 a, b;
    bool operator==(const BoardFigure&) const = default;
};

// A pencil stroke.
struct BoardStroke {
    uint32_t sender = 0;
    uint8_t width = 1;
    uint8_t colour = 0;
    std::vector<BoardPoint16> points;
    bool operator==(const BoardStroke&) const = default;
};

// A text with its top-left corner at `at`; size is the character cell height in pixels.
struct BoardText {
    uint32_t sender = 0;
    uint8_t size = 20;
    uint8_t colour = 0;
    BoardPoint16 at;
    uint32_t style = 0;
    std::string face;  // wire code page; at most 23 bytes are sent
    std::string text;  // wire code page, at most kBoardTextMaxBytes
    bool operator==(const BoardText&) const = default;
};

// Any operation body. Each decoder also checks the operation and tool bytes, so that it
// accepts only its own kind; a palette index above 15 is refused. Bodies longer than their
// record ignore the rest (a stroke's one to three spare bytes included); bodies above the
// link's limit are refused.
bool Decode(std::span<const uint8_t> body, BoardEdit& out);
bool Decode(std::span<const uint8_t> body, BoardFigure& out);
bool Decode(std::span<const uint8_t> body, BoardStroke& out);
bool Decode(std::span<const uint8_t> body, BoardText& out);

size_t EncodedSize(const BoardEdit& r);
size_t EncodedSize(const BoardFigure& r);
size_t EncodedSize(const BoardStroke& r);
size_t EncodedSize(const BoardText& r);

// False for a record that no receiver would take (unknown tool or operation, palette index
// above 15, too many points, too long a text).
bool Encode(const BoardEdit& r, ByteWriter& w);
bool Encode(const BoardFigure& r, ByteWriter& w);
bool Encode(const BoardStroke& r, ByteWriter& w);
bool Encode(const BoardText& r, ByteWriter& w);

using BoardOpRecord = std::variant<BoardEdit, BoardFigure, BoardStroke, BoardText>;

// The record that the body's operation and tool name; false when that record refuses it or
// the operation or tool is unknown.
bool Decode(std::span<const uint8_t> body, BoardOpRecord& out);
size_t EncodedSize(const BoardOpRecord& r);
bool Encode(const BoardOpRecord& r, ByteWriter& w);

}  // namespace proto
