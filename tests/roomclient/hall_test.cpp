// The hall page: its pictures per language and where they go.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <string>

#include "roomclient/imagecache.h"
#include "roomclient/panels/hall/hallmodel.h"
#include "roomclient/panels/hall/hallpanel.h"
#include "roomclient/support/qt_app.h"
#include "roomclient/support/skin_fixture.h"

namespace {

using Points = std::array<HallPoint, kHallPictureCount>;
using Sizes = std::array<HallSize, kHallPictureCount>;

TEST(HallPlacement, PicturesGoWhereTheirCornersSay) {
    struct Row {
        const char* name;
        int32_t width, height;
        Sizes sizes;
        Points want;
    };
    const Row rows[] = {
        {"652 x 475 with a right picture 100 wide",
         652,
         475,
         {{{8, 475}, {340, 56}, {100, 80}, {360, 210}, {300, 24}}},
         {{{0, 0}, {10, 8}, {487, 18}, {146, 132}, {342, 441}}}},
        {"odd sizes truncate",
         701,
         333,
         {{{1, 1}, {1, 1}, {141, 99}, {361, 211}, {33, 17}}},
         {{{0, 0}, {10, 8}, {490, 18}, {170, 61}, {658, 306}}}},
        {"a page smaller than the centre picture puts it above and left of the page",
         300,
         200,
         {{{8, 8}, {340, 56}, {140, 100}, {360, 210}, {300, 24}}},
         {{{0, 0}, {10, 8}, {130, 18}, {-30, -5}, {-10, 166}}}},
        {"missing pictures count as 0 by 0",
         652,
         475,
         {},
         {{{0, 0}, {10, 8}, {587, 18}, {326, 237}, {642, 465}}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PlaceHallPictures(row.width, row.height, row.sizes), row.want);
    }
}

TEST(HallPlacement, CornerPicturesFollowTheLanguage) {
    using Names = std::array<std::string, kHallPictureCount>;
    auto names = [](int language) {
        auto n = HallPictureNames(language);
        return Names{n[0], n[1], n[2], n[3], n[4]};
    };
    EXPECT_EQ(names(0), (Names{"hall_back.bmp", "hall_lt.bmp", "hall_rt.bmp", "hall_center.bmp",
                               "hall_rb.bmp"}));
    EXPECT_EQ(names(1), (Names{"hall_back.bmp", "hall_lt_tt.bmp", "hall_rt.bmp",
                               "hall_center.bmp", "hall_rb_tt.bmp"}));
    EXPECT_EQ(names(2), (Names{"hall_back.bmp", "hall_lt_en.bmp", "hall_rt.bmp",
                               "hall_center.bmp", "hall_rb_en.bmp"}));
}

class HallPage : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        const QColor key(255, 0, 255);
        skin_.Bitmap("hall_back.bmp", QSize(8, 8), back_);
        skin_.Bitmap("hall_rt.bmp", QSize(100, 80), QColor(0, 0, 200), key);
        skin_.Bitmap("hall_center.bmp", QSize(360, 210), QColor(0, 150, 0), key);
        const char* suffix[] = {"", "_tt", "_en"};
        for (int l = 0; l < 3; ++l) {
            skin_.Bitmap(std::string("hall_lt") + suffix[l] + ".bmp", QSize(340, 56),
                         corner_[l], key);
            skin_.Bitmap(std::string("hall_rb") + suffix[l] + ".bmp", QSize(300, 24),
                         corner_[l], key);
        }
        ASSERT_EQ(cache_.Load(skin_.path()), 9);
    }

    std::unique_ptr<CHall> Make() {
        auto hall = std::make_unique<CHall>(nullptr, HallContext{&cache_, [this] { return language_; }});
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
    EXPECT_EQ(at(146 + 180, 132 + 105), QColor(0, 150, 0));  // centred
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
