/*
 * Loads a picture, composes it in memory_ and paints the widget from there. A load first empties
 * the control, then keeps either one still image or a list of decoded GIF frames with a clock, and
 * Finish creates memory_ and marks the control ready. Draw must follow a load: it renders the
 * still image, or starts the clock and timer. From then on each tick either shows a frame or
 * disposes of one, changing memory_ and asking for a repaint. The tooltip runs on its own timer,
 * apart from the animation.
 */
#include "roomclient/controls/pictureex.h"

#include <QCursor>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>
#include <QToolTip>
#include <span>

#include "platform/qt/uipost.h"
#include "roomclient/controlid.h"
#include "roomclient/qtcolour.h"
#include "roomclient/roommessages.h"

namespace {

std::span<const uint8_t> Bytes(const QByteArray& data) {
    return {reinterpret_cast<const uint8_t*>(data.constData()), static_cast<size_t>(data.size())};
}

QImage DecodeGif(const QByteArray& data) {
    return QImage::fromData(data, "GIF");
}

}  // namespace

CPictureEx::CPictureEx(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    tip_timer_.setSingleShot(true);
    tip_timer_.setInterval(kPictureTipDelayMs);
    connect(&tip_timer_, &QTimer::timeout, this, &CPictureEx::ShowTip);
}

CPictureEx::~CPictureEx() {
    UnLoad();
}

bool CPictureEx::LoadPicture(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        UnLoad();
        return false;
    }
    if (file.size() > kMaxPictureFileBytes) {
        UnLoad();
        return false;
    }
    QByteArray data = file.readAll();
    // A short read is refused, so a truncated picture never reaches the decoder.
    if (data.size() != file.size()) {
        UnLoad();
        return false;
    }
    return Load(data);
}

bool CPictureEx::Load(const QByteArray& data) {
    // Everything from the previous picture goes first, so a failed load leaves an empty control
    // and not the old picture.
    UnLoad();
    const std::span<const uint8_t> bytes = Bytes(data);
    if (!IsGifData(bytes)) {
        still_ = QImage::fromData(data);
        if (still_.isNull()) return false;
        width_ = still_.width();
        height_ = still_.height();
        return Finish();
    }

    GifLayout layout;
    if (!ParseGifLayout(bytes, layout) || layout.frames.empty()) {
        UnLoad();
        return false;
    }
    is_gif_ = true;
    width_ = layout.width;
    height_ = layout.height;
    // The GIF's stated size is checked before any frame is decoded; Finish repeats the check for
    // the other formats.
    if (width_ <= 0 || height_ <= 0 || width_ > kMaxPictureSide || height_ > kMaxPictureSide) {
        UnLoad();
        return false;
    }
    if (layout.has_background)
        background = MakeColorRef(layout.background[0], layout.background[1], layout.background[2]);

    // A single picture goes into still_ and leaves frames_ empty, which is how Draw tells it from
    // an animation.
    if (layout.frames.size() == 1 || first_frame_only) {
        still_ = DecodeGif(data);
        if (still_.isNull()) {
            UnLoad();
            return false;
        }
        return Finish();
    }
    std::vector<GifFrameBlock> blocks;
    for (const GifFrameBlock& block : layout.frames) {
        // Each frame is wrapped as a GIF of its own, so the image decoder returns just that
        // frame's pixels and the composing is left to ShowFrame and Dispose.
        std::vector<uint8_t> one = StandaloneGifFrame(bytes, layout, block);
        if (one.empty()) continue;
        QImage image = DecodeGif(QByteArray(reinterpret_cast<const char*>(one.data()),
                                            static_cast<qsizetype>(one.size())));
        if (image.isNull()) continue;
        frames_.push_back(Frame{image.convertToFormat(QImage::Format_ARGB32_Premultiplied), block});
        // Blocks are kept only for frames that decoded, so the frame numbers of the clock match
        // the indexes of frames_.
        blocks.push_back(block);
    }
    if (frames_.empty()) {
        UnLoad();
        return false;
    }
    clock_ = GifClock(std::move(blocks));
    return Finish();
}

bool CPictureEx::Finish() {
    if (width_ <= 0 || height_ <= 0 || width_ > kMaxPictureSide || height_ > kMaxPictureSide) {
        UnLoad();
        return false;
    }
    if (!stretch) resize(width_, height_);
    memory_ = QImage(width_, height_, QImage::Format_RGB32);
    if (memory_.isNull()) {
        UnLoad();
        return false;
    }
    // A fresh picture shows the background until frames cover it.
    memory_.fill(ToQColor(background));
    ready_ = true;
    return true;
}

