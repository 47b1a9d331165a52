// The hall page's widget: it paints its pictures where they go, and swaps them per language.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <string>

#include "roomclient/panels/hall/hallpanel.h"
#include "roomclient/skin/imagecache.h"
#include "roomclient/support/skin_fixture.h"
#include "support/qt/qt_app.h"

namespace {

// Writes a small skin of single-colour bitmaps, loads it into an image cache and checks a CHall
// both by its picture slots and by the pixels of a grabbed image. The panel gets the language
// through a callback that reads language_, so a test sets that field before Make, or changes it
// later and calls RefreshHallTexts. The fixture has to outlive the panel, because the context
// holds a pointer to cache_ and the callback captures this.
class HallPage : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        const QColor key(255, 0, 255);
        skin_.Bitmap("hall_back.bmp", QSize(8, 8), back_);
        skin_.Bitmap("hall_rt.bmp", QSize(100, 80), QColor(0, 0, 200), key);
        skin_.Bitmap("hall_center.bmp", QSize(360, 210), QColor(0, 150, 0), key);
        const char* suffix[] = {"", "_tt", "_en"};
        // The index picks suffix and colour together, so a corner pixel tells which language's
        // picture was painted.
        for (int l = 0; l < 3; ++l) {
            skin_.Bitmap(std::string("hall_lt") + suffix[l] + ".bmp", QSize(340, 56),
                         corner_[l], key);
            skin_.Bitmap(std::string("hall_rb") + suffix[l] + ".bmp", QSize(300, 24),
                         corner_[l], key);
        }
        // Three pictures without a language plus two corners in three languages: 3 + 2 * 3 = 9.
        ASSERT_EQ(cache_.Load(skin_.path()), 9);
    }

    std::unique_ptr<CHall> Make() {
        auto hall = std::make_unique<CHall>(nullptr, HallContext{&cache_, [this] { return language_; }});
        // The pixel positions in the tests are worked out for this size.
        hall->resize(652, 475);
        return hall;
    }

    SkinFolder skin_;
    ImageCache cache_;
    int language_ = 0;
    const QColor back_{200, 200, 200};
    const QColor corner_[3] = {QColor(200, 0, 0), QColor(0, 200, 200), QColor(200, 200, 0)};
};

TEST_F(HallPage, PaintsEachPictureInItsPlace) {
    auto hall = Make();
    const QImage shot = hall->grab().toImage();
    auto at = [&](int x, int y) { return QColor(shot.pixel(x, y)); };
    EXPECT_EQ(at(5, 5), back_);
    EXPECT_EQ(at(11, 9), corner_[0]);           // top left from (10, 8)
    EXPECT_EQ(at(9, 9), back_);
    EXPECT_EQ(at(488, 19), QColor(0, 0, 200));  // top right from (487, 18)
    EXPECT_EQ(at(486, 19), back_);
    // The left edge is (652 - 360) / 2 = 146 and the top (475 - 210) / 2 = 132, rounded down.
    EXPECT_EQ(at(146 + 180, 132 + 105), QColor(0, 150, 0));  // centred
    // 652 - 300 - 10 = 342 and 475 - 24 - 10 = 441, so the last painted pixel is (641, 464).
    EXPECT_EQ(at(343, 442), corner_[0]);        // bottom right from (342, 441)
    EXPECT_EQ(at(641, 464), corner_[0]);
    EXPECT_EQ(at(642, 465), back_);
    // The key colour (each picture's top-left pixel) lets the background through.
    EXPECT_EQ(at(487, 18), back_);
    EXPECT_EQ(at(10, 8), back_);
}

TEST_F(HallPage, ALanguageChangeSwapsOnlyTheCornerPictures) {
    language_ = 1;
    auto hall = Make();
    EXPECT_EQ(hall->Picture(kHallTopLeft).picture, cache_.Find("hall_lt_tt.bmp"));
    EXPECT_EQ(hall->Picture(kHallBottomRight).picture, cache_.Find("hall_rb_tt.bmp"));
    EXPECT_FALSE(hall->Picture(kHallBack).transparent);
    EXPECT_TRUE(hall->Picture(kHallTopRight).transparent);

    language_ = 2;
    hall->RefreshHallTexts();
    EXPECT_EQ(hall->Picture(kHallTopLeft).picture, cache_.Find("hall_lt_en.bmp"));
    EXPECT_EQ(hall->Picture(kHallBottomRight).picture, cache_.Find("hall_rb_en.bmp"));
    EXPECT_TRUE(hall->Picture(kHallTopLeft).transparent);
    EXPECT_EQ(hall->Picture(kHallTopRight).picture, cache_.Find("hall_rt.bmp"));
    // One pixel in from the corner at (342, 441), because the corner pixel itself has the key
    // colour.
    EXPECT_EQ(QColor(hall->grab().toImage().pixel(343, 442)), corner_[2]);
}

TEST_F(HallPage, MissingPicturesAreNotDrawn) {
    ImageCache empty;
    CHall hall(nullptr, HallContext{&empty, [] { return 0; }});
    hall.resize(200, 100);
    EXPECT_EQ(hall.Picture(kHallCentre).width, 0);
    hall.grab();  // paints without a picture
}

}  // namespace
