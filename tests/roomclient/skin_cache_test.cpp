/*
 * Checks the picture cache that is filled from a skin folder and the keyed drawing built on it.
 * The fixture writes both files that count and files that must be skipped, then loads the folder.
 * Find hands out pointers to cached pictures, AttachSkinBitmap wraps one with its size and key
 * colour, and the draw calls paint it with or without that key.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <atomic>
#include <thread>
#include <vector>

#include "roomclient/skin/imagecache.h"
#include "roomclient/skin/skinbitmap.h"
#include "roomclient/support/skin_fixture.h"
#include "support/qt/qt_app.h"

namespace {

class SkinCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        // The last colour goes to the top-left pixel, which later serves as the key.
        folder_.Bitmap("Mixed_Case.BMP", {4, 3}, Qt::blue, QColor(255, 0, 0));
        folder_.Bitmap("plain.bmp", {2, 2}, Qt::green);
        folder_.Bitmap("pic.bmp", {3, 3}, Qt::gray);
        folder_.Bitmap("pic@2x.bmp", {6, 6}, Qt::gray);
        folder_.Bitmap("\xC3\x84pfel.bmp", {2, 2}, Qt::yellow);  // "Äpfel.bmp"
        folder_.Icon("hand.ico", Qt::yellow);
        folder_.Cursor("Arrow.CUR", Qt::white);
        // None of these may be cached.
        folder_.Bitmap("noext", {2, 2}, Qt::red);
        folder_.Bitmap(".hidden.bmp", {2, 2}, Qt::red);
        folder_.Bitmap("sub/inner.bmp", {2, 2}, Qt::red);
        folder_.Text("broken.bmp", "not a picture");
        folder_.Text("notes.txt", "text");
        ASSERT_EQ(cache_.Load(folder_.path()), 6);
    }
    SkinFolder folder_;
    ImageCache cache_;
};

TEST_F(SkinCacheTest, LoadsEachPictureOnceAndFindsItByFoldedName) {
    EXPECT_EQ(cache_.Count(), 6);
    const SkinImage* mixed = cache_.Find("mixed_case.bmp");
    ASSERT_NE(mixed, nullptr);
    EXPECT_EQ(cache_.Find("MIXED_CASE.bmp"), mixed);
    EXPECT_EQ(cache_.Find("Mixed_Case.BMP"), mixed);
    EXPECT_EQ(mixed->kind, SkinImage::kBitmap);
    EXPECT_EQ(mixed->image.size(), QSize(4, 3));
    ASSERT_NE(cache_.Find("HAND.ICO"), nullptr);
    EXPECT_EQ(cache_.Find("hand.ico")->kind, SkinImage::kIcon);
    ASSERT_NE(cache_.Find("arrow.cur"), nullptr);
    EXPECT_EQ(cache_.Find("arrow.cur")->kind, SkinImage::kCursor);
}

TEST_F(SkinCacheTest, SkipsWhatIsNotADirectPicture) {
    for (const char* name : {"noext", ".hidden.bmp", "inner.bmp", "sub/inner.bmp", "broken.bmp",
                             "notes.txt", "pic@2x.bmp", "", "missing.bmp"})
        EXPECT_EQ(cache_.Find(name), nullptr) << name;
    EXPECT_EQ(cache_.Find(std::string(260, 'a')), nullptr);
}

TEST_F(SkinCacheTest, LoadingAndLookupFoldTheSameLetters) {
    // Only A to Z fold: a name with another capital is found by its own spelling of that
    // letter, whatever case its ASCII letters take.
    EXPECT_NE(cache_.Find("\xC3\x84pfel.bmp"), nullptr);
    // C3 84 is the capital letter and C3 A4 the small one. PFEL.BMP folds to pfel.bmp, while the
    // two-byte letter must match as written.
    EXPECT_NE(cache_.Find("\xC3\x84PFEL.BMP"), nullptr);
    EXPECT_EQ(cache_.Find("\xC3\xA4pfel.bmp"), nullptr);
}

TEST_F(SkinCacheTest, KeepsTheHighResolutionCompanion) {
    const SkinImage* pic = cache_.Find("pic.bmp");
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(pic->image.size(), QSize(3, 3));
    EXPECT_EQ(pic->HighResolution().size(), QSize(6, 6));
    // Without an @2x file the companion is a null image, not an enlarged copy.
    EXPECT_TRUE(cache_.Find("plain.bmp")->HighResolution().isNull());
}

TEST_F(SkinCacheTest, SkinBitmapTakesItsKeyFromTheTopLeftPixel) {
    SkinBitmap bitmap;
    ASSERT_TRUE(AttachSkinBitmap(cache_.Find("mixed_case.bmp"), bitmap));
    EXPECT_EQ(bitmap.width, 4);
    EXPECT_EQ(bitmap.height, 3);
    EXPECT_EQ(bitmap.key, MakeColorRef(255, 0, 0));
    // Attaching null fails and also clears the picture left from the call before.
    EXPECT_FALSE(AttachSkinBitmap(nullptr, bitmap));
    EXPECT_EQ(bitmap.picture, nullptr);
}

TEST_F(SkinCacheTest, KeyedDrawingLeavesKeyPixelsUndrawn) {
    SkinBitmap bitmap;
    AttachSkinBitmap(cache_.Find("mixed_case.bmp"), bitmap);
    QImage target(8, 6, QImage::Format_ARGB32);
    target.fill(Qt::black);
    {
        // The painter must end before the image is read, hence the inner block.
        QPainter p(&target);
        bitmap.transparent = true;
        DrawSkinBitmapAt(0, 0, bitmap, p);                     // keyed: corner stays black
        DrawSkinBitmap(RectFromEdges(4, 0, 8, 6), bitmap, p);  // opaque, stretched
    }
    EXPECT_EQ(target.pixelColor(0, 0), QColor(Qt::black));
    EXPECT_EQ(target.pixelColor(1, 0), QColor(Qt::blue));
    // DrawSkinBitmap paints the red corner although transparent is still set: of the two calls,
    // just DrawSkinBitmapAt uses the key.
    EXPECT_EQ(target.pixelColor(4, 0), QColor(255, 0, 0));
    EXPECT_EQ(target.pixelColor(7, 5), QColor(Qt::blue));
}

TEST_F(SkinCacheTest, LookupsFromSeveralThreadsAndFreeing) {
    const SkinImage* want = cache_.Find("plain.bmp");
    std::vector<std::thread> threads;
    // Counts mismatches across 4 threads with 2000 lookups each; it must be atomic since the
    // threads share it.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
                if (cache_.Find(i % 2 ? "PLAIN.bmp" : "plain.BMP") != want) ++wrong;
        });
    // Free may run only once the readers are done, as it takes away the pictures they look up.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    cache_.Free();
    EXPECT_EQ(cache_.Count(), 0);
    EXPECT_EQ(cache_.Find("plain.bmp"), nullptr);
    EXPECT_EQ(cache_.Load(folder_.path()), 6);  // a freed cache can be filled again
}

TEST(SkinCache, MissingFolderLeavesTheCacheEmpty) {
    ImageCache cache;
    EXPECT_EQ(cache.Load("/nonexistent/kato/ui"), 0);
    EXPECT_EQ(cache.Find("tool_back.bmp"), nullptr);
}

}  // namespace
