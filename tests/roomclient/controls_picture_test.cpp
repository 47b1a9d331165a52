/*
 * Builds small GIFs in memory and checks, in turn, the parser that splits the bytes into frame
 * blocks, the clock that turns frame delays into timer steps, and the picture control itself. The
 * control's tests call OnTimer by hand and read its off-screen picture after each call, so a count
 * of calls stands in for elapsed time and no event loop has to run. Truncated and oversized data
 * go to both the parser and the control, which must refuse them or stop at the end of the data.
 * The last test loads the pictures that ship with the program.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <span>

#include "gifwriter.h"
#include "roomclient/controlid.h"
#include "roomclient/controls/gifblocks.h"
#include "roomclient/controls/pictureex.h"
#include "roomclient/roommessages.h"
#include "roomclient/support/post_recorder.h"
#include "support/qt/qt_app.h"

namespace {

// Palette entries of the test pictures.
enum : uint8_t { kWhite, kRed, kBlue, kGreen, kYellow };
// Indexed by the enum above, so both lists must keep the same order: kBlue is 2 and entry 2 is
// 0x0000FF. Colours are written 0xRRGGBB here.
const std::vector<uint32_t> kPalette = {0xFFFFFF, 0xFF0000, 0x0000FF, 0x00FF00, 0xFFFF00};

using gifw::SolidFrame;

// 8 x 6 on a blue background: a red frame over everything, a green patch that restores what
// was under it, a yellow corner that restores the background, and a one-pixel last frame.
gifw::Picture FourFrames() {
    gifw::Picture p;
    p.width = 8;
    p.height = 6;
    p.palette = kPalette;
    p.background = kBlue;
    // Arguments are left, top, width, height, colour index, delay in hundredths of a second, and
    // disposal. The four disposals differ, so one pass through the animation covers leaving a
    // frame (1), restoring what was under it (3), restoring the background (2) and no stated
    // disposal (0).
    p.frames = {SolidFrame(0, 0, 8, 6, kRed, 10, 1), SolidFrame(2, 1, 3, 2, kGreen, 20, 3),
                SolidFrame(0, 0, 2, 2, kYellow, 2, 2), SolidFrame(7, 5, 1, 1, kGreen, 5, 0)};
    return p;
}

QByteArray Bytes(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

// The span only borrows the vector's bytes, so the vector has to outlive it.
std::span<const uint8_t> Span(const std::vector<uint8_t>& v) {
    return {v.data(), v.size()};
}

QColor MemoryAt(const CPictureEx& pic, int x, int y) {
    return pic.Memory().pixelColor(x, y);
}

bool AllOf(const CPictureEx& pic, QRect r, QColor c) {
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence the <=.
    // QRect(2, 1, 3, 2) covers x 2 to 4 and y 1 to 2.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (MemoryAt(pic, x, y) != c) return false;
    return true;
}

// ---- block structure and timing ------------------------------------------------------------

TEST(GifBlocks, FramesCarryTheirPlaceDelayAndDisposal) {
    gifw::Picture p = FourFrames();
    // Without its control block the last frame has no delay to read, so the parser reports -1
    // rather than the 5 given in FourFrames.
    p.frames[3].has_control = false;
    const std::vector<uint8_t> bytes = gifw::Encode(p);
    GifLayout l;
    ASSERT_TRUE(ParseGifLayout(Span(bytes), l));
    EXPECT_EQ(l.width, 8);
    EXPECT_EQ(l.height, 6);
    // A GIF colour table holds a power of two entries, so the five palette colours take eight
    // places of three bytes each, 24 bytes.
    EXPECT_EQ(l.table_size, 3u * 8);
    ASSERT_TRUE(l.has_background);
    EXPECT_EQ(l.background[2], 0xFF);
    ASSERT_EQ(l.frames.size(), 4u);
    const int delays[] = {10, 20, 2, -1};
    const int disposals[] = {1, 3, 2, 0};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(l.frames[i].delay, delays[i]) << i;
        EXPECT_EQ(l.frames[i].disposal, disposals[i]) << i;
        EXPECT_TRUE(l.frames[i].has_image);
    }
    EXPECT_EQ(l.frames[1].left, 2);
    EXPECT_EQ(l.frames[1].top, 1);
    EXPECT_EQ(l.frames[1].width, 3);
    EXPECT_EQ(l.frames[1].height, 2);
    // A frame on its own decodes to exactly its own rectangle.
    QImage one = QImage::fromData(Bytes(StandaloneGifFrame(Span(bytes), l, l.frames[1])), "GIF");
    ASSERT_FALSE(one.isNull());
    EXPECT_EQ(one.size(), QSize(3, 2));
    // The last pixel of the 3 x 2 patch; coordinates now count from the patch's own corner, not
    // from the 8 x 6 screen.
    EXPECT_EQ(one.pixelColor(2, 1), QColor(0, 255, 0));
}

TEST(GifBlocks, CutDataEndsTheFrameListAndNeverReadsPastIt) {
    const std::vector<uint8_t> bytes = gifw::Encode(FourFrames());
    for (size_t n = 0; n < bytes.size(); ++n) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
        GifLayout l;
        const bool ok = ParseGifLayout(Span(cut), l);
        // The header and the whole colour table are enough for success, even with no frame behind
        // them. A longer cut yields at most the four frames, and none may claim an end beyond the
        // n bytes given.
        EXPECT_EQ(ok, n >= kGifHeaderSize + 3 * 8) << n;
        EXPECT_LE(l.frames.size(), 4u);
        for (const GifFrameBlock& f : l.frames) EXPECT_LE(f.end, n);
    }
    // A colour table that claims more than the data holds is refused.
    std::vector<uint8_t> big = bytes;
    // Byte 10 of a GIF holds the table flag and size. 0x87 announces 256 colours, which need 768
    // bytes, but only 100 are left after the header.
    big[10] = 0x87;
    big.resize(kGifHeaderSize + 100);
    GifLayout l;
    EXPECT_FALSE(ParseGifLayout(Span(big), l));
    // The temporary vector lives until the end of the full expression, so the span stays valid for
    // the whole call.
    EXPECT_FALSE(ParseGifLayout(Span(std::vector<uint8_t>{'P', 'N', 'G'}), l));
}

TEST(GifTiming, EachFrameShowsForHalfItsDelayAndDelaysBelowFiveCountAsFifty) {
    // Half of a delay of 7 hundredths is 35 ms. Delays under 5, and the -1 of a frame without a
    // control block, give 50 ms, so 4 runs slower than 5, which gives 25 ms.
    struct Case {
        int delay, ms;
    } cases[] = {{-1, 50}, {0, 50}, {4, 50}, {5, 25}, {7, 35}, {10, 50}, {100, 500}};
    for (const Case& c : cases) EXPECT_EQ(GifFramePeriodMs(c.delay), c.ms) << c.delay;
}

TEST(GifTiming, TheClockShowsThenDisposesAndWrapsAfterTheLastFrame) {
    std::vector<GifFrameBlock> frames(2);
    frames[0].delay = 10;
    frames[1].delay = 3;
    frames[1].disposal = 2;
    GifClock clock(frames);
    // Start returns a dispose step whose use is the initial wait; the first Tick after it shows
    // frame 0.
    GifClock::Step s = clock.Start();
    EXPECT_EQ(s.kind, GifClock::kDispose);
    EXPECT_EQ(s.interval_ms, kGifStartDelayMs);
    // Each frame takes two ticks, show and dispose, with the same wait after both: delay 10 gives
    // 50 + 50 ms, the full 100 ms. The wrap is flagged on the last frame's dispose step, which
    // still names frame 1; frame 0 comes with the next tick.
    struct Want {
        GifClock::Kind kind;
        int frame, disposal;
        bool wrapped;
        int interval;
    } want[] = {
        {GifClock::kShow, 0, 0, false, 50},    {GifClock::kDispose, 0, 0, false, 50},
        {GifClock::kShow, 1, 2, false, 50},    {GifClock::kDispose, 1, 2, true, 50},
        {GifClock::kShow, 0, 0, false, 50},
    };
    for (const Want& w : want) {
        s = clock.Tick();
        EXPECT_EQ(s.kind, w.kind);
        EXPECT_EQ(s.frame, w.frame);
        EXPECT_EQ(s.disposal, w.disposal);
        EXPECT_EQ(s.wrapped, w.wrapped);
        EXPECT_EQ(s.interval_ms, w.interval);
    }
}

// ---- the control ----------------------------------------------------------------------------

class PictureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Widgets need an application object first. The controls here are created inside the test
        // bodies, so SetUp is early enough.
        TestApp();
        ASSERT_TRUE(dir_.isValid());
    }
    QString Write(const QString& name, const QByteArray& data) {
        QString path = dir_.filePath(name);
        QFile f(path);
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot
        // be used in a function that returns one. The file is flushed and closed when f goes out
        // of scope, before the caller reads the path.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return path;
    }
    QTemporaryDir dir_;
};

TEST_F(PictureTest, AnimationShowsEachFrameThenItsDisposalOnItsOwnClock) {
    CPictureEx pic;
    ASSERT_TRUE(pic.Load(Bytes(gifw::Encode(FourFrames()))));
    EXPECT_EQ(pic.FrameCount(), 4);
    EXPECT_EQ(pic.size(), QSize(8, 6));
    const QColor red(255, 0, 0), green(0, 255, 0), blue(0, 0, 255), yellow(255, 255, 0);
    // Draw returns false for an animation: it has only painted the background and started the
    // timer. For a still picture it returns true with the picture already drawn.
    EXPECT_FALSE(pic.Draw());
    EXPECT_TRUE(pic.IsAnimating());
    EXPECT_TRUE(pic.TimerRunning());
    EXPECT_EQ(pic.TimerInterval(), 100);
    EXPECT_TRUE(AllOf(pic, QRect(0, 0, 8, 6), blue));

    pic.OnTimer();  // show 0
    EXPECT_TRUE(AllOf(pic, QRect(0, 0, 8, 6), red));
    EXPECT_EQ(pic.TimerInterval(), 50);
    pic.OnTimer();  // dispose 0 (leave it)
    EXPECT_TRUE(AllOf(pic, QRect(0, 0, 8, 6), red));
    // The wait after disposal is still frame 0's 50 ms; frame 1's 100 ms applies once that frame
    // is shown.
    EXPECT_EQ(pic.TimerInterval(), 50);
    pic.OnTimer();  // show 1
    EXPECT_TRUE(AllOf(pic, QRect(2, 1, 3, 2), green));
    EXPECT_EQ(pic.TimerInterval(), 100);
    pic.OnTimer();  // dispose 1: exactly what was under it comes back
    EXPECT_TRUE(AllOf(pic, QRect(0, 0, 8, 6), red));
    pic.OnTimer();  // show 2
    EXPECT_EQ(MemoryAt(pic, 1, 1), yellow);
    EXPECT_EQ(pic.TimerInterval(), 50);
    pic.OnTimer();  // dispose 2: the background
    EXPECT_TRUE(AllOf(pic, QRect(0, 0, 2, 2), blue));
    // Just right of the yellow corner, which covers x 0 and 1, so restoring the background must
    // not spread to it.
    EXPECT_EQ(MemoryAt(pic, 2, 0), red);
    pic.OnTimer();  // show 3
    EXPECT_EQ(pic.TimerInterval(), 25);
    pic.OnTimer();  // dispose 3, back to the start: the whole picture shows the background
    // Frame 3 has disposal 0, which by itself would leave the red picture standing. The blue comes
    // from the wrap, which clears everything before the next round.
    EXPECT_EQ(pic.CurrentFrame(), 0);
    EXPECT_TRUE(AllOf(pic, QRect(0, 0, 8, 6), blue));

    pic.Stop();
    EXPECT_FALSE(pic.TimerRunning());
    EXPECT_FALSE(pic.IsAnimating());
}

TEST_F(PictureTest, StillPicturesDrawAtOnce) {
    // One frame.
    gifw::Picture one;
    one.width = 4;
    one.height = 4;
    one.palette = kPalette;
    one.frames = {SolidFrame(0, 0, 4, 4, kGreen, 10, 0)};
    CPictureEx a;
    ASSERT_TRUE(a.Load(Bytes(gifw::Encode(one))));
    EXPECT_TRUE(a.Draw());
    EXPECT_FALSE(a.TimerRunning());
    EXPECT_EQ(MemoryAt(a, 3, 3), QColor(0, 255, 0));

    // Twenty frames with the first-frame-only flag.
    gifw::Picture many = one;
    many.frames.clear();
    // Only frame 0 is yellow, so a yellow pixel proves that none of the red frames was drawn.
    for (int i = 0; i < 20; ++i) many.frames.push_back(SolidFrame(0, 0, 4, 4, i ? kRed : kYellow, 10, 1));
    CPictureEx b;
    b.first_frame_only = true;
    ASSERT_TRUE(b.Load(Bytes(gifw::Encode(many))));
    EXPECT_TRUE(b.Draw());
    EXPECT_FALSE(b.TimerRunning());
    EXPECT_EQ(MemoryAt(b, 0, 0), QColor(255, 255, 0));

    // Other pictures show still at their size in pixels.
    for (const char* format : {"PNG", "BMP", "JPEG"}) {
        QImage image(5, 7, QImage::Format_RGB32);
        image.fill(QColor(0, 0, 255));
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(image.save(&buffer, format));
        CPictureEx c;
        ASSERT_TRUE(c.Load(data)) << format;
        EXPECT_EQ(c.PictureSize(), QSize(5, 7)) << format;
        EXPECT_TRUE(c.Draw());
        // JPEG is lossy, so the blue is checked against a lower bound instead of an exact value.
        EXPECT_GT(MemoryAt(c, 4, 6).blue(), 240) << format;
    }
}

TEST_F(PictureTest, WithoutAGlobalTableTheBackgroundStaysWhite) {
    gifw::Picture p;
    p.width = 4;
    p.height = 4;
    p.frames = {SolidFrame(1, 1, 2, 2, 1, 10, 2), SolidFrame(0, 0, 1, 1, 1, 10, 2)};
    // With p.palette left empty the colours come from each frame's own table, where index 1 is
    // red. A white picture can therefore not be a frame showing through.
    for (auto& f : p.frames) f.local_palette = {0x000000, 0xFF0000};
    CPictureEx pic;
    // Set to something other than white first, so the check below proves that Load replaced it.
    pic.background = MakeColorRef(1, 2, 3);
    ASSERT_TRUE(pic.Load(Bytes(gifw::Encode(p))));
    EXPECT_EQ(pic.background, MakeColorRef(255, 255, 255));
    pic.Draw();
    EXPECT_TRUE(AllOf(pic, QRect(0, 0, 4, 4), QColor(255, 255, 255)));
}

TEST_F(PictureTest, BadFilesAndDataLeaveTheControlEmpty) {
    CPictureEx pic;
    EXPECT_FALSE(pic.LoadPicture(dir_.filePath("missing.gif")));
    EXPECT_FALSE(pic.IsReady());
    EXPECT_FALSE(pic.Draw());
    EXPECT_FALSE(pic.Load(QByteArray("GIF89a")));
    EXPECT_FALSE(pic.Load(QByteArray("not a picture at all")));
    // A logical screen too large to hold is refused.
    gifw::Picture huge;
    // 60000 x 60000 is 3.6 billion pixels, yet the file stays tiny because both frames are one
    // pixel. Refusal has to come from the stated screen size, not from the amount of data.
    huge.width = 60000;
    huge.height = 60000;
    huge.palette = kPalette;
    huge.frames = {SolidFrame(0, 0, 1, 1, kRed, 10, 0), SolidFrame(0, 0, 1, 1, kRed, 10, 0)};
    EXPECT_FALSE(pic.Load(Bytes(gifw::Encode(huge))));
    EXPECT_FALSE(pic.IsReady());
    // Every cut of a valid file loads or refuses, and never reads past the data.
    const std::vector<uint8_t> bytes = gifw::Encode(FourFrames());
    for (size_t n = 0; n < bytes.size(); ++n) {
        CPictureEx cut;
        if (cut.Load(Bytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n))))) {
            // The control asks for more than the parser does: 13 header bytes and a 24-byte table
            // make 37, and a cut that short must still be refused.
            EXPECT_GE(n, 40u);
            cut.Draw();
            // Eight ticks are one show and one dispose for each of the four frames, a full round
            // if all of them survived the cut.
            for (int i = 0; i < 8; ++i) cut.OnTimer();
        }
    }
}

TEST_F(PictureTest, FileLoadTooltipClickAndStretch) {
    PostRecorder owner;
    // The owner is the Qt parent, so it deletes the control and also receives the click message.
    auto* pic = new CPictureEx(&owner);
    SetControlId(pic, 107);
    const QString path = Write("four.gif", Bytes(gifw::Encode(FourFrames())));
    ASSERT_TRUE(pic->LoadPicture(path));
    const QString tip = QString(80, QLatin1Char('x'));
    ASSERT_TRUE(pic->SetToolTipText(&tip));
    EXPECT_EQ(pic->ToolTipText().size(), kMaxPictureTipChars);
    // Loading again drops the tooltip until the owner sets it again.
    ASSERT_TRUE(pic->LoadPicture(path));
    EXPECT_FALSE(pic->HasToolTip());

    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), pic->mapToGlobal(QPointF(2, 2)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pic, &press);
    auto posted = owner.Take();
    ASSERT_EQ(posted.size(), 1u);
    // The press alone posts the message, without a release. It carries the control's address and
    // its id, 107.
    EXPECT_EQ(posted[0], (PostedMessage{WM_PICTURE_CLICKED, reinterpret_cast<intptr_t>(pic), 107}));

    // Stretched: the control keeps its size and the picture fills it.
    CPictureEx stretched;
    // Three times 8 x 6. Draw paints the background, the one OnTimer shows the red frame, and red
    // in the far corner (23, 17) proves that the picture was scaled to the full size.
    stretched.resize(24, 18);
    stretched.stretch = true;
    ASSERT_TRUE(stretched.LoadPicture(path));
    EXPECT_EQ(stretched.size(), QSize(24, 18));
    stretched.Draw();
    stretched.OnTimer();
    QImage shot = stretched.grab().toImage();
    EXPECT_EQ(shot.pixelColor(23, 17), QColor(255, 0, 0));
}

TEST_F(PictureTest, ShippedFacesAreDistinctAnimatedPicturesAndTheWorkingAnimationPlays) {
    const QString root = QStringLiteral(KATO_PROG_DIR);
    std::vector<QImage> firsts;
    for (int i = 0; i < 90; ++i) {
        // Numbers are padded to two digits, so 7 becomes 07.gif.
        const QString path = QStringLiteral("%1/Faces/%2.gif").arg(root).arg(i, 2, 10, QLatin1Char('0'));
        CPictureEx animated;
        ASSERT_TRUE(animated.LoadPicture(path)) << i;
        EXPECT_GE(animated.FrameCount(), 2) << i;
        CPictureEx still;
        still.first_frame_only = true;
        ASSERT_TRUE(still.LoadPicture(path)) << i;
        EXPECT_EQ(still.PictureSize(), QSize(24, 24)) << i;
        // A uniform white ground, so that parts a first frame leaves unpainted look the same in
        // every picture and cannot by themselves make two faces differ.
        still.Memory().fill(Qt::white);
        ASSERT_TRUE(still.Draw());
        // Compares with every earlier face, so each pair is checked once; the message names both
        // numbers.
        for (size_t j = 0; j < firsts.size(); ++j) EXPECT_NE(firsts[j], still.Memory()) << i << " " << j;
        firsts.push_back(still.Memory());
    }
    CPictureEx working;
    ASSERT_TRUE(working.LoadPicture(root + QStringLiteral("/cc/ani.gif")));
    EXPECT_GE(working.FrameCount(), 8);
    EXPECT_FALSE(working.Draw());
    EXPECT_TRUE(working.TimerRunning());
}

}  // namespace
