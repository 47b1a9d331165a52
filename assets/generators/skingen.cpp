// Draws every picture of the room client's skin into the given folder: backgrounds, borders,
// member-list icons, button pictures in their three looks, slider pictures and the hall.
// Each picture is written at its own size and, as "name@2x.ext", at twice that size for high
// pixel ratios. Buttons are drawn opaque over the exact part of the strip they sit on, so no
// key colour is needed for them; pictures that panels draw transparently use magenta as their
// key colour in the top-left pixel.
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// Output folder shared by the whole run. main sets it before it calls the picture functions, and
// Save puts it and a slash in front of the file names.
QString g_out;
// Save raises this once per scale, so one Save call adds two, even where the write failed. main
// prints the number only when nothing failed, so the printed figure is the number of files on disk
// from this run.
int g_written = 0;
// Once set it stays set. A failed write does not stop the run, so one run reports all the files it
// could not write, and main turns the flag into exit code 1.
bool g_failed = false;

// The key colour. Flatten puts it where a keyed picture was left undrawn and shifts drawn pixels
// of exactly this colour by one step of green, so the key marks undrawn pixels and nothing else.
const QColor kKey(255, 0, 255);

// Colours of the theme, matching the default colours of ui/cfg.txt.
const QColor kChatBack(71, 117, 166);
// Ground of the whiteboard and document buttons. These pictures are opaque, so if the panel's
// colour changes and this does not, the buttons show up as rectangles.
const QColor kToolColor(0xd6, 0xd6, 0xd6);
// The member-list icons have their soft edges blended over this colour, so a list drawn on another
// colour would show a fringe around them.
const QColor kListBack(104, 148, 185);
const QColor kInk(0x2a, 0x56, 0x85);       // dark blue text on light ground
const QColor kIconDark(0x3a, 0x46, 0x54);  // icons on the light bars
const QColor kIconLight(0xee, 0xf4, 0xfa);
const QColor kAccent(0xf2, 0xa1, 0x3a);  // warm highlight (teacher, speaking hand)
const QColor kGreen(0x5c, 0xd1, 0x6a);
const QColor kRed(0xe5, 0x4b, 0x4b);

using Draw = std::function<void(QPainter&)>;

// Tells Flatten how to turn the transparent canvas from Render into the pixels of a file. Only
// kIcon keeps an alpha channel; the other three give solid pixels, so for them the ground has to
// be known when the picture is drawn.
enum class Finish {
    kOpaque,     // every pixel drawn
    kKeyed,      // undrawn pixels become the key colour; edges blended over `ground`
    kBlackMask,  // undrawn pixels become black (image lists mask black); edges over `ground`
    kIcon,       // an icon file with its own transparency
};

// The family list is an order of fallback: Chinese characters that the first font lacks come from
// the second. Sizes are in pixels, so screen resolution settings do not change the pictures, and
// hinting is off so that letter shapes keep their proportions at both scales.
QFont UiFont(qreal pixels, bool bold = false) {
    QFont f;
    f.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei")});
    // QFont does not accept a pixel size of zero or less, hence the floor of 1. Rounding happens
    // before the painter's scale applies: 0.62 of a 22 pixel icon is 13.64, which becomes 14, and
    // so 28 real pixels in the double-size picture.
    f.setPixelSize(std::max(1, qRound(pixels)));
    f.setBold(bold);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

// Runs the drawing on a transparent canvas of size times scale pixels. The callback works in the
// picture's own size at both scales, so the double-size file is drawn afresh with finer edges and
// is not an enlarged copy.
QImage Render(QSize size, int scale, const Draw& draw) {
    QImage img(size * scale, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it has to be cleared. Flatten also relies on this:
    // alpha left near zero is how it recognises undrawn pixels.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Set before the callback runs, so x = 8 lands on pixel 16 at scale 2. Callbacks that move the
    // origin do it between save and restore, and so come back to this scale.
    p.scale(scale, scale);
    draw(p);
    p.end();
    return img;
}

// Turns a drawn canvas into the final pixels. Icons just change format. For the rest, undrawn
// pixels become the key or black, and partly covered ones are mixed with the ground into a solid
// colour. With kOpaque there is no mask, so an undrawn pixel would take the ground colour.
QImage Flatten(const QImage& drawn, Finish finish, const QColor& ground) {
    if (finish == Finish::kIcon) return drawn.convertToFormat(QImage::Format_ARGB32);
    QImage out(drawn.size(), QImage::Format_RGB32);
    // The mixing below multiplies by alpha itself, so it needs plain colour values. With the
    // premultiplied ones from Render, alpha would count twice and soft edges would come out too
    // dark.
    QImage src = drawn.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < src.height(); ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        QRgb* o = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < src.width(); ++x) {
            QRgb c = in[x];
            int a = qAlpha(c);
            // Coverage below 8 of 255 counts as undrawn, so the faintest edge pixels join the
            // mask. From 8 up, a pixel becomes solid, which also means that a very transparent
            // fill in a keyed picture must stay at or above this limit to be kept.
            if (finish != Finish::kOpaque && a < 8) {
                o[x] = finish == Finish::kKeyed ? kKey.rgb() : qRgb(0, 0, 0);
                continue;
            }
            // Ordinary source-over mixing with integer division, which rounds down. White at alpha
            // 128 over a ground red of 104 gives (255 * 128 + 104 * 127) / 255 = 179.
            int r = (qRed(c) * a + ground.red() * (255 - a)) / 255;
            int g = (qGreen(c) * a + ground.green() * (255 - a)) / 255;
            int b = (qBlue(c) * a + ground.blue() * (255 - a)) / 255;
            // Pure black is the image lists' mask colour and magenta the key: keep clear of both.
            if (finish == Finish::kBlackMask && r == 0 && g == 0 && b == 0) r = g = b = 1;
            // The colour becomes (255, 1, 255), which looks the same but no longer equals the key,
            // so a drawn pixel does not turn into a hole.
            if (finish == Finish::kKeyed && r == 255 && g == 0 && b == 255) g = 1;
            o[x] = qRgb(r, g, b);
        }
    }
    return out;
}

// Writes one picture at both scales, which runs `draw` twice; the callback must therefore give the
// same result on a second run. It is not kept after the return, so callers may capture locals by
// reference. `ground` matters only for pixels that are not fully covered, and not at all for
// kIcon.
void Save(const QString& name, QSize size, const Draw& draw, Finish finish = Finish::kOpaque,
          const QColor& ground = Qt::black) {
    // The name needs an extension, since it also selects the format: "ico" is written as an icon
    // and anything else as BMP.
    const int dot = name.lastIndexOf('.');
    const QString stem = name.left(dot);
    const QString ext = name.mid(dot + 1);
    for (int scale : {1, 2}) {
        QImage img = Flatten(Render(size, scale, draw), finish, ground);
        QString file = g_out + "/" + stem + (scale == 2 ? "@2x." : ".") + ext;
        if (!img.save(file, ext == "ico" ? "ICO" : "BMP")) {
            std::fprintf(stderr, "skingen: cannot write %s\n", qPrintable(file));
            g_failed = true;
        }
        ++g_written;
    }
}

// ---- strips: vertical gradients that panels stretch sideways -------------------------------

struct Strip {
    // Rows at normal size. PaintStrip and StripColourAt both measure their row numbers against it,
    // and the gradient runs over exactly this height.
    int height;
    QColor top, bottom;
    QColor first_line;  // invalid: none
    QColor last_line;   // invalid: none
};

// The values follow the order of the fields: height, top, bottom, first line, last line. Buttons
// repeat parts of these strips, so changing one here changes the background and the buttons on it
// together.
const Strip kToolStrip{29, QColor(0x5e, 0x8f, 0xc3), QColor(0x3f, 0x6b, 0x9d),
                       QColor(0x8a, 0xb0, 0xda), QColor(0x2d, 0x54, 0x82)};
// The empty last colour is invalid, so this strip gets no closing line. The volume strip below
// leaves out its first line in the same way.
const Strip kFootStrip{36, QColor(0x46, 0x72, 0xa2), QColor(0x2e, 0x56, 0x82),
                       QColor(0x74, 0x9b, 0xc6), QColor()};
const Strip kVolStrip{48, QColor(0x5b, 0x87, 0xb5), QColor(0x42, 0x6e, 0x9d), QColor(),
                      QColor(0x33, 0x58, 0x80)};
const Strip kVideoTool{22, QColor(0x3f, 0x50, 0x65), QColor(0x29, 0x35, 0x45),
                       QColor(0x55, 0x68, 0x80), QColor(0x1b, 0x24, 0x2f)};

