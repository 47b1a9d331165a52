#include <gtest/gtest.h>

#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>
#include <vector>

#include "dirclient/controls/dxoutlookbar.h"
#include "dirclient/controls/outlookbarlogic.h"
#include "events.h"
#include "support/qt/qt_app.h"

namespace {

using Slots = std::vector<OutLookPageSlot>;

TEST(OutLookLayout, OpenPageFillsBetweenTheStripsAboveAndBelow) {
    struct Case {
        int count, active, height, title;
        Slots want;
    };
    const Case cases[] = {
        {3, 2, 200, 20, {{0, 20}, {20, 20}, {40, 160}}},   // third added: strips above it
        {3, 0, 200, 20, {{0, 160}, {160, 20}, {180, 20}}},  // others at the bottom in order
        {3, 1, 200, 20, {{0, 20}, {20, 160}, {180, 20}}},
        {5, 3, 300, 25, {{0, 25}, {25, 25}, {50, 25}, {75, 200}, {275, 25}}},
        {3, -1, 200, 20, {{0, 20}, {20, 20}, {40, 20}}},  // none open: all strips from the top
        {3, 7, 200, 20, {{0, 20}, {20, 20}, {40, 20}}},   // an index past the pages: none
        {1, 0, 200, 20, {{0, 200}}},
        {3, 0, 50, 20, {{0, 40}, {10, 20}, {30, 20}}},  // too short: the open page keeps 40
        {0, -1, 200, 20, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ArrangeOutLookPages(c.count, c.active, c.height, c.title), c.want)
            << c.count << " pages, active " << c.active << ", height " << c.height;
}

TEST(OutLookTitle, StatesPickTheirSegment) {
    OutLookTitleState s;
    EXPECT_EQ(s.SegmentStart(), 0);
    s.MouseEnter();
    EXPECT_EQ(s.SegmentStart(), 38);
    s.ButtonDown(true);
    EXPECT_EQ(s.SegmentStart(), 19);
    s.MouseLeave();
    EXPECT_EQ(s.SegmentStart(), 0);  // pressed but not hot draws normal
    EXPECT_FALSE(s.ButtonUp());      // released away from the strip: no page opens
    s.MouseEnter();
    s.ButtonDown(false);  // a right button shows hot, not pressed
    EXPECT_FALSE(s.Pressed());
    EXPECT_EQ(s.SegmentStart(), 38);
    EXPECT_TRUE(s.ButtonUp());
}

class OutLookBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        owner_ = std::make_unique<QWidget>();
        bar_ = new TDxOutLookBar(owner_.get());
        bar_->setObjectName("LeftBar");
        bar_->setGeometry(0, 0, 180, 300);
        owner_->resize(200, 320);
        owner_->show();
        bar_->OnChanged = [this](TDxOutLookBar* sender) {
            EXPECT_EQ(sender, bar_);
            changes_.push_back(sender->GetActivePageIndex());
        };
    }
    TDxOutLookPage* Add(const QString& caption) {
        auto* page = new TDxOutLookPage(owner_.get());
        page->SetCaption(caption);
        auto* tree = new QTreeWidget;
        page->layout()->addWidget(tree);
        trees_.push_back(tree);
        page->SetOutLookBar(bar_);
        return page;
    }
    void AddThree() {
        for (const char* c : {"departments", "users", "meetings"}) pages_.push_back(Add(c));
    }
    QRect Geo(int i) const { return bar_->GetPage(i)->geometry(); }
    void ClickTitle(TDxOutLookPage* page) {
        auto* title = page->TitleBar();
        SendEnter(title, {5, 5});
        SendClick(title, {5, 5});
    }

    std::unique_ptr<QWidget> owner_;
    TDxOutLookBar* bar_ = nullptr;
    std::vector<TDxOutLookPage*> pages_;
    std::vector<QTreeWidget*> trees_;
    std::vector<int> changes_;
};

