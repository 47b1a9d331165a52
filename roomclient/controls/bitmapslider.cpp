/*
 * Draws a horizontal slider from bitmaps and turns mouse and keyboard input into a position. The
 * conversion between pixels and values is left to SliderScale, which Scale fills afresh from the
 * current fields, so painting, dragging and keys work from the same numbers. The parent hears of
 * changes made by the user through Post: a moving message during a drag, a released message when
 * the left button goes up or a slider key is handled.
 */
#include "roomclient/controls/bitmapslider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <utility>

#include "platform/qt/uipost.h"
#include "roomclient/controlid.h"
#include "roomclient/controls/memdc.h"
#include "roomclient/roommessages.h"

// Makes every pixel of the top left pixel's colour transparent. Returns a null image when the path
// is empty or the file does not load as a BMP.
QImage LoadKeyedBitmap(const QString& path) {
    QImage picture;
    if (path.isEmpty() || !picture.load(path, "BMP") || picture.isNull()) return QImage();
    QImage out = picture.convertToFormat(QImage::Format_ARGB32);
    // Alpha is forced to opaque here and in the comparison, so only the colour decides.
    const QRgb key = out.pixel(0, 0) | 0xFF000000u;
    for (int y = 0; y < out.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if ((line[x] | 0xFF000000u) == key) line[x] = 0;
    }
    // Converted only after the comparison, since premultiplying can alter the colours being
    // compared.
    return out.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

CBitmapSlider::CBitmapSlider(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // The slider paints every pixel it owns itself; what lies behind shows through.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

CBitmapSlider::~CBitmapSlider() = default;

namespace {

// Loads a picture and its optional second one into the pair; both stay null unless both load.
bool LoadPair(const QString& first, const QString& second, QImage& a, QImage& b) {
    a = QImage();
    b = QImage();
    // Both pictures load into locals first, so a failure of the second does not leave the first in
    // place alone.
    QImage one = LoadKeyedBitmap(first);
    if (one.isNull()) return false;
    QImage two;
    if (!second.isEmpty()) {
        two = LoadKeyedBitmap(second);
        if (two.isNull()) return false;
    }
    a = std::move(one);
    b = std::move(two);
    return true;
}

}  // namespace

// An empty channel path removes the pictures but keeps the widget's size. When loading fails the
// old pictures are gone too, and the size stays.
bool CBitmapSlider::SetChannelBitmaps(const QString& channel, const QString& active) {
    update();
    if (channel.isEmpty()) {
        channel_ = channel_active_ = QImage();
        return true;
    }
    if (!LoadPair(channel, active, channel_, channel_active_)) return false;
    channel_width_ = channel_.width();
    channel_height_ = channel_.height();
    ever_had_channel_ = true;
    resize(channel_width_, channel_height_);
    return true;
}

bool CBitmapSlider::SetThumbBitmaps(const QString& thumb, const QString& active) {
    update();
    if (thumb.isEmpty()) {
        thumb_ = thumb_active_ = QImage();
        return true;
    }
    if (!LoadPair(thumb, active, thumb_, thumb_active_)) return false;
    thumb_width_ = thumb_.width();
    thumb_height_ = thumb_.height();
    // Without a channel picture the widget's present size stands in for the channel's.
    if (channel_.isNull()) {
        channel_width_ = width();
        channel_height_ = height();
    }
    return true;
}

// Leaves the position alone; call SetPos afterwards to bring it into the new range.
void CBitmapSlider::SetRange(int32_t minimum, int32_t maximum) {
    minimum_ = minimum;
    maximum_ = maximum;
    update();
}

void CBitmapSlider::SetMargins(int left, int top, int right, int bottom) {
    left_margin_ = left;
    top_margin_ = top;
    right_margin_ = right;
    bottom_margin_ = bottom;
    update();
}

// Posts no message, so the parent can set the position without hearing its own change back.
void CBitmapSlider::SetPos(int32_t position) {
    position_ = Scale().Clamp(position);
    update();
}

SliderScale CBitmapSlider::Scale() const {
    SliderScale s;
    s.minimum = minimum_;
    s.maximum = maximum_;
    s.page = page_;
    s.width = width();
    s.thumb_width = thumb_width_;
    s.left_margin = left_margin_;
    s.right_margin = right_margin_;
    return s;
}

void CBitmapSlider::paintEvent(QPaintEvent*) {
    QPainter target(this);
    CMemDC dc(target, rect(), ever_had_channel_);
    QPainter& p = dc.painter();
    if (!ever_had_channel_) p.fillRect(rect(), palette().color(QPalette::Window));
    const int c = SliderValueToPos(position_);
    if (!channel_.isNull()) {
        if (!channel_active_.isNull()) {
            // The active picture covers the part left of the thumb's centre. With a 100-pixel
            // channel and c = 30 it fills columns 0 to 29 and the plain one 30 to 99. The clamp
            // keeps both widths from going negative.
            const int split = std::clamp(c, 0, channel_.width());
            p.drawImage(QPoint(split, 0), channel_, QRect(split, 0, channel_.width() - split, channel_.height()));
            p.drawImage(QPoint(0, 0), channel_active_, QRect(0, 0, split, channel_active_.height()));
        } else {
            p.drawImage(QPoint(0, 0), channel_);
        }
    }
    if (!thumb_.isNull()) {
        const QImage& face = dragging_ && !thumb_active_.isNull() ? thumb_active_ : thumb_;
        // c is the thumb's centre: at c = 30 a thumb 11 pixels wide starts at 25.
        p.drawImage(QPoint(c - thumb_width_ / 2, top_margin_), face);
    }
}

void CBitmapSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    dragging_ = true;
    const int x = event->position().toPoint().x();
    // Taken once per press and before DragTo, which subtracts it from every mouse position of this
    // drag.
    drag_offset_ = Scale().DragOffset(x, position_);
    DragTo(x);
    update();
    QWidget::mousePressEvent(event);
}

void CBitmapSlider::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) DragTo(event->position().toPoint().x());
    QWidget::mouseMoveEvent(event);
}

