// Pictures drawn with one colour left out, as the controls' bitmaps are.
#pragma once

#include <QImage>

// A copy of the picture in which every pixel of the key colour (alpha ignored) is transparent.
QImage WithKeyTransparent(const QImage& picture, QRgb key);
