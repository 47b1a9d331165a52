/*
 * Paints a framed, labelled box on the panel's background colour; the class name is stored as the
 * Qt object name, which both the label and ClassName() read.
 */
#include "roomclient/panelplaceholder.h"

#include <QPainter>

#include "roomclient/qtcolour.h"

PanelPlaceholder::PanelPlaceholder(QWidget* parent, int dialog_id, const char* class_name,
                                   RoomServices* services, ColorRef background)
    : QWidget(parent), dialog_id_(dialog_id), services_(services), background_(background) {
    setObjectName(class_name);
}

void PanelPlaceholder::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QColor back = ToQColor(background_);
    p.fillRect(rect(), back);
    // Dark text on light panels, light text on dark ones.
    QColor ink = back.lightness() > 150 ? QColor(60, 70, 85) : QColor(240, 244, 250);
    QColor edge = ink;
    edge.setAlpha(90);
    p.setPen(edge);
    // A one-pixel pen draws the right and bottom edges one pixel beyond the rectangle, so without
    // the -1 they would fall outside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.setPen(ink);
    p.drawText(rect().adjusted(4, 2, -4, -2), Qt::AlignCenter | Qt::TextWordWrap,
               QString("%1 (%2)").arg(objectName()).arg(dialog_id_));
}
