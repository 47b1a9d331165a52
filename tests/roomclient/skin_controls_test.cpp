/*
 * Checks the skinned controls, mostly by painting them and reading pixels back. Header, list,
 * label, colour box and button are drawn into images, while the image list and the edit field are
 * checked through what they store and report. SkinControlsTest supplies generated pictures through
 * an ImageCache; the list tests need none and call TestApp() themselves.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QTreeWidget>
#include <memory>

#include "roomclient/controlid.h"
#include "roomclient/controls/coloredit.h"
#include "roomclient/controls/colorpicker.h"
#include "roomclient/controls/imagelistex.h"
#include "roomclient/controls/listctrlex.h"
#include "roomclient/controls/lxstatic.h"
#include "roomclient/controls/memdc.h"
#include "roomclient/qtcolour.h"
#include "roomclient/skin/imagecache.h"
#include "roomclient/skin/winbutton.h"
#include "roomclient/support/skin_fixture.h"
#include "support/qt/qt_app.h"

namespace {

// Row i is the first colour less i times the step, each part stopping at 0. With step 8, row 16
// has red 171 - 128 = 43; with step 100, row 2 keeps just blue, 235 - 200 = 35, and from row 3 on
// it is black.
TEST(SkinHeader, GradientRowsDarkenByTheStepDownToBlack) {
    auto rows = CHeaderCtrlCl::GradientRows(171, 199, 235, 8, 17);
    ASSERT_EQ(rows.size(), 17u);
    EXPECT_EQ(rows.front(), MakeColorRef(171, 199, 235));
    EXPECT_EQ(rows.back(), MakeColorRef(43, 71, 107));
    auto steep = CHeaderCtrlCl::GradientRows(171, 199, 235, 100, 17);
    EXPECT_EQ(steep[2], MakeColorRef(0, 0, 35));
    for (size_t i = 3; i < steep.size(); ++i) EXPECT_EQ(steep[i], 0u) << i;
}

TEST(SkinHeader, ListHeaderPaintsTheGradientUnderAndBesideItsItems) {
    TestApp();
    CListCtrlEx list;
    list.resize(200, 80);
    list.InsertColumn(0, "user", Qt::AlignHCenter, 100);
    list.InsertColumn(1, "mic", Qt::AlignRight, 40);
    QImage shot = list.grab().toImage();
    // The picture is of the whole list, so header positions are shifted by where the header sits
    // inside it.
    QPoint origin = list.header()->mapTo(&list, QPoint(0, 0));
    auto at = [&](int x, int y) { return ToColorRef(shot.pixelColor(origin + QPoint(x, y))); };
    EXPECT_EQ(list.header()->height(), 16);
    EXPECT_EQ(at(5, 0), MakeColorRef(171, 199, 235));
    // Row 15 with a step of 8: red is 171 - 120 = 51.
    EXPECT_EQ(at(5, 15), MakeColorRef(51, 79, 115));
    // Right-aligned text keeps its inset: the item's last columns show the gradient.
    EXPECT_EQ(at(138, 0), MakeColorRef(171, 199, 235));
    // Beyond the last item the same gradient goes on.
    EXPECT_EQ(at(170, 4), MakeColorRef(139, 167, 203));
}

// As in a report list, a column's alignment places the text of every cell in it; a cell with an
// alignment of its own keeps that.
TEST(SkinList, CellsTakeTheirColumnsAlignmentUnlessTheyCarryTheirOwn) {
    TestApp();
    CListCtrlEx list;
    list.resize(260, 120);
    list.SetColors(MakeColorRef(255, 255, 255), MakeColorRef(0, 0, 0));
    list.InsertColumn(0, "left", Qt::AlignLeft | Qt::AlignVCenter, 120);
    list.InsertColumn(1, "centre", Qt::AlignHCenter | Qt::AlignVCenter, 120);
    for (int row = 0; row < 2; ++row) {
        auto* item = new QTreeWidgetItem;
        item->setText(0, "W");
        item->setText(1, "W");
        list.addTopLevelItem(item);
    }
    list.topLevelItem(1)->setTextAlignment(1, Qt::AlignLeft | Qt::AlignVCenter);
    // Taken from the viewport, because visualRect counts in its coordinates and not in those of
    // the whole list.
    const QImage shot = list.viewport()->grab().toImage();
    // The left edge of the dark text pixels in one cell, relative to the cell; -1 for none.
    auto text_left = [&](int row, int column) {
        const QRect cell = list.visualRect(list.model()->index(row, column));
        for (int x = cell.left(); x <= cell.right(); ++x)
            for (int y = cell.top(); y <= cell.bottom(); ++y)
                if (qGray(shot.pixel(x, y)) < 128) return x - cell.left();
        return -1;
    };
    // This rules out -1, which would pass the next check as being below 20.
    ASSERT_GE(text_left(0, 0), 0);
    EXPECT_LT(text_left(0, 0), 20);
    EXPECT_GT(text_left(0, 1), 40) << "centred by its column";
    EXPECT_LT(text_left(1, 1), 20) << "its own alignment";
}

class SkinControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        // The corner is black, the colour the image list masks out.
        folder_.Bitmap("teacher.bmp", {16, 16}, QColor(200, 150, 0), Qt::black);
        folder_.Bitmap("list_microphone.bmp", {16, 16}, QColor(0, 200, 0));
        folder_.Bitmap("wide.bmp", {32, 16}, QColor(1, 2, 3));
        folder_.Bitmap("key.bmp", {4, 4}, Qt::blue, QColor(0, 255, 0));
        cache_.Load(folder_.path());
    }
    SkinFolder folder_;
    ImageCache cache_;
};

TEST_F(SkinControlsTest, ImageListSkipsMissingPicturesAndMasksBlack) {
    CImageListEx images;
    EXPECT_TRUE(images.AddSkinBitmap(cache_.Find("teacher.bmp")));
    EXPECT_FALSE(images.AddSkinBitmap(cache_.Find("student.bmp")));  // not in the skin
    EXPECT_TRUE(images.AddSkinBitmap(cache_.Find("list_microphone.bmp")));
    ASSERT_EQ(images.Count(), 2);
    EXPECT_EQ(images.Source(1), cache_.Find("list_microphone.bmp"));  // moved down one index
    EXPECT_EQ(qAlpha(images.Image(0).pixel(0, 0)), 0);                // black is the mask
    EXPECT_EQ(images.Image(0).pixelColor(1, 1), QColor(200, 150, 0));
    EXPECT_TRUE(images.AddSkinBitmap(cache_.Find("wide.bmp")));  // two images wide
    // 32 pixels at 16 per image add two to the two already there.
    EXPECT_EQ(images.Count(), 4);
    EXPECT_FALSE(images.Icon(3).isNull());
}

// Keeps the control id sent with each Enter, so a test sees both how often it came and from which
// control.
class EnterCounter : public CEditEvent {
public:
    void OnEnterKey(int id) override { ids.push_back(id); }
    std::vector<int> ids;
};

TEST_F(SkinControlsTest, ColorEditTellsItsListenerOfEnterAndKeepsTheDefault) {
    CColorEdit edit;
    SetControlId(&edit, 1037);
    int returned = 0;
    QObject::connect(&edit, &QLineEdit::returnPressed, [&] { ++returned; });
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    // sendEvent does not take ownership, so the same stack event can be sent again below.
    QApplication::sendEvent(&edit, &enter);  // no listener: only the default handling
    EXPECT_EQ(returned, 1);
    EnterCounter counter;
    edit.SetListener(&counter);
    QApplication::sendEvent(&edit, &enter);
    // Just one id: the Enter sent before SetListener went to no listener.
    EXPECT_EQ(counter.ids, std::vector<int>{1037});
    // The listener does not swallow the key; returnPressed still fires.
    EXPECT_EQ(returned, 2);
    edit.SetBkColor(MakeColorRef(235, 235, 235));
    edit.SetTextColor(MakeColorRef(0, 0, 255));
    EXPECT_EQ(edit.palette().color(QPalette::Base), QColor(235, 235, 235));
    EXPECT_EQ(edit.palette().color(QPalette::Text), QColor(0, 0, 255));
}

TEST_F(SkinControlsTest, TransparentLabelShowsThePanelBehindIt) {
    QWidget panel;
    panel.resize(100, 40);
    panel.setAutoFillBackground(true);
    QPalette p = panel.palette();
    p.setColor(QPalette::Window, QColor(10, 20, 30));
    panel.setPalette(p);
    auto* label = new ClxStatic(&panel);
    label->setGeometry(0, 0, 100, 40);
    label->SetBkColor(MakeColorRef(200, 0, 0));
    // The label covers the whole panel, so this pixel has the label's colour until it turns
    // transparent.
    EXPECT_EQ(panel.grab().toImage().pixelColor(50, 38), QColor(200, 0, 0));
    label->SetTransparent(true);
    EXPECT_EQ(panel.grab().toImage().pixelColor(50, 38), QColor(10, 20, 30));
    auto* check = new ClxCheckBox(&panel);
    check->SetTextColor(MakeColorRef(255, 255, 255));
    EXPECT_EQ(check->palette().color(QPalette::WindowText), QColor(255, 255, 255));
}

TEST_F(SkinControlsTest, ColorPickerDrawsEachItemAsAColourBar) {
    CColorPickerCB box;
    box.resize(90, 24);
    EXPECT_EQ(box.AddColor(MakeColorRef(0, 0, 255)), 0);
    EXPECT_EQ(box.AddColor(MakeColorRef(255, 128, 0)), 1);
    EXPECT_EQ(box.ItemColor(1), MakeColorRef(255, 128, 0));
    // The bar keeps 2 pixels free at the left, top and bottom but runs to the right edge: 2 + 48 =
    // 50, and 2 + 14 = 16 of 18.
    EXPECT_EQ(CColorPickerCB::ColorBarRect(QRect(0, 0, 50, 18)), QRect(2, 2, 48, 14));
    box.setCurrentIndex(1);
    QImage shot = box.grab().toImage();
    int hits = 0;
    for (int x = 0; x < shot.width(); ++x)
        if (shot.pixelColor(x, shot.height() / 2) == QColor(255, 128, 0)) ++hits;
    EXPECT_GT(hits, 30);
}

TEST_F(SkinControlsTest, MemDcCopiesItsPictureToTheTargetAtTheEnd) {
    QImage target(20, 10, QImage::Format_ARGB32);
    target.fill(Qt::white);
    {
        QPainter painter(&target);
        // Declared after the painter and so destroyed before it: the copy happens in the CMemDC
        // destructor, which still needs a live painter.
        CMemDC mem(painter, QRect(5, 0, 10, 10), true);
        ASSERT_TRUE(mem.offscreen());
        mem->fillRect(QRect(5, 0, 4, 10), Qt::red);             // the caller's own coordinates
        EXPECT_EQ(target.pixelColor(6, 5), QColor(Qt::white));  // nothing shown yet
    }
    EXPECT_EQ(target.pixelColor(6, 5), QColor(Qt::red));
    EXPECT_EQ(target.pixelColor(12, 5), QColor(Qt::white));  // background kept
    {
        QPainter painter(&target);
        painter.setBackground(Qt::green);
        // With false the background is not kept: the rectangle x 10 to 19 is filled although
        // nothing is drawn into mem.
        CMemDC mem(painter, QRect(10, 0, 10, 10), false);
    }
    EXPECT_EQ(target.pixelColor(12, 5), QColor(Qt::green));  // filled with the background
}

TEST_F(SkinControlsTest, SkinnedButtonLeavesKeyColouredPixelsUndrawn) {
    CWINButton button;
    button.SetBackPic(cache_.Find("key.bmp"), 1);
    QImage out(8, 8, QImage::Format_ARGB32);
    auto paint = [&] {
        out.fill(Qt::transparent);
        QPainter p(&out);
        button.Paint(p, QRect(0, 0, 8, 8));
    };
    paint();
    EXPECT_EQ(out.pixelColor(0, 0), QColor(0, 255, 0));
    // Colours and switch are set apart: three keys first, then the bool overload turns keying on.
    button.SetColorKey(MakeColorRef(0, 255, 0), kNoColor, kNoColor);
    button.SetColorKey(true);
    paint();
    EXPECT_EQ(qAlpha(out.pixel(0, 0)), 0);
    // The 4 by 4 picture is stretched to 8 by 8, so (4, 4) comes from source pixel (2, 2), which
    // is blue.
    EXPECT_EQ(out.pixelColor(4, 4), QColor(Qt::blue));
}

}  // namespace
