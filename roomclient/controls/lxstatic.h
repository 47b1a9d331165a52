// A static text and a check box that paint with their own colours or transparently over the
// panel behind them.
#pragma once

#include <QCheckBox>
#include <QFont>
#include <QLabel>

#include "roomclient/skin/colortext.h"

// The colour fields both controls share.
struct LxColours {
    ColorRef back;
    ColorRef text;
    bool transparent = false;
};

class ClxStatic : public QLabel {
    Q_OBJECT
public:
    explicit ClxStatic(QWidget* parent = nullptr);
    void SetBkColor(ColorRef colour);
    void SetTextColor(ColorRef colour);
    void SetTransparent(bool transparent);
    void SetTextFont(const QFont& font) { setFont(font); }
    const LxColours& Colours() const { return colours_; }

private:
    LxColours colours_;
};

class ClxCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit ClxCheckBox(QWidget* parent = nullptr);
    void SetBkColor(ColorRef colour);
    void SetTextColor(ColorRef colour);
    void SetTransparent(bool transparent);
    void SetTextFont(const QFont& font) { setFont(font); }
    const LxColours& Colours() const { return colours_; }

private:
    LxColours colours_;
};

// Gives a widget the colours: text colour always; the background filled with the back colour
// unless transparent, when the parent shows through.
void ApplyLxColours(QWidget& widget, const LxColours& colours);
