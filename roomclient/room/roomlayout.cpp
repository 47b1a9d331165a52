/*
 * Computes the rectangle of each panel from the client size, the strip flags and the layout mode,
 * and moves, shows or hides the panels through PanelHost. SetViewPage and SetFullScreen first set
 * the flags in LayoutState, then call LayoutPanels with zero sizes for a full layout. The mode
 * passed in is stored, so it becomes the starting point of the next change.
 */
#include "roomclient/room/roomlayout.h"

#include <initializer_list>

namespace {

// Page button of each mode; 0 for modes without one.
int PageButtonOf(int32_t mode) {
    // Button numbers are not mode numbers: mode 5 has button 4. The video wall in the centre has
    // none, and LayoutPanels takes the 0 as nothing to press.
    switch (mode) {
        case kModeHall:
            return 1;
        case kModeWhiteboard:
            return 2;
        case kModeDocument:
            return 3;
        case kModeVideosRight:
            return 4;
        default:
            return 0;
    }
}

}  // namespace

bool LayoutPanels(LayoutState& state, PanelHost& host, int32_t height, int32_t mode,
                  int32_t width) {
    state.LayoutMode = mode;
    // A minimised window reports an empty client area; laying that out would give negative
    // sizes and press a page button. The restore lays out again.
    if (host.Minimised()) return true;
    bool full = false;
    // One zero is enough to replace both sizes by the client area.
    if (height == 0 || width == 0) {
        PanelSize client = host.ClientSize();
        height = client.height;
        width = client.width;
        full = true;
    }

    // A hidden strip counts as size 0, so the formulas below need no separate cases.
    const int32_t S = state.StatusStripShown ? kStatusStripHeight : 0;
    const int32_t L = state.LeftColumnShown ? kColumnWidth : 0;
    const int32_t R = state.RightColumnShown ? kColumnWidth : 0;
    // A folded chat strip keeps the height of its fold button, provided the button set has at
    // least two slots; otherwise it takes no height.
    int32_t C = 0;
    if (state.ChatStripShown)
        C = kChatStripHeight;
    else if (host.ChatButtonSlots() > kChatFoldSlot)
        C = host.ChatButtonHeight(kChatFoldSlot);

    const int32_t left_border = host.LeftBorderWidth();
    const int32_t right_border = host.RightBorderWidth();
    // With a client area of 1000 by 700, no borders and all strips shown: H = 700 - 36 = 664, T =
    // 664 - 160 = 504, Z = 504 - 29 = 475, X = 818, W = 1000 - 364 = 636 and x0 = 182.
    const int32_t H = height - S;
    const int32_t T = H - C;
    const int32_t Z = T - kTopToolHeight;
    const int32_t X = width - R;
    const int32_t W = width - right_border - left_border - L - R;
    const int32_t x0 = left_border + L;
    state.left_width = L;
    state.right_x = X;
    state.status_height = S;

    // The member list fills the left column down to the media panel: 664 - 211 = 453 high in the
    // example. A hidden column gives both panels width 0 instead of hiding them.
    host.MovePanel(PanelId::kMemberList, {0, 0, L, H - kMediaPanelHeight});
    host.MovePanel(PanelId::kMedia, {0, H - kMediaPanelHeight, L, kMediaPanelHeight});
    if (state.StatusStripShown) {
        host.MovePanel(PanelId::kStatusBar, {0, H, width, S});
        host.ShowPanel(PanelId::kStatusBar, true);
    } else {
        host.ShowPanel(PanelId::kStatusBar, false);
    }
    host.MovePanel(PanelId::kTopTool, {x0, 0, W, kTopToolHeight});
    host.MovePanel(PanelId::kChat, {x0, T, W, C});

    const PanelRect centre{x0, kTopToolHeight, W, Z};
    // With the right column hidden this has width 0, which is how the video wall disappears from
    // it; no mode calls ShowPanel for the wall.
    const PanelRect right{X, 0, R, H};
    auto hide = [&host](std::initializer_list<PanelId> panels) {
        for (PanelId p : panels) host.ShowPanel(p, false);
    };
    // A layout with given sizes leaves the page buttons alone.
    if (full && PageButtonOf(mode) != 0) host.PressPageButton(PageButtonOf(mode));
    switch (mode) {
        case kModeHall:
            host.MovePanel(PanelId::kHall, centre);
            host.ShowPanel(PanelId::kHall, true);
            host.MovePanel(PanelId::kVideoWall, right);
            hide({PanelId::kWhiteboard, PanelId::kWhiteboardBar, PanelId::kDocViewer,
                  PanelId::kDocBar});
            break;
        case kModeVideoWall:
            host.ShowPanel(PanelId::kHall, false);
            host.MovePanel(PanelId::kVideoWall, centre);
            hide({PanelId::kWhiteboard, PanelId::kWhiteboardBar, PanelId::kDocViewer,
                  PanelId::kDocBar});
            break;
        case kModeWhiteboard:
            host.ShowPanel(PanelId::kHall, false);
            host.MovePanel(PanelId::kVideoWall, right);
            // The bar sits directly above the chat strip and the board ends where it begins: 504 -
            // 32 = 472, and 29 + (475 - 32) = 472.
            host.MovePanel(PanelId::kWhiteboardBar,
                           {x0, T - kWhiteboardBarHeight, W, kWhiteboardBarHeight});
            host.ShowPanel(PanelId::kWhiteboardBar, true);
            host.MovePanel(PanelId::kWhiteboard, {x0, kTopToolHeight, W, Z - kWhiteboardBarHeight});
            host.ShowPanel(PanelId::kWhiteboard, true);
            hide({PanelId::kDocViewer, PanelId::kDocBar});
            break;
        case kModeDocument:
            host.ShowPanel(PanelId::kHall, false);
            host.MovePanel(PanelId::kVideoWall, right);
            hide({PanelId::kWhiteboard, PanelId::kWhiteboardBar});
            // Same split with a 30-high bar: the viewer ends at 29 + 445 = 474, where the bar
            // starts.
            host.MovePanel(PanelId::kDocBar, {x0, T - kDocBarHeight, W, kDocBarHeight});
            host.ShowPanel(PanelId::kDocBar, true);
            host.MovePanel(PanelId::kDocViewer, {x0, kTopToolHeight, W, Z - kDocBarHeight});
            host.ShowPanel(PanelId::kDocViewer, true);
            break;
        case kModeVideosRight:
            host.ShowPanel(PanelId::kHall, false);
            host.MovePanel(PanelId::kVideoWall, right);
            hide({PanelId::kWhiteboard, PanelId::kWhiteboardBar, PanelId::kDocViewer,
                  PanelId::kDocBar});
            break;
        default:
            // Any other mode moves only the strips; the centre stays as it was.
            break;
    }
    return true;
}

