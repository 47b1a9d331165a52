// Colour references to and from Qt colours.
#pragma once

#include <QColor>

#include "roomclient/skin/colortext.h"

// Converts between the two colour forms channel by channel; alpha is dropped towards ColorRef and
// opaque coming back.
inline QColor ToQColor(ColorRef c) {
    return QColor(ColorRed(c), ColorGreen(c), ColorBlue(c));
}
inline ColorRef ToColorRef(const QColor& c) {
    return MakeColorRef(static_cast<uint32_t>(c.red()), static_cast<uint32_t>(c.green()),
                        static_cast<uint32_t>(c.blue()));
}