bool CPictureEx::Draw() {
    if (!ready_) return false;
    if (is_gif_ && frames_.size() > 1) {
        animating_ = true;
        GifClock::Step step = clock_.Start();
        Dispose(frames_[step.frame], step.disposal, false);
        timer_.start(step.interval_ms, this);
        return false;
    }
    if (still_.isNull()) return false;
    {
        QPainter p(&memory_);
        // The inner scope ends the painter before repaint, which paints from memory_ at once.
        p.drawImage(QRect(0, 0, width_, height_), still_);
    }
    repaint();
    return true;
}

// The frames and memory_ stay, so the last composed picture remains visible and Draw can start the
// animation again.
void CPictureEx::Stop() {
    animating_ = false;
    timer_.stop();
}

void CPictureEx::UnLoad() {
    // The timer stops before the frames go, so no tick can meet a half-cleared control.
    Stop();
    still_ = QImage();
    frames_.clear();
    clock_ = GifClock();
    memory_ = QImage();
    saved_ = QImage();
    saved_rect_ = QRect();
    width_ = height_ = 0;
    background = MakeColorRef(255, 255, 255);
    is_gif_ = false;
    ready_ = false;
    SetToolTipText(nullptr);
}

void CPictureEx::OnTimer() {
    if (!animating_ || frames_.empty()) return;
    GifClock::Step step = clock_.Tick();
    const Frame& f = frames_[step.frame];
    if (step.kind == GifClock::kShow) {
        ShowFrame(f);
        timer_.start(step.interval_ms, this);
    } else {
        // The timer is not restarted here; a QBasicTimer repeats, so the next tick comes after the
        // interval last set.
        Dispose(f, step.disposal, step.wrapped);
    }
}

void CPictureEx::ShowFrame(const Frame& f) {
    const QRect r(f.block.left, f.block.top, f.block.width, f.block.height);
    // The area is saved before the frame is drawn over it; afterwards there would be nothing left
    // to restore.
    if (f.block.disposal == 3) {
        saved_ = memory_.copy(r);
        saved_rect_ = r;
    }
    {
        QPainter p(&memory_);
        // Drawn with blending, so transparent pixels of the frame let the earlier frames show
        // through.
        p.drawImage(r.topLeft(), f.image);
    }
    update();
}

void CPictureEx::Dispose(const Frame& f, int disposal, bool wrapped) {
    {
        QPainter p(&memory_);
        const QRect r(f.block.left, f.block.top, f.block.width, f.block.height);
        if (disposal == 2) {
            p.fillRect(r, ToQColor(background));
        } else if (disposal == 3 && !saved_.isNull()) {
            // Source mode replaces the pixels outright instead of blending the saved area over the
            // frame.
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.drawImage(saved_rect_.topLeft(), saved_);
            // Dropping the copy makes sure it is restored once only.
            saved_ = QImage();
        }
        // When the animation starts over, the whole picture is cleared, whatever the last frame's
        // own disposal did.
        if (wrapped) p.fillRect(memory_.rect(), ToQColor(background));
    }
    update();
}

void CPictureEx::paintEvent(QPaintEvent*) {
    if (!ready_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (stretch)
        p.drawImage(rect(), memory_);
    else
        p.drawImage(QPoint(0, 0), memory_);
}

void CPictureEx::timerEvent(QTimerEvent* event) {
    if (event->timerId() == timer_.timerId())
        OnTimer();
    else
        QWidget::timerEvent(event);
}

void CPictureEx::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        PostToUi(parentWidget(), WM_PICTURE_CLICKED, reinterpret_cast<intptr_t>(this),
                 ControlId(this));
    QWidget::mousePressEvent(event);
}

bool CPictureEx::SetToolTipText(const QString* text) {
    if (!text) {
        has_tip_ = false;
        tip_.clear();
        tip_timer_.stop();
        return true;
    }
    tip_ = text->left(kMaxPictureTipChars);
    has_tip_ = true;
    return true;
}

void CPictureEx::mouseMoveEvent(QMouseEvent* event) {
    // A running wait is left alone; restarting it on each move would hold the tip back for as long
    // as the mouse moves.
    if (has_tip_ && !tip_timer_.isActive() && !QToolTip::isVisible()) tip_timer_.start();
    QWidget::mouseMoveEvent(event);
}

void CPictureEx::leaveEvent(QEvent* event) {
    tip_timer_.stop();
    QWidget::leaveEvent(event);
}

bool CPictureEx::event(QEvent* event) {
    // The control shows its own tooltip after its shorter wait.
    if (event->type() == QEvent::ToolTip) return true;
    return QWidget::event(event);
}

void CPictureEx::ShowTip() {
    // The tip may have been removed or the mouse gone by the time the wait ends, so both are
    // checked again.
    if (has_tip_ && underMouse()) QToolTip::showText(QCursor::pos(), tip_, this);
}
