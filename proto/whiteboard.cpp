#include "proto/whiteboard.h"

#include "proto/codec.h"

namespace proto {

namespace {

constexpr size_t kOperationOffset = 4;
constexpr size_t kToolOffset = 5;

bool WithinLink(std::span<const uint8_t> body) {
    return body.size() <= kMaxPacketBody;
}

bool IsFigureTool(BoardTool t) {
    return t == BoardTool::kLine || t == BoardTool::kRect || t == BoardTool::kCircle;
}

// The leading part of a draw: sender, operation 0, the expected tool, width and a palette index
// inside the palette. Leaves the reader at offset 8.
bool ReadDrawHead(ByteReader& r, BoardTool& tool, uint8_t& width, uint8_t& colour,
                  uint32_t& sender) {
    sender = r.U32();
    if (static_cast<BoardOperation>(r.U8()) != BoardOperation::kDraw) return false;
    tool = static_cast<BoardTool>(r.U8());
    width = r.U8();
    colour = r.U8();
    return r.ok() && colour < kBoardColourCount;
}

void WriteDrawHead(ByteWriter& w, uint32_t sender, BoardTool tool, uint8_t width,
                   uint8_t colour) {
    w.U32(sender);
    w.U8(static_cast<uint8_t>(BoardOperation::kDraw));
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
    w.U16(static_cast<uint16_t>(p.x));
    w.U16(static_cast<uint16_t>(p.y));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Undo and clear

bool Decode(std::span<const uint8_t> body, BoardEdit& out) {
    if (body.size() < kBoardEditSize || !WithinLink(body)) return false;
    ByteReader r(body.data(), body.size());
    out.sender = r.U32();
    out.operation = static_cast<BoardOperation>(r.U8());
    return r.ok() &&
           (out.operation == BoardOperation::kUndo || out.operation == BoardOperation::kClear);
}

size_t EncodedSize(const BoardEdit&) {
    return kBoardEditSize;
}

bool Encode(const BoardEdit& e, ByteWriter& w) {
    if (e.operation != BoardOperation::kUndo && e.operation != BoardOperation::kClear)
        return false;
    w.U32(e.sender);
    w.U8(static_cast<uint8_t>(e.operation));
    return w.ok();
}

// ---------------------------------------------------------------------------------------------
// Line, rectangle, circle

bool Decode(std::span<const uint8_t> body, BoardFigure& out) {
    if (body.size() < kBoardFigureSize || !WithinLink(body)) return false;
    ByteReader r(body.data(), body.size());
    if (!ReadDrawHead(r, out.tool, out.width, out.colour, out.sender) || !IsFigureTool(out.tool))
        return false;
    out.a = ReadPoint(r);
    out.b = ReadPoint(r);
    return r.ok();
}

size_t EncodedSize(const BoardFigure&) {
    return kBoardFigureSize;
}

bool Encode(const BoardFigure& f, ByteWriter& w) {
    if (!IsFigureTool(f.tool) || f.colour >= kBoardColourCount) return false;
    WriteDrawHead(w, f.sender, f.tool, f.width, f.colour);
    WritePoint(w, f.a);
    WritePoint(w, f.b);
    return w.ok();
}

// ---------------------------------------------------------------------------------------------
// Pencil

bool Decode(std::span<const uint8_t> body, BoardStroke& out) {
    if (body.size() < kBoardDrawHeadSize || !WithinLink(body)) return false;
    ByteReader r(body.data(), body.size());
    BoardTool tool{};
    if (!ReadDrawHead(r, tool, out.width, out.colour, out.sender) || tool != BoardTool::kPencil)
        return false;
    const size_t n = (body.size() - kBoardDrawHeadSize) / kBoardPointSize;
    out.points.clear();
    out.points.reserve(n);
    for (size_t i = 0; i < n; ++i) out.points.push_back(ReadPoint(r));
    return r.ok();
}

size_t EncodedSize(const BoardStroke& s) {
    return kBoardDrawHeadSize + kBoardPointSize * s.points.size();
}

bool Encode(const BoardStroke& s, ByteWriter& w) {
    if (s.colour >= kBoardColourCount || s.points.size() > kBoardMaxStrokePoints) return false;
    WriteDrawHead(w, s.sender, BoardTool::kPencil, s.width, s.colour);
    for (const BoardPoint16& p : s.points) WritePoint(w, p);
    return w.ok();
}

// ---------------------------------------------------------------------------------------------
// Text

bool Decode(std::span<const uint8_t> body, BoardText& out) {
    if (body.size() < kBoardTextHeadSize || !WithinLink(body)) return false;
    ByteReader r(body.data(), body.size());
    BoardTool tool{};
    if (!ReadDrawHead(r, tool, out.size, out.colour, out.sender) || tool != BoardTool::kText)
        return false;
    out.at = ReadPoint(r);
    out.style = r.U32();
    out.face = r.FixedText(kBoardFaceField);
    const uint32_t length = r.U32();
    if (!r.ok() || length > kBoardTextMaxBytes || !Fits(kBoardTextHeadSize, length, body.size()))
        return false;
    out.text.assign(reinterpret_cast<const char*>(r.cursor()), length);
    return true;
}

size_t EncodedSize(const BoardText& t) {
    return kBoardTextHeadSize + t.text.size();
}

bool Encode(const BoardText& t, ByteWriter& w) {
    if (t.colour >= kBoardColourCount || t.text.size() > kBoardTextMaxBytes) return false;
    WriteDrawHead(w, t.sender, BoardTool::kText, t.size, t.colour);
    WritePoint(w, t.at);
    w.U32(t.style);
    w.FixedText(t.face, kBoardFaceField);
    w.U32(static_cast<uint32_t>(t.text.size()));
    w.Bytes(t.text.data(), t.text.size());
    return w.ok();
}

// ---------------------------------------------------------------------------------------------
// Any operation

bool Decode(std::span<const uint8_t> body, BoardOpRecord& out) {
    if (body.size() < kBoardEditSize) return false;
    switch (static_cast<BoardOperation>(body[kOperationOffset])) {
        case BoardOperation::kUndo:
        case BoardOperation::kClear:
            return Decode(body, out.emplace<BoardEdit>());
        case BoardOperation::kDraw:
            break;
        default:
            return false;
    }
    if (body.size() <= kToolOffset) return false;
    switch (static_cast<BoardTool>(body[kToolOffset])) {
        case BoardTool::kPencil:
            return Decode(body, out.emplace<BoardStroke>());
        case BoardTool::kLine:
        case BoardTool::kRect:
        case BoardTool::kCircle:
            return Decode(body, out.emplace<BoardFigure>());
        case BoardTool::kText:
            return Decode(body, out.emplace<BoardText>());
        default:
            return false;
    }
}

size_t EncodedSize(const BoardOpRecord& r) {
    return std::visit([](const auto& rec) { return EncodedSize(rec); }, r);
}

bool Encode(const BoardOpRecord& r, ByteWriter& w) {
    return std::visit([&w](const auto& rec) { return Encode(rec, w); }, r);
}

}  // namespace proto