// Paints rows [y0, y0 + h) of the strip into (0, 0, w, h).
void PaintStrip(QPainter& p, const Strip& s, qreal w, qreal y0, qreal h) {
    // The gradient begins y0 rows above the picture, so a piece cut from the middle has the same
    // colours as the full strip there. For y0 = 3 on the 36-row foot strip it runs from -3 to 33,
    // and the picture's row 0 gets the colour of strip row 3.
    QLinearGradient g(0, -y0, 0, s.height - y0);
    g.setColorAt(0, s.top);
    g.setColorAt(1, s.bottom);
    p.save();
    // Without antialiasing the fills and the one-pixel lines cover whole rows and leave no
    // half-transparent edge, which would let the black default ground through in opaque pictures.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(QRectF(0, 0, w, h), g);
    // Drawn only if the piece reaches into the strip's first row; a piece that starts lower must
    // not get a line of its own.
    if (s.first_line.isValid() && y0 < 1) p.fillRect(QRectF(0, -y0, w, 1), s.first_line);
    // The same for the bottom row. A page tab takes rows 4 to 28 of the 29-row tool strip: 4 + 25
    // = 29 is above 28, so the line is drawn at row 29 - 1 - 4 = 24, the last of the tab.
    if (s.last_line.isValid() && y0 + h > s.height - 1)
        p.fillRect(QRectF(0, s.height - 1 - y0, w, 1), s.last_line);
    // Gives the caller its antialiasing back, which the rounded plates and icons painted next
    // depend on.
    p.restore();
}

// The gradient colour at row y, leaving out the edge lines; rows outside the strip give the
// nearest end colour. Keyed pictures use it as their ground. Row 18 of the foot strip is t = 18 /
// 36 = 0.5, halfway between (70, 114, 162) and (46, 86, 130), so (58, 100, 146).
QColor StripColourAt(const Strip& s, qreal y) {
    qreal t = std::clamp(y / s.height, 0.0, 1.0);
    return QColor::fromRgbF(s.top.redF() + (s.bottom.redF() - s.top.redF()) * t,
                            s.top.greenF() + (s.bottom.greenF() - s.top.greenF()) * t,
                            s.top.blueF() + (s.bottom.blueF() - s.top.blueF()) * t);
}

// ---- icons ------------------------------------------------------------------------------
// Each icon draws into a square of side `s` at the painter's origin, in one colour.

using Icon = std::function<void(QPainter&, qreal s, const QColor&)>;

// Round caps reach half the pen width past the end points, so icon lines must end at least that
// far inside the square.
QPen Stroke(const QColor& c, qreal w) {
    return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void IconGrid(QPainter& p, qreal s, const QColor& c) {
    // The margin, gap and tile sizes add up to the side: 0.2 + 0.26 + 0.08 + 0.26 + 0.2 = 1. For s
    // = 24 the margin is 4.8, the gap 1.92 and a tile 6.24.
    qreal m = s * 0.2, g = s * 0.08, q = (s - 2 * m - g) / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            p.drawRoundedRect(QRectF(m + i * (q + g), m + j * (q + g), q, q), s * 0.05, s * 0.05);
}

void IconVideo(QPainter& p, qreal s, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(s * 0.12, s * 0.3, s * 0.52, s * 0.4), s * 0.08, s * 0.08);
    QPolygonF lens{
        {s * 0.66, s * 0.45}, {s * 0.9, s * 0.32}, {s * 0.9, s * 0.68}, {s * 0.66, s * 0.55}};
    p.drawPolygon(lens);
}

// The extra parameter means this function does not fit the three-argument icon type, even with its
// default, so button code wraps it in a lambda. Without waves the right half stays free for the
// red slash.
void IconSpeaker(QPainter& p, qreal s, const QColor& c, bool waves = true) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    QPolygonF body{{s * 0.14, s * 0.38}, {s * 0.3, s * 0.38}, {s * 0.5, s * 0.2},
                   {s * 0.5, s * 0.8},   {s * 0.3, s * 0.62}, {s * 0.14, s * 0.62}};
    p.drawPolygon(body);
    if (!waves) return;
    p.setBrush(Qt::NoBrush);
    p.setPen(Stroke(c, s * 0.07));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock.
    // Starting at -50 and spanning 100 degrees centres the wave on the right-hand side.
    p.drawArc(QRectF(s * 0.38, s * 0.32, s * 0.28, s * 0.36), -50 * 16, 100 * 16);
    p.drawArc(QRectF(s * 0.34, s * 0.2, s * 0.48, s * 0.6), -50 * 16, 100 * 16);
}

void IconHeadset(QPainter& p, qreal s, const QColor& c) {
    p.setBrush(Qt::NoBrush);
    p.setPen(Stroke(c, s * 0.08));
    // From 0 over 180 degrees is the upper half of the ellipse, so the band passes over the top
    // and ends inside the two ear pieces.
    p.drawArc(QRectF(s * 0.18, s * 0.16, s * 0.64, s * 0.64), 0, 180 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(s * 0.14, s * 0.46, s * 0.16, s * 0.3), s * 0.05, s * 0.05);
    p.drawRoundedRect(QRectF(s * 0.7, s * 0.46, s * 0.16, s * 0.3), s * 0.05, s * 0.05);
}

void IconHand(QPainter& p, qreal s, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // Fingers are 0.12 wide and start 0.13 apart, which leaves a gap of 0.01 between them. The
    // last one ends at 0.66 + 0.12 = 0.78, the right edge of the palm, and all four reach down
    // into the palm, so no gap shows there.
    qreal fw = s * 0.12;
    qreal xs[4] = {0.27, 0.40, 0.53, 0.66};
    qreal tops[4] = {0.24, 0.12, 0.14, 0.24};
    for (int i = 0; i < 4; ++i)
        p.drawRoundedRect(QRectF(s * xs[i], s * tops[i], fw, s * 0.5), fw / 2, fw / 2);
    p.drawRoundedRect(QRectF(s * 0.27, s * 0.5, s * 0.51, s * 0.38), s * 0.14, s * 0.14);
    p.save();
    // The thumb is drawn upright from its base at the new origin, and the turn of -50 degrees then
    // leans it to the left around that base.
    p.translate(s * 0.3, s * 0.66);
    p.rotate(-50);
    p.drawRoundedRect(QRectF(-fw / 2, -s * 0.36, fw, s * 0.36), fw / 2, fw / 2);
    p.restore();
}

void IconCap(QPainter& p, qreal s, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    QPolygonF board{
        {s * 0.5, s * 0.2}, {s * 0.92, s * 0.38}, {s * 0.5, s * 0.56}, {s * 0.08, s * 0.38}};
    p.drawPolygon(board);
    QPainterPath cup;
    // The upper edge of this part runs parallel to the lower edges of the board, about 0.02 of the
    // side below them, so a thin line of ground separates the two shapes though they share one
    // colour.
    cup.moveTo(s * 0.26, s * 0.48);
    cup.lineTo(s * 0.26, s * 0.68);
    cup.quadTo(s * 0.5, s * 0.82, s * 0.74, s * 0.68);
    cup.lineTo(s * 0.74, s * 0.48);
    cup.lineTo(s * 0.5, s * 0.58);
    cup.closeSubpath();
    p.drawPath(cup);
    p.setPen(Stroke(c, s * 0.05));
    p.drawLine(QPointF(s * 0.86, s * 0.4), QPointF(s * 0.86, s * 0.7));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(s * 0.86, s * 0.72), s * 0.05, s * 0.05);
}

// Both forms fill the same square from 0.2 to 0.8 of the side, so switching between the two
// buttons does not move the picture. Only the corner point of the brackets changes place.
void IconExpand(QPainter& p, qreal s, const QColor& c, bool inward) {
    p.setPen(Stroke(c, s * 0.09));
    p.setBrush(Qt::NoBrush);
    qreal a = s * 0.2, b = s * 0.42, e = s * 0.8;
    // Four corner brackets, pointing out (enter full screen) or in (leave it).
    struct Corner {
        // A corner of the square and the direction from it towards the middle, as +1 or -1 on each
        // axis.
        qreal x, y, dx, dy;
    } corners[] = {{a, a, 1, 1}, {e, a, -1, 1}, {a, e, 1, -1}, {e, e, -1, -1}};
    for (const Corner& k : corners) {
        qreal len = b - a;
        if (!inward) {
            p.drawLine(QPointF(k.x, k.y), QPointF(k.x + k.dx * len, k.y));
            p.drawLine(QPointF(k.x, k.y), QPointF(k.x, k.y + k.dy * len));
        } else {
            // The inward bracket has its corner where the outward arms would end, and its arms run
            // back to the edge. For s = 24 the first corner is 4.8 and the arm 5.28, so the
            // bracket's corner is at (10.08, 10.08) and its arms end at 4.8.
            qreal cx = k.x + k.dx * len, cy = k.y + k.dy * len;
            p.drawLine(QPointF(cx, cy), QPointF(cx - k.dx * len, cy));
            p.drawLine(QPointF(cx, cy), QPointF(cx, cy - k.dy * len));
        }
    }
}

