// The whiteboard's windows keep Enter and Escape to themselves: neither closes nor applies
// anything beyond them.
#pragma once

#include <QKeyEvent>

// True, with the event accepted, for a press of Enter or Escape.
inline bool SwallowEnterOrEscape(QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            event->accept();
            return true;
        default:
            return false;
    }
}