// Posts the released message even when the thumb did not move, so a plain click also ends with
// one.
void CBitmapSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    dragging_ = false;
    update();
    Post(WM_SLIDER_RELEASED);
    QWidget::mouseReleaseEvent(event);
}

void CBitmapSlider::DragTo(int x) {
    const SliderScale s = Scale();
    const int p = s.ClampCentre(x - drag_offset_);
    // Compares pixels, not values. Where many values share a pixel, a press without movement would
    // otherwise round the position, perhaps 503 to 500, and report a move that nobody made.
    if (p == s.ValueToPos(position_)) return;
    position_ = s.Clamp(s.PosToValue(p));
    update();
    Post(WM_SLIDER_MOVING);
}

void CBitmapSlider::keyPressEvent(QKeyEvent* event) {
    SliderKey key;
    switch (event->key()) {
        case Qt::Key_PageUp:
            key = SliderKey::kPageUp;
            break;
        case Qt::Key_PageDown:
            key = SliderKey::kPageDown;
            break;
        case Qt::Key_End:
            key = SliderKey::kEnd;
            break;
        case Qt::Key_Home:
            key = SliderKey::kHome;
            break;
        case Qt::Key_Left:
            key = SliderKey::kLeft;
            break;
        case Qt::Key_Up:
            key = SliderKey::kUp;
            break;
        case Qt::Key_Right:
            key = SliderKey::kRight;
            break;
        case Qt::Key_Down:
            key = SliderKey::kDown;
            break;
        default:
            QWidget::keyPressEvent(event);
            return;
    }
    // Goes through SetPos, so the result is clamped. The released message follows even if the
    // position was already at its end, and no moving message is sent for keys.
    SetPos(SliderKeyPosition(Scale(), key, position_));
    Post(WM_SLIDER_RELEASED);
    event->accept();
}

void CBitmapSlider::focusInEvent(QFocusEvent* event) {
    update();
    QWidget::focusInEvent(event);
}

void CBitmapSlider::focusOutEvent(QFocusEvent* event) {
    update();
    QWidget::focusOutEvent(event);
}

// Sends the current position_ along with the control's id, so callers must update the position
// before they post.
void CBitmapSlider::Post(int message) {
    PostToUi(parentWidget(), message, ControlId(this), position_);
}
