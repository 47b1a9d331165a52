/*
 * Builds an accordion of pages in which at most one is open. A click on a title strip passes
 * through its OutLookTitleState to the bar's SetActivePage, which rearranges the pages, may move
 * the focus and then fires OnChanged. The bar's pages_ and each page's bar_ describe the same link
 * from both ends and are changed together in AddPage and RemovePage. Destructors go through
 * RemovePage too, with dying_ and destroying_ marking the objects that must no longer be shown,
 * hidden or arranged.
 */
#include "dirclient/controls/dxoutlookbar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "dirclient/controls/keycolour.h"

namespace {
const QColor kBarColour(232, 232, 232);
constexpr int kBarSize = 200;
}  // namespace

// ---- title strip ----

TDxOutLookPageTitle::TDxOutLookPageTitle(TDxOutLookPage* page) : QWidget(page), page_(page) {
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
}

void TDxOutLookPageTitle::SetCaption(const QString& caption) {
    caption_ = caption;
    update();
}

void TDxOutLookPageTitle::SetFontColor(const QColor& colour) {
    font_color_ = colour;
    update();
}

void TDxOutLookPageTitle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const TDxOutLookBar* bar = page_->OutLookBar();
    const QImage* bitmap = bar ? &bar->TitleBitmap() : nullptr;
    const int w = width();
    // Without a bar, or with a bitmap too small to cut the pieces from, the strip is a plain red
    // box with a black frame.
    if (!bitmap || bitmap->width() < kTitleBitmapWidth || bitmap->height() <= 0) {
        painter.fillRect(rect(), QColor(255, 0, 0));
        painter.setPen(Qt::black);
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    } else {
        // The bitmap holds the three states side by side, and s is the left column of the one to
        // draw.
        const int s = state_.SegmentStart();
        const int h = std::min(height(), bitmap->height());
        const int right = s + kTitleRightColumn;
        // The left end is copied unstretched and its key colour made transparent, so the bar shows
        // through at the cut corners. The key is read from the bitmap's own top left pixel.
        painter.drawImage(kTitleEndInset, 0,
                          WithKeyTransparent(bitmap->copy(s, 0, kTitleEndWidth, h),
                                             bitmap->pixel(0, 0)));
        // Inset and end width together are taken off both sides. The middle piece is stretched
        // over what remains, and is left out when the strip is too narrow to have any.
        const int middle_left = kTitleEndInset + kTitleEndWidth;
        if (w - 2 * middle_left > 0)
            painter.drawImage(QRect(middle_left, 0, w - 2 * middle_left, h),
                              bitmap->copy(s + kTitleMiddleColumn, 0, kTitleMiddleColumns, h));
        // The right end mirrors the left: it starts middle_left before the strip's right edge and
        // so leaves the same inset. Its key comes from its own outer top corner.
        painter.drawImage(w - middle_left, 0,
                          WithKeyTransparent(bitmap->copy(right, 0, kTitleEndWidth, h),
                                             bitmap->pixel(right + kTitleEndWidth - 1, 0)));
    }
    painter.setFont(font());
    painter.setPen(font_color_);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, caption_);
}

void TDxOutLookPageTitle::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    state_.MouseEnter();
    update();
}

void TDxOutLookPageTitle::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    state_.MouseLeave();
    update();
}

void TDxOutLookPageTitle::mousePressEvent(QMouseEvent* event) {
    event->accept();
    state_.ButtonDown(event->button() == Qt::LeftButton);
    update();
}

// While a button is held the strip keeps the mouse and hears no leave: follow the pointer
// so that a release away from the strip does not open its page.
void TDxOutLookPageTitle::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    const bool inside = rect().contains(event->position().toPoint());
    // Moves that do not cross the strip's edge change nothing and cause no repaint.
    if (inside == state_.Hot()) return;
    if (inside)
        state_.MouseEnter();
    else
        state_.MouseLeave();
    update();
}

void TDxOutLookPageTitle::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    const bool open = state_.ButtonUp();
    update();
    // Opening comes last because it can run the owner's OnChanged handler; the strip's state is
    // already settled by then.
    if (open && page_->OutLookBar()) page_->OutLookBar()->SetActivePage(page_);
}

// ---- page ----

TDxOutLookPage::TDxOutLookPage(QWidget* owner)
    : QWidget(owner), title_(new TDxOutLookPageTitle(this)) {
    // The strip is not put into this layout. It is a plain child that SetTitleHeight and
    // resizeEvent place by hand.
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    SetTitleHeight(kTitleBitmapHeight);
}

