/*
 * Builds, paints and tracks a popup menu with its own drawing and input handling in place of
 * QMenu's. Appending makes an Entry that pairs an owned item with a QAction: the item holds what
 * is drawn, the action holds the enabled and checked state. Layout turns the entries into
 * rectangles afresh on each call, and painting and column movement read them by entry index, so
 * the two lists must keep the same order. Input moves active_, and Choose stores the id and closes
 * the menu; hiding emits the signal that ends the nested event loop in TrackPopupMenu.
 */
#include "roomclient/controls/menuxp.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <algorithm>
#include <cstdlib>

#include "roomclient/qtcolour.h"

namespace {

// The icons' grey looks: a one-colour copy of the icon's drawn pixels (those that are neither
// transparent nor white, as a black-on-white copy of the icon would hold them).
QImage Silhouette(const QIcon& icon, const QSize& size, const QColor& colour) {
    QImage src = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
    // The icon may hand back a pixmap of another size, for example a smaller one; scaling makes
    // both images match, so the loops below can index them with the same x and y.
    if (src.size() != size) src = src.scaled(size).convertToFormat(QImage::Format_ARGB32);
    QImage out(size, QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    const QRgb ink = colour.rgb();
    for (int y = 0; y < src.height(); ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        QRgb* o = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < src.width(); ++x) {
            QRgb c = in[x];
            bool white = qRed(c) == 255 && qGreen(c) == 255 && qBlue(c) == 255;
            // Half-transparent edge pixels are cut at alpha 128: the copy is either full ink or
            // fully clear, with no blending.
            if (qAlpha(c) >= 128 && !white) o[x] = ink;
        }
    }
    return out;
}

void DrawIconAt(QPainter& p, const QRect& r, const QIcon& icon) {
    QPixmap pm = icon.pixmap(r.size());
    p.drawPixmap(r, pm);
}

// Right and bottom are exclusive here, unlike QRect's own corner constructor: edges 10 and 30 give
// a width of 20.
QRect EdgeRect(int left, int top, int right, int bottom) {
    return QRect(left, top, right - left, bottom - top);
}

}  // namespace

CMenuXPText::CMenuXPText(const QString& t, int command) {
    text = t;
    id = command;
}

// A resource number outside the known range leaves the icon null, and the button is then drawn
// without a picture.
CMenuXPButton::CMenuXPButton(int icon_resource, int command)
    : CMenuXPButton(LoadMenuIcon(icon_resource), command) {}

CMenuXPButton::CMenuXPButton(const QIcon& i, int command) {
    icon = i;
    id = command;
    button = true;
}

CMenuXPSideBar::CMenuXPSideBar(const QString& t) {
    text = t;
    side_bar = true;
    size = kMenuSideBarWidth;
}

QIcon LoadMenuIcon(int resource) {
    constexpr int kFirstPenWidth = 141, kLastPenWidth = 160;
    if (resource < kFirstPenWidth || resource > kLastPenWidth) return QIcon();
    const int width = resource - 140;
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    // The bar is centred vertically: resource 146 gives width 6 and a top of (32 - 6) / 2 = 13, so
    // it covers rows 13 to 18.
    p.fillRect(QRect(3, (32 - width) / 2, 26, width), Qt::black);
    p.end();
    return QIcon(pm);
}

CMenuXP::CMenuXP(QWidget* parent) : QMenu(parent) {
    menu_font = QApplication::font("QMenu");
    const QPalette& pal = palette();
    background = ToColorRef(pal.color(QPalette::Active, QPalette::Window));
    selection = ToColorRef(pal.color(QPalette::Active, QPalette::Highlight));
    text_colour = ToColorRef(pal.color(QPalette::Active, QPalette::WindowText));
    selected_text = ToColorRef(pal.color(QPalette::Active, QPalette::HighlightedText));
    disabled_text = ToColorRef(pal.color(QPalette::Disabled, QPalette::WindowText));
    icon_column = background;
    // Without tracking, move events would arrive only while a button is held, and the highlight
    // could not follow a hovering pointer.
    setMouseTracking(true);
}

