// Off-screen painting for flicker-free controls: draw into the object's painter, and the
// result is copied to the target when the object goes away.
#pragma once

#include <QImage>
#include <QRect>
#include <memory>

class QPainter;

class CMemDC {
public:
    // rect in the target's logical coordinates; an empty rect takes the target's clip box (or
    // the whole device without clipping). With copy_background the off-screen picture starts
    // clear, so that what the target already shows there stays under the drawing; otherwise
    // it starts filled with the target's background colour. A printing target is drawn on
    // directly.
    CMemDC(QPainter& target, const QRect& rect = QRect(), bool copy_background = false);
    ~CMemDC();
    CMemDC(const CMemDC&) = delete;
    CMemDC& operator=(const CMemDC&) = delete;

    // The painter to draw with, in the target's coordinates.
    QPainter& painter() { return offscreen_ ? *painter_ : target_; }
    QPainter* operator->() { return &painter(); }
    bool offscreen() const { return offscreen_; }
    const QRect& rect() const { return rect_; }

private:
    QPainter& target_;
    QRect rect_;
    bool offscreen_ = false;
    QImage image_;
    std::unique_ptr<QPainter> painter_;
};
