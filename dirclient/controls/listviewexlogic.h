// The extended list view's sorting state, row order, header arrow and background tiling,
// apart from any window.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <vector>

// The column of the last sort and the direction it ran in. A click on the sorted column
// reverses the direction; a click on another column sorts it in the direction last used.
class ListSortState {
public:
    int Column() const { return column_; }
    bool Ascending() const { return ascending_; }
    // Records a header click and answers the direction of the sort it starts.
    bool Click(int column);

private:
    int column_ = 0;
    bool ascending_ = false;
};

// The order of n rows, compare(a, b) giving <0, 0 or >0 for rows a and b; descending runs
// negate the comparison. Rows that compare equal keep their order.
std::vector<size_t> SortedRowOrder(size_t n, bool ascending,
                                   const std::function<int(size_t, size_t)>& compare);

// One line of the sort arrow drawn after a header caption; highlight picks the button
// highlight colour, otherwise the button shadow colour.
struct HeaderArrowLine {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool highlight = false;
    bool operator==(const HeaderArrowLine&) const = default;
};

// The three lines of the arrow for a header item spanning top to bottom (exclusive), whose
// caption starts at left + 6 and is caption_width wide: pointing up when ascending.
std::array<HeaderArrowLine, 3> HeaderArrowLines(int left, int top, int bottom, int caption_width,
                                                bool ascending);

// How the background picture covers the client area: copies of the picture laid edge to edge
// from the origin (the first item's position) rightwards and downwards. The covered part of the
// client area is [left, right) x [top, bottom); offset is the picture's pixel that lands on its
// top-left corner.
struct TilePlan {
    bool draw = false;
    int left = 0, top = 0, right = 0, bottom = 0;
    int offset_x = 0, offset_y = 0;
    bool operator==(const TilePlan&) const = default;
};

// An empty picture (no width or no height) covers nothing.
TilePlan PlanBackgroundTiles(int origin_x, int origin_y, int picture_w, int picture_h,
                             int client_w, int client_h);
