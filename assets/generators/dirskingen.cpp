// Draws the directory client's pictures (the resource folder of the program directory): the
// main window's header and image buttons, and the login button in the three languages. Each
// button has three pictures: normal, under the mouse, pressed.
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <functional>

namespace {

// Set once in main before the first picture is drawn; Save puts it and a slash in front of each
// file name.
QString g_out;
int g_written = 0;
// A failed save does not stop the run. The remaining pictures are still tried, and main turns this
// flag into exit code 1 at the end.
bool g_failed = false;

// The format is given outright, so the name's ending does not choose it. Only pictures that were
// really saved are counted.
void Save(const QImage& img, const char* name) {
    if (!img.save(g_out + "/" + name, "BMP")) {
        std::fprintf(stderr, "dirskingen: cannot write %s\n", name);
        g_failed = true;
        return;
    }
    ++g_written;
}

// state 0 normal, 1 under the mouse, 2 pressed.
QColor Face(int state) {
    // Button asks for states 1 and 2 only, since its normal picture has no face or frame. The
    // colour for state 0 equals the background fill there.
    return state == 0 ? QColor(224, 223, 228) : state == 1 ? QColor(205, 220, 245)
                                                           : QColor(170, 190, 225);
}

using Glyph = std::function<void(QPainter&, const QRectF&)>;

// A small square button: its face in the top-left pixel's colour (the transparent one), a
// rounded frame and a glyph.
void Button(const char* stem, int size, const Glyph& glyph) {
    for (int state = 0; state < 3; ++state) {
        QImage img(size, size, QImage::Format_RGB32);
        // The frame starts more than a pixel in from the edge, so the top-left pixel keeps this
        // fill in all three pictures.
        img.fill(QColor(224, 223, 228));
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        // The half pixel puts a one-pixel pen squarely on a pixel row, so the straight sides stay
        // sharp under antialiasing. For size 24 the frame runs from 1.5 to 22.5 and the glyph gets
        // the 11-pixel square from 6.5 to 17.5; for size 30 that square is 17 pixels wide.
        QRectF r(1.5, 1.5, size - 3, size - 3);
        if (state) {
            p.setPen(QColor(90, 110, 160));
            p.setBrush(Face(state));
            p.drawRoundedRect(r, 4, 4);
        }
        p.setPen(QPen(QColor(40, 60, 110), 2));
        p.setBrush(Qt::NoBrush);
        glyph(p, r.adjusted(5, 5, -5, -5));
        p.end();
        // File numbers start at 1, so "help" gives help1.bmp to help3.bmp. The temporary byte
        // array lives until the call returns, which keeps the pointer valid inside Save.
        Save(img, QString("%1%2.bmp").arg(stem).arg(state + 1).toLatin1().constData());
    }
}

// The names are indexed by state, so they must come in the order normal, under the mouse, pressed.
// Unlike Button, this one draws a face in the normal state too.
void TextButton(const char* const names[3], const QString& text) {
    for (int state = 0; state < 3; ++state) {
        QImage img(90, 28, QImage::Format_RGB32);
        img.fill(QColor(224, 223, 228));
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QColor(60, 80, 140));
        p.setBrush(state == 0 ? QColor(90, 130, 200) : state == 1 ? QColor(110, 150, 220)
                                                                  : QColor(70, 105, 170));
        p.drawRoundedRect(QRectF(1.5, 1.5, 87, 25), 6, 6);
        QFont f = p.font();
        // A size in pixels keeps the text the same height whatever the screen's resolution.
        f.setPixelSize(14);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(img.rect(), Qt::AlignCenter, text);
        p.end();
        Save(img, names[state]);
    }
}