bool SetViewPage(LayoutState& state, PanelHost& host, int32_t page) {
    if (page < 0 || page > kMaxViewPage) return false;
    state.ViewPage = page;
    if (page == 0) {
        host.SetVideoColumns(0);
        host.SetMarkedViewItem(kFirstViewItem);
        // The flags must be set before LayoutPanels runs, because it reads them to size the
        // strips.
        state.ChatStripShown = true;
        state.LeftColumnShown = true;
        state.RightColumnShown = true;
        state.StatusStripShown = true;
        host.SetChatStripExpanded(true);
        host.SetFullScreenState(false);
        // The video wall cannot stay in the centre with the right column back.
        int32_t mode = state.LayoutMode == kModeVideoWall ? kModeWhiteboard : state.LayoutMode;
        return LayoutPanels(state, host, 0, mode, 0);
    }
    // Page 2 marks item 302 and gives the grid three columns.
    host.SetMarkedViewItem(kFirstViewItem + page);
    host.SetVideoColumns(page + 1);
    state.LeftColumnShown = true;
    state.StatusStripShown = true;
    // The right column and the chat strip make way for the grid; the left column and the status
    // strip stay.
    state.RightColumnShown = false;
    state.ChatStripShown = false;
    host.SetChatStripExpanded(false);
    host.SetFullScreenState(true);
    // This stores the video wall as the mode, so the mode used before is forgotten and a return to
    // page 0 lands on the whiteboard.
    return LayoutPanels(state, host, 0, kModeVideoWall, 0);
}

void SetFullScreen(LayoutState& state, PanelHost& host, bool on) {
    state.LeftColumnShown = !on;
    state.RightColumnShown = !on;
    state.ChatStripShown = !on;
    state.StatusStripShown = !on;
    int32_t mode = state.LayoutMode;
    // Going to full screen keeps the mode and the video columns; only the strips go.
    if (!on) {
        host.SetVideoColumns(0);
        host.SetMarkedViewItem(kFirstViewItem);
        // The right column is back and takes the video wall again, so the centre needs another
        // panel.
        if (mode == kModeVideoWall) mode = kModeWhiteboard;
    }
    LayoutPanels(state, host, 0, mode, 0);
    host.SetChatStripExpanded(!on);
}
