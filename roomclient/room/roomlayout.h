// The room window's layout engine and view pages, as plain functions over a small panel-host
// interface, so that they run without windows.
#pragma once

#include <cstdint>

// The eleven panels, in the order the room window constructs them.
enum class PanelId : int {
    kChat,           // CChatDlg, dialog 133
    kHall,           // CHall, 135
    kMemberList,     // CLeftDlg, 130
    kStatusBar,      // CStatusDlg, 132
    kTopTool,        // CTopTool, 136
    kVideoWall,      // CVideo, 134
    kMedia,          // CMediaDlg, 190
    kWhiteboard,     // CWhiteBoard, 137
    kWhiteboardBar,  // CCtlboard, 139
    kDocViewer,      // Cpptdlg, 166
    kDocBar,         // CCtlppt, 167
};
inline constexpr int kPanelCount = 11;

struct PanelRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const PanelRect&, const PanelRect&) = default;
};

struct PanelSize {
    int32_t width = 0, height = 0;
};

inline constexpr int32_t kStatusStripHeight = 36;
inline constexpr int32_t kColumnWidth = 182;  // left and right columns
inline constexpr int32_t kChatStripHeight = 160;
inline constexpr int32_t kTopToolHeight = 29;
inline constexpr int32_t kMediaPanelHeight = 211;
inline constexpr int32_t kWhiteboardBarHeight = 32;
inline constexpr int32_t kDocBarHeight = 30;
// The chat panel's button slot whose height is the collapsed chat strip.
inline constexpr int kChatFoldSlot = 1;

// Layout modes.
inline constexpr int32_t kModeHall = 0;
inline constexpr int32_t kModeVideoWall = 1;
inline constexpr int32_t kModeWhiteboard = 2;
inline constexpr int32_t kModeDocument = 3;
inline constexpr int32_t kModeVideosRight = 5;

inline constexpr int32_t kMaxViewPage = 4;
// The status bar's view items are numbered from this one (page 0) upwards.
inline constexpr int32_t kFirstViewItem = 300;

// What the layout keeps between calls.
struct LayoutState {
    bool ChatStripShown = true;
    bool LeftColumnShown = true;
    bool RightColumnShown = true;
    bool StatusStripShown = true;
    int32_t LayoutMode = kModeHall;
    int32_t ViewPage = 0;
    // Results of the last layout that moved panels, for painting the borders.
    int32_t left_width = 0;     // L
    int32_t right_x = 0;        // X
    int32_t status_height = 0;  // S
};

// What the layout needs of the room window and its panels.
class PanelHost {
public:
    virtual PanelSize ClientSize() const = 0;
    virtual bool Minimised() const = 0;
    // Widths of the border pictures beside the centre; 0 for a missing picture.
    virtual int32_t LeftBorderWidth() const = 0;
    virtual int32_t RightBorderWidth() const = 0;
    // The chat panel's skinned button set: its slot count and a slot's HEIGHT.
    virtual int ChatButtonSlots() const = 0;
    virtual int32_t ChatButtonHeight(int slot) const = 0;

    // Moves (and repaints) a panel; shows or hides it.
    virtual void MovePanel(PanelId panel, const PanelRect& rect) = 0;
    virtual void ShowPanel(PanelId panel, bool show) = 0;
    // Presses page button n (1 to 4) of the top tool bar.
    virtual void PressPageButton(int n) = 0;
    // The video wall's grid column count (0: one column), after which it rearranges its cells.
    virtual void SetVideoColumns(int32_t columns) = 0;
    // The status bar's marked view item.
    virtual void SetMarkedViewItem(int32_t item) = 0;
    // The chat panel's strip state and its fold button's look (expanded: state 0).
    virtual void SetChatStripExpanded(bool expanded) = 0;
    // The top tool bar's full-screen flag and its button 0's look (on: state 1).
    virtual void SetFullScreenState(bool on) = 0;

protected:
    ~PanelHost() = default;
};

// Stores mode and positions every panel. A height or width of 0 takes the client size and is a
// full layout, which alone presses the page button of the mode. Nothing moves while the window
// is minimised (the mode is still stored; restoring lays out again). Returns true.
bool LayoutPanels(LayoutState& state, PanelHost& host, int32_t height, int32_t mode, int32_t width);

// Switches the view page (0: normal view, 1 to 4: video grid of page + 1 columns) and lays
// out. A page outside 0 to 4 is refused: false, and nothing changes.
bool SetViewPage(LayoutState& state, PanelHost& host, int32_t page);

// Full screen on: the four strips go; off: they come back with the normal view (one video
// column, the first view item marked, the whiteboard in place of a centred video wall). Lays
// out in that mode, then sets the chat strip's fold button.
void SetFullScreen(LayoutState& state, PanelHost& host, bool on);
