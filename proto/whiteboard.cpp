/*
 * Converts whiteboard operations between wire bytes and structs, from single drawings up to the
 * whole message. On the way in, the envelope is decoded first, then the operation decides whether
 * a drawing is read, and the drawing's first byte selects the stroke, figure or text decoder.
 * Encoding goes the same way through std::visit. Both directions apply the same tool and palette
 * checks, so a drawing that Encode accepts passes them again in Decode. Output and writer contents
 * count only when the call returns true.
 */
#include "proto/whiteboard.h"

#include "proto/codec.h"

namespace proto {

namespace {

// Payload sizes: the body sizes less WhiteboardOp's header.
constexpr size_t kDrawHead = kBoardDrawHeadSize - kWhiteboardHeaderSize;
// The drawing decoders see the payload without the envelope, so every size here must have the
// header taken off; mixing them with body sizes would shift the limits.
constexpr size_t kFigure = kBoardFigureSize - kWhiteboardHeaderSize;
constexpr size_t kTextHead = kBoardTextHeadSize - kWhiteboardHeaderSize;
constexpr size_t kMaxPayload = kMaxPacketBody - kWhiteboardHeaderSize;

bool IsFigureTool(BoardTool t) {
    return t == BoardTool::kLine || t == BoardTool::kRect || t == BoardTool::kCircle;
}

// Tool, width and a palette index inside the palette.
bool ReadDrawHead(ByteReader& r, BoardTool& tool, uint8_t& width, uint8_t& colour) {
    tool = static_cast<BoardTool>(r.U8());
    width = r.U8();
    colour = r.U8();
    // The colour is an index, so kBoardColourCount itself is already out of range. The tool is
    // left to the caller, as each drawing type accepts different ones.
    return r.ok() && colour < kBoardColourCount;
}

void WriteDrawHead(ByteWriter& w, BoardTool tool, uint8_t width, uint8_t colour) {
    w.U8(static_cast<uint8_t>(tool));
    w.U8(width);
    w.U8(colour);
}

BoardPoint16 ReadPoint(ByteReader& r) {
    BoardPoint16 p;
    p.x = r.I16();
    p.y = r.I16();
    return p;
}

void WritePoint(ByteWriter& w, BoardPoint16 p) {
    // The cast keeps the bit pattern, so negative coordinates survive: -1 goes out as 0xFFFF and
    // ReadPoint's I16 gives -1 again.
    w.U16(static_cast<uint16_t>(p.x));
    w.U16(static_cast<uint16_t>(p.y));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Line, rectangle, circle

bool Decode(std::span<const uint8_t> payload, BoardFigure& out) {
    if (!SizeFits(payload.size(), kFigure, kMaxPayload)) return false;
    ByteReader r(payload.data(), payload.size());
    // The head must be read before the tool can be tested, so a refused payload has already
    // changed tool, width and colour in the output.
    if (!ReadDrawHead(r, out.tool, out.width, out.colour) || !IsFigureTool(out.tool)) return false;
    out.a = ReadPoint(r);
    out.b = ReadPoint(r);
    return r.ok();
}

size_t EncodedSize(const BoardFigure&) {
    return kFigure;
}

bool Encode(const BoardFigure& f, ByteWriter& w) {
    if (!IsFigureTool(f.tool) || f.colour >= kBoardColourCount) return false;
    WriteDrawHead(w, f.tool, f.width, f.colour);
    WritePoint(w, f.a);
    WritePoint(w, f.b);
    return w.ok();
}

// ---------------------------------------------------------------------------------------------
// Pencil

bool Decode(std::span<const uint8_t> payload, BoardStroke& out) {
    if (!SizeFits(payload.size(), kDrawHead, kMaxPayload)) return false;
    ByteReader r(payload.data(), payload.size());
    BoardTool tool{};
    if (!ReadDrawHead(r, tool, out.width, out.colour) || tool != BoardTool::kPencil) return false;
    // No count is sent; it follows from the payload's length. The size check keeps the subtraction
    // from wrapping. At 4 bytes a point, 10 bytes after the head give two points and the last 2
    // bytes are ignored; a bare head gives an empty stroke.
    const size_t n = (payload.size() - kDrawHead) / kBoardPointSize;
    out.points.clear();
    out.points.reserve(n);
    for (size_t i = 0; i < n; ++i) out.points.push_back(ReadPoint(r));
    return r.ok();
}

size_t EncodedSize(const BoardStroke& s) {
    return kDrawHead + kBoardPointSize * s.points.size();
}

bool Encode(const BoardStroke& s, ByteWriter& w) {
    // Checked before anything is written, so a refused stroke leaves the writer as it was.
    if (s.colour >= kBoardColourCount || s.points.size() > kBoardMaxStrokePoints) return false;
    WriteDrawHead(w, BoardTool::kPencil, s.width, s.colour);
    for (const BoardPoint16& p : s.points) WritePoint(w, p);
    return w.ok();
}

// ---------------------------------------------------------------------------------------------
// Text

bool Decode(std::span<const uint8_t> payload, BoardText& out) {
    if (!SizeFits(payload.size(), kTextHead, kMaxPayload)) return false;
    ByteReader r(payload.data(), payload.size());
    BoardTool tool{};
    // The byte that holds the line width in other drawings holds the text size here.
    if (!ReadDrawHead(r, tool, out.size, out.colour) || tool != BoardTool::kText) return false;
    out.at = ReadPoint(r);
    out.style = r.U32();
    out.face = r.FixedText(kBoardFaceField);
    const uint32_t length = r.U32();
    // The length comes from the sender, so it is held against both the text limit and the bytes
    // really present before it is used.
    if (!r.ok() || length > kBoardTextMaxBytes || !Fits(kTextHead, length, payload.size()))
        return false;
    // The cursor now stands just after the length word. The bytes are copied by count, so the text
    // may hold NULs and does not depend on the payload's buffer.
    out.text.assign(reinterpret_cast<const char*>(r.cursor()), length);
    return true;
}

size_t EncodedSize(const BoardText& t) {
    return kTextHead + t.text.size();
}

bool Encode(const BoardText& t, ByteWriter& w) {
    if (t.colour >= kBoardColourCount || t.text.size() > kBoardTextMaxBytes) return false;
    WriteDrawHead(w, BoardTool::kText, t.size, t.colour);
    WritePoint(w, t.at);
    w.U32(t.style);
    w.FixedText(t.face, kBoardFaceField);
    w.U32(static_cast<uint32_t>(t.text.size()));
    w.Bytes(t.text.data(), t.text.size());
    return w.ok();
}

// ---------------------------------------------------------------------------------------------
// Any drawing

bool Decode(std::span<const uint8_t> payload, BoardDrawing& out) {
    if (payload.empty()) return false;
    // Only peeks at the tool: the chosen decoder gets the whole payload and reads this byte again.
    // emplace replaces the old drawing before decoding, so a failure leaves a partly filled new
    // one, while an unknown tool leaves the old one in place.
    switch (static_cast<BoardTool>(payload[0])) {
        case BoardTool::kPencil:
            return Decode(payload, out.emplace<BoardStroke>());
        case BoardTool::kLine:
        case BoardTool::kRect:
        case BoardTool::kCircle:
            return Decode(payload, out.emplace<BoardFigure>());
        case BoardTool::kText:
            return Decode(payload, out.emplace<BoardText>());
        default:
            return false;
    }
}

size_t EncodedSize(const BoardDrawing& d) {
    // The overload is picked by the type held, so a type added to BoardDrawing needs its own
    // EncodedSize and Encode, as well as a case in the switch above.
    return std::visit([](const auto& r) { return EncodedSize(r); }, d);
}

bool Encode(const BoardDrawing& d, ByteWriter& w) {
    return std::visit([&w](const auto& r) { return Encode(r, w); }, d);
}

// ---------------------------------------------------------------------------------------------
// A whole operation

bool Decode(const WhiteboardOp& envelope, BoardOp& out) {
    out.sender = envelope.sender;
    out.operation = envelope.operation;
    switch (envelope.operation) {
        case WhiteboardOperation::kUndo:
        case WhiteboardOperation::kClear:
            // The drawing is not touched here, so a reused BoardOp may still hold an earlier one;
            // look at operation before using it.
            return true;
        case WhiteboardOperation::kDraw:
            return Decode(envelope.payload, out.drawing);
        default:
            return false;
    }
}

bool Decode(std::span<const uint8_t> body, BoardOp& out) {
    WhiteboardOp envelope;
    return Decode(body, envelope) && Decode(envelope, out);
}

size_t EncodedSize(const BoardOp& op) {
    // A drawing left in an undo or clear operation is not counted, in line with Encode, which does
    // not write it.
    return kWhiteboardHeaderSize +
           (op.operation == WhiteboardOperation::kDraw ? EncodedSize(op.drawing) : 0);
}

bool Encode(const BoardOp& op, ByteWriter& w) {
    switch (op.operation) {
        case WhiteboardOperation::kUndo:
        case WhiteboardOperation::kClear:
            return Encode(WhiteboardOp{op.sender, op.operation, {}}, w);
        case WhiteboardOperation::kDraw:
            // The envelope goes out with an empty payload, which writes just the header, and the
            // drawing follows directly without a buffer in between. If the drawing is refused, the
            // header is already in the writer.
            return Encode(WhiteboardOp{op.sender, op.operation, {}}, w) && Encode(op.drawing, w);
        default:
            return false;
    }
}

}  // namespace proto
