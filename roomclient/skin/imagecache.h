// The skin's picture cache: every .bmp, .ico and .cur directly in the skin folder, loaded
// once, looked up by file name with A-Z folded to lower case, shared by every panel.
#pragma once

#include <QImage>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "roomclient/skin/colortext.h"

struct HashTable;

// One cached picture. Panels hold pointers to it; the cache owns it until it is freed.
struct SkinImage {
    enum Kind : int { kBitmap = 1, kIcon = 2, kCursor = 3 };
    Kind kind = kBitmap;
    QImage image;  // at its own size in pixels; bitmaps are opaque RGB32

    // The same picture drawn at twice the size ("name@2x.ext" beside it in the folder), used
    // when painting on a device of a higher pixel ratio; null when the skin has none. It is
    // read from its file the first time it is asked for: most screens never want it, and the
    // companions are four fifths of the skin's bytes, which the room window would otherwise
    // read before its first paint.
    const QImage& HighResolution() const;

    // The picture with every pixel of the key colour made transparent (the picture itself
    // for kNoColor). Made once per key and kept with the picture.
    const QImage& Keyed(ColorRef key, bool high_resolution) const;

private:
    friend class ImageCache;
    struct KeyedCopy {
        ColorRef key;
        bool high;
        QImage image;
    };
    std::string high_resolution_path_;  // the companion's file; empty without one
    mutable std::once_flag high_resolution_read_;
    mutable QImage high_resolution_;
    mutable std::mutex keyed_lock_;
    mutable std::deque<KeyedCopy> keyed_;  // a deque keeps handed-out references valid
};

// Names longer than this (in bytes) are never found, as the folder paths they came from could
// not hold them.
inline constexpr size_t kMaxImageNameLength = 259;
// Size the name table is created with.
inline constexpr uint32_t kImageCacheTableSize = 100;

class ImageCache {
public:
    ImageCache();
    ~ImageCache();
    ImageCache(const ImageCache&) = delete;
    ImageCache& operator=(const ImageCache&) = delete;

    // Loads every picture directly in folder; returns the number of pictures added.
    int Load(const std::string& folder);
    // The cached picture, or null (empty names and names of 260 bytes or more find nothing).
    const SkinImage* Find(std::string_view name) const;
    // Destroys every picture; pointers handed out before become invalid.
    void Free();
    int Count() const;

    // The one fold used for both loading and lookup: "A" to "Z" to lower case, nothing else.
    static std::string FoldName(std::string_view name);

private:
    struct ImageCacheEntry;
    void FreeLocked();

    mutable std::mutex lock_;
    HashTable* table_ = nullptr;
    ImageCacheEntry* head_ = nullptr;  // sentinel of the doubly linked list, in load order
    int count_ = 0;
};

// The process-wide cache of the room client: loaded by the room window before its panels
// exist, freed when it is destroyed.
ImageCache& ProcessImageCache();
int LoadImageCache(const std::string& folder);
const SkinImage* FindCachedImage(std::string_view name);
void FreeImageCache();
