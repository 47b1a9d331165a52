/*
 * Works out the geometry and colours of owner-drawn menus from plain numbers, keeping no state
 * between calls. MeasureMenuItem reports an item's size with the check width taken off; LayoutMenu
 * adds it back, groups the items into columns and places them, and ItemAt searches the finished
 * rectangles. Both calls need the same check_width, or the columns come out too wide or too
 * narrow. SideBarGradient builds the colour table that SideBarRowEntry indexes.
 */
#include "roomclient/controls/menuxplayout.h"

#include <algorithm>
#include <cmath>

MenuItemSize MeasureMenuItem(MenuItemKind kind, int size, int text_width, int text_height,
                             int check_width) {
    MenuItemSize s;
    switch (kind) {
        case MenuItemKind::kSeparator:
            return s;
        case MenuItemKind::kSideBar:
            s.width = size;
            s.height = 0;
            break;
        case MenuItemKind::kButton:
        case MenuItemKind::kText:
            s.height = std::max(size + 4, text_height);
            s.width = kind == MenuItemKind::kButton ? s.height : 2 * size + text_width + 12;
            break;
    }
    // Text of width 50 at size 16 gives 94, reported as 82 for a check_width of 13; LayoutMenu
    // then makes it 95.
    s.width = s.width - check_width + 1;
    return s;
}

int MenuLayout::ItemAt(int x, int y) const {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].Contains(x, y)) return static_cast<int>(i);
    return -1;
}

MenuLayout LayoutMenu(const std::vector<MenuLayoutInput>& items, int check_width, int frame) {
    MenuLayout layout;
    layout.items.resize(items.size());
    struct Column {
        size_t first = 0, end = 0;
        int width = 0, height = 0;
        bool bar = false;
    };
    std::vector<Column> columns;
    for (size_t i = 0; i < items.size(); ++i) {
        const MenuLayoutInput& in = items[i];
        if (columns.empty() || (in.brk != MenuBreak::kNone && columns.back().end > columns.back().first)) {
            Column c;
            c.first = i;
            // A bar break on the very first item draws no line, as no column lies to its left.
            c.bar = !columns.empty() && in.brk == MenuBreak::kBar;
            columns.push_back(c);
        }
        Column& c = columns.back();
        c.end = i + 1;
        if (in.kind == MenuItemKind::kSeparator) {
            c.height += kMenuSeparatorHeight;
            continue;
        }
        c.width = std::max(c.width, in.size.width + check_width);
        c.height += in.size.height;
    }

    int inner_height = 0;
    // The tallest column must be known before any rectangle is set, since a side bar in the first
    // column already needs it.
    for (const Column& c : columns) inner_height = std::max(inner_height, c.height);
    int x = frame;
    for (const Column& c : columns) {
        if (c.bar) {
            // With x at 96 the line lies at 98 and the next column starts at 100.
            layout.bar_lines.push_back(x + kMenuBarBreakWidth / 2);
            x += kMenuBarBreakWidth;
        }
        layout.columns.push_back(static_cast<int>(c.first));
        int y = frame;
        for (size_t i = c.first; i < c.end; ++i) {
            MenuRect& r = layout.items[i];
            r.x = x;
            r.width = c.width;
            switch (items[i].kind) {
                case MenuItemKind::kSeparator:
                    r.y = y;
                    r.height = kMenuSeparatorHeight;
                    break;
                case MenuItemKind::kSideBar:
                    // Drawn over the menu's whole height, whatever it measured.
                    r.y = frame;
                    r.height = inner_height;
                    break;
                default:
                    r.y = y;
                    r.height = items[i].size.height;
                    break;
            }
            // A side bar takes no vertical room: the item after it in the same column starts at
            // the same y.
            if (items[i].kind != MenuItemKind::kSideBar) y += r.height;
        }
        x += c.width;
    }
    layout.width = x + frame;
    layout.height = inner_height + 2 * frame;
    return layout;
}

std::array<ColorRef, 256> SideBarGradient(ColorRef bottom, ColorRef top) {
    std::array<ColorRef, 256> table{};
    auto lerp = [](uint32_t from, uint32_t to, int n) {
        // The cast keeps a falling component from wrapping in unsigned arithmetic: 200 to 100 at n
        // = 51 gives 180.
        double v = from + (static_cast<double>(to) - from) * n / 255.0;
        return static_cast<uint32_t>(std::lround(v));
    };
    for (int n = 0; n < 256; ++n)
        table[n] = MakeColorRef(lerp(ColorRed(bottom), ColorRed(top), n),
                                lerp(ColorGreen(bottom), ColorGreen(top), n),
                                lerp(ColorBlue(bottom), ColorBlue(top), n));
    return table;
}

int SideBarRowEntry(int row, int height) {
    if (height <= 0 || row <= 0) return 0;
    // Row 50 of 100 gives entry 128; row 100 would give 256, one past the table, hence the cap.
    long v = std::lround(256.0 * row / height);
    return static_cast<int>(std::min(v, 255L));
}

// Both parts are views into the caller's text and are valid only as long as it is.
MenuTextParts SplitMenuText(std::u16string_view text) {
    MenuTextParts parts;
    size_t tab = text.find(u'\t');
    if (tab == std::u16string_view::npos) {
        parts.left = text;
        return parts;
    }
    parts.left = text.substr(0, tab);
    if (tab > 0) {
        parts.right = text.substr(tab + 1);
        parts.has_right = true;
    }
    return parts;
}
