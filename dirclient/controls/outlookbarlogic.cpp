/*
 * Computes the top and height of the pages of an accordion bar in long long and narrows the
 * results by clamping, so extreme sizes saturate instead of wrapping.
 */
#include "dirclient/controls/outlookbarlogic.h"

#include <algorithm>
#include <climits>

namespace {
// The open page shows at least its title strip and this much of its body.
constexpr int kOpenPageExtra = 20;

int ToInt(long long v) {
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}
}  // namespace

std::vector<OutLookPageSlot> ArrangeOutLookPages(int page_count, int active, int bar_height,
                                                 int title_height) {
    std::vector<OutLookPageSlot> places;
    if (page_count <= 0) return places;
    const long long t = std::max(0, title_height);
    if (active >= page_count) active = -1;
    places.resize(static_cast<size_t>(page_count));
    for (long long i = 0; i < page_count; ++i) {
        auto& s = places[static_cast<size_t>(i)];
        if (active < 0 || i < active) {
            s = {ToInt(i * t), ToInt(t)};
        } else if (i == active) {
            // For four pages, page 1 open, bar 300 and titles 20, the open page gets 300 - 60 =
            // 240 from top 20, and the pages after it start at 260 and 280.
            const long long rest = bar_height - (page_count - 1) * t;
            s = {ToInt(i * t), ToInt(std::max(rest, t + kOpenPageExtra))};
        } else {
            s = {ToInt(bar_height - (page_count - i) * t), ToInt(t)};
        }
    }
    return places;
}
