// A cached skin picture held by a panel, and the painters that draw cached pictures.
#pragma once

#include <QRect>
#include <cstdint>

#include "roomclient/skin/colortext.h"
#include "roomclient/skin/imagecache.h"

class QPainter;

// Never owns its picture: the image cache does.
struct SkinBitmap {
    const SkinImage* picture = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    bool transparent = false;  // set by the owning panel
    ColorRef key = 0;          // the top-left pixel's colour once attached
};

// Attaches a cached picture; the key colour becomes its top-left pixel. False for no picture
// (the bitmap is then empty).
bool AttachSkinBitmap(const SkinImage* picture, SkinBitmap& bitmap);

// Stretches the whole picture into rect (nearest pixel, no smoothing); pixels of the key
// colour are not drawn.
void DrawSkinBitmap(const QRect& rect, const SkinBitmap& bitmap, QPainter& painter, ColorRef key);
// The same, opaque; nothing when the bitmap holds no picture.
void DrawSkinBitmap(const QRect& rect, const SkinBitmap& bitmap, QPainter& painter);
// At its own size with the top-left corner at (x, y): keyed when the transparency flag is set,
// else opaque; nothing when its width or height is 0.
void DrawSkinBitmapAt(int x, int y, const SkinBitmap& bitmap, QPainter& painter);

// Draws a cached picture stretched into rect, keyed unless key is kNoColor. Uses the picture's
// high-resolution companion when the painter's device has a pixel ratio above 1.
void DrawSkinImage(QPainter& painter, const QRect& rect, const SkinImage* picture, ColorRef key);

// The rectangle a Windows-style (left, top, right, bottom) quadruple describes.
inline QRect RectFromEdges(int left, int top, int right, int bottom) {
    return QRect(left, top, right - left, bottom - top);
}
