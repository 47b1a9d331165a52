/*
 * Keeps the sort state of a list and computes its row order, header arrow and background tiling as
 * plain values, with no drawing. Click returns the direction that SortedRowOrder and
 * HeaderArrowLines take as their ascending argument. The tiling is independent of the sort.
 */
#include "dirclient/controls/listviewexlogic.h"

#include <algorithm>
#include <numeric>

bool ListSortState::Click(int column) {
    if (column == column_)
        ascending_ = !ascending_;
    else
        column_ = column;
    return ascending_;
}

std::vector<size_t> SortedRowOrder(size_t n, bool ascending,
                                   const std::function<int(size_t, size_t)>& compare) {
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    // Descending swaps the test instead of reversing a finished ascending order, which would also
    // reverse equal rows. Keys 2, 1, 2 give 0, 2, 1 when descending; reversing would give 2, 0, 1.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int c = compare(a, b);
        return ascending ? c < 0 : c > 0;
    });
    return order;
}

namespace {
constexpr int kCaptionIndent = 6;
constexpr int kArrowGap = 9;  // from the caption's end; the arrow starts at left + width + 15
constexpr int kArrowWidth = 8;
constexpr int kArrowInset = 5;
}  // namespace

std::array<HeaderArrowLine, 3> HeaderArrowLines(int left, int top, int bottom, int caption_width,
                                                bool ascending) {
    // With left 0 and a caption 40 wide, x is 6 + 40 + 9 = 55 and the tip is at 59.
    const int x = left + kCaptionIndent + caption_width + kArrowGap;
    const int hi = top + kArrowInset;
    const int lo = bottom - kArrowInset;
    const int tip = x + kArrowWidth / 2;
    if (ascending)
        return {{{x, lo, x + kArrowWidth, lo, true},
                 {x + kArrowWidth, lo, tip, hi, true},
                 {tip, hi, x, lo, false}}};
    return {{{x, hi, x + kArrowWidth, hi, false},
             {x + kArrowWidth, hi, tip, lo, true},
             {tip, lo, x, hi, false}}};
}

TilePlan PlanBackgroundTiles(int origin_x, int origin_y, int picture_w, int picture_h,
                             int client_w, int client_h) {
    TilePlan plan;
    if (picture_w <= 0 || picture_h <= 0) return plan;
    plan.left = std::max(origin_x, 0);
    plan.top = std::max(origin_y, 0);
    plan.right = std::max(client_w, 0);
    plan.bottom = std::max(client_h, 0);
    if (plan.left >= plan.right || plan.top >= plan.bottom) return TilePlan{};
    // The copies before the visible area are skipped by arithmetic, not by walking to them, so
    // a list scrolled far down costs no more than one at its top.
    plan.offset_x = static_cast<int>((static_cast<long long>(plan.left) - origin_x) % picture_w);
    // The clamped top is never below the origin, so the remainder is never negative: origin -250
    // with a 100-high picture gives 50. The subtraction is widened because negating the lowest int
    // would overflow.
    plan.offset_y = static_cast<int>((static_cast<long long>(plan.top) - origin_y) % picture_h);
    plan.draw = true;
    return plan;
}
