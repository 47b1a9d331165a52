#include "platform/qt/taskbar.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <vector>

#if KATO_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

namespace {

#if KATO_HAVE_XCB
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    if (!reply) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}
#endif

// The window types a window manager manages as windows of their own.
bool Managed(const QWidget* w) {
    if (!w->isWindow() || w->testAttribute(Qt::WA_DontShowOnScreen)) return false;
    if (w->windowFlags() & Qt::BypassWindowManagerHint) return false;
    switch (w->windowType()) {
        case Qt::Popup:
        case Qt::ToolTip:
        case Qt::Desktop:
        case Qt::SubWindow: return false;
        default: return true;
    }
}

}  // namespace

void SkipTaskbar(QWidget* window) {
#if KATO_HAVE_XCB
    if (!window || !Managed(window)) return;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c) return;
    const auto xwindow = static_cast<xcb_window_t>(window->winId());
    const xcb_atom_t state = Atom(c, "_NET_WM_STATE");
    const xcb_atom_t skip = Atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE) return;
    // Kept beside the states already there: Qt adds its own (modal, above) to this list when it
    // maps the window, and keeps what it finds.
    std::vector<xcb_atom_t> atoms;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, xwindow, state, XCB_ATOM_ATOM, 0, 1024), nullptr);
    if (reply) {
        if (reply->type == XCB_ATOM_ATOM && reply->format == 32) {
            const int count = xcb_get_property_value_length(reply) / 4;
            const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            atoms.assign(data, data + count);
        }
        std::free(reply);
    }
    for (xcb_atom_t a : atoms)
        if (a == skip) return;
    atoms.push_back(skip);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, xwindow, state, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(atoms.size()), atoms.data());
    xcb_flush(c);
#else
    (void)window;
#endif
}

NoTaskbarButtons::NoTaskbarButtons(QObject* parent) : QObject(parent) {
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

NoTaskbarButtons::~NoTaskbarButtons() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

bool NoTaskbarButtons::eventFilter(QObject* watched, QEvent* e) {
    // A widget's own show event comes after its native window exists and before it is mapped;
    // a spontaneous one (restored from an icon) comes from a window that was never withdrawn.
    if (e->type() == QEvent::Show && !e->spontaneous() && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        if (w->isWindow()) SkipTaskbar(w);
    }
    return QObject::eventFilter(watched, e);
}