// The strip lies over the page's top whatever the content asks for; a closed page is only as
// high as its strip, so its content is cut off below it.
void TDxOutLookPage::SetTitleHeight(int height) {
    // The top margin equals the strip's height, so the content starts right below it.
    layout()->setContentsMargins(0, height, 0, 0);
    title_->setGeometry(0, 0, width(), height);
    title_->raise();
}

void TDxOutLookPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The layout does not know the strip, so its width has to follow the page's here.
    title_->setGeometry(0, 0, width(), title_->height());
}

TDxOutLookPage::~TDxOutLookPage() {
    // Set before RemovePage, which would otherwise call hide() on a page already being destroyed.
    dying_ = true;
    if (bar_) bar_->RemovePage(this);
}

void TDxOutLookPage::SetOutLookBar(TDxOutLookBar* bar) {
    if (bar_ == bar) return;
    // RemovePage clears bar_, so with a null bar the page simply ends up detached.
    if (bar_) bar_->RemovePage(this);
    if (bar) bar->AddPage(this);
}

int TDxOutLookPage::GetPageIndex() const {
    if (!bar_) return -1;
    for (int i = 0; i < bar_->GetPageCount(); ++i)
        if (bar_->GetPage(i) == this) return i;
    return -1;
}

void TDxOutLookPage::SetCaption(const QString& caption) {
    caption_ = caption;
    title_->SetCaption(caption);
}

QFont TDxOutLookPage::GetTitleFont() const { return title_->font(); }
void TDxOutLookPage::SetTitleFont(const QFont& font) { title_->setFont(font); }
QColor TDxOutLookPage::GetTitleFontColor() const { return title_->FontColor(); }
void TDxOutLookPage::SetTitleFontColor(const QColor& colour) { title_->SetFontColor(colour); }

// ---- bar ----

TDxOutLookBar::TDxOutLookBar(QWidget* parent)
    : QWidget(parent), color_(kBarColour), title_bitmap_(PageTitleBitmap()) {
    title_height_ = title_bitmap_.height();
    // Without this the palette colour set by SetColor would not be painted behind the pages.
    setAutoFillBackground(true);
    SetColor(color_);
    resize(kBarSize, kBarSize);
}

TDxOutLookBar::~TDxOutLookBar() {
    // The pages have to go while the bar's members still exist. Left to QWidget's destructor, they
    // would be deleted as children afterwards and call RemovePage on a bar whose list is gone. The
    // flag spares each removal a new selection and arrangement.
    destroying_ = true;
    OnChanged = nullptr;
    FreePages();
}

void TDxOutLookBar::SetColor(const QColor& colour) {
    color_ = colour;
    QPalette p = palette();
    p.setColor(QPalette::Window, colour);
    setPalette(p);
}

void TDxOutLookBar::SetActivePage(TDxOutLookPage* page) {
    if (page && page->bar_ != this) return;
    // A null page gets past the check above and closes the open page. Asking for the current state
    // ends here without firing OnChanged.
    if (page == active_) return;
    TDxOutLookPage* old = active_;
    active_ = page;
    ArrangePages();
    // The focus moves only when one page replaces another. A first page, or one opened after the
    // active page was removed, leaves it where it is, as does a bar that is its own window.
    if (page && old && window() != this) FocusFirstControl(page);
    if (OnChanged && !destroying_) OnChanged(this);
}

