// Draws the chat's 90 face pictures (Faces/00.gif to Faces/89.gif) and the conversion
// window's working animation (cc/ani.gif) into the given program directory. Every face is a
// small animated GIF of its own: one pair of eyes and mouth per face, a face colour per row
// of ten, an extra sign, and a little animation (blinking, talking, bouncing, shaking or a
// moving sign).
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "gifwriter.h"

namespace {

constexpr int kFaceSide = 24;
// Nine rows of ten. SpecOf uses the row number both as a Mouth and as an index into kRowColours,
// which have nine entries each, so a larger count needs both to grow.
constexpr int kFaceCount = 90;
constexpr int kSpinnerSide = 32;
// Also the number of frames: the darkest dot moves on by one place in each.
constexpr int kSpinnerDots = 12;
// Pixels less covered than this are left transparent.
constexpr int kAlphaCut = 100;

const QColor kInk(0x4a, 0x2c, 0x10);
const QColor kRedInk(0xc8, 0x1e, 0x2a);
const QColor kTearBlue(0x3f, 0x9c, 0xf0);

// SpecOf casts plain numbers to these enums, so the order of the values decides which face gets
// what. Moving or inserting a value changes the existing pictures, and the divisors in SpecOf must
// match the number of values.
enum Eyes { kDots, kHappy, kWink, kRound, kSleepy, kCrossed, kHearts, kStars, kShades, kAngry };
enum Mouth { kSmile, kGrin, kFrown, kOpen, kFlat, kTongue, kWavy, kTeeth, kKiss };
enum Extra { kNone, kBlush, kTear, kSweat, kHalo, kHorns, kVein, kQuestion, kZzz, kHeart, kNote };
enum Motion { kBlink, kTalk, kBounce, kExtraMove, kShake };

// What stays the same through all frames of one face; FramePlan holds what changes from frame to
// frame.
struct FaceSpec {
    Eyes eyes;
    Mouth mouth;
    Extra extra;
    Motion motion;
    QColor top, bottom;  // the face's gradient
};

// One face colour per row of ten faces.
const QColor kRowColours[][2] = {
    {QColor(0xff, 0xe0, 0x5a), QColor(0xf5, 0xb0, 0x1c)},  // sunny
    {QColor(0xff, 0xe8, 0x80), QColor(0xf0, 0xb8, 0x30)},  // warm
    {QColor(0xb8, 0xdc, 0xff), QColor(0x6a, 0xa8, 0xe8)},  // blue
    {QColor(0xff, 0xd2, 0x6a), QColor(0xf2, 0x94, 0x26)},  // orange
    {QColor(0xe6, 0xe6, 0xe6), QColor(0xb4, 0xb4, 0xb4)},  // grey
    {QColor(0xff, 0xc4, 0xd8), QColor(0xf0, 0x88, 0xac)},  // pink
    {QColor(0xc8, 0xf0, 0x9a), QColor(0x84, 0xc8, 0x50)},  // green
    {QColor(0xff, 0xb0, 0x8a), QColor(0xe8, 0x60, 0x40)},  // red
    {QColor(0xe2, 0xc8, 0xff), QColor(0xa8, 0x84, 0xe8)},  // violet
};

// The eye shapes for which a blink is used. SpecOf gives the others a talking mouth instead.
bool CanBlink(Eyes e) {
    return e == kDots || e == kRound || e == kAngry || e == kStars || e == kHearts;
}

// Derives a face from its number alone, so each run gives the same set; i must lie from 0 to 89.
// Face 37 gets eyes 7 (kStars), mouth 3 (kOpen), extra (259 + 3) % 11 = 9 (kHeart) and motion (37
// + 3) % 5 = 0 (kBlink), in the colours of row 3.
FaceSpec SpecOf(int i) {
    FaceSpec s;
    s.eyes = static_cast<Eyes>(i % 10);
    s.mouth = static_cast<Mouth>(i / 10);
    // Steps of 7 around 11 values do not repeat within a row, so its ten faces carry ten different
    // extras. Adding the row number shifts where the next row starts.
    s.extra = static_cast<Extra>((i * 7 + i / 10) % 11);
    // Ten is a multiple of five, so without the row number each column would have the same motion
    // in every row.
    s.motion = static_cast<Motion>((i + i / 10) % 5);
    // Face 5 is an example: its motion comes out as kBlink, but its crossed eyes cannot blink, so
    // it talks.
    if (s.motion == kBlink && !CanBlink(s.eyes)) s.motion = kTalk;
    // With no sign to move, all the frames would be alike. Face 62 is such a case: extra 440 % 11
    // = 0 and motion 68 % 5 = 3, so it bounces.
    if (s.motion == kExtraMove && s.extra == kNone) s.motion = kBounce;
    s.top = kRowColours[i / 10][0];
    s.bottom = kRowColours[i / 10][1];
    return s;
}

QPen Line(const QColor& c, qreal w) {
    return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Draws up the left side from the point to the notch, then down the mirrored right side. The point
// lies r below c and the notch half of r above it. Like Star and Drop, it leaves its own pen and
// brush set, so later drawing must set both again.
void Heart(QPainter& p, QPointF c, qreal r, const QColor& colour) {
    QPainterPath h;
    h.moveTo(c.x(), c.y() + r);
    h.cubicTo(c.x() - 2.2 * r, c.y() - 0.2 * r, c.x() - 0.9 * r, c.y() - 1.6 * r, c.x(), c.y() - 0.5 * r);
    h.cubicTo(c.x() + 0.9 * r, c.y() - 1.6 * r, c.x() + 2.2 * r, c.y() - 0.2 * r, c.x(), c.y() + r);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(h);
}

void Star(QPainter& p, QPointF c, qreal r, const QColor& colour) {
    QPolygonF star;
    for (int k = 0; k < 10; ++k) {
        // Ten corners 36 degrees apart, starting straight up because y grows downwards. Even
        // corners lie on the outer radius and odd ones at 0.45 of it, which makes five points.
        const qreal a = -M_PI / 2 + k * M_PI / 5;
        const qreal rr = k % 2 ? r * 0.45 : r;
        star << QPointF(c.x() + rr * std::cos(a), c.y() + rr * std::sin(a));
    }
    p.setPen(Line(kInk, 0.6));
    p.setBrush(colour);
    p.drawPolygon(star);
}

// The position is the tip at the top, not the middle, and the drop hangs 2.6 times r below it. A
// tear with r = 1.3 is thus about 3.4 pixels tall.
void Drop(QPainter& p, QPointF tip, qreal r, const QColor& colour) {
    QPainterPath d;
    d.moveTo(tip);
    d.cubicTo(tip.x() - r * 1.2, tip.y() + r * 1.4, tip.x() - r, tip.y() + r * 2.6, tip.x(), tip.y() + r * 2.6);
    d.cubicTo(tip.x() + r, tip.y() + r * 2.6, tip.x() + r * 1.2, tip.y() + r * 1.4, tip.x(), tip.y());
    p.setPen(Line(colour.darker(140), 0.5));
    p.setBrush(colour);
    p.drawPath(d);
}

void DrawEyes(QPainter& p, Eyes eyes, bool closed) {
    // The eyes sit 3.7 pixels either side of the face's middle at x = 12. All the shapes are
    // placed from these two points except the shades, which have fixed coordinates.
    const QPointF l(8.3, 10.0), r(15.7, 10.0);
    p.setBrush(Qt::NoBrush);
    // Closed eyes look the same whatever the shape, so this comes before the choice of shape and
    // returns.
    if (closed) {
        p.setPen(Line(kInk, 1.3));
        for (QPointF e : {l, r}) p.drawLine(e + QPointF(-1.8, 0.4), e + QPointF(1.8, 0.4));
        return;
    }
    switch (eyes) {
        case kDots:
            p.setPen(Qt::NoPen);
            p.setBrush(kInk);
            for (QPointF e : {l, r}) p.drawEllipse(e, 1.4, 1.9);
            break;
        case kHappy:
            p.setPen(Line(kInk, 1.3));
            // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock.
            // From 20 over 140 degrees is the upper part of the circle, so the eye bends upwards;
            // kSleepy starts at 200 and gets the lower part.
            for (QPointF e : {l, r}) p.drawArc(QRectF(e.x() - 2, e.y() - 1, 4, 4), 20 * 16, 140 * 16);
            break;
        case kWink:
            p.setPen(Qt::NoPen);
            p.setBrush(kInk);
            p.drawEllipse(l, 1.4, 1.9);
            p.setBrush(Qt::NoBrush);
            p.setPen(Line(kInk, 1.3));
            p.drawLine(r + QPointF(-1.8, 0.2), r + QPointF(1.4, -0.8));
            p.drawLine(r + QPointF(-1.8, 0.2), r + QPointF(1.4, 1.2));
            break;
        case kRound:
            for (QPointF e : {l, r}) {
                p.setPen(Line(kInk, 0.7));
                p.setBrush(Qt::white);
                p.drawEllipse(e, 2.6, 2.9);
                p.setPen(Qt::NoPen);
                p.setBrush(kInk);
                // Painted after the white, which would hide it otherwise. Both pupils are shifted
                // the same way, so the eyes look to one side together.
                p.drawEllipse(e + QPointF(0.4, 0.5), 1.3, 1.5);
            }
            break;
        case kSleepy:
            p.setPen(Line(kInk, 1.2));
            for (QPointF e : {l, r}) p.drawArc(QRectF(e.x() - 2, e.y() - 2.5, 4, 4), 200 * 16, 140 * 16);
            break;
        case kCrossed:
            p.setPen(Line(kInk, 1.2));
            for (QPointF e : {l, r}) {
                p.drawLine(e + QPointF(-1.6, -1.6), e + QPointF(1.6, 1.6));
                p.drawLine(e + QPointF(-1.6, 1.6), e + QPointF(1.6, -1.6));
            }
            break;
        case kHearts:
            for (QPointF e : {l, r}) Heart(p, e, 2.0, kRedInk);
            break;
        case kStars:
            for (QPointF e : {l, r}) Star(p, e, 2.8, QColor(0xff, 0xf4, 0x60));
            break;
        case kShades: {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x20, 0x20, 0x28));
            p.drawRoundedRect(QRectF(4.6, 8.2, 6.6, 4.2), 1.6, 1.6);
            p.drawRoundedRect(QRectF(12.8, 8.2, 6.6, 4.2), 1.6, 1.6);
            p.setPen(Line(QColor(0x20, 0x20, 0x28), 1.0));
            p.drawLine(QPointF(11, 9.2), QPointF(13, 9.2));
            // The glints are partly transparent white and must come after the dark lenses they lie
            // on.
            p.setPen(Line(QColor(255, 255, 255, 200), 0.8));
            p.drawLine(QPointF(6.2, 9.4), QPointF(7.6, 9.4));
            p.drawLine(QPointF(14.4, 9.4), QPointF(15.8, 9.4));
            break;
        }
        case kAngry:
            p.setPen(Qt::NoPen);
            p.setBrush(kInk);
            for (QPointF e : {l, r}) p.drawEllipse(e + QPointF(0, 0.8), 1.3, 1.5);
            p.setPen(Line(kInk, 1.3));
            // The outer ends are higher than the inner ones, so the brows slope down towards the
            // nose.
            p.drawLine(l + QPointF(-2.2, -2.6), l + QPointF(1.8, -1.0));
            p.drawLine(r + QPointF(2.2, -2.6), r + QPointF(-1.8, -1.0));
            break;
    }
}