CMenuXP::~CMenuXP() = default;

void CMenuXP::SetRoomColours() {
    background = MakeColorRef(242, 242, 242);
    selection = MakeColorRef(102, 153, 255);
    style = kMenuXPStyleFlat;
}

void CMenuXP::SetSideBarColours(ColorRef bottom, ColorRef top) {
    side_bar_bottom = bottom;
    side_bar_top = top;
}

// Takes ownership of the item; a null item is ignored and leaves a pending break request in place
// for the next one.
void CMenuXP::AppendXPMenuItem(std::unique_ptr<CMenuXPItem> item) {
    if (!item) return;
    Entry e;
    // A bar break wins when both flags are set. Both are cleared at once, so a request affects one
    // entry only.
    e.brk = bar_break ? MenuBreak::kBar : column_break ? MenuBreak::kColumn : MenuBreak::kNone;
    column_break = bar_break = false;
    e.action = addAction(item->text);
    e.action->setData(item->id);
    e.action->setCheckable(true);
    e.action->setChecked(false);
    // Read before the move below, which leaves the item pointer null.
    const bool side_bar = item->side_bar;
    if (side_bar) e.action->setEnabled(false);
    e.item = std::move(item);
    entries_.push_back(std::move(e));
    // Set after the flags were cleared, so that the request reaches the next entry and not the
    // side bar itself.
    if (side_bar) column_break = true;
    updateGeometry();
}

void CMenuXP::AppendSeparator() {
    Entry e;
    e.brk = bar_break ? MenuBreak::kBar : column_break ? MenuBreak::kColumn : MenuBreak::kNone;
    column_break = bar_break = false;
    // The entry keeps a null item, which is how the rest of the class recognises a separator.
    e.action = addSeparator();
    entries_.push_back(std::move(e));
    updateGeometry();
}

// Separators and side bars are passed over, so id 0 does not find a side bar. With duplicate ids
// the first entry appended wins.
int CMenuXP::EntryOf(int id) const {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].item && !entries_[i].item->side_bar && entries_[i].item->id == id)
            return static_cast<int>(i);
    return -1;
}

bool CMenuXP::CheckMenuItem(int id, bool checked) {
    int i = EntryOf(id);
    if (i < 0) return false;
    entries_[i].action->setChecked(checked);
    // The state lives in the action, but this class paints it, so a repaint has to be requested
    // here.
    update();
    return true;
}

bool CMenuXP::EnableMenuItem(int id, bool enabled) {
    int i = EntryOf(id);
    if (i < 0) return false;
    entries_[i].action->setEnabled(enabled);
    update();
    return true;
}

bool CMenuXP::IsItemChecked(int id) const {
    int i = EntryOf(id);
    return i >= 0 && entries_[i].action->isChecked();
}

bool CMenuXP::IsItemEnabled(int id) const {
    int i = EntryOf(id);
    return i >= 0 && entries_[i].action->isEnabled();
}

const CMenuXPItem* CMenuXP::ItemAt(int position) const {
    if (position < 0 || position >= ItemCount()) return nullptr;
    return entries_[position].item.get();
}

// Text is measured with menu_font, the font DrawItemText paints with; a change to one without the
// other would make the widths disagree. A separator yields a default size.
MenuItemSize CMenuXP::Measure(const Entry& e) const {
    if (!e.item) return {};
    if (e.item->side_bar) return MeasureMenuItem(MenuItemKind::kSideBar, e.item->size, 0, 0);
    QFontMetrics fm(menu_font);
    const MenuItemKind kind = e.item->button ? MenuItemKind::kButton : MenuItemKind::kText;
    return MeasureMenuItem(kind, e.item->size, fm.horizontalAdvance(e.item->text), fm.height());
}

