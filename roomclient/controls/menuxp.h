// The panels' popup menu in a flat look: coloured selection with a framed highlight, an icon
// column, icon-only button items that can stand in columns, check marks, separators and an
// optional side bar with a colour gradient and upward text. Made for one use: filled, tracked
// once and deleted, which deletes its items.
#pragma once

#include <QFont>
#include <QIcon>
#include <QMenu>
#include <QString>
#include <memory>
#include <vector>

#include "roomclient/controls/menuxplayout.h"
#include "roomclient/skin/colortext.h"

class QPainter;
class QRect;

// One item's record; the menu owns it.
class CMenuXPItem {
public:
    virtual ~CMenuXPItem() = default;

    int id = 0;  // command id; 0 for a side bar
    bool side_bar = false;
    bool button = false;  // icon only
    QString text;
    QIcon icon;
    int size = kMenuIconSize;  // icon size; a side bar's width

protected:
    CMenuXPItem() = default;
};

class CMenuXPText : public CMenuXPItem {
public:
    CMenuXPText(const QString& text, int id);
};

class CMenuXPButton : public CMenuXPItem {
public:
    // The icon from the program's own icons (LoadMenuIcon).
    CMenuXPButton(int icon_resource, int id);
    CMenuXPButton(const QIcon& icon, int id);
};

class CMenuXPSideBar : public CMenuXPItem {
public:
    explicit CMenuXPSideBar(const QString& text);
};

// The program's menu icons by resource number: 141 to 160 are the pen widths, icon 140 + w a
// horizontal bar w pixels thick on a 32 x 32 icon. Other numbers give a null icon.
QIcon LoadMenuIcon(int resource);

// The one drawing style this system uses: flat, with icon buttons.
inline constexpr int kMenuXPStyleFlat = 2;

class CMenuXP : public QMenu {
    Q_OBJECT
public:
    explicit CMenuXP(QWidget* parent = nullptr);
    ~CMenuXP() override;

    // The look; construction takes the system's menu font and colours. Colour references.
    QFont menu_font;
    ColorRef background;
    ColorRef selection;
    ColorRef text_colour;
    ColorRef selected_text;
    ColorRef disabled_text;
    ColorRef side_bar_bottom = 0;
    ColorRef side_bar_top = 0;
    ColorRef icon_column;
    // Applied to the next item appended, then cleared.
    bool column_break = false;
    bool bar_break = false;
    int style = kMenuXPStyleFlat;

    // The colours every menu of the room client uses.
    void SetRoomColours();
    void SetSideBarColours(ColorRef bottom, ColorRef top);

    // Appends the item (the menu keeps it) under its command id. A side bar is appended
    // disabled and requests a column break, so that the items after it stand beside it.
    void AppendXPMenuItem(std::unique_ptr<CMenuXPItem> item);
    void AppendSeparator();

    // The item states, by command id; false when no item has the id.
    bool CheckMenuItem(int id, bool checked);
    bool EnableMenuItem(int id, bool enabled);
    bool IsItemChecked(int id) const;
    bool IsItemEnabled(int id) const;

    // Where the menu stands relative to the point it is tracked at.
    enum Align { kAlignTopLeft, kAlignBottomLeft };
    // Shows the menu at a global point and returns the chosen command id once the user chose
    // or dismissed it (0).
    int TrackPopupMenu(const QPoint& global, Align align = kAlignTopLeft);

    // The layout of the items as they stand, and what the user points at (-1: nothing).
    MenuLayout Layout() const;
    int ItemCount() const { return static_cast<int>(entries_.size()); }
    int ActiveItem() const { return active_; }
    const CMenuXPItem* ItemAt(int position) const;

    QSize sizeHint() const override;

    // The drawing steps, for one item rectangle.
    void DrawBackground(QPainter& p, const QRect& r, bool selected, bool greyed) const;
    void DrawIconColumn(QPainter& p, const QRect& r, bool selected, bool greyed) const;
    void DrawIconFrame(QPainter& p, const QRect& r, bool selected, bool greyed, bool checked) const;
    void DrawMenuIcon(QPainter& p, const QRect& r, const QIcon& icon, bool selected, bool greyed,
                      bool checked) const;
    void DrawCheckMark(QPainter& p, const QRect& r) const;
    void DrawMenuText(QPainter& p, const QRect& r, const QString& text, bool selected,
                      bool greyed) const;
    void DrawItemText(QPainter& p, const QRect& r, const QString& text, ColorRef colour) const;
    void DrawSideBar(QPainter& p, const QRect& r, const QString& text) const;

signals:
    // A command was chosen (also reported by TrackPopupMenu's result).
    void commandChosen(int id);
    // The menu went away (chosen or dismissed); ends TrackPopupMenu's wait.
    void closedForTracking();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct Entry {
        std::unique_ptr<CMenuXPItem> item;  // null for a separator
        QAction* action = nullptr;
        MenuBreak brk = MenuBreak::kNone;
    };

    MenuItemSize Measure(const Entry& e) const;
    void DrawItem(QPainter& p, const Entry& e, const QRect& r, bool selected) const;
    int EntryOf(int id) const;
    bool Selectable(int position) const;
    void SetActive(int position);
    void Choose(int position);
    void MoveActive(int step);
    void MoveColumn(int step);

    std::vector<Entry> entries_;
    int active_ = -1;
    int chosen_ = 0;
    bool pressed_inside_ = false;
};
