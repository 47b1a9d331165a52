/*
 * Shows a picture in a widget and swaps it for the leave, enter or down picture as the mouse
 * events pass through the state object. The state answers with a face or nothing, Show turns a
 * face into the current picture, and PictureChanged rebuilds the painted copy. Painting reads just
 * that copy, so a change to the picture or its transparency has to go through PictureChanged.
 */
#include "dirclient/controls/ximage.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include "dirclient/controls/keycolour.h"

namespace {
// The picture control's own transparent colour until one is fixed: its bottom-left pixel.
constexpr uint8_t kAutoTransparentCorner = 1;

std::optional<QRgb> CornerColour(const QImage& picture, uint8_t corner) {
    auto pixel = TransparentCornerPixel(corner, picture.width(), picture.height());
    if (!pixel) return std::nullopt;
    return picture.pixel(pixel->first, pixel->second);
}
}  // namespace

TXImage::TXImage(QWidget* parent) : QWidget(parent) {}

void TXImage::SetPicture(const QImage& picture) {
    picture_ = picture;
    // A colour fixed from the previous picture need not occur in the new one, so the choice falls
    // back to the automatic corner.
    fixed_transparent_.reset();
    PictureChanged();
}

void TXImage::SetStretch(bool stretch) {
    stretch_ = stretch;
    update();
}

void TXImage::SetAutoSize(bool auto_size) {
    auto_size_ = auto_size;
    PictureChanged();
}

void TXImage::SetTransparent(bool transparent) {
    transparent_ = transparent;
    PictureChanged();
}

std::optional<QRgb> TXImage::TransparentColor() const {
    if (fixed_transparent_) return fixed_transparent_;
    return CornerColour(picture_, kAutoTransparentCorner);
}

void TXImage::PictureChanged() {
    // No key leaves the picture as it is, which covers both transparency switched off and an empty
    // picture.
    auto key = transparent_ ? TransparentColor() : std::nullopt;
    drawn_ = key ? WithKeyTransparent(picture_, *key) : picture_;
    if (auto_size_ && !picture_.isNull()) resize(picture_.size());
    updateGeometry();
    update();
}

bool TXImage::SetTransparentCorner(uint8_t corner) {
    transparent_corner_ = corner;
    // The colour is stored, not the position, so later repaints keep it until another picture is
    // shown.
    fixed_transparent_ = CornerColour(picture_, corner).value_or(qRgb(0, 0, 0));
    PictureChanged();
    return true;
}

void TXImage::ShowStatePicture(bool down) { Show(state_.StateFace(down)); }

void TXImage::Show(std::optional<XImageFace> face) {
    if (!face) return;
    switch (*face) {
        case XImageFace::kLeave: picture_ = leave_picture_; break;
        case XImageFace::kEnter: picture_ = enter_picture_; break;
        case XImageFace::kDown: picture_ = down_picture_; break;
    }
    fixed_transparent_.reset();
    // The remembered corner is read again from the new face, as the three pictures may differ in
    // background. SetTransparentCorner ends in PictureChanged itself, so both branches rebuild the
    // painted copy once.
    if (transparent_)
        SetTransparentCorner(transparent_corner_);
    else
        PictureChanged();
}

void TXImage::SetXDowned(bool down) { Show(state_.SetDowned(down)); }

QSize TXImage::sizeHint() const {
    return picture_.isNull() ? QWidget::sizeHint() : picture_.size();
}

void TXImage::paintEvent(QPaintEvent*) {
    if (drawn_.isNull()) return;
    QPainter painter(this);
    if (stretch_)
        painter.drawImage(rect(), drawn_);
    else
        painter.drawImage(QPoint(0, 0), drawn_);
}

// The owner's handlers may close the window that holds the control: each runs from a copy
// (the control's own may be gone when it returns), and nothing of the control is touched once
// one of them has deleted it.
bool TXImage::Fire(const std::function<void(TXImage*)>& event) {
    if (!event) return true;
    QPointer<TXImage> self(this);
    auto handler = event;
    handler(this);
    return !self.isNull();
}

void TXImage::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    // The handler runs before the state changes, so MouseIn still gives the old answer inside it.
    if (Fire(OnMouseEnter)) Show(state_.MouseEnter());
}

void TXImage::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (Fire(OnMouseLeave)) Show(state_.MouseLeave());
}

void TXImage::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton) clicked_ = true;
    Show(state_.ButtonDown());
}

void TXImage::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton && clicked_) {
        // Cleared before the handler runs, so a nested release cannot fire a second click. A
        // release outside the control fires none but still restores the face below.
        clicked_ = false;
        if (rect().contains(event->position().toPoint()) && !Fire(OnClick)) return;
    }
    Show(state_.ButtonUp());
}
