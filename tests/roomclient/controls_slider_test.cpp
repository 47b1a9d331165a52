/*
 * Checks the bitmap slider in two layers: first the plain arithmetic that turns values into thumb
 * centres and back, then the widget that draws itself and reacts to mouse and keys. The widget
 * tests make small BMP files in a temporary folder, load them into the slider and send Qt events
 * straight to it. What the slider reports is read from owner_, and Take empties that record, so
 * tests that count messages take once after set-up. SetUpMedia uses the same sizes as MediaScale,
 * so the numbers worked out for the scale hold for the widget too.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>

#include "roomclient/controlid.h"
#include "roomclient/controls/bitmapslider.h"
#include "roomclient/controls/sliderscale.h"
#include "roomclient/roommessages.h"
#include "roomclient/support/post_recorder.h"
#include "support/qt/qt_app.h"

namespace {

// The media panel's slider: range 0 to 100, margins 2, a 10-pixel thumb, a 110-pixel channel.
SliderScale MediaScale() {
    // The thumb centre can travel 110 - 2 - 2 - 10 = 96 pixels, from 2 + 5 = 7 to 103; the
    // expectations below rest on these numbers.
    SliderScale s;
    s.minimum = 0;
    s.maximum = 100;
    s.page = 5;
    s.width = 110;
    s.thumb_width = 10;
    s.left_margin = 2;
    s.right_margin = 2;
    return s;
}

TEST(SliderScale, PositionsAndValuesAcrossTheTrack) {
    struct Case {
        const char* name;
        SliderScale scale;
        int32_t value;
        int pos;       // ValueToPos(value)
        int x;         // a thumb centre
        int32_t at_x;  // PosToValue(x)
    };
    SliderScale media = MediaScale();
    // At width 14 the track is 0 and at width 6 it is -8. Neither can be divided by: the centre
    // stays at 7 and the x of the row gives the minimum.
    SliderScale zero_track = media;
    zero_track.width = 14;  // margins and thumb fill it
    SliderScale negative_track = media;
    negative_track.width = 6;
    SliderScale flat_range = media;
    flat_range.minimum = flat_range.maximum = 40;
    SliderScale shifted = media;
    shifted.minimum = -50;
    shifted.maximum = 50;
    // maximum - minimum is 2^32 - 1 here, more than an int32_t holds, so the scale has to compute
    // in a wider type for the right end to come back as INT32_MAX.
    SliderScale wide = media;
    wide.minimum = INT32_MIN;
    wide.maximum = INT32_MAX;
    // Fractions are cut off: 33 lies at 33 * 96 / 100 = 31.68, taken as 31, and x 8 is one pixel
    // into the track, 100 / 96 = 1.04, taken as 1. value and x are separate inputs, so a row need
    // not be a round trip.
    const Case cases[] = {
        {"middle", media, 50, 55, 55, 50},
        {"left end", media, 0, 7, 7, 0},
        {"right end", media, 100, 103, 103, 100},
        {"truncates", media, 33, 7 + 31, 8, 1},
        {"zero track", zero_track, 70, 7, 200, 0},
        {"negative track", negative_track, 70, 7, -30, 0},
        {"min equals max", flat_range, 40, 7, 90, 40},
        {"negative range", shifted, 0, 55, 7, -50},
        {"full int range", wide, INT32_MAX, 103, 103, INT32_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.scale.ValueToPos(c.value), c.pos) << c.name;
        EXPECT_EQ(c.scale.PosToValue(c.x), c.at_x) << c.name;
    }
    EXPECT_EQ(media.Track(), 96);
    EXPECT_EQ(zero_track.Track(), 0);
}

TEST(SliderScale, ClicksAtBothEndsAndTheGrabOffset) {
    const SliderScale s = MediaScale();
    // A press beyond either end puts the centre at the end of its travel.
    EXPECT_EQ(s.ClampCentre(0), 7);
    EXPECT_EQ(s.ClampCentre(200), 103);
    // Chained, the three steps reach the exact ends of the range: x 0 becomes centre 7 and value
    // 0, x 200 becomes centre 103 and value 100.
    EXPECT_EQ(s.Clamp(s.PosToValue(s.ClampCentre(0))), 0);
    EXPECT_EQ(s.Clamp(s.PosToValue(s.ClampCentre(200))), 100);
    // Crossing bounds: the upper one wins.
    SliderScale narrow = s;
    // At width 8 the lower bound is 7 and the upper one 1, so the order of the two comparisons
    // decides the result.
    narrow.width = 8;
    EXPECT_EQ(narrow.ClampCentre(0), 8 - 2 - 5);
    // Inside the thumb the grab point is kept; farther away the centre jumps.
    EXPECT_EQ(s.DragOffset(58, 50), 3);
    // The second argument is a value, not an x: 50 puts the centre at 55. The left edge, 5 pixels
    // away, still counts as the thumb; x 49 is 6 away and gives 0.
    EXPECT_EQ(s.DragOffset(50, 50), -5);
    EXPECT_EQ(s.DragOffset(49, 50), 0);
    EXPECT_EQ(s.DragOffset(90, 50), 0);
}

TEST(SliderScale, KeysMoveByOneByAPageAndToTheEnds) {
    const SliderScale s = MediaScale();
    // Left and Up step down, Right and Down step up. Rows near the ends show that the result is
    // held in the range: 98 + 5 gives 100 and 3 - 5 gives 0.
    struct Case {
        SliderKey key;
        int32_t from, to;
    } cases[] = {
        {SliderKey::kPageDown, 98, 100}, {SliderKey::kPageUp, 3, 0},  {SliderKey::kPageUp, 50, 45},
        {SliderKey::kHome, 60, 0},       {SliderKey::kEnd, 60, 100},  {SliderKey::kLeft, 0, 0},
        {SliderKey::kUp, 10, 9},         {SliderKey::kRight, 100, 100}, {SliderKey::kDown, 10, 11},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SliderKeyPosition(s, c.key, c.from), c.to) << static_cast<int>(c.key) << " " << c.from;
}

class SliderTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        ASSERT_TRUE(dir_.isValid());
        // The three colours differ, so a single pixel of the drawn slider tells which picture it
        // came from.
        channel_ = Bitmap("volume1.bmp", 110, 12, QColor(60, 90, 140));
        active_ = Bitmap("volume2.bmp", 110, 12, QColor(230, 160, 40));
        thumb_ = Bitmap("thumb.bmp", 10, 10, QColor(250, 250, 250));
        slider_ = new CBitmapSlider(&owner_);
        SetControlId(slider_, 1036);
    }
    // Uses EXPECT because ASSERT returns without a value, which a function returning a string
    // cannot do.
    QString Bitmap(const char* name, int w, int h, QColor fill) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(fill);
        image.setPixelColor(0, 0, QColor(255, 0, 255));  // the key colour
        const QString path = dir_.filePath(name);
        EXPECT_TRUE(image.save(path, "BMP"));
        return path;
    }
    // The range is set before the position, so 50 is placed within 0 to 100. A failing ASSERT
    // leaves this helper but not the test that called it.
    void SetUpMedia() {
        ASSERT_TRUE(slider_->SetChannelBitmaps(channel_, active_));
        ASSERT_TRUE(slider_->SetThumbBitmaps(thumb_, thumb_));
        slider_->SetRange(0, 100);
        slider_->SetPageStep(5);
        slider_->SetMargins(2, 1, 2, 1);
        slider_->SetPos(50);
    }
    // buttons is the state after the event: held for a press or a drag, none for a release. A move
    // changes no button, hence NoButton for it. sendEvent returns once the slider has handled the
    // event, so results can be checked right away.
    void Mouse(QEvent::Type type, int x, Qt::MouseButtons buttons) {
        const QPointF at(x, 5);
        QMouseEvent e(type, at, slider_->mapToGlobal(at),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(slider_, &e);
    }
    void Key(int key) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(slider_, &e);
    }

    // Members are built in the order they are declared and before SetUp runs, so this one brings
    // up the application ahead of owner_. Keep it first.
    struct AppFirst {
        AppFirst() { TestApp(); }
    } app_first_;
    QTemporaryDir dir_;
    QString channel_, active_, thumb_;
    PostRecorder owner_;
    CBitmapSlider* slider_ = nullptr;
};

TEST_F(SliderTest, PicturesSizeTheSliderAndMissingOnesAreRefused) {
    EXPECT_FALSE(slider_->SetChannelBitmaps(dir_.filePath("missing.bmp")));
    EXPECT_FALSE(slider_->ChannelLoaded());
    // One missing picture refuses the pair: the good channel picture is not kept either.
    EXPECT_FALSE(slider_->SetChannelBitmaps(channel_, dir_.filePath("missing.bmp")));
    EXPECT_FALSE(slider_->ChannelLoaded());
    SetUpMedia();
    EXPECT_EQ(slider_->size(), QSize(110, 12));
    EXPECT_EQ(slider_->ThumbSize(), QSize(10, 10));
    EXPECT_EQ(slider_->SliderValueToPos(50), 55);
    // The active channel lies left of the thumb, the key colour lets the background through.
    QImage shot = slider_->grab().toImage();
    // x 30 and x 90 lie on either side of the thumb, whose centre is at 55; the third sample is
    // the middle of the thumb.
    EXPECT_EQ(shot.pixelColor(30, 11), QColor(230, 160, 40));
    EXPECT_EQ(shot.pixelColor(90, 11), QColor(60, 90, 140));
    EXPECT_EQ(shot.pixelColor(55, 5), QColor(250, 250, 250));
    // A null path is accepted and takes the loaded channel away, unlike the path of a missing
    // file.
    EXPECT_TRUE(slider_->SetChannelBitmaps(QString()));
    EXPECT_FALSE(slider_->ChannelLoaded());
}

TEST_F(SliderTest, DragsPostMovesAndTheReleasePostsTheFinalPosition) {
    SetUpMedia();
    owner_.Take();
    // A press far from the thumb jumps its centre under the pointer at once.
    Mouse(QEvent::MouseButtonPress, 79, Qt::LeftButton);
    EXPECT_TRUE(slider_->IsDragging());
    // x 79 is outside the thumb, so there is no grab offset: (79 - 7) * 100 / 96 = 75.
    EXPECT_EQ(slider_->GetPos(), 75);
    auto posted = owner_.Take();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], (PostedMessage{WM_SLIDER_MOVING, 1036, 75}));
    Mouse(QEvent::MouseMove, 200, Qt::LeftButton);
    EXPECT_EQ(slider_->GetPos(), 100);
    Mouse(QEvent::MouseButtonRelease, 200, Qt::NoButton);
    posted = owner_.Take();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0], (PostedMessage{WM_SLIDER_MOVING, 1036, 100}));
    EXPECT_EQ(posted[1], (PostedMessage{WM_SLIDER_RELEASED, 1036, 100}));
    EXPECT_FALSE(slider_->IsDragging());

    // A press on the thumb without moving posts only the release.
    slider_->SetPos(50);
    Mouse(QEvent::MouseButtonPress, 58, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, 58, Qt::NoButton);
    posted = owner_.Take();
    // A single message also shows that SetPos itself posts nothing.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], (PostedMessage{WM_SLIDER_RELEASED, 1036, 50}));
    // Holding the grab point: the centre goes to three pixels left of the pointer (x 65).
    Mouse(QEvent::MouseButtonPress, 58, Qt::LeftButton);
    Mouse(QEvent::MouseMove, 68, Qt::LeftButton);
    // The centre at 65 gives (65 - 7) * 100 / 96 = 60.4, cut to 60. Without the grab offset, x 68
    // would give 63.
    EXPECT_EQ(slider_->GetPos(), 60);
    Mouse(QEvent::MouseButtonRelease, 68, Qt::NoButton);
}

TEST_F(SliderTest, KeysPostTheReleaseWithTheNewPosition) {
    SetUpMedia();
    owner_.Take();
    slider_->SetPos(98);
    Key(Qt::Key_PageDown);
    Key(Qt::Key_Home);
    Key(Qt::Key_End);
    Key(Qt::Key_Left);
    Key(Qt::Key_A);  // not the slider's
    auto posted = owner_.Take();
    // Each key starts from the result of the one before: 98 pages to 100, then 0, 100 and 99.
    // Key_A adds no message, and keys post no WM_SLIDER_MOVING.
    const std::vector<PostedMessage> want = {{WM_SLIDER_RELEASED, 1036, 100},
                                             {WM_SLIDER_RELEASED, 1036, 0},
                                             {WM_SLIDER_RELEASED, 1036, 100},
                                             {WM_SLIDER_RELEASED, 1036, 99}};
    EXPECT_EQ(posted, want);
}

TEST_F(SliderTest, ASliderWithoutTrackKeepsItsPositionAndDividesByNothing) {
    // The thumb and the margins fill the whole channel: no room to travel.
    ASSERT_TRUE(slider_->SetChannelBitmaps(Bitmap("short.bmp", 14, 12, QColor(10, 10, 10))));
    ASSERT_TRUE(slider_->SetThumbBitmaps(thumb_));
    slider_->SetMargins(2, 1, 2, 1);
    slider_->SetPos(30);
    owner_.Take();
    Mouse(QEvent::MouseButtonPress, 0, Qt::LeftButton);
    Mouse(QEvent::MouseMove, 13, Qt::LeftButton);
    Mouse(QEvent::MouseButtonRelease, 13, Qt::NoButton);
    EXPECT_EQ(slider_->GetPos(), 30);
    // The value stays 30 throughout the drag, so no move is posted, but the release is still
    // reported.
    EXPECT_EQ(owner_.Take(), (std::vector<PostedMessage>{{WM_SLIDER_RELEASED, 1036, 30}}));
    slider_->grab();
    // Without pictures the values still work.
    CBitmapSlider bare;
    bare.resize(50, 10);
    // With minimum equal to maximum, 99 is pulled to 10 and x 25 also reads as 10.
    bare.SetRange(10, 10);
    bare.SetPos(99);
    EXPECT_EQ(bare.GetPos(), 10);
    EXPECT_EQ(bare.SliderPosToValue(25), 10);
    bare.grab();
}

TEST_F(SliderTest, TheShippedSkinPicturesGiveTheThumbRoomToTravel) {
    const QString ui = QStringLiteral(KATO_PROG_DIR "/ui/");
    ASSERT_TRUE(slider_->SetChannelBitmaps(ui + "volume1.bmp", ui + "volume2.bmp"));
    ASSERT_TRUE(slider_->SetThumbBitmaps(ui + "thumb.bmp", ui + "thumb.bmp"));
    slider_->SetMargins(2, 1, 2, 1);
    // A track above 0 needs a channel at least 5 pixels wider than the thumb: 4 for the side
    // margins and 1 to move in.
    EXPECT_GT(slider_->Scale().Track(), 0);
}

}  // namespace
