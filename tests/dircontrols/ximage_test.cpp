/*
 * Checks a picture button first as a bare state machine and then as a widget. Tables of events are
 * fed to XImageState, and each answer names the picture to show or says to leave the current one
 * alone. The fixture gives the leave, enter and down states images of different colours, so the
 * picture on show reveals the state, and it counts the enter, leave and click callbacks. The
 * remaining tests cover the transparent colour taken from a corner pixel, copying of pictures,
 * stretching and automatic sizing.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <memory>
#include <vector>

#include "dirclient/controls/ximage.h"
#include "dirclient/controls/ximagestate.h"
#include "events.h"
#include "support/qt/qt_app.h"

namespace {

using Face = std::optional<XImageFace>;
// An empty Face means the event changes nothing on show. That differs from showing an empty
// picture, which blanks the control.
constexpr Face kNone = std::nullopt;
constexpr Face kLeave = XImageFace::kLeave;
constexpr Face kEnter = XImageFace::kEnter;
constexpr Face kDown = XImageFace::kDown;

enum class Ev { kActivate, kDeactivate, kLatch, kUnlatch, kEnter, kLeave, kPress, kRelease };

struct Step {
    Ev ev;
    Face shows;
};

// Turns a table entry into the matching call. SetActive yields no face, so kNone is filled in for
// both activation events and says nothing about the picture there.
Face Apply(XImageState& s, Ev ev) {
    switch (ev) {
        case Ev::kActivate: s.SetActive(true); return kNone;
        case Ev::kDeactivate: s.SetActive(false); return kNone;
        case Ev::kLatch: return s.SetDowned(true);
        case Ev::kUnlatch: return s.SetDowned(false);
        case Ev::kEnter: return s.MouseEnter();
        case Ev::kLeave: return s.MouseLeave();
        case Ev::kPress: return s.ButtonDown();
        case Ev::kRelease: return s.ButtonUp();
    }
    // Reached only by a value outside the enum. Having no default case lets the compiler warn when
    // a new event is not handled above.
    return kNone;
}

TEST(XImageState, PicturesFollowMouseAndLatch) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool downed_after;
    };
    // Being latched hides the mouse but does not lose it: the enter during the latch answers
    // kNone, yet unlatching then gives kEnter. Being inactive does lose it: an enter before
    // activation is dropped, so a later release answers kLeave. Deactivating leaves the latch set,
    // and since unlatching is refused while inactive, Downed() stays true in the last case.
    const Case cases[] = {
        {"inactive shows nothing",
         {{Ev::kEnter, kNone}, {Ev::kPress, kNone}, {Ev::kRelease, kNone}, {Ev::kLeave, kNone}},
         false},
        {"hover, press, release, leave",
         {{Ev::kActivate, kNone},
          {Ev::kEnter, kEnter},
          {Ev::kPress, kDown},
          {Ev::kRelease, kEnter},
          {Ev::kLeave, kLeave}},
         false},
        {"release outside shows the leave picture",
         {{Ev::kActivate, kNone},
          {Ev::kEnter, kEnter},
          {Ev::kPress, kDown},
          {Ev::kLeave, kLeave},
          {Ev::kRelease, kLeave}},
         false},
        {"latched ignores the mouse until released, then shows by position",
         {{Ev::kActivate, kNone},
          {Ev::kLatch, kDown},
          {Ev::kEnter, kNone},
          {Ev::kPress, kNone},
          {Ev::kRelease, kNone},
          {Ev::kUnlatch, kEnter},
          {Ev::kLeave, kLeave}},
         false},
        {"unlatched outside shows the leave picture",
         {{Ev::kActivate, kNone}, {Ev::kLatch, kDown}, {Ev::kUnlatch, kLeave}},
         false},
        {"latching before activating is not remembered",
         {{Ev::kLatch, kNone}, {Ev::kActivate, kNone}, {Ev::kEnter, kEnter}},
         false},
        {"the mouse entered while inactive is not known once active",
         {{Ev::kEnter, kNone}, {Ev::kActivate, kNone}, {Ev::kRelease, kLeave}},
         false},
        {"deactivated while latched keeps the latch and refuses to release it",
         {{Ev::kActivate, kNone}, {Ev::kLatch, kDown}, {Ev::kDeactivate, kNone},
          {Ev::kUnlatch, kNone}},
         true},
    };
    for (const auto& c : cases) {
        // A fresh state for each case keeps a latch or hover from leaking into the next one.
        XImageState s;
        for (size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(Apply(s, c.steps[i].ev), c.steps[i].shows) << c.name << ", step " << i;
        EXPECT_EQ(s.Downed(), c.downed_after) << c.name;
    }
}

TEST(XImageState, TransparentCornerPixels) {
    using P = std::optional<std::pair<int, int>>;
    // Corners count down the left side first, then the right: for 30 by 10, corner 1 is (0, 9) and
    // corner 2 is (29, 0). Values from 4 up name no corner.
    EXPECT_EQ(TransparentCornerPixel(0, 30, 10), P({0, 0}));
    EXPECT_EQ(TransparentCornerPixel(1, 30, 10), P({0, 9}));
    EXPECT_EQ(TransparentCornerPixel(2, 30, 10), P({29, 0}));
    EXPECT_EQ(TransparentCornerPixel(3, 30, 10), P({29, 9}));
    EXPECT_EQ(TransparentCornerPixel(4, 30, 10), P());
    EXPECT_EQ(TransparentCornerPixel(255, 30, 10), P());
    // If either side is zero there is no pixel to name, and width - 1 or height - 1 would give -1.
    // The corner is printed as int because a uint8_t would stream as a character.
    for (uint8_t corner = 0; corner < 4; ++corner) {
        EXPECT_EQ(TransparentCornerPixel(corner, 0, 0), P()) << int(corner);
        EXPECT_EQ(TransparentCornerPixel(corner, 30, 0), P()) << int(corner);
        EXPECT_EQ(TransparentCornerPixel(corner, 0, 10), P()) << int(corner);
    }
}

// QImage compares by content, so a picture that went through the widget still equals the one made
// here.
QImage Filled(QColor colour, QSize size = {8, 6}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

class XImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        button_ = std::make_unique<TXImage>();
        button_->resize(8, 6);
        button_->SetXLeavePicture(leave_);
        button_->SetXEnterPicture(enter_);
        button_->SetXDownPicture(down_);
        // Activating shows no picture by itself, so the leave picture is put up by hand; Shown()
        // would otherwise have nothing to return before the first mouse event.
        button_->SetPicture(leave_);
        button_->OnMouseEnter = [this](TXImage* sender) {
            EXPECT_EQ(sender, button_.get());
            ++entered_;
        };
        button_->OnMouseLeave = [this](TXImage*) { ++left_; };
        button_->OnClick = [this](TXImage*) { ++clicked_; };
    }
    // Refers to the button's current picture, so it is asked again for each check and must not be
    // used once the button is gone.
    const QImage& Shown() const { return button_->Picture(); }

    const QImage leave_ = Filled(Qt::gray);
    const QImage enter_ = Filled(Qt::yellow);
    const QImage down_ = Filled(Qt::darkBlue);
    std::unique_ptr<TXImage> button_;
    int entered_ = 0, left_ = 0, clicked_ = 0;
};

// While inactive only the picture switching is off. The callbacks do not depend on it, so each
// counter still reaches 1.
TEST_F(XImageTest, InactiveIsAPlainPictureThatStillReportsTheMouseAndClicks) {
    SendEnter(button_.get());
    SendPress(button_.get(), {2, 2});
    EXPECT_EQ(Shown(), leave_);
    SendRelease(button_.get(), {2, 2});
    SendLeave(button_.get());
    EXPECT_EQ(Shown(), leave_);
    EXPECT_EQ(entered_, 1);
    EXPECT_EQ(left_, 1);
    EXPECT_EQ(clicked_, 1);
    EXPECT_FALSE(button_->MouseIn());
}

TEST_F(XImageTest, ActiveButtonShowsHoverDownAndClicksOnlyWhenReleasedInside) {
    button_->SetXActive(true);
    SendEnter(button_.get());
    EXPECT_EQ(Shown(), enter_);
    EXPECT_TRUE(button_->MouseIn());
    SendPress(button_.get(), {2, 2});
    EXPECT_EQ(Shown(), down_);
    SendRelease(button_.get(), {2, 2});
    EXPECT_EQ(Shown(), enter_);
    EXPECT_EQ(clicked_, 1);

    SendPress(button_.get(), {2, 2}, Qt::RightButton);  // any button presses the picture
    EXPECT_EQ(Shown(), down_);
    SendRelease(button_.get(), {2, 2}, Qt::RightButton);
    EXPECT_EQ(clicked_, 1);  // but only the left one clicks

    // The count stays at 1 from the first click: x 20 lies beyond the 8-pixel width, and a press
    // inside is not enough without a release inside.
    SendPress(button_.get(), {2, 2});
    SendRelease(button_.get(), {20, 2});  // released beside the control
    EXPECT_EQ(clicked_, 1);
    SendLeave(button_.get());
    EXPECT_EQ(Shown(), leave_);
}

TEST_F(XImageTest, LatchHoldsTheDownPictureUntilReleased) {
    button_->SetXDowned(true);  // before XActive: no effect
    EXPECT_FALSE(button_->XDowned());
    EXPECT_EQ(Shown(), leave_);

    button_->SetXActive(true);
    button_->SetXDowned(true);
    EXPECT_EQ(Shown(), down_);
    // The latch hides this enter from view, but its position is kept, which is why unlatching
    // below goes to the enter picture and not the leave picture. The click is still reported while
    // latched.
    SendEnter(button_.get());
    SendClick(button_.get(), {2, 2});
    EXPECT_EQ(Shown(), down_);
    EXPECT_EQ(clicked_, 1);
    button_->SetXDowned(false);  // the mouse is over it
    EXPECT_EQ(Shown(), enter_);
}

TEST_F(XImageTest, ClickHandlerMayLatchTheButton) {
    // The main window's view buttons latch the clicked one from its click handler.
    button_->SetXActive(true);
    // The handler runs in the middle of the release, which has its own picture to show, the hover
    // one. That picture must not be put up after the handler returns, or it would cover the down
    // picture of the new latch.
    button_->OnClick = [](TXImage* b) { b->SetXDowned(true); };
    SendEnter(button_.get());
    SendClick(button_.get(), {2, 2});
    EXPECT_TRUE(button_->XDowned());
    EXPECT_EQ(Shown(), down_);
}

TEST_F(XImageTest, ClickHandlerMayDeleteTheButton) {
    button_->SetXActive(true);
    // The handler deletes the button, so the fixture gives up ownership first; otherwise the
    // unique_ptr would delete it a second time.
    TXImage* raw = button_.release();
    bool deleted = false;
    // The lambda is stored in the button's own OnClick and still writes through its captures after
    // the delete. The handler being run therefore has to outlive the button, and the release code
    // may not touch the button afterwards.
    raw->OnClick = [&](TXImage* b) {
        delete b;
        deleted = true;
    };
    SendPress(raw, {2, 2});
    SendRelease(raw, {2, 2});
    EXPECT_TRUE(deleted);
}

TEST_F(XImageTest, MissingEnterPictureEmptiesTheControlWhileHovered) {
    // A null picture is shown as it is; the control does not fall back to the leave picture or
    // keep the old one.
    button_->SetXEnterPicture(QImage());
    button_->SetXActive(true);
    SendEnter(button_.get());
    EXPECT_TRUE(Shown().isNull());
    SendLeave(button_.get());
    EXPECT_EQ(Shown(), leave_);
}

TEST_F(XImageTest, PicturesAreCopies) {
    QImage picture = Filled(Qt::red);
    button_->SetXEnterPicture(picture);
    // Filling detaches the local image from shared pixels; a widget that held only a reference to
    // it would turn green here.
    picture.fill(Qt::green);
    EXPECT_EQ(button_->XEnterPicture().pixelColor(0, 0), QColor(Qt::red));
}

TEST_F(XImageTest, TransparentCornerTakesThatCornersPixel) {
    // Unequal sides expose a mix-up of width and height: corner 2 is (29, 0) and corner 1 is (0,
    // 3).
    QImage wide = Filled(Qt::white, {30, 4});
    wide.setPixelColor(29, 0, QColor(10, 20, 30));
    wide.setPixelColor(0, 3, QColor(40, 50, 60));
    button_->SetPicture(wide);
    EXPECT_EQ(button_->TransparentColor(), QColor(40, 50, 60).rgb());  // bottom left until fixed
    EXPECT_TRUE(button_->SetTransparentCorner(2));
    EXPECT_EQ(button_->TransparentColor(), QColor(10, 20, 30).rgb());
    EXPECT_EQ(button_->TransparentCorner(), 2);
    // A number that names no corner is accepted all the same, and the colour falls back to black.
    EXPECT_TRUE(button_->SetTransparentCorner(7));
    EXPECT_EQ(button_->TransparentColor(), qRgb(0, 0, 0));
}

TEST_F(XImageTest, TransparentCornerOfAnEmptyPictureReadsNoPixel) {
    button_->SetPicture(QImage());
    for (uint8_t corner = 0; corner < 4; ++corner) {
        // Without pixels each corner is still accepted and the colour is black.
        EXPECT_TRUE(button_->SetTransparentCorner(corner));
        EXPECT_EQ(button_->TransparentColor(), qRgb(0, 0, 0));
    }
    button_->SetTransparent(true);
    button_->SetXEnterPicture(QImage());
    button_->SetXActive(true);
    SendEnter(button_.get());  // shows the empty picture with the transparency step
    EXPECT_TRUE(Shown().isNull());
    EXPECT_FALSE(button_->grab().isNull());
}

TEST_F(XImageTest, TransparentButtonLeavesTheCornerColourOutOfEveryStatePicture) {
    // The green backing shows wherever the button leaves a pixel out, which makes transparency
    // visible in the grab.
    QWidget backing;
    backing.resize(8, 6);
    QPalette p = backing.palette();
    p.setColor(QPalette::Window, QColor(0, 128, 0));
    backing.setPalette(p);
    backing.setAutoFillBackground(true);
    button_->setParent(&backing);
    QImage keyed = Filled(Qt::yellow);
    keyed.setPixelColor(7, 0, Qt::magenta);  // top-right corner and one more pixel
    // An inner pixel of the key colour has to vanish too, not just the corner it was read from.
    keyed.setPixelColor(3, 3, Qt::magenta);
    button_->SetXEnterPicture(keyed);
    button_->SetTransparent(true);
    button_->SetTransparentCorner(2);
    button_->SetXActive(true);
    SendEnter(button_.get());
    // The corner was set while the grey leave picture was showing, so magenta here proves that the
    // colour is read again from each picture as it comes up.
    EXPECT_EQ(button_->TransparentColor(), QColor(Qt::magenta).rgb());
    const QImage shot = backing.grab().toImage();
    EXPECT_EQ(shot.pixelColor(3, 3), QColor(0, 128, 0));
    EXPECT_EQ(shot.pixelColor(7, 0), QColor(0, 128, 0));
    EXPECT_EQ(shot.pixelColor(4, 3), QColor(Qt::yellow));
    // The local backing would delete its child at the end of the test, and the fixture's
    // unique_ptr would then delete it again; detaching leaves a single owner.
    button_->setParent(nullptr);
}

TEST_F(XImageTest, StretchAndAutoSize) {
    button_->SetAutoSize(true);
    button_->SetPicture(Filled(Qt::blue, {12, 9}));
    EXPECT_EQ(button_->size(), QSize(12, 9));
    button_->SetAutoSize(false);
    button_->resize(24, 18);
    button_->SetStretch(true);
    // The point (20, 15) lies outside the picture's own 12 by 9 pixels, so it is blue only when
    // the picture is stretched over the 24 by 18 control.
    EXPECT_EQ(button_->grab().toImage().pixelColor(20, 15), QColor(Qt::blue));
    button_->SetStretch(false);
    EXPECT_NE(button_->grab().toImage().pixelColor(20, 15), QColor(Qt::blue));
}

}  // namespace
