/*
 * Cuts skin pictures into equally sized images and keeps them as transparent copies beside a
 * pointer to the picture they came from. Both public add methods share Add, which differs only in
 * whether black is masked, and Icon later joins the normal and the double-size copy into one icon.
 * The source pointers are not owned, so the pictures must outlive any use of Source.
 */
#include "roomclient/controls/imagelistex.h"

#include <QPixmap>

namespace {

QImage Prepared(const QImage& source, int x, int width, int height, bool black_mask) {
    QImage out(width, height, QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    for (int y = 0; y < height && y < source.height(); ++y)
        for (int i = 0; i < width && x + i < source.width(); ++i) {
            QRgb p = source.pixel(x + i, y);
            if (black_mask && (p & 0x00FFFFFFu) == 0) continue;  // black is the mask colour
            // With the mask, the remaining pixels are forced opaque whatever alpha they had;
            // without it, the picture's own alpha is kept.
            out.setPixel(i, y, black_mask ? (p | 0xFF000000u) : p);
        }
    return out;
}

}  // namespace

bool CImageListEx::Add(const SkinImage* picture, bool black_mask) {
    if (!picture || picture->image.isNull() || width_ <= 0 || height_ <= 0) return false;
    const QImage& source = picture->image;
    // A remainder is dropped: 50 pixels at width 16 give 3 images. A picture narrower than one
    // image still gives one, with the uncovered part transparent.
    int count = std::max(1, source.width() / width_);
    for (int i = 0; i < count; ++i) {
        Item item{picture, Prepared(source, i * width_, width_, height_, black_mask), {}};
        if (!picture->HighResolution().isNull())
            item.image2x = Prepared(picture->HighResolution(), 2 * i * width_, 2 * width_,
                                    2 * height_, black_mask);
        images_.push_back(std::move(item));
    }
    return true;
}

void CImageListEx::AddBlank() {
    QImage blank(std::max(width_, 1), std::max(height_, 1), QImage::Format_ARGB32);
    blank.fill(Qt::transparent);
    images_.push_back(Item{nullptr, std::move(blank), {}});
}

bool CImageListEx::AddSkinBitmap(const SkinImage* picture) {
    return Add(picture, true);
}

bool CImageListEx::AddSkinIcon(const SkinImage* picture) {
    return Add(picture, false);
}

const QImage& CImageListEx::Image(int index) const {
    // Gives a bad index a null image that outlives the call, since a reference is returned.
    static const QImage kNone;
    if (index < 0 || index >= Count()) return kNone;
    return images_[static_cast<size_t>(index)].image;
}

const SkinImage* CImageListEx::Source(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return images_[static_cast<size_t>(index)].source;
}

QIcon CImageListEx::Icon(int index) const {
    QIcon icon;
    if (index < 0 || index >= Count()) return icon;
    const Item& item = images_[static_cast<size_t>(index)];
    icon.addPixmap(QPixmap::fromImage(item.image));
    if (!item.image2x.isNull()) {
        QPixmap hi = QPixmap::fromImage(item.image2x);
        // Marks the pixmap as double density, so 32 x 32 pixels count as 16 x 16 in layout.
        hi.setDevicePixelRatio(2.0);
        icon.addPixmap(hi);
    }
    return icon;
}
