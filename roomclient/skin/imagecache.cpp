/*
 * Loads a folder's pictures into heap entries that a ring list owns and a hash table finds by
 * folded name. Ordinary pictures are decoded during Load, while high-resolution companions and
 * colour-keyed copies are made on first request and kept inside the picture. The cache's mutex
 * covers the table, the list and the count, but not the use of a pointer that Find returned, so
 * nobody may still be using a picture when Free runs.
 */
#include "roomclient/skin/imagecache.h"

#include <QFile>
#include <QImageReader>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "common/hashtable.h"
#include "platform/debuglog.h"

namespace {

// Companion pictures for high pixel ratios carry this mark before their extension.
constexpr std::string_view kHighResMark = "@2x";

// Decodes one file with the reader for its kind and brings it to a fixed 32-bit format. A null
// image reports failure.
QImage ReadPicture(const std::string& path, SkinImage::Kind kind) {
    const char* format =
        kind == SkinImage::kBitmap ? "bmp" : (kind == SkinImage::kIcon ? "ico" : "cur");
    QImageReader reader(QFile::decodeName(QByteArray::fromStdString(path)), format);
    QImage image = reader.read();
    if (image.isNull()) {
        // The icon reader handles cursors too under its own name.
        if (kind == SkinImage::kCursor) {
            QImageReader again(QFile::decodeName(QByteArray::fromStdString(path)), "ico");
            image = again.read();
        }
        if (image.isNull()) return image;
    }
    // Bitmaps are plain opaque pixels; icons and cursors keep their transparency.
    return image.convertToFormat(kind == SkinImage::kBitmap ? QImage::Format_RGB32
                                                            : QImage::Format_ARGB32);
}

// Takes the extension with its dot, in either case. On false, kind is left untouched.
bool KindOf(std::string_view ext, SkinImage::Kind& kind) {
    std::string e = ImageCache::FoldName(ext);
    if (e == ".bmp")
        kind = SkinImage::kBitmap;
    else if (e == ".ico")
        kind = SkinImage::kIcon;
    else if (e == ".cur")
        kind = SkinImage::kCursor;
    else
        return false;
    return true;
}

// The converted image may still share its pixels with the source. The non-const scanLine detaches
// it before the first write, so the cached original keeps its colours.
QImage MakeKeyed(const QImage& source, ColorRef key) {
    QImage out = source.convertToFormat(QImage::Format_ARGB32);
    const QRgb want = qRgb(ColorRed(key), ColorGreen(key), ColorBlue(key));
    for (int y = 0; y < out.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        // Alpha is forced to opaque for the comparison, so partly transparent pixels of the key
        // colour are cleared as well.
        for (int x = 0; x < out.width(); ++x)
            if ((row[x] | 0xFF000000u) == want && qAlpha(row[x]) != 0) row[x] = 0;
    }
    return out;
}

}  // namespace

const QImage& SkinImage::HighResolution() const {
    // Concurrent callers wait for a single read. A failed or absent companion also counts as done
    // and is not tried again, and a path set after the first call has no effect.
    std::call_once(high_resolution_read_, [this] {
        if (high_resolution_path_.empty()) return;
        high_resolution_ = ReadPicture(high_resolution_path_, kind);
        if (high_resolution_.isNull())
            DebugLog("skin: cannot load %s\n", high_resolution_path_.c_str());
    });
    return high_resolution_;
}

const QImage& SkinImage::Keyed(ColorRef key, bool high_resolution) const {
    // HighResolution has to run before high_resolution_ is used below, since it fills it. Without
    // a companion, high becomes false, so both kinds of request share one keyed copy of the
    // ordinary picture.
    const bool high = high_resolution && !HighResolution().isNull();
    const QImage& base = high ? high_resolution_ : image;
    if (key == kNoColor || base.isNull()) return base;
    // Held while the copy is made too, so two threads asking for the same key do not both make it.
    std::lock_guard<std::mutex> guard(keyed_lock_);
    for (const KeyedCopy& k : keyed_)
        if (k.key == key && k.high == high) return k.image;
    keyed_.push_back(KeyedCopy{key, high, MakeKeyed(base, key)});
    return keyed_.back().image;
}

// Allocated singly on the heap because a SkinImage holds a mutex and a once_flag and so cannot be
// moved; its address stays fixed until the entry is deleted.
struct ImageCache::ImageCacheEntry {
    ImageCacheEntry* next = nullptr;
    ImageCacheEntry* prev = nullptr;
    SkinImage picture;
    std::string name;  // folded; the table's key points at these bytes
};

ImageCache::ImageCache() {
    head_ = new ImageCacheEntry;
    // An empty ring is the sentinel linked to itself, which spares insertion and removal any null
    // checks.
    head_->next = head_->prev = head_;
    table_ = hash_init(kImageCacheTableSize);
}

ImageCache::~ImageCache() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The entries go before the table, because FreeLocked takes their keys out of it. The
        // table is already null if Free has run.
        FreeLocked();
    }
    if (table_) hash_destroy(table_, 0, nullptr, nullptr);
    delete head_;
}

