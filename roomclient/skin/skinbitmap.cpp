/*
 * Binds cached pictures to panels and paints them. Every drawing function ends in DrawSkinImage,
 * which picks the resolution and the keyed copy; the others only supply the rectangle and the key.
 */
#include "roomclient/skin/skinbitmap.h"

#include <QPaintDevice>
#include <QPainter>

bool AttachSkinBitmap(const SkinImage* picture, SkinBitmap& bitmap) {
    bitmap.picture = nullptr;
    if (!picture) return false;
    // An icon or cursor is attached too, but with width and height still 0 DrawSkinBitmapAt paints
    // nothing, while the stretching functions do paint it.
    bitmap.picture = picture;
    // Only bitmaps have a description to read; icons and cursors keep the old values.
    if (picture->kind != SkinImage::kBitmap || picture->image.isNull()) return true;
    bitmap.width = picture->image.width();
    bitmap.height = picture->image.height();
    QRgb first = picture->image.pixel(0, 0);
    bitmap.key = MakeColorRef(qRed(first), qGreen(first), qBlue(first));
    return true;
}

void DrawSkinImage(QPainter& painter, const QRect& rect, const SkinImage* picture, ColorRef key) {
    if (!picture || picture->image.isNull() || rect.width() <= 0 || rect.height() <= 0) return;
    QPaintDevice* device = painter.device();
    // The companion is asked for last, so its file is not read for a device of ratio 1.
    bool high = device && device->devicePixelRatioF() > 1.0 && !picture->HighResolution().isNull();
    const QImage& image = picture->Keyed(key, high);
    painter.save();
    // Pixels are copied colour for colour, as the skin was drawn.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The companion fills the same logical rectangle: at ratio 2, a 20 by 20 rectangle covers 40
    // by 40 device pixels.
    painter.drawImage(rect, image);
    painter.restore();
}

void DrawSkinBitmap(const QRect& rect, const SkinBitmap& bitmap, QPainter& painter, ColorRef key) {
    DrawSkinImage(painter, rect, bitmap.picture, key);
}

void DrawSkinBitmap(const QRect& rect, const SkinBitmap& bitmap, QPainter& painter) {
    DrawSkinImage(painter, rect, bitmap.picture, kNoColor);
}

void DrawSkinBitmapAt(int x, int y, const SkinBitmap& bitmap, QPainter& painter) {
    if (bitmap.width == 0 || bitmap.height == 0) return;
    QRect rect(x, y, bitmap.width, bitmap.height);
    DrawSkinImage(painter, rect, bitmap.picture, bitmap.transparent ? bitmap.key : kNoColor);
}