void IconHelp(QPainter& p, qreal s, const QColor& c) {
    p.setPen(Stroke(c, s * 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(s * 0.14, s * 0.14, s * 0.72, s * 0.72));
    // The size follows the icon's side, 12 pixels for s = 24, and is rounded to whole pixels by
    // UiFont.
    QFont f = UiFont(s * 0.5, true);
    p.setFont(f);
    p.setPen(c);
    p.drawText(QRectF(0, s * 0.02, s, s), Qt::AlignCenter, "?");
}

void IconPencil(QPainter& p, qreal s, const QColor& c) {
    p.save();
    // Drawn upright around the centre of the square. The turn of 45 degrees clockwise then brings
    // the tip, which is the lower end here, to the bottom left.
    p.translate(s / 2, s / 2);
    p.rotate(45);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // The body ends at 0.14 and the tip starts at 0.17, and the end piece stops 0.03 above the
    // body. These gaps let the ground show and keep the parts apart in a single colour.
    p.drawRect(QRectF(-s * 0.09, -s * 0.34, s * 0.18, s * 0.48));
    QPolygonF tip{{-s * 0.09, s * 0.17}, {s * 0.09, s * 0.17}, {0, s * 0.36}};
    p.drawPolygon(tip);
    p.drawRoundedRect(QRectF(-s * 0.09, -s * 0.44, s * 0.18, s * 0.07), s * 0.02, s * 0.02);
    p.restore();
}

void IconLine(QPainter& p, qreal s, const QColor& c) {
    p.setPen(Stroke(c, s * 0.09));
    p.drawLine(QPointF(s * 0.2, s * 0.8), QPointF(s * 0.8, s * 0.2));
}

void IconRect(QPainter& p, qreal s, const QColor& c) {
    p.setPen(Stroke(c, s * 0.08));
    // The painter may still hold the brush of the button plate. Without clearing it, the hover and
    // pressed looks would fill the outline with the plate colour.
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(s * 0.2, s * 0.26, s * 0.6, s * 0.48));
}

void IconCircle(QPainter& p, qreal s, const QColor& c) {
    p.setPen(Stroke(c, s * 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(s * 0.2, s * 0.2, s * 0.6, s * 0.6));
}

// Draws text centred in the icon square. `size` is the letter height as a share of the side, so
// the text scales with the icon.
void Glyph(QPainter& p, qreal s, const QColor& c, const QString& text, bool bold, bool italic,
           bool underline, qreal size = 0.62) {
    QFont f = UiFont(s * size, bold);
    // Replaces only the families that UiFont chose; pixel size, weight and hinting stay as they
    // were set.
    f.setFamilies({QStringLiteral("DejaVu Serif"), QStringLiteral("WenQuanYi Micro Hei")});
    f.setItalic(italic);
    f.setUnderline(underline);
    p.setFont(f);
    p.setPen(c);
    p.drawText(QRectF(0, 0, s, s), Qt::AlignCenter, text);
}

void IconText(QPainter& p, qreal s, const QColor& c) {
    Glyph(p, s, c, "T", true, false, false, 0.66);
}

void IconEraser(QPainter& p, qreal s, const QColor& c) {
    p.save();
    p.translate(s / 2, s / 2);
    p.rotate(-40);
    p.setPen(Stroke(c, s * 0.06));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(-s * 0.3, -s * 0.14, s * 0.6, s * 0.28), s * 0.04, s * 0.04);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // Fills the left 0.24 of the 0.6 long outline, so the two ends differ. It is drawn in the
    // turned coordinates and therefore follows the outline.
    p.drawRect(QRectF(-s * 0.3, -s * 0.14, s * 0.24, s * 0.28));
    p.restore();
}

void IconTrash(QPainter& p, qreal s, const QColor& c) {
    p.setPen(Stroke(c, s * 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(s * 0.22, s * 0.28), QPointF(s * 0.78, s * 0.28));
    p.drawLine(QPointF(s * 0.42, s * 0.2), QPointF(s * 0.58, s * 0.2));
    // Left open on purpose of shape: the path is not closed, so no line is stroked across the top
    // of the can below the lid.
    QPainterPath can;
    can.moveTo(s * 0.28, s * 0.34);
    can.lineTo(s * 0.32, s * 0.82);
    can.lineTo(s * 0.68, s * 0.82);
    can.lineTo(s * 0.72, s * 0.34);
    p.drawPath(can);
    p.drawLine(QPointF(s * 0.44, s * 0.42), QPointF(s * 0.44, s * 0.72));
    p.drawLine(QPointF(s * 0.56, s * 0.42), QPointF(s * 0.56, s * 0.72));
}

void IconPointer(QPainter& p, qreal s, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    QPolygonF arrow{{s * 0.3, s * 0.16},  {s * 0.3, s * 0.76}, {s * 0.44, s * 0.62},
                    {s * 0.54, s * 0.84}, {s * 0.63, s * 0.8}, {s * 0.53, s * 0.58},
                    {s * 0.72, s * 0.58}};
    p.drawPolygon(arrow);
}

void IconUndo(QPainter& p, qreal s, const QColor& c) {
    p.setPen(Stroke(c, s * 0.08));
    p.setBrush(Qt::NoBrush);
    QPainterPath arc;
    // The curve starts inside the arrow head that is drawn afterwards, so the round end of the
    // line is hidden by it.
    arc.moveTo(s * 0.3, s * 0.4);
    arc.cubicTo(s * 0.55, s * 0.22, s * 0.85, s * 0.35, s * 0.76, s * 0.6);
    arc.cubicTo(s * 0.7, s * 0.74, s * 0.55, s * 0.78, s * 0.45, s * 0.76);
    p.drawPath(arc);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    QPolygonF head{{s * 0.18, s * 0.46}, {s * 0.26, s * 0.24}, {s * 0.42, s * 0.44}};
    p.drawPolygon(head);
}

void IconWidths(QPainter& p, qreal s, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    qreal widths[3] = {0.05, 0.09, 0.14};
    // Each bar moves the next one down by its own thickness plus 0.12. The tops are at 0.24, 0.41
    // and 0.62 and the last bar ends at 0.76, so the group is centred in height.
    qreal y = s * 0.24;
    for (qreal w : widths) {
        p.drawRoundedRect(QRectF(s * 0.2, y, s * 0.6, s * w), s * w / 2, s * w / 2);
        y += s * w + s * 0.12;
    }
}

void IconDocument(QPainter& p, qreal s, const QColor& c) {
    p.setPen(Stroke(c, s * 0.07));
    p.setBrush(Qt::NoBrush);
    QPainterPath page;
    page.moveTo(s * 0.24, s * 0.12);
    page.lineTo(s * 0.58, s * 0.12);
    page.lineTo(s * 0.76, s * 0.3);
    page.lineTo(s * 0.76, s * 0.88);
    page.lineTo(s * 0.24, s * 0.88);
    page.closeSubpath();
    p.drawPath(page);
    // The outline above only cuts the corner off; these two lines draw the folded piece into the
    // cut.
    p.drawLine(QPointF(s * 0.58, s * 0.12), QPointF(s * 0.58, s * 0.3));
    p.drawLine(QPointF(s * 0.58, s * 0.3), QPointF(s * 0.76, s * 0.3));
    for (qreal y : {0.46, 0.6, 0.74})
        p.drawLine(QPointF(s * 0.34, s * y), QPointF(s * 0.66, s * y));
}

void IconPicture(QPainter& p, qreal s, const QColor& c) {
    p.setPen(Stroke(c, s * 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(s * 0.12, s * 0.2, s * 0.76, s * 0.6), s * 0.06, s * 0.06);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    QPolygonF hills{{s * 0.16, s * 0.76},
                    {s * 0.4, s * 0.46},
                    {s * 0.56, s * 0.64},
                    {s * 0.66, s * 0.54},
                    {s * 0.84, s * 0.76}};
    p.drawPolygon(hills);
    p.drawEllipse(QPointF(s * 0.66, s * 0.36), s * 0.07, s * 0.07);
}

// Screen and stand are common to both forms; `stop` only selects what is shown inside the screen.
void IconShare(QPainter& p, qreal s, const QColor& c, bool stop) {
    p.setPen(Stroke(c, s * 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(s * 0.1, s * 0.16, s * 0.8, s * 0.54), s * 0.05, s * 0.05);
    p.drawLine(QPointF(s * 0.36, s * 0.86), QPointF(s * 0.64, s * 0.86));
    p.drawLine(QPointF(s * 0.5, s * 0.7), QPointF(s * 0.5, s * 0.86));
    if (stop) {
        p.setPen(Qt::NoPen);
        // The stop sign is red whatever colour was asked for, so it does not change with the look
        // of the button. The arrow in the other branch keeps the pen that drew the screen.
        p.setBrush(kRed);
        p.drawRoundedRect(QRectF(s * 0.36, s * 0.29, s * 0.28, s * 0.28), s * 0.04, s * 0.04);
    } else {
        p.drawLine(QPointF(s * 0.5, s * 0.58), QPointF(s * 0.5, s * 0.28));
        p.drawLine(QPointF(s * 0.38, s * 0.4), QPointF(s * 0.5, s * 0.28));
        p.drawLine(QPointF(s * 0.62, s * 0.4), QPointF(s * 0.5, s * 0.28));
    }
}

void IconMic(QPainter& p, qreal s, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(s * 0.38, s * 0.12, s * 0.24, s * 0.46), s * 0.12, s * 0.12);
    p.setBrush(Qt::NoBrush);
    p.setPen(Stroke(c, s * 0.07));
    // From 180 over 180 degrees is the lower half of the ellipse. Its lowest point is 0.26 + 0.44
    // = 0.7 of the side, exactly where the stem starts.
    p.drawArc(QRectF(s * 0.26, s * 0.26, s * 0.48, s * 0.44), 180 * 16, 180 * 16);
    p.drawLine(QPointF(s * 0.5, s * 0.7), QPointF(s * 0.5, s * 0.84));
    p.drawLine(QPointF(s * 0.36, s * 0.86), QPointF(s * 0.64, s * 0.86));
}

// Must be called after the icon so that it lies on top. It sets its own pen and uses red in every
// look, so it takes no colour.
void Slash(QPainter& p, qreal s) {
    p.setPen(Stroke(kRed, s * 0.1));
    p.drawLine(QPointF(s * 0.2, s * 0.2), QPointF(s * 0.8, s * 0.8));
}

void IconCross(QPainter& p, qreal s, const QColor& c) {
    p.setPen(Stroke(c, s * 0.1));
    p.drawLine(QPointF(s * 0.3, s * 0.3), QPointF(s * 0.7, s * 0.7));
    p.drawLine(QPointF(s * 0.7, s * 0.3), QPointF(s * 0.3, s * 0.7));
}

void IconSnapshot(QPainter& p, qreal s, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    QPainterPath body;
    body.addRoundedRect(QRectF(s * 0.12, s * 0.3, s * 0.76, s * 0.52), s * 0.08, s * 0.08);
    body.addRect(QRectF(s * 0.36, s * 0.2, s * 0.28, s * 0.12));
    QPainterPath lens;
    lens.addEllipse(QPointF(s * 0.5, s * 0.56), s * 0.16, s * 0.16);
    // The lens is cut out of the body, not painted over it, so the ring between radius 0.16 and
    // the dot of 0.08 shows whatever ground the button has.
    p.drawPath(body.subtracted(lens));
    p.drawEllipse(QPointF(s * 0.5, s * 0.56), s * 0.08, s * 0.08);
}

void IconMagnifier(QPainter& p, qreal s, const QColor& c, bool plus) {
    p.setPen(Stroke(c, s * 0.09));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(s * 0.42, s * 0.42), s * 0.26, s * 0.26);
    // The rim at 45 degrees lies near 0.42 + 0.26 * 0.71 = 0.60; the handle starts at 0.62 and its
    // round cap closes the small distance.
    p.drawLine(QPointF(s * 0.62, s * 0.62), QPointF(s * 0.86, s * 0.86));
    p.setPen(Stroke(c, s * 0.07));
    p.drawLine(QPointF(s * 0.3, s * 0.42), QPointF(s * 0.54, s * 0.42));
    if (plus) p.drawLine(QPointF(s * 0.42, s * 0.3), QPointF(s * 0.42, s * 0.54));
}

void IconSmiley(QPainter& p, qreal s, const QColor& c) {
    p.setPen(Stroke(c, s * 0.07));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(s * 0.14, s * 0.14, s * 0.72, s * 0.72));
    // From 200 degrees over 140 to 340 is the lower part of the ellipse, even on both sides of its
    // lowest point at 270.
    p.drawArc(QRectF(s * 0.32, s * 0.34, s * 0.36, s * 0.32), 200 * 16, 140 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(s * 0.38, s * 0.4), s * 0.05, s * 0.06);
    p.drawEllipse(QPointF(s * 0.62, s * 0.4), s * 0.05, s * 0.06);
}