std::string ImageCache::FoldName(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

int ImageCache::Load(const std::string& folder) {
    // With an error code, an unreadable folder ends the scan instead of throwing; the names
    // gathered so far are still loaded.
    std::error_code ec;
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec))
        names.push_back(it->path().filename().string());
    // Directory order is arbitrary; sorting makes the choice between names that fold alike
    // the same on every machine.
    std::sort(names.begin(), names.end());

    std::vector<std::pair<std::string, std::string>> high_res;  // folded base name, path
    int added = 0;
    std::lock_guard<std::mutex> guard(lock_);
    // Free leaves no table behind, so loading again afterwards starts a new one.
    if (!table_) table_ = hash_init(kImageCacheTableSize);
    for (const std::string& name : names) {
        if (name.empty() || name.front() == '.') continue;
        size_t dot = name.rfind('.');
        if (dot == std::string::npos) continue;
        // Has a value only once KindOf returns true; other files are skipped before it is read.
        SkinImage::Kind kind;
        if (!KindOf(std::string_view(name).substr(dot), kind)) continue;
        std::string path = folder;
        if (!path.empty() && path.back() != '/') path.push_back('/');
        path += name;
        std::string folded = FoldName(name);
        // dot was found in the unfolded name but fits here too, because folding never changes the
        // length.
        std::string_view stem = std::string_view(folded).substr(0, dot);
        if (stem.size() > kHighResMark.size() && stem.ends_with(kHighResMark)) {
            std::string base(stem.substr(0, stem.size() - kHighResMark.size()));
            high_res.emplace_back(base + folded.substr(dot), path);
            continue;
        }
        if (folded.size() > kMaxImageNameLength) continue;
        // The first name in sorted order wins: "A.bmp" comes before "a.bmp", so the second is
        // skipped. Loading the same folder twice likewise adds nothing the second time.
        if (hash_get(table_, folded.data(), static_cast<int>(folded.size()))) {
            DebugLog("skin: %s folds like a picture already cached; skipped\n", name.c_str());
            continue;
        }
        QImage image = ReadPicture(path, kind);
        if (image.isNull()) {
            DebugLog("skin: cannot load %s\n", path.c_str());
            continue;
        }
        auto entry = std::make_unique<ImageCacheEntry>();
        entry->picture.kind = kind;
        entry->picture.image = std::move(image);
        entry->name = std::move(folded);
        // The name must already be in its final place, as the table refers to its bytes. If adding
        // fails, the unique_ptr deletes the entry.
        if (hash_add(table_, entry->name.data(), static_cast<int>(entry->name.size()),
                     entry.get()) != 0)
            continue;
        // From here the list owns the entry. Linking it just before the sentinel puts it at the
        // tail.
        ImageCacheEntry* e = entry.release();
        e->prev = head_->prev;
        e->next = head_;
        head_->prev->next = e;
        head_->prev = e;
        ++count_;
        ++added;
    }
    // Companions are only noted here; SkinImage::HighResolution reads one when it is wanted.
    for (const auto& [base, path] : high_res) {
        auto* e = static_cast<ImageCacheEntry*>(
            hash_get(table_, base.data(), static_cast<int>(base.size())));
        if (e) e->picture.high_resolution_path_ = path;
    }
    return added;
}

const SkinImage* ImageCache::Find(std::string_view name) const {
    if (name.empty() || name.size() > kMaxImageNameLength) return nullptr;
    std::string folded = FoldName(name);
    std::lock_guard<std::mutex> guard(lock_);
    if (!table_) return nullptr;
    auto* e = static_cast<ImageCacheEntry*>(
        hash_get(table_, folded.data(), static_cast<int>(folded.size())));
    return e ? &e->picture : nullptr;
}

// The caller must hold lock_.
void ImageCache::FreeLocked() {
    while (head_->next != head_) {
        ImageCacheEntry* e = head_->next;
        e->prev->next = e->next;
        e->next->prev = e->prev;
        // Must come before the delete, while the key's bytes still exist.
        if (table_) hash_remove(table_, e->name.data(), static_cast<int>(e->name.size()));
        delete e;
        --count_;
    }
}

void ImageCache::Free() {
    std::lock_guard<std::mutex> guard(lock_);
    FreeLocked();
    if (table_) hash_destroy(table_, 0, nullptr, nullptr);
    // Null makes Find return nothing, lets Load create a new table and keeps the destructor from
    // destroying this one twice.
    table_ = nullptr;
    count_ = 0;
}

int ImageCache::Count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return count_;
}

ImageCache& ProcessImageCache() {
    static ImageCache cache;
    return cache;
}

int LoadImageCache(const std::string& folder) {
    return ProcessImageCache().Load(folder);
}
const SkinImage* FindCachedImage(std::string_view name) {
    return ProcessImageCache().Find(name);
}
void FreeImageCache() {
    ProcessImageCache().Free();
}
