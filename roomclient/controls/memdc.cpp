/*
 * Collects drawing in an image and copies it to the target painter in one step on destruction, so
 * the target must outlive the object and still be active then.
 */
#include "roomclient/controls/memdc.h"

#include <QPaintDevice>
#include <QPainter>

CMemDC::CMemDC(QPainter& target, const QRect& rect, bool copy_background) : target_(target) {
    QPaintDevice* device = target.device();
    offscreen_ = device && device->devType() != QInternal::Printer;
    rect_ = rect;
    if (rect_.isEmpty()) {
        if (target.hasClipping())
            rect_ = target.clipBoundingRect().toAlignedRect();
        else if (device)
            rect_ = QRect(0, 0, device->width(), device->height());
    }
    // With nothing to buffer, painter() hands out the target itself and the destructor copies
    // nothing.
    if (!offscreen_ || rect_.isEmpty()) {
        offscreen_ = false;
        return;
    }
    const qreal ratio = device->devicePixelRatioF();
    // The image is sized in device pixels: 100 x 50 at ratio 2 gives 200 x 100.
    image_ = QImage(rect_.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image_.setDevicePixelRatio(ratio);
    if (copy_background)
        image_.fill(Qt::transparent);
    else
        image_.fill(target.background().color());
    painter_ = std::make_unique<QPainter>(&image_);
    painter_->setRenderHints(target.renderHints());
    painter_->setFont(target.font());
    painter_->setPen(target.pen());
    painter_->setBackground(target.background());
    // Callers keep drawing in the target's coordinates.
    painter_->translate(-rect_.topLeft());
}

CMemDC::~CMemDC() {
    if (!offscreen_) return;
    // Painting must end before the image is read.
    painter_->end();
    painter_.reset();
    target_.drawImage(rect_.topLeft(), image_);
}
