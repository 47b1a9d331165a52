// Where the document viewer stands in a movie: the page (from 1), the zoom (percent of the
// page fitted into the view) and the scroll of a page larger than the view; which of the
// user's moves change them. Plain C++, so that it is tested without a window.
#pragma once

#include <cstdint>
#include <string_view>

struct ViewRect {
    int x = 0, y = 0, width = 0, height = 0;
};

class SwfViewState {
public:
    static constexpr int kMinZoom = 25;
    static constexpr int kMaxZoom = 400;
    static constexpr int kFitZoom = 100;

    // A new movie: page 1 of `page_count`, zoom 100, scrolled to the top.
    void Reset(int page_count);

    int page() const { return page_; }
    int zoom() const { return zoom_; }
    int page_count() const { return page_count_; }

    // The room moves the movie (its variables vCurrentPage and vCurrentZoom): the value is
    // read as a decimal number and kept within the movie's pages and the zoom range.
    void SetPage(int page);
    void SetZoom(int zoom);

    // The user's own moves; true when the page (or zoom) changed, which the movie reports.
    bool UserPage(int delta);
    bool UserZoom(int steps);  // steps along the zoom ladder, positive zooms in
    // A wheel step or an up/down arrow: scrolls a page taller than the view by `step` pixels,
    // and at its end (or when it fits) turns the page. True when the page changed.
    bool UserScroll(int direction, int step, int view_width, int view_height,
                    uint32_t page_width, uint32_t page_height);
    // Dragging a page larger than the view.
    void Pan(int dx, int dy, int view_width, int view_height, uint32_t page_width,
             uint32_t page_height);

    // The current page's place in a view of that size: fitted whole at zoom 100, scaled by the
    // zoom, centred where it is smaller than the view and scrolled where it is larger.
    ViewRect PageRect(int view_width, int view_height, uint32_t page_width,
                      uint32_t page_height) const;

    // The movie variables' number reading: leading blanks, an optional sign, the digits up to
    // the first other character; 0 without digits; saturating at the int range.
    static int ParseNumber(std::string_view text);

private:
    int page_count_ = 0;
    int page_ = 1;
    int zoom_ = kFitZoom;
    int scroll_x_ = 0, scroll_y_ = 0;  // into the page, in view pixels; clamped where used
};