void Header() {
    QImage left(120, 36, QImage::Format_RGB32);
    left.fill(QColor(60, 95, 160));
    {
        // The inner block destroys the painter, and so finishes the drawing, before the image is
        // saved.
        QPainter p(&left);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(240, 200, 80));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(8, 8, 20, 20));
        QFont f = p.font();
        f.setPixelSize(13);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRect(34, 0, 86, 36), Qt::AlignVCenter | Qt::AlignLeft, "Meeting");
    }
    Save(left, "top_left.bmp");
    QImage right(16, 36, QImage::Format_RGB32);
    // Same colour and height as the left picture, so no seam shows where the two meet.
    right.fill(QColor(60, 95, 160));
    Save(right, "top_right.bmp");
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before the application object exists, so the usage message needs no display
    // platform.
    if (argc != 2) {
        std::fprintf(stderr, "usage: dirskingen <output folder>\n");
        return 2;
    }
    // Qt needs this object before fonts can be used, even when drawing into an image.
    QGuiApplication app(argc, argv);
    g_out = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(g_out)) {
        std::fprintf(stderr, "dirskingen: cannot make %s\n", argv[1]);
        return 1;
    }
    Header();
    Button("help", 24, [](QPainter& p, const QRectF& r) {
        QFont f = p.font();
        // The glyph square is 11 pixels high here, which gives a 13-pixel font; the text box is
        // widened by 3 on each side to hold it.
        f.setPixelSize(int(r.height()) + 2);
        f.setBold(true);
        p.setFont(f);
        p.drawText(r.adjusted(-3, -3, 3, 3), Qt::AlignCenter, "?");
    });
    Button("chgpwd", 24, [](QPainter& p, const QRectF& r) {
        p.drawEllipse(QRectF(r.left(), r.top(), r.width() / 2, r.height() / 2));
        p.drawLine(r.center(), r.bottomRight());
        p.drawLine(QPointF(r.right() - 3, r.bottom() - 3), QPointF(r.right(), r.bottom() - 6));
    });
    Button("setup", 24, [](QPainter& p, const QRectF& r) {
        p.drawEllipse(r.center(), r.width() / 4, r.height() / 4);
        for (int i = 0; i < 8; ++i) {
            // Each turn starts from the saved, unrotated state; otherwise the angles would add up
            // and the eight teeth would not sit 45 degrees apart.
            p.save();
            p.translate(r.center());
            p.rotate(45 * i);
            p.drawLine(QPointF(0, r.height() / 3), QPointF(0, r.height() / 2));
            p.restore();
        }
    });
    Button("search", 24, [](QPainter& p, const QRectF& r) {
        p.drawEllipse(QRectF(r.left(), r.top(), r.width() * 0.65, r.height() * 0.65));
        // The lens rim crosses the diagonal at about 0.555 of the side, so a handle starting at
        // 0.6 still touches it through the width of the pen.
        p.drawLine(QPointF(r.left() + r.width() * 0.6, r.top() + r.height() * 0.6),
                   r.bottomRight());
    });
    Button("struct", 30, [](QPainter& p, const QRectF& r) {
        QRectF top(r.center().x() - 3, r.top(), 6, 5);
        p.drawRect(top);
        p.drawRect(QRectF(r.left(), r.bottom() - 5, 6, 5));
        p.drawRect(QRectF(r.right() - 6, r.bottom() - 5, 6, 5));
        p.drawLine(QPointF(r.center().x(), r.top() + 5), QPointF(r.center().x(), r.center().y()));
        // The bar ends 3 pixels in from each side, above the middle of the two 6-pixel lower
        // boxes, so the drop lines land on their centres.
        p.drawLine(QPointF(r.left() + 3, r.center().y()), QPointF(r.right() - 3, r.center().y()));
        p.drawLine(QPointF(r.left() + 3, r.center().y()), QPointF(r.left() + 3, r.bottom() - 5));
        p.drawLine(QPointF(r.right() - 3, r.center().y()), QPointF(r.right() - 3, r.bottom() - 5));
    });
    Button("meet", 30, [](QPainter& p, const QRectF& r) {
        p.drawRoundedRect(r.adjusted(0, 3, 0, -3), 2, 2);
        p.drawLine(QPointF(r.left() + 4, r.center().y()), QPointF(r.right() - 4, r.center().y()));
    });
    Button("admin", 30, [](QPainter& p, const QRectF& r) {
        QPainterPath shield;
        shield.moveTo(r.center().x(), r.top());
        shield.lineTo(r.right(), r.top() + 4);
        shield.quadTo(r.right(), r.bottom() - 4, r.center().x(), r.bottom());
        shield.quadTo(r.left(), r.bottom() - 4, r.left(), r.top() + 4);
        shield.closeSubpath();
        p.drawPath(shield);
    });
    static const char* const kZh[] = {"login_1.bmp", "login_2.bmp", "login_3.bmp"};
    static const char* const kTw[] = {"login_tt_1.bmp", "login_tt_2.bmp", "login_tt_3.bmp"};
    static const char* const kEn[] = {"login_en_1.bmp", "login_en_2.bmp", "login_en_3.bmp"};
    TextButton(kZh, QString::fromUtf8("登录"));
    TextButton(kTw, QString::fromUtf8("登入"));
    TextButton(kEn, "Log in");
    // With no failure the count is 32: 2 for the header, 21 for the seven image buttons and 9 for
    // the logins.
    if (g_failed) return 1;
    std::printf("dirskingen: %d pictures written\n", g_written);
    return 0;
}