void DrawMouth(QPainter& p, Mouth mouth, bool open) {
    const QPointF c(12.0, 16.6);
    p.setBrush(Qt::NoBrush);
    // As with closed eyes, the open mouth replaces the face's own shape. A talking face therefore
    // switches between its own mouth and this oval.
    if (open) {
        p.setPen(Line(kInk, 0.8));
        p.setBrush(QColor(0x7a, 0x1c, 0x1c));
        p.drawEllipse(c + QPointF(0, 0.4), 2.4, 2.2);
        return;
    }
    switch (mouth) {
        case kSmile:
            p.setPen(Line(kInk, 1.3));
            // The lower part of an ellipse, from 200 to 340 degrees, makes the smile; kFrown takes
            // the upper part, from 30 to 150.
            p.drawArc(QRectF(c.x() - 4.5, c.y() - 4.5, 9, 6), 200 * 16, 140 * 16);
            break;
        case kGrin: {
            QPainterPath m;
            m.moveTo(c.x() - 4.8, c.y() - 1.4);
            m.lineTo(c.x() + 4.8, c.y() - 1.4);
            m.cubicTo(c.x() + 4.6, c.y() + 3.4, c.x() - 4.6, c.y() + 3.4, c.x() - 4.8, c.y() - 1.4);
            p.setPen(Line(kInk, 0.8));
            p.setBrush(QColor(0x7a, 0x1c, 0x1c));
            p.drawPath(m);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xf0, 0x70, 0x80));
            p.drawEllipse(QPointF(c.x(), c.y() + 1.5), 2.2, 0.9);
            break;
        }
        case kFrown:
            p.setPen(Line(kInk, 1.3));
            p.drawArc(QRectF(c.x() - 4, c.y() - 0.5, 8, 5), 30 * 16, 120 * 16);
            break;
        case kOpen:
            p.setPen(Line(kInk, 0.8));
            p.setBrush(QColor(0x7a, 0x1c, 0x1c));
            p.drawEllipse(c, 1.6, 2.0);
            break;
        case kFlat:
            p.setPen(Line(kInk, 1.3));
            p.drawLine(c + QPointF(-3.2, 0), c + QPointF(3.2, 0));
            break;
        case kTongue:
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xf0, 0x5a, 0x78));
            // Drawn before the lip line, so that the line covers the tongue's upper edge.
            p.drawRoundedRect(QRectF(c.x() - 0.2, c.y() - 0.4, 3.4, 4.0), 1.6, 1.6);
            p.setBrush(Qt::NoBrush);
            p.setPen(Line(kInk, 1.3));
            p.drawLine(c + QPointF(-3.8, -0.4), c + QPointF(3.8, -0.4));
            break;
        case kWavy: {
            QPainterPath w;
            // Four curves of 2.1 pixels each run from 4.2 left of the middle to 4.2 right of it.
            // Their control points lie above and below the line in turn, which makes the wave.
            w.moveTo(c.x() - 4.2, c.y());
            for (int k = 0; k < 4; ++k)
                w.quadTo(c.x() - 3.15 + 2.1 * k, c.y() + (k % 2 ? 1.4 : -1.4), c.x() - 2.1 + 2.1 * k, c.y());
            p.setPen(Line(kInk, 1.2));
            p.drawPath(w);
            break;
        }
        case kTeeth:
            p.setPen(Line(kInk, 0.8));
            p.setBrush(Qt::white);
            p.drawRoundedRect(QRectF(c.x() - 4.2, c.y() - 1.8, 8.4, 3.6), 1.4, 1.4);
            p.drawLine(QPointF(c.x() - 4.0, c.y()), QPointF(c.x() + 4.0, c.y()));
            for (qreal x : {-1.4, 1.4}) p.drawLine(QPointF(c.x() + x, c.y() - 1.6), QPointF(c.x() + x, c.y() + 1.6));
            break;
        case kKiss:
            p.setPen(Line(kRedInk, 1.2));
            // Two right-hand half rings, one above the other, form the puckered lips.
            p.drawArc(QRectF(c.x() - 1.2, c.y() - 2.2, 2.6, 2.2), -90 * 16, 180 * 16);
            p.drawArc(QRectF(c.x() - 1.2, c.y() - 0.1, 2.6, 2.2), -90 * 16, 180 * 16);
            break;
    }
}