void TDxOutLookBar::FocusFirstControl(TDxOutLookPage* page) {
    // The focus chain is a ring through the whole window, so widgets outside the page are skipped
    // and the walk ends on coming back to the page. isVisibleTo asks about hiding inside the page,
    // so it also works while the window is not yet shown.
    for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain()) {
        if (!page->isAncestorOf(w)) continue;
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(page)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void TDxOutLookBar::SetPageTitleHeight(int height) {
    height = std::max(0, height);
    if (height == title_height_) return;
    title_height_ = height;
    for (auto* page : pages_) page->SetTitleHeight(height);
    ArrangePages();
}

void TDxOutLookBar::AddPage(TDxOutLookPage* page) {
    if (!page || page->bar_ == this) return;
    // Leaving the former bar first keeps the page out of two lists at once.
    if (page->bar_) page->bar_->RemovePage(page);
    pages_.push_back(page);
    page->bar_ = this;
    // Giving a widget a new parent hides it, which is why show() follows.
    page->setParent(this);
    page->SetTitleHeight(title_height_);
    page->title_->SetCaption(page->caption_);
    page->show();
    // The new page is never the active one yet, so this call always gets as far as arranging the
    // pages.
    SetActivePage(page);
}

void TDxOutLookBar::RemovePage(TDxOutLookPage* page) {
    auto it = std::find(pages_.begin(), pages_.end(), page);
    if (it == pages_.end()) return;
    page->bar_ = nullptr;
    pages_.erase(it);
    const bool was_active = page == active_;
    // Cleared before another page is selected, so SetActivePage sees no old page and does not move
    // the focus.
    if (was_active) active_ = nullptr;
    if (destroying_) return;
    // A detached page stays the bar's child until another bar takes it; it no longer belongs
    // to the arrangement, so it is not shown.
    if (!page->dying_) page->hide();
    // A successful SelectFirstPage has already arranged the pages. They are arranged here when a
    // closed page left or when none remain.
    if (!(was_active && SelectFirstPage())) ArrangePages();
}

void TDxOutLookBar::FreePages() {
    while (!pages_.empty()) {
        TDxOutLookPage* page = pages_.back();
        delete page;  // removes itself from the list
    }
}

bool TDxOutLookBar::SelectFirstPage() {
    if (pages_.empty()) return false;
    SetActivePage(pages_.front());
    return true;
}

TDxOutLookPage* TDxOutLookBar::GetPage(int index) const {
    // SetActivePageIndex relies on this null to close the open page for an index out of range.
    if (index < 0 || index >= GetPageCount()) return nullptr;
    return pages_[static_cast<size_t>(index)];
}

int TDxOutLookBar::GetActivePageIndex() const {
    // With no page open active_ is null and is not found, so the result is -1.
    auto it = std::find(pages_.begin(), pages_.end(), active_);
    return it == pages_.end() ? -1 : static_cast<int>(it - pages_.begin());
}

void TDxOutLookBar::SetActivePageIndex(int index) { SetActivePage(GetPage(index)); }

void TDxOutLookBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ArrangePages();
}

void TDxOutLookBar::ArrangePages() {
    // The earlier setting is restored at the end, so a caller that had switched updates off keeps
    // them off.
    const bool updates = updatesEnabled();
    setUpdatesEnabled(false);
    // One place per page, in the order of pages_.
    const auto places =
        ArrangeOutLookPages(GetPageCount(), GetActivePageIndex(), height(), title_height_);
    for (size_t i = 0; i < pages_.size(); ++i)
        pages_[i]->setGeometry(0, places[i].top, width(), places[i].height);
    setUpdatesEnabled(updates);
}

QImage TDxOutLookBar::PageTitleBitmap() {
    // Key colour outside the rounded ends; each state a framed vertical gradient.
    const QRgb key = qRgb(255, 0, 255);
    struct Look {
        QColor top, bottom, frame;
    };
    const Look looks[3] = {
        {QColor(252, 252, 252), QColor(218, 222, 230), QColor(150, 160, 176)},  // normal
        {QColor(186, 198, 216), QColor(228, 233, 241), QColor(104, 118, 142)},  // pressed
        {QColor(238, 245, 255), QColor(192, 217, 249), QColor(96, 142, 204)},   // hot
    };
    QImage bitmap(kTitleBitmapWidth, kTitleBitmapHeight, QImage::Format_RGB32);
    bitmap.fill(key);
    const int last_x = kTitleSegmentWidth - 1;
    const int last_y = kTitleBitmapHeight - 1;
    for (int seg = 0; seg < 3; ++seg) {
        const Look& look = looks[seg];
        for (int y = 0; y <= last_y; ++y) {
            // f runs from 0 in the top row to 1 in the bottom row. For the normal look, f = 0.5
            // gives red 252 - 34 x 0.5 = 235.
            const double f = static_cast<double>(y) / last_y;
            const QRgb fill = qRgb(
                static_cast<int>(look.top.red() + (look.bottom.red() - look.top.red()) * f),
                static_cast<int>(look.top.green() + (look.bottom.green() - look.top.green()) * f),
                static_cast<int>(look.top.blue() + (look.bottom.blue() - look.top.blue()) * f));
            for (int x = 0; x <= last_x; ++x) {
                // dx and dy are the distances to the nearest side edge and to the nearest top or
                // bottom edge, so one test serves all four corners.
                const int dx = std::min(x, last_x - x);
                const int dy = std::min(y, last_y - y);
                // Drops three pixels per corner: (0,0), (1,0) and (0,1).
                if (dx + dy < 2) continue;  // the cut corner stays key colour
                // The sum of 2 adds the pixel at (1,1), which joins the two straight edges across
                // the cut corner.
                const bool edge = dx == 0 || dy == 0 || dx + dy == 2;
                bitmap.setPixel(seg * kTitleSegmentWidth + x, y, edge ? look.frame.rgb() : fill);
            }
        }
    }
    return bitmap;
}