void IconFont(QPainter& p, qreal s, const QColor& c) {
    Glyph(p, s, c, "A", true, false, false, 0.6);
    // The bar keeps the accent colour in all three looks; only the letter follows the colour
    // passed in.
    p.fillRect(QRectF(s * 0.22, s * 0.8, s * 0.56, s * 0.08), kAccent);
}

void IconPerson(QPainter& p, qreal s, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(s * 0.5, s * 0.32), s * 0.17, s * 0.17);
    QPainterPath body;
    body.moveTo(s * 0.16, s * 0.92);
    // The curve does not reach its control points: its highest point is 0.92 * 0.25 + 0.56 * 0.75
    // = 0.65 of the side, which leaves a gap below the head, whose lower edge is at 0.49.
    body.cubicTo(s * 0.16, s * 0.56, s * 0.84, s * 0.56, s * 0.84, s * 0.92);
    body.closeSubpath();
    p.drawPath(body);
}

// Takes a width and a height because it sits in a wide, flat tab. The width only gives the middle,
// and the rest follows the height: for 72 by 14 the point is at x = 36, the arms reach 4.2 to
// either side and the rows run from 4.76 to 9.24.
void IconChevron(QPainter& p, qreal w, qreal h, const QColor& c, bool down) {
    p.setPen(Stroke(c, h * 0.16));
    p.setBrush(Qt::NoBrush);
    qreal cx = w / 2, t = h * 0.34, b = h * 0.66;
    if (down)
        p.drawPolyline(QPolygonF{{cx - h * 0.3, t}, {cx, b}, {cx + h * 0.3, t}});
    else
        p.drawPolyline(QPolygonF{{cx - h * 0.3, b}, {cx, t}, {cx + h * 0.3, b}});
}

// ---- button looks ---------------------------------------------------------------------------

enum Look { kNormal, kHover, kDown };
// Indexed by Look, so the order must stay the same as in the enum, or pictures are written under
// the name of another look.
const char* const kLookSuffix[3] = {"n", "h", "d"};

// The ground a button sits on: a strip (with the button's top row in it) or a plain colour.
struct Ground {
    // If set, the strip is painted and `colour` is ignored. It is a plain pointer that owns
    // nothing; the grounds here point to the strip constants.
    const Strip* strip = nullptr;
    // Row of the strip at which the button starts. It must match the place where the panel puts
    // the button, or the gradient breaks at the button's edge.
    qreal top = 0;
    QColor colour;
    bool dark = true;  // light icons on a dark ground
};

// Covers the complete picture, which is what makes a button opaque, so it has to come before the
// plate and the icon.
void PaintGround(QPainter& p, const Ground& g, QSizeF size) {
    if (g.strip)
        PaintStrip(p, *g.strip, size.width(), g.top, size.height());
    else
        p.fillRect(QRectF(QPointF(0, 0), size), g.colour);
}

void PaintPlate(QPainter& p, const Ground& g, QSizeF size, Look look, qreal radius) {
    // The half-pixel inset puts the one-pixel outline on whole pixels at normal size. A 24 by 22
    // button gets a plate from 0.5 to 23.5 and from 0.5 to 21.5.
    QRectF r(0.5, 0.5, size.width() - 1, size.height() - 1);
    if (look == kNormal) return;
    if (g.dark) {
        // On dark grounds the plates are see-through, so the strip's gradient stays visible in
        // them: hover lightens it and pressed darkens it.
        p.setPen(look == kHover ? QColor(255, 255, 255, 110) : QColor(0, 0, 0, 60));
        p.setBrush(look == kHover ? QColor(255, 255, 255, 46) : QColor(0, 0, 0, 56));
    } else {
        p.setPen(look == kHover ? QColor(0x9c, 0xae, 0xc2) : QColor(0x5f, 0x8d, 0xbe));
        p.setBrush(look == kHover ? QColor(255, 255, 255, 190) : QColor(0xbb, 0xd0, 0xe6));
    }
    p.drawRoundedRect(r, radius, radius);
}

QColor IconColour(const Ground& g, Look look) {
    // On dark grounds only hover changes the icon colour, and on light ones only pressed does. The
    // plate shows the remaining difference.
    if (g.dark) return look == kHover ? QColor(Qt::white) : kIconLight;
    return look == kDown ? kInk : kIconDark;
}

