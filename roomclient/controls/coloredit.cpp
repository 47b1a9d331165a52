/*
 * Keeps a background and a text colour and, on each change, writes both into the widget's palette;
 * the Enter key is reported to a listener before the edit box handles it.
 */
#include "roomclient/controls/coloredit.h"

#include <QKeyEvent>
#include <QPalette>

#include "roomclient/controlid.h"
#include "roomclient/qtcolour.h"

CColorEdit::CColorEdit(QWidget* parent) : QLineEdit(parent) {
    back_ = ToColorRef(palette().color(QPalette::Button));
    ApplyColours();
}

void CColorEdit::SetBkColor(ColorRef colour) {
    back_ = colour;
    ApplyColours();
}

void CColorEdit::SetTextColor(ColorRef colour) {
    text_ = colour;
    ApplyColours();
}

void CColorEdit::ApplyColours() {
    QPalette p = palette();
    // Disabled is left out, so a disabled box keeps the palette's own colours.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Base, ToQColor(back_));
        p.setColor(group, QPalette::Text, ToQColor(text_));
    }
    setPalette(p);
    update();
}

void CColorEdit::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && listener_)
        listener_->OnEnterKey(ControlId(this));
    QLineEdit::keyPressEvent(event);
}
