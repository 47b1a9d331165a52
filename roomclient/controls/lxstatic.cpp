/*
 * Gives a label and a check box their own text and back colours through the widget palette instead
 * of custom painting. Each control starts from the system button colours, and each setter changes
 * one field of its stored record and then reapplies the whole record, so the record and the
 * palette stay in step.
 */
#include "roomclient/controls/lxstatic.h"

#include <QPalette>

#include "roomclient/qtcolour.h"

void ApplyLxColours(QWidget& widget, const LxColours& colours) {
    QPalette p = widget.palette();
    // Only the active and inactive groups are set, so a disabled widget keeps the palette's
    // disabled colours.
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::WindowText, ToQColor(colours.text));
        p.setColor(group, QPalette::ButtonText, ToQColor(colours.text));
        p.setColor(group, QPalette::Text, ToQColor(colours.text));
        p.setColor(group, QPalette::Window, ToQColor(colours.back));
    }
    widget.setPalette(p);
    // A transparent widget must neither fill itself nor have its system background erased, so the
    // two flags are set as opposites.
    widget.setAutoFillBackground(!colours.transparent);
    widget.setAttribute(Qt::WA_NoSystemBackground, colours.transparent);
    widget.update();
}

namespace {
LxColours SystemColours(const QWidget& w) {
    return LxColours{ToColorRef(w.palette().color(QPalette::Button)),
                     ToColorRef(w.palette().color(QPalette::ButtonText)), false};
}
}  // namespace

ClxStatic::ClxStatic(QWidget* parent) : QLabel(parent), colours_(SystemColours(*this)) {
    ApplyLxColours(*this, colours_);
}
void ClxStatic::SetBkColor(ColorRef colour) {
    colours_.back = colour;
    ApplyLxColours(*this, colours_);
}
void ClxStatic::SetTextColor(ColorRef colour) {
    colours_.text = colour;
    ApplyLxColours(*this, colours_);
}
void ClxStatic::SetTransparent(bool transparent) {
    colours_.transparent = transparent;
    ApplyLxColours(*this, colours_);
}

ClxCheckBox::ClxCheckBox(QWidget* parent) : QCheckBox(parent), colours_(SystemColours(*this)) {
    ApplyLxColours(*this, colours_);
}
void ClxCheckBox::SetBkColor(ColorRef colour) {
    colours_.back = colour;
    ApplyLxColours(*this, colours_);
}
void ClxCheckBox::SetTextColor(ColorRef colour) {
    colours_.text = colour;
    ApplyLxColours(*this, colours_);
}
void ClxCheckBox::SetTransparent(bool transparent) {
    colours_.transparent = transparent;
    ApplyLxColours(*this, colours_);
}
