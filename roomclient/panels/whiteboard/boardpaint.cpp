/*
 * Draws the whiteboard's shapes with a painter the caller supplies. DrawBoard fills the background
 * and passes each record to DrawShape, which picks the drawing function by tool and skips a record
 * whose number of points does not fit. The drawing functions save and restore the painter, so no
 * pen, brush or font leaks from one shape into the next. RenderBoard runs the same path on an
 * image.
 */
#include "roomclient/panels/whiteboard/boardpaint.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPen>
#include <algorithm>

#include "roomclient/qtcolour.h"

namespace {

QPoint ToQPoint(BoardPoint p) {
    return {p.x, p.y};
}

// Solid, with round ends and joins, so that a stroke drawn segment by segment while the mouse
// moves looks as the whole stroke drawn again.
QPen BoardPen(ColorRef colour, int32_t width) {
    QPen pen(ToQColor(colour));
    // A negative width becomes 0, which Qt draws as a line one pixel wide.
    pen.setWidth(std::max(width, 0));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Works with the two corners in either order, as no width or height is computed from them.
void RectLines(QPainter& p, QPoint a, QPoint b) {
    p.drawLine(a.x(), a.y(), b.x(), a.y());
    p.drawLine(b.x(), a.y(), b.x(), b.y());
    p.drawLine(b.x(), b.y(), a.x(), b.y());
    p.drawLine(a.x(), b.y(), a.x(), a.y());
}

void Ellipse(QPainter& p, int32_t r, QPoint c) {
    p.setBrush(Qt::NoBrush);
    // The radius reaches out from the centre on each side: r = 10 at (50, 40) gives the square
    // from (40, 30) to (60, 50).
    p.drawEllipse(QRectF(qreal(c.x()) - r, qreal(c.y()) - r, 2.0 * r, 2.0 * r));
}

}  // namespace

QFont MakeBoardFont(const std::string& face, int32_t size, uint32_t style) {
    QFont font(QString::fromStdString(face));
    font.setStyleHint(QFont::TypeWriter);
    font.setBold(style & proto::kBoardBold);
    font.setItalic(style & proto::kBoardItalic);
    font.setUnderline(style & proto::kBoardUnderline);
    const int cell = std::max(size, 1);
    int pixels = cell;
    font.setPixelSize(pixels);
    // Qt sizes the em, the board sizes the whole cell: shrink until the cell fits.
    const int height = QFontMetrics(font).height();
    if (height > cell) {
        // Scales the em by the overshoot: a cell of 20 that measures 24 gives 20 * 20 / 24 = 16
        // pixels. Font heights do not scale evenly, so the loop below takes off single pixels
        // while the cell is still too high, down to 1.
        pixels = std::max(1, cell * cell / height);
        font.setPixelSize(pixels);
        while (pixels > 1 && QFontMetrics(font).height() > cell) font.setPixelSize(--pixels);
    }
    return font;
}

void DrawBoardLine(QPainter& p, ColorRef colour, int32_t width, QPoint from, QPoint to) {
    p.save();
    p.setPen(BoardPen(colour, width));
    p.drawLine(from, to);
    p.restore();
}

void DrawBoardRect(QPainter& p, ColorRef colour, int32_t width, QPoint corner, QPoint other) {
    p.save();
    p.setPen(BoardPen(colour, width));
    RectLines(p, corner, other);
    p.restore();
}

void DrawBoardEllipse(QPainter& p, ColorRef colour, int32_t width, int32_t radius,
                      QPoint centre) {
    p.save();
    p.setPen(BoardPen(colour, width));
    Ellipse(p, radius, centre);
    p.restore();
}

void DrawBoardText(QPainter& p, uint32_t style, const std::string& face, QPoint at,
                   ColorRef colour, int32_t size, const std::string& text) {
    p.save();
    QFont font = MakeBoardFont(face, size, style);
    p.setFont(font);
    p.setPen(ToQColor(colour));
    p.setBackgroundMode(Qt::TransparentMode);
    // Qt places text by its baseline, so the ascent is added to make the point the top edge: y =
    // 10 with an ascent of 16 draws at 26.
    p.drawText(at + QPoint(0, QFontMetrics(font).ascent()), QString::fromStdString(text));
    p.restore();
}

void DrawShape(QPainter& p, const ShapeRecord& s) {
    const auto& pts = s.points;
    switch (s.tool) {
        case BoardTool::kPencil: {
            // Segments join neighbouring points, so a stroke of one point draws nothing.
            if (pts.size() < 2) return;
            p.save();
            p.setPen(BoardPen(s.colour, s.width));
            for (size_t i = 1; i < pts.size(); ++i)
                p.drawLine(ToQPoint(pts[i - 1]), ToQPoint(pts[i]));
            p.restore();
            return;
        }
        case BoardTool::kLine:
            if (pts.size() == 2)
                DrawBoardLine(p, s.colour, s.width, ToQPoint(pts[0]), ToQPoint(pts[1]));
            return;
        case BoardTool::kRect:
            if (pts.size() == 2)
                DrawBoardRect(p, s.colour, s.width, ToQPoint(pts[0]), ToQPoint(pts[1]));
            return;
        case BoardTool::kCircle:
            if (pts.size() == 1) DrawBoardEllipse(p, s.colour, s.width, s.radius, ToQPoint(pts[0]));
            return;
        case BoardTool::kText:
            // For text the record's width field carries the font size, not a pen width.
            if (pts.size() == 1)
                DrawBoardText(p, s.style, s.face, ToQPoint(pts[0]), s.colour, s.width, s.text);
            return;
        default:
            return;
    }
}

void DrawBoard(QPainter& p, const QSize& size, ColorRef background,
               const std::vector<ShapeRecord>& shapes) {
    p.fillRect(QRect(QPoint(0, 0), size), ToQColor(background));
    for (const ShapeRecord& s : shapes) DrawShape(p, s);
}

QImage RenderBoard(const QSize& size, ColorRef background, const std::vector<ShapeRecord>& shapes) {
    // The image starts with undefined pixels; the background fill in DrawBoard covers them all.
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    DrawBoard(p, size, background, shapes);
    return image;
}
