/*
 * Keeps the page, zoom and scroll offset of a document view and computes where the page is drawn.
 * Scroll offsets may be stale or too large after a zoom, a resize or a backward page turn, so each
 * reader clamps them to the current range before use. The User functions return whether the page
 * or zoom changed, which tells the caller when to report. Page and zoom changes end in SetPage and
 * SetZoom, which enforce the limits.
 */
#include "roomclient/controls/swfviewstate.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Must stay in ascending order, since UserZoom searches it by halving.
constexpr int kZoomLadder[] = {25, 33, 50, 67, 75, 90, 100, 110, 125, 150, 175, 200, 250, 300, 400};

// How far a shown size of `shown` pixels can scroll in a view of `view` pixels.
int ScrollRange(int shown, int view) {
    return shown > view ? shown - view : 0;
}

}  // namespace

// The page is 1 even when there are no pages, so callers must check the page count before using it
// as an index.
void SwfViewState::Reset(int page_count) {
    page_count_ = std::max(page_count, 0);
    page_ = 1;
    zoom_ = kFitZoom;
    scroll_x_ = scroll_y_ = 0;
}

void SwfViewState::SetPage(int page) {
    if (page_count_ == 0) return;
    const int clamped = std::clamp(page, 1, page_count_);
    // Setting the page already on show keeps the reader's scroll position.
    if (clamped != page_) scroll_x_ = scroll_y_ = 0;
    page_ = clamped;
}

void SwfViewState::SetZoom(int zoom) {
    zoom_ = std::clamp(zoom, kMinZoom, kMaxZoom);
}

bool SwfViewState::UserPage(int delta) {
    const int before = page_;
    // Limiting delta to the page count still reaches either end and keeps the sum from
    // overflowing.
    SetPage(page_ + std::clamp(delta, -page_count_, page_count_));
    return page_ != before;
}

bool SwfViewState::UserZoom(int steps) {
    const int before = zoom_;
    int z = zoom_;
    for (; steps > 0; --steps) {
        // The first step strictly above the current zoom: 110 goes to 125, and 105, which is not
        // on the ladder, goes to 110.
        const int* next = std::upper_bound(std::begin(kZoomLadder), std::end(kZoomLadder), z);
        z = next == std::end(kZoomLadder) ? kMaxZoom : *next;
    }
    for (; steps < 0; ++steps) {
        // The last step strictly below it: 110 and 105 both go to 100.
        const int* at = std::lower_bound(std::begin(kZoomLadder), std::end(kZoomLadder), z);
        z = at == std::begin(kZoomLadder) ? kMinZoom : *(at - 1);
    }
    SetZoom(z);
    return zoom_ != before;
}

bool SwfViewState::UserScroll(int direction, int step, int view_width, int view_height,
                              uint32_t page_width, uint32_t page_height) {
    if (direction == 0 || page_count_ == 0) return false;
    const ViewRect r = PageRect(view_width, view_height, page_width, page_height);
    const int range = ScrollRange(r.height, view_height);
    // With a page 800 high in a view of 600 the range is 200, and steps of 75 stop at 75, 150 and
    // 200 before the next one turns the page. A page that fits has range 0 and turns at once.
    const int at = std::clamp(scroll_y_, 0, range);
    if (direction > 0 && at < range) {
        scroll_y_ = std::min(at + step, range);
        return false;
    }
    if (direction < 0 && at > 0) {
        scroll_y_ = std::max(at - step, 0);
        return false;
    }
    // At the first or last page nothing turns and the offset stays. Otherwise the INT_MAX set
    // below stands for the page's end, whatever its height, once it is clamped.
    if (!UserPage(direction > 0 ? 1 : -1)) return false;
    // Going back by scrolling arrives at the previous page's end.
    scroll_y_ = direction > 0 ? 0 : INT_MAX;
    return true;
}

void SwfViewState::Pan(int dx, int dy, int view_width, int view_height, uint32_t page_width,
                       uint32_t page_height) {
    const ViewRect r = PageRect(view_width, view_height, page_width, page_height);
    // The inner clamp comes first so that an offset of INT_MAX becomes the real end before dx is
    // taken off. Otherwise a drag would seem stuck, or the subtraction could overflow.
    scroll_x_ = std::clamp(std::clamp(scroll_x_, 0, ScrollRange(r.width, view_width)) - dx, 0,
                           ScrollRange(r.width, view_width));
    scroll_y_ = std::clamp(std::clamp(scroll_y_, 0, ScrollRange(r.height, view_height)) - dy, 0,
                           ScrollRange(r.height, view_height));
}

ViewRect SwfViewState::PageRect(int view_width, int view_height, uint32_t page_width,
                                uint32_t page_height) const {
    ViewRect r;
    if (view_width <= 0 || view_height <= 0 || page_width == 0 || page_height == 0) return r;
    // At zoom 100 the whole page fits: 12000 by 6000 in a view of 800 by 600 is drawn 800 by 400,
    // with y = 100. At 200 it is 1600 by 800 and both offsets apply.
    const double fit = std::min(double(view_width) / page_width, double(view_height) / page_height);
    const double scale = fit * zoom_ / 100.0;
    r.width = std::max(1, int(std::lround(page_width * scale)));
    r.height = std::max(1, int(std::lround(page_height * scale)));
    r.x = r.width <= view_width ? (view_width - r.width) / 2
                                : -std::clamp(scroll_x_, 0, r.width - view_width);
    r.y = r.height <= view_height ? (view_height - r.height) / 2
                                  : -std::clamp(scroll_y_, 0, r.height - view_height);
    return r;
}

// Reads leading digits and ignores the rest, so " -7x" gives -7 and text without digits gives 0.
int SwfViewState::ParseNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    // The cap lies above INT_MAX, so long numbers still end at the int limits, and it keeps the
    // multiplication from overflowing.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), 1ll << 32);
    if (negative) value = -value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}
