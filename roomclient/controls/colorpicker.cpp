/*
 * Turns a combo box into a chooser of colours by storing a colour value under a private data role
 * and painting it as a bar. Rows of the popup list go through the delegate's paint, the closed
 * control through paintEvent, and both end in PaintItem, so the two look alike. AddColor writes
 * the role that ItemColor and the delegate read back.
 */
#include "roomclient/controls/colorpicker.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include "roomclient/qtcolour.h"

namespace {

constexpr int kColourRole = Qt::UserRole + 1;
constexpr int kBarInset = 2;

class ColourBarDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QColor colour = ToQColor(static_cast<ColorRef>(index.data(kColourRole).toUInt()));
        CColorPickerCB::PaintItem(*painter, option.rect, colour,
                                  option.state & QStyle::State_Selected,
                                  option.state & QStyle::State_HasFocus,
                                  option.state & QStyle::State_Enabled, option.palette);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        // Rows are at least 18 pixels high, since the height of an empty text alone would not
        // guarantee room for the bar.
        return QSize(s.width(), qMax(s.height(), 18));
    }
};

}  // namespace

CColorPickerCB::CColorPickerCB(QWidget* parent) : QComboBox(parent) {
    setItemDelegate(new ColourBarDelegate(this));
}

int CColorPickerCB::AddColor(ColorRef colour) {
    addItem(QString());
    int index = count() - 1;
    setItemData(index, static_cast<uint>(colour), kColourRole);
    return index;
}

ColorRef CColorPickerCB::ItemColor(int index) const {
    // An index without an item yields an invalid variant, which reads as colour value 0.
    return static_cast<ColorRef>(itemData(index, kColourRole).toUInt());
}

QRect CColorPickerCB::ColorBarRect(const QRect& item) {
    // The width loses the inset once and the height twice: an item at (0, 0) of 100 x 20 gives a
    // bar at (2, 2) of 98 x 16, whose last column is 99 like the item's.
    return QRect(item.left() + kBarInset, item.top() + kBarInset, item.width() - kBarInset,
                 item.height() - 2 * kBarInset);
}

void CColorPickerCB::PaintItem(QPainter& painter, const QRect& item, const QColor& colour,
                               bool selected, bool focused, bool enabled, const QPalette& palette) {
    painter.save();
    painter.fillRect(item,
                     selected ? palette.color(QPalette::Highlight) : palette.color(QPalette::Base));
    if (focused) {
        painter.setPen(QPen(palette.color(QPalette::Text), 1, Qt::DotLine));
        // A one-pixel pen draws one column and one row past the rectangle's size, so it is shrunk
        // by one to stay inside the item.
        painter.drawRect(item.adjusted(0, 0, -1, -1));
    }
    painter.fillRect(ColorBarRect(item),
                     enabled ? colour : palette.color(QPalette::Disabled, QPalette::Text));
    painter.restore();
}

void CColorPickerCB::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText.clear();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    if (currentIndex() < 0) return;
    QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    PaintItem(painter, field, ToQColor(ItemColor(currentIndex())), false, hasFocus(), isEnabled(),
              palette());
}

void CColorPickerCB::mousePressEvent(QMouseEvent* event) {
    if (!hasFocus()) setFocus(Qt::MouseFocusReason);
    QComboBox::mousePressEvent(event);
}
