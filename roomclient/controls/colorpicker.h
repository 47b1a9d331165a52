// A drop-down list of colour bars: each item carries its colour and shows no text.
#pragma once

#include <QComboBox>
#include <QStyledItemDelegate>

#include "roomclient/skin/colortext.h"

class CColorPickerCB : public QComboBox {
    Q_OBJECT
public:
    explicit CColorPickerCB(QWidget* parent = nullptr);

    // Appends an item of that colour; returns its index.
    int AddColor(ColorRef colour);
    ColorRef ItemColor(int index) const;

    // The colour bar of one item inside its rectangle: 2 pixels in from the left, top and
    // bottom, up to the item's right edge.
    static QRect ColorBarRect(const QRect& item);
    // Draws one item: selection or window background, focus frame, colour bar (grey text
    // colour when disabled).
    static void PaintItem(QPainter& painter, const QRect& item, const QColor& colour, bool selected,
                          bool focused, bool enabled, const QPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};
