/*
 * Asks the X server for the current modifier state through Qt's own connection, waiting for one
 * round trip per call.
 */
#include "platform/qt/capslock.h"

#include <QGuiApplication>
#include <cstdlib>

#if KATO_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

bool CapsLockOn() {
#if KATO_HAVE_XCB
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    // Without an application object, or on a platform other than X, there is no connection to ask.
    if (!c) return false;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    if (screens.rem == 0) return false;
    // The pointer query carries the keyboard's effective modifiers, Lock among them, without
    // any extension.
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(c, xcb_query_pointer(c, screens.data->root), nullptr);
    if (!reply) return false;
    // Read before the free below: the caller owns an xcb reply.
    const bool on = (reply->mask & XCB_MOD_MASK_LOCK) != 0;
    std::free(reply);
    return on;
#else
    return false;
#endif
}