// An icon button in three looks: <name>_n.bmp, <name>_h.bmp, <name>_d.bmp.
void IconButton(const QString& name, QSize size, const Ground& g,
                const std::function<void(QPainter&, qreal, const QColor&)>& icon,
                qreal icon_side = 0) {
    for (int look = 0; look < 3; ++look) {
        Save(name + "_" + kLookSuffix[look] + ".bmp", size, [&](QPainter& p) {
            // Each layer covers the one before: ground, plate, then icon. The picture is fully
            // covered by the first, so Save's default finish needs no ground colour.
            PaintGround(p, g, size);
            PaintPlate(p, g, size, Look(look), 4);
            // Zero selects the shorter side of the button as the icon's square.
            qreal s = icon_side > 0 ? icon_side : std::min(size.width(), size.height());
            p.save();
            // Centres the square: a 26 pixel icon in a 30 pixel button starts at 2. The pressed
            // icon sits half a pixel lower, which is one full pixel in the double-size picture.
            p.translate((size.width() - s) / 2,
                        (size.height() - s) / 2 + (look == kDown ? 0.5 : 0));
            icon(p, s, IconColour(g, Look(look)));
            p.restore();
        });
    }
}

struct Lang {
    const char* suffix;  // "" for Simplified Chinese, "_tt", "_en"
};
// The order is fixed: Simplified Chinese, Traditional Chinese, English. The text arrays in the
// picture functions are indexed with the same number and must keep this order.
const Lang kLangs[3] = {{""}, {"_tt"}, {"_en"}};

// ---- the pictures ---------------------------------------------------------------------------

void Strips() {
    auto strip = [](const QString& name, const Strip& s) {
        // Eight columns are enough, as the colour changes only from row to row and the panels
        // stretch the picture sideways.
        Save(name, QSize(8, s.height), [&](QPainter& p) { PaintStrip(p, s, 8, 0, s.height); });
    };
    strip("tool_back.bmp", kToolStrip);
    strip("foot_back.bmp", kFootStrip);
    strip("vol_back.bmp", kVolStrip);
    strip("videotool.bmp", kVideoTool);

    Save("videoback.bmp", QSize(8, 160), [](QPainter& p) {
        QLinearGradient g(0, 0, 0, 160);
        g.setColorAt(0, QColor(0x26, 0x33, 0x42));
        g.setColorAt(1, QColor(0x17, 0x1f, 0x29));
        p.fillRect(QRectF(0, 0, 8, 160), g);
    });
    // Window borders beside the centre: a light inner edge fading into the room colour.
    auto border = [](const QString& name, bool left) {
        Save(name, QSize(4, 16), [left](QPainter& p) {
            QColor c[4] = {QColor(0x3a, 0x64, 0x92), kChatBack, QColor(0x5a, 0x88, 0xb8),
                           QColor(0x8c, 0xb1, 0xd8)};
            // The colours are listed from the outer column to the inner one. The right border is
            // the mirror image: column x goes to 3 - x, so its lightest column is at 0, next to
            // the centre.
            for (int x = 0; x < 4; ++x) p.fillRect(QRectF(left ? x : 3 - x, 0, 1, 16), c[x]);
        });
    };
    border("left_border.bmp", true);
    border("right_border.bmp", false);

    Save("chat_top_border.bmp", QSize(8, 3), [](QPainter& p) {
        p.fillRect(QRectF(0, 0, 8, 1), QColor(0x8c, 0xb1, 0xd8));
        p.fillRect(QRectF(0, 1, 8, 1), QColor(0x5a, 0x88, 0xb8));
        p.fillRect(QRectF(0, 2, 8, 1), QColor(0x3a, 0x64, 0x92));
    });
    Save("chatmsg.bmp", QSize(8, 22), [](QPainter& p) {
        QLinearGradient g(0, 0, 0, 22);
        g.setColorAt(0, QColor(0xf3, 0xf7, 0xfb));
        g.setColorAt(1, QColor(0xd2, 0xdf, 0xec));
        p.fillRect(QRectF(0, 0, 8, 22), g);
        p.fillRect(QRectF(0, 21, 8, 1), QColor(0xa9, 0xbf, 0xd6));
    });
}

void MemberList() {
    const QString titles[3] = {QStringLiteral("参会人员"), QStringLiteral("參會人員"),
                               QStringLiteral("Participants")};
    for (int l = 0; l < 3; ++l) {
        // The first language has an empty suffix, so the names are users_headback.bmp,
        // users_headback_tt.bmp and users_headback_en.bmp.
        Save(QString("users_headback%1.bmp").arg(kLangs[l].suffix), QSize(182, 29),
             [&](QPainter& p) {
                 QLinearGradient g(0, 0, 0, 29);
                 g.setColorAt(0, QColor(0x86, 0xac, 0xd2));
                 g.setColorAt(1, QColor(0x5c, 0x88, 0xb4));
                 p.fillRect(QRectF(0, 0, 182, 29), g);
                 p.fillRect(QRectF(0, 0, 182, 1), QColor(0xa8, 0xc6, 0xe4));
                 p.fillRect(QRectF(0, 28, 182, 1), QColor(0x41, 0x6a, 0x95));
                 p.save();
                 p.translate(10, 6);
                 IconPerson(p, 17, QColor(255, 255, 255, 235));
                 p.restore();
                 p.setFont(UiFont(13, true));
                 // The title is drawn twice: first dark and see-through, one pixel to the right
                 // and down, then white on top. In the other order the shadow would cover the
                 // letters.
                 p.setPen(QColor(0x1f, 0x3f, 0x63, 90));
                 p.drawText(QRectF(34, 1, 140, 29), Qt::AlignVCenter | Qt::AlignLeft, titles[l]);
                 p.setPen(Qt::white);
                 p.drawText(QRectF(33, 0, 140, 29), Qt::AlignVCenter | Qt::AlignLeft, titles[l]);
             });
    }
    auto icon16 = [](const QString& name, const std::function<void(QPainter&)>& draw) {
        // Black becomes the mask here, so list icons must not depend on pure black; Flatten raises
        // a drawn black pixel to (1, 1, 1) to keep it visible.
        Save(name, QSize(16, 16), draw, Finish::kBlackMask, kListBack);
    };
    icon16("teacher.bmp", [](QPainter& p) {
        IconPerson(p, 16, kAccent);
        p.save();
        // The 12 pixel cap is drawn after the person, so it covers the top of the head. Its upper
        // point is at 0.2 * 12 - 2.5 = -0.1, just at the picture's edge, so it cannot go higher
        // without being cut.
        p.translate(2, -2.5);
        IconCap(p, 12, QColor(0x30, 0x3a, 0x48));
        p.restore();
    });
    icon16("student.bmp", [](QPainter& p) { IconPerson(p, 16, QColor(0xf4, 0xf8, 0xfc)); });
    icon16("list_microphone.bmp", [](QPainter& p) { IconMic(p, 16, kGreen); });
    icon16("list_microphoned.bmp", [](QPainter& p) { IconMic(p, 16, QColor(0xc4, 0xd3, 0xe2)); });
    icon16("list_camera.bmp", [](QPainter& p) { IconVideo(p, 16, kGreen); });
    icon16("list_camerad.bmp", [](QPainter& p) { IconVideo(p, 16, QColor(0xf4, 0xf8, 0xfc)); });
    // The icon finish keeps real transparency and returns before any mixing, so no ground colour
    // is given.
    Save(
        "hand.ico", QSize(16, 16), [](QPainter& p) { IconHand(p, 16, kAccent); }, Finish::kIcon);
}

