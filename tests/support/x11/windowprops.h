// An X window's properties as a test reads them through the X11 client library (test programs
// that talk to the display link it): the 32-bit items of a property, and its text.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>
#include <vector>

// The items of a 32-bit property of the given type (atoms, cardinals, windows); none when the
// window lacks it.
inline std::vector<unsigned long> WindowItems(Display* d, Window w, const char* property, Atom type,
                                              long max_items = 64) {
    Atom got_type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, max_items, False, type,
                           &got_type, &format, &items, &after, &data) == Success &&
        data && format == 32) {
        // Xlib hands 32-bit items over as longs.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        out.assign(values, values + items);
    }
    if (data) XFree(data);
    return out;
}

// The process that owns the window, from _NET_WM_PID; -1 when it is not given.
inline long WindowPid(Display* d, Window w) {
    const std::vector<unsigned long> pid = WindowItems(d, w, "_NET_WM_PID", XA_CARDINAL, 1);
    return pid.size() == 1 ? static_cast<long>(pid[0]) : -1;
}

// The text of an 8-bit property of the given type (such as _NET_WM_NAME, UTF8_STRING).
inline std::string WindowText(Display* d, Window w, const char* property, const char* type) {
    Atom got_type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    std::string text;
    if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 256, False,
                           XInternAtom(d, type, False), &got_type, &format, &items, &after,
                           &data) == Success &&
        data && format == 8)
        text.assign(reinterpret_cast<char*>(data), items);
    if (data) XFree(data);
    return text;
}
