// An image list filled from the skin's cached pictures. It never owns the pictures: the image
// cache does; the list keeps its own prepared copies.
#pragma once

#include <QIcon>
#include <QImage>
#include <QString>
#include <vector>

#include "roomclient/skin/imagecache.h"

class CImageListEx {
public:
    // Images of width x height pixels.
    explicit CImageListEx(int width = 16, int height = 16) : width_(width), height_(height) {}

    // Adds a bitmap whose black pixels are transparent; a picture wider than one image adds
    // one image per image width, as image lists do. False for no picture (nothing is added,
    // so later images move down one index).
    bool AddSkinBitmap(const SkinImage* picture);
    // Adds an icon with its own transparency. False for no picture.
    bool AddSkinIcon(const SkinImage* picture);

    // Adds a transparent image that holds the place of a missing picture, so that the images
    // after it keep their indexes.
    void AddBlank();
    int Count() const { return static_cast<int>(images_.size()); }
    // The prepared image (transparent where the picture was masked).
    const QImage& Image(int index) const;
    // The picture an image came from.
    const SkinImage* Source(int index) const;
    // A Qt icon of the image, with the high-resolution companion when the skin has one.
    QIcon Icon(int index) const;

    QString name;

private:
    struct Item {
        const SkinImage* source;
        QImage image;
        QImage image2x;
    };
    bool Add(const SkinImage* picture, bool black_mask);

    int width_;
    int height_;
    std::vector<Item> images_;
};