// Adds exactly one input per entry, in order, separators included, so callers can use an entry's
// index for its rectangle. Nothing is cached, so a later append or font change shows up in the
// next call.
MenuLayout CMenuXP::Layout() const {
    std::vector<MenuLayoutInput> in;
    in.reserve(entries_.size());
    for (const Entry& e : entries_) {
        MenuLayoutInput li;
        li.brk = e.brk;
        if (!e.item)
            li.kind = MenuItemKind::kSeparator;
        else if (e.item->side_bar)
            li.kind = MenuItemKind::kSideBar;
        else
            li.kind = e.item->button ? MenuItemKind::kButton : MenuItemKind::kText;
        li.size = Measure(e);
        in.push_back(li);
    }
    return LayoutMenu(in);
}

QSize CMenuXP::sizeHint() const {
    MenuLayout l = Layout();
    return QSize(l.width, l.height);
}

// ---- drawing ----------------------------------------------------------------------------

void CMenuXP::DrawBackground(QPainter& p, const QRect& r, bool selected, bool greyed) const {
    // A greyed item under the pointer gets the plain background, so it never looks choosable.
    const bool lit = selected && !greyed;
    p.fillRect(r, ToQColor(lit ? selection : background));
    if (lit) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(Qt::black, 0));
        p.setBrush(Qt::NoBrush);
        // A thin pen draws the outline one pixel beyond the rectangle's width and height; the
        // adjustment keeps the frame inside the item.
        p.drawRect(r.adjusted(0, 0, -1, -1));
        p.restore();
    }
}

void CMenuXP::DrawIconColumn(QPainter& p, const QRect& r, bool selected, bool greyed) const {
    // Filling here would paint over the highlight that DrawBackground has just laid across the
    // whole item.
    if (selected && !greyed) return;
    p.fillRect(r, ToQColor(icon_column));
}

void CMenuXP::DrawIconFrame(QPainter& p, const QRect& r, bool selected, bool greyed,
                            bool checked) const {
    // A checked item borrows the highlight's look around its icon. When the item is selected the
    // highlight is already there, and a greyed one goes without.
    if (checked && !selected && !greyed) DrawBackground(p, r, true, false);
}

void CMenuXP::DrawMenuIcon(QPainter& p, const QRect& r, const QIcon& icon, bool selected,
                           bool greyed, bool checked) const {
    if (r.isEmpty() || icon.isNull()) return;
    const QPalette& pal = palette();
    // The light copy goes down first, one pixel right and down, and the dark copy covers it,
    // leaving a light rim that looks engraved.
    if (greyed) {
        p.drawImage(r.topLeft() + QPoint(1, 1), Silhouette(icon, r.size(), pal.color(QPalette::Light)));
        p.drawImage(r.topLeft(), Silhouette(icon, r.size(), pal.color(QPalette::Dark)));
    } else if (selected && !checked) {
        // The icon appears raised: its shadow lies at offsets 1 and 0, and the icon itself is
        // drawn last at -1. A checked icon stays flat even when selected.
        QImage shadow = Silhouette(icon, r.size(), pal.color(QPalette::Dark));
        p.drawImage(r.topLeft() + QPoint(1, 1), shadow);
        p.drawImage(r.topLeft(), shadow);
        DrawIconAt(p, r.translated(-1, -1), icon);
    } else {
        DrawIconAt(p, r, icon);
    }
}

