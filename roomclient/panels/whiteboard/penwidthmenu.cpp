/*
 * Builds the pen-width menu from a side bar and a grid of icon buttons, then tracks it and returns
 * the chosen command.
 */
#include "roomclient/panels/whiteboard/penwidthmenu.h"

#include <memory>

#include "roomclient/controls/menuxp.h"

namespace {

constexpr ColorRef kMenuColour = MakeColorRef(242, 242, 242);
constexpr ColorRef kSelectionColour = MakeColorRef(102, 153, 255);
constexpr ColorRef kSideBarBottom = MakeColorRef(0, 0, 255);
constexpr ColorRef kSideBarTop = MakeColorRef(0, 0, 0);
constexpr int kRowsPerColumn = 5;

}  // namespace

int RunPenWidthMenu(QWidget* owner, const QPoint& global, const QString& side_text) {
    auto menu = std::make_unique<CMenuXP>(owner);
    menu->setObjectName("PenWidthMenu");
    menu->background = kMenuColour;
    menu->selection = kSelectionColour;
    menu->style = kMenuXPStyleFlat;
    menu->AppendXPMenuItem(std::make_unique<CMenuXPSideBar>(side_text));
    menu->SetSideBarColours(kSideBarBottom, kSideBarTop);
    for (int i = 0; i < kPenWidthCount; ++i) {
        // Starts a column at i = 0, 5, 10 and 15; the first break sets the buttons apart from the
        // side bar. Icon and command advance together: i = 4 is icon 145, command 304, width 5.
        if (i % kRowsPerColumn == 0) menu->column_break = true;
        menu->AppendXPMenuItem(
            std::make_unique<CMenuXPButton>(kPenWidthFirstIcon + i, kPenWidthFirstCommand + i));
    }
    return menu->TrackPopupMenu(global, CMenuXP::kAlignBottomLeft);
}
