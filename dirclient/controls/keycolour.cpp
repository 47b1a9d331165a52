/*
 * Converts the picture to ARGB32 and zeroes the matching pixels of that copy; a null picture is
 * returned as it is.
 */
#include "dirclient/controls/keycolour.h"

QImage WithKeyTransparent(const QImage& picture, QRgb key) {
    if (picture.isNull()) return picture;
    QImage out = picture.convertToFormat(QImage::Format_ARGB32);
    const QRgb rgb = key & RGB_MASK;
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if ((line[x] & RGB_MASK) == rgb) line[x] = 0;
    }
    return out;
}