void CMenuXP::DrawCheckMark(QPainter& p, const QRect& r) const {
    if (r.isEmpty()) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    // The tick is fitted to the largest centred square, so it keeps its shape in a wide rectangle:
    // 20 x 16 gives s = 16 and a left offset of 2.
    const qreal s = std::min(r.width(), r.height());
    const QPointF o(r.x() + (r.width() - s) / 2.0, r.y() + (r.height() - s) / 2.0);
    QPainterPath tick;
    tick.moveTo(o + QPointF(s * 0.2, s * 0.52));
    tick.lineTo(o + QPointF(s * 0.42, s * 0.74));
    tick.lineTo(o + QPointF(s * 0.82, s * 0.28));
    p.setPen(QPen(ToQColor(text_colour), std::max(1.5, s / 7.0), Qt::SolidLine, Qt::RoundCap,
                  Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
    p.restore();
}

void CMenuXP::DrawItemText(QPainter& p, const QRect& r, const QString& text,
                           ColorRef colour) const {
    // The view points into the string's own buffer without copying, so text must stay unchanged
    // until the parts have been drawn.
    std::u16string_view all(reinterpret_cast<const char16_t*>(text.utf16()),
                            static_cast<size_t>(text.size()));
    MenuTextParts parts = SplitMenuText(all);
    p.save();
    p.setPen(ToQColor(colour));
    p.setFont(menu_font);
    // Intersecting keeps any clip the painter already has, while long text is still cut at the
    // item's edge.
    p.setClipRect(r, Qt::IntersectClip);
    const int flags = Qt::TextSingleLine | Qt::AlignVCenter;
    auto q = [](std::u16string_view s) {
        return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
    };
    if (!parts.left.empty()) p.drawText(r, flags | Qt::AlignLeft, q(parts.left));
    if (parts.has_right) p.drawText(r, flags | Qt::AlignRight, q(parts.right));
    p.restore();
}

void CMenuXP::DrawMenuText(QPainter& p, const QRect& r, const QString& text, bool selected,
                           bool greyed) const {
    if (greyed) {
        // The offset copy must come first, so that the disabled colour lies on top and stays
        // readable.
        DrawItemText(p, r.translated(1, 1), text, selected_text);
        DrawItemText(p, r, text, disabled_text);
        return;
    }
    DrawItemText(p, r, text, selected ? selected_text : text_colour);
}

void CMenuXP::DrawSideBar(QPainter& p, const QRect& r, const QString& text) const {
    if (r.height() > 0 && r.width() >= 0) {
        const std::array<ColorRef, 256> table = SideBarGradient(side_bar_bottom, side_bar_top);
        QImage bar(r.width() + 3, r.height(), QImage::Format_RGB32);
        if (!bar.isNull()) {
            for (int y = 0; y < bar.height(); ++y) {
                // Gradient rows are counted from the bottom: in a bar 100 high, image row 0 asks
                // for row 99 and image row 99 for row 0.
                const int from_bottom = bar.height() - 1 - y;
                ColorRef c = table[SideBarRowEntry(from_bottom, bar.height())];
                const QRgb rgb = qRgb(ColorRed(c), ColorGreen(c), ColorBlue(c));
                QRgb* line = reinterpret_cast<QRgb*>(bar.scanLine(y));
                std::fill(line, line + bar.width(), rgb);
            }
            p.drawImage(r.topLeft(), bar);
        }
    }
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(16);
    font.setBold(true);
    p.save();
    p.setFont(font);
    p.setPen(Qt::white);
    // The origin moves to the bar's lower left corner before the turn. After rotating by -90
    // degrees, x runs up the screen and y runs to the right.
    p.translate(r.left() + 2, r.top() + r.height() - 4);
    p.rotate(-90);
    // The text's top edge lies on the bar's left side, its baseline runs upwards.
    QFontMetrics fm(font);
    p.drawText(QPoint(0, fm.ascent()), text);
    p.restore();
}

// Paints a text or button item; the entry must have an item, so separators are sorted out by the
// caller. The order matters: background, icon column, check frame, icon or tick, then text, each
// over the last.
void CMenuXP::DrawItem(QPainter& p, const Entry& e, const QRect& r, bool selected) const {
    const CMenuXPItem& item = *e.item;
    const bool greyed = !e.action->isEnabled();
    const bool checked = e.action->isChecked();
    DrawBackground(p, r, selected, greyed);
    const QRect square(r.left(), r.top(), r.height(), r.height());
    DrawIconColumn(p, square, selected, greyed);
    // A button has no text, so its icon takes the whole rectangle; a text item keeps its icon in a
    // square as wide as the row is high.
    QRect icon_rect = item.button ? r : square;
    const bool has_icon = !item.icon.isNull();
    if (has_icon || checked) {
        DrawIconFrame(p, icon_rect, selected, greyed, checked);
        QRect inner = icon_rect.adjusted(2, 2, -2, -2);
        // An item with an icon shows its check by the frame alone; the tick appears only when
        // there is no icon.
        if (has_icon)
            DrawMenuIcon(p, inner, item.icon, selected, greyed, checked);
        else
            DrawCheckMark(p, inner);
    }
    if (!item.button) {
        // The item's size is also kept free on the right: a row at left 0, 200 wide and 20 high
        // with size 16 has text from 22 to 184.
        QRect text_rect = EdgeRect(r.left() + icon_rect.width() + 2, r.top(),
                                   r.left() + r.width() - item.size, r.top() + r.height());
        DrawMenuText(p, text_rect, item.text, selected, greyed);
    }
}

void CMenuXP::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& pal = palette();
    p.fillRect(rect(), ToQColor(background));
    MenuLayout l = Layout();
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry& e = entries_[i];
        const MenuRect& mr = l.items[i];
        QRect r(mr.x, mr.y, mr.width, mr.height);
        if (!e.item) {
            // Two one-pixel lines form a groove around the middle: top 40 and height 8 give a dark
            // line at 43 and a light one at 44.
            const int y = r.top() + r.height() / 2 - 1;
            p.fillRect(QRect(r.left() + 1, y, r.width() - 2, 1), pal.color(QPalette::Dark));
            p.fillRect(QRect(r.left() + 1, y + 1, r.width() - 2, 1), pal.color(QPalette::Light));
        } else if (e.item->side_bar) {
            DrawSideBar(p, r, e.item->text);
        } else {
            DrawItem(p, e, r, static_cast<int>(i) == active_);
        }
    }
    for (int x : l.bar_lines) {
        p.fillRect(QRect(x - 1, kMenuFrame, 1, l.height - 2 * kMenuFrame), pal.color(QPalette::Dark));
        p.fillRect(QRect(x, kMenuFrame, 1, l.height - 2 * kMenuFrame), pal.color(QPalette::Light));
    }
    // The outer border comes last, so that no item can cover it.
    p.setPen(QPen(pal.color(QPalette::Dark), 0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ---- tracking -----------------------------------------------------------------------------

bool CMenuXP::Selectable(int position) const {
    if (position < 0 || position >= ItemCount()) return false;
    const Entry& e = entries_[position];
    return e.item && !e.item->side_bar;
}

void CMenuXP::SetActive(int position) {
    if (!Selectable(position)) position = -1;
    if (position == active_) return;
    active_ = position;
    update();
}

void CMenuXP::Choose(int position) {
    if (!Selectable(position) || !entries_[position].action->isEnabled()) return;
    // Must be stored before close(), because hiding ends the tracking loop, whose result is this
    // value.
    chosen_ = entries_[position].item->id;
    QAction* action = entries_[position].action;
    const int id = chosen_;
    QPointer<CMenuXP> self(this);
    close();
    // Closing can delete the menu, and the action belongs to it, so neither may be touched
    // afterwards unless the guard still holds. The guard is tested again after the trigger, whose
    // handlers may delete the menu too.
    if (!self) return;
    action->activate(QAction::Trigger);
    if (self) emit commandChosen(id);
}

void CMenuXP::MoveActive(int step) {
    const int n = ItemCount();
    if (n == 0) return;
    int pos = active_;
    for (int tries = 0; tries < n; ++tries) {
        // Adding n keeps the remainder non-negative: from 0 with step -1 and n = 5 the next
        // position is 4. With nothing active, the search starts at the end that the step moves
        // away from.
        pos = pos < 0 ? (step > 0 ? 0 : n - 1) : (pos + step + n) % n;
        if (Selectable(pos)) {
            SetActive(pos);
            return;
        }
    }
}

// Moves to the neighbouring column, keeping roughly the same height. Columns with nothing
// selectable, such as a side bar's, are stepped over, and the search wraps round.
void CMenuXP::MoveColumn(int step) {
    MenuLayout l = Layout();
    if (l.columns.size() < 2) return;
    const int from = active_ < 0 ? 0 : active_;
    int column = 0;
    // Each entry of columns is the index of that column's first item, so the last one not beyond
    // the current item is its column.
    for (size_t c = 0; c < l.columns.size(); ++c)
        if (l.columns[c] <= from) column = static_cast<int>(c);
    const int y = active_ < 0 ? 0 : l.items[active_].y;
    const int count = static_cast<int>(l.columns.size());
    for (int tries = 1; tries < count; ++tries) {
        // Wraps both ways: with 3 columns, column 0 and step -1, the first try is column 2.
        // Stopping below count leaves the starting column out.
        const int c = ((column + step * tries) % count + count) % count;
        const int first = l.columns[c];
        const int end = c + 1 < count ? l.columns[c + 1] : ItemCount();
        int best = -1;
        for (int i = first; i < end; ++i) {
            if (!Selectable(i)) continue;
            // The strict comparison keeps the earlier item when two are equally near.
            if (best < 0 || std::abs(l.items[i].y - y) < std::abs(l.items[best].y - y)) best = i;
        }
        if (best >= 0) {
            SetActive(best);
            return;
        }
    }
}

void CMenuXP::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (!rect().contains(pos)) {
        event->accept();
        return;
    }
    SetActive(Layout().ItemAt(pos.x(), pos.y()));
    event->accept();
}

void CMenuXP::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (!rect().contains(pos)) {
        // A press elsewhere dismisses the menu.
        pressed_inside_ = false;
        // Calls QWidget's handler directly, passing over QMenu's own, which would work from its
        // own item geometry.
        QWidget::mousePressEvent(event);
        return;
    }
    pressed_inside_ = true;
    SetActive(Layout().ItemAt(pos.x(), pos.y()));
    event->accept();
}

void CMenuXP::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    event->accept();
    if (!rect().contains(pos)) return;
    const int at = Layout().ItemAt(pos.x(), pos.y());
    // The release of the press that opened the menu chooses only over an item that the
    // pointer has reached.
    if (at >= 0 && (pressed_inside_ || at == active_)) Choose(at);
    pressed_inside_ = false;
}