// The sign beside the face; `t` runs from 0 to 1 over its animation.
void DrawExtra(QPainter& p, Extra extra, qreal t) {
    // Signs that move do so by adding a multiple of t to a position, size or opacity, so t = 0 is
    // the resting picture. Frames of a blinking or shaking face leave t at 0.
    switch (extra) {
        case kNone:
            break;
        case kBlush:
            p.setPen(Qt::NoPen);
            // The opacity goes from 90 to 200, so the cheeks grow redder without moving.
            p.setBrush(QColor(0xf2, 0x6a, 0x7a, 90 + static_cast<int>(110 * t)));
            p.drawEllipse(QPointF(5.6, 14.2), 2.0, 1.2);
            p.drawEllipse(QPointF(18.4, 14.2), 2.0, 1.2);
            break;
        case kTear:
            Drop(p, QPointF(7.0, 11.6 + 4.0 * t), 1.3, kTearBlue);
            break;
        case kSweat:
            Drop(p, QPointF(19.2, 2.4 + 2.0 * t), 1.4, kTearBlue);
            break;
        case kHalo:
            p.setBrush(Qt::NoBrush);
            p.setPen(Line(QColor(0xf8, 0xd8, 0x20), 1.4));
            p.drawEllipse(QPointF(12.0, 2.0 - t), 5.5, 1.5);
            break;
        case kHorns:
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xb0, 0x18, 0x28));
            p.drawPolygon(QPolygonF{{3.0, 6.0}, {2.0 - t, 0.4}, {7.0, 3.2}});
            p.drawPolygon(QPolygonF{{21.0, 6.0}, {22.0 + t, 0.4}, {17.0, 3.2}});
            break;
        case kVein: {
            p.setPen(Line(kRedInk, 1.2));
            const qreal s = 1.6 + 0.8 * t;
            const QPointF c(18.6, 4.6);
            for (int k = 0; k < 4; ++k) {
                const qreal a = M_PI / 4 + k * M_PI / 2;
                const QPointF d(std::cos(a) * s, std::sin(a) * s);
                // Four full rings sit on the diagonals around c. Their distance from it grows from
                // 1.6 to 2.4 pixels, which makes the sign throb.
                p.drawArc(QRectF(c.x() + d.x() - 1, c.y() + d.y() - 1, 2, 2), 0, 360 * 16);
            }
            break;
        }
        case kQuestion: {
            // If this font is not installed, Qt picks another and the sign's shape differs between
            // machines; kZzz depends on it in the same way.
            QFont f(QStringLiteral("DejaVu Sans"));
            f.setPixelSize(9);
            f.setBold(true);
            p.setFont(f);
            p.setPen(QColor(0x20, 0x60, 0xc8));
            p.drawText(QRectF(16.5, -1.0 - 1.5 * t, 8, 10), Qt::AlignCenter, QStringLiteral("?"));
            break;
        }
        case kZzz: {
            QFont f(QStringLiteral("DejaVu Sans"));
            f.setBold(true);
            p.setPen(QColor(0x30, 0x50, 0xa0));
            f.setPixelSize(6);
            p.setFont(f);
            p.drawText(QPointF(16.0, 7.0 - 1.5 * t), QStringLiteral("z"));
            f.setPixelSize(8);
            // The painter holds its own copy of the font, so the new size counts only once it is
            // set again.
            p.setFont(f);
            p.drawText(QPointF(18.5, 4.5 - 1.5 * t), QStringLiteral("z"));
            break;
        }
        case kHeart:
            Heart(p, QPointF(19.8, 3.6), 1.6 + 0.8 * t, QColor(0xe8, 0x20, 0x40));
            break;
        case kNote: {
            // Negative is up. Head, stem and flag share this offset, so the note moves as one
            // piece.
            const qreal y = -1.2 * t;
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x28, 0x28, 0x60));
            p.drawEllipse(QPointF(3.2, 6.0 + y), 1.4, 1.1);
            p.setPen(Line(QColor(0x28, 0x28, 0x60), 0.9));
            p.drawLine(QPointF(4.4, 6.0 + y), QPointF(4.4, 1.2 + y));
            p.drawLine(QPointF(4.4, 1.2 + y), QPointF(6.4, 2.2 + y));
            break;
        }
    }
}