void StatusBar() {
    const QSize size(30, 30);
    // The 30-row buttons are centred in the 36-row strip, which leaves 3 rows above and below. The
    // first row is number 3, so the strip's light first line is not repeated in them.
    Ground g{&kFootStrip, 3, QColor(), true};
    IconButton("st_view", size, g, IconGrid, 24);
    IconButton("st_camera", size, g, IconVideo, 26);
    IconButton("st_sound", size, g, IconHeadset, 24);
    IconButton("st_speak", size, g, IconHand, 24);
    IconButton("st_teacher", size, g, IconCap, 26);

    // The plate behind the subject, member count and teacher texts (drawn keyed).
    const QColor mid = StripColourAt(kFootStrip, 18);
    // The see-through fill is mixed into solid colour over the strip's middle row: black at alpha
    // 48 over red 58 gives 47. Its alpha is well above the limit of 8 in Flatten, so the plate
    // stays, while the area outside the round corners becomes the key.
    Save(
        "status_back.bmp", QSize(300, 26),
        [](QPainter& p) {
            p.setPen(QColor(255, 255, 255, 40));
            p.setBrush(QColor(0, 0, 0, 48));
            p.drawRoundedRect(QRectF(0.5, 0.5, 299, 25), 12, 12);
        },
        Finish::kKeyed, mid);
    // The plate of the elapsed time, with a clock; drawn opaque at the top of the strip.
    Save("rec_back.bmp", QSize(112, 36), [](QPainter& p) {
        // Paints the full height of the strip, so this picture needs no key but must stand at row
        // 0 of the strip.
        PaintStrip(p, kFootStrip, 112, 0, 36);
        p.setPen(QColor(255, 255, 255, 40));
        p.setBrush(QColor(0, 0, 0, 48));
        p.drawRoundedRect(QRectF(6.5, 5.5, 99, 25), 12, 12);
        p.setPen(Stroke(QColor(0xee, 0xf4, 0xfa), 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(26, 18), 8, 8);
        p.drawLine(QPointF(26, 18), QPointF(26, 13));
        p.drawLine(QPointF(26, 18), QPointF(30, 20));
    });
    Save(
        "signal.bmp", QSize(26, 18),
        [](QPainter& p) {
            p.setPen(Qt::NoPen);
            for (int i = 0; i < 5; ++i) {
                // The bars are 4, 7.2, 10.4, 13.6 and 16.8 high and stand on row 17, so the last
                // begins at 0.2, just inside the 18 rows. A sixth bar, or a larger step, would not
                // fit.
                qreal h = 4 + i * 3.2;
                p.setBrush(i < 4 ? kGreen : QColor(255, 255, 255, 90));
                p.drawRoundedRect(QRectF(1 + i * 5, 17 - h, 3.6, h), 1, 1);
            }
        },
        Finish::kKeyed, mid);
}

void TopToolBar() {
    // Page tabs with their names, one set of pictures per language.
    struct Tab {
        const char* name;
        QString text[3];
        // A plain function pointer, so an icon with extra parameters, or a lambda that captures
        // something, cannot be put here.
        void (*icon)(QPainter&, qreal, const QColor&);
    };
    const Tab tabs[] = {
        {"tool_hall",
         {QStringLiteral("会议大厅"), QStringLiteral("會議大廳"), QStringLiteral("Hall")},
         IconPerson},
        {"tool_board",
         {QStringLiteral("电子白板"), QStringLiteral("電子白板"), QStringLiteral("Whiteboard")},
         IconPencil},
        {"tool_doc",
         {QStringLiteral("文档共享"), QStringLiteral("文件共享"), QStringLiteral("Documents")},
         IconDocument},
        {"tool_video",
         {QStringLiteral("视频墙"), QStringLiteral("視訊牆"), QStringLiteral("Videos")},
         IconGrid},
    };
    const QSize size(100, 25);
    // 4 + 25 = 29 is the height of the tool strip, so the tabs reach its lower edge and include
    // its last line.
    const qreal top = 4;
    for (const Tab& t : tabs)
        for (int l = 0; l < 3; ++l)
            for (int look = 0; look < 3; ++look) {
                // Gives names such as tool_hall_tt_h.bmp; with four tabs, three languages and
                // three looks, this loop makes 36 pictures and, at two scales, 72 files.
                QString file =
                    QString("%1%2_%3.bmp").arg(t.name, kLangs[l].suffix, kLookSuffix[look]);
                Save(file, size, [&](QPainter& p) {
                    PaintStrip(p, kToolStrip, size.width(), top, size.height());
                    QPainterPath tab;
                    // The shape is 4 rows taller than the picture, so its lower corners and bottom
                    // line fall outside. Only the top is rounded, and the sides run straight off
                    // the lower edge.
                    QRectF r(1, 0.5, size.width() - 2, size.height() + 4);
                    tab.addRoundedRect(r, 6, 6);
                    QColor fill = look == kDown    ? QColor(0xf4, 0xf8, 0xfc)
                                  : look == kHover ? QColor(255, 255, 255, 70)
                                                   : QColor(255, 255, 255, 28);
                    p.setPen(look == kDown ? QColor(0xf4, 0xf8, 0xfc) : QColor(255, 255, 255, 70));
                    p.setBrush(fill);
                    p.drawPath(tab);
                    QColor ink = look == kDown ? kInk : QColor(Qt::white);
                    // The pressed tab is bold and so has wider text. The font must be set before
                    // the measuring below, or the pressed text would be off centre.
                    p.setFont(UiFont(12, look == kDown));
                    QFontMetricsF fm(p.font());
                    qreal tw = fm.horizontalAdvance(t.text[l]);
                    // Centres icon, gap and text as one group. For a text 48 wide the group is 14
                    // + 5 + 48 = 67, so the icon starts at 16.5 and the text at 16.5 + 19 = 35.5.
                    qreal x = (size.width() - (14 + 5 + tw)) / 2;
                    p.save();
                    p.translate(x, 5.5);
                    t.icon(p, 14, ink);
                    p.restore();
                    p.setPen(ink);
                    p.drawText(QRectF(x + 19, 0, tw + 4, size.height()),
                               Qt::AlignVCenter | Qt::AlignLeft, t.text[l]);
                });
            }

    // Rows 2 to 25 of the strip, so neither its first nor its last line appears in these buttons.
    Ground icon_ground{&kToolStrip, 2, QColor(), true};
    // The lambda supplies the last argument of IconExpand, which the icon type of IconButton has
    // no place for.
    IconButton("tool_full", QSize(24, 24), icon_ground,
               [](QPainter& p, qreal s, const QColor& c) { IconExpand(p, s, c, false); });
    IconButton("tool_unfull", QSize(24, 24), icon_ground,
               [](QPainter& p, qreal s, const QColor& c) { IconExpand(p, s, c, true); });
    IconButton("tool_help", QSize(24, 24), icon_ground, IconHelp);

    // Language switches: the pressed one is the language in use.
    const QString names[3] = {QStringLiteral("简"), QStringLiteral("繁"), QStringLiteral("EN")};
    // The language is part of the name itself here: there is one picture set per switch, not one
    // per language in use, so the suffixes of kLangs are not added.
    const char* files[3] = {"tool_lang_sc", "tool_lang_tc", "tool_lang_en"};
    const QSize pill(28, 20);
    for (int l = 0; l < 3; ++l)
        for (int look = 0; look < 3; ++look)
            Save(QString("%1_%2.bmp").arg(files[l], kLookSuffix[look]), pill, [&](QPainter& p) {
                // 4.5 + 20 + 4.5 = 29, so the pill is centred in the strip; the half row only
                // moves the gradient.
                PaintStrip(p, kToolStrip, pill.width(), 4.5, pill.height());
                QRectF r(0.5, 0.5, pill.width() - 1, pill.height() - 1);
                p.setPen(look == kDown ? QColor(Qt::white) : QColor(255, 255, 255, 130));
                p.setBrush(look == kDown    ? QColor(Qt::white)
                           : look == kHover ? QColor(255, 255, 255, 60)
                                            : QColor(Qt::transparent));
                // 9.5 is half of the outline's height of 19, which makes both ends full half
                // circles.
                p.drawRoundedRect(r, 9.5, 9.5);
                p.setFont(UiFont(11, true));
                p.setPen(look == kDown ? kInk : QColor(Qt::white));
                p.drawText(r, Qt::AlignCenter, names[l]);
            });
}

void Hall() {
    const int h = 256;
    // The hall's background colour at a share t of its height, from 0 at the top to 1 at the
    // bottom. The keyed hall pictures use it as the ground for their soft edges, at about the
    // height where they stand; t = 0.5 gives about (228, 237, 246).
    auto back_at = [](qreal t) {
        QColor a(0xf6, 0xf9, 0xfd), b(0xd2, 0xe1, 0xf0);
        return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                                a.greenF() + (b.greenF() - a.greenF()) * t,
                                a.blueF() + (b.blueF() - a.blueF()) * t);
    };
    Save("hall_back.bmp", QSize(8, h), [&](QPainter& p) {
        QLinearGradient g(0, 0, 0, h);
        g.setColorAt(0, back_at(0));
        g.setColorAt(1, back_at(1));
        p.fillRect(QRectF(0, 0, 8, h), g);
    });

    const QString titles[3] = {QStringLiteral("网络会议室"), QStringLiteral("網絡會議室"),
                               QStringLiteral("Online Meeting Room")};
    const QString subtitles[3] = {QStringLiteral("视频 · 语音 · 白板 · 文档共享"),
                                  QStringLiteral("視訊 · 語音 · 白板 · 文件共享"),
                                  QStringLiteral("Video · Voice · Whiteboard · Documents")};
    for (int l = 0; l < 3; ++l)
        Save(
            QString("hall_lt%1.bmp").arg(kLangs[l].suffix), QSize(340, 56),
            [&](QPainter& p) {
                QLinearGradient g(0, 4, 0, 50);
                g.setColorAt(0, QColor(0x5e, 0x8f, 0xc3));
                g.setColorAt(1, QColor(0x3a, 0x66, 0x98));
                p.setPen(Qt::NoPen);
                p.setBrush(g);
                p.drawRoundedRect(QRectF(2, 4, 46, 46), 11, 11);
                p.save();
                // Centres the 32 pixel icon in the 46 pixel badge, which starts at (2, 4): (46 -
                // 32) / 2 = 7, so the icon starts at (9, 11).
                p.translate(9, 11);
                IconVideo(p, 32, Qt::white);
                p.restore();
                p.setFont(UiFont(22, true));
                p.setPen(kInk);
                p.drawText(QRectF(60, 2, 280, 30), Qt::AlignLeft | Qt::AlignVCenter, titles[l]);
                p.setFont(UiFont(12));
                p.setPen(QColor(0x5b, 0x7b, 0x9c));
                p.drawText(QRectF(61, 32, 280, 20), Qt::AlignLeft | Qt::AlignVCenter, subtitles[l]);
            },
            Finish::kKeyed, back_at(0.06));

    Save(
        "hall_rt.bmp", QSize(140, 100),
        [](QPainter& p) {
            // Two speech bubbles: the room's conversation.
            auto bubble = [&](QRectF r, QColor c, bool tail_left) {
                QPainterPath b;
                b.addRoundedRect(r, 14, 14);
                // The tail starts 2 rows inside the box and hangs 14 below it. The height of the
                // picture has to allow for it: the second bubble ends at 36 + 44 = 80 and its tip
                // at 94, within the 100 rows.
                QPolygonF tail = tail_left ? QPolygonF{{r.left() + 16, r.bottom() - 2},
                                                       {r.left() + 8, r.bottom() + 14},
                                                       {r.left() + 30, r.bottom() - 2}}
                                           : QPolygonF{{r.right() - 16, r.bottom() - 2},
                                                       {r.right() - 8, r.bottom() + 14},
                                                       {r.right() - 30, r.bottom() - 2}};
                b.addPolygon(tail);
                p.setPen(Qt::NoPen);
                p.setBrush(c);
                p.drawPath(b.simplified());
            };
            bubble(QRectF(4, 6, 92, 48), QColor(0x9d, 0xc0, 0xe3), true);
            // Drawn second, so the darker bubble lies over the corner of the light one. The three
            // dots that follow belong to it and sit at its middle height, 36 + 22 = 58.
            bubble(QRectF(48, 36, 86, 44), QColor(0x5e, 0x8f, 0xc3), false);
            p.setBrush(Qt::white);
            for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(73 + i * 16, 58), 4, 4);
        },
        Finish::kKeyed, back_at(0.2));

    Save(
        "hall_center.bmp", QSize(360, 210),
        [](QPainter& p) {
            // A presentation screen with a chart, and three members in front of it.
            QRectF screen(60, 8, 240, 132);
            p.setPen(QPen(QColor(0x3a, 0x66, 0x98), 3));
            p.setBrush(QColor(0xfd, 0xfe, 0xff));
            p.drawRoundedRect(screen, 8, 8);
            p.setPen(Qt::NoPen);
            QColor bars[4] = {QColor(0x9d, 0xc0, 0xe3), QColor(0x5e, 0x8f, 0xc3), kAccent,
                              QColor(0x3a, 0x66, 0x98)};
            qreal heights[4] = {40, 62, 84, 54};
            for (int i = 0; i < 4; ++i) {
                p.setBrush(bars[i]);
                // All bars stand on row 124, so a taller one starts higher: the third, 84 high,
                // starts at row 40.
                p.drawRoundedRect(QRectF(96 + i * 44, 124 - heights[i], 28, heights[i]), 3, 3);
            }
            p.setBrush(QColor(0x3a, 0x66, 0x98));
            p.drawRect(QRectF(176, 140, 8, 22));
            p.drawRoundedRect(QRectF(146, 160, 68, 6), 3, 3);
            QColor people[3] = {QColor(0x5e, 0x8f, 0xc3), QColor(0x3a, 0x66, 0x98),
                                QColor(0x5e, 0x8f, 0xc3)};
            qreal xs[3] = {40, 146, 252};
            for (int i = 0; i < 3; ++i) {
                p.save();
                // The middle person is larger and starts higher, but all three squares end at row
                // 218: 140 + 78 and 150 + 68. The bodies reach to about row 212, so the picture's
                // edge at 210 trims them to one common line.
                p.translate(xs[i], i == 1 ? 140 : 150);
                IconPerson(p, i == 1 ? 78 : 68, people[i]);
                p.restore();
            }
        },
        Finish::kKeyed, back_at(0.5));

    const QString tags[3] = {QStringLiteral("随时随地，高效沟通"),
                             QStringLiteral("隨時隨地，高效溝通"),
                             QStringLiteral("Meet from anywhere, work as one team")};
    for (int l = 0; l < 3; ++l)
        Save(
            QString("hall_rb%1.bmp").arg(kLangs[l].suffix), QSize(300, 24),
            [&](QPainter& p) {
                p.setFont(UiFont(13));
                p.setPen(QColor(0x4a, 0x6f, 0x95));
                p.drawText(QRectF(0, 0, 300, 24), Qt::AlignRight | Qt::AlignVCenter, tags[l]);
            },
            Finish::kKeyed, back_at(0.95));
}