TEST_F(OutLookBarTest, EveryAddedPageOpensAndTheStripsStackAboveIt) {
    AddThree();
    EXPECT_EQ(changes_, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(bar_->ActivePage(), pages_[2]);
    EXPECT_EQ(bar_->GetPageCount(), 3);
    EXPECT_EQ(Geo(0), QRect(0, 0, 180, 20));
    EXPECT_EQ(Geo(1), QRect(0, 20, 180, 20));
    EXPECT_EQ(Geo(2), QRect(0, 40, 180, 260));
    QApplication::processEvents();  // the pages lay their content out
    // The open page's content fills it below the strip; a closed page cuts its content off.
    EXPECT_EQ(trees_[2]->geometry(), QRect(0, 20, 180, 240));
    EXPECT_EQ(trees_[0]->geometry().top(), 20);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pages_[i]->GetPageIndex(), i);
        EXPECT_EQ(pages_[i]->parentWidget(), bar_);
        auto* title = pages_[i]->TitleBar();
        EXPECT_EQ(title->geometry(), QRect(0, 0, 180, 20)) << i;  // strip at the page's top
        EXPECT_EQ(title->Caption(), pages_[i]->Caption());
    }
}

TEST_F(OutLookBarTest, TitleClickOpensItsPageAndSendsTheOthersToTheBottom) {
    AddThree();
    changes_.clear();
    ClickTitle(pages_[0]);
    EXPECT_EQ(changes_, std::vector<int>{0});
    EXPECT_EQ(Geo(0), QRect(0, 0, 180, 260));
    EXPECT_EQ(Geo(1), QRect(0, 260, 180, 20));
    EXPECT_EQ(Geo(2), QRect(0, 280, 180, 20));
    ClickTitle(pages_[0]);  // already open
    EXPECT_EQ(changes_, std::vector<int>{0});
    ClickTitle(pages_[1]);
    EXPECT_EQ(changes_, (std::vector<int>{0, 1}));
    EXPECT_EQ(Geo(1), QRect(0, 20, 180, 260));
}

TEST_F(OutLookBarTest, ReleaseAfterLeavingTheStripOpensNothing) {
    AddThree();
    changes_.clear();
    auto* title = pages_[0]->TitleBar();
    SendEnter(title, {5, 5});
    SendPress(title, {5, 5});
    EXPECT_TRUE(title->State().Pressed());
    SendMove(title, {5, 40});  // dragged off while held
    EXPECT_FALSE(title->State().Hot());
    SendRelease(title, {5, 40});
    EXPECT_TRUE(changes_.empty());
    EXPECT_EQ(bar_->GetActivePageIndex(), 2);

    SendPress(title, {5, 5});  // held, off and back on again: opens
    SendMove(title, {5, 40});
    SendMove(title, {5, 6});
    SendRelease(title, {5, 6});
    EXPECT_EQ(changes_, std::vector<int>{0});
}

TEST_F(OutLookBarTest, TitlePaintsTheSegmentOfItsState) {
    AddThree();
    auto* title = pages_[0]->TitleBar();
    const QImage& bitmap = bar_->TitleBitmap();
    ASSERT_EQ(bitmap.size(), QSize(57, 20));
    // The middle of the strip is segment columns 4-5 stretched; a blank caption keeps it clear.
    pages_[0]->SetCaption("");
    auto middle = [&] { return title->grab().toImage().pixel(90, 10); };
    EXPECT_EQ(middle(), bitmap.pixel(4, 10));
    SendEnter(title, {5, 5});
    EXPECT_EQ(middle(), bitmap.pixel(38 + 4, 10));
    SendPress(title, {5, 5});
    EXPECT_EQ(middle(), bitmap.pixel(19 + 4, 10));
    SendRelease(title, {5, 5});
    SendPress(title, {5, 5}, Qt::RightButton);
    EXPECT_EQ(middle(), bitmap.pixel(38 + 4, 10));
    // The ends leave the bitmap's key colour out.
    EXPECT_EQ(bitmap.pixel(0, 0), bitmap.pixel(18, 0));
    const QImage shot = title->grab().toImage();
    EXPECT_NE(shot.pixel(4, 0), bitmap.pixel(0, 0));
    EXPECT_EQ(shot.pixel(5, 10), bitmap.pixel(38 + 1, 10));
}

