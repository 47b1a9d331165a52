// The room window at its normal size of 1024 x 716, rendered with the shipped skin and kept as
// a test artifact (offscreen, and from the screen under Xvfb).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QWindow>

#include "common/phrasebank.h"
#include "roomclient/katopcapp.h"
#include "roomclient/room/katopcdlg.h"
#include "roomclient/roomsettings.h"
#include "support/qt/qt_app.h"

namespace {

// Shows the whole room dialog at its fixed size, with the program folder and English texts set
// beforehand, and checks a handful of pixels in the picture taken of it. The picture is saved
// ahead of the pixel checks, so a wrong colour still leaves an artifact to look at. Capturing
// pumps events until the window is exposed, then renders the widget on the offscreen platform or
// copies it from the screen elsewhere. The platform name becomes part of the saved file's name, so
// runs on different platforms do not overwrite each other.
QString RoomArtifactPath(const char* name) {
    QString dir = QString(KATO_BINARY_DIR) + "/artifacts";
    QDir().mkpath(dir);
    QString suffix = QGuiApplication::platformName() == "offscreen"
                         ? QString()
                         : "_" + QGuiApplication::platformName();
    return dir + "/" + name + suffix + ".png";
}

QImage CaptureWindow(QWidget& w) {
    QElapsedTimer timer;
    timer.start();
    // A window that is never exposed ends the wait after ten seconds instead of hanging the test.
    while ((!w.windowHandle() || !w.windowHandle()->isExposed()) && timer.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
    if (QGuiApplication::platformName() == "offscreen" || !w.screen()) return w.grab().toImage();
    return w.screen()->grabWindow(w.winId()).toImage();
}

TEST(RoomWindowScreenshot, NormalWindowWithEveryPanelIsKept) {
    TestApp();
    SetRoomProgramDir(KATO_PROG_DIR);
    LanguageFile* texts = load_lang((RoomProgramDir() + "katopc.txt").c_str());
    SetRoomLanguage(texts);
    SetCurrentLangIndex(kLangEnglish);
    {
        CkatopcDlg dlg;
        ASSERT_TRUE(dlg.OnInitDialog());
        dlg.showNormal();
        dlg.setGeometry(40, 40, kRoomWindowWidth, kRoomWindowHeight);
        QImage shot = CaptureWindow(dlg).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shot.size(), QSize(1024, 716));
        EXPECT_TRUE(shot.save(RoomArtifactPath("room_window")));

        // The centre lies between the left border picture and the right column.
        const ColourSettings& colours = ProcessColours();
        // RGB32 pixels carry 0xFF in the top byte. Masking it off lets them compare with rgb(),
        // which puts red highest: channels 104, 148, 185 give 0x6894B9.
        auto at = [&shot](int x, int y) { return shot.pixel(x, y) & 0xFFFFFF; };
        auto rgb = [](ColorRef c) {
            return (ColorRed(c) << 16) | (ColorGreen(c) << 8) | ColorBlue(c);
        };
        const int status_top = 716 - kStatusStripHeight;
        EXPECT_EQ(at(100, 100), rgb(colours.leftbk_color)) << "member list";
        // The video wall's column of cells: what its cell paints there.
        const QWidget* wall = dlg.findChild<QWidget*>("CVideo");
        ASSERT_NE(wall, nullptr);
        const QPoint in_wall = wall->mapFrom(&dlg, QPoint(1000, 100));
        const QWidget* cell = wall->childAt(in_wall);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(QString(cell->metaObject()->className()), "CVideoItem");
        // The cell is rendered by itself and compared at the same dialog point, so the expected
        // colour follows whatever the cell paints.
        const QImage cell_shot = const_cast<QWidget*>(cell)->grab().toImage().convertToFormat(
            QImage::Format_RGB32);
        const QPoint in_cell = cell->mapFrom(&dlg, QPoint(1000, 100));
        EXPECT_EQ(at(1000, 100), cell_shot.pixel(in_cell) & 0xFFFFFF) << "video wall";
        EXPECT_NE(at(1000, 100), rgb(colours.leftbk_color)) << "video wall";
        // The hall's centre picture: its presentation screen.
        EXPECT_EQ(at(402, 189), 0xfdfeffu) << "hall";
        EXPECT_EQ(at(500, status_top - 80), rgb(colours.chatcolor1)) << "chat strip";
        EXPECT_NE(at(183, 300), at(100, 300)) << "left border";
        EXPECT_NE(at(183, 300), at(500, 300)) << "left border";
        dlg.OnDestroy();
    }
    // The dialog has gone with the inner block, and the room's language is cleared before the file
    // behind it is freed.
    SetRoomLanguage(nullptr);
    free_lang(texts);
}

}  // namespace
