// Mouse events sent straight to a widget, as the window system would deliver them.
#pragma once

#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QWidget>

// The point doubles as the local and the window position; only the global one is mapped. sendEvent
// runs the handlers before it returns, so a check may follow at once and the event can live on the
// stack.
inline void SendEnter(QWidget* w, QPoint at = {1, 1}) {
    QEnterEvent e(at, at, w->mapToGlobal(at));
    QApplication::sendEvent(w, &e);
}

inline void SendLeave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

inline void SendMouse(QWidget* w, QEvent::Type type, QPoint at,
                      Qt::MouseButton button = Qt::LeftButton) {
    // Qt's buttons value is the state after the event: a left press carries LeftButton, its
    // release carries none.
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button)
                                                                  : Qt::MouseButtons();
    QMouseEvent e(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

inline void SendPress(QWidget* w, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    SendMouse(w, QEvent::MouseButtonPress, at, button);
}

inline void SendRelease(QWidget* w, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    SendMouse(w, QEvent::MouseButtonRelease, at, button);
}

// A move has no causing button, only held ones; the default makes it a left drag.
inline void SendMove(QWidget* w, QPoint at, Qt::MouseButtons held = Qt::LeftButton) {
    QMouseEvent e(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, held,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// The press handler must leave w alive, since the release goes to it next.
inline void SendClick(QWidget* w, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
    SendPress(w, at, button);
    SendRelease(w, at, button);
}
