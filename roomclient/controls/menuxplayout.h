// Arithmetic of the owner-drawn menus, without a window: item sizes, the columns the items
// fall into, the side bar's gradient and the split of an item text at its tab.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "roomclient/skin/colortext.h"

// Default icon size of text and button items, and the side bar's width.
inline constexpr int kMenuIconSize = 16;
inline constexpr int kMenuSideBarWidth = 20;
// The width the menu adds to every item for its check marks; MeasureMenuItem takes it off
// again, so that the item's own arithmetic decides its width.
inline constexpr int kMenuCheckWidth = 13;
// Height of a separator line's row.
inline constexpr int kMenuSeparatorHeight = 9;
// Room a bar break takes between two columns for its dividing line.
inline constexpr int kMenuBarBreakWidth = 4;
// The menu's frame round the columns.
inline constexpr int kMenuFrame = 1;

enum class MenuItemKind { kText, kButton, kSideBar, kSeparator };

struct MenuItemSize {
    int width = 0;
    int height = 0;
};

// The size an item reports when measured: side bar: (size, 0); other items: height the larger
// of size + 4 and the text's height, width the height for a button, else
// 2 * size + text width + 12; the width then loses check_width and gains 1, as the menu adds
// check_width back. text_width and text_height are the text's extent in the menu font.
MenuItemSize MeasureMenuItem(MenuItemKind kind, int size, int text_width, int text_height,
                             int check_width = kMenuCheckWidth);

// How an item starts: in the current column, in a new column, or in a new column behind a
// dividing line.
enum class MenuBreak { kNone, kColumn, kBar };

struct MenuLayoutInput {
    MenuItemKind kind = MenuItemKind::kText;
    MenuItemSize size;  // as measured (separators: ignored)
    MenuBreak brk = MenuBreak::kNone;
};

struct MenuRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool Contains(int px, int py) const {
        return px >= x && py >= y && px < x + width && py < y + height;
    }
};

struct MenuLayout {
    std::vector<MenuRect> items;    // one per input, in order, in the menu's coordinates
    std::vector<int> columns;       // index of the first item of each column
    std::vector<int> bar_lines;     // x of each dividing line of a bar break
    int width = 0;                  // the whole menu, frame included
    int height = 0;
    // The item at a point (separators and side bars included), or -1.
    int ItemAt(int x, int y) const;
};

// Lays the items out in columns: each column as wide as its widest item (measured width +
// check_width, as the menu adds it), items stacked from the top, the menu as high as its
// tallest column. A side bar spans the menu's whole inner height.
MenuLayout LayoutMenu(const std::vector<MenuLayoutInput>& items, int check_width = kMenuCheckWidth,
                      int frame = kMenuFrame);

// The side bar's colour table: entry n runs from bottom (0) to top (255), each component
// bottom + (top - bottom) * n / 255, rounded.
std::array<ColorRef, 256> SideBarGradient(ColorRef bottom, ColorRef top);
// The table entry of pixel row `row` counted from the bottom of a bar `height` rows high:
// round(256 * row / height), at most 255.
int SideBarRowEntry(int row, int height);

// An item text split at its first tab: the part before it drawn at the left, the part after
// it at the right unless the tab is the first character (then nothing is drawn).
struct MenuTextParts {
    std::u16string_view left;
    std::u16string_view right;
    bool has_right = false;
};
MenuTextParts SplitMenuText(std::u16string_view text);