// One frame's difference from the resting face: eyes shut, mouth open, a shift in pixels, a tilt
// in degrees, the sign's progress t and the showing time in hundredths of a second.
struct FramePlan {
    bool closed = false;
    bool open = false;
    qreal dx = 0, dy = 0, angle = 0;
    qreal t = 0;
    int delay = 10;
};

// The braces fill FramePlan in the order of its fields: closed, open, dx, dy, angle, t, delay.
// Reordering the fields would quietly change each plan. The picture repeats for ever, so the last
// frame must lead back into the first.
std::vector<FramePlan> PlanOf(const FaceSpec& s) {
    switch (s.motion) {
        case kBlink:
            // Open for 1.6 seconds, then shut for 0.14.
            return {{false, false, 0, 0, 0, 0, 160}, {true, false, 0, 0, 0, 0, 14}};
        case kTalk:
            return {{false, false, 0, 0, 0, 0.0, 30}, {false, true, 0, 0, 0, 1.0, 22}};
        case kBounce:
            // Up in two steps and down through the same middle position, 0.44 seconds in all. The
            // sign's t rises and falls along with the face.
            return {{false, false, 0, 0, 0, 0.0, 12},
                    {false, false, 0, -1, 0, 0.5, 10},
                    {false, false, 0, -1.6, 0, 1.0, 12},
                    {false, false, 0, -1, 0, 0.5, 10}};
        case kExtraMove:
            return {{false, false, 0, 0, 0, 0.0, 20},
                    {false, false, 0, 0, 0, 0.5, 20},
                    {false, false, 0, 0, 0, 1.0, 30}};
        case kShake:
            // Upright for 0.4 seconds, then three quick tilts of 9 degrees to alternating sides.
            return {{false, false, 0, 0, 0, 0, 40},
                    {false, false, 0, 0, -9, 0, 8},
                    {false, false, 0, 0, 9, 0, 8},
                    {false, false, 0, 0, -9, 0, 8}};
    }
    // The five motions have all returned by now. Indexed reads the first frame's size, so a new
    // motion needs a plan of at least one frame.
    return {};
}