void Chat() {
    // With no strip, the buttons get the plain chat colour and the row number has no effect.
    Ground g{nullptr, 0, kChatBack, true};
    // Send: a light pill with the word, per language.
    const QString send[3] = {QStringLiteral("发送"), QStringLiteral("發送"),
                             QStringLiteral("Send")};
    const QSize send_size(60, 26);
    for (int l = 0; l < 3; ++l)
        for (int look = 0; look < 3; ++look)
            Save(QString("chat_send%1_%2.bmp").arg(kLangs[l].suffix, kLookSuffix[look]), send_size,
                 [&](QPainter& p) {
                     p.fillRect(QRectF(0, 0, 60, 26), kChatBack);
                     QLinearGradient fill(0, 0, 0, 26);
                     QColor a =
                         look == kHover ? QColor(0xff, 0xff, 0xff) : QColor(0xf4, 0xf8, 0xfc);
                     QColor b = look == kDown ? QColor(0xb9, 0xcd, 0xe3) : QColor(0xd6, 0xe3, 0xf0);
                     // Pressing turns the gradient upside down, with the darker colour on top, and
                     // the darker colour is also deeper than in the other looks.
                     fill.setColorAt(0, look == kDown ? b : a);
                     fill.setColorAt(1, look == kDown ? a : b);
                     p.setPen(QColor(0x2f, 0x5a, 0x88));
                     p.setBrush(fill);
                     p.drawRoundedRect(QRectF(0.5, 0.5, 59, 25), 6, 6);
                     p.setFont(UiFont(12, true));
                     p.setPen(kInk);
                     // The pressed text moves down by one pixel together with the reversed
                     // shading.
                     p.drawText(QRectF(0, look == kDown ? 1 : 0, 60, 26), Qt::AlignCenter, send[l]);
                 });
    // Collapse (state 0, the strip is open) and expand (state 1): a tab hanging from the top.
    const QSize fold(72, 14);
    for (int state = 0; state < 2; ++state)
        for (int look = 0; look < 3; ++look)
            Save(QString("chat_%1_%2.bmp").arg(state == 0 ? "fold" : "unfold", kLookSuffix[look]),
                 fold, [&](QPainter& p) {
                     p.fillRect(QRectF(0, 0, 72, 14), kChatBack);
                     QPainterPath tab;
                     // The shape starts 8 rows above the picture, so its upper round corners are
                     // cut off and it seems to hang from the edge. It ends at row 13.5, which
                     // keeps the lower outline inside the 14 rows.
                     tab.addRoundedRect(QRectF(0.5, -8, 71, 21.5), 7, 7);
                     p.setPen(QColor(0x8c, 0xb1, 0xd8));
                     p.setBrush(look == kHover  ? QColor(0x6c, 0x9a, 0xca)
                                : look == kDown ? QColor(0x3e, 0x69, 0x97)
                                                : QColor(0x5a, 0x88, 0xb8));
                     p.drawPath(tab);
                     // State 0 gets the chevron that points down and state 1 the one that points
                     // up.
                     IconChevron(p, 72, 14, Qt::white, state == 0);
                 });
    IconButton("chat_font", QSize(24, 22), g, IconFont, 20);
    IconButton("chat_face", QSize(24, 22), g, IconSmiley, 20);
}

