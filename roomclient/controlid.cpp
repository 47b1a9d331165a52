/*
 * Stores each control's number as a dynamic property on the widget itself, so the number goes when
 * the widget does.
 */
#include "roomclient/controlid.h"

#include <QVariant>
#include <QWidget>

namespace {
constexpr const char* kIdProperty = "katoControlId";
}

void SetControlId(QWidget* control, int id) {
    if (control) control->setProperty(kIdProperty, id);
}

int ControlId(const QWidget* control) {
    if (!control) return 0;
    QVariant v = control->property(kIdProperty);
    return v.isValid() ? v.toInt() : 0;
}

QWidget* FindControl(QWidget* owner, int id) {
    // 0 stands for no id; searching for it would match the first unnumbered child.
    if (!owner || id == 0) return nullptr;
    const auto children = owner->findChildren<QWidget*>();
    for (QWidget* w : children)
        if (ControlId(w) == id) return w;
    return nullptr;
}