QImage DrawFace(const FaceSpec& s, const FramePlan& f) {
    QImage img(kFaceSide, kFaceSide, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Moves the origin to the face's centre, turns, and moves it back, so a tilt turns the face
    // about (12, 12.5) and not about the picture's corner. Eyes, mouth and sign are drawn under
    // the same transform and move along.
    p.translate(12.0 + f.dx, 12.5 + f.dy);
    p.rotate(f.angle);
    p.translate(-12.0, -12.5);
    // The gradient's centre lies up and left of the face's centre, so the light seems to fall from
    // there.
    QRadialGradient g(QPointF(9.5, 8.5), 13.0);
    g.setColorAt(0, s.top);
    g.setColorAt(1, s.bottom);
    p.setPen(Line(s.bottom.darker(150), 0.9));
    p.setBrush(g);
    p.drawEllipse(QPointF(12.0, 12.5), 10.3, 10.3);
    // The sign comes last because some, such as the tear and the blush, lie on top of the face.
    DrawEyes(p, s.eyes, f.closed);
    DrawMouth(p, s.mouth, f.open);
    DrawExtra(p, s.extra, f.t);
    p.end();
    // Matte multiplies by the alpha itself, so the colours must no longer be premultiplied or they
    // would be darkened twice.
    return img.convertToFormat(QImage::Format_ARGB32);
}

// ---- colour reduction -------------------------------------------------------------------

// A covered pixel as an opaque colour over white; uncovered ones are transparent.
bool Matte(QRgb c, uint32_t& out) {
    const int a = qAlpha(c);
    // A GIF pixel is either opaque or transparent, so the soft edges must fall on one side. When
    // this returns false, out is left unset and must not be read.
    if (a < kAlphaCut) return false;
    // Mixes with white by coverage: a red value of 74 at alpha 128 gives 37 + 127 = 164. At alpha
    // 255 the colour is unchanged.
    auto over = [a](int v) { return std::clamp(v * a / 255 + (255 - a), 0, 255); };
    out = (static_cast<uint32_t>(over(qRed(c))) << 16) | (static_cast<uint32_t>(over(qGreen(c))) << 8) |
          static_cast<uint32_t>(over(qBlue(c)));
    return true;
}

// Takes one byte from a 0xRRGGBB colour: k is 0 for red, 1 for green and 2 for blue.
int Channel(uint32_t c, int k) {
    return static_cast<int>((c >> (16 - 8 * k)) & 0xFF);
}

// Median cut down to `limit` colours, weighted by use.
std::vector<uint32_t> ReducePalette(const QHash<uint32_t, int>& use, int limit) {
    struct Box {
        std::vector<std::pair<uint32_t, int>> colours;
    };
    std::vector<Box> boxes(1);
    for (auto it = use.constBegin(); it != use.constEnd(); ++it) boxes[0].colours.push_back({it.key(), it.value()});
    // A QHash has no fixed order between runs. Sorting makes the splits, and so the written bytes,
    // repeatable.
    std::sort(boxes[0].colours.begin(), boxes[0].colours.end());
    while (static_cast<int>(boxes.size()) < limit) {
        // Looks for the box and channel with the widest spread of values. The pixel counts play no
        // part here; they matter only for where the box is cut.
        int best = -1, best_range = 0, best_channel = 0;
        for (size_t b = 0; b < boxes.size(); ++b) {
            if (boxes[b].colours.size() < 2) continue;
            for (int k = 0; k < 3; ++k) {
                int lo = 255, hi = 0;
                for (auto& [c, n] : boxes[b].colours) {
                    lo = std::min(lo, Channel(c, k));
                    hi = std::max(hi, Channel(c, k));
                }
                if (hi - lo > best_range) {
                    best_range = hi - lo;
                    best = static_cast<int>(b);
                    best_channel = k;
                }
            }
        }
        // The colours in a box are distinct, so any box of two or more has some spread. Nothing
        // found means each box is down to one colour, or there are none at all.
        if (best < 0) break;
        auto& cs = boxes[best].colours;
        std::sort(cs.begin(), cs.end(), [k = best_channel](const auto& a, const auto& b) {
            return Channel(a.first, k) < Channel(b.first, k);
        });
        long total = 0;
        for (auto& e : cs) total += e.second;
        long run = 0;
        size_t cut = 1;
        // Cuts where the running count reaches half the pixels. The loop stops before the last
        // colour, so both halves keep at least one: counts 1, 1, 6 never reach half in time and
        // are cut after the second, while 5, 1, 1, 1 are cut after the first.
        for (size_t i = 0; i + 1 < cs.size(); ++i) {
            run += cs[i].second;
            cut = i + 1;
            if (run * 2 >= total) break;
        }
        Box upper;
        upper.colours.assign(cs.begin() + static_cast<ptrdiff_t>(cut), cs.end());
        // The reference cs points into boxes, so it must be finished with before the push_back
        // below, which may move all the boxes.
        cs.resize(cut);
        boxes.push_back(std::move(upper));
    }
    std::vector<uint32_t> palette;
    for (const Box& b : boxes) {
        long sum[3] = {0, 0, 0}, n = 0;
        for (auto& [c, w] : b.colours) {
            for (int k = 0; k < 3; ++k) sum[k] += static_cast<long>(Channel(c, k)) * w;
            n += w;
        }
        // Only the starting box can be empty, when no pixel is covered; skipping it avoids a
        // division by zero.
        if (n == 0) continue;
        palette.push_back((static_cast<uint32_t>(sum[0] / n) << 16) | (static_cast<uint32_t>(sum[1] / n) << 8) |
                          static_cast<uint32_t>(sum[2] / n));
    }
    return palette;
}

// Finds the entry with the smallest squared distance in red, green and blue; on a tie the lower
// index wins. Entries before `first` are not considered, which lets the caller keep the
// transparent one out.
int Nearest(const std::vector<uint32_t>& palette, size_t first, uint32_t c) {
    int best = static_cast<int>(first);
    long best_d = -1;
    for (size_t i = first; i < palette.size(); ++i) {
        long d = 0;
        for (int k = 0; k < 3; ++k) {
            const long e = Channel(palette[i], k) - Channel(c, k);
            d += e * e;
        }
        if (best_d < 0 || d < best_d) {
            best_d = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// Index 0 is the transparent entry (white, also the background); the colours follow.
gifw::Picture Indexed(const std::vector<QImage>& frames, const std::vector<int>& delays, int disposal) {
    // The first pass counts the colours of all frames together, because they share one palette.
    // The second pass, further down, turns the pixels into indices.
    QHash<uint32_t, int> use;
    for (const QImage& f : frames)
        for (int y = 0; y < f.height(); ++y)
            for (int x = 0; x < f.width(); ++x) {
                uint32_t c;
                if (Matte(f.pixel(x, y), c)) use[c] += 1;
            }
    std::vector<uint32_t> palette = {0xFFFFFF};
    std::vector<uint32_t> colours;
    // An index is one byte and entry 0 is taken, which leaves 255 for real colours. Up to that
    // many are kept exactly, sorted so the order does not depend on the hash.
    if (use.size() <= 255) {
        for (auto it = use.constBegin(); it != use.constEnd(); ++it) colours.push_back(it.key());
        std::sort(colours.begin(), colours.end());
    } else {
        colours = ReducePalette(use, 255);
    }
    palette.insert(palette.end(), colours.begin(), colours.end());
    // Remembers the entry found for each colour, so the palette is searched once per distinct
    // colour and not once per pixel.
    QHash<uint32_t, int> index;
    gifw::Picture pic;
    pic.width = frames.front().width();
    pic.height = frames.front().height();
    pic.palette = palette;
    pic.background = 0;
    // In the GIF's repeat block, zero means repeat without end.
    pic.loops = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        const QImage& f = frames[k];
        gifw::Frame g;
        g.width = f.width();
        g.height = f.height();
        g.delay = delays[k];
        g.disposal = disposal;
        g.transparent = 0;
        g.indices.resize(static_cast<size_t>(g.width) * g.height);
        for (int y = 0; y < f.height(); ++y)
            for (int x = 0; x < f.width(); ++x) {
                uint32_t c;
                int i = 0;
                if (Matte(f.pixel(x, y), c)) {
                    auto it = index.constFind(c);
                    // The search starts at entry 1, so a covered white pixel gets a visible colour
                    // and never turns transparent.
                    if (it == index.constEnd()) it = index.insert(c, Nearest(palette, 1, c));
                    i = it.value();
                }
                g.indices[static_cast<size_t>(y) * g.width + x] = static_cast<uint8_t>(i);
            }
        pic.frames.push_back(std::move(g));
    }
    return pic;
}

bool Write(const QString& path, const gifw::Picture& pic) {
    const std::vector<uint8_t> bytes = gifw::Encode(pic);
    QFile file(path);
    // A short write counts as a failure too. If the file cannot be opened, the write is not tried.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size())) {
        std::fprintf(stderr, "facegen: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

bool WriteFace(const QString& folder, int i) {
    const FaceSpec spec = SpecOf(i);
    std::vector<QImage> frames;
    std::vector<int> delays;
    // The two lists grow together: Indexed takes the delay of frame k from delays[k].
    for (const FramePlan& f : PlanOf(spec)) {
        frames.push_back(DrawFace(spec, f));
        delays.push_back(f.delay);
    }
    // Each frame is whole; the next one replaces it.
    return Write(QStringLiteral("%1/%2.gif").arg(folder).arg(i, 2, 10, QLatin1Char('0')),
                 Indexed(frames, delays, 2));
}

// A ring of dots whose darkest dot runs round; every frame covers the same pixels, so each
// frame simply paints over the last.
bool WriteSpinner(const QString& folder) {
    std::vector<QImage> frames;
    std::vector<int> delays;
    const QPointF c(kSpinnerSide / 2.0, kSpinnerSide / 2.0);
    for (int k = 0; k < kSpinnerDots; ++k) {
        QImage img(kSpinnerSide, kSpinnerSide, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        for (int j = 0; j < kSpinnerDots; ++j) {
            // How many steps ago the dark head stood on dot j. Adding the number of dots keeps the
            // value from going negative: in frame 2, dot 11 gives (2 - 11 + 12) % 12 = 3.
            const int age = (k - j + kSpinnerDots) % kSpinnerDots;
            const qreal a = -M_PI / 2 + j * 2 * M_PI / kSpinnerDots;
            // The tail fades over seven steps; dots of age 7 to 11 all have the lightest colour.
            const qreal fade = std::min(1.0, age / 7.0);
            QColor dot = QColor::fromRgbF(0.16 + 0.66 * fade, 0.42 + 0.44 * fade, 0.78 + 0.16 * fade);
            p.setBrush(dot);
            p.drawEllipse(c + QPointF(std::cos(a) * 11.5, std::sin(a) * 11.5), 2.7, 2.7);
        }
        p.end();
        frames.push_back(img.convertToFormat(QImage::Format_ARGB32));
        // Twelve frames of 0.08 seconds make one turn in just under a second.
        delays.push_back(8);
    }
    return Write(folder + QStringLiteral("/ani.gif"), Indexed(frames, delays, 1));
}

}  // namespace

int main(int argc, char** argv) {
    // Made before the count is checked, so that options meant for Qt are already taken out of
    // argc.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: facegen <program directory>\n");
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    const QString faces = root + QStringLiteral("/Faces");
    const QString cc = root + QStringLiteral("/cc");
    if (!QDir().mkpath(faces) || !QDir().mkpath(cc)) {
        std::fprintf(stderr, "facegen: cannot make the folders under %s\n", argv[1]);
        return 1;
    }
    bool ok = true;
    // The call stands before ok so that it is always made; the other way round, one failed face
    // would skip all the later ones.
    for (int i = 0; i < kFaceCount; ++i) ok = WriteFace(faces, i) && ok;
    ok = WriteSpinner(cc) && ok;
    return ok ? 0 : 1;
}