void CMenuXP::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Up:
            MoveActive(-1);
            break;
        case Qt::Key_Down:
            MoveActive(1);
            break;
        case Qt::Key_Left:
            MoveColumn(-1);
            break;
        case Qt::Key_Right:
            MoveColumn(1);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // With nothing active this is -1, which Choose ignores, so the menu stays open.
            Choose(active_);
            break;
        case Qt::Key_Escape:
            close();
            break;
        default:
            break;
    }
    // Other keys are swallowed too and do not reach QMenu's handling.
    event->accept();
}

void CMenuXP::leaveEvent(QEvent*) {
    SetActive(-1);
}

void CMenuXP::hideEvent(QHideEvent* event) {
    QMenu::hideEvent(event);
    // Both choosing and dismissing hide the menu, so this one place ends the wait in either case.
    emit closedForTracking();
}

int CMenuXP::TrackPopupMenu(const QPoint& global, Align align) {
    // Cleared first, so that a dismissed menu returns 0 and not an earlier choice.
    chosen_ = 0;
    active_ = -1;
    pressed_inside_ = false;
    adjustSize();
    QPoint at = global;
    // Lifts the menu by its height: a point at y = 500 and a height of 120 put the top at 380.
    if (align == kAlignBottomLeft) at.ry() -= sizeHint().height();
    QPointer<CMenuXP> self(this);
    QEventLoop loop;
    // Connected before the menu is shown, so that no hide during the loop is missed.
    connect(this, &CMenuXP::closedForTracking, &loop, &QEventLoop::quit);
    popup(at);
    // If the menu is already hidden again, its signal has been and gone, and entering the loop
    // would wait for a quit that does not come.
    if (isVisible()) loop.exec();
    // A handler may have deleted the menu while the loop ran; its members are read only if it
    // still exists.
    return self ? chosen_ : 0;
}