TEST_F(OutLookBarTest, TitleWithoutBarIsRed) {
    TDxOutLookPage loose;
    loose.resize(100, 60);
    loose.TitleBar()->resize(100, 20);
    const QImage shot = loose.TitleBar()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(50, 2), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(0, 0), QColor(Qt::black));
}

TEST_F(OutLookBarTest, RemovingTheOpenPageOpensThePageAtTheTop) {
    AddThree();
    changes_.clear();
    delete pages_[2];  // the open one
    EXPECT_EQ(changes_, std::vector<int>{0});
    EXPECT_EQ(bar_->ActivePage(), pages_[0]);
    EXPECT_EQ(Geo(0), QRect(0, 0, 180, 280));
    EXPECT_EQ(Geo(1), QRect(0, 280, 180, 20));

    delete pages_[1];  // closed: no change, the rest is arranged again
    EXPECT_EQ(changes_, std::vector<int>{0});
    EXPECT_EQ(Geo(0), QRect(0, 0, 180, 300));

    bar_->RemovePage(pages_[0]);  // the last one
    EXPECT_EQ(bar_->GetActivePageIndex(), -1);
    EXPECT_EQ(bar_->ActivePage(), nullptr);
    EXPECT_EQ(pages_[0]->OutLookBar(), nullptr);
    EXPECT_EQ(pages_[0]->GetPageIndex(), -1);
    EXPECT_FALSE(pages_[0]->isVisibleTo(bar_));
}

TEST_F(OutLookBarTest, ActivePageByIndexAndForeignPages) {
    AddThree();
    changes_.clear();
    bar_->SetActivePageIndex(1);
    bar_->SetActivePageIndex(5);  // none open
    EXPECT_EQ(changes_, (std::vector<int>{1, -1}));
    EXPECT_EQ(Geo(2), QRect(0, 40, 180, 20));

    TDxOutLookBar other;
    auto* foreign = new TDxOutLookPage;
    foreign->SetOutLookBar(&other);
    bar_->SetActivePage(foreign);  // not this bar's: ignored
    EXPECT_EQ(bar_->ActivePage(), nullptr);
    EXPECT_EQ(changes_.size(), 2u);

    pages_[1]->SetOutLookBar(&other);  // moves, and opens there
    EXPECT_EQ(bar_->GetPageCount(), 2);
    EXPECT_EQ(other.ActivePage(), pages_[1]);
    EXPECT_EQ(pages_[1]->GetPageIndex(), 1);
    EXPECT_EQ(pages_[1]->parentWidget(), &other);
}

TEST_F(OutLookBarTest, TitleHeightChangesEveryStrip) {
    AddThree();
    bar_->SetPageTitleHeight(30);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(pages_[i]->TitleBar()->geometry(), QRect(0, 0, 180, 30)) << i;
    EXPECT_EQ(Geo(1), QRect(0, 30, 180, 30));
    EXPECT_EQ(Geo(2), QRect(0, 60, 180, 240));
    bar_->resize(180, 400);  // the open page follows the bar
    EXPECT_EQ(Geo(2), QRect(0, 60, 180, 340));
}

TEST_F(OutLookBarTest, TitleFontIsBoldAndTakesTheOwnersColour) {
    AddThree();
    EXPECT_TRUE(pages_[0]->GetTitleFont().bold());
    pages_[0]->SetTitleFontColor(QColor(0, 28, 48));
    EXPECT_EQ(pages_[0]->TitleBar()->FontColor(), QColor(0, 28, 48));
}

// The console frees the bar while it is being torn down; a change event then would run the
// console's handler on a half-destroyed window.
TEST_F(OutLookBarTest, DestroyingTheBarRaisesNoChange) {
    AddThree();  // the last page is open: freeing from the last would open page 0
    struct Owner {
        std::vector<int> tabs{1, 2, 3};
    };
    auto owner = std::make_unique<Owner>();
    int calls = 0;
    bar_->OnChanged = [&calls, o = owner.get()](TDxOutLookBar*) {
        ++calls;
        EXPECT_EQ(o->tabs.size(), 3u);
    };
    owner.reset();
    owner_.reset();  // takes the bar and its pages with it
    EXPECT_EQ(calls, 0);
}

}  // namespace