void WhiteboardBar() {
    // The last value marks the ground as light, which selects dark icons and the plates meant for
    // light panels.
    Ground g{nullptr, 0, kToolColor, false};
    const QSize size(26, 26);
    IconButton("wb_pointer", size, g, IconPointer, 22);
    IconButton("wb_pencil", size, g, IconPencil, 22);
    IconButton("wb_line", size, g, IconLine, 22);
    IconButton("wb_rect", size, g, IconRect, 22);
    IconButton("wb_circle", size, g, IconCircle, 22);
    IconButton("wb_text", size, g, IconText, 22);
    IconButton("wb_eraser", size, g, IconEraser, 22);
    IconButton("wb_clear", size, g, IconTrash, 22);
    IconButton("wb_undo", size, g, IconUndo, 22);
    IconButton("wb_width", size, g, IconWidths, 22);
    // The three letter buttons show their own effect: the flags passed to Glyph are bold, italic
    // and underline, in that order.
    IconButton(
        "wb_bold", size, g,
        [](QPainter& p, qreal s, const QColor& c) { Glyph(p, s, c, "B", true, false, false); }, 22);
    IconButton(
        "wb_italic", size, g,
        [](QPainter& p, qreal s, const QColor& c) { Glyph(p, s, c, "I", true, true, false); }, 22);
    IconButton(
        "wb_underline", size, g,
        [](QPainter& p, qreal s, const QColor& c) { Glyph(p, s, c, "U", false, false, true); }, 22);
}

void DocumentBar() {
    struct Item {
        const char* name;
        QString text[3];
        // Holds plain icon functions as well as the lambdas below that fix the last argument of
        // IconShare.
        std::function<void(QPainter&, qreal, const QColor&)> icon;
    };
    const Item items[] = {
        {"doc_open",
         {QStringLiteral("打开文档"), QStringLiteral("打開文件"), QStringLiteral("Open document")},
         IconDocument},
        {"doc_picture",
         {QStringLiteral("打开图片"), QStringLiteral("打開圖片"), QStringLiteral("Open picture")},
         IconPicture},
        {"doc_share",
         {QStringLiteral("开始共享"), QStringLiteral("開始共享"), QStringLiteral("Start sharing")},
         [](QPainter& p, qreal s, const QColor& c) { IconShare(p, s, c, false); }},
        {"doc_unshare",
         {QStringLiteral("停止共享"), QStringLiteral("停止共享"), QStringLiteral("Stop sharing")},
         [](QPainter& p, qreal s, const QColor& c) { IconShare(p, s, c, true); }},
    };
    Ground g{nullptr, 0, kToolColor, false};
    const QSize size(128, 24);
    for (const Item& it : items)
        for (int l = 0; l < 3; ++l)
            for (int look = 0; look < 3; ++look)
                Save(QString("%1%2_%3.bmp").arg(it.name, kLangs[l].suffix, kLookSuffix[look]), size,
                     [&](QPainter& p) {
                         PaintGround(p, g, size);
                         PaintPlate(p, g, size, Look(look), 4);
                         QColor ink = IconColour(g, Look(look));
                         // The weight is the same in all looks, unlike on the page tabs, so the
                         // text does not move sideways when the button is hovered or pressed.
                         p.setFont(UiFont(12));
                         QFontMetricsF fm(p.font());
                         qreal tw = fm.horizontalAdvance(it.text[l]);
                         // Centres the 18 pixel icon, a gap of 5 and the text together. With a
                         // text 48 wide the icon starts at (128 - 71) / 2 = 28.5 and the text 23
                         // further, at 51.5.
                         qreal x = (size.width() - (18 + 5 + tw)) / 2;
                         p.save();
                         p.translate(x, 3);
                         it.icon(p, 18, ink);
                         p.restore();
                         p.setPen(ink);
                         p.drawText(QRectF(x + 23, 0, tw + 4, 24), Qt::AlignVCenter | Qt::AlignLeft,
                                    it.text[l]);
                     });
}

void Media() {
    // The 48-row strip carries two rows of buttons, and the two grounds differ only in the
    // starting row. A button drawn for one row would show a wrong gradient in the other.
    Ground mic{&kVolStrip, 2, QColor(), true};
    // Covers rows 25 to 46. The strip's dark last line is row 47, so it stays just outside: in
    // PaintStrip, 25 + 22 = 47 is not above 47.
    Ground speaker{&kVolStrip, 25, QColor(), true};
    const QSize size(24, 22);
    IconButton("md_mic", size, mic, IconMic, 20);
    IconButton(
        "md_micoff", size, mic,
        [](QPainter& p, qreal s, const QColor& c) {
            IconMic(p, s, c);
            Slash(p, s);
        },
        20);
    IconButton(
        "md_spk", size, speaker,
        [](QPainter& p, qreal s, const QColor& c) { IconSpeaker(p, s, c); }, 20);
    IconButton(
        "md_spkoff", size, speaker,
        [](QPainter& p, qreal s, const QColor& c) {
            // The waves are left out so that the slash does not run through them.
            IconSpeaker(p, s, c, false);
            Slash(p, s);
        },
        20);

    // Slider: the channel, the filled channel left of the thumb, and the thumb, keyed by
    // their top-left pixel.
    const QSize channel(140, 14);
    // Row 12 of 48 is a quarter of the way down the strip. Channel and thumb are mixed over this
    // one colour, so their edges fit best at about that height.
    const QColor ground = StripColourAt(kVolStrip, 12);
    // Both channel pictures use this one shape, so the filled part covers the empty one exactly,
    // whatever the position of the thumb. Changing the shape for one alone would leave an edge
    // showing.
    auto track = [channel](QPainter& p, const QColor& fill, const QColor& edge) {
        p.setPen(edge);
        p.setBrush(fill);
        // The outline keeps clear of the top-left pixel, which therefore becomes the key colour
        // that these pictures are recognised by.
        p.drawRoundedRect(QRectF(1.5, 4.5, channel.width() - 3, 5), 2.5, 2.5);
    };
    Save(
        "volume1.bmp", channel,
        [&](QPainter& p) { track(p, QColor(0x2a, 0x4b, 0x70), QColor(0x25, 0x42, 0x63)); },
        Finish::kKeyed, ground);
    Save(
        "volume2.bmp", channel,
        [&](QPainter& p) { track(p, QColor(0x9f, 0xd3, 0xff), QColor(0x6f, 0xb2, 0xe8)); },
        Finish::kKeyed, ground);
    Save(
        "thumb.bmp", QSize(10, 13),
        [](QPainter& p) {
            QLinearGradient g(0, 0, 0, 13);
            g.setColorAt(0, Qt::white);
            g.setColorAt(1, QColor(0xd2, 0xde, 0xea));
            p.setPen(QColor(0x2f, 0x5a, 0x88));
            p.setBrush(g);
            // The radius keeps the corner pixel free for the key. With its pen the outline reaches
            // 3.5 from the centre at (3.5, 3.5), and the nearest point of the corner pixel, (1,
            // 1), is 3.54 away. A smaller radius would colour that pixel and lose the key.
            p.drawRoundedRect(QRectF(0.5, 0.5, 9, 12), 3, 3);
        },
        Finish::kKeyed, ground);

    // Video tool strip buttons, shared by the media panel, the video cells and the zoom window.
    Ground strip{&kVideoTool, 4, QColor(), true};
    // These buttons take rows 4 to 19 of the 22-row video strip, so its edge lines stay out. The
    // calls below give no icon size, so the icons use the full 16 pixels.
    const QSize small(16, 16);
    IconButton("vd_zoom", small, strip,
               [](QPainter& p, qreal s, const QColor& c) { IconExpand(p, s, c, false); });
    IconButton("vd_close", small, strip, IconCross);
    IconButton("vd_snap", small, strip, IconSnapshot);
    IconButton("vd_smaller", small, strip,
               [](QPainter& p, qreal s, const QColor& c) { IconMagnifier(p, s, c, false); });
    IconButton("vd_larger", small, strip,
               [](QPainter& p, qreal s, const QColor& c) { IconMagnifier(p, s, c, true); });
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 means a wrong call, and 1 means that the folder or a picture could not be
    // written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: skingen <output folder>\n");
        return 2;
    }
    // Must exist before fonts are looked up or text is drawn, as Qt's font system belongs to it.
    QGuiApplication app(argc, argv);
    g_out = QString::fromLocal8Bit(argv[1]);
    // Also makes missing parent folders and succeeds if the folder is already there, so a repeated
    // run writes over its earlier pictures.
    if (!QDir().mkpath(g_out)) {
        std::fprintf(stderr, "skingen: cannot make %s\n", argv[1]);
        return 1;
    }
    // Only a warning: the run goes on and the exit code is not affected, so a build can succeed
    // with pictures that lack their Chinese texts.
    if (QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty())
        std::fprintf(stderr,
                     "skingen: no font with Chinese characters; the Chinese pictures "
                     "will lack their texts (install fonts-wqy-microhei)\n");
    // The picture functions share nothing but the folder, the counter and the failure flag, so
    // their order does not matter.
    Strips();
    MemberList();
    StatusBar();
    TopToolBar();
    Hall();
    Chat();
    WhiteboardBar();
    DocumentBar();
    Media();
    // Looked at once everything has been tried; the messages for the single files have already
    // been printed by Save.
    if (g_failed) return 1;
    std::printf("skingen: %d pictures written\n", g_written);
    return 0;
}
